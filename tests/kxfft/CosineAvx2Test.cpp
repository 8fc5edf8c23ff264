// The AVX2 cosine synthesis: the plans its create slot builds, the samples of every size against a
// double-precision evaluation of the formula and against the SSE2 member, exact evenness, arrays
// at 4-byte offsets, the whole-size kernels and every pre-processing form against the general
// road and the real inverse of (c, 0), the split and the combination routines on plain arrays.
// (Impulses, the same array for c and x, guard pages and allocations: the shared cosine tests,
// on every set.)
#include "KxfftCosTestUtil.h"
#include "kxfft/src/kxfft_avx2_cos.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using namespace kxfft_test;

namespace
{
// A large plan B built by the real planner's builder (n = 0: an empty record), cleared through a
// real plan's clear.
struct PlanB
{
    kxfft_large_plan_b* plan;
    explicit PlanB (int n)
    {
        plan = static_cast<kxfft_large_plan_b*> (std::aligned_alloc (64, sizeof (kxfft_large_plan_b)));
        std::memset (plan, 0, sizeof *plan);
        if (n > 0)
            EXPECT_EQ (kxfft_avx2_large_plan_init (plan, n, 1), 0);
    }
    ~PlanB()
    {
        kxfft_real_plan* wrapper = static_cast<kxfft_real_plan*> (std::aligned_alloc (64, sizeof (kxfft_real_plan)));
        std::memset (wrapper, 0, sizeof *wrapper);
        kxfft_large_plan_b_move (&wrapper->large_b, plan);
        kxfft_real_plan_clear (wrapper);
        std::free (wrapper);
        std::free (plan);
    }
};

using WholeFn = void (*) (const kxfft_large_plan_b*, const float*, float*);
} // namespace

// ---- plans ---------------------------------------------------------------------------------------

TEST (KxfftCosineAvx2, CreateSlotBuildsTheLeafAndLevelsOfEverySize)
{
    REQUIRE_AVX2();
    struct Row
    {
        int n, levels, leafN;
        uint32_t kind;
        kxfft_cos_fn execute, leaf;
        WholeFn whole;
    };
    const Row rows[] = {
        { 16, 0, 16, KXFFT_KIND_FIXED, kxfft_avx2_cos16, nullptr, nullptr },
        { 32, 0, 32, KXFFT_KIND_FIXED, kxfft_avx2_cos32, nullptr, nullptr },
        { 64, 0, 64, KXFFT_KIND_FIXED, kxfft_avx2_cos64, nullptr, nullptr },
        { 128, 0, 128, KXFFT_KIND_RADIX, kxfft_avx2_cos_lanes128, nullptr, nullptr },
        { 256, 0, 256, KXFFT_KIND_RADIX, kxfft_avx2_cos_lanes256, nullptr, nullptr },
        { 512, 0, 512, KXFFT_KIND_RADIX, kxfft_avx2_cos_lanes512, nullptr, nullptr },
        { 1024, 1, 512, KXFFT_KIND_RADIX, kxfft_avx2_cos_execute, kxfft_avx2_cos_lanes512, nullptr },
        { 4096, 3, 512, KXFFT_KIND_RADIX, kxfft_avx2_cos_execute, kxfft_avx2_cos_lanes512, nullptr },
        { 1 << 20, 11, 512, KXFFT_KIND_RADIX, kxfft_avx2_cos_execute, kxfft_avx2_cos_lanes512, nullptr },
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE ("n = " + std::to_string (r.n));
        CosPlan p (r.n, kxfft_avx2_create_cos);
        ASSERT_NE (p.plan, nullptr);
        const kxfft_cos_plan& plan = *p.plan;
        EXPECT_EQ (plan.n, r.n);
        EXPECT_EQ (plan.property, 16u);
        EXPECT_EQ (plan.leaf_kind, r.kind);
        EXPECT_EQ (plan.execute, r.execute);
        EXPECT_EQ (plan.leaf_execute, r.leaf);
        EXPECT_EQ (plan.large_b.n, r.kind == KXFFT_KIND_LARGE ? r.leafN : 0);
        EXPECT_EQ (plan.large_b.fused_passes.whole_cosine, r.whole);
        // the leaves of 128 .. 512 points: the radix plan of 8 lanes
        EXPECT_EQ (plan.radix.n, r.kind == KXFFT_KIND_RADIX ? r.leafN : 0);
        EXPECT_EQ (plan.radix.lanes, r.kind == KXFFT_KIND_RADIX ? 8 : 0);
        ASSERT_EQ (plan.levels.count, (uint64_t) r.levels);
        for (int i = 0; i < r.levels; ++i)
        {
            const kxfft_cos_level& level = plan.levels.records[i];
            EXPECT_EQ (level.size, r.n >> i);
            // the real plans of the levels as the AVX2 planner builds them: the radix plan of 8
            // lanes up to 4096 points, the large plan B above
            const int quarter = (r.n >> i) / 4;
            EXPECT_EQ (level.real.n, quarter);
            EXPECT_EQ (level.real.kind, (uint32_t) (quarter <= 4096 ? KXFFT_KIND_RADIX : KXFFT_KIND_LARGE));
            EXPECT_EQ (level.real.large_b.n, quarter <= 4096 ? 0 : quarter);
            // the tables 2 cos and -2 sin of 2 pi k/a from the fused twiddle routine
            const float* cs = static_cast<const float*> (level.cos_table.data);
            const float* sn = static_cast<const float*> (level.sin_table.data);
            const int32_t e = level.size / 8;
            EXPECT_EQ (level.cos_table.size, e + 1);
            EXPECT_EQ (bitsOf (cs[0]), bitsOf (2.0f));
            EXPECT_EQ (bitsOf (sn[0]), bitsOf (-0.0f));
            for (int32_t k : { 1, e / 3, e })
            {
                const kxfft_twiddle w = kxfft_avx2_twiddle (k, level.size);
                EXPECT_EQ (bitsOf (cs[k]), bitsOf (2.0f * w.cos));
                EXPECT_EQ (bitsOf (sn[k]), bitsOf (2.0f * w.sin));
            }
            EXPECT_NEAR (cs[e], std::sqrt (2.0), 1e-6);
            EXPECT_NEAR (sn[e], -std::sqrt (2.0), 1e-6);
        }
        if (r.levels > 0)
            EXPECT_EQ (plan.levels.records[r.levels - 1].size, 1024);
    }
}

