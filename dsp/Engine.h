// One beast's voice, composed of its physical parts in signal order: the player's
// performance, lungs, pitch, glottis, breath noise, throat, chest and output; the
// stroboscope only watches the folds for the screen.
// Not thread-safe: the caller serialises every call (the processor's engine lock).
#pragma once

#include "BreathNoise.h"
#include "Calls.h"
#include "Chest.h"
#include "Constants.h"
#include "Glottis.h"
#include "Lungs.h"
#include "Output.h"
#include "Params.h"
#include "Performance.h"
#include "Pitch.h"
#include "Shapes.h"
#include "Stroboscope.h"
#include "Throat.h"

#include <cstdint>
#include <string>

namespace vr
{
// What the page draws, refreshed at every control tick.
struct Telemetry
{
    float area[NSEG] {};    // section areas, folds to lips
    double jaw = 0;         // smoothed jaw, 0..1
    double lung = 1;        // air left, 0..1
    double ps = 0;          // lung pressure
    double f0 = 0;          // fold pitch (Hz)
    double amin = 0;        // the main folds' mean effective opening (cm2)
    double eff = 0;         // effort, 0..1.6
    double growl = 0;       // smoothed false-fold drive
    double inh = 0;         // in-breath loudness
};

class Engine
{
public:
    Engine (double sampleRate, uint32_t seed);
    Engine (const Engine&) = delete;             // the parts hold a reference to our generator
    Engine& operator= (const Engine&) = delete;

    // ---- performance (velocity in MIDI units; the engine scales it) ----------
    void noteOn (int note, double velocity);
    void noteOff (int note);
    void allOff();
    void setCtl (const std::string& name, double value);

    // ---- parameters -----------------------------------------------------------
    // The storage the caller writes; apply() then puts it in force.
    VoiceParams& params() { return settings; }
    const VoiceParams& params() const { return settings; }
    // Recomputes the shape in force and every part's coefficients from params(). A slot
    // holding a non-finite value goes back to its last finite value; finite values are held
    // within +-MAX_PARAM.
    void apply();
    static constexpr double MAX_PARAM = 1e6;

    // Renders n samples of the dry voice into L and R (identical channels).
    void render (float* L, float* R, int n);

    // ---- for the screen -------------------------------------------------------
    const Telemetry& telemetry() const { return tele; }
    // nf frames of STROBE_VALUES values spanning one cycle of the main folds.
    void strobe (int nf, float* out) const;

    double sampleRate() const { return sr; }
    uint32_t randomState() const { return rng; }
    const BodyScale& body() const { return scale; }

    // ---- the parts, to read ---------------------------------------------------
    const Performance& performance() const { return parts.performance; }
    const Lungs& lungs() const { return parts.lungs; }
    const Pitch& pitch() const { return parts.pitch; }
    const Glottis& glottis() const { return parts.glottis; }
    const BreathNoise& breathNoise() const { return parts.breathNoise; }
    const Throat& throat() const { return parts.throat; }
    const Chest& chest() const { return parts.chest; }
    const Output& output() const { return parts.output; }
    const Stroboscope& stroboscope() const { return parts.stroboscope; }

private:
    struct Parts
    {
        Parts (double sampleRate, uint32_t& rng);

        Performance performance;
        Lungs lungs;
        Pitch pitch;
        Glottis glottis;
        BreathNoise breathNoise;
        Throat throat;
        Chest chest;
        Output output;
        Stroboscope stroboscope;
    };

    const double sr;
    uint32_t rng;                   // the one generator: every part draws from it
    VoiceParams settings;
    double lastFinite[NPARAMS];
    BodyScale scale;
    Parts parts;
    int cc = 0;                     // samples to the next control tick
    Telemetry tele;

    float renderSample();
    void tick();
};
} // namespace vr
