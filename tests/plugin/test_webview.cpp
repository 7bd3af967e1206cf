// The web view layer on its own, with a test page, on the test program's private Xvfb display: the page shows,
// events travel both ways, resources arrive with their type, the view follows the component's size,
// closing leaves no process behind, a killed helper is survived, local storage persists.
#include <gtest/gtest.h>

// Defined before the web view header so that JUCE's GUI module also brings in its X11
// declarations.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "WebView.h"

#include "../support/ScreenAndProcesses.h"

#include <csignal>
#include <sys/wait.h>

namespace
{
using Browser = vorrel::WebBrowserComponent;

// These colours match the test page's CSS (page background and the 100 px box) and the window's
// own paint colour. Sampling screen pixels against them tells which layer is showing: the page, or
// the window behind it.
const juce::Colour pageColour (0xff2050d0), boxColour (0xfff0c020), holderColour (0xff141712);

// The page answers each event from the host. Two "ping" listeners echo the payload, and the second
// removes itself after its first call. "store" writes local storage. "nest" posts raw text past
// emitEvent. "fetch" reports the status, type and text, or failed. On load it emits "ready" with
// the initialisation data, its size and the stored value.
const char* const testPage = R"(<!doctype html>
<html><head><style>body { margin: 0; background: #2050d0 }</style></head>
<body><div style="position:absolute; left:0; top:0; width:100px; height:100px; background:#f0c020"></div>
<script>
const backend = window.__JUCE__.backend;
const init = window.__JUCE__.initialisationData;
backend.addEventListener("ping", p => backend.emitEvent("pong", p));
const once = backend.addEventListener("ping", p => { backend.emitEvent("pongOnce", p); backend.removeEventListener(once); });
backend.addEventListener("store", p => { localStorage.setItem("k", p); backend.emitEvent("stored", p); });
// Any script in a page can post raw text: here arrays nested `depth` deep, then a "pong" behind them.
backend.addEventListener("nest", depth => {
    window.webkit.messageHandlers.vrweb.postMessage('{"eventId":"deep","payload":' + "[".repeat(depth) + "]".repeat(depth) + "}");
    backend.emitEvent("pong", { nested: depth });
});
backend.addEventListener("fetch", path => fetch(path)
    .then(r => r.text().then(text => backend.emitEvent("fetched", { status: r.status, type: r.headers.get("Content-Type"), text })))
    .catch(e => backend.emitEvent("fetched", { failed: true })));
window.addEventListener("resize", () => backend.emitEvent("resized", { width: innerWidth, height: innerHeight }));
backend.emitEvent("ready", { init, width: innerWidth, height: innerHeight, stored: localStorage.getItem("k") });
</script></body></html>)";

// Data folders of the suite's own, so the web view's storage starts empty and stays private.
struct DataFolders
{
    // A fresh temporary folder; the data and cache folders both live under it and are deleted with
    // it.
    juce::File home;

    void create()
    {
        // getNonexistentChildFile picks a name that does not exist yet, so a run never reuses
        // storage left by another.
        home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vorrel-webview-test", "");
        home.createDirectory();
        // Set before any view is created, with overwrite on. These variables point the web view's
        // data and cache here.
        setenv ("XDG_DATA_HOME", home.getChildFile ("data").getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CACHE_HOME", home.getChildFile ("cache").getFullPathName().toRawUTF8(), 1);
    }

    void remove()
    {
        // The variables are cleared before the folder is deleted, so nothing later in the process
        // is pointed at a folder that is gone.
        unsetenv ("XDG_DATA_HOME");
        unsetenv ("XDG_CACHE_HOME");
        home.deleteRecursively();
    }
};

// One instance for the whole suite. Every window in a test run shares this storage, which lets
// local storage outlive a window.
DataFolders folders;

// The component as an editor would hold it: inside a window whose own background is the editor's.
struct Window : juce::Component
{
    // A top-level window at the screen's origin, 800 by 600. Window coordinates therefore equal
    // screen coordinates in the pixel checks, and (900, 700) lies outside it.
    Window (const Browser::Options& options) : browser (options)
    {
        addAndMakeVisible (browser);
        setOpaque (true);
        addToDesktop (0);
        setBounds (0, 0, 800, 600);
        setVisible (true);
    }

