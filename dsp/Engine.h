// One beast's voice: lungs, folds, false folds, mucus, throat, mouth and chest.
// Not thread-safe: the caller serialises every call (the processor's engine lock).
// State is public so the processor's feed and the tests can read it; only the
// operations below change it.
#pragma once

#include "Folds.h"
#include "Tables.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vr
{
// What the page draws, refreshed at every control tick.
struct Telemetry
{
    float area[NSEG] {};
    double jaw = 0, lung = 1, ps = 0, f0 = 0, amin = 0, eff = 0, growl = 0, inh = 0;
};

class Engine
{
public:
    Engine (double sampleRate, uint32_t seed);
    Engine (const Engine&) = delete;             // the folds hold a reference to our generator
    Engine& operator= (const Engine&) = delete;

    // ---- performance (velocity in MIDI units; the engine scales it) ----------
    void noteOn (int note, double velocity);
    void noteOff (int note);
    void allOff();
    void setCtl (const std::string& name, double value);

    // Recomputes the shape in force and every derived value from p and the shape.
    // A slot holding a non-finite value goes back to its last finite value; finite
    // values are held within +-MAX_PARAM.
    void apply();
    static constexpr double MAX_PARAM = 1e6;

    // Renders n samples of the dry voice into L and R (identical channels).
    void render (float* L, float* R, int n);

    // nf frames of 11 values spanning one cycle of the main folds, from the ring.
    void strobe (int nf, float* out) const;

    double sampleRate() const { return sr; }

    // ---- parameter storage --------------------------------------------------
    double p[NPARAMS];
    std::string shapeName { "cat" };
    bool drawn = false;
    double drawnAreas[8] { 1, 1, 1, 1, 1, 1, 1, 1 };

    // ---- derived by apply() -------------------------------------------------
    double sh[NSEG] {};
    double ts = 1, fs = 1, pf = 1;
    double segDT = 0, loss = 0, cWall = 0, hfC = 0, hfM = 0, cN = 0, cW = 0, frF = 0, cE = 0;
    double chF1 = 0, chF2 = 0, cDist = 0, gDist = 1;
    bool segDSet = false;

    // ---- performance state --------------------------------------------------
    struct Vk
    {
        int n;
        double v;
    };
    struct Gs
    {
        int key, id;
        double v;
        double t = 0;
        bool rel = false;
        double tr = 0, ph = 0;
        int n = 0;
        double rt = 1, rp = 0;
    };
    // What the running call asks of the voice this tick.
    struct CallState
    {
        bool active = false;
        double P = 0, pit = 0, jaw = -1, abd = 0, rough = 0, growl = 0, wet = 0, trill = 0, fric = 0, inh = 0;
    };
    // A call's colour, kept while its breath dies away.
    struct CallMemory
    {
        bool exists = false, live = false;
        double pit = 0, abd = 0, rough = 0, growl = 0, wet = 0;
    };

    std::vector<Vk> vk;
    std::vector<Gs> gs;
    float mod[NMODS] {};
    double wheel = 0, bend = 0, touch = 0;
    double scoop = 0;
    CallState G;
    CallMemory H;
    double gP = 0, gPit = 0;
    double extraEffort = 0;

    // ---- the generator and the folds ----------------------------------------
    uint32_t rng;
    Folds g1, g2, ff;

    // ---- control tick state -------------------------------------------------
    int cc = 0;
    float ms[NMODS] {};
    double keyPit = 0, lastVel = 0, wander = 0, wanderT = 0, wanderClock = 0;
    double gateS = 0;
    double vol = 1, def0 = 0, inhT = 0, inhAT = 0;
    double drift = 0, driftT = 0, dClk = 0, driftP = 0, driftPT = 0, dPClk = 0, jit = 0, jitT = 0, jClk = 0;
    double vibPh = 0, warPh = 0, shakePh = 0;
    double PT = 0, cPa = 0, cPr = 0, linR = 0;
    double lfT = 0, cGl = 0, cDC = 0;
    double qPow = 1;                           // Q^0.85, which the render divides by
    double a0g = 0.05, Q = 1, chaosK = 0, growlS = 0, a0f = 1.5, v2 = 0;
    double r2Clk = 0, r2WT = 0, r2W = 0, r2 = 1, Sf = 0, wetS = 0;
    double slW[NSL] {}, slWT[NSL] {}, slClk = 0, slS = 1;
    double jawS = 0.3, trillS = 0, trillPh = 0;
    float A[NSEG] {};
    float refl[NSEG - 1] {};
    double lipC = 0, chG = 1, fricG = 0, segD = 0;
    double wob[NSEG] {}, wobT[NSEG] {}, wobClk[NSEG] {};
    double gL[NSEG] {}, gH[NSEG] {};
    Telemetry tele;

    // ---- render state -------------------------------------------------------
    double Pl = 0, PsE = 0, uf = 0, lf;
    double a0s = 0.05, agS = 0.05, Up = 0, un = 0, nzs = 0;
    double bub = 0, bubLen = 0, bubK = 0;
    double nlp = 0, nlp2 = 0, wn1 = 0, wn2 = 0, frLo = 0, frBd = 0, inhA = 0, udc = 0, elp = 0, pbS = 0, pbRaw = 0;
    std::vector<float> tf, tb;                 // NSEG lines of LINE_LEN each, towards the lips / the folds
    int tw = 0;
    double apF[NSEG] {}, apB[NSEG] {}, hF[NSEG] {}, hB[NSEG] {}, wF[NSEG] {}, wB[NSEG] {};
    float oF[NSEG] {}, oB[NSEG] {};
    float reflS[NSEG - 1] {};
    double lipCS = 0.5, lipLP = 0;
    double ch1[2] {}, ch2[2] {};
    double dc1 = 0, dc2 = 0, dl1 = 0, dl2 = 0;
    std::vector<float> stB;                    // STROBE_FRAMES x STROBE_VALUES
    int stW = 0;

    // Section reads for the delay in force (segD changes only at a tick).
    int secDi[NSEG] {};
    double secAc[NSEG] {};

    // ---- the steps, public for the tests ------------------------------------
    void onset();
    void tick();
    void runCalls (double dt);
    // Evaluates the newest call into G; true when it is done.
    bool evalGesture (Gs& g, double dt);

private:
    double sr;
    double lastFinite[NPARAMS];
    void renderSample (float& out);
    void updateSectionReads();
};
} // namespace vr
