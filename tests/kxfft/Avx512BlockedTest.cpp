// The AVX-512 blocked pass plan (first factor 8, blocks of 8 complex values) and the factored
// twiddles of plan B's split and merge: table sizes, every twiddle against the exact value, the
// digit reversal and its inverse, and w^0 stored as (1, -0).
#include "KxfftSets.h"
#include "KxfftTestUtil.h"
#include "kxfft/src/kxfft_avx2_large.h"
#include "kxfft/src/kxfft_avx512_large.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using kxfft_test::bitsOf;

namespace
{
// |w - exp(-2 pi i e / period)| within one unit in the last place per component.
void expectPairTwiddle (float re, float im, int64_t e, int64_t period, const std::string& what)
{
    // The exponent is reduced in integers before the angle is formed, so the angle stays within
    // one turn and a large e costs no precision. With e = 18 and period = 16 the angle is that of
    // w^2.
    const double a = -2.0 * M_PI * (double) (e % period) / (double) period;
    const double c = std::cos (a), s = std::sin (a);
    // Steps from |v| toward 1, because these magnitudes never exceed 1. Floats in [0.5, 1) lie
    // 2^-24 apart. The floor of 2^-24 takes over for smaller values, where the spacing shrinks
    // towards nothing, and at exactly 1, where nextafter returns its argument and the gap is 0.
    const auto ulp = [] (double v) {
        const float f = (float) std::fabs (v);
        return std::max ((double) std::nextafter (f, 1.0f) - (double) f, 0x1p-24);
    };
    EXPECT_LE (std::fabs (re - c), ulp (c)) << what << ": w^" << e << " / " << period;
    EXPECT_LE (std::fabs (im - s), ulp (s)) << what << ": w^" << e << " / " << period;
    // Compared as bits because 0.0f == -0.0f holds for floats, so a value comparison would accept
    // either sign of zero.
    if (e % period == 0)
    {
        EXPECT_EQ (bitsOf (re), bitsOf (1.0f)) << what;
        EXPECT_EQ (bitsOf (im), 0x80000000u) << what << ": w^0 has imaginary part -0";
    }
}

// Length of one block in floats. The checks below read the real part of lane k at offset k of a
// block and its imaginary part at 8 + k.
constexpr int BF = KXFFT_B8_BLOCK_FLOATS;
// Address of block b in a table made of blocks. There is no bounds check, so callers first assert
// the table's size, which for these tables counts blocks and not floats.
const float* b8Block (const kxfft_table& t, int64_t b) { return static_cast<const float*> (t.data) + BF * b; }

// Checks blocks from up to, but not including, to. The comparison is on bits, so a stored -0 fails
// as well, and an empty range checks nothing.
void expectZeroBlocks (const kxfft_table& t, int64_t from, int64_t to, const char* what)
{
    for (int64_t b = from; b < to; ++b)
        for (int i = 0; i < BF; ++i)
            EXPECT_EQ (bitsOf (b8Block (t, b)[i]), 0u) << what << " block " << b;
}

// One shape of the plan, 8 x L with L = m / 8, and what its tables must hold. Apart from rev,
// which lists the L expected digit-reversal entries, the expected sizes count blocks of BF floats.
struct Case
{
    int32_t m;
    // Passed unchanged to the plan builder. In the cases below the first flag goes with the pre
    // twiddles, the second with the post twiddles, and the third with the inverse of the digit
    // reversal.
    uint8_t build[3];
    int64_t stage, pre, post;
    std::vector<int32_t> rev;
    // In both shapes scratch is 2 L blocks and work is 2 L + 8. For L = 16 that gives 32 and 40.
    int64_t scratch, work;
};

// For L = 16 the reversal swaps the two base-4 digits of j, so rev[j] = 4 (j % 4) + j / 4: entry 1
// is 4 and entry 6, digits 1 and 2, is 9. For L = 8 the order is the natural one. A change of
// radix in the last pass changes rev and stage together.
const std::vector<Case> cases {
    { 64, { 0, 1, 0 }, 4, 0, 8, { 0, 1, 2, 3, 4, 5, 6, 7 }, 16, 24 },
    { 128, { 0, 1, 0 }, 16, 0, 16, { 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15 }, 32, 40 },
    { 128, { 1, 0, 1 }, 16, 16, 0, { 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15 }, 32, 40 },
};
} // namespace

