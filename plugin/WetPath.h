// The space behind the dry voice: the place in force, the dry and wet gains, the impulse builds
// on a worker thread, their hand-over to the audio thread and the convolution it runs.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>
#include <juce_dsp/juce_dsp.h>

#include "PageValues.h"

#include <atomic>
#include <mutex>

class WetPath
{
public:
    WetPath();
    // Waits up to 20 s for a running build to stop; queued ones are dropped.
    ~WetPath();

    // Proof, for the calls below that take it, that the caller holds the processor's state
    // lock, which guards the place and what was last built.
    using StateGuard = std::lock_guard<std::mutex>;

    // ---- the message side -----------------------------------------------------------------
    const Place& place (const StateGuard&) const { return placeInForce; }
    // Takes `p` into force for an engine at `engineRate`: the gain targets at once, and a build
    // when the space in force, its size or brightness or the rate differ from the last build.
    void setPlace (const Place& p, double engineRate, const StateGuard&);
    // Requests a build of the place in force at `engineRate`.
    void buildSpace (double engineRate, const StateGuard&);
    // True once the newest request has been built and handed over, or needs no impulse ("Dry").
    bool spaceBuilt() const;

    // ---- while no audio runs ------------------------------------------------------------
    // The convolution and the scratch channels for blocks of up to `maxBlock` samples; the
    // gains jump to their targets.
    void prepare (double sampleRate, int maxBlock);
    // Offline, a take from silence: the newest impulse installed at once (no crossfade from the
    // one before), the convolution's memory cleared, the gains at their targets.
    void startFromSilence (double sampleRate);

    // ---- the audio thread ---------------------------------------------------------------------
    // The convolved copy of L and R mixed in behind them, with gliding gains; at most the
    // prepared block size. `eachFrame (l, r)` is handed every mixed frame in order (the page's
    // spectrum takes them there, in the same pass).
    template <typename EachFrame>
    void process (float* L, float* R, int count, EachFrame&& eachFrame) noexcept
    {
        const bool useWet = convolve (L, R, count);
        const float* wet0 = wetBuffer.getReadPointer (0);
        const float* wet1 = wetBuffer.getReadPointer (1);
        const float dt = dryTarget.load (std::memory_order_acquire);
        const float wt = wetTarget.load (std::memory_order_acquire);
        for (int i = 0; i < count; ++i)
        {
            dryGain += (dt - dryGain) * gainCoef;
            wetGain += (wt - wetGain) * gainCoef;
            const float w = useWet ? wetGain : 0.0f;
            L[i] = L[i] * dryGain + w * wet0[i];
            R[i] = R[i] * dryGain + w * wet1[i];
            eachFrame (L[i], R[i]);
        }
    }

private:
    // Takes a waiting impulse, copies L and R into the scratch channels and convolves them
    // there; true when the wet signal is to be heard.
    bool convolve (const float* L, const float* R, int count) noexcept;
    void runBuild (int generation, int space, Place request, double rate);
    void takeBuiltImpulse() noexcept;

    // Guarded by the processor's state lock: the place in force, and the last build request.
    Place placeInForce;
    Place builtPlace;
    bool built = false;
    double builtRate = 0;

    // Atomics shared by the message side, the pool worker and the audio thread.
    std::atomic<int> buildGeneration { 0 };
    // The newest request that has been built and posted, or found to need no impulse.
    std::atomic<int> builtGeneration { 0 };
    // The wet signal is to be heard: the impulse of the space in force is built and posted to
    // the audio thread (the convolution fades it in once its loader has it ready).
    std::atomic<bool> wetOn { false };
    std::atomic<float> dryTarget { 1.0f };
    std::atomic<float> wetTarget { 0.0f };
    // Impulses the pool has built; superseded requests build none.
    std::atomic<int> impulsesBuilt { 0 };

    // Makes "still the newest request, so switch the wet signal on" one step against a
    // request that switches it off (pool worker and message side; never the audio thread).
    std::mutex wetSwitch;

    // A finished build waiting for the audio thread, which alone loads it: the
    // convolution's loads must not interleave with its processing. The state says who may
    // touch the buffer: MAIL_EMPTY or MAIL_WAITING, the one who moves it to MAIL_BUSY.
    enum : int { MAIL_EMPTY, MAIL_BUSY, MAIL_WAITING };
    juce::AudioBuffer<float> impulseMail;
    double impulseMailRate = 0;
    std::atomic<int> impulseMailState { MAIL_EMPTY };

    // The audio thread alone (and prepare while no audio runs), the convolution's loads and
    // processing included.
    // A space's impulse has gone to the convolution; from then on it holds only spaces.
    bool spaceHandedOver = false;
    float dryGain = 1.0f;
    float wetGain = 0.0f;
    float gainCoef = 0.0005f;
    int preparedBlock = 512;
    juce::AudioBuffer<float> wetBuffer;
    // Zero latency either way; a 2048-sample head keeps a 10 s impulse to a few percent of
    // a core even at 64-sample blocks, where uniform partitions take most of one.
    juce::dsp::Convolution convolution { juce::dsp::Convolution::NonUniform { 2048 } };

    // Last, so it goes first: its jobs use everything above.
    juce::ThreadPool pool { 1 };

    friend struct ProcessorProbe;
    JUCE_DECLARE_NON_COPYABLE (WetPath)
};
