// The player: held voice keys, running calls, modifier keys and controllers, and what they
// ask of the voice at each control tick (the effort, the call's colour, the smoothed depths).
#pragma once

#include "Calls.h"
#include "Params.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vr
{
class Performance
{
public:
    // A held voice key.
    struct Vk
    {
        int n;          // note
        double v;       // velocity, 0.01..1
    };
    // A running call.
    struct Gs
    {
        int key, id;            // the note that started it; call index, note - CALL_LO
        double v;               // velocity, 0.01..1
        double t = 0;           // call time, size-1 seconds
        bool rel = false;       // its key is up
        double tr = 0;          // time since release, size-1 seconds
        double ph = 0;          // panting phase, 0..1
        int n = 0;              // pants completed
        double rt = 1, rp = 0;  // this call's own speed and pitch offset (semitones)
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
    // What the player asks of the voice this tick.
    struct Drive
    {
        bool active = false;    // a voice key held or a call sounding
        double effort = 0;      // keys, call, older calls and wheel, at most 1.6
        int keys = 0;           // voice keys held
        double spread = 0;      // semitones between the lowest and the highest held key
    };
    struct Controllers
    {
        double wheel = 0, bend = 0, touch = 0;     // as sent: 0..1, -1..1, 0..1
    };

    Performance (double sampleRate, uint32_t& generator);

    void prepare (const BodyScale& body);

    // Velocity in MIDI units. True when the folds should get an onset shove (a voice or call
    // key; a modifier never shoves). A call key draws its speed and pitch first.
    bool noteOn (int note, double velocity);
    void noteOff (int note);
    void allOff();
    // "wheel", "bend" or "touch" (exact names); a non-finite value is ignored.
    void setCtl (const std::string& name, double value);

    // The control step: smooths the modifier depths, runs the calls, reads the held keys into
    // the drive and lets the onset scoop decay. Pl: the lung pressure (a call's colour hangs
    // on while it sounds); drift: the voice's slow drift, which call wobbles ride on.
    void tick (double Pl, double drift);
    // Evaluates call g into the call state; true when it is done.
    bool evalGesture (Gs& g, double drift);

    const Drive& drive() const { return now; }
    const CallState& call() const { return G; }
    const Controllers& controllers() const { return ctl; }
    float modifier (int m) const { return ms[m]; }          // smoothed depth
    float modifierKey (int m) const { return mod[m]; }      // the key's velocity, 0 when up
    double gate() const { return gateS; }
    double keyPitch() const { return keyPit; }
    double velocity() const { return lastVel; }
    double onsetScoop() const { return scoop; }
    double olderCallsEffort() const { return extraEffort; }
    const std::vector<Vk>& keys() const { return vk; }
    const std::vector<Gs>& calls() const { return gs; }

private:
    uint32_t& rng;
    const double dt;                // control tick, seconds

    // ---- prepared from the size --------------------------------------------------
    double ts = 1;                  // time stretch
    double k40 = 0;                 // 40 ms smoothing per tick (modifiers, gate)
    double kg = 0;                  // 30 ms smoothing of the call's effort and pitch
    double scoopFall = 1;           // the scoop's decay per tick (80 ms)

    // ---- the player's input --------------------------------------------------------
    std::vector<Vk> vk;             // held voice keys, newest last
    std::vector<Gs> gs;             // running calls, newest last
    float mod[NMODS] {};            // modifier depths by key
    Controllers ctl;
    double scoop = 0;               // onset scoop, 1 at a fresh onset, decaying

    // ---- worked out at each tick ----------------------------------------------------
    float ms[NMODS] {};             // smoothed modifier depths
    CallState G;
    CallMemory H;
    double gP = 0, gPit = 0;        // smoothed call effort and pitch
    double extraEffort = 0;         // 0.12 for each superseded call still held
    double keyPit = 0;              // newest key's semitones from note 60, kept after release
    double lastVel = 0;             // loudest held velocity, kept after release
    double gateS = 0;               // smoothed "something is played"
    Drive now;

    void runCalls (double Pl, double drift);
};
} // namespace vr
