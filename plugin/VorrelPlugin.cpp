#include "VorrelPlugin.h"

#include "BinaryData.h"

#include "JsonNesting.h"
#include "Spaces.h"

#include <cmath>
#include <cstring>

namespace
{
// Each thread keeps its own generator, seeded from the system on first use, so every
// engine built (at a rate change or by the safety net) sounds a little different.
uint32_t drawSeed()
{
    thread_local juce::Random random = [] {
        juce::Random r;
        r.setSeedRandomly();
        return r;
    }();
    return (uint32_t) random.nextInt();
}

bool isNumber (const juce::var& v)
{
    return v.isDouble() || v.isInt() || v.isInt64();
}
} // namespace

int wholeNumber (double v, int fallback)
{
    if (! std::isfinite (v))
        return fallback;
    return (int) juce::jlimit (-1.0e6, 1.0e6, std::trunc (v));
}

double num (const juce::var& v, double fallback)
{
    if (isNumber (v) || v.isBool())
        return (double) v;
    if (v.isString())
    {
        auto text = v.toString();
        auto p = text.getCharPointer();
        p.incrementToEndOfWhitespace();
        // Only a leading decimal number counts; the parser alone would also read "nan" and
        // "inf" behind a sign.
        auto digits = p;
        if (*digits == '-' || *digits == '+')
            ++digits;
        auto isDigit = [] (juce::juce_wchar c) { return c >= '0' && c <= '9'; };
        if (isDigit (digits[0]) || (digits[0] == '.' && isDigit (digits[1])))
            return juce::CharacterFunctions::readDoubleValue (p);
        return 0;
    }
    return fallback;
}

Place Place::from (const juce::var& v, const Place& base)
{
    Place p = base;
    if (! v.isObject())
        return p;
    if (v.hasProperty ("sel"))
        p.sel = v["sel"].toString();
    if (v.hasProperty ("on"))
        p.on = (bool) v["on"];

    // A hand-edited state must neither break the gains nor stretch a build: a mix or
    // distance that is not finite keeps its value, a size or brightness that is not a
    // finite positive number counts as 1.
    auto finiteOr = [] (double value, double current) { return std::isfinite (value) ? value : current; };
    auto positiveOrOne = [] (double value) { return std::isfinite (value) && value > 0 ? value : 1.0; };
    p.mix = finiteOr (num (v["mix"], p.mix), p.mix);
    p.dist = finiteOr (num (v["dist"], p.dist), p.dist);
    p.size = positiveOrOne (num (v["size"], p.size));
    p.bright = positiveOrOne (num (v["bright"], p.bright));

    if (vr::findSpace (p.sel.toRawUTF8()) < 0)
        p.sel = "Pine Forest";
    return p;
}

//==============================================================================
VorrelProcessor::VorrelProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    builtPlace = place;
    // Blackman window over a period of 4096, as the browser's analyser has it.
    for (size_t i = 0; i < fftWindow.size(); ++i)
    {
        const double x = juce::MathConstants<double>::twoPi * (double) i / 4096.0;
        fftWindow[i] = (float) (0.42 - 0.5 * std::cos (x) + 0.08 * std::cos (2.0 * x));
    }
    wetBuffer.setSize (2, preparedBlock);
    monoRight.setSize (1, preparedBlock);
    snapshot = juce::JSON::parse (defaultSnapshotText);
    rebuild (48000.0);
}

VorrelProcessor::~VorrelProcessor()
{
    pool.removeAllJobs (true, 20000);
}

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
    auto fresh = std::make_unique<vr::Engine> (sampleRate, seed);
    const StateGuard state (stateLock);
    {
        const juce::SpinLock::ScopedLockType lock (engineLock);
        std::swap (engine, fresh);
        engineRate = sampleRate;
    }
    fresh.reset();
    applySnapshot (snapshot, state);
}

void VorrelProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const int B = juce::jmax (1, samplesPerBlock);
    if (sampleRate != engineSampleRate())
        rebuild (sampleRate);

    preparedBlock = B;
    convolution.prepare ({ sampleRate, (juce::uint32) B, 2 });
    wetBuffer.setSize (2, B, false, false, true);
    monoRight.setSize (1, B, false, false, true);

    dryGain = dryTarget.load (std::memory_order_acquire);
    wetGain = wetTarget.load (std::memory_order_acquire);
    gainCoef = (float) (1.0 - std::exp (-1.0 / (0.03 * sampleRate)));

    limiter.prepare (sampleRate);
    setLatencySamples (limiter.lookahead);

    buildSpace();
}

//==============================================================================
void VorrelProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    if (channels == 0 || n == 0)
    {
        midi.clear();
        return;
    }

    // A host may send more than it prepared for. The convolution must never see more than
    // that, nor the scratch channels hold it, so a longer block goes through in pieces of the
    // prepared size, each with its own events; nothing grows on the audio thread.
    auto event = midi.cbegin();
    for (int start = 0; start < n; start += preparedBlock)
        renderPiece (buffer, start, juce::jmin (preparedBlock, n - start), event, midi.cend());
    midi.clear();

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
        const int pos = juce::jlimit (0, n, e.samplePosition);
        if (pos >= end && end < n)
            break;
        if (pos > done)
        {
            renderEngine (L + (done - start), R + (done - start), pos - done);
            done = pos;
        }
        handleMidi (e.data, e.numBytes, done);
    }
    if (done < end)
        renderEngine (L + (done - start), R + (done - start), end - done);
    engineLock.exit();

    // Wet path: the convolved copy behind the dry voice, with gliding gains.
    float* wet0 = wetBuffer.getWritePointer (0);
    float* wet1 = wetBuffer.getWritePointer (1);
    std::copy (L, L + count, wet0);
    std::copy (R, R + count, wet1);
    takeBuiltImpulse();
    const bool useWet = wetOn.load (std::memory_order_acquire);
    if (useWet)
    {
        float* chans[2] = { wet0, wet1 };
        juce::dsp::AudioBlock<float> block (chans, 2, (size_t) count);
        convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
    }
    const float dt = dryTarget.load (std::memory_order_acquire);
    const float wt = wetTarget.load (std::memory_order_acquire);
    int pos = scopePos.load (std::memory_order_relaxed);
    for (int i = 0; i < count; ++i)
    {
        dryGain += (dt - dryGain) * gainCoef;
        wetGain += (wt - wetGain) * gainCoef;
        const float w = useWet ? wetGain : 0.0f;
        L[i] = L[i] * dryGain + w * wet0[i];
        R[i] = R[i] * dryGain + w * wet1[i];
        scopeRing[(size_t) pos].store ((L[i] + R[i]) * 0.5f, std::memory_order_relaxed);
        pos = (pos + 1) & 4095;
    }
    scopePos.store (pos, std::memory_order_release);

    if (mono)
    {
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
    if (renderTap)
        renderTap (L, R, count);

    // Safety net: the first sample outside -1..1 or not finite (NaN fails both tests)
    // means the physics blew up. Nothing from there on may reach the host: a NaN would
    // pass the limiter and poison every plug-in after this one.
    for (int i = 0; i < count; ++i)
    {
        const float l = L[i], r = R[i];
        if (l >= -1.0f && l <= 1.0f && r >= -1.0f && r <= 1.0f)
            continue;
        std::fill (L + i, L + count, 0.0f);
        std::fill (R + i, R + count, 0.0f);
        replaceBlownUpEngine();
        return;
    }
}

void VorrelProcessor::replaceBlownUpEngine()
{
    auto fresh = std::make_unique<vr::Engine> (engineRate, drawSeed());
    fresh->params() = engine->params();
    fresh->apply();
    std::swap (engine, fresh);
    safetyNetCount.fetch_add (1, std::memory_order_relaxed);
}

//==============================================================================
void VorrelProcessor::engineNoteOn (int key, double velocity, int sample)
{
    if (engineCallTap) engineCallTap ("on", key, velocity, sample);
    engine->noteOn (key, velocity);
}

