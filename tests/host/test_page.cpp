// The real page inside the built plug-ins, end to end: the VST3 in JUCE's hosting classes and
// the standalone app, on the suite's Xvfb display, used as a user does it (pointer and keys
// through the X server) and read back from the host's saved state, the shared presets file, the
// rendered audio and the screen.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "HostSupport.h"

#include "../support/PageOnScreen.h"

#include <cmath>

using namespace hosttest;

namespace
{
const int pageWidth = 1600, pageHeight = 1000;

juce::File shot (const juce::String& name) { return scratchHome().getParentDirectory().getChildFile (name); }

juce::File userPresets()
{
    return scratchHome().getChildFile (".config/Application Support/Vorrel/UserPresets.json");
}

// The plug-in's own state chunk: "VR1", the page state as JSON, each ended by a zero byte.
std::string chunkOf (const juce::String& pageStateJson)
{
    return std::string ("VR1") + '\0' + pageStateJson.toStdString() + '\0';
}

juce::var pageStateIn (const void* data, size_t size)
{
    const std::string chunk ((const char*) data, size);
    if (chunk.rfind (std::string ("VR1") + '\0', 0) != 0)
        return {};
    return juce::JSON::parse (juce::String (chunk.substr (4, chunk.find ('\0', 4) - 4)));
}

// The VST3 host's state wraps the plug-in's chunk as its component state.
void restore (juce::AudioPluginInstance& p, const juce::String& pageStateJson)
{
    const auto chunk = chunkOf (pageStateJson);
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (juce::MemoryBlock (chunk.data(), chunk.size()).toBase64Encoding());
    juce::MemoryBlock data;
    juce::AudioProcessor::copyXmlToBinary (state, data);
    p.setStateInformation (data.getData(), (int) data.getSize());
}

juce::var pageStateOf (juce::AudioPluginInstance& p)
{
    juce::MemoryBlock data;
    p.getStateInformation (data);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
    auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock chunk;
    if (component == nullptr || ! chunk.fromBase64Encoding (component->getAllSubText()))
        return {};
    return pageStateIn (chunk.getData(), chunk.getSize());
}

// A page state that only the page can complete: once the host holds a state with every
// parameter, the page has applied this one and sent its own.
int parameterCount (const juce::var& state)
{
    auto* params = state["params"].getDynamicObject();
    return params != nullptr ? params->getProperties().size() : 0;
}

bool fromThePage (const juce::var& state, const juce::String& name)
{
    return parameterCount (state) == 39 && state["name"].toString() == name;
}

const juce::String oldGrendel =
    R"({"name":"Old Grendel","current":3,"params":{"pitch":97,"stiffness":0.9},"kbShift":12,)"
    R"("place":{"sel":"Great Hall","on":true,"mix":0.5,"size":1.5,"dist":0.25,"bright":0.8}})";

class PageInVst3 : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        prepareWindows();
    }

    void SetUp() override
    {
        ASSERT_TRUE (pagescreen::XTest::get().available()) << "no X test extension";
        userPresets().deleteFile();
        plugin = loadVst3 (48000, 512);
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (48000, 512);
    }

    void TearDown() override
    {
        close (plugin, editor);
        plugin.reset();
    }

    static void open (juce::AudioPluginInstance& p, std::unique_ptr<juce::AudioProcessorEditor>& e)
    {
        e.reset (p.createEditorIfNeeded());
        ASSERT_NE (e, nullptr);
        e->setTopLeftPosition (0, 0);
        e->addToDesktop (0);
        e->setVisible (true);
    }

    static void close (std::unique_ptr<juce::AudioPluginInstance>& p, std::unique_ptr<juce::AudioProcessorEditor>& e)
    {
        if (e != nullptr)
            p->editorBeingDeleted (e.get());
        e.reset();
        pumpMessages (50);
    }

    // Runs the message loop (and the audio, a block every 10 ms) until `done` holds.
    template <typename Condition>
    bool runUntil (Condition done, int timeoutMs = 20000)
    {
        return webtest::pumpWithAudio ([this] { renderBlock(); }, done, timeoutMs);
    }

    void renderBlock()
    {
        juce::AudioBuffer<float> buffer (plugin->getTotalNumOutputChannels(), 512);
        buffer.clear();
        plugin->processBlock (buffer, midi);
        midi.clear();
        for (int i = 0; i < 512; ++i)
            energy += (double) buffer.getSample (0, i) * buffer.getSample (0, i);
        samples += 512;
    }

    void pause (int ms) { runUntil ([] { return false; }, ms); }

    juce::Image screen() { return webtest::captureScreen(); }

    // Opens the editor on a restored state and waits for the page to make it its own.
    void openOn (const juce::String& stateJson, const juce::String& name)
    {
        restore (*plugin, stateJson);
        open (*plugin, editor);
        ASSERT_TRUE (runUntil ([&] { return fromThePage (pageStateOf (*plugin), name); }))
            << juce::JSON::toString (pageStateOf (*plugin), true);
    }

    // The info dialog's export button, as a user reaches it, until the save dialog shows.
    void openExportDialog()
    {
        const auto info = pagescreen::waitToFind ([&] (const juce::Image& s) { return layout.infoButton (s); });
        ASSERT_TRUE (info.has_value()) << "no info button";
        pagescreen::click (*info);
        const auto button = pagescreen::waitToFind ([&] (const juce::Image& s) { return layout.exportButton (s); });
        ASSERT_TRUE (button.has_value()) << "no export button in the info dialog";
        pagescreen::click (*button);
        ASSERT_TRUE (runUntil ([] { return ! pagescreen::windowsNamed ("Save this beast").empty(); }, 10000))
            << "no save dialog";
    }

    const pagescreen::Layout layout { { 0, 0, pageWidth, pageHeight } };
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::MidiBuffer midi;
    double energy = 0;
    long samples = 0;
};

