/*
 * Turns loosely typed values from the page into the engine's values. num reads a number from a
 * number, a bool or a string that starts with a decimal; wholeNumber truncates and clamps.
 * Place::from lays an object over a base place, readParams builds a parameter update, and
 * EngineMessage::from picks the call from "t" and reads its fields through num.
 */
#include "PageValues.h"

#include "Params.h"
#include "Spaces.h"

#include <cmath>

namespace
{
bool isNumber (const juce::var& v)
{
    return v.isDouble() || v.isInt() || v.isInt64();
}
} // namespace

// A non-finite value gives the fallback; otherwise the value is truncated toward zero and clamped,
// so 3.9 gives 3, -2.7 gives -2 and 5e9 gives 1000000.
int wholeNumber (double v, int fallback)
{
    if (! std::isfinite (v))
        return fallback;
    return (int) juce::jlimit (-1.0e6, 1.0e6, std::trunc (v));
}

double num (const juce::var& v, double fallback)
{
    // A bool reads as 1 or 0.
    if (isNumber (v) || v.isBool())
        return (double) v;
    if (v.isString())
    {
        auto text = v.toString();
        auto p = text.getCharPointer();
        p.incrementToEndOfWhitespace();
        // Only a leading decimal number counts; the parser alone would also read "nan" and
        // "inf" behind a sign.
        auto digits = p;
        // The sign is only skipped for the check; the parse starts at p, so " -2.5x" still reads
        // as -2.5.
        if (*digits == '-' || *digits == '+')
            ++digits;
        auto isDigit = [] (juce::juce_wchar c) { return c >= '0' && c <= '9'; };
        if (isDigit (digits[0]) || (digits[0] == '.' && isDigit (digits[1])))
            return juce::CharacterFunctions::readDoubleValue (p);
        // A string without a leading number gives 0, not the fallback; any other kind, such as a
        // missing member, gives the fallback.
        return 0;
    }
    return fallback;
}

Place Place::from (const juce::var& v, const Place& base)
{
    Place p = base;
    if (! v.isObject())
        return p;
    if (v.hasProperty ("sel"))
        p.sel = v["sel"].toString();
    if (v.hasProperty ("on"))
        p.on = (bool) v["on"];

    // A hand-edited state must neither break the gains nor stretch a build: a mix or
    // distance that is not finite keeps its value, a size or brightness that is not a
    // finite positive number counts as 1.
    auto finiteOr = [] (double value, double current) { return std::isfinite (value) ? value : current; };
    auto positiveOrOne = [] (double value) { return std::isfinite (value) && value > 0 ? value : 1.0; };
    p.mix = finiteOr (num (v["mix"], p.mix), p.mix);
    p.dist = finiteOr (num (v["dist"], p.dist), p.dist);
    p.size = positiveOrOne (num (v["size"], p.size));
    p.bright = positiveOrOne (num (v["bright"], p.bright));

    // A space name that findSpace does not know falls back to a default space.
    if (vr::findSpace (p.sel.toRawUTF8()) < 0)
        p.sel = "Pine Forest";
    return p;
}

vr::ParamUpdate readParams (const juce::var& params)
{
    vr::ParamUpdate update;
    auto* obj = params.getDynamicObject();
    // Anything but an object leaves given false, so the update carries nothing.
    if (obj == nullptr)
        return update;
    update.given = true;

    for (const auto& prop : obj->getProperties())
    {
        const auto key = prop.name.toString();
        const auto& value = prop.value;
        if (key == "shape")
        {
            // A string names a preset shape; an array of exactly eight draws the areas; anything
            // else becomes "cat".
            if (value.isString())
                update.setShape (value.toString().toRawUTF8());
            else if (value.isArray() && value.size() == 8)
            {
                double areas[8];
                for (int i = 0; i < 8; ++i)
                {
                    // A missing or non-finite entry counts as 1, but a non-numeric string reads as
                    // 0 through num.
                    const double a = num (value[i], 1.0);
                    areas[i] = std::isfinite (a) ? a : 1.0;
                }
                update.setDrawn (areas);
            }
            else
                update.setShape ("cat");
            continue;
        }
        // Unknown names are ignored, and only true numbers are taken; a number sent as a string is
        // dropped.
        const int slot = vr::paramIndex (key.toRawUTF8());
        // Non-finite values are dropped: no message may blow the voice up on purpose.
        if (slot >= 0 && isNumber (value) && std::isfinite ((double) value))
            update.set (slot, (double) value);
    }
    return update;
}

EngineMessage EngineMessage::from (const juce::var& m)
{
    using C = Call;
    EngineMessage e;
    const auto t = m["t"].toString();
    // Any unrecognised "t" becomes none.
    e.call = t == "on" ? C::on : t == "off" ? C::off : t == "p" ? C::params : t == "ctl" ? C::ctl
           : t == "panic" ? C::panic : C::none;
    // The note defaults to 60. "v" is read twice, as velocity with a default of 100 and as value
    // with a default of 0.
    e.note = wholeNumber (num (m["n"], 60), 60);
    e.velocity = num (m["v"], 100);
    e.value = num (m["v"], 0);
    if (e.call == C::ctl)
        e.controller = m["k"].toString().toStdString();
    if (e.call == C::params)
        e.params = readParams (m["p"]);
    return e;
}
