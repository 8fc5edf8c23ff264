// The AVX2 large real FFT: the pass plan's shapes and tables, the two-level steps against a
// double-precision complex DFT, the layout of the matrix between the steps as the fused first
// passes leave it, and the real transform through the interface for every size and padding
// factor (accuracy, multiplier, edge bins, guard pages, alignment, no allocation).
#include "KxfftTestUtil.h"
#include "kxfft/src/kxfft_avx2_large.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>

using namespace kxfft_test;

namespace
{
// One row of expected pass-plan values. In each row of the table below, m = f * q and q is the
// leaf radix times a power of four: 8192 = 64 * 128 and 128 = 8 * 4 * 4. A new row has to keep
// both relations, since the table-size checks divide by 8 and step by four.
struct Shape
{
    // The order is that of the initialisers below. rowPad counts extra blocks at the end of each
    // row of f points, and parity selects which of the two cross-twiddle tables exists: even for
    // 0, odd for 1.
    int32_t m, f, rowPad, q, radix, parity;
};

// every size of the factor rule's table, the exceptions included
const Shape shapes[] = {
    { 64, 8, 0, 8, 8, 1 },         { 128, 16, 1, 8, 8, 1 },        { 256, 8, 0, 32, 8, 1 },
    { 512, 64, 1, 8, 8, 1 },       { 1024, 64, 1, 16, 4, 1 },      { 2048, 64, 1, 32, 8, 1 },
    { 4096, 64, 1, 64, 16, 0 },    { 8192, 64, 1, 128, 8, 1 },     { 16384, 128, 1, 128, 8, 1 },
    { 32768, 128, 1, 256, 16, 0 }, { 65536, 128, 1, 512, 8, 1 },   { 131072, 128, 1, 1024, 16, 0 },
    { 262144, 8, 0, 32768, 8, 1 }, { 524288, 16, 1, 32768, 8, 1 }, { 1048576, 8, 0, 131072, 8, 1 },
};

// Ties the tables of an m-point complex plan to a scope, so an ASSERT that leaves the test early
// still releases them. Keep it uncopied: an implicit copy would hold the same table pointers, and
// both destructors would clear them.
struct PassPlan
{
    kxfft_pass_plan plan;
    int status;
    // The status is stored instead of asserted because gtest's fatal assertions return from the
    // enclosing function and can't be used in a constructor. Each test asserts on it before it
    // uses the plan's tables.
    explicit PassPlan (int32_t m) { status = kxfft_avx2_pass_plan_init (&plan, m, 0); }
    ~PassPlan() { kxfft_pass_plan_clear (&plan); }
};

// The same scope guard for a real transform of n points at padding factor p. It holds the large
// plan alone, without the real plan around it, so tests can look at tables and slots and call
// single passes directly.
struct LargePlan
{
    kxfft_large_plan_b plan;
    int status;
    LargePlan (int n, int p) { status = kxfft_avx2_large_plan_init (&plan, n, p); }
    ~LargePlan()
    {
        // The clearing routine used here takes a whole real plan, so the large plan is moved into
        // a temporary one first and released through it.
        kxfft_real_plan wrapper;
        // Has to come before the move: the clearing routine receives the whole wrapper, and its
        // other fields would otherwise hold indeterminate values.
        std::memset (&wrapper, 0, sizeof wrapper);
        kxfft_large_plan_b_move (&wrapper.large_b, &plan);
        kxfft_real_plan_clear (&wrapper);
    }
};

// Address of block b of a table stored in blocks of 16 floats: lanes 0 to 7 are the real parts,
// lanes 8 to 15 the imaginary parts. Block 3 therefore starts at float 48.
const float* block (const kxfft_table& t, int64_t b) { return static_cast<const float*> (t.data) + 16 * b; }

// Expected number of twiddle blocks over the radix-4 levels of one step, three rows of size / 4
// for each level. Going down, the level size starts at from and is divided by four, and to is
// ignored. Going up, it is multiplied by four while it is at most to, so from > to gives 0, the
// case of a q equal to the leaf radix.
int64_t levelBlocks (int32_t from, int32_t to, bool down)
{
    int64_t sum = 0;
    if (down)
        for (int32_t u = from;; u /= 4)
        {
            // From 64 the levels are 64 and 16, giving 48 + 12 = 60 blocks. From 128 they are 128,
            // 32 and 8, giving 96 + 24 + 6 = 126.
            sum += 3 * (u / 4);
            // The loop has no condition of its own, so this is its only exit. It is tested after
            // the addition: the first size below 32 still counts and nothing under it does.
            if (u < 32)
                break;
        }
    else
        for (int32_t d = from; d <= to; d *= 4)
            sum += 3 * (d / 4);
    return sum;
}

// Relative RMS error of a split complex array against a double-precision reference: the root of
// the summed squared differences over the summed squared reference. With conj set, the reference
// is conjugated first, which turns a forward DFT of conjugated input into the unscaled inverse. An
// all-zero reference divides by zero, so callers pass non-zero data.
double relErr (const std::vector<std::complex<double>>& want, const float* re, const float* im, bool conj = false)
{
    double num = 0, den = 0;
    for (size_t k = 0; k < want.size(); ++k)
    {
        const std::complex<double> w = conj ? std::conj (want[k]) : want[k];
        num += std::norm (w - std::complex<double> (re[k], im[k]));
        den += std::norm (w);
    }
    return std::sqrt (num / den);
}
} // namespace

// Compares bit patterns instead of values, so that a zero of the wrong sign or a last-digit
// difference fails too. The range runs from -3 to period + 2 and so includes negative indices and
// indices past one full turn.
TEST (KxfftAvx2Plan, TwiddlesAreTheFusedRoutinesBits)
{
    REQUIRE_AVX2();
    // Periods up to 4096 are checked at every k, because period / 4099 is 0 there and the maximum
    // makes the step 1. The larger ones are sampled: 131072 uses step 31 and 2^21 uses step 511,
    // both odd, so even and odd indices both occur.
    for (int64_t period : { 8, 64, 1000, 4096, 131072, 1 << 21 })
        for (int64_t k = -3; k < period + 3; k += std::max<int64_t> (1, period / 4099))
        {
            const kxfft_twiddle a = kxfft_avx2_twiddle (k, period), b = kxfft_twiddle_of_fused (k, period);
            ASSERT_EQ (bitsOf (a.cos), bitsOf (b.cos)) << k << " / " << period;
            ASSERT_EQ (bitsOf (a.sin), bitsOf (b.sin)) << k << " / " << period;
        }
}

