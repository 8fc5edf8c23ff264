// Impulse-response synthesis of the reverb engine at 48 kHz, stereo:
//   synthesis/default  plan and render a whole 5 s response from the product's default envelopes
//                      (high cut sweeping over the first 1.5 s, both equalisers on, reflections
//                      at -6 dB): the goal is below 20 ms on one core
//   synthesis/plain    the same response without cut filters, equalisers and reflections (the
//                      noise, the windows and the end fade alone): the reference of the table
//   block/256          the engine's work in one 256-sample block while a response renders (384
//                      samples of response per block), segment bank excluded
//   automated/512      the whole engine with its convolving segment bank in 512-sample blocks
//                      while the reverb time is automated without pause (between 9 and 10 s; the
//                      engine re-plans every 0.2 s): block times over 20 s of audio, the worst
//                      block against the goal of a quarter of the block's real time (10.67 ms)
// The table printed at exit gives milliseconds per response, the ratio to the plain synthesis and to
// the 20 ms goal, and the block cost as a share of the block's real time.
#include "lumiro/engine/ReverbEngineInspection.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <map>
#include <string>
#include <vector>

namespace
{
using kesh::ReverbEngine;
using Points = std::vector<SplinePoint>;

constexpr double kRate = 48000.0;

Points constant (double v) { return { { 0.0, v, 2.0f, 0.0f } }; }
Points corners (std::initializer_list<std::pair<double, double>> pts)
{
    Points p;
    for (const auto& [t, v] : pts)
        p.push_back ({ t, v, 2.0f, 0.0f });
    return p;
}

// The product's default envelopes with the reverb time at 4.9 s (a 5 s response) or the one given.
void publishSettings (ReverbEngine& e, bool plain, double reverbMs = 4900.0)
{
    Points env[ReverbEngine::envelopeCount];
    env[ReverbEngine::volume] = corners ({ { 0, 0 }, { 39, 0 }, { 40, 0.79333 }, { reverbMs, 0 } });
    env[ReverbEngine::density] = corners ({ { 0, 0.25333 }, { 250, 1 } });
    env[ReverbEngine::lowCut] = constant (0);
    env[ReverbEngine::lowCutPoles] = constant (plain ? 0.0 : 0.26484);
    env[ReverbEngine::highCut] = corners ({ { 0, 0.88289 }, { 1500, 0.29430 } });
    env[ReverbEngine::highCutPoles] = constant (plain ? 0.0 : 0.26484);
    const double rest[] = { 0.41141, 0.575, 0.57262, 0.67718, 0.575, 0.57262, 0, 0.11711, 0.76578, 0.3,
                            0.30103, 0.5, 0.75, 0.16667, 0.5, 0.29430, 0.5 };
    for (int i = ReverbEngine::peqAFreq; i < ReverbEngine::envelopeCount; ++i)
        env[i] = constant (rest[i - ReverbEngine::peqAFreq]);

    kesh::ReverbEngineControls& controls = e.controls();
    kesh::ReverbImpulseResponseSnapshot& ir = controls.impulseResponseSettings.back();
    ir.reflectionsLevel = plain ? -60.0f : -6.0f;
    ir.roomSize = 10.0f;
    ir.reflectionsConfig = 1;
    ir.peqAEnabled = ir.peqBEnabled = ! plain;
    ir.preDelayMs = 2.92f;
    ir.noiseSeed = 1234;
    for (int i = 0; i < kesh::numImpulseResponseEnvelopes; ++i)
        ir.envelopes[(size_t) i].build (env[i]);
    controls.impulseResponseSettings.publish();
    controls.impulseResponseDirty = true;
    kesh::ReverbEffectSnapshot& fx = controls.effectSettings.back();
    for (int i = kesh::numImpulseResponseEnvelopes; i < ReverbEngine::envelopeCount; ++i)
        fx.envelopes[(size_t) (i - kesh::numImpulseResponseEnvelopes)].build (env[i]);
    controls.effectSettings.publish();
    controls.effectsDirty = true;
}

// Milliseconds per iteration of each row, measured around the timed loop; the table prints at
// exit of the benchmark executable (after every row has run).
std::map<std::string, double>& results()
{
    static std::map<std::string, double> r;
    return r;
}

struct Table
{
    ~Table()
    {
        auto& r = results();
        if (r.empty())
            return;
        const double plain = r.count ("synthesis/plain") ? r["synthesis/plain"] : 0.0;
        std::printf ("\nReverb engine, 48 kHz stereo\n%-22s %12s %10s %10s\n", "row", "ms", "x plain", "x goal");
        for (const char* name : { "synthesis/default", "synthesis/plain" })
            if (r.count (name))
                std::printf ("%-22s %12.3f %10.2f %10.2f\n", name, r[name], plain > 0.0 ? r[name] / plain : 0.0,
                             r[name] / 20.0);
        if (r.count ("block/256"))
            std::printf ("%-22s %12.4f   %.2f %% of the block's real time (5.333 ms)\n", "block/256", r["block/256"],
                         100.0 * r["block/256"] / (256.0 / kRate * 1000.0));
        if (r.count ("automated/512 max"))
        {
            const double budget = 512.0 / kRate * 1000.0;
            std::printf ("%-22s p50 %.3f ms, p99 %.3f ms, max %.3f ms = %.2f of the block's real time (%.2f ms; goal 0.25)\n",
                         "automated/512", r["automated/512 p50"], r["automated/512 p99"], r["automated/512 max"],
                         r["automated/512 max"] / budget, budget);
        }
    }
};

// The table prints once, at exit, after every row that ran.
void printTableAtExit()
{
    static Table table;
}

void record (const char* name, std::chrono::steady_clock::duration total, int64_t iterations, double paused = 0.0)
{
    results()[name] = (std::chrono::duration<double, std::milli> (total).count() - paused) / (double) std::max<int64_t> (iterations, 1);
    printTableAtExit();
}

void BM_Synthesis (benchmark::State& state)
{
    const bool plain = state.range (0) != 0;
    ReverbEngine engine (std::make_unique<kesh::SilentSegmentBank>());
    // (nothing loads the responses into a bank here, so none would go back to the store's ring
    // and rendering would wait for room for ever: every response is kept instead)
    inspect (engine).keepFinishedResponses();
    publishSettings (engine, plain);
    engine.prepare (kRate, 512, 2);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        engine.controls().impulseResponseDirty = true; // the same record again: a full re-plan
        engine.pullImpulseResponseSettings();
        inspect (engine).planSegments();
        while (! inspect (engine).isResponseComplete())
            inspect (engine).renderImpulseResponseStereo (768);
        const kesh::SegmentPlan& last = inspect (engine).getSegmentPlan (inspect (engine).getSegmentCount() - 1);
        benchmark::DoNotOptimize (last.rendered[0].data);
    }
    record (plain ? "synthesis/plain" : "synthesis/default", std::chrono::steady_clock::now() - start, state.iterations());
    state.counters["response_s"] = inspect (engine).getTotalLength() / kRate;
    state.SetLabel (plain ? "plain" : "default");
}
BENCHMARK (BM_Synthesis)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->MinTime (1.0);

