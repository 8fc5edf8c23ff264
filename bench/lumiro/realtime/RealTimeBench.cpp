// The whole processor as a host drives it, block by block from the first block after
// prepareToPlay, through the events that make the engine re-plan, render and load segments:
//   tempo       pre-delay of 500 ms in beats; the host tempo steps 120 -> 5 -> 500 -> 60 bpm, each
//               step held until its plan is rendered and loaded (and half a second more)
//   start5      the same settings, the host at 5 bpm from the first block on
//   revtime     the Init preset, then its reverb time changed to 10 s
//   preset      the Init preset, then a long preset loaded (8 s, pre-delay 120 ms, every
//               per-segment effect on), then the Init preset again
//   automation  the reverb time automated by the host without pause (a sine between 1.5 and 6 s),
//               the host's changes written to the tree every 20 ms of audio, for 10 s
// per rate (48 and 96 kHz) and block size (32 ... 1024). Every configuration runs three times
// with the same blocks (the first run settles each step, the others repeat its block counts), and
// each block counts with the least CPU time (of the calling thread) it took in the three runs: a
// shared machine charges interrupts and contention to whatever thread runs, up to a few hundred
// microseconds at random, and the least of three is the block's own cost. Counters, over all of
// the audio thread's processBlock calls:
//   worst, p99  the longest block and the 99th percentile against the block's real time
//               (block / rate); the goal is 0.25
//   mean        the mean block against its real time
//   worst_raw   the longest block of any run, as measured
//   faults      minor and major page faults inside the blocks of all runs (getrusage of the thread;
//               the executable's code and read-only data mapped first)
//   allocs      heap allocations inside the blocks of all runs (this executable replaces malloc to
//               count them)
// Run it pinned to one core (taskset -c N). The message thread's work (tree edits, preset loads)
// runs between the blocks on the same thread and is not counted.
#include "bench/BenchSupport.h"
#include "tests/common/PageFaults.h"
#include "lumiro/LumiroAudioProcessor.h"
#include "lumiro/params/ReverbIds.h"
#include "lumiro/engine/ReverbEngineInspection.h"

#include "kesh/core/GlobalSettings.h"
#include "kesh/core/Identifiers.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// ---- allocation counting: every heap allocation of the thread while counting is on ----------------
namespace
{
thread_local bool countingAllocations = false;
thread_local long countedAllocations = 0;
inline void noteAllocation()
{
    if (countingAllocations)
        ++countedAllocations;
}
} // namespace

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);

void* malloc (size_t n)
{
    noteAllocation();
    return __libc_malloc (n);
}
void* calloc (size_t a, size_t b)
{
    noteAllocation();
    return __libc_calloc (a, b);
}
void* realloc (void* p, size_t n)
{
    noteAllocation();
    return __libc_realloc (p, n);
}
void* memalign (size_t a, size_t n)
{
    noteAllocation();
    return __libc_memalign (a, n);
}
void* aligned_alloc (size_t a, size_t n) { return memalign (a, n); }
int posix_memalign (void** out, size_t a, size_t n)
{
    void* p = memalign (a, n);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
void free (void* p) { __libc_free (p); }
}

namespace
{
namespace ids = kesh::ids;
using namespace benchsupport;

using testutil::mapProcessImage;
using testutil::threadPageFaults;

struct Tempo : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        return info;
    }
    double bpm = 120.0;
};

enum Scenario { tempoSteps, startAt5, reverbTimeChange, presetLoad, automation, numScenarios };
const char* scenarioName (int s)
{
    static const char* names[] = { "tempo 120-5-500-60, pre-delay in beats", "start at 5 bpm, pre-delay in beats",
                                   "reverb time 1.5 -> 10 s", "preset loads", "reverb time automated" };
    return names[s];
}