TEST (KxfftCosineAvx2, LargePlanBuilderLeavesTheCosineSlotEmptyAndTheAssignmentsMoveIt)
{
    REQUIRE_AVX2();
    PlanB a (256), b (512);
    EXPECT_EQ (a.plan->fused_passes.whole_cosine, nullptr);
    EXPECT_EQ (b.plan->fused_passes.whole_cosine, nullptr);
    a.plan->fused_passes.whole_cosine = kxfft_avx2_cos_whole256;
    const void* scratch = a.plan->scratch.data;
    // self-assignment frees and changes nothing
    kxfft_large_plan_b_assign (a.plan, a.plan);
    EXPECT_EQ (a.plan->scratch.data, scratch);
    EXPECT_EQ (a.plan->fused_passes.whole_cosine, kxfft_avx2_cos_whole256);
    // assignment: the slot comes along, the source owns nothing
    kxfft_large_plan_b_assign (b.plan, a.plan);
    EXPECT_EQ (b.plan->fused_passes.whole_cosine, kxfft_avx2_cos_whole256);
    EXPECT_EQ (b.plan->scratch.data, scratch);
    EXPECT_EQ (a.plan->scratch.data, nullptr);
    EXPECT_EQ (a.plan->pass.intermediate.data, nullptr);
    // move-construction likewise
    PlanB c (0);
    kxfft_large_plan_b_move (c.plan, b.plan);
    EXPECT_EQ (c.plan->fused_passes.whole_cosine, kxfft_avx2_cos_whole256);
    EXPECT_EQ (b.plan->scratch.data, nullptr);
}

// ---- samples ---------------------------------------------------------------------------------------

TEST (KxfftCosineAvx2, EverySizeAgreesWithTheFormulaAndWithTheSse2Member)
{
    REQUIRE_AVX2();
    for (int n = 16; n <= (1 << 20); n *= 2)
    {
        SCOPED_TRACE ("n = " + std::to_string (n));
        CosPlan p (n, kxfft_avx2_create_cos);
        ASSERT_NE (p.plan, nullptr);
        const std::vector<float> c = cosineCoefficients (n, (unsigned) n);
        Aligned x (n), y (n);
        p.run (c.data(), x.data());
        // the SSE2 member to rounding, through leaves and levels
        const float* other = nullptr;
        if (n <= 8192)
        {
            CosPlan base (n, kxfft_sse2_create_cos);
            ASSERT_NE (base.plan, nullptr);
            base.run (c.data(), y.data());
            other = y.data();
        }
        expectCosineSamples (x.data(), c, n, other, p.plan->levels.count > 0);
    }
}

