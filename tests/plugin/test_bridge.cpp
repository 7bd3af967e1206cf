// The plug-in end of the page bridge, driven with the messages the page sends, against the real
// processor: engine operations, place, state, user presets on disk, the tick and its batches.
#include "BridgeSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <cmath>
#include <thread>

using bridgetest::message;
using bridgetest::Rig;
using bridgetest::TempHome;

namespace
{
struct NoteCase
{
    const char* name;
    const char* engineMessage;
    int note;
    double velocity;
};

// Lets gtest print the raw engine message when a case fails, instead of the struct's bytes; the
// case's name is used separately, as the test name.
void PrintTo (const NoteCase& c, std::ostream* os) { *os << c.engineMessage; }

class EngineNoteOn : public ::testing::TestWithParam<NoteCase> {};

TEST_P (EngineNoteOn, PlaysTheNoteAndVelocityRead)
{
    const auto& c = GetParam();
    Rig rig;
    // Wraps the case's object as {"type":"engine","m":...}; the trailing brace closes that outer
    // envelope.
    rig.receive (juce::String (R"({"type":"engine","m":)") + c.engineMessage + "}");

    const auto& keys = rig.probe.engine().performance().keys();
    ASSERT_EQ (keys.size(), 1u);
    EXPECT_EQ (keys[0].n, c.note);
    // Velocity is sent on the 0..127 scale and stored as a fraction of 127, so the default 100
    // reads back as 100/127, about 0.787.
    EXPECT_DOUBLE_EQ (keys[0].v, c.velocity / 127.0);
}

// A missing or unreadable note falls back to 60 and velocity to 100. Numbers truncate toward zero,
// so 60.9 gives 60 and -0.9 gives 0. Text is read from its leading number, so " 62.7 keys" gives
// 62, and text with no number gives 0. true reads as 1. Text that overflows counts as missing,
// while 1e300 comes back as 1000000. The lambda names each instantiation after its case.
INSTANTIATE_TEST_SUITE_P (
    Bridge, EngineNoteOn,
    ::testing::Values (
        NoteCase { "noNoteNoVelocity", R"({"t":"on"})", 60, 100 },
        NoteCase { "fractionTruncated", R"({"t":"on","n":60.9,"v":90})", 60, 90 },
        NoteCase { "negativeFractionTowardZero", R"({"t":"on","n":-0.9})", 0, 100 },
        NoteCase { "noteAsText", R"({"t":"on","n":"61"})", 61, 100 },
        NoteCase { "noteTextWithTail", R"({"t":"on","n":" 62.7 keys"})", 62, 100 },
        NoteCase { "noteAsObject", R"({"t":"on","n":{"n":50}})", 60, 100 },
        NoteCase { "noteAsArray", R"({"t":"on","n":[50]})", 60, 100 },
        NoteCase { "noteNull", R"({"t":"on","n":null})", 60, 100 },
        NoteCase { "noteTrue", R"({"t":"on","n":true})", 1, 100 },
        NoteCase { "textWithoutNumberIsZero", R"({"t":"on","n":"C4"})", 0, 100 },
        NoteCase { "signedNanTextIsZero", R"({"t":"on","n":"-nan"})", 0, 100 },
        NoteCase { "signedInfTextIsZero", R"({"t":"on","n":"+inf"})", 0, 100 },
        NoteCase { "overflowingTextCountsAsMissing", R"({"t":"on","n":"1e999"})", 60, 100 },
        NoteCase { "hugeNoteKeptInRange", R"({"t":"on","n":1e300})", 1000000, 100 },
        NoteCase { "velocityAsText", R"({"t":"on","n":48,"v":"64"})", 48, 64 },
        NoteCase { "velocityAsObjectIsDefault", R"({"t":"on","n":48,"v":{}})", 48, 100 },
        NoteCase { "velocityLeadingDot", R"({"t":"on","v":".5e2"})", 60, 50 }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST (Bridge, NoteOffReleasesTheTruncatedNoteAndDefaultsTo60)
{
    Rig rig;
    rig.receive (R"({"type":"engine","m":{"t":"on","n":60}})");
    rig.receive (R"({"type":"engine","m":{"t":"on","n":64}})");
    // The text "64.8" truncates to 64, so only the second key is released and exactly one remains.
    rig.receive (R"({"type":"engine","m":{"t":"off","n":"64.8"}})");
    ASSERT_EQ (rig.probe.engine().performance().keys().size(), 1u);
    // With no note given, the off falls back to 60 and releases the first key.
    rig.receive (R"({"type":"engine","m":{"t":"off"}})");
    EXPECT_TRUE (rig.probe.engine().performance().keys().empty());
}

TEST (Bridge, ControllersByNameWithTheirValues)
{
    Rig rig;
    // The value is read as text here, so "0.25" must come back as the number 0.25.
    rig.receive (R"({"type":"engine","m":{"t":"ctl","k":"wheel","v":"0.25"}})");
    rig.receive (R"({"type":"engine","m":{"t":"ctl","k":"bend","v":-0.5}})");
    rig.receive (R"({"type":"engine","m":{"t":"ctl","k":"touch","v":0.75}})");
    const auto& e = rig.probe.engine().performance().controllers();
    EXPECT_EQ (e.wheel, 0.25);
    EXPECT_EQ (e.bend, -0.5);
    EXPECT_EQ (e.touch, 0.75);

    // No value reads as 0; unknown names and non-text names change nothing.
    rig.receive (R"({"type":"engine","m":{"t":"ctl","k":"wheel"}})");
    // Names are matched exactly: "Bend" differs only in case and must leave bend at -0.5.
    rig.receive (R"({"type":"engine","m":{"t":"ctl","k":"Bend","v":0.9}})");
    rig.receive (R"({"type":"engine","m":{"t":"ctl","k":{"k":"touch"},"v":0.9}})");
    rig.receive (R"({"type":"engine","m":{"t":"ctl","v":0.9}})");
    EXPECT_EQ (e.wheel, 0.0);
    EXPECT_EQ (e.bend, -0.5);
    EXPECT_EQ (e.touch, 0.75);
}

TEST (Bridge, ParametersGoThroughTheProcessor)
{
    Rig rig;
    // Parameters are looked up by name through paramIndex, so the test stays independent of the
    // order of the parameter table.
    const int pitch = vr::paramIndex ("pitch");
    rig.receive (R"({"type":"engine","m":{"t":"p","p":{"pitch":210,"shape":"ape"}}})");
    EXPECT_EQ (rig.probe.engine().params().p[pitch], 210);
    EXPECT_EQ (rig.probe.engine().params().shapeName, "ape");

    // A "p" that is text rather than an object, or is missing, leaves every parameter as it was,
    // so pitch stays 210.
    rig.receive (R"({"type":"engine","m":{"t":"p","p":"pitch=300"}})");
    rig.receive (R"({"type":"engine","m":{"t":"p"}})");
    EXPECT_EQ (rig.probe.engine().params().p[pitch], 210);
}

TEST (Bridge, PanicReleasesTheVoiceButNotTheHostsHeldNotes)
{
    Rig rig;
    // render needs a prepared processor. The MIDI note-on (status 0x90, note 50) gives the host a
    // held note of its own, next to the page's notes 36 and 75.
    rig.proc.prepareToPlay (48000, 256);
    rig.render ({ { 0x90, 50, 100 } });
    rig.receive (R"({"type":"engine","m":{"t":"on","n":36}})");
    rig.receive (R"({"type":"engine","m":{"t":"on","n":75,"v":127}})");
    ASSERT_FALSE (rig.probe.engine().performance().keys().empty());

    rig.receive (R"({"type":"engine","m":{"t":"panic"}})");
    const auto& e = rig.probe.engine().performance();
    EXPECT_TRUE (e.keys().empty());
    // Calls may outlive the panic, but each one still present must carry its rel flag.
    for (const auto& call : e.calls())
        EXPECT_TRUE (call.rel);
    // Every modifier key from 0 to NMODS-1 must read zero after the panic.
    for (int m = 0; m < vr::NMODS; ++m)
        EXPECT_EQ (e.modifierKey (m), 0.0f);

    juce::Array<juce::var> items;
    rig.proc.collect (items);
    // Item 2 of the collected list is the held entry, as the tick test's batch order shows. The
    // host's note 50 must still be listed in it after the page's panic.
    EXPECT_EQ (juce::JSON::toString (items[2]["n"], true), "[50]");
}

// Messages that must leave the processor exactly as it was.
class IgnoredMessage : public ::testing::TestWithParam<const char*> {};

TEST_P (IgnoredMessage, ChangesNothing)
{
    // Note 55 is held first, so the fingerprint covers a non-empty engine. An off for 61 must then
    // leave that key alone.
    Rig rig;
    rig.receive (R"({"type":"engine","m":{"t":"on","n":55}})");
    const auto before = rig.fingerprint();

    rig.receive (GetParam());
    // The tick shows that nothing was taken as "hello": no page becomes ready and no batch goes
    // out.
    rig.bridge.tick();

    EXPECT_EQ (rig.fingerprint(), before);
    EXPECT_FALSE (rig.bridge.isPageReady());
    EXPECT_TRUE (rig.emitted.isEmpty());
    EXPECT_TRUE (rig.saved.isEmpty());
}

// "type" matches only as exact text, with no change of case and no extra spaces. Messages that are
// not objects are ignored, as are engine messages whose "m" or "t" is missing, unknown or not
// text. Place messages whose "p" is not an object are ignored too.
INSTANTIATE_TEST_SUITE_P (
    Bridge, IgnoredMessage,
    ::testing::Values (
        R"({"type":"bogus"})", R"({"type":"HELLO"})", R"({"type":" hello"})", R"({"type":5})",
        R"({"type":["hello"]})", R"({"type":{"type":"hello"}})", R"({"kind":"hello"})", R"({})", R"("hello")",
        R"(["hello"])", R"(null)", R"(7)", R"({"type":"engine"})", R"({"type":"engine","m":"on"})",
        R"({"type":"engine","m":{"n":60}})", R"({"type":"engine","m":{"t":"rec","on":true}})",
        R"({"type":"engine","m":{"t":"ON","n":60}})", R"({"type":"engine","m":{"t":"off","n":61}})",
        R"({"type":"engine","m":{"t":["on"],"n":61}})", R"({"type":"place"})", R"({"type":"place","p":[1,2]})",
        R"({"type":"place","p":"Dry"})"));

TEST (Bridge, EveryEngineMessageWaitsForTheEngineLock)
{
    // Even an unknown kind and panic must take the engine lock, so nothing a page sends can touch
    // the engine while the audio side holds it.
    for (auto* text : { R"({"type":"engine","m":{"t":"on"}})", R"({"type":"engine","m":{"t":"unknown"}})",
                        R"({"type":"engine","m":{"t":"panic"}})" })
    {
        Rig rig;
        // Atomic because it is written on the page thread and read on the test thread.
        std::atomic<bool> done { false };
        rig.probe.engineLock().enter();
        std::thread page ([&] {
            rig.receive (text);
            done = true;
        });
        std::this_thread::sleep_for (std::chrono::milliseconds (30));
        // After 30 ms the call must still be blocked. A receive that skipped the lock would have
        // returned by then and fail here.
        EXPECT_FALSE (done) << text;
        rig.probe.engineLock().exit();
        page.join();
        EXPECT_TRUE (done);
    }
}

TEST (Bridge, PlaceFallsBackMemberByMember)
{
    Rig rig;
    // Each member falls back on its own. The unknown sel gives "Pine Forest", while mix and size
    // are still taken, size read from the text "2".
    rig.receive (R"({"type":"place","p":{"sel":"Nowhere","on":true,"mix":0.5,"size":"2"}})");
    EXPECT_EQ (rig.probe.place().sel, "Pine Forest");
    EXPECT_EQ (rig.probe.place().mix, 0.5);
    EXPECT_EQ (rig.probe.place().size, 2.0);

    // Members left out keep their current values, so mix stays 0.5 from the message before.
    rig.receive (R"({"type":"place","p":{"on":false,"dist":0.25}})");
    EXPECT_FALSE (rig.probe.place().on);
    EXPECT_EQ (rig.probe.place().dist, 0.25);
    EXPECT_EQ (rig.probe.place().mix, 0.5);
}

TEST (Bridge, SnapStoresTheStateAndTakesShiftAndPlaceFromIt)
{
    TempHome home;
    Rig rig;
    // kbShift as the text "-12.9" must truncate to -12. The "extra" member checks that unknown
    // members are kept unchanged in the stored copy.
    const auto state = R"({"params":{"pitch":123},"current":3,"name":"Ghoul","kbShift":"-12.9",)"
                       R"("place":{"sel":"Lava Tube","on":true,"mix":0.4,"size":1,"dist":0,"bright":1},"extra":[1,{"a":null}]})";
    const int pitch = vr::paramIndex ("pitch");
    const double pitchBefore = rig.probe.engine().params().p[pitch];

    rig.receive (juce::String (R"({"type":"snap","user":null,"s":)") + state + "}");

    // Compared as JSON text, since the vars themselves hold their objects by reference.
    EXPECT_EQ (juce::JSON::toString (rig.probe.snapshot(), true), juce::JSON::toString (juce::JSON::parse (state), true));
    EXPECT_EQ (rig.probe.shift(), -12);
    EXPECT_EQ (rig.probe.place().sel, "Lava Tube");
    EXPECT_EQ (rig.probe.place().mix, 0.4);
    // The page sends its parameters as engine messages; the snapshot is only kept.
    EXPECT_EQ (rig.probe.engine().params().p[pitch], pitchBefore);
}

TEST (Bridge, SnapKeepsItsOwnCopyOfTheState)
{
    TempHome home;
    Rig rig;
    auto m = message (R"({"type":"snap","s":{"name":"Ghoul","place":{"mix":0.2}}})");
    rig.bridge.receive (m);
    // Changing the sent message afterwards, even one level down in place.mix, must not reach the
    // stored snapshot. The bridge therefore keeps a deep copy.
    m["s"].getDynamicObject()->setProperty ("name", "Changed");
    m["s"]["place"].getDynamicObject()->setProperty ("mix", 0.9);
    EXPECT_EQ (rig.probe.snapshot()["name"].toString(), "Ghoul");
    EXPECT_EQ ((double) rig.probe.snapshot()["place"]["mix"], 0.2);
}

TEST (Bridge, SnapWithoutStateStoresNoneZeroesTheShiftAndKeepsThePlace)
{
    TempHome home;
    Rig rig;
    rig.receive (R"({"type":"snap","s":{"kbShift":5,"place":{"sel":"Lava Tube","mix":0.6}}})");
    ASSERT_EQ (rig.probe.shift(), 5);

    // A snap with no "s" clears the snapshot and resets the shift to 0, but leaves the place as
    // the earlier snap set it.
    rig.receive (R"({"type":"snap","user":null})");
    EXPECT_TRUE (rig.probe.snapshot().isVoid());
    EXPECT_EQ (rig.probe.shift(), 0);
    EXPECT_EQ (rig.probe.place().sel, "Lava Tube");
    EXPECT_EQ (rig.probe.place().mix, 0.6);
}

struct ShiftCase
{
    // Raw JSON text spliced in as the value of kbShift, so numbers, quoted text, null, objects and
    // true are all reached.
    const char* kbShift;
    int expected;
};

void PrintTo (const ShiftCase& c, std::ostream* os) { *os << "kbShift " << c.kbShift; }

class SnapShift : public ::testing::TestWithParam<ShiftCase> {};

TEST_P (SnapShift, ReadAsANumberTruncatedTowardZero)
{
    TempHome home;
    Rig rig;
    // The shift starts at 3, so a case expecting 0 proves the snap wrote it rather than left it.
    rig.probe.setShift (3);
    rig.receive (juce::String (R"({"type":"snap","s":{"kbShift":)") + GetParam().kbShift + "}}");
    EXPECT_EQ (rig.probe.shift(), GetParam().expected);
}

// Numbers and numeric text truncate toward zero. Text with no number, null and {} give 0, and true
// gives 1. The overflowing text "1e999" gives 0, and -1e300 comes back as -1000000.
INSTANTIATE_TEST_SUITE_P (Bridge, SnapShift,
                          ::testing::Values (ShiftCase { "12", 12 }, ShiftCase { "7.9", 7 }, ShiftCase { "-7.9", -7 },
                                             ShiftCase { "\"-12\"", -12 }, ShiftCase { "\"x\"", 0 },
                                             ShiftCase { "null", 0 }, ShiftCase { "{}", 0 }, ShiftCase { "true", 1 },
                                             ShiftCase { "\"1e999\"", 0 }, ShiftCase { "-1e300", -1000000 }));

// A state nested past what a restore would read back is not taken; the one held stays.
TEST (Bridge, StateNestedBeyondAnyPageIsNotStored)
{
    TempHome home;
    Rig rig;
    rig.receive (R"({"type":"snap","s":{"name":"Kept","kbShift":2}})");

    // Builds an object chain `depth` levels deep with a loop. Each new object holds the previous
    // value under "x", so even 20000 levels need no recursion to build.
    auto nested = [] (int depth) {
        juce::var v = 1;
        for (int i = 0; i < depth; ++i)
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("x", v);
            v = juce::var (o);
        }
        return v;
    };

    // Builds the snap message directly as a var, with the state and the user text set as members.
    auto snapWith = [] (const juce::var& s, const juce::var& user) {
        auto* m = new juce::DynamicObject();
        m->setProperty ("type", "snap");
        m->setProperty ("s", s);
        m->setProperty ("user", user);
        return juce::var (m);
    };

    // Sixty-five levels is one more than the 64 accepted below. The state is refused, so the
    // snapshot and shift from the first snap stay.
    rig.bridge.receive (snapWith (nested (65), "[1]"));
    EXPECT_EQ (rig.probe.snapshot()["name"].toString(), "Kept");
    EXPECT_EQ (rig.probe.shift(), 2);
    // The user presets in the same message are still taken.
    EXPECT_EQ (rig.probe.userPresets(), "[1]");
    // readUserPresets reads the file itself, so this proves the text reached the disk and was not
    // only held.
    EXPECT_EQ (readUserPresets(), "[1]");

    // Far deeper than the stack would survive if anything walked it recursively.
    rig.bridge.receive (snapWith (nested (20000), "[2]"));
    EXPECT_EQ (rig.probe.snapshot()["name"].toString(), "Kept");

    // As deep as a restore accepts: stored, and saved and restored again.
    rig.bridge.receive (snapWith (nested (64), "[3]"));
    // The 64-level state is kept. The processor must then accept its own saved chunk, which the
    // rise of stateVersion by exactly one confirms.
    EXPECT_TRUE (rig.probe.snapshot().hasProperty ("x"));
    juce::MemoryBlock chunk;
    rig.proc.getStateInformation (chunk);
    const int version = rig.proc.stateVersion();
    rig.proc.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (rig.proc.stateVersion(), version + 1);
}

TEST (Bridge, SaveHandsNameAndTextToTheEditor)
{
    Rig rig;
    // Every save is handed on, even with no name or text. Missing values become empty text, and
    // the number 12 as a name becomes "12".
    rig.receive (R"({"type":"save","name":"Ghoul.vorrel.json","text":"{\n \"name\": \"Ghoul\"\n}"})");
    rig.receive (R"({"type":"save"})");
    rig.receive (R"({"type":"save","name":12,"text":null})");
    ASSERT_EQ (rig.saved.size(), 3);
    EXPECT_EQ (rig.saved[0], juce::StringArray ("Ghoul.vorrel.json", "{\n \"name\": \"Ghoul\"\n}"));
    EXPECT_EQ (rig.saved[1], juce::StringArray ("", ""));
    EXPECT_EQ (rig.saved[2], juce::StringArray ("12", ""));
}

//==============================================================================
TEST (BridgeTick, NothingBeforeHelloThenOneBatchPerTick)
{
    Rig rig;
    // Before any "hello", ticks emit nothing at all.
    for (int i = 0; i < 3; ++i)
        rig.bridge.tick();
    EXPECT_TRUE (rig.emitted.isEmpty());

    // Engine messages before "hello" are carried out all the same.
    rig.receive (R"({"type":"engine","m":{"t":"on","n":52}})");
    EXPECT_EQ (rig.probe.engine().performance().keys().size(), 1u);

    rig.receive (R"({"type":"hello"})");
    // A second hello must not double the output: four ticks give exactly four batches.
    rig.receive (R"({"type":"hello"})");
    for (int i = 0; i < 4; ++i)
        rig.bridge.tick();
    ASSERT_EQ (rig.emitted.size(), 4);

    // Each batch is a "fromPlugin" event holding three items, in the order tele, spec, held.
    for (const auto& [eventName, batch] : rig.emitted)
    {
        EXPECT_EQ (eventName, "fromPlugin");
        EXPECT_EQ (batch["t"].toString(), "batch");
        ASSERT_TRUE (batch["list"].isArray());
        ASSERT_EQ (batch["list"].size(), 3);
        EXPECT_EQ (batch["list"][0]["t"].toString(), "tele");
        EXPECT_EQ (batch["list"][1]["t"].toString(), "spec");
        EXPECT_EQ (batch["list"][2]["t"].toString(), "held");
    }
    // Built afresh each tick, never the same object.
    EXPECT_NE (rig.emitted[0].second.getDynamicObject(), rig.emitted[1].second.getDynamicObject());
}

TEST (BridgeTick, HostRestoreReloadsOnceAndHoldsBatchesUntilTheNewHello)
{
    Rig rig;
    rig.receive (R"({"type":"hello"})");
    rig.bridge.tick();
    ASSERT_EQ (rig.emitted.size(), 1);

    juce::MemoryBlock chunk;
    rig.proc.getStateInformation (chunk);
    // A host restore of a chunk the processor accepts.
    rig.proc.setStateInformation (chunk.getData(), (int) chunk.getSize());

    rig.bridge.tick();
    // reloads counts the reload requests that reached the rig. Only one comes, on the first tick
    // after the restore, and that batch is held back.
    EXPECT_EQ (rig.reloads, 1);
    EXPECT_EQ (rig.emitted.size(), 1);
    EXPECT_FALSE (rig.bridge.isPageReady());

    // The old page's messages still act, but nothing goes out until the new page is ready.
    rig.receive (R"({"type":"engine","m":{"t":"on","n":57}})");
    for (int i = 0; i < 5; ++i)
        rig.bridge.tick();
    EXPECT_EQ (rig.reloads, 1);
    EXPECT_EQ (rig.emitted.size(), 1);

    rig.receive (R"({"type":"hello"})");
    for (int i = 0; i < 3; ++i)
        rig.bridge.tick();
    // Three ticks after the new hello add three batches, from 1 to 4, without another reload.
    EXPECT_EQ (rig.emitted.size(), 4);
    EXPECT_EQ (rig.reloads, 1);

    // A refused chunk is no restore: no reload.
    const char foreign[] = "VR2\0{}";
    rig.proc.setStateInformation (foreign, (int) sizeof (foreign));
    // The tick still emits, from 4 to 5, so the page is still taken as ready after the refused
    // chunk.
    rig.bridge.tick();
    EXPECT_EQ (rig.reloads, 1);
    EXPECT_EQ (rig.emitted.size(), 5);
}

TEST (BridgeTick, RestoreBeforeTheWindowOpenedDoesNotReload)
{
    VorrelProcessor proc;
    juce::MemoryBlock chunk;
    proc.getStateInformation (chunk);
    proc.setStateInformation (chunk.getData(), (int) chunk.getSize());

    // The rig attaches to a processor that was already restored before any bridge existed. The
    // bridge's first tick must not treat that earlier restore as new.
    Rig rig (proc);
    rig.bridge.tick();
    EXPECT_EQ (rig.reloads, 0);
}

//==============================================================================
// The user-presets file, for real, in a private home folder.
class UserPresets : public ::testing::Test
{
protected:
    // Declared before the rig, so the private home is set up before the rig is built and torn down
    // after it.
    TempHome home;
    Rig rig;

    // Splices userJson in unparsed as the "user" member, so it may be null, a JSON string or a
    // number.
    void snap (const juce::String& userJson)
    {
        rig.receive (R"({"type":"snap","s":{"kbShift":0},"user":)" + userJson + "}");
    }
};

TEST_F (UserPresets, LivesInTheUserAppDataFolder)
{
    EXPECT_EQ (userPresetFile(), home.dir.getChildFile (".config/Application Support/Vorrel/UserPresets.json"));
    // Only the path is known at first. The folder itself is not created until there is text to
    // write.
    EXPECT_FALSE (userPresetFile().getParentDirectory().exists());
}

TEST_F (UserPresets, FollowsThePagesTextThroughItsLife)
{
    const auto file = userPresetFile();

    // Nothing stored on the page: nothing on disk, not even the folder.
    snap ("null");
    EXPECT_FALSE (file.getParentDirectory().exists());

    // The first preset creates the folder and the file with the page's text.
    const juce::String one = R"([{"name":"Ghoul","group":"Mine","p":{"pitch":120}}])";
    // toString of a String gives a quoted JSON string, so "user" arrives as text and not as an
    // array.
    snap (juce::JSON::toString (one));
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.loadFileAsString(), one);
    EXPECT_EQ (rig.probe.userPresets(), one);

    // Another instance writes meanwhile; the same text again from this page leaves it alone.
    file.replaceWithText ("[\"other instance\"]");
    // The file is written only when the page's text differs from what this instance last held. The
    // other instance's file is therefore left as it is.
    snap (juce::JSON::toString (one));
    EXPECT_EQ (file.loadFileAsString(), "[\"other instance\"]");

    // Every preset deleted: the file keeps the empty list.
    snap ("\"[]\"");
    EXPECT_EQ (file.loadFileAsString(), "[]");

    // Nothing stored at all: the file goes, the folder stays.
    snap ("null");
    EXPECT_FALSE (file.exists());
    EXPECT_TRUE (file.getParentDirectory().isDirectory());
    // The text held in memory is cleared along with the file.
    EXPECT_TRUE (rig.probe.userPresets().isEmpty());
}

TEST_F (UserPresets, ANonTextUserCountsAsEmpty)
{
    const auto file = userPresetFile();
    snap ("\"[1]\"");
    ASSERT_TRUE (file.existsAsFile());
    // A number as user, and below a snap with no user at all, both count as empty text and delete
    // the file.
    snap ("12");
    EXPECT_FALSE (file.exists());

    snap ("\"[1]\"");
    ASSERT_TRUE (file.existsAsFile());
    rig.receive (R"({"type":"snap","s":{}})");
    EXPECT_FALSE (file.exists());
}

TEST_F (UserPresets, EmptyTextWithNothingHeldLeavesTheFileAlone)
{
    const auto file = userPresetFile();
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("[\"written by another instance\"]");

    snap ("null");
    // Both null and "" are empty. Since this instance held nothing already, neither is a change,
    // so nothing touches the file.
    snap ("\"\"");
    EXPECT_EQ (file.loadFileAsString(), "[\"written by another instance\"]");
}

TEST_F (UserPresets, ReadingGivesTheWholeTextOrNothing)
{
    const auto file = userPresetFile();
    EXPECT_EQ (readUserPresets(), "");

    file.getParentDirectory().createDirectory();
    // The text is returned verbatim, markup-like content included.
    file.replaceWithText ("[{\"name\":\"</script>\"}]");
    EXPECT_EQ (readUserPresets(), "[{\"name\":\"</script>\"}]");

    file.deleteFile();
    // A directory at the file's path reads as "" rather than failing.
    file.createDirectory();
    EXPECT_EQ (readUserPresets(), "");

    // A folder where the file should be is never removed by an empty text.
    rig.probe.userPresets() = "[1]";
    snap ("null");
    EXPECT_TRUE (file.isDirectory());
}

TEST_F (UserPresets, AFailedWriteIsSilentAndNotRetriedForTheSameText)
{
    // A plain file where the folder should be: the folder cannot be made.
    const auto folder = userPresetFile().getParentDirectory();
    folder.getParentDirectory().createDirectory();
    // A plain file at the folder's path makes creating the folder fail.
    folder.replaceWithText ("in the way");

    snap ("\"[1]\"");
    // The text is still held even though the write failed.
    EXPECT_EQ (rig.probe.userPresets(), "[1]");
    EXPECT_FALSE (userPresetFile().exists());

    folder.deleteFile();
    // The same text again is not written, even though the way is now clear.
    snap ("\"[1]\"");
    EXPECT_FALSE (userPresetFile().exists());

    // Only new text triggers a write, and it then succeeds.
    snap ("\"[1,2]\"");
    EXPECT_EQ (userPresetFile().loadFileAsString(), "[1,2]");
}
} // namespace

