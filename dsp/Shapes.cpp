/*
 * Holds the named throat rows and chooses the areas the throat uses. shapeInForce sanitises drawn
 * areas or copies a named row found by findShape. An unknown name is rewritten to "cat" so the
 * caller's stored name matches the row used.
 */
#include "Shapes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vr
{
// Row 0 must stay "cat": shapeInForce falls back to it.
const Shape SHAPES[NSHAPES] = {
    { "cat",     { 1.2, 2.5, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0 } },
    { "ape",     { 0.8, 1.6, 1.2, 2.5, 4.0, 5.0, 4.0, 3.0 } },
    { "snout",   { 1.0, 1.5, 2.0, 2.2, 2.2, 2.0, 1.8, 1.6 } },
    { "dragon",  { 1.5, 3.0, 5.0, 4.0, 5.0, 7.0, 9.0, 12.0 } },
    { "beak",    { 0.5, 0.9, 1.4, 1.6, 1.2, 0.9, 0.7, 0.5 } },
    { "serpent", { 0.6, 0.7, 0.8, 0.8, 0.7, 0.6, 0.5, 0.35 } },
    { "sac",     { 1.0, 6.0, 9.0, 6.0, 2.0, 2.5, 3.0, 2.5 } },
    { "horn",    { 0.8, 0.9, 1.0, 1.2, 1.6, 2.4, 4.0, 8.0 } },
    { "chitin",  { 0.3, 0.5, 0.4, 0.6, 0.4, 0.6, 0.5, 0.6 } },
};

const Shape* findShape (const char* name)
{
    for (const auto& s : SHAPES)
        if (std::strcmp (s.name, name) == 0)
            return &s;
    return nullptr;
}

void shapeInForce (bool drawn, const double drawnAreas[NSEG], std::string& name, double out[NSEG])
{
    if (drawn)
    {
        for (int k = 0; k < NSEG; ++k)
        {
            const double a = drawnAreas[k];
            // 0 and NaN count as 1. Other values are held in range, e.g. 25 becomes 20 and 0.01
            // becomes 0.05.
            out[k] = (a == 0 || std::isnan (a)) ? 1.0 : clampd (a, 0.05, 20);
        }
        return;
    }
    const Shape* row = findShape (name.c_str());
    if (row == nullptr)
    {
        name = "cat";
        row = &SHAPES[0];
    }
    std::copy (row->a, row->a + NSEG, out);
}
} // namespace vr
