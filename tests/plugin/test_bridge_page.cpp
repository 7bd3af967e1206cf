// The bridge end to end, inside the real editor and its web view on a private Xvfb display: the
// real page, with a small driver script after its own, plays a note, saves a preset and checks
// every batch the plug-in feeds it; the processor renders the note and the presets file follows.
// Also the export dialog of the real editor: where it starts, what it writes, and when it writes
// nothing, and the real page's export reaching it.
#include <gtest/gtest.h>

// The signal-processing module first: the X headers' macros would clash with its names.
#include <juce_dsp/juce_dsp.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "BridgeSupport.h"
#include "OpenEditor.h"

#include "../support/PageOnScreen.h"
#include "BinaryData.h"

#include <cmath>
#include <set>
#include <vector>

using bridgetest::TempHome;
using webtest::pumpUntil;

namespace
{
// Runs after the page's own scripts. On the first load (the saved beast "Test beast") it plays
// note 60 on the page and saves the preset "Ghoul" through the page's own field and button, as
// soon as the bridge has restored the saved beast. On every load it checks each batch, and once
// ten good ones have shown sound it reports in a "snap" of the page's own state.
const char* const driver = R"(<script>
(function () {
"use strict";
const backend = window.__JUCE__.backend;
const VR = window.__VR__;
const TELE = ["t", "area", "jaw", "lung", "ps", "f0", "amin", "eff", "growl", "inh", "st"];
const numbers = (a, n) => Array.isArray(a) && a.length === n && a.every(x => typeof x === "number" && isFinite(x));

function problemsOf(m) {
  const p = [];
  if (m.t !== "batch") p.push("t " + m.t);
  if (!Array.isArray(m.list) || m.list.length !== 3) return p.concat("list");
  const [tele, spec, held] = m.list;
  if (tele.t !== "tele" || !tele.d || tele.d.t !== "tele") p.push("tele");
  else {
    if (Object.keys(tele.d).join() !== TELE.join()) p.push("tele members " + Object.keys(tele.d).join());
    if (!numbers(tele.d.area, 8)) p.push("area");
    for (const k of TELE.slice(2, 10)) if (typeof tele.d[k] !== "number") p.push(k);
    if (!numbers(tele.d.st, 264)) p.push("st");
  }
  if (spec.t !== "spec" || typeof spec.b !== "string" || spec.b.length !== 2732 || atob(spec.b).length !== 2048)
    p.push("spec");
  if (held.t !== "held" || !Array.isArray(held.n)
      || !held.n.every((x, i) => Number.isInteger(x) && x >= 0 && x <= 127 && (i === 0 || x > held.n[i - 1])))
    p.push("held");
  return p;
}

const seen = { batches: 0, good: 0, problems: [], loudest: 0, held: [] };
let reported = false;
backend.addEventListener("fromPlugin", m => {
  seen.batches++;
  const p = problemsOf(m);
  if (p.length) { if (seen.problems.length < 10) seen.problems.push(...p); return; }
  seen.good++;
  const bytes = atob(m.list[1].b);
  for (let i = 0; i < bytes.length; i++) seen.loudest = Math.max(seen.loudest, bytes.charCodeAt(i));
  seen.held = m.list[2].n;
  if (seen.good >= 10 && seen.loudest > 0 && !reported) {
    reported = true;
    const s = window.Vorrel.getState();
    s.report = seen;
    s.start = { sr: VR.sr, standalone: VR.standalone, user: VR.user, savedName: VR.saved ? VR.saved.name : null };
    backend.emitEvent("toPlugin", { type: "snap", s, user: localStorage.getItem("vorrel.user") });
  }
});

function play() {
  if (document.getElementById("name").textContent !== "Test beast") return setTimeout(play, 10);
  window.Vorrel.noteOn(60, 110);
  document.getElementById("userName").value = "Ghoul";
  document.getElementById("uSave").click();
}
if (VR.saved && VR.saved.name === "Test beast") play();
}());
</script>)";

// The real page with the driver after its scripts.
juce::String realPageWithDriver()
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource ("index_html", size);
    return juce::String (juce::CharPointer_ASCII (data), (size_t) size).replace ("</body>", juce::String (driver) + "</body>");
}

