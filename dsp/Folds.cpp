#include "Folds.h"

#include <cmath>

namespace vr
{
namespace
{
constexpr double PI = 3.14159265358979323846;
}

Folds::Folds (int slices, uint32_t& generator)
    : n (slices), nzg (6.0 * std::sqrt ((double) slices)), rng (generator)
{
}

void Folds::settle()
{
    for (int i = 0; i < n; ++i)
        for (int s = 0; s < 4; ++s)
        {
            x[i][s] *= 0.995;
            v[i][s] *= 0.99;
        }
}

void Folds::kick (double a, double b)
{
    for (int i = 0; i < n; ++i)
    {
        const double w = std::sin (PI * (i + 0.5) / n);
        v[i][lowerLeft] += a * w * (0.8 + 0.4 * mulberry32 (rng));
        v[i][lowerRight] += b * w;
    }
}
} // namespace vr
