// One beast's voice: lungs, folds, false folds, mucus, throat, mouth and chest.
// Not thread-safe: the caller serialises every call (the processor's engine lock).
#pragma once

#include "Tables.h"

#include <cstdint>
#include <string>

namespace vr
{
class Engine
{
public:
    Engine (double sampleRate, uint32_t seed);

    // Performance (velocity in MIDI units; the engine scales it).
    void noteOn (int note, double velocity);
    void noteOff (int note);
    void allOff();
    void setCtl (const std::string& name, double value);

    // Recomputes every derived value from p and the shape.
    void apply();

    // Renders n samples of the dry voice into L and R.
    void render (float* L, float* R, int n);

    double sampleRate() const { return sr; }

    // Parameter storage.
    double p[NPARAMS];
    std::string shapeName { "cat" };
    bool drawn = false;
    double drawnAreas[8] { 1, 1, 1, 1, 1, 1, 1, 1 };

private:
    double sr;
    uint32_t rng;
};
} // namespace vr