class BridgePage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE (testdisplay::privateDisplay().empty()) << "no Xvfb";
        proc.testHooks.page = realPageWithDriver();
        probe.snapshot() = juce::JSON::parse (R"({"name":"Test beast","kbShift":0})");
        proc.prepareToPlay (48000, 512);
    }

    // Lets the message thread run with the audio going, a block about every 10 ms.
    template <typename Condition>
    bool runUntil (Condition done, int timeoutMs = 30000)
    {
        return webtest::pumpWithAudio ([this] { renderBlock(); }, done, timeoutMs);
    }

    void renderBlock (bool hostNoteOn = false)
    {
        juce::MidiBuffer midi;
        if (hostNoteOn)
            midi.addEvent (juce::MidiMessage::noteOn (1, 48, (juce::uint8) 100), 0);
        proc.processBlock (buffer, midi);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            energy += (double) buffer.getSample (0, i) * buffer.getSample (0, i);
        samples += buffer.getNumSamples();
    }

    bool pagePlaysNote60() const
    {
        for (const auto& k : probe.engine().performance().keys())
            if (k.n == 60 && std::abs (k.v - 110.0 / 127.0) < 1e-12)
                return true;
        return false;
    }

    TempHome home;
    VorrelProcessor proc;
    ProcessorProbe probe { proc };
    juce::AudioBuffer<float> buffer { 2, 512 };
    double energy = 0;
    long samples = 0;
};

TEST_F (BridgePage, PagePlaysTheEngineReadsEveryBatchAndKeepsThePresetsFile)
{
    const auto file = userPresetFile();
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("[\"saved last session\"]");

    renderBlock (true); // the host holds 48
    OpenEditor window (proc);

    // The page's note arrives and sounds.
    ASSERT_TRUE (runUntil ([&] { return pagePlaysNote60(); })) << "the page's note never arrived";
    energy = 0;
    samples = 0;
    juce::var reported;
    ASSERT_TRUE (runUntil ([&] {
        if (probe.snapshot().hasProperty ("report"))
            reported = probe.snapshot().clone();
        return reported.isObject();
    })) << "no report from the page";
    EXPECT_GT (std::sqrt (energy / (double) samples), 0.005) << "the page's note is not heard";

    const auto report = reported["report"];
    const auto start = reported["start"];
    EXPECT_EQ (juce::JSON::toString (report["problems"], true), "[]");
    EXPECT_GE ((int) report["good"], 10);
    EXPECT_EQ ((int) report["good"], (int) report["batches"]);
    EXPECT_GT ((int) report["loudest"], 0);
    EXPECT_EQ (juce::JSON::toString (report["held"], true), "[48]");
    // The page reported its own state: the preset it saved last.
    EXPECT_EQ (reported["name"].toString(), "Ghoul");
    EXPECT_EQ (reported["params"].getDynamicObject()->getProperties().size(), 39);

    // The start-up values the editor gave the page: the file's text as it was at load.
    EXPECT_EQ ((double) start["sr"], 48000.0);
    EXPECT_FALSE ((bool) start["standalone"]);
    EXPECT_EQ (start["user"].toString(), "[\"saved last session\"]");

    // The preset saved on the page replaced the file's list, which the page could not read.
    ASSERT_TRUE (runUntil ([&] { return file.loadFileAsString().contains ("Ghoul"); }, 2000)) << file.loadFileAsString();
    const auto saved = juce::JSON::parse (file.loadFileAsString());
    ASSERT_EQ (saved.size(), 1);
    EXPECT_EQ (saved[0]["name"].toString(), "Ghoul");
    EXPECT_EQ (probe.userPresets(), file.loadFileAsString());

    // A host restore while the window is open: the page is served afresh with the restored
    // state and the file as another instance left it; the page keeps that list as it is.
    file.replaceWithText ("[\"another instance\"]");
    const std::string chunk = std::string ("VR1") + '\0' + R"({"name":"Restored","kbShift":12})" + '\0';
    proc.setStateInformation (chunk.data(), (int) chunk.size());
    reported = juce::var();
    ASSERT_TRUE (runUntil ([&] {
        if (probe.snapshot()["start"]["savedName"].toString() == "Restored")
            reported = probe.snapshot().clone();
        return reported.isObject();
    })) << "the page was not reloaded with the restored state";
    EXPECT_EQ (reported["start"]["user"].toString(), "[\"another instance\"]");
    EXPECT_EQ (juce::JSON::toString (reported["report"]["problems"], true), "[]");
    EXPECT_EQ (reported["name"].toString(), "Restored");
    EXPECT_EQ ((int) reported["kbShift"], 12);
    runUntil ([] { return false; }, 1000);
    EXPECT_EQ (file.loadFileAsString(), "[\"another instance\"]");
}