TEST (KxfftAvx512Blocked, PassPlanTablesForBothPlanBSizesAndTheEvenBuild)
{
    REQUIRE_AVX2();
    for (const Case& c : cases)
    {
        SCOPED_TRACE ("M = " + std::to_string (c.m) + ", build {" + std::to_string (c.build[0]) + ", "
                      + std::to_string (c.build[1]) + ", " + std::to_string (c.build[2]) + "}");
        kxfft_pass_plan p;
        // Fatal on failure, because the checks that follow read the tables this call fills.
        ASSERT_EQ (kxfft_avx512_pass_plan_init_blocked (&p, c.m, 8, 1, 16, c.build), 0);
        const int32_t l = c.m / 8;
        EXPECT_EQ (p.first_factor, 8);
        EXPECT_EQ (p.second_factor, l);
        EXPECT_EQ (p.row_pad, 1);
        EXPECT_EQ (p.parity, 0);
        // This builder makes tables only and leaves the three function slots null. The tests of
        // the single passes therefore call the kernels through their set, while plans made by the
        // plan B builder are called through first_step and second_step.
        EXPECT_EQ (p.whole, nullptr);
        EXPECT_EQ (p.first_step, nullptr);
        EXPECT_EQ (p.second_step, nullptr);
        // Full 64-byte alignment, the width of one AVX-512 register. A table that was not
        // requested has a null address, which satisfies the remainder test too.
        for (int i = 0; i < KXFFT_PASS_PLAN_TABLES; ++i)
            EXPECT_EQ (reinterpret_cast<uintptr_t> (p.tables[i].data) % 64, 0u) << "table " << i;

        // first pass: w_8^0 three times, then w_8^1, w_8^2, w_8^3, each in every lane; four zero blocks
        ASSERT_EQ (p.first_twiddles.size, 10);
        // The same factor is repeated in all eight lanes, so the exponent depends on b alone:
        // blocks 0 to 2 give 0, and blocks 3, 4 and 5 give 1, 2 and 3.
        for (int b = 0; b < 6; ++b)
            for (int k = 0; k < 8; ++k)
                expectPairTwiddle (b8Block (p.first_twiddles, b)[k], b8Block (p.first_twiddles, b)[8 + k],
                                   b < 3 ? 0 : b - 2, 8, "first");
        expectZeroBlocks (p.first_twiddles, 6, 10, "first");

        // last pass: the radix-4 stage of 16 (L = 16, leaf 4) or none (L = 8, leaf 8)
        ASSERT_EQ (p.second_twiddles.size, c.stage);
        // Three blocks per butterfly position: b / 3 is the position and b % 3 + 1 the power.
        // Block 5 is position 1, power 3, so w_16^3. For L = 8 the bound is 0, the loop does not
        // run, and the four blocks of the table are all expected to be zero.
        for (int64_t b = 0; b < c.stage - 4; ++b)
            for (int k = 0; k < 8; ++k)
                expectPairTwiddle (b8Block (p.second_twiddles, b)[k], b8Block (p.second_twiddles, b)[8 + k],
                                   (b / 3) * (b % 3 + 1), 16, "stage");
        expectZeroBlocks (p.second_twiddles, c.stage - 4, c.stage, "stage");

        // Here size counts 32-bit entries, one per row, not blocks.
        ASSERT_EQ (p.digit_reversal.size, l);
        // The room allocated is a multiple of 16 entries, also when only 8 are used.
        EXPECT_EQ (p.digit_reversal.capacity % 16, 0);
        const auto* rev = static_cast<const int32_t*> (p.digit_reversal.data);
        EXPECT_EQ (std::vector<int32_t> (rev, rev + l), c.rev);
        if (c.build[2] == 1)
        {
            ASSERT_EQ (p.digit_reversal_inv.size, l);
            const auto* inv = static_cast<const int32_t*> (p.digit_reversal_inv.data);
            // rev is a permutation of 0 to L - 1, so this loop reaches each entry of inv exactly
            // once and pins the whole table.
            for (int32_t j = 0; j < l; ++j)
                EXPECT_EQ (inv[rev[j]], j);
        }
        else
            EXPECT_EQ (p.digit_reversal_inv.data, nullptr);

        // A shape built without pre twiddles expects size 0, and the loops below then do nothing.
        ASSERT_EQ (p.cross_twiddles_even.size, c.pre);
        for (int64_t i = 0; i < c.pre / 8; ++i)
            for (int32_t j = 0; j < 8; ++j)
                for (int k = 0; k < 8; ++k)
                {
                    // Blocks are ordered by group i of eight columns, then by j, the index within
                    // the first factor; lane k is column 8 i + k. For M = 128, block 11 is i = 1,
                    // j = 3, and its lane 2 holds w_128^(3 * 10) = w_128^30.
                    const float* w = b8Block (p.cross_twiddles_even, i * 8 + j);
                    expectPairTwiddle (w[k], w[8 + k], (int64_t) j * (8 * i + k), c.m, "pre");
                }
        ASSERT_EQ (p.cross_twiddles_odd.size, c.post);
        for (int64_t j = 0; j < c.post; ++j)
            for (int k = 0; k < 8; ++k)
            {
                // One block per row, in digit-reversed order: block j belongs to row rev[j], not
                // row j. For M = 128, block 1 belongs to row 4, so its lane 3 holds w_128^12.
                // Storing the rows in natural order would fail for L = 16 and go unnoticed for L =
                // 8.
                const float* w = b8Block (p.cross_twiddles_odd, j);
                expectPairTwiddle (w[k], w[8 + k], (int64_t) c.rev[(size_t) j] * k, c.m, "post");
            }

        EXPECT_EQ (p.pass_scratch.size, c.scratch);
        EXPECT_EQ (p.intermediate.size, c.work);
        // The work area starts out as zeros. runBlockedPasses depends on this when it checks that
        // the pad blocks were left alone.
        expectZeroBlocks (p.intermediate, 0, c.work, "work");
        kxfft_pass_plan_clear (&p);
    }
}

TEST (KxfftAvx512Blocked, FactoredSplitTwiddlesOfTheLargestSizes)
{
    REQUIRE_AVX2();
    const int n = 131072;
    // The record is allocated raw and then zeroed, because only the twiddle builder runs on it
    // here and no plan initialiser sets the other fields.
    auto* plan = static_cast<kxfft_large_plan_b*> (std::aligned_alloc (64, sizeof (kxfft_large_plan_b)));
    std::memset (plan, 0, sizeof *plan);
    ASSERT_EQ (kxfft_avx512_b_block_twiddles (plan, n), 0);
    // The size counts (re, im) pairs, so 4096 pairs are 8192 floats. Pair b stands for w_n^(8 b),
    // and 8 * 4096 = 32768 is a quarter of n, so the pairs span a quarter turn.
    ASSERT_EQ (plan->post_pairs.size, 4096);
    ASSERT_EQ (plan->pre_pairs.size, 4096);
    EXPECT_EQ (plan->post_pairs.capacity % 8, 0);
    EXPECT_EQ (reinterpret_cast<uintptr_t> (plan->post_pairs.data) % 64, 0u);
    const auto* post = static_cast<const float*> (plan->post_pairs.data);
    const auto* pre = static_cast<const float*> (plan->pre_pairs.data);
    // The post pairs carry a factor of one half, so w^0 is stored as (0.5, -0).
    EXPECT_EQ (bitsOf (post[0]), bitsOf (0.5f));
    EXPECT_EQ (bitsOf (post[1]), 0x80000000u);
    // The eight starting values w_n^0 to w_n^7 fill the steps between pairs: w_n^(8 b + j) is pair
    // b times start j. Exponent 43, for example, is pair 5 times start 3.
    for (int j = 0; j < 8; ++j)
        expectPairTwiddle (plan->start_twiddles[j], plan->start_twiddles[8 + j], j, n, "start");
    // A stride of 37 samples 111 of the 4096 pairs, from b = 0 to b = 4070, and so reaches both
    // even and odd pairs along the whole table.
    for (int64_t b = 0; b < 4096; b += 37)
    {
        expectPairTwiddle (pre[2 * b], pre[2 * b + 1], 8 * b, n, "pre pair");
        // Halving a float of this size is exact and keeps the sign of zero, so the two tables can
        // be compared bit for bit instead of within a tolerance.
        EXPECT_EQ (bitsOf (post[2 * b]), bitsOf (0.5f * pre[2 * b])) << b;
        EXPECT_EQ (bitsOf (post[2 * b + 1]), bitsOf (0.5f * pre[2 * b + 1])) << b;
    }
    kxfft_table_free (&plan->post_pairs);
    kxfft_table_free (&plan->pre_pairs);
    std::free (plan);
}

