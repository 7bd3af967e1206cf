// Every kind of bad input ends the program with status 2 and one line saying what is wrong, and
// leaves nothing behind: not a file, not even the output folder.
#include "RenderSupport.h"

#include <gtest/gtest.h>

using namespace rendertest;

namespace
{
// The name in what labels failure messages. The args come before the --out the test adds. says is
// a fragment the single error line must contain.
struct BadInput
{
    const char* what;
    std::vector<std::string> args;
    const char* says;
};

// Most file names here are written into the scratch folder before the runs. The gone.* files never
// exist, so they test missing input. take.mid is a valid MIDI file used wherever a real file is
// needed, and it also serves as the ordinary file in the last row.
const std::vector<BadInput> badInputs {
    { "unknown option", { "--call", "Roar", "--loud" }, "no option --loud" },
    { "stray argument", { "--call", "Roar", "take.mid" }, "unexpected argument" },
    { "option without its value", { "--call" }, "--call needs a value" },
    { "no performance", {}, "nothing to play" },
    { "two performances", { "--call", "Roar", "--note", "60" }, "one performance" },
    { "length without a held key", { "--midi", "take.mid", "--length", "2" }, "--length goes with" },
    { "unknown call", { "--call", "Sing" }, "no call \"Sing\"" },
    { "note out of range", { "--note", "128" }, "--note takes a whole number" },
    { "rate not a number", { "--call", "Roar", "--rate", "fast" }, "--rate takes" },
    { "rate too low", { "--call", "Roar", "--rate", "100" }, "--rate takes" },
    { "no variations", { "--call", "Roar", "--variations", "0" }, "--variations takes" },
    { "negative seed", { "--call", "Roar", "--seed", "-1" }, "--seed takes" },
    { "no jobs", { "--call", "Roar", "--jobs", "0" }, "--jobs takes" },
    { "loudness above 0 LUFS", { "--call", "Roar", "--loudness", "3" }, "--loudness takes" },
    { "mix outside 0 to 1", { "--call", "Roar", "--mix", "1.5" }, "--mix takes" },
    { "unknown space", { "--call", "Roar", "--space", "Moon" }, "no space \"Moon\"" },
    { "unknown beast", { "--beast", "Gryphon", "--call", "Roar" }, "no beast called \"Gryphon\"" },
    { "unknown user preset", { "--beast", "user:Gryphon", "--call", "Roar" }, "no user preset" },
    { "missing beast file", { "--beast", "gone.vorrel.json", "--call", "Roar" }, "no beast file" },
    { "beast file without a beast", { "--beast", "list.json", "--call", "Roar" }, "neither an exported beast" },
    { "state chunk of another format", { "--beast", "other.state", "--call", "Roar" }, "neither an exported beast" },
    { "state chunk without JSON", { "--beast", "broken.state", "--call", "Roar" }, "holds no page state" },
    { "unknown parameter", { "--call", "Roar", "--set", "pitchh=90" }, "no parameter \"pitchh\"" },
    { "parameter not a number", { "--call", "Roar", "--set", "pitch=high" }, "is not a number" },
    { "setting without a value", { "--call", "Roar", "--set", "pitch" }, "KEY=VALUE" },
    { "unknown shape", { "--call", "Roar", "--set", "shape=cube" }, "no shape \"cube\"" },
    { "drawn shape of 7 areas", { "--call", "Roar", "--set", "shape=1,2,3,4,5,6,7" }, "8 areas" },
    { "missing MIDI file", { "--midi", "gone.mid" }, "no MIDI file" },
    { "unreadable MIDI file", { "--midi", "noise.mid" }, "not a Standard MIDI file" },
    { "MIDI file without notes", { "--midi", "silent.mid" }, "plays no notes" },
    { "event list that is not JSON", { "--events", "noise.mid" }, "not a JSON list" },
    { "event with a misspelt member", { "--events", "typo.json" }, "event 2 has an unknown member \"lenght\"" },
    { "event with a note out of range", { "--events", "high.json" }, "\"note\" must be a number from 0 to 127" },
    { "event list without notes", { "--events", "quiet.json" }, "plays no notes" },
    { "output folder that is a file", { "--call", "Roar", "--out", "take.mid" }, "is a file" },
};
} // namespace

