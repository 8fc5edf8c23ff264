// The whole processor as a host drives it (block road, input dynamics, reverb engine, ducking,
// dry/wet): CPU time per second of stereo audio at 48 kHz, for 64-, 256- and 1024-sample
// blocks, with the Init preset (1.5 s) and with its reverb time stretched to 10 s.
//
// One iteration processes one second of noise bursts after the response has been rendered
// completely (the warm-up is not timed), so the reported time per iteration is the CPU time per
// second of audio; the counter "realtime" is its inverse (how many times faster than real time).
// The counter "x_engine" is the ratio to the reverb engine alone on the same input, measured in
// the same run: what the block road, input dynamics and mix add around the engine.
#include "lumiro/LumiroAudioProcessor.h"
#include "lumiro/ReverbIds.h"
#include "lumiro/engine/ReverbEngine.h"

#include "kesh/core/Identifiers.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

namespace
{
constexpr double kProcessorRate = 48000.0;

// The processor keeps settings and presets in the per-user folders: a temporary folder stands
// for them, so a benchmark run never touches the user's real ones.
struct BenchFolders
{
    BenchFolders()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("lumiro-bench", {}, false);
        folder.createDirectory();
        ::setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("LUMIRO_DATA_PATH");
    }
    ~BenchFolders() { folder.deleteRecursively(); }
    juce::File folder;
};

double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

void BM_Processor (benchmark::State& state)
{
    // JUCE lives for one benchmark run (not to the end of the program: shutting it down among
    // the static destructors would reach objects already gone).
    const juce::ScopedJuceInitialiser_GUI juceInit;
    static BenchFolders folders;
    const int block = (int) state.range (0);
    const bool longReverb = state.range (1) != 0;

    auto p = std::make_unique<LumiroAudioProcessor>();
    if (longReverb)
    {
        juce::ValueTree event (ReverbIds::changereverbtime);
        event.setProperty (kesh::ids::timems, 10000.0, nullptr);
        p->getGuiEvents().appendChild (event, nullptr);
    }
    p->setRateAndBufferSizeDetails (kProcessorRate, block);
    p->prepareToPlay (kProcessorRate, block);

    juce::AudioBuffer<float> signal (2, (int) kProcessorRate);
    juce::Random rng (11);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < signal.getNumSamples(); ++i)
            signal.setSample (ch, i, (i % 12000) < 2400 ? 0.5f * (rng.nextFloat() - 0.5f) : 0.0f);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    auto second = [&]
    {
        for (int pos = 0; pos + block <= signal.getNumSamples(); pos += block)
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, signal, ch, pos, block);
            p->processBlock (buffer, midi);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
    };

    // Warm-up: the whole response rendered and loaded (reverb time plus a second).
    const int warmUp = (longReverb ? 10 : 2) + 1;
    for (int k = 0; k < warmUp; ++k)
        second();

    // The reference: the same engine alone on the same second of audio (median of five).
    std::vector<double> engineRuns;
    const std::vector<int> noTransients;
    auto& engine = p->getReverbData().getEngine();
    for (int k = 0; k < 5; ++k)
    {
        const double start = threadSeconds();
        for (int pos = 0; pos + block <= signal.getNumSamples(); pos += block)
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, signal, ch, pos, block);
            engine.process (buffer, false, noTransients, -1);
        }
        engineRuns.push_back (threadSeconds() - start);
    }
    std::sort (engineRuns.begin(), engineRuns.end());

    double processorSeconds = 0.0;
    for (auto _ : state)
    {
        const double start = threadSeconds();
        second();
        processorSeconds += threadSeconds() - start;
    }
    if (state.iterations() > 0 && engineRuns[2] > 0.0)
        state.counters["x_engine"] = processorSeconds / (double) state.iterations() / engineRuns[2];
    state.counters["realtime"] = benchmark::Counter (1.0, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel (longReverb ? "10 s reverb" : "Init preset (1.5 s)");
}
} // namespace

BENCHMARK (BM_Processor)
    ->ArgNames ({ "block", "10s" })
    ->ArgsProduct ({ { 64, 256, 1024 }, { 0, 1 } })
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
