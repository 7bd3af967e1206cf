#include "VorrelEditor.h"

#include "BinaryData.h"
#include "VorrelProcessor.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace
{
// An embedded page file by its original name ("dsp.js"); null when there is none.
const char* pageFile (const juce::String& name, int& size)
{
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        if (name == BinaryData::originalFilenames[i])
            return BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);

    return nullptr;
}

std::vector<std::byte> bytesOf (const char* data, size_t size)
{
    std::vector<std::byte> bytes (size);
    std::memcpy (bytes.data(), data, size);
    return bytes;
}

// JSON text made safe to sit inside a script element. Escaping only "</" is not enough: a state or
// preset name holding "<!--" and then "<script" puts the HTML parser into its double-escaped state,
// the inserted script no longer ends where it should and swallows the bridge. Every "<" becomes
// \u003c, which is only ever inside a JSON string and reads back as the same character.
juce::String scriptSafe (const juce::String& json)
{
    return json.replace ("<", "\\u003c");
}
} // namespace

VorrelEditor::VorrelEditor (VorrelProcessor& p)
    : juce::AudioProcessorEditor (p), processorRef (p),
      bridge (p, { [this] { browser.goToURL (vorrel::WebBrowserComponent::getResourceProviderRoot()); },
                   [this] (const char* eventName, const juce::var& object) {
                       browser.emitEventIfBrowserIsVisible (eventName, object);
                   },
                   [this] (const juce::String& name, const juce::String& text) { save (name, text); } }),
      browser (vorrel::WebBrowserComponent::Options {}
                   .withNativeIntegrationEnabled()
                   .withInitialisationData ("inDaw", p.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
                   .withKeepPageLoadedWhenBrowserIsHidden()
                   .withResourceProvider ([&p] (const juce::String& path) { return serve (p, path); })
                   .withEventListener (VorrelBridge::toPlugin, [this] (juce::var message) { handlePageMessage (message); }))
{
    addAndMakeVisible (browser);
    browser.goToURL (vorrel::WebBrowserComponent::getResourceProviderRoot());
    setResizable (true, true);
    setResizeLimits (1000, 640, 3000, 2000);
    setSize (1600, 1000);
    startTimer (33);
}

VorrelEditor::~VorrelEditor()
{
    stopTimer();
    chooser.reset();
    // the browser goes with the members, after the dialog
}

void VorrelEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff141712));
}

void VorrelEditor::resized()
{
    browser.setBounds (0, 0, getWidth(), getHeight());
}

void VorrelEditor::timerCallback()
{
    bridge.tick();
}

void VorrelEditor::handlePageMessage (const juce::var& message)
{
    bridge.receive (message);
}

void VorrelEditor::save (const juce::String& name, const juce::String& text)
{
    launchBeastExport (chooser, name, text);
}

std::optional<vorrel::WebBrowserComponent::Resource> VorrelEditor::serve (VorrelProcessor& p, const juce::String& path)
{
    const auto name = path.upToFirstOccurrenceOf ("?", false, false).fromLastOccurrenceOf ("/", false, false);
    int size = 0;

    if (name.isNotEmpty() && name != "index.html")
    {
        if (! name.endsWith (".js"))
            return std::nullopt;

        const auto* data = pageFile (name, size);

        if (data == nullptr)
            return std::nullopt;

        return vorrel::WebBrowserComponent::Resource { bytesOf (data, (size_t) size), "text/javascript" };
    }

    const auto* data = pageFile ("index.html", size);
    const auto page = p.testHooks.page.isNotEmpty() ? p.testHooks.page : juce::String (juce::CharPointer_ASCII (data), (size_t) size);

    // Every load reads the shared presets afresh: another instance may have changed them.
    const auto user = readUserPresets();
    p.replaceUserPresets (user);

    const auto script = startupScript (p.engineSampleRate(), p.wrapperType == juce::AudioProcessor::wrapperType_Standalone,
                                       p.currentSnapshot(), user);
    const auto text = withStartupScript (page, script);
    const auto* utf8 = text.toRawUTF8();
    return vorrel::WebBrowserComponent::Resource { bytesOf (utf8, std::strlen (utf8)), "text/html" };
}

juce::String VorrelEditor::startupScript (double sampleRate, bool standalone, const juce::var& saved,
                                          const juce::String& userPresets)
{
    const auto user = userPresets.isEmpty() ? juce::String ("null")
                                            : scriptSafe (juce::JSON::toString (juce::var (userPresets), true));

    return "<script>window.__VR__ = { sr: " + juce::String (sampleRate)
           + ", standalone: " + (standalone ? "true" : "false")
           + ", saved: " + scriptSafe (juce::JSON::toString (saved, true))
           + ", user: " + user
           + " };</script><script src=\"bridge.js\"></script>";
}

juce::String VorrelEditor::withStartupScript (const juce::String& page, const juce::String& script)
{
    const auto head = page.indexOf ("<head>");

    if (head < 0)
        return script + page;

    return page.substring (0, head + 6) + script + page.substring (head + 6);
}
