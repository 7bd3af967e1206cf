/*
 * Holds the parameter names, their defaults, name lookup, and the body scalings derived from size.
 */
#include "Params.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vr
{
const char* const PNAMES[NPARAMS] = {
    "size", "pitch", "tract", "jaw", "jawFollow", "flesh", "press", "power", "edge", "snap",
    "rough", "chaos", "couple", "voice2", "ratio2", "growl", "growlHz", "noise", "hiss", "wet",
    "lungs", "inhale", "attack", "release", "glide", "vibRate", "vibDepth", "trillRate", "drift",
    "pitchFollow", "scoop", "bend", "chest", "chestHz", "stiffness", "distance", "gain", "trim"
};

// Each entry matches the PNAMES entry and the Param slot at the same index, so the three must be
// reordered together.
const double PDEF[NPARAMS] = {
    1, 150, 40, 0.3, 0.6, 0.3, 0.35, 0.6, 0.4, 0,
    0.3, 0.3, 0.35, 0, 1.5, 0.2, 30, 0.3, 0.3, 0.1,
    6, 0, 0.06, 0.25, 0.04, 5, 0.1, 22, 0.3,
    2, 2, 7, 0.3, 120, 0.5, 0, 0.8, 1
};

// A linear search with exact matching; key must not be null.
int paramIndex (const char* key)
{
    for (int i = 0; i < NPARAMS; ++i)
        if (std::strcmp (PNAMES[i], key) == 0)
            return i;
    return -1;
}

VoiceParams::VoiceParams() { std::copy (PDEF, PDEF + NPARAMS, p); }

// Size 4 gives ts 2, fs 0.5 and pf about 0.33; a size of 0 is read as 0.1.
BodyScale BodyScale::of (double size)
{
    const double s = clampd (size, 0.1, 8);
    BodyScale b;
    b.ts = std::sqrt (s);
    b.fs = 1 / std::sqrt (s);
    b.pf = std::pow (s, -0.8);
    return b;
}
} // namespace vr
