// Page messages are outside input. Thousands of seeded random and mutated messages, with blocks
// rendered, ticks sent and the state saved in between; afterwards the page's ordinary messages
// must still give a sounding voice that stays inside -1..1.
//
// VORREL_FUZZ_ITERATIONS raises the count; VORREL_FUZZ_SEED picks another sequence.
#include "BridgeSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

using bridgetest::message;
using bridgetest::Rig;
using bridgetest::TempHome;

namespace
{
// An unset or empty variable gives the fallback. Otherwise atoll reads the leading number, and
// gives 0 if there is none.
long long envNumber (const char* name, long long fallback)
{
    const char* text = std::getenv (name);
    return text != nullptr && *text != 0 ? std::atoll (text) : fallback;
}

// Every choice comes from one seeded mt19937, so the same seed gives exactly the same message
// sequence again.
class MessageFuzzer
{
public:
    explicit MessageFuzzer (unsigned seed) : rng (seed)
    {
        // Templates use the default snapshot's parameters and whole state, so a mutated template
        // starts from a message the bridge carries out in full.
        const auto defaults = juce::JSON::parse (VorrelProcessor::defaultSnapshotText);
        const juce::String params = juce::JSON::toString (defaults["params"], true);
        const juce::String state = juce::JSON::toString (defaults, true);
        for (const juce::String& json :
             { juce::String (R"({"type":"hello"})"),
               juce::String (R"({"type":"engine","m":{"t":"on","n":60,"v":100}})"),
               juce::String (R"({"type":"engine","m":{"t":"on","n":38,"v":127}})"),
               juce::String (R"({"type":"engine","m":{"t":"on","n":77,"v":90}})"),
               juce::String (R"({"type":"engine","m":{"t":"off","n":60}})"),
               R"({"type":"engine","m":{"t":"p","p":)" + params + "}}",
               juce::String (R"({"type":"engine","m":{"t":"p","p":{"shape":[1,2,3,4,5,6,7,8]}}})"),
               juce::String (R"({"type":"engine","m":{"t":"ctl","k":"wheel","v":0.5}})"),
               juce::String (R"({"type":"engine","m":{"t":"ctl","k":"bend","v":-1}})"),
               juce::String (R"({"type":"engine","m":{"t":"panic"}})"),
               juce::String (R"({"type":"place","p":{"sel":"Lava Tube","on":true,"mix":0.3,"size":1,"dist":0,"bright":1}})"),
               R"({"type":"snap","user":"[{\"name\":\"a\",\"group\":\"g\",\"p\":{}}]","s":)" + state + "}",
               juce::String (R"({"type":"save","name":"Wyvern.vorrel.json","text":"{\n \"name\": \"Wyvern\"\n}"})") })
            templates.add (juce::JSON::parse (json));
    }

    // Roughly 1 in 10 gives any value at all, and 2 in 10 an object with a random type word and up
    // to three random members. The remaining 7 in 10 give a template clone changed 1 to 3 times.
    juce::var next()
    {
        switch (below (10))
        {
            case 0: return anything (0);
            case 1:
            case 2:
            {
                auto* o = new juce::DynamicObject();
                o->setProperty ("type", pick (words));
                for (int n = below (4), i = 0; i < n; ++i)
                    o->setProperty (pick (keys), anything (1));
                return o;
            }
            default:
            {
                // Cloned, so the mutations alter only the copy and the stored template stays as
                // built.
                auto m = templates[below (templates.size())].clone();
                for (int n = 1 + below (3), i = 0; i < n; ++i)
                    mutate (m);
                return m;
            }
        }
    }

    // n must be above zero, since a remainder by zero is undefined. The result lies in 0..n-1.
    int below (int n) { return (int) (rng() % (unsigned) n); }

private:
    juce::var scalar()
    {
        constexpr double inf = std::numeric_limits<double>::infinity();
        // One of eleven kinds: null, undefined, a bool, int and int64 extremes, chosen doubles
        // (infinities, NaN, a denormal, ±1e300), a random ratio, a three-byte binary block, text
        // of up to 2999 x's, or a word.
        switch (below (11))
        {
            case 0: return {};
            case 1: return juce::var::undefined();
            case 2: return below (2) == 0;
            case 3: return pick ({ 0, 1, -1, 60, 127, 128, -64, 191, std::numeric_limits<int>::min(),
                                   std::numeric_limits<int>::max() });
            case 4: return pick ({ (juce::int64) 0, std::numeric_limits<juce::int64>::min(),
                                   std::numeric_limits<juce::int64>::max(), (juce::int64) 1 << 40 });
            case 5: return pick ({ 0.0, -0.0, 60.9, -0.5, 0.25, 1e300, -1e300, 1e-320, inf, -inf,
                                   std::numeric_limits<double>::quiet_NaN(), 4294967296.0 });
            // A random integer, possibly negative after the cast to int, divided by 1 to 1000,
            // giving fractional values of any size.
            case 6: return (double) (int) rng() / (double) (1 + below (1000));
            case 7: return juce::var (juce::MemoryBlock (3, true));
            case 8: return juce::String::repeatedString ("x", below (3000));
            default: return pick (words);
        }
    }

    juce::var anything (int depth)
    {
        // Past depth 5 only scalars are made, so the recursive branches stay shallow. Deep nesting
        // comes only from chain, which is a loop: up to 3000 levels.
        const int kind = depth > 5 ? 0 : below (10);
        if (kind == 9)
            return chain (1 + below (3000));
        if (kind == 8)
        {
            juce::Array<juce::var> list;
            for (int n = below (9), i = 0; i < n; ++i)
                list.add (anything (depth + 1));
            return list;
        }
        // Up to 7 members. A repeated key overwrites the earlier one, so there may be fewer.
        if (kind == 7)
        {
            auto* o = new juce::DynamicObject();
            for (int n = below (8), i = 0; i < n; ++i)
                o->setProperty (pick (keys), anything (depth + 1));
            return o;
        }
        return scalar();
    }

    // Arrays and objects nested `depth` deep, built without recursion.
    juce::var chain (int depth)
    {
        juce::var v = scalar();
        for (int i = 0; i < depth; ++i)
        {
            // Each level wraps the value in a one-item array or in an object under a random key,
            // with even odds.
            if (below (2) == 0)
                v = juce::Array<juce::var> { v };
            else
            {
                auto* o = new juce::DynamicObject();
                o->setProperty (pick (keys), v);
                v = o;
            }
        }
        return v;
    }

    // Replaces, removes or adds one member somewhere in the tree.
    void mutate (juce::var& root)
    {
        juce::var* at = &root;
        // Walks down at most 6 levels, with a 2-in-3 chance of going on at each. It enters only
        // members or items that are objects, so arrays are changed only at the root.
        for (int step = 0; step < 6 && below (3) != 0; ++step)
        {
            if (auto* object = at->getDynamicObject(); object != nullptr && object->getProperties().size() > 0)
            {
                auto& props = object->getProperties();
                const auto name = props.getName (below (props.size()));
                if (! props[name].isObject())
                    break;
                // A pointer into the property set, so the change lands in the tree itself rather
                // than in a copy.
                at = props.getVarPointer (name);
            }
            else if (auto* array = at->getArray(); array != nullptr && ! array->isEmpty())
            {
                auto& item = array->getReference (below (array->size()));
                if (! item.isObject())
                    break;
                at = &item;
            }
            else
                break;
        }

        // At an object it removes, replaces or adds a member, and adding an existing key replaces
        // it. At an array it appends or replaces an item. Any other value is replaced outright.
        if (auto* object = at->getDynamicObject())
        {
            const auto& props = object->getProperties();
            const int what = below (3);
            if (what == 0 && props.size() > 0)
                object->removeProperty (props.getName (below (props.size())));
            else if (what == 1 && props.size() > 0)
                object->setProperty (props.getName (below (props.size())), anything (2));
            else
                object->setProperty (pick (keys), anything (2));
        }
        else if (auto* array = at->getArray())
        {
            if (array->isEmpty() || below (2) == 0)
                array->add (anything (2));
            else
                array->set (below (array->size()), anything (2));
        }
        else
            *at = anything (1);
    }

    template <typename T>
    T pick (std::initializer_list<T> from)
    {
        // A uniform pick from a braced list; the list must not be empty.
        return *(from.begin() + below ((int) from.size()));
    }

    juce::String pick (const juce::StringArray& from) { return from[below (from.size())]; }

    std::mt19937 rng;
    juce::Array<juce::var> templates;
    // These cover every message type, engine kind, controller name and place name, plus
    // number-like and markup-like text. Random types and values therefore often reach real
    // handlers.
    const juce::StringArray words { "hello", "snap", "engine", "place", "save", "on", "off", "p", "ctl", "panic",
                                    "rec", "wheel", "bend", "touch", "61", " 62.5x", "nan", "-nan", "1e999",
                                    "-inf", "+Infinity", ".5", "-", "Pine Forest", "Dry", "Nowhere", "[]",
                                    "[{\"name\":\"x\"}]", "\xc3\xa9", "", "dragon", "</script>" };
    // Member names the bridge reads, some parameter names and the empty key.
    const juce::StringArray keys { "type", "m", "t", "n", "v", "k", "p", "s", "user", "name", "text", "params",
                                   "kbShift", "place", "sel", "on", "mix", "size", "dist", "bright", "shape",
                                   "pitch", "gain", "lungs", "tract", "wet", "attack", "release", "glide", "x", "" };
};

float peakOf (const juce::AudioBuffer<float>& b)
{
    float peak = 0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            peak = std::isfinite (b.getSample (c, i)) ? std::max (peak, std::abs (b.getSample (c, i))) : 1e9f;
    return peak;
}
} // namespace

TEST (BridgeFuzz, RandomAndMutatedMessagesLeaveAPlayableVoice)
{
    TempHome home;
    const auto seed = (unsigned) envNumber ("VORREL_FUZZ_SEED", 20240611);
    const auto iterations = (int) envNumber ("VORREL_FUZZ_ITERATIONS", 6000);
    // Adds the seed to every failure message, so a failing run can be repeated through
    // VORREL_FUZZ_SEED.
    SCOPED_TRACE ("seed " + std::to_string (seed));

    Rig rig;
    MessageFuzzer fuzz (seed);
    int hellos = 0, wildBlocks = 0;

    for (int i = 0; i < iterations; ++i)
    {
        rig.bridge.receive (fuzz.next());

        // One block is rendered every 8 messages, a tick is sent every 4 and a host save and
        // restore runs every 97, so all three interleave with the messages.
        if (i % 8 == 7)
        {
            rig.render();
            // Whatever the page sent, the host never gets more than full scale.
            if (peakOf (rig.buffer) > 1.0f)
                ++wildBlocks;
        }
        if (i % 4 == 3)
        {
            // Counts ticks taken with the page ready. hellos above zero shows that some "hello"
            // got through the noise.
            if (rig.bridge.isPageReady())
                ++hellos;
            rig.bridge.tick();
            // What the web view would do with the batch.
            if (! rig.emitted.isEmpty())
            {
                EXPECT_TRUE (juce::JSON::toString (rig.emitted.getLast().second, true).startsWith ("{\"t\": \"batch\""));
            }
            // Emptied after every tick, so only each tick's own batch is checked and the list
            // stays small.
            rig.emitted.clearQuick();
        }
        if (i % 97 == 96)
        {
            // A host save and restore of whatever the page last stored.
            juce::MemoryBlock chunk;
            rig.proc.getStateInformation (chunk);
            rig.proc.setStateInformation (chunk.getData(), (int) chunk.getSize());
        }
    }
    EXPECT_GT (hellos, 0);
    EXPECT_EQ (wildBlocks, 0);

    // The page loads a beast again: its controllers at rest, its whole parameter set, a note.
    const auto params = juce::JSON::toString (juce::JSON::parse (VorrelProcessor::defaultSnapshotText)["params"], true);
    for (const auto& json : { juce::String (R"({"type":"engine","m":{"t":"panic"}})"),
                              juce::String (R"({"type":"engine","m":{"t":"ctl","k":"wheel","v":0}})"),
                              juce::String (R"({"type":"engine","m":{"t":"ctl","k":"bend","v":0}})"),
                              juce::String (R"({"type":"engine","m":{"t":"ctl","k":"touch","v":0}})"),
                              R"({"type":"engine","m":{"t":"p","p":)" + params + "}}" })
        rig.bridge.receive (message (json));
    for (int i = 0; i < 200; ++i)
        rig.render(); // let the released calls and modifiers die away

    // voiceRestarts is read before the note. It must not change while the note sounds.
    const int netBefore = rig.proc.voiceRestarts();
    float rawPeak = 0;
    // The hook is handed the left and right sample arrays of each render and keeps their largest
    // magnitude. Any non-finite sample pins it at 1e9.
    rig.proc.testHooks.render = [&] (float* L, float* R, int n) {
        for (int j = 0; j < n; ++j)
            rawPeak = std::isfinite (L[j]) && std::isfinite (R[j]) ? std::max ({ rawPeak, std::abs (L[j]), std::abs (R[j]) }) : 1e9f;
    };
    rig.receive (R"({"type":"engine","m":{"t":"on","n":60,"v":100}})");

    double energy = 0;
    float peak = 0;
    for (int i = 0; i < 150; ++i) // 0.8 s
    {
        rig.render();
        peak = std::max (peak, peakOf (rig.buffer));
        // Energy is summed over channel 0 only. Its mean over all 150 blocks gives the RMS checked
        // below.
        for (int j = 0; j < rig.buffer.getNumSamples(); ++j)
            energy += (double) rig.buffer.getSample (0, j) * rig.buffer.getSample (0, j);
    }
    const double rms = std::sqrt (energy / (150.0 * rig.buffer.getNumSamples()));

    EXPECT_EQ (rig.proc.voiceRestarts(), netBefore);
    EXPECT_LE (rawPeak, 1.0f);
    EXPECT_LE (peak, 1.0f);
    // An RMS above 0.01 is required, so a voice left silent by the fuzzing fails here even though
    // its peak is fine.
    EXPECT_GT (rms, 0.01) << "the voice is silent";
}
