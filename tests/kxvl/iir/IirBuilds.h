// The section engine's builds as the tests reach them: the operation tables of "sse2", "avx2"
// and "avx512" (the last through its SIMDe copy when the processor lacks AVX-512).
#pragma once

#include "IirModel.h"
#include "kxvl/src/kxvl_ops.h"

#include <string>
#include <vector>

namespace iirtest
{
struct BuildUnderTest
{
    std::string name;       // "sse2", "avx2", "avx512", "avx512simde"
    iirmodel::Build model;  // the rounding and grouping it follows
    const kxvl_sos_ops* ops;
};

inline bool cpuHasAvx2() { return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"); }
inline bool cpuHasAvx512()
{
    return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq")
           && __builtin_cpu_supports ("avx512vl") && __builtin_cpu_supports ("avx512bw");
}

// Every build this processor can run; the SIMDe copy stands in for AVX-512 when it is missing.
inline std::vector<BuildUnderTest> buildsUnderTest()
{
    std::vector<BuildUnderTest> b;
    b.push_back ({ "sse2", iirmodel::Build::sse2, (const kxvl_sos_ops*) kxvl_sos_ops_get_sse2() });
    if (cpuHasAvx2())
    {
        b.push_back ({ "avx2", iirmodel::Build::avx2, (const kxvl_sos_ops*) kxvl_sos_ops_get_avx2() });
        b.push_back ({ "avx512simde", iirmodel::Build::avx512,
                       (const kxvl_sos_ops*) kxvl_sos_ops_get_avx512simde() });
    }
    if (cpuHasAvx512())
        b.push_back ({ "avx512", iirmodel::Build::avx512,
                       (const kxvl_sos_ops*) kxvl_sos_ops_get_avx512() });
    return b;
}
} // namespace iirtest
