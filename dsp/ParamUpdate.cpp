#include "ParamUpdate.h"

#include "Engine.h"
#include "Shapes.h"

#include <algorithm>

namespace vr
{
void ParamUpdate::set (int slot, double value)
{
    if (slot < 0 || slot >= NPARAMS)
        return;
    values[slot] = value;
    present |= uint64_t { 1 } << slot;
}

void ParamUpdate::setShape (const char* name)
{
    const Shape* row = name != nullptr ? findShape (name) : nullptr;
    throat = Throat::named;
    shapeRow = row != nullptr ? (int) (row - SHAPES) : 0;
}

void ParamUpdate::setDrawn (const double* eightAreas)
{
    std::copy (eightAreas, eightAreas + NSEG, areas);
    throat = Throat::drawn;
}

void ParamUpdate::applyTo (Engine& engine) const
{
    if (! given)
        return;
    auto& settings = engine.params();
    for (int i = 0; i < NPARAMS; ++i)
        if ((present >> i) & 1)
            settings.p[i] = values[i];

    if (throat == Throat::named)
    {
        // The table's names are a few letters: they fit the string's own storage, so this
        // copies them in place and never allocates.
        settings.shapeName = SHAPES[shapeRow].name;
        settings.drawn = false;
    }
    else if (throat == Throat::drawn)
    {
        std::copy (areas, areas + NSEG, settings.drawnAreas);
        settings.drawn = true;
    }
    engine.apply();
}
} // namespace vr
