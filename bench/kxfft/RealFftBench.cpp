// KXFFT's real FFT, forward and inverse, for the sizes 64 .. 65536, against FFTW 3 in single
// precision (fftwf_plan_dft_r2c_1d / c2r_1d, FFTW_MEASURE) measured in the same run. After the
// runs a table gives the time ratio KXFFT/FFTW per size and direction (below 1: KXFFT faster).
//
// Both run with denormals flushed, as the plug-in's audio thread does. FFTW's c2r transform
// overwrites its input; the timing does not depend on the values, so the input is not restored.
#include "kxfft/kxfft.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <xmmintrin.h>
#include <pmmintrin.h>

#ifdef KXFFT_BENCH_FFTW
#include <fftw3.h>
#endif

namespace
{
constexpr int kMinSize = 64;
constexpr int kMaxSize = 65536;

float* alignedFloats (size_t n)
{
    void* p = std::aligned_alloc (64, ((n * sizeof (float) + 63) / 64) * 64);
    std::memset (p, 0, ((n * sizeof (float) + 63) / 64) * 64);
    return static_cast<float*> (p);
}

void fillRandom (float* x, size_t n)
{
    std::mt19937 rng (1234);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    for (size_t i = 0; i < n; ++i)
        x[i] = d (rng);
}

void flushDenormals()
{
    _MM_SET_FLUSH_ZERO_MODE (_MM_FLUSH_ZERO_ON);
    _MM_SET_DENORMALS_ZERO_MODE (_MM_DENORMALS_ZERO_ON);
}

void kxfftForward (benchmark::State& state)
{
    flushDenormals();
    const int n = (int) state.range (0);
    kxfft_real* h = kxfft_real_create (n);
    float *x = alignedFloats (n), *re = alignedFloats (n / 2 + 1), *im = alignedFloats (n / 2 + 1);
    fillRandom (x, n);
    for (auto _ : state)
    {
        kxfft_real_forward (h, x, re, im, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetLabel (kxfft_isa_name());
    kxfft_real_destroy (h);
    std::free (x), std::free (re), std::free (im);
}

void kxfftInverse (benchmark::State& state)
{
    flushDenormals();
    const int n = (int) state.range (0);
    kxfft_real* h = kxfft_real_create (n);
    float *x = alignedFloats (n), *re = alignedFloats (n / 2 + 1), *im = alignedFloats (n / 2 + 1);
    fillRandom (x, n);
    kxfft_real_forward (h, x, re, im, nullptr);
    for (auto _ : state)
    {
        kxfft_real_inverse (h, re, im, x, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetLabel (kxfft_isa_name());
    kxfft_real_destroy (h);
    std::free (x), std::free (re), std::free (im);
}


#ifdef KXFFT_BENCH_FFTW
void fftwForward (benchmark::State& state)
{
    flushDenormals();
    const int n = (int) state.range (0);
    float* x = fftwf_alloc_real (n);
    fftwf_complex* X = fftwf_alloc_complex (n / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d (n, x, X, FFTW_MEASURE);
    fillRandom (x, n);
    for (auto _ : state)
    {
        fftwf_execute (plan);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan (plan);
    fftwf_free (x);
    fftwf_free (X);
}

void fftwInverse (benchmark::State& state)
{
    flushDenormals();
    const int n = (int) state.range (0);
    float* x = fftwf_alloc_real (n);
    fftwf_complex* X = fftwf_alloc_complex (n / 2 + 1);
    fftwf_plan forward = fftwf_plan_dft_r2c_1d (n, x, X, FFTW_MEASURE);
    fftwf_plan plan = fftwf_plan_dft_c2r_1d (n, X, x, FFTW_MEASURE);
    fillRandom (x, n);
    fftwf_execute (forward);
    for (auto _ : state)
    {
        fftwf_execute (plan);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan (plan);
    fftwf_destroy_plan (forward);
    fftwf_free (x);
    fftwf_free (X);
}

#endif

// Registered size by size, KXFFT next to FFTW, so that both see the same machine load; each
// runs five times and the table takes the medians.
void registerAll()
{
    for (int n = kMinSize; n <= kMaxSize; n *= 2)
    {
        benchmark::RegisterBenchmark ("kxfftForward", kxfftForward)->Arg (n)->Repetitions (5)->DisplayAggregatesOnly (true);
#ifdef KXFFT_BENCH_FFTW
        benchmark::RegisterBenchmark ("fftwForward", fftwForward)->Arg (n)->Repetitions (5)->DisplayAggregatesOnly (true);
#endif
        benchmark::RegisterBenchmark ("kxfftInverse", kxfftInverse)->Arg (n)->Repetitions (5)->DisplayAggregatesOnly (true);
#ifdef KXFFT_BENCH_FFTW
        benchmark::RegisterBenchmark ("fftwInverse", fftwInverse)->Arg (n)->Repetitions (5)->DisplayAggregatesOnly (true);
#endif
    }
}

// Keeps the console output and remembers each benchmark's median time per iteration.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::pair<std::string, int>, double> times; // (function, size) -> ns

    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const Run& r : runs)
        {
            if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median" || r.error_occurred)
                continue;
            const std::string name = r.run_name.function_name + "/" + r.run_name.args;
            const size_t slash = name.find ('/');
            if (slash == std::string::npos)
                continue;
            const double ns = r.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier (benchmark::kNanosecond)
                              / benchmark::GetTimeUnitMultiplier (r.time_unit);
            times[{ name.substr (0, slash), std::atoi (name.c_str() + slash + 1) }] = ns;
        }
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

#ifdef KXFFT_BENCH_FFTW
    std::printf ("\nKXFFT (%s) / FFTW time ratio (below 1: KXFFT faster)\n", kxfft_isa_name());
    std::printf ("%8s %12s %12s %8s %12s %12s %8s\n", "n", "fwd KXFFT", "fwd FFTW", "ratio", "inv KXFFT", "inv FFTW",
                 "ratio");
    for (int n = kMinSize; n <= kMaxSize; n *= 2)
    {
        const auto get = [&] (const char* f) {
            const auto it = reporter.times.find ({ f, n });
            return it == reporter.times.end() ? 0.0 : it->second;
        };
        const double kf = get ("kxfftForward"), ff = get ("fftwForward"), ki = get ("kxfftInverse"),
                     fi = get ("fftwInverse");
        if (kf == 0 && ki == 0)
            continue;
        std::printf ("%8d %10.1fns %10.1fns %8.2f %10.1fns %10.1fns %8.2f\n", n, kf, ff, ff > 0 ? kf / ff : 0.0, ki,
                     fi, fi > 0 ? ki / fi : 0.0);
    }
#else
    std::printf ("\nFFTW 3 (libfftw3-dev) not found: no ratio table\n");
#endif
    benchmark::Shutdown();
    return 0;
}
