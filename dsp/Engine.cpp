#include "Engine.h"

#include <algorithm>

namespace vr
{
Engine::Engine (double sampleRate, uint32_t seed) : sr (sampleRate), rng (seed)
{
    std::copy (PDEF, PDEF + NPARAMS, p);
    apply();
}

void Engine::noteOn (int, double) {}
void Engine::noteOff (int) {}
void Engine::allOff() {}
void Engine::setCtl (const std::string&, double) {}
void Engine::apply() {}

void Engine::render (float* L, float* R, int n)
{
    std::fill (L, L + n, 0.0f);
    std::fill (R, R + n, 0.0f);
}
} // namespace vr