void VorrelProcessor::engineNoteOff (int key, int sample)
{
    if (engineCallTap) engineCallTap ("off", key, 0, sample);
    engine->noteOff (key);
}

void VorrelProcessor::engineCtl (const char* name, double value, int sample)
{
    if (engineCallTap) engineCallTap (name, -1, value, sample);
    engine->setCtl (name, value);
}

// Whether a host note other than `note` holds engine key `key` (two notes meet on one key
// when the shift moved between their note ons).
bool VorrelProcessor::keyHeldByAnother (int key, int note) const
{
    for (int other = 0; other < 256; ++other)
        if (other != note && noteDown[other] && noteKey[other] == key)
            return true;
    return false;
}

// A host note goes up: the engine hears the note off for the key its note on started, and the
// page's keyboard lets that key go; unless another note still holds the key.
void VorrelProcessor::letGo (int note, int sample)
{
    noteDown[note] = false;
    noteSustained[note] = false;
    const int key = noteKey[note];
    if (keyHeldByAnother (key, note))
        return;
    engineNoteOff (key, sample);
    if (key >= 0 && key <= 127)
        held[(size_t) key].store (false, std::memory_order_release);
}

void VorrelProcessor::handleMidi (const juce::uint8* data, int numBytes, int sample)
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
                    letGo (note, sample);
                return;
            }
            const int key = note + kbShift.load (std::memory_order_acquire);
            // Struck again after the shift moved: the key it held goes up first.
            if (noteDown[note] && noteKey[note] != key)
                letGo (note, sample);
            // A key struck again: the engine hears it let go, then struck with the new velocity.
            if (noteDown[note] || keyHeldByAnother (key, note))
                engineNoteOff (key, sample);
            noteDown[note] = true;
            noteSustained[note] = false;
            noteKey[note] = key;
            engineNoteOn (key, (double) d2, sample);
            if (key >= 0 && key <= 127)
                held[(size_t) key].store (true, std::memory_order_release);
            return;
        }
        case 0xA0:
            if (d2 >= 0)
                engineCtl ("touch", d2 / 127.0, sample);
            return;
        case 0xB0:
            if (d2 < 0)
                return;
            if (d1 == 1)
                engineCtl ("wheel", d2 / 127.0, sample);
            else if (d1 == 64)
            {
                const bool down = d2 >= 64;
                const bool lifted = sustainPedal && ! down;
                sustainPedal = down;
                if (! lifted)
                    return;
                for (int note = 0; note < 256; ++note)
                    if (noteSustained[note])
                        letGo (note, sample);
            }
            else if (d1 == 120 || d1 == 123)
                allNotesOff();
            return;
        case 0xD0:
            if (d1 >= 0)
                engineCtl ("touch", d1 / 127.0, sample);
            return;
        case 0xE0:
            if (d2 >= 0)
                engineCtl ("bend", (d2 * 128 + d1 - 8192) / 8192.0, sample);
            return;
        default:
            return;
    }
}

void VorrelProcessor::allNotesOff()
{
    engine->allOff();
    std::fill (std::begin (noteDown), std::end (noteDown), false);
    std::fill (std::begin (noteSustained), std::end (noteSustained), false);
    for (auto& h : held)
        h.store (false, std::memory_order_release);
}

//==============================================================================
vr::ParamUpdate VorrelProcessor::readParams (const juce::var& params)
{
    vr::ParamUpdate update;
    auto* obj = params.getDynamicObject();
    if (obj == nullptr)
        return update;
    update.given = true;

    for (const auto& prop : obj->getProperties())
    {
        const auto key = prop.name.toString();
        const auto& value = prop.value;
        if (key == "shape")
        {
            if (value.isString())
                update.setShape (value.toString().toRawUTF8());
            else if (value.isArray() && value.size() == 8)
            {
                double areas[8];
                for (int i = 0; i < 8; ++i)
                {
                    const double a = num (value[i], 1.0);
                    areas[i] = std::isfinite (a) ? a : 1.0;
                }
                update.setDrawn (areas);
            }
            else
                update.setShape ("cat");
            continue;
        }
        const int slot = vr::paramIndex (key.toRawUTF8());
        // Non-finite values are dropped: no message may blow the voice up on purpose.
        if (slot >= 0 && isNumber (value) && std::isfinite ((double) value))
            update.set (slot, (double) value);
    }
    return update;
}

