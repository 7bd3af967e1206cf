// The model's constants with their units, and the helpers every part uses.
// The fold model works in centimetres, grams and milliseconds.
#pragma once

#include <cmath>

namespace vr
{
constexpr double PI = 3.14159265358979323846;

// x held inside lo..hi (a NaN passes through unchanged).
inline double clampd (double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }

// The factor k of a one-pole approach x += (target - x) k that takes steps of dt toward its
// target with the time constant tau.
inline double smoothing (double dt, double tau) { return 1 - std::exp (-dt / tau); }

// The same factor for a step of one sample at the sample rate sr.
inline double smoothingPerSample (double tau, double sr) { return 1 - std::exp (-1 / (tau * sr)); }

// The coefficient of a one-pole low-pass at hz, run at the sample rate sr.
inline double lowPass (double hz, double sr) { return 1 - std::exp (-2 * PI * hz / sr); }

// The frequency coefficient of a resonator (state-variable filter) at hz.
inline double resonatorCoef (double hz, double sr) { return 2 * std::sin (PI * hz / sr); }

// ---- sizes --------------------------------------------------------------------
constexpr int NSL = 5;          // slices of the main folds
constexpr int NSL2 = 3;         // slices of the second voice and of the false folds
constexpr int NSEG = 8;         // throat sections, folds to lips
constexpr int CT = 32;          // control tick, samples

// ---- one fold slice ---------------------------------------------------------------
constexpr double M1 = 0.125, M2 = 0.025;    // lower and upper mass (g)
constexpr double K1 = 0.08, K2 = 0.008;     // lower and upper spring stiffness
constexpr double KC = 0.025;                // coupling spring between the two masses
constexpr double RR = 0.02;                 // damping of every mass
constexpr double D1 = 0.25, D2 = 0.05;      // thickness of the lower and upper mass (cm)
constexpr double LG = 1.4;                  // fold length (cm): areas are LG x summed displacements
constexpr double KLONG = 0.05;              // tissue coupling along the fold
constexpr double FMODEL = 148;              // natural pitch of the unscaled fold model (Hz)
// Tension profile along the five main slices.
inline constexpr double PROF[NSL] = { 0.16, 0.03, -0.07, -0.04, 0.1 };

// ---- air and body ---------------------------------------------------------------
constexpr double RHO = 0.00113;             // air density (g/cm3)
constexpr double RSUB = 0.006;              // windpipe resistance
constexpr double PUNIT = 0.0066;            // throat pressure per unit of flow, in fold-model units
constexpr double CHK = 0.016;               // drive of the chest wall by the pressure at the folds

// ---- buffers --------------------------------------------------------------------
constexpr int LINE_LEN = 4096;          // each throat section's delay lines; a power of two
constexpr int LINE_MASK = LINE_LEN - 1;
constexpr int STROBE_FRAMES = 2048;     // stroboscope ring
constexpr int STROBE_VALUES = 11;
} // namespace vr
