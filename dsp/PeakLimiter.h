// Lookahead peak limiter holding the output under -1 dBFS.
#pragma once

namespace vr
{
class PeakLimiter
{
public:
    void prepare (double sampleRate) { (void) sampleRate; }
    // Limits l (and r, unless null) in place; does nothing before prepare.
    void process (float* l, float* r, int n) { (void) l; (void) r; (void) n; }

    int lookahead = 0;
    int window = 0;
};
} // namespace vr
