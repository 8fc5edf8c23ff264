// Memory and preparation of the whole processor:
//   BM_PreparedMemory   heap (mallinfo2: bytes in use, small blocks and mapped ones) and resident set
//                       held by one processor after prepareToPlay (block 512), after minus before it
//                       was made, at 48 and 96 kHz, for the rows
//                         0 Init                   the Init preset (1.6 s)
//                         1 pre-delay 500 ms       in milliseconds
//                         2 pre-delay in beats     500 ms at 120 bpm (24 times that at 5 bpm)
//                         3 + times in beats       and the envelope times in beats too
//                         4 20 s reverb            the reverb time at 20 s
//                       against a plain partitioned convolver (zita-convolver, partitions from the
//                       block up to its largest) of the longest response the same settings can reach
//                       at any tempo: counters heap_MB, rss_MB, plain_MB and x_plain (goal <= 3);
//                       and the heap item by item (MB): made (the processor before prepare),
//                       spectra and bodies (the convolvers' pools), input (the shared input
//                       spectra), sums (the summed outputs' accumulators), merged (their merged
//                       spectra), history, responses (the engine's finished responses and render
//                       buffers), objects (segment objects: objects_n of them, measured one by one
//                       in a bank of their own) and rest (the heap not in these); of the pools,
//                       spectra_held and bodies_held (MB out of them once the plan is loaded
//                       and a second more has run), and of the
//                       current plan heard_n (delayed segments heard) and cover (their lengths
//                       over the response after the pre-delay: the crossfades' overlap)
//   BM_ManyInstances    20 processors with the pre-delay in beats at 96 kHz in one process: heap and
//                       resident set in all (goal: within 2 GB); stops making more past 2.5 GB of heap
//                       and gives the count made and the figure for 20 scaled from it
//   BM_Prepare          the time of one prepareToPlay (wall clock and the thread's CPU time): the pre-delay in beats at 96 kHz
//                       with 512-sample blocks (goal 200 ms), and each long preset at 192 kHz with
//                       1-sample blocks (goal 1 s)
//   BM_PrepareSweep     one instance prepared again and again over the rates 8 ... 384 kHz and block
//                       sizes 1 ... 8192 with a long preset: after each prepare its heap and the
//                       process's resident set against a fresh instance prepared the same (goal: within
//                       10 %); counters worst_heap and worst_rss (ratios), the slowest prepare
//   BM_AfterTinyBlocks  CPU per second of audio at 48 kHz, 1024-sample blocks, of an instance prepared
//                       with 1-sample blocks first (and run with them), against a fresh instance
//                       (goal: within 10 %)
// The long presets: reverb time 20 s, pre-delay 500 ms, early reflections at 0 dB in the largest,
// densest room, chorus, saturation and phase distortion on; the second with the pre-delay and the
// envelope times in beats.
#include "bench/BenchSupport.h"
#include "ConvolutionAnchors.h"
#include "lumiro/LumiroAudioProcessor.h"
#include "lumiro/params/ReverbIds.h"
#include "lumiro/engine/ReverbEngine.h"
#include "lumiro/engine/ReverbEngineInspection.h"
#include "lumiro/engine/RenderSegmentBank.h"

#include "kesh/core/Identifiers.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace ids = kesh::ids;
using namespace benchsupport;

constexpr double MB = 1024.0 * 1024.0;

enum Row { initRow, preDelayMs, preDelayBeats, timesInBeats, longReverb, numRows };
const char* rowName (int r)
{
    static const char* names[] = { "Init", "pre-delay 500 ms in ms", "pre-delay 500 ms in beats",
                                   "+ envelope times in beats", "20 s reverb in ms" };
    return names[r];
}

void setReverbTime (LumiroAudioProcessor& p, double ms)
{
    juce::ValueTree event (ReverbIds::changereverbtime);
    event.setProperty (ids::timems, ms, nullptr);
    p.getGuiEvents().appendChild (event, nullptr);
}

