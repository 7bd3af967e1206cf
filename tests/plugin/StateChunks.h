// The processor's saved state as the bytes a host keeps: written, read back, and made from
// page state text.
#pragma once

#include "VorrelPlugin.h"

#include <string>

namespace statetest
{
inline std::string save (VorrelProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return { (const char*) block.getData(), block.getSize() };
}

inline void restore (VorrelProcessor& p, const std::string& bytes)
{
    p.setStateInformation (bytes.data(), (int) bytes.size());
}

// The chunk a host would hand back holding the page state `json`.
inline std::string chunk (const std::string& json)
{
    return std::string ("VR1") + '\0' + json + '\0';
}
} // namespace statetest
