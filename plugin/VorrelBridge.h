// The plug-in end of the page bridge: what the page's messages do to the processor, the
// batches the page is fed on every tick, and the user-presets file shared by every instance.
#pragma once

#include <juce_core/juce_core.h>

#include "PageValues.h"

#include <functional>
#include <memory>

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

// The processor as the page reaches it, through the bridge and the page the editor serves: all
// they may do to it, and what the page is fed. Called from the message side only.
class PageSide
{
public:
    // Counts the host's state restores; a change means the page must be served afresh.
    virtual int stateVersion() const = 0;
    // An engine message, read before the engine lock and carried out under it.
    virtual void play (const EngineMessage& message) = 0;
    // A place record over the place in force.
    virtual void movePlace (const juce::var& record) = 0;
    // The page's whole state: it becomes what the host saves, and its shift and place apply.
    virtual void takePageState (const juce::var& state) = 0;
    // The shared user-presets text as this instance knows it; true when it changed.
    virtual bool replaceUserPresets (const juce::String& text) = 0;
    // The tick's messages for the page: telemetry, spectrum and held keys.
    virtual void collect (juce::Array<juce::var>& items) = 0;
    // What the page is served with: the state the host would save, and the voice's rate.
    virtual juce::var currentSnapshot() const = 0;
    virtual double engineSampleRate() const = 0;

protected:
    ~PageSide() = default;
};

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

    VorrelBridge (PageSide&, Page);

    // One "toPlugin" message, whatever it holds.
    void receive (const juce::var& message);

    // The 33 ms tick: reload after a host restore, else one batch while the page is ready.
    void tick();

    bool isPageReady() const noexcept { return pageReady; }

private:
    void snap (const juce::var& message);

    PageSide& processor;
    Page page;
    bool pageReady = false;
    int seenStateVersion = 0;

    JUCE_DECLARE_NON_COPYABLE (VorrelBridge)
};
