// The cosine synthesis: accuracy against a double-precision evaluation of
// x[j] = c[0] + (-1)^j c[n/2] + 2 sum c[k] cos(2 pi jk/n), impulses, exact evenness of plans with
// levels, the baseline plan's shape, bit equality of the baseline leaves with the real inverse
// of (c, 0), the same array for c and x, float-aligned coefficients with guard pages, and no
// allocation while executing.
#include "KxfftTestUtil.h"
#include "kxfft/src/kxfft_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

using namespace kxfft_test;

namespace
{
struct PlanDeleter
{
    void operator() (kxfft_cos_plan* p) const { kxfft_cos_plan_free (p); }
};
using PlanPtr = std::unique_ptr<kxfft_cos_plan, PlanDeleter>;

// use (handle, n) for a handle of every size on every set this processor runs.
template <typename Use>
void onEverySet (std::initializer_list<size_t> sizes, Use use)
{
    for (const char* set : { "sse2", "avx2", "avx512" })
    {
        IsaScope isa (set);
        if (std::strcmp (kxfft_isa_name(), set) != 0)
            continue; // not on this processor
        for (size_t n : sizes)
        {
            SCOPED_TRACE (std::string (set) + ", n = " + std::to_string (n));
            CosPtr h (kxfft_cos_create ((int) n));
            ASSERT_NE (h, nullptr);
            use (h.get(), n);
        }
    }
}

std::vector<float> run (kxfft_cos* h, const std::vector<float>& c)
{
    const size_t n = (size_t) h->n;
    Aligned cIn (n / 2 + 1), x (n);
    std::copy (c.begin(), c.end(), cIn.data());
    kxfft_cos_execute (h, cIn.data(), x.data());
    return std::vector<float> (x.data(), x.data() + n);
}

std::vector<float> randomCoefficients (size_t n, unsigned seed)
{
    std::vector<float> c (n / 2 + 1);
    fillRandom (c.data(), c.size(), seed);
    return c;
}

// A plan built by the baseline builder, moved to the heap as the create slot does.
PlanPtr baselinePlan (int n, int limit)
{
    kxfft_cos_plan tmp;
    EXPECT_EQ (kxfft_sse2_cos_plan_init (&tmp, n, limit), 0);
    PlanPtr plan (kxfft_cos_plan_clone (&tmp));
    kxfft_cos_plan_clear (&tmp);
    kxfft_cos_plan_clear (&tmp); // clearing a moved-from record twice frees nothing
    return plan;
}
} // namespace

TEST (KxfftCosine, BaselineMatchesTheFormulaForEveryPowerOfTwoTo2Pow20)
{
    IsaScope isa ("sse2");
    for (size_t n = 16; n <= (size_t (1) << 20); n *= 2)
    {
        SCOPED_TRACE ("n = " + std::to_string (n));
        CosPtr h (kxfft_cos_create ((int) n));
        ASSERT_NE (h, nullptr);
        EXPECT_EQ (kxfft_cos_property (h.get()), 16u);
        const auto c = randomCoefficients (n, (unsigned) n);
        Aligned cIn (n / 2 + 1), x (n);
        std::copy (c.begin(), c.end(), cIn.data());
        kxfft_cos_execute (h.get(), cIn.data(), x.data());

        EXPECT_LT (relativeRmsError (x.data(), cosineReference (c.data(), n)), 1e-6 * std::log2 ((double) n));
        EXPECT_EQ (0, std::memcmp (cIn.data(), c.data(), c.size() * sizeof (float))) << "c was written";
        // plans with levels store every sample and its mirror from one value
        if (n >= 256)
            for (size_t j = 1; j < n / 2; ++j)
                ASSERT_EQ (bitsOf (x[n - j]), bitsOf (x[j])) << j;
    }
}

TEST (KxfftCosine, ImpulsesGiveOnesAlternationAndCosinesOnEverySet)
{
    onEverySet ({ 16, 32, 64, 128, 256, 512, 1024, 2048, 65536 }, [] (kxfft_cos* h, size_t n) {
        const double tol = 1e-6 * std::log2 ((double) n);
        for (size_t k : { size_t (0), n / 2, size_t (1), n / 4 - 1, n / 2 - 1, n / 3 })
        {
            SCOPED_TRACE ("impulse at " + std::to_string (k));
            std::vector<float> c (n / 2 + 1, 0.0f);
            c[k] = 1.0f;
            const auto x = run (h, c);
            double worst = 0;
            for (size_t j = 0; j < n; ++j)
            {
                const double want = k == 0       ? 1.0
                                    : k == n / 2 ? ((j & 1) ? -1.0 : 1.0)
                                                 : 2.0 * std::cos (2.0 * M_PI * (double) ((j * k) % n) / (double) n);
                worst = std::max (worst, std::fabs (x[j] - want));
            }
            EXPECT_LT (worst, 2 * tol);
        }
    });
}

