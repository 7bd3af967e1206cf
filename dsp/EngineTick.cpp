// The control tick: everything that moves at the speed of a gesture, every 32 samples.
#include "Engine.h"

#include <algorithm>
#include <cmath>

namespace vr
{
namespace
{
constexpr double PI = 3.14159265358979323846;

double clampd (double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }
}

void Engine::tick()
{
    const double dt = CT / sr;
    const double k40 = 1 - std::exp (-dt / (0.04 * ts));
    const double k15 = 1 - std::exp (-dt / 0.015);

    // Modifiers; Scream and Drop move at half speed.
    for (int i = 0; i < NMODS; ++i)
    {
        const double k = (i == M_scream || i == M_drop) ? k40 / 2 : k40;
        ms[i] = (float) (ms[i] + ((double) mod[i] - ms[i]) * k);
    }

    runCalls (dt);

    // Voice keys.
    const int nV = (int) vk.size();
    double effK = 0, spread = 0;
    if (nV > 0)
    {
        const Vk& last = vk.back();
        double maxV = 0;
        int lo = last.n, hi = last.n;
        for (const auto& k : vk)
        {
            maxV = std::max (maxV, k.v);
            lo = std::min (lo, k.n);
            hi = std::max (hi, k.n);
        }
        keyPit = last.n - 60;
        lastVel = maxV;
        effK = (0.3 + 0.7 * maxV * maxV) * 0.72 + 0.14 * (nV - 1);
        spread = hi - lo;
        wanderClock -= dt;
        if (nV > 1 && wanderClock <= 0)
        {
            // The voice strays toward the other held keys.
            const int pick = (int) std::floor (mulberry32 (rng) * nV);
            wanderT = 0.35 * (vk[(size_t) pick].n - last.n);
            wanderClock = (0.05 + 0.15 * mulberry32 (rng)) * ts;
        }
        if (nV == 1)
            wanderT = 0;
    }
    else
        wanderT = 0;
    wander += (wanderT - wander) * k40;

    // Effort.
    const bool active = nV > 0 || G.active;
    const double effort = std::min (1.6, effK + G.P + extraEffort + (active ? 0.6 * wheel : 0.0));
    gateS += ((active ? 1.0 : 0.0) - gateS) * k40;

    // Lungs.
    const double abdT = clampd (p[P_press] + G.abd + 0.6 * ms[M_breathy] - 0.06 * effort, 0, 1.2);
    double lungF = 1;
    double inh = G.inh;
    const double lungs = p[P_lungs];
    if (lungs < 29.5)
    {
        if (active)
        {
            vol -= dt * (0.25 + 0.75 * std::min (1.0, effort)) * (1 + abdT) / (lungs * ts);
            if (vol < 0) vol = 0;
            inhT = 0;
        }
        else if (vol < 1 && Pl < 0.0008)
        {
            // The breath has died away: breathe in.
            if (inhT == 0)
                def0 = 1 - vol;
            const double length = (0.25 + 0.9 * def0) * ts * 0.8;
            inhT += dt;
            const double pr = std::min (1.0, inhT / length);
            vol = (1 - def0) + def0 * pr;
            if (def0 > 0.12)
                inh = p[P_inhale] * std::sqrt (def0) * std::sin (PI * pr) * 1.2;
            if (pr >= 1)
            {
                vol = 1;
                inhT = 0;
            }
        }
        // The push fades only in the last 22 % of the air.
        const double f = clampd (vol / 0.22, 0, 1);
        lungF = f * f * (3 - 2 * f);
    }
    else
        vol = 1;
    inhAT = inh;

    // Wander: nothing alive holds still.
    dClk -= dt;
    if (dClk <= 0)
    {
        driftT = 2 * mulberry32 (rng) - 1;
        dClk = (0.1 + 0.35 * mulberry32 (rng)) * ts;
    }
    dPClk -= dt;
    if (dPClk <= 0)
    {
        driftPT = 2 * mulberry32 (rng) - 1;
        dPClk = (0.06 + 0.2 * mulberry32 (rng)) * ts;
    }
    jClk -= dt;
    if (jClk <= 0)
    {
        jitT = 2 * mulberry32 (rng) - 1;
        jClk = 0.012 + 0.03 * mulberry32 (rng);
    }
    drift += (driftT - drift) * (1 - std::exp (-dt / (0.14 * ts)));
    driftP += (driftPT - driftP) * (1 - std::exp (-dt / (0.08 * ts)));
    jit += (jitT - jit) * (1 - std::exp (-dt / 0.012));
    vibPh += dt * p[P_vibRate] / ts;
    warPh += dt * 11 / ts;
    shakePh += dt * 6.5 / ts;
    const double shake = ms[M_shake] * std::sin (2 * PI * shakePh);

    // Pressure. A negative effort (a negative wheel) would have no real power.
    PT = active ? (0.0038 + 0.03 * p[P_power] * std::pow (std::max (0.0, effort), 1.4)) * lungF
                      * (1 + 0.3 * shake) * (1 + 0.25 * p[P_drift] * driftP)
                : 0.0;
    const double vel = lastVel == 0 ? 0.7 : lastVel;
    // Soft keys rise up to five times slower.
    const double tauA = G.active ? 0.02 * ts : p[P_attack] * (5 - 4 * vel * vel) * ts;
    const double tauR = std::max (0.01, p[P_release] * ts);
    cPa = 1 - std::exp (-1 / (std::max (0.002, tauA) * sr));
    cPr = 1 - std::exp (-1 / (tauR * sr));
    linR = 0.004 / (tauR * sr);

    // Pitch.
    scoop *= std::exp (-dt / (0.08 * ts));
    const double semi = keyPit + bend * p[P_bend] + G.pit + wander + 12.0 * ms[M_scream] - 7.0 * ms[M_drop]
                        + 1.6 * ms[M_warble] * std::sin (2 * PI * warPh)
                        + p[P_vibDepth] * std::sin (2 * PI * vibPh) * gateS
                        + 1.1 * p[P_drift] * drift + 0.35 * p[P_chaos] * jit + 0.7 * shake
                        + p[P_pitchFollow] * (std::min (1.3, effort) - 0.6)
                        - p[P_scoop] * scoop
                        - (active ? 0.0 : 1.2 * (1 - gateS));
    lfT = std::log (clampd (p[P_pitch] * pf * std::pow (2.0, semi / 12), 4, 0.2 * sr));
    cGl = 1 - std::exp (-1 / (std::max (0.003, p[P_glide] * ts) * sr));
    // The flow's DC tracker follows at 0.3 times the fold pitch.
    cDC = 1 - std::exp (-2 * PI * 0.3 * std::exp (lf) / sr);

    // Fold settings.
    a0g += (0.012 * std::exp (4 * abdT) - a0g) * k40;
    const double r = clampd (0.6 * p[P_rough] + 0.55 * ms[M_rasp] + 0.45 * G.rough + 0.5 * touch
                                 + 0.05 * std::max (0, nV - 1) + 0.01 * spread,
                             0, 1);
    Q += ((1 - 0.5 * r) - Q) * k40;
    qPow = std::pow (Q, 0.85);
    chaosK = 0.03 * p[P_chaos] * (1 + 2 * r);

    // Rasp half-closes the false folds near half the voice pitch; growl closes
    // them hard at their own slow rate.
    const double gr = clampd (p[P_growl] + ms[M_growl] + G.growl, 0, 1);
    const double ra = 0.75 * r;
    const double drive = std::max (gr, ra);
    const double wr = ra / (gr + ra + 1e-6);
    growlS += (drive - growlS) * k40;
    a0f = 1.5 * std::exp (-3.9 * growlS);
    v2 = clampd (p[P_voice2] + ms[M_twoVoices], 0, 1);

    // The second voice drifts on its own, so the beating never settles.
    r2Clk -= dt;
    if (r2Clk <= 0)
    {
        r2WT = 2 * mulberry32 (rng) - 1;
        r2Clk = (0.07 + 0.3 * mulberry32 (rng)) * ts;
    }
    r2W += (r2WT - r2W) * (1 - std::exp (-dt / (0.1 * ts)));
    const double fl = 1 - clampd (p[P_stiffness], 0, 1);
    r2 = p[P_ratio2] * (1 + (0.004 + 0.02 * fl) * r2W);

    const double f0 = std::exp (lf);
    // A growl rate of 0 or below has no logarithm; the false folds then barely move.
    const double fg = std::max (1e-3, std::min (p[P_growlHz] * pf, 0.6 * f0));
    Sf = std::exp (std::log (fg) + (std::log (0.47 * f0) - std::log (fg)) * wr) / FMODEL;
    wetS = clampd (p[P_wet] + ms[M_wet] + G.wet, 0, 1.5);

    // Jaw.
    double jt = G.jaw >= 0 ? G.jaw : clampd (p[P_jaw] + std::min (1.2, effort) * p[P_jawFollow], 0, 1);
    jt += (1 - jt) * ms[M_jawWide];
    jt += (0.02 - jt) * ms[M_mouthShut];
    jt = clampd (jt + 0.25 * shake, 0, 1);
    if (inh > 0.02)
        jt = std::max (jt, 0.35);
    else if (! active)
        jt = Pl > 0.0006 ? jawS : std::min (jt, p[P_jaw]);
    // A jaw setting below 0 must not shut the mouth past closed (a negative mouth area).
    jt = clampd (jt, 0, 1);
    jawS += (jt - jawS) * (1 - std::exp (-dt / (0.03 * ts)));

    // Lip and tongue flutter.
    const double tr = clampd (ms[M_trill] + G.trill, 0, 1);
    trillS += (tr - trillS) * k15;
    trillPh += dt * p[P_trillRate] / ts;
    const double flapBase = 0.5 + 0.5 * std::sin (2 * PI * trillPh);
    const double lipMul = 1 - 0.93 * trillS * flapBase * flapBase;

    // Section areas; soft tissue never holds a perfect shape.
    const double jaws = jawS;
    const double jawFactor[NSEG] = { 1, 1, 1, 1, 0.6 + 0.6 * jaws, 0.08 + 1.6 * jaws, 0.05 + 1.9 * jaws,
                                     (0.03 + 2.2 * jaws) * lipMul };
    const double effWob = 0.5 + 0.5 * std::min (1.0, effort);
    const double kWob = 1 - std::exp (-dt / (0.09 * ts));
    for (int i = 0; i < NSEG; ++i)
    {
        wobClk[i] -= dt;
        if (wobClk[i] <= 0)
        {
            wobT[i] = 2 * mulberry32 (rng) - 1;
            wobClk[i] = (0.08 + 0.25 * mulberry32 (rng)) * ts;
        }
        wob[i] += (wobT[i] - wob[i]) * kWob;
        A[i] = (float) (sh[i] * jawFactor[i] * (1 + 0.16 * fl * wob[i] * effWob));
    }
    for (int i = 0; i < NSEG - 1; ++i)
        refl[i] = (float) (((double) A[i] - A[i + 1]) / ((double) A[i] + A[i + 1]));

    const double rad = std::sqrt (A[7] * p[P_size] * p[P_size] / PI);
    lipC = 1 - std::exp (-2 * PI * clampd (5460 / rad, 60, 0.45 * sr) / sr);
    // A shut mouth sends the sound out through the body instead.
    const double open = A[7] / sh[7];
    chG += ((0.6 + 0.8 * clampd (1 - open, 0, 1)) - chG) * k40;
    fricG = p[P_hiss] * (0.03 + 2 * G.fric + 1.2 * ms[M_breathy]) * std::min (1.5, 0.5 / (open + 0.15));
    // A change of size or throat length glides.
    segD += (segDT - segD) * k40;
    updateSectionReads();

    // Fold slices: tension runs unevenly along the fold and wanders a little.
    slClk -= dt;
    if (slClk <= 0)
    {
        for (int i = 0; i < NSL; ++i)
            slWT[i] = 2 * mulberry32 (rng) - 1;
        slClk = (0.04 + 0.16 * mulberry32 (rng)) * ts;
    }
    const double kw = 1 - std::exp (-dt / (0.05 * ts));
    const double spr = 0.3 + 1.2 * fl;
    const double wd = 0.02 + 0.1 * fl;
    for (int i = 0; i < NSL; ++i)
    {
        slW[i] += (slWT[i] - slW[i]) * kw;
        g1.ksl[i] = std::max (0.4, 1 + spr * PROF[i] + wd * slW[i]);
        if (i < 3)
        {
            g2.ksl[i] = std::max (0.4, 1 + spr * PROF[i + 1] - wd * slW[i + 2]);
            ff.ksl[i] = std::max (0.4, 1 + 1.5 * spr * PROF[2 * i] + 2 * wd * slW[4 - i]);
        }
    }
    // Loose folds need tighter coupling to fall into step; the pitch it adds is taken back by slS.
    g1.kl = g2.kl = KLONG * (1.4 - fl) * (1 + 0.9 * fl);
    ff.kl = 0.5 * KLONG * (1.4 - fl);
    g1.nzk = g2.nzk = ff.nzk = (0.3 + 0.6 * fl) * (1 - 0.6 * fl);
    slS = 1 + 0.055 * fl;

    // Throat walls: losses follow the time sound spends in a section, so a huge
    // throat is as damped as flesh should be rather than ringing like a pipe.
    const double flesh = clampd (p[P_flesh], 0, 1);
    const double BL = 6 + 36 * flesh;
    const double BH = 6 + 24 * flesh;
    for (int i = 0; i < NSEG; ++i)
    {
        const double tsec = std::max (1.4, segD * SEGW[i]) / sr;
        gL[i] = std::min (loss, std::exp (-PI * BL * tsec));
        gH[i] = std::min (loss, std::exp (-PI * BH * tsec));
    }

    // Telemetry.
    std::copy (A, A + NSEG, tele.area);
    tele.jaw = jawS;
    tele.lung = vol;
    tele.ps = Pl;
    tele.f0 = std::exp (lf);
    tele.amin = g1.amin;
    tele.eff = effort;
    tele.growl = growlS;
    tele.inh = inh;
}
} // namespace vr