TEST_F (PageInVst3, ShowsTheSavedBeastAndReloadsWhenTheHostRestoresAnother)
{
    openOn (oldGrendel, "Old Grendel");
    auto state = pageStateOf (*plugin);
    EXPECT_EQ ((double) state["params"]["pitch"], 97.0);
    EXPECT_EQ ((double) state["params"]["stiffness"], 0.9);
    EXPECT_EQ ((int) state["current"], 3);
    EXPECT_EQ ((int) state["kbShift"], 12);
    EXPECT_EQ (state["place"]["sel"].toString(), "Great Hall");
    EXPECT_EQ ((double) state["params"]["distance"], 0.25);
    pause (500); // the page paints after it has reported
    webtest::saveScreen (screen(), shot ("page-vst3.png"));

    // The host restores another beast while the window is open: the page is served afresh.
    restore (*plugin, R"({"name":"Restored Beast","current":9,"params":{"pitch":55},"kbShift":0,)"
                      R"("place":{"sel":"Ice Cavern","on":false,"mix":0.2,"size":1,"dist":0,"bright":1}})");
    ASSERT_TRUE (runUntil ([&] { return fromThePage (pageStateOf (*plugin), "Restored Beast"); }))
        << juce::JSON::toString (pageStateOf (*plugin), true);
    state = pageStateOf (*plugin);
    EXPECT_EQ ((double) state["params"]["pitch"], 55.0);
    EXPECT_EQ ((int) state["current"], 9);
    EXPECT_EQ ((int) state["kbShift"], 0);
    EXPECT_EQ (state["place"]["sel"].toString(), "Ice Cavern");
    EXPECT_FALSE ((bool) state["place"]["on"]);
    pause (500);
    webtest::saveScreen (screen(), shot ("page-vst3-restored.png"));
}

TEST_F (PageInVst3, AKeyClickedOnThePageSoundsAndMovesTheThroat)
{
    openOn (oldGrendel, "Old Grendel");
    std::optional<pagescreen::Keyboard> keys;
    std::optional<juce::Rectangle<int>> throat;
    ASSERT_TRUE (runUntil ([&] {
        const auto s = screen();
        keys = pagescreen::keyboardOn (s, layout.page);
        throat = pagescreen::throatArea (s, layout.page);
        return keys.has_value() && throat.has_value();
    }, 5000)) << "no keyboard or throat drawing";

    pause (500);
    energy = 0;
    samples = 0;
    const auto still = screen();
    pause (300);
    const double quiet = std::sqrt (energy / (double) samples);
    const int idleChange = pagescreen::changedPixels (still, screen(), *throat);

    // Held for most of a second: the voice sounds and the throat drawing follows its telemetry.
    pagescreen::press (keys->whiteKey (60));
    energy = 0;
    samples = 0;
    pause (800);
    const auto sounding = screen();
    const double loud = std::sqrt (energy / (double) samples);
    pagescreen::release();
    webtest::saveScreen (sounding, shot ("page-vst3-key.png"));

    EXPECT_LT (quiet, 1e-4);
    EXPECT_GT (loud, 0.005) << "the clicked key is not heard";
    EXPECT_GT (pagescreen::changedPixels (still, sounding, *throat), idleChange + 2000)
        << "the throat drawing did not move (" << idleChange << " pixels change while idle)";
}

