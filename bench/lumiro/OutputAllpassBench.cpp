// The bank's modulated output all-pass alone (eight ramped sections redesigned every 32 samples),
// stereo noise at 48 kHz in host blocks of 64, 256 and 1024 samples: CPU seconds per second of
// audio (the counter "cpu s/s"), a part of the "bank defaults" row of the steady bank benchmark
// that this isolates.
#include "lumiro/engine/ModulatedAllpassCascade.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
void outputAllpass (benchmark::State& state)
{
    const int block = (int) state.range (0);
    constexpr double rate = 48000.0;
    kesh::ModulatedAllpassCascade allpass;
    allpass.seed (7);
    allpass.prepare (rate);
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> input (1 << 14);
    for (float& x : input)
        x = noise (rng);
    std::vector<float> l ((size_t) block), r ((size_t) block);
    size_t at = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < block; ++i)
        {
            l[(size_t) i] = input[(at + (size_t) i) % input.size()];
            r[(size_t) i] = input[(at + (size_t) i + 5000) % input.size()];
        }
        at = (at + (size_t) block) % input.size();
        float* ch[2] = { l.data(), r.data() };
        allpass.process (ch, block, 2);
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
    }
    state.counters["cpu s/s"] = benchmark::Counter ((double) block / rate,
                                                    benchmark::Counter::kIsIterationInvariantRate
                                                        | benchmark::Counter::kInvert);
}
BENCHMARK (outputAllpass)->Name ("output allpass")->Arg (64)->Arg (256)->Arg (1024);
} // namespace
