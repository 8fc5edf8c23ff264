// Stereo convolution with a 10 s response at 48 kHz in 256-sample blocks: FastConvFade against
// juce::dsp::Convolution and zita-convolver, measured in the same run.
//
// One iteration convolves one stereo block; the time is the CPU time of the whole process, so
// that work done on helper threads (zita-convolver runs its longer partitions on its own
// threads, JUCE loads on a background thread) is counted. After the runs a table gives the CPU
// seconds per second of audio and the ratios to JUCE and to zita (below 1: FastConvFade cheaper).
//
// Rows:
//   fastconv zero latency    one FastConvFade per channel, zero latency, 256-sample partitions
//   fastconv one block late  the same with one partition of latency
//   fastconv segmented       the response cut into segments whose partitions double from 256 to
//                            16384, each segment a FastConvFade (the head zero latency, the rest
//                            one partition late with the input delayed to match), as the reverb
//                            engine lays out its segments
//   juce                     juce::dsp::Convolution, default (uniform, zero latency)
//   zita                     zita-convolver, 256-sample quantum, partitions 256 .. 8192
#include "ConvolutionAnchors.h"
#include "lumiro/engine/FastConvFade.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr int kLength = 480000; // 10 s
constexpr int kInputLength = 1 << 16;

struct Material
{
    std::vector<float> response[2];
    std::vector<float> input[2];

    Material()
    {
        std::mt19937 rng (2024);
        std::uniform_real_distribution<float> d (-1.0f, 1.0f);
        for (int c = 0; c < 2; ++c)
        {
            response[c].resize (kLength);
            for (int i = 0; i < kLength; ++i)
                response[c][(size_t) i] = 0.05f * d (rng) * (float) std::exp (-6.9 * i / (double) kLength);
            input[c].resize (kInputLength);
            for (auto& s : input[c])
                s = 0.5f * d (rng);
        }
    }
};

const Material& material()
{
    static const Material m;
    return m;
}

// Runs the loop: process(in[2], out[2]) once per iteration, cycling through the input.
template <typename Process>
void runBlocks (benchmark::State& state, Process&& process)
{
    const Material& m = material();
    std::vector<float> out[2] = { std::vector<float> (kBlock), std::vector<float> (kBlock) };
    size_t pos = 0;
    for (auto _ : state)
    {
        const float* in[2] = { m.input[0].data() + pos, m.input[1].data() + pos };
        float* o[2] = { out[0].data(), out[1].data() };
        process (in, o);
        benchmark::DoNotOptimize (out[0].data());
        benchmark::DoNotOptimize (out[1].data());
        pos = (pos + kBlock) % kInputLength;
    }
    state.SetItemsProcessed (state.iterations() * kBlock);
}

// ---- FastConvFade -------------------------------------------------------------------------------

void fastConv (benchmark::State& state, int mode)
{
    const Material& m = material();
    kesh::FFTCache cache;
    std::unique_ptr<kesh::FastConvFade> conv[2];
    for (int c = 0; c < 2; ++c)
    {
        conv[c] = std::make_unique<kesh::FastConvFade> (mode, &cache);
        if (! conv[c]->prepare (kBlock, m.response[c].data(), kLength))
        {
            state.SkipWithError ("prepare failed");
            return;
        }
        conv[c]->setSampleRate (kRate);
    }
    runBlocks (state, [&] (const float* const* in, float* const* out) {
        for (int c = 0; c < 2; ++c)
            conv[c]->process (in[c], out[c], kBlock);
    });
}

// Non-uniform layout from uniform pieces: segment k covers response samples [start, end) with
// partitions of P; a delayed-mode segment reads its input start - P samples late.
class SegmentedConvolver
{
public:
    struct Segment
    {
        int start, end, partition;
    };

    bool prepare (const float* response, int length, kesh::FFTCache& cache)
    {
        const Segment layout[] = { { 0, 2048, 256 },       { 2048, 4096, 1024 },   { 4096, 8192, 2048 },
                                   { 8192, 16384, 4096 },  { 16384, 32768, 8192 }, { 32768, length, 16384 } };
        int maxDelay = 0;
        for (const Segment& s : layout)
        {
            if (s.start >= length)
                break;
            const int end = std::min (s.end, length);
            const bool head = s.start == 0;
            auto conv = std::make_unique<kesh::FastConvFade> (head ? 1 : 0, &cache);
            // Stagger the block work of the long partitions over the host blocks.
            const int fill = head ? 0 : (int) (parts.size() * 5 * kBlock) % s.partition;
            if (! conv->prepare (head ? kBlock : s.partition, response + s.start, end - s.start, fill))
                return false;
            conv->setSampleRate (kRate);
            const int delay = head ? 0 : s.start - s.partition;
            maxDelay = std::max (maxDelay, delay);
            parts.push_back ({ std::move (conv), delay });
        }
        int size = 1;
        while (size < maxDelay + kBlock + 1)
            size <<= 1;
        history.assign ((size_t) size, 0.0f);
        mask = size - 1;
        scratchIn.resize (kBlock);
        scratchOut.resize (kBlock);
        return true;
    }

    void process (const float* in, float* out, int n)
    {
        for (int i = 0; i < n; ++i)
            history[(size_t) ((writePos + i) & mask)] = in[i];
        std::fill (out, out + n, 0.0f);
        for (auto& p : parts)
        {
            for (int i = 0; i < n; ++i)
                scratchIn[(size_t) i] = history[(size_t) ((writePos + i - p.delay) & mask)];
            p.conv->process (scratchIn.data(), scratchOut.data(), n);
            for (int i = 0; i < n; ++i)
                out[i] += scratchOut[(size_t) i];
        }
        writePos = (writePos + n) & mask;
    }

private:
    struct Part
    {
        std::unique_ptr<kesh::FastConvFade> conv;
        int delay;
    };
    std::vector<Part> parts;
    std::vector<float> history, scratchIn, scratchOut;
    int mask = 0, writePos = 0;
};

