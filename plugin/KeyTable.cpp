#include "KeyTable.h"

#include <algorithm>

// Whether a host note other than `note` holds engine key `key` (two notes meet on one key
// when the shift moved between their note ons).
bool KeyTable::keyHeldByAnother (int key, int note) const
{
    for (int other = 0; other < 256; ++other)
        if (other != note && noteDown[other] && noteKey[other] == key)
            return true;
    return false;
}

void KeyTable::markHeld (int key, bool down)
{
    if (key >= 0 && key <= 127)
        held[(size_t) key].store (down, std::memory_order_release);
}

// A host note goes up: the engine hears the note off for the key its note on started, and the
// page's keyboard lets that key go; unless another note still holds the key.
void KeyTable::letGo (int note, int sample, Voice& voice)
{
    noteDown[note] = false;
    noteSustained[note] = false;
    const int key = noteKey[note];
    if (keyHeldByAnother (key, note))
        return;
    voice.noteOff (key, sample);
    markHeld (key, false);
}

void KeyTable::handle (const juce::uint8* data, int numBytes, int sample, Voice& voice)
{
    if (numBytes < 1)
        return;
    const int status = data[0];
    const int kind = status & 0xF0;
    const int d1 = numBytes > 1 ? data[1] : -1;
    const int d2 = numBytes > 2 ? data[2] : -1;

    switch (kind)
    {
        case 0x90:
        case 0x80:
        {
            if (d2 < 0)
                return;
            const int note = d1;
            if (kind == 0x80 || d2 == 0)
            {
                if (! noteDown[note])
                    return;
                if (sustainPedal)
                    noteSustained[note] = true;
                else
                    letGo (note, sample, voice);
                return;
            }
            const int key = note + shift.load (std::memory_order_acquire);
            // Struck again after the shift moved: the key it held goes up first.
            if (noteDown[note] && noteKey[note] != key)
                letGo (note, sample, voice);
            // A key struck again: the engine hears it let go, then struck with the new velocity.
            if (noteDown[note] || keyHeldByAnother (key, note))
                voice.noteOff (key, sample);
            noteDown[note] = true;
            noteSustained[note] = false;
            noteKey[note] = key;
            voice.noteOn (key, (double) d2, sample);
            markHeld (key, true);
            return;
        }
        case 0xA0:
            if (d2 >= 0)
                voice.control ("touch", d2 / 127.0, sample);
            return;
        case 0xB0:
            if (d2 < 0)
                return;
            if (d1 == 1)
                voice.control ("wheel", d2 / 127.0, sample);
            else if (d1 == 64)
            {
                const bool down = d2 >= 64;
                const bool lifted = sustainPedal && ! down;
                sustainPedal = down;
                if (! lifted)
                    return;
                for (int note = 0; note < 256; ++note)
                    if (noteSustained[note])
                        letGo (note, sample, voice);
            }
            else if (d1 == 120 || d1 == 123)
                allNotesOff (voice);
            return;
        case 0xD0:
            if (d1 >= 0)
                voice.control ("touch", d1 / 127.0, sample);
            return;
        case 0xE0:
            if (d2 >= 0)
                voice.control ("bend", (d2 * 128 + d1 - 8192) / 8192.0, sample);
            return;
        default:
            return;
    }
}

void KeyTable::allNotesOff (Voice& voice)
{
    voice.allOff();
    std::fill (std::begin (noteDown), std::end (noteDown), false);
    std::fill (std::begin (noteSustained), std::end (noteSustained), false);
    for (auto& h : held)
        h.store (false, std::memory_order_release);
}
