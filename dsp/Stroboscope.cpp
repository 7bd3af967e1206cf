/*
 * Reads back the frames record writes into a power-of-two ring. snapshot picks nf frames spread
 * evenly over the last pitch period, wrapping with the mask STROBE_FRAMES - 1.
 */
#include "Stroboscope.h"

#include <algorithm>
#include <cmath>

namespace vr
{
Stroboscope::Stroboscope (double sampleRate)
    : sr (sampleRate), ring ((size_t) STROBE_FRAMES * STROBE_VALUES, 0.0f)
{
}

void Stroboscope::snapshot (int nf, double lf, float* out) const
{
    if (nf < 1)
        return;
    const double f0 = std::max (20.0, std::exp (lf));
    // The period is rounded to samples: 44100 Hz at 220 Hz gives 200. It is held to 4..2046 so the
    // span stays inside the ring.
    int per = (int) std::floor (sr / f0 + 0.5);
    per = std::clamp (per, 4, STROBE_FRAMES - 2);
    for (int f = 0; f < nf; ++f)
    {
        // Offsets run from 0 up to just under per, starting per frames before the write position.
        const int offset = (int) std::floor ((double) f * per / nf + 0.5);
        const int frame = (w - per + offset) & (STROBE_FRAMES - 1);
        std::copy_n (&ring[(size_t) frame * STROBE_VALUES], STROBE_VALUES, out + (size_t) f * STROBE_VALUES);
    }
}
} // namespace vr
