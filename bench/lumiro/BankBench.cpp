// The render segment bank on a 5 s and a 20 s stereo response at 48 kHz in 256-sample blocks,
// with its effects off and with every effect on, next to juce::dsp::Convolution and
// zita-convolver convolving the same responses in the same run.
//
// The bank's response is cut into the planner's chain of half-overlapping segments (parts
// windowed so that they add up to the response). Effects rows:
//   bank off          convolution only (and the modulated output all-pass)
//   bank on, sum      chorus, phase distortion, saturation and stereo on, their settings equal
//                     in every segment: they run once on the summed output
//   bank on, segments the same with settings that vary along the tail: every segment runs them
// Each row records the process CPU time over its iterations (helper threads included), five
// repetitions; the table at the end gives the median CPU seconds per second of audio and the
// ratios to JUCE (its default, uniform) and to zita-convolver with its fast options (FFTW_MEASURE
// plans, vector mode). The convolution alone, checked against the exact output, with block-time
// percentiles and paced runs, is in the convolution benchmark.
#include "ConvolutionAnchors.h"
#include "bench/BenchSupport.h"
#include "lumiro/engine/RenderSegmentBank.h"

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
constexpr int kInputLength = 1 << 16;

struct Material : benchanchors::NoiseMaterial
{
    explicit Material (double seconds) : NoiseMaterial ((int) (seconds * kRate), kInputLength, 77) {}
};

const Material& material (int seconds)
{
    static std::map<int, std::unique_ptr<Material>> cache;
    auto& m = cache[seconds];
    if (m == nullptr)
        m = std::make_unique<Material> ((double) seconds);
    return *m;
}

// CPU seconds per second of audio of every finished run of each row.
std::map<std::string, std::vector<double>>& results()
{
    static std::map<std::string, std::vector<double>> r;
    return r;
}

template <typename Process>
void runBlocks (benchmark::State& state, const Material& m, const std::string& row, Process&& process)
{
    std::vector<float> buffer[2] = { std::vector<float> (kBlock), std::vector<float> (kBlock) };
    size_t pos = 0;
    const double start = benchsupport::processSeconds();
    for (auto _ : state)
    {
        const float* in[2] = { m.input[0].data() + pos, m.input[1].data() + pos };
        float* out[2] = { buffer[0].data(), buffer[1].data() };
        process (in, out);
        benchmark::DoNotOptimize (buffer[0].data());
        benchmark::DoNotOptimize (buffer[1].data());
        pos = (pos + kBlock) % kInputLength;
    }
    const double audio = (double) state.iterations() * kBlock / kRate;
    if (audio > 0.0)
        results()[row].push_back ((benchsupport::processSeconds() - start) / audio);
    state.SetItemsProcessed (state.iterations() * kBlock);
}

// ---- the bank ----------------------------------------------------------------------------------------
enum class Effects { off, onSum, perSegment };

void loadPlan (kesh::RenderSegmentBank& bank, const Material& m)
{
    const float* response[2] = { m.response[0].data(), m.response[1].data() };
    benchanchors::loadEnginePlan (bank, response, (int) m.response[0].size(), kRate, kBlock);
}

void bankRow (benchmark::State& state, int seconds, Effects effects, const std::string& row)
{
    const Material& m = material (seconds);
    auto bank = std::make_unique<kesh::RenderSegmentBank>();
    bank->prepare (kRate, kBlock, 2);
    loadPlan (*bank, m);
    const bool on = effects != Effects::off;
    const bool constant = effects == Effects::onSum;
    kesh::SegmentSwitches& sw = bank->switches;
    sw.chorusEnabled = sw.phaseDistortionEnabled = sw.saturationEnabled = on;
    sw.chorusConstant = sw.phaseDistortionConstant = sw.saturationConstant = sw.stereoConstant = constant || ! on;
    for (int i = 0; i < bank->segmentCount; ++i)
    {
        kesh::SegmentParameters p;
        const float t = constant ? 0.0f : (float) i / (float) bank->segmentCount;
        p.widthHigh = 1.2f + 0.3f * t;
        p.widthLow = 0.3f + 0.2f * t;
        p.phaseDistortion = on ? 0.3f + 0.4f * t : 0.0f;
        p.fxMinFreq = 200.0f;
        p.fxMaxFreq = 6000.0f - 2000.0f * t;
        p.saturationGain = 12.0f + 10.0f * t;
        p.chorusRate = 1.0f + t;
        p.chorusDepth = 0.4f + 0.3f * t;
        bank->updateSegment (i, p);
    }
    const std::vector<int> none;
    runBlocks (state, m, row, [&] (const float* const* in, float* const* out) {
        for (int c = 0; c < 2; ++c)
            std::copy (in[c], in[c] + kBlock, out[c]);
        kesh::ChannelSpan spans[2] = { { out[0], kBlock }, { out[1], kBlock } };
        bank->process (spans, none);
    });
}

