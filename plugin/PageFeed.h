// What the page is fed on every tick in place of its own audio graph's: the voice's telemetry
// with the stroboscope frames, the browser analyser's byte spectrum of the mixed output, and the
// keys the host holds.
#pragma once

#include <juce_core/juce_core.h>
#include <juce_dsp/juce_dsp.h>

#include "Engine.h"

#include <array>
#include <atomic>

class KeyTable;

class PageFeed
{
    static constexpr int ringSize = 4096;

public:
    PageFeed();

    // Audio thread: the mixed output, before the limiter, frame by frame into the spectrum's
    // ring; finish() makes the frames written so far the newest.
    class ScopeWriter
    {
    public:
        explicit ScopeWriter (PageFeed& feed)
            : ring (feed.scopeRing), end (feed.scopePos), pos (end.load (std::memory_order_relaxed)) {}

        void operator() (float l, float r) noexcept
        {
            ring[(size_t) pos].store ((l + r) * 0.5f, std::memory_order_relaxed);
            pos = (pos + 1) & (ringSize - 1);
        }

        void finish() noexcept { end.store (pos, std::memory_order_release); }

    private:
        std::array<std::atomic<float>, ringSize>& ring;
        std::atomic<int>& end;
        int pos;
    };

    // The engine's part of a tick, copied under the engine lock by its holder: short, so the
    // audio thread waits little.
    struct VoiceCopy
    {
        static constexpr int strobeFrames = 24;
        vr::Telemetry tele;
        float strobe[strobeFrames * vr::STROBE_VALUES];

        void copyFrom (const vr::Engine& engine);
    };

    // Message thread: the tick's "tele", "spec" and "held" messages, in that order, with the
    // same members as the browser's worklet and analyser give the page.
    void collect (juce::Array<juce::var>& items, const VoiceCopy& voice, const KeyTable& keys);

private:
    juce::var spectrumMessage();

    // The mixed output for the spectrum; the message thread reads it while the audio thread
    // writes it, so a frame may straddle two blocks (the display shows it for one tick).
    std::array<std::atomic<float>, ringSize> scopeRing {};
    std::atomic<int> scopePos { 0 };

    // The message thread alone (collect); the window is set at construction.
    juce::dsp::FFT fft { 12 };
    std::array<float, 2 * ringSize> fftData {};
    std::array<float, ringSize> fftWindow {};
};