// The segmented layout must give the uniform convolver's output: checked over 1.5 s of input.
bool segmentedMatchesUniform (const Material& m, kesh::FFTCache& cache)
{
    SegmentedConvolver segmented;
    kesh::FastConvFade uniform (1, &cache);
    if (! segmented.prepare (m.response[0].data(), kLength, cache)
        || ! uniform.prepare (kBlock, m.response[0].data(), kLength))
        return false;
    std::vector<float> a (kBlock), b (kBlock);
    double err = 0.0, ref = 0.0;
    for (int pos = 0; pos < 72000; pos += kBlock)
    {
        const float* in = m.input[0].data() + pos % kInputLength;
        segmented.process (in, a.data(), kBlock);
        uniform.process (in, b.data(), kBlock);
        for (int i = 0; i < kBlock; ++i)
        {
            err += (double) (a[(size_t) i] - b[(size_t) i]) * (a[(size_t) i] - b[(size_t) i]);
            ref += (double) b[(size_t) i] * b[(size_t) i];
        }
    }
    return ref > 0.0 && std::sqrt (err / ref) < 1e-4;
}

void fastConvSegmented (benchmark::State& state)
{
    const Material& m = material();
    kesh::FFTCache cache;
    SegmentedConvolver conv[2];
    for (int c = 0; c < 2; ++c)
        if (! conv[c].prepare (m.response[c].data(), kLength, cache))
        {
            state.SkipWithError ("prepare failed");
            return;
        }
    if (! segmentedMatchesUniform (m, cache))
    {
        state.SkipWithError ("segmented output differs from the uniform convolver's");
        return;
    }
    runBlocks (state, [&] (const float* const* in, float* const* out) {
        for (int c = 0; c < 2; ++c)
            conv[c].process (in[c], out[c], kBlock);
    });
}

// ---- juce::dsp::Convolution and zita-convolver ----------------------------------------------------

void juceConvolution (benchmark::State& state)
{
    const Material& m = material();
    const float* response[2] = { m.response[0].data(), m.response[1].data() };
    const float* warm[2] = { m.input[0].data(), m.input[1].data() };
    benchanchors::JuceConvolver conv;
    if (! conv.prepare (response, kLength, kRate, kBlock, warm))
    {
        state.SkipWithError ("impulse response not installed");
        return;
    }
    runBlocks (state, [&] (const float* const* in, float* const* out) { conv.process (in, out); });
}

#ifdef LUMIRO_BENCH_ZITA
void zitaConvolver (benchmark::State& state)
{
    const Material& m = material();
    const float* response[2] = { m.response[0].data(), m.response[1].data() };
    const float* warm[2] = { m.input[0].data(), m.input[1].data() };
    Convproc* conv = benchanchors::runningZitaConvolver (response, kLength, kBlock, warm, kInputLength, kRate);
    if (conv == nullptr)
    {
        state.SkipWithError ("zita-convolver could not be configured");
        return;
    }
    runBlocks (state, [&] (const float* const* in, float* const* out) {
        benchanchors::processZita (*conv, in, out, kBlock);
    });
}
#endif

std::string rowName (const char* row) { return std::string ("convolution/") + row; }

void registerAll()
{
    const auto add = [] (const char* row, auto fn) {
        benchmark::RegisterBenchmark (rowName (row).c_str(), fn)
            ->MeasureProcessCPUTime()
            ->Unit (benchmark::kMicrosecond)
            ->MinTime (1.0)
            ->Repetitions (5)
            ->DisplayAggregatesOnly (true);
    };
    add ("fastconv zero latency", [] (benchmark::State& s) { fastConv (s, 1); });
    add ("fastconv one block late", [] (benchmark::State& s) { fastConv (s, 0); });
    add ("fastconv segmented", fastConvSegmented);
    add ("juce", juceConvolution);
#ifdef LUMIRO_BENCH_ZITA
    add ("zita", zitaConvolver);
#endif
}

// Keeps the console output and each benchmark's median CPU time per block.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> cpuPerBlock; // seconds

    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median" && ! r.error_occurred)
                cpuPerBlock[r.run_name.function_name] = r.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier (r.time_unit);
    }
};
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    registerAll();
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    const double blocksPerSecond = kRate / kBlock;
    const auto perSecond = [&] (const char* row) {
        const auto it = reporter.cpuPerBlock.find (rowName (row));
        return it == reporter.cpuPerBlock.end() ? 0.0 : it->second * blocksPerSecond;
    };
    const char* rows[] = { "fastconv zero latency", "fastconv one block late", "fastconv segmented", "juce", "zita" };
    if (std::none_of (std::begin (rows), std::end (rows), [&] (const char* r) { return perSecond (r) > 0.0; }))
    {
        benchmark::Shutdown();
        return 0; // the convolution rows were filtered out
    }
    const double juce = perSecond ("juce"), zita = perSecond ("zita");
    std::printf ("\nStereo, 10 s response at 48 kHz, 256-sample blocks: CPU seconds per second of audio "
                 "(medians of 5; all threads)\n");
    std::printf ("%-26s %14s %10s %10s\n", "convolver", "CPU s / s", "/ JUCE", "/ zita");
    for (const char* name : rows)
    {
        const double t = perSecond (name);
        if (t <= 0.0)
            continue;
        std::printf ("%-26s %14.5f %10.3f %10.3f\n", name, t, juce > 0 ? t / juce : 0.0, zita > 0 ? t / zita : 0.0);
    }
    benchmark::Shutdown();
    return 0;
}