TEST (KxfftCosine, BaselinePlanShapes)
{
    struct Shape { int n; uint64_t levels; uint32_t kind; kxfft_cos_fn execute; kxfft_cos_fn leaf; int leafN; };
    const Shape shapes[] = {
        { 16, 0, KXFFT_KIND_FIXED, kxfft_sse2_cos16, nullptr, 0 },
        { 32, 0, KXFFT_KIND_RADIX, kxfft_sse2_cos32, nullptr, 32 },
        { 64, 0, KXFFT_KIND_RADIX, kxfft_sse2_cos64, nullptr, 64 },
        { 128, 0, KXFFT_KIND_RADIX, kxfft_sse2_cos128, nullptr, 128 },
        { 256, 1, KXFFT_KIND_RADIX, kxfft_sse2_cos_execute, kxfft_sse2_cos128, 128 },
        { 4096, 5, KXFFT_KIND_RADIX, kxfft_sse2_cos_execute, kxfft_sse2_cos128, 128 },
        { 1 << 20, 13, KXFFT_KIND_RADIX, kxfft_sse2_cos_execute, kxfft_sse2_cos128, 128 },
    };
    for (const Shape& s : shapes)
    {
        SCOPED_TRACE ("n = " + std::to_string (s.n));
        PlanPtr plan = baselinePlan (s.n, 256);
        ASSERT_NE (plan, nullptr);
        EXPECT_EQ (plan->n, s.n);
        EXPECT_EQ (plan->property, 16u);
        EXPECT_EQ (plan->leaf_kind, s.kind);
        EXPECT_EQ (plan->execute, s.execute);
        EXPECT_EQ (plan->leaf_execute, s.leaf);
        EXPECT_EQ (plan->radix.n, s.leafN);
        ASSERT_EQ (plan->levels.count, s.levels);
        for (uint64_t i = 0; i < s.levels; ++i)
        {
            const kxfft_cos_level& level = plan->levels.records[i];
            const int a = s.n >> i;
            EXPECT_EQ (level.size, a);
            EXPECT_EQ (reinterpret_cast<uintptr_t> (&level.real) % 64, 0u);
            EXPECT_EQ (level.real.n, a / 4);
            EXPECT_EQ (level.real.kind, (uint32_t) KXFFT_KIND_RADIX);
            ASSERT_EQ (level.cos_table.size, a / 8 + 1);
            const float* co = static_cast<const float*> (level.cos_table.data);
            const float* si = static_cast<const float*> (level.sin_table.data);
            EXPECT_EQ (co[0], 2.0f);
            EXPECT_EQ (bitsOf (si[0]), bitsOf (-0.0f));
            EXPECT_NEAR (co[a / 8], std::sqrt (2.0), 1e-6);
            EXPECT_NEAR (si[a / 8], -std::sqrt (2.0), 1e-6);
        }
        if (s.levels > 0)
        {
            EXPECT_EQ (plan->levels.odd.size, s.n / 4);
            EXPECT_EQ (plan->levels.even.size, s.n / 4 + 1);
        }
    }
}

TEST (KxfftCosine, BaselineLeavesEqualTheRealInverseOfTheCoefficientsBitForBit)
{
    // the fixed kernels equal the radix leaf on the same plan, which equals the real inverse of
    // (c, 0); a leaf above the fixed sizes (limit raised) is the radix leaf itself
    IsaScope isa ("sse2");
    for (int n : { 32, 64, 128, 256, 1024 })
    {
        SCOPED_TRACE ("n = " + std::to_string (n));
        PlanPtr plan = baselinePlan (n, 1 << 30);
        ASSERT_NE (plan, nullptr);
        ASSERT_EQ (plan->levels.count, 0u);
        RealPtr real (kxfft_real_create (n));
        const auto c = randomCoefficients ((size_t) n, 7u * (unsigned) n);
        Aligned zeros (n / 2 + 1), viaReal (n), viaRadix (n), viaLeaf (n);
        kxfft_real_inverse (real.get(), c.data(), zeros.data(), viaReal.data(), nullptr);
        kxfft_sse2_cos_leaf_radix (plan.get(), c.data(), viaRadix.data());
        plan->execute (plan.get(), c.data(), viaLeaf.data());
        for (int j = 0; j < n; ++j)
        {
            ASSERT_EQ (bitsOf (viaRadix[j]), bitsOf (viaReal[j])) << j;
            ASSERT_EQ (bitsOf (viaLeaf[j]), bitsOf (viaReal[j])) << j;
        }
    }
}

TEST (KxfftCosine, SameArrayForCoefficientsAndSamplesGivesTheSameBits)
{
    onEverySet ({ 16, 32, 64, 128, 256, 1024, 4096 }, [] (kxfft_cos* h, size_t n) {
        const auto c = randomCoefficients (n, 11u * (unsigned) n);
        const auto separate = run (h, c);
        Aligned both (n);
        std::copy (c.begin(), c.end(), both.data());
        kxfft_cos_execute (h, both.data(), both.data());
        for (size_t j = 0; j < n; ++j)
            ASSERT_EQ (bitsOf (both[j]), bitsOf (separate[j])) << j;
    });
}

TEST (KxfftCosine, TouchesOnlyItsArraysReadsAnyCoefficientAlignmentAndAllocatesNothing)
{
    onEverySet ({ 16, 32, 64, 128, 256, 2048, 16384 }, [] (kxfft_cos* h, size_t n) {
        const auto c = randomCoefficients (n, 13u * (unsigned) n);
        const auto aligned = run (h, c);

        // c ends at a guard page and starts 4 bytes off a 16-byte boundary; x ends at a guard
        // page, except at 16 points, whose kernel takes x at any float alignment too
        testutil::GuardedFloats cg (n / 2 + 1), xg (n);
        ASSERT_NE (reinterpret_cast<uintptr_t> (cg.data()) % 16, 0u);
        std::copy (c.begin(), c.end(), cg.data());
        Aligned offset (n + 1);
        float* x = n == 16 ? offset.data() + 1 : xg.data();
        long allocations = 0;
        {
            testutil::ScopedAllocationCounter counter;
            kxfft_cos_execute (h, cg.data(), x);
            kxfft_cos_execute (h, cg.data(), x);
            allocations = counter.allocations();
        }
        EXPECT_EQ (allocations, 0);
        EXPECT_EQ (0, std::memcmp (cg.data(), c.data(), c.size() * sizeof (float)));
        for (size_t j = 0; j < n; ++j)
            ASSERT_EQ (bitsOf (x[j]), bitsOf (aligned[j])) << j;
    });
}
