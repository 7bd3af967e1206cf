/*
 * makePlan turns the options into a Plan: the beast with its overrides, a performance from a MIDI
 * file, an event list, a call or a single note, the seeds, the job count and the output folder.
 * renderTakes then starts up to `jobs` worker threads. Each worker has its own TakeRenderer built
 * from one shared state chunk, pulls take indices from a shared atomic counter, and hands each
 * finished take to writeTake, which levels it and writes it. The calling thread polls every 100 ms
 * to show progress, joins the workers and turns an interruption or the first failure into the exit
 * status.
 */
#include "Batch.h"

#include "AtomicFile.h"
#include "Loudness.h"
#include "RenderError.h"
#include "TakeNames.h"

#include "Calls.h"
#include "VorrelPlugin.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

namespace vrender
{
namespace
{
juce::var rounded (double v, double step)
{
    // A multiple of step, as in 0.123456 at 0.01 giving about 0.12; a non-finite level, such as a
    // silent take's, becomes a void var instead of a number.
    return std::isfinite (v) ? juce::var (std::round (v / step) * step) : juce::var();
}

juce::String decibels (double v, const char* unit)
{
    // One decimal, as in -23.04 giving "-23.0 LUFS"; a non-finite level reads "silent".
    return std::isfinite (v) ? juce::String (v, 1) + " " + unit : juce::String ("silent");
}

juce::String shownPath (const juce::File& file)
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    // Relative when under the working folder: with the working folder at /w, /w/out/a.wav shows as
    // out/a.wav.
    return file.isAChildOf (here) ? file.getRelativePathFrom (here) : file.getFullPathName();
}

struct Written
{
    juce::String line;
    double seconds = 0;
};

// Brings one take to the asked loudness, writes it and its sidecar, and says what it wrote.
Written writeTake (const Plan& plan, int index, TakeRenderer::Take& take, Console& console)
{
    const int count = (int) plan.seeds.size();
    const uint32_t seed = plan.seeds[(size_t) index];
    const double rate = plan.format.rate;
    auto& audio = take.audio;
    const auto takeName = "take " + juce::String (index + 1) + " (seed " + juce::String ((juce::uint64) seed) + ")";

    // Measured before any gain, so the normalisation sees the take as rendered.
    auto level = measureLoudness (audio, rate);
    Normalisation change;
    if (plan.loudness)
    {
        change = normalisation (level, *plan.loudness);
        if (! std::isfinite (level.integrated))
            console.warning (takeName + " is silent: there is no loudness to bring to " + juce::String (*plan.loudness, 1) + " LUFS");
        // Any gain above -1000 dB becomes a factor, so only an extreme cut gives 0.
        audio.applyGain ((float) juce::Decibels::decibelsToGain (change.gainDb, -1000.0));
        // The level is shifted rather than measured again, since a gain moves integrated loudness
        // and true peak alike; for example, -30 LUFS plus 7 dB gives -23. A silent take stays at
        // -inf.
        level = { level.integrated + change.gainDb, level.truePeak + change.gainDb };
        if (change.heldByPeak)
            console.warning (takeName + ": its true peak holds it at " + juce::String (level.integrated, 1)
                             + " LUFS, under the " + juce::String (*plan.loudness, 1) + " asked for");
    }
    if (take.voiceRestarted)
        console.warning (takeName + ": the voice blew up and was restarted, so this take will not render the same again");

    const auto stem = takeStem (plan.beast.name, plan.performance.name, index + 1, count, seed);
    const auto wavFile = plan.outDir.getChildFile (stem + ".wav");
    const auto description = "Vorrel: " + plan.beast.name + ", " + plan.performance.name + ", take " + juce::String (index + 1)
                             + " of " + juce::String (count) + ", seed " + juce::String ((juce::uint64) seed);
    juce::StringPairArray metadata;
    // The broadcast-wave description field holds 256 characters; the full text still goes into the
    // RIFF comment.
    metadata.set (juce::WavAudioFormat::bwavDescription, description.substring (0, 256));
    metadata.set (juce::WavAudioFormat::bwavOriginator, "Vorrel");
    metadata.set (juce::WavAudioFormat::riffInfoTitle, stem);
    metadata.set (juce::WavAudioFormat::riffInfoComment, description);
    metadata.set (juce::WavAudioFormat::riffInfoSoftware, "vorrel-render");
    // An OutputError here reaches the worker's catch, which stops the batch.
    writeWav (wavFile, audio, { rate, plan.floatingPoint }, metadata);

    // For example, 96000 samples at 48000 Hz make 2 seconds, the figure that also feeds the
    // progress estimate.
    const double seconds = audio.getNumSamples() / rate;
    if (plan.sidecar)
    {
        auto* o = new juce::DynamicObject();
        juce::var sidecar (o);
        o->setProperty ("file", wavFile.getFileName());
        o->setProperty ("beast", plan.beast.name);
        o->setProperty ("performance", plan.performance.name);
        o->setProperty ("take", index + 1);
        o->setProperty ("takes", count);
        o->setProperty ("seed", (juce::int64) seed);
        // firstSeed is the batch's first seed and is the same in every sidecar of the set.
        o->setProperty ("firstSeed", (juce::int64) plan.seeds.front());
        o->setProperty ("rate", (int) rate);
        o->setProperty ("channels", plan.format.channels);
        o->setProperty ("samples", plan.floatingPoint ? "32-bit float" : "24-bit integer");
        o->setProperty ("seconds", rounded (seconds, 0.001));
        o->setProperty ("loudness", rounded (level.integrated, 0.01));
        o->setProperty ("truePeak", rounded (level.truePeak, 0.01));
        if (plan.loudness)
        {
            o->setProperty ("loudnessTarget", *plan.loudness);
            o->setProperty ("gainDb", rounded (change.gainDb, 0.01));
        }
        for (auto key : { "params", "kbShift", "place" })
            o->setProperty (key, plan.beast.snapshot[key]);
        // The sidecar is written after the WAV, so if it fails, the WAV is already in place.
        writeText (plan.outDir.getChildFile (stem + ".json"), juce::JSON::toString (sidecar) + "\n");
    }

    return { shownPath (wavFile) + "  seed " + juce::String ((juce::uint64) seed) + "  " + decibels (level.integrated, "LUFS")
                 + "  " + decibels (level.truePeak, "dBTP"),
             seconds };
}
} // namespace

