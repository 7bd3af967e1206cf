/*
 * Reads the files the user names and parses JSON and numbers. Bad content is reported quietly, as
 * a void var or false, so the caller picks the message. Problems with the file itself throw
 * InputError naming the kind of file.
 */
#include "JsonText.h"

#include "JsonNesting.h"
#include "RenderError.h"

#include <cmath>
#include <cstdlib>

namespace vrender
{
namespace
{
// Deeper than any beast, event list or page state needs; the parser recurses per level.
constexpr int maxDepth = 64;
} // namespace

juce::var parseJson (const juce::String& text)
{
    // The depth check runs before the JSON parse so the parse's recursion stays bounded.
    if (vrweb::nestsTooDeep (text, maxDepth))
        return {};
    juce::var result;
    if (juce::JSON::parse (text, result).failed())
        return {};
    return result;
}

juce::String readTextFile (const juce::File& file, const juce::String& what)
{
    // The folder test comes first, so a folder gets its own message instead of "there is no".
    if (file.isDirectory())
        throw InputError (what + " " + file.getFullPathName().quoted() + " is a folder");
    if (! file.existsAsFile())
        throw InputError ("there is no " + what + " " + file.getFullPathName().quoted());
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        throw InputError ("cannot read " + what + " " + file.getFullPathName().quoted() + ": "
                          + in.getStatus().getErrorMessage());
    return in.readEntireStreamAsString();
}

bool parseNumber (const juce::String& text, double& value)
{
    const auto trimmed = text.trim().toStdString();
    if (trimmed.empty())
        return false;
    char* end = nullptr;
    // The whole trimmed text must be consumed, so "1.5x" fails. "inf" and "nan" parse but fail the
    // finiteness test. On failure `value` is left untouched.
    const double v = std::strtod (trimmed.c_str(), &end);
    if (end != trimmed.c_str() + trimmed.size() || ! std::isfinite (v))
        return false;
    value = v;
    return true;
}
} // namespace vrender
