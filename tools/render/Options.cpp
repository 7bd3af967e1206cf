/*
 * Reads the command line and produces the help and list texts. Arguments walks the arguments one
 * by one and splits "--opt=value". Its value() either returns that inline value or takes the next
 * argument, so each value() belongs to the option last returned by next(). parseOptions fills
 * Options in a single pass, then checks the rules that span options. listText gathers factory and
 * user beasts, calls, modifiers, spaces and parameters.
 */
#include "Options.h"

#include "JsonText.h"
#include "Performance.h"
#include "RenderError.h"

#include "Calls.h"
#include "Shapes.h"
#include "Spaces.h"
#include "VorrelBridge.h"

#include <cmath>
#include <map>

namespace vrender
{
namespace
{
class Arguments
{
public:
    // Holds a reference, so the array must outlive the Arguments.
    explicit Arguments (const juce::StringArray& a) : args (a) {}

    bool next()
    {
        if (index >= args.size())
            return false;
        auto arg = args[index++];
        inlineValue.reset();
        // Only "--" options are split, so "-h=1" stays whole and reaches the "no option" error.
        if (arg.startsWith ("--") && arg.containsChar ('='))
        {
            inlineValue = arg.fromFirstOccurrenceOf ("=", false, false);
            arg = arg.upToFirstOccurrenceOf ("=", false, false);
        }
        option = arg;
        return true;
    }

    const juce::String& name() const { return option; }

    juce::String value()
    {
        if (inlineValue)
            return *inlineValue;
        // An argument starting with "--" is never taken as a value, so "--beast --call" fails. A
        // single dash still passes, so "--loudness -23" works.
        if (index >= args.size() || args[index].startsWith ("--"))
            throw InputError (option + " needs a value (see --help)");
        return args[index++];
    }

    // For flags: an inline value is refused, and the next argument is never consumed.
    void noValue() const
    {
        if (inlineValue)
            throw InputError (option + " takes no value");
    }

    double number (double lo, double hi)
    {
        const auto text = value();
        double v = 0;
        if (! parseNumber (text, v) || v < lo || v > hi)
            throw InputError (option + " takes a number from " + juce::String (lo) + " to " + juce::String (hi)
                              + ", not " + text.quoted());
        return v;
    }

