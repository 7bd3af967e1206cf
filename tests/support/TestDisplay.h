// A private Xvfb display for a test program: started on first use, kept for the rest of the
// process (the framework holds one X connection for its whole life, so a display must not
// end under it), and ended with the process. X errors are counted, not fatal, as under a host
// (the framework installs no handler outside its own applications; Xlib's default one exits).
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <csignal>
#include <dlfcn.h>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testdisplay
{
inline std::atomic<int>& xErrors()
{
    static std::atomic<int> count { 0 };
    return count;
}

// Through the loader, so that no X header meets the framework's own names.
inline void countXErrors()
{
    using Handler = int (*) (void* display, void* event);
    using SetHandler = Handler (*) (Handler);
    if (auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
        if (auto set = (SetHandler) dlsym (x11, "XSetErrorHandler"))
            set ([] (void*, void*) {
                ++xErrors();
                return 0;
            });
}

// The display's name (":N"), now in DISPLAY; empty when Xvfb could not be started.
inline const std::string& privateDisplay()
{
    static const std::string name = [] {
        // Xvfb picks a free display number itself and writes it to the pipe once it listens:
        // two test programs starting at once can then never end up on the same server.
        int fds[2];
        if (pipe (fds) != 0)
            return std::string();
        const auto pid = fork();
        if (pid == 0)
        {
            prctl (PR_SET_PDEATHSIG, SIGTERM);
            close (fds[0]);
            const auto fd = std::to_string (fds[1]);
            execlp ("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1200x24", "-nolisten", "tcp",
                    (char*) nullptr);
            _exit (127);
        }
        close (fds[1]);
        std::string number;
        char c;
        while (pid > 0 && read (fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close (fds[0]);
        if (pid <= 0 || number.empty() || waitpid (pid, nullptr, WNOHANG) != 0)
        {
            if (pid > 0)
            {
                kill (pid, SIGKILL);
                waitpid (pid, nullptr, 0);
            }
            return std::string();
        }
        const auto display = ":" + number;
        setenv ("DISPLAY", display.c_str(), 1);
        countXErrors();
        static const pid_t server = pid;
        std::atexit ([] {
            kill (server, SIGTERM);
            waitpid (server, nullptr, 0);
        });
        return display;
    }();
    return name;
}
} // namespace testdisplay