void applyRow (LumiroAudioProcessor& p, int row)
{
    auto& params = p.getParams();
    if (row == longReverb)
        setReverbTime (p, 20000.0);
    if (row == preDelayMs || row == preDelayBeats || row == timesInBeats)
        params.setProperty (ReverbIds::predelayms, 500.0, nullptr);
    if (row == preDelayBeats || row == timesInBeats)
        params.setProperty (ReverbIds::predelaybase, 2, nullptr);
    if (row == timesInBeats)
        params.setProperty (ReverbIds::timebase, 1, nullptr);
}

// Long settings: every time at its longest, every per-segment effect on.
void applyLongPreset (LumiroAudioProcessor& p, bool inBeats)
{
    setReverbTime (p, 20000.0);
    auto& params = p.getParams();
    params.setProperty (ReverbIds::predelayms, 500.0, nullptr);
    params.setProperty (ReverbIds::reflectionslevel, 0.0, nullptr);
    params.setProperty (ReverbIds::reflectionsroomsize, 100.0, nullptr);
    params.setProperty (ReverbIds::reflectionsconfig, 2, nullptr);
    params.setProperty (ReverbIds::chorusenabled, true, nullptr);
    params.setProperty (ReverbIds::saturationenabled, true, nullptr);
    params.setProperty (ReverbIds::phasedistenabled, true, nullptr);
    if (inBeats)
    {
        params.setProperty (ReverbIds::predelaybase, 2, nullptr);
        params.setProperty (ReverbIds::timebase, 1, nullptr);
    }
}

void prepare (LumiroAudioProcessor& p, double rate, int block)
{
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);
}

// The longest response (samples) the processor's settings can reach at any tempo (5 ... 500 bpm):
// the reverb after the pre-delay, both stretched by the slowest tempo when they follow it.
int longestResponse (LumiroAudioProcessor& p, double rate)
{
    const auto& params = p.getParams();
    const bool timesInBeats = (int) params[ReverbIds::timebase] == 1;
    const bool preDelayInBeats = (int) params[ReverbIds::predelaybase] == 2;
    const double lastMs = p.getReverbData().getLastVolumePointTime();
    const double stretch = 120.0 / kesh::ReverbEngine::slowestTempo;
    const double seconds = std::min (lastMs * 0.001 * (timesInBeats ? stretch : 1.0) + 0.1, 20.0);
    const double preDelay = (double) params[ReverbIds::predelayms] * 0.001 * (preDelayInBeats ? stretch : 1.0);
    return (int) (rate * seconds + 0.5) + (int) (preDelay * rate + 0.5);
}

// Heap of a plain partitioned convolver (zita-convolver: 512-sample blocks, partitions of 512 up
// to its largest) of a stereo response of `length` samples.
double plainConvolverHeap (int length)
{
#ifdef LUMIRO_BENCH_ZITA
    std::vector<float> response ((size_t) length);
    for (int i = 0; i < length; ++i)
        response[(size_t) i] = 0.05f * std::exp (-6.9f * (float) i / (float) length) * (float) ((i * 7919) % 13 - 6) / 6.0f;
    const double before = heapBytes();
    auto* conv = new Convproc();
    double held = 0.0;
    if (conv->configure (2, 2, (unsigned) length, 512, 512, Convproc::MAXPART, 0.5f) == 0)
    {
        for (unsigned c = 0; c < 2; ++c)
            conv->impdata_create (c, c, 1, response.data(), 0, length);
        held = heapBytes() - before;
    }
    conv->cleanup();
    delete conv;
    return held;
#else
    (void) length;
    return 0.0;
#endif
}

// Heap of one segment object past segment 0 (its convolvers without storage, its effects set up
// for the stream), from a bank of its own.
double segmentObjectHeap (double rate, int block)
{
    kesh::RenderSegmentBank bank;
    bank.prepare (rate, block, 2);
    bank.resize (2);
    malloc_trim (0);
    const double before = heapBytes();
    bank.resize (10);
    return (heapBytes() - before) / 8.0;
}

