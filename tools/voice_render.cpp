// Renders the native voice from a script of timed commands, for the script twin test.
//   voice_render RATE SEED < commands > output
// Commands, one a line, run in order:
//   set KEY VALUE        a parameter slot by its key (apply follows with "apply")
//   shape NAME           a named throat shape
//   drawn A0 .. A7       eight drawn areas
//   apply                derive everything from the parameters
//   on NOTE VELOCITY | off NOTE | ctl NAME VALUE | panic
//   render N             N samples: N float32 values (the left channel; the right must equal it)
//   tele                 the telemetry record and 24 stroboscope frames: 280 float64 values
//                        (area 0..7, jaw, lung, ps, f0, amin, eff, growl, inh, 264 frame values)
//   probe                the render state a twin difference is traced with: 16 float64 values
//                        (lung pressure and target, air, log pitch and target, rest gap, glottal
//                        opening, flow, asymmetry, growl, main folds' opening, jaw, section delay,
//                        back-pressure, pressure at the folds, generator state)
// Numbers are read with strtod, so a value printed with 17 significant digits arrives exactly.
// Denormals are not flushed (unlike the plug-in's audio callback): the script cannot flush
// them, and the twins compare the model as written.
#include "Engine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
void put (const std::vector<double>& values)
{
    std::fwrite (values.data(), sizeof (double), values.size(), stdout);
}

int fail (const char* what, const std::string& line)
{
    std::fprintf (stderr, "voice_render: %s: %s\n", what, line.c_str());
    return 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: voice_render RATE SEED < commands > output\n");
        return 2;
    }
    vr::Engine e (std::strtod (argv[1], nullptr), (uint32_t) std::strtoul (argv[2], nullptr, 10));
    std::vector<float> L, R;

    char buffer[4096];
    while (std::fgets (buffer, sizeof buffer, stdin) != nullptr)
    {
        const std::string line (buffer, std::strcspn (buffer, "\r\n"));
        char word[64] {}, name[256] {};
        if (std::sscanf (line.c_str(), "%63s", word) != 1)
            continue;
        const char* rest = line.c_str() + line.find (word) + std::strlen (word);
        const std::string command = word;

        if (command == "set")
        {
            char value[128] {};
            if (std::sscanf (rest, "%255s %127s", name, value) != 2)
                return fail ("bad set", line);
            const int slot = vr::paramIndex (name);
            if (slot < 0)
                return fail ("no such key", line);
            e.params().p[slot] = std::strtod (value, nullptr);
        }
        else if (command == "shape")
        {
            if (std::sscanf (rest, "%255s", name) != 1)
                return fail ("bad shape", line);
            e.params().shapeName = name;
            e.params().drawn = false;
        }
        else if (command == "drawn")
        {
            char* at = const_cast<char*> (rest);
            for (double& a : e.params().drawnAreas)
                a = std::strtod (at, &at);
            e.params().drawn = true;
        }
        else if (command == "apply")
            e.apply();
        else if (command == "on")
        {
            char* at = const_cast<char*> (rest);
            const int note = (int) std::strtol (at, &at, 10);
            e.noteOn (note, std::strtod (at, nullptr));
        }
        else if (command == "off")
            e.noteOff ((int) std::strtol (rest, nullptr, 10));
        else if (command == "ctl")
        {
            char value[128] {};
            if (std::sscanf (rest, "%255s %127s", name, value) != 2)
                return fail ("bad ctl", line);
            e.setCtl (name, std::strtod (value, nullptr));
        }
        else if (command == "panic")
            e.allOff();
        else if (command == "render")
        {
            const long n = std::strtol (rest, nullptr, 10);
            L.assign ((size_t) n, 0.0f);
            R.assign ((size_t) n, 0.0f);
            e.render (L.data(), R.data(), (int) n);
            if (std::memcmp (L.data(), R.data(), (size_t) n * sizeof (float)) != 0)
                return fail ("the channels differ", line);
            std::fwrite (L.data(), sizeof (float), L.size(), stdout);
        }
        else if (command == "tele")
        {
            const auto& t = e.telemetry();
            std::vector<double> values (t.area, t.area + vr::NSEG);
            for (double v : { t.jaw, t.lung, t.ps, t.f0, t.amin, t.eff, t.growl, t.inh })
                values.push_back (v);
            float frames[24 * vr::STROBE_VALUES];
            e.strobe (24, frames);
            values.insert (values.end(), frames, frames + 24 * vr::STROBE_VALUES);
            put (values);
        }
        else if (command == "probe")
            put ({ e.lungs().pressure(), e.lungs().target(), e.lungs().air(), e.pitch().logPitch(),
                   e.pitch().target(), e.glottis().restGap(), e.glottis().opening(), e.glottis().flow(),
                   e.glottis().asymmetry(), e.glottis().growl(), e.glottis().mainFolds().amin,
                   e.throat().jaw(), e.throat().delay(), e.throat().backPressure(),
                   e.throat().foldPressure(), (double) e.randomState() });
        else
            return fail ("unknown command", line);
    }
    return std::fflush (stdout) == 0 ? 0 : 1;
}
