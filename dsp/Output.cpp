/*
 * Output::prepare maps the distance, 0..1, to the low-pass coefficient and the gain that
 * Output::process uses.
 */
#include "Output.h"

#include <algorithm>

namespace vr
{
Output::Output (double sampleRate) : sr (sampleRate) {}

void Output::prepare (const VoiceParams& v)
{
    trim = v.p[P_trim];
    gain = v.p[P_gain];
    const double d = clampd (v.p[P_distance], 0, 1);
    // The cutoff falls from 17 kHz at distance 0 to about 1.9 kHz at 1.
    k.cDist = std::min (1.0, 1 - std::exp (-2 * PI * 17000 * std::exp (-2.2 * d) / sr));
    k.gDist = 1 / (1 + 2.5 * d);
}
} // namespace vr
