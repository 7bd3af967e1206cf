/*
 * Builds a Performance (time-ordered MIDI messages plus the time of the last one) from a Standard
 * MIDI file, a JSON event list or one held key. Event lists are read one object at a time through
 * EventReader, which throws InputError naming the source and the 1-based event number for unknown
 * members, out-of-range numbers and unknown names. List events are first gathered with a rank,
 * then stably sorted so that at one instant releases come before controllers and controllers
 * before new notes. Both readers refuse input that plays no note or ends past
 * maxPerformanceSeconds.
 */
#include "Performance.h"

#include "JsonText.h"
#include "RenderError.h"

#include "Calls.h"

#include <algorithm>
#include <cmath>

namespace vrender
{
namespace
{
// Only `end` is checked; both callers set it from the last event after sorting, so it is the
// latest time.
void checkLength (Performance& performance, const juce::String& source)
{
    if (performance.end > maxPerformanceSeconds)
        throw InputError (source + " lasts longer than an hour");
}

// Case-insensitive linear search where the first match wins; the key is firstKey plus the name's
// index, e.g. the third name (i = 2) with firstKey 40 gives 42.
std::optional<int> keyNamed (const juce::String& name, const char* const* names, int count, int firstKey)
{
    for (int i = 0; i < count; ++i)
        if (name.equalsIgnoreCase (names[i]))
            return firstKey + i;
    return std::nullopt;
}

// Reads one event of an event list. Members are checked against what the kind allows, so a
// misspelt member is an error rather than silently ignored.
class EventReader
{
public:
    // `event` is kept by reference, so the var passed in must outlive the reader. Anything but a
    // plain object is refused, arrays included.
    EventReader (const juce::var& item, int index, const juce::String& source)
        : event (item), where (source + ", event " + juce::String (index + 1))
    {
        if (! item.isObject() || item.isArray())
            fail ("is not an object");
    }

    // Member names are compared case-sensitively; getDynamicObject is non-null here because the
    // constructor only lets objects through.
    void allow (std::initializer_list<const char*> members) const
    {
        for (const auto& prop : event.getDynamicObject()->getProperties())
            if (std::none_of (members.begin(), members.end(),
                              [&] (const char* m) { return prop.name.toString() == m; }))
                fail ("has an unknown member " + prop.name.toString().quoted());
    }

    bool has (const char* member) const { return event.hasProperty (member); }

    double number (const char* member, double lo, double hi, std::optional<double> fallback = {}) const
    {
        // A missing member yields the fallback only when one is given; without one the void value
        // is not a number and fails, which makes the member required. Strings such as "3", NaN and
        // infinities fail too; both bounds are inclusive.
        const auto& v = event[member];
        if (v.isVoid() && fallback)
            return *fallback;
        const bool isNumber = v.isInt() || v.isInt64() || v.isDouble();
        if (! isNumber || ! std::isfinite ((double) v) || (double) v < lo || (double) v > hi)
            fail (juce::String (member).quoted() + " must be a number from " + juce::String (lo) + " to "
                  + juce::String (hi));
        return (double) v;
    }

    int whole (const char* member, int lo, int hi, std::optional<int> fallback = {}) const
    {
        // The range check runs first in number(), so an in-range fraction such as 1.5 for
        // "velocity" reaches this test and fails here.
        const double v = number (member, lo, hi, fallback);
        if (v != std::floor (v))
            fail (juce::String (member).quoted() + " must be a whole number");
        return (int) v;
    }

    // Absent start or time means 0 seconds.
    double seconds (const char* member) const { return number (member, 0, maxPerformanceSeconds, 0.0); }

