// A set of takes: what the command line asked for, resolved, then rendered on one or more
// cores and written as WAV files with their sidecars.
#pragma once

#include "Beast.h"
#include "Console.h"
#include "Options.h"
#include "Performance.h"
#include "Take.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace vrender
{
struct Plan
{
    Beast beast;
    Performance performance;
    TakeFormat format;
    bool floatingPoint = false;
    std::optional<double> loudness;
    std::vector<uint32_t> seeds;
    int jobs = 1;
    juce::File outDir;
    bool sidecar = true;
};

// Reads every input the options name. Throws InputError before anything is written.
Plan makePlan (const Options& options);

// Renders and writes every take; returns the exit status (0, 1 when writing failed, 130 when
// `interrupted` was raised). Throws InputError when the output folder cannot be made.
int renderTakes (const Plan& plan, Console& console, const std::atomic<bool>& interrupted);
} // namespace vrender