// Checks the factor rule first and then the plan built from it, so a wrong shape can be told from
// a wrong table. The size formulas are computed from the expected row and not from the plan's own
// fields, so they can't agree with a wrong plan by accident.
TEST (KxfftAvx2Plan, ShapesAndTablesOfEverySize)
{
    REQUIRE_AVX2();
    for (const Shape& c : shapes)
    {
        SCOPED_TRACE ("m = " + std::to_string (c.m));
        const kxfft_avx2_shape s = kxfft_avx2_shape_of (c.m);
        EXPECT_EQ (s.first_factor, c.f);
        EXPECT_EQ (s.row_pad, c.rowPad);
        EXPECT_EQ (s.second_factor, c.q);
        EXPECT_EQ (s.leaf_radix, c.radix);
        EXPECT_EQ (s.parity, c.parity);

        PassPlan p (c.m);
        ASSERT_EQ (p.status, 0);
        const kxfft_pass_plan& plan = p.plan;
        EXPECT_EQ (plan.first_factor, c.f);
        EXPECT_EQ (plan.second_factor, c.q);
        EXPECT_EQ (plan.row_pad, c.rowPad);
        EXPECT_EQ (plan.parity, c.parity);
        // the whole transform of the shapes 8 x 8, 16 x 8 and 8 x 32, else the two steps
        EXPECT_EQ (plan.whole, c.m == 64    ? kxfft_avx2_complex_whole_f8q8
                               : c.m == 128 ? kxfft_avx2_complex_whole_f16q8
                               : c.m == 256 ? kxfft_avx2_complex_whole_f8q32
                                            : nullptr);
        EXPECT_NE (plan.first_step, nullptr);
        EXPECT_NE (plan.second_step, nullptr);

        // table sizes
        EXPECT_EQ (plan.first_twiddles.size, levelBlocks (c.f, 0, true) + 4);
        // For m = 8192, q is 128 with leaf radix 8, so the levels are 32 and 128: 24 + 96 + 4 =
        // 124 blocks. When q is the leaf radix the level sum is empty and just the 4 remain.
        EXPECT_EQ (plan.second_twiddles.size, levelBlocks (4 * c.radix, c.q, false) + 4);
        // Exactly one of the two cross tables is filled, and either way it has m / 8 blocks, one
        // lane per point: 8 * 64 = 512 for m = 4096, which has parity 0.
        EXPECT_EQ (plan.cross_twiddles_even.size, c.parity == 0 ? (int64_t) (c.q / 8) * c.f : 0);
        EXPECT_EQ (plan.cross_twiddles_odd.size, c.parity == 1 ? (int64_t) (c.f / 8) * c.q : 0);
        EXPECT_EQ (plan.digit_reversal.size, c.q);
        // This plan builds no separate inverse order. The steps test below gets the inverse from
        // the same tables by exchanging the real and imaginary arrays.
        EXPECT_EQ (plan.digit_reversal_inv.size, 0);
        EXPECT_EQ (plan.pass_scratch.size, 2 * std::max (c.f, c.q));
        // Blocks needed when the matrix is stored row by row: q rows of f / 8 blocks plus the
        // padding.
        const int64_t rows = (int64_t) c.q * (c.f / 8 + c.rowPad);
        // The same matrix counted in floats for a packed layout, then divided by 16 to give
        // blocks. For m = 16384 both counts are 2176 (128 * 17 and 136 * 16 * 16 / 16). For m =
        // 512 the rows need 72 and the packed form 68, which is why the check takes the maximum.
        const int64_t packed = (128 + 8 * (int64_t) c.rowPad) * (c.f / 8) * (c.q / 8) / 16;
        EXPECT_EQ (plan.intermediate.size, std::max (rows, packed) + 8);
        // Goes over every table slot of the plan, those this shape leaves empty included. A null
        // data pointer also passes, as its remainder is 0.
        for (int i = 0; i < KXFFT_PASS_PLAN_TABLES; ++i)
            EXPECT_EQ (reinterpret_cast<uintptr_t> (plan.tables[i].data) % 64, 0u) << "table " << i;

        // the digit reversal is a permutation, the identity when q is the leaf radix
        const auto* rev = static_cast<const int32_t*> (plan.digit_reversal.data);
        // q distinct integers whose smallest is 0 and whose largest is q - 1 can only be 0 to q -
        // 1, so the size and the two ends of the ordered set prove a permutation.
        std::set<int32_t> seen (rev, rev + c.q);
        EXPECT_EQ ((int32_t) seen.size(), c.q);
        EXPECT_EQ (*seen.begin(), 0);
        EXPECT_EQ (*seen.rbegin(), c.q - 1);
        if (c.q == c.radix)
            for (int32_t l = 0; l < c.q; ++l)
                ASSERT_EQ (rev[l], l);

        // stored w^0 is (1, -0): row 0 of the first level, block 0 of the cross twiddles
        const float* w0 = block (plan.first_twiddles, 0);
        // Compared as bits because -0 == +0 as floats: a value comparison would accept a table
        // with the wrong sign of zero.
        for (int l = 0; l < 8; ++l)
        {
            EXPECT_EQ (bitsOf (w0[l]), bitsOf (1.0f));
            EXPECT_EQ (bitsOf (w0[8 + l]), 0x80000000u);
        }
        // Only the table of this parity has data, so block 0 and block 1 below must be read
        // through this choice.
        const kxfft_table& cross = c.parity == 0 ? plan.cross_twiddles_even : plan.cross_twiddles_odd;
        EXPECT_EQ (bitsOf (block (cross, 0)[0]), bitsOf (1.0f));
        EXPECT_EQ (bitsOf (block (cross, 0)[8]), 0x80000000u);
        // a cross twiddle against the exact value: block 1, lane 3
        {
            const int32_t j = 1, lane = 3;
            // The odd table is ordered by the digit reversal, so its block 1 belongs to index
            // rev[1]; the even one uses j itself. For m = 64 the reversal is the identity and the
            // exponent is 3, giving cos(2 pi * 3 / 64) = 0.95694 and a sine of -0.29028.
            const int64_t e = c.parity == 0 ? (int64_t) j * lane : (int64_t) rev[j] * lane;
            const double a = -2.0 * M_PI * (double) e / c.m;
            EXPECT_NEAR (block (cross, 1)[lane], std::cos (a), 1e-7);
            EXPECT_NEAR (block (cross, 1)[8 + lane], std::sin (a), 1e-7);
        }
    }
}

// Checks the tables that the real transform adds around the complex one of n / 2 points. The sizes
// lie on both sides of 16384 points, where the factored twiddle pairs begin to exist.
TEST (KxfftAvx2Plan, LargePlanTables)
{
    REQUIRE_AVX2();
    for (int n : { 128, 8192, 16384, 131072, 262144 })
    {
        SCOPED_TRACE ("n = " + std::to_string (n));
        LargePlan p (n, 1);
        ASSERT_EQ (p.status, 0);
        const kxfft_large_plan_b& plan = p.plan;
        EXPECT_EQ (plan.n, n);
        EXPECT_EQ (plan.input_pairs, n / 2);
        // A quarter of n entries is enough because the split and the merge treat bins k and n / 2
        // - k together.
        EXPECT_EQ (plan.post_cos.size, n / 4);
        EXPECT_EQ (plan.pre_sin.size, n / 4);
        EXPECT_EQ (plan.scratch.size, n + 16);
        // The size counts cosine and sine pairs, not floats. At 16384 points it is 512, and each
        // pair serves eight neighbouring bins, which gives the 4096 = n / 4 twiddles of the full
        // tables.
        EXPECT_EQ (plan.post_pairs.size, n >= 16384 ? n / 32 : 0);
        const float* pc = static_cast<const float*> (plan.post_cos.data);
        const float* rs = static_cast<const float*> (plan.pre_sin.data);
        // The factor 1/2 of the split is already inside the post tables, while the pre tables of
        // the merge are unscaled. Swapping the two would change the result by a factor of two.
        EXPECT_EQ (pc[0], 0.5f);
        // First, middle and last usable index. The middle one, n / 8, is an angle of 45 degrees,
        // where post_cos is about 0.35355 and pre_sin about -0.70711.
        for (int k : { 1, n / 8, n / 4 - 1 })
        {
            EXPECT_NEAR (pc[k], 0.5 * std::cos (2 * M_PI * k / n), 1e-7);
            EXPECT_NEAR (rs[k], -std::sin (2 * M_PI * k / n), 1e-7);
        }
        // the split's and merge's factored twiddles: w_n^k (k < 8) and the pairs w_n^(8j), the
        // forward's halved; built from 16384 points on, left zero below
        const bool factored = n >= 16384;
        for (int k = 0; k < 8; ++k)
        {
            // Below 16384 points the expected value is zero, so this also fails if the plan starts
            // to build these twiddles for small sizes.
            EXPECT_NEAR (plan.start_twiddles[k], factored ? std::cos (2 * M_PI * k / n) : 0.0, 1e-7);
            EXPECT_NEAR (plan.start_twiddles[8 + k], factored ? -std::sin (2 * M_PI * k / n) : 0.0, 1e-7);
        }
        EXPECT_EQ (plan.pre_pairs.size, factored ? n / 32 : 0);
        if (factored)
        {
            const float* fp = static_cast<const float*> (plan.pre_pairs.data);
            const float* hp = static_cast<const float*> (plan.post_pairs.data);
            // For n = 16384 these are pairs 0, 1, 256 and 511, so both ends of the table are
            // covered.
            for (int j : { 0, 1, n / 64, n / 32 - 1 })
            {
                EXPECT_NEAR (fp[2 * j], std::cos (2 * M_PI * 8 * j / n), 1e-7);
                EXPECT_NEAR (fp[2 * j + 1], -std::sin (2 * M_PI * 8 * j / n), 1e-7);
                // Exact equality is right here: multiplying by 0.5 only lowers the exponent, so
                // the halved pairs lose no bits against the full ones.
                EXPECT_EQ (hp[2 * j], 0.5f * fp[2 * j]);
                EXPECT_EQ (hp[2 * j + 1], 0.5f * fp[2 * j + 1]);
            }
        }
    }
    // padding factors only change the first passes
    LargePlan padded (512, 4), odd16 (256, 2), even (8192, 2);
    // 512 real points make 256 complex ones, and padding factor 4 leaves a quarter of them as
    // input: 64 pairs.
    EXPECT_EQ (padded.plan.input_pairs, 64);
    // The first pass depends on f, the parity and the padding, whereas the last pass depends on q
    // and the parity. m = 256 has f = 8 and q = 32, hence a padded f8 first pass beside the
    // ordinary q32 last pass.
    EXPECT_EQ (padded.plan.fused_passes.first_pass, kxfft_avx2_first_odd_pad_f8);
    EXPECT_EQ (padded.plan.fused_passes.last_pass_mul, kxfft_avx2_last_odd_q32_mul);
    EXPECT_EQ (odd16.plan.fused_passes.first_pass_mul, kxfft_avx2_first_odd_pad_f16_mul);
    EXPECT_EQ (even.plan.fused_passes.first_pass, kxfft_avx2_first_even_pad);
    EXPECT_EQ (even.plan.fused_passes.last_pass, kxfft_avx2_last_even);
}

