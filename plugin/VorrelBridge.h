// The plug-in end of the page bridge: what the page's messages do to the processor, the
// batches the page is fed on every tick, and the user-presets file shared by every instance.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

class VorrelProcessor;

namespace juce
{
class FileChooser;
}

// <user app data>/Application Support/Vorrel/UserPresets.json. Creates nothing.
juce::File userPresetFile();

// The file's whole text; empty when it is missing, a folder or unreadable.
juce::String readUserPresets();

// Brings the file in line with the page's text: written (folder included) when the text is
// not empty, deleted when it is. Failures are silent.
void writeUserPresets (const juce::String& text);

// Where the dialog for an exported beast starts: the page's download name, made legal, in the
// user's documents folder (the folder itself when no name is left).
juce::File beastExportTarget (const juce::String& name);

// The "Save this beast" dialog: on a chosen file the text is written with CR LF line ends,
// on cancel nothing. The new dialog takes the place of one still held in `chooser`, which
// closes without writing; destroying `chooser` does the same.
void launchBeastExport (std::unique_ptr<juce::FileChooser>& chooser, const juce::String& name, const juce::String& text);

class VorrelBridge
{
public:
    // Event names on the web view's bridge.
    static constexpr const char* toPlugin = "toPlugin";
    static constexpr const char* fromPlugin = "fromPlugin";

    // What the bridge needs of the window; the editor supplies it.
    struct Page
    {
        std::function<void()> reload;
        std::function<void (const char* eventName, const juce::var& object)> emit;
        std::function<void (const juce::String& name, const juce::String& text)> save;
    };

    VorrelBridge (VorrelProcessor&, Page);

    // One "toPlugin" message, whatever it holds.
    void receive (const juce::var& message);

    // The 33 ms tick: reload after a host restore, else one batch while the page is ready.
    void tick();

    bool isPageReady() const noexcept { return pageReady; }

private:
    void engineMessage (const juce::var& m);
    void snap (const juce::var& message);

    VorrelProcessor& processor;
    Page page;
    bool pageReady = false;
    int seenStateVersion = 0;

    JUCE_DECLARE_NON_COPYABLE (VorrelBridge)
};