    // This colour shows wherever the browser draws nothing, for example once its helper has been
    // killed.
    void paint (juce::Graphics& g) override { g.fillAll (holderColour); }
    // The browser always fills the window, so resizing the window is what resizes the page.
    void resized() override { browser.setBounds (getLocalBounds()); }

    Browser browser;
};

class WebViewTest : public ::testing::Test
{
protected:
    // Runs once per suite, not per test, so the storage folder persists between the tests'
    // windows.
    static void SetUpTestSuite() { folders.create(); }
    static void TearDownTestSuite() { folders.remove(); }

    void SetUp() override
    {
        // An assertion in SetUp ends the test before any window is made when no private display is
        // available.
        ASSERT_FALSE (testdisplay::privateDisplay().empty()) << "no Xvfb";
        webtest::createWindowManagerAtoms();
    }

    // "list" is given twice on purpose. The page receives each initialisation key as an array of
    // every value given, e.g. {"inDaw": [true], "list": [1, "two"]}.
    Browser::Options options (bool inDaw = true)
    {
        auto o = Browser::Options {}
                     .withNativeIntegrationEnabled()
                     .withInitialisationData ("inDaw", inDaw)
                     .withInitialisationData ("list", 1)
                     .withInitialisationData ("list", "two")
                     .withKeepPageLoadedWhenBrowserIsHidden()
                     .withResourceProvider ([this] (const juce::String& path) { return serve (path); });

        // Each listener appends its name and payload in arrival order. take and seen search this
        // list, and the listeners capture the fixture, so events arrive only while it lives.
        for (auto id : { "ready", "pong", "pongOnce", "stored", "fetched", "resized", "deep" })
            o = o.withEventListener (id, [this, id] (juce::var payload) { events.push_back ({ id, payload }); });

        return o;
    }

    // Records every path asked for, query included. The root and /index.html give the page, and
    // /data.json matches with any query. Everything else returns nullopt, and the page's fetch
    // then takes its failed branch.
    std::optional<Browser::Resource> serve (const juce::String& path)
    {
        requested.add (path);
        const auto bytes = [] (const std::string& text)
        {
            // The text is copied byte for byte with no terminator; the resource's length is the
            // text's length.
            std::vector<std::byte> data (text.size());
            std::memcpy (data.data(), text.data(), text.size());
            return data;
        };

        if (path == "/" || path == "/index.html")
            return Browser::Resource { bytes (testPage), "text/html" };

        if (path.upToFirstOccurrenceOf ("?", false, false) == "/data.json")
            return Browser::Resource { bytes (R"({"a":1})"), "application/json" };

        return std::nullopt;
    }

    // Waits for the next event of that name and takes it off the list.
    juce::var take (const juce::String& id, int timeoutMs = 20000)
    {
        // Pumps the message loop until a matching event appears and erases only the first match,
        // so later events of the same name wait for the next take. On timeout it records a failure
        // and returns a void var, whose fields read as defaults.
        std::optional<juce::var> found;
        webtest::pumpUntil ([&]
        {
            for (auto it = events.begin(); it != events.end(); ++it)
            {
                if (it->first == id)
                {
                    found = it->second;
                    events.erase (it);
                    return true;
                }
            }

            return false;
        }, timeoutMs);

        EXPECT_TRUE (found.has_value()) << "no \"" << id << "\" event";
        return found.value_or (juce::var());
    }

    bool seen (const juce::String& id) const
    {
        // Does not pump: it sees only events already delivered.
        return std::any_of (events.begin(), events.end(), [&] (auto& e) { return e.first == id; });
    }