// Runs the two halves of the complex transform as a pair. The first step leaves its matrix inside
// the plan and the second reads it from there, so the calls on one plan must alternate, with
// nothing else using the plan between them.
TEST (KxfftAvx2Steps, HeadThenTailIsTheComplexDftForEveryShape)
{
    REQUIRE_AVX2();
    for (const Shape& c : shapes)
    {
        SCOPED_TRACE ("m = " + std::to_string (c.m));
        PassPlan p (c.m);
        ASSERT_EQ (p.status, 0);
        const size_t m = (size_t) c.m;
        std::vector<float> re (m), im (m), ore (m), oim (m);
        fillRandom (re.data(), m, c.m);
        fillRandom (im.data(), m, c.m + 1);
        // The bound grows with the number of radix-2 levels, as rounding does in an FFT: 6e-6 at
        // 64 points and 2e-5 at 2^20.
        const double tol = 1e-6 * std::log2 ((double) m);

        p.plan.first_step (&p.plan, re.data(), im.data());
        p.plan.second_step (&p.plan, ore.data(), oim.data());
        EXPECT_LT (relErr (referenceComplexDft (re.data(), im.data(), m), ore.data(), oim.data()), tol);

        // exchanged arrays on both sides: the unscaled inverse DFT = conj(DFT(conj x))
        std::vector<float> negIm (m), ire (m), iim (m);
        for (size_t j = 0; j < m; ++j)
            negIm[j] = -im[j];
        // Passing im as the real part feeds i * conj(x) to the forward transform, whose result is
        // i * conj(inverse of x). Its real and imaginary parts are therefore exchanged as well,
        // which is why iim comes before ire in the second call.
        p.plan.first_step (&p.plan, im.data(), re.data());
        p.plan.second_step (&p.plan, iim.data(), ire.data());
        EXPECT_LT (relErr (referenceComplexDft (re.data(), negIm.data(), m), ire.data(), iim.data(), true), tol);

        // in place gives the same bits
        std::vector<float> pre (re), pim (im);
        // Writing over the input is allowed because the first step has moved all of it into the
        // plan's matrix before the second step writes any output.
        p.plan.first_step (&p.plan, pre.data(), pim.data());
        p.plan.second_step (&p.plan, pre.data(), pim.data());
        EXPECT_EQ (0, std::memcmp (pre.data(), ore.data(), m * sizeof (float)));
        EXPECT_EQ (0, std::memcmp (pim.data(), oim.data(), m * sizeof (float)));

        // the general members on the shapes that have a fixed-size member
        if (c.parity == 1 && (c.f == 8 || c.f == 16 || c.q == 16 || c.q == 32))
        {
            // Runs the same input through the size-independent members on the same plan. They may
            // round differently from the fixed-size ones, so this is a tolerance and not a bit
            // comparison; it scales with sqrt(m), as the size of the output does for random input
            // (8e-4 at m = 64).
            std::vector<float> gre (m), gim (m);
            kxfft_avx2_first_step_odd (&p.plan, re.data(), im.data());
            kxfft_avx2_second_step_odd (&p.plan, gre.data(), gim.data());
            for (size_t k = 0; k < m; ++k)
            {
                ASSERT_NEAR (gre[k], ore[k], 1e-4 * std::sqrt ((double) m)) << k;
                ASSERT_NEAR (gim[k], oim[k], 1e-4 * std::sqrt ((double) m)) << k;
            }
        }
    }
}

// The kernel computes eight independent 16-point DFTs at once, one per lane. It takes an array of
// pointers, one per input block, and writes 16 consecutive blocks, so inputs need not be adjacent
// but outputs are.
TEST (KxfftAvx2Steps, SixteenPointBlockDft)
{
    REQUIRE_AVX2();
    // Each input row is one block, eight real lanes followed by eight imaginary ones. The 32-byte
    // alignment is the width of an AVX register.
    alignas (32) float in[16][16] = {};
    alignas (32) float out[16 * 16];
    const float* ptrs[16];
    for (int k = 0; k < 16; ++k)
        ptrs[k] = in[k];
    // lane e: impulse at input e mod 16 with a random scale; the other lanes random
    std::vector<float> r (256);
    // All eight lanes get random complex values, so a kernel that mixes lanes or swaps two inputs
    // shows up in the comparison.
    fillRandom (r.data(), 256, 5);
    for (int k = 0; k < 16; ++k)
        for (int f = 0; f < 16; ++f)
            in[k][f] = r[16 * k + f];
    kxfft_avx2_dft16 (out, ptrs);
    for (int lane = 0; lane < 8; ++lane)
        for (int K = 0; K < 16; ++K)
        {
            // The definition itself in double precision: the sum over k of x[k] * exp(-2 pi i k K
            // / 16) for this lane.
            std::complex<double> want = 0;
            for (int k = 0; k < 16; ++k)
                want += std::complex<double> (in[k][lane], in[k][8 + lane]) * std::polar (1.0, -2 * M_PI * k * K / 16);
            EXPECT_NEAR (out[16 * K + lane], want.real(), 2e-6);
            EXPECT_NEAR (out[16 * K + 8 + lane], want.imag(), 2e-6);
        }
}

// Looks at the matrix between the two steps. Single impulses are used because their f-point DFT is
// known in closed form, and only row 0 can be non-zero, where the cross twiddle is 1 and can't
// hide an error in the layout.
TEST (KxfftAvx2FusedPasses, FirstPassLayoutAndPaddingBlocks)
{
    REQUIRE_AVX2();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int n : { 128, 256, 512, 1024, 8192, 16384, 65536, 524288, 1048576 })
    {
        SCOPED_TRACE ("n = " + std::to_string (n));
        LargePlan p (n, 1);
        ASSERT_EQ (p.status, 0);
        const kxfft_pass_plan& pass = p.plan.pass;
        // rowBlocks is the distance between rows in blocks. For n = 1024 the complex size is 512
        // with f = 64 and one padding block, so a row takes 9 blocks or 144 floats.
        const int32_t f = pass.first_factor, q = pass.second_factor, rowBlocks = f / 8 + pass.row_pad;
        float* inter = static_cast<float*> (pass.intermediate.data);
        std::vector<float> x (n, 0.0f);

        // Real input is taken as pairs, x[2j] + i x[2j+1]. The impulses at 0 and 1 are the real
        // and imaginary part of point 0, and 2q is the real part of point q, the second element of
        // column 0.
        for (int at : { 0, 1, 2 * q })
        {
            SCOPED_TRACE ("impulse at x[" + std::to_string (at) + "]");
            // The whole matrix starts as NaN. A cell that the pass should write but skips stays
            // NaN and fails the near checks, and a padding cell that it should leave alone must
            // still be NaN afterwards.
            for (int64_t i = 0; i < pass.intermediate.size * 16; ++i)
                inter[i] = nan;
            std::fill (x.begin(), x.end(), 0.0f);
            x[at] = 1.0f;
            p.plan.fused_passes.first_pass (&p.plan, x.data(), nullptr);
            // At most the first 40 rows are compared, which limits the work for the large q; rows
            // other than 0 must be zero.
            for (int32_t c = 0; c < std::min (q, 40); ++c)
                for (int32_t k = 0; k < f; ++k)
                {
                    // Frequency k of row c lies in block k / 8 of that row, lane k % 8, with the
                    // imaginary part eight floats later. For k = 13 that is block 1, lane 5.
                    const float* b = inter + 16 * ((int64_t) c * rowBlocks + k / 8);
                    double wr = 0, wi = 0;
                    if (c == 0)
                    {
                        if (at == 0)
                            wr = 1;
                        else if (at == 1)
                            wi = 1;
                        else
                        {
                            // Point q is element 1 of an f-point DFT, so frequency k is exp(-2 pi
                            // i k / f). The other two impulses sit at element 0 and give a
                            // constant over k: 1, or i for the imaginary part.
                            wr = std::cos (2 * M_PI * k / f);
                            wi = -std::sin (2 * M_PI * k / f);
                        }
                    }
                    ASSERT_NEAR (b[k % 8], wr, 1e-6) << "row " << c << ", k " << k;
                    ASSERT_NEAR (b[8 + k % 8], wi, 1e-6) << "row " << c << ", k " << k;
                }
            // The padding block is the last one of a row, and this check covers all q rows and all
            // 16 floats.
            if (pass.row_pad == 1)
                for (int32_t c = 0; c < q; ++c)
                    for (int l = 0; l < 16; ++l)
                        ASSERT_TRUE (std::isnan (inter[16 * ((int64_t) c * rowBlocks + f / 8) + l])) << "row " << c;
        }
    }
}

