#include "Throat.h"

#include "Random.h"

#include <cmath>

namespace vr
{
Throat::SectionRead Throat::SectionRead::of (double delay)
{
    const double dk = std::max (1.4, delay);
    int di = (int) std::floor (dk - 0.4 + 1e-6);
    if (di < 1) di = 1;
    const double fr = dk - di;
    return { di, (1 - fr) / (1 + fr) };
}

Throat::Throat (double sampleRate, uint32_t& generator)
    : rng (generator), sr (sampleRate), dt (CT / sampleRate), k15 (smoothing (CT / sampleRate, 0.015))
{
}

void Throat::prepare (const VoiceParams& v, const BodyScale& body, const double shape[NSEG])
{
    ts = body.ts;
    std::copy (shape, shape + NSEG, sh);
    size = v.p[P_size];
    jawRest = v.p[P_jaw];
    jawFollow = v.p[P_jawFollow];
    trillStep = dt * v.p[P_trillRate] / ts;
    fl = 1 - clampd (v.p[P_stiffness], 0, 1);
    k40 = smoothing (dt, 0.04 * ts);
    kJaw = smoothing (dt, 0.03 * ts);
    kWob = smoothing (dt, 0.09 * ts);

    // Soft tissue is a share (0..1): outside it the walls would add energy instead of soaking it up.
    const double flesh = clampd (v.p[P_flesh], 0, 1);
    k.loss = 1 - (0.004 + 0.02 * flesh);
    BL = 6 + 36 * flesh;
    BH = 6 + 24 * flesh;
    k.cWall = lowPass (clampd (380 * body.fs, 60, 2000), sr);
    k.hfC = lowPass (2800, sr);
    k.hfM = 0.03 + 0.12 * flesh;
    k.cE = lowPass (clampd (700 * body.fs, 80, 0.3 * sr), sr);
    edgeDiv = 1 + 7 * v.p[P_edge];
    sectionsStale = true;

    const double s = clampd (size, 0.1, 8);
    segDT = clampd (v.p[P_tract] * s / 34300 * sr / 8, 1.5, (LINE_LEN - 8) / 1.3);
    if (! segDSet)
    {
        segD = segDT;
        segDSet = true;
        updateSectionReads();
    }
}

void Throat::tick (const Performance& perf, double inh, double Pl, double shake)
{
    const Performance::Drive& d = perf.drive();
    const Performance::CallState& G = perf.call();
    const double effort = d.effort;

    // Jaw.
    double jt = G.jaw >= 0 ? G.jaw : clampd (jawRest + std::min (1.2, effort) * jawFollow, 0, 1);
    jt += (1 - jt) * perf.modifier (M_jawWide);
    jt += (0.02 - jt) * perf.modifier (M_mouthShut);
    jt = clampd (jt + 0.25 * shake, 0, 1);
    if (inh > 0.02)
        jt = std::max (jt, 0.35);
    else if (! d.active)
        jt = Pl > 0.0006 ? jawS : std::min (jt, jawRest);
    // A jaw setting below 0 must not shut the mouth past closed (a negative mouth area).
    jt = clampd (jt, 0, 1);
    jawS += (jt - jawS) * kJaw;

    // Lip and tongue flutter.
    const double tr = clampd (perf.modifier (M_trill) + G.trill, 0, 1);
    trillS += (tr - trillS) * k15;
    trillPh += trillStep;
    const double flapBase = 0.5 + 0.5 * std::sin (2 * PI * trillPh);
    const double lipMul = 1 - 0.93 * trillS * flapBase * flapBase;

    // Section areas; soft tissue never holds a perfect shape.
    const double jaws = jawS;
    const double jawFactor[NSEG] = { 1, 1, 1, 1, 0.6 + 0.6 * jaws, 0.08 + 1.6 * jaws, 0.05 + 1.9 * jaws,
                                     (0.03 + 2.2 * jaws) * lipMul };
    const double effWob = 0.5 + 0.5 * std::min (1.0, effort);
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

    const double rad = std::sqrt (A[7] * size * size / PI);
    lipC = lowPass (clampd (5460 / rad, 60, 0.45 * sr), sr);
    open = A[7] / sh[7];

    // A change of size or throat length glides. The reads and the walls follow the delay;
    // once it has settled they stay as they are.
    segD += (segDT - segD) * k40;
    if (sectionsStale || segD != sectionsDelay)
    {
        updateSectionReads();
        updateWalls();
        sectionsDelay = segD;
        sectionsStale = false;
    }
}

// Walls: losses follow the time sound spends in a section, so a huge throat is
// as damped as flesh should be rather than ringing like a pipe.
void Throat::updateWalls()
{
    for (int i = 0; i < NSEG; ++i)
    {
        const double tsec = std::max (1.4, segD * SEGW[i]) / sr;
        gL[i] = std::min (k.loss, std::exp (-PI * BL * tsec));
        gH[i] = std::min (k.loss, std::exp (-PI * BH * tsec));
    }
}

void Throat::updateSectionReads()
{
    for (int s = 0; s < NSEG; ++s)
    {
        const SectionRead r = SectionRead::of (segD * SEGW[s]);
        secDi[s] = r.di;
        secAc[s] = r.ac;
    }
}
} // namespace vr
