#include "BreathNoise.h"

#include <algorithm>

namespace vr
{
BreathNoise::BreathNoise (double sampleRate, uint32_t& generator) : rng (generator), sr (sampleRate) {}

void BreathNoise::prepare (const VoiceParams& v, const BodyScale& body)
{
    const double fs = body.fs;
    k.cN = lowPass (clampd (3200 * fs, 300, 0.4 * sr), sr);
    k.cW = lowPass (clampd (380 * fs, 60, 2000), sr);
    k.frF = resonatorCoef (clampd (4200 * fs, 800, 0.14 * sr), sr);
    k.cE = lowPass (clampd (700 * fs, 80, 0.3 * sr), sr);
    edge = 7 * v.p[P_edge];
    noise = 1.5 * v.p[P_noise];
    hiss = v.p[P_hiss];
}

void BreathNoise::tick (const Performance& perf, double lf, double inh, double open)
{
    // The flow's DC tracker follows at 0.3 times the fold pitch.
    cDC = 1 - std::exp (-2 * PI * 0.3 * std::exp (lf) / sr);
    inhAT = inh;
    // A mouth nearly shut hisses harder through the teeth.
    fricG = hiss * (0.03 + 2 * perf.call().fric + 1.2 * perf.modifier (M_breathy)) * std::min (1.5, 0.5 / (open + 0.15));
}
} // namespace vr