// Two equal plans differ only in NaN planted in the padding blocks of one. Any read of those
// blocks that reached a result would break the bit comparison. The second half then compares the
// installed fixed-size passes with the general ones on a shared plan.
TEST (KxfftAvx2FusedPasses, PaddingBlocksAreNeverReadAndFixedMembersEqualTheGeneralOnes)
{
    REQUIRE_AVX2();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // every shape with a fixed-size member (d8: 128, 512, 2^19, 2^21; d16: 256, 2^20; l16: 2048;
    // l32: 512, 4096) and some of the general ones
    for (int n : { 128, 256, 512, 1024, 2048, 4096, 8192, 32768, 65536, 524288, 1048576, 2097152 })
    {
        SCOPED_TRACE ("n = " + std::to_string (n));
        kxfft_real_plan clean, poisoned;
        ASSERT_EQ (kxfft_wide_large_real_plan_init (&clean, n, 1, &kxfft_avx2_set), 0);
        ASSERT_EQ (kxfft_wide_large_real_plan_init (&poisoned, n, 1, &kxfft_avx2_set), 0);
        // the passes of the general roads: whole transforms out of the way
        for (kxfft_real_plan* r : { &clean, &poisoned })
        {
            // With a whole-transform slot set, forward and inverse would go around the first and
            // last passes and their matrix, and the planted NaN would test nothing.
            r->large_b.fused_passes.whole_forward = nullptr;
            r->large_b.fused_passes.whole_inverse = nullptr;
        }
        const kxfft_pass_plan& pass = poisoned.large_b.pass;
        const int32_t f = pass.first_factor, q = pass.second_factor, rowBlocks = f / 8 + pass.row_pad;
        if (pass.row_pad == 1)
            for (int32_t c = 0; c < q; ++c)
                for (int l = 0; l < 16; ++l)
                    static_cast<float*> (pass.intermediate.data)[16 * ((int64_t) c * rowBlocks + f / 8) + l] = nan;
        // A spectrum is kept in one array of n + 2 floats: m + 1 real parts, then m + 1 imaginary
        // parts. x and mul have the full n floats, and the padded passes further down use only the
        // front of them.
        std::vector<float> x (n), mul (n), a (n + 2), b (n + 2), ya (n), yb (n);
        fillRandom (x.data(), n, n);
        fillRandom (mul.data(), n, n + 3);
        const int m = n / 2;
        // The passes with and without a multiplier are separate slots, so both need a run.
        for (const float* g : { (const float*) nullptr, (const float*) mul.data() })
        {
            clean.forward (&clean, x.data(), a.data(), a.data() + m + 1, g);
            poisoned.forward (&poisoned, x.data(), b.data(), b.data() + m + 1, g);
            EXPECT_EQ (0, std::memcmp (a.data(), b.data(), (n + 2) * sizeof (float)));
            clean.inverse (&clean, a.data(), a.data() + m + 1, ya.data(), g);
            // Both inverses start from the clean plan's spectrum, so a difference here comes from
            // the inverse alone and not from an earlier one in the forward.
            poisoned.inverse (&poisoned, a.data(), a.data() + m + 1, yb.data(), g);
            EXPECT_EQ (0, std::memcmp (ya.data(), yb.data(), n * sizeof (float)));
        }

        // the general first pass and last pass on the same plan
        kxfft_large_plan_b& plan = clean.large_b;
        if (plan.pass.parity == 1)
        {
            std::vector<float> general (n);
            clean.forward (&clean, x.data(), a.data(), a.data() + m + 1, nullptr);
            // Also prepares the next call: the inverse leaves its matrix in the plan, and the
            // general last pass reads that same matrix. No other transform may run on this plan in
            // between. The multiplier is given here because the general member called next is the
            // one with a multiplier.
            clean.inverse (&clean, a.data(), a.data() + m + 1, ya.data(), mul.data());
            // the inverse road ends in the installed last pass; run the general one on the same matrix
            kxfft_avx2_last_odd_mul (&plan, general.data(), mul.data());
            for (int i = 0; i < n; ++i)
                ASSERT_NEAR (general[i], ya[i], 1e-3 * std::sqrt ((double) n)) << i;
            // Puts the forward matrix back into the plan, replacing the one the inverse left.
            plan.fused_passes.first_pass (&plan, x.data(), nullptr);
            // A copy and not a pointer, since the general pass writes into the same matrix and
            // would otherwise be compared with itself.
            std::vector<float> fixed (static_cast<float*> (plan.pass.intermediate.data),
                                      static_cast<float*> (plan.pass.intermediate.data) + plan.pass.intermediate.size * 16);
            kxfft_avx2_first_odd (&plan, x.data(), nullptr);
            const float* g = static_cast<const float*> (plan.pass.intermediate.data);
            for (size_t i = 0; i < fixed.size(); ++i)
                ASSERT_NEAR (g[i], fixed[i], 1e-4 * std::sqrt ((double) n)) << i;
        }
        kxfft_real_plan_clear (&clean);
        kxfft_real_plan_clear (&poisoned);

        // the padded first passes: the fixed-size members against the general one
        LargePlan padded (n, 4);
        ASSERT_EQ (padded.status, 0);
        kxfft_large_plan_b& pp = padded.plan;
        for (const float* g : { (const float*) nullptr, (const float*) mul.data() })
        {
            (g != nullptr ? pp.fused_passes.first_pass_mul : pp.fused_passes.first_pass) (&pp, x.data(), g);
            // inter points into the plan and shows the general pass's result after the next call,
            // while fixed keeps what the installed pass wrote.
            const float* inter = static_cast<const float*> (pp.pass.intermediate.data);
            std::vector<float> fixed (inter, inter + pp.pass.intermediate.size * 16);
            if (pp.pass.parity == 1)
                (g != nullptr ? kxfft_avx2_first_odd_pad_mul : kxfft_avx2_first_odd_pad) (&pp, x.data(), g);
            else
                (g != nullptr ? kxfft_avx2_first_even_pad_mul : kxfft_avx2_first_even_pad) (&pp, x.data(), g);
            for (size_t i = 0; i < fixed.size(); ++i)
                ASSERT_NEAR (inter[i], fixed[i], 1e-4 * std::sqrt ((double) n)) << i;
        }
    }
}

// Every size from 128 to 2^21 points at every padding factor from 1 to 16, in slices.
class KxfftAvx2RealFft : public ::testing::TestWithParam<SizeSlice>
{
};

