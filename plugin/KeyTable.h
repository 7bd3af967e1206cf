// Host MIDI turned into the voice's calls: the table of host notes (down, held by the pedal,
// and the engine key each one started), the keyboard shift added to every note, the pedal,
// the controllers, and the held keys the page's keyboard shows.
#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>

class KeyTable
{
public:
    // What the table plays: the engine, under the engine lock, on the audio thread.
    class Voice
    {
    public:
        virtual void noteOn (int key, double velocity, int sample) = 0;
        virtual void noteOff (int key, int sample) = 0;
        virtual void control (const char* name, double value, int sample) = 0;
        virtual void allOff() = 0;

    protected:
        ~Voice() = default;
    };

    // One host MIDI message landing on `sample` of the block (audio thread).
    void handle (const juce::uint8* data, int numBytes, int sample, Voice& voice);

    // Every key and call let go, the table and the held keys cleared; the pedal stays as it
    // is (audio thread, or offline with no host playing).
    void allNotesOff (Voice& voice);
    // The pedal up without releasing anything, as a take starts from silence (offline).
    void liftPedalQuietly() { sustainPedal = false; }

    // The shift in semitones added to every host note on (any thread).
    void setShift (int semitones) { shift.store (semitones, std::memory_order_release); }
    int currentShift() const { return shift.load (std::memory_order_acquire); }

    // Whether the host holds engine key `key`, 0 to 127 (any thread; a key that changes
    // while it is read shows in either state).
    bool isHeld (int key) const { return held[(size_t) key].load (std::memory_order_acquire); }

private:
    bool keyHeldByAnother (int key, int note) const;
    void letGo (int note, int sample, Voice& voice);
    void markHeld (int key, bool down);

    // Audio thread only. Indexed by the incoming note number (MIDI data bytes reach 255):
    // held down, let go under the pedal, and the engine key its note on started (the shift
    // may have moved since; the note off finds the key here).
    bool noteDown[256] {};
    bool noteSustained[256] {};
    int noteKey[256] {};
    bool sustainPedal = false;

    // Written by the message side, read by the audio thread at every note on.
    std::atomic<int> shift { 0 };
    // Written by the audio thread, read by the feed on the message thread.
    std::array<std::atomic<bool>, 128> held {};

    friend struct ProcessorProbe;
};
