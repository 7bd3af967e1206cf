// The audio callback neither allocates nor frees: the C library's heap calls in this test program
// are counted (operator new and the framework's blocks come through them too) while the calling
// thread has a count open.
#include "BridgeSupport.h"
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
// Heap calls this thread makes while it holds the watched lock (no other thread takes it
// in the tests that watch one).
thread_local const juce::SpinLock* watchedLock = nullptr;
thread_local int heapCallsUnderLock = 0;

void count()
{
    if (counting)
        ++heapCalls;
    if (watchedLock != nullptr)
    {
        if (watchedLock->tryEnter())
            watchedLock->exit();
        else
            ++heapCallsUnderLock;
    }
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
    ProcessorProbe probe { proc };
    juce::AudioBuffer<float> buffer { 2, BLOCK };
    juce::MidiBuffer midi;

    Rig()
    {
        proc.prepareToPlay (48000, BLOCK);
        // The space's first impulse is built and handed over, so the wet path really convolves.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (! probe.wetOn() && std::chrono::steady_clock::now() < end)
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
    ASSERT_TRUE (rig.probe.wetOn());

    // A new space waits in the mail, so one of the blocks below takes it over.
    Place crypt;
    crypt.sel = "Crypt";
    rig.probe.setPlace (crypt);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (! rig.probe.impulseWaiting() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    ASSERT_TRUE (rig.probe.impulseWaiting());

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
    EXPECT_TRUE (rig.probe.impulseTaken());
    EXPECT_EQ (calls, 0);
}

TEST (AudioAllocations, BlocksLongerThanPreparedAllocateNothing)
{
    Rig rig;
    ASSERT_TRUE (rig.probe.wetOn());
    juce::AudioBuffer<float> longBlock (2, 16 * BLOCK), monoBlock (1, 5 * BLOCK + 3);
    int calls = 0;
    for (int b = 0; b < 4; ++b)
    {
        rig.midi.clear();
        rig.midi.addEvent (noteOn, 3, 3000);
        calls += heapCallsIn ([&] { rig.proc.processBlock (longBlock, rig.midi); });
        calls += heapCallsIn ([&] { rig.proc.processBlock (monoBlock, rig.midi); });
    }
    EXPECT_EQ (calls, 0);
}

// The audio thread waits for the engine lock, so whoever else holds it only hands over what
// is ready: the page's messages and a restored state are read before it is taken.
TEST (AudioAllocations, NothingAllocatesWhileThePageOrARestoreHoldsTheEngineLock)
{
    bridgetest::Rig rig;
    const juce::String longName (std::string (300, 'x'));
    const juce::String messages[] = {
        R"({"type":"engine","m":{"t":"p","p":{"pitch":212,"rough":0.5,"shape":"serpent","size":2}}})",
        R"({"type":"engine","m":{"t":"p","p":{"shape":7,"tract":70}}})",
        R"({"type":"engine","m":{"t":"p","p":{"shape":[1,2,3,4,5,6,7,"8"],"jaw":0.4}}})",
        R"({"type":"engine","m":{"t":"p","p":{"shape":")" + longName + R"(","edge":"0.5"}}})",
        R"({"type":"engine","m":{"t":"p","p":{"shape":"dragon"}}})",
        R"({"type":"engine","m":{"t":"on","n":60,"v":90}})",
        R"({"type":"engine","m":{"t":"ctl","k":"wheel","v":0.5}})",
        R"({"type":"engine","m":{"t":"ctl","k":")" + longName + R"(","v":0.5}})",
        R"({"type":"engine","m":{"t":"off","n":60}})",
        R"({"type":"engine","m":{"t":"panic"}})",
        R"({"type":"engine","m":{"t":")" + longName + R"("}})",
        R"({"type":"place","p":{"sel":"Crypt","mix":0.5}})",
        R"({"type":"snap","s":{"name":"Kept","kbShift":2,"place":{"sel":"Lava Tube"}}})",
    };
    const std::string state = std::string ("VR1") + '\0'
                              + R"({"params":{"pitch":99,"shape":")" + longName.toStdString() + R"("},"kbShift":5})" + '\0';

    watchedLock = &rig.probe.engineLock();
    heapCallsUnderLock = 0;
    for (const auto& m : messages)
    {
        rig.receive (m);
        EXPECT_EQ (heapCallsUnderLock, 0) << m.substring (0, 120);
        heapCallsUnderLock = 0;
    }
    rig.proc.setStateInformation (state.data(), (int) state.size());
    EXPECT_EQ (heapCallsUnderLock, 0) << "restore";
    rig.proc.prepareToPlay (44100, 256);   // a new engine gets the snapshot
    EXPECT_EQ (heapCallsUnderLock, 0) << "rate change";
    watchedLock = nullptr;

    // And what they did reached the engine.
    EXPECT_EQ (rig.probe.engine().params().p[vr::P_pitch], 99);
    EXPECT_EQ (rig.probe.engine().params().shapeName, "cat");
    EXPECT_EQ (rig.probe.shift(), 5);
}