    // A "note" is used as written, while call and modifier keys have kbShift taken off, e.g. a
    // named key 50 with shift 12 gives 38. The caller has already ensured exactly one of the three
    // members is present, so when there is no "call" the member read is "modifier".
    int key (int kbShift) const
    {
        if (has ("note"))
            return whole ("note", 0, 127);
        const bool isCall = has ("call");
        const auto name = event[isCall ? "call" : "modifier"].toString();
        const auto key = isCall ? callKey (name) : modifierKey (name);
        if (! key)
            fail ("there is no " + juce::String (isCall ? "call " : "modifier ") + name.quoted() + " (see --list)");
        const int shifted = *key - kbShift;
        if (shifted < 0 || shifted > 127)
            fail ("the beast's keyboard shift puts " + name.quoted() + " outside the MIDI keys");
        return shifted;
    }

    [[noreturn]] void fail (const juce::String& what) const { throw InputError (where + " " + what); }

private:
    const juce::var& event;
    juce::String where;
};

// Sort record for event lists; only seconds and message are copied into the Performance once
// sorted.
struct Ranked
{
    double seconds;
    int rank;   // at one instant: releases, then controllers, then new notes
    juce::MidiMessage message;
};
} // namespace

std::optional<int> callKey (const juce::String& name)
{
    return keyNamed (name, vr::GNAMES, vr::NCALLS, vr::CALL_LO);
}

std::optional<int> modifierKey (const juce::String& name)
{
    return keyNamed (name, vr::MODS, vr::NMODS, vr::MOD_LO);
}

// The existence check comes first so a missing file gets its own message rather than an open
// failure.
Performance performanceFromMidiFile (const juce::File& file)
{
    const auto shown = file.getFullPathName().quoted();
    if (! file.existsAsFile())
        throw InputError ("there is no MIDI file " + shown);
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        throw InputError ("cannot read the MIDI file " + shown + ": " + in.getStatus().getErrorMessage());

    juce::MidiFile midi;
    if (! midi.readFrom (in, true) || midi.getNumTracks() == 0)
        throw InputError (shown + " is not a Standard MIDI file");
    // Timestamps become seconds through the file's tempo map, so all later times are in seconds.
    midi.convertTimestampTicksToSeconds();

    Performance performance { file.getFileNameWithoutExtension(), {}, 0 };
    bool anyNote = false;
    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (const auto* holder : *midi.getTrack (t))
        {
            const auto& m = holder->message;
            // Keeps only channel messages, whose status byte lies from 0x80 to 0xEF; meta events,
            // SysEx, system messages and empty data are skipped.
            if (m.isMetaEvent() || m.isSysEx() || m.getRawDataSize() < 1 || m.getRawData()[0] < 0x80
                || m.getRawData()[0] >= 0xF0)
                continue;
            const double seconds = m.getTimeStamp();
            if (! std::isfinite (seconds) || seconds < 0)
                throw InputError (shown + " has an event at an impossible time");
            anyNote = anyNote || m.isNoteOn();
            performance.events.push_back ({ seconds, m });
        }
    if (! anyNote)
        throw InputError (shown + " plays no notes");

    // Tracks merged by time; within one time, tracks in file order as the file lists them.
    std::stable_sort (performance.events.begin(), performance.events.end(),
                      [] (const TimedEvent& a, const TimedEvent& b) { return a.seconds < b.seconds; });
    // `events` cannot be empty here because a note-on was found, and after the sort its back holds
    // the latest time.
    performance.end = performance.events.back().seconds;
    checkLength (performance, shown);
    return performance;
}

Performance performanceFromEventList (const juce::File& file, int kbShift)
{
    const auto text = readTextFile (file, "event list");
    return performanceFromEventText (text, file.getFileNameWithoutExtension(), kbShift,
                                     "the event list " + file.getFullPathName().quoted());
}

Performance performanceFromEventText (const juce::String& json, const juce::String& name, int kbShift,
                                      const juce::String& source)
{
    // The root is either the list itself or an object whose only member is "events"; for any other
    // root root["events"] is void and the list test below throws first.
    const auto root = parseJson (json);
    const auto list = root.isArray() ? root : root["events"];
    if (! list.isArray())
        throw InputError (source + " is not a JSON list of events (nor an object with \"events\")");
    if (! root.isArray())
        for (const auto& prop : root.getDynamicObject()->getProperties())
            if (prop.name.toString() != "events")
                throw InputError (source + " has an unknown member " + prop.name.toString().quoted());

    std::vector<Ranked> ranked;
    bool anyNote = false;
    const auto& events = *list.getArray();
    for (int i = 0; i < events.size(); ++i)
    {
        const EventReader e (events.getReference (i), i, source);
        // Each note, call or modifier becomes two entries: a note-on at start with rank 2 and a
        // note-off at start + length with rank 0. A key released at 1.5 s and struck again at 1.5
        // s therefore gets its release first, so the new note is not cut off.
        if (e.has ("note") || e.has ("call") || e.has ("modifier"))
        {
            if ((int) e.has ("note") + (int) e.has ("call") + (int) e.has ("modifier") > 1)
                e.fail ("names more than one key");
            e.allow ({ "note", "call", "modifier", "start", "length", "velocity" });
            const int key = e.key (kbShift);
            const double start = e.seconds ("start");
            // "length" has no fallback and is required; number() lets 0 through, so zero is
            // refused just below.
            const double length = e.number ("length", 0, maxPerformanceSeconds);
            if (length <= 0)
                e.fail ("\"length\" must be more than 0 seconds");
            const int velocity = e.whole ("velocity", 1, 127, 100);
            ranked.push_back ({ start, 2, juce::MidiMessage::noteOn (1, key, (juce::uint8) velocity) });
            ranked.push_back ({ start + length, 0, juce::MidiMessage::noteOff (1, key, (juce::uint8) 0) });
            anyNote = true;
        }
        else if (e.has ("cc"))
        {
            e.allow ({ "cc", "value", "time" });
            // "cc" and "value" are required, while "time" defaults to 0.
            ranked.push_back ({ e.seconds ("time"), 1,
                                juce::MidiMessage::controllerEvent (1, e.whole ("cc", 0, 127), e.whole ("value", 0, 127)) });
        }
        else if (e.has ("bend"))
        {
            e.allow ({ "bend", "time" });
            const double bend = e.number ("bend", -1, 1);
            // Maps -1..1 onto the 14-bit wheel centred on 8192: -1 gives 0, 0 gives 8192, 0.5
            // gives 12288, and 1 gives 16384, clamped to 16383.
            const int wheel = juce::jlimit (0, 16383, (int) std::lround (8192 + bend * 8192));
            ranked.push_back ({ e.seconds ("time"), 1, juce::MidiMessage::pitchWheel (1, wheel) });
        }
        else if (e.has ("pressure"))
        {
            e.allow ({ "pressure", "time" });
            ranked.push_back ({ e.seconds ("time"), 1, juce::MidiMessage::channelPressureChange (1, e.whole ("pressure", 0, 127)) });
        }
        else
            e.fail ("is none of note, call, modifier, cc, bend or pressure");
    }
    // A list holding only controllers, bends or pressure is refused.
    if (! anyNote)
        throw InputError (source + " plays no notes");

    // Stable, so events with equal time and rank keep their list order.
    std::stable_sort (ranked.begin(), ranked.end(), [] (const Ranked& a, const Ranked& b) {
        return a.seconds != b.seconds ? a.seconds < b.seconds : a.rank < b.rank;
    });
    Performance performance { name, {}, 0 };
    for (auto& r : ranked)
        performance.events.push_back ({ r.seconds, r.message });
    performance.end = performance.events.back().seconds;
    checkLength (performance, source);
    return performance;
}

// No checks here: the key is used unshifted, and `end` is `length` itself.
Performance performanceOfKey (int key, double length, int velocity, const juce::String& name)
{
    return { name,
             { { 0.0, juce::MidiMessage::noteOn (1, key, (juce::uint8) velocity) },
               { length, juce::MidiMessage::noteOff (1, key, (juce::uint8) 0) } },
             length };
}
} // namespace vrender
