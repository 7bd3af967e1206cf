// Where a take's beast and performance come from: the embedded factory table, the shared
// user-presets file, exported beasts, saved states and the command line's overrides.
#include "../plugin/BridgeSupport.h"
#include "RenderSupport.h"

#include "Batch.h"
#include "Beast.h"
#include "Options.h"
#include "Performance.h"

#include <gtest/gtest.h>

using namespace rendertest;

namespace
{
// A beast's snapshot holds a params object and a place object. These helpers read them for the
// checks.
juce::var params (const vrender::Beast& b) { return b.snapshot["params"]; }
juce::var place (const vrender::Beast& b) { return b.snapshot["place"]; }

// Builds the argument list as the program would receive it, so parseOptions and makePlan can be
// tested in-process without starting the binary.
vrender::Options options (const std::vector<std::string>& args)
{
    juce::StringArray a;
    for (const auto& arg : args)
        a.add (arg);
    return vrender::parseOptions (a);
}

struct Heard
{
    double seconds;
    juce::String what;
};

// Reduces each event to its time and its MidiMessage description. The descriptions include
// channel, note and velocity, so comparing them as text checks all three.
std::vector<Heard> heard (const vrender::Performance& p)
{
    std::vector<Heard> list;
    for (const auto& e : p.events)
        list.push_back ({ e.seconds, e.message.getDescription() });
    return list;
}
} // namespace

TEST (Beasts, TheFactoryTableIsThePagesNineteenInOrder)
{
    const auto& beasts = vrender::factoryBeasts();
    // ASSERT ends the test if the table is short, before beasts[3] and back() are read.
    ASSERT_EQ (beasts.size(), 19u);
    EXPECT_EQ (beasts.front().name, "Wyvern");
    EXPECT_EQ (beasts[3].name, "Great Ape");
    EXPECT_EQ (beasts.back().name, "Troll");
    EXPECT_EQ (beasts.back().group, "Others");
    for (const auto& b : beasts)
    {
        // The table may store trim as an int or a double, so both are accepted. Every factory
        // shape must be a named string, not a drawn list.
        EXPECT_TRUE (b.p["trim"].isDouble() || b.p["trim"].isInt()) << b.name;
        EXPECT_TRUE (b.p["shape"].isString()) << b.name;
    }
}

