// KXFFT's real FFT, forward and inverse, on every instruction set the processor has, next to
// FFTW 3 in single precision (fftwf_plan_dft_r2c_1d / c2r_1d, FFTW_MEASURE) measured in the same
// run: n = 128 .. 65536, then 2^17 .. 2^20 as a second table. Each KXFFT benchmark selects its
// set by name before it creates its handle (a handle keeps its set). The process is pinned to
// one core (KXFFT_BENCH_CPU, or the core it starts on); each benchmark runs five times and the
// tables take the medians of the CPU time: per size the times, the ratio of each set to FFTW
// (below 1: KXFFT faster), the speed-up of avx2 over sse2 (above 1: avx2 faster), whether the
// AVX2 goals are met (avx2/FFTW at most 0.8 up to 8192 points and 1.0 up to 65536, sse2/avx2 at
// least 1.5 up to 4096 points) and, on AVX-512 processors, the speed-up of avx512 (plan B at 128 and
// 256 points, plan A from 512) over avx2 (above 1: avx512 faster).
//
// Third table (informational): the complex FFT on split arrays, forward, n = 64 .. 65536, each
// set against FFTW's split-array guru transform (fftwf_plan_guru_split_dft, FFTW_MEASURE), and
// on AVX-512 processors the speed-up of avx512 over avx2 (above 1: avx512 faster).
//
// Fourth table (informational): the cosine synthesis (n/2 + 1 coefficients to n samples), n = 64
// .. 65536, each set against its own real inverse of the same size (the synthesis is the real
// inverse of re = c, im = 0; below 1: the synthesis is faster), and on AVX-512 processors the
// speed-up of avx512 over avx2 (above 1: avx512 faster).
//
// Both run with denormals flushed, as the plug-in's audio thread does. FFTW's c2r transform
// overwrites its input; the timing does not depend on the values, so the input is not restored.
// Debian's single-precision FFTW carries SSE2 and AVX codelets (no FMA or AVX2 ones).
#include "kxfft/kxfft.h"

#include <benchmark/benchmark.h>

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>
#include <xmmintrin.h>
#include <pmmintrin.h>

#ifdef KXFFT_BENCH_FFTW
#include <fftw3.h>
#endif

