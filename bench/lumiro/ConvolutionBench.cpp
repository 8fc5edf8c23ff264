// Stereo convolution with a 10 s response at 48 kHz in 256-sample blocks: the reverb's
// convolvers against juce::dsp::Convolution and zita-convolver, measured in the same run.
//
// Every side runs with zero latency and is first checked: after a response's length of silence
// it convolves a train of impulses, and its output must equal the sum of the shifted, scaled
// responses (largest error below 1e-4 of the peak) from the first sample on. A side that fails
// is skipped with the error, so no figure comes from a convolver that does less work.
//
// Before the timed blocks every row runs one response length of input untimed (after the check's
// silence). Offline rows ("<side>") run blocks back to back, five repetitions; the time is the CPU time of
// the whole process (CLOCK_PROCESS_CPUTIME_ID around the run), so work on helper threads counts
// (zita-convolver runs its longer partitions on its own threads, JUCE loads on a background
// thread). Each block's wall time on the calling thread is recorded too. Paced rows ("<side>
// paced") sleep to each block's deadline (one block period apart, as a host's audio thread) for
// 3 s of audio: the block times of a convolver whose caches and helper threads go cold between
// blocks. After the runs a table gives per side the median CPU seconds per second of audio, its
// ratios to JUCE and to zita fast, and the p50 / p99 / max block times offline and paced.
//
// Sides:
//   fastconv           one FastConvFade per channel, 256-sample partitions, zero latency
//   bank               the render segment bank on the engine's segment plan for the response
//                      (convolution only: effects off, width 1, output all-pass bypassed)
//   juce               juce::dsp::Convolution, default (uniform)
//   juce non-uniform   juce::dsp::Convolution, non-uniform with a 4096-sample head
//   zita               zita-convolver, default options, 256-sample quantum, partitions 256 .. 8192
//   zita fast          the same with FFTW_MEASURE plans and vector mode
//
// Pin the run to one core (taskset -c N) to count helper threads as a host would see them;
// --benchmark_enable_random_interleaving=true interleaves the repetitions of the sides.
#include "ConvolutionAnchors.h"
#include "bench/BenchSupport.h"
#include "lumiro/engine/FastConvFade.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using benchsupport::median;
using benchsupport::percentile;

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr int kLength = 480000; // 10 s
constexpr int kInputLength = 1 << 16;
constexpr int kPacedBlocks = (int) (3.0 * kRate / kBlock);

struct Material : benchanchors::NoiseMaterial
{
    Material() : NoiseMaterial (kLength, kInputLength, 2024) {}
};

const Material& material()
{
    static const Material m;
    return m;
}

using Process = std::function<void (const float* const*, float* const*)>;

// ---- the check: zero latency and the convolution's output ---------------------------------------

// Largest error of the side's output against the exact sum of shifted responses, relative to the
// output's peak; runs silence first so that earlier input has died away.
double checkError (const Process& process)
{
    const Material& m = material();
    struct Impulse
    {
        int at;
        float gain;
    };
    const Impulse impulses[] = { { 0, 1.0f }, { 1, -0.5f }, { 777, 0.7f }, { 12345, -0.9f }, { 100003, 0.4f }, { 300001, 0.8f } };
    const int silence = (kLength / kBlock + 2) * kBlock;
    // Up to the middle of the last impulse's response (where it overlaps the earlier ones).
    const int total = silence + ((kLength / 2 + 300001) / kBlock + 1) * kBlock;
    std::vector<float> in[2], out[2];
    for (int c = 0; c < 2; ++c)
    {
        in[c].assign ((size_t) total, 0.0f);
        out[c].assign (in[c].size(), 0.0f);
        for (const Impulse& i : impulses)
            in[c][(size_t) (silence + i.at)] = c == 0 ? i.gain : -i.gain;
    }
    for (int pos = 0; pos < total; pos += kBlock)
    {
        const float* i[2] = { in[0].data() + pos, in[1].data() + pos };
        float* o[2] = { out[0].data() + pos, out[1].data() + pos };
        process (i, o);
    }
    double err = 0.0, peak = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < total - silence; ++n)
        {
            double ref = 0.0;
            for (const Impulse& i : impulses)
                if (n >= i.at && n - i.at < kLength)
                    ref += (double) (c == 0 ? i.gain : -i.gain) * m.response[c][(size_t) (n - i.at)];
            peak = std::max (peak, std::abs (ref));
            err = std::max (err, std::abs (ref - (double) out[c][(size_t) (silence + n)]));
        }
    return peak > 0.0 ? err / peak : 1.0;
}

// ---- the sides ---------------------------------------------------------------------------------

