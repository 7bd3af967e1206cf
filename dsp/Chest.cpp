/*
 * Prepares the chest's two resonances from the chest frequency scaled by size, and eases its gain
 * each control tick.
 */
#include "Chest.h"

#include <cmath>

namespace vr
{
Chest::Chest (double sampleRate) : sr (sampleRate), dt (CT / sampleRate) {}

void Chest::prepare (const VoiceParams& v, const BodyScale& body)
{
    const double fs = body.fs;
    k.chF1 = resonatorCoef (clampd (v.p[P_chestHz] * fs, 15, 2000), sr);
    k.chF2 = resonatorCoef (clampd (2.3 * v.p[P_chestHz] * fs, 30, 4000), sr);
    level = v.p[P_chest];
    k40 = smoothing (dt, 0.04 * body.ts);
}

void Chest::tick (double open)
{
    // The target runs from 0.6 with the mouth at or past its shape to 1.4 fully shut.
    chG += ((0.6 + 0.8 * clampd (1 - open, 0, 1)) - chG) * k40;
}
} // namespace vr
