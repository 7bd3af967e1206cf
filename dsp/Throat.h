// The throat and mouth: eight sections of fractional-delay waveguide with soft, lossy walls,
// their areas set by the shape, the jaw, lip flutter and the walls' wobble; the glottis at
// one end and the lips, which radiate and reflect, at the other.
#pragma once

#include "Params.h"
#include "Performance.h"
#include "Shapes.h"

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <vector>

namespace vr
{
class Throat
{
public:
    // How a section of `delay` samples is read: whole samples behind the write position and
    // the allpass coefficient of the rest (a fraction from 0.4 to below 1.4).
    struct SectionRead
    {
        int di;
        double ac;
        static SectionRead of (double delay);
    };

    // Wall and damping coefficients, prepared from the size and the flesh.
    struct Coefficients
    {
        double loss = 1;            // ceiling of the per-section wall gain
        double cWall = 0;           // walls' low-end split
        double hfC = 0;             // high-frequency tracker
        double hfM = 0;             // how much of the highs each section damps
        double cE = 0;              // smoothing of the pressure at the folds
    };

    Throat (double sampleRate, uint32_t& generator);

    // shape: the relative areas in force, folds to lips.
    void prepare (const VoiceParams& v, const BodyScale& body, const double shape[NSEG]);

    // The control step: jaw, lip flutter, section areas and reflections, the lips' radiation,
    // the delay's glide and the walls' losses. inh: the in-breath's loudness; Pl: the lung
    // pressure; shake: the body shake. Draws.
    void tick (const Performance& perf, double inh, double Pl, double shake);

    // One sample: the sources in at the glottis (whose opening agS sets how much it reflects)
    // and behind the lips; returns what the mouth radiates.
    inline double process (double glottal, double lips, double agS);

    double backPressure() const { return pbRaw; }   // what the folds feel, without the edge boost
    double foldPressure() const { return pr0; }     // the pressure at the folds this sample
    double opening() const { return open; }         // mouth opening, 1 = as shaped
    double jaw() const { return jawS; }
    const float* areas() const { return A; }
    double delay() const { return segD; }           // section delay in force (samples)
    double delayTarget() const { return segDT; }
    SectionRead section (int s) const { return { secDi[s], secAc[s] }; }
    const Coefficients& coefficients() const { return k; }

private:
    // One travelling direction: a delay line per section and each section's filters.
    struct Wave
    {
        std::vector<float> line;    // NSEG lines of LINE_LEN, one after the other
        double ap[NSEG] {};         // allpass state
        double h[NSEG] {};          // high-frequency tracker
        double w[NSEG] {};          // wall low-end tracker
        float o[NSEG] {};           // section outputs this sample

        Wave() : line ((size_t) NSEG * LINE_LEN, 0.0f) {}

        // The two taps of every section's fractional read, di[s] and di[s] + 1 samples back.
        void taps (int tw, const int* di, double* t0, double* t1) const
        {
            for (int s = 0; s < NSEG; ++s)
            {
                const float* l = &line[(size_t) s * LINE_LEN];
                t0[s] = l[(tw - di[s]) & LINE_MASK];
                t1[s] = l[(tw - di[s] - 1) & LINE_MASK];
            }
        }

        // Every section's output: the allpass read, high-frequency damping, then the soft wall,
        // which takes gL below its crossover and gH above it. The sections are alike, so the
        // loop runs in vector lanes.
        void filter (const double* __restrict t0, const double* __restrict t1, const double* __restrict ac,
                     const Coefficients& c, const double* __restrict gL, const double* __restrict gH)
        {
            const double hfC = c.hfC, hfM = c.hfM, cWall = c.cWall;
            for (int s = 0; s < NSEG; ++s)
            {
                double y = ac[s] * (t0[s] - ap[s]) + t1[s];
                ap[s] = y;
                h[s] += (y - h[s]) * hfC;
                y -= hfM * (y - h[s]);
                w[s] += (y - w[s]) * cWall;
                o[s] = (float) (gH[s] * y + (gL[s] - gH[s]) * w[s]);
            }
        }

        void write (int s, int tw, double x) { line[(size_t) s * LINE_LEN + (size_t) tw] = (float) x; }
    };

    uint32_t& rng;
    const double sr;
    const double dt;                // control tick, seconds
    const double k15;               // 15 ms smoothing per tick (flutter)