// The host: one processor, its play head, the blocks and their measurements.
struct Host
{
    Host (double r, int b) : rate (r), block (b), buffer (2, b)
    {
        p = std::make_unique<LumiroAudioProcessor>();
        p->setPlayHead (&head);
        auto layout = p->getBusesLayout();
        layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
        p->setBusesLayout (layout);
        times.reserve (1 << 20);
    }
    ~Host() { p->setPlayHead (nullptr); }

    void prepare()
    {
        p->setRateAndBufferSizeDetails (rate, block);
        p->prepareToPlay (rate, block);
    }

    const kesh::ReverbEngine& engine() const { return p->getReverbData().getEngine(); }

    // The engine has taken the tempo and the settings, rendered its plan and loaded every segment
    // (no load waiting).
    bool settled() const
    {
        const auto& e = engine();
        return inspect (e).getTempo() == head.bpm && ! e.controls().impulseResponseDirty.load() && inspect (e).isLoaded();
    }

    void run (double seconds, const std::function<void()>& betweenBlocks = {})
    {
        const long blocks = std::max (1L, std::lround (seconds * rate / block));
        for (long k = 0; k < blocks; ++k)
        {
            if (betweenBlocks)
                betweenBlocks();
            one();
        }
    }

    // Until settled (at most `limit` seconds), then `after` seconds more; a repeated run takes as
    // many blocks as the first one took.
    void untilSettled (double after, double limit = 60.0)
    {
        if (replay != nullptr && step < replay->size())
        {
            for (long k = 0; k < (*replay)[step]; ++k)
                one();
            ++step;
        }
        else
        {
            const long most = std::lround (limit * rate / block);
            long k = 0;
            for (; k < most && ! settled(); ++k)
                one();
            steps.push_back (k);
        }
        run (after);
    }

    void one()
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
            {
                const long t = position + i;
                buffer.setSample (c, i, (t % 24000) < 2400 ? 0.25f * (float) ((((t * 7919 + c * 104729) % 2001) - 1000) / 1000.0) : 0.0f);
            }
        position += block;
        const long faults0 = threadPageFaults();
        countedAllocations = 0;
        countingAllocations = true;
        const double t0 = threadSeconds();
        p->processBlock (buffer, midi);
        const double t1 = threadSeconds();
        countingAllocations = false;
        faults += threadPageFaults() - faults0;
        allocations += countedAllocations;
        times.push_back (t1 - t0);
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
    }

    double rate;
    int block;
    Tempo head;
    std::unique_ptr<LumiroAudioProcessor> p;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    long position = 0;
    std::vector<double> times;
    long faults = 0, allocations = 0;
    std::vector<long> steps;                   // blocks each untilSettled took
    const std::vector<long>* replay = nullptr; // the first run's, for a repeated run
    size_t step = 0;
};

// The long preset of the preset scenario, written once.
juce::File longPreset()
{
    static juce::File file;
    if (file == juce::File())
    {
        auto p = std::make_unique<LumiroAudioProcessor>();
        juce::ValueTree event (ReverbIds::changereverbtime);
        event.setProperty (ids::timems, 8000.0, nullptr);
        p->getGuiEvents().appendChild (event, nullptr);
        auto& params = p->getParams();
        params.setProperty (ReverbIds::predelayms, 120.0, nullptr);
        params.setProperty (ReverbIds::chorusenabled, true, nullptr);
        params.setProperty (ReverbIds::saturationenabled, true, nullptr);
        params.setProperty (ReverbIds::phasedistenabled, true, nullptr);
        file = kesh::getPresetsFolder().getChildFile ("RT Long.lmropreset");
        p->exportPluginData (file);
    }
    return file;
}