    static juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
    {
        // Wrapping the raw object in the returned var hands it to the var's reference count.
        auto* o = new juce::DynamicObject();

        for (auto& [name, value] : members)
            o->setProperty (name, value);

        return o;
    }

    void open (Window& window)
    {
        // The provider root is served by serve as "/", i.e. the test page.
        window.browser.goToURL (Browser::getResourceProviderRoot());
    }

    std::vector<std::pair<juce::String, juce::var>> events;
    juce::StringArray requested;
};

TEST_F (WebViewTest, PageShowsAndEventsTravelBothWays)
{
    Window window (options (true));
    open (window);

    // Sent before the page exists: held until it has loaded, then delivered.
    window.browser.emitEventIfBrowserIsVisible ("ping", object ({ { "early", true } }));

    // Even the single value for inDaw arrives wrapped in an array.
    const auto ready = take ("ready");
    EXPECT_EQ (juce::JSON::toString (ready["init"], true), R"({"inDaw": [true], "list": [1, "two"]})");
    EXPECT_EQ ((int) ready["width"], 800);
    // The ping emitted before loading reaches both ping listeners once the page is up.
    EXPECT_TRUE ((bool) take ("pong")["early"]);
    EXPECT_TRUE ((bool) take ("pongOnce")["early"]);

    // Text that would end a script or a string if it were pasted into one unescaped.
    const juce::String awkward = "</script><!--<script> \"quote\" \\ back \u2028 line \xc3\xa9";
    // The void var in the list travels as null. The JSON round trip must come back identical, text
    // and all.
    auto payload = object ({ { "text", awkward }, { "n", 2.5 }, { "list", juce::Array<juce::var> { 1, "x", juce::var() } } });
    window.browser.emitEventIfBrowserIsVisible ("ping", payload);
    const auto pong = take ("pong");
    EXPECT_EQ (pong["text"].toString(), awkward);
    EXPECT_EQ (juce::JSON::toString (pong, true), juce::JSON::toString (payload, true));

    // The one-shot listener removed itself; the other one still answers.
    webtest::pumpUntil ([] { return false; }, 200);
    // The second ping would have produced another pongOnce had the one-shot listener stayed.
    EXPECT_FALSE (seen ("pongOnce"));

    const auto screen = webtest::captureScreen();
    ASSERT_TRUE (screen.isValid());
    webtest::saveScreen (screen, juce::File::getCurrentWorkingDirectory().getChildFile ("webview-layer.png"));
    // (50, 50) lies in the page's yellow box and (400, 300) on its blue background. Outside the
    // window the display shows black.
    EXPECT_TRUE (webtest::near (screen.getPixelAt (50, 50), boxColour)) << screen.getPixelAt (50, 50).toDisplayString (false);
    EXPECT_TRUE (webtest::near (screen.getPixelAt (400, 300), pageColour)) << screen.getPixelAt (400, 300).toDisplayString (false);
    EXPECT_TRUE (webtest::near (screen.getPixelAt (900, 700), juce::Colours::black)); // outside the window
}

TEST_F (WebViewTest, InitialisationDataHoldsFalseAsAnArray)
{
    Window window (options (false));
    open (window);
    // A lone false is still wrapped in an array, not dropped or sent bare.
    EXPECT_EQ (juce::JSON::toString (take ("ready")["init"]["inDaw"], true), "[false]");
}

TEST_F (WebViewTest, ResourcesArriveWithTheirTypeAndPath)
{
    Window window (options());
    open (window);
    take ("ready");

    // The relative path resolves against the page's root to /data.json?v=1.0. serve ignores the
    // query for matching but records the path whole.
    window.browser.emitEventIfBrowserIsVisible ("fetch", "data.json?v=1.0");
    const auto fetched = take ("fetched");
    EXPECT_EQ ((int) fetched["status"], 200);
    EXPECT_EQ (fetched["type"].toString(), "application/json");
    EXPECT_EQ (fetched["text"].toString(), R"({"a":1})");
    EXPECT_TRUE (requested.contains ("/data.json?v=1.0")) << requested.joinIntoString (" ");
    // The first navigation asked for the root itself.
    EXPECT_TRUE (requested.contains ("/")) << requested.joinIntoString (" ");

    window.browser.emitEventIfBrowserIsVisible ("fetch", "deep/missing.css");
    EXPECT_TRUE ((bool) take ("fetched")["failed"]);
    EXPECT_TRUE (requested.contains ("/deep/missing.css"));
}

// Parsing recurses once per level: an event nested deep enough to exhaust the message thread's
// stack is dropped unread, while one nested as deep as a message sensibly goes still arrives.
TEST_F (WebViewTest, EventsNestedTooDeepToParseAreDropped)
{
    Window window (options());
    open (window);
    take ("ready");

    // Counts levels by following each array's first element until a non-array or an empty array.
    const auto depthOf = [] (const juce::var& payload)
    {
        int depth = 0;
        // For 100 levels: 100 nested arrays, the innermost empty, gives 100.
        for (auto* v = &payload; v != nullptr && v->isArray(); v = v->size() > 0 ? &(*v)[0] : nullptr)
            ++depth;
        return depth;
    };

    // At 200000 levels the deep message is dropped. The pong the page sends right after still
    // arrives, so the channel keeps working.
    window.browser.emitEventIfBrowserIsVisible ("nest", 200000);
    EXPECT_EQ ((int) take ("pong")["nested"], 200000);
    EXPECT_FALSE (seen ("deep"));

    // A depth of 100 passes through whole.
    window.browser.emitEventIfBrowserIsVisible ("nest", 100);
    EXPECT_EQ (depthOf (take ("deep")), 100);
    EXPECT_EQ ((int) take ("pong")["nested"], 100);
}

TEST_F (WebViewTest, PageFollowsTheComponentsSize)
{
    Window window (options());
    open (window);
    take ("ready");

    // Intermediate sizes may be reported first. The loop takes each one and stops at the first
    // reporting 1000 by 700; the last taken stays in resized.
    window.setSize (1000, 700);
    juce::var resized;
    webtest::pumpUntil ([&]
    {
        while (seen ("resized"))
        {
            resized = take ("resized");

            if ((int) resized["width"] == 1000 && (int) resized["height"] == 700)
                return true;
        }

        return false;
    }, 10000);

    EXPECT_EQ ((int) resized["width"], 1000);
    EXPECT_EQ ((int) resized["height"], 700);

    // Gives the view time to paint. (990, 690) lies inside the page only once it has grown.
    webtest::pumpUntil ([] { return false; }, 300);
    const auto screen = webtest::captureScreen();
    EXPECT_TRUE (webtest::near (screen.getPixelAt (990, 690), pageColour)) << screen.getPixelAt (990, 690).toDisplayString (false);
}

TEST_F (WebViewTest, HiddenBrowserDropsEvents)
{
    Window window (options());
    open (window);
    take ("ready");

    // Unlike the event sent before loading, one sent while hidden is discarded, not held.
    window.browser.setVisible (false);
    window.browser.emitEventIfBrowserIsVisible ("ping", "while hidden");
    window.browser.setVisible (true);
    window.browser.emitEventIfBrowserIsVisible ("ping", "shown again");

    EXPECT_EQ (take ("pong").toString(), "shown again");
    webtest::pumpUntil ([] { return false; }, 200);
    // No second pong: the hidden ping is never delivered late.
    EXPECT_FALSE (seen ("pong"));
}

TEST_F (WebViewTest, ClosingLeavesNoProcessBehind)
{
    {
        Window window (options());
        open (window);
        take ("ready");

        // Every process under the private display server, including the view and WebKit's.
        const auto running = webtest::descendants (webtest::displayServer());
        juce::StringArray commands;

        for (auto& p : running)
            commands.add (p.command);

        // The supervisor, the view and WebKit's web and network processes.
        EXPECT_GE (running.size(), 4u) << commands.joinIntoString ("\n");
        EXPECT_TRUE (commands.joinIntoString ("\n").contains ("--view"));
    }

    const auto left = webtest::descendants (webtest::displayServer());
    // The message is evaluated only on failure, that is when left has a front element.
    EXPECT_TRUE (left.empty()) << left.front().command;
}

TEST_F (WebViewTest, ClosingEndsAWebKitProcessThatWouldNotEndByItself)
{
    // If several web processes match, the last one listed is stopped.
    pid_t stuck = 0;
    {
        Window window (options());
        open (window);
        take ("ready");

        // A stopped web process never reads the end of its connection to the view.
        for (auto& p : webtest::descendants (webtest::displayServer()))
            if (juce::String (p.command).contains ("WebKitWebProcess"))
                stuck = p.pid;
        ASSERT_NE (stuck, 0);
        // A stopped process cannot respond to the view closing, so only the closing code can end
        // it.
        kill (stuck, SIGSTOP);
    }

    // A process is gone once its /proc entry disappears.
    const auto gone = [stuck] { return ! juce::File ("/proc/" + juce::String (stuck)).exists(); };
    EXPECT_TRUE (webtest::pumpUntil (gone, 8000));
    if (! gone())
        kill (stuck, SIGKILL);
    EXPECT_TRUE (webtest::descendants (webtest::displayServer()).empty());
}

TEST_F (WebViewTest, KilledHelperIsSurvivedAndRestartedByTheNextNavigation)
{
    webtest::HostBadWindowErrors host;
    Window window (options());
    open (window);
    take ("ready");


    // Kills the view helper itself; its WebKit children are left to end on their own.
    for (auto& p : webtest::descendants (webtest::displayServer()))
        if (juce::String (p.command).contains ("--view"))
            kill (p.pid, SIGKILL);

    // Everything under the helper ends and is reaped; the window shows its own background again.
    EXPECT_TRUE (webtest::pumpUntil ([] { return webtest::descendants (webtest::displayServer()).empty(); }, 10000))
        << [] { std::string left; for (auto& p : webtest::descendants (webtest::displayServer())) left += "\n" + std::to_string (p.pid) + " " + p.command; return left; }();
    // Waits for a repaint. The box area now shows the window's colour, since the page is gone.
    webtest::pumpUntil ([] { return false; }, 300);
    auto screen = webtest::captureScreen();
    EXPECT_TRUE (webtest::near (screen.getPixelAt (50, 50), holderColour)) << screen.getPixelAt (50, 50).toDisplayString (false);

    // The embedding still addressed the vanished window; none of that reached the host's handler.
    EXPECT_EQ (host.badWindows(), 0);

    // Events for a dead page go nowhere and harm nothing.
    window.browser.emitEventIfBrowserIsVisible ("ping", "nobody");

    // A fresh navigation starts a new helper. The page loads, answers pings and draws its box
    // again.
    open (window);
    take ("ready");
    window.browser.emitEventIfBrowserIsVisible ("ping", "again");
    EXPECT_EQ (take ("pong").toString(), "again");
    webtest::pumpUntil ([] { return false; }, 300);
    screen = webtest::captureScreen();
    EXPECT_TRUE (webtest::near (screen.getPixelAt (50, 50), boxColour)) << screen.getPixelAt (50, 50).toDisplayString (false);
}

TEST_F (WebViewTest, LocalStoragePersistsBetweenTwoOpenings)
{
    // A random value, so a stored value from any other run cannot match.
    const auto value = "kept " + juce::String (juce::Random::getSystemRandom().nextInt64());
    {
        Window window (options());
        open (window);
        take ("ready");
        window.browser.emitEventIfBrowserIsVisible ("store", value);
        EXPECT_EQ (take ("stored").toString(), value);
    }

    // A second window after the first has closed reads the same storage, reported in "ready".
    Window window (options());
    open (window);
    EXPECT_EQ (take ("ready")["stored"].toString(), value);
}
} // namespace
