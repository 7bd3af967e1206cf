// A problem the renderer reports to the user as one line, then stops.
#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>

namespace vrender
{
struct RenderError : std::runtime_error
{
    explicit RenderError (const juce::String& message) : std::runtime_error (message.toStdString()) {}
};

// Bad input: an unknown beast, an unreadable file, a bad option. Found before anything is written.
struct InputError : RenderError
{
    using RenderError::RenderError;
};

// A failure while rendering or writing (a full disk, a folder that refuses the file).
struct OutputError : RenderError
{
    using RenderError::RenderError;
};
} // namespace vrender