// The window opening while the host plays: the page starts with its own first beast and space,
// but the voice and the space the host restored must not change under the note for a moment.
TEST_F (BridgePage, OpeningTheWindowLeavesTheRestoredVoiceAndSpaceAlone)
{
    proc.testHooks.page = {};
    const std::string chunk = std::string ("VR1") + '\0'
                              + R"({"name":"Old Grendel","current":3,"params":{"pitch":97},"kbShift":0,)"
                                R"("place":{"sel":"Great Hall","on":false,"mix":0.5,"size":1.5,"dist":0.25,"bright":0.8}})"
                              + '\0';
    proc.setStateInformation (chunk.data(), (int) chunk.size());
    renderBlock (true);

    std::set<double> pitches;
    std::set<juce::String> places;
    auto watch = [&] {
        {
            const juce::SpinLock::ScopedLockType lock (probe.engineLock());
            pitches.insert (probe.engine().params().p[vr::P_pitch]);
        }
        const auto place = probe.place();
        places.insert (place.sel + (place.on ? " on" : " off"));
    };
    watch();
    OpenEditor window (proc);
    ASSERT_TRUE (runUntil ([&] {
        watch();
        auto* params = probe.snapshot()["params"].getDynamicObject();
        return params != nullptr && params->getProperties().size() == 39;
    })) << "the page never sent its state";
    runUntil ([&] { watch(); return false; }, 500);

    EXPECT_EQ (pitches, std::set<double> { 97.0 });
    EXPECT_EQ (places, std::set<juce::String> { "Great Hall off" });
}

//==============================================================================
std::vector<juce::Component*> topLevel()
{
    std::vector<juce::Component*> all;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        all.push_back (desktop.getComponent (i));
    return all;
}

std::vector<juce::FileChooserDialogBox*> openDialogs()
{
    std::vector<juce::FileChooserDialogBox*> found;
    for (auto* c : topLevel())
        if (auto* box = dynamic_cast<juce::FileChooserDialogBox*> (c); box != nullptr && box->isVisible())
            found.push_back (box);
    return found;
}

template <typename T, typename Predicate>
T* findInside (juce::Component& root, Predicate matches)
{
    std::vector<juce::Component*> pending { &root };
    while (! pending.empty())
    {
        auto* c = pending.back();
        pending.pop_back();
        if (auto* t = dynamic_cast<T*> (c); t != nullptr && matches (*t))
            return t;
        for (auto* child : c->getChildren())
            pending.push_back (child);
    }
    return nullptr;
}

juce::Button* buttonCalled (juce::Component& root, const juce::String& text)
{
    return findInside<juce::Button> (root, [&] (juce::Button& b) { return b.getButtonText() == text; });
}

juce::String bytesOf (const juce::File& f)
{
    juce::MemoryBlock data;
    f.loadFileAsData (data);
    return data.toString();
}

class BeastExport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::FileChooser::isPlatformDialogAvailable())
            GTEST_SKIP() << "a desktop file dialog program is installed; these tests drive the framework's own dialog";
        ASSERT_FALSE (testdisplay::privateDisplay().empty()) << "no Xvfb";
        documents.createDirectory();
        window = std::make_unique<OpenEditor> (proc);
    }

    VorrelEditor& editor() { return *dynamic_cast<VorrelEditor*> (window->editor.get()); }

    juce::FileChooserDialogBox* waitForDialog (int count = 1)
    {
        pumpUntil ([&] { return (int) openDialogs().size() == count; }, 10000);
        const auto dialogs = openDialogs();
        return (int) dialogs.size() == count ? dialogs.back() : nullptr;
    }

    static juce::File chosenFile (juce::FileChooserDialogBox& box)
    {
        auto* browser = findInside<juce::FileBrowserComponent> (box, [] (auto&) { return true; });
        return browser != nullptr ? browser->getSelectedFile (0) : juce::File();
    }

    void click (juce::Component& root, const juce::String& text)
    {
        auto* button = buttonCalled (root, text);
        ASSERT_NE (button, nullptr) << text;
        button->triggerClick();
    }

    TempHome home;
    const juce::File documents = home.dir.getChildFile ("Documents");
    VorrelProcessor proc;
    ProcessorProbe probe { proc };
    std::unique_ptr<OpenEditor> window;
};

TEST_F (BeastExport, SaveWritesTheTextWithCrLfToTheChosenFile)
{
    editor().save ("Fire/Wyrm:.vorrel.json", "{\n \"name\": \"Fire Wyrm\",\n \"p\": {}\n}");
    auto* box = waitForDialog();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Save this beast");
    const auto target = documents.getChildFile ("FireWyrm.vorrel.json");
    EXPECT_EQ (chosenFile (*box).getFullPathName(), target.getFullPathName());

    click (*box, "Save");
    ASSERT_TRUE (pumpUntil ([&] { return target.existsAsFile(); }, 5000));
    EXPECT_EQ (bytesOf (target), "{\r\n \"name\": \"Fire Wyrm\",\r\n \"p\": {}\r\n}");
    EXPECT_TRUE (openDialogs().empty());
}

