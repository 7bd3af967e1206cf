// The per-sample render: breath, folds and flow, noise, throat, chest and output.
#include "Engine.h"

#include <algorithm>
#include <cmath>

namespace vr
{
namespace
{
constexpr double PI = 3.14159265358979323846;
}

void Engine::render (float* L, float* R, int n)
{
    for (int i = 0; i < n; ++i)
    {
        float y;
        renderSample (y);
        L[i] = y;
        R[i] = y;
    }
}

inline void Engine::renderSample (float& out)
{
    if (--cc <= 0)
    {
        cc = CT;
        tick();
    }

    // Lung pressure: exponential fall plus a small linear one that ends it cleanly.
    Pl += (PT - Pl) * (PT > Pl ? cPa : cPr);
    if (PT < Pl)
    {
        Pl -= linR;
        if (Pl < PT) Pl = PT;
    }

    lf += (lfT - lf) * cGl;

    // The folds fade out with the breath: cutting the last trickle of air in
    // one sample would send a click up the throat.
    const double ufT = Pl > 2e-5 ? 1.0 : Pl / 2e-5;
    uf += (ufT - uf) * (ufT > uf ? 0.05 : 0.002);

    double U;
    if (Pl > 0 || uf > 0.0001)
    {
        const double S = std::exp (lf) / FMODEL / qPow / slS;
        const bool second = v2 > 0.01;
        const double mx = (second && r2 > 1) ? S * r2 : S;
        const int ns = std::clamp ((int) std::ceil (mx / 2.5), 2, 32);
        const double dt = 1000 / sr * S / ns;
        const double dtF = 1000 / sr * Sf / ns;
        const bool growlOn = growlS > 0.02;

        // Throat feedback.
        // The throat only ever pushes back, and air in the glottis always has some mass:
        // a negative feedback or inertance would let the flow run away.
        const double couple = std::max (0.0, p[P_couple]);
        const double KZ = couple * PUNIT * 2;
        double Pb = couple * PUNIT * pbRaw;
        if (Pb > 0.8 * Pl) Pb = 0.8 * Pl;
        if (Pb < -0.8 * Pl) Pb = -0.8 * Pl;
        const double Pup = PsE;
        const double dP0 = Pup - Pb;

        a0s += (a0g - a0s) * 0.03;
        const double a0 = a0s;
        const double Lg = 0.0005 + 0.03 * std::max (0.0, p[P_snap]);

        nzs += ((mulberry32 (rng) - 0.5) - nzs) * std::min (1.0, 0.012 * S);
        const double nz = chaosK * std::min (2.0, Pl / 0.008) * nzs * 22;

        // Mucus bubbles briefly choke the airway; a new one acts from the next sample.
        double im = 0;
        if (bub > 0)
        {
            const double bp = 1 - bub / bubLen;
            const double sn = std::sin (PI * bp);
            im = sn * sn * bubK;
            bub -= 1;
        }
        else if (wetS > 0.01 && Pl > 0.003)
        {
            if (mulberry32 (rng) < wetS * (3 + 14 * std::fabs (un)) / sr)
            {
                bub = bubLen = std::floor ((0.005 + 0.022 * mulberry32 (rng)) * ts * sr + 0.5);
                bubK = 8 + 220 * mulberry32 (rng) * wetS;
            }
        }

        const double Bq = Lg / dt + KZ;
        double sum = 0;
        for (int s = 0; s < ns; ++s)
        {
            double ag = g1.area (a0);
            if (second)
                ag += v2 * g2.area (a0);
            agS += (ag - agS) * 0.05;
            // Open false folds (an opening of 10) are a constant, small resistance.
            const double af = growlOn ? ff.area (a0f) : 10.0;
            const double iff = growlOn ? 1 / (af * af + 1e-7) : 1 / (10.0 * 10.0 + 1e-7);

            const double ig = 1 / (ag * ag + 1e-7);
            const double tot = ig + iff + im;

            // Air in the glottis has mass: A2 U|U| + Bq U = Cq.
            const double A2 = 0.5 * RHO * tot;
            const double Cq = dP0 + Lg * Up / dt;
            const double Uq = 2 * Cq / (Bq + std::sqrt (Bq * Bq + 4 * A2 * std::fabs (Cq)));
            Up = Uq;
            sum += Uq;
            const double dPt = A2 * Uq * std::fabs (Uq);
            const double dPg = dPt * ig / tot;

            g1.step (dt, Q, Pup, dPg, nz);
            if (second)
                g2.step (dt * r2, 0.94 * Q, Pup, dPg, -nz);
            if (growlOn)
                ff.step (dtF, 0.82, Pup - dPg, dPt * iff / tot, nz);
        }
        U = sum / ns * uf;
    }
    else
    {
        g1.settle();
        g2.settle();
        ff.settle();
        Up = 0;
        U = 0;
    }
    un = 2 * U;

    // Stroboscope frame.
    float* frame = &stB[(size_t) stW * STROBE_VALUES];
    for (int k = 0; k < NSL; ++k)
    {
        frame[2 * k] = (float) ((g1.pos (k, Folds::lowerLeft) + g1.pos (k, Folds::upperLeft)) * 0.5);
        frame[2 * k + 1] = (float) ((g1.pos (k, Folds::lowerRight) + g1.pos (k, Folds::upperRight)) * 0.5);
    }
    frame[10] = (float) a0s;
    stW = (stW + 1) & (STROBE_FRAMES - 1);

    PsE += ((Pl - RSUB * U) - PsE) * 0.5;
    if (PsE < 0) PsE = 0;

    // Breath noise and flow shaping.
    const double w = 2 * mulberry32 (rng) - 1;
    nlp += (w - nlp) * cN;
    nlp2 += (nlp - nlp2) * cN;
    wn1 += (w - wn1) * cW;
    wn2 += (wn1 - wn2) * cW;
    frLo += frF * frBd;
    frBd += frF * (w - frLo - 1.2 * frBd);
    inhA += (inhAT - inhA) * 0.002;
    const double au = std::fabs (un);
    udc += (un - udc) * cDC;
    const double ua = un - udc;
    elp += (ua - elp) * cE;
    // The breath noise rides on the flow and saturates with it.
    const double uin = ua + 7 * p[P_edge] * (ua - elp) + 1.5 * p[P_noise] * nlp2 * un * au / (1 + au)
                       + 9 * wn2 * inhA;
    const double lipIn = 0.4 * frBd * fricG * au;

    // Throat: eight fractional-delay sections with soft, lossy walls.
    for (int k = 0; k < NSEG; ++k)
    {
        const int di = secDi[k];
        const double ac = secAc[k];
        const int i0 = (tw - di) & LINE_MASK;
        const int i1 = (tw - di - 1) & LINE_MASK;
        const float* lineF = &tf[(size_t) k * LINE_LEN];
        const float* lineB = &tb[(size_t) k * LINE_LEN];
        double yf = ac * (lineF[i0] - apF[k]) + lineF[i1];
        apF[k] = yf;
        double yb = ac * (lineB[i0] - apB[k]) + lineB[i1];
        apB[k] = yb;
        hF[k] += (yf - hF[k]) * hfC;
        hB[k] += (yb - hB[k]) * hfC;
        yf -= hfM * (yf - hF[k]);
        yb -= hfM * (yb - hB[k]);
        wF[k] += (yf - wF[k]) * cWall;
        wB[k] += (yb - wB[k]) * cWall;
        oF[k] = (float) (gH[k] * yf + (gL[k] - gH[k]) * wF[k]);
        oB[k] = (float) (gH[k] * yb + (gL[k] - gH[k]) * wB[k]);
    }

    // An open glottis soaks up sound, a closed one reflects it.
    const double RG = 0.7 - 0.45 * std::min (1.0, agS / 0.25);
    tf[tw] = (float) (uin + RG * oB[0]);
    // The folds feel the throat's real pressure, without the edge boost.
    const double pr0 = (1 + RG) * oB[0];
    pbS += (pr0 - pbS) * cE;
    pbRaw = pbS + (pr0 - pbS) / (1 + 7 * p[P_edge]);

    for (int k = 0; k < NSEG - 1; ++k)
    {
        reflS[k] = (float) (reflS[k] + ((double) refl[k] - reflS[k]) * 0.03);
        const double wv = reflS[k] * ((double) oF[k] - oB[k + 1]);
        double toLips = oF[k] + wv;
        if (k == NSEG - 2)
            toLips += lipIn;
        tf[(size_t) (k + 1) * LINE_LEN + (size_t) tw] = (float) toLips;
        tb[(size_t) k * LINE_LEN + (size_t) tw] = (float) (oB[k + 1] + wv);
    }

    const double lipOut = oF[NSEG - 1];
    lipCS += (lipC - lipCS) * 0.03;
    lipLP += (lipOut - lipLP) * lipCS;
    const double rf = -0.9 * lipLP;
    tb[(size_t) (NSEG - 1) * LINE_LEN + (size_t) tw] = (float) rf;
    const double mouth = lipOut + rf;
    tw = (tw + 1) & LINE_MASK;

    // Chest.
    const double cin = CHK * pr0;
    ch1[0] += chF1 * ch1[1];
    ch1[1] += chF1 * (cin - ch1[0] - 0.8 * ch1[1]);
    ch2[0] += chF2 * ch2[1];
    ch2[1] += chF2 * (cin - ch2[0] - 0.9 * ch2[1]);
    const double x = (0.5 * mouth + (ch1[1] + 0.5 * ch2[1]) * p[P_chest] * chG) * p[P_trim];

    // DC blocker, distance, saturation.
    double y = x - dc1 + 0.9985 * dc2;
    dc1 = x;
    dc2 = y;
    dl1 += (y - dl1) * cDist;
    dl2 += (dl1 - dl2) * cDist;
    y = dl2 * gDist;
    out = (float) std::tanh (y * 2 * p[P_gain]);
}
} // namespace vr