void BM_BlockRender (benchmark::State& state)
{
    const int block = (int) state.range (0);
    ReverbEngine engine (std::make_unique<kesh::SilentSegmentBank>());
    inspect (engine).keepFinishedResponses(); // (as for the synthesis: no load frees the ring)
    publishSettings (engine, false);
    engine.prepare (kRate, block, 2);
    juce::AudioBuffer<float> buffer (2, block);
    const std::vector<int> none;
    double planMs = 0.0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        if (inspect (engine).isResponseComplete())
        {
            state.PauseTiming();
            const auto t0 = std::chrono::steady_clock::now();
            engine.controls().impulseResponseDirty = true;
            engine.pullImpulseResponseSettings();
            inspect (engine).planSegments();
            planMs += std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
            state.ResumeTiming();
        }
        engine.process (buffer, false, none, -1);
    }
    record ("block/256", std::chrono::steady_clock::now() - start, state.iterations(), planMs);
}
BENCHMARK (BM_BlockRender)->Arg (256)->Unit (benchmark::kMicrosecond)->MinTime (1.0);

// The reverb time automated without pause: new settings before every block (outside the timed
// call), so the engine re-plans as often as it allows (every 0.2 s) and renders, loads and
// crossfades segments all the time. One iteration is one block; the table gets the block-time
// percentiles and the worst block.
void BM_AutomatedReverbTime (benchmark::State& state)
{
    const int block = (int) state.range (0);
    ReverbEngine engine;
    publishSettings (engine, false, 10000.0);
    engine.prepare (kRate, block, 2);
    juce::AudioBuffer<float> buffer (2, block);
    std::mt19937 rng (5);
    std::normal_distribution<float> noise (0.0f, 0.2f);
    const std::vector<int> none;
    std::vector<double> ms;
    ms.reserve ((size_t) state.max_iterations);
    int64_t n = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const double t = (double) n * block / kRate;
        publishSettings (engine, false, 9500.0 + 500.0 * std::sin (2.0 * 3.14159265358979 * t / 3.0));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, (n * block + i) % 24000 < 4800 ? noise (rng) : 0.0f);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        engine.process (buffer, false, none, -1);
        ms.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        ++n;
    }
    if (ms.empty())
        return;
    std::sort (ms.begin(), ms.end());
    const auto at = [&] (double p) { return ms[std::min (ms.size() - 1, (size_t) (p * (double) ms.size()))]; };
    results()["automated/512 p50"] = at (0.5);
    results()["automated/512 p99"] = at (0.99);
    results()["automated/512 max"] = ms.back();
    state.counters["p99_ms"] = at (0.99);
    state.counters["max_ms"] = ms.back();
    printTableAtExit();
}
BENCHMARK (BM_AutomatedReverbTime)->Arg (512)->Iterations ((int64_t) (20.0 * kRate / 512))->Unit (benchmark::kMicrosecond);

} // namespace
