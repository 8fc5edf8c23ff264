// Memory layouts for the convolver's multiply-accumulate, on the shape of one partition size of the
// segment bank: `cells` input/response spectrum pairs of 8193 bins (8192-sample partitions) summed
// into one output spectrum, as one block of one channel needs them.
//
// Layouts (the same sums; only where the floats sit differs):
//   split             the kernel the convolver calls (kxvl_cmac_split), every spectrum its own
//                     allocation of re[] and im[] (as the convolver holds them)
//   split, contiguous the same kernel, the response spectra of all cells in one allocation
//   blocked           re and im interleaved per block of W bins (W = the vector width: 8 on AVX2,
//                     16 on AVX-512), spectra in separate allocations; a kernel written here,
//                     passes of 4 pairs as kxvl's, so two streams per spectrum become one
// "cold" runs evict the caches between iterations (a 64 MB write, untimed): the bank streams each
// partition size's spectra once per partition, long after other work went through the caches.
#include "kxvl/src/kxvl_ops.h"
#include "platform/kx_platform.h"

#include <benchmark/benchmark.h>

#include <immintrin.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
constexpr size_t kBins = 8193;

float* allocFloats (size_t n, unsigned seed)
{
    auto* p = static_cast<float*> (kx_platform_aligned_alloc (64, (n * sizeof (float) + 63) / 64 * 64));
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    for (size_t i = 0; i < n; ++i)
        p[i] = d (rng);
    return p;
}

struct Owned
{
    std::vector<float*> all;
    float* make (size_t n, unsigned seed) { return all.emplace_back (allocFloats (n, seed)); }
    ~Owned()
    {
        for (float* p : all)
            kx_platform_aligned_free (p);
    }
};

void evictCaches()
{
    static std::vector<char> junk (64u << 20);
    static char v = 0;
    std::memset (junk.data(), ++v, junk.size());
    benchmark::DoNotOptimize (junk.data());
}

const kxvl_cmac_ops* opsFor (int level)
{
    return level >= 2 ? (const kxvl_cmac_ops*) kxvl_cmac_ops_get_avx512() : (const kxvl_cmac_ops*) kxvl_cmac_ops_get_avx2();
}

// ---- blocked kernels: block b of a spectrum holds re[bW .. bW+W-1] then im[...]; the last block is padded ----
// One body for both widths (passes of 4 pairs, as kxvl's kernel takes them).
#define BLOCKED_KERNEL(name, isa, W, T, load, store, fmadd, fnmadd, zero)                                  \
    __attribute__ ((target (isa))) void name (const float* const* x, const float* const* h, size_t pairs,   \
                                              float* out, size_t blocks)                                    \
    {                                                                                                       \
        for (size_t p = 0; p < pairs; p += 4)                                                               \
        {                                                                                                   \
            const size_t np = std::min<size_t> (4, pairs - p);                                              \
            for (size_t b = 0; b < blocks; ++b)                                                             \
            {                                                                                               \
                float* o = out + 2 * W * b;                                                                 \
                T re = p == 0 ? zero() : load (o);                                                          \
                T im = p == 0 ? zero() : load (o + W);                                                      \
                for (size_t k = 0; k < np; ++k)                                                             \
                {                                                                                           \
                    const float* xs = x[p + k] + 2 * W * b;                                                 \
                    const float* hs = h[p + k] + 2 * W * b;                                                 \
                    const T a = load (xs), bi = load (xs + W), c = load (hs), d = load (hs + W);             \
                    re = fmadd (a, c, re);                                                                  \
                    re = fnmadd (bi, d, re);                                                                \
                    im = fmadd (a, d, im);                                                                  \
                    im = fmadd (bi, c, im);                                                                 \
                }                                                                                           \
                store (o, re);                                                                              \
                store (o + W, im);                                                                          \
            }                                                                                               \
        }                                                                                                   \
    }

BLOCKED_KERNEL (blockedAvx2, "avx2,fma", 8, __m256, _mm256_load_ps, _mm256_store_ps, _mm256_fmadd_ps, _mm256_fnmadd_ps,
                _mm256_setzero_ps)
BLOCKED_KERNEL (blockedAvx512, "avx512f", 16, __m512, _mm512_load_ps, _mm512_store_ps, _mm512_fmadd_ps,
                _mm512_fnmadd_ps, _mm512_setzero_ps)
#undef BLOCKED_KERNEL

enum Layout { split = 0, splitContiguous = 1, blocked = 2 };

// Args: layout, cells, cold (0/1), set (1 AVX2, 2 AVX-512).
void cmacLayout (benchmark::State& state)
{
    const auto layout = (Layout) state.range (0);
    const size_t cells = (size_t) state.range (1);
    const bool cold = state.range (2) != 0;
    const int level = (int) state.range (3);
    if (kx_cpu_level() < level)
    {
        state.SkipWithError ("instruction set not available");
        return;
    }
    Owned owned;
    const size_t width = level >= 2 ? 16 : 8;
    const size_t blocks = (kBins + width - 1) / width;
    std::vector<kxvl_cmac_pair> pairs (cells);
    std::vector<const float*> xb (cells), hb (cells);
    float* contiguous = layout == splitContiguous ? owned.make (2 * kBins * cells, 99) : nullptr;
    for (size_t k = 0; k < cells; ++k)
    {
        if (layout == blocked)
        {
            xb[k] = owned.make (2 * width * blocks, (unsigned) (4 * k));
            hb[k] = owned.make (2 * width * blocks, (unsigned) (4 * k + 1));
            continue;
        }
        const float* hr = contiguous != nullptr ? contiguous + 2 * kBins * k : owned.make (kBins, (unsigned) (4 * k + 2));
        const float* hi = contiguous != nullptr ? contiguous + 2 * kBins * k + kBins : owned.make (kBins, (unsigned) (4 * k + 3));
        pairs[k] = { owned.make (kBins, (unsigned) (4 * k)), owned.make (kBins, (unsigned) (4 * k + 1)), hr, hi };
    }
    float* re = owned.make (2 * width * blocks, 7);
    float* im = owned.make (kBins, 8);
    const kxvl_cmac_ops* ops = opsFor (level);
    for (auto _ : state)
    {
        if (cold)
        {
            state.PauseTiming();
            evictCaches();
            state.ResumeTiming();
        }
        if (layout == blocked)
        {
            if (level >= 2)
                blockedAvx512 (xb.data(), hb.data(), cells, re, blocks);
            else
                blockedAvx2 (xb.data(), hb.data(), cells, re, blocks);
        }
        else
            ops->cmac_split (pairs.data(), cells, nullptr, re, im, kBins);
        benchmark::DoNotOptimize (re);
        benchmark::ClobberMemory();
    }
    // Bytes of spectra read per pass (input and response, re and im).
    state.SetBytesProcessed ((int64_t) (state.iterations() * cells * kBins * 4 * sizeof (float)));
}
} // namespace

// 6: one segment's partitions; 58: the cells of a 10 s response at 8192-sample partitions;
// 133: the partitions of that response's overlapping segments of that size.
BENCHMARK (cmacLayout)
    ->ArgNames ({ "layout", "cells", "cold", "isa" })
    ->ArgsProduct ({ { split, splitContiguous, blocked }, { 6, 58, 133 }, { 0, 1 }, { 1, 2 } })
    ->Iterations (300) // the cold runs spend most of their time evicting
    ->Unit (benchmark::kMicrosecond);
