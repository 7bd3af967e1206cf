#include "Folds.h"

#include <cmath>

#if defined(__SSE2__)
 #include <immintrin.h>
#endif

namespace vr
{
Folds::Folds (int slices, uint32_t& generator)
    : n (slices), nzg (6.0 * std::sqrt ((double) slices)), rng (generator)
{
}

double Folds::area (double a0)
{
    double sum = 0;
    for (int i = 0; i < n; ++i)
    {
        const double a1 = a0 + LG * (x[lowerLeft][i + 1] + x[lowerRight][i + 1]);
        const double a2 = a0 + LG * (x[upperLeft][i + 1] + x[upperRight][i + 1]);
        double am = a1 < a2 ? a1 : a2;
        if (am < 0) am = 0;
        a1s[i] = a1;
        a2s[i] = a2;
        ams[i] = am;
        sum += am;
    }
    amin = sum / n;
    return amin;
}

void Folds::stepReference (double dt, double Q, double Pup, double dP, double nz)
{
    const double f2 = LG * D2 * (Pup - dP);

    // Velocities first, all from the positions as they stand.
    for (int i = 0; i < n; ++i)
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

        const double xLL = pos (i, lowerLeft), xUL = pos (i, upperLeft);
        const double xLR = pos (i, lowerRight), xUR = pos (i, upperRight);
        const double dl = xLL - xUL;
        const double dr = xLR - xUR;
        const double k1 = K1 * ksl[i], k2 = K2 * ksl[i], kc = KC * ksl[i];

        // Pull of the neighbours; the end slices are tied to cartilage at rest.
        double t[4];
        for (int s = 0; s < 4; ++s)
            t[s] = n > 1 ? x[s][i] + x[s][i + 2] - 2 * x[s][i + 1] : 0.0;

        // Each slice's own eddies.
        const double u = mulberry32 (rng);
        nzl[i] += ((u - 0.5) - nzl[i]) * 0.2;
        const double nzi = nz * (1 - nzk) + nz * nzk * nzl[i] * nzg;

        double& vLL = v[lowerLeft][i];
        double& vUL = v[upperLeft][i];
        double& vLR = v[lowerRight][i];
        double& vUR = v[upperRight][i];
        vLL += dt * ((f1 - RR * vLL - k1 * xLL - c1 - kc * dl + kl * t[lowerLeft]) / M1 + nzi);
        vUL += dt * ((f2 - RR * vUL - k2 * xUL - c2 + kc * dl + 0.4 * kl * t[upperLeft]) / M2);
        vLR += dt * ((f1 - RR * vLR - Q * (k1 * xLR + c1 + kc * dr - kl * t[lowerRight])) * Q / M1 - nzi);
        vUR += dt * ((f2 - RR * vUR - Q * (k2 * xUR + c2 - kc * dr - 0.4 * kl * t[upperRight])) * Q / M2);
    }

    for (int s = 0; s < 4; ++s)
        for (int i = 0; i < n; ++i)
        {
            double& xs = x[s][i + 1];
            xs += dt * v[s][i];
            if (xs > 2) { xs = 2; v[s][i] = 0; }
            else if (xs < -1) { xs = -1; v[s][i] = 0; }
        }
}

#if defined(__SSE2__)
namespace
{
// W neighbouring slices in one register, written as plain vector arithmetic so that one
// body serves both widths: inlined into each step, it takes that step's instructions.
#define VR_LANE_INLINE inline __attribute__ ((always_inline))
template <int W> struct Lanes;
template <> struct Lanes<2>
{
    typedef double V __attribute__ ((vector_size (16)));
    typedef decltype (V {} < V {}) Mask;
    typedef double Slots __attribute__ ((vector_size (16), aligned (8), may_alias));
    static VR_LANE_INLINE bool any (const Mask& m) { return __builtin_ia32_movmskpd ((__v2df) m) != 0; }
};
template <> struct Lanes<4>
{
    typedef double V __attribute__ ((vector_size (32)));
    typedef decltype (V {} < V {}) Mask;
    typedef double Slots __attribute__ ((vector_size (32), aligned (8), may_alias));
    static VR_LANE_INLINE bool any (const Mask& m)
    {
        return Lanes<2>::any (__builtin_shufflevector (m, m, 0, 1) | __builtin_shufflevector (m, m, 2, 3));
    }
};
} // namespace

bool Folds::useAvx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();

