// The AVX-512 cosine synthesis, on the native build and on the SIMDe copy: the plans its builder
// makes, the samples of every size against a double-precision evaluation of the formula and
// against the AVX2 member, exact evenness, the same array for c and x and arrays at 4-byte
// offsets, the whole-size kernels against the general road, both plan A pre-processing forms,
// the combination routines against the AVX2 ones, other leaf limits, and the two builds' bits.
// (Impulses, guard pages and allocations: the shared cosine tests, on every set.)
#include "KxfftCosTestUtil.h"
#include "kxfft/src/kxfft_avx512_cos.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace kxfft_test;

namespace
{
// One build of the AVX-512 members.
struct CosBuild
{
    const char* name;
    // Lowest kx_cpu_level() the members may run on: 2 for the native build, 1 for the SIMDe copy.
    int needsCpuLevel;
    // Arguments are the plan to fill, the size and the leaf limit. The leaf stays below the limit:
    // a limit of 1024 gives 512-point leaves.
    int (*planInit) (kxfft_cos_plan*, int, int);
    kxfft_cos_fn cos32, cos64, leafA, leafB, execute, lanes128, lanes256, lanes512;
    void (*whole128) (const kxfft_large_plan_b*, const float*, float*);
    void (*whole256) (const kxfft_large_plan_b*, const float*, float*);
    // Takes plan A, where the 128 and 256 point kernels above take plan B, so the three pointers
    // cannot share one type.
    void (*whole512) (const kxfft_large_plan_a*, const float*, float*);
    void (*pre) (int32_t, const float*, const float*, const float*, float*, float*);
    void (*preFactored) (int32_t, const kxfft_a5_factored_tw*, const float*, float*, float*);
    // Both combinations take re, im, the cosine table, the sine table, the samples combined in
    // place, then the level's size a.
    void (*combineInner) (const float*, const float*, const float*, const float*, float*, int32_t);
    void (*combineTop) (const float*, const float*, const float*, const float*, float*, int32_t);
    bool runnable() const { return kx_cpu_level() >= needsCpuLevel; }
};
// Its name, in the test's name as ctest lists it (by default the object's bytes, which change
// from build to build).
void PrintTo (const CosBuild& b, std::ostream* os) { *os << b.name; }

// The AVX-512 cosine planner with the members of the build.
template <const kxfft_a5_cos_members* members>
int cosPlanInit (kxfft_cos_plan* plan, int n, int limit)
{
    // The member table is a template argument, not a captured value, so each build gets a plain
    // function whose address fits the planInit pointer.
    return kxfft_avx512_cos_plan_init_from (plan, n, limit, members);
}

// The braces fill CosBuild by position, so this list must keep the order of the fields. Many
// neighbours share a type: cos32 and cos64 swapped would still compile and only show up as failing
// tests.
#define KXFFT_COS_BUILD(isa, level)                                                                               \
    CosBuild { #isa, level, cosPlanInit<&kxfft_##isa##_cos_members>, kxfft_##isa##_cos32, kxfft_##isa##_cos64,   \
               kxfft_##isa##_cos_leaf_a, kxfft_##isa##_cos_leaf_b, kxfft_##isa##_cos_execute,                    \
               kxfft_##isa##_cos_lanes128, kxfft_##isa##_cos_lanes256, kxfft_##isa##_cos_lanes512,               \
               kxfft_##isa##_cos_whole128, kxfft_##isa##_cos_whole256, kxfft_##isa##_cos_whole512,               \
               kxfft_##isa##_cos_pre, kxfft_##isa##_cos_pre_factored, kxfft_##isa##_cos_combine_inner,           \
               kxfft_##isa##_cos_combine_top }

std::vector<CosBuild> cosBuilds()
{
    // The native build must stay first: the test that compares the two builds picks them by index,
    // b[0] native and b[1] SIMDe.
    std::vector<CosBuild> b { KXFFT_COS_BUILD (avx512, 2) };
#if KXFFT_TEST_SIMDE
    b.push_back (KXFFT_COS_BUILD (avx512simde, 1));
#endif
    return b;
}
#undef KXFFT_COS_BUILD

class KxfftCosineAvx512 : public ::testing::TestWithParam<CosBuild>
{
protected:
    void SetUp() override
    {
        // A skip raised in SetUp keeps the test body from running, so no AVX-512 instruction
        // executes on a processor that lacks it. The build still appears in the test list, as
        // skipped.
        if (! GetParam().runnable())
            GTEST_SKIP() << GetParam().name << " needs processor level " << GetParam().needsCpuLevel;
    }
};

// The returned name becomes the suffix of each test's name, so it must be unique among the builds
// and hold only letters, digits and underscores.
std::string cosBuildName (const ::testing::TestParamInfo<CosBuild>& info) { return info.param.name; }
} // namespace

// ---- plans ---------------------------------------------------------------------------------------

TEST_P (KxfftCosineAvx512, BuilderMakesTheLeafAndLevelsOfEverySize)
{
    const CosBuild& b = GetParam();
    using WholeA = void (*) (const kxfft_large_plan_a*, const float*, float*);
    using WholeB = void (*) (const kxfft_large_plan_b*, const float*, float*);
    struct Row
    {
        // levels counts the halvings from n down to the leaf, so leafN = n >> levels: 2048 >> 2
        // and (1 << 20) >> 11 both give 512.
        int n, levels, leafN;
        uint32_t kind;
        // leaf is null in the rows without levels, where execute is itself the leaf routine. With
        // levels, execute is the routine that walks them and leaf the one at the bottom.
        kxfft_cos_fn execute, leaf;
        WholeA wholeA;
        WholeB wholeB;
    };
    // The 16-point row names the AVX2 kernel for both builds; the other rows take their functions
    // from the build under test.
    const Row rows[] = {
        { 16, 0, 16, KXFFT_KIND_FIXED, kxfft_avx2_cos16, nullptr, nullptr, nullptr },
        { 32, 0, 32, KXFFT_KIND_FIXED, b.cos32, nullptr, nullptr, nullptr },
        { 64, 0, 64, KXFFT_KIND_FIXED, b.cos64, nullptr, nullptr, nullptr },
        { 128, 0, 128, KXFFT_KIND_RADIX, b.lanes128, nullptr, nullptr, nullptr },
        { 256, 0, 256, KXFFT_KIND_RADIX, b.lanes256, nullptr, nullptr, nullptr },
        { 512, 0, 512, KXFFT_KIND_RADIX, b.lanes512, nullptr, nullptr, nullptr },
        { 1024, 1, 512, KXFFT_KIND_RADIX, b.execute, b.lanes512, nullptr, nullptr },
        { 2048, 2, 512, KXFFT_KIND_RADIX, b.execute, b.lanes512, nullptr, nullptr },
        { 1 << 20, 11, 512, KXFFT_KIND_RADIX, b.execute, b.lanes512, nullptr, nullptr },
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE ("n = " + std::to_string (r.n));
        CosPlan p (r.n, 1024, b.planInit);
        ASSERT_NE (p.plan, nullptr);
        const kxfft_cos_plan& plan = *p.plan;
        EXPECT_EQ (plan.n, r.n);
        EXPECT_EQ (plan.property, 16u);
        EXPECT_EQ (plan.leaf_kind, r.kind);
        EXPECT_EQ (plan.execute, r.execute);
        EXPECT_EQ (plan.leaf_execute, r.leaf);
        // No row names a whole-size kernel, so this and the next check expect both large plans to
        // be empty at every size.
        EXPECT_EQ (plan.large_a.n, r.wholeA != nullptr ? r.leafN : 0);
        EXPECT_EQ (plan.large_b.n, r.wholeB != nullptr ? r.leafN : 0);
        // the leaves of 128 .. 512 points: the radix plan of 8 lanes
        EXPECT_EQ (plan.radix.n, r.kind == KXFFT_KIND_RADIX ? r.leafN : 0);
        EXPECT_EQ (plan.radix.lanes, r.kind == KXFFT_KIND_RADIX ? 8 : 0);
        EXPECT_EQ (plan.large_a.fused_passes.whole_cosine, r.wholeA);
        EXPECT_EQ (plan.large_b.fused_passes.whole_cosine, r.wholeB);
        // Fatal on a mismatch, because the loop below indexes the records by the expected count
        // and would read past a shorter array.
        ASSERT_EQ (plan.levels.count, (uint64_t) r.levels);
        for (int i = 0; i < r.levels; ++i)
        {
            // the set's real plans: the radix plan of 8 lanes up to 4096 points, plan A above
            const kxfft_cos_level& level = plan.levels.records[i];
            // Records run from the largest level down, each with a real plan of a quarter of its
            // size. For n = 2048: a = 2048 with a 512-point real plan, then a = 1024 with a
            // 256-point one.
            const int a = r.n >> i;
            EXPECT_EQ (level.size, a);
            EXPECT_EQ (level.real.n, a / 4);
            // For n = 1 << 20 the kind changes inside one plan: the level of 32768 points has an
            // 8192-point real plan, which is large, and the level of 16384 has a 4096-point one,
            // which is radix.
            EXPECT_EQ (level.real.kind, (uint32_t) (a / 4 <= 4096 ? KXFFT_KIND_RADIX : KXFFT_KIND_LARGE));
            EXPECT_EQ (level.real.large_a.n, a / 4 > 4096 ? a / 4 : 0);
            EXPECT_EQ (level.real.large_b.n, 0);
            // One entry near the end of each table is sampled, k = 127 for a = 1024. Both builds
            // must hold the exact bits of the doubled AVX2 twiddle, not merely a close value.
            const kxfft_twiddle w = kxfft_avx2_twiddle (a / 8 - 1, a);
            EXPECT_EQ (bitsOf (static_cast<const float*> (level.cos_table.data)[a / 8 - 1]), bitsOf (2.0f * w.cos));
            EXPECT_EQ (bitsOf (static_cast<const float*> (level.sin_table.data)[a / 8 - 1]), bitsOf (2.0f * w.sin));
        }
    }
}

TEST (KxfftCosineAvx512Slot, CreateSlotBuildsTheAvx512Plans)
{
    // This test stands outside the parameterized fixture, so the SetUp check does not cover it and
    // it must test the processor itself.
    if (kx_cpu_level() < 2)
        GTEST_SKIP() << "needs an AVX-512 processor";
    // from 4096 points the AVX2 plan, the faster one there
    for (int n : { 32, 256, 512, 2048, 4096 })
    {
        CosPlan p (n, kxfft_avx512_create_cos);
        ASSERT_NE (p.plan, nullptr);
        EXPECT_EQ (p.plan->execute, n == 32     ? kxfft_avx512_cos32
                                    : n == 256  ? kxfft_avx512_cos_lanes256
                                    : n == 512  ? kxfft_avx512_cos_lanes512
                                    : n == 2048 ? kxfft_avx512_cos_execute
                                                : kxfft_avx2_cos_execute)
            << n;
    }
}

// ---- samples ---------------------------------------------------------------------------------------

TEST_P (KxfftCosineAvx512, EverySizeAgreesWithTheFormulaAndWithTheAvx2Member)
{
    const CosBuild& b = GetParam();
    const int top = b.needsCpuLevel >= 2 ? (1 << 20) : (1 << 16); // the SIMDe copy is slow
    for (int n = 16; n <= top; n *= 2)
    {
        SCOPED_TRACE ("n = " + std::to_string (n));
        CosPlan p (n, 1024, b.planInit);
        ASSERT_NE (p.plan, nullptr);
        const std::vector<float> c = cosineCoefficients (n, 11u * n);
        Aligned x (n), y (n);
        p.run (c.data(), x.data());
        // Points into y once the AVX2 samples exist. y is declared outside the block below, so the
        // pointer stays valid after the AVX2 plan is gone. Above 65536 points it stays null and no
        // AVX2 samples are made.
        const float* other = nullptr;
        if (n <= 65536)
        {
            CosPlan avx2 (n, kxfft_avx2_create_cos);
            ASSERT_NE (avx2.plan, nullptr);
            avx2.run (c.data(), y.data());
            other = y.data();
        }
        // The last argument tells whether the plan has levels: false up to 512 points, true from
        // 1024.
        expectCosineSamples (x.data(), c, n, other, p.plan->levels.count > 0);
    }
}

TEST_P (KxfftCosineAvx512, FourByteOffsetArraysAndTheSameArrayGiveTheBitsOfAlignedOnes)
{
    const CosBuild& b = GetParam();
    // The sizes reach each kind of plan: fixed kernels at 16 to 64, radix leaves at 128 to 512,
    // and one, two and four levels at 1024, 2048 and 8192.
    for (int n : { 16, 32, 64, 128, 256, 512, 1024, 2048, 8192 })
    {
        SCOPED_TRACE ("n = " + std::to_string (n));
        CosPlan p (n, 1024, b.planInit);
        ASSERT_NE (p.plan, nullptr);
        expectOffsetAndSameArrayBits (p, cosineCoefficients (n, 7u * n), n);
    }
}

TEST_P (KxfftCosineAvx512, OtherLeafLimitsGiveTheSameSynthesis)
{
    // limit 128: the 64-point kernel under levels of 128 .. 512 points (the 8-lane split and in-line
    // combination); 4096: a 2048-point plan A leaf on the general road; 2^18: a 131072-point leaf
    // with the factored pre-processing
    const CosBuild& b = GetParam();
    const int n = 1 << 17;
    const std::vector<float> c = cosineCoefficients (n, 17u);
    // The reference depends only on c and n, so one evaluation serves all three limits.
    const std::vector<double> want = cosineReference (c.data(), n);
    // For n = 131072 these limits give 11 levels over 64 points, 6 levels over 2048 points, and no
    // level at all.
    for (int limit : { 128, 4096, 1 << 18 })
    {
        SCOPED_TRACE ("limit = " + std::to_string (limit));
        CosPlan p (n, limit, b.planInit);
        ASSERT_NE (p.plan, nullptr);
        EXPECT_EQ (p.plan->large_a.fused_passes.whole_cosine, nullptr);
        Aligned x (n);
        p.run (c.data(), x.data());
        // A tolerance, not equal bits: each limit splits the sum differently between leaf and
        // levels, so the roundings differ.
        EXPECT_LT (relativeRmsError (x.data(), want), cosineTolerance (n));
    }
}

TEST (KxfftCosineAvx512Builds, NativeAndSimdeGiveTheSameBits)
{
#if KXFFT_TEST_SIMDE
    if (kx_cpu_level() < 2)
        GTEST_SKIP() << "needs an AVX-512 processor";
    const std::vector<CosBuild> b = cosBuilds();
    // Starts at 32 because the 16-point plan runs the same AVX2 kernel in both builds and would
    // compare nothing.
    for (int n : { 32, 64, 128, 256, 512, 1024, 4096 })
    {
        SCOPED_TRACE ("n = " + std::to_string (n));
        CosPlan native (n, 1024, b[0].planInit), simde (n, 1024, b[1].planInit);
        const std::vector<float> c = cosineCoefficients (n, 13u * n);
        Aligned x (n), y (n);
        native.run (c.data(), x.data());
        simde.run (c.data(), y.data());
        // Equal bits require every operation to round alike in both builds; a fused multiply-add
        // replaced by a separate product and sum could already break this.
        EXPECT_TRUE (sameBits (x.data(), y.data(), n));
    }
#else
    GTEST_SKIP() << "built without SIMDe";
#endif
}

// ---- leaves ----------------------------------------------------------------------------------------

TEST_P (KxfftCosineAvx512, WholeSizeKernelsGiveTheBitsOfTheGeneralRoad)
{
    const CosBuild& b = GetParam();
    for (int n : { 128, 256, 512 })
    {
        SCOPED_TRACE ("n = " + std::to_string (n));
        CosPlan p (n, 1024, b.planInit);
        ASSERT_NE (p.plan, nullptr);
        const std::vector<float> c = cosineCoefficients (n, 3u * n);
        Aligned whole (n), general (n);
        p.run (c.data(), whole.data());
        p.plan->large_a.fused_passes.whole_cosine = nullptr;
        p.plan->large_b.fused_passes.whole_cosine = nullptr;
        p.run (c.data(), general.data());
        EXPECT_TRUE (sameBits (whole.data(), general.data(), n));
    }
}

TEST_P (KxfftCosineAvx512, PreProcessingFormsAgreeAndStayInsideTheirHalves)
{
    // both forms on the tables of a 131072-point plan A; the 16 floats after each half keep their bits
    const CosBuild& b = GetParam();
    const int n = 1 << 17, m = n / 2;
    // The limit lies above n, so the plan has no levels and its leaf is the full 131072-point plan
    // A whose tables the test borrows.
    CosPlan p (n, 1 << 18, b.planInit);
    ASSERT_NE (p.plan, nullptr);
    const kxfft_large_plan_a& a = p.plan->large_a;
    const std::vector<float> c = cosineCoefficients (n, 23u);
    // The factored form takes its twiddles in this struct. The two 16-float tables are copied from
    // consecutive parts of fine_twiddles, while pairs only points into the plan, so p must outlive
    // tw.
    kxfft_a5_factored_tw tw;
    std::memcpy (tw.cos16, a.fine_twiddles, sizeof tw.cos16);
    std::memcpy (tw.msin16, a.fine_twiddles + 16, sizeof tw.msin16);
    tw.pairs = static_cast<const float*> (a.pre_pairs.data);
    // Layout: first half at 0, 16 guard floats at m, second half at m + 16, 16 more guards at 2m +
    // 16. With m = 65536 the second half starts at 65552. A gap of 16 floats is 64 bytes, so both
    // halves have the same alignment to a vector.
    Aligned direct (2 * m + 32), factored (2 * m + 32);
    std::fill (direct.data(), direct.data() + 2 * m + 32, 7.0f);
    std::fill (factored.data(), factored.data() + 2 * m + 32, 7.0f);
    b.pre (m, static_cast<const float*> (a.pre_cos.data), static_cast<const float*> (a.pre_sin.data), c.data(),
           direct.data(), direct.data() + m + 16);
    b.preFactored (m, &tw, c.data(), factored.data(), factored.data() + m + 16);
    // The guards between the halves catch a write past the end of the first half and also one just
    // before the start of the second.
    for (int j = 0; j < 16; ++j)
    {
        ASSERT_EQ (direct[m + j], 7.0f);
        ASSERT_EQ (factored[m + j], 7.0f);
        ASSERT_EQ (direct[2 * m + 16 + j], 7.0f);
        ASSERT_EQ (factored[2 * m + 16 + j], 7.0f);
    }
    // Relative RMS difference over both halves, summed in double so that the sums add no float
    // rounding of their own. Bins 0 and m/2 take no part. A NaN in a compared bin fails the check
    // too, since no comparison with NaN is true.
    double num = 0, den = 0;
    for (int k = 1; k < m; ++k)
        for (int h : { 0, m + 16 })
            if (k != m / 2)
            {
                num += std::pow ((double) direct[h + k] - factored[h + k], 2.0);
                den += std::pow ((double) direct[h + k], 2.0);
            }
    EXPECT_LT (std::sqrt (num / den), 1e-6);
}

// ---- levels ----------------------------------------------------------------------------------------

TEST_P (KxfftCosineAvx512, CombinationsGiveTheBitsOfTheAvx2Ones)
{
    // the AVX2 combinations are checked against the stated arithmetic; the 16-lane ones write the
    // same samples (inner: x[0 .. a/2] and nothing beyond; top: all a)
    if (kx_cpu_level() < 1)
        GTEST_SKIP();
    const CosBuild& b = GetParam();
    for (int a : { 1024, 2048, 16384 })
    {
        SCOPED_TRACE ("a = " + std::to_string (a));
        // k runs from 0 to a/8 inclusive, hence the extra bin: 129 for a = 1024.
        const int bins = a / 8 + 1;
        Aligned re (bins), im (bins), cs (bins), sn (bins);
        // A combination reads its input from x[0 .. a/4] and overwrites it. The rest is random as
        // well, so a stray write beyond a/2 on an inner level changes a known value.
        std::vector<float> x (a);
        fillRandom (re.data(), bins, a);
        fillRandom (im.data(), bins, a + 1);
        fillRandom (cs.data(), bins, a + 2);
        fillRandom (sn.data(), bins, a + 3);
        fillRandom (x.data(), (size_t) a, a + 4);
        // These two zeros make I_0 = im[0] cs[0] + sn[0] re[0] zero. At k = 0 both H - I_0 and H +
        // I_0 belong to x[a/4], so with another I_0 the result would depend on the order of the
        // stores, and x[3a/4] would no longer mirror x[a/4].
        im[0] = 0.0f;
        sn[0] = -0.0f;
        for (int top = 0; top <= 1; ++top)
        {
            // Fresh copies for each pass, since the combinations work in place and the top pass
            // must not start from inner results.
            std::vector<float> want = x, got = x;
            (top ? kxfft_avx2_cos_combine_top : kxfft_avx2_cos_combine_inner) (re.data(), im.data(), cs.data(),
                                                                               sn.data(), want.data(), a);
            (top ? b.combineTop : b.combineInner) (re.data(), im.data(), cs.data(), sn.data(), got.data(), a);
            EXPECT_TRUE (sameBits (got.data(), want.data(), (size_t) a)) << "top = " << top;
        }
    }
}

// The builds are listed without asking the processor, so the test names are the same on every
// machine and SetUp decides what runs.
INSTANTIATE_TEST_SUITE_P (Builds, KxfftCosineAvx512, ::testing::ValuesIn (cosBuilds()), cosBuildName);
