// Cost of the whole audio callback with the longest space loaded, at three block sizes.
// `load` is the share of one core the callback takes at 48 kHz (0.05 means 5 %).
#include "VorrelPlugin.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace
{
void waitForSpace (VorrelProcessor& p, int block)
{
    juce::AudioBuffer<float> buf (2, block);
    juce::MidiBuffer midi;
    // The build runs on the pool; the audio thread takes the impulse at its next block.
    for (int i = 0; i < 2000 && ! p.spaceBuilt(); ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        p.processBlock (buf, midi);
    }
}

void run (benchmark::State& state, bool wet)
{
    const int block = (int) state.range (0);
    VorrelProcessor p;
    // Deep Lair at size 2 is cut at the 10-second cap.
    p.movePlace (juce::JSON::parse (wet ? R"({"sel":"Deep Lair","on":true,"size":2,"mix":0.5})" : R"({"on":false})"));
    p.prepareToPlay (48000, block);
    if (wet)
    {
        waitForSpace (p, block);
        if (! p.spaceBuilt())
            state.SkipWithError ("the space never loaded");
    }
    juce::AudioBuffer<float> buf (2, block);
    juce::MidiBuffer midi;
    // Let the convolution's own loader settle before timing.
    for (int i = 0; i < 200; ++i)
        p.processBlock (buf, midi);

    for (auto _ : state)
    {
        midi.clear();
        p.processBlock (buf, midi);
        benchmark::DoNotOptimize (buf.getReadPointer (0));
    }
    state.counters["load"] = benchmark::Counter ((double) block / 48000.0 * (double) state.iterations(),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void wetPath (benchmark::State& state) { run (state, true); }
void dryPath (benchmark::State& state) { run (state, false); }
} // namespace

BENCHMARK (wetPath)->Name ("WetPath")->Arg (64)->Arg (256)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (dryPath)->Name ("DryPath")->Arg (64)->Arg (256)->Arg (512)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