Plan makePlan (const Options& o)
{
    Plan plan;
    plan.beast = findBeast (o.beast);
    applyOverrides (plan.beast, o.settings, o.place);
    const int shift = keyboardShift (plan.beast);

    switch (o.source)
    {
        case Options::Source::midi:
            plan.performance = performanceFromMidiFile (juce::File::getCurrentWorkingDirectory().getChildFile (o.sourceText));
            break;
        case Options::Source::events:
            plan.performance = performanceFromEventList (juce::File::getCurrentWorkingDirectory().getChildFile (o.sourceText), shift);
            break;
        case Options::Source::call:
        {
            // For example, a call key of 40 with a shift of 12 is played as MIDI key 28. The name
            // still comes from the unshifted key's place in GNAMES.
            const int key = *callKey (o.sourceText);
            // The call's own key whatever shift the beast plays with.
            if (key - shift < 0 || key - shift > 127)
                throw InputError ("the beast's keyboard shift puts the call outside the MIDI keys");
            plan.performance = performanceOfKey (key - shift, o.length, o.velocity, vr::GNAMES[key - vr::CALL_LO]);
            break;
        }
        case Options::Source::note:
            plan.performance = performanceOfKey (o.note, o.length, o.velocity, "Note" + juce::String (o.note));
            break;
        case Options::Source::none:
            throw InputError ("nothing to play");
    }

    plan.format = { o.rate, o.mono ? 1 : 2 };
    plan.floatingPoint = o.floatingPoint;
    plan.loudness = o.loudness;
    plan.seeds = takeSeeds (o.seed ? *o.seed : freshSeed(), o.variations);
    // No more threads than takes: 8 jobs for 3 variations start 3 workers.
    plan.jobs = juce::jmin (o.jobs, o.variations);
    plan.sidecar = o.sidecar;
    plan.outDir = o.outDir;
    if (plan.outDir.existsAsFile())
        throw InputError ("--out " + plan.outDir.getFullPathName().quoted() + " is a file, not a folder");
    return plan;
}

