/*
 * Derives the seeds for a set of takes from one first seed and builds the file-name stem for each
 * take from the beast, the performance, the take number and its seed.
 */
#include "TakeNames.h"

#include "Random.h"

namespace vrender
{
std::vector<uint32_t> takeSeeds (uint32_t first, int count)
{
    std::vector<uint32_t> seeds;
    uint32_t state = first;
    for (int i = 0; i < count; ++i)
        seeds.push_back (i == 0 ? first : (uint32_t) (vr::mulberry32 (state) * 4294967296.0));
    return seeds;
}

uint32_t freshSeed()
{
    juce::Random random;
    random.setSeedRandomly();
    return (uint32_t) random.nextInt();
}

juce::String namePart (const juce::String& name, const juce::String& fallback)
{
    juce::String part;
    bool wordStart = true;
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (! juce::CharacterFunctions::isLetterOrDigit (c))
        {
            wordStart = true;
            continue;
        }
        // Characters other than letters and digits are dropped and start a new word, whose first
        // letter is raised; a name with none gives the fallback, and the result is cut to 60
        // characters.
        part << juce::String::charToString (wordStart ? juce::CharacterFunctions::toUpperCase (c) : c);
        wordStart = false;
    }
    return part.isEmpty() ? fallback : part.substring (0, 60);
}

juce::String takeStem (const juce::String& beast, const juce::String& performance, int take, int count,
                       uint32_t seed)
{
    // The take number is padded to the digits of the count, at least 2: with count 5 take 3 is
    // "03", with count 150 take 7 is "007". The seed is printed unsigned.
    const int width = juce::jmax (2, juce::String (count).length());
    return namePart (beast, "Beast") + "-" + namePart (performance, "Take") + "-v"
           + juce::String (take).paddedLeft ('0', width) + "-seed" + juce::String ((juce::uint64) seed);
}
} // namespace vrender
