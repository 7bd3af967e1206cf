// Helpers shared by the engine tests.
#pragma once

#include <cstdint>

namespace vr::test
{
// Draws taken between two generator states: each draw adds one fixed odd step, so the
// difference times that step's inverse modulo 2^32 counts them.
inline uint32_t drawsBetween (uint32_t before, uint32_t after)
{
    uint32_t inv = 0x6D2B79F5u;
    for (int i = 0; i < 5; ++i)
        inv *= 2u - 0x6D2B79F5u * inv;
    return (after - before) * inv;
}
} // namespace vr::test
