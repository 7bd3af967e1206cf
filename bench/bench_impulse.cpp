#include "Spaces.h"

#include <benchmark/benchmark.h>

// The longest impulse: Deep Lair reaches the 10 s cap, stereo at 48 kHz.
static void ImpulseDeepLair10s48k (benchmark::State& state)
{
    const int space = vr::findSpace ("Deep Lair");
    for (auto _ : state)
    {
        vr::Impulse ir = vr::buildImpulse (space, 48000, 1, 1);
        benchmark::DoNotOptimize (ir.left.data());
        benchmark::DoNotOptimize (ir.right.data());
    }
    state.counters["samples"] = (double) vr::buildImpulse (space, 48000, 1, 1).left.size();
}
BENCHMARK (ImpulseDeepLair10s48k)->Unit (benchmark::kMillisecond);

// The default space, for scale.
static void ImpulsePineForest48k (benchmark::State& state)
{
    for (auto _ : state)
    {
        vr::Impulse ir = vr::buildImpulse (0, 48000, 1, 1);
        benchmark::DoNotOptimize (ir.left.data());
    }
}
BENCHMARK (ImpulsePineForest48k)->Unit (benchmark::kMillisecond);
