// The built vorrel-render run as a user runs it, in a scratch folder, and the files it writes
// read back.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace rendertest
{
// A fresh folder for the test's life.
struct Scratch
{
    // getNonexistentChildFile picks an unused name under the system temp folder, so concurrent
    // tests get separate folders. The folder itself is only created by the constructor.
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vorrel-render", "");

    Scratch() { dir.createDirectory(); }
    // Removes everything the renderer wrote here, including the .stdout and .stderr files the
    // Renderer puts in the folder.
    ~Scratch() { dir.deleteRecursively(); }

    // Only names a child of the folder, as in s / "take.mid". It creates nothing.
    juce::File operator/ (const char* name) const { return dir.getChildFile (name); }
};

struct Run
{
    // Set through decode, so a run ended by SIGINT (signal 2) reads 130. An exit with status 130
    // would read the same.
    int status = -1;        // exit status, or 128 + the signal that ended it
    juce::String out, err;

    // trimEnd first, so a final newline adds no empty line: "a\nb\n" gives two lines, not three.
    juce::StringArray outLines() const { return juce::StringArray::fromLines (out.trimEnd()); }
};

// Starts the renderer in `dir` with `args`; standard output and error go to files there.
class Renderer
{
public:
    // After fork the parent returns at once with pid set. The child never returns from here: it
    // either becomes the renderer through execv or ends with status 127.
    Renderer (const std::vector<std::string>& args, const juce::File& dir,
              const std::map<std::string, std::string>& environment = {})
        : outFile (dir.getChildFile (".stdout")), errFile (dir.getChildFile (".stderr"))
    {
        pid = fork();
        if (pid == 0)
        {
            // The child changes folder first, so relative arguments such as take.mid or --out
            // takes resolve inside the scratch folder. Status 127 is the usual shell code for a
            // program that could not be run.
            if (chdir (dir.getFullPathName().toRawUTF8()) != 0)
                _exit (127);
            // O_TRUNC replaces a previous run's output, since every run in the same folder reuses
            // these two names.
            const int out = open (outFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open (errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // Puts the files on descriptors 1 and 2, so whatever the renderer writes to standard
            // output and error lands in them.
            dup2 (out, 1);
            dup2 (err, 2);
            // Set only in the child after fork, so the test process keeps its own environment. The
            // final 1 overwrites an existing variable such as HOME.
            for (const auto& [name, value] : environment)
                setenv (name.c_str(), value.c_str(), 1);
            // argv[0] is the program path, followed by the arguments and then the null terminator
            // execv needs. The const_cast only fits execv's char* signature.
            std::vector<char*> argv { const_cast<char*> (VORREL_RENDER_PATH) };
            for (const auto& a : args)
                argv.push_back (const_cast<char*> (a.c_str()));
            argv.push_back (nullptr);
            // execv returns only when it fails. _exit rather than exit keeps the child from
            // running the parent's exit handlers or flushing its copied stdio buffers.
            execv (VORREL_RENDER_PATH, argv.data());
            _exit (127);
        }
    }

    // Waits for the first `n` lines of standard output (or the end of the program).
    bool waitForLines (int n, double timeoutSeconds = 60)
    {
        // The deadline uses the steady clock, so changes to the wall clock cannot stretch or cut
        // the wait.
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double> (timeoutSeconds);
        while (std::chrono::steady_clock::now() < until)
        {
            // The file is reread on every pass. Lines are counted only once at least one newline
            // has been written.
            if (outFile.loadFileAsString().containsChar ('\n')
                && juce::StringArray::fromLines (outFile.loadFileAsString().trimEnd()).size() >= n)
                return true;
            int status = 0;
            // WNOHANG polls without blocking. Once the child is reaped its pid cannot be waited on
            // again, so the decoded status is kept in finished for wait() to return.
            if (waitpid (pid, &status, WNOHANG) == pid)
            {
                finished = decode (status);
                return false;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        // On timeout the child may still be running. The caller still has to call wait(), or
        // signal and then wait, to reap it.
        return false;
    }

    void signal (int sig) const { kill (pid, sig); }

    // Blocks until the child ends, unless waitForLines already reaped it. The output files are
    // read only afterwards, so they hold everything the renderer wrote.
    Run wait()
    {
        if (! finished)
        {
            int status = 0;
            waitpid (pid, &status, 0);
            finished = decode (status);
        }
        return { *finished, outFile.loadFileAsString(), errFile.loadFileAsString() };
    }

private:
    // A normal exit gives its own status, for example 2 for bad input. A death by signal gives 128
    // plus the signal number, the shell's convention.
    static int decode (int status) { return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status); }

    juce::File outFile, errFile;
    pid_t pid = -1;
    // Empty until the child has been reaped.
    std::optional<int> finished;
};

inline Run render (const std::vector<std::string>& args, const juce::File& dir,
                   const std::map<std::string, std::string>& environment = {})
{
    // The temporary Renderer starts the child and wait() blocks on it, so render returns only
    // after the program has ended.
    return Renderer (args, dir, environment).wait();
}

// Every file and folder under `dir`, hidden ones too, sorted.
inline juce::StringArray filesIn (const juce::File& dir)
{
    juce::StringArray names;
    // The search is recursive, so a file inside an output folder is listed by its relative path,
    // such as out/x.wav, next to the folder itself.
    for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, true))
        names.add (f.getRelativePathFrom (dir));
    // A case-sensitive sort gives a fixed order, so whole listings can be compared with EXPECT_EQ
    // against lists sorted the same way.
    names.sort (false);
    return names;
}

struct Wav
{
    juce::AudioBuffer<float> audio;
    double rate = 0;
    unsigned bits = 0;
    bool floatingPoint = false;
    juce::StringPairArray metadata;
};

inline Wav readWav (const juce::File& file)
{
    Wav wav;
    juce::WavAudioFormat format;
    // The reader owns the stream, and it is deleted even if opening fails. For a missing or
    // unreadable file the Wav comes back with rate 0 and no samples, which callers catch with
    // getNumSamples() > 0.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::FileInputStream (file), true));
    if (reader == nullptr)
        return wav;
    wav.rate = reader->sampleRate;
    wav.bits = reader->bitsPerSample;
    wav.floatingPoint = reader->usesFloatingPointData;
    wav.metadata = reader->metadataValues;
    wav.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    // Reads the whole file from its first sample into the buffer sized just above.
    reader->read (&wav.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return wav;
}

inline bool sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

// Index of the first sample of channel 0 that is not exactly zero, or -1.
inline int firstSound (const juce::AudioBuffer<float>& audio)
{
    // Only channel 0 is searched, and a sample counts only if it is not exactly 0.
    for (int i = 0; i < audio.getNumSamples(); ++i)
        if (audio.getSample (0, i) != 0.0f)
            return i;
    return -1;
}
} // namespace rendertest