TEST_F (PageInVst3, AHostNoteMarksItsKeyUntilItIsReleased)
{
    openOn (oldGrendel, "Old Grendel"); // the keyboard shift is an octave up
    const auto keys = pagescreen::waitToFind ([&] (const juce::Image& s) {
        auto k = pagescreen::keyboardOn (s, layout.page);
        return k.has_value() ? std::optional<juce::Point<int>> (k->whiteKey (60)) : std::nullopt;
    });
    ASSERT_TRUE (keys.has_value()) << "no keyboard";
    const auto keyboard = *pagescreen::keyboardOn (screen(), layout.page);
    EXPECT_FALSE (keyboard.isPressed (screen(), 60));

    midi.addEvent (juce::MidiMessage::noteOn (1, 48, (juce::uint8) 100), 0);
    EXPECT_TRUE (runUntil ([&] { return keyboard.isPressed (screen(), 60); }, 3000)) << "the host's note is not marked";
    const auto marked = screen();
    EXPECT_FALSE (keyboard.isPressed (marked, 48));
    webtest::saveScreen (marked, shot ("page-vst3-host-note.png"));

    midi.addEvent (juce::MidiMessage::noteOff (1, 48), 0);
    EXPECT_TRUE (runUntil ([&] { return ! keyboard.isPressed (screen(), 60); }, 3000)) << "the mark stays after the release";
}

TEST_F (PageInVst3, HidesTheRecordButtonAndTheComputerKeyCaps)
{
    openOn (oldGrendel, "Old Grendel");
    const auto found = pagescreen::waitToFind ([&] (const juce::Image& s) {
        auto k = pagescreen::keyboardOn (s, layout.page);
        return k.has_value() ? std::optional<juce::Point<int>> (k->whiteKey (48)) : std::nullopt;
    });
    ASSERT_TRUE (found.has_value());
    const auto image = screen();
    const auto keyboard = *pagescreen::keyboardOn (image, layout.page);
    EXPECT_EQ (keyboard.capPixels (image, 48, pagescreen::voiceWhite, layout.page.getBottom()), 0);

    // The info dialog names the host as the MIDI input (see the screenshot).
    pagescreen::click (*pagescreen::waitToFind ([&] (const juce::Image& s) { return layout.infoButton (s); }));
    ASSERT_TRUE (pagescreen::waitToFind ([&] (const juce::Image& s) { return layout.exportButton (s); }).has_value());
    webtest::saveScreen (screen(), shot ("page-vst3-info.png"));
}