// ---- the passes ------------------------------------------------------------------------------------

namespace
{
using kxfft_test::Aligned;

// A set of pass kernels under test and the lowest kx_cpu_level() on which it may be called.
// Callers must compare the level before they use the set.
struct PassBuild
{
    std::string name;
    const kxfft_avx512_blocked_set* set;
    int level;
};

std::vector<PassBuild> passBuilds()
{
    // The native set comes first, so where it runs it is the reference for the bit comparison. The
    // SIMDe set asks for a lower level and can be the only one left on a processor without the
    // native instructions.
    std::vector<PassBuild> b { { "avx512", &kxfft_avx512_blocked, 2 } };
#if KXFFT_TEST_SIMDE
    b.push_back ({ "avx512simde", &kxfft_avx512simde_blocked, 1 });
#endif
    return b;
}

// Owns a pass plan for one scope. The destructor clears the plan's tables, so an instance must not
// be copied, or two destructors would clear the same tables.
struct BlockedPlan
{
    kxfft_pass_plan plan;
    BlockedPlan (int32_t m, int32_t r = 8)
    {
        const uint8_t build[3] = { 0, 1, 0 };
        // A non-fatal check, because GoogleTest's fatal assertions return from the function and
        // cannot be used in a constructor.
        EXPECT_EQ (kxfft_avx512_pass_plan_init_blocked (&plan, m, r, 1, 16, build), 0);
    }
    ~BlockedPlan() { kxfft_pass_plan_clear (&plan); }
};

// Copies of the output, detached from the buffers that the passes wrote into.
struct PassOut
{
    std::vector<float> re, im;
};

// first then last (or whole) on x, the outputs 1 float into guarded arrays of m + 2 floats.
PassOut runBlockedPasses (const PassBuild& b, int32_t m, const float* xr, const float* xi, bool whole, bool inPlace)
{
    // A fresh plan per run, so its work area is zero at the start and no result can come from an
    // earlier run.
    BlockedPlan bp (m);
    kxfft_pass_plan& p = bp.plan;
    // Any m other than 64 selects the kernels for 16 rows, so callers may pass only 64 or 128.
    const kxfft_step_fn last = m == 64 ? b.set->last_m8 : b.set->last_m16;
    const kxfft_whole_fn all = m == 64 ? b.set->whole_8x8 : b.set->whole_8x16;
    // The input is copied because the caller's arrays are const and an in-place run writes its
    // output over its input.
    std::vector<float> ir (xr, xr + m), ii (xi, xi + m);
    std::vector<float> orr (m + 2, 7.0f), oi (m + 2, 7.0f);
    // Out of place, the output starts one float into its array. That leaves a guard value on both
    // sides and puts the pointers 4 bytes past the start of the allocation, so the kernels have to
    // accept unaligned outputs.
    float* outR = inPlace ? ir.data() : orr.data() + 1;
    float* outI = inPlace ? ii.data() : oi.data() + 1;
    if (whole)
        all (&p, ir.data(), ii.data(), outR, outI);
    else
    {
        // The first pass leaves its rows in the plan's intermediate table and the last pass takes
        // them from there, which is why the last pass gets no input pointers. Row t is block 2 t
        // and its pad is block 2 t + 1; for m = 128 the pads are blocks 1, 3, up to 31.
        b.set->first_r8 (&p, ir.data(), ii.data());
        last (&p, outR, outI);
    }
    // the pad block of every row is never written
    for (int32_t t = 0; t < m / 8; ++t)
        for (int i = 0; i < BF; ++i)
            EXPECT_EQ (bitsOf (b8Block (p.intermediate, 2 * t + 1)[i]), 0u) << "pad of row " << t;
    // An in-place run writes to ir and ii, which have no guard values.
    if (! inPlace)
    {
        EXPECT_EQ (orr[0], 7.0f);
        EXPECT_EQ (orr[(size_t) m + 1], 7.0f);
        EXPECT_EQ (oi[0], 7.0f);
        EXPECT_EQ (oi[(size_t) m + 1], 7.0f);
    }
    return { std::vector<float> (outR, outR + m), std::vector<float> (outI, outI + m) };
}
} // namespace