void BM_PreparedMemory (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;
    static TempUserFolders folders ("lumiro-mem-bench", "LUMIRO_DATA_PATH");
    const int row = (int) state.range (0);
    const double rate = (double) state.range (1);
    double heap = 0.0, rss = 0.0, plain = 0.0, made = 0.0, responses = 0.0, cover = 0.0;
    int heard = 0;
    kesh::RenderSegmentBank::Footprint f, loaded;
    const double object = segmentObjectHeap (rate, 512);
    for (auto _ : state)
    {
        malloc_trim (0);
        const double heap0 = heapBytes(), rss0 = rssBytes();
        auto p = std::make_unique<LumiroAudioProcessor>();
        applyRow (*p, row);
        made = heapBytes() - heap0;
        prepare (*p, rate, 512);
        heap = heapBytes() - heap0;
        rss = rssBytes() - rss0;
        auto& engine = p->getReverbData().getEngine();
        if (auto* bank = dynamic_cast<kesh::RenderSegmentBank*> (&kesh::inspect (engine).getBank()))
            f = bank->footprint();
        responses = (double) kesh::inspect (engine).getResponseStoreBytes();
        // The delayed segments heard in the current plan, and how many times their lengths cover
        // the response after the pre-delay (their crossfades overlap).
        auto view = kesh::inspect (engine);
        const int64_t preDelay = view.getPreDelaySamples(), total = view.getTotalLength();
        int64_t lengths = 0;
        heard = 0;
        for (int i = 1; i < view.getSegmentCount(); ++i)
        {
            const auto& b = view.getSegmentPlan (i).bounds;
            if (b.end > preDelay && b.end > b.start)
                lengths += b.length(), ++heard;
        }
        cover = total > preDelay ? (double) lengths / (double) (total - preDelay) : 0.0;
        plain = plainConvolverHeap (longestResponse (*p, rate));
        // Run until the plan is loaded, and a second more (members join their sums' merged
        // spectra in steps): what the pools have handed out then is what the heard segments hold.
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int k = 0, after = 0, limit = (int) (120.0 * rate / 512); k < limit && after < (int) (rate / 512); ++k)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (c, i, 0.1f * (float) ((((k * 512 + i) * 7919 + c) % 2001) - 1000) / 1000.0f);
            p->processBlock (buffer, midi);
            after += view.isLoaded() ? 1 : 0;
        }
        if (auto* bank = dynamic_cast<kesh::RenderSegmentBank*> (&view.getBank()))
            loaded = bank->footprint();
        benchmark::DoNotOptimize (p.get());
    }
    const double items[] = { made, (double) f.spectra, (double) f.bodies, (double) f.scratch, (double) f.inputSpectra,
                             (double) f.sums, (double) f.merged, (double) f.history, responses, f.objects * object };
    const char* names[] = { "made", "spectra", "bodies", "scratch", "input", "sums", "merged", "history", "responses", "objects" };
    double rest = heap;
    for (size_t i = 0; i < std::size (items); ++i)
    {
        state.counters[std::string (names[i]) + "_MB"] = items[i] / MB;
        rest -= items[i];
    }
    state.counters["objects_n"] = f.objects;
    state.counters["spectra_held_MB"] = (double) loaded.spectraHeld / MB;
    state.counters["bodies_held_MB"] = (double) loaded.bodiesHeld / MB;
    state.counters["heard_n"] = heard;
    state.counters["cover"] = cover;
    state.counters["rest_MB"] = rest / MB;
    state.counters["heap_MB"] = heap / MB;
    state.counters["rss_MB"] = rss / MB;
    state.counters["plain_MB"] = plain / MB;
    if (plain > 0.0)
        state.counters["x_plain"] = heap / plain;
    state.SetLabel (rowName (row));
}
BENCHMARK (BM_PreparedMemory)
    ->ArgNames ({ "row", "rate" })
    ->ArgsProduct ({ { initRow, preDelayMs, preDelayBeats, timesInBeats, longReverb }, { 48000, 96000 } })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);