// Drives the public functions end to end. Each size and padding factor first gets a reference
// check, and its spectrum and inverse are then kept as the bits that the later variations (ones as
// multiplier, NaN at the edges, unaligned arrays) must reproduce.
TEST_P (KxfftAvx2RealFft, EverySizeAndPaddingThroughTheInterface)
{
    REQUIRE_AVX2();
    // Selects the AVX2 set for this scope and has to precede the creation of the handle; the name
    // check after it makes sure that the test isn't measuring another instruction set.
    IsaScope isa ("avx2");
    ASSERT_STREQ (kxfft_isa_name(), "avx2");
    const SizeSlice slice = GetParam();
    for (unsigned n = slice.nFrom; n <= slice.nTo; n *= 2)
        for (unsigned p = slice.pFrom; p <= slice.pTo; p *= 2)
        {
            // Keeps at least 32 input floats: 128 points run with factors 1, 2 and 4, and factor 8
            // is skipped because it would leave 16.
            if (n / p < 32)
                continue;
            SCOPED_TRACE ("n = " + std::to_string (n) + ", p = " + std::to_string (p));
            RealPtr h (kxfft_real_create_batch (n, p));
            ASSERT_NE (h, nullptr);
            const size_t used = n / p, m = n / 2;
            // in and mul of n/p floats, re, im and out end at an inaccessible page
            testutil::GuardedFloats in (used), mul (used), ones (used), re (m + 1), im (m + 1), out (n);
            fillRandom (in.data(), used, n + p);
            fillRandom (mul.data(), used, n + p + 1);
            for (size_t i = 0; i < used; ++i)
                ones.data()[i] = 1.0f;
            // The references are full length with zeros after the first n / p floats. The library
            // gets only the short arrays, so agreement shows that it treats the rest as zero
            // without reading it.
            std::vector<float> full (n, 0.0f), product (n, 0.0f), fullMul (n, 0.0f);
            for (size_t i = 0; i < used; ++i)
            {
                full[i] = in.data()[i];
                fullMul[i] = mul.data()[i];
                product[i] = in.data()[i] * mul.data()[i];
            }
            const double tol = 1e-6 * std::log2 ((double) n);

            long allocations = 0;
            std::vector<float> spec (2 * (m + 1)), y (n);
            {
                // The scope holds just the transform call, so allocations of the reference DFT and
                // of gtest aren't counted. The three such scopes add up in allocations, which is
                // checked once after the last.
                testutil::ScopedAllocationCounter counter;
                kxfft_real_forward (h.get(), in.data(), re.data(), im.data(), nullptr);
                allocations += counter.allocations();
            }
            EXPECT_LT (spectrumError (re.data(), im.data(), referenceSpectrum (full.data(), n)), tol);
            // Bins 0 and m of a real signal have no imaginary part. The bits must be those of +0,
            // so -0 fails as well.
            EXPECT_EQ (bitsOf (im.data()[0]), 0u);
            EXPECT_EQ (bitsOf (im.data()[m]), 0u);
            // re and im are overwritten by the next forward, so the spectrum is saved here and
            // copied back before the inverse.
            std::memcpy (spec.data(), re.data(), (m + 1) * sizeof (float));
            std::memcpy (spec.data() + m + 1, im.data(), (m + 1) * sizeof (float));

            // all ones gives the bits of NULL
            kxfft_real_forward (h.get(), in.data(), re.data(), im.data(), ones.data());
            EXPECT_EQ (0, std::memcmp (re.data(), spec.data(), (m + 1) * sizeof (float)));
            EXPECT_EQ (0, std::memcmp (im.data(), spec.data() + m + 1, (m + 1) * sizeof (float)));

            // inverse of the forward: n x, and n x mul with a multiplier
            std::memcpy (re.data(), spec.data(), (m + 1) * sizeof (float));
            std::memcpy (im.data(), spec.data() + m + 1, (m + 1) * sizeof (float));
            {
                testutil::ScopedAllocationCounter counter;
                kxfft_real_inverse (h.get(), re.data(), im.data(), out.data(), nullptr);
                allocations += counter.allocations();
            }
            // The inverse is unscaled: it returns n times the input, so n is passed as the
            // expected factor. The zero-padded tail takes part in the comparison too.
            EXPECT_LT (roundTripError (out.data(), full.data(), n, (double) n), 1e-5);
            std::memcpy (y.data(), out.data(), n * sizeof (float));
            // NaN in im[0] and im[m] changes no output bit
            im.data()[0] = std::numeric_limits<float>::quiet_NaN();
            // The NaNs stay in place for the three inverse calls that follow. Those calls reuse re
            // and im, so they also depend on the inverse leaving its input arrays unchanged.
            im.data()[m] = std::numeric_limits<float>::quiet_NaN();
            kxfft_real_inverse (h.get(), re.data(), im.data(), out.data(), nullptr);
            EXPECT_EQ (0, std::memcmp (y.data(), out.data(), n * sizeof (float)));
            // the inverse reads n floats of mul: ones give the bits of NULL, a multiplier scales
            {
                // This ones hides the outer one on purpose of length: the forward reads n / p
                // floats of its multiplier, the inverse n, and the outer guarded array would be
                // too short for any padding factor above 1.
                std::vector<float> ones (n, 1.0f), g (n);
                fillRandom (g.data(), n, n + 5);
                kxfft_real_inverse (h.get(), re.data(), im.data(), out.data(), ones.data());
                EXPECT_EQ (0, std::memcmp (y.data(), out.data(), n * sizeof (float)));
                kxfft_real_inverse (h.get(), re.data(), im.data(), out.data(), g.data());
                std::vector<float> scaled (n);
                for (size_t i = 0; i < n; ++i)
                    scaled[i] = full[i] * g[i];
                // The multiplier is applied to the output, so the expected result is n * x * g.
                EXPECT_LT (roundTripError (out.data(), scaled.data(), n, (double) n), 1e-5);
            }

            // with a random multiplier
            {
                testutil::ScopedAllocationCounter counter;
                kxfft_real_forward (h.get(), in.data(), re.data(), im.data(), mul.data());
                allocations += counter.allocations();
            }
            // In the forward the multiplier acts on the input before the transform, hence the
            // reference is the spectrum of the product and not a scaled spectrum.
            EXPECT_LT (spectrumError (re.data(), im.data(), referenceSpectrum (product.data(), n)), tol);
            EXPECT_EQ (allocations, 0);

            // arrays 4 bytes off a 64-byte boundary give the same bits
            Aligned storage (2 * n + 3 * (m + 1) + 64);
            // One float past the aligned start. n and m are multiples of 16 here, so the steps of
            // n + 16 and m + 16 keep each later array at the same 4-byte offset. For n = 128 the
            // arrays start at floats 1, 145, 225 and 305 and end at 433, inside the 515 allocated.
            float* xo = storage.data() + 1;
            float* reo = xo + n + 16;
            float* imo = reo + m + 16;
            float* yo = imo + m + 16;
            std::memcpy (xo, in.data(), used * sizeof (float));
            kxfft_real_forward (h.get(), xo, reo, imo, nullptr);
            EXPECT_EQ (0, std::memcmp (reo, spec.data(), (m + 1) * sizeof (float)));
            EXPECT_EQ (0, std::memcmp (imo, spec.data() + m + 1, (m + 1) * sizeof (float)));
            kxfft_real_inverse (h.get(), reo, imo, yo, nullptr);
            EXPECT_EQ (0, std::memcmp (yo, y.data(), n * sizeof (float)));
        }
}

// Together the slices cover each size from 128 to 2^21 with factors 1 to 16. The two largest sizes
// are divided by padding factor into several slices, each its own test case, and a new slice needs
// a range whose name is unique.
INSTANTIATE_TEST_SUITE_P (Sizes, KxfftAvx2RealFft,
                          ::testing::Values (SizeSlice { 128, 1u << 18, 1, 16 }, SizeSlice { 1u << 19, 1u << 19, 1, 16 },
                                             SizeSlice { 1u << 20, 1u << 20, 1, 2 }, SizeSlice { 1u << 20, 1u << 20, 4, 16 },
                                             SizeSlice { 1u << 21, 1u << 21, 1, 2 }, SizeSlice { 1u << 21, 1u << 21, 4, 8 },
                                             SizeSlice { 1u << 21, 1u << 21, 16, 16 }),
                          [] (const ::testing::TestParamInfo<SizeSlice>& info) { return sliceName (info.param); });

// Tests the step between the n / 2-point complex spectrum Z and the n-point real spectrum on its
// own. The variants of split and merge differ in the order of their blocks or in how they get
// their twiddles; the first kind must agree in bits, the second within rounding.
TEST (KxfftAvx2SplitMerge, BlockOrdersGiveTheSameBinsAndTheTwoLevelTwiddlesAgree)
{
    REQUIRE_AVX2();
    for (int n : { 128, 1024, 4096, 16384, 65536 })
    {
        SCOPED_TRACE ("n = " + std::to_string (n));
        LargePlan p (n, 1);
        ASSERT_EQ (p.status, 0);
        const kxfft_large_plan_b& plan = p.plan;
        const int m = n / 2;
        const auto* pc = static_cast<const float*> (plan.post_cos.data);
        const auto* ps = static_cast<const float*> (plan.post_sin.data);
        const auto* rc = static_cast<const float*> (plan.pre_cos.data);
        const auto* rs = static_cast<const float*> (plan.pre_sin.data);
        // spectra in 64-byte-aligned storage as the plan's scratch holds them, caller arrays anywhere
        Aligned zr (m + 16), zi (m + 16), zr2 (m + 16), zi2 (m + 16);
        fillRandom (zr.data(), m, n);
        fillRandom (zi.data(), m, n + 1);
        std::vector<float> re (m + 1), im (m + 1), re2 (m + 1), im2 (m + 1);
        fillRandom (re.data(), m + 1, n + 2);
        fillRandom (im.data(), m + 1, n + 3);
        // Leaves out bins 0 and m / 2, which have no distinct partner bin and count as edges here.
        // An ASSERT inside a lambda returns from the lambda only, so a mismatch in one array
        // doesn't stop the checks of the next.
        const auto sameBins = [m] (const float* a, const float* b, const char* what) {
            for (int k = 1; k < m; ++k)
                if (k != m / 2)
                    ASSERT_EQ (bitsOf (a[k]), bitsOf (b[k])) << what << " bin " << k;
        };

        // split: the small order against the aligned one (every bin but the edges), and the
        // two-level twiddles against the tables within rounding
        std::vector<float> xr (m + 1), xi (m + 1);
        // Of the sizes listed, 128 and 1024 points get here (m = 64 and 512); 4096 points give m =
        // 2048 and are already outside.
        if (m < 2048)
        {
            kxfft_avx2_real_split (m, pc, ps, zr.data(), zi.data(), xr.data(), xi.data());
            kxfft_avx2_real_split_aligned (m, pc, ps, zr.data(), zi.data(), re2.data(), im2.data());
            sameBins (xr.data(), re2.data(), "split re");
            sameBins (xi.data(), im2.data(), "split im");
        }
        // Replaces the random zr and zi by the merged values. The splits further down take these
        // as their input, so this call can't be moved below them.
        kxfft_avx2_real_merge (m, rc, rs, re.data(), im.data(), zr.data(), zi.data());
        kxfft_avx2_real_merge_aligned (m, rc, rs, re.data(), im.data(), zr2.data(), zi2.data());
        sameBins (zr.data(), zr2.data(), "merge re");
        sameBins (zi.data(), zi2.data(), "merge im");

        if (n >= 16384)
        {
            // Holds the two levels of a factored twiddle: eight fine values for k = 0 to 7 and one
            // pair for each step of 8. Their product gives any w^(8j + k), for example w^19 = w^16
            // * w^3 with j = 2.
            kxfft_avx2_two_level_tw tw;
            std::memcpy (tw.fine_re, plan.start_twiddles, sizeof tw.fine_re);
            std::memcpy (tw.fine_im, plan.start_twiddles + 8, sizeof tw.fine_im);
            tw.pairs = static_cast<const float*> (plan.pre_pairs.data);
            kxfft_avx2_real_merge_two_level (m, &tw, re.data(), im.data(), zr2.data(), zi2.data());
            for (int k = 1; k < m; ++k)
                if (k != m / 2)
                {
                    // The bound is absolute for values near zero and relative for large ones,
                    // because a factored twiddle carries one more rounding than a table entry.
                    ASSERT_NEAR (zr2[k], zr[k], 2e-6f * (1 + std::abs (zr[k]))) << k;
                    ASSERT_NEAR (zi2[k], zi[k], 2e-6f * (1 + std::abs (zi[k]))) << k;
                }
            // Recomputes the reference with the aligned order, since the small order above ran
            // only for m below 2048 and on other input.
            kxfft_avx2_real_split_aligned (m, pc, ps, zr.data(), zi.data(), xr.data(), xi.data());
            // The split needs the halved pairs, the merge before it the full ones. The fine values
            // are the same for both, so changing this pointer is enough.
            tw.pairs = static_cast<const float*> (plan.post_pairs.data);
            kxfft_avx2_real_split_two_level (m, &tw, zr.data(), zi.data(), re2.data(), im2.data());
            for (int k = 1; k < m; ++k)
                if (k != m / 2)
                {
                    ASSERT_NEAR (re2[k], xr[k], 2e-6f * (1 + std::abs (xr[k]))) << k;
                    ASSERT_NEAR (im2[k], xi[k], 2e-6f * (1 + std::abs (xi[k]))) << k;
                }
        }

        // merging a split spectrum gives 2 Z (the edge bins written as the entries do)
        kxfft_avx2_real_split (m, pc, ps, zr.data(), zi.data(), xr.data(), xi.data());
        // The split contains the factor 1/2 and the merge none, so the pair doubles Z. Together
        // with the unscaled m-point inverse this makes the 2 * n / 2 = n that the round-trip tests
        // expect.
        kxfft_avx2_real_merge (m, rc, rs, xr.data(), xi.data(), zr2.data(), zi2.data());
        for (int k = 1; k < m; ++k)
            if (k != m / 2)
            {
                ASSERT_NEAR (zr2[k], 2 * zr[k], 1e-5f) << k;
                ASSERT_NEAR (zi2[k], 2 * zi[k], 1e-5f) << k;
            }
    }
}