TEST (BadInput, EndsWithStatusTwoAndOneLineAndWritesNothing)
{
    Scratch s;
    {
        // take.mid holds one note 60 lasting 960 ticks, a beat at the 960 ticks per quarter set
        // below. It is a well-formed file with notes, so only the intended mistake in each row can
        // fail.
        juce::MidiMessageSequence track;
        track.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        track.addEvent (juce::MidiMessage::noteOff (1, 60), 960);
        juce::MidiFile midi;
        midi.setTicksPerQuarterNote (960);
        midi.addTrack (track);
        juce::FileOutputStream out (s / "take.mid");
        midi.writeTo (out);
    }
    {
        // silent.mid holds just a controller and no note, which is the case for "plays no notes".
        juce::MidiMessageSequence track;
        track.addEvent (juce::MidiMessage::controllerEvent (1, 1, 64), 0);
        juce::MidiFile midi;
        midi.addTrack (track);
        juce::FileOutputStream out (s / "silent.mid");
        midi.writeTo (out);
    }
    (s / "noise.mid").replaceWithText ("MThd but not really");
    (s / "list.json").replaceWithText ("[1, 2, 3]");
    (s / "other.state").replaceWithText ("VR2");
    // The literal contains NULs of its own. Subtracting 1 drops only the terminator the compiler
    // adds, so the file is "VR1", a NUL, an unfinished JSON fragment and a NUL.
    static const char broken[] = "VR1\0{\"params\":\0";
    (s / "broken.state").replaceWithData (broken, sizeof (broken) - 1);
    (s / "typo.json").replaceWithText (R"([{"note": 60, "start": 0, "length": 1}, {"note": 62, "start": 1, "lenght": 1}])");
    (s / "high.json").replaceWithText (R"([{"note": 200, "start": 0, "length": 1}])");
    (s / "quiet.json").replaceWithText (R"({"events": [{"cc": 1, "value": 3, "time": 0}]})");
    // Taken after every input exists and before any run. The .stdout and .stderr files do not
    // exist yet, so they are not in it.
    const auto before = filesIn (s.dir);

    for (const auto& bad : badInputs)
    {
        auto args = bad.args;
        // Each row gets an output folder named takes unless it names one itself. That gives
        // "writes nothing" a concrete folder that must not appear. The "is a file" row gives its
        // own --out.
        if (std::find (args.begin(), args.end(), "--out") == args.end())
            args.insert (args.end(), { "--out", "takes" });
        const auto run = render (args, s.dir);
        EXPECT_EQ (run.status, 2) << bad.what;
        EXPECT_TRUE (run.err.startsWith ("vorrel-render: ")) << bad.what << ": " << run.err;
        // The only newline is the last character, so the error is exactly one line.
        EXPECT_EQ (run.err.indexOfChar ('\n'), run.err.length() - 1) << bad.what << ": " << run.err;
        EXPECT_TRUE (run.err.contains (bad.says)) << bad.what << ": " << run.err;
        EXPECT_TRUE (run.out.isEmpty()) << bad.what << ": " << run.out;

        auto after = filesIn (s.dir);
        // These two are the harness's own redirect files, not the renderer's output.
        after.removeString (".stdout");
        after.removeString (".stderr");
        // A leftover take, a sidecar or even an empty takes folder would make the listings differ.
        EXPECT_EQ (after, before) << bad.what;
    }
}

TEST (BadInput, HelpAndListSayWhatThereIs)
{
    Scratch s;
    const auto help = render ({ "--help" }, s.dir);
    EXPECT_EQ (help.status, 0);
    EXPECT_TRUE (help.out.contains ("Examples:")) << help.out;
    EXPECT_TRUE (help.out.contains ("vorrel-render --beast")) << help.out;

    // HOME is set to the scratch folder, so the run sees it as its home instead of the tester's.
    // The last check shows listing still creates nothing there.
    const auto list = render ({ "--list" }, s.dir, { { "HOME", s.dir.getFullPathName().toStdString() } });
    EXPECT_EQ (list.status, 0);
    // The names mix factory beasts, a call and spaces, among other entries the listing must
    // include.
    for (auto name : { "Wyvern", "Troll", "Cave Crawler", "Death rattle", "Pant-hoot", "Breathy", "Deep Lair",
                       "Underground River", "chitin", "trillRate" })
        EXPECT_TRUE (list.out.contains (name)) << name;
    // Only the harness's redirect files remain, so neither --help nor --list wrote anything.
    EXPECT_EQ (filesIn (s.dir), juce::StringArray ({ ".stderr", ".stdout" }));
}
