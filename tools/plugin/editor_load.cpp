// What an open plug-in window costs: the real page in the real editor at 1600 x 1000 on a
// private Xvfb display, the processor rendering in real time on an audio thread of its own, for
// `seconds` idle and then `seconds` with a note held. Prints, for each phase, the page's frames
// per second (its animation frames, counted by a small script added to the page), the batches
// the page received per second, and the CPU time of the web view's processes (the helper and
// WebKit's) as a share of one core; also this process's own (the processor and the editor).
//   vorrel_editor_load [seconds] [experiment.html]
// An experiment file is put into the page's head, after the bridge and before the page's own
// scripts (to switch a part off and see what it costs); the counter keeps the browser's
// requestAnimationFrame when an experiment has saved it as window.__realRAF, and prints what
// the experiment leaves in window.__loadExtra.
// tools/plugin/load/ holds the ones that found where the time goes: no drawing, no batches, the
// frames held to the batches' rate, and the canvases filled flat in place of the drawings.
#include "BinaryData.h"
#include "VorrelPlugin.h"

#include "../../tests/plugin/OpenEditor.h"
#include "../../tests/plugin/ProcessorProbe.h"
#include "../../tests/support/ScreenAndProcesses.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <unistd.h>

namespace
{
// Counts the page's animation frames and the batches it is fed; reports both once a second in
// a "snap" carrying the page's own state, so the processor keeps what the page set.
const char* const counter = R"(<script>
(function () {
  "use strict";
  var frames = 0, batches = 0;
  var raf = window.__realRAF || window.requestAnimationFrame;
  function frame() { frames++; raf(frame); }
  raf(frame);
  var b = window.__JUCE__ && window.__JUCE__.backend;
  if (!b) return;
  b.addEventListener("fromPlugin", function () { batches++; });
  setInterval(function () {
    if (!window.Vorrel) return;
    var s = window.Vorrel.getState();
    s.load = { frames: frames, batches: batches, at: performance.now(), extra: window.__loadExtra || null };
    b.emitEvent("toPlugin", { type: "snap", s: s, user: localStorage.getItem("vorrel.user") });
  }, 1000);
}());
</script>)";

// CPU seconds (user and system) of every process below this one except the display server,
// and of this process itself.
struct CpuTimes
{
    double webView = 0, self = 0, display = 0;
    std::map<std::string, double> byName; // the web view's processes by program name
};

CpuTimes cpuTimes (pid_t display)
{
    auto seconds = [] (pid_t pid) {
        const auto stat = webtest::readProcStat (pid);
        return stat.has_value() ? stat->cpuSeconds : 0.0;
    };
    CpuTimes t;
    t.self = seconds (getpid());
    t.display = seconds (display);
    for (const auto& p : webtest::descendants (display))
    {
        t.webView += p.cpuSeconds;
        // The helper starts its view process through /proc/self/exe.
        t.byName[p.name == "exe" ? "vorrel-webview (view)" : p.name] += p.cpuSeconds;
    }
    return t;
}

// Renders in real time, 512 samples a block, as a host's audio thread does.
class AudioThread
{
public:
    explicit AudioThread (VorrelProcessor& p) : proc (p), thread ([this] { run(); }) {}

    ~AudioThread()
    {
        running = false;
        thread.join();
    }

    void play (int note, bool on) { pending = on ? note : -note; }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, 512);
        auto next = std::chrono::steady_clock::now();
        while (running)
        {
            juce::MidiBuffer midi;
            if (const int n = pending.exchange (0); n != 0)
                midi.addEvent (n > 0 ? juce::MidiMessage::noteOn (1, n, (juce::uint8) 100) : juce::MidiMessage::noteOff (1, -n), 0);
            proc.processBlock (buffer, midi);
            next += std::chrono::microseconds (512 * 1000000 / 48000);
            std::this_thread::sleep_until (next);
        }
    }

    VorrelProcessor& proc;
    std::atomic<bool> running { true };
    std::atomic<int> pending { 0 };
    std::thread thread;
};

