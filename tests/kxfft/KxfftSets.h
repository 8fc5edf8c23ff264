// The instruction-set builds of KXFFT's members as the tests see them: sse2, avx2 and avx512
// linked into kxfft, and the AVX-512 members built against SIMDe (kxfft_simde, when SIMDe is
// installed), which run on any processor with AVX2 and FMA. A fixture skips, with the reason,
// the builds this processor cannot run.
#pragma once

#include "kxfft/src/kxfft_plan.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kxfft_test
{
struct FftSet
{
    std::string name;             // sse2, avx2, avx512, avx512simde
    int needsCpuLevel;            // what the processor must offer (kx_cpu_level)
    bool fused;                   // fused multiply-adds (the wider sets)
    const kxfft_wide_set* wide;   // the fixed kernels and radix entries of a wider set, else null
    void (*forward64Core) (const float*, float*, float*); // the two-form 64-point forward (AVX-512)
    void (*cartToPolar) (const float*, const float*, float*, float*, size_t, int);
    void (*polarToCart) (const float*, const float*, float*, float*, size_t);
    void (*sincos) (const float*, float*, float*, size_t);
    void (*interleave) (const float*, const float*, float*, size_t);
    void (*deinterleave) (const float*, float*, float*, size_t);

    bool runnable() const { return kx_cpu_level() >= needsCpuLevel; }
};

#define KXFFT_TEST_SET(name, level, fused, wide, core)                                           \
    FftSet { #name, level, fused, wide, core, kxfft_##name##_cart_to_polar,                      \
             kxfft_##name##_polar_to_cart, kxfft_##name##_sincos, kxfft_##name##_interleave,     \
             kxfft_##name##_deinterleave }

inline std::vector<FftSet> allSets()
{
    std::vector<FftSet> sets { KXFFT_TEST_SET (sse2, 0, false, nullptr, nullptr),
                               KXFFT_TEST_SET (avx2, 1, true, &kxfft_avx2_set, nullptr),
                               KXFFT_TEST_SET (avx512, 2, true, &kxfft_avx512_set, kxfft_avx512_real64_forward_core) };
#if KXFFT_TEST_SIMDE
    sets.push_back (KXFFT_TEST_SET (avx512simde, 1, true, &kxfft_avx512simde_set, kxfft_avx512simde_real64_forward_core));
#endif
    return sets;
}

inline std::vector<FftSet> wideSets()
{
    std::vector<FftSet> sets;
    for (const FftSet& s : allSets())
        if (s.wide != nullptr)
            sets.push_back (s);
    return sets;
}
#undef KXFFT_TEST_SET

inline void PrintTo (const FftSet& s, std::ostream* os) { *os << s.name; }
inline std::string setName (const ::testing::TestParamInfo<FftSet>& info) { return info.param.name; }

struct PerSet : ::testing::TestWithParam<FftSet>
{
    const FftSet& set() const { return GetParam(); }
    void SetUp() override
    {
        if (! set().runnable())
            GTEST_SKIP() << set().name << " needs a processor of level " << set().needsCpuLevel << "; this one is level "
                         << kx_cpu_level();
    }
};
} // namespace kxfft_test
