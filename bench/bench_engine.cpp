// Real-time factor of the voice: seconds of audio per second of CPU on one core.
#include "Engine.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <utility>
#include <vector>

#if defined(__SSE__)
 #include <xmmintrin.h>
#endif

namespace
{
constexpr double RATE = 48000;
constexpr double SECONDS = 10;
constexpr int BLOCK = 512;

// The audio callback flushes denormals to zero; so does the benchmark.
void flushDenormals()
{
#if defined(__SSE__)
    _mm_setcsr (_mm_getcsr() | 0x8040);
#endif
}

// The instrument's default beast (the first factory preset). Its lungs are made
// endless so that the voice sounds for all ten seconds instead of running out of air.
void wyvern (vr::Engine& e)
{
    using namespace vr;
    const std::pair<Param, double> beast[] = {
        { P_pitch, 380 }, { P_tract, 65 }, { P_jaw, 0.3 }, { P_jawFollow, 0.7 }, { P_flesh, 0.2 },
        { P_press, 0.25 }, { P_power, 0.8 }, { P_edge, 0.75 }, { P_rough, 0.3 }, { P_chaos, 0.4 },
        { P_couple, 0.45 }, { P_voice2, 0.25 }, { P_ratio2, 1.5 }, { P_growl, 0.05 }, { P_growlHz, 45 },
        { P_noise, 0.25 }, { P_hiss, 0.5 }, { P_wet, 0.1 }, { P_attack, 0.03 }, { P_release, 0.2 },
        { P_glide, 0.03 }, { P_vibRate, 7 }, { P_vibDepth, 0.15 }, { P_drift, 0.4 }, { P_pitchFollow, 4 },
        { P_scoop, 3 }, { P_chest, 0.25 }, { P_chestHz, 150 }, { P_stiffness, 0.5 }, { P_trim, 1.21 },
        { P_lungs, 30 },
    };
    for (auto& [slot, value] : beast)
        e.p[slot] = value;
    e.shapeName = "dragon";
}

template <typename Setup>
void renderTenSeconds (benchmark::State& state, Setup setup)
{
    flushDenormals();
    std::vector<float> L (BLOCK), R (BLOCK);
    const int blocks = (int) (SECONDS * RATE / BLOCK);
    uint32_t seed = 1;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto e = std::make_unique<vr::Engine> (RATE, seed++);
        wyvern (*e);
        setup (*e);
        e->apply();
        e->noteOn (60, 100);
        state.ResumeTiming();
        for (int b = 0; b < blocks; ++b)
            e->render (L.data(), R.data(), BLOCK);
        benchmark::DoNotOptimize (L.data());
    }
    state.counters["rtf"] = benchmark::Counter (blocks * BLOCK / RATE, benchmark::Counter::kIsIterationInvariantRate);
}

void EngineDefault (benchmark::State& state)
{
    renderTenSeconds (state, [] (vr::Engine&) {});
}

// A held Roar with the Growl and Two voices modifiers on top of the voice key.
void EngineCall (benchmark::State& state)
{
    renderTenSeconds (state, [] (vr::Engine& e) {
        e.apply();
        e.noteOn (36, 110);
        e.noteOn (72, 90);
        e.noteOn (81, 90);
    });
}

// The dearest corner of the controls: a shrill voice, full second voice at three
// times its pitch, and full growl and roughness.
void EngineWorst (benchmark::State& state)
{
    renderTenSeconds (state, [] (vr::Engine& e) {
        e.p[vr::P_pitch] = 3000;
        e.p[vr::P_voice2] = 1;
        e.p[vr::P_ratio2] = 3;
        e.p[vr::P_growl] = 1;
        e.p[vr::P_rough] = 1;
    });
}

// Named so the three cases read as one family.
const bool registered = [] {
    benchmark::RegisterBenchmark ("Engine/default", EngineDefault)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("Engine/call", EngineCall)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("Engine/worst", EngineWorst)->Unit (benchmark::kMillisecond);
    return true;
}();
} // namespace