    int64_t whole (int64_t lo, int64_t hi)
    {
        const auto text = value();
        double v = 0;
        // The number must be whole, so "3.0" gives 3 and "3.5" is refused. Bounds are compared as
        // doubles.
        if (! parseNumber (text, v) || v != std::floor (v) || v < (double) lo || v > (double) hi)
            throw InputError (option + " takes a whole number from " + juce::String (lo) + " to "
                              + juce::String (hi) + ", not " + text.quoted());
        return (int64_t) v;
    }

private:
    const juce::StringArray& args;
    int index = 0;
    juce::String option;
    std::optional<juce::String> inlineValue;
};
} // namespace

Options parseOptions (const juce::StringArray& args)
{
    Options o;
    o.outDir = juce::File::getCurrentWorkingDirectory();
    // These record whether the user gave the flag, for the check after the loop.
    bool lengthGiven = false, velocityGiven = false;
    Arguments a (args);

    // Allows one performance source; a second source of any kind throws.
    auto perform = [&] (Options::Source source, const juce::String& text) {
        if (o.source != Options::Source::none)
            throw InputError ("give one performance: --midi, --events, --call or --note");
        o.source = source;
        o.sourceText = text;
    };

    while (a.next())
    {
        const auto& opt = a.name();
        // Single-valued options can repeat, and the last one wins; --set collects every setting.
        if (opt == "--help" || opt == "-h") { a.noValue(); o.help = true; }
        else if (opt == "--list") { a.noValue(); o.list = true; }
        else if (opt == "--beast") o.beast = a.value();
        else if (opt == "--set") o.settings.push_back (parseSetting (a.value()));
        else if (opt == "--space")
        {
            const auto name = a.value();
            // Stored in the catalogue's spelling, or as "Dry".
            o.place.space = spaceNamed (name);
            if (! o.place.space)
                throw InputError ("there is no space " + name.quoted() + " (see --list)");
        }
        else if (opt == "--mix") o.place.mix = a.number (0, 1);
        else if (opt == "--size") o.place.size = a.number (0.5, 2);
        else if (opt == "--dist") o.place.dist = a.number (0, 1);
        else if (opt == "--bright") o.place.bright = a.number (0.5, 2);
        else if (opt == "--midi") perform (Options::Source::midi, a.value());
        else if (opt == "--events") perform (Options::Source::events, a.value());
        else if (opt == "--call") perform (Options::Source::call, a.value());
        else if (opt == "--note")
        {
            // Registered before the key is read, so a second source is reported before a bad key.
            perform (Options::Source::note, {});
            o.note = (int) a.whole (0, 127);
        }
        else if (opt == "--length") { o.length = a.number (0.001, maxPerformanceSeconds); lengthGiven = true; }
        else if (opt == "--velocity") { o.velocity = (int) a.whole (1, 127); velocityGiven = true; }
        else if (opt == "--out")
        {
            const auto dir = a.value();
            if (dir.isEmpty())
                throw InputError ("--out needs a folder");
            // Resolved against the working directory; the folder is not created here.
            o.outDir = juce::File::getCurrentWorkingDirectory().getChildFile (dir);
        }
        else if (opt == "--rate") o.rate = (double) a.whole (8000, 192000);
        else if (opt == "--mono") { a.noValue(); o.mono = true; }
        else if (opt == "--float") { a.noValue(); o.floatingPoint = true; }
        else if (opt == "--no-sidecar") { a.noValue(); o.sidecar = false; }
        else if (opt == "--loudness") o.loudness = a.number (-70, 0);
        else if (opt == "--variations") o.variations = (int) a.whole (1, 9999);
        else if (opt == "--seed") o.seed = (uint32_t) a.whole (0, 4294967295LL);
        else if (opt == "--jobs") o.jobs = (int) a.whole (1, 64);
        else if (opt.startsWith ("-"))
            throw InputError ("there is no option " + opt + " (see --help)");
        else
            throw InputError ("unexpected argument " + opt.quoted() + " (options start with --; see --help)");
    }

    // --help and --list skip the performance checks, so either one works alone.
    if (o.help || o.list)
        return o;
    if (o.source == Options::Source::none)
        throw InputError ("nothing to play: give --call, --note, --midi or --events (see --help)");
    const bool heldKey = o.source == Options::Source::call || o.source == Options::Source::note;
    // Length and velocity only mean something for a held key. When both are given without one,
    // --length is named.
    if ((lengthGiven || velocityGiven) && ! heldKey)
        throw InputError (juce::String (lengthGiven ? "--length" : "--velocity") + " goes with --call or --note");
    // Only --call names are checked here; --midi and --events files are not opened.
    if (o.source == Options::Source::call && ! callKey (o.sourceText))
        throw InputError ("there is no call " + o.sourceText.quoted() + " (see --list)");
    return o;
}

juce::String helpText()
{
    // A raw string literal, so quotes and backslashes appear as written.
    return R"(vorrel-render: takes of a Vorrel beast rendered offline, through the instrument itself.

Usage: vorrel-render [--beast BEAST] PERFORMANCE [options]

The performance, one of:
  --call NAME          one call, its key held for --length seconds (Roar, Bark, Howl, ...)
  --note KEY           one key held for --length seconds; 60 sings at the beast's own pitch
  --length SECONDS     how long --call or --note holds its key (default 2)
  --velocity 1-127     how hard --call or --note strikes (default 100)
  --midi FILE          a Standard MIDI file: every track and channel, at its own tempo
  --events FILE        a JSON event list (below)

The beast:
  --beast BEAST        a factory beast or a user preset by name (user:NAME for a user preset
                       named like a factory beast), an exported .vorrel.json file, a saved
                       state chunk, or a take's .json sidecar (default: Wyvern)
  --set KEY=VALUE      a voice parameter; give it again for more: --set pitch=90 --set shape=horn
                       (shape is a name, or 8 comma-separated areas from the folds to the lips)
  --space NAME         the space behind the voice, or Dry for none
  --mix 0-1  --size 0.5-2  --dist 0-1  --bright 0.5-2
                       the place settings, as on the instrument's space panel

The takes:
  --variations N       N takes, each with a fresh engine seed (default 1)
  --seed S             the first take's seed (0 to 4294967295); the others follow from it, so
                       the same command renders the same files bit for bit
  --out DIR            where the files go, created when missing (default: this folder)
  --rate HZ            sample rate (default 48000)
  --mono               one channel (default: stereo)
  --float              32-bit float samples (default: 24-bit integer)
  --loudness LUFS      each take brought to this integrated loudness (EBU R128), its true
                       peak kept under -1 dBTP; without it the level is the instrument's own
  --no-sidecar         no .json beside each take (the seed stays in its name and metadata)
  --jobs N             render N takes at once, on N cores (default 1)

  --list               the factory and user beasts, calls, modifiers, spaces and parameters
  --help               this text

Each take is a WAV file named BEAST-PERFORMANCE-vNN-seedS.wav, for example
Wyvern-Roar-v03-seed1234567.wav, beside a .json sidecar with its seed, its loudness and the
whole beast. A take starts at its first sample (the limiter's delay is cut off) and ends once
its tail has fallen below -90 dBFS, at most 10 s after the performance. The performance ends
by letting every key go.

An event list is a JSON list of events (or an object holding it as "events"), times in seconds:
  [ {"note": 60, "start": 0, "length": 1.5, "velocity": 110},
    {"call": "Roar", "start": 2, "length": 3},
    {"modifier": "Growl", "start": 2.5, "length": 1},
    {"cc": 1, "value": 90, "time": 0.5},
    {"bend": -0.5, "time": 1},
    {"pressure": 80, "time": 1.2} ]
Velocity is 1 to 127 (default 100), cc numbers and values 0 to 127, bend -1 to 1.

Examples:
  vorrel-render --beast "Sabre Cat" --call Roar --length 3 --variations 8 --out takes
  vorrel-render --beast Leviathan --midi attack.mid --space "Deep Lair" --mix 0.4 --loudness -23
  vorrel-render --beast my-beast.vorrel.json --events take.json --seed 1234567 --mono --float
  vorrel-render --beast Troll --call Howl --set pitch=70 --variations 20 --jobs 2

Exit status: 0 when every take was written; 2 for bad input, and then nothing is written;
1 when writing failed; 130 when interrupted. A file is never left half written.
)";
}

juce::String listText()
{
    juce::String text;
    // Consecutive items with the same group share one line. A group that comes back after another
    // starts a new line, so the output follows the input's order.
    auto grouped = [&text] (const juce::String& title, const std::vector<std::pair<juce::String, juce::String>>& items) {
        text << title << "\n";
        juce::String group;
        juce::StringArray names;
        // Runs at each change of group and once at the end, and prints nothing for an empty run.
        auto flush = [&] {
            if (! names.isEmpty())
                text << "  " << group << ": " << names.joinIntoString (", ") << "\n";
            names.clear();
        };
        for (const auto& [g, name] : items)
        {
            if (g != group)
            {
                flush();
                group = g;
            }
            names.add (name);
        }
        flush();
    };

    std::vector<std::pair<juce::String, juce::String>> beasts;
    for (const auto& b : factoryBeasts())
        beasts.emplace_back (b.group, b.name);
    grouped ("Factory beasts (--beast NAME):", beasts);

    const auto users = userPresets();
    // The file's path is shown even when it holds no presets.
    text << "User presets (" << userPresetFile().getFullPathName() << "):\n";
    if (users.empty())
        text << "  none\n";
    for (const auto& u : users)
        text << "  " << u.name << "\n";

    text << "Calls (--call NAME, or \"call\" in an event list):\n ";
    // Each call's key is CALL_LO plus its index. A comma follows every name but the last, which
    // ends the line.
    for (int i = 0; i < vr::NCALLS; ++i)
        text << " " << vr::GNAMES[i] << " (key " << (vr::CALL_LO + i) << ")" << (i + 1 < vr::NCALLS ? "," : "\n");
    text << "Modifiers (\"modifier\" in an event list, held with a voice key or a call):\n ";
    for (int i = 0; i < vr::NMODS; ++i)
        text << " " << vr::MODS[i] << " (key " << (vr::MOD_LO + i) << ")" << (i + 1 < vr::NMODS ? "," : "\n");
    text << "Voice keys: " << vr::VOICE_LO << " to " << vr::VOICE_HI << " (60 is the beast's own pitch)\n";

    std::vector<std::pair<juce::String, juce::String>> spaces;
    for (const auto& s : vr::SPACES)
        spaces.emplace_back (s.group, s.name);
    grouped ("Spaces (--space NAME, or Dry):", spaces);

    juce::StringArray shapes;
    for (const auto& s : vr::SHAPES)
        shapes.add (s.name);
    auto keys = parameterKeys();
    // Left out because --set refuses distance.
    keys.removeString ("distance");
    text << "Parameters (--set KEY=VALUE):\n  " << keys.joinIntoString (", ") << "\n"
         << "  shape: " << shapes.joinIntoString (", ") << ", or 8 areas\n";
    return text;
}
} // namespace vrender