struct Sample
{
    double frames = 0, batches = 0, at = 0;
    juce::var extra;
    CpuTimes cpu;
    double wall = 0;
};
} // namespace

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max (2.0, std::atof (argv[1])) : 10.0;
    if (testdisplay::privateDisplay().empty())
    {
        std::fprintf (stderr, "could not start Xvfb\n");
        return 1;
    }
    const auto display = webtest::displayServer();

    // A home of its own: the web view's storage and the user presets file stay out of the user's.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vorrel-load", "");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_DATA_HOME", home.getChildFile ("data").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CACHE_HOME", home.getChildFile ("cache").getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        VorrelProcessor proc;
        const ProcessorProbe probe { proc };
        proc.prepareToPlay (48000, 512);
        int size = 0;
        const auto* page = BinaryData::getNamedResource ("index_html", size);
        const auto experiment = argc > 2 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]).loadFileAsString() : juce::String();
        proc.testHooks.page = juce::String (juce::CharPointer_ASCII (page), (size_t) size)
                            .replace ("<head>", "<head>" + experiment)
                            .replace ("</body>", juce::String (counter) + "</body>");

        AudioThread audio (proc);
        OpenEditor window (proc);

        auto sample = [&] {
            Sample s;
            webtest::pumpUntil ([&] { return probe.snapshot().hasProperty ("load"); }, 20000);
            const auto load = probe.snapshot()["load"];
            s.frames = load["frames"];
            s.batches = load["batches"];
            s.at = load["at"];
            s.extra = load["extra"];
            s.cpu = cpuTimes (display);
            s.wall = juce::Time::getMillisecondCounterHiRes();
            return s;
        };
        // Waits for a report that is newer than the last one seen.
        auto nextReport = [&] (double after) {
            webtest::pumpUntil ([&] { return (double) probe.snapshot()["load"]["at"] > after; }, 5000);
            return sample();
        };
        auto phase = [&] (const char* name) {
            const auto start = nextReport (sample().at);
            webtest::pumpUntil ([] { return false; }, (int) (seconds * 1000 - 500));
            const auto end = nextReport (start.at);
            const double pageSeconds = (end.at - start.at) / 1000, wallSeconds = (end.wall - start.wall) / 1000;
            std::printf ("%-11s %5.1f frames/s  %5.1f batches/s  web view %5.1f %% of a core  this process %5.1f %%\n", name,
                         (end.frames - start.frames) / pageSeconds, (end.batches - start.batches) / pageSeconds,
                         100 * (end.cpu.webView - start.cpu.webView) / wallSeconds,
                         100 * (end.cpu.self - start.cpu.self) / wallSeconds);
            std::printf ("           ");
            for (auto& [program, cpu] : end.cpu.byName)
            {
                const auto before = start.cpu.byName.count (program) != 0 ? start.cpu.byName.at (program) : 0.0;
                std::printf (" %s %.1f %%", program.c_str(), 100 * (cpu - before) / wallSeconds);
            }
            std::printf ("; the display server %.1f %%\n", 100 * (end.cpu.display - start.cpu.display) / wallSeconds);
            if (! end.extra.isVoid())
                std::printf ("            experiment: %s\n", juce::JSON::toString (end.extra, true).toRawUTF8());
        };

        if (! webtest::pumpUntil ([&] { return probe.snapshot().hasProperty ("load"); }, 30000))
        {
            std::fprintf (stderr, "the page never reported\n");
            result = 1;
        }
        else
        {
            webtest::pumpUntil ([] { return false; }, 2000); // past the start: the impulse builds, the first layout
            std::printf ("editor 1600 x 1000, %.0f s per phase%s%s\n", seconds, argc > 2 ? ", experiment " : "", argc > 2 ? argv[2] : "");
            phase ("idle");
            audio.play (60, true);
            phase ("note held");
            audio.play (60, false);
        }
    }
    home.deleteRecursively();
    return result;
}