using ForwardFn = decltype (kxfft_large_slots {}.whole_forward);
using InverseFn = decltype (kxfft_large_slots {}.whole_inverse);
// Ties a size to its fused kernels. The tests use it for the expected slot contents and for
// calling the kernels directly, so a kernel added to the table gets both checks.
struct FusedKernel
{
    int n;
    ForwardFn forward;
    InverseFn inverse; // nullptr: no fused inverse
};
const FusedKernel fusedKernels[] = {
    { 1024, kxfft_avx2_fused_forward_1024, kxfft_avx2_fused_inverse_1024 },
    { 2048, kxfft_avx2_fused_forward_2048, kxfft_avx2_fused_inverse_2048 },
    { 4096, kxfft_avx2_fused_forward_4096, kxfft_avx2_fused_inverse_4096 },
    { 8192, kxfft_avx2_fused_forward_8192, kxfft_avx2_fused_inverse_8192 },
    { 16384, kxfft_avx2_fused_forward_16384, nullptr },
};

// The whole-size pairs of 128, 256 and 512 points: installed for padding factor 1 only, and
// giving the bits of the general road of the same plan (whole slots cleared), with and without
// a multiplier, within the reference bounds; the inverse never reads im[0] and im[m].
TEST (KxfftAvx2Whole, PairsAreInstalledWhereTheRoadTableSaysAndEqualTheGeneralRoad)
{
    REQUIRE_AVX2();
    using Forward = decltype (kxfft_large_slots {}.whole_forward);
    using Inverse = decltype (kxfft_large_slots {}.whole_inverse);
    // The forward and inverse slots of these sizes are filled or left empty together, unlike the
    // fused kernels above, where 16384 points have a forward only.
    const struct { int n; Forward forward; Inverse inverse; } pairs[] = {
        { 128, kxfft_avx2_fused_forward_128, kxfft_avx2_fused_inverse_128 },
        { 256, kxfft_avx2_fused_forward_256, kxfft_avx2_fused_inverse_256 },
        { 512, kxfft_avx2_fused_forward_512, kxfft_avx2_fused_inverse_512 },
    };
    // the installation table: below 1024 points the pairs at padding factor 1 and the general
    // roads otherwise; from 1024 points the forward executor of the padding factor (8 also
    // serves 16) and the inverse executor at every padding factor; over them the fused kernels,
    // forward 1024 .. 16384 at padding factor 1 and inverse 1024 .. 8192 at every padding factor
    for (int n = 128; n <= (1 << 20); n *= 2)
        for (int p = 1; p <= 16 && n / p >= 32; p *= 2)
        {
            SCOPED_TRACE ("n = " + std::to_string (n) + ", p = " + std::to_string (p));
            LargePlan plan (n, p);
            ASSERT_EQ (plan.status, 0);
            // The expectation is built in layers and a later one replaces an earlier one: pairs,
            // then executors, then fused kernels. For n = 8192 and p = 2 the forward ends as the
            // batch2 executor and the inverse as the fused one; for n = 512 and p = 2 both stay
            // null.
            Forward wantForward = nullptr;
            Inverse wantInverse = nullptr;
            for (const auto& pair : pairs)
                if (pair.n == n && p == 1)
                    wantForward = pair.forward, wantInverse = pair.inverse;
            if (n >= 1024)
                wantForward = p == 1   ? kxfft_avx2_forward_executor
                              : p == 2 ? kxfft_avx2_forward_executor_batch2
                              : p == 4 ? kxfft_avx2_forward_executor_batch4
                                       : kxfft_avx2_forward_executor_batch8;
            if (n >= 1024)
                wantInverse = kxfft_avx2_inverse_executor;
            for (const auto& fused : fusedKernels)
                if (fused.n == n)
                {
                    // Only the forward kernel is tied to padding factor 1. An inverse writes all n
                    // outputs whatever the padding was, so its kernel replaces the executor for
                    // every p.
                    if (p == 1)
                        wantForward = fused.forward;
                    if (fused.inverse != nullptr)
                        wantInverse = fused.inverse;
                }
            EXPECT_EQ (plan.plan.fused_passes.whole_forward, wantForward);
            EXPECT_EQ (plan.plan.fused_passes.whole_inverse, wantInverse);
        }

    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const auto& pair : pairs)
    {
        const int n = pair.n, m = n / 2;
        SCOPED_TRACE ("n = " + std::to_string (n));
        kxfft_real_plan plan;
        ASSERT_EQ (kxfft_wide_large_real_plan_init (&plan, n, 1, &kxfft_avx2_set), 0);
        // A reference, because the slots are emptied and restored on the plan itself further down.
        kxfft_large_slots& slots = plan.large_b.fused_passes;
        ASSERT_EQ (slots.whole_forward, pair.forward);
        std::vector<float> x (n), mul (n), ones (n, 1.0f);
        fillRandom (x.data(), n, n + 11);
        fillRandom (mul.data(), n, n + 12);
        const double tol = 1e-6 * std::log2 ((double) n);
        std::vector<float> noMul;
        // NULL has to come first: that turn stores noMul, which the ones comparison and all
        // inverse inputs of the later turns use.
        for (const float* g : { (const float*) nullptr, (const float*) ones.data(), (const float*) mul.data() })
        {
            std::vector<float> product (x);
            if (g != nullptr)
                for (int i = 0; i < n; ++i)
                    product[i] = x[i] * g[i];
            std::vector<float> whole (n + 2), general (n + 2), yWhole (n), yGeneral (n);
            slots.whole_forward (&plan.large_b, x.data(), whole.data(), whole.data() + m + 1, g);
            EXPECT_LT (spectrumError (whole.data(), whole.data() + m + 1, referenceSpectrum (product.data(), n)), tol);
            // The spectrum is packed as m + 1 real and then m + 1 imaginary values, so index m + 1
            // is im[0] and 2m + 1 is im[m]. For n = 128 these are 65 and 129.
            EXPECT_EQ (bitsOf (whole[m + 1]), 0u);
            EXPECT_EQ (bitsOf (whole[2 * m + 1]), 0u);
            if (g == nullptr)
                noMul = whole;
            else if (g == ones.data())
                EXPECT_EQ (0, std::memcmp (whole.data(), noMul.data(), (n + 2) * sizeof (float)));

            // the inverse of the plain spectrum times g, with NaN where it must not look
            std::vector<float> spec (noMul);
            spec[m + 1] = nan;
            spec[2 * m + 1] = nan;
            slots.whole_inverse (&plan.large_b, spec.data(), spec.data() + m + 1, yWhole.data(), g);
            // The input spectrum is the one without a multiplier, so g acts once, on the output,
            // and the result is n times the product x * g. Using the multiplied spectrum would
            // apply g twice.
            EXPECT_LT (roundTripError (yWhole.data(), product.data(), n, (double) n), 1e-5);

            // Emptying the slots makes plan.forward and plan.inverse take the general road on the
            // same tables. The restore must follow before the next turn, which calls the whole
            // kernels through these slots and would otherwise call null.
            const kxfft_large_slots saved = slots;
            slots.whole_forward = nullptr;
            slots.whole_inverse = nullptr;
            plan.forward (&plan, x.data(), general.data(), general.data() + m + 1, g);
            plan.inverse (&plan, spec.data(), spec.data() + m + 1, yGeneral.data(), g);
            slots = saved;
            EXPECT_EQ (0, std::memcmp (whole.data(), general.data(), (n + 2) * sizeof (float)));
            EXPECT_EQ (0, std::memcmp (yWhole.data(), yGeneral.data(), n * sizeof (float)));
        }
        kxfft_real_plan_clear (&plan);
    }
}