// ---- anchors --------------------------------------------------------------------------------------------
void juceRow (benchmark::State& state, int seconds, const std::string& row)
{
    const Material& m = material (seconds);
    const float* response[2] = { m.response[0].data(), m.response[1].data() };
    const float* warm[2] = { m.input[0].data(), m.input[1].data() };
    benchanchors::JuceConvolver conv;
    if (! conv.prepare (response, (int) m.response[0].size(), kRate, kBlock, warm))
    {
        state.SkipWithError ("impulse response not installed");
        return;
    }
    runBlocks (state, m, row, [&] (const float* const* in, float* const* out) { conv.process (in, out); });
}

#ifdef LUMIRO_BENCH_ZITA
void zitaRow (benchmark::State& state, int seconds, const std::string& row)
{
    const Material& m = material (seconds);
    const float* response[2] = { m.response[0].data(), m.response[1].data() };
    const float* warm[2] = { m.input[0].data(), m.input[1].data() };
    Convproc* conv = benchanchors::runningZitaConvolver (response, (int) m.response[0].size(), kBlock, warm, kInputLength,
                                                         kRate, benchanchors::zitaFastOptions);
    if (conv == nullptr)
    {
        state.SkipWithError ("zita-convolver could not be configured");
        return;
    }
    runBlocks (state, m, row, [&] (const float* const* in, float* const* out) {
        benchanchors::processZita (*conv, in, out, kBlock);
    });
}
#endif

const char* const kRows[] = { "bank off", "bank on, sum", "bank on, segments", "juce", "zita fast" };

std::string rowName (const char* row, int seconds)
{
    return std::string ("bank table/") + std::to_string (seconds) + " s/" + row;
}

// Prints the table once the benchmarks have run (at exit of the benchmark executable).
struct Table
{
    ~Table()
    {
        if (results().empty())
            return;
        std::printf ("\nRender segment bank, stereo at 48 kHz, 256-sample blocks: CPU seconds per second of "
                     "audio (process CPU time, all threads)\n");
        std::printf ("%-6s %-20s %12s %10s %10s\n", "IR", "row", "CPU s / s", "/ JUCE", "/ zita fast");
        for (int seconds : { 5, 20 })
        {
            const auto find = [&] (const char* row) {
                const auto it = results().find (rowName (row, seconds));
                return it == results().end() ? 0.0 : benchsupport::median (it->second);
            };
            const double juce = find ("juce"), zita = find ("zita fast");
            for (const char* row : kRows)
            {
                const double t = find (row);
                if (t > 0.0)
                    std::printf ("%-6s %-20s %12.5f %10.3f %10.3f\n", (std::to_string (seconds) + " s").c_str(), row, t,
                                 juce > 0.0 ? t / juce : 0.0, zita > 0.0 ? t / zita : 0.0);
            }
        }
    }
};

const bool registered = [] {
    results(); // made before the table, so it outlives the table's report
    static Table table;
    for (int seconds : { 5, 20 })
    {
        const auto add = [&] (const char* row, auto fn) {
            const std::string name = rowName (row, seconds);
            benchmark::RegisterBenchmark (name.c_str(), [fn, name] (benchmark::State& s) { fn (s, name); })
                ->MeasureProcessCPUTime()
                ->Unit (benchmark::kMicrosecond)
                ->MinTime (1.0)
                ->Repetitions (5)
                ->DisplayAggregatesOnly (true);
        };
        add ("bank off", [seconds] (benchmark::State& s, const std::string& n) { bankRow (s, seconds, Effects::off, n); });
        add ("bank on, sum", [seconds] (benchmark::State& s, const std::string& n) { bankRow (s, seconds, Effects::onSum, n); });
        add ("bank on, segments", [seconds] (benchmark::State& s, const std::string& n) { bankRow (s, seconds, Effects::perSegment, n); });
        add ("juce", [seconds] (benchmark::State& s, const std::string& n) { juceRow (s, seconds, n); });
#ifdef LUMIRO_BENCH_ZITA
        add ("zita fast", [seconds] (benchmark::State& s, const std::string& n) { zitaRow (s, seconds, n); });
#endif
    }
    return true;
}();
} // namespace
