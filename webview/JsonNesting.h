// How deep JSON text nests, counted before parsing it.
#pragma once

#include <juce_core/juce_core.h>

namespace vrweb
{
// The JSON parser recurses once per level of nesting, so text from outside that nests deeper than
// `maxDepth` is refused before parsing rather than allowed to exhaust the stack. Quotes are followed
// as the parser follows them; past its first error the count no longer matters.
inline bool nestsTooDeep (const juce::String& text, int maxDepth)
{
    int depth = 0;
    juce::juce_wchar quote = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (quote != 0)
        {
            if (c == '\\' && ! p.isEmpty())
                ++p;
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return true;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return false;
}
} // namespace vrweb