TEST_F (BeastExport, CancelWritesNothing)
{
    editor().save ("Wyvern.vorrel.json", "{}");
    auto* box = waitForDialog();
    ASSERT_NE (box, nullptr);
    click (*box, "Cancel");
    pumpUntil ([] { return openDialogs().empty(); }, 5000);
    pumpUntil ([] { return false; }, 200);
    EXPECT_FALSE (documents.getChildFile ("Wyvern.vorrel.json").exists());
}

TEST_F (BeastExport, AnExistingFileIsOverwrittenOnlyAfterAsking)
{
    const auto target = documents.getChildFile ("Wyvern.vorrel.json");
    target.replaceWithText ("old");
    editor().save ("Wyvern.vorrel.json", "new");
    auto* box = waitForDialog();
    ASSERT_NE (box, nullptr);
    click (*box, "Save");

    juce::Component* question = nullptr;
    pumpUntil ([&] {
        for (auto* c : topLevel())
            if (dynamic_cast<juce::AlertWindow*> (c) != nullptr && buttonCalled (*c, "Overwrite") != nullptr)
                question = c;
        return question != nullptr;
    }, 5000);
    ASSERT_NE (question, nullptr) << "no overwrite question";
    EXPECT_EQ (bytesOf (target), "old");

    click (*question, "Overwrite");
    EXPECT_TRUE (pumpUntil ([&] { return bytesOf (target) == "new"; }, 5000));
}

TEST_F (BeastExport, ASecondExportReplacesTheOpenDialog)
{
    editor().save ("First.vorrel.json", "first");
    ASSERT_NE (waitForDialog(), nullptr);
    editor().save ("Second.vorrel.json", "second");
    pumpUntil ([] { return false; }, 300);

    const auto dialogs = openDialogs();
    ASSERT_EQ (dialogs.size(), 1u);
    EXPECT_EQ (chosenFile (*dialogs[0]).getFileName(), "Second.vorrel.json");
    click (*dialogs[0], "Save");

    const auto second = documents.getChildFile ("Second.vorrel.json");
    ASSERT_TRUE (pumpUntil ([&] { return second.existsAsFile(); }, 5000));
    pumpUntil ([] { return false; }, 200);
    EXPECT_EQ (bytesOf (second), "second");
    EXPECT_FALSE (documents.getChildFile ("First.vorrel.json").exists());
}

TEST_F (BeastExport, ClosingTheEditorClosesTheDialogWithoutWriting)
{
    editor().save ("Wyvern.vorrel.json", "{}");
    ASSERT_NE (waitForDialog(), nullptr);
    window.reset();
    pumpUntil ([] { return false; }, 300);
    EXPECT_TRUE (openDialogs().empty());
    EXPECT_EQ (documents.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (BeastExport, ThePagesExportOpensTheDialog)
{
    // The real page, opened on a beast of its own: once it has sent its state back (every
    // parameter), its info dialog's export button leads to the dialog.
    ASSERT_TRUE (pagescreen::XTest::get().available()) << "no X test extension";
    probe.snapshot() = juce::JSON::parse (R"({"name":"Page Beast","params":{"pitch":97}})");
    window = std::make_unique<OpenEditor> (proc);
    ASSERT_TRUE (pumpUntil ([&] {
        auto* params = probe.snapshot()["params"].getDynamicObject();
        return params != nullptr && params->getProperties().size() == 39;
    }, 20000));

    const pagescreen::Layout page { window->getScreenBounds() };
    const auto info = pagescreen::waitToFind ([&] (const juce::Image& screen) { return page.infoButton (screen); });
    ASSERT_TRUE (info.has_value());
    pagescreen::click (*info);
    const auto exportButton = pagescreen::waitToFind ([&] (const juce::Image& screen) { return page.exportButton (screen); });
    ASSERT_TRUE (exportButton.has_value());
    pagescreen::click (*exportButton);

    auto* box = waitForDialog();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (chosenFile (*box).getFileName(), "Page Beast.vorrel.json");
    click (*box, "Save");
    const auto target = documents.getChildFile ("Page Beast.vorrel.json");
    ASSERT_TRUE (pumpUntil ([&] { return target.existsAsFile(); }, 5000));
    const auto text = bytesOf (target);
    EXPECT_TRUE (text.startsWith ("{\r\n \"name\": \"Page Beast\",\r\n \"group\": \"User presets\",\r\n \"p\": {\r\n  \"size\": "))
        << text;
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
    EXPECT_EQ ((double) juce::JSON::parse (text)["p"]["pitch"], 97.0);
}
} // namespace