// A prepared side: its block function and what keeps it alive. Null process: preparing failed.
struct Side
{
    Process process;
    std::shared_ptr<void> owner;
    std::string error;
};

Side makeFastConv()
{
    const Material& m = material();
    struct State
    {
        kesh::FFTCache cache;
        std::unique_ptr<kesh::FastConvFade> conv[2];
    };
    auto s = std::make_shared<State>();
    for (int c = 0; c < 2; ++c)
    {
        s->conv[c] = std::make_unique<kesh::FastConvFade> (1, &s->cache);
        if (! s->conv[c]->prepare (kBlock, m.response[c].data(), kLength))
            return { {}, {}, "prepare failed" };
        s->conv[c]->setSampleRate (kRate);
    }
    auto* p = s.get();
    return { [p] (const float* const* in, float* const* out) {
                for (int c = 0; c < 2; ++c)
                    p->conv[c]->process (in[c], out[c], kBlock);
            },
             s, {} };
}

Side makeBank()
{
    const Material& m = material();
    auto bank = std::make_shared<kesh::RenderSegmentBank>();
    const float* response[2] = { m.response[0].data(), m.response[1].data() };
    benchanchors::preparePlainBank (*bank, response, kLength, kRate, kBlock);
    auto* b = bank.get();
    return { [b] (const float* const* in, float* const* out) {
                for (int c = 0; c < 2; ++c)
                    std::copy (in[c], in[c] + kBlock, out[c]);
                b->process (out, kBlock, nullptr, 0);
            },
             bank, {} };
}

Side makeJuce (int headSize)
{
    const Material& m = material();
    const float* response[2] = { m.response[0].data(), m.response[1].data() };
    const float* warm[2] = { m.input[0].data(), m.input[1].data() };
    auto conv = std::make_shared<benchanchors::JuceConvolver> (headSize);
    if (! conv->prepare (response, kLength, kRate, kBlock, warm))
        return { {}, {}, "impulse response not installed" };
    auto* c = conv.get();
    return { [c] (const float* const* in, float* const* out) { c->process (in, out); }, conv, {} };
}

#ifdef LUMIRO_BENCH_ZITA
Side makeZita (unsigned options)
{
    const Material& m = material();
    const float* response[2] = { m.response[0].data(), m.response[1].data() };
    const float* warm[2] = { m.input[0].data(), m.input[1].data() };
    Convproc* conv = benchanchors::runningZitaConvolver (response, kLength, kBlock, warm, kInputLength, kRate, options);
    if (conv == nullptr)
        return { {}, {}, "zita-convolver could not be configured" };
    return { [conv] (const float* const* in, float* const* out) { benchanchors::processZita (*conv, in, out, kBlock); },
             {}, {} };
}
#endif

struct SideInfo
{
    const char* name;
    std::function<Side()> make;
};

const std::vector<SideInfo>& sides()
{
    static const std::vector<SideInfo> s {
        { "fastconv", makeFastConv },
        { "bank", makeBank },
        { "juce", [] { return makeJuce (0); } },
        { "juce non-uniform", [] { return makeJuce (4096); } },
#ifdef LUMIRO_BENCH_ZITA
        { "zita", [] { return makeZita (0); } },
        { "zita fast", [] { return makeZita (benchanchors::zitaFastOptions); } },
#endif
    };
    return s;
}

// ---- measurements --------------------------------------------------------------------------------

struct Figures
{
    std::vector<double> cpuPerSecond; // one per offline repetition
    std::vector<float> blockMicros, pacedMicros;
    double pacedCpuPerSecond = 0.0;
    double error = -1.0;
};

std::map<std::string, Figures>& figures()
{
    static std::map<std::string, Figures> f;
    return f;
}

// Prepares and checks a side (once per benchmark run); false (the state skipped) on failure.
bool prepareChecked (benchmark::State& state, const SideInfo& info, Side& side)
{
    side = info.make();
    if (! side.process)
    {
        state.SkipWithError (side.error.c_str());
        return false;
    }
    Figures& f = figures()[info.name];
    if (f.error < 0.0)
        f.error = checkError (side.process);
    if (! (f.error < 1e-4))
    {
        state.SkipWithError (("output differs from the convolution (or is late): error " + std::to_string (f.error)).c_str());
        return false;
    }
    return true;
}

