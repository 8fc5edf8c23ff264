// KXVL kernels per instruction set: the split-complex multiply-accumulate over partition
// counts and bin counts of the convolver, sanitising and the interpolating read. Each set's
// tables are called directly, so all sets run in one process; after the runs a table gives
// every set's speed-up over SSE2 for the same case.
#include "kxvl/src/kxvl_ops.h"
#include "platform/kx_platform.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
struct Set
{
    const char* name;
    int level;
    const kxvl_cmac_ops* cmac;
    const kxvl_vec_ops* vec;
};

std::vector<Set> runnableSets()
{
    std::vector<Set> all = {
        { "sse2", 0, (const kxvl_cmac_ops*) kxvl_cmac_ops_get_sse2(), (const kxvl_vec_ops*) kxvl_vec_ops_get_sse2() },
        { "avx2", 1, (const kxvl_cmac_ops*) kxvl_cmac_ops_get_avx2(), (const kxvl_vec_ops*) kxvl_vec_ops_get_avx2() },
        { "avx512", 2, (const kxvl_cmac_ops*) kxvl_cmac_ops_get_avx512(), (const kxvl_vec_ops*) kxvl_vec_ops_get_avx512() },
    };
    std::vector<Set> out;
    for (const auto& s : all)
        if (kx_cpu_level() >= s.level)
            out.push_back (s);
    return out;
}

// Arrays as the engine holds them: 64-byte aligned, each allocated on its own.
struct Floats
{
    explicit Floats (size_t n, unsigned seed = 0)
        : p (static_cast<float*> (kx_platform_aligned_alloc (64, (n * sizeof (float) + 63) / 64 * 64))), n (n)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> d (-1.0f, 1.0f);
        for (size_t i = 0; i < n; ++i)
            p[i] = d (rng);
    }
    ~Floats() { kx_platform_aligned_free (p); }
    Floats (Floats&& o) noexcept : p (o.p), n (o.n) { o.p = nullptr; }
    Floats (const Floats&) = delete;
    float* data() { return p; }
    size_t size() const { return n; }
    float* p;
    size_t n;
};

// P partitions of n bins each, as the convolver holds them: separate arrays per spectrum.
void cmacSplit (benchmark::State& state, Set set)
{
    const size_t pairs = (size_t) state.range (0), n = (size_t) state.range (1);
    std::vector<Floats> arrays;
    for (size_t k = 0; k < 4 * pairs; ++k)
        arrays.emplace_back (n, (unsigned) k);
    std::vector<kxvl_cmac_pair> list;
    for (size_t k = 0; k < pairs; ++k)
        list.push_back ({ arrays[4 * k].data(), arrays[4 * k + 1].data(), arrays[4 * k + 2].data(),
                          arrays[4 * k + 3].data() });
    Floats re (n), im (n);
    for (auto _ : state)
    {
        set.cmac->cmac_split (list.data(), pairs, nullptr, re.data(), im.data(), n);
        benchmark::DoNotOptimize (re.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed ((int64_t) (state.iterations() * pairs * n));
}

void sanitize (benchmark::State& state, Set set)
{
    const size_t n = (size_t) state.range (0);
    Floats src (n, 1), dst (n);
    for (size_t i = 0; i < n; i += 17)
        src.data()[i] = 1e-41f;   // some denormals
    for (auto _ : state)
    {
        set.vec->sanitize_clamp_f32 (src.data(), 1000.0f, dst.data(), n);
        benchmark::DoNotOptimize (dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed ((int64_t) (state.iterations() * n));
}

// The read with a general step (0.73), with half-sample steps and with whole-sample steps.
void interpRead (benchmark::State& state, Set set, float step)
{
    const size_t n = (size_t) state.range (0);
    Floats src (2 * n + 16, 2), dst (n);
    const float start = step == 1.0f ? 3.0f : 3.5f;
    for (auto _ : state)
    {
        set.vec->interp_read_f32 (src.data(), src.size(), start, step, dst.data(), n);
        benchmark::DoNotOptimize (dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed ((int64_t) (state.iterations() * n));
}

// Collects every run's time per name so that the speed-ups can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    RatioReporter() : ConsoleReporter (isatty (STDOUT_FILENO) ? OO_Defaults : OO_None) {}

    void ReportRuns (const std::vector<Run>& runs) override
    {
        // Single runs, or the median of repetitions (--benchmark_repetitions).
        for (const auto& r : runs)
            if (! r.error_occurred
                && (r.run_type == Run::RT_Iteration || r.aggregate_name == "median"))
                times[r.run_name.str()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns (runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf ("\nSpeed-up over sse2 (sse2 time / set time), same case:\n");
        std::printf ("%-40s %10s %10s\n", "case", "avx2", "avx512");
        for (const auto& [name, t] : times)
        {
            const auto slash = name.find ('/');
            const auto second = name.find ('/', slash + 1);
            if (slash == std::string::npos || name.compare (slash + 1, 4, "sse2") != 0 || name[slash + 5] != '/')
                continue;
            const std::string kernel = name.substr (0, slash), rest = name.substr (second);
            auto ratio = [&] (const char* set) {
                auto it = times.find (kernel + "/" + set + rest);
                return it == times.end() ? 0.0 : t / it->second;
            };
            std::printf ("%-40s %10.2f %10.2f\n", (kernel + rest).c_str(), ratio ("avx2"), ratio ("avx512"));
        }
    }

private:
    std::map<std::string, double> times;
};
} // namespace

int main (int argc, char** argv)
{
    for (const auto& s : runnableSets())
    {
        const std::string set = s.name;
        auto* cmac = benchmark::RegisterBenchmark (("cmac_split/" + set).c_str(), cmacSplit, s);
        for (int64_t pairs : { 1, 2, 4, 7, 16, 64 })
            for (int64_t n : { 257, 1025, 4097, 8193 })
                cmac->Args ({ pairs, n });
        cmac->ArgNames ({ "P", "n" });
        benchmark::RegisterBenchmark (("sanitize/" + set).c_str(), sanitize, s)->Arg (64)->Arg (1024)->Arg (8192);
        for (float step : { 0.73f, 0.5f, 1.0f })
        {
            const std::string name = "interp_read_step" + std::to_string (step).substr (0, 4) + "/" + set;
            benchmark::RegisterBenchmark (name.c_str(), [step] (benchmark::State& st, Set x) { interpRead (st, x, step); }, s)
                ->Arg (256)
                ->Arg (4096);
        }
    }
    benchmark::Initialize (&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