void VorrelProcessor::applyParams (const vr::ParamUpdate& update)
{
    const juce::SpinLock::ScopedLockType lock (engineLock);
    update.applyTo (*engine);
}

//==============================================================================
juce::var VorrelProcessor::currentSnapshot() const
{
    const StateGuard state (stateLock);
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
    if (text == userPresets)
        return false;
    userPresets = text;
    return true;
}

void VorrelProcessor::applySnapshot (const juce::var& s)
{
    const StateGuard state (stateLock);
    applySnapshot (s, state);
}

void VorrelProcessor::applySnapshot (const juce::var& s, const StateGuard& state)
{
    applyParams (readParams (s["params"]));
    kbShift.store (wholeNumber (num (s["kbShift"], 0.0), 0), std::memory_order_release);
    setPlace (Place::from (s["place"], place), state);
}

void VorrelProcessor::takePageState (const juce::var& s)
{
    const StateGuard state (stateLock);
    snapshot = s;
    kbShift.store (wholeNumber (num (snapshot["kbShift"], 0), 0), std::memory_order_release);
    setPlace (Place::from (snapshot["place"], place), state);
}

void VorrelProcessor::movePlace (const juce::var& record)
{
    const StateGuard state (stateLock);
    setPlace (Place::from (record, place), state);
}

void VorrelProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Written from a copy: the page may report a new state meanwhile.
    const auto state = currentSnapshot();
    destData.reset();
    juce::MemoryOutputStream out (destData, false);
    out.writeString ("VR1");
    out.writeString (juce::JSON::toString (state, true, 15));
}

void VorrelProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;
    juce::MemoryInputStream in (data, (size_t) sizeInBytes, false);
    if (in.readString() != "VR1")
        return;
    const auto text = in.readString();
    if (vrweb::nestsTooDeep (text, maxStateDepth))
        return;
    const auto parsed = juce::JSON::parse (text);
    if (! parsed.isObject())
        return;
    const StateGuard state (stateLock);
    snapshot = parsed;
    applySnapshot (parsed, state);
    stateVersion.fetch_add (1, std::memory_order_acq_rel);
}

//==============================================================================
void VorrelProcessor::collect (juce::Array<juce::var>& items)
{
    constexpr int strobeFrames = 24;
    vr::Telemetry tele;
    float strobe[strobeFrames * vr::STROBE_VALUES];
    {
        // A short copy: the audio thread waits for it.
        const juce::SpinLock::ScopedLockType lock (engineLock);
        tele = engine->telemetry();
        engine->strobe (strobeFrames, strobe);
    }

    auto object = [] (std::initializer_list<std::pair<const char*, juce::var>> members) {
        auto* o = new juce::DynamicObject();
        for (const auto& m : members)
            o->setProperty (m.first, m.second);
        return juce::var (o);
    };
    auto list = [] (const float* values, int count) {
        juce::Array<juce::var> a;
        a.ensureStorageAllocated (count);
        for (int i = 0; i < count; ++i)
            a.add ((double) values[i]);
        return juce::var (a);
    };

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
                                          { "st", list (strobe, strobeFrames * vr::STROBE_VALUES) } }) } }));

    // The browser analyser's byte spectrum: 4096 points, no smoothing, -100..-30 dB onto 0..255.
    // The ring is read while the audio thread may write it; a torn frame only shows for a tick.
    const int oldest = scopePos.load (std::memory_order_acquire);
    for (int i = 0; i < 4096; ++i)
        fftData[(size_t) i] = scopeRing[(size_t) ((oldest + i) & 4095)].load (std::memory_order_relaxed) * fftWindow[(size_t) i];
    std::fill (fftData.begin() + 4096, fftData.end(), 0.0f);
    fft.performFrequencyOnlyForwardTransform (fftData.data());
    juce::uint8 bytes[2048];
    for (int k = 0; k < 2048; ++k)
    {
        const double x = fftData[(size_t) k] / 4096.0;
        const double dB = x > 0 ? 20.0 * std::log10 (x) : -1000.0;
        bytes[k] = (juce::uint8) juce::jlimit (0.0, 255.0, (dB + 100.0) * 255.0 / 70.0);
    }
    items.add (object ({ { "t", "spec" }, { "b", juce::Base64::toBase64 (bytes, sizeof (bytes)) } }));

    juce::Array<juce::var> notes;
    for (int n = 0; n < 128; ++n)
        if (held[(size_t) n].load (std::memory_order_acquire))
            notes.add (n);
    items.add (object ({ { "t", "held" }, { "n", notes } }));
}