void runSide (benchmark::State& state, const SideInfo& info, bool paced)
{
    Side side;
    if (! prepareChecked (state, info, side))
        return;
    const Material& m = material();
    Figures& f = figures()[info.name];
    std::vector<float> buffer[2] = { std::vector<float> (kBlock), std::vector<float> (kBlock) };
    std::vector<float>& times = paced ? f.pacedMicros : f.blockMicros;
    size_t pos = 0;
    // One response length of input, untimed: the check left silence in every side's history,
    // which a convolver may skip; the timed blocks see the steady state of continuous input.
    for (int b = 0; b <= kLength / kBlock; ++b)
    {
        const float* in[2] = { m.input[0].data() + pos, m.input[1].data() + pos };
        float* out[2] = { buffer[0].data(), buffer[1].data() };
        side.process (in, out);
        pos = (pos + kBlock) % kInputLength;
    }
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (kBlock / kRate));
    auto deadline = Clock::now();
    const double cpuStart = benchsupport::processSeconds();
    int64_t blocks = 0;
    for (auto _ : state)
    {
        if (paced)
        {
            deadline += period;
            std::this_thread::sleep_until (deadline);
        }
        const float* in[2] = { m.input[0].data() + pos, m.input[1].data() + pos };
        float* out[2] = { buffer[0].data(), buffer[1].data() };
        const auto t0 = Clock::now();
        side.process (in, out);
        times.push_back ((float) std::chrono::duration<double, std::micro> (Clock::now() - t0).count());
        benchmark::DoNotOptimize (buffer[0].data());
        benchmark::DoNotOptimize (buffer[1].data());
        pos = (pos + kBlock) % kInputLength;
        ++blocks;
    }
    const double audio = (double) blocks * kBlock / kRate;
    if (audio > 0.0)
    {
        const double cpu = (benchsupport::processSeconds() - cpuStart) / audio;
        if (paced)
            f.pacedCpuPerSecond = cpu;
        else
            f.cpuPerSecond.push_back (cpu);
    }
    state.counters["error"] = f.error;
    state.SetItemsProcessed (state.iterations() * kBlock);
}

std::string rowName (const std::string& row) { return "convolution/" + row; }

void registerAll()
{
    for (const SideInfo& info : sides())
        benchmark::RegisterBenchmark (rowName (info.name).c_str(), [&info] (benchmark::State& s) { runSide (s, info, false); })
            ->MeasureProcessCPUTime()
            ->Unit (benchmark::kMicrosecond)
            ->MinTime (1.0)
            ->Repetitions (5)
            ->DisplayAggregatesOnly (true);
    for (const SideInfo& info : sides())
        benchmark::RegisterBenchmark (rowName (std::string (info.name) + " paced").c_str(),
                                      [&info] (benchmark::State& s) { runSide (s, info, true); })
            ->MeasureProcessCPUTime()
            ->Unit (benchmark::kMicrosecond)
            ->Iterations (kPacedBlocks);
}

} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    registerAll();
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();

    const auto cpu = [] (const char* side) {
        const auto it = figures().find (side);
        return it == figures().end() ? 0.0 : median (it->second.cpuPerSecond);
    };
    bool any = false;
    for (const auto& [name, f] : figures())
        any = any || ! f.cpuPerSecond.empty() || ! f.pacedMicros.empty();
    if (any)
    {
        const double juce = cpu ("juce"), zita = cpu ("zita fast");
        std::printf ("\nStereo, 10 s response at 48 kHz, 256-sample blocks (budget %.0f us), zero latency on every side\n"
                     "CPU: process CPU seconds per second of audio, median of the offline repetitions (all threads)\n"
                     "block times in us on the calling thread: offline (back to back) and paced (one block period apart)\n",
                     1e6 * kBlock / kRate);
        std::printf ("%-18s %9s %7s %7s %8s | %7s %7s %7s | %7s %7s %7s %9s\n", "side", "CPU s/s", "/JUCE", "/zitaF",
                     "error", "p50", "p99", "max", "pc p50", "pc p99", "pc max", "pc CPU");
        for (const SideInfo& info : sides())
        {
            const auto it = figures().find (info.name);
            if (it == figures().end())
                continue;
            const Figures& f = it->second;
            const double t = median (f.cpuPerSecond);
            std::printf ("%-18s %9.5f %7.3f %7.3f %8.1e | %7.1f %7.1f %7.1f | %7.1f %7.1f %7.1f %9.5f\n", info.name, t,
                         juce > 0.0 ? t / juce : 0.0, zita > 0.0 ? t / zita : 0.0, f.error, percentile (f.blockMicros, 0.5),
                         percentile (f.blockMicros, 0.99), percentile (f.blockMicros, 1.0),
                         percentile (f.pacedMicros, 0.5), percentile (f.pacedMicros, 0.99),
                         percentile (f.pacedMicros, 1.0), f.pacedCpuPerSecond);
        }
    }
    benchmark::Shutdown();
    return 0;
}