// The single-kernel tables of the m-point FFT: their sizes and column order on the probes, the
// generic executor against the double-precision DFT for every stage layout (radix-2 stage first
// below 16384 points and last from there, factored stages from 8192 points, chunked stages).
TEST (KxfftAvx2SingleKernel, TablesAndTheExecutorForEveryLayout)
{
    REQUIRE_AVX2();
    // full, lanes, scalars and columns are expected table sizes, and columns is m / 8. order lists
    // samples of the column permutation as position and value; an empty list leaves only the
    // permutation check.
    struct Probe { int32_t m; int64_t full, lanes, scalars, columns; std::vector<std::pair<int32_t, int32_t>> order; };
    const Probe probes[] = {
        { 512, 63, 0, 0, 64, { { 1, 16 }, { 4, 4 }, { 16, 1 } } },
        { 1024, 127, 0, 0, 128, { { 1, 32 }, { 4, 8 }, { 16, 2 }, { 64, 1 } } },
        { 8192, 255, 3, 768, 1024, {} },
        { 16384, 1279, 3, 768, 2048, {} },
    };
    for (const Probe& pr : probes)
    {
        SCOPED_TRACE ("m = " + std::to_string (pr.m));
        kxfft_pass_plan plan;
        // A zeroed plan lets the clearing at the end see empty entries for any table that this
        // routine doesn't build.
        std::memset (&plan, 0, sizeof plan);
        ASSERT_EQ (kxfft_avx2_single_kernel_tables (pr.m, &plan), 0);
        EXPECT_EQ (plan.sk_twiddles.size, pr.full);
        EXPECT_EQ (plan.sk_pattern_twiddles.size, pr.lanes);
        EXPECT_EQ (plan.sk_scalar_re.size, pr.scalars);
        EXPECT_EQ (plan.sk_scalar_im.size, pr.scalars);
        EXPECT_EQ (plan.sk_permutation.size, pr.columns);
        // The offset functions take a stage index, and 16 lies past the last stage of these sizes.
        // The offset there is the end of the last stage's twiddles, which has to equal the table
        // size.
        EXPECT_EQ (kxfft_avx2_sk_twiddle_offset (pr.m, 8, 16), plan.sk_twiddles.size);
        EXPECT_EQ (kxfft_avx2_sk_scalar_offset (pr.m, 8, 16), plan.sk_scalar_re.size);
        const int32_t* perm = static_cast<const int32_t*> (plan.sk_permutation.data);
        // The samples are a digit reversal. With 128 columns split as 4 * 4 * 4 * 2, the digit
        // weights 1, 4, 16 and 64 go to 32, 8, 2 and 1.
        for (const auto& [from, to] : pr.order)
            EXPECT_EQ (perm[from], to) << from;
        std::set<int32_t> seen (perm, perm + pr.columns);
        EXPECT_EQ ((int64_t) seen.size(), pr.columns);
        kxfft_pass_plan_clear (&plan);
    }

    for (int32_t m = 512; m <= (1 << 19); m *= 2)
    {
        SCOPED_TRACE ("m = " + std::to_string (m));
        // The geometry is read separately to make sure that the sizes below really have the
        // layouts this test is meant to cover; without that, a changed rule could leave a layout
        // untested while the accuracy check still passes.
        kxfft_avx2_sk_geometry g;
        kxfft_avx2_sk_geometry_of (m, &g);
        if (m == 4096)
            EXPECT_EQ (g.factored[g.count - 1], 0); // the last stage spans 4096 points, w = 1024
        if (m == 16384)
        {
            // At 16384 points the radix-2 stage comes last and the stage before it is factored,
            // while at 1024 points the radix-2 stage is the first.
            EXPECT_EQ (g.radix[g.count - 1], 2);
            EXPECT_EQ (g.factored[g.count - 2], 1);
        }
        if (m == 1024)
            EXPECT_EQ (g.radix[0], 2);
        kxfft_pass_plan plan;
        std::memset (&plan, 0, sizeof plan);
        ASSERT_EQ (kxfft_avx2_single_kernel_tables (m, &plan), 0);
        std::vector<float> re (m), im (m), ore (m), oim (m);
        fillRandom (re.data(), m, m);
        fillRandom (im.data(), m, m + 1);
        // This executor has no separate step for the caller: it takes the input and writes the
        // output arrays in one call, with the column order coming from the permutation table.
        kxfft_avx2_single_kernel_exec (&plan, re.data(), im.data(), ore.data(), oim.data());
        EXPECT_LT (relErr (referenceComplexDft (re.data(), im.data(), m), ore.data(), oim.data()),
                   1e-6 * std::log2 ((double) m));
        kxfft_pass_plan_clear (&plan);
    }
}

// The executors, called directly (also where a fused kernel or the general road is installed),
// against the general road of the same plan (whole slots cleared) within rounding, for every
// padding factor, both places of the radix-2 stage (fused with the split from 32768 points),
// both column orders and full and factored last stages.
TEST (KxfftAvx2Executors, ExecutorsEqualTheGeneralRoad)
{
    REQUIRE_AVX2();
    for (int n : { 1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072, 262144 })
        for (int p : { 1, 2, 4, 8, 16 })
        {
            SCOPED_TRACE ("n = " + std::to_string (n) + ", p = " + std::to_string (p));
            kxfft_real_plan plan;
            ASSERT_EQ (kxfft_wide_large_real_plan_init (&plan, n, p, &kxfft_avx2_set), 0);
            kxfft_large_slots& slots = plan.large_b.fused_passes;
            // Must follow the padding factor the plan was made with. Factors 8 and 16 share one
            // executor.
            const ForwardFn executor = p == 1   ? kxfft_avx2_forward_executor
                                       : p == 2 ? kxfft_avx2_forward_executor_batch2
                                       : p == 4 ? kxfft_avx2_forward_executor_batch4
                                                : kxfft_avx2_forward_executor_batch8;
            const int m = n / 2;
            std::vector<float> x (n), mul (n);
            fillRandom (x.data(), n, n + p);
            fillRandom (mul.data(), n, n + p + 1);
            for (const float* g : { (const float*) nullptr, (const float*) mul.data() })
            {
                std::vector<float> whole (n + 2), general (n + 2);
                // Called by name and not through the slot, which for p = 1 holds a fused kernel up
                // to 16384 points.
                executor (&plan.large_b, x.data(), whole.data(), whole.data() + m + 1, g);
                const auto saved = slots.whole_forward;
                // An empty slot sends plan.forward down the general road. Only the forward slot is
                // touched here; the inverse slot has its own save and restore below.
                slots.whole_forward = nullptr;
                plan.forward (&plan, x.data(), general.data(), general.data() + m + 1, g);
                slots.whole_forward = saved;
                // One relative RMS error over real and imaginary parts together. The two roads do
                // their operations in a different order, so equal bits aren't expected.
                double num = 0, den = 0;
                for (int i = 0; i < n + 2; ++i)
                {
                    num += (double) (whole[i] - general[i]) * (whole[i] - general[i]);
                    den += (double) general[i] * general[i];
                }
                EXPECT_LT (std::sqrt (num / den), 1e-6 * std::log2 ((double) n));
                EXPECT_EQ (bitsOf (whole[m + 1]), 0u);
                EXPECT_EQ (bitsOf (whole[2 * m + 1]), 0u);

                // the inverse of the general spectrum, NaN where it must not look
                std::vector<float> spec (general), yWhole (n), yGeneral (n);
                spec[m + 1] = std::numeric_limits<float>::quiet_NaN();
                spec[2 * m + 1] = std::numeric_limits<float>::quiet_NaN();
                // Both inverses read the same general spectrum, so forward differences don't
                // enter. With a multiplier, g has acted on the forward input and now acts on the
                // output as well; that is harmless because the two roads are compared only with
                // each other.
                kxfft_avx2_inverse_executor (&plan.large_b, spec.data(), spec.data() + m + 1, yWhole.data(), g);
                const auto savedInverse = slots.whole_inverse;
                slots.whole_inverse = nullptr;
                plan.inverse (&plan, spec.data(), spec.data() + m + 1, yGeneral.data(), g);
                slots.whole_inverse = savedInverse;
                // The sums are reused for the inverse and must start again from zero, or the
                // forward error would be counted in.
                num = den = 0;
                for (int i = 0; i < n; ++i)
                {
                    num += (double) (yWhole[i] - yGeneral[i]) * (yWhole[i] - yGeneral[i]);
                    den += (double) yGeneral[i] * yGeneral[i];
                }
                EXPECT_LT (std::sqrt (num / den), 1e-6 * std::log2 ((double) n));
            }
            kxfft_real_plan_clear (&plan);
        }
}

