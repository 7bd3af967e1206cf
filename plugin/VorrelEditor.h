// The plug-in's window and the page it shows, served from memory.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "VorrelBridge.h"
#include "WebView.h"

#include <memory>
#include <optional>

class VorrelProcessor;

// The window: one web view over the whole editor, showing the page served from memory.
class VorrelEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit VorrelEditor (VorrelProcessor&);
    ~VorrelEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // The web view's resource provider: the six page files, index.html with the start-up script.
    static std::optional<vorrel::WebBrowserComponent::Resource> serve (VorrelProcessor&, const juce::String& path);
    // The script that hands the bridge its start-up values, followed by the bridge itself.
    static juce::String startupScript (double sampleRate, bool standalone, const juce::var& saved,
                                       const juce::String& userPresets);
    // `page` with `script` right after its first "<head>" (in front of it all without one).
    static juce::String withStartupScript (const juce::String& page, const juce::String& script);

    // Asks where to save a beast the page exports, and writes it there.
    void save (const juce::String& name, const juce::String& text);

private:
    void handlePageMessage (const juce::var& message);

    VorrelProcessor& processorRef;
    // Carries out the page's messages and feeds the page; knows whether the page is ready
    // and which state restore it last saw.
    VorrelBridge bridge;
    vorrel::WebBrowserComponent browser;
    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VorrelEditor)
};
