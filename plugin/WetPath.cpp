#include "WetPath.h"

#include "Spaces.h"

#include <cmath>

WetPath::WetPath()
{
    builtPlace = placeInForce;
    wetBuffer.setSize (2, preparedBlock);
}

WetPath::~WetPath()
{
    pool.removeAllJobs (true, 20000);
}

//==============================================================================
void WetPath::setPlace (const Place& p, double engineRate, const StateGuard& state)
{
    placeInForce = p;

    // Equal-power crossfade; distance dims the voice in the engine, so the space rises.
    // Mix and distance count within 0..1 here, as the engine counts distance: a huge value
    // from a hand-edited state would otherwise make the wet gain infinite and the output NaN.
    const auto key = p.spaceInForce();
    const double mix = juce::jlimit (0.0, 1.0, p.mix), dist = juce::jlimit (0.0, 1.0, p.dist);
    const double a = key != "Dry" ? mix * juce::MathConstants<double>::halfPi : 0.0;
    dryTarget.store ((float) std::cos (a), std::memory_order_release);
    wetTarget.store ((float) (std::sin (a) * 2.4 * (1 + 2.5 * dist)), std::memory_order_release);

    // Mix and distance alone never rebuild.
    if (built && builtRate == engineRate && builtPlace.spaceInForce() == key
        && builtPlace.size == p.size && builtPlace.bright == p.bright)
        return;
    buildSpace (engineRate, state);
}

void WetPath::buildSpace (double engineRate, const StateGuard&)
{
    const Place request = placeInForce;
    const double rate = engineRate;
    builtPlace = request;
    built = true;
    builtRate = rate;

    const int space = vr::findSpace (request.spaceInForce().toRawUTF8());
    int generation;
    {
        const std::lock_guard<std::mutex> lock (wetSwitch);
        generation = buildGeneration.fetch_add (1, std::memory_order_acq_rel) + 1;
        if (space < 0)
        {
            // "Dry": the wet signal goes silent at once.
            wetOn.store (false, std::memory_order_release);
            builtGeneration.store (generation, std::memory_order_release);
            return;
        }
    }
    // The previous impulse goes on sounding until the new one replaces it.
    pool.addJob ([this, generation, space, request, rate] { runBuild (generation, space, request, rate); });
}

// The pool's worker.
void WetPath::runBuild (int generation, int space, Place request, double rate)
{
    auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    auto stopping = [job] { return job != nullptr && job->shouldExit(); };
    auto superseded = [this, generation] {
        return buildGeneration.load (std::memory_order_acquire) != generation;
    };

    // A burst of requests (a slider drag) collapses into its last one. A job that a newer
    // request has replaced leaves at once, so the queue behind it never waits out its sleep.
    const double until = juce::Time::getMillisecondCounterHiRes() + 60.0;
    for (double now = juce::Time::getMillisecondCounterHiRes(); now < until;
         now = juce::Time::getMillisecondCounterHiRes())
    {
        if (stopping() || superseded())
            return;
        juce::Thread::sleep (juce::jlimit (1, 5, (int) std::ceil (until - now)));
    }
    if (superseded() || stopping())
        return;

    const vr::Impulse ir = vr::buildImpulse (space, rate, request.size, request.bright);
    impulsesBuilt.fetch_add (1, std::memory_order_relaxed);
    if (superseded() || stopping())
        return;

    juce::AudioBuffer<float> buffer (2, (int) ir.left.size());
    std::copy (ir.left.begin(), ir.left.end(), buffer.getWritePointer (0));
    std::copy (ir.right.begin(), ir.right.end(), buffer.getWritePointer (1));

    const std::lock_guard<std::mutex> lock (wetSwitch);
    if (superseded())
        return;
    // Post it; one the audio thread has not taken yet is superseded and freed here.
    for (int state = impulseMailState.load (std::memory_order_acquire);;
         state = impulseMailState.load (std::memory_order_acquire))
    {
        if (state != MAIL_BUSY
            && impulseMailState.compare_exchange_weak (state, MAIL_BUSY, std::memory_order_acquire))
            break;
        juce::Thread::yield();
    }
    std::swap (impulseMail, buffer);
    impulseMailRate = rate;
    impulseMailState.store (MAIL_WAITING, std::memory_order_release);
    wetOn.store (true, std::memory_order_release);
    builtGeneration.store (generation, std::memory_order_release);
}

bool WetPath::spaceBuilt() const
{
    return builtGeneration.load (std::memory_order_acquire) == buildGeneration.load (std::memory_order_acquire);
}

//==============================================================================
void WetPath::prepare (double sampleRate, int maxBlock)
{
    preparedBlock = maxBlock;
    // Until a space is handed over, the convolution runs a silent impulse. Its own first one
    // is a single unit sample: the wet signal would be the dry voice at the wet gain (up to
    // 8.4 times) from the first hand-over until its loader has the space ready and has faded
    // it in. Loaded before preparing, the silent one is in force at once; a space then fades
    // in from silence. A space handed over earlier stays, resampled to the new rate.
    if (! spaceHandedOver)
    {
        juce::AudioBuffer<float> silence (2, 1);
        silence.clear();
        convolution.loadImpulseResponse (std::move (silence), sampleRate, juce::dsp::Convolution::Stereo::yes,
                                         juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    }
    convolution.prepare ({ sampleRate, (juce::uint32) maxBlock, 2 });
    wetBuffer.setSize (2, maxBlock, false, false, true);

    dryGain = dryTarget.load (std::memory_order_acquire);
    wetGain = wetTarget.load (std::memory_order_acquire);
    gainCoef = (float) (1.0 - std::exp (-1.0 / (0.03 * sampleRate)));
}

void WetPath::startFromSilence (double sampleRate)
{
    // Preparing runs the convolution's pending loads here and now and starts the newest
    // impulse from silence; left to its loader thread it would switch in at a block that
    // depends on timing, through a crossfade from the one before.
    takeBuiltImpulse();
    convolution.prepare ({ sampleRate, (juce::uint32) preparedBlock, 2 });
    dryGain = dryTarget.load (std::memory_order_acquire);
    wetGain = wetTarget.load (std::memory_order_acquire);
}

void WetPath::takeBuiltImpulse() noexcept
{
    // Never waits: while the worker is posting, the impulse is taken in the next block.
    int state = MAIL_WAITING;
    if (! impulseMailState.compare_exchange_strong (state, MAIL_BUSY, std::memory_order_acquire))
        return;
    // The buffer moves into the convolution's loader without allocating or freeing.
    convolution.loadImpulseResponse (std::move (impulseMail), impulseMailRate,
                                     juce::dsp::Convolution::Stereo::yes,
                                     juce::dsp::Convolution::Trim::no,
                                     juce::dsp::Convolution::Normalise::no);
    impulseMailState.store (MAIL_EMPTY, std::memory_order_release);
    spaceHandedOver = true;
}

bool WetPath::convolve (const float* L, const float* R, int count) noexcept
{
    float* wet0 = wetBuffer.getWritePointer (0);
    float* wet1 = wetBuffer.getWritePointer (1);
    std::copy (L, L + count, wet0);
    std::copy (R, R + count, wet1);
    takeBuiltImpulse();
    const bool useWet = wetOn.load (std::memory_order_acquire);
    if (useWet)
    {
        float* chans[2] = { wet0, wet1 };
        juce::dsp::AudioBlock<float> block (chans, 2, (size_t) count);
        convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
    }
    return useWet;
}
