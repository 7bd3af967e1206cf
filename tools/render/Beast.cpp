/*
 * Turns a --beast argument into a Beast, a name plus a snapshot in the page-state shape the
 * processor restores. Factory records are parsed once from the embedded presets.js, and user
 * presets are read from the shared file. A beast file is either a "VR1" state chunk or JSON
 * holding an exported record or a page state. Records pass through pageParams, which lays defaults
 * under the record's values, and then through snapshotOf. States pass through beastOfState, which
 * lays the saved params over the processor's default snapshot. applyOverrides works on the
 * snapshot's "params" and "place" objects, so it must run after findBeast, and keyboardShift reads
 * the "kbShift" it leaves.
 */
#include "Beast.h"

#include "JsonText.h"
#include "RenderError.h"

#include "BinaryData.h"
#include "Params.h"
#include "Shapes.h"
#include "Spaces.h"
#include "VorrelPlugin.h"

#include <cstring>

namespace vrender
{
namespace
{
// The page cuts names it takes in to this many characters.
constexpr int maxNameLength = 40;

// True for any numeric var kind. Bools and numeric strings are not numbers here, so pageParams
// drops them.
bool isNumberVar (const juce::var& v) { return v.isInt() || v.isInt64() || v.isDouble(); }

// The array in presets.js: the text after the assignment up to its semicolon, outside strings.
juce::var parsePresetScript (const juce::String& script)
{
    // The match needs this exact spacing. A script without it gives a void var, which recordsOf
    // turns into an empty list.
    const juce::String assignment ("VORREL_PRESETS = ");
    const auto start = script.indexOf (assignment);
    if (start < 0)
        return {};
    auto p = script.getCharPointer() + (start + assignment.length());
    const auto from = p;
    bool inString = false;
    // Stops at the first semicolon outside double-quoted strings, so a semicolon inside a name
    // does not cut the array short. A backslash skips the next character, so an escaped quote does
    // not end a string. With no semicolon, the whole rest of the script is parsed.
    for (; ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (inString)
        {
            if (c == '\\')
                ++p;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == ';')
            break;
    }
    // A malformed array makes parseJson return void, which leaves no factory beasts instead of
    // raising an error.
    return parseJson (juce::String (from, p));
}

// Items that are not objects, or that are arrays, are skipped. Names are cut to maxNameLength. A
// non-empty forcedGroup replaces every item's own group. "p" is kept as it is, and pageParams
// filters it later.
std::vector<BeastRecord> recordsOf (const juce::var& list, const juce::String& forcedGroup)
{
    std::vector<BeastRecord> records;
    if (auto* items = list.getArray())
        for (const auto& item : *items)
            if (item.isObject() && ! item.isArray())
                records.push_back ({ item["name"].toString().substring (0, maxNameLength),
                                     forcedGroup.isNotEmpty() ? forcedGroup : item["group"].toString(),
                                     item["p"] });
    return records;
}

// Each call makes a new empty object, so no two snapshots share one.
juce::var object() { return juce::var (new juce::DynamicObject()); }

// Every parameter at its default, then the record's own values, as the page applies a preset.
// Values of the wrong kind are left out, as the page's import leaves them out.
juce::var pageParams (const juce::var& p)
{
    // Defaults first: every key from parameterKeys takes PDEF at its slot. A key that paramIndex
    // does not find gets the string "cat".
    auto params = object();
    auto* out = params.getDynamicObject();
    for (const auto& key : parameterKeys())
    {
        const int slot = vr::paramIndex (key.toRawUTF8());
        out->setProperty (key, slot >= 0 ? juce::var (vr::PDEF[slot]) : juce::var ("cat"));
    }
    // The overlay keeps only keys that have a slot and a numeric value, plus "shape" as a string
    // or an 8-element array. Unknown keys are dropped. For example, {"pitch": "90"} leaves pitch
    // at its default because the value is a string.
    if (auto* in = p.getDynamicObject())
        for (const auto& prop : in->getProperties())
        {
            const auto key = prop.name.toString();
            const auto& value = prop.value;
            if (key == "shape")
            {
                if (value.isString() || (value.isArray() && value.size() == 8))
                    out->setProperty (key, value);
            }
            else if (vr::paramIndex (key.toRawUTF8()) >= 0 && isNumberVar (value))
                out->setProperty (key, value);
        }
    return params;
}

// Copies the six place fields under the names that applyOverrides and the processor look up.
juce::var placeVar (const Place& place)
{
    auto v = object();
    auto* o = v.getDynamicObject();
    o->setProperty ("sel", place.sel);
    o->setProperty ("on", place.on);
    o->setProperty ("mix", place.mix);
    o->setProperty ("size", place.size);
    o->setProperty ("dist", place.dist);
    o->setProperty ("bright", place.bright);
    return v;
}

// Builds the page state. applyOverrides later finds "params" and "place" by these names.
juce::var snapshotOf (const juce::var& params, int current, const juce::String& name, const juce::var& kbShift,
                      const juce::var& place)
{
    auto v = object();
    auto* o = v.getDynamicObject();
    o->setProperty ("params", params);
    o->setProperty ("current", current);
    o->setProperty ("name", name);
    o->setProperty ("kbShift", kbShift);
    o->setProperty ("place", place);
    return v;
}

Beast beastOfRecord (const BeastRecord& record, int current)
{
    // A record carries only voice parameters, so its keyboard shift is 0 and its place is Place's
    // defaults.
    return { record.name, snapshotOf (pageParams (record.p), current, record.name, 0, placeVar (Place {})) };
}

// A saved page state restored into a fresh instance: what it lacks stays as a fresh instance has it.
Beast beastOfState (const juce::var& state, const juce::String& fallbackName)
{
    // The default snapshot is parsed again on each call. Its params are cloned so the writes below
    // never touch `fresh`. Saved properties are copied over unfiltered, so keys pageParams would
    // drop survive here.
    const auto fresh = juce::JSON::parse (VorrelProcessor::defaultSnapshotText);
    juce::DynamicObject::Ptr params = fresh["params"].getDynamicObject()->clone();
    if (auto* saved = state["params"].getDynamicObject())
        for (const auto& prop : saved->getProperties())
            params->setProperty (prop.name, prop.value);

    // The name comes from "name" if it is a string, else from "beast", else from the fallback (the
    // file's stem). An empty string counts as missing at each step.
    auto name = state["name"].isString() ? state["name"].toString() : juce::String();
    if (name.isEmpty() && state["beast"].isString())
        name = state["beast"].toString();
    if (name.isEmpty())
        name = fallbackName;
    // "current" falls back to 0. "kbShift" is taken as stored whenever it is present, even if it
    // is not a number; keyboardShift reads it with a 0 fallback.
    return { name, snapshotOf (juce::var (params.get()), (int) num (state["current"], 0), name,
                               state.hasProperty ("kbShift") ? state["kbShift"] : juce::var (0),
                               placeVar (Place::from (state["place"], Place {}))) };
}

// Compound endings are tested first and case is ignored, so "Wolf.VORREL.json" gives "Wolf" and
// not "Wolf.VORREL". Any other name loses only its last extension.
juce::String stemOf (const juce::File& file)
{
    auto name = file.getFileName();
    for (auto ending : { ".vorrel.json", ".json", ".vrstate" })
        if (name.endsWithIgnoreCase (ending))
            return name.dropLastCharacters ((int) std::strlen (ending));
    return file.getFileNameWithoutExtension();
}

Beast beastOfFile (const juce::File& file)
{
    const auto shown = file.getFullPathName().quoted();
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        throw InputError ("cannot read the beast file " + shown);

    // A saved state chunk: "VR1", a zero byte, the page state as JSON, a zero byte.
    if (bytes.getSize() >= 4 && std::memcmp (bytes.getData(), "VR1", 4) == 0)
    {
        const auto state = VorrelProcessor::stateOfChunk (bytes.getData(), bytes.getSize());
        // A chunk whose JSON is not a plain object is rejected, not treated as an empty state.
        if (! state.isObject() || state.isArray())
            throw InputError ("the saved state " + shown + " holds no page state");
        return beastOfState (state, stemOf (file));
    }

    // readTextFile throws on a missing or unreadable file. Text that is not JSON parses to void
    // and reaches the final throw.
    const auto json = parseJson (readTextFile (file, "beast file"));
    if (json.isObject() && ! json.isArray())
    {
        // An exported beast: one user preset record.
        if (json["p"].isObject() && ! json["p"].isArray())
        {
            // An exported record always gets the "User presets" group and index 0. An empty name
            // falls back to the file's stem.
            BeastRecord record { json["name"].toString().substring (0, maxNameLength), "User presets", json["p"] };
            if (record.name.isEmpty())
                record.name = stemOf (file);
            return beastOfRecord (record, 0);
        }
        // A page state written out as JSON (a take's sidecar is one too).
        if (json["params"].isObject() && ! json["params"].isArray())
            return beastOfState (json, stemOf (file));
    }
    throw InputError (shown + " is neither an exported beast (.vorrel.json) nor a saved state");
}

// Two passes, where the last match wins in each. A case-insensitive match is used only when no
// exact one exists. For example, with "Troll" then "troll" in the list, "Troll" finds the first
// and "TROLL" finds the second.
const BeastRecord* named (const std::vector<BeastRecord>& list, const juce::String& name)
{
    const BeastRecord* found = nullptr;
    // The exact spelling first; the last of several, as the page overwrites the last.
    for (const auto& r : list)
        if (r.name == name)
            found = &r;
    if (found == nullptr)
        for (const auto& r : list)
            if (r.name.equalsIgnoreCase (name))
                found = &r;
    return found;
}
} // namespace

// Every PNAMES entry in index order, with "shape" inserted right after the tract parameter.
juce::StringArray parameterKeys()
{
    juce::StringArray keys;
    for (int i = 0; i < vr::NPARAMS; ++i)
    {
        keys.add (vr::PNAMES[i]);
        if (i == vr::P_tract)
            keys.add ("shape");
    }
    return keys;
}

const std::vector<BeastRecord>& factoryBeasts()
{
    // A function-local static, so the script is parsed once, on the first call, with thread-safe
    // initialisation. The empty forcedGroup keeps each record's own group.
    static const auto beasts = recordsOf (parsePresetScript (juce::String::fromUTF8 (BinaryData::presets_js,
                                                                                      BinaryData::presets_jsSize)),
                                          {});
    return beasts;
}

std::vector<BeastRecord> userPresets()
{
    // The file is read and parsed again on every call, so callers that hold pointers into the
    // result must keep that vector.
    return recordsOf (parseJson (readUserPresets()), "User presets");
}

Beast findBeast (const juce::String& what)
{
    // Blank text is refused before any file or name lookup.
    if (what.trim().isEmpty())
        throw InputError ("--beast needs a name or a file");

    const auto& factory = factoryBeasts();
    // The prefix skips files and factory names. The index counts on from the factory list: with 30
    // factory beasts, the third user preset gets current 32.
    if (what.startsWithIgnoreCase ("user:"))
    {
        const auto name = what.substring (5).trim();
        const auto users = userPresets();
        if (auto* r = named (users, name))
            return beastOfRecord (*r, (int) factory.size() + (int) (r - users.data()));
        throw InputError ("there is no user preset " + name.quoted() + " (see --list)");
    }

    // Resolved against the working directory. An existing file wins over a beast of the same name.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (what);
    if (file.existsAsFile())
        return beastOfFile (file);

    // Factory names are tried before user presets. The index is the record's position in the
    // factory list.
    if (auto* r = named (factory, what))
        return beastOfRecord (*r, (int) (r - factory.data()));
    const auto users = userPresets();
    if (auto* r = named (users, what))
        return beastOfRecord (*r, (int) factory.size() + (int) (r - users.data()));

    // Only the wording differs: text that looks like a path is reported as a missing file.
    if (what.containsChar ('/') || what.endsWithIgnoreCase (".json") || what.endsWithIgnoreCase (".vrstate"))
        throw InputError ("there is no beast file " + file.getFullPathName().quoted());
    throw InputError ("there is no beast called " + what.quoted() + " (see --list)");
}

// Splits at the first '=', so the value may contain more of them. Key and value are both trimmed,
// and an empty key fails the parameter lookup.
Setting parseSetting (const juce::String& text)
{
    if (! text.containsChar ('='))
        throw InputError ("--set takes KEY=VALUE, not " + text.quoted());
    const auto key = text.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto value = text.fromFirstOccurrenceOf ("=", false, false).trim();

    // Refused because applyOverrides always overwrites "distance" with the place's dist.
    if (key == "distance")
        throw InputError ("--set distance: the distance belongs to the place, give --dist");

    if (key == "shape")
    {
        // A comma means drawn areas. Each area must parse and lie in 0.05..20, and the count is
        // checked only after every part passes. So "1,2" fails on the count, and "1,30" fails on
        // the range.
        if (value.containsChar (','))
        {
            juce::StringArray parts;
            parts.addTokens (value, ",", "");
            juce::Array<juce::var> areas;
            for (const auto& part : parts)
            {
                double a = 0;
                if (! parseNumber (part, a) || a < 0.05 || a > 20)
                    throw InputError ("--set shape: areas are 8 numbers from 0.05 to 20, not " + value.quoted());
                areas.add (a);
            }
            if (areas.size() != 8)
                throw InputError ("--set shape: a drawn throat has 8 areas, not " + juce::String (areas.size()));
            return { key, areas };
        }
        // Names match ignoring case and are returned in the catalogue's spelling.
        for (const auto& shape : vr::SHAPES)
            if (value.equalsIgnoreCase (shape.name))
                return { key, juce::String (shape.name) };
        juce::StringArray names;
        for (const auto& shape : vr::SHAPES)
            names.add (shape.name);
        throw InputError ("--set shape: there is no shape " + value.quoted() + " (" + names.joinIntoString (", ") + ")");
    }

    // Any other key needs a parameter slot and a finite number. No range is checked here.
    if (vr::paramIndex (key.toRawUTF8()) < 0)
        throw InputError ("--set: there is no parameter " + key.quoted() + " (see --list)");
    double number = 0;
    if (! parseNumber (value, number))
        throw InputError ("--set " + key + ": " + value.quoted() + " is not a number");
    return { key, number };
}

// "Dry" is tested before the catalogue. The result is always in canonical spelling.
std::optional<juce::String> spaceNamed (const juce::String& name)
{
    if (name.equalsIgnoreCase ("Dry"))
        return juce::String ("Dry");
    for (const auto& space : vr::SPACES)
        if (name.equalsIgnoreCase (space.name))
            return juce::String (space.name);
    return std::nullopt;
}

void applyOverrides (Beast& beast, const std::vector<Setting>& settings, const PlaceOptions& options)
{
    // Needs a snapshot with "params" and "place" objects, as findBeast builds. Settings apply in
    // order, so a later --set of the same key wins.
    auto& snapshot = beast.snapshot;
    auto* params = snapshot["params"].getDynamicObject();
    for (const auto& s : settings)
        params->setProperty (s.key, s.value);

    auto* place = snapshot["place"].getDynamicObject();
    if (options.space)
    {
        // Dry only switches the place off and leaves its "sel" as it was.
        if (*options.space == "Dry")
            place->setProperty ("on", false);
        else
        {
            place->setProperty ("sel", *options.space);
            place->setProperty ("on", true);
        }
    }
    // Options that were not given leave the beast's own place values.
    auto set = [place] (const char* key, const std::optional<double>& v) {
        if (v)
            place->setProperty (key, *v);
    };
    set ("mix", options.mix);
    set ("size", options.size);
    set ("dist", options.dist);
    set ("bright", options.bright);

    // The page keeps the voice's distance with the place's.
    params->setProperty ("distance", place->getProperty ("dist"));
}

int keyboardShift (const Beast& beast)
{
    // A non-numeric or missing "kbShift" reads as 0 before wholeNumber turns it into an int.
    return wholeNumber (num (beast.snapshot["kbShift"], 0.0), 0);
}
} // namespace vrender