namespace
{
juce::String spaceInForce (const Place& p) { return p.on ? p.sel : juce::String ("Dry"); }
} // namespace

void VorrelProcessor::setPlace (const Place& p)
{
    const StateGuard state (stateLock);
    setPlace (p, state);
}

void VorrelProcessor::setPlace (const Place& p, const StateGuard& state)
{
    place = p;

    // Equal-power crossfade; distance dims the voice in the engine, so the space rises.
    // Mix and distance count within 0..1 here, as the engine counts distance: a huge value
    // from a hand-edited state would otherwise make the wet gain infinite and the output NaN.
    const auto key = spaceInForce (p);
    const double mix = juce::jlimit (0.0, 1.0, p.mix), dist = juce::jlimit (0.0, 1.0, p.dist);
    const double a = key != "Dry" ? mix * juce::MathConstants<double>::halfPi : 0.0;
    dryTarget.store ((float) std::cos (a), std::memory_order_release);
    wetTarget.store ((float) (std::sin (a) * 2.4 * (1 + 2.5 * dist)), std::memory_order_release);

    // Mix and distance alone never rebuild.
    if (built && builtRate == engineRate && spaceInForce (builtPlace) == key
        && builtPlace.size == p.size && builtPlace.bright == p.bright)
        return;
    buildSpace (state);
}

void VorrelProcessor::buildSpace()
{
    const StateGuard state (stateLock);
    buildSpace (state);
}

void VorrelProcessor::buildSpace (const StateGuard&)
{
    const Place request = place;
    const double rate = engineRate;
    builtPlace = request;
    built = true;
    builtRate = rate;

    const int space = vr::findSpace (spaceInForce (request).toRawUTF8());
    int generation;
    {
        const std::lock_guard<std::mutex> lock (wetSwitch);
        generation = buildGeneration.fetch_add (1, std::memory_order_acq_rel) + 1;
        if (space < 0)
        {
            // "Dry": the wet signal goes silent at once.
            wetOn.store (false, std::memory_order_release);
            builtGeneration.store (generation, std::memory_order_release);
            return;
        }
    }
    // The previous impulse goes on sounding until the new one replaces it.
    pool.addJob ([this, generation, space, request, rate] { runBuild (generation, space, request, rate); });
}

