#include "Glottis.h"

namespace vr
{
Glottis::Glottis (double sampleRate, uint32_t& generator)
    : rng (generator), sr (sampleRate), dt (CT / sampleRate), msPerSample (1000 / sampleRate),
      g1 (NSL, generator), g2 (NSL2, generator), ff (NSL2, generator)
{
}

void Glottis::prepare (const VoiceParams& v, const BodyScale& body)
{
    ts = body.ts;
    rough = v.p[P_rough];
    chaos = v.p[P_chaos];
    growlBase = v.p[P_growl];
    voice2 = v.p[P_voice2];
    ratio2 = v.p[P_ratio2];
    wet = v.p[P_wet];
    growlRate = v.p[P_growlHz] * body.pf;
    fl = 1 - clampd (v.p[P_stiffness], 0, 1);
    k40 = smoothing (dt, 0.04 * ts);
    kR2 = smoothing (dt, 0.1 * ts);
    kSl = smoothing (dt, 0.05 * ts);
    // The throat only ever pushes back, and air in the glottis always has some mass:
    // a negative feedback or inertance would let the flow run away.
    const double couple = std::max (0.0, v.p[P_couple]);
    KZ = couple * PUNIT * 2;
    pbGain = couple * PUNIT;
    Lg = 0.0005 + 0.03 * std::max (0.0, v.p[P_snap]);
}

void Glottis::tick (const Performance& perf, double abdT, double lf)
{
    const Performance::Drive& d = perf.drive();
    const Performance::CallState& G = perf.call();

    a0g += (0.012 * std::exp (4 * abdT) - a0g) * k40;
    const double r = clampd (0.6 * rough + 0.55 * perf.modifier (M_rasp) + 0.45 * G.rough + 0.5 * perf.controllers().touch
                                 + 0.05 * std::max (0, d.keys - 1) + 0.01 * d.spread,
                             0, 1);
    Q += ((1 - 0.5 * r) - Q) * k40;
    qPow = std::pow (Q, 0.85);
    chaosK = 0.03 * chaos * (1 + 2 * r);

    // Rasp half-closes the false folds near half the voice pitch; growl closes
    // them hard at their own slow rate.
    const double gr = clampd (growlBase + perf.modifier (M_growl) + G.growl, 0, 1);
    const double ra = 0.75 * r;
    const double drive = std::max (gr, ra);
    const double wr = ra / (gr + ra + 1e-6);
    growlS += (drive - growlS) * k40;
    a0f = 1.5 * std::exp (-3.9 * growlS);
    v2 = clampd (voice2 + perf.modifier (M_twoVoices), 0, 1);

    // The second voice drifts on its own, so the beating never settles.
    r2Clk -= dt;
    if (r2Clk <= 0)
    {
        r2WT = 2 * mulberry32 (rng) - 1;
        r2Clk = (0.07 + 0.3 * mulberry32 (rng)) * ts;
    }
    r2W += (r2WT - r2W) * kR2;
    r2 = ratio2 * (1 + (0.004 + 0.02 * fl) * r2W);

    const double f0 = std::exp (lf);
    // A growl rate of 0 or below has no logarithm; the false folds then barely move.
    const double fg = std::max (1e-3, std::min (growlRate, 0.6 * f0));
    Sf = std::exp (std::log (fg) + (std::log (0.47 * f0) - std::log (fg)) * wr) / FMODEL;
    wetS = clampd (wet + perf.modifier (M_wet) + G.wet, 0, 1.5);
}

void Glottis::tuneSlices()
{
    // Tension runs unevenly along the fold and wanders a little.
    slClk -= dt;
    if (slClk <= 0)
    {
        for (int i = 0; i < NSL; ++i)
            slWT[i] = 2 * mulberry32 (rng) - 1;
        slClk = (0.04 + 0.16 * mulberry32 (rng)) * ts;
    }
    const double spr = 0.3 + 1.2 * fl;
    const double wd = 0.02 + 0.1 * fl;
    for (int i = 0; i < NSL; ++i)
    {
        slW[i] += (slWT[i] - slW[i]) * kSl;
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
}

void Glottis::onset (double Pl)
{
    if (Pl >= 0.001)
        return;
    g1.kick (0.03, -0.015);
    g2.kick (0.02, 0);
    ff.kick (0.02, 0);
}
} // namespace vr