// Every lane does the reference's operations in the reference's order (no fused
// multiply-add), so the results are the same to the bit. The last group may carry
// spare lanes: they work on padding slots nobody reads.
template <int W>
VR_LANE_INLINE void Folds::stepLanes (double dt, double Q, double Pup, double dP, double nz)
{
    using V = typename Lanes<W>::V;
    using Slots = typename Lanes<W>::Slots;
    const auto at = [] (double* p) -> Slots& { return *reinterpret_cast<Slots*> (p); };

    double nzi[LANES] {};
    for (int i = 0; i < n; ++i)
    {
        const double u = mulberry32 (rng);
        nzl[i] += ((u - 0.5) - nzl[i]) * 0.2;
        nzi[i] = nz * (1 - nzk) + nz * nzk * nzl[i] * nzg;
    }

    // Members copied out: the stores below may alias them, so the compiler would re-read them.
    const int count = n;
    const double tie = kl, tieUp = 0.4 * kl;
    // Broadcasts: x - 0 is x itself, signed zero included.
    const V zero {}, up = Pup - zero, top = 2.0 - zero, bottom = -1.0 - zero;
    const double f2 = LG * D2 * (Pup - dP);
    // M1 is a power of two: multiplying by its inverse is exact.
    static_assert (M1 == 0.125, "the lower mass must stay a power of two here");
    constexpr double invM1 = 1 / M1;

    for (int p = 0; p < count; p += W)
    {
        const V a1 = at (a1s + p), a2 = at (a2s + p), am = at (ams + p);
        const V r = am / a1;
        const V pOpen = Pup - dP * r * r;
        const V pLower = a1 > zero ? (am > zero ? pOpen : up) : zero;
        const V f1 = LG * D1 * pLower;
        // Collision springs, worked out only when some lane is pressed shut.
        const auto shut1 = a1 < zero, shut2 = a2 < zero;
        const V c1 = Lanes<W>::any (shut1) ? (shut1 ? 3 * K1 * a1 / (2 * LG) : zero) : zero;
        const V c2 = Lanes<W>::any (shut2) ? (shut2 ? 3 * K2 * a2 / (2 * LG) : zero) : zero;

        V xs[4], ts[4];
        for (int s = 0; s < 4; ++s)
        {
            xs[s] = at (x[s] + p + 1);
            ts[s] = (at (x[s] + p) + at (x[s] + p + 2)) - 2.0 * xs[s];
        }
        const V dl = xs[lowerLeft] - xs[upperLeft];
        const V dr = xs[lowerRight] - xs[upperRight];
        const V ks = at (ksl + p);
        const V k1 = K1 * ks, k2 = K2 * ks, kc = KC * ks;
        const V nzs = at (nzi + p);

        V vLL = at (v[lowerLeft] + p);
        V vUL = at (v[upperLeft] + p);
        V vLR = at (v[lowerRight] + p);
        V vUR = at (v[upperRight] + p);

        V fLL = f1 - RR * vLL;
        fLL = fLL - k1 * xs[lowerLeft];
        fLL = fLL - c1;
        fLL = fLL - kc * dl;
        fLL = fLL + tie * ts[lowerLeft];
        vLL = vLL + dt * (fLL * invM1 + nzs);

        V fUL = f2 - RR * vUL;
        fUL = fUL - k2 * xs[upperLeft];
        fUL = fUL - c2;
        fUL = fUL + kc * dl;
        fUL = fUL + tieUp * ts[upperLeft];
        vUL = vUL + dt * (fUL / M2);

        V sLR = k1 * xs[lowerRight] + c1;
        sLR = sLR + kc * dr;
        sLR = sLR - tie * ts[lowerRight];
        V fLR = (f1 - RR * vLR) - Q * sLR;
        fLR = (fLR * Q) * invM1 - nzs;
        vLR = vLR + dt * fLR;

        V sUR = k2 * xs[upperRight] + c2;
        sUR = sUR - kc * dr;
        sUR = sUR - tieUp * ts[upperRight];
        V fUR = (f2 - RR * vUR) - Q * sUR;
        fUR = (fUR * Q) / M2;
        vUR = vUR + dt * fUR;

        at (v[lowerLeft] + p) = vLL;
        at (v[upperLeft] + p) = vUL;
        at (v[lowerRight] + p) = vLR;
        at (v[upperRight] + p) = vUR;
    }

    // Then every displacement moves, held inside -1..2 with its velocity stopped there.
    for (int s = 0; s < 4; ++s)
    {
        for (int p = 0; p < count; p += W)
        {
            const V vs = at (v[s] + p);
            const V moved = at (x[s] + p + 1) + dt * vs;
            const auto hi = moved > top, lo = moved < bottom;
            at (v[s] + p) = (hi | lo) ? zero : vs;
            at (x[s] + p + 1) = hi ? top : (lo ? bottom : moved);
        }
        // The cartilage just past the row stays at rest, whatever a spare lane moved there.
        x[s][count + 1] = 0;
    }
}

__attribute__ ((target ("avx"))) void Folds::stepAvx (double dt, double Q, double Pup, double dP, double nz)
{
    stepLanes<4> (dt, Q, Pup, dP, nz);
}

// Two slices at a time on every x86-64, four where the processor has the wider registers.
void Folds::step (double dt, double Q, double Pup, double dP, double nz)
{
    if (n < 2)
        stepReference (dt, Q, Pup, dP, nz);
    else if (useAvx)
        stepAvx (dt, Q, Pup, dP, nz);
    else
        stepLanes<2> (dt, Q, Pup, dP, nz);
}
#else
bool Folds::useAvx = false;

void Folds::step (double dt, double Q, double Pup, double dP, double nz)
{
    stepReference (dt, Q, Pup, dP, nz);
}
#endif

void Folds::settle()
{
    for (int s = 0; s < 4; ++s)
        for (int i = 0; i < n; ++i)
        {
            x[s][i + 1] *= 0.995;
            v[s][i] *= 0.99;
        }
}

void Folds::kick (double a, double b)
{
    for (int i = 0; i < n; ++i)
    {
        const double w = std::sin (PI * (i + 0.5) / n);
        vel (i, lowerLeft) += a * w * (0.8 + 0.4 * mulberry32 (rng));
        vel (i, lowerRight) += b * w;
    }
}
} // namespace vr
