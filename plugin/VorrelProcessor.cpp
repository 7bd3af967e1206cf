/*
 * Turns host MIDI and a physics voice into audio, and keeps the page state the host saves and
 * restores. processBlock cuts each host block into pieces no longer than the prepared block size.
 * Under engineLock, renderPiece renders the engine up to each event's sample, lets the key table
 * play that event, and finishes the piece. The wet path, scope feed and limiter then run on it
 * without the lock. Message-side calls take stateLock first and engineLock only inside it. A
 * rebuilt engine gets the snapshot applied again, and the state travels as a "VR1" chunk holding
 * JSON.
 */
#include "VorrelProcessor.h"

#include "JsonNesting.h"
#include "VorrelEditor.h"

#include <cmath>

namespace
{
// Each thread keeps its own generator, seeded from the system on first use, so every
// engine built (at a rate change or by the safety net) sounds a little different.
uint32_t drawSeed()
{
    // The lambda runs once per thread, so each thread's generator is seeded once and then keeps
    // drawing from that sequence.
    thread_local juce::Random random = [] {
        juce::Random r;
        r.setSeedRandomly();
        return r;
    }();
    return (uint32_t) random.nextInt();
}
} // namespace

VorrelProcessor::VorrelProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    // Sized to the default preparedBlock, so a block that arrives before prepareToPlay still has a
    // right channel to render into.
    monoRight.setSize (1, preparedBlock);
    snapshot = juce::JSON::parse (defaultSnapshotText);
    // The constructor always builds an engine at 48000 with the default snapshot applied;
    // prepareToPlay rebuilds only if the host's rate differs.
    rebuild (48000.0);
}

VorrelProcessor::~VorrelProcessor() = default;

const juce::String VorrelProcessor::getName() const { return "Vorrel"; }
double VorrelProcessor::getTailLengthSeconds() const { return 10.0; }
bool VorrelProcessor::acceptsMidi() const { return true; }
bool VorrelProcessor::producesMidi() const { return false; }
bool VorrelProcessor::isMidiEffect() const { return false; }
juce::AudioProcessorEditor* VorrelProcessor::createEditor() { return new VorrelEditor (*this); }
bool VorrelProcessor::hasEditor() const { return true; }
int VorrelProcessor::getNumPrograms() { return 1; }
int VorrelProcessor::getCurrentProgram() { return 0; }
void VorrelProcessor::setCurrentProgram (int) {}
const juce::String VorrelProcessor::getProgramName (int) { return "Vorrel"; }
void VorrelProcessor::changeProgramName (int, const juce::String&) {}
void VorrelProcessor::releaseResources() {}

bool VorrelProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // A layout with no output bus is refused before the main output set is read.
    if (layouts.outputBuses.isEmpty())
        return false;
    const auto& out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono();
}

//==============================================================================
void VorrelProcessor::rebuild (double sampleRate)
{
    rebuild (sampleRate, drawSeed());
}

void VorrelProcessor::rebuild (double sampleRate, uint32_t seed)
{
    // The engine is allocated before any lock is taken. The swap leaves the old engine in `fresh`,
    // and it is destroyed after engineLock is released, so the audio thread waits only for the
    // swap.
    auto fresh = std::make_unique<vr::Engine> (sampleRate, seed);
    const StateGuard state (stateLock);
    {
        const juce::SpinLock::ScopedLockType lock (engineLock);
        std::swap (engine, fresh);
        engineRate = sampleRate;
    }
    fresh.reset();
    // The fresh engine gets none of the old engine's settings, so the snapshot's parameters, shift
    // and place are put into force again.
    applySnapshot (snapshot, state);
}

void VorrelProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // Kept at least 1: processBlock steps by preparedBlock, and a step of 0 would never end.
    const int B = juce::jmax (1, samplesPerBlock);
    // At an unchanged rate the running voice is kept.
    if (sampleRate != engineSampleRate())
        rebuild (sampleRate);

    preparedBlock = B;
    wet.prepare (sampleRate, B);
    // The last argument avoids reallocating when the buffer already has room.
    monoRight.setSize (1, B, false, false, true);

    limiter.prepare (sampleRate);
    // The reported latency is the limiter's lookahead.
    setLatencySamples (limiter.lookahead);

    const StateGuard state (stateLock);
    wet.buildSpace (engineRate, state);
}

//==============================================================================
void VorrelProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    // The MIDI is still cleared, because the plug-in produces none.
    if (channels == 0 || n == 0)
    {
        midi.clear();
        return;
    }

    // A host may send more than it prepared for. The convolution must never see more than
    // that, nor the scratch channels hold it, so a longer block goes through in pieces of the
    // prepared size, each with its own events; nothing grows on the audio thread.
    auto event = midi.cbegin();
    // The event iterator carries over between pieces. Example: n = 1200 with preparedBlock = 512
    // gives pieces at 0, 512 and 1024 with counts 512, 512 and 176.
    for (int start = 0; start < n; start += preparedBlock)
        renderPiece (buffer, start, juce::jmin (preparedBlock, n - start), event, midi.cend());
    midi.clear();

    // Only the first two channels carry sound; any others are zeroed.
    for (int ch = 2; ch < channels; ++ch)
        buffer.clear (ch, 0, n);
}