void VorrelProcessor::runBuild (int generation, int space, Place request, double rate)
{
    auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    auto stopping = [job] { return job != nullptr && job->shouldExit(); };
    auto superseded = [this, generation] {
        return buildGeneration.load (std::memory_order_acquire) != generation;
    };

    // A burst of requests (a slider drag) collapses into its last one. A job that a newer
    // request has replaced leaves at once, so the queue behind it never waits out its sleep.
    const double until = juce::Time::getMillisecondCounterHiRes() + 60.0;
    for (double now = juce::Time::getMillisecondCounterHiRes(); now < until;
         now = juce::Time::getMillisecondCounterHiRes())
    {
        if (stopping() || superseded())
            return;
        juce::Thread::sleep (juce::jlimit (1, 5, (int) std::ceil (until - now)));
    }
    if (superseded() || stopping())
        return;

    const vr::Impulse ir = vr::buildImpulse (space, rate, request.size, request.bright);
    impulsesBuilt.fetch_add (1, std::memory_order_relaxed);
    if (superseded() || stopping())
        return;

    juce::AudioBuffer<float> buffer (2, (int) ir.left.size());
    std::copy (ir.left.begin(), ir.left.end(), buffer.getWritePointer (0));
    std::copy (ir.right.begin(), ir.right.end(), buffer.getWritePointer (1));

    const std::lock_guard<std::mutex> lock (wetSwitch);
    if (superseded())
        return;
    // Post it; one the audio thread has not taken yet is superseded and freed here.
    for (int state = impulseMailState.load (std::memory_order_acquire);;
         state = impulseMailState.load (std::memory_order_acquire))
    {
        if (state != MAIL_BUSY
            && impulseMailState.compare_exchange_weak (state, MAIL_BUSY, std::memory_order_acquire))
            break;
        juce::Thread::yield();
    }
    std::swap (impulseMail, buffer);
    impulseMailRate = rate;
    impulseMailState.store (MAIL_WAITING, std::memory_order_release);
    wetOn.store (true, std::memory_order_release);
    builtGeneration.store (generation, std::memory_order_release);
}

bool VorrelProcessor::spaceBuilt() const
{
    return builtGeneration.load (std::memory_order_acquire) == buildGeneration.load (std::memory_order_acquire);
}

void VorrelProcessor::startTake (uint32_t seed)
{
    const double rate = engineSampleRate();
    rebuild (rate, seed);
    {
        const juce::SpinLock::ScopedLockType lock (engineLock);
        allNotesOff();
    }
    sustainPedal = false;

    // Preparing runs the convolution's pending loads here and now and starts the newest
    // impulse from silence; left to its loader thread it would switch in at a block that
    // depends on timing, through a crossfade from the one before.
    takeBuiltImpulse();
    convolution.prepare ({ rate, (juce::uint32) preparedBlock, 2 });
    dryGain = dryTarget.load (std::memory_order_acquire);
    wetGain = wetTarget.load (std::memory_order_acquire);
    limiter.prepare (rate);
}

void VorrelProcessor::takeBuiltImpulse()
{
    // Never waits: while the worker is posting, the impulse is taken in the next block.
    int state = MAIL_WAITING;
    if (! impulseMailState.compare_exchange_strong (state, MAIL_BUSY, std::memory_order_acquire))
        return;
    // The buffer moves into the convolution's loader without allocating or freeing.
    convolution.loadImpulseResponse (std::move (impulseMail), impulseMailRate,
                                     juce::dsp::Convolution::Stereo::yes,
                                     juce::dsp::Convolution::Trim::no,
                                     juce::dsp::Convolution::Normalise::no);
    impulseMailState.store (MAIL_EMPTY, std::memory_order_release);
}

//==============================================================================
namespace
{
// An embedded page file by its original name ("dsp.js"); null when there is none.
const char* pageFile (const juce::String& name, int& size)
{
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        if (name == BinaryData::originalFilenames[i])
            return BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);

    return nullptr;
}

std::vector<std::byte> bytesOf (const char* data, size_t size)
{
    std::vector<std::byte> bytes (size);
    std::memcpy (bytes.data(), data, size);
    return bytes;
}

// JSON text made safe to sit inside a script element. Escaping only "</" is not enough: a state or
// preset name holding "<!--" and then "<script" puts the HTML parser into its double-escaped state,
// the inserted script no longer ends where it should and swallows the bridge. Every "<" becomes
// \u003c, which is only ever inside a JSON string and reads back as the same character.
juce::String scriptSafe (const juce::String& json)
{
    return json.replace ("<", "\\u003c");
}
} // namespace

