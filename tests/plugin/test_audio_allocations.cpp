// The audio callback neither allocates nor frees: the C library's heap calls in this test program
// are counted (operator new and the framework's blocks come through them too) while the calling
// thread has a count open.
#include "VorrelPlugin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <limits>
#include <thread>

namespace
{
thread_local bool counting = false;
thread_local int heapCalls = 0;

void count()
{
    if (counting)
        ++heapCalls;
}

// Heap calls made by `work` on this thread.
template <typename Work>
int heapCallsIn (Work work)
{
    heapCalls = 0;
    counting = true;
    work();
    counting = false;
    return heapCalls;
}
} // namespace

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void __libc_free (void*);

void* malloc (size_t size)
{
    count();
    return __libc_malloc (size);
}

void* calloc (size_t n, size_t size)
{
    count();
    return __libc_calloc (n, size);
}

void* realloc (void* p, size_t size)
{
    count();
    return __libc_realloc (p, size);
}

void free (void* p)
{
    if (p != nullptr)
        count();
    __libc_free (p);
}
}

namespace
{
constexpr int BLOCK = 256;

struct Rig
{
    VorrelProcessor proc;
    juce::AudioBuffer<float> buffer { 2, BLOCK };
    juce::MidiBuffer midi;

    Rig()
    {
        proc.prepareToPlay (48000, BLOCK);
        // The space's first impulse is built and handed over, so the wet path really convolves.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (! proc.wetOn.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        for (int b = 0; b < 8; ++b)
            block();
    }

    void block()
    {
        proc.processBlock (buffer, midi);
    }
};

const juce::uint8 noteOn[] = { 0x90, 60, 100 }, noteOff[] = { 0x80, 60, 0 }, wheel[] = { 0xB0, 1, 90 },
                  bend[] = { 0xE0, 0, 80 }, pedalDown[] = { 0xB0, 64, 127 }, pedalUp[] = { 0xB0, 64, 0 },
                  call[] = { 0x90, 36, 110 }, modifier[] = { 0x90, 73, 90 }, allOff[] = { 0xB0, 123, 0 };
} // namespace

TEST (AudioAllocations, BlocksWithNotesControllersAndTheSpaceAllocateNothing)
{
    Rig rig;
    ASSERT_TRUE (rig.proc.wetOn.load());

    // A new space waits in the mail, so one of the blocks below takes it over.
    Place crypt;
    crypt.sel = "Crypt";
    rig.proc.setPlace (crypt);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (rig.proc.impulseMailState.load() != VorrelProcessor::MAIL_WAITING && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    ASSERT_EQ (rig.proc.impulseMailState.load(), VorrelProcessor::MAIL_WAITING);

    int calls = 0;
    for (int b = 0; b < 200; ++b)
    {
        rig.midi.clear();
        if (b % 50 == 0)
            rig.midi.addEvent (noteOn, 3, 10);
        if (b % 50 == 20)
        {
            rig.midi.addEvent (wheel, 3, 0);
            rig.midi.addEvent (bend, 3, 100);
            rig.midi.addEvent (pedalDown, 3, 120);
            rig.midi.addEvent (noteOff, 3, 130);
            rig.midi.addEvent (call, 3, 200);
            rig.midi.addEvent (modifier, 3, 201);
        }
        if (b % 50 == 30)
            rig.midi.addEvent (pedalUp, 3, 5);
        if (b == 199)
            rig.midi.addEvent (allOff, 3, 0);
        calls += heapCallsIn ([&] { rig.block(); });
    }
    EXPECT_EQ (rig.proc.impulseMailState.load(), VorrelProcessor::MAIL_EMPTY);
    EXPECT_EQ (calls, 0);
}
