// lumiro_render [input.wav] [output.wav] [--tail seconds] [--block samples] [--preset file]
//               [--data folder]
//
// Renders a WAV file through the plug-in's processor in host-sized blocks and writes the
// result (input length plus the reverb's tail) as 32-bit float WAV. Without an input file it
// renders a generated test signal: a click, a noise burst and a few short tones.
//
// The processor starts, as in a host, with the Init preset of its data folder. The tool never
// uses the user's real folders: without --data it runs on a fresh temporary folder (so it
// renders the factory Init preset), with --data on the named folder (its "Presets" folder and
// Init preset are used and created when missing). --preset loads a preset file after that.
#include "lumiro/LumiroAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>
#include <limits>
#include <iostream>
#include <memory>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace juce::detail
{
// The framework's own step of its message loop: dispatches one pending message, or returns false
// at once when none is waiting (with true as argument). MessageManager::runDispatchLoopUntil
// sleeps a millisecond whenever the queue is empty, which would put a sleep in every block.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace
{
juce::AudioBuffer<float> makeTestSignal (double rate)
{
    const int n = (int) (3.0 * rate);
    juce::AudioBuffer<float> b (2, n);
    b.clear();
    juce::Random rng (1234);
    b.setSample (0, 0, 0.9f);
    b.setSample (1, 0, 0.9f);
    const int burst0 = (int) (0.5 * rate), burstLen = (int) (0.05 * rate);
    for (int i = 0; i < burstLen; ++i)
        for (int ch = 0; ch < 2; ++ch)
            b.setSample (ch, burst0 + i, 0.5f * (rng.nextFloat() * 2.0f - 1.0f));
    const double freqs[] = { 220.0, 440.0, 660.0 };
    for (int t = 0; t < 3; ++t)
    {
        const int start = (int) ((1.0 + 0.5 * t) * rate), len = (int) (0.2 * rate);
        for (int i = 0; i < len; ++i)
        {
            const double env = std::sin (juce::MathConstants<double>::pi * i / len);
            const float v = (float) (0.4 * env * std::sin (2.0 * juce::MathConstants<double>::pi * freqs[t] * i / rate));
            b.setSample (0, start + i, v);
            b.setSample (1, start + i, v * (t == 1 ? -1.0f : 1.0f));
        }
    }
    return b;
}

int fail (const juce::String& message)
{
    std::cerr << "lumiro_render: " << message << "\n";
    return 1;
}

constexpr int minBlock = 1, maxBlock = 8192;
constexpr double minRate = 8000.0, maxRate = 384000.0;
constexpr double maxInputSeconds = 600.0;
constexpr double maxTailSeconds = 60.0;

// What a RIFF/RF64 WAVE file's header says: its "fmt " chunk and where its "data" chunk begins.
struct WavLayout
{
    bool isWave = false;        // a RIFF or RF64 file of form WAVE
    bool hasFormat = false;     // a "fmt " chunk was found
    int formatTag = 0;          // 1 integer PCM, 3 IEEE float, 0xfffe extensible
    bool isFloat = false;       // IEEE float samples (tag 3, or extensible with the float sub-format)
    int numChannels = 0;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    juce::int64 dataStart = -1; // the byte after the "data" chunk's header; -1 without one
    juce::uint32 dataBytes = 0; // as the chunk header claims (0xffffffff in RF64 files)
};

WavLayout scanWav (const juce::File& file)
{
    WavLayout w;
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return w;
    char riff[4] = {}, wave[4] = {};
    if (in.read (riff, 4) != 4)
        return w;
    in.readInt();
    if (in.read (wave, 4) != 4 || std::memcmp (wave, "WAVE", 4) != 0
        || (std::memcmp (riff, "RIFF", 4) != 0 && std::memcmp (riff, "RF64", 4) != 0))
        return w;
    w.isWave = true;
    const juce::int64 fileSize = in.getTotalLength();
    while (in.getPosition() + 8 <= fileSize)
    {
        char id[4];
        in.read (id, 4);
        const auto size = (juce::uint32) in.readInt();
        const juce::int64 body = in.getPosition();
        if (std::memcmp (id, "data", 4) == 0)
        {
            w.dataStart = body;
            w.dataBytes = size;
            return w;
        }
        if (std::memcmp (id, "fmt ", 4) == 0 && size >= 16)
        {
            w.hasFormat = true;
            w.formatTag = (juce::uint16) in.readShort();
            w.numChannels = (juce::uint16) in.readShort();
            w.sampleRate = (double) (juce::uint32) in.readInt();
            in.readInt();   // bytes per second
            in.readShort(); // block alignment
            w.bitsPerSample = (juce::uint16) in.readShort();
            w.isFloat = w.formatTag == 3;
            if (w.formatTag == 0xfffe && size >= 40)
            {
                in.readShort(); // extension size
                in.readShort(); // valid bits
                in.readInt();   // channel mask
                w.isFloat = (juce::uint16) in.readShort() == 3; // the sub-format GUID starts with the tag
            }
        }
        // A chunk's size may lie too; one running past the end stops the walk.
        const juce::int64 next = body + (juce::int64) size + (juce::int64) (size & 1u);
        if (next > fileSize || ! in.setPosition (next))
            return w;
    }
    return w;
}

juce::String describeSampleFormat (const WavLayout& w)
{
    if (! w.hasFormat)
        return "no format chunk";
    if (w.isFloat)
        return juce::String (w.bitsPerSample) + "-bit float";
    if (w.formatTag == 1 || w.formatTag == 0xfffe)
        return juce::String (w.bitsPerSample) + "-bit integer";
    return "format tag 0x" + juce::String::toHexString (w.formatTag) + ", " + juce::String (w.bitsPerSample) + " bits";
}

juce::Result checkRate (double rate, const juce::File& file)
{
    if (rate >= minRate && rate <= maxRate)
        return juce::Result::ok();
    return juce::Result::fail ("unsupported sample rate " + juce::String ((juce::int64) rate) + " Hz in " + file.getFileName()
                               + " (supported: " + juce::String (minRate, 0) + " to " + juce::String (maxRate, 0) + " Hz)");
}

// The number of whole frames of `bytesPerFrame` the data chunk really holds: its claim, but never
// more than the file's bytes after the chunk's start.
juce::int64 framesHeld (const juce::File& file, const WavLayout& w, juce::int64 claimedFrames, int bytesPerFrame)
{
    const juce::int64 available = w.dataStart >= 0 ? file.getSize() - w.dataStart : file.getSize();
    return std::min (claimedFrames, std::max ((juce::int64) 0, available) / bytesPerFrame);
}

// 64-bit float samples, which JUCE's reader does not take: read here, little-endian, frame by frame.
juce::Result readFloat64Wav (const juce::File& file, const WavLayout& w, juce::AudioBuffer<float>& out, double& rate)
{
    if (const auto r = checkRate (w.sampleRate, file); r.failed())
        return r;
    if (w.numChannels <= 0 || w.dataStart < 0)
        return juce::Result::fail ("no audio data in " + file.getFileName());
    const int bytesPerFrame = w.numChannels * 8;
    const juce::int64 claimed = w.dataBytes == 0xffffffffu ? std::numeric_limits<juce::int64>::max() : (juce::int64) w.dataBytes / bytesPerFrame;
    const juce::int64 frames = framesHeld (file, w, claimed, bytesPerFrame);
    if (frames > (juce::int64) (maxInputSeconds * w.sampleRate))
        return juce::Result::fail ("input longer than 10 minutes");
    juce::FileInputStream in (file);
    if (! in.openedOk() || ! in.setPosition (w.dataStart))
        return juce::Result::fail ("cannot read the samples of " + file.getFileName());
    rate = w.sampleRate;
    const int chans = std::min (w.numChannels, 2);
    out.setSize (chans, (int) frames);
    std::vector<char> frame ((size_t) bytesPerFrame);
    for (int i = 0; i < (int) frames; ++i)
    {
        if (in.read (frame.data(), bytesPerFrame) != bytesPerFrame)
            return juce::Result::fail ("cannot read the samples of " + file.getFileName());
        for (int ch = 0; ch < chans; ++ch)
        {
            juce::uint64 bits = 0;
            for (int b = 7; b >= 0; --b)
                bits = (bits << 8) | (juce::uint8) frame[(size_t) (ch * 8 + b)];
            double v;
            std::memcpy (&v, &bits, sizeof (v));
            out.setSample (ch, i, (float) v);
        }
    }
    return juce::Result::ok();
}

// Reads a WAV file into `out` (its first one or two channels). The length its header claims is
// only trusted as far as the file's bytes reach: a short file with a huge claim is read for what
// it holds, so memory follows the file, not the header.
juce::Result readWav (const juce::File& file, juce::AudioBuffer<float>& out, double& rate)
{
    const auto layout = scanWav (file);
    if (! layout.isWave)
        return juce::Result::fail ("not a WAV file: " + file.getFullPathName());
    if (layout.isFloat && layout.bitsPerSample == 64)
        return readFloat64Wav (file, layout, out, rate);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return juce::Result::fail ("unsupported WAV sample format (" + describeSampleFormat (layout) + ") in "
                                   + file.getFullPathName() + "; this tool reads 8- to 32-bit integer and 32- and 64-bit float");
    if (const auto r = checkRate (reader->sampleRate, file); r.failed())
        return r;
    const int bytesPerFrame = (int) reader->numChannels * ((int) reader->bitsPerSample / 8);
    if (reader->numChannels == 0 || bytesPerFrame <= 0)
        return juce::Result::fail ("no audio channels in " + file.getFileName());
    const juce::int64 frames = framesHeld (file, layout, reader->lengthInSamples, bytesPerFrame);
    if (frames > (juce::int64) (maxInputSeconds * reader->sampleRate))
        return juce::Result::fail ("input longer than 10 minutes");
    rate = reader->sampleRate;
    const int chans = (int) juce::jlimit (1u, 2u, reader->numChannels);
    out.setSize (chans, (int) frames);
    if (! reader->read (&out, 0, (int) frames, 0, true, chans > 1))
        return juce::Result::fail ("cannot read the samples of " + file.getFileName());
    return juce::Result::ok();
}

// Parses a plain decimal number of seconds ("2", "0.5", "-1"); false for anything else ("",
// "abc", "nan", "inf", "1e3", "0x10").
bool parseSeconds (const juce::String& text, double& value)
{
    const auto t = text.trim();
    const auto digits = t.substring (t[0] == '-' ? 1 : 0);
    if (digits.isEmpty() || ! digits.containsOnly ("0123456789.") || digits.indexOfChar ('.') != digits.lastIndexOfChar ('.')
        || ! digits.containsAnyOf ("0123456789") || digits.length() > 20)
        return false;
    value = t.getDoubleValue();
    return std::isfinite (value);
}

// The output is written after the render: a name that cannot be written is refused before it. The
// tool writes WAV data only, into a file named so.
juce::Result checkOutputFile (const juce::File& file)
{
    if (! file.getFileName().endsWithIgnoreCase (".wav"))
        return juce::Result::fail ("the output file name must end in .wav (the tool writes WAV data): " + file.getFullPathName());
    if (file.isDirectory())
        return juce::Result::fail ("the output is a folder: " + file.getFullPathName());
    const auto folder = file.getParentDirectory();
    if (! folder.isDirectory())
        return juce::Result::fail ("cannot write " + file.getFullPathName() + ": the folder " + folder.getFullPathName()
                                   + " does not exist");
    if (! folder.hasWriteAccess() || (file.exists() && ! file.hasWriteAccess()))
        return juce::Result::fail ("cannot write " + file.getFullPathName() + " (no write permission)");
    return juce::Result::ok();
}

// Parses a whole decimal integer; false for anything else ("", "12x", "1e3", out of int range).
bool parseInt (const juce::String& text, int& value)
{
    const auto t = text.trim();
    if (t.isEmpty() || ! t.substring (t[0] == '-' ? 1 : 0).containsOnly ("0123456789") || t.length() > 11)
        return false;
    const auto v = t.getLargeIntValue();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return false;
    value = (int) v;
    return true;
}

double processCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1e-9 * (double) ts.tv_nsec;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    juce::String presetPath, dataPath;
    juce::StringArray files; // [input.wav] [output.wav]
    bool presetGiven = false, dataGiven = false;
    double tailSeconds = -1.0; // the processor's own tail unless given
    int blockSize = 512;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a (argv[i]);
        const bool takesValue = a == "--tail" || a == "--block" || a == "--preset" || a == "--data";
        if (takesValue && i + 1 >= argc)
            return fail (a + " needs a value");
        if (a == "--tail")
        {
            const juce::String text (argv[++i]);
            if (! parseSeconds (text, tailSeconds) || tailSeconds < 0.0 || tailSeconds > maxTailSeconds)
                return fail ("--tail must be a number of seconds from 0 to " + juce::String (maxTailSeconds, 0) + ", not "
                             + text.quoted());
        }
        else if (a == "--block")
        {
            const juce::String text (argv[++i]);
            if (! parseInt (text, blockSize) || blockSize < minBlock || blockSize > maxBlock)
                return fail ("--block must be a whole number of samples from " + juce::String (minBlock) + " to "
                             + juce::String (maxBlock) + ", not " + text.quoted());
        }
        else if (a == "--preset")
        {
            presetPath = argv[++i];
            presetGiven = true;
        }
        else if (a == "--data")
        {
            dataPath = argv[++i];
            dataGiven = true;
        }
        else if (a == "--help" || a == "-h")
        {
            std::cout << "usage: lumiro_render [input.wav] [output.wav] [--tail seconds] [--block samples]"
                         " [--preset file] [--data folder]\n"
                         "  With one file name: an existing file is the input (the output is lumiro-render.wav),\n"
                         "  any other name the output of a generated test signal.\n";
            return 0;
        }
        else if (a.startsWith ("--"))
            return fail ("unknown option: " + a);
        else if (files.size() < 2)
            files.add (a);
        else
            return fail ("unexpected argument: " + a + " (at most an input and an output file)");
    }
    if (presetGiven && presetPath.isEmpty())
        return fail ("--preset needs a file name, not an empty text");
    if (dataGiven && dataPath.isEmpty())
        return fail ("--data needs a folder name, not an empty text");

    // Two names are the input and the output; one is the input when such a file exists, else the
    // output of the generated signal.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    juce::String inPath, outPath;
    if (files.size() == 2)
    {
        inPath = files[0];
        outPath = files[1];
    }
    else if (files.size() == 1 && cwd.getChildFile (files[0]).existsAsFile())
        inPath = files[0];
    else if (files.size() == 1)
        outPath = files[0];
    const juce::File inFile = inPath.isNotEmpty() ? cwd.getChildFile (inPath) : juce::File();
    const juce::File outFile = cwd.getChildFile (outPath.isNotEmpty() ? outPath : juce::String ("lumiro-render.wav"));

    // Everything that would only fail after the render is checked before it.
    if (inPath.isNotEmpty())
    {
        if (inFile.isDirectory())
            return fail ("the input is a folder, not a WAV file: " + inFile.getFullPathName());
        if (! inFile.existsAsFile())
            return fail ("the input file does not exist: " + inFile.getFullPathName());
        if (! inFile.hasReadAccess())
            return fail ("cannot read the input file " + inFile.getFullPathName() + " (no read permission)");
    }
    if (const auto r = checkOutputFile (outFile); r.failed())
        return fail (r.getErrorMessage());
    if (presetGiven)
    {
        const auto preset = cwd.getChildFile (presetPath);
        if (preset.isDirectory())
            return fail ("the preset is a folder, not a preset file: " + preset.getFullPathName());
    }

    double rate = 48000.0;
    juce::AudioBuffer<float> input;
    if (inPath.isNotEmpty())
    {
        const auto result = readWav (inFile, input, rate);
        if (result.failed())
            return fail (result.getErrorMessage());
    }
    else
        input = makeTestSignal (rate);

    // The processor's per-user folders: a temporary folder (settings, and data unless --data).
    const auto scratch = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getNonexistentChildFile ("lumiro-render", {}, false);
    if (! scratch.createDirectory())
        return fail ("cannot create a temporary folder");
    struct Cleanup
    {
        juce::File folder;
        ~Cleanup() { folder.deleteRecursively(); }
    } cleanup { scratch };
    ::setenv ("XDG_CONFIG_HOME", scratch.getFullPathName().toRawUTF8(), 1);
    if (dataGiven)
    {
        const auto data = cwd.getChildFile (dataPath);
        if (! data.isDirectory() && ! data.createDirectory())
            return fail ("cannot use the data folder " + data.getFullPathName());
        ::setenv ("LUMIRO_DATA_PATH", data.getFullPathName().toRawUTF8(), 1);
    }
    else
        ::unsetenv ("LUMIRO_DATA_PATH");

    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    if (presetGiven)
    {
        auto* product = dynamic_cast<LumiroAudioProcessor*> (processor.get());
        const auto result = product != nullptr ? product->loadPresetFile (cwd.getChildFile (presetPath))
                                               : juce::Result::fail ("not the product's processor");
        if (result.failed())
            return fail ("cannot load the preset " + presetPath + ": " + result.getErrorMessage());
    }
    const int inChans = input.getNumChannels();
    auto layout = processor->getBusesLayout();
    layout.inputBuses.getReference (0) = inChans == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    if (! processor->setBusesLayout (layout))
        return fail ("the processor refuses this channel layout");
    processor->setNonRealtime (true);
    processor->setRateAndBufferSizeDetails (rate, blockSize);
    processor->prepareToPlay (rate, blockSize);

    if (tailSeconds < 0.0)
        tailSeconds = processor->getTailLengthSeconds() + 0.25;
    const int latency = processor->getLatencySamples();
    const int total = input.getNumSamples() + (int) (tailSeconds * rate) + latency;
    juce::AudioBuffer<float> output (2, total);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    // Messages the processor posts (as a host's message thread would run them) are dispatched
    // after every block, without waiting when none is pending. Renders that take more than a
    // couple of seconds show their progress on stderr.
    using Clock = std::chrono::steady_clock;
    const auto wallStart = Clock::now();
    const double cpuStart = processCpuSeconds();
    auto lastProgress = wallStart;
    bool progressShown = false;
    for (int pos = 0; pos < total; pos += blockSize)
    {
        const int n = std::min (blockSize, total - pos);
        block.setSize (2, n, false, false, true);
        block.clear();
        for (int ch = 0; ch < inChans; ++ch)
            if (pos < input.getNumSamples())
                block.copyFrom (ch, 0, input, ch, pos, std::min (n, input.getNumSamples() - pos));
        processor->processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, pos, block, ch, 0, n);
        while (juce::detail::dispatchNextMessageOnSystemQueue (true))
        {
        }
        if ((pos / blockSize) % 64 == 0)
        {
            const auto now = Clock::now();
            if (now - lastProgress >= std::chrono::milliseconds (500) && now - wallStart >= std::chrono::seconds (2))
            {
                lastProgress = now;
                progressShown = true;
                std::cerr << "\rrendering: " << (int) (100.0 * pos / total) << " % (" << juce::String (pos / rate, 1)
                          << " of " << juce::String (total / rate, 1) << " s)" << std::flush;
            }
        }
    }
    const double wallSeconds = std::chrono::duration<double> (Clock::now() - wallStart).count();
    const double cpuSeconds = processCpuSeconds() - cpuStart;
    if (progressShown)
        std::cerr << "\rrendering: 100 %                              \n";
    processor->releaseResources();

    // Drop the reported latency so the output lines up with the input.
    juce::AudioBuffer<float> aligned (2, total - latency);
    for (int ch = 0; ch < 2; ++ch)
        aligned.copyFrom (ch, 0, output, ch, latency, total - latency);

    outFile.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (outFile.createOutputStream().release());
    if (stream == nullptr)
        return fail ("cannot write " + outFile.getFullPathName());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 32, {}, 0));
    if (writer == nullptr)
        return fail ("cannot create a WAV writer");
    stream.release(); // the writer owns the stream now
    if (! writer->writeFromAudioSampleBuffer (aligned, 0, aligned.getNumSamples()))
        return fail ("write failed: " + outFile.getFullPathName());
    writer.reset();

    float peak = aligned.getMagnitude (0, aligned.getNumSamples());
    std::cout << "VST3 module: " << LUMIRO_VST3_PATH << "\n";
    if (juce::String (LUMIRO_VST2_PATH).isNotEmpty())
        std::cout << "VST2 module: " << LUMIRO_VST2_PATH << "\n";
    std::cout << "input:       " << (inPath.isNotEmpty() ? cwd.getChildFile (inPath).getFullPathName() : juce::String ("generated test signal")) << "\n";
    std::cout << "rendered:    " << outFile.getFullPathName() << " (" << aligned.getNumSamples() << " samples at "
              << rate << " Hz, peak " << juce::Decibels::gainToDecibels (peak) << " dBFS)\n";
    std::cout << "render time: " << juce::String (wallSeconds, 3) << " s wall, " << juce::String (cpuSeconds, 3)
              << " s CPU (process), block " << blockSize << "\n";
    return 0;
}
