#include "Folds.h"

#include <cmath>

#if defined(__SSE2__)
 #include <immintrin.h>
#endif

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
bool Folds::useAvx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();

// Four neighbouring slices at once, where the processor has the wider registers
// (no fused multiply-add: each lane rounds exactly as the reference does).
__attribute__ ((target ("avx"))) void Folds::stepAvx (double dt, double Q, double Pup, double dP, double nz)
{
    double nzi[LANES] {};
    for (int i = 0; i < n; ++i)
    {
        const double u = mulberry32 (rng);
        nzl[i] += ((u - 0.5) - nzl[i]) * 0.2;
        nzi[i] = nz * (1 - nzk) + nz * nzk * nzl[i] * nzg;
    }

    const __m256d zero = _mm256_setzero_pd();
    const __m256d vdt = _mm256_set1_pd (dt), vQ = _mm256_set1_pd (Q), vPup = _mm256_set1_pd (Pup), vdP = _mm256_set1_pd (dP);
    const __m256d f2 = _mm256_set1_pd (LG * D2 * (Pup - dP));
    const __m256d lgd1 = _mm256_set1_pd (LG * D1), rr = _mm256_set1_pd (RR), two = _mm256_set1_pd (2.0);
    const __m256d k13 = _mm256_set1_pd (3 * K1), k23 = _mm256_set1_pd (3 * K2), lg2 = _mm256_set1_pd (2 * LG);
    const __m256d vK1 = _mm256_set1_pd (K1), vK2 = _mm256_set1_pd (K2), vKC = _mm256_set1_pd (KC);
    const __m256d vkl = _mm256_set1_pd (kl), vkl04 = _mm256_set1_pd (0.4 * kl);
    // M1 is a power of two: multiplying by its inverse is exact.
    static_assert (M1 == 0.125, "the lower mass must stay a power of two here");
    const __m256d invM1 = _mm256_set1_pd (1 / M1), vM2 = _mm256_set1_pd (M2);

    for (int p = 0; p < n; p += 4)
    {
        const __m256d a1 = _mm256_loadu_pd (a1s + p), a2 = _mm256_loadu_pd (a2s + p), am = _mm256_loadu_pd (ams + p);
        const __m256d r = _mm256_div_pd (am, a1);
        const __m256d pOpen = _mm256_sub_pd (vPup, _mm256_mul_pd (_mm256_mul_pd (vdP, r), r));
        const __m256d amOpen = _mm256_cmp_pd (am, zero, _CMP_GT_OS);
        const __m256d pLower = _mm256_and_pd (_mm256_cmp_pd (a1, zero, _CMP_GT_OS),
                                           _mm256_or_pd (_mm256_and_pd (amOpen, pOpen), _mm256_andnot_pd (amOpen, vPup)));
        const __m256d f1 = _mm256_mul_pd (lgd1, pLower);
        // Collision springs, worked out only when some lane is pressed shut.
        const __m256d shut1 = _mm256_cmp_pd (a1, zero, _CMP_LT_OS), shut2 = _mm256_cmp_pd (a2, zero, _CMP_LT_OS);
        const __m256d c1 = _mm256_movemask_pd (shut1) != 0 ? _mm256_and_pd (shut1, _mm256_div_pd (_mm256_mul_pd (k13, a1), lg2)) : zero;
        const __m256d c2 = _mm256_movemask_pd (shut2) != 0 ? _mm256_and_pd (shut2, _mm256_div_pd (_mm256_mul_pd (k23, a2), lg2)) : zero;

        __m256d xs[4], ts[4];
        for (int s = 0; s < 4; ++s)
        {
            xs[s] = _mm256_loadu_pd (x[s] + p + 1);
            ts[s] = _mm256_sub_pd (_mm256_add_pd (_mm256_loadu_pd (x[s] + p), _mm256_loadu_pd (x[s] + p + 2)), _mm256_mul_pd (two, xs[s]));
        }
        const __m256d dl = _mm256_sub_pd (xs[lowerLeft], xs[upperLeft]);
        const __m256d dr = _mm256_sub_pd (xs[lowerRight], xs[upperRight]);
        const __m256d ks = _mm256_loadu_pd (ksl + p);
        const __m256d k1 = _mm256_mul_pd (vK1, ks), k2 = _mm256_mul_pd (vK2, ks), kc = _mm256_mul_pd (vKC, ks);
        const __m256d nzs = _mm256_loadu_pd (nzi + p);

        __m256d vLL = _mm256_loadu_pd (v[lowerLeft] + p);
        __m256d vUL = _mm256_loadu_pd (v[upperLeft] + p);
        __m256d vLR = _mm256_loadu_pd (v[lowerRight] + p);
        __m256d vUR = _mm256_loadu_pd (v[upperRight] + p);

        __m256d fLL = _mm256_sub_pd (f1, _mm256_mul_pd (rr, vLL));
        fLL = _mm256_sub_pd (fLL, _mm256_mul_pd (k1, xs[lowerLeft]));
        fLL = _mm256_sub_pd (fLL, c1);
        fLL = _mm256_sub_pd (fLL, _mm256_mul_pd (kc, dl));
        fLL = _mm256_add_pd (fLL, _mm256_mul_pd (vkl, ts[lowerLeft]));
        vLL = _mm256_add_pd (vLL, _mm256_mul_pd (vdt, _mm256_add_pd (_mm256_mul_pd (fLL, invM1), nzs)));

        __m256d fUL = _mm256_sub_pd (f2, _mm256_mul_pd (rr, vUL));
        fUL = _mm256_sub_pd (fUL, _mm256_mul_pd (k2, xs[upperLeft]));
        fUL = _mm256_sub_pd (fUL, c2);
        fUL = _mm256_add_pd (fUL, _mm256_mul_pd (kc, dl));
        fUL = _mm256_add_pd (fUL, _mm256_mul_pd (vkl04, ts[upperLeft]));
        vUL = _mm256_add_pd (vUL, _mm256_mul_pd (vdt, _mm256_div_pd (fUL, vM2)));

        __m256d sLR = _mm256_add_pd (_mm256_mul_pd (k1, xs[lowerRight]), c1);
        sLR = _mm256_add_pd (sLR, _mm256_mul_pd (kc, dr));
        sLR = _mm256_sub_pd (sLR, _mm256_mul_pd (vkl, ts[lowerRight]));
        __m256d fLR = _mm256_sub_pd (_mm256_sub_pd (f1, _mm256_mul_pd (rr, vLR)), _mm256_mul_pd (vQ, sLR));
        fLR = _mm256_sub_pd (_mm256_mul_pd (_mm256_mul_pd (fLR, vQ), invM1), nzs);
        vLR = _mm256_add_pd (vLR, _mm256_mul_pd (vdt, fLR));

        __m256d sUR = _mm256_add_pd (_mm256_mul_pd (k2, xs[upperRight]), c2);
        sUR = _mm256_sub_pd (sUR, _mm256_mul_pd (kc, dr));
        sUR = _mm256_sub_pd (sUR, _mm256_mul_pd (vkl04, ts[upperRight]));
        __m256d fUR = _mm256_sub_pd (_mm256_sub_pd (f2, _mm256_mul_pd (rr, vUR)), _mm256_mul_pd (vQ, sUR));
        fUR = _mm256_div_pd (_mm256_mul_pd (fUR, vQ), vM2);
        vUR = _mm256_add_pd (vUR, _mm256_mul_pd (vdt, fUR));

        _mm256_storeu_pd (v[lowerLeft] + p, vLL);
        _mm256_storeu_pd (v[upperLeft] + p, vUL);
        _mm256_storeu_pd (v[lowerRight] + p, vLR);
        _mm256_storeu_pd (v[upperRight] + p, vUR);
    }

    // Then every displacement moves, held inside -1..2 with its velocity stopped there.
    const __m256d top = _mm256_set1_pd (2.0), bottom = _mm256_set1_pd (-1.0);
    for (int s = 0; s < 4; ++s)
    {
        for (int p = 0; p < n; p += 4)
        {
            const __m256d vs = _mm256_loadu_pd (v[s] + p);
            const __m256d moved = _mm256_add_pd (_mm256_loadu_pd (x[s] + p + 1), _mm256_mul_pd (vdt, vs));
            const __m256d hi = _mm256_cmp_pd (moved, top, _CMP_GT_OS), lo = _mm256_cmp_pd (moved, bottom, _CMP_LT_OS);
            const __m256d held = _mm256_or_pd (_mm256_and_pd (hi, top),
                                            _mm256_andnot_pd (hi, _mm256_or_pd (_mm256_and_pd (lo, bottom), _mm256_andnot_pd (lo, moved))));
            _mm256_storeu_pd (v[s] + p, _mm256_andnot_pd (_mm256_or_pd (hi, lo), vs));
            _mm256_storeu_pd (x[s] + p + 1, held);
        }
        // Spare lanes move slots nobody reads, except the cartilage just past the row, which stays at rest.
        x[s][n + 1] = 0;
    }
}

