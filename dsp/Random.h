// The seeded generators: every random number of the voice and of the spaces comes from here,
// so a seeded engine and a named space are reproducible draw for draw.
#pragma once

#include <cstdint>

namespace vr
{
// The voice's generator, Mulberry32: one 32-bit word of state, one draw a double in [0, 1).
// An engine and its fold sets share one state word.
inline double mulberry32 (uint32_t& state)
{
    state += 0x6D2B79F5u;
    uint32_t t = state;
    t = (t ^ (t >> 15)) * (t | 1u);
    t ^= t + (t ^ (t >> 7)) * (t | 61u);
    return (double) (t ^ (t >> 14)) / 4294967296.0;
}

// The spaces' generator: 31-bit multiplicative congruential (x 16807 modulo 2^31 - 1), one
// draw a double in (0, 1). Every product stays below 2^53, so the integer state equals the
// page script's double-precision state.
struct Lcg31
{
    uint64_t s;

    explicit Lcg31 (uint64_t seed) : s (seed) {}

    // Seeded by a name: the state starts at 1 and takes in each byte.
    static Lcg31 fromName (const char* name)
    {
        Lcg31 r (1);
        for (const char* c = name; *c != 0; ++c)
            r.s = (r.s * 31 + (unsigned char) *c) % 2147483647;
        return r;
    }

    double operator()()
    {
        s = s * 16807 % 2147483647;
        return (double) s / 2147483647;
    }
};
} // namespace vr
