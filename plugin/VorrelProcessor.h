// The processor that hosts load: host MIDI into the voice at its own sample, the voice, the
// space behind it, the output limiter, the saved state, and the page's side of it all.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "DefaultState.h"
#include "Engine.h"
#include "KeyTable.h"
#include "PageFeed.h"
#include "PageValues.h"
#include "PeakLimiter.h"
#include "VorrelBridge.h"
#include "WetPath.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class VorrelProcessor : public juce::AudioProcessor, public PageSide, private KeyTable::Voice
{
public:
    VorrelProcessor();
    ~VorrelProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    // The saved state's chunk: "VR1" and the page state as JSON, each a zero-terminated string.
    // Also what the batch renderer reads from and writes for a saved beast.
    static juce::MemoryBlock stateChunk (const juce::var& state);
    // The page state a chunk holds; void when it is not a chunk of ours, nests deeper than any
    // state does, or holds no object.
    static juce::var stateOfChunk (const void* data, size_t size);
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The page's side (bridge and page serving), from the message side; each call that touches
    // the state takes the state lock for its whole effect.
    int stateVersion() const override;
    void play (const EngineMessage& message) override;
    void movePlace (const juce::var& record) override;
    void takePageState (const juce::var& state) override;
    bool replaceUserPresets (const juce::String& text) override;
    void collect (juce::Array<juce::var>& items) override;
    juce::var currentSnapshot() const override;
    double engineSampleRate() const override;

    // The page state the processor starts from.
    static constexpr const char* defaultSnapshotText = vr::DEFAULT_SNAPSHOT;

    // ---- offline rendering (the batch renderer), never while a host plays ------------------
    // True once the newest space request has been built and handed over, or needs no
    // impulse ("Dry").
    bool spaceBuilt() const;
    // A take from silence. The voice is rebuilt from `seed` with the snapshot, every key and
    // the pedal let go, the built impulse installed at once (no crossfade from the last one)
    // and the wet path's and the limiter's memories cleared, so the take depends on its
    // settings and its seed alone. Call after prepareToPlay, once spaceBuilt() holds.
    void startTake (uint32_t seed);
    // Times the safety net replaced a voice that blew up.
    int voiceRestarts() const { return safetyNetCount.load (std::memory_order_relaxed); }

    // Test hooks, all empty in use; the tests reach everything else through
    // tests/plugin/ProcessorProbe.h. The engine calls made from host MIDI (with the sample they
    // landed on); each rendered segment before the safety net looks at it (audio thread); a
    // page the editor serves in place of index.html, start-up script and all.
    struct TestHooks
    {
        std::function<void (const char* call, int note, double value, int sample)> engineCall;
        std::function<void (float* L, float* R, int count)> render;
        juce::String page;
    };
    TestHooks testHooks;

private:
    using StateGuard = WetPath::StateGuard;

    // A new engine for `sampleRate` (its generator started from `seed`, else from a fresh draw),
    // with the snapshot applied.
    void rebuild (double sampleRate);
    void rebuild (double sampleRate, uint32_t seed);
    void applyParams (const vr::ParamUpdate& update);
    // The snapshot's parameters, keyboard shift and space put into force (not the snapshot itself).
    void applySnapshot (const juce::var& s, const StateGuard&);
    // The part the page's own reports carry out too (its parameters reach the engine directly).
    void applyShiftAndPlace (const juce::var& s, const StateGuard&);
    void setPlace (const Place& p, const StateGuard&);

    void renderPiece (juce::AudioBuffer<float>& buffer, int start, int count,
                      juce::MidiBufferIterator& event, juce::MidiBufferIterator eventsEnd);
    void renderEngine (float* L, float* R, int count);
    void replaceBlownUpEngine();
    void allNotesOff();

    // The key table plays the engine through these (audio thread, engine lock held).
    void noteOn (int key, double velocity, int sample) override;
    void noteOff (int key, int sample) override;
    void control (const char* name, double value, int sample) override;
    void allOff() override;

    // Who touches what. The audio thread runs processBlock. Every other caller is "the message
    // side": the message thread (editor, bridge, page serving), any thread the host saves or
    // restores the state on, and the thread that calls prepareToPlay (never during processBlock).
    // - engineLock guards `engine` and all inside it. The audio thread holds it while it renders
    //   and plays host MIDI; the message side holds it only to hand over something already read
    //   (an update, a note) or to copy telemetry: no parsing, allocation or I/O under it. No
    //   other lock is ever taken while it is held.
    // - stateLock, never taken by the audio thread, guards snapshot, userPresets, the wet path's
    //   place and build requests, and engineRate's writes (made holding both locks, so the
    //   audio thread reads engineRate under engineLock). It may be held while engineLock is
    //   taken, never the other way round. The snapshot is replaced whole, never changed in place,
    //   so a copy taken under the lock can be read after it.
    // - Atomics carry the rest across: restoresApplied, safetyNetCount, the key table's shift
    //   and held keys, the wet path's switch, gain targets and build counters, the feed's ring.
    // - startTake (offline rendering) runs when no host plays, on the one thread that renders.
    // - The audio thread alone (and prepareToPlay while processing is stopped): the wet path's
    //   gains, convolution and scratch, monoRight, preparedBlock, the limiter and the key table.
    // - The message thread alone: the feed's transform (collect).
    juce::SpinLock engineLock;
    mutable std::mutex stateLock;
    std::unique_ptr<vr::Engine> engine;
    double engineRate = 48000;
    juce::var snapshot;
    juce::String userPresets;
    std::atomic<int> restoresApplied { 1 };

    WetPath wet;
    KeyTable keys;
    PageFeed feed;
    vr::PeakLimiter limiter;
    // Right channel when the host gives a single output channel; the wet path leaves it alone.
    juce::AudioBuffer<float> monoRight;
    // The block size prepareToPlay announced (a default until then): the most samples the
    // wet path, the convolution and the scratch channels take at once. Longer blocks go in pieces.
    int preparedBlock = 512;
    std::atomic<int> safetyNetCount { 0 };


    friend struct ProcessorProbe;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VorrelProcessor)
};
