// The impulse generator. The page script ir.js runs the same arithmetic in the same
// order (every intermediate in double precision, samples stored as floats after each
// step), so both impulses agree to single-precision rounding; keep the two in step.
#include "Spaces.h"

#include "Constants.h"
#include "Random.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vr
{
namespace
{
constexpr double LN_THOUSANDTH = -6.9078;  // ln 0.001: a 60 dB fall
constexpr double TWO_PI = 6.283185307;     // to this precision in both twins
constexpr double MAX_SECONDS = 10;

// Gives the one-pole smoothing coefficient for a cutoff. The cap at 0.45 of the rate keeps it
// below 1. At 350 Hz and 48 kHz it is 1 − e^−0.0458 ≈ 0.045.
double onePoleCoef (double hz, double sr)
{
    return 1 - std::exp (-TWO_PI * std::min (hz, 0.45 * sr) / sr);
}

double roundHalfUp (double x) { return std::floor (x + 0.5); }

// A non-finite or non-positive size or brightness counts as 1.
double orOne (double v) { return std::isfinite (v) && v > 0 ? v : 1; }
} // namespace

Impulse buildImpulse (int space, double sampleRate, double size, double bright)
{
    // A space index outside the table gives an impulse with both channels empty.
    if (space < 0 || space >= NSPACES)
        return {};
    return buildImpulse (SPACES[space], sampleRate, size, bright);
}

Impulse buildImpulse (const Space& sp, double sr, double size, double bright)
{
    Impulse out;
    if (! (std::isfinite (sr) && sr > 0))
        return out;
    size = orOne (size);
    bright = orOne (bright);

    const double rt = sp.rt * size;
    double lastEcho = 0;
    for (int e = 0; e < sp.erCount; ++e)
        lastEcho = std::max (lastEcho, sp.er[e * ECHO_VALUES]);

    // The length is the pre-delay, plus the longer of the low and mid 60 dB times with a 10 %
    // margin, plus the last echo, plus 0.1 s, capped at 10 s. For pre 20 ms, rt 2, lo 1.5, last
    // echo 80 ms and size 1, that is 3.5 s, or 168000 samples at 48 kHz.
    const double dur = std::min (MAX_SECONDS, sp.pre / 1000 * size
                                                  + std::max (rt * sp.lo * 1.1, rt * 1.1)
                                                  + lastEcho / 1000 * size + 0.1);
    const size_t n = (size_t) std::ceil (dur * sr);
    out.left.assign (n, 0.0f);
    out.right.assign (n, 0.0f);

    // Both channels and all the echoes draw from this one generator in turn, so the order of draws
    // is part of the result.
    Lcg31 r = Lcg31::fromName (sp.name);

    // Diffuse tail: clicks thickening into noise, three bands with their own decays.
    const double pre = roundHalfUp (sp.pre / 1000 * size * sr);
    const double B = std::max (0.005, sp.build * size);
    // With k = ln 0.001 / T, exp(k·t) reaches 0.001 at t = T. The floors keep the divisor away
    // from zero.
    const double kLo = LN_THOUSANDTH / std::max (0.05, rt * sp.lo);
    const double kMid = LN_THOUSANDTH / std::max (0.05, rt);
    const double kHi = LN_THOUSANDTH / std::max (0.03, rt * sp.hi * bright);
    const double cLo = onePoleCoef (350, sr);
    const double cHi = onePoleCoef (3200, sr);
    const double cTop = onePoleCoef (sp.top * std::sqrt (bright), sr);
    const double cBot = onePoleCoef (sp.bot, sr);
    const double fade = roundHalfUp (0.004 * sr);
    // Samples before the pre-delay stay zero.
    const size_t first = (size_t) std::min (pre, (double) n);

    for (std::vector<float>* channel : { &out.left, &out.right })
    {
        float* dst = channel->data();
        double a = 0, b = 0, t1 = 0, t2 = 0, lowState = 0;
        for (size_t i = first; i < n; ++i)
        {
            const double k = (double) i - pre;
            const double t = k / sr;
            const double q = t / B;
            // Clicks per sample: d0/sr at the start, rising with (t/B)² to d1/sr at t = B, then
            // held there.
            const double p = (sp.d0 + (sp.d1 - sp.d0) * std::min (1.0, q * q)) / sr;

            double x = 0;
            // A click of ±0.58/√p at rate p carries 0.3364 per sample on average, about the 1/3 of
            // uniform noise. The density can therefore cross 1 without a jump in level. The sign
            // is drawn only when a click fires.
            if (p >= 1)
                x = 2 * r() - 1;
            else if (r() < p)
                x = (r() < 0.5 ? -0.58 : 0.58) / std::sqrt (p);

            a += (x - a) * cLo;
            b += (x - b) * cHi;
            // Two low-passes split x into three bands that add back to x, and each band decays at
            // its own rate.
            const double low = a, mid = b - a, high = x - b;
            double y = low * std::exp (kLo * t) + mid * std::exp (kMid * t) + high * std::exp (kHi * t);
            // A 4 ms fade-in from the start of the tail.
            if (k < fade)
                y *= k / fade;

            t1 += (y - t1) * cTop;
            t2 += (t1 - t2) * cTop;
            // Two low-passes at the top cutoff, then a low-pass at the bottom cutoff is taken
            // away, leaving a band-pass.
            lowState += (t2 - lowState) * cBot;
            dst[i] = (float) ((t2 - lowState) * sp.tail);
        }
    }

    // Discrete echoes: short bursts of low-passed noise, cut at the end.
    float* L = out.left.data();
    float* R = out.right.data();
    for (int e = 0; e < sp.erCount; ++e)
    {
        const double* echo = sp.er + e * ECHO_VALUES;
        const double at = roundHalfUp (echo[0] / 1000 * size * sr);
        const double len = std::max (2.0, roundHalfUp (echo[3] / 1000 * size * sr));
        // Equal-power pan from echo[2]: at 0 each side gets about 1.0; at 1 the left gets 0 and
        // the right about 1.41.
        const double gl = std::sqrt (0.5 * (1 - echo[2])) * 1.41;
        const double gr = std::sqrt (0.5 * (1 + echo[2])) * 1.41;
        const double c = onePoleCoef (echo[4] * std::sqrt (bright), sr);
        // Scaling by 1/√len keeps a longer burst from carrying more energy.
        const double amp = echo[1] * 6 / std::sqrt (len);
        // An echo past the end is skipped before it draws any values.
        if (at >= (double) n)
            continue;

        const size_t start = (size_t) at;
        // The envelope rises on a quarter sine over len samples, then falls with a time constant
        // of 0.6·len, and the burst stops after 4·len or at the end of the buffer.
        const size_t count = (size_t) std::min (4 * len, (double) n - at);
        double l1 = 0, l2 = 0, l3 = 0;
        for (size_t j = 0; j < count; ++j)
        {
            const double jd = (double) j;
            const double env = jd < len ? std::sin (PI / 2 * jd / len)
                                        : std::exp (-(jd - len) / (0.6 * len));
            l1 += ((2 * r() - 1) - l1) * c;
            l2 += (l1 - l2) * c;
            l3 += (l2 - l3) * c;
            const double v = l3 * env * amp * 2.2;
            L[start + j] = (float) (L[start + j] + v * gl * (0.9 + 0.2 * r()));
            R[start + j] = (float) (R[start + j] + v * gr * (0.9 + 0.2 * r()));
        }
    }

    // Width, then one gain so that every space sits at the same loudness.
    double energy = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const double m = ((double) L[i] + R[i]) * 0.5;
        // Width scales only the side signal: 0 makes the impulse mono, 1 leaves it as it is.
        const double d = ((double) L[i] - R[i]) * 0.5 * sp.width;
        L[i] = (float) (m + d);
        R[i] = (float) (m - d);
        energy += (double) L[i] * L[i] + (double) R[i] * R[i];
    }
    // Scaled so that the energy per channel comes to 0.35², whatever the space. The 1e-12 keeps an
    // all-zero impulse from dividing by zero.
    const double gain = 0.35 / std::sqrt (energy / 2 + 1e-12);
    for (size_t i = 0; i < n; ++i)
    {
        L[i] = (float) (L[i] * gain);
        R[i] = (float) (R[i] * gain);
    }
    return out;
}
} // namespace vr
