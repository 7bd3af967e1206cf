// Lookahead peak limiter holding the output under -1 dBFS.
//
// The signal is delayed by `lookahead` samples and the gain a peak needs is ramped in over
// exactly that delay (the mean of a sliding minimum), so the peak leaves the delay already
// scaled to the ceiling. Releases follow a 100 ms one-pole; a hard clip is the last guard.
#pragma once

#include <vector>

namespace vr
{
class PeakLimiter
{
public:
    // Sizes and clears everything for this rate; the lookahead is the plug-in's latency.
    void prepare (double sampleRate);
    // Limits l (and r, unless null for a mono output) in place; does nothing before prepare.
    void process (float* l, float* r, int n);

    int lookahead = 0;
    int window = 0;
    int pos = 0;
    int below = 0;                  // entries of `need` under 1: the window is scanned only then
    float ceiling = 1.0f;
    float releaseCoef = 0.0f;
    float gain = 1.0f;
    std::vector<float> delayL, delayR;
    std::vector<float> need;        // gain each of the last `window` frames alone needs
    std::vector<float> minRing;     // smallest `need` over the window, frame by frame
};
} // namespace vr
