// The tests' one way into the processor's insides: its engine, its state, its key table and
// its wet path, to set up a case or to read what a case did. Nothing here is for the plug-in
// itself; its own parts reach each other through their interfaces.
#pragma once

#include "VorrelPlugin.h"

#include <memory>
#include <utility>

struct ProcessorProbe
{
    VorrelProcessor& p;

    // ---- the voice ------------------------------------------------------------------------
    vr::Engine& engine() const { return *p.engine; }
    // A page parameter object, read and handed over as the page's are.
    void setParams (const juce::var& params) const { p.applyParams (readParams (params)); }
    juce::SpinLock& engineLock() const { return p.engineLock; }
    // Puts `fresh` in place of the engine, under the engine lock; `fresh` gets the old one.
    void swapEngine (std::unique_ptr<vr::Engine>& fresh) const
    {
        const juce::SpinLock::ScopedLockType lock (p.engineLock);
        std::swap (p.engine, fresh);
    }
    // One render segment through the safety net; the caller holds the engine lock.
    void renderEngine (float* L, float* R, int count) const { p.renderEngine (L, R, count); }
    int safetyNetCount() const { return p.safetyNetCount.load(); }
    const vr::PeakLimiter& limiter() const { return p.limiter; }

    // ---- the state ------------------------------------------------------------------------
    juce::var& snapshot() const { return p.snapshot; }
    juce::String& userPresets() const { return p.userPresets; }
    void applySnapshot (const juce::var& s) const
    {
        const VorrelProcessor::StateGuard state (p.stateLock);
        p.applySnapshot (s, state);
    }

    // ---- the keys -------------------------------------------------------------------------
    int shift() const { return p.keys.currentShift(); }
    void setShift (int semitones) const { p.keys.setShift (semitones); }
    bool held (int key) const { return p.keys.isHeld (key); }
    bool pedalDown() const { return p.keys.sustainPedal; }

    // ---- the space ------------------------------------------------------------------------
    Place place() const
    {
        const VorrelProcessor::StateGuard state (p.stateLock);
        return p.wet.place (state);
    }
    void setPlace (const Place& place) const
    {
        const VorrelProcessor::StateGuard state (p.stateLock);
        p.setPlace (place, state);
    }
    WetPath& wet() const { return p.wet; }
    bool wetOn() const { return p.wet.wetOn.load(); }
    float dryTarget() const { return p.wet.dryTarget.load(); }
    float wetTarget() const { return p.wet.wetTarget.load(); }
    // The gains in use, the audio thread's own: read them between blocks.
    float dryGain() const { return p.wet.dryGain; }
    float wetGain() const { return p.wet.wetGain; }
    float gainCoef() const { return p.wet.gainCoef; }
    int buildRequests() const { return p.wet.buildGeneration.load(); }
    int impulsesBuilt() const { return p.wet.impulsesBuilt.load(); }
    int buildsPending() const { return p.wet.pool.getNumJobs(); }
    Place builtPlace() const { return p.wet.builtPlace; }
    double builtRate() const { return p.wet.builtRate; }
    bool impulseWaiting() const { return p.wet.impulseMailState.load() == WetPath::MAIL_WAITING; }
    bool impulseTaken() const { return p.wet.impulseMailState.load() == WetPath::MAIL_EMPTY; }
    int loadedImpulseLength() const { return p.wet.convolution.getCurrentIRSize(); }
};
