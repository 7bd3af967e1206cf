// The stroboscope: a ring of recent motion of the main folds, from which the screen gets
// one vibration cycle slowed down. It only feeds the screen.
#pragma once

#include "Constants.h"
#include "Folds.h"

#include <cstddef>
#include <vector>

namespace vr
{
class Stroboscope
{
public:
    explicit Stroboscope (double sampleRate);

    // One frame: for each slice the left and the right displacement (the mean of its two
    // masses), then the rest gap a0.
    void record (const Folds& folds, double a0)
    {
        float* frame = &ring[(size_t) w * STROBE_VALUES];
        for (int k = 0; k < NSL; ++k)
        {
            frame[2 * k] = (float) ((folds.pos (k, Folds::lowerLeft) + folds.pos (k, Folds::upperLeft)) * 0.5);
            frame[2 * k + 1] = (float) ((folds.pos (k, Folds::lowerRight) + folds.pos (k, Folds::upperRight)) * 0.5);
        }
        frame[10] = (float) a0;
        w = (w + 1) & (STROBE_FRAMES - 1);
    }

    // nf frames of STROBE_VALUES spanning one cycle at log pitch lf, resampled from the ring.
    void snapshot (int nf, double lf, float* out) const;

    // The frame recorded last.
    const float* latest() const { return &ring[(size_t) ((w + STROBE_FRAMES - 1) & (STROBE_FRAMES - 1)) * STROBE_VALUES]; }

private:
    const double sr;
    std::vector<float> ring;        // STROBE_FRAMES frames of STROBE_VALUES
    int w = 0;                      // next frame to write (stW)
};
} // namespace vr