// Samples start .. start + count - 1 of the host's block, with the events that fall there
// (the last piece also takes those stamped past the block's end).
void VorrelProcessor::renderPiece (juce::AudioBuffer<float>& buffer, int start, int count,
                                   juce::MidiBufferIterator& event, juce::MidiBufferIterator eventsEnd)
{
    const int n = buffer.getNumSamples();
    const int end = start + count;
    const bool mono = buffer.getNumChannels() < 2;
    float* L = buffer.getWritePointer (0, start);
    float* R = mono ? monoRight.getWritePointer (0) : buffer.getWritePointer (1, start);

    engineLock.enter();
    int done = start;
    for (; event != eventsEnd; ++event)
    {
        const auto e = *event;
        // Stamps past the block clamp to n. On the last piece, where end == n, they therefore land
        // at its end instead of breaking the loop.
        const int pos = juce::jlimit (0, n, e.samplePosition);
        // The iterator stays on this event, so the next piece handles it.
        if (pos >= end && end < n)
            break;
        // Example: in piece 0..511 with an event at 100, samples 0..99 are rendered first and the
        // event is handled at sample 100.
        if (pos > done)
        {
            renderEngine (L + (done - start), R + (done - start), pos - done);
            done = pos;
        }
        // The key table calls back into noteOn, noteOff and control below, with engineLock held.
        keys.handle (e.data, e.numBytes, done, *this);
    }
    // The stretch after the last event, or the whole piece when it has no events.
    if (done < end)
        renderEngine (L + (done - start), R + (done - start), end - done);
    engineLock.exit();

    // finish() closes what the wet path wrote for this piece.
    PageFeed::ScopeWriter scope (feed);
    wet.process (L, R, count, scope);
    scope.finish();

    if (mono)
    {
        // For a single output channel, both rendered sides are averaged into it before the
        // limiter.
        for (int i = 0; i < count; ++i)
            L[i] = (L[i] + R[i]) * 0.5f;
        limiter.process (L, nullptr, count);
    }
    else
    {
        limiter.process (L, R, count);
    }
}

void VorrelProcessor::renderEngine (float* L, float* R, int count)
{
    engine->render (L, R, count);
    if (testHooks.render)
        testHooks.render (L, R, count);

    // Safety net: the first sample outside -1..1 or not finite (NaN fails both tests)
    // means the physics blew up. Nothing from there on may reach the host: a NaN would
    // pass the limiter and poison every plug-in after this one.
    for (int i = 0; i < count; ++i)
    {
        const float l = L[i], r = R[i];
        if (l >= -1.0f && l <= 1.0f && r >= -1.0f && r <= 1.0f)
            continue;
        // Samples before the first bad one are kept; from it to the segment's end the output is
        // silence.
        std::fill (L + i, L + count, 0.0f);
        std::fill (R + i, R + count, 0.0f);
        replaceBlownUpEngine();
        return;
    }
}

void VorrelProcessor::replaceBlownUpEngine()
{
    // Runs on the audio thread inside renderPiece's engineLock. The new voice gets the old
    // parameters but a fresh seed, and the broken engine is destroyed when `fresh` goes out of
    // scope.
    auto fresh = std::make_unique<vr::Engine> (engineRate, drawSeed());
    fresh->params() = engine->params();
    fresh->apply();
    std::swap (engine, fresh);
    // Read by voiceRestarts(); only the count matters, so relaxed ordering is used.
    safetyNetCount.fetch_add (1, std::memory_order_relaxed);
}

void VorrelProcessor::noteOn (int key, double velocity, int sample)
{
    // The hook sees the sample the event landed on; the engine does not, since renderPiece already
    // split the rendering at that sample.
    if (testHooks.engineCall) testHooks.engineCall ("on", key, velocity, sample);
    engine->noteOn (key, velocity);
}

void VorrelProcessor::noteOff (int key, int sample)
{
    if (testHooks.engineCall) testHooks.engineCall ("off", key, 0, sample);
    engine->noteOff (key);
}

void VorrelProcessor::control (const char* name, double value, int sample)
{
    if (testHooks.engineCall) testHooks.engineCall (name, -1, value, sample);
    engine->setCtl (name, value);
}

void VorrelProcessor::allOff()
{
    engine->allOff();
}

void VorrelProcessor::allNotesOff()
{
    // The key table drives allOff and noteOff through this object, so callers hold engineLock.
    keys.allNotesOff (*this);
}

//==============================================================================
void VorrelProcessor::applyParams (const vr::ParamUpdate& update)
{
    // Called from applySnapshot under stateLock, which keeps the order of stateLock before
    // engineLock.
    const juce::SpinLock::ScopedLockType lock (engineLock);
    update.applyTo (*engine);
}

