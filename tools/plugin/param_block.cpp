// The plug-in's own reading of the page's "p" messages, for the script twin test.
//   param_block < cases > blocks
// Each input line is a JSON array of parameter objects, each read as the processor reads the
// page's parameters and applied in order to a fresh engine on the defaults. Each output line is
// a JSON object with the resulting block: p (38 numbers), shapeName, drawn, drawnAreas and the
// shape in force, sh.
// JSON has no NaN or infinities, so the strings "__NaN__", "__Infinity__" and
// "__-Infinity__" stand for them anywhere in a case.
#include "Engine.h"
#include "PageValues.h"
#include "Shapes.h"

#include <cstdio>
#include <iostream>
#include <limits>
#include <string>

namespace
{
juce::var withSpecialNumbers (const juce::var& v)
{
    if (v.isString())
    {
        const auto s = v.toString();
        if (s == "__NaN__") return std::numeric_limits<double>::quiet_NaN();
        if (s == "__Infinity__") return std::numeric_limits<double>::infinity();
        if (s == "__-Infinity__") return -std::numeric_limits<double>::infinity();
        return v;
    }
    if (auto* a = v.getArray())
    {
        juce::Array<juce::var> out;
        for (const auto& item : *a)
            out.add (withSpecialNumbers (item));
        return out;
    }
    if (auto* o = v.getDynamicObject())
    {
        auto* out = new juce::DynamicObject();
        for (const auto& prop : o->getProperties())
            out->setProperty (prop.name, withSpecialNumbers (prop.value));
        return juce::var (out);
    }
    return v;
}

juce::String numbers (const double* values, int n)
{
    juce::StringArray items;
    for (int i = 0; i < n; ++i)
    {
        char text[40];
        std::snprintf (text, sizeof text, "%.17g", values[i]);
        items.add (text);
    }
    return "[" + items.joinIntoString (",") + "]";
}
} // namespace

int main()
{
    std::string line;
    while (std::getline (std::cin, line))
    {
        const auto updates = withSpecialNumbers (juce::JSON::parse (juce::String (line)));
        vr::Engine engine (48000.0, 1u);
        if (auto* list = updates.getArray())
            for (const auto& update : *list)
                readParams (update).applyTo (engine);

        const auto& v = engine.params();
        std::string name = v.shapeName;
        double shape[vr::NSEG];
        vr::shapeInForce (v.drawn, v.drawnAreas, name, shape);
        std::cout << "{\"p\":" << numbers (v.p, vr::NPARAMS)
                  << ",\"shapeName\":" << juce::JSON::toString (juce::var (juce::String (v.shapeName)))
                  << ",\"drawn\":" << (v.drawn ? "true" : "false")
                  << ",\"drawnAreas\":" << numbers (v.drawnAreas, vr::NSEG)
                  << ",\"sh\":" << numbers (shape, vr::NSEG) << "}" << std::endl;
    }
    return 0;
}
