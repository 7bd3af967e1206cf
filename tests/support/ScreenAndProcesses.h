// What the web view tests look at from outside: the X screen as an image, and the processes
// this test program has under it (the web view helper and WebKit's processes).
//
// For the screen, the including file defines JUCE_GUI_BASICS_INCLUDE_XHEADERS to 1 before any JUCE
// header, and includes GoogleTest before it (X11 defines macros such as None).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "TestDisplay.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace juce
{
// The message loop's own step, there whether or not modal loops are built in.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace webtest
{
#if JUCE_GUI_BASICS_INCLUDE_XHEADERS
// The whole screen, read through the program's own X connection (message thread only).
inline juce::Image captureScreen()
{
    auto* x = juce::X11Symbols::getInstance();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    if (display == nullptr)
        return {};

    x->xSync (display, False);
    const auto root = x->xRootWindow (display, x->xDefaultScreen (display));
    XWindowAttributes attributes;
    x->xGetWindowAttributes (display, root, &attributes);
    auto* image = x->xGetImage (display, root, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height,
                                AllPlanes, ZPixmap);

    if (image == nullptr)
        return {};

    juce::Image screen (juce::Image::RGB, attributes.width, attributes.height, false);

    if (image->bits_per_pixel == 32)
    {
        for (int y = 0; y < attributes.height; ++y)
        {
            const auto* row = reinterpret_cast<const uint32_t*> (image->data + y * image->bytes_per_line);

            for (int px = 0; px < attributes.width; ++px)
                screen.setPixelAt (px, y, juce::Colour ((juce::uint8) (row[px] >> 16), (juce::uint8) (row[px] >> 8),
                                                        (juce::uint8) row[px]));
        }
    }

    x->xDestroyImage (image);
    return screen;
}

// Stands for the host's X error handler while it lives: counts the BadWindow errors that reach it
// (with Xlib's default handler any of them would end the host) and passes every error on.
// Made before the web view opens, so the web view's own handler sits above it, as in a host.
class HostBadWindowErrors
{
public:
    HostBadWindowErrors()
    {
        juce::XWindowSystem::getInstance();
        count() = 0;
        previous() = juce::X11Symbols::getInstance()->xSetErrorHandler (handle);
    }

    ~HostBadWindowErrors() { juce::X11Symbols::getInstance()->xSetErrorHandler (previous()); }

    int badWindows() const { return count(); }

private:
    static int handle (::Display* display, XErrorEvent* error)
    {
        if (error->error_code == BadWindow)
            ++count();

        return previous() != nullptr ? previous() (display, error) : 0;
    }

    static int& count()
    {
        static int n = 0;
        return n;
    }

    static XErrorHandler& previous()
    {
        static XErrorHandler handler = nullptr;
        return handler;
    }
};
#endif

// A bare Xvfb has no window manager, so atoms JUCE only looks up (never creates) are missing, and
// JUCE's own requests then fail with BadAtom and blur the count of X errors. Creating them on the
// server before JUCE connects (as a window manager would have) keeps the count to real faults.
// The connection stays open: Xvfb forgets its atoms when its last client leaves.
inline void createWindowManagerAtoms()
{
    using Open = void* (*) (const char*);
    using Intern = unsigned long (*) (void*, const char*, int);
    static void* connection = nullptr;
    auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL);

    if (connection != nullptr || x11 == nullptr)
        return;

    auto open = (Open) dlsym (x11, "XOpenDisplay");
    auto intern = (Intern) dlsym (x11, "XInternAtom");

    if (open == nullptr || intern == nullptr || (connection = open (nullptr)) == nullptr)
        return;

    for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                        "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        intern (connection, name, 0);
}
inline bool saveScreen (const juce::Image& screen, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (screen, out);
}

inline bool near (juce::Colour a, juce::Colour b, int tolerance = 8)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

struct ProcessInfo
{
    pid_t pid;
    std::string command; // argv joined by spaces
    std::string name;    // the program's name as the kernel keeps it
    double cpuSeconds;   // user and system time so far
};

// A file of /proc read whole; empty when the process went away meanwhile (a read of a vanished
// process fails, and the standard streams would throw on that).
inline std::string readProcFile (const std::string& path)
{
    std::string text;
    const int fd = open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char chunk[4096];
    for (ssize_t got; (got = read (fd, chunk, sizeof (chunk))) > 0;)
        text.append (chunk, (size_t) got);
    close (fd);
    return text;
}

// What /proc/PID/stat says of a process: its parent, its name, whether it is a zombie, and the
// processor time it has used; nothing when it went away.
struct ProcStat
{
    pid_t parent = 0;
    std::string name;
    bool zombie = false;
    double cpuSeconds = 0;
};

inline std::optional<ProcStat> readProcStat (pid_t pid)
{
    const auto stat = readProcFile ("/proc/" + std::to_string (pid) + "/stat");
    const auto nameStart = stat.find ('('), afterName = stat.rfind (')');

    if (nameStart == std::string::npos || afterName == std::string::npos)
        return std::nullopt;

    // The fields after the name: state, parent, and eleven more up to utime and stime.
    std::istringstream rest (stat.substr (afterName + 1));
    std::vector<std::string> fields;
    for (std::string field; fields.size() < 13 && rest >> field;)
        fields.push_back (field);

    if (fields.size() < 13)
        return std::nullopt;

    ProcStat info;
    info.parent = (pid_t) std::atol (fields[1].c_str());
    info.name = stat.substr (nameStart + 1, afterName - nameStart - 1);
    info.zombie = fields[0] == "Z";
    info.cpuSeconds = (std::atof (fields[11].c_str()) + std::atof (fields[12].c_str())) / (double) sysconf (_SC_CLK_TCK);
    return info;
}

// Every living process below this one, except the subtree under `skip` (a display server, say).
inline std::vector<ProcessInfo> descendants (pid_t skip = 0)
{
    std::map<pid_t, pid_t> parentOf;
    std::map<pid_t, ProcStat> stats;

    if (auto* dir = opendir ("/proc"))
    {
        while (auto* entry = readdir (dir))
        {
            const auto pid = (pid_t) std::atol (entry->d_name);

            if (pid <= 0)
                continue;

            if (const auto stat = readProcStat (pid))
            {
                parentOf[pid] = stat->parent;
                stats[pid] = *stat;
            }
        }

        closedir (dir);
    }

    std::vector<ProcessInfo> found;

    for (const auto& [pid, parent] : parentOf)
    {
        bool below = false;

        for (auto p = parent; p > 1; p = parentOf.count (p) ? parentOf[p] : 0)
        {
            if (p == skip)
                break;

            if (p == getpid())
            {
                below = true;
                break;
            }
        }

        if (! below || pid == skip)
            continue;

        auto command = readProcFile ("/proc/" + std::to_string (pid) + "/cmdline");

        for (auto& c : command)
            if (c == '\0')
                c = ' ';

        const auto& stat = stats[pid];
        found.push_back ({ pid, (stat.zombie ? "<zombie> " : "") + command, stat.name, stat.cpuSeconds });
    }

    return found;
}

inline bool isZombie (pid_t pid)
{
    const auto stat = readProcStat (pid);
    return stat.has_value() && stat->zombie;
}

// The private X server the suite started below this process; 0 when there is none.
inline pid_t displayServer()
{
    for (const auto& p : descendants())
        if (p.command.rfind ("Xvfb", 0) == 0)
            return p.pid;

    return 0;
}

// Lets the message thread run until `done` holds or the time is up.
template <typename Condition>
bool pumpUntil (Condition done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    }

    return true;
}

// The same, with a block of audio rendered about every 10 ms, as a host's audio thread would.
template <typename Render, typename Condition>
bool pumpWithAudio (Render renderBlock, Condition done, int timeoutMs)
{
    double lastBlock = 0;
    return pumpUntil ([&] {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (now - lastBlock >= 10)
        {
            lastBlock = now;
            renderBlock();
        }
        return done();
    }, timeoutMs);
}
} // namespace webtest
