// The real editor around its web view, on the test program's private display: the page learns
// whether it runs inside a host, and what it keeps in local storage is there again the next time
// the window opens. The page reports through the bridge's own "snap" message.
#include "BridgeSupport.h"

#include <gtest/gtest.h>

#include "../support/ScreenAndProcesses.h"

namespace
{
const char* const reportingPage = R"(<!doctype html>
<html><head></head><body><script>
const before = localStorage.getItem("vorrel.test");
localStorage.setItem("vorrel.test", "kept " + (Number(before && before.slice(5)) + 1));
window.__JUCE__.backend.emitEvent("toPlugin", { type: "snap", s: {
  inDaw: window.__JUCE__.initialisationData.inDaw, standalone: window.__VR__.standalone, before: before } });
</script></body></html>)";

class EditorWindow : public ::testing::TestWithParam<juce::AudioProcessor::WrapperType>
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE (testdisplay::privateDisplay().empty()) << "no Xvfb";
        webtest::createWindowManagerAtoms();
        setenv ("XDG_DATA_HOME", home.dir.getChildFile ("data").getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CACHE_HOME", home.dir.getChildFile ("cache").getFullPathName().toRawUTF8(), 1);
        juce::AudioProcessor::setTypeOfNextNewPlugin (GetParam());
        processor = std::make_unique<VorrelProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        processor->testHooks.page = reportingPage;
    }

    void TearDown() override
    {
        unsetenv ("XDG_DATA_HOME");
        unsetenv ("XDG_CACHE_HOME");
    }

    // Opens the editor, waits for the page's report and closes the window again.
    juce::var openAndReport()
    {
        auto& snapshot = ProcessorProbe { *processor }.snapshot();
        snapshot = juce::var();
        {
            VorrelEditor editor (*processor);
            editor.addToDesktop (0);
            editor.setVisible (true);
            webtest::pumpUntil ([&] { return snapshot.isObject(); }, 20000);
        }
        return snapshot;
    }

    bridgetest::TempHome home; // the web view keeps its storage below it
    std::unique_ptr<VorrelProcessor> processor;
};

TEST_P (EditorWindow, TellsThePageWhereItRunsAndKeepsItsStorage)
{
    const bool standalone = GetParam() == juce::AudioProcessor::wrapperType_Standalone;

    const auto first = openAndReport();
    ASSERT_TRUE (first.isObject()) << "no report from the page";
    EXPECT_EQ (juce::JSON::toString (first["inDaw"], true), standalone ? "[false]" : "[true]");
    EXPECT_EQ ((bool) first["standalone"], standalone);
    EXPECT_TRUE (first["before"].isVoid()) << first["before"].toString(); // a fresh home: nothing stored yet

    const auto second = openAndReport();
    ASSERT_TRUE (second.isObject()) << "no report from the page";
    EXPECT_EQ (second["before"].toString(), "kept 1");
}

INSTANTIATE_TEST_SUITE_P (Wrappers, EditorWindow,
                          ::testing::Values (juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_LV2,
                                             juce::AudioProcessor::wrapperType_Standalone),
                          [] (const auto& test) { return std::string (juce::AudioProcessor::getWrapperTypeDescription (test.param)); });
} // namespace