namespace
{
constexpr int kMinSize = 128;
constexpr int kMidSize = 65536;  // last size of the first table
constexpr int kMaxSize = 1 << 20;
constexpr int kComplexMin = 64;  // first size of the complex table
constexpr int kCosineMin = 64;   // first size of the cosine table

const char* const kSets[] = { "sse2", "avx2", "avx512" };
std::vector<std::string> availableSets; // the sets the processor has, in kSets order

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

// A handle of n points on the named set (selected before the creation; the handle keeps it).
kxfft_real* createOn (const std::string& set, int n)
{
    kxfft_select_isa (set.c_str());
    kxfft_real* h = kxfft_real_create (n);
    kxfft_select_isa (nullptr);
    return h;
}

void kxfftForward (benchmark::State& state, std::string set)
{
    flushDenormals();
    const int n = (int) state.range (0);
    kxfft_real* h = createOn (set, n);
    float *x = alignedFloats (n), *re = alignedFloats (n / 2 + 1), *im = alignedFloats (n / 2 + 1);
    fillRandom (x, n);
    for (auto _ : state)
    {
        kxfft_real_forward (h, x, re, im, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetLabel (set);
    kxfft_real_destroy (h);
    std::free (x), std::free (re), std::free (im);
}

void kxfftInverse (benchmark::State& state, std::string set)
{
    flushDenormals();
    const int n = (int) state.range (0);
    kxfft_real* h = createOn (set, n);
    float *x = alignedFloats (n), *re = alignedFloats (n / 2 + 1), *im = alignedFloats (n / 2 + 1);
    fillRandom (x, n);
    kxfft_real_forward (h, x, re, im, nullptr);
    for (auto _ : state)
    {
        kxfft_real_inverse (h, re, im, x, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetLabel (set);
    kxfft_real_destroy (h);
    std::free (x), std::free (re), std::free (im);
}

void kxfftComplex (benchmark::State& state, std::string set)
{
    flushDenormals();
    const int n = (int) state.range (0);
    kxfft_select_isa (set.c_str());
    kxfft_complex* h = kxfft_complex_create (n);
    kxfft_select_isa (nullptr);
    float *re = alignedFloats (n), *im = alignedFloats (n), *xr = alignedFloats (n), *xi = alignedFloats (n);
    fillRandom (re, n);
    fillRandom (im, n);
    for (auto _ : state)
    {
        kxfft_complex_forward (h, re, im, xr, xi);
        benchmark::ClobberMemory();
    }
    state.SetLabel (set);
    kxfft_complex_destroy (h);
    std::free (re), std::free (im), std::free (xr), std::free (xi);
}

void kxfftCosine (benchmark::State& state, std::string set)
{
    flushDenormals();
    const int n = (int) state.range (0);
    kxfft_select_isa (set.c_str());
    kxfft_cos* h = kxfft_cos_create (n);
    kxfft_select_isa (nullptr);
    float *c = alignedFloats (n / 2 + 1), *x = alignedFloats (n);
    fillRandom (c, n / 2 + 1);
    for (auto _ : state)
    {
        kxfft_cos_execute (h, c, x);
        benchmark::ClobberMemory();
    }
    state.SetLabel (set);
    kxfft_cos_destroy (h);
    std::free (c), std::free (x);
}

#ifdef KXFFT_BENCH_FFTW
void fftwComplex (benchmark::State& state)
{
    flushDenormals();
    const int n = (int) state.range (0);
    float *re = fftwf_alloc_real (n), *im = fftwf_alloc_real (n), *xr = fftwf_alloc_real (n), *xi = fftwf_alloc_real (n);
    fftwf_iodim dim { n, 1, 1 };
    fftwf_plan plan = fftwf_plan_guru_split_dft (1, &dim, 0, nullptr, re, im, xr, xi, FFTW_MEASURE);
    fillRandom (re, n);
    fillRandom (im, n);
    for (auto _ : state)
    {
        fftwf_execute (plan);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan (plan);
    fftwf_free (re), fftwf_free (im), fftwf_free (xr), fftwf_free (xi);
}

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

// Registered size by size, every set next to FFTW, so that all see the same machine load.
void registerAll()
{
    for (const char* set : kSets)
    {
        kxfft_select_isa (set);
        if (std::strcmp (kxfft_isa_name(), set) == 0)
            availableSets.emplace_back (set);
    }
    kxfft_select_isa (nullptr);
    const auto add = [] (const std::string& name, auto fn, int n, auto... args) {
        benchmark::RegisterBenchmark (name.c_str(), fn, args...)
            ->Arg (n)
            ->Repetitions (5)
            ->DisplayAggregatesOnly (true)
            ->Unit (benchmark::kNanosecond);
    };
    for (int n = kComplexMin; n <= kMidSize; n *= 2)
    {
        for (const std::string& set : availableSets)
            add (set + "Complex", kxfftComplex, n, set);
#ifdef KXFFT_BENCH_FFTW
        add ("fftwComplex", fftwComplex, n);
#endif
    }
    for (int n = kCosineMin; n <= kMidSize; n *= 2)
        for (const std::string& set : availableSets)
        {
            add (set + "Cosine", kxfftCosine, n, set);
            if (n < kMinSize) // the larger inverses are in the real FFT's rows
                add (set + "Inverse", kxfftInverse, n, set);
        }
    for (int n = kMinSize; n <= kMaxSize; n *= 2)
    {
        for (const std::string& set : availableSets)
            add (set + "Forward", kxfftForward, n, set);
#ifdef KXFFT_BENCH_FFTW
        add ("fftwForward", fftwForward, n);
#endif
        for (const std::string& set : availableSets)
            add (set + "Inverse", kxfftInverse, n, set);
#ifdef KXFFT_BENCH_FFTW
        add ("fftwInverse", fftwInverse, n);
#endif
    }
}

// Pins the process to one core: KXFFT_BENCH_CPU, or the core it runs on now.
void pinToOneCore()
{
    const char* env = std::getenv ("KXFFT_BENCH_CPU");
    const int cpu = env != nullptr ? std::atoi (env) : sched_getcpu();
    cpu_set_t set;
    CPU_ZERO (&set);
    CPU_SET (cpu < 0 ? 0 : cpu, &set);
    if (sched_setaffinity (0, sizeof set, &set) == 0)
        std::printf ("pinned to core %d\n", cpu < 0 ? 0 : cpu);
    else
        std::printf ("could not pin to core %d: times may wander between cores\n", cpu);
}

// Keeps the console output and remembers each benchmark's median time per iteration.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::pair<std::string, int>, double> times; // (function, size) -> ns

    // the median of function at size n, 0 when it wasn't measured
    double time (const std::string& function, int n) const
    {
        const auto it = times.find ({ function, n });
        return it == times.end() ? 0.0 : it->second;
    }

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
            const double ns = r.GetAdjustedCPUTime() * benchmark::GetTimeUnitMultiplier (benchmark::kNanosecond)
                              / benchmark::GetTimeUnitMultiplier (r.time_unit);
            times[{ name.substr (0, slash), std::atoi (name.c_str() + slash + 1) }] = ns;
        }
    }
};

// One table of sizes from..to: per size and direction the median CPU times of every set and of
// FFTW, each set's ratio to FFTW and the speed-up of avx2 over sse2.
// The complex forward transform per set and FFTW's split-array transform, with the ratios.
void printComplexTable (const RatioReporter& reporter)
{
    const auto get = [&] (const std::string& f, int n) { return reporter.time (f, n); };
    std::printf ("\nComplex forward (split arrays), median CPU time per transform (ns)\n%8s", "n");
    for (const std::string& set : availableSets)
        std::printf (" %10s", set.c_str());
    std::printf (" %10s", "FFTW");
    for (const std::string& set : availableSets)
        std::printf (" %10s", (set + "/FFTW").c_str());
    const bool wideSpeedUp = availableSets.size() >= 3;
    if (wideSpeedUp)
        std::printf (" %11s", "avx2/avx512");
    std::printf ("\n");
    for (int n = kComplexMin; n <= kMidSize; n *= 2)
    {
        const double fftw = get ("fftwComplex", n);
        bool measured = fftw > 0;
        for (const std::string& set : availableSets)
            measured = measured || get (set + "Complex", n) > 0;
        if (! measured)
            continue;
        std::printf ("%8d", n);
        for (const std::string& set : availableSets)
            std::printf (" %10.1f", get (set + "Complex", n));
        std::printf (" %10.1f", fftw);
        for (const std::string& set : availableSets)
            std::printf (" %10.2f", fftw > 0 ? get (set + "Complex", n) / fftw : 0.0);
        if (wideSpeedUp)
        {
            const double wide = get ("avx512Complex", n);
            std::printf (" %11.2f", wide > 0 ? get ("avx2Complex", n) / wide : 0.0);
        }
        std::printf ("\n");
    }
}

// The cosine synthesis per set and its ratio to the same set's real inverse of the same size.
void printCosineTable (const RatioReporter& reporter)
{
    const auto get = [&] (const std::string& f, int n) { return reporter.time (f, n); };
    std::printf ("\nCosine synthesis, median CPU time per transform (ns), and its ratio to the set's real inverse\n%8s", "n");
    for (const std::string& set : availableSets)
        std::printf (" %10s", set.c_str());
    for (const std::string& set : availableSets)
        std::printf (" %12s", (set + "/inverse").c_str());
    const bool wideSpeedUp = availableSets.size() >= 3;
    if (wideSpeedUp)
        std::printf (" %11s", "avx2/avx512");
    std::printf ("\n");
    for (int n = kCosineMin; n <= kMidSize; n *= 2)
    {
        bool measured = false;
        for (const std::string& set : availableSets)
            measured = measured || get (set + "Cosine", n) > 0;
        if (! measured)
            continue;
        std::printf ("%8d", n);
        for (const std::string& set : availableSets)
            std::printf (" %10.1f", get (set + "Cosine", n));
        for (const std::string& set : availableSets)
        {
            const double inverse = get (set + "Inverse", n);
            std::printf (" %12.2f", inverse > 0 ? get (set + "Cosine", n) / inverse : 0.0);
        }
        if (wideSpeedUp)
        {
            const double wide = get ("avx512Cosine", n);
            std::printf (" %11.2f", wide > 0 ? get ("avx2Cosine", n) / wide : 0.0);
        }
        std::printf ("\n");
    }
}

void printTable (const RatioReporter& reporter, int from, int to)
{
    const auto get = [&] (const std::string& f, int n) { return reporter.time (f, n); };
    const bool speedUp = availableSets.size() >= 2;
    const bool wideSpeedUp = availableSets.size() >= 3;
    for (const char* dir : { "Forward", "Inverse" })
    {
        std::printf ("\n%s, median CPU time per transform (ns)\n%8s", dir, "n");
        for (const std::string& set : availableSets)
            std::printf (" %10s", set.c_str());
        std::printf (" %10s", "FFTW");
        for (const std::string& set : availableSets)
            std::printf (" %10s", (set + "/FFTW").c_str());
        if (speedUp)
            std::printf (" %10s", "sse2/avx2");
        if (wideSpeedUp)
            std::printf (" %11s", "avx2/avx512");
        std::printf ("  %s\n", "goals (avx2/FFTW, sse2/avx2)");
        for (int n = from; n <= to; n *= 2)
        {
            const double fftw = get (std::string ("fftw") + dir, n);
            bool measured = fftw > 0;
            for (const std::string& set : availableSets)
                measured = measured || get (set + dir, n) > 0;
            if (! measured)
                continue;
            std::printf ("%8d", n);
            for (const std::string& set : availableSets)
                std::printf (" %10.1f", get (set + dir, n));
            std::printf (" %10.1f", fftw);
            for (const std::string& set : availableSets)
                std::printf (" %10.2f", fftw > 0 ? get (set + dir, n) / fftw : 0.0);
            const double avx2 = get (std::string ("avx2") + dir, n), sse2 = get (std::string ("sse2") + dir, n);
            if (speedUp)
                std::printf (" %10.2f", avx2 > 0 ? sse2 / avx2 : 0.0);
            if (wideSpeedUp)
            {
                const double avx512 = get (std::string ("avx512") + dir, n);
                std::printf (" %11.2f", avx512 > 0 ? avx2 / avx512 : 0.0);
            }
            // the AVX2 goals: at most 0.8 x FFTW's time up to 8192 points and 1.0 x up to 65536;
            // at least 1.5 x faster than SSE2 up to 4096 points
            std::printf ("  ");
            if (avx2 > 0 && fftw > 0 && n <= kMidSize)
            {
                const double limit = n <= 8192 ? 0.8 : 1.0;
                std::printf ("<=%.1f %-6s", limit, avx2 / fftw <= limit ? "met" : "missed");
            }
            if (avx2 > 0 && sse2 > 0 && n <= 4096)
                std::printf (" >=1.5 %s", sse2 / avx2 >= 1.5 ? "met" : "missed");
            std::printf ("\n");
        }
    }
}
} // namespace

int main (int argc, char** argv)
{
    pinToOneCore();
    benchmark::Initialize (&argc, argv);
    registerAll();
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

#ifndef KXFFT_BENCH_FFTW
    std::printf ("\nFFTW 3 (libfftw3-dev) not found: no FFTW column\n");
#endif
    std::printf ("\nKXFFT sets against FFTW (set/FFTW below 1: KXFFT faster; sse2/avx2 above 1: avx2 faster;"
                 " avx2/avx512 above 1: avx512 faster)\n");
    printTable (reporter, kMinSize, kMidSize);
    std::printf ("\nLarge sizes\n");
    printTable (reporter, kMidSize * 2, kMaxSize);
    printComplexTable (reporter);
    printCosineTable (reporter);
    benchmark::Shutdown();
    return 0;
}
