// The plug-in: the processor that hosts load, and the editor window with the page.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "DefaultState.h"
#include "Engine.h"
#include "ParamUpdate.h"
#include "PeakLimiter.h"
#include "VorrelBridge.h"
#include "WebView.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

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
};

class VorrelProcessor : public juce::AudioProcessor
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
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void rebuild (double sampleRate);
    void rebuild (double sampleRate, uint32_t seed);
    void renderEngine (float* L, float* R, int count);
    void allNotesOff();
    void collect (juce::Array<juce::var>& items);

    // A parameter object read into an update: any thread, no lock, nothing shared touched.
    static vr::ParamUpdate readParams (const juce::var& params);
    // Hands an update to the engine under the engine lock.
    void applyParams (const vr::ParamUpdate& update);
    void setParams (const juce::var& params) { applyParams (readParams (params)); }

    // The page state and the space, from any thread but the audio thread; each takes the
    // state lock for its whole effect.
    juce::var currentSnapshot() const;
    double engineSampleRate() const;
    // The snapshot's parameters, keyboard shift and space put into force (not the snapshot itself).
    void applySnapshot (const juce::var& s);
    // The page reported its state: it becomes the snapshot, and its shift and space apply.
    void takePageState (const juce::var& s);
    // A place record from the page, over the place in force.
    void movePlace (const juce::var& record);
    void setPlace (const Place& p);
    void buildSpace();
    // The shared user-presets text as this instance knows it; true when it changed.
    bool replaceUserPresets (const juce::String& text);

    // The page state the processor starts from.
    static constexpr const char* defaultSnapshotText = vr::DEFAULT_SNAPSHOT;

    // Who touches what. The audio thread runs processBlock. Every other caller is "the message
    // side": the message thread (editor, bridge, page serving), any thread the host saves or
    // restores the state on, and the thread that calls prepareToPlay (never during processBlock).
    // - engineLock guards `engine` and all inside it. The audio thread holds it while it renders
    //   and plays host MIDI; the message side holds it only to hand over something already read
    //   (an update, a note) or to copy telemetry: no parsing, allocation or I/O under it. No
    //   other lock is ever taken while it is held.
    // - stateLock, never taken by the audio thread, guards snapshot, userPresets, place,
    //   builtPlace, built and builtRate, and engineRate's writes (made holding both locks, so the
    //   audio thread reads engineRate under engineLock). It may be held while engineLock is
    //   taken, never the other way round. The snapshot is replaced whole, never changed in place,
    //   so a copy taken under the lock can be read after it.
    // - Atomics carry the rest across: kbShift, held, wetOn, the gain targets, buildGeneration,
    //   builtGeneration, stateVersion, the impulse mail's state, scopePos and the scope ring's
    //   samples.
    // - startTake (offline rendering) runs when no host plays, on the one thread that renders.
    // - The audio thread alone (and prepareToPlay while processing is stopped): dryGain,
    //   wetGain, gainCoef, the convolution's processing and loading, wetBuffer, monoRight,
    //   preparedBlock, the limiter and the note tables.
    // - The message thread alone: fft, fftData (collect).
    std::atomic<int> stateVersion { 1 };
    juce::SpinLock engineLock;
    mutable std::mutex stateLock;
    std::unique_ptr<vr::Engine> engine;
    double engineRate = 48000;
    juce::var snapshot;
    juce::String userPresets;
    juce::ThreadPool pool { 1 };
    Place place;
    Place builtPlace;
    bool built = false;
    double builtRate = 0;
    std::atomic<int> buildGeneration { 0 };
    // The newest request that has been built and posted, or found to need no impulse.
    std::atomic<int> builtGeneration { 0 };
    std::atomic<bool> wetOn { false };
    std::atomic<float> dryTarget { 1.0f };
    std::atomic<float> wetTarget { 0.0f };
    float dryGain = 1.0f;
    float wetGain = 0.0f;
    float gainCoef = 0.0005f;
    // Zero latency either way; a 2048-sample head keeps a 10 s impulse to a few percent of
    // a core even at 64-sample blocks, where uniform partitions take most of one.
    juce::dsp::Convolution convolution { juce::dsp::Convolution::NonUniform { 2048 } };
    // A finished build waiting for the audio thread, which alone loads it: the
    // convolution's loads must not interleave with its processing. The state says who may
    // touch the buffer: MAIL_EMPTY or MAIL_WAITING, the one who moves it to MAIL_BUSY.
    enum : int { MAIL_EMPTY, MAIL_BUSY, MAIL_WAITING };
    juce::AudioBuffer<float> impulseMail;
    double impulseMailRate = 0;
    std::atomic<int> impulseMailState { MAIL_EMPTY };
    // Makes "still the newest request, so switch the wet signal on" one step against a
    // request that switches it off (pool worker and message side; never the audio thread).
    std::mutex wetSwitch;
    juce::AudioBuffer<float> wetBuffer;
    // The block size prepareToPlay announced (a default until then): the most samples the
    // wet path, the convolution and the scratch channels take at once. Longer blocks go in pieces.
    int preparedBlock = 512;
    vr::PeakLimiter limiter;
    // The mixed output for the spectrum; the message thread reads it while the audio thread
    // writes it, so a frame may straddle two blocks (the display shows it for one tick).
    std::array<std::atomic<float>, 4096> scopeRing {};
    std::atomic<int> scopePos { 0 };
    juce::dsp::FFT fft { 12 };
    std::array<float, 8192> fftData {};
    std::array<float, 4096> fftWindow {};
    // Host notes by their incoming number: held down, let go under the pedal, and the engine
    // key the note on started (the shift may have moved since; the note off finds it here).
    bool noteDown[256] {};
    bool noteSustained[256] {};
    int noteKey[256] {};
    bool sustainPedal = false;
    std::atomic<int> kbShift { 0 };
    std::array<std::atomic<bool>, 128> held {};

    // Right channel when the host gives a single output channel; the wet path leaves it alone.
    juce::AudioBuffer<float> monoRight;
    // Times the safety net replaced a blown-up voice.
    std::atomic<int> safetyNetCount { 0 };
    // Impulses the pool has built; superseded requests build none.
    std::atomic<int> impulsesBuilt { 0 };
    // Test hooks, empty in use: the engine calls made from host MIDI (with the sample they
    // landed on), and each rendered segment before the safety net looks at it.
    std::function<void (const char* call, int note, double value, int sample)> engineCallTap;
    std::function<void (float* L, float* R, int count)> renderTap;
    // Test hook, empty in use: a page the editor serves in place of index.html, start-up
    // script and all.
    juce::String testPage;

    // Offline rendering (the batch renderer), never while a host plays. True once the newest
    // space request has been built and handed over, or needs no impulse ("Dry").
    bool spaceBuilt() const;
    // Offline rendering: a take from silence. The voice is rebuilt from `seed` with the
    // snapshot, every key and the pedal let go, the built impulse installed at once (no
    // crossfade from the last one) and the wet path's and the limiter's memories cleared, so
    // the take depends on its settings and its seed alone. Call after prepareToPlay, once
    // spaceBuilt() holds.
    void startTake (uint32_t seed);

