// A pair of vocal folds as a row of two-mass slices tied along their length.
// Units: centimetres, grams, milliseconds. Every random draw comes from the
// owning engine's generator word, so a seeded engine is reproducible.
#pragma once

#include "Tables.h"

#include <cstdint>

namespace vr
{
class Folds
{
public:
    // Displacement and velocity order within a slice.
    enum Side : int { lowerLeft, upperLeft, lowerRight, upperRight };

    Folds (int slices, uint32_t& generator);

    // Openings for the rest gap a0 (cm2); returns the mean effective opening.
    double area (double a0)
    {
        return n == NSL ? areaOf<NSL> (a0) : n == NSL2 ? areaOf<NSL2> (a0) : areaOf<0> (a0);
    }
    // Advances every slice by dt model milliseconds with the openings of the
    // last area(). Draws exactly n values.
    void step (double dt, double Q, double Pup, double dP, double nz)
    {
        if (n == NSL) stepOf<NSL> (dt, Q, Pup, dP, nz);
        else if (n == NSL2) stepOf<NSL2> (dt, Q, Pup, dP, nz);
        else stepOf<0> (dt, Q, Pup, dP, nz);
    }
    // Lets unblown folds die away.
    void settle();
    // Impulse on the lower masses, strongest mid-fold. Draws exactly n values.
    void kick (double a, double b);

    int n;
    double x[NSL][4] {};
    double v[NSL][4] {};
    double a1s[NSL] {}, a2s[NSL] {}, ams[NSL] {};
    double ksl[NSL] { 1, 1, 1, 1, 1 };
    double nzl[NSL] {};
    double nzg;
    double kl = 0;
    double nzk = 0;
    double amin = 0.05;

private:
    uint32_t& rng;

    // The inner loop of the render: a fixed slice count N unrolls it (0: use n).
    template <int N> double areaOf (double a0);
    template <int N> void stepOf (double dt, double Q, double Pup, double dP, double nz);
};

template <int N>
inline double Folds::areaOf (double a0)
{
    const int cnt = N > 0 ? N : n;
    double sum = 0;
    for (int i = 0; i < cnt; ++i)
    {
        const double a1 = a0 + LG * (x[i][lowerLeft] + x[i][lowerRight]);
        const double a2 = a0 + LG * (x[i][upperLeft] + x[i][upperRight]);
        double am = a1 < a2 ? a1 : a2;
        if (am < 0) am = 0;
        a1s[i] = a1;
        a2s[i] = a2;
        ams[i] = am;
        sum += am;
    }
    amin = sum / cnt;
    return amin;
}

template <int N>
inline void Folds::stepOf (double dt, double Q, double Pup, double dP, double nz)
{
    const int cnt = N > 0 ? N : n;
    const double f2 = LG * D2 * (Pup - dP);

    // Velocities first, all from the positions as they stand.
    for (int i = 0; i < cnt; ++i)
    {
        const double a1 = a1s[i], a2 = a2s[i], am = ams[i];
        double pLower;
        if (a1 <= 0) pLower = 0;
        else if (am <= 0) pLower = Pup;
        else
        {
            const double r = am / a1;
            pLower = Pup - dP * r * r;
        }
        const double f1 = LG * D1 * pLower;

        // Collision springs push only while an opening is negative.
        const double c1 = a1 < 0 ? 3 * K1 * a1 / (2 * LG) : 0.0;
        const double c2 = a2 < 0 ? 3 * K2 * a2 / (2 * LG) : 0.0;

        const double* xi = x[i];
        double* vi = v[i];
        const double dl = xi[lowerLeft] - xi[upperLeft];
        const double dr = xi[lowerRight] - xi[upperRight];
        const double k1 = K1 * ksl[i], k2 = K2 * ksl[i], kc = KC * ksl[i];

        // Pull of the neighbours; the end slices are tied to cartilage at rest.
        double t[4];
        for (int s = 0; s < 4; ++s)
        {
            const double prev = i > 0 ? x[i - 1][s] : 0.0;
            const double next = i < cnt - 1 ? x[i + 1][s] : 0.0;
            t[s] = cnt > 1 ? prev + next - 2 * xi[s] : 0.0;
        }

        // Each slice's own eddies.
        const double u = mulberry32 (rng);
        nzl[i] += ((u - 0.5) - nzl[i]) * 0.2;
        const double nzi = nz * (1 - nzk) + nz * nzk * nzl[i] * nzg;

        vi[lowerLeft] += dt * ((f1 - RR * vi[lowerLeft] - k1 * xi[lowerLeft] - c1 - kc * dl + kl * t[lowerLeft]) / M1 + nzi);
        vi[upperLeft] += dt * ((f2 - RR * vi[upperLeft] - k2 * xi[upperLeft] - c2 + kc * dl + 0.4 * kl * t[upperLeft]) / M2);
        vi[lowerRight] += dt * ((f1 - RR * vi[lowerRight] - Q * (k1 * xi[lowerRight] + c1 + kc * dr - kl * t[lowerRight])) * Q / M1 - nzi);
        vi[upperRight] += dt * ((f2 - RR * vi[upperRight] - Q * (k2 * xi[upperRight] + c2 - kc * dr - 0.4 * kl * t[upperRight])) * Q / M2);
    }

    for (int i = 0; i < cnt; ++i)
        for (int s = 0; s < 4; ++s)
        {
            double& xs = x[i][s];
            xs += dt * v[i][s];
            if (xs > 2) { xs = 2; v[i][s] = 0; }
            else if (xs < -1) { xs = -1; v[i][s] = 0; }
        }
}
} // namespace vr