TEST (KxfftAvx512Blocked, PassesGiveTheComplexDftOnEveryBuild)
{
    REQUIRE_AVX2();
    for (const int32_t m : { 64, 128 })
    {
        std::vector<float> xr (m), xi (m);
        kxfft_test::fillRandom (xr.data(), (size_t) m, 11u + (unsigned) m);
        kxfft_test::fillRandom (xi.data(), (size_t) m, 23u + (unsigned) m);
        // One reference spectrum per size, shared by the builds, so each of them is measured
        // against the same values.
        const auto ref = kxfft_test::referenceComplexDft (xr.data(), xi.data(), (size_t) m);
        std::vector<PassOut> pairs;
        for (const PassBuild& b : passBuilds())
        {
            if (kx_cpu_level() < b.level)
                continue;
            SCOPED_TRACE (b.name + ", M = " + std::to_string (m));
            // The two-pass, out-of-place result is checked against the reference first and then
            // serves as the expected value for the other ways of running the same transform.
            const PassOut pair = runBlockedPasses (b, m, xr.data(), xi.data(), false, false);
            // The allowance grows with the number of radix-2 levels: 6e-6 for 64 points and 7e-6
            // for 128.
            EXPECT_LT (kxfft_test::spectrumError (pair.re.data(), pair.im.data(), ref), 1e-6 * std::log2 (m));
            for (const bool inPlace : { false, true })
            {
                const PassOut whole = runBlockedPasses (b, m, xr.data(), xi.data(), true, inPlace);
                const PassOut pairIn = runBlockedPasses (b, m, xr.data(), xi.data(), false, inPlace);
                for (int32_t k = 0; k < m; ++k)
                {
                    // Equality of bits, not closeness: the whole-size kernel has to round exactly
                    // as the two separate passes do, and the output location must not influence
                    // the arithmetic.
                    ASSERT_EQ (bitsOf (whole.re[(size_t) k]), bitsOf (pair.re[(size_t) k])) << k << " in place " << inPlace;
                    ASSERT_EQ (bitsOf (whole.im[(size_t) k]), bitsOf (pair.im[(size_t) k])) << k << " in place " << inPlace;
                    ASSERT_EQ (bitsOf (pairIn.re[(size_t) k]), bitsOf (pair.re[(size_t) k])) << k;
                    ASSERT_EQ (bitsOf (pairIn.im[(size_t) k]), bitsOf (pair.im[(size_t) k])) << k;
                }
            }
            // impulses: at 0 every bin is 1, at 1 bin k is w_M^k
            for (const int at : { 0, 1 })
            {
                std::vector<float> ir (m, 0.0f), ii (m, 0.0f);
                ir[(size_t) at] = 1.0f;
                const PassOut r = runBlockedPasses (b, m, ir.data(), ii.data(), false, false);
                for (int32_t k = 0; k < m; ++k)
                {
                    // The impulse at 1 shows the sign of the exponent and the order of the bins.
                    // For M = 64, bin 16 must be (0, -1); a transform of the opposite direction
                    // would give (0, 1).
                    const double a = -2.0 * M_PI * at * k / m;
                    EXPECT_NEAR (r.re[(size_t) k], std::cos (a), 2e-7) << "impulse at " << at << ", bin " << k;
                    EXPECT_NEAR (r.im[(size_t) k], std::sin (a), 2e-7) << "impulse at " << at << ", bin " << k;
                }
            }
            pairs.push_back (pair);
        }
        // native and SIMDe give the same bits
        for (size_t i = 1; i < pairs.size(); ++i)
            for (int32_t k = 0; k < m; ++k)
            {
                // With a single usable build the outer loop has nothing to compare, and with none
                // pairs is empty and the loop does not start.
                ASSERT_EQ (bitsOf (pairs[i].re[(size_t) k]), bitsOf (pairs[0].re[(size_t) k])) << k;
                ASSERT_EQ (bitsOf (pairs[i].im[(size_t) k]), bitsOf (pairs[0].im[(size_t) k])) << k;
            }
    }
}

TEST (KxfftAvx512Blocked, ShapesBelowEightRowsOrColumnsAreLeftUntouched)
{
    REQUIRE_AVX2();
    for (const PassBuild& b : passBuilds())
    {
        if (kx_cpu_level() < b.level)
            continue;
        SCOPED_TRACE (b.name);
        BlockedPlan rows (32);   // 8 x 4: the first pass has no group of 8 rows
        BlockedPlan cols (64, 4); // 4 x 16: the last passes have no group of 8 outputs
        // The same two arrays are the input of the first pass and the output of the last passes,
        // so their fill values must survive all three calls.
        std::vector<float> re (64, 3.0f), im (64, 5.0f);
        b.set->first_r8 (&rows.plan, re.data(), im.data());
        expectZeroBlocks (rows.plan.intermediate, 0, rows.plan.intermediate.size, "work");
        // Both last passes get the same narrow plan, so each of them has to notice that there are
        // fewer than eight columns.
        b.set->last_m16 (&cols.plan, re.data(), im.data());
        b.set->last_m8 (&cols.plan, re.data(), im.data());
        for (size_t i = 0; i < 64; ++i)
        {
            EXPECT_EQ (re[i], 3.0f);
            EXPECT_EQ (im[i], 5.0f);
        }
        // Zero scratch shows that the last passes returned before doing any preparatory work, not
        // merely before storing results.
        expectZeroBlocks (cols.plan.pass_scratch, 0, cols.plan.pass_scratch.size, "scratch");
    }
}

// ---- plan B through the planner ---------------------------------------------------------------------

namespace
{
// The counterpart of PassBuild for a complete set, from which the planner can build a real-FFT
// plan.
struct WideBuild
{
    std::string name;
    const kxfft_wide_set* wide;
    int level;
};

std::vector<WideBuild> wideBuilds()
{
    // Same order and levels as passBuilds, so results[0] comes from the native set where the
    // processor can run it.
    std::vector<WideBuild> b { { "avx512", &kxfft_avx512_set, 2 } };
#if KXFFT_TEST_SIMDE
    b.push_back ({ "avx512simde", &kxfft_avx512simde_set, 1 });
#endif
    return b;
}

// Owns a real plan for one scope. The record lives on the heap with 64-byte alignment and reaches
// the initialiser without being zeroed. The destructor clears the tables first and frees the
// record after that, because the record holds the pointers to them.
struct WidePlanB
{
    kxfft_real_plan* plan;
    WidePlanB (int n, int p, const kxfft_wide_set* wide)
    {
        plan = static_cast<kxfft_real_plan*> (std::aligned_alloc (64, sizeof (kxfft_real_plan)));
        EXPECT_EQ (kxfft_wide_large_real_plan_init (plan, n, p, wide), 0);
    }
    ~WidePlanB()
    {
        kxfft_real_plan_clear (plan);
        std::free (plan);
    }
};
} // namespace

