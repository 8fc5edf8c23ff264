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

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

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
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    juce::String inPath, outPath, presetPath, dataPath;
    double tailSeconds = -1.0; // the processor's own tail unless given
    int blockSize = 512;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a (argv[i]);
        if (a == "--tail" && i + 1 < argc)
            tailSeconds = juce::jlimit (0.0, 60.0, juce::String (argv[++i]).getDoubleValue());
        else if (a == "--block" && i + 1 < argc)
            blockSize = juce::jlimit (1, 8192, juce::String (argv[++i]).getIntValue());
        else if (a == "--preset" && i + 1 < argc)
            presetPath = argv[++i];
        else if (a == "--data" && i + 1 < argc)
            dataPath = argv[++i];
        else if (a == "--help" || a == "-h")
        {
            std::cout << "usage: lumiro_render [input.wav] [output.wav] [--tail seconds] [--block samples]"
                         " [--preset file] [--data folder]\n";
            return 0;
        }
        else if (inPath.isEmpty() && outPath.isEmpty() && a.endsWithIgnoreCase (".wav") && juce::File::getCurrentWorkingDirectory().getChildFile (a).existsAsFile())
            inPath = a;
        else if (outPath.isEmpty())
            outPath = a;
        else
            return fail ("unexpected argument: " + a);
    }
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const juce::File outFile = cwd.getChildFile (outPath.isNotEmpty() ? outPath : juce::String ("lumiro-render.wav"));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    double rate = 48000.0;
    juce::AudioBuffer<float> input;
    if (inPath.isNotEmpty())
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (cwd.getChildFile (inPath)));
        if (reader == nullptr)
            return fail ("cannot read " + inPath);
        if (reader->lengthInSamples > (juce::int64) 600 * (juce::int64) reader->sampleRate)
            return fail ("input longer than 10 minutes");
        rate = reader->sampleRate;
        const int chans = (int) juce::jlimit (1u, 2u, reader->numChannels);
        input.setSize (chans, (int) reader->lengthInSamples);
        reader->read (&input, 0, (int) reader->lengthInSamples, 0, true, chans > 1);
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
    if (dataPath.isNotEmpty())
    {
        const auto data = cwd.getChildFile (dataPath);
        if (! data.isDirectory() && ! data.createDirectory())
            return fail ("cannot use the data folder " + data.getFullPathName());
        ::setenv ("LUMIRO_DATA_PATH", data.getFullPathName().toRawUTF8(), 1);
    }
    else
        ::unsetenv ("LUMIRO_DATA_PATH");

    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    if (presetPath.isNotEmpty())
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
        juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
    }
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
    return 0;
}