// One run of a scenario on a fresh host, from its prepare on.
void runScenario (Host& host, int scenario)
{
    const juce::File preset = scenario == presetLoad ? longPreset() : juce::File();
    const juce::File initPreset = kesh::getPresetsFolder().getChildFile ("Init.lmropreset");
    auto& params = host.p->getParams();
    if (scenario == tempoSteps || scenario == startAt5)
    {
        params.setProperty (ReverbIds::predelaybase, 2, nullptr);
        params.setProperty (ReverbIds::predelayms, 500.0, nullptr);
    }
    if (scenario == startAt5)
        host.head.bpm = 5.0;

    const double rate = host.rate;
    const int block = host.block;
    host.prepare();
    switch (scenario)
    {
        case tempoSteps:
            host.run (2.0);
            for (const double bpm : { 5.0, 500.0, 60.0 })
            {
                host.head.bpm = bpm;
                host.untilSettled (0.5);
            }
            break;
        case startAt5:
            host.untilSettled (0.5);
            break;
        case reverbTimeChange:
        {
            host.run (2.0);
            juce::ValueTree event (ReverbIds::changereverbtime);
            event.setProperty (ids::timems, 10000.0, nullptr);
            host.p->getGuiEvents().appendChild (event, nullptr);
            host.untilSettled (1.0);
            break;
        }
        case presetLoad:
            host.run (1.0);
            host.p->loadPresetFile (preset);
            host.untilSettled (1.0);
            host.p->loadPresetFile (initPreset);
            host.untilSettled (1.0);
            break;
        case automation:
        {
            auto* reverbTime = host.p->getHostParam (2);
            long k = 0;
            const long perPush = std::max (1L, std::lround (0.02 * rate / block));
            host.run (10.0, [&] {
                const double t = (double) k * block / rate;
                const double ms = 3750.0 - 2250.0 * std::cos (2.0 * 3.14159265358979 * t / 4.0);
                reverbTime->setValue (reverbTime->getRange().convertTo0to1 ((float) ms));
                if (++k % perPush == 0)
                    host.p->pushHostParameterChangesToPluginData();
            });
            break;
        }
        default:
            break;
    }
}

void BM_RealTime (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;
    static TempUserFolders folders ("lumiro-rt-bench", "LUMIRO_DATA_PATH");
    const int scenario = (int) state.range (0);
    const double rate = (double) state.range (1);
    const int block = (int) state.range (2);

    constexpr int runs = 3;
    std::vector<double> least;
    double worstRaw = 0.0;
    long faults = 0, allocations = 0;
    std::vector<long> firstSteps;
    mapProcessImage();
    for (int r = 0; r < runs; ++r)
    {
        // Memory freed by the runs before goes back to the system first, so that this run's
        // storage comes as fresh pages, as in a new process.
        malloc_trim (0);
        Host host (rate, block);
        if (r > 0)
            host.replay = &firstSteps;
        runScenario (host, scenario);
        if (r == 0)
        {
            firstSteps = host.steps;
            least = host.times;
        }
        for (size_t i = 0; i < host.times.size() && i < least.size(); ++i)
            least[i] = std::min (least[i], host.times[i]);
        for (double x : host.times)
            worstRaw = std::max (worstRaw, x);
        faults += host.faults;
        allocations += host.allocations;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize (least.data());

    auto& t = least;
    if (t.empty())
        return;
    const double budget = block / rate;
    double sum = 0.0;
    for (double x : t)
        sum += x;
    std::sort (t.begin(), t.end());
    state.counters["worst"] = t.back() / budget;
    state.counters["p99"] = t[std::min (t.size() - 1, (size_t) (0.99 * (double) t.size()))] / budget;
    state.counters["mean"] = sum / (double) t.size() / budget;
    state.counters["worst_raw"] = worstRaw / budget;
    state.counters["faults"] = (double) faults;
    state.counters["allocs"] = (double) allocations;
    state.counters["blocks"] = (double) t.size();
    state.SetLabel (scenarioName (scenario));
}
} // namespace

BENCHMARK (BM_RealTime)
    ->ArgNames ({ "scenario", "rate", "block" })
    ->ArgsProduct ({ { tempoSteps, startAt5, reverbTimeChange, presetLoad, automation }, { 48000, 96000 }, { 32, 64, 128, 512, 1024 } })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