    // ---- prepared ------------------------------------------------------------------
    double ts = 1;
    double sh[NSEG] {};             // the shape's relative areas
    double size = 1;                // unclamped: the mouth's radius
    double jawRest = 0.3, jawFollow = 0.6;
    double trillStep = 0;           // flutter phase step per tick
    double fl = 0.5;                // looseness, 1 - stiffness
    double k40 = 0;                 // 40 ms smoothing per tick
    double kJaw = 0;                // 30 ms jaw smoothing
    double kWob = 0;                // 90 ms wall wobble smoothing
    Coefficients k;
    double BL = 6, BH = 6;          // wall bandwidths at the low and the high end (Hz)
    double edgeDiv = 1;             // 1 + 7 x edge: takes the edge boost back out
    double segDT = 0;               // target section delay (samples)
    bool segDSet = false;           // the delay in force has been set once

    // ---- each tick -------------------------------------------------------------------
    double jawS = 0.3;              // smoothed jaw, 0..1
    double trillS = 0, trillPh = 0; // lip flutter depth and phase
    double wob[NSEG] {}, wobT[NSEG] {}, wobClk[NSEG] {};   // wall wobble, -1..1
    float A[NSEG] {};               // section areas
    float refl[NSEG - 1] {};        // reflection targets at the junctions
    double open = 1;                // mouth opening, 1 = as shaped
    double lipC = 0;                // lips' radiation low-pass
    double segD = 0;                // section delay in force (samples)
    double sectionsDelay = -1;      // the delay the section reads and wall gains were worked out for
    bool sectionsStale = true;      // prepared anew since: work them out again
    int secDi[NSEG] {};             // section reads for the delay in force: whole samples
    double secAc[NSEG] {};          // and the allpass coefficient
    double gL[NSEG] {}, gH[NSEG] {};   // wall gains at the low and the high end

    // ---- each sample -------------------------------------------------------------------
    Wave fwd;                       // towards the lips
    Wave bwd;                       // towards the folds
    int tw = 0;                     // write position, shared by every line
    float reflS[NSEG - 1] {};       // smoothed reflections
    double lipCS = 0.5, lipLP = 0;  // smoothed radiation coefficient, lips' low-pass
    double pbS = 0, pbRaw = 0;      // smoothed pressure at the folds, and what the folds feel
    double pr0 = 0;                 // pressure at the folds

    void updateSectionReads();
    void updateWalls();
    // Junction j, between sections j and j + 1: the smoothed reflection scatters the waves
    // meeting there; writes the wave going back and returns the one going on toward the lips.
    double junction (int j)
    {
        reflS[j] = (float) (reflS[j] + ((double) refl[j] - reflS[j]) * 0.03);
        const double wv = reflS[j] * ((double) fwd.o[j] - bwd.o[j + 1]);
        bwd.write (j, tw, bwd.o[j + 1] + wv);
        return fwd.o[j] + wv;
    }
};

inline double Throat::process (double glottal, double lips, double agS)
{
    double f0[NSEG], f1[NSEG], b0[NSEG], b1[NSEG];
    fwd.taps (tw, secDi, f0, f1);
    bwd.taps (tw, secDi, b0, b1);
    fwd.filter (f0, f1, secAc, k, gL, gH);
    bwd.filter (b0, b1, secAc, k, gL, gH);

    // An open glottis soaks up sound, a closed one reflects it.
    const double RG = 0.7 - 0.45 * std::min (1.0, agS / 0.25);
    fwd.write (0, tw, glottal + RG * bwd.o[0]);
    // The folds feel the throat's real pressure, without the edge boost.
    pr0 = (1 + RG) * bwd.o[0];
    pbS += (pr0 - pbS) * k.cE;
    pbRaw = pbS + (pr0 - pbS) / edgeDiv;

    for (int j = 0; j < NSEG - 2; ++j)
        fwd.write (j + 1, tw, junction (j));
    // The teeth hiss joins the wave entering the last section.
    fwd.write (NSEG - 1, tw, junction (NSEG - 2) + lips);

    // The lips radiate the highs and send the rest back, inverted.
    const double lipOut = fwd.o[NSEG - 1];
    lipCS += (lipC - lipCS) * 0.03;
    lipLP += (lipOut - lipLP) * lipCS;
    const double rf = -0.9 * lipLP;
    bwd.write (NSEG - 1, tw, rf);
    tw = (tw + 1) & LINE_MASK;
    return lipOut + rf;
}
} // namespace vr