TEST (KxfftAvx512Blocked, PlanBForwardAndInverseAtEveryPaddingOnEveryBuild)
{
    REQUIRE_AVX2();
    struct Case { int n, p; };
    for (const Case c : { Case { 128, 1 }, Case { 128, 2 }, Case { 128, 4 }, Case { 256, 1 }, Case { 256, 2 },
                          Case { 256, 4 }, Case { 256, 8 } })
    {
        // n real samples become m complex points, giving m + 1 bins. Only the first n / p samples
        // are supplied; the rest count as zero. For n = 256 and p = 8 that is 32 samples, and 224
        // zeros that are never in memory.
        const int n = c.n, m = n / 2, used = n / c.p;
        std::vector<std::vector<float>> results; // per build: forward then inverse outputs
        for (const WideBuild& b : wideBuilds())
        {
            if (kx_cpu_level() < b.level)
                continue;
            SCOPED_TRACE (b.name + ", n = " + std::to_string (n) + ", p = " + std::to_string (c.p));
            WidePlanB pb (n, c.p, b.wide);
            kxfft_real_plan* plan = pb.plan;
            // Confirms that the planner really chose the large kind with plan B filled in, since
            // the rest of the test would otherwise exercise a different path.
            ASSERT_EQ (plan->kind, (uint32_t) KXFFT_KIND_LARGE);
            ASSERT_EQ (plan->large_b.n, n);

            // input and multiplier 4 bytes off alignment, ending at an inaccessible page after n/p
            testutil::GuardedFloats inG (used + 1), mulG (used + 1), onesG (used + 1);
            // One extra float is allocated and skipped, which shifts the start but keeps the last
            // sample directly before the inaccessible page, so reading even one float too many
            // faults.
            float* in = inG.data() + 1;
            float* mul = mulG.data() + 1;
            float* ones = onesG.data() + 1;
            kxfft_test::fillRandom (in, (size_t) used, 5u + (unsigned) (n + c.p));
            for (int i = 0; i < used; ++i)
            {
                mul[i] = 0.5f + 0.25f * (float) (i % 5);
                ones[i] = 1.0f;
            }
            // The zero-padded input written out in full, for the reference transform, which takes
            // all n samples. The plan itself sees only the short array.
            std::vector<float> full ((size_t) n, 0.0f), fullMul ((size_t) n, 0.0f);
            for (int i = 0; i < used; ++i)
            {
                full[(size_t) i] = in[i];
                fullMul[(size_t) i] = in[i] * mul[i];
            }

            // spectra into guarded arrays of m + 1 bins at a 4-byte offset
            std::vector<float> re ((size_t) m + 3, 9.0f), im ((size_t) m + 3, 9.0f);
            // Bin k sits at index k + 1, with one guard float before bin 0 and one after bin m.
            // For m = 64 the bins are at 1 to 65 and the last guard is at 66.
            std::vector<float> re1 ((size_t) m + 3, 9.0f), im1 ((size_t) m + 3, 9.0f);
            std::vector<float> reM ((size_t) m + 3, 9.0f), imM ((size_t) m + 3, 9.0f);
            long allocations = 0;
            {
                // The counter's scope holds only the transform calls, so the vectors set up around
                // it are not counted. The total is checked after the inverse calls have been
                // added.
                testutil::ScopedAllocationCounter counter;
                plan->forward (plan, in, re.data() + 1, im.data() + 1, nullptr);
                plan->forward (plan, in, re1.data() + 1, im1.data() + 1, ones);
                plan->forward (plan, in, reM.data() + 1, imM.data() + 1, mul);
                allocations += counter.allocations();
            }
            for (auto* v : { &re, &im, &re1, &im1, &reM, &imM })
            {
                EXPECT_EQ ((*v)[0], 9.0f);
                EXPECT_EQ ((*v)[(size_t) m + 2], 9.0f);
            }
            // Bins 0 and m of a real signal are purely real. Their imaginary parts must be exactly
            // +0, not just small.
            EXPECT_EQ (bitsOf (im[1]), 0u);
            EXPECT_EQ (bitsOf (im[(size_t) m + 1]), 0u);
            EXPECT_LT (kxfft_test::spectrumError (re.data() + 1, im.data() + 1, kxfft_test::referenceSpectrum (full.data(), (size_t) n)),
                       1e-6 * std::log2 (n));
            EXPECT_LT (kxfft_test::spectrumError (reM.data() + 1, imM.data() + 1,
                                                  kxfft_test::referenceSpectrum (fullMul.data(), (size_t) n)),
                       1e-6 * std::log2 (n));
            for (int k = 0; k <= m; ++k)
            {
                // Multiplying by 1 is exact, so the path with a multiplier must give the same bits
                // as the path without one.
                ASSERT_EQ (bitsOf (re1[(size_t) k + 1]), bitsOf (re[(size_t) k + 1])) << "ones, bin " << k;
                ASSERT_EQ (bitsOf (im1[(size_t) k + 1]), bitsOf (im[(size_t) k + 1])) << "ones, bin " << k;
            }

            // inverse: NaN in im[0] and im[m] is ignored, n x back, times mul; nothing past out[n-1]
            std::vector<float> spectrumIm (im.begin() + 1, im.begin() + 2 + m);
            // NaN spreads through additions and products, so using either value would show in the
            // output samples.
            spectrumIm[0] = spectrumIm[(size_t) m] = std::nanf ("");
            std::vector<float> out ((size_t) n + 2, 9.0f), outOnes ((size_t) n + 2, 9.0f), outMul ((size_t) n + 2, 9.0f);
            // The inverse multiplier covers all n output samples, unlike the forward one, which
            // covers only the n / p supplied samples.
            std::vector<float> mulFull ((size_t) n + 1), onesFull ((size_t) n + 1, 1.0f);
            for (int i = 0; i < n; ++i)
                mulFull[(size_t) i + 1] = 0.5f + 0.125f * (float) (i % 7);
            {
                testutil::ScopedAllocationCounter counter;
                plan->inverse (plan, re.data() + 1, spectrumIm.data(), out.data() + 1, nullptr);
                plan->inverse (plan, re.data() + 1, spectrumIm.data(), outOnes.data() + 1, onesFull.data() + 1);
                plan->inverse (plan, re.data() + 1, spectrumIm.data(), outMul.data() + 1, mulFull.data() + 1);
                allocations += counter.allocations();
            }
            EXPECT_EQ (allocations, 0);
            EXPECT_EQ (out[0], 9.0f);
            EXPECT_EQ (out[(size_t) n + 1], 9.0f);
            // The inverse is not normalised, so the samples come back n times too large and the
            // comparison is given n as the scale.
            EXPECT_LT (kxfft_test::roundTripError (out.data() + 1, full.data(), (size_t) n, (double) n), 1e-5);
            for (int i = 0; i < n; ++i)
            {
                ASSERT_EQ (bitsOf (outOnes[(size_t) i + 1]), bitsOf (out[(size_t) i + 1])) << i;
                // The multiplier must be applied as one rounded product on the finished sample.
                // Folding it into an earlier step would change the low bits.
                ASSERT_EQ (bitsOf (outMul[(size_t) i + 1]), bitsOf (out[(size_t) i + 1] * mulFull[(size_t) i + 1])) << i;
            }

            // an impulse at t = 0 gives 1 in every bin; re[0] = 1 alone gives 1 in every sample
            std::vector<float> imp ((size_t) n, 0.0f), ir ((size_t) m + 1), ii ((size_t) m + 1);
            imp[0] = 1.0f;
            plan->forward (plan, imp.data(), ir.data(), ii.data(), nullptr);
            for (int k = 0; k <= m; ++k)
            {
                EXPECT_NEAR (ir[(size_t) k], 1.0f, 1e-6f) << k;
                EXPECT_NEAR (ii[(size_t) k], 0.0f, 1e-6f) << k;
            }
            std::vector<float> dr ((size_t) m + 1, 0.0f), di ((size_t) m + 1, 0.0f), y ((size_t) n);
            // Only the constant term is set, and without the 1 / n factor it gives 1, not 1 / n,
            // in each sample.
            dr[0] = 1.0f;
            plan->inverse (plan, dr.data(), di.data(), y.data(), nullptr);
            for (int t = 0; t < n; ++t)
                EXPECT_NEAR (y[(size_t) t], 1.0f, 1e-6f) << t;

            // Collects the multiplier results without their guards: m + 1 real parts, m + 1
            // imaginary parts and n samples. For n = 128 that is 65 + 65 + 128 = 258 values.
            std::vector<float> all (reM.begin() + 1, reM.begin() + 2 + m);
            all.insert (all.end(), imM.begin() + 1, imM.begin() + 2 + m);
            all.insert (all.end(), outMul.begin() + 1, outMul.begin() + 1 + n);
            results.push_back (all);
        }
        // native and SIMDe give the same bits
        for (size_t i = 1; i < results.size(); ++i)
            for (size_t j = 0; j < results[0].size(); ++j)
                ASSERT_EQ (bitsOf (results[i][j]), bitsOf (results[0][j])) << "n = " << n << ", value " << j;
    }
}

