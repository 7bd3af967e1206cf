/*
 * Builds the page's per-tick messages. The constructor fills the analyser window once.
 * VoiceCopy::copyFrom snapshots the engine's telemetry and stroboscope frames, and collect wraps
 * that copy, the spectrum and the held keys into "tele", "spec" and "held" objects.
 * spectrumMessage reads the scope ring from the position ScopeWriter last published, windows it,
 * takes a magnitude FFT and packs the result as base64 bytes.
 */
#include "PageFeed.h"

#include "KeyTable.h"

#include <cmath>

PageFeed::PageFeed()
{
    // Blackman window over a period of 4096, as the browser's analyser has it.
    for (size_t i = 0; i < fftWindow.size(); ++i)
    {
        // The angle divides by 4096, the window's length, not 4095, so this is the periodic form
        // of the window.
        const double x = juce::MathConstants<double>::twoPi * (double) i / 4096.0;
        fftWindow[i] = (float) (0.42 - 0.5 * std::cos (x) + 0.08 * std::cos (2.0 * x));
    }
}

void PageFeed::VoiceCopy::copyFrom (const vr::Engine& engine)
{
    tele = engine.telemetry();
    engine.strobe (strobeFrames, strobe);
}

namespace
{
// Each name and value pair becomes a property; the returned var holds the reference-counted
// object, so nothing is freed here.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (const auto& m : members)
        o->setProperty (m.first, m.second);
    return juce::var (o);
}

juce::var list (const float* values, int count)
{
    juce::Array<juce::var> a;
    a.ensureStorageAllocated (count);
    for (int i = 0; i < count; ++i)
        a.add ((double) values[i]);
    return juce::var (a);
}
} // namespace

void PageFeed::collect (juce::Array<juce::var>& items, const VoiceCopy& voice, const KeyTable& keys)
{
    const auto& tele = voice.tele;
    // Inside the same members the browser's worklet posts, so the page takes it as it is.
    items.add (object ({ { "t", "tele" },
                         { "d", object ({ { "t", "tele" },
                                          { "area", list (tele.area, vr::NSEG) },
                                          { "jaw", tele.jaw },
                                          { "lung", tele.lung },
                                          { "ps", tele.ps },
                                          { "f0", tele.f0 },
                                          { "amin", tele.amin },
                                          { "eff", tele.eff },
                                          { "growl", tele.growl },
                                          { "inh", tele.inh },
                                          { "st", list (voice.strobe, VoiceCopy::strobeFrames * vr::STROBE_VALUES) } }) } }));

    items.add (spectrumMessage());

    juce::Array<juce::var> notes;
    // Only keys 0 to 127 are asked, the range isHeld indexes.
    for (int n = 0; n < 128; ++n)
        if (keys.isHeld (n))
            notes.add (n);
    items.add (object ({ { "t", "held" }, { "n", notes } }));
}

// The browser analyser's byte spectrum: 4096 points, no smoothing, -100..-30 dB onto 0..255.
// The ring is read while the audio thread may write it; a torn frame only shows for a tick.
juce::var PageFeed::spectrumMessage()
{
    // scopePos is where the writer goes next, so it is the oldest frame; starting there orders the
    // ring oldest to newest. The mask wraps because ringSize is a power of two.
    const int oldest = scopePos.load (std::memory_order_acquire);
    for (int i = 0; i < ringSize; ++i)
        fftData[(size_t) i] = scopeRing[(size_t) ((oldest + i) & (ringSize - 1))].load (std::memory_order_relaxed)
                              * fftWindow[(size_t) i];
    // The frequency-only transform works in place over twice the FFT size, so the upper half must
    // be zero, not stale data from the last tick.
    std::fill (fftData.begin() + ringSize, fftData.end(), 0.0f);
    fft.performFrequencyOnlyForwardTransform (fftData.data());
    juce::uint8 bytes[ringSize / 2];
    for (int k = 0; k < ringSize / 2; ++k)
    {
        // Dividing by 4096 normalises the magnitude to the window length. The mapping sends -100
        // dB to 0, -30 dB to 255 and -65 dB to 127; a zero bin gives -1000 dB and clamps to 0.
        const double x = fftData[(size_t) k] / 4096.0;
        const double dB = x > 0 ? 20.0 * std::log10 (x) : -1000.0;
        bytes[k] = (juce::uint8) juce::jlimit (0.0, 255.0, (dB + 100.0) * 255.0 / 70.0);
    }
    return object ({ { "t", "spec" }, { "b", juce::Base64::toBase64 (bytes, sizeof (bytes)) } });
}