TEST (Beasts, EverySourceGivesTheWholeParameterSetAndItsPlace)
{
    Scratch s;
    bridgetest::TempHome home;
    // The first preset shares the factory name Wyvern but has pitch 123. The second, Mine, gives
    // tract as a string, a value of the wrong kind, and draws its shape as eight numbers.
    writeUserPresets (R"([{"name":"Wyvern","group":"x","p":{"pitch":123}},)"
                      R"({"name":"Mine","group":"Dragons","p":{"pitch":200,"tract":"long","shape":[1,2,3,4,5,6,7,8]}}])");
    (s / "Big One.vorrel.json").replaceWithText (R"({
 "name": "Big One",
 "group": "User presets",
 "p": {
  "pitch": 55,
  "shape": "horn"
 }
})");

    // A state saved by the real processor, with a shifted keyboard and its own place.
    {
        // The chunk goes through a real VorrelProcessor and is read back out, so saved.state has
        // the layout the plugin itself writes.
        VorrelProcessor processor;
        const juce::String json = R"({"params":{"pitch":77},"kbShift":12,"name":"Saved","place":{"sel":"Deep Lair","mix":0.5}})";
        juce::MemoryBlock chunk;
        {
            // The inner scope destroys the stream, which trims the block to what was written
            // before the block is used. writeString adds a NUL after each string.
            juce::MemoryOutputStream out (chunk, false);
            out.writeString ("VR1");
            out.writeString (json);
        }
        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        (s / "saved.state").replaceWithData (saved.getData(), saved.getSize());
    }

    struct Case
    {
        juce::String beast, name;
        double pitch, tract, scoop;
        juce::var shape;
        int kbShift;
        juce::String space;
    };
    // The defaults read from these rows are pitch unchanged, tract 40, scoop 2 and shape cat, as
    // in user:wyvern, where only pitch 123 is given. The lowercase rows show that beast names are
    // matched without regard to case.
    const std::vector<Case> cases {
        // Keys a row leaves out take their defaults, not another beast's values.
        { "Great Ape", "Great Ape", 150, 36, 2, "ape", 0, "Pine Forest" },
        { "great ape", "Great Ape", 150, 36, 2, "ape", 0, "Pine Forest" },
        { "Roc", "Roc", 1500, 34, -3, "beak", 0, "Pine Forest" },
        // A factory name goes to the factory beast; the user preset of that name is user:NAME.
        { "Wyvern", "Wyvern", 380, 65, 3, "dragon", 0, "Pine Forest" },
        { "user:wyvern", "Wyvern", 123, 40, 2, "cat", 0, "Pine Forest" },
        // Values of the wrong kind are left out, as the page's import leaves them out.
        { "Mine", "Mine", 200, 40, 2, juce::Array<juce::var> { 1, 2, 3, 4, 5, 6, 7, 8 }, 0, "Pine Forest" },
        { (s / "Big One.vorrel.json").getFullPathName(), "Big One", 55, 40, 2, "horn", 0, "Pine Forest" },
        // What the state does not hold stays as a fresh instance has it (the first beast).
        { (s / "saved.state").getFullPathName(), "Saved", 77, 65, 3, "dragon", 12, "Deep Lair" },
    };
    for (const auto& c : cases)
    {
        const auto beast = vrender::findBeast (c.beast);
        EXPECT_EQ (beast.name, c.name) << c.beast;
        const auto p = params (beast);
        // Every source fills all vr::NPARAMS parameters plus one more key, whatever subset its row
        // or file gives.
        EXPECT_EQ (p.getDynamicObject()->getProperties().size(), vr::NPARAMS + 1) << c.beast;
        EXPECT_EQ ((double) p["pitch"], c.pitch) << c.beast;
        EXPECT_EQ ((double) p["tract"], c.tract) << c.beast;
        EXPECT_EQ ((double) p["scoop"], c.scoop) << c.beast;
        // Compared as JSON text, so a named shape such as "ape" and a drawn array are both checked
        // with one comparison.
        EXPECT_EQ (juce::JSON::toString (p["shape"]), juce::JSON::toString (c.shape)) << c.beast;
        EXPECT_EQ (vrender::keyboardShift (beast), c.kbShift) << c.beast;
        EXPECT_EQ (place (beast)["sel"].toString(), c.space) << c.beast;
    }
}

TEST (Beasts, OverridesChangeTheVoiceAndThePlaceTogether)
{
    auto beast = vrender::findBeast ("Troll");
    vrender::PlaceOptions where;
    where.space = vrender::spaceNamed ("dry");
    where.dist = 0.5;
    // Settings are applied in order, so the drawn shape, given last, replaces "Horn". The "shape =
    // Horn" entry shows parseSetting accepts spaces around "=".
    vrender::applyOverrides (beast, { vrender::parseSetting ("pitch=90"), vrender::parseSetting ("shape = Horn"),
                                      vrender::parseSetting ("shape=1,1,2,2,3,3,4,4.5") },
                             where);
    EXPECT_EQ ((double) params (beast)["pitch"], 90);
    const auto drawn = params (beast)["shape"];
    // Eight areas, and a fractional value such as 4.5 is kept as given.
    ASSERT_EQ (drawn.size(), 8);
    EXPECT_EQ ((double) drawn[0], 1);
    EXPECT_EQ ((double) drawn[7], 4.5);
    // The page keeps the voice's distance with the place's; Dry switches the space off and keeps its choice.
    EXPECT_EQ ((double) params (beast)["distance"], 0.5);
    EXPECT_EQ ((double) place (beast)["dist"], 0.5);
    // Dry switches the space off but leaves the selection Pine Forest in place.
    EXPECT_FALSE ((bool) place (beast)["on"]);
    EXPECT_EQ (place (beast)["sel"].toString(), "Pine Forest");

    where = {};
    where.space = vrender::spaceNamed ("deep LAIR");
    // No settings this time, only the place. spaceNamed ignores case, so "deep LAIR" selects Deep
    // Lair and switches the space on.
    vrender::applyOverrides (beast, {}, where);
    EXPECT_TRUE ((bool) place (beast)["on"]);
    EXPECT_EQ (place (beast)["sel"].toString(), "Deep Lair");
}