// Two neighbouring slices at once. Every lane does the reference's operations in
// the reference's order, so the results are the same to the bit. With an odd
// count the last pair carries a spare lane, whose displacements are never stored.
void Folds::step (double dt, double Q, double Pup, double dP, double nz)
{
    if (n < 2)
    {
        stepReference (dt, Q, Pup, dP, nz);
        return;
    }
    if (useAvx)
    {
        stepAvx (dt, Q, Pup, dP, nz);
        return;
    }

    double nzi[NSL + 1] {};
    for (int i = 0; i < n; ++i)
    {
        const double u = mulberry32 (rng);
        nzl[i] += ((u - 0.5) - nzl[i]) * 0.2;
        nzi[i] = nz * (1 - nzk) + nz * nzk * nzl[i] * nzg;
    }

    const __m128d zero = _mm_setzero_pd();
    const __m128d vdt = _mm_set1_pd (dt), vQ = _mm_set1_pd (Q), vPup = _mm_set1_pd (Pup), vdP = _mm_set1_pd (dP);
    const __m128d f2 = _mm_set1_pd (LG * D2 * (Pup - dP));
    const __m128d lgd1 = _mm_set1_pd (LG * D1), rr = _mm_set1_pd (RR), two = _mm_set1_pd (2.0);
    const __m128d k13 = _mm_set1_pd (3 * K1), k23 = _mm_set1_pd (3 * K2), lg2 = _mm_set1_pd (2 * LG);
    const __m128d vK1 = _mm_set1_pd (K1), vK2 = _mm_set1_pd (K2), vKC = _mm_set1_pd (KC);
    const __m128d vkl = _mm_set1_pd (kl), vkl04 = _mm_set1_pd (0.4 * kl);
    // M1 is a power of two: multiplying by its inverse is exact.
    static_assert (M1 == 0.125, "the lower mass must stay a power of two here");
    const __m128d invM1 = _mm_set1_pd (1 / M1), vM2 = _mm_set1_pd (M2);

    for (int p = 0; p < n; p += 2)
    {
        const __m128d a1 = _mm_loadu_pd (a1s + p), a2 = _mm_loadu_pd (a2s + p), am = _mm_loadu_pd (ams + p);
        const __m128d r = _mm_div_pd (am, a1);
        const __m128d pOpen = _mm_sub_pd (vPup, _mm_mul_pd (_mm_mul_pd (vdP, r), r));
        const __m128d amOpen = _mm_cmpgt_pd (am, zero);
        const __m128d pLower = _mm_and_pd (_mm_cmpgt_pd (a1, zero),
                                           _mm_or_pd (_mm_and_pd (amOpen, pOpen), _mm_andnot_pd (amOpen, vPup)));
        const __m128d f1 = _mm_mul_pd (lgd1, pLower);
        // Collision springs, worked out only when some lane is pressed shut.
        const __m128d shut1 = _mm_cmplt_pd (a1, zero), shut2 = _mm_cmplt_pd (a2, zero);
        const __m128d c1 = _mm_movemask_pd (shut1) != 0 ? _mm_and_pd (shut1, _mm_div_pd (_mm_mul_pd (k13, a1), lg2)) : zero;
        const __m128d c2 = _mm_movemask_pd (shut2) != 0 ? _mm_and_pd (shut2, _mm_div_pd (_mm_mul_pd (k23, a2), lg2)) : zero;

        __m128d xs[4], ts[4];
        for (int s = 0; s < 4; ++s)
        {
            xs[s] = _mm_loadu_pd (x[s] + p + 1);
            ts[s] = _mm_sub_pd (_mm_add_pd (_mm_loadu_pd (x[s] + p), _mm_loadu_pd (x[s] + p + 2)), _mm_mul_pd (two, xs[s]));
        }
        const __m128d dl = _mm_sub_pd (xs[lowerLeft], xs[upperLeft]);
        const __m128d dr = _mm_sub_pd (xs[lowerRight], xs[upperRight]);
        const __m128d ks = _mm_loadu_pd (ksl + p);
        const __m128d k1 = _mm_mul_pd (vK1, ks), k2 = _mm_mul_pd (vK2, ks), kc = _mm_mul_pd (vKC, ks);
        const __m128d nzs = _mm_loadu_pd (nzi + p);

        __m128d vLL = _mm_loadu_pd (v[lowerLeft] + p);
        __m128d vUL = _mm_loadu_pd (v[upperLeft] + p);
        __m128d vLR = _mm_loadu_pd (v[lowerRight] + p);
        __m128d vUR = _mm_loadu_pd (v[upperRight] + p);

        __m128d fLL = _mm_sub_pd (f1, _mm_mul_pd (rr, vLL));
        fLL = _mm_sub_pd (fLL, _mm_mul_pd (k1, xs[lowerLeft]));
        fLL = _mm_sub_pd (fLL, c1);
        fLL = _mm_sub_pd (fLL, _mm_mul_pd (kc, dl));
        fLL = _mm_add_pd (fLL, _mm_mul_pd (vkl, ts[lowerLeft]));
        vLL = _mm_add_pd (vLL, _mm_mul_pd (vdt, _mm_add_pd (_mm_mul_pd (fLL, invM1), nzs)));

        __m128d fUL = _mm_sub_pd (f2, _mm_mul_pd (rr, vUL));
        fUL = _mm_sub_pd (fUL, _mm_mul_pd (k2, xs[upperLeft]));
        fUL = _mm_sub_pd (fUL, c2);
        fUL = _mm_add_pd (fUL, _mm_mul_pd (kc, dl));
        fUL = _mm_add_pd (fUL, _mm_mul_pd (vkl04, ts[upperLeft]));
        vUL = _mm_add_pd (vUL, _mm_mul_pd (vdt, _mm_div_pd (fUL, vM2)));

        __m128d sLR = _mm_add_pd (_mm_mul_pd (k1, xs[lowerRight]), c1);
        sLR = _mm_add_pd (sLR, _mm_mul_pd (kc, dr));
        sLR = _mm_sub_pd (sLR, _mm_mul_pd (vkl, ts[lowerRight]));
        __m128d fLR = _mm_sub_pd (_mm_sub_pd (f1, _mm_mul_pd (rr, vLR)), _mm_mul_pd (vQ, sLR));
        fLR = _mm_sub_pd (_mm_mul_pd (_mm_mul_pd (fLR, vQ), invM1), nzs);
        vLR = _mm_add_pd (vLR, _mm_mul_pd (vdt, fLR));

        __m128d sUR = _mm_add_pd (_mm_mul_pd (k2, xs[upperRight]), c2);
        sUR = _mm_sub_pd (sUR, _mm_mul_pd (kc, dr));
        sUR = _mm_sub_pd (sUR, _mm_mul_pd (vkl04, ts[upperRight]));
        __m128d fUR = _mm_sub_pd (_mm_sub_pd (f2, _mm_mul_pd (rr, vUR)), _mm_mul_pd (vQ, sUR));
        fUR = _mm_div_pd (_mm_mul_pd (fUR, vQ), vM2);
        vUR = _mm_add_pd (vUR, _mm_mul_pd (vdt, fUR));

        _mm_storeu_pd (v[lowerLeft] + p, vLL);
        _mm_storeu_pd (v[upperLeft] + p, vUL);
        _mm_storeu_pd (v[lowerRight] + p, vLR);
        _mm_storeu_pd (v[upperRight] + p, vUR);
    }

    // Then every displacement moves, held inside -1..2 with its velocity stopped there.
    const __m128d top = _mm_set1_pd (2.0), bottom = _mm_set1_pd (-1.0);
    for (int s = 0; s < 4; ++s)
        for (int p = 0; p < n; p += 2)
        {
            const __m128d vs = _mm_loadu_pd (v[s] + p);
            const __m128d moved = _mm_add_pd (_mm_loadu_pd (x[s] + p + 1), _mm_mul_pd (vdt, vs));
            const __m128d hi = _mm_cmpgt_pd (moved, top), lo = _mm_cmplt_pd (moved, bottom);
            const __m128d held = _mm_or_pd (_mm_and_pd (hi, top),
                                            _mm_andnot_pd (hi, _mm_or_pd (_mm_and_pd (lo, bottom), _mm_andnot_pd (lo, moved))));
            _mm_storeu_pd (v[s] + p, _mm_andnot_pd (_mm_or_pd (hi, lo), vs));
            if (p + 1 < n)
                _mm_storeu_pd (x[s] + p + 1, held);
            else
                _mm_storel_pd (x[s] + p + 1, held);
        }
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