TEST (KxfftAvx512Blocked, PlanBRefusesARowCountWithoutALastPass)
{
#ifdef NDEBUG
    REQUIRE_AVX2();
    auto* plan = static_cast<kxfft_large_plan_b*> (std::aligned_alloc (64, sizeof (kxfft_large_plan_b)));
    // The row count is n / 16, which gives 4, 32 and 8192 here, while last passes exist for 8 and
    // 16 rows.
    for (const int n : { 64, 512, 131072 })
    {
        EXPECT_EQ (kxfft_avx512_large_plan_b_init (plan, n, 1, kxfft_avx512_large.plan_b), -1) << n;
        // The record was not zeroed beforehand, so the null pointers show that a refused call
        // leaves the record in a defined, empty state. Nothing else needs releasing then, and the
        // record alone is freed.
        for (int i = 0; i < KXFFT_PASS_PLAN_TABLES; ++i)
            EXPECT_EQ (plan->pass.tables[i].data, nullptr) << n;
        EXPECT_EQ (plan->scratch.data, nullptr);
        EXPECT_EQ (plan->post_cos.data, nullptr);
    }
    std::free (plan);
#else
    GTEST_SKIP() << "debug builds assert on such a shape";
#endif
}

namespace
{
// The largest difference between two float runs, relative to the largest magnitude of b.
double relativeGap (const float* a, const float* b, size_t n)
{
    // The scale is taken over the whole run, not per element, so bins close to zero do not inflate
    // the result. b must hold at least one nonzero value, as the quotient is undefined otherwise.
    double gap = 0, scale = 0;
    for (size_t i = 0; i < n; ++i)
    {
        gap = std::max (gap, (double) std::fabs (a[i] - b[i]));
        scale = std::max (scale, (double) std::fabs (b[i]));
    }
    return gap / scale;
}

const kxfft_avx512_blocked_set* blockedOf (const WideBuild& b)
{
    // Matches by the address of the set, so any set other than the native one is taken to be the
    // SIMDe one.
    return b.wide == &kxfft_avx512_set ? &kxfft_avx512_blocked : &kxfft_avx512simde_blocked;
}

// body (build, its plan B members, n) for n = 128 and 256 on every build this processor runs
template <class Body>
void forEachBuildAndSize (Body body)
{
    for (const WideBuild& b : wideBuilds())
    {
        if (kx_cpu_level() < b.level)
            continue;
        for (const int n : { 128, 256 })
        {
            SCOPED_TRACE (b.name + ", n = " + std::to_string (n));
            // A fatal assertion inside the body returns from the body only; the remaining sizes
            // and builds still run.
            body (b, blockedOf (b), n);
        }
    }
}
} // namespace

