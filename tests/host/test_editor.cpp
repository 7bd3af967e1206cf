// The editor window of the built plug-ins: opened by JUCE's hosting classes in this process (VST3,
// LV2) and by the standalone app, on the suite's Xvfb display. The page shows in it, follows its
// size, closing it leaves no web view process behind, and a killed web view harms no host.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "HostSupport.h"

#include "../support/ScreenAndProcesses.h"

#include <algorithm>
#include <csignal>
#include <iterator>
#include <thread>

using namespace hosttest;

namespace
{
enum class Format { vst3, lv2 };

// Web view processes below this one (the display server and its own children do not count).
std::vector<webtest::ProcessInfo> webViewProcesses()
{
    std::vector<webtest::ProcessInfo> found;

    for (auto& p : webtest::descendants (webtest::displayServer()))
        if (juce::String (p.command).contains ("vorrel-webview") || juce::String (p.command).contains ("WebKit"))
            found.push_back (p);

    return found;
}

juce::String describe (const std::vector<webtest::ProcessInfo>& processes)
{
    juce::StringArray lines;

    for (auto& p : processes)
        lines.add (juce::String (p.pid) + " " + p.command);

    return lines.joinIntoString ("\n");
}

// Sizes of every X window below `top`.
void collectWindowSizes (::Window top, std::vector<juce::Rectangle<int>>& sizes)
{
    auto* x = juce::X11Symbols::getInstance();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;

    if (x->xQueryTree (display, top, &root, &parent, &children, &count) == 0)
        return;

    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes;

        if (x->xGetWindowAttributes (display, children[i], &attributes) != 0)
            sizes.push_back ({ attributes.x, attributes.y, attributes.width, attributes.height });

        collectWindowSizes (children[i], sizes);
    }

    if (children != nullptr)
        x->xFree (children);
}

bool hasWindowOfSize (juce::Component& top, int width, int height)
{
    std::vector<juce::Rectangle<int>> sizes;

    if (auto* peer = top.getPeer())
        collectWindowSizes ((::Window) (juce::pointer_sized_uint) peer->getNativeHandle(), sizes);

    return std::any_of (sizes.begin(), sizes.end(), [&] (auto& r) { return r.getWidth() == width && r.getHeight() == height; });
}

// The page has drawn in that area: its own dark background (bare, under its canvases, or dimmed
// by its start screen) over a good part of it, with lighter text on it. The editor's own
// background alone, an empty X window (black) or an empty GTK window (light grey) do not count.
const juce::Colour pageBackgrounds[] { juce::Colour (0xff0c0e0b), juce::Colour (0xff080a07), juce::Colour (0xff070906) };

bool pageDrawnIn (juce::Rectangle<int> area)
{
    const auto screen = webtest::captureScreen();
    int page = 0, light = 0, samples = 0;

    for (int y = area.getY(); y < area.getBottom(); y += 2)
    {
        for (int x = area.getX(); x < area.getRight(); x += 2)
        {
            const auto c = screen.getPixelAt (x, y);
            page += std::any_of (std::begin (pageBackgrounds), std::end (pageBackgrounds),
                                 [&] (auto b) { return webtest::near (c, b, 3); }) ? 1 : 0;
            light += c.getBrightness() > 0.12f ? 1 : 0;
            ++samples;
        }
    }

    return page > samples / 4 && light > 0;
}

class EditorInHost : public ::testing::TestWithParam<Format>
{
protected:
    static void SetUpTestSuite()
    {
        prepareWindows();
    }

    void SetUp() override
    {
        plugin = GetParam() == Format::vst3 ? loadVst3 (48000, 512) : loadLv2 (48000, 512);
        ASSERT_NE (plugin, nullptr);
    }

