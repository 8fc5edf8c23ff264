// KXFFT per instruction set: the real FFT of 16, 32 and 64 points (fixed kernels; on sse2 the
// 16-point kernel and the unrolled kernels), the padded 64-point transform with padding factor 2
// (radix route), forward and inverse, and the split-complex helpers on 1024 elements, each run
// on sse2, avx2 and avx512 (the sets this processor has). After the runs a table gives every
// set's speed-up over sse2 (median of five runs, sse2 time / set time; above 1: faster).
#include "kxfft/kxfft.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>
#include <xmmintrin.h>
#include <pmmintrin.h>

namespace
{
const char* const kSets[] = { "sse2", "avx2", "avx512" };

float* alignedFloats (size_t n)
{
    const size_t bytes = ((n * sizeof (float) + 63) / 64) * 64;
    void* p = std::aligned_alloc (64, bytes);
    std::memset (p, 0, bytes);
    return static_cast<float*> (p);
}

void fillRandom (float* x, size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    for (size_t i = 0; i < n; ++i)
        x[i] = d (rng);
}

// Chooses the set for the benchmark; false (benchmark skipped) when the processor lacks it.
bool chooseSet (benchmark::State& state, int set)
{
    _MM_SET_FLUSH_ZERO_MODE (_MM_FLUSH_ZERO_ON);
    _MM_SET_DENORMALS_ZERO_MODE (_MM_DENORMALS_ZERO_ON);
    kxfft_select_isa (kSets[set]);
    if (std::strcmp (kxfft_isa_name(), kSets[set]) != 0)
    {
        state.SkipWithError ("instruction set not available");
        return false;
    }
    state.SetLabel (kSets[set]);
    return true;
}

// args: set, n, padding factor
void realForward (benchmark::State& state)
{
    if (! chooseSet (state, (int) state.range (0)))
        return;
    const int n = (int) state.range (1);
    kxfft_real* h = kxfft_real_create_batch ((unsigned) n, (unsigned) state.range (2));
    float *x = alignedFloats (n), *re = alignedFloats (n / 2 + 1), *im = alignedFloats (n / 2 + 1);
    fillRandom (x, (size_t) (n / state.range (2)), 1);
    for (auto _ : state)
    {
        kxfft_real_forward (h, x, re, im, nullptr);
        benchmark::ClobberMemory();
    }
    kxfft_real_destroy (h);
    std::free (x), std::free (re), std::free (im);
}

void realInverse (benchmark::State& state)
{
    if (! chooseSet (state, (int) state.range (0)))
        return;
    const int n = (int) state.range (1);
    kxfft_real* h = kxfft_real_create_batch ((unsigned) n, (unsigned) state.range (2));
    float *x = alignedFloats (n), *re = alignedFloats (n / 2 + 1), *im = alignedFloats (n / 2 + 1);
    fillRandom (x, (size_t) (n / state.range (2)), 2);
    kxfft_real_forward (h, x, re, im, nullptr);
    for (auto _ : state)
    {
        kxfft_real_inverse (h, re, im, x, nullptr);
        benchmark::ClobberMemory();
    }
    kxfft_real_destroy (h);
    std::free (x), std::free (re), std::free (im);
}

constexpr size_t kHelperCount = 1024;

// args: set, helper (0 polar fast, 1 polar special, 2 sincos, 3 polar to cartesian, 4 interleave)
void helper (benchmark::State& state)
{
    if (! chooseSet (state, (int) state.range (0)))
        return;
    const size_t n = kHelperCount;
    float *a = alignedFloats (n), *b = alignedFloats (n), *c = alignedFloats (2 * n), *d = alignedFloats (n);
    fillRandom (a, n, 3);
    fillRandom (b, n, 4);
    for (auto _ : state)
    {
        switch (state.range (1))
        {
        case 0: kxfft_cart_to_polar (a, b, c, d, n, 1); break;
        case 1: kxfft_cart_to_polar (a, b, c, d, n, 0); break;
        case 2: kxfft_sincos (a, c, d, n); break;
        case 3: kxfft_polar_to_cart (a, b, c, d, n); break;
        default: kxfft_interleave (a, b, c, n); break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed ((int64_t) (state.iterations() * n));
    std::free (a), std::free (b), std::free (c), std::free (d);
}

const char* const kHelperNames[] = { "cart_to_polar fast", "cart_to_polar special", "sincos", "polar_to_cart",
                                     "interleave" };

struct Case
{
    std::string label;
    std::string name; // benchmark name without the set argument
};

std::vector<Case> registerAll()
{
    std::vector<Case> cases;
    auto add = [&] (const std::string& label, const char* fn, void (*f) (benchmark::State&), std::vector<int64_t> args) {
        for (int set = 0; set < 3; ++set)
        {
            std::vector<int64_t> a = args;
            a.insert (a.begin(), set);
            benchmark::RegisterBenchmark (fn, f)->Args (a)->Repetitions (5)->DisplayAggregatesOnly (true);
        }
        std::string name = fn;
        for (int64_t v : args)
            name += "/" + std::to_string (v);
        cases.push_back ({ label, name });
    };
    for (int n : { 16, 32, 64 })
    {
        add ("forward  n=" + std::to_string (n), "realForward", realForward, { n, 1 });
        add ("inverse  n=" + std::to_string (n), "realInverse", realInverse, { n, 1 });
    }
    add ("forward  n=64 p=2", "realForward", realForward, { 64, 2 });
    add ("inverse  n=64 p=2", "realInverse", realInverse, { 64, 2 });
    for (int k = 0; k < 5; ++k)
        add (std::string (kHelperNames[k]) + " x1024", "helper", helper, { k });
    return cases;
}

// Keeps the console output and remembers each benchmark's median time, by name and set.
class SpeedupReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> times; // "<fn>/<set>/<args>" -> ns

    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median" && ! r.error_occurred)
                times[r.run_name.function_name + "/" + r.run_name.args] = r.GetAdjustedRealTime();
    }
};
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    const std::vector<Case> cases = registerAll();
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    SpeedupReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    std::printf ("\nSpeed-up over sse2 (median times; above 1: faster than sse2)\n");
    std::printf ("%-28s %12s %12s %12s %8s %8s\n", "case", "sse2", "avx2", "avx512", "avx2", "avx512");
    for (const Case& c : cases)
    {
        const std::string fn = c.name.substr (0, c.name.find ('/')), args = c.name.substr (c.name.find ('/'));
        double t[3] = { 0, 0, 0 };
        for (int set = 0; set < 3; ++set)
        {
            const auto it = reporter.times.find (fn + "/" + std::to_string (set) + args);
            t[set] = it == reporter.times.end() ? 0.0 : it->second;
        }
        if (t[0] == 0)
            continue;
        std::printf ("%-28s %10.1fns %10.1fns %10.1fns %8.2f %8.2f\n", c.label.c_str(), t[0], t[1], t[2],
                     t[1] > 0 ? t[0] / t[1] : 0.0, t[2] > 0 ? t[0] / t[2] : 0.0);
    }
    benchmark::Shutdown();
    return 0;
}
