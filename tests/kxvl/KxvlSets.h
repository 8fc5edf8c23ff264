// The instruction-set builds of KXVL's kernels as the tests see them: the three tables
// linked into kxvl, and the AVX-512 tables built against SIMDe (kxvl_simde, when SIMDe is
// installed), which run on any processor with AVX2 and FMA.
#pragma once

#include "kxvl/src/kxvl_ops.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kxvltest
{
struct IsaSet
{
    std::string name;   // test name: sse2, avx2, avx512, avx512simde
    int level;          // 0 baseline, 1 avx2, 2 avx512 (what the tables compute)
    int needsCpuLevel;  // what the processor must offer to run them
    const kxvl_cmac_ops* cmac;
    const kxvl_vec_ops* vec;
    const kxvl_sos_ops* sos;
    const kxvl_shape_ops* shape;

    bool fused() const { return level > 0; }
    bool runnable() const { return kx_cpu_level() >= needsCpuLevel; }
};

inline std::vector<IsaSet> allSets()
{
#define KXVL_TEST_SET(name, suffix, level, needs)                                               \
    IsaSet { name, level, needs,                                                                 \
             static_cast<const kxvl_cmac_ops*> (kxvl_cmac_ops_get##suffix()),                    \
             static_cast<const kxvl_vec_ops*> (kxvl_vec_ops_get##suffix()),                      \
             static_cast<const kxvl_sos_ops*> (kxvl_sos_ops_get##suffix()),                      \
             static_cast<const kxvl_shape_ops*> (kxvl_shape_ops_get##suffix()) }
    std::vector<IsaSet> sets { KXVL_TEST_SET ("sse2", _sse2, 0, 0), KXVL_TEST_SET ("avx2", _avx2, 1, 1),
                              KXVL_TEST_SET ("avx512", _avx512, 2, 2) };
#if KXVL_TEST_SIMDE
    sets.push_back (KXVL_TEST_SET ("avx512simde", _avx512simde, 2, 1));
#endif
    return sets;
#undef KXVL_TEST_SET
}

inline void PrintTo (const IsaSet& s, std::ostream* os) { *os << s.name; }

inline std::string setName (const ::testing::TestParamInfo<IsaSet>& info) { return info.param.name; }

// Fixture base: skips (with the reason) the sets this processor cannot run.
struct PerSet : ::testing::TestWithParam<IsaSet>
{
    const IsaSet& set() const { return GetParam(); }
    void SetUp() override
    {
        if (! set().runnable())
            GTEST_SKIP() << set().name << " kernels need a processor of level " << set().needsCpuLevel
                         << "; this one is level " << kx_cpu_level();
    }
};

#define KXVL_INSTANTIATE_PER_SET(Fixture) \
    INSTANTIATE_TEST_SUITE_P (Sets, Fixture, ::testing::ValuesIn (kxvltest::allSets()), kxvltest::setName)
} // namespace kxvltest