TEST (KxfftAvx512Blocked, WholeSizeKernelsAtBatchOneEqualTheExecutorPath)
{
    REQUIRE_AVX2();
    forEachBuildAndSize ([] (const WideBuild& b, const kxfft_avx512_blocked_set* set, int n) {
        const int m = n / 2;
        // below batch 1 both whole-size slots stay empty and the pruned first passes run
        for (int p = 2; p <= n / 32; p *= 2)
        {
            // The paddings tried are 2 and 4 for n = 128, and 2, 4 and 8 for n = 256.
            WidePlanB padded (n, p, b.wide);
            const kxfft_large_slots& s = padded.plan->large_b.fused_passes;
            EXPECT_EQ (s.whole_forward, nullptr) << p;
            EXPECT_EQ (s.whole_inverse, nullptr) << p;
            // In first_real the first index tells padded from unpadded input and the second tells
            // whether a multiplier is applied.
            EXPECT_EQ (s.first_pass, set->first_real[1][0]) << p;
            EXPECT_EQ (s.first_pass_mul, set->first_real[1][1]) << p;
        }
        WidePlanB pb (n, 1, b.wide);
        kxfft_large_plan_b& plan = pb.plan->large_b;
        kxfft_large_slots& s = plan.fused_passes;
        // The comparison yields the index: 0 for n = 128 and 1 for n = 256.
        ASSERT_EQ (s.whole_forward, set->whole_forward[n == 256]);
        ASSERT_EQ (s.whole_inverse, set->whole_inverse[n == 256]);
        EXPECT_EQ (s.first_pass, set->first_real[0][0]);
        EXPECT_EQ (s.first_pass_mul, set->first_real[0][1]);

        Aligned in (n), mul (n), ones (n);
        kxfft_test::fillRandom (in.data(), (size_t) n, 77u + (unsigned) n);
        for (int i = 0; i < n; ++i)
        {
            mul[(size_t) i] = 0.25f + 0.5f * (float) (i % 3);
            ones[(size_t) i] = 1.0f;
        }
        for (const float* u : { (const float*) nullptr, (const float*) ones.data(), (const float*) mul.data() })
        {
            Aligned wr (m + 1), wi (m + 1), er (m + 1), ei (m + 1), wo (n), eo (n);
            set->forward_executor (&plan, in.data(), wr.data(), wi.data(), u);
            set->inverse_executor (&plan, wr.data(), wi.data(), wo.data(), u);
            // The executor uses the whole-size kernels when their slots are filled. Emptying the
            // slots sends the same executor through the separate passes, so one plan with one set
            // of tables serves both runs.
            const auto forward = s.whole_forward;
            const auto inverse = s.whole_inverse;
            s.whole_forward = nullptr;
            s.whole_inverse = nullptr;
            set->forward_executor (&plan, in.data(), er.data(), ei.data(), u);
            // Fed with wr and wi, not er and ei, so that a difference in the samples can come only
            // from the inverse.
            set->inverse_executor (&plan, wr.data(), wi.data(), eo.data(), u);
            // The slots must be put back before the next multiplier, or both of its runs would
            // take the separate passes and the comparison would prove nothing.
            s.whole_forward = forward;
            s.whole_inverse = inverse;
            EXPECT_LT (relativeGap (wr.data(), er.data(), (size_t) m + 1), 1e-6);
            EXPECT_LT (relativeGap (wi.data(), ei.data(), (size_t) m + 1), 1e-6);
            EXPECT_EQ (bitsOf (wi[0]), 0u);
            EXPECT_EQ (bitsOf (wi[(size_t) m]), 0u);
            EXPECT_LT (relativeGap (wo.data(), eo.data(), (size_t) n), 1e-6);
        }
    });
}

TEST (KxfftAvx512Blocked, InverseLastPassesStoreTheBitsOfTheLastPassExchanged)
{
    REQUIRE_AVX2();
    forEachBuildAndSize ([] (const WideBuild& b, const kxfft_avx512_blocked_set* set, int n) {
        const int m = n / 2;
        WidePlanB pb (n, 2, b.wide);
        kxfft_large_plan_b& plan = pb.plan->large_b;
        Aligned a (m), c (m), re (m), im (m), out (n), outMul (n), mul (n);
        kxfft_test::fillRandom (a.data(), (size_t) m, 3u);
        kxfft_test::fillRandom (c.data(), (size_t) m, 4u);
        kxfft_test::fillRandom (mul.data(), (size_t) n, 5u);
        // The first pass is repeated before each last pass, so all three start from the same
        // intermediate data whatever the previous last pass did to it.
        plan.pass.first_step (&plan.pass, a.data(), c.data());
        plan.pass.second_step (&plan.pass, re.data(), im.data());
        plan.pass.first_step (&plan.pass, a.data(), c.data());
        set->last_real[n == 256][0] (&plan, out.data(), nullptr);
        plan.pass.first_step (&plan.pass, a.data(), c.data());
        set->last_real[n == 256][1] (&plan, outMul.data(), mul.data());
        for (int q = 0; q < m; ++q)
        {
            // A forward transform with real and imaginary parts exchanged at input and output is
            // an inverse transform, so the real-output pass stores im before re: for q = 3, out[6]
            // is im[3] and out[7] is re[3].
            ASSERT_EQ (bitsOf (out[2 * (size_t) q]), bitsOf (im[(size_t) q])) << q;
            ASSERT_EQ (bitsOf (out[2 * (size_t) q + 1]), bitsOf (re[(size_t) q])) << q;
        }
        for (size_t i = 0; i < (size_t) n; ++i)
            ASSERT_EQ (bitsOf (outMul[i]), bitsOf (out[i] * mul[i])) << i;
    });
}

