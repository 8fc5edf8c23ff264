// KXFFT's four transforms on every instruction set the processor has, next to FFTW 3 in single
// precision (FFTW_MEASURE) measured in the same run, at every power of two n = 64 .. 2^20:
//   Forward  the real forward (fftwf_plan_dft_r2c_1d)
//   Inverse  the real inverse (fftwf_plan_dft_c2r_1d)
//   Complex  the complex forward on split arrays (fftwf_plan_guru_split_dft)
//   Cosine   the cosine synthesis, n/2 + 1 coefficients to n samples (against FFTW's c2r of the
//            same n points on re = c, im = 0: the same n samples; FFTW's own type-I cosine
//            transform, REDFT00 of n/2 + 1 points, computes only half of them and is slower)
// Each KXFFT benchmark selects its set by name before it creates its handle (a handle keeps its
// set). The process is pinned to one core (KXFFT_BENCH_CPU, or the core it starts on); every
// benchmark runs five times (--benchmark_repetitions=N: N times, to tell a gap of a few percent
// from noise), the repetitions of all benchmarks interleaved in random order unless the command
// line says otherwise (--benchmark_enable_random_interleaving=false), and the tables
// take the medians of the CPU time: per transform and size the times, each set's ratio to FFTW
// (below 1: KXFFT faster), the speed-up of avx2 over sse2 (above 1: avx2 faster) and of avx512
// over avx2 (above 1: avx512 faster), and the goals:
//   Forward, Inverse  avx2/FFTW at most 0.7 up to 65536 points and 1.0 up to 2^20; sse2/avx2 at
//                     least 1.5 at every size
//   Cosine            sse2/avx2 at least 1.5 up to 65536 points
//   every transform   avx2/avx512 at least 1 (avx512 no slower than avx2) at every size
// The last lines list the goals missed in the run.
//
// All run with denormals flushed, as the plug-in's audio thread does. FFTW's c2r transform
// overwrites its input; the timing does not depend on the values, so the input is not restored.
// Debian's single-precision FFTW carries SSE2 and AVX codelets (no FMA or AVX2 ones).
#include "kxfft/kxfft.h"

#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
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
constexpr int kMinSize = 64;
constexpr int kMidSize = 65536; // the tighter FFTW goal and the cosine goal end here
constexpr int kMaxSize = 1 << 20;

const char* const kSets[] = { "sse2", "avx2", "avx512" };
std::vector<std::string> availableSets; // the sets the processor has, in kSets order
int repetitions = 5; // of every benchmark (--benchmark_repetitions)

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

