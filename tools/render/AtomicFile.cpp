/*
 * Writes a WAV or text file under a hidden sibling name and renames it over the target only once
 * every write, flush and status check has passed. Temporary owns that part file: its destructor
 * deletes it unless moveTo succeeded. So any error thrown through failWriting, and any exception
 * from the writer, leaves no part file behind.
 */
#include "AtomicFile.h"

#include "RenderError.h"

namespace vrender
{
namespace
{
// The hidden file a target is written as; deleted unless it was renamed into place.
class Temporary
{
public:
    // For example, out/take.wav is written as out/.take.wav.part, in the same folder as its
    // target.
    explicit Temporary (const juce::File& target)
        : file (target.getSiblingFile ("." + target.getFileName() + ".part"))
    {
    }

    ~Temporary()
    {
        if (! kept)
            file.deleteFile();
    }

    void moveTo (const juce::File& target)
    {
        if (! file.moveFileTo (target))
            throw OutputError ("cannot put " + target.getFullPathName().quoted() + " in place");
        kept = true;
    }

    const juce::File file;

private:
    bool kept = false;
};

[[noreturn]] void failWriting (const juce::File& target, const juce::Result& status)
{
    throw OutputError ("cannot write " + target.getFullPathName().quoted()
                       + (status.failed() ? ": " + status.getErrorMessage() : juce::String()));
}
} // namespace

void writeWav (const juce::File& target, const juce::AudioBuffer<float>& audio, WavFormat format,
               const juce::StringPairArray& metadata)
{
    Temporary temporary (target);
    // A part file left over from an earlier run is removed first, because the stream would
    // otherwise add to its old bytes.
    temporary.file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (temporary.file);
    if (stream->failedToOpen())
        failWriting (target, stream->getStatus());
    // Once the writer exists it owns the stream, which is why the stream is released; out stays
    // usable only until writer.reset() destroys both.
    auto* out = stream.get();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (out, format.rate, (unsigned) audio.getNumChannels(), format.floatingPoint ? 32 : 24,
                             metadata, 0));
    if (writer == nullptr)
        failWriting (target, juce::Result::ok());
    stream.release();

    const bool written = writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()) && writer->flush();
    out->flush();
    const auto status = out->getStatus();
    writer.reset();
    if (! written || status.failed())
        failWriting (target, status);
    temporary.moveTo (target);
}

void writeText (const juce::File& target, const juce::String& text)
{
    Temporary temporary (target);
    temporary.file.deleteFile();
    {
        juce::FileOutputStream out (temporary.file);
        if (out.failedToOpen())
            failWriting (target, out.getStatus());
        out.writeText (text, false, false, "\n");
        out.flush();
        if (out.getStatus().failed())
            failWriting (target, out.getStatus());
    }
    temporary.moveTo (target);
}
} // namespace vrender
