// What the host tests share: child processes, the servers the suite starts (an X display,
// a JACK server) and the built plug-ins.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <string>
#include <vector>

namespace hosttest
{
// A child process started with posix_spawn; stopped (TERM, then KILL) when destroyed.
class Process
{
public:
    Process() = default;
    // With `openStdin` the child reads from a pipe that stays open until it is stopped
    // (some programs end at the end of their input).
    Process (const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {},
             const std::string& outputFile = {}, bool openStdin = false);
    ~Process();
    Process (Process&&) noexcept;
    Process& operator= (Process&&) noexcept;

    bool running();
    // Ends the process; returns its exit status (or -1 if it had to be killed).
    int stop (int graceMs = 3000);
    // Waits for the process to end by itself; -1 on time-out.
    int wait (int timeoutMs);
    int pid() const { return child; }

private:
    int child = -1;
    int status = -1;
    int stdinPipe = -1;
};

// Runs a command to completion and returns its standard output.
std::string runAndRead (const std::vector<std::string>& args, int timeoutMs = 20000);

// The X display of the suite (":N", also put in DISPLAY), started with Xvfb on first use and
// ended with the process; X errors are counted, not fatal.
const std::string& display();
// The suite's display made ready for windows: DISPLAY set to it, X errors counted (again, over any
// handler the framework set), and the window manager's atoms there that the framework looks up.
void prepareWindows();
// The JACK server name of the suite, started on the dummy back end on first use.
const std::string& jackServer();
// Stops the JACK server if the suite started one.
void stopServers();

// A private HOME (and LV2_PATH) for the test run, so hosts see the build, not an installed copy.
juce::File scratchHome();

juce::File vst3Bundle();
juce::File lv2Bundle();
juce::File standaloneApp();

// Loads the built plug-in through JUCE's own hosting classes.
std::unique_ptr<juce::AudioPluginInstance> loadVst3 (double rate, int block);
std::unique_ptr<juce::AudioPluginInstance> loadLv2 (double rate, int block);

// Lets the message thread deliver what the plug-in posted (a VST3's latency arrives that way).
void pumpMessages (int ms);
} // namespace hosttest