void fftwCosine (benchmark::State& state)
{
    flushDenormals();
    const int n = (int) state.range (0);
    float* x = fftwf_alloc_real (n);
    fftwf_complex* c = fftwf_alloc_complex (n / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_c2r_1d (n, c, x, FFTW_MEASURE);
    std::vector<float> coefficients (n / 2 + 1);
    fillRandom (coefficients.data(), coefficients.size());
    for (int k = 0; k <= n / 2; ++k)
        c[k][0] = coefficients[k], c[k][1] = 0.0f;
    for (auto _ : state)
    {
        fftwf_execute (plan);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan (plan);
    fftwf_free (x);
    fftwf_free (c);
}

#endif

// The transforms of the tables: the name stem of their benchmarks and the KXFFT benchmark.
struct Transform
{
    const char* name;
    void (*kxfft) (benchmark::State&, std::string);
};
const Transform kTransforms[] = {
    { "Forward", kxfftForward },
    { "Inverse", kxfftInverse },
    { "Complex", kxfftComplex },
    { "Cosine", kxfftCosine },
};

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
            ->Repetitions (repetitions)
            ->DisplayAggregatesOnly (true)
            ->Unit (benchmark::kNanosecond);
    };
#ifdef KXFFT_BENCH_FFTW
    const std::map<std::string, void (*) (benchmark::State&)> fftw = {
        { "Forward", fftwForward },
        { "Inverse", fftwInverse },
        { "Complex", fftwComplex },
        { "Cosine", fftwCosine },
    };
#endif
    for (int n = kMinSize; n <= kMaxSize; n *= 2)
        for (const Transform& t : kTransforms)
        {
            for (const std::string& set : availableSets)
                add (set + t.name, t.kxfft, n, set);
#ifdef KXFFT_BENCH_FFTW
            add (std::string ("fftw") + t.name, fftw.at (t.name), n);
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

// The goals of one transform at one size from the table's ratios (0: not measured): each as
// its text and whether it is met; none where the transform has no goal at that size.
struct Goal
{
    std::string text;
    bool met;
};

std::vector<Goal> goalsOf (const std::string& transform, int n, double avx2PerFftw, double sse2PerAvx2,
                           double avx2PerAvx512)
{
    std::vector<Goal> goals;
    char text[32];
    const bool real = transform == "Forward" || transform == "Inverse";
    if (real && avx2PerFftw > 0)
    {
        const double limit = n <= kMidSize ? 0.7 : 1.0;
        std::snprintf (text, sizeof text, "avx2/FFTW<=%.1f", limit);
        goals.push_back ({ text, avx2PerFftw <= limit });
    }
    if ((real || (transform == "Cosine" && n <= kMidSize)) && sse2PerAvx2 > 0)
        goals.push_back ({ "sse2/avx2>=1.5", sse2PerAvx2 >= 1.5 });
    if (avx2PerAvx512 > 0)
        goals.push_back ({ "avx2/avx512>=1", avx2PerAvx512 >= 1.0 });
    return goals;
}

// One table per transform, n = 64 .. 2^20: the median CPU times of every set and of FFTW, each
// set's ratio to FFTW, the speed-ups of avx2 over sse2 and of avx512 over avx2, and the goals.
// Returns the goals missed, one line each.
std::vector<std::string> printTable (const RatioReporter& reporter, const std::string& transform)
{
    const auto get = [&] (const std::string& set, int n) { return reporter.time (set + transform, n); };
    const auto ratio = [] (double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
    std::vector<std::string> missed;
    std::printf ("\n%s, median CPU time per transform (ns)\n%8s", transform.c_str(), "n");
    for (const std::string& set : availableSets)
        std::printf (" %10s", set.c_str());
    std::printf (" %10s", "FFTW");
    for (const std::string& set : availableSets)
        std::printf (" %11s", (set + "/FFTW").c_str());
    std::printf (" %10s %11s  goals\n", "sse2/avx2", "avx2/avx512");
    for (int n = kMinSize; n <= kMaxSize; n *= 2)
    {
        const double fftw = get ("fftw", n);
        bool measured = fftw > 0;
        for (const std::string& set : availableSets)
            measured = measured || get (set, n) > 0;
        if (! measured)
            continue;
        std::printf ("%8d", n);
        for (const std::string& set : availableSets)
            std::printf (" %10.1f", get (set, n));
        std::printf (" %10.1f", fftw);
        for (const std::string& set : availableSets)
            std::printf (" %11.2f", ratio (get (set, n), fftw));
        const double sse2 = get ("sse2", n), avx2 = get ("avx2", n), avx512 = get ("avx512", n);
        std::printf (" %10.2f %11.2f ", ratio (sse2, avx2), ratio (avx2, avx512));
        for (const Goal& g : goalsOf (transform, n, ratio (avx2, fftw), ratio (sse2, avx2), ratio (avx2, avx512)))
        {
            std::printf (" %s %s", g.text.c_str(), g.met ? "met" : "MISSED");
            if (! g.met)
                missed.push_back (transform + " " + std::to_string (n) + ": " + g.text);
        }
        std::printf ("\n");
    }
    return missed;
}
} // namespace

int main (int argc, char** argv)
{
    pinToOneCore();
    // interleaved repetitions unless the command line says otherwise (a later flag wins)
    std::vector<char*> args (argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert (args.begin() + 1, interleave);
    argc = (int) args.size();
    args.push_back (nullptr);
    argv = args.data();
    // a repetition count on the command line replaces the registered one (the later flag wins)
    static const char repetitionsFlag[] = "--benchmark_repetitions=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp (argv[i], repetitionsFlag, sizeof repetitionsFlag - 1) == 0)
            repetitions = std::max (1, std::atoi (argv[i] + sizeof repetitionsFlag - 1));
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
    std::vector<std::string> missed;
    for (const Transform& t : kTransforms)
        for (const std::string& line : printTable (reporter, t.name))
            missed.push_back (line);
    std::printf ("\nGoals missed: %s\n", missed.empty() ? "none" : "");
    for (const std::string& line : missed)
        std::printf ("  %s\n", line.c_str());
    benchmark::Shutdown();
    return 0;
}
