// The saved state: the chunk a fresh instance writes, a round trip between two instances,
// and chunks that are foreign, damaged or odd.
#include "ProcessorProbe.h"
#include "StateChunks.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using statetest::chunk;
using statetest::restore;
using statetest::save;

// Takes the engine's spin lock through the probe before reading the slot, so the read cannot
// overlap a writer that holds the same lock while it changes the parameter array.
double param (VorrelProcessor& p, vr::Param slot)
{
    const ProcessorProbe probe { p };
    const juce::SpinLock::ScopedLockType lock (probe.engineLock());
    return probe.engine().params().p[slot];
}
} // namespace

// The fresh instance's save must match, byte for byte, the chunk built from this exact text.
// Member order, spacing and number formatting of the default snapshot are therefore all fixed by
// this test.
TEST (SavedState, FreshSaveIsMagicThenTheDefaultSnapshotOnOneLine)
{
    VorrelProcessor p;
    const std::string json =
        R"({"params": {"size": 1, "pitch": 380, "tract": 65, "shape": "dragon", "jaw": 0.3, "jawFollow": 0.7, )"
        R"("flesh": 0.2, "press": 0.25, "power": 0.8, "edge": 0.75, "snap": 0, "rough": 0.3, "chaos": 0.4, )"
        R"("couple": 0.45, "voice2": 0.25, "ratio2": 1.5, "growl": 0.05, "growlHz": 45, "noise": 0.25, "hiss": 0.5, )"
        R"("wet": 0.1, "lungs": 6, "inhale": 0, "attack": 0.03, "release": 0.2, "glide": 0.03, "vibRate": 7, )"
        R"("vibDepth": 0.15, "trillRate": 22, "drift": 0.4, "pitchFollow": 4, "scoop": 3, "bend": 7, "chest": 0.25, )"
        R"("chestHz": 150, "stiffness": 0.5, "distance": 0, "gain": 0.8, "trim": 1.21}, "current": 0, )"
        R"("name": "Wyvern", "kbShift": 0, )"
        R"("place": {"sel": "Pine Forest", "on": true, "mix": 0.3, "size": 1, "dist": 0, "bright": 1}})";
    // Exact byte comparison. Reordering a member or writing 0.3 as 0.30 in the default snapshot
    // fails here, even though the JSON would mean the same.
    EXPECT_EQ (save (p), chunk (json));

    // The engine starts from it.
    EXPECT_EQ (param (p, vr::P_pitch), 380);
    // Exact double equality holds only because the parsed text 1.21 and the literal 1.21 give the
    // same double.
    EXPECT_EQ (param (p, vr::P_trim), 1.21);
    EXPECT_EQ (ProcessorProbe { p }.engine().params().shapeName, "dragon");
    EXPECT_EQ (ProcessorProbe { p }.shift(), 0);
    // A fresh instance reports version 1. The other tests show each applied restore adding one: 2
    // after the first restore here, 3 after a second.
    EXPECT_EQ (p.stateVersion(), 1);
}

// The saved form must be a fixed point. Instance a re-serialises the page's JSON, and instance b,
// restoring that output, must write exactly the same bytes back.
TEST (SavedState, SecondInstanceRestoresAndSavesTheSame)
{
    // A state the page could send: drawn throat, a name beyond ASCII, members the
    // plug-in never reads, a nested future member.
    const std::string json =
        R"({"params": {"pitch": 212.5, "size": 2.75, "shape": [1, 0.5, 2, 3.25, 1, 0.75, 1.5, 2], "rough": 0.0625}, )"
        R"("current": -1, "name": "Wyrm \u2013 \u00f6 \ud83d\udc09", "kbShift": -7, )"
        R"("place": {"sel": "Cathedral", "on": false, "mix": 0.55, "size": 1.5, "dist": 0.25, "bright": 0.5}, )"
        R"("future": {"list": [1, "two", null, false, {"deep": [[3]]}], "x": 1e-7}})";

    VorrelProcessor a;
    restore (a, chunk (json));
    // ASSERT rather than EXPECT, because a refused chunk would make every later check meaningless.
    ASSERT_EQ (a.stateVersion(), 2);
    const auto saved = save (a);

    VorrelProcessor b;
    restore (b, saved);
    EXPECT_EQ (b.stateVersion(), 2);
    // Byte equality, so members the plug-in never reads (future, deep arrays, 1e-7) must keep
    // their order and form through a second parse and write.
    EXPECT_EQ (save (b), saved);

    const auto& s = ProcessorProbe { b }.snapshot();
    // Only the text before the surrogate-pair escape is compared, so the check does not depend on
    // how the four-byte character is stored or written back.
    EXPECT_TRUE (s["name"].toString().startsWith (juce::String::fromUTF8 ("Wyrm \xe2\x80\x93 \xc3\xb6 ")));
    EXPECT_EQ ((int) s["current"], -1);
    EXPECT_EQ ((double) s["future"]["x"], 1e-7);
    // The integer 3, nested five levels down, must come back as a number whose text is exactly
    // "3".
    EXPECT_EQ (s["future"]["list"][4]["deep"][0][0].toString(), "3");
    EXPECT_EQ (s["place"]["sel"].toString(), "Cathedral");

    // What the native side takes from it.
    EXPECT_EQ (ProcessorProbe { b }.shift(), -7);
    // Values inside params reach the engine unrounded: 212.5, 2.75 and 0.0625 are all exact in
    // binary.
    EXPECT_EQ (param (b, vr::P_pitch), 212.5);
    EXPECT_EQ (param (b, vr::P_size), 2.75);
    EXPECT_EQ (param (b, vr::P_rough), 0.0625);
    // An array given for shape turns on the drawn throat, and its entries land in drawnAreas by
    // index, so index 3 holds 3.25.
    EXPECT_TRUE (ProcessorProbe { b }.engine().params().drawn);
    EXPECT_EQ (ProcessorProbe { b }.engine().params().drawnAreas[3], 3.25);
    // Untouched by the snapshot: the default's.
    EXPECT_EQ (param (b, vr::P_trim), 1.21);
}

