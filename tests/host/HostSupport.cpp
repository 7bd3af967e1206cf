/*
 * Host-test helpers. Process starts a child with posix_spawnp, sends stdout and stderr into a file
 * (or /dev/null), can feed its stdin through a pipe, and reaps it by polling with waitpid. Around
 * it are a private X display, a jackd server on the dummy driver started on first use, a scratch
 * directory, and loaders for the plug-in bundles at build-time paths. jackServer and stopServers
 * share the file-static jackd process and its name. JACK_DEFAULT_SERVER is set only once
 * jackServer has succeeded.
 */
#include "HostSupport.h"

#include "../support/ScreenAndProcesses.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace hosttest
{
namespace
{
std::vector<char*> buildEnv (const std::vector<std::string>& extra, std::vector<std::string>& storage)
{
    // Copies the inherited environment, dropping any entry whose "KEY=" prefix begins an entry in
    // extra, then appends extra. For example, "JACK_DEFAULT_SERVER=x" replaces an inherited
    // JACK_DEFAULT_SERVER. The pointers returned point into storage, so storage must outlive the
    // spawn.
    storage.clear();
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry = *e;
        const auto key = entry.substr (0, entry.find ('=') + 1);
        bool overridden = false;
        for (auto& x : extra)
            if (x.rfind (key, 0) == 0)
                overridden = true;
        if (! overridden)
            storage.push_back (entry);
    }
    for (auto& x : extra)
        storage.push_back (x);
    std::vector<char*> out;
    for (auto& s : storage)
        out.push_back (s.data());
    out.push_back (nullptr);
    return out;
}
} // namespace

