// The generated spaces: the catalogue of recipes and the impulse generator that
// turns a recipe into a stereo impulse response for the convolution.
#pragma once

#include <vector>

namespace vr
{
// ---- catalogue ----------------------------------------------------------------
// One recipe. Echoes are erCount groups of five values:
// time (ms), gain, pan (-1 left .. 1 right), smear (ms), top (Hz).
struct Space
{
    const char* name;
    const char* group;
    double rt;      // mid-band reverberation time (s)
    double lo, hi;  // low- and high-band times as multiples of rt
    double d0, d1;  // click density at the start and once built up (1/s)
    double build;   // time for the density to rise (s)
    double pre;     // pre-delay (ms)
    double tail;    // level of the diffuse tail
    double top;     // air roll-off (Hz)
    double bot;     // low cut (Hz)
    double width;   // stereo width, 0..1
    int erCount;
    const double* er;
};

constexpr int NSPACES = 26;
constexpr int ECHO_VALUES = 5;
extern const Space SPACES[NSPACES];

// The expanded echo lists, one per space in catalogue order.
extern const double ER0[], ER1[], ER2[], ER3[], ER4[], ER5[], ER6[], ER7[], ER8[], ER9[],
    ER10[], ER11[], ER12[], ER13[], ER14[], ER15[], ER16[], ER17[], ER18[], ER19[],
    ER20[], ER21[], ER22[], ER23[], ER24[], ER25[];

// Position of a space name (exact, case-sensitive), or -1. "Dry" is never found.
int findSpace (const char* name);

// ---- echo-list generators ---------------------------------------------------------
// Repeats between two walls: n echoes, per ms apart, gains falling by k, pans alternating.
std::vector<double> flutter (double start, double per, int n, double g0, double k, double pan,
                             double top);
// A cluster of small scatterers between t0 and t1 ms, from its own seeded sequence.
std::vector<double> scatter (double t0, double t1, int n, double g, double top, double seed);

// ---- impulse generator --------------------------------------------------------------
struct Impulse
{
    std::vector<float> left, right;
};

// Builds the impulse of catalogue entry `space` at `sampleRate`. A size or brightness
// that is not a finite positive number counts as 1. An unknown position or a rate that
// is not a finite positive number gives an empty impulse. At most 10 s long.
Impulse buildImpulse (int space, double sampleRate, double size, double bright);
Impulse buildImpulse (const Space& space, double sampleRate, double size, double bright);
} // namespace vr
