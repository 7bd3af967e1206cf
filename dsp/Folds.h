// A pair of vocal folds as a row of two-mass slices tied along their length.
// Units: centimetres, grams, milliseconds. Every random draw comes from the
// owning engine's generator word, so a seeded engine is reproducible.
#pragma once

#include "Constants.h"
#include "Random.h"

#include <cstdint>

namespace vr
{
class Folds
{
public:
    // The four masses of a slice.
    enum Side : int { lowerLeft, upperLeft, lowerRight, upperRight };

    Folds (int slices, uint32_t& generator);

    // Openings for the rest gap a0 (cm2); returns the mean effective opening.
    double area (double a0);
    // Advances every slice by dt model milliseconds with the openings of the
    // last area(). Draws exactly n values, one per slice in slice order.
    void step (double dt, double Q, double Pup, double dP, double nz);
    // The same step written plainly, one slice at a time; step() must match it bit for bit.
    void stepReference (double dt, double Q, double Pup, double dP, double nz);
    // Lets unblown folds die away.
    void settle();
    // Impulse on the lower masses, strongest mid-fold. Draws exactly n values.
    void kick (double a, double b);

    double& pos (int slice, Side s) { return x[s][slice + 1]; }
    double& vel (int slice, Side s) { return v[s][slice]; }
    double pos (int slice, Side s) const { return x[s][slice + 1]; }
    double vel (int slice, Side s) const { return v[s][slice]; }

    // Whether step() takes four slices at a time (set from the processor's features).
    static bool useAvx;
    // Lanes of the widest step; the arrays below leave room for its spare lanes.
    static constexpr int LANES = 8;

    int n;
    // Storage by side so that neighbouring slices sit side by side. Slice i's
    // displacement is x[side][i + 1]; the slots around the row stay 0 (the
    // cartilage the end slices are tied to). Spare slots pad to whole lane groups.
    double x[4][LANES + 2] {};
    double v[4][LANES] {};
    double a1s[LANES] {}, a2s[LANES] {}, ams[LANES] {};
    double ksl[LANES] { 1, 1, 1, 1, 1, 1, 1, 1 };
    double nzl[NSL] {};
    double nzg;
    double kl = 0;
    double nzk = 0;
    double amin = 0.05;

private:
    uint32_t& rng;
    // step() over W neighbouring slices at a time (W = 2 or 4).
    template <int W> void stepLanes (double dt, double Q, double Pup, double dP, double nz);
    void stepAvx (double dt, double Q, double Pup, double dP, double nz);
};
} // namespace vr