// The fused kernels: the bits of the executor of the same plan (the same operations in the
// same order) with mul NULL, all ones and random, the double reference, +0 edge bins, and the
// inverse's round trip without reading im[0] and im[m].
TEST (KxfftAvx2Fused, KernelsGiveTheExecutorsBitsAndTheReference)
{
    REQUIRE_AVX2();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const FusedKernel& kernel : fusedKernels)
    {
        const int n = kernel.n, m = n / 2;
        SCOPED_TRACE ("n = " + std::to_string (n));
        kxfft_real_plan plan;
        ASSERT_EQ (kxfft_wide_large_real_plan_init (&plan, n, 1, &kxfft_avx2_set), 0);
        // The kernels and executors take the inner large plan and are called directly, so no slot
        // has to be changed in this test.
        const kxfft_large_plan_b* b = &plan.large_b;
        std::vector<float> x (n), mul (n), ones (n, 1.0f), plain;
        fillRandom (x.data(), n, n + 21);
        fillRandom (mul.data(), n, n + 22);
        for (const float* g : { (const float*) nullptr, (const float*) ones.data(), (const float*) mul.data() })
        {
            std::vector<float> product (x);
            if (g != nullptr)
                for (int i = 0; i < n; ++i)
                    product[i] = x[i] * g[i];
            std::vector<float> fused (n + 2), exec (n + 2);
            kernel.forward (b, x.data(), fused.data(), fused.data() + m + 1, g);
            kxfft_avx2_forward_executor (b, x.data(), exec.data(), exec.data() + m + 1, g);
            EXPECT_EQ (0, std::memcmp (fused.data(), exec.data(), (n + 2) * sizeof (float)));
            EXPECT_LT (spectrumError (fused.data(), fused.data() + m + 1, referenceSpectrum (product.data(), n)),
                       1e-6 * std::log2 ((double) n));
            EXPECT_EQ (bitsOf (fused[m + 1]), 0u);
            EXPECT_EQ (bitsOf (fused[2 * m + 1]), 0u);
            // The first turn, without a multiplier, provides the spectrum for the ones comparison
            // and for each inverse below, so NULL must stay first in the list.
            if (g == nullptr)
                plain = fused;
            else if (g == ones.data())
                EXPECT_EQ (0, std::memcmp (fused.data(), plain.data(), (n + 2) * sizeof (float)));
            // Skips only the inverse part; the forward checks of this multiplier are already done.
            // It applies to 16384 points.
            if (kernel.inverse == nullptr)
                continue;
            std::vector<float> spec (plain), y (n), yExec (n);
            spec[m + 1] = nan;
            spec[2 * m + 1] = nan;
            kernel.inverse (b, spec.data(), spec.data() + m + 1, y.data(), g);
            kxfft_avx2_inverse_executor (b, spec.data(), spec.data() + m + 1, yExec.data(), g);
            EXPECT_EQ (0, std::memcmp (y.data(), yExec.data(), n * sizeof (float)));
            EXPECT_LT (roundTripError (y.data(), product.data(), n, (double) n), 1e-5);
        }
        kxfft_real_plan_clear (&plan);
    }
}

// The last radix-2 stage fused with the split, on halves that each end at an inaccessible page
// (reading past either faults), against the stage and the split in double precision.
TEST (KxfftAvx2Fused, RadixTwoSplitReadsOnlyItsHalvesAndMatchesTheDoubleStage)
{
    // The sizes are those of m = 16384, 65536 and 262144, for which the complex transform ends in
    // a radix-2 stage.
    REQUIRE_AVX2();
    for (int n : { 32768, 131072, 524288 })
    {
        const int m = n / 2, h = m / 2;
        SCOPED_TRACE ("n = " + std::to_string (n));
        LargePlan plan (n, 1);
        ASSERT_EQ (plan.status, 0);
        // Holds the data as it stands before the last stage: the first h entries are one half-size
        // transform and the next h the other.
        testutil::GuardedFloats pr (m), pi (m);
        fillRandom (pr.data(), m, n);
        fillRandom (pi.data(), m, n + 1);
        std::vector<float> re (m + 1), im (m + 1);
        kxfft_avx2_radix2_split (&plan.plan, pr.data(), pi.data(), re.data(), im.data());

        using C = std::complex<double>;
        std::vector<C> z (m);
        for (int k = 0; k < h; ++k)
        {
            const C w = std::polar (1.0, -2.0 * M_PI * k / m);
            const C a (pr.data()[k], pi.data()[k]), bb (pr.data()[k + h], pi.data()[k + h]);
            // The plain radix-2 butterfly. The upper output takes a minus because exp(-2 pi i (k +
            // h) / m) is -w when h = m / 2.
            z[k] = a + w * bb;
            z[k + h] = a - w * bb;
        }
        std::vector<C> want (m + 1);
        for (int k = 0; k <= m; ++k)
        {
            // The modulo wraps both ends onto z[0], which is its own partner. Bin 0 becomes Re +
            // Im and bin m becomes Re - Im, so z[0] = 3 + 2i gives 5 and 1, both real.
            const C zk = z[k % m], zc = std::conj (z[(m - k) % m]);
            want[k] = 0.5 * (zk + zc) - 0.5 * C (0, 1) * std::polar (1.0, -2.0 * M_PI * k / n) * (zk - zc);
        }
        EXPECT_LT (spectrumError (re.data(), im.data(), want), 1e-6 * std::log2 ((double) n));
        EXPECT_EQ (bitsOf (im[0]), 0u);
        EXPECT_EQ (bitsOf (im[m]), 0u);
    }
}

// The block passes of 64, 128 and 256 blocks (at a float offset into longer arrays) give the
// bits of the stage operation running the same stages over the same points.
TEST (KxfftAvx2Fused, BlockPassesAreTheStagesOfTheirSize)
{
    REQUIRE_AVX2();
    using Passes = void (*) (const kxfft_pass_plan*, int64_t, float*, float*);
    // A block is eight points, so 64, 128 and 256 blocks are 512, 1024 and 2048 points.
    const struct { int32_t m; Passes passes; } cases[] = {
        { 512, kxfft_avx2_block_passes_64 },
        { 1024, kxfft_avx2_block_passes_128 },
        { 2048, kxfft_avx2_block_passes_256 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("m = " + std::to_string (c.m));
        kxfft_pass_plan plan;
        std::memset (&plan, 0, sizeof plan);
        ASSERT_EQ (kxfft_avx2_single_kernel_tables (c.m, &plan), 0);
        // Twice the needed length: the passes work on the second half, starting at float c.m, and
        // the first half serves to show that they stay within their range.
        std::vector<float> re (2 * c.m), im (2 * c.m);
        fillRandom (re.data(), re.size(), c.m);
        fillRandom (im.data(), im.size(), c.m + 1);
        // Copied before either side runs, since both work in place.
        std::vector<float> wantRe (re), wantIm (im);

        kxfft_avx2_sk_geometry g;
        kxfft_avx2_sk_geometry_of (c.m, &g);
        // Built by hand from the geometry, so that the stage operation can run on arrays of the
        // test's choice instead of those an executor would set up.
        kxfft_avx2_sk_stages st;
        std::memset (&st, 0, sizeof st);
        st.count = g.count;
        st.re = wantRe.data();
        st.im = wantIm.data();
        for (int32_t i = 0; i < g.count; ++i)
        {
            // A factored stage would need the lane and scalar tables, which this description
            // leaves at zero. The sizes used here are below 8192 points and have full tables only.
            ASSERT_EQ (g.factored[i], 0);
            st.radix[i] = g.radix[i];
            st.sub[i] = g.sub[i];
            // The offset counts blocks, so it is multiplied by 16 to reach the first float of
            // stage i.
            st.twiddles[i] = static_cast<const float*> (plan.sk_twiddles.data) + 16 * kxfft_avx2_sk_twiddle_offset (c.m, 8, i);
        }
        // The stages run in ascending order, each in place on the result of the one before;
        // changing the order would pair the wrong points with the twiddles.
        for (int32_t i = 0; i < g.count; ++i)
            kxfft_avx2_sk_stage (&st, i, c.m, c.m);
        c.passes (&plan, c.m, re.data(), im.data());
        // Compares both halves: the second for equal results, the first for being unchanged by the
        // passes at the offset.
        EXPECT_EQ (0, std::memcmp (re.data(), wantRe.data(), re.size() * sizeof (float)));
        EXPECT_EQ (0, std::memcmp (im.data(), wantIm.data(), im.size() * sizeof (float)));
        kxfft_pass_plan_clear (&plan);
    }
}
