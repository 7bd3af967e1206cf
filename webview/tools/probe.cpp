// Prints the web view's figures on the current X display (run under Xvfb):
//   start   browser construction to the page's first event (median of 5 openings)
//   trip    an event to the page and its answer back (median of 10)
//   memory  proportional set size of the helper and WebKit's processes, per open browser
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "WebView.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace juce
{
// Declared here so the pump below can dispatch one pending message at a time.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
using Browser = vorrel::WebBrowserComponent;

// The page answers each "ping" event with a "pong" carrying the same payload, and emits "ready"
// once its script runs, so the first event marks a finished page load.
const char* const page = R"(<!doctype html><html><head></head><body style="background:#141712"><script>
const b = window.__JUCE__.backend;
b.addEventListener("ping", p => b.emitEvent("pong", p));
b.emitEvent("ready", {});
</script></body></html>)";

// Dispatches messages until done() holds; returns false once timeoutMs passes. When the call
// reports no message dispatched, it sleeps 1 ms instead of spinning.
template <typename Condition>
bool pumpUntil (Condition done, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }

    return true;
}

struct BrowserWindow : juce::Component
{
    // Both "ready" and "pong" increment the same referenced counter, so that int must outlive the
    // window.
    explicit BrowserWindow (int& events)
        : browser (Browser::Options {}
                       .withNativeIntegrationEnabled()
                       .withKeepPageLoadedWhenBrowserIsHidden()
                       .withResourceProvider ([] (const juce::String&)
                       {
                           // Copies the page without its terminating null; the provider ignores
                           // the requested path and serves this page for any URL.
                           std::vector<std::byte> data (std::strlen (page));
                           std::memcpy (data.data(), page, data.size());
                           return std::optional<Browser::Resource> (Browser::Resource { data, "text/html" });
                       })
                       .withEventListener ("ready", [&events] (juce::var) { ++events; })
                       .withEventListener ("pong", [&events] (juce::var) { ++events; }))
    {
        addAndMakeVisible (browser);
        // addToDesktop gives the component its own native window on the X display.
        addToDesktop (0);
        setBounds (0, 0, 1600, 1000);
        setVisible (true);
        browser.goToURL (Browser::getResourceProviderRoot());
    }

    void resized() override { browser.setBounds (getLocalBounds()); }

    Browser browser;
};

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    // For an even count this takes the upper middle element: with 10 values it returns index 5,
    // the sixth smallest.
    return v[v.size() / 2];
}

// Proportional set size in KiB of every process below this one.
long descendantsPssKiB()
{
    std::map<long, long> parentOf;

    if (auto* dir = opendir ("/proc"))
    {
        while (auto* e = readdir (dir))
        {
            // Non-numeric entries such as "self" or "." parse to 0 and are skipped by the pid > 0
            // test.
            const long pid = std::atol (e->d_name);
            std::ifstream f ("/proc/" + std::to_string (pid) + "/stat");
            std::string stat ((std::istreambuf_iterator<char> (f)), {});
            // The command name in parentheses may itself contain spaces or ')', so parsing starts
            // after the last ')', where the state and parent pid follow.
            const auto close = stat.rfind (')');

            if (pid > 0 && close != std::string::npos)
            {
                std::istringstream rest (stat.substr (close + 1));
                char state;
                long parent;
                rest >> state >> parent;
                parentOf[pid] = parent;
            }
        }

        closedir (dir);
    }

    long total = 0;

    for (auto& [pid, parent] : parentOf)
    {
        bool below = false;

        // Walks up the ancestors until reaching pid 1, a pid not in the map, or this process.
        for (long p = parent; p > 1 && ! below; p = parentOf.count (p) ? parentOf[p] : 0)
            below = p == getpid();

        if (! below)
            continue;

        std::ifstream f ("/proc/" + std::to_string (pid) + "/smaps_rollup");

        // smaps_rollup reports Pss in kB; the number after "Pss:" is summed.
        for (std::string line; std::getline (f, line);)
            if (line.rfind ("Pss:", 0) == 0)
                total += std::atol (line.c_str() + 4);
    }

    return total;
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    // As a host would: JUCE sets no X error handler outside its own applications.
    juce::XWindowSystem::getInstance();
    // A handler returning 0 lets X errors pass without ending the process.
    juce::X11Symbols::getInstance()->xSetErrorHandler ([] (::Display*, XErrorEvent*) { return 0; });

    int events = 0;

    std::vector<double> starts;

    for (int i = 0; i < 5; ++i)
    {
        events = 0;
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        // The window is destroyed at the end of each iteration, so every timing covers a fresh
        // browser.
        BrowserWindow window (events);
        // The timeout result is not checked; a run that times out records about 20000 ms.
        pumpUntil ([&] { return events > 0; });
        starts.push_back (juce::Time::getMillisecondCounterHiRes() - t0);
    }

    events = 0;
    BrowserWindow first (events);
    pumpUntil ([&] { return events > 0; });

    std::vector<double> trips;

    for (int i = 0; i < 10; ++i)
    {
        // Snapshot taken before emitting, so only the matching "pong" ends the wait.
        const auto before = events;
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        first.browser.emitEventIfBrowserIsVisible ("ping", i);
        pumpUntil ([&] { return events > before; });
        trips.push_back (juce::Time::getMillisecondCounterHiRes() - t0);
    }

    // A condition that is never true just pumps messages for one second before memory is read.
    pumpUntil ([] { return false; }, 1000);
    const auto one = descendantsPssKiB();

    int moreEvents = 0;
    // Its own counter keeps the first window's count apart.
    BrowserWindow second (moreEvents);
    pumpUntil ([&] { return moreEvents > 0; });
    pumpUntil ([] { return false; }, 1000);
    const auto two = descendantsPssKiB();

    std::printf ("start  %.0f ms (median of 5; each: ", median (starts));

    for (auto s : starts)
        std::printf ("%.0f ", s);

    // PSS totals are in KiB; dividing by 1024 gives MiB.
    std::printf (")\ntrip   %.2f ms (median of 10)\nmemory %.1f MiB PSS with one browser, %.1f MiB with two\n",
                 median (trips), one / 1024.0, two / 1024.0);
    return 0;
}
