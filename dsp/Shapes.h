// The throat's shapes: the named rows, the section length weights, and the shape in force.
#pragma once

#include "Constants.h"

#include <string>

namespace vr
{
// Relative cross-section areas of the sections, folds (0) to lips (7).
struct Shape
{
    const char* name;
    double a[NSEG];
};
constexpr int NSHAPES = 9;
extern const Shape SHAPES[NSHAPES];
// Row of a shape name (exact, case-sensitive), or nullptr.
const Shape* findShape (const char* name);

// Each section's delay is the common section delay times its weight, so the throat's
// resonances are not the evenly spaced ones of a uniform pipe.
inline constexpr double SEGW[NSEG] = { 0.9, 1.25, 0.8, 1.1, 1.3, 0.85, 1.05, 0.75 };

// The areas in force. Drawn areas as the page holds them: an empty or unreadable one counts
// as 1 and each stays within 0.05..20, so the throat's arithmetic stays finite. Otherwise the
// named row; a name outside the table becomes "cat".
void shapeInForce (bool drawn, const double drawnAreas[NSEG], std::string& name, double out[NSEG]);
} // namespace vr
