#include "VorrelBridge.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>
#include <vector>

namespace
{
// The same nesting the host's restore accepts from state text: a state deeper than that
// could be stored but never restored, and everything that writes it out recurses. The
// walk is iterative and stops early, so the check itself cannot exhaust the stack; the
// visit budget bounds trees that share branches (never made by the page's JSON).
bool fitsAsPageState (const juce::var& root)
{
    constexpr int maxVisits = 1 << 20;
    std::vector<std::pair<const juce::var*, int>> pending { { &root, 0 } };
    int visits = 0;

    while (! pending.empty())
    {
        const auto [v, depth] = pending.back();
        pending.pop_back();
        if (++visits > maxVisits)
            return false;

        if (auto* array = v->getArray())
        {
            if (depth + 1 > maxStateDepth)
                return false;
            for (const auto& item : *array)
                pending.emplace_back (&item, depth + 1);
        }
        else if (auto* object = v->getDynamicObject())
        {
            if (depth + 1 > maxStateDepth)
                return false;
            for (const auto& property : object->getProperties())
                pending.emplace_back (&property.value, depth + 1);
        }
    }
    return true;
}
} // namespace

//==============================================================================
juce::File userPresetFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support")
        .getChildFile ("Vorrel")
        .getChildFile ("UserPresets.json");
}

juce::String readUserPresets()
{
    const auto file = userPresetFile();
    return file.existsAsFile() ? file.loadFileAsString() : juce::String();
}

void writeUserPresets (const juce::String& text)
{
    const auto file = userPresetFile();
    if (text.isNotEmpty())
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
    }
    else if (file.existsAsFile())
    {
        // Only the file: a folder of that name is not ours to remove.
        file.deleteFile();
    }
}

juce::File beastExportTarget (const juce::String& name)
{
    auto fileName = juce::File::createLegalFileName (name);
    // Not a way out of the documents folder.
    if (fileName == "." || fileName == "..")
        fileName = {};
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile (fileName);
}

void launchBeastExport (std::unique_ptr<juce::FileChooser>& chooser, const juce::String& name, const juce::String& text)
{
    chooser = std::make_unique<juce::FileChooser> ("Save this beast", beastExportTarget (name), "*.json", true);
    const int flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                      | juce::FileBrowserComponent::warnAboutOverwriting;
    chooser->launchAsync (flags, [text] (const juce::FileChooser& dialog) {
        const auto file = dialog.getResult();
        if (file != juce::File())
            file.replaceWithText (text); // line feeds become CR LF
    });
}

//==============================================================================
VorrelBridge::VorrelBridge (PageSide& p, Page pageCalls)
    : processor (p), page (std::move (pageCalls)), seenStateVersion (p.stateVersion())
{
}

void VorrelBridge::receive (const juce::var& message)
{
    const auto type = message["type"].toString();

    if (type == "hello")
        pageReady = true;
    else if (type == "engine")
        // Read whole here: the audio thread waits on the engine lock, so under it there is
        // only the hand-over.
        processor.play (EngineMessage::from (message["m"]));
    else if (type == "place")
        processor.movePlace (message["p"]);
    else if (type == "snap")
        snap (message);
    else if (type == "save")
    {
        if (page.save)
            page.save (message["name"].toString(), message["text"].toString());
    }
}

void VorrelBridge::snap (const juce::var& message)
{
    // A state nested beyond any page's is not stored: the one already held stays in force.
    const auto& s = message["s"];
    if (fitsAsPageState (s))
        processor.takePageState (s.clone());

    // Held even if the write fails, so the same text is not tried again.
    const auto& user = message["user"];
    const auto text = user.isString() ? user.toString() : juce::String();
    if (processor.replaceUserPresets (text))
        writeUserPresets (text);
}

void VorrelBridge::tick()
{
    if (processor.stateVersion() != seenStateVersion)
    {
        // The page is served afresh with the restored state; it says "hello" again.
        seenStateVersion = processor.stateVersion();
        pageReady = false;
        if (page.reload)
            page.reload();
        return;
    }

    if (! pageReady)
        return;

    juce::Array<juce::var> items;
    processor.collect (items);
    auto* batch = new juce::DynamicObject();
    batch->setProperty ("t", "batch");
    batch->setProperty ("list", items);
    if (page.emit)
        page.emit (fromPlugin, juce::var (batch));
}