TEST (KxfftCosineAvx2, FourByteOffsetArraysAndTheSameArrayGiveTheBitsOfAlignedOnes)
{
    REQUIRE_AVX2();
    for (int n : { 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 32768 })
    {
        SCOPED_TRACE ("n = " + std::to_string (n));
        CosPlan p (n, kxfft_avx2_create_cos);
        ASSERT_NE (p.plan, nullptr);
        expectOffsetAndSameArrayBits (p, cosineCoefficients (n, 7u * n), n);
    }
}

TEST (KxfftCosineAvx2, OtherLeafLimitsGiveTheSameSynthesis)
{
    // limit 128: the 64-point kernel under levels of 128 .. 512 points combined in line; 2048 and
    // 32768: leaves of 1024 and 16384 points on the general road (in-line and factored
    // pre-processing) under levels combined in whole vectors
    REQUIRE_AVX2();
    const int n = 65536;
    const std::vector<float> c = cosineCoefficients (n, 17u);
    const std::vector<double> want = cosineReference (c.data(), n);
    for (int limit : { 128, 2048, 32768 })
    {
        SCOPED_TRACE ("limit = " + std::to_string (limit));
        kxfft_cos_plan* tmp = static_cast<kxfft_cos_plan*> (std::aligned_alloc (64, sizeof (kxfft_cos_plan)));
        ASSERT_EQ (kxfft_avx2_cos_plan_init (tmp, n, limit), 0);
        EXPECT_EQ (tmp->large_b.fused_passes.whole_cosine, nullptr);
        Aligned x (n);
        tmp->execute (tmp, c.data(), x.data());
        EXPECT_LT (relativeRmsError (x.data(), want), cosineTolerance (n));
        kxfft_cos_plan_clear (tmp);
        std::free (tmp);
    }
}

// ---- leaves ----------------------------------------------------------------------------------------

TEST (KxfftCosineAvx2, WholeSizeKernelsGiveTheBitsOfTheGeneralRoadAndOfTheRealInverse)
{
    REQUIRE_AVX2();
    for (int n : { 128, 256, 512 })
    {
        SCOPED_TRACE ("n = " + std::to_string (n));
        CosPlan p (n, kxfft_avx2_create_cos);
        ASSERT_NE (p.plan, nullptr);
        const std::vector<float> c = cosineCoefficients (n, 3u * n);
        Aligned whole (n), general (n), inverse (n);
        p.run (c.data(), whole.data());
        p.plan->large_b.fused_passes.whole_cosine = nullptr;
        p.run (c.data(), general.data());
        EXPECT_TRUE (sameBits (whole.data(), general.data(), n));
        // the real inverse of (c, 0) on the AVX2 real plan of the same size
        IsaScope isa ("avx2");
        RealPtr h (kxfft_real_create (n));
        ASSERT_NE (h, nullptr);
        std::vector<float> zero (n / 2 + 1, 0.0f);
        kxfft_real_inverse (h.get(), c.data(), zero.data(), inverse.data(), nullptr);
        EXPECT_TRUE (sameBits (whole.data(), inverse.data(), n));
    }
}

TEST (KxfftCosineAvx2, GeneralRoadOfEveryPreProcessingForm)
{
    // in line below 4096 points, the per-bin tables up to 16384, factored above: the bits of the
    // general inverse road of the real plan B on (c, 0) (8192 .. 65536 points), the formula to
    // rounding everywhere
    REQUIRE_AVX2();
    IsaScope isa ("avx2");
    for (int n = 128; n <= (1 << 17); n *= 2)
    {
        SCOPED_TRACE ("n = " + std::to_string (n));
        PlanB b (n);
        const std::vector<float> c = cosineCoefficients (n, 5u * n);
        Aligned x (n), y (n);
        kxfft_avx2_cos_large_b (b.plan, c.data(), x.data());
        EXPECT_LT (relativeRmsError (x.data(), cosineReference (c.data(), n)), cosineTolerance (n));
        if (n >= 8192 && n <= 65536)
        {
            kxfft_real_plan real;
            ASSERT_EQ (kxfft_wide_large_real_plan_init (&real, n, 1, &kxfft_avx2_set), 0);
            real.large_b.fused_passes.whole_inverse = nullptr;
            std::vector<float> zero (n / 2 + 1, 0.0f);
            real.inverse (&real, c.data(), zero.data(), y.data(), nullptr);
            kxfft_real_plan_clear (&real);
            EXPECT_TRUE (sameBits (x.data(), y.data(), n));
        }
    }
}