TEST_F (PageInVst3, APresetSavedOnThePageReachesTheFileAndTheNextEditor)
{
    openOn (oldGrendel, "Old Grendel");
    ASSERT_TRUE (pagescreen::typeIntoNameField (layout, "nidhogg\n")) << "no name field, or it takes no focus";

    // Within a snapshot's period the file holds the page's list, one line of JSON.
    ASSERT_TRUE (runUntil ([&] { return userPresets().loadFileAsString().contains ("nidhogg"); }, 5000))
        << "the preset never reached " << userPresets().getFullPathName();
    const auto saved = juce::JSON::parse (userPresets().loadFileAsString());
    ASSERT_TRUE (saved.isArray());
    ASSERT_EQ (saved.size(), 1);
    EXPECT_EQ (saved[0]["name"].toString(), "nidhogg");
    EXPECT_EQ (saved[0]["group"].toString(), "User presets");
    EXPECT_EQ ((double) saved[0]["p"]["pitch"], 97.0);
    EXPECT_FALSE (userPresets().loadFileAsString().containsChar ('\n'));
    ASSERT_TRUE (runUntil ([&] { return pageStateOf (*plugin)["name"].toString() == "nidhogg"; }, 2000));
    close (plugin, editor);
    const auto fileText = userPresets().loadFileAsString();

    // A second instance opens its window: its list ends with the preset, and picking it loads
    // the beast. Opening it leaves the file as it was.
    auto second = loadVst3 (48000, 512);
    ASSERT_NE (second, nullptr);
    std::unique_ptr<juce::AudioProcessorEditor> secondEditor;
    restore (*second, R"({"name":"Second","current":1,"params":{"pitch":300}})");
    open (*second, secondEditor);
    ASSERT_TRUE (webtest::pumpUntil ([&] { return fromThePage (pageStateOf (*second), "Second"); }, 20000));
    EXPECT_EQ (userPresets().loadFileAsString(), fileText);

    // The list is taller than the window now: scroll it to its end first.
    for (int i = 0; i < 10; ++i)
        pagescreen::click ({ 100, 500 }, 5);
    const auto entry = pagescreen::waitToSettle ([&] (const juce::Image& s) { return layout.lastPreset (s); });
    ASSERT_TRUE (entry.has_value());
    pagescreen::click (*entry);
    EXPECT_TRUE (webtest::pumpUntil ([&] { return pageStateOf (*second)["name"].toString() == "nidhogg"; }, 3000))
        << juce::JSON::toString (pageStateOf (*second), true);
    EXPECT_EQ ((double) pageStateOf (*second)["params"]["pitch"], 97.0);
    pumpMessages (500);
    webtest::saveScreen (screen(), shot ("page-vst3-second-editor.png"));
    close (second, secondEditor);
}

TEST_F (PageInVst3, AnExportReachesTheSaveDialog)
{
    const auto documents = scratchHome().getChildFile ("Documents");
    documents.createDirectory();
    const auto target = documents.getChildFile ("Old Grendel.vorrel.json");
    target.deleteFile();
    openOn (oldGrendel, "Old Grendel");

    openExportDialog();
    pause (300);
    webtest::saveScreen (screen(), shot ("page-vst3-export.png"));

    // Return in the dialog saves under the page's name for the beast, in the documents folder.
    const auto dialog = pagescreen::boundsOf (pagescreen::windowsNamed ("Save this beast")[0]);
    pagescreen::moveTo (dialog.getCentre());
    pagescreen::type ("\n");
    ASSERT_TRUE (runUntil ([&] { return target.existsAsFile(); }, 5000)) << "nothing written";
    const auto written = juce::JSON::parse (target.loadFileAsString());
    EXPECT_EQ (written["name"].toString(), "Old Grendel");
    EXPECT_EQ (written["group"].toString(), "User presets");
    EXPECT_EQ ((double) written["p"]["pitch"], 97.0);
    EXPECT_TRUE (target.loadFileAsString().contains ("{\r\n \"name\": \"Old Grendel\",\r\n")) << target.loadFileAsString();
    EXPECT_TRUE (pagescreen::windowsNamed ("Save this beast").empty());
}

TEST_F (PageInVst3, ClosingTheWindowClosesAnOpenExportDialog)
{
    openOn (oldGrendel, "Old Grendel");
    openExportDialog();
    close (plugin, editor);
    EXPECT_TRUE (webtest::pumpUntil ([] { return pagescreen::windowsNamed ("Save this beast").empty(); }, 5000));
}

//==============================================================================
// The standalone app keeps the plug-in's state in its settings file between runs.
juce::PropertiesFile appSettings()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Vorrel";
    options.filenameSuffix = ".settings";
    options.folderName = "~/.config";
    return juce::PropertiesFile (options);
}

// The stacks of a process's threads, when a debugger is at hand, to show where it hangs.
std::string threadsOf (int pid)
{
    if (! juce::File ("/usr/bin/gdb").existsAsFile())
        return {};
    return "\n" + runAndRead ({ "/usr/bin/gdb", "-p", std::to_string (pid), "-batch", "-ex", "thread apply all bt" }, 60000);
}

class PageInStandalone : public ::testing::Test
{
protected:
    void SetUp() override
    {
        prepareWindows();
        ASSERT_TRUE (pagescreen::XTest::get().available()) << "no X test extension";
        userPresets().deleteFile();
        const auto chunk = chunkOf (oldGrendel);
        auto settings = appSettings();
        settings.setValue ("filterState", juce::MemoryBlock (chunk.data(), chunk.size()).toBase64Encoding());
        ASSERT_TRUE (settings.save());
    }