void BM_ManyInstances (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;
    static TempUserFolders folders ("lumiro-mem-bench", "LUMIRO_DATA_PATH");
    constexpr int wanted = 20;
    constexpr double heapLimit = 2560.0 * MB;
    double heap = 0.0, rss = 0.0;
    int made = 0;
    for (auto _ : state)
    {
        malloc_trim (0);
        const double heap0 = heapBytes(), rss0 = rssBytes();
        std::vector<std::unique_ptr<LumiroAudioProcessor>> instances;
        while ((int) instances.size() < wanted && heapBytes() - heap0 < heapLimit)
        {
            auto p = std::make_unique<LumiroAudioProcessor>();
            applyRow (*p, preDelayBeats);
            prepare (*p, 96000.0, 512);
            instances.push_back (std::move (p));
        }
        made = (int) instances.size();
        heap = heapBytes() - heap0;
        rss = rssBytes() - rss0;
    }
    state.counters["made"] = made;
    state.counters["heap_MB"] = heap / MB;
    state.counters["rss_MB"] = rss / MB;
    state.counters["heap_MB_for_20"] = made > 0 ? heap / MB * wanted / made : 0.0;
    state.SetLabel ("pre-delay in beats, 96 kHz, block 512");
}
BENCHMARK (BM_ManyInstances)->Iterations (1)->Unit (benchmark::kMillisecond);

double wallSeconds()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

void BM_Prepare (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;
    static TempUserFolders folders ("lumiro-mem-bench", "LUMIRO_DATA_PATH");
    const int which = (int) state.range (0);
    const double rate = which == 0 ? 96000.0 : 192000.0;
    const int block = which == 0 ? 512 : 1;
    double seconds = 0.0, cpu = 0.0, heap = 0.0;
    for (auto _ : state)
    {
        malloc_trim (0);
        const double heap0 = heapBytes();
        auto p = std::make_unique<LumiroAudioProcessor>();
        if (which == 0)
            applyRow (*p, preDelayBeats);
        else
            applyLongPreset (*p, which == 2);
        p->setRateAndBufferSizeDetails (rate, block);
        const double start = wallSeconds(), cpuStart = threadSeconds();
        p->prepareToPlay (rate, block);
        seconds = wallSeconds() - start;
        cpu = threadSeconds() - cpuStart;
        heap = heapBytes() - heap0;
    }
    state.counters["prepare_ms"] = seconds * 1000.0;
    state.counters["prepare_cpu_ms"] = cpu * 1000.0;
    state.counters["heap_MB"] = heap / MB;
    static const char* labels[] = { "pre-delay in beats, 96 kHz, block 512 (goal 200 ms)", "long preset, 192 kHz, block 1 (goal 1 s)",
                                    "long preset in beats, 192 kHz, block 1 (goal 1 s)" };
    state.SetLabel (labels[which]);
}
BENCHMARK (BM_Prepare)->DenseRange (0, 2)->Iterations (1)->Unit (benchmark::kMillisecond);

