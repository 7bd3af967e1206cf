// The chest wall: two resonances driven by the pressure at the folds. A shut mouth sends
// more of the sound out through the body.
#pragma once

#include "Params.h"

namespace vr
{
class Chest
{
public:
    // Frequency coefficients of the two resonances, prepared from the size.
    struct Coefficients
    {
        double chF1 = 0, chF2 = 0;
    };

    explicit Chest (double sampleRate);

    void prepare (const VoiceParams& v, const BodyScale& body);

    // The control step: the gain follows the mouth's opening (1 = as shaped).
    void tick (double open);

    // One sample from the pressure at the folds; returns what the chest radiates.
    double process (double pr0)
    {
        const double cin = CHK * pr0;
        ch1[0] += k.chF1 * ch1[1];
        ch1[1] += k.chF1 * (cin - ch1[0] - 0.8 * ch1[1]);
        ch2[0] += k.chF2 * ch2[1];
        ch2[1] += k.chF2 * (cin - ch2[0] - 0.9 * ch2[1]);
        return (ch1[1] + 0.5 * ch2[1]) * level * chG;
    }

    const Coefficients& coefficients() const { return k; }

private:
    const double sr;
    const double dt;                // control tick, seconds

    // ---- prepared ------------------------------------------------------------------
    Coefficients k;
    double level = 0;               // the chest setting
    double k40 = 0;                 // 40 ms smoothing per tick

    double chG = 1;                 // gain, more with a shut mouth (each tick)
    double ch1[2] {}, ch2[2] {};    // the two resonances (each sample)
};
} // namespace vr
