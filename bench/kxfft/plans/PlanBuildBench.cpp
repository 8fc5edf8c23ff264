// KXFFT plan build time per instruction set: one real-FFT handle created and destroyed, for
// n = 128 .. 65536 (padding factor 1), and the sum over n = 64 .. 65536 that the engine pays
// when it prepares (one handle of every size). Runs on sse2, avx2 and avx512 (the sets this
// processor has); compare the avx2 sum with the sse2 sum.
#include "kxfft/kxfft.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace
{
const char* const kSets[] = { "sse2", "avx2", "avx512" };

bool chooseSet (benchmark::State& state, int set)
{
    kxfft_select_isa (kSets[set]);
    if (std::strcmp (kxfft_isa_name(), kSets[set]) != 0)
    {
        state.SkipWithError ("instruction set not available");
        return false;
    }
    state.SetLabel (kSets[set]);
    return true;
}

// args: set, n
void createDestroy (benchmark::State& state)
{
    if (! chooseSet (state, (int) state.range (0)))
        return;
    const int n = (int) state.range (1);
    for (auto _ : state)
    {
        kxfft_real* h = kxfft_real_create (n);
        benchmark::DoNotOptimize (h);
        kxfft_real_destroy (h);
    }
}

// args: set
void createDestroyEverySize (benchmark::State& state)
{
    if (! chooseSet (state, (int) state.range (0)))
        return;
    for (auto _ : state)
        for (int n = 64; n <= 65536; n *= 2)
        {
            kxfft_real* h = kxfft_real_create (n);
            benchmark::DoNotOptimize (h);
            kxfft_real_destroy (h);
        }
}
} // namespace

BENCHMARK (createDestroy)->ArgsProduct ({ { 0, 1, 2 }, benchmark::CreateRange (128, 65536, 2) })->Unit (benchmark::kMicrosecond);
BENCHMARK (createDestroyEverySize)->DenseRange (0, 2)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
