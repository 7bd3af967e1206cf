// Values read from the page's messages and from saved page state: numbers, notes, the place
// record, parameter sets and engine messages. Pure functions of their input: any thread, no lock,
// nothing shared touched, so all reading is done before the engine lock is taken.
#pragma once

#include <juce_core/juce_core.h>

#include "ParamUpdate.h"

#include <string>

// Reads a message field as a number: numbers and booleans give their value, a string
// its leading decimal number (0 if none), anything else the fallback.
double num (const juce::var& v, double fallback);

// A whole number for a note or a shift, truncated toward zero and kept far inside int so the
// engine's key arithmetic cannot overflow; a non-finite value gives the fallback.
int wholeNumber (double v, int fallback);

// Page state nested deeper than this is refused: it could be stored but never restored, and
// the JSON reader and writer recurse.
constexpr int maxStateDepth = 64;

// The space settings. The space in force is `sel` when `on`, else "Dry".
struct Place
{
    juce::String sel { "Pine Forest" };
    bool on = true;
    double mix = 0.3;
    double size = 1;
    double dist = 0;
    double bright = 1;

    // `base` with the members present in `v` replaced.
    static Place from (const juce::var& v, const Place& base);

    // "Dry" when the reverb is off.
    juce::String spaceInForce() const { return on ? sel : juce::String ("Dry"); }
};

// A page parameter object (any subset of the voice parameters and the throat) read into an
// update; anything that is not an object gives an update that changes nothing.
vr::ParamUpdate readParams (const juce::var& params);

// One engine message of the page ("on", "off", "p", "ctl", "panic"), read whole.
struct EngineMessage
{
    enum class Call { none, on, off, params, ctl, panic };

    Call call = Call::none;
    int note = 60;
    double velocity = 100;
    double value = 0;
    std::string controller;
    vr::ParamUpdate params;

    static EngineMessage from (const juce::var& m);
};
