// The whole processor as a host drives it (block road, input dynamics, reverb engine, ducking,
// dry/wet): CPU time per second of stereo audio at 48 kHz, for 64-, 256- and 1024-sample
// blocks, with the Init preset (1.5 s) and with its reverb time stretched to 10 s.
//
// One iteration processes one second of noise bursts after the response has been rendered
// completely (the warm-up is not timed), so the reported time per iteration is the CPU time per
// second of audio; the counter "realtime" is its inverse (how many times faster than real time).
// The counter "x_engine" is the ratio to the reverb engine alone on the same input, measured in
// the same run: what the block road, input dynamics and mix add around the engine. The counters
// "x_bank" and "x_zita" are the ratios to a plain convolution of a response as long as the
// processor's (decaying noise, stereo, same blocks and input), by the render segment bank alone
// (effects off) and by zita-convolver with its fast options, measured in the same run (process
// CPU time, zita's helper threads included).
#include "ConvolutionAnchors.h"
#include "bench/BenchSupport.h"
#include "lumiro/LumiroAudioProcessor.h"
#include "lumiro/params/ReverbIds.h"
#include "lumiro/engine/ReverbEngineInspection.h"

#include "kesh/core/Identifiers.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

namespace
{
using benchsupport::processSeconds;
using benchsupport::threadSeconds;

struct BenchFolders : benchsupport::TempUserFolders
{
    BenchFolders() : TempUserFolders ("lumiro-bench", "LUMIRO_DATA_PATH") {}
};

constexpr double kProcessorRate = 48000.0;

// Median process CPU seconds of five runs of one second of `signal` through `process` (one
// block at a time, stereo, in place).
template <typename Process>
double medianSecond (const juce::AudioBuffer<float>& signal, int block, Process&& process)
{
    juce::AudioBuffer<float> buffer (2, block);
    std::vector<double> runs;
    for (int k = 0; k < 5; ++k)
    {
        const double start = processSeconds();
        for (int pos = 0; pos + block <= signal.getNumSamples(); pos += block)
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, signal, ch, pos, block);
            process (buffer);
        }
        runs.push_back (processSeconds() - start);
    }
    std::sort (runs.begin(), runs.end());
    return runs[2];
}

// A stereo response of `length` samples of noise decaying by 60 dB, one per length and block
// size, kept for the whole process: zita-convolver's running instances are keyed by its address
// and are configured for one block size.
const std::vector<float>* plainResponse (int length, int block)
{
    static std::map<std::pair<int, int>, std::unique_ptr<std::vector<float>[]>> made;
    auto& r = made[{ length, block }];
    if (r == nullptr)
    {
        r = std::make_unique<std::vector<float>[]> (2);
        juce::Random rng (23);
        for (int c = 0; c < 2; ++c)
        {
            r[c].resize ((size_t) length);
            for (int i = 0; i < length; ++i)
                r[c][(size_t) i] = 0.05f * (2.0f * rng.nextFloat() - 1.0f) * std::exp (-6.9f * (float) i / (float) length);
        }
    }
    return r.get();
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

    // The plain convolutions of a response as long as the processor's.
    const int length = std::max (inspect (engine).getTotalLength(), 512);
    const std::vector<float>* h = plainResponse (length, block);
    const float* response[2] = { h[0].data(), h[1].data() };
    double bankSecond = 0.0, zitaSecond = 0.0;
    {
        auto bank = std::make_unique<kesh::RenderSegmentBank>();
        benchanchors::preparePlainBank (*bank, response, length, kProcessorRate, block);
        const std::vector<int> none;
        const auto run = [&] (juce::AudioBuffer<float>& b) {
            kesh::ChannelSpan spans[2] = { { b.getWritePointer (0), block }, { b.getWritePointer (1), block } };
            bank->process (spans, none);
        };
        for (int k = 0; k < length / (int) kProcessorRate + 1; ++k) // the whole response filled with input
            medianSecond (signal, block, run);
        bankSecond = medianSecond (signal, block, run);
    }
#ifdef LUMIRO_BENCH_ZITA
    const float* warm[2] = { signal.getReadPointer (0), signal.getReadPointer (1) };
    if (Convproc* zita = benchanchors::runningZitaConvolver (response, length, block, warm, signal.getNumSamples(),
                                                             kProcessorRate, benchanchors::zitaFastOptions))
    {
        std::vector<float> out[2] = { std::vector<float> ((size_t) block), std::vector<float> ((size_t) block) };
        zitaSecond = medianSecond (signal, block, [&] (juce::AudioBuffer<float>& b) {
            const float* in[2] = { b.getReadPointer (0), b.getReadPointer (1) };
            float* o[2] = { out[0].data(), out[1].data() };
            benchanchors::processZita (*zita, in, o, block);
        });
    }
#endif

    double processorSeconds = 0.0;
    for (auto _ : state)
    {
        const double start = threadSeconds();
        second();
        processorSeconds += threadSeconds() - start;
    }
    if (state.iterations() > 0 && engineRuns[2] > 0.0)
        state.counters["x_engine"] = processorSeconds / (double) state.iterations() / engineRuns[2];
    if (state.iterations() > 0 && bankSecond > 0.0)
        state.counters["x_bank"] = processorSeconds / (double) state.iterations() / bankSecond;
    if (state.iterations() > 0 && zitaSecond > 0.0)
        state.counters["x_zita"] = processorSeconds / (double) state.iterations() / zitaSecond;
    state.counters["realtime"] = benchmark::Counter (1.0, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel (longReverb ? "10 s reverb" : "Init preset (1.5 s)");
}
} // namespace

BENCHMARK (BM_Processor)
    ->ArgNames ({ "block", "10s" })
    ->ArgsProduct ({ { 64, 256, 1024 }, { 0, 1 } })
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