Process::Process (const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                  const std::string& outputFile, bool openStdin)
{
    // Copies are kept because posix_spawn takes non-const char* arrays.
    std::vector<std::string> argStorage (args);
    std::vector<char*> argv;
    for (auto& a : argStorage)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    std::vector<std::string> envStorage;
    auto envp = buildEnv (extraEnv, envStorage);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    const std::string out = outputFile.empty() ? "/dev/null" : outputFile;
    int fds[2] = { -1, -1 };
    // Both pipe ends are close-on-exec. Only the dup2'd fd 0 survives in the child, while the
    // write end stays with the parent. Without a pipe, stdin reads /dev/null.
    if (openStdin && pipe2 (fds, O_CLOEXEC) == 0)
    {
        posix_spawn_file_actions_adddup2 (&actions, fds[0], 0);
        stdinPipe = fds[1];
    }
    else
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    // fd 1 must be opened before fd 2 is duplicated from it, so stderr lands in the same truncated
    // file.
    posix_spawn_file_actions_addopen (&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    // A failed spawn leaves child at -1, which running and stop treat as already finished.
    if (posix_spawnp (&child, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        child = -1;
    posix_spawn_file_actions_destroy (&actions);
    // The parent drops its read end, so closing stdinPipe gives the child end-of-file.
    if (fds[0] >= 0)
        close (fds[0]);
}

Process::~Process() { stop(); }

Process::Process (Process&& o) noexcept : child (o.child), status (o.status), stdinPipe (o.stdinPipe)
{
    // The moved-from object no longer owns the child, so its destructor's stop does nothing.
    o.child = -1;
    o.stdinPipe = -1;
}

Process& Process::operator= (Process&& o) noexcept
{
    if (this != &o)
    {
        // The current child is stopped before the other's is taken over. Assigning to jackd relies
        // on this.
        stop();
        child = o.child;
        status = o.status;
        stdinPipe = o.stdinPipe;
        o.child = -1;
        o.stdinPipe = -1;
    }
    return *this;
}

bool Process::running()
{
    if (child <= 0)
        return false;
    int st = 0;
    // WNOHANG polls without blocking. Once reaped, the status is stored and child is cleared. A
    // return of 0 means still running, and a waitpid error reads as not running.
    const auto r = waitpid (child, &st, WNOHANG);
    if (r == child)
    {
        status = st;
        child = -1;
        return false;
    }
    return r == 0;
}

// Polls every 10 ms. It returns -1 on timeout and also when the child ended by a signal.
int Process::wait (int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (running())
    {
        if (std::chrono::steady_clock::now() > end)
            return -1;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

int Process::stop (int graceMs)
{
    // stdin is closed first, so a child waiting for end-of-file can exit.
    if (stdinPipe >= 0)
    {
        close (stdinPipe);
        stdinPipe = -1;
    }
    if (child <= 0)
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    // SIGTERM, then up to graceMs to exit. After that comes SIGKILL and a blocking reap.
    kill (child, SIGTERM);
    if (wait (graceMs) == -1 && child > 0)
    {
        kill (child, SIGKILL);
        int st = 0;
        waitpid (child, &st, 0);
        child = -1;
        return -1;
    }
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

std::string runAndRead (const std::vector<std::string>& args, int timeoutMs)
{
    auto out = scratchHome().getNonexistentChildFile ("out", ".txt");
    Process p (args, {}, out.getFullPathName().toStdString());
    // A child that overruns is stopped, and whatever it wrote is still read back before the file
    // is deleted.
    if (p.wait (timeoutMs) == -1)
        p.stop();
    auto text = out.loadFileAsString().toStdString();
    out.deleteFile();
    return text;
}

//==============================================================================
namespace
{
// Destroyed at process exit, and its destructor then stops any jackd still running.
Process jackd;
std::string jackName;
} // namespace

// One private display for the whole process, ended with it: the framework (and every plug-in
// it loads) keeps its X connection open to the very end.
const std::string& display()
{
    const auto& name = testdisplay::privateDisplay();
    if (name.empty())
        throw std::runtime_error ("could not start Xvfb");
    return name;
}

void prepareWindows()
{
    setenv ("DISPLAY", display().c_str(), 1);
    webtest::createWindowManagerAtoms();
    testdisplay::countXErrors();
}

const std::string& jackServer()
{
    if (! jackName.empty())
        return jackName;
    // The pid in the name keeps parallel test processes on separate servers.
    const std::string name = "vorreltest" + std::to_string (getpid());
    jackd = Process ({ "jackd", "--no-realtime", "-n", name, "-d", "dummy", "-r", "48000", "-p", "512" },
                     { "JACK_NO_AUDIO_RESERVATION=1" });
    // Up to 100 probes while jackd is alive. jack_wait -c exiting with 0 means the server answers.
    for (int i = 0; i < 100 && jackd.running(); ++i)
    {
        Process probe ({ "jack_wait", "-c" }, { "JACK_DEFAULT_SERVER=" + name });
        if (probe.wait (3000) == 0)
        {
            jackName = name;
            setenv ("JACK_DEFAULT_SERVER", name.c_str(), 1);
            return jackName;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    jackd.stop();
    throw std::runtime_error ("could not start jackd");
}

void stopServers()
{
    jackd.stop();
    jackName.clear();
}

juce::File scratchHome()
{
    // Created once per process, and getNonexistentChildFile keeps the name from clashing with an
    // existing folder.
    static juce::File home = [] {
        auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getNonexistentChildFile ("vorrel-host-test", "");
        dir.createDirectory();
        return dir;
    }();
    return home;
}

juce::File vst3Bundle() { return juce::File (VORREL_VST3_PATH); }
juce::File lv2Bundle() { return juce::File (VORREL_LV2_PATH); }
juce::File standaloneApp() { return juce::File (VORREL_STANDALONE_PATH); }

void pumpMessages (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

namespace
{
std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormat& format, const juce::String& id,
                                                 double rate, int block)
{
    juce::OwnedArray<juce::PluginDescription> types;
    // The first type found is used. With none, an empty pointer is returned. A creation error
    // fails the test, but the instance is still returned.
    format.findAllTypesForFile (types, id);
    if (types.isEmpty())
        return {};
    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], rate, block, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}
} // namespace

std::unique_ptr<juce::AudioPluginInstance> loadVst3 (double rate, int block)
{
    // One format object is kept for the whole process.
    static juce::VST3PluginFormat format;
    return load (format, vst3Bundle().getFullPathName(), rate, block);
}

std::unique_ptr<juce::AudioPluginInstance> loadLv2 (double rate, int block)
{
    static juce::LV2PluginFormat format;
    // An LV2 is found by its URI once its bundle's folder has been scanned.
    format.searchPathsForPlugins (juce::FileSearchPath (lv2Bundle().getParentDirectory().getFullPathName()), true, true);
    return load (format, VORREL_LV2_URI, rate, block);
}
} // namespace hosttest
