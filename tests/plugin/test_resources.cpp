// What the editor serves to its web view: the six page files by name, index.html with the
// start-up script right after "<head>", and start-up values that survive any text in them.
#include "BridgeSupport.h"

#include "BinaryData.h"

#include <gtest/gtest.h>

namespace
{
using Resource = vorrel::WebBrowserComponent::Resource;

std::string embedded (const char* resourceName)
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource (resourceName, size);
    return data != nullptr ? std::string (data, (size_t) size) : std::string();
}

// Any number literal will do for the rate, as long as it reads back as the rate.
double rateIn (const std::string& literal)
{
    const juce::String text (literal);
    return text.containsOnly ("0123456789.") ? text.getDoubleValue() : -1;
}

std::string text (const Resource& r) { return std::string ((const char*) r.data.data(), r.data.size()); }

const std::string startupPrefix = "<script>window.__VR__ = { sr: ";
const std::string bridgeLoader = "<script src=\"bridge.js\"></script>";

// The page as served, split into the page around the script and the script itself.
struct ServedPage
{
    std::string before, script, after;
};

ServedPage split (const std::string& served)
{
    const auto start = served.find (startupPrefix);
    const auto end = served.find (bridgeLoader, start);

    if (start == std::string::npos || end == std::string::npos)
        return { served, {}, {} };

    return { served.substr (0, start), served.substr (start, end + bridgeLoader.size() - start),
             served.substr (end + bridgeLoader.size()) };
}

// The text of one start-up member (up to the next member or the end of the object).
std::string member (const std::string& script, const std::string& name, const std::string& next)
{
    const auto from = script.find (name + ": ");
    const auto to = script.find (next, from);
    return script.substr (from + name.size() + 2, to - from - name.size() - 2);
}

struct Request
{
    const char* path;
    const char* file;  // resource the answer is, or null for none
    const char* mime;
};

// Names the case by its path in test listings (CTest names parameterised cases by their values).
void PrintTo (const Request& request, std::ostream* out) { *out << '"' << request.path << '"'; }

class Resources : public ::testing::TestWithParam<Request>
{
protected:
    bridgetest::TempHome home;
    VorrelProcessor processor;
    ProcessorProbe probe { processor };
};

TEST_P (Resources, AnswersEachPathWithItsFile)
{
    const auto request = GetParam();
    const auto answer = VorrelEditor::serve (processor, request.path);

    if (request.file == nullptr)
    {
        EXPECT_FALSE (answer.has_value());
        return;
    }

    ASSERT_TRUE (answer.has_value());
    EXPECT_EQ (answer->mimeType, request.mime);
    const auto original = embedded (request.file);
    ASSERT_FALSE (original.empty());

    if (std::string (request.file) != "index_html")
    {
        EXPECT_EQ (text (*answer), original);
        return;
    }

    // The page itself, with the script right after the first "<head>" and nothing else changed.
    const auto page = split (text (*answer));
    ASSERT_FALSE (page.script.empty());
    const auto head = original.find ("<head>");
    ASSERT_NE (head, std::string::npos);
    EXPECT_EQ (page.before, original.substr (0, head + 6));
    EXPECT_EQ (page.before + page.after, original);
}

INSTANTIATE_TEST_SUITE_P (Paths, Resources, ::testing::Values (
    Request { "/", "index_html", "text/html" },
    Request { "", "index_html", "text/html" },
    Request { "/index.html", "index_html", "text/html" },
    Request { "/index.html?x=1", "index_html", "text/html" },
    Request { "/bridge.js", "bridge_js", "text/javascript" },
    Request { "/app.js?v=1.0", "app_js", "text/javascript" },
    Request { "/dsp.js?v=1.0", "dsp_js", "text/javascript" },
    Request { "/ir.js?v=1.0", "ir_js", "text/javascript" },
    Request { "/presets.js?v=1.0", "presets_js", "text/javascript" },
    Request { "/deep/path/app.js", "app_js", "text/javascript" },
    Request { "/style.css", nullptr, nullptr },
    Request { "/DSP.js", nullptr, nullptr },
    Request { "/favicon.ico", nullptr, nullptr },
    Request { "/dsp.js/", "index_html", "text/html" }));

TEST (StartupScript, GoesInFrontOfAPageWithoutHead)
{
    EXPECT_EQ (VorrelEditor::withStartupScript ("<p>x</p>", "S"), "S<p>x</p>");
    EXPECT_EQ (VorrelEditor::withStartupScript ("<html><head><head>", "S"), "<html><head>S<head>");
}

