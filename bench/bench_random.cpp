#include "Random.h"

#include <benchmark/benchmark.h>

// Cost of one generator draw: the folds take several per sample.
static void Mulberry32Draw (benchmark::State& state)
{
    uint32_t s = 1;
    for (auto _ : state)
        benchmark::DoNotOptimize (vr::mulberry32 (s));
}
BENCHMARK (Mulberry32Draw);