VorrelEditor::VorrelEditor (VorrelProcessor& p)
    : juce::AudioProcessorEditor (p), processorRef (p),
      bridge (p, { [this] { browser.goToURL (vorrel::WebBrowserComponent::getResourceProviderRoot()); },
                   [this] (const char* eventName, const juce::var& object) {
                       browser.emitEventIfBrowserIsVisible (eventName, object);
                   },
                   [this] (const juce::String& name, const juce::String& text) { save (name, text); } }),
      browser (vorrel::WebBrowserComponent::Options {}
                   .withNativeIntegrationEnabled()
                   .withInitialisationData ("inDaw", p.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
                   .withKeepPageLoadedWhenBrowserIsHidden()
                   .withResourceProvider ([&p] (const juce::String& path) { return serve (p, path); })
                   .withEventListener (VorrelBridge::toPlugin, [this] (juce::var message) { handlePageMessage (message); }))
{
    addAndMakeVisible (browser);
    browser.goToURL (vorrel::WebBrowserComponent::getResourceProviderRoot());
    setResizable (true, true);
    setResizeLimits (1000, 640, 3000, 2000);
    setSize (1600, 1000);
    startTimer (33);
}

VorrelEditor::~VorrelEditor()
{
    stopTimer();
    chooser.reset();
    // the browser goes with the members, after the dialog
}

void VorrelEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff141712));
}

void VorrelEditor::resized()
{
    browser.setBounds (0, 0, getWidth(), getHeight());
}

void VorrelEditor::timerCallback()
{
    bridge.tick();
}

void VorrelEditor::handlePageMessage (const juce::var& message)
{
    bridge.receive (message);
}

void VorrelEditor::save (const juce::String& name, const juce::String& text)
{
    launchBeastExport (chooser, name, text);
}

std::optional<vorrel::WebBrowserComponent::Resource> VorrelEditor::serve (VorrelProcessor& p, const juce::String& path)
{
    const auto name = path.upToFirstOccurrenceOf ("?", false, false).fromLastOccurrenceOf ("/", false, false);
    int size = 0;

    if (name.isNotEmpty() && name != "index.html")
    {
        if (! name.endsWith (".js"))
            return std::nullopt;

        const auto* data = pageFile (name, size);

        if (data == nullptr)
            return std::nullopt;

        return vorrel::WebBrowserComponent::Resource { bytesOf (data, (size_t) size), "text/javascript" };
    }

    const auto* data = pageFile ("index.html", size);
    const auto page = p.testPage.isNotEmpty() ? p.testPage : juce::String (juce::CharPointer_ASCII (data), (size_t) size);

    // Every load reads the shared presets afresh: another instance may have changed them.
    const auto user = readUserPresets();
    p.replaceUserPresets (user);

    const auto script = startupScript (p.engineSampleRate(), p.wrapperType == juce::AudioProcessor::wrapperType_Standalone,
                                       p.currentSnapshot(), user);
    const auto text = withStartupScript (page, script);
    const auto* utf8 = text.toRawUTF8();
    return vorrel::WebBrowserComponent::Resource { bytesOf (utf8, std::strlen (utf8)), "text/html" };
}

juce::String VorrelEditor::startupScript (double sampleRate, bool standalone, const juce::var& saved,
                                          const juce::String& userPresets)
{
    const auto user = userPresets.isEmpty() ? juce::String ("null")
                                            : scriptSafe (juce::JSON::toString (juce::var (userPresets), true));

    return "<script>window.__VR__ = { sr: " + juce::String (sampleRate)
           + ", standalone: " + (standalone ? "true" : "false")
           + ", saved: " + scriptSafe (juce::JSON::toString (saved, true))
           + ", user: " + user
           + " };</script><script src=\"bridge.js\"></script>";
}

juce::String VorrelEditor::withStartupScript (const juce::String& page, const juce::String& script)
{
    const auto head = page.indexOf ("<head>");

    if (head < 0)
        return script + page;

    return page.substring (0, head + 6) + script + page.substring (head + 6);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VorrelProcessor();
}