//==============================================================================
struct ExportCase
{
    const char* name;
    const char* fileName; // empty: the documents folder itself
};

void PrintTo (const ExportCase& c, std::ostream* os) { *os << "name \"" << c.name << "\""; }

class ExportTarget : public ::testing::TestWithParam<ExportCase> {};

TEST_P (ExportTarget, ALegalNameInTheDocumentsFolder)
{
    TempHome home;
    const auto documents = home.dir.getChildFile ("Documents");
    const auto& c = GetParam();
    // The target is resolved under the temporary home's Documents folder. The name is stripped of
    // path separators and characters such as : " < > ?, while dots are kept, so "../../.bashrc"
    // becomes ".....bashrc".
    const auto target = beastExportTarget (c.name);
    // An empty fileName in the case means the target is the Documents folder itself, as for the
    // names "..", "." and "".
    const auto expected = *c.fileName == 0 ? documents : documents.getChildFile (c.fileName);
    EXPECT_EQ (target.getFullPathName(), expected.getFullPathName());
}

INSTANTIATE_TEST_SUITE_P (Bridge, ExportTarget,
                          ::testing::Values (ExportCase { "Wyvern.vorrel.json", "Wyvern.vorrel.json" },
                                             ExportCase { "Fire/Ice: Wyrm.vorrel.json", "FireIce Wyrm.vorrel.json" },
                                             ExportCase { "../../.bashrc", ".....bashrc" },
                                             ExportCase { "..", "" }, ExportCase { ".", "" }, ExportCase { "", "" },
                                             ExportCase { "\"Old\" <Bone>?.vorrel.json", "Old Bone.vorrel.json" }));

TEST (Bridge, AVeryLongExportNameIsShortenedAndKeepsItsExtension)
{
    TempHome home;
    // 240 characters of name plus the extension must be cut to at most 128, still ending in
    // ".json" and still in Documents.
    const auto target = beastExportTarget (juce::String::repeatedString ("Wyrm", 60) + ".vorrel.json");
    EXPECT_EQ (target.getParentDirectory(), home.dir.getChildFile ("Documents"));
    EXPECT_LE (target.getFileName().length(), 128);
    EXPECT_TRUE (target.getFileName().endsWith (".json"));
}