// Each case starts from an applied state: pitch 222, shift 3, version 2. A refused chunk must
// leave the version, shift and saved bytes as before. An applied one raises the version to 3, and
// the next save is the new chunk's JSON as the framework rewrites it.
TEST (SavedState, ForeignDamagedAndOddChunks)
{
    // 100000 levels of arrays and of objects: deep enough that a parser recursing once per level
    // could run out of stack. Both must simply be refused.
    const std::string nested100k = std::string (100000, '[') + std::string (100000, ']');
    std::string objects100k;
    for (int i = 0; i < 100000; ++i)
        objects100k += "{\"a\":";
    objects100k += "0" + std::string (100000, '}');
    // 60 levels are accepted (see the "nested 60 deep" case), so the depth limit lies between 60
    // and 100000.
    const std::string nested60 = std::string (60, '[') + std::string (60, ']');

    struct Case
    {
        const char* what;
        std::string bytes;
        bool applied;
        // Refused cases keep the 3 set up by the first restore. Applied chunks without a numeric
        // kbShift give 0, not 3.
        int shift;            // after the chunk
        std::string nextSave; // JSON of the next save when applied
    };
    // The well-formed default snapshot is used as the body behind each wrong magic, so only the
    // header decides those cases.
    const std::string wyvern = VorrelProcessor::defaultSnapshotText;
    // kbShift 7.9 gives 7 and -7.9 gives -7, which is truncation toward zero. The string "-12" is
    // read as a number, "up" gives 0, an array is applied with shift 0, and bytes after the
    // closing zero are ignored.
    const Case cases[] = {
        { "magic VR2", std::string ("VR2") + '\0' + wyvern + '\0', false, 3, {} },
        { "magic WR1", std::string ("WR1") + '\0' + wyvern + '\0', false, 3, {} },
        { "magic vR1", std::string ("vR1") + '\0' + wyvern + '\0', false, 3, {} },
        { "magic VR1 with a space", std::string ("VR1 ") + '\0' + wyvern + '\0', false, 3, {} },
        { "magic VR without the 1", std::string ("VR") + '\0' + wyvern + '\0', false, 3, {} },
        { "no zero after the magic", "VR1" + wyvern, false, 3, {} },
        { "empty", "", false, 3, {} },
        { "magic only", "VR1", false, 3, {} },
        { "empty JSON", chunk (""), false, 3, {} },
        { "not JSON", chunk ("Wyvern, dragon throat"), false, 3, {} },
        { "JSON cut short", chunk (wyvern.substr (0, 200)), false, 3, {} },
        { "a number", chunk ("42"), false, 3, {} },
        { "a string", chunk ("\"{}\""), false, 3, {} },
        { "null", chunk ("null"), false, 3, {} },
        { "nested 100000 deep", chunk (nested100k), false, 3, {} },
        { "objects nested 100000 deep", chunk (objects100k), false, 3, {} },
        { "kbShift only", chunk (R"({"kbShift":12})"), true, 12, R"({"kbShift": 12})" },
        { "kbShift as a string", chunk (R"({"kbShift":"-12"})"), true, -12, R"({"kbShift": "-12"})" },
        { "kbShift 7.9", chunk (R"({"kbShift":7.9})"), true, 7, R"({"kbShift": 7.9})" },
        { "kbShift -7.9", chunk (R"({"kbShift":-7.9})"), true, -7, R"({"kbShift": -7.9})" },
        { "kbShift not numeric", chunk (R"({"kbShift":"up"})"), true, 0, R"({"kbShift": "up"})" },
        { "an array", chunk ("[1,2]"), true, 0, "[1, 2]" },
        { "no final zero", "VR1" + std::string (1, '\0') + R"({"kbShift":5})", true, 5, R"({"kbShift": 5})" },
        { "bytes after the final zero", chunk (R"({"kbShift":4})") + "junk\xff", true, 4, R"({"kbShift": 4})" },
        { "brackets inside a string", chunk (R"({"name":")" + std::string (5000, '[') + R"("})"), true, 0,
          R"({"name": ")" + std::string (5000, '[') + R"("})" },
        { "nested 60 deep", chunk (R"({"kbShift":2,"x":)" + nested60 + "}"), true, 2,
          R"({"kbShift": 2, "x": )" + std::string (60, '[') + std::string (60, ']') + "}" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        VorrelProcessor p;
        // Starts from a non-default pitch and shift, so both a refused chunk and an applied one
        // without kbShift leave a visible trace.
        restore (p, chunk (R"({"params":{"pitch":222},"kbShift":3})"));
        ASSERT_EQ (p.stateVersion(), 2);
        const auto before = save (p);

        restore (p, c.bytes);
        EXPECT_EQ (p.stateVersion(), c.applied ? 3 : 2);
        EXPECT_EQ (ProcessorProbe { p }.shift(), c.shift);
        // Pitch stays 222 even when the chunk is applied, because a snapshot without params leaves
        // the engine parameters as they were.
        EXPECT_EQ (param (p, vr::P_pitch), 222); // none of these carries parameters
        // An applied chunk's next save holds only that chunk's members, with no pitch 222 added
        // back. The saved snapshot is what was received, not a dump of the engine.
        EXPECT_EQ (save (p), c.applied ? chunk (c.nextSave) : before);
    }
}