// Start-up values read back as they were written, whatever text a state or preset name holds,
// and none of it can end or restart a script element.
struct Texts
{
    const char* name;
    const char* userPresets; // empty: no presets file
    const char* savedName;
};

void PrintTo (const Texts& texts, std::ostream* out) { *out << "presets '" << texts.userPresets << "'"; }

class StartupValues : public ::testing::TestWithParam<Texts>
{
};

TEST_P (StartupValues, ReadBackIntactAndStayInsideTheScript)
{
    const auto texts = GetParam();
    auto* state = new juce::DynamicObject();
    state->setProperty ("name", juce::String::fromUTF8 (texts.savedName));
    state->setProperty ("kbShift", 12);
    const juce::var saved (state);
    const auto user = juce::String::fromUTF8 (texts.userPresets);

    const auto script = VorrelEditor::startupScript (44100, false, saved, user).toStdString();
    ASSERT_EQ (script.rfind (startupPrefix, 0), 0u);
    EXPECT_EQ (rateIn (member (script, "sr", ",")), 44100);
    EXPECT_EQ (member (script, "standalone", ","), "false");

    const auto savedText = member (script, "saved", ", user: ");
    const auto userText = member (script, "user", " };</script>");
    EXPECT_EQ (savedText.find ('<'), std::string::npos) << savedText;
    EXPECT_EQ (userText.find ('<'), std::string::npos) << userText;
    EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (juce::String (savedText)), true),
               juce::JSON::toString (saved, true));

    if (user.isEmpty())
        EXPECT_EQ (userText, "null");
    else
        EXPECT_EQ (juce::JSON::fromString (juce::String (userText)).toString(), user);

    // The only script tags are the two the editor wrote.
    EXPECT_EQ (script.find ("<script", 1), script.find (bridgeLoader));
    EXPECT_EQ (script.find ("</script>"), script.find (" };</script>") + 3);
}

INSTANTIATE_TEST_SUITE_P (Texts, StartupValues, ::testing::Values (
    Texts { "NoPresets", "", "Old Growler" },
    Texts { "EmptyArray", "[]", "Old Growler" },
    Texts { "ScriptEnd", R"([{"name":"</script><script>alert(1)</script>"}])", "</script>" },
    Texts { "CommentThenScript", R"([{"name":"<!--<script>"}])", "<!--<script>" },
    Texts { "QuotesAndNonAscii", R"([{"name":"\"Sn\u00e5rl\" \\ <b>"}])", "Gr\xc3\xb8wl \\ \"x\"" }),
    [] (const auto& test) { return std::string (test.param.name); });

class ServedPageValues : public ::testing::Test
{
protected:
    std::string servedScript()
    {
        const auto answer = VorrelEditor::serve (processor, "/");
        return answer.has_value() ? split (text (*answer)).script : std::string();
    }

    bridgetest::TempHome home;
    VorrelProcessor processor;
    ProcessorProbe probe { processor };
};

TEST_F (ServedPageValues, CarryTheRateTheStateAndThePresetsFileOfEachLoad)
{
    auto script = servedScript();
    EXPECT_EQ (rateIn (member (script, "sr", ",")), 48000); // not prepared yet
    EXPECT_EQ (member (script, "standalone", ","), "false");
    EXPECT_EQ (member (script, "saved", ", user: "), juce::JSON::toString (probe.snapshot(), true).toStdString());
    EXPECT_EQ (member (script, "user", " };</script>"), "null");
    EXPECT_TRUE (probe.userPresets().isEmpty());

    // Another instance writes the shared file: the next load carries it.
    ASSERT_TRUE (userPresetFile().getParentDirectory().createDirectory());
    ASSERT_TRUE (userPresetFile().replaceWithText ("[]"));
    script = servedScript();
    EXPECT_EQ (member (script, "user", " };</script>"), "\"[]\"");
    EXPECT_EQ (probe.userPresets(), "[]");

    // ... and when it is gone again, the next load says null and forgets the text.
    ASSERT_TRUE (userPresetFile().deleteFile());
    script = servedScript();
    EXPECT_EQ (member (script, "user", " };</script>"), "null");
    EXPECT_TRUE (probe.userPresets().isEmpty());

    processor.prepareToPlay (96000, 256);
    EXPECT_EQ (rateIn (member (servedScript(), "sr", ",")), 96000);
}

TEST (ServedPageInTheStandaloneApp, SaysSo)
{
    bridgetest::TempHome home;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    VorrelProcessor processor;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    const auto answer = VorrelEditor::serve (processor, "/index.html");
    ASSERT_TRUE (answer.has_value());
    EXPECT_EQ (member (split (text (*answer)).script, "standalone", ","), "true");
}
} // namespace
