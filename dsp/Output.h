// The dry voice's last stage: mouth and chest mixed and trimmed, a DC blocker, the distance
// filter that darkens and quietens a far beast, and a soft saturation.
#pragma once

#include "Params.h"

#include <cmath>

namespace vr
{
class Output
{
public:
    // The distance filter, prepared from the distance (held within 0..1).
    struct Coefficients
    {
        double cDist = 1;           // low-pass
        double gDist = 1;           // gain
    };

    explicit Output (double sampleRate);

    void prepare (const VoiceParams& v);

    // One sample from what the mouth and the chest radiate.
    float process (double mouth, double chest)
    {
        const double x = (0.5 * mouth + chest) * trim;
        double y = x - dc1 + 0.9985 * dc2;
        dc1 = x;
        dc2 = y;
        dl1 += (y - dl1) * k.cDist;
        dl2 += (dl1 - dl2) * k.cDist;
        y = dl2 * k.gDist;
        return (float) std::tanh (y * 2 * gain);
    }

    const Coefficients& coefficients() const { return k; }

private:
    const double sr;

    // ---- prepared ------------------------------------------------------------------
    double trim = 1, gain = 0.8;
    Coefficients k;

    double dc1 = 0, dc2 = 0;        // DC blocker
    double dl1 = 0, dl2 = 0;        // distance low-pass, two poles
};
} // namespace vr