// Plan B's split and merge take the factored twiddles from 131072 points; the builder refuses a
// plan B of that size (no last pass of 8192 rows), so the record holds only the real-FFT tables,
// built directly, with the spectrum put into its scratch by hand.
TEST (KxfftAvx512Blocked, FactoredSplitAndMergeEqualTheDirectOnesAt131072Points)
{
    REQUIRE_AVX2();
    const int n = 131072, m = n / 2;
    auto* record = static_cast<kxfft_real_plan*> (std::aligned_alloc (64, sizeof (kxfft_real_plan)));
    // No plan initialiser runs on this record. Zeroing it keeps the unused fields empty, so that
    // the clear at the end meets only null pointers or tables that were really built.
    std::memset (record, 0, sizeof *record);
    kxfft_large_plan_b* plan = &record->large_b;
    plan->n = n;
    ASSERT_EQ (kxfft_avx512_b_real_tables (plan, n), 0);
    ASSERT_EQ (plan->post_pairs.size, n / 32);
    // The layout that split and merge use in the scratch: m real parts, a gap of 16 floats, then
    // the imaginary parts. For m = 65536 the imaginary parts start at float 65552. These offsets
    // have to follow any change in those kernels.
    float* zr = static_cast<float*> (plan->scratch.data);
    float* zi = zr + m + 16;
    std::vector<float> spectrumRe ((size_t) m + 1), spectrumIm ((size_t) m + 1);
    kxfft_test::fillRandom (spectrumRe.data(), (size_t) m + 1, 8u);
    kxfft_test::fillRandom (spectrumIm.data(), (size_t) m + 1, 9u);
    for (const WideBuild& b : wideBuilds())
    {
        if (kx_cpu_level() < b.level)
            continue;
        SCOPED_TRACE (b.name);
        const kxfft_avx512_blocked_set* set = blockedOf (b);
        // The full cosine and sine tables for the direct kernels, which are the yardstick here;
        // split and merge take only the plan.
        const float* const post[2] = { static_cast<const float*> (plan->post_cos.data),
                                       static_cast<const float*> (plan->post_sin.data) };
        const float* const pre[2] = { static_cast<const float*> (plan->pre_cos.data),
                                      static_cast<const float*> (plan->pre_sin.data) };

        // split: the half-size spectrum (the random bins) into re, im; one guard float each
        kxfft_test::fillRandom (zr, (size_t) m, 10u);
        // Refilled for each build because merge writes its result into this same scratch. The
        // fixed seeds give each build the same spectrum.
        kxfft_test::fillRandom (zi, (size_t) m, 11u);
        std::vector<float> re ((size_t) m + 2, 9.0f), im ((size_t) m + 2, 9.0f), dre ((size_t) m), dim ((size_t) m);
        set->split (plan, re.data(), im.data());
        float* const direct[2] = { dre.data(), dim.data() };
        set->real_post (m, post, zr, zi, direct);
        EXPECT_EQ (re[(size_t) m + 1], 9.0f);
        EXPECT_EQ (im[(size_t) m + 1], 9.0f);
        // The self-paired bins have closed forms, checked to the bit: bin 0 is the sum and bin m
        // the difference of the two parts of point 0, and the imaginary part of bin m / 2 is the
        // negated input.
        EXPECT_EQ (bitsOf (re[0]), bitsOf (zr[0] + zi[0]));
        EXPECT_EQ (bitsOf (re[(size_t) m]), bitsOf (zr[0] - zi[0]));
        EXPECT_EQ (bitsOf (im[(size_t) m / 2]), bitsOf (-zi[m / 2]));
        // Bins 0 and m / 2 are taken out of the comparison by making them equal, which leaves the
        // bins that use twiddles.
        re[0] = dre[0];
        im[0] = dim[0];
        re[(size_t) m / 2] = dre[(size_t) m / 2];
        im[(size_t) m / 2] = dim[(size_t) m / 2];
        EXPECT_LT (relativeGap (re.data(), dre.data(), (size_t) m), 1e-6);
        EXPECT_LT (relativeGap (im.data(), dim.data(), (size_t) m), 1e-6);

        // merge: the random bins into the scratch; NaN in im[0] and im[m] is not read
        spectrumIm[0] = spectrumIm[(size_t) m] = std::nanf ("");
        set->merge (plan, spectrumRe.data(), spectrumIm.data());
        // Merge leaves its result in the plan's scratch, so it is copied out before anything else
        // can overwrite it.
        std::vector<float> gotRe (zr, zr + m), gotIm (zi, zi + m), wantRe ((size_t) m), wantIm ((size_t) m);
        const float* const in[2] = { spectrumRe.data(), spectrumIm.data() };
        // The direct kernel is given the same NaN values. Its entry 0 is replaced below before the
        // comparison, so whatever it makes of them there does not count.
        set->real_pre (m, pre, in, wantRe.data(), wantIm.data());
        // The merge is unnormalised, so point 0 holds the plain sum and difference of the two real
        // end bins, without a factor of one half, and the middle bin is scaled by -2.
        EXPECT_EQ (bitsOf (gotRe[0]), bitsOf (spectrumRe[(size_t) m] + spectrumRe[0]));
        EXPECT_EQ (bitsOf (gotIm[0]), bitsOf (spectrumRe[0] - spectrumRe[(size_t) m]));
        EXPECT_EQ (bitsOf (gotIm[(size_t) m / 2]), bitsOf (spectrumIm[(size_t) m / 2] * -2.0f));
        wantRe[0] = gotRe[0];
        wantIm[0] = gotIm[0];
        wantRe[(size_t) m / 2] = gotRe[(size_t) m / 2];
        wantIm[(size_t) m / 2] = gotIm[(size_t) m / 2];
        EXPECT_LT (relativeGap (gotRe.data(), wantRe.data(), (size_t) m), 1e-6);
        EXPECT_LT (relativeGap (gotIm.data(), wantIm.data(), (size_t) m), 1e-6);
    }
    kxfft_real_plan_clear (record);
    std::free (record);
}
