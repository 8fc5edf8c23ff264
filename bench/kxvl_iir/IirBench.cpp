// ns per sample per section of the section engine's cascades, 1 to 8 sections, one channel (as
// the reverb engine calls them), on every instruction set this processor runs:
//   static   a static call of 1,024 samples
//   ramped   a ramped call of 32 samples
//   pattern  the engine's block: a ramped call of 32 samples, then a static call of 1,024
// x_ref: speed-up over a plain double direct-form loop (one section after another) measured in
// the same run.
#include "kxvl/kxvl.h"
#include "kxvl/src/kxvl_ops.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <xmmintrin.h>
#include <cmath>
#include <map>
#include <random>
#include <vector>

namespace
{
constexpr size_t kStatic = 1024, kRamp = 32;

struct Set
{
    const char* name;
    const kxvl_sos_ops* ops;
};

std::vector<Set> sets()
{
    std::vector<Set> s { { "sse2", (const kxvl_sos_ops*) kxvl_sos_ops_get_sse2() } };
    if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
        s.push_back ({ "avx2", (const kxvl_sos_ops*) kxvl_sos_ops_get_avx2() });
    if (__builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq")
        && __builtin_cpu_supports ("avx512vl") && __builtin_cpu_supports ("avx512bw"))
        s.push_back ({ "avx512", (const kxvl_sos_ops*) kxvl_sos_ops_get_avx512() });
    return s;
}

struct Fixture
{
    std::vector<kxvl_sos_section> sos;
    std::vector<kxvl_xsos_section> xsos;
    std::vector<kxvl_sos_state> st;
    std::vector<kxvl_xsos_state> xst;
    std::vector<float> input, buf;

    // Stable sections; extended ones alternate general and reduced (the engine's mix).
    explicit Fixture (size_t n) : sos (n), xsos (n), st (n), xst (n), input (kStatic + kRamp), buf (kStatic + kRamp)
    {
        std::mt19937 g (1);
        std::uniform_real_distribution<double> u (-1.0, 1.0);
        for (size_t k = 0; k < n; ++k)
        {
            const double r = 0.7 + 0.2 * std::fabs (u (g)), t = 3.0 * std::fabs (u (g));
            sos[k].value = { -2 * r * std::cos (t), r * r, 0.5, 0.2 * u (g), 0.2 * u (g) };
            sos[k].increment = { 1e-9, 1e-9, 1e-9, 1e-9, 1e-9 };
            kxvl_xsos_coeffs& c = xsos[k].value;
            c.a1_re = -r * std::cos (t), c.a2_re = 0.0, c.b1_re = 0.1, c.b2_re = 0.0;
            c.p1 = -r * std::cos (t), c.p2 = 0.25 * r * r, c.q1_re = 0.1, c.q2_re = 0.05, c.b0 = 0.5;
            if (k % 2 == 0)
                c.a1_im = -r * std::sin (t), c.b1_im = 0.05, c.q1_im = 0.02;
            double* inc = &xsos[k].increment.a1_re;
            for (int j = 0; j < 15; ++j)
                inc[j] = 1e-9;
        }
        for (auto& x : input)
            x = (float) u (g);
    }
};

// Plain double direct form, section after section, as the reference.
double referenceNsPerSampleSection (size_t n)
{
    static std::map<size_t, double> cache;
    if (auto it = cache.find (n); it != cache.end())
        return it->second;
    Fixture f (n);
    std::vector<double> x (f.input.begin(), f.input.begin() + kStatic);
    const int reps = 400;
    const auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; ++r)
        for (size_t k = 0; k < n; ++k)
        {
            const kxvl_sos_coeffs& c = f.sos[k].value;
            kxvl_sos_state& s = f.st[k];
            for (size_t i = 0; i < kStatic; ++i)
            {
                const double y = c.b0 * x[i] + c.b1 * s.x1 + c.b2 * s.x2 - c.a1 * s.y1 - c.a2 * s.y2;
                s.x2 = s.x1, s.x1 = x[i], s.y2 = s.y1, s.y1 = y;
                x[i] = y;
            }
            benchmark::DoNotOptimize (x.data());
        }
    const double ns = std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - t0).count();
    return cache[n] = ns / ((double) reps * (double) kStatic * (double) n);
}

enum Mode { staticCall, rampedCall, pattern };

void run (benchmark::State& state, const kxvl_sos_ops* ops, bool extended, Mode mode)
{
    const size_t n = (size_t) state.range (0);
    Fixture fx (n);
    kxvl_sos_filter f { extended ? (const void*) fx.xsos.data() : (const void*) fx.sos.data(),
                        extended ? (void*) fx.xst.data() : (void*) fx.st.data(), nullptr, n, n };
    auto call = extended ? ops->xsos_cascade : ops->sos_cascade;
    float* ramp = fx.buf.data();
    float* rest = fx.buf.data() + kRamp;
    for (auto _ : state)
    {
        // Fresh input every block: filtering one buffer over and over would decay it to zero.
        if (mode != staticCall)
            std::copy_n (fx.input.begin(), kRamp, fx.buf.begin());
        if (mode != rampedCall)
            std::copy_n (fx.input.begin() + kRamp, kStatic, fx.buf.begin() + kRamp);
        if (mode != staticCall)
            call (&f, &ramp, 1, kRamp, 1);
        if (mode != rampedCall)
            call (&f, &rest, 1, kStatic, 0);
        benchmark::ClobberMemory();
    }
    const size_t samples = (mode == staticCall ? kStatic : mode == rampedCall ? kRamp : kStatic + kRamp);
    state.counters["ns/sample/section"] = benchmark::Counter (
        (double) (samples * n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    if (! extended && mode == staticCall)
    {
        const double ref = referenceNsPerSampleSection (n);
        state.counters["x_ref"] = benchmark::Counter (ref * 1e-9 * (double) (samples * n),
                                                      benchmark::Counter::kIsIterationInvariantRate);
    }
}

int registerAll()
{
    const char* modes[] = { "static1024", "ramped32", "pattern32+1024" };
    for (const Set& s : sets())
        for (int ext = 0; ext < 2; ++ext)
            for (int m = 0; m < 3; ++m)
            {
                const std::string name = std::string (ext ? "xsos_cascade/" : "sos_cascade/") + s.name + "/" + modes[m];
                benchmark::RegisterBenchmark (name.c_str(), run, s.ops, ext != 0, (Mode) m)->DenseRange (1, 8);
            }
    return 0;
}
const int registered = registerAll();
} // namespace

int main (int argc, char** argv)
{
    // The plug-in flushes denormals for every block; so does the benchmark.
    _mm_setcsr (_mm_getcsr() | 0x8040);
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