void VorrelProcessor::play (const EngineMessage& m)
{
    using Call = EngineMessage::Call;
    const juce::SpinLock::ScopedLockType lock (engineLock);
    switch (m.call)
    {
        case Call::on: engine->noteOn (m.note, m.velocity); break;
        case Call::off: engine->noteOff (m.note); break;
        case Call::params: m.params.applyTo (*engine); break;
        case Call::ctl: engine->setCtl (m.controller, m.value); break;
        case Call::panic: engine->allOff(); break;
        case Call::none: break;
    }
}

void VorrelProcessor::collect (juce::Array<juce::var>& items)
{
    // Only the copy is made under the lock; feed.collect works on it after the audio thread may go
    // on.
    PageFeed::VoiceCopy voice;
    {
        // A short copy: the audio thread waits for it.
        const juce::SpinLock::ScopedLockType lock (engineLock);
        voice.copyFrom (*engine);
    }
    feed.collect (items, voice, keys);
}

//==============================================================================
int VorrelProcessor::stateVersion() const
{
    // Starts at 1 and pairs with the acq_rel increment in setStateInformation, so a caller that
    // sees a new version also sees the restored state.
    return restoresApplied.load (std::memory_order_acquire);
}

juce::var VorrelProcessor::currentSnapshot() const
{
    const StateGuard state (stateLock);
    // Returned as a copy; the snapshot is replaced whole, so the copy stays valid after the lock
    // is released.
    return snapshot;
}

double VorrelProcessor::engineSampleRate() const
{
    const StateGuard state (stateLock);
    return engineRate;
}

bool VorrelProcessor::replaceUserPresets (const juce::String& text)
{
    const StateGuard state (stateLock);
    // False tells the caller the text was unchanged and nothing was replaced.
    if (text == userPresets)
        return false;
    userPresets = text;
    return true;
}

void VorrelProcessor::applySnapshot (const juce::var& s, const StateGuard& state)
{
    applyParams (readParams (s["params"]));
    applyShiftAndPlace (s, state);
}

void VorrelProcessor::applyShiftAndPlace (const juce::var& s, const StateGuard& state)
{
    // A missing kbShift counts as 0.
    keys.setShift (wholeNumber (num (s["kbShift"], 0.0), 0));
    // A missing or partial "place" record falls back to the wet path's current place.
    setPlace (Place::from (s["place"], wet.place (state)), state);
}

void VorrelProcessor::setPlace (const Place& p, const StateGuard& state)
{
    wet.setPlace (p, engineRate, state);
}

void VorrelProcessor::takePageState (const juce::var& s)
{
    const StateGuard state (stateLock);
    // The page state is stored, but its parameters are not applied here.
    snapshot = s;
    applyShiftAndPlace (s, state);
}

void VorrelProcessor::movePlace (const juce::var& record)
{
    const StateGuard state (stateLock);
    setPlace (Place::from (record, wet.place (state)), state);
}

void VorrelProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Written from a copy: the page may report a new state meanwhile.
    destData = stateChunk (currentSnapshot());
}

void VorrelProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Empty, foreign or non-object chunks leave the current state untouched.
    if (sizeInBytes <= 0)
        return;
    const auto parsed = stateOfChunk (data, (size_t) sizeInBytes);
    if (! parsed.isObject())
        return;
    const StateGuard state (stateLock);
    snapshot = parsed;
    applySnapshot (parsed, state);
    // The version moves only after a restore has been fully applied.
    restoresApplied.fetch_add (1, std::memory_order_acq_rel);
}

juce::MemoryBlock VorrelProcessor::stateChunk (const juce::var& state)
{
    juce::MemoryBlock chunk;
    {
        // The stream lives in its own scope, so it is finished with the block before the block is
        // returned.
        juce::MemoryOutputStream out (chunk, false);
        out.writeString ("VR1");
        out.writeString (juce::JSON::toString (state, true, 15));
    }
    return chunk;
}

juce::var VorrelProcessor::stateOfChunk (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return {};
    juce::MemoryInputStream in (data, size, false);
    if (in.readString() != "VR1")
        return {};
    const auto text = in.readString();
    // Depth is checked on the raw text before JSON::parse sees it.
    if (vrweb::nestsTooDeep (text, maxStateDepth))
        return {};
    const auto parsed = juce::JSON::parse (text);
    return parsed.isObject() ? parsed : juce::var();
}

//==============================================================================
bool VorrelProcessor::spaceBuilt() const
{
    return wet.spaceBuilt();
}

void VorrelProcessor::startTake (uint32_t seed)
{
    // The rate is read under stateLock and the lock is released, because rebuild takes stateLock
    // itself.
    const double rate = engineSampleRate();
    rebuild (rate, seed);
    {
        const juce::SpinLock::ScopedLockType lock (engineLock);
        // allNotesOff reaches the engine through the key table's callbacks, which expect
        // engineLock to be held.
        allNotesOff();
    }
    keys.liftPedalQuietly();
    wet.startFromSilence (rate);
    limiter.prepare (rate);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The entry point hosts call to create the plug-in.
    return new VorrelProcessor();
}