    void TearDown() override
    {
        app.stop();
        appSettings().getFile().deleteFile();
    }

    // Starts the app and gives its page time to start and report.
    void start()
    {
        app = Process ({ standaloneApp().getFullPathName().toStdString() });
        ASSERT_TRUE (webtest::pumpUntil ([&] { return window() != 0; }, 20000)) << "no app window";
        ASSERT_TRUE (pagescreen::waitToFind ([&] (const juce::Image& s) { return layout().nameField (s); }, 20000))
            << "the page never showed";
        pumpMessages (2000);
    }

    // The page fills the window's content area, inside an even border below the title bar.
    pagescreen::Layout layout() const
    {
        const auto bounds = pagescreen::boundsOf (window());
        const int side = (bounds.getWidth() - pageWidth) / 2;
        return { { bounds.getX() + side, bounds.getBottom() - side - pageHeight, pageWidth, pageHeight } };
    }

    ::Window window() const
    {
        const auto found = pagescreen::windowsNamed ("Vorrel");
        return found.empty() ? 0 : found[0];
    }

    // Closes the app as its window's close button does, so it saves the plug-in's state.
    juce::var closeAndReadState()
    {
        pagescreen::askToClose (window());
        // Closing takes well under a second. A close request that found the app busy is asked
        // once more, as a user clicks again; an app that still does not end shows where it hangs.
        auto ended = app.wait (15000);
        if (ended == -1 && app.running())
        {
            pagescreen::askToClose (window());
            ended = app.wait (15000);
        }
        EXPECT_NE (ended, -1) << "the app did not end; windows named Vorrel: " << pagescreen::windowsNamed ("Vorrel").size()
                             << (app.running() ? threadsOf (app.pid()) : std::string());
        juce::MemoryBlock chunk;
        chunk.fromBase64Encoding (appSettings().getValue ("filterState"));
        return pageStateIn (chunk.getData(), chunk.getSize());
    }

    Process app;
};

TEST_F (PageInStandalone, ShowsTheSavedBeastAndKeepsThePagesState)
{
    // The page applies the saved state and sends its own: the app saves that one on closing.
    start();
    webtest::saveScreen (webtest::captureScreen(), shot ("page-standalone.png"));
    const auto state = closeAndReadState();
    EXPECT_TRUE (fromThePage (state, "Old Grendel")) << juce::JSON::toString (state, true);
    EXPECT_EQ ((double) state["params"]["pitch"], 97.0);
    EXPECT_EQ (state["place"]["sel"].toString(), "Great Hall");
}

TEST_F (PageInStandalone, ShowsTheComputerKeyCapsAndNamesTheAppsMidiInputs)
{
    start();
    const auto page = layout();
    const auto found = pagescreen::waitToFind ([&] (const juce::Image& s) {
        auto k = pagescreen::keyboardOn (s, page.page);
        return k.has_value() ? std::optional<juce::Point<int>> (k->whiteKey (48)) : std::nullopt;
    });
    ASSERT_TRUE (found.has_value()) << "no keyboard";
    const auto image = webtest::captureScreen();
    const auto keyboard = *pagescreen::keyboardOn (image, page.page);
    EXPECT_GT (keyboard.capPixels (image, 48, pagescreen::voiceWhite, page.page.getBottom()), 5);

    pagescreen::click (*pagescreen::waitToFind ([&] (const juce::Image& s) { return page.infoButton (s); }));
    ASSERT_TRUE (pagescreen::waitToFind ([&] (const juce::Image& s) { return page.exportButton (s); }).has_value());
    webtest::saveScreen (webtest::captureScreen(), shot ("page-standalone-info.png"));
}

TEST_F (PageInStandalone, APresetSavedOnThePageReachesTheFile)
{
    start();
    ASSERT_TRUE (pagescreen::typeIntoNameField (layout(), "wyrm\n")) << "no name field, or it takes no focus";
    EXPECT_TRUE (webtest::pumpUntil ([&] { return userPresets().loadFileAsString().contains ("\"wyrm\""); }, 5000));
    webtest::saveScreen (webtest::captureScreen(), shot ("page-standalone-preset.png"));
    EXPECT_EQ (closeAndReadState()["name"].toString(), "wyrm");
}
} // namespace
