// Real-time factor of the voice: seconds of audio per second of CPU on one core.
#include "DefaultState.h"
#include "Engine.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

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

// The instrument's default beast, read from the default page state: each parameter's
// number after its key, and the shape's name. Its lungs are made endless so that the
// voice sounds for all ten seconds instead of running out of air.
void wyvern (vr::Engine& e)
{
    const std::string text = vr::DEFAULT_SNAPSHOT;
    vr::VoiceParams& v = e.params();
    for (int i = 0; i < vr::NPARAMS; ++i)
    {
        const auto at = text.find ("\"" + std::string (vr::PNAMES[i]) + "\":");
        if (at != std::string::npos)
            v.p[i] = std::strtod (text.c_str() + text.find (':', at) + 1, nullptr);
    }
    const auto shape = text.find ("\"shape\":\"") + 9;
    v.shapeName = text.substr (shape, text.find ('"', shape) - shape);
    v.p[vr::P_lungs] = 30;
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
        double* p = e.params().p;
        p[vr::P_pitch] = 3000;
        p[vr::P_voice2] = 1;
        p[vr::P_ratio2] = 3;
        p[vr::P_growl] = 1;
        p[vr::P_rough] = 1;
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