// ---- levels ----------------------------------------------------------------------------------------

namespace
{
// The combination of one level as stated: R_k = fma(re, cos, -(sin im)), I_k = fma(im, cos, sin re);
// x[a/4] takes H[a/4] + I_0 and, on the top level, x[3a/4] takes H[a/4] - I_0.
std::vector<float> combineModel (const std::vector<float>& re, const std::vector<float>& im,
                                 const std::vector<float>& cs, const std::vector<float>& sn, const std::vector<float>& x,
                                 int a, bool top)
{
    std::vector<float> y = x;
    const int q = a / 4, e = a / 8, h = a / 2;
    for (int k = 0; k <= e; ++k)
    {
        const float r = std::fma (re[k], cs[k], -(sn[k] * im[k])), i = std::fma (im[k], cs[k], sn[k] * re[k]);
        const float lo = x[k], hi = x[q - k];
        if (k == e)
        {
            y[e] = lo + r;
            y[3 * e] = lo - r;
            continue;
        }
        y[k] = lo + r;
        y[h - k] = lo - r;
        y[q - k] = hi - i;
        y[q + k] = hi + i;
        if (top)
        {
            y[h + k] = lo - r;
            y[3 * q + k] = hi - i;
            if (k > 0)
            {
                y[a - k] = lo + r;
                y[3 * q - k] = hi + i;
            }
        }
    }
    if (top)
    {
        y[7 * e] = y[e];
        y[5 * e] = y[3 * e];
    }
    return y;
}
} // namespace

TEST (KxfftCosineAvx2, CombinationsWriteTheStatedSamplesAndNothingElse)
{
    REQUIRE_AVX2();
    for (int a : { 64, 1024, 2048, 4096, 16384 })
    {
        SCOPED_TRACE ("a = " + std::to_string (a));
        const int bins = a / 8 + 1;
        std::vector<float> re (bins), im (bins), cs (bins), sn (bins), x (a);
        fillRandom (re.data(), bins, a);
        fillRandom (im.data(), bins, a + 1);
        fillRandom (cs.data(), bins, a + 2);
        fillRandom (sn.data(), bins, a + 3);
        fillRandom (x.data(), (size_t) a, a + 4);
        im[0] = 0.0f; // as the level's real FFT and tables give them: I_0 is zero
        sn[0] = -0.0f;
        for (int top = 0; top <= 1; ++top)
        {
            const std::vector<float> want = combineModel (re, im, cs, sn, x, a, top != 0);
            std::vector<std::vector<float>> got;
            got.push_back (x);
            kxfft_avx2_cos_combine_inline (re.data(), im.data(), cs.data(), sn.data(), got.back().data(), a, top);
            if (a >= 2048)
            {
                got.push_back (x);
                (top ? kxfft_avx2_cos_combine_top : kxfft_avx2_cos_combine_inner) (re.data(), im.data(), cs.data(),
                                                                                   sn.data(), got.back().data(), a);
            }
            for (const std::vector<float>& y : got)
            {
                // an inner level writes exactly x[0 .. a/2]; the rest keeps its bits
                EXPECT_TRUE (sameBits (y.data(), want.data(), (size_t) a)) << "top = " << top;
                if (top)
                    for (int j = 1; j < a; ++j)
                        ASSERT_EQ (bitsOf (y[a - j]), bitsOf (y[j])) << j;
            }
        }
    }
}

TEST (KxfftCosineAvx2, SplitHandsDownTheEvenCoefficientsInPlace)
{
    REQUIRE_AVX2();
    for (int a : { 64, 256, 4096 })
    {
        std::vector<float> v (a / 2 + 1), e (a / 4 + 1), o (a / 4);
        for (int i = 0; i <= a / 2; ++i)
            v[i] = (float) i;
        kxfft_avx2_cos_split (v.data(), e.data(), o.data(), a);
        for (int i = 0; i <= a / 4; ++i)
            ASSERT_EQ (e[i], 2.0f * i) << i;
        for (int k = 0; k < a / 8; ++k)
        {
            ASSERT_EQ (o[k], 4.0f * k + 1) << k;
            ASSERT_EQ (o[a / 4 - 1 - k], 4.0f * k + 3) << k;
        }
        // in place: E = v
        kxfft_avx2_cos_split (v.data(), v.data(), o.data(), a);
        EXPECT_TRUE (sameBits (v.data(), e.data(), e.size()));
    }
}
