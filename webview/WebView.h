#pragma once

#include <juce_core/juce_core.h>

// The web view the editor uses. JUCE 8 has it on every platform; for JUCE 7 on Linux the project
// carries its own with the same names.
#if JUCE_MAJOR_VERSION >= 8
 #include <juce_gui_extra/juce_gui_extra.h>

namespace vorrel
{
using WebBrowserComponent = juce::WebBrowserComponent;
}
#else
 #include "VrWebBrowserComponent.h"

namespace vorrel
{
using WebBrowserComponent = vrweb::WebBrowserComponent;
}
#endif
