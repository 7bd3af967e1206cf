/*
 * A lookahead limiter. prepare sizes four rings of lookahead + 1 frames for the rate. process
 * pushes each frame into them at the shared index pos and takes the smallest gain any frame in the
 * window needs. It averages that minimum over the window, applies it with instant attack and slow
 * release, and writes the frame leaving the delay.
 */
#include "PeakLimiter.h"

#include <algorithm>
#include <cmath>

namespace vr
{
void PeakLimiter::prepare (double sampleRate)
{
    // At 48000 Hz this is 72 samples. The floor of 1 keeps the window at least 2 frames.
    lookahead = std::max (1, (int) std::lround (0.0015 * sampleRate));
    window = lookahead + 1;
    pos = 0;
    below = 0;
    ceiling = (float) std::pow (10.0, -1.0 / 20.0);
    // One-pole coefficient for a 100 ms time constant. At 48000 Hz it is 1 - exp(-1/4800) ≈
    // 0.000208 per sample.
    releaseCoef = 1.0f - std::exp (-1.0f / ((float) sampleRate * 0.1f));
    gain = 1.0f;
    delayL.assign ((size_t) window, 0.0f);
    delayR.assign ((size_t) window, 0.0f);
    // Both rings start at unity gain, so below = 0 agrees with need having no entry under 1.
    need.assign ((size_t) window, 1.0f);
    minRing.assign ((size_t) window, 1.0f);
}

void PeakLimiter::process (float* l, float* r, int n)
{
    if (window == 0)
        return;

    // Rebuilt every block so rounding cannot pile up from block to block.
    double sum = 0;
    for (int k = 0; k < window; ++k)
        sum += minRing[(size_t) k];

    for (int i = 0; i < n; ++i)
    {
        const float x = l[i];
        const float y = r != nullptr ? r[i] : x;
        const float peak = std::abs (x) < std::abs (y) ? std::abs (y) : std::abs (x);
        const float g = peak > ceiling ? ceiling / peak : 1.0f;

        // Adds 1 for the incoming gain and drops 1 for the entry it overwrites, so below stays the
        // count of need entries under 1.
        below += (g < 1.0f ? 1 : 0) - (need[(size_t) pos] < 1.0f ? 1 : 0);
        need[(size_t) pos] = g;
        delayL[(size_t) pos] = x;
        delayR[(size_t) pos] = y;

        float m = 1.0f;
        if (below >= 1)
            for (int k = 0; k < window; ++k)
                m = std::min (m, need[(size_t) k]);

        // The running sum changes only by the difference at pos, so it stays the sum of minRing.
        sum += (double) (m - minRing[(size_t) pos]);
        minRing[(size_t) pos] = m;

        // A peak's minimum enters minRing one slot per sample. When the peak leaves the delay
        // lookahead samples later, all window slots hold it and the mean has reached its full
        // reduction.
        const float t = std::min ((float) (sum / window), 1.0f);
        // Attack at once, release slowly.
        if (t < gain)
            gain = t;
        else
            gain += (t - gain) * releaseCoef;

        if (++pos == window)
            pos = 0;

        // The oldest entry of the ring: the input from `lookahead` samples ago.
        l[i] = std::clamp (gain * delayL[(size_t) pos], -ceiling, ceiling);
        // With r null, y equalled x, so detection and output are both mono.
        if (r != nullptr)
            r[i] = std::clamp (delayR[(size_t) pos] * gain, -ceiling, ceiling);
    }
}
} // namespace vr
