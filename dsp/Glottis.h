// The glottis: the main folds, the second voice and the false folds, blown open by the lungs
// against the throat's back-pressure, with the airflow through them solved in substeps and
// mucus bubbles that now and then choke the airway.
#pragma once

#include "Folds.h"
#include "Params.h"
#include "Performance.h"
#include "Random.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vr
{
class Glottis
{
public:
    Glottis (double sampleRate, uint32_t& generator);

    void prepare (const VoiceParams& v, const BodyScale& body);

    // The control step's fold settings: rest gap, roughness, growl and rasp, the second voice
    // and its drift. abdT: how far the folds are held apart; lf: the smoothed log pitch. Draws.
    void tick (const Performance& perf, double abdT, double lf);
    // The control step's slice tension: uneven along each fold and wandering a little. Draws.
    void tuneSlices();

    // A shove so still folds start at once instead of waiting for noise to find them; only
    // below a lung pressure of 0.001. Draws one value per slice of each fold set.
    void onset (double Pl);

    // One sample: blows the folds with lung pressure Pl at log pitch lf against the throat's
    // back-pressure pb, and moves the pressure below them.
    inline void process (double Pl, double lf, double pb);

    double flow() const { return un; }              // this sample's flow, doubled
    double opening() const { return agS; }          // smoothed glottal opening (cm2)
    double restGap() const { return a0s; }          // smoothed rest gap of the folds (cm2)
    double asymmetry() const { return Q; }          // left/right match, 1 = matched
    double sliceCorrection() const { return slS; }  // takes back the pitch the slice coupling adds
    double growl() const { return growlS; }         // smoothed false-fold drive
    const Folds& mainFolds() const { return g1; }

private:
    uint32_t& rng;
    const double sr;
    const double dt;                // control tick, seconds
    const double msPerSample;       // model milliseconds per sample at the model's own pitch

    Folds g1;                       // the main folds
    Folds g2;                       // the second voice
    Folds ff;                       // the false folds

    // ---- prepared ------------------------------------------------------------------
    double ts = 1;
    double rough = 0, chaos = 0, growlBase = 0, voice2 = 0, ratio2 = 1.5, wet = 0;
    double growlRate = 30;          // growl pulse rate (Hz) for this size
    double fl = 0.5;                // looseness, 1 - stiffness
    double k40 = 0;                 // 40 ms smoothing per tick
    double kR2 = 0;                 // second voice drift smoothing (100 ms)
    double kSl = 0;                 // slice tension smoothing (50 ms)
    double pbGain = 0, KZ = 0;      // throat feedback: back-pressure per unit and its load
    double Lg = 0.0005;             // inertance of the air in the glottis

    // ---- fold settings (each tick) -----------------------------------------------------
    double a0g = 0.05;              // target rest gap (cm2)
    double Q = 1;                   // left/right asymmetry
    double qPow = 1;                // Q^0.85, which the fold speed divides by
    double chaosK = 0;              // turbulence strength
    double growlS = 0;              // smoothed false-fold drive
    double a0f = 1.5;               // false-fold rest gap
    double v2 = 0;                  // second voice weight
    double r2Clk = 0, r2WT = 0, r2W = 0;   // second voice drift, -1..1
    double r2 = 1;                  // second voice pitch ratio in force
    double Sf = 0;                  // false-fold speed
    double wetS = 0;                // wetness
    double slW[NSL] {}, slWT[NSL] {}, slClk = 0;   // slice tension wander, -1..1
    double slS = 1;                 // pitch correction for slice coupling

    // ---- flow (each sample) -------------------------------------------------------------
    double uf = 0;                  // flow fade
    double a0s = 0.05;              // smoothed rest gap
    double agS = 0.05;              // smoothed glottal opening
    double Up = 0;                  // flow at the last substep
    double un = 0;                  // flow of the last sample, doubled
    double nzs = 0;                 // shared turbulence
    double bub = 0, bubLen = 0, bubK = 0;  // samples left in the bubble, its length and strength
    double PsE = 0;                 // pressure below the folds
};

inline void Glottis::process (double Pl, double lf, double pb)
{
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
        const double step = msPerSample * S / ns;       // substep of the main folds (model ms)
        const double stepF = msPerSample * Sf / ns;     // and of the false folds
        const bool growlOn = growlS > 0.02;

        // Back-pressure from the throat, at most 0.8 of the lung pressure either way.
        double Pb = pbGain * pb;
        if (Pb > 0.8 * Pl) Pb = 0.8 * Pl;
        if (Pb < -0.8 * Pl) Pb = -0.8 * Pl;
        const double Pup = PsE;
        const double dP0 = Pup - Pb;

        a0s += (a0g - a0s) * 0.03;
        const double a0 = a0s;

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

        const double Bq = Lg / step + KZ;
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
            const double Cq = dP0 + Lg * Up / step;
            const double Uq = 2 * Cq / (Bq + std::sqrt (Bq * Bq + 4 * A2 * std::fabs (Cq)));
            Up = Uq;
            sum += Uq;
            const double dPt = A2 * Uq * std::fabs (Uq);
            const double dPg = dPt * ig / tot;

            g1.step (step, Q, Pup, dPg, nz);
            if (second)
                g2.step (step * r2, 0.94 * Q, Pup, dPg, -nz);
            if (growlOn)
                ff.step (stepF, 0.82, Pup - dPg, dPt * iff / tot, nz);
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

    PsE += ((Pl - RSUB * U) - PsE) * 0.5;
    if (PsE < 0) PsE = 0;
}
} // namespace vr