private:
    // Proof, for the functions below, that the caller holds stateLock.
    using StateGuard = std::lock_guard<std::mutex>;
    void applySnapshot (const juce::var& s, const StateGuard&);
    void setPlace (const Place& p, const StateGuard&);
    void buildSpace (const StateGuard&);

    void renderPiece (juce::AudioBuffer<float>& buffer, int start, int count,
                      juce::MidiBufferIterator& event, juce::MidiBufferIterator eventsEnd);
    void handleMidi (const juce::uint8* data, int numBytes, int sample);
    bool keyHeldByAnother (int key, int note) const;
    void letGo (int note, int sample);
    void engineNoteOn (int key, double velocity, int sample);
    void engineNoteOff (int key, int sample);
    void engineCtl (const char* name, double value, int sample);
    void replaceBlownUpEngine();
    void runBuild (int generation, int space, Place request, double rate);
    void takeBuiltImpulse();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VorrelProcessor)
};

// The window: one web view over the whole editor, showing the page served from memory.
class VorrelEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit VorrelEditor (VorrelProcessor&);
    ~VorrelEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // The web view's resource provider: the six page files, index.html with the start-up script.
    static std::optional<vorrel::WebBrowserComponent::Resource> serve (VorrelProcessor&, const juce::String& path);
    // The script that hands the bridge its start-up values, followed by the bridge itself.
    static juce::String startupScript (double sampleRate, bool standalone, const juce::var& saved,
                                       const juce::String& userPresets);
    // `page` with `script` right after its first "<head>" (in front of it all without one).
    static juce::String withStartupScript (const juce::String& page, const juce::String& script);

    // Asks where to save a beast the page exports, and writes it there.
    void save (const juce::String& name, const juce::String& text);

private:
    void handlePageMessage (const juce::var& message);

    VorrelProcessor& processorRef;
    // Carries out the page's messages and feeds the page; knows whether the page is ready
    // and which state restore it last saw.
    VorrelBridge bridge;
    vorrel::WebBrowserComponent browser;
    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VorrelEditor)
};
