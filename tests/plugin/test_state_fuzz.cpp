// A project file can come from anywhere: whatever bytes a host hands back as our state, the
// processor must go on working. Seeded mutations of real chunks, generated snapshots full of
// odd values, and plain random bytes; after each one a block is rendered and the state saved.
//
// VORREL_FUZZ_ITERATIONS raises the count (the suite runs 15000); VORREL_FUZZ_SEED
// picks another sequence.
#include "ProcessorProbe.h"
#include "StateChunks.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace
{
// Falls back when the variable is unset or empty. Otherwise atoll is used, which turns non-numeric
// text into 0.
long long envNumber (const char* name, long long fallback)
{
    const char* text = std::getenv (name);
    return text != nullptr && *text != 0 ? std::atoll (text) : fallback;
}

using statetest::chunk;
using statetest::save;

// The same members and values. The framework's number writer and reader do not round-trip
// every double exactly (between 1e-5 and 1e-3 the last digits can move), so numbers only
// need to agree to 12 digits.
bool sameValue (const juce::var& a, const juce::var& b)
{
    // Ints, 64-bit ints and doubles all count as numbers, so 12 and 12.0 compare as equal.
    auto isNumber = [] (const juce::var& v) { return v.isDouble() || v.isInt() || v.isInt64(); };
    if (isNumber (a) && isNumber (b))
    {
        const double x = a, y = b;
        // The x == y test comes first because it is the only one that accepts equal infinities:
        // inf - inf is NaN and fails the tolerance test. For example, 1.234567890123e-4 and
        // 1.234567890124e-4 differ by about 8e-13 of their size and pass.
        return x == y || std::abs (x - y) <= 1e-12 * std::max (std::abs (x), std::abs (y));
    }
    if (a.isArray() || b.isArray())
    {
        if (! a.isArray() || ! b.isArray() || a.size() != b.size())
            return false;
        for (int i = 0; i < a.size(); ++i)
            if (! sameValue (a[i], b[i]))
                return false;
        return true;
    }
    if (a.isObject() || b.isObject())
    {
        auto* oa = a.getDynamicObject();
        auto* ob = b.getDynamicObject();
        // Objects must have the same names at the same positions, so a save that reordered members
        // would count as a different state.
        if (oa == nullptr || ob == nullptr || oa->getProperties().size() != ob->getProperties().size())
            return false;
        for (int i = 0; i < oa->getProperties().size(); ++i)
            if (oa->getProperties().getName (i) != ob->getProperties().getName (i)
                || ! sameValue (oa->getProperties().getValueAt (i), ob->getProperties().getValueAt (i)))
                return false;
        return true;
    }
    // For the remaining scalars, void, bool and string must match in kind before var's own
    // equality is trusted, so "1" does not equal 1 or true.
    return a.isVoid() == b.isVoid() && a.isBool() == b.isBool() && a.isString() == b.isString() && a == b;
}

bool sameState (const std::string& x, const std::string& y)
{
    // Strips the four-byte "VR1\0" header and the final zero (4 + 1 = 5 bytes). Both chunks must
    // therefore be at least 5 bytes long, which the loop asserts before calling this.
    auto json = [] (const std::string& c) { return juce::JSON::parse (juce::String::fromUTF8 (c.data() + 4, (int) c.size() - 5)); };
    return sameValue (json (x), json (y));
}

// The second field of /proc/self/statm is the resident page count. Multiplying by the page size
// and dividing by 2^20 gives whole megabytes.
long residentMB()
{
    long pages = 0, resident = 0;
    std::ifstream ("/proc/self/statm") >> pages >> resident;
    return resident * sysconf (_SC_PAGESIZE) / (1 << 20);
}

// While alive, the process may map at most `extra` bytes more than it has now, so an
// allocation sized by something read from a chunk fails the test instead of going unseen.
struct AddressSpaceCap
{
    // The limits in force at construction, put back by the destructor.
    rlimit old {};
    explicit AddressSpaceCap (size_t extra)
    {
        getrlimit (RLIMIT_AS, &old);
        size_t pages = 0;
        // The first field of statm is the total mapped size in pages.
        std::ifstream ("/proc/self/statm") >> pages;
        rlimit capped = old;
        // For example, 200 MiB mapped now plus 1 GiB extra gives a soft limit of about 1.2 GiB.
        const rlim_t want = (rlim_t) (pages * (size_t) sysconf (_SC_PAGESIZE) + extra);
        // The soft limit is kept at or below a finite hard limit, which setrlimit would otherwise
        // reject.
        capped.rlim_cur = old.rlim_max == RLIM_INFINITY ? want : std::min (want, old.rlim_max);
        setrlimit (RLIMIT_AS, &capped);
    }
    ~AddressSpaceCap() { setrlimit (RLIMIT_AS, &old); }
};

class Fuzzer
{
public:
    // A fixed seed gives the same input sequence, so a failing iteration can be reproduced with
    // VORREL_FUZZ_SEED.
    explicit Fuzzer (unsigned seed) : rng (seed) {}

    // Uses modulo, so n must be positive. chance (p) is true in about p of every 100 calls.
    int below (int n) { return (int) (rng() % (unsigned) n); }
    bool chance (int percent) { return below (100) < percent; }

    std::string randomBytes (int maxLength)
    {
        // The length runs from 0 to maxLength inclusive, so empty input is included.
        std::string s ((size_t) below (maxLength + 1), '\0');
        for (auto& c : s)
            c = (char) below (256);
        return s;
    }

    std::string pick (const std::vector<std::string>& from) { return from[(size_t) below ((int) from.size())]; }

    std::string number()
    {
        static const std::vector<std::string> odd = {
            "0", "-0", "1", "-1", "12", "-12", "7.9", "0.5", "380", "2", "127", "128", "-64", "191", "1e308", "-1e308",
            "1e999", "-1e999", "1e-320", "4294967296", "9223372036854775807", "9223372036854775808",
            "-9223372036854775809", "99999999999999999999999", "0.000001", "1e6", "-1e6", "3.5e9", "2147483648",
        };
        // The rest divide a random int by 0 to 1000. A zero divisor yields inf, -inf or nan, which
        // to_string writes as bare words that are not JSON numbers.
        return chance (70) ? pick (odd) : std::to_string ((double) (int) rng() / (double) below (1000 + 1));
    }

    std::string text()
    {
        static const std::vector<std::string> odd = {
            "\"dragon\"", "\"cat\"", "\"\"", "\"-12\"", "\"12abc\"", "\"Pine Forest\"", "\"Dry\"", "\"Cathedral\"",
            "\"\\u00f6\"", "\"\\ud800\"", "\"\\udc00\\ud800\"", "\"\\ud83d\\udc09\"", "\"\\u0000\"", "\"\\\"\"",
            "\"[[[[{{{{\"", "'single'", "\"nan\"", "\"inf\"", "\"-inf\"", "\"1e999\"",
        };
        // Among these are lone and reversed surrogates, an escaped nul, single quotes (not valid
        // JSON) and text that looks like a number or like brackets.
        return pick (odd);
    }

    std::string key()
    {
        // Built once, on the first call, from every parameter name plus the snapshot's own member
        // names, the empty key included.
        static std::vector<std::string> keys;
        if (keys.empty())
        {
            for (int i = 0; i < vr::NPARAMS; ++i)
                keys.push_back (vr::PNAMES[i]);
            for (auto k : { "shape", "params", "kbShift", "place", "sel", "on", "mix", "size", "dist", "bright",
                            "name", "current", "t", "p", "", "x" })
                keys.push_back (k);
        }
        return "\"" + pick (keys) + "\"";
    }

    std::string value (int depth)
    {
        // Past depth 6 only scalars (kinds 0 to 2) are chosen, which ends the recursion. Above it,
        // kinds 4 and 5 both make objects, so objects come up twice as often as arrays.
        const int kind = depth > 6 ? below (3) : below (6);
        switch (kind)
        {
            case 0: return number();
            case 1: return text();
            case 2: return pick ({ "true", "false", "null" });
            case 3:
            {
                std::string s = "[";
                for (int n = below (10), i = 0; i < n; ++i)
                    s += (i ? "," : "") + value (depth + 1);
                return s + "]";
            }
            default:
            {
                std::string s = "{";
                for (int n = below (8), i = 0; i < n; ++i)
                    s += (i ? "," : "") + key() + ":" + value (depth + 1);
                return s + "}";
            }
        }
    }

    // A snapshot whose members the processor reads, with odd values and sometimes deep nesting.
    std::string snapshot()
    {
        // Up to 11 members. About 10% are arrays of exactly 8 entries, the size of a drawn shape
        // as in the corpus.
        std::string params = "{";
        for (int n = below (12), i = 0; i < n; ++i)
        {
            params += (i ? "," : "") + key() + ":";
            if (chance (10))
            {
                params += "[";
                for (int a = 0; a < 8; ++a)
                    params += (a ? "," : "") + (chance (80) ? number() : value (5));
                params += "]";
            }
            else
                params += chance (80) ? number() : value (3);
        }
        params += "}";
        // In one case in ten, params is replaced by an arbitrary value: a number, a string, an
        // array and so on.
        std::string s = "{\"params\":" + (chance (90) ? params : value (2));
        if (chance (80))
            s += ",\"kbShift\":" + (chance (70) ? number() : value (3));
        if (chance (80))
        {
            s += ",\"place\":{";
            s += "\"sel\":" + (chance (50) ? text() : value (4));
            for (auto k : { "on", "mix", "size", "dist", "bright" })
                if (chance (60))
                    s += std::string (",\"") + k + "\":" + (chance (80) ? number() : value (4));
            s += "}";
        }
        if (chance (10))
        {
            // 50 to 89 levels, spanning the 60 known to be accepted.
            const int depth = 50 + below (40);
            s += ",\"deep\":" + std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']');
        }
        return s + "}";
    }

    std::string mutate (std::string s, const std::vector<std::string>& corpus)
    {
        static const std::vector<std::string> tokens = {
            "{", "}", "[", "]", "\"", "'", "\\", ":", ",", "0", "-", ".", "e", "1e999", "null", "true",
            "\"kbShift\":", "\"params\":", "\"shape\":", "\"place\":", "\"sel\":", "\\u", "\\ud800", "\xff",
            "\xc0\x80", "\xe2\x82", std::string (1, '\0'), "[[[[[[[[[[[[[[[[", "{\"a\":{\"a\":{\"a\":", "VR1",
        };
        // Applies 1 to 8 edits. Each picks a fresh position, which is 0 for an empty string. The
        // bit flip and byte overwrite skip an empty string.
        for (int n = 1 + below (8), i = 0; i < n; ++i)
        {
            const int at = s.empty() ? 0 : below ((int) s.size());
            switch (below (10))
            {
                case 0: if (! s.empty()) s[(size_t) at] = (char) (s[(size_t) at] ^ (1 << below (8))); break;
                case 1: if (! s.empty()) s[(size_t) at] = (char) below (256); break;
                case 2: s.insert ((size_t) at, pick (tokens)); break;
                // Erases up to a quarter of the current length from the position onward. erase
                // clamps the count at the end.
                case 3: s.erase ((size_t) at, (size_t) below (1 + (int) s.size() / 4)); break;
                // Copies a slice of up to 63 bytes from elsewhere in the same string. substr stops
                // at the end.
                case 4: s.insert ((size_t) at, s.substr ((size_t) below (1 + (int) s.size()), (size_t) below (64))); break;
                case 5: s.resize ((size_t) below (1 + (int) s.size())); break;
                case 6:
                {
                    const auto& other = pick (corpus);
                    // Splices this chunk's prefix onto the tail of another corpus chunk, which can
                    // join two headers or two JSON bodies.
                    s = s.substr (0, (size_t) at) + other.substr ((size_t) below (1 + (int) other.size()));
                    break;
                }
                case 7:
                {
                    // A number in the text replaced by an odd one.
                    const auto digit = s.find_first_of ("0123456789", (size_t) at);
                    if (digit != std::string::npos)
                    {
                        // Extends the match over signs, dots and exponent letters, so 1.5e-3 is
                        // replaced whole.
                        const auto end = s.find_first_not_of ("0123456789.eE+-", digit);
                        s.replace (digit, (end == std::string::npos ? s.size() : end) - digit, number());
                    }
                    break;
                }
                case 8:
                    // Nesting deep enough to exhaust a recursive parser's stack.
                    if (chance (5))
                    {
                        const std::string opener = chance (50) ? "[" : "{\"a\":";
                        std::string run;
                        // Up to 199999 openers, with no matching closers.
                        for (int k = below (200000); k > 0; --k)
                            run += opener;
                        s.insert ((size_t) at, run);
                    }
                    break;
                default: s.insert ((size_t) at, value (0)); break;
            }
        }
        // Caps input at 1 MiB. For example, 200000 copies of {"a": would be 1.2 million bytes and
        // are cut.
        if (s.size() > 1 << 20)
            s.resize (1 << 20);
        return s;
    }

private:
    std::mt19937 rng;
};
} // namespace

