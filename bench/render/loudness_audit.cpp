// Loudness audit of the factory beasts: each plays a fixed set through the batch renderer (a held
// voice key at its own pitch, Roar, Bark and Howl, 3 s each, dry, one seed) and its integrated
// loudness is measured over the whole set. Prints a Markdown table for the README.
//   build/vorrel_loudness_audit [seed]
#include "Beast.h"
#include "Loudness.h"
#include "Performance.h"
#include "Take.h"
#include "VorrelPlugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

int main (int argc, char** argv)
{
    const uint32_t seed = argc > 1 ? (uint32_t) std::strtoul (argv[1], nullptr, 10) : 1;
    const double rate = 48000, seconds = 3;
    const std::vector<vrender::Performance> set {
        vrender::performanceOfKey (60, seconds, 100, "Voice"),
        vrender::performanceOfKey (*vrender::callKey ("Roar"), seconds, 100, "Roar"),
        vrender::performanceOfKey (*vrender::callKey ("Bark"), seconds, 100, "Bark"),
        vrender::performanceOfKey (*vrender::callKey ("Howl"), seconds, 100, "Howl"),
    };

    struct Row
    {
        juce::String name;
        std::vector<double> takes;
        double whole;
    };
    std::vector<Row> rows;
    for (const auto& record : vrender::factoryBeasts())
    {
        auto beast = vrender::findBeast (record.name);
        vrender::PlaceOptions dry;
        dry.space = "Dry";
        vrender::applyOverrides (beast, {}, dry);
        vrender::TakeRenderer renderer (VorrelProcessor::stateChunk (beast.snapshot), { rate, 2 });
        vrender::LoudnessMeter whole (2, rate);
        Row row { record.name, {}, 0 };
        for (const auto& performance : set)
        {
            auto take = renderer.render (performance, seed, [] (double) { return true; });
            whole.add (take->audio);
            row.takes.push_back (vrender::measureLoudness (take->audio, rate).integrated);
        }
        row.whole = whole.reading().integrated;
        rows.push_back (row);
        std::fprintf (stderr, "%s\n", record.name.toRawUTF8());
    }

    std::vector<double> wholes;
    for (const auto& r : rows)
        wholes.push_back (r.whole);
    std::sort (wholes.begin(), wholes.end());
    const auto n = wholes.size();
    const double median = n % 2 == 1 ? wholes[n / 2] : (wholes[n / 2 - 1] + wholes[n / 2]) / 2;

    std::printf ("| Beast | Voice key | Roar | Bark | Howl | All four (LUFS) | From the median (LU) |\n");
    std::printf ("|---|---:|---:|---:|---:|---:|---:|\n");
    for (const auto& r : rows)
    {
        const double off = r.whole - median;
        std::printf ("| %s | %.1f | %.1f | %.1f | %.1f | %.1f | %+.1f%s |\n", r.name.toRawUTF8(), r.takes[0], r.takes[1],
                     r.takes[2], r.takes[3], r.whole, off, std::abs (off) > 2 ? " (outside 2 LU)" : "");
    }
    std::printf ("\nMedian %.1f LUFS, seed %u, %g Hz.\n", median, seed, rate);
    return 0;
}
