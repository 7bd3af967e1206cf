// A change to the voice parameters, read from the page's text before the engine is locked:
// numbers, a mask of which ones were given and the throat as a table row or drawn areas.
// Applying it under the lock is copying plus Engine::apply, with no parsing and no allocation.
#pragma once

#include "Constants.h"
#include "Params.h"

#include <cstdint>

namespace vr
{
class Engine;

struct ParamUpdate
{
    enum class Throat { keep, named, drawn };

    // False when what was read was no parameter set at all: applying it changes nothing.
    bool given = false;
    double values[NPARAMS] {};
    uint64_t present = 0;   // bit i: values[i] is to be set
    Throat throat = Throat::keep;
    int shapeRow = 0;       // in SHAPES, when named
    double areas[NSEG] {};  // when drawn

    void set (int slot, double value);
    // A name outside the shape table stands for its first row, "cat".
    void setShape (const char* name);
    void setDrawn (const double* eightAreas);

    // Writes the given values and the throat into the engine, then recomputes it.
    void applyTo (Engine& engine) const;
};

static_assert (NPARAMS <= 64, "one bit per parameter");
} // namespace vr
