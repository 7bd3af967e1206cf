// The chest wall: two resonances driven by the pressure at the folds. A shut mouth sends
// more of the sound out through the body.
#pragma once

#include "Params.h"

namespace vr
{
class Chest
{
public:
    explicit Chest (double sampleRate);

    void prepare (const VoiceParams& v, const BodyScale& body);

    // The control step: the gain follows the mouth's opening (1 = as shaped).
    void tick (double open);

    // One sample from the pressure at the folds; returns what the chest radiates.
    double process (double pr0)
    {
        const double cin = CHK * pr0;
        ch1[0] += chF1 * ch1[1];
        ch1[1] += chF1 * (cin - ch1[0] - 0.8 * ch1[1]);
        ch2[0] += chF2 * ch2[1];
        ch2[1] += chF2 * (cin - ch2[0] - 0.9 * ch2[1]);
        return (ch1[1] + 0.5 * ch2[1]) * level * chG;
    }

    double frequencyCoef (int resonance) const { return resonance == 0 ? chF1 : chF2; }

private:
    const double sr;
    const double dt;                // control tick, seconds

    // ---- prepared ------------------------------------------------------------------
    double chF1 = 0, chF2 = 0;      // frequencies of the two resonances
    double level = 0;               // the chest setting
    double k40 = 0;                 // 40 ms smoothing per tick

    double chG = 1;                 // gain, more with a shut mouth (each tick)
    double ch1[2] {}, ch2[2] {};    // the two resonances (each sample)
};
} // namespace vr