int renderTakes (const Plan& plan, Console& console, const std::atomic<bool>& interrupted)
{
    // The folder is made only here, so makePlan leaves the disk as it was.
    if (! plan.outDir.isDirectory())
    {
        const auto made = plan.outDir.createDirectory();
        if (made.failed())
            throw InputError ("cannot make the folder " + plan.outDir.getFullPathName().quoted() + ": " + made.getErrorMessage());
    }
    if (! plan.outDir.hasWriteAccess())
        throw InputError ("cannot write in the folder " + plan.outDir.getFullPathName().quoted());

    // Built once and shared; each worker's renderer starts from the same state.
    const auto chunk = VorrelProcessor::stateChunk (plan.beast.snapshot);
    const int count = (int) plan.seeds.size();
    const int jobs = plan.jobs;

    std::atomic<int> nextTake { 0 }, takesDone { 0 }, workersDone { 0 };
    std::atomic<bool> failed { false };
    std::mutex resultsLock;
    juce::String failure;
    double secondsDone = 0;   // guarded by resultsLock
    // Seconds rendered so far of each worker's take in flight, written by that worker and read by
    // the progress loop.
    auto rendering = std::make_unique<std::atomic<double>[]> ((size_t) jobs);
    for (int w = 0; w < jobs; ++w)
        rendering[(size_t) w].store (0);

    auto worker = [&] (int w) {
        try
        {
            TakeRenderer renderer (chunk, plan.format);
            // Called by the renderer as it goes; it records progress and returns false to stop
            // once the run is interrupted or another worker has failed.
            auto keepGoing = [&] (double seconds) {
                rendering[(size_t) w].store (seconds);
                return ! interrupted.load() && ! failed.load();
            };
            // The post-increment hands each index to exactly one worker; an index at or past count
            // ends the worker.
            for (int i = nextTake++; i < count && ! interrupted.load() && ! failed.load(); i = nextTake++)
            {
                auto take = renderer.render (plan.performance, plan.seeds[(size_t) i], keepGoing);
                if (! take)
                    break;
                const auto written = writeTake (plan, i, *take, console);
                console.line (written.line);
                {
                    // The finished count and the cleared in-flight figure change under the lock,
                    // so the progress loop never counts a take twice.
                    const std::lock_guard<std::mutex> guard (resultsLock);
                    secondsDone += written.seconds;
                    ++takesDone;
                    rendering[(size_t) w].store (0);
                }
            }
        }
        catch (const std::exception& e)
        {
            const std::lock_guard<std::mutex> guard (resultsLock);
            // exchange keeps only the first failure's message; later ones are dropped.
            if (! failed.exchange (true))
                failure = e.what();
        }
        // Counted on every path, including after an exception, so the polling loop below always
        // ends.
        ++workersDone;
    };

    std::vector<std::thread> threads;
    for (int w = 0; w < jobs; ++w)
        threads.emplace_back (worker, w);

    // Until a take is done its length is a guess: a space's tail mostly runs to the cap.
    const double firstGuessOfTail = (bool) plan.beast.snapshot["place"]["on"] ? tailCapSeconds : 2 * quietHoldSeconds;
    const auto started = std::chrono::steady_clock::now();
    while (workersDone.load() < jobs)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        if (! console.showsProgress())
            continue;
        double share = 0;
        int done = 0;
        {
            // Seconds of one take, from those written so far; a take in flight counts for its share.
            const std::lock_guard<std::mutex> guard (resultsLock);
            done = takesDone.load();
            // The seconds one take is expected to last: the mean of the takes written so far, for
            // example 9 s over 2 takes gives 4.5 s. Before any take is done, it is the
            // performance's end plus the tail guess.
            const double expected = done > 0 ? secondsDone / done : plan.performance.end + firstGuessOfTail;
            share = done;
            for (int w = 0; w < jobs; ++w)
                share += juce::jmin (0.99, rendering[(size_t) w].load() / juce::jmax (expected, 0.001));
        }
        const double fraction = share / count;
        const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        // The remaining time scales the elapsed time by what is left: 20 s at a quarter done gives
        // 60 s more. Below 2 % it passes -1, for no estimate.
        console.progress (fraction, done, count, fraction > 0.02 ? elapsed * (1 - fraction) / fraction : -1);
    }
    for (auto& t : threads)
        t.join();
    console.finish();

    // Interruption is checked first, so it gives 130 even when a take also failed.
    if (interrupted.load())
    {
        console.warning ("interrupted: " + juce::String (takesDone.load()) + " of " + juce::String (count) + " takes written");
        return 130;
    }
    if (failed.load())
    {
        console.warning (failure);
        return 1;
    }
    return 0;
}
} // namespace vrender
