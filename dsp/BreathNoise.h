// What the flow becomes before it enters the throat: breath noise riding on it, in-breath
// noise, edge emphasis and a DC tracker at the glottis end, and teeth hiss at the lips.
#pragma once

#include "Params.h"
#include "Performance.h"
#include "Random.h"

#include <cmath>
#include <cstdint>

namespace vr
{
class BreathNoise
{
public:
    // The two sources the throat takes in.
    struct Source
    {
        double glottal;     // at the glottis end
        double lips;        // at the last junction, behind the lips
    };

    // Filter coefficients, prepared from the size.
    struct Coefficients
    {
        double cN = 0;              // breath-noise low-pass
        double cW = 0;              // in-breath noise low-pass
        double frF = 0;             // teeth-hiss band-pass frequency
        double cE = 0;              // edge smoothing
    };

    BreathNoise (double sampleRate, uint32_t& generator);

    void prepare (const VoiceParams& v, const BodyScale& body);

    // The control step: the DC tracker follows the pitch (lf, the smoothed log pitch), the
    // in-breath noise the lungs (inh), the teeth hiss the mouth's opening (open, 1 = as shaped).
    void tick (const Performance& perf, double lf, double inh, double open);

    // One sample from the flow un (doubled). One draw.
    Source process (double un)
    {
        const double w = 2 * mulberry32 (rng) - 1;
        nlp += (w - nlp) * k.cN;
        nlp2 += (nlp - nlp2) * k.cN;
        wn1 += (w - wn1) * k.cW;
        wn2 += (wn1 - wn2) * k.cW;
        frLo += k.frF * frBd;
        frBd += k.frF * (w - frLo - 1.2 * frBd);
        inhA += (inhAT - inhA) * 0.002;
        const double au = std::fabs (un);
        udc += (un - udc) * cDC;
        const double ua = un - udc;
        elp += (ua - elp) * k.cE;
        // The breath noise rides on the flow and saturates with it.
        const double glottal = ua + edge * (ua - elp) + noise * nlp2 * un * au / (1 + au) + 9 * wn2 * inhA;
        return { glottal, 0.4 * frBd * fricG * au };
    }

    const Coefficients& coefficients() const { return k; }

private:
    uint32_t& rng;
    const double sr;

    // ---- prepared ------------------------------------------------------------------
    Coefficients k;
    double edge = 0;                // edge emphasis, 7 x the edge setting
    double noise = 0;               // breath noise, 1.5 x the noise setting
    double hiss = 0;

    // ---- each tick -------------------------------------------------------------------
    double cDC = 0;                 // DC tracker, at 0.3 times the fold pitch
    double inhAT = 0;               // in-breath loudness target
    double fricG = 0;               // teeth hiss gain

    // ---- each sample -------------------------------------------------------------------
    double nlp = 0, nlp2 = 0;       // breath noise, two-pole low-pass
    double wn1 = 0, wn2 = 0;        // in-breath noise, darker
    double frLo = 0, frBd = 0;      // teeth hiss, state-variable band-pass
    double inhA = 0;                // in-breath loudness
    double udc = 0;                 // the flow's DC
    double elp = 0;                 // the flow's smoothed AC, for the edge
};
} // namespace vr
