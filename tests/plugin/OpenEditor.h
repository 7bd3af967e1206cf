// A processor's editor inside a window of its own on the test display, as a host shows it.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

struct OpenEditor : juce::Component
{
    explicit OpenEditor (juce::AudioProcessor& p) : editor (p.createEditor())
    {
        addAndMakeVisible (*editor);
        setOpaque (true);
        addToDesktop (0);
        setBounds (editor->getLocalBounds());
        setVisible (true);
    }

    ~OpenEditor() override { editor.reset(); }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
