// Writes what the native spaces produce, for the script twin test:
//   ir_dump catalogue                           the catalogue as JSON (round-trip exact)
//   ir_dump impulse SPACE RATE SIZE BRIGHT      the impulse as raw float32, left then right
// SPACE is a catalogue position. Output goes to stdout.
#include "Spaces.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace
{
// %.17g gives enough significant digits for any double to read back unchanged, which keeps the
// catalogue round-trip exact; 0.1 prints as 0.10000000000000001.
void printNumber (double v) { std::printf ("%.17g", v); }

int dumpCatalogue()
{
    std::printf ("[\n");
    // One object per space, in catalogue order, one per line; every object but the last gets a
    // comma after it, so the whole array parses as JSON.
    for (int i = 0; i < vr::NSPACES; ++i)
    {
        const vr::Space& s = vr::SPACES[i];
        std::printf ("{\"name\":\"%s\",\"group\":\"%s\"", s.name, s.group);
        const std::pair<const char*, double> fields[] = {
            { "rt", s.rt }, { "lo", s.lo }, { "hi", s.hi }, { "d0", s.d0 }, { "d1", s.d1 },
            { "build", s.build }, { "pre", s.pre }, { "tail", s.tail }, { "top", s.top },
            { "bot", s.bot }, { "width", s.width },
        };
        for (const auto& f : fields)
        {
            std::printf (",\"%s\":", f.first);
            printNumber (f.second);
        }
        std::printf (",\"er\":[");
        // The echoes are stored flat, ECHO_VALUES numbers per echo, so echo e begins at e *
        // ECHO_VALUES; with erCount 0 the field is an empty array.
        for (int e = 0; e < s.erCount; ++e)
        {
            std::printf (e == 0 ? "[" : ",[");
            for (int k = 0; k < vr::ECHO_VALUES; ++k)
            {
                if (k > 0)
                    std::printf (",");
                printNumber (s.er[e * vr::ECHO_VALUES + k]);
            }
            std::printf ("]");
        }
        std::printf ("]}%s\n", i + 1 < vr::NSPACES ? "," : "");
    }
    std::printf ("]\n");
    return 0;
}

int dumpImpulse (int space, double rate, double size, double bright)
{
    // A position outside the catalogue fails with status 1 before anything is built or written.
    if (space < 0 || space >= vr::NSPACES)
    {
        std::fprintf (stderr, "no space at %d\n", space);
        return 1;
    }
    const vr::Impulse ir = vr::buildImpulse (space, rate, size, bright);
    // Raw samples in the machine's byte order, with no header or lengths: all of the left channel,
    // then all of the right.
    std::fwrite (ir.left.data(), sizeof (float), ir.left.size(), stdout);
    std::fwrite (ir.right.data(), sizeof (float), ir.right.size(), stdout);
    return std::fflush (stdout) == 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    // Anything but these two exact argument shapes prints the usage and exits with 2; numbers are
    // read leniently, so a non-numeric SPACE becomes 0.
    if (argc == 2 && std::strcmp (argv[1], "catalogue") == 0)
        return dumpCatalogue();
    if (argc == 6 && std::strcmp (argv[1], "impulse") == 0)
        return dumpImpulse (std::atoi (argv[2]), std::atof (argv[3]), std::atof (argv[4]),
                            std::atof (argv[5]));
    std::fprintf (stderr, "usage: ir_dump catalogue | ir_dump impulse SPACE RATE SIZE BRIGHT\n");
    return 2;
}