    void open()
    {
        editor.reset (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
    }

    void close()
    {
        if (editor != nullptr)
            plugin->editorBeingDeleted (editor.get());

        editor.reset();
        pumpMessages (50);
    }

    void TearDown() override
    {
        close();
        plugin.reset();
    }

    bool waitForPage()
    {
        return webtest::pumpUntil ([&] { return pageDrawnIn ({ 0, 0, 600, 400 }); }, 20000);
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

TEST_P (EditorInHost, ShowsThePageAndFollowsTheWindowSize)
{
    open();
    EXPECT_EQ (editor->getWidth(), 1600);
    EXPECT_EQ (editor->getHeight(), 1000);
    ASSERT_TRUE (waitForPage());

    // The web view runs beside the plug-in binary, inside the bundle.
    const auto bundle = GetParam() == Format::vst3 ? vst3Bundle() : lv2Bundle();
    const auto processes = webViewProcesses();
    EXPECT_TRUE (describe (processes).contains (bundle.getFullPathName())) << describe (processes);

    webtest::saveScreen (webtest::captureScreen(),
                         scratchHome().getParentDirectory().getChildFile (GetParam() == Format::vst3 ? "editor-vst3.png" : "editor-lv2.png"));

    // The embedded page window follows the editor's size. JUCE's LV2 hosting does not pass a
    // host-side resize on to the plug-in's window, so only the VST3 can be resized from here.
    EXPECT_TRUE (webtest::pumpUntil ([&] { return hasWindowOfSize (*editor, 1600, 1000); }, 5000));

    if (GetParam() != Format::vst3)
        return;

    editor->setSize (1200, 800);
    EXPECT_TRUE (webtest::pumpUntil ([&] { return hasWindowOfSize (*editor, 1200, 800); }, 5000));
    EXPECT_FALSE (hasWindowOfSize (*editor, 1600, 1000));
}

TEST_P (EditorInHost, ClosingLeavesNoWebViewProcess)
{
    open();
    ASSERT_TRUE (waitForPage());
    EXPECT_GE (webViewProcesses().size(), 4u) << describe (webViewProcesses());

    close();
    EXPECT_TRUE (webViewProcesses().empty()) << describe (webViewProcesses());
}

TEST_P (EditorInHost, KillingTheWebViewLeavesTheHostRunning)
{
    webtest::HostBadWindowErrors host;
    open();
    ASSERT_TRUE (waitForPage());

    for (auto& p : webViewProcesses())
        if (juce::String (p.command).contains ("--view"))
            kill (p.pid, SIGKILL);

    // All of the web view ends and is reaped; the editor stays, showing its own background.
    EXPECT_TRUE (webtest::pumpUntil ([] { return webViewProcesses().empty(); }, 10000)) << describe (webViewProcesses());
    EXPECT_TRUE (webtest::pumpUntil ([] { return ! pageDrawnIn ({ 0, 0, 600, 400 }); }, 5000));
    EXPECT_EQ (host.badWindows(), 0); // none reached the host's handler

    // The host goes on: the plug-in still plays.
    juce::AudioBuffer<float> buffer (plugin->getTotalNumOutputChannels(), 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    plugin->prepareToPlay (48000, 512);

    for (int i = 0; i < 20; ++i)
    {
        plugin->processBlock (buffer, midi);
        midi.clear();
    }

    EXPECT_GT (buffer.getMagnitude (0, 0, 512), 0.0f);

    // A fresh window brings a fresh web view.
    close();
    open();
    EXPECT_TRUE (waitForPage());
}

INSTANTIATE_TEST_SUITE_P (Formats, EditorInHost, ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return std::string (info.param == Format::vst3 ? "VST3" : "LV2"); });

// The standalone app on the suite's display, with a private home.
Process startStandalone()
{
    setenv ("DISPLAY", display().c_str(), 1);
    testdisplay::countXErrors();
    const auto home = scratchHome().getFullPathName().toStdString();
    return Process ({ standaloneApp().getFullPathName().toStdString() },
                    { "DISPLAY=" + display(), "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                      "XDG_DATA_HOME=" + home + "/.local/share" });
}

bool allEnded (const std::vector<webtest::ProcessInfo>& processes)
{
    for (auto& p : processes)
        if (kill (p.pid, 0) == 0 && ! webtest::isZombie (p.pid))
            return false;

    return true;
}

TEST (StandaloneEditor, ShowsThePageAndItsWebViewEndsWithTheApp)
{
    auto app = startStandalone();

    // The web view starts beside the app and the page draws in the app's window.
    ASSERT_TRUE (webtest::pumpUntil ([] { return webViewProcesses().size() >= 4; }, 20000)) << describe (webViewProcesses());
    const auto helper = standaloneApp().getParentDirectory().getChildFile ("vorrel-webview").getFullPathName();
    EXPECT_TRUE (describe (webViewProcesses()).contains (helper)) << describe (webViewProcesses());
    // The app's window sits in the middle of the screen: its content, below the title bar.
    EXPECT_TRUE (webtest::pumpUntil ([] { return pageDrawnIn ({ 170, 130, 1500, 900 }); }, 20000));
    webtest::saveScreen (webtest::captureScreen(), scratchHome().getParentDirectory().getChildFile ("editor-standalone.png"));

    const auto running = webViewProcesses();
    app.stop (5000);
    EXPECT_TRUE (webtest::pumpUntil ([&] { return allEnded (running); }, 10000)) << describe (running);
}

TEST (StandaloneEditor, SurvivesItsWebViewBeingKilled)
{
    auto app = startStandalone();
    ASSERT_TRUE (webtest::pumpUntil ([] { return webViewProcesses().size() >= 4; }, 20000)) << describe (webViewProcesses());

    for (auto& p : webViewProcesses())
        if (juce::String (p.command).contains ("--view"))
            kill (p.pid, SIGKILL);

    EXPECT_TRUE (webtest::pumpUntil ([] { return webViewProcesses().empty(); }, 10000)) << describe (webViewProcesses());
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    EXPECT_TRUE (app.running());
}
} // namespace