TEST (Performances, EventListsPlayInTimeOrderReleasingBeforeStriking)
{
    // The events are given out of order. A call becomes a note on the call's key (Death rattle
    // gives 47) and the Growl modifier gives 72. Entries without a velocity get 100. A bend of 0.5
    // becomes pitch wheel 8192 + 0.5 × 8192 = 12288, and a bend of -1 becomes 0.
    const auto p = vrender::performanceFromEventText (R"([
        {"note": 62, "start": 1, "length": 1},
        {"note": 60, "start": 0, "length": 1, "velocity": 64},
        {"call": "death RATTLE", "start": 0.5, "length": 0.25},
        {"modifier": "Growl", "start": 1, "length": 0.5},
        {"bend": 0.5, "time": 0.25},
        {"bend": -1, "time": 0.3},
        {"cc": 64, "value": 127, "time": 1}])",
                                                      "legato", 0, "test list");
    // At 1 s the release of note 60 comes before the controller and before both new notes:
    // releases sort before strikes that share a time.
    const std::vector<std::pair<double, juce::String>> expected {
        { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 64).getDescription() },
        { 0.25, juce::MidiMessage::pitchWheel (1, 12288).getDescription() },
        { 0.3, juce::MidiMessage::pitchWheel (1, 0).getDescription() },
        { 0.5, juce::MidiMessage::noteOn (1, 47, (juce::uint8) 100).getDescription() },
        { 0.75, juce::MidiMessage::noteOff (1, 47, (juce::uint8) 0).getDescription() },
        { 1, juce::MidiMessage::noteOff (1, 60, (juce::uint8) 0).getDescription() },
        { 1, juce::MidiMessage::controllerEvent (1, 64, 127).getDescription() },
        { 1, juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100).getDescription() },
        { 1, juce::MidiMessage::noteOn (1, 72, (juce::uint8) 100).getDescription() },
        { 1.5, juce::MidiMessage::noteOff (1, 72, (juce::uint8) 0).getDescription() },
        { 2, juce::MidiMessage::noteOff (1, 62, (juce::uint8) 0).getDescription() },
    };
    const auto got = heard (p);
    ASSERT_EQ (got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
    {
        // Exact comparison holds because each time comes straight from the list's own numbers.
        EXPECT_EQ (got[i].seconds, expected[i].first) << i;
        EXPECT_EQ (got[i].what, expected[i].second) << i;
    }
    // The end is the latest release: note 62 starts at 1 and lasts 1, so it ends at 2.
    EXPECT_EQ (p.end, 2);
}

TEST (Performances, CallsReachTheirKeysUnderAShiftedKeyboardAndNotesStayHostNotes)
{
    // A beast file holding only a keyboard shift of 12, so every other value takes its default.
    Scratch s;
    (s / "shifted.json").replaceWithText (R"({"params":{},"kbShift":12})");
    (s / "calls.json").replaceWithText (R"([{"call": "Roar", "start": 0, "length": 1}, {"note": 60, "start": 0, "length": 1}])");
    const auto dir = s.dir.getFullPathName().toStdString();

    // The processor adds the shift back, so the engine hears the call's own key, 36.
    const auto call = vrender::makePlan (options ({ "--beast", dir + "/shifted.json", "--call", "roar" }));
    // "roar" is matched without regard to case, and the performance takes the call's own spelling.
    EXPECT_EQ (call.performance.name, "Roar");
    // The call's key 36 minus the shift of 12 gives 24.
    EXPECT_EQ (call.performance.events.front().message.getNoteNumber(), 24);
    const auto list = vrender::makePlan (options ({ "--beast", dir + "/shifted.json", "--events", dir + "/calls.json" }));
    EXPECT_EQ (list.performance.events[0].message.getNoteNumber(), 24);
    // The call in the list is shifted to 24, but the plain note 60 is sent unchanged as a host
    // note.
    EXPECT_EQ (list.performance.events[1].message.getNoteNumber(), 60);
    const auto note = vrender::makePlan (options ({ "--beast", dir + "/shifted.json", "--note", "60", "--length", "0.5" }));
    EXPECT_EQ (note.performance.events.front().message.getNoteNumber(), 60);
    // --length sets the held note's end at 0.5 s.
    EXPECT_EQ (note.performance.end, 0.5);
}
