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
    explicit Output (double sampleRate);

    void prepare (const VoiceParams& v);

    // One sample from what the mouth and the chest radiate.
    float process (double mouth, double chest)
    {
        const double x = (0.5 * mouth + chest) * trim;
        double y = x - dc1 + 0.9985 * dc2;
        dc1 = x;
        dc2 = y;
        dl1 += (y - dl1) * cDist;
        dl2 += (dl1 - dl2) * cDist;
        y = dl2 * gDist;
        return (float) std::tanh (y * 2 * gain);
    }

    double distanceCoef() const { return cDist; }
    double distanceGain() const { return gDist; }

private:
    const double sr;

    // ---- prepared ------------------------------------------------------------------
    double trim = 1, gain = 0.8;
    double cDist = 1;               // distance low-pass
    double gDist = 1;               // distance gain

    double dc1 = 0, dc2 = 0;        // DC blocker
    double dl1 = 0, dl2 = 0;        // distance low-pass, two poles
};
} // namespace vr