TEST (SavedStateFuzz, AnyBytesLeaveTheProcessorWorking)
{
    // The default seed is only a number that fixes the sequence.
    const long long iterations = envNumber ("VORREL_FUZZ_ITERATIONS", 15000);
    const auto seed = (unsigned) envNumber ("VORREL_FUZZ_SEED", 20240611);
    Fuzzer fuzz (seed);

    VorrelProcessor p;
    // Prepared once. Every later restore happens on an already prepared processor, between blocks.
    p.prepareToPlay (48000, 64);
    // Every rendered sample must stay within this bound, whatever state was restored.
    const float ceiling = ProcessorProbe { p }.limiter().ceiling;

    // Each seed chunk is one that test_state shows being applied, so mutations start from accepted
    // input.
    std::vector<std::string> corpus = {
        save (p),
        chunk (R"({"params":{"pitch":212.5,"shape":[1,0.5,2,3.25,1,0.75,1.5,2]},"kbShift":-7,"place":{"sel":"Cathedral","on":false}})"),
        chunk (R"({"kbShift":"-12"})"),
        chunk ("[1,2]"),
    };

    const long residentBefore = residentMB();
    // One cap for the whole loop, so memory that grows over the iterations also hits it.
    AddressSpaceCap cap (1ull << 30);
    long long applied = 0;
    double slowestMs = 0;
    juce::AudioBuffer<float> buffer (2, 64);
    for (long long i = 0; i < iterations; ++i)
    {
        std::string input;
        // 45% mutated corpus chunks, 30% generated snapshots, 15% raw bytes, and 10% raw bytes
        // behind a valid header.
        const int kind = fuzz.below (100);
        if (kind < 45)
            input = fuzz.mutate (fuzz.pick (corpus), corpus);
        else if (kind < 75)
            input = chunk (fuzz.snapshot());
        else if (kind < 90)
            input = fuzz.randomBytes (512);
        else
            input = std::string ("VR1") + '\0' + fuzz.randomBytes (512);

        const auto started = std::chrono::steady_clock::now();
        const int version = p.stateVersion();
        p.setStateInformation (input.data(), (int) input.size());
        // Whether the chunk was applied is read only from the version change.
        const bool wasApplied = p.stateVersion() != version;
        applied += wasApplied ? 1 : 0;

        // A note with the restored shift, rendered and released.
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, fuzz.below (128), (juce::uint8) (1 + fuzz.below (127))), 0);
        // Controller 123 (all notes off) at sample 40 releases the note inside the same 64-sample
        // block.
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), 40);
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < 64; ++s)
            {
                const float x = buffer.getSample (ch, s);
                // A NaN also fails here, because every comparison with NaN is false.
                ASSERT_TRUE (std::abs (x) <= ceiling) << "iteration " << i << " sample " << s << " = " << x;
            }

        // What we save, we can restore, and the same state comes back.
        const auto saved = save (p);
        // Header (4 bytes) + JSON + final zero. At least 6 bytes means the JSON part is at least
        // one byte long.
        ASSERT_GE (saved.size(), 6u) << i;
        ASSERT_EQ (saved.substr (0, 4), std::string ("VR1") + '\0') << i;
        // The only zero after the header is the last byte, so no raw zero from the input leaks
        // into the saved JSON.
        ASSERT_EQ (saved.find ('\0', 4), saved.size() - 1) << i;
        if (wasApplied)
        {
            p.setStateInformation (saved.data(), (int) saved.size());
            // The restored input and then the restored save each count once, giving two above the
            // version at the start of this iteration.
            ASSERT_EQ (p.stateVersion(), version + 2) << "own save refused at iteration " << i;
            const auto again = save (p);
            // Bytes may differ only where numbers move within sameValue's 12-digit tolerance.
            if (again != saved)
            {
                ASSERT_TRUE (sameState (again, saved)) << i << "\n" << again << "\n" << saved;
            }
            // Accepted inputs sometimes join the corpus, up to 64 entries, so later mutations
            // build on states that got through.
            if (corpus.size() < 64 && fuzz.chance (5))
                corpus.push_back (input);
        }

        // Checked every 16th iteration. The three items and the fixed length of the second's "b"
        // must not depend on the restored state.
        if (i % 16 == 0)
        {
            juce::Array<juce::var> items;
            p.collect (items);
            ASSERT_EQ (items.size(), 3);
            ASSERT_EQ (items[1]["b"].toString().length(), 2732);
        }

        // The time covers restore, render, save, re-restore and the occasional collect.
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
        slowestMs = std::max (slowestMs, took.count());
    }

    std::cout << "[ fuzz     ] " << iterations << " inputs (seed " << seed << "), " << applied
              << " applied, slowest " << slowestMs << " ms, resident " << residentMB() << " MB (was "
              << residentBefore << ")\n";
    // With 15000 iterations, more than 1500 inputs must be applied. Otherwise the loop would be
    // testing only refusals.
    EXPECT_GT (applied, iterations / 10); // the generated snapshots do get through
}