void BM_PrepareSweep (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;
    static TempUserFolders folders ("lumiro-mem-bench", "LUMIRO_DATA_PATH");
    const bool inBeats = state.range (0) != 0;
    constexpr double heapLimit = 3072.0 * MB;
    const double rates[] = { 8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000 };
    const int blocks[] = { 1, 3, 17, 64, 1024, 4096, 8192 };
    double worstHeap = 0.0, worstRss = 0.0, slowest = 0.0;
    double worstHeapRate = 0.0, worstHeapBlock = 0.0, worstRssRate = 0.0, worstRssBlock = 0.0;
    int steps = 0;
    bool stopped = false;
    for (auto _ : state)
    {
        malloc_trim (0);
        const double heap0 = heapBytes(), rss0 = rssBytes();
        auto swept = std::make_unique<LumiroAudioProcessor>();
        applyLongPreset (*swept, inBeats);
        for (const double rate : rates)
        {
            for (const int block : blocks)
            {
                const double start = wallSeconds();
                prepare (*swept, rate, block);
                slowest = std::max (slowest, wallSeconds() - start);
                const double heap = heapBytes() - heap0, rss = rssBytes() - rss0;

                malloc_trim (0);
                const double freshHeap0 = heapBytes(), freshRss0 = rssBytes();
                auto fresh = std::make_unique<LumiroAudioProcessor>();
                applyLongPreset (*fresh, inBeats);
                prepare (*fresh, rate, block);
                const double freshHeap = heapBytes() - freshHeap0, freshRss = rssBytes() - freshRss0;
                fresh.reset();
                malloc_trim (0);

                ++steps;
                if (heap / freshHeap > worstHeap)
                    worstHeap = heap / freshHeap, worstHeapRate = rate, worstHeapBlock = block;
                if (rss / freshRss > worstRss)
                    worstRss = rss / freshRss, worstRssRate = rate, worstRssBlock = block;
                if (heap > heapLimit)
                {
                    stopped = true;
                    break;
                }
            }
            if (stopped)
                break;
        }
    }
    state.counters["steps"] = steps;
    state.counters["worst_heap"] = worstHeap;
    state.counters["worst_heap_rate"] = worstHeapRate;
    state.counters["worst_heap_block"] = worstHeapBlock;
    state.counters["worst_rss"] = worstRss;
    state.counters["worst_rss_rate"] = worstRssRate;
    state.counters["worst_rss_block"] = worstRssBlock;
    state.counters["slowest_prepare_s"] = slowest;
    state.SetLabel (std::string (inBeats ? "long preset in beats" : "long preset") + (stopped ? ", stopped past 3 GB of heap" : ""));
}
BENCHMARK (BM_PrepareSweep)->DenseRange (0, 1)->Iterations (1)->Unit (benchmark::kMillisecond);

// CPU seconds of one second of noise bursts through the processor at (rate, 1024).
double secondOfAudio (LumiroAudioProcessor& p, double rate, long& position)
{
    constexpr int block = 1024;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    const double start = processSeconds();
    for (int k = 0; k < (int) (rate / block); ++k)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
            {
                const long t = position + i;
                buffer.setSample (c, i, (t % 24000) < 2400 ? 0.25f * (float) (((t * 7919 + c) % 2001) - 1000) / 1000.0f : 0.0f);
            }
        position += block;
        p.processBlock (buffer, midi);
    }
    return processSeconds() - start;
}

void BM_AfterTinyBlocks (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;
    static TempUserFolders folders ("lumiro-mem-bench", "LUMIRO_DATA_PATH");
    const bool longPreset = state.range (0) != 0;
    constexpr double rate = 48000.0;
    double ratio = 0.0, freshSecond = 0.0;
    for (auto _ : state)
    {
        auto made = [&] {
            auto p = std::make_unique<LumiroAudioProcessor>();
            if (longPreset)
                applyLongPreset (*p, false);
            return p;
        };
        auto tiny = made();
        prepare (*tiny, rate, 1);
        {
            juce::AudioBuffer<float> one (2, 1);
            juce::MidiBuffer midi;
            for (int k = 0; k < 4800; ++k)
            {
                one.setSample (0, 0, k % 480 == 0 ? 0.5f : 0.0f);
                one.setSample (1, 0, 0.0f);
                tiny->processBlock (one, midi);
            }
        }
        prepare (*tiny, rate, 1024);
        auto fresh = made();
        prepare (*fresh, rate, 1024);
        long tinyPosition = 0, freshPosition = 0;
        const int settle = longPreset ? 22 : 3; // the whole response rendered and loaded
        for (int k = 0; k < settle; ++k)
        {
            secondOfAudio (*tiny, rate, tinyPosition);
            secondOfAudio (*fresh, rate, freshPosition);
        }
        std::vector<double> a, b;
        for (int k = 0; k < 5; ++k)
        {
            a.push_back (secondOfAudio (*tiny, rate, tinyPosition));
            b.push_back (secondOfAudio (*fresh, rate, freshPosition));
        }
        std::sort (a.begin(), a.end());
        std::sort (b.begin(), b.end());
        ratio = a[2] / b[2];
        freshSecond = b[2];
    }
    state.counters["x_fresh"] = ratio;
    state.counters["fresh_ms_per_s"] = freshSecond * 1000.0;
    state.SetLabel (longPreset ? "long preset" : "Init");
}
BENCHMARK (BM_AfterTinyBlocks)->DenseRange (0, 1)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace
