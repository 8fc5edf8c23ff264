// The AVX-512 large real FFT, plan A: the pass plan's tables and the plans the builder makes, the
// head and tail passes against a double-precision complex DFT, the fused first and last passes
// on probes, and the real transform through the planner for every size and padding factor. Every
// case runs on the SIMDe build (any AVX2 processor) and on the native build where the processor
// has AVX-512; where both run they must give the same bits.
#include "KxfftSets.h"
#include "KxfftTestUtil.h"
#include "kxfft/src/kxfft_avx2_large.h"
#include "kxfft/src/kxfft_avx512_large.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <set>
#include <string>

using namespace kxfft_test;

namespace
{
// The builds of the plan A members: the native one (needs AVX-512) and the SIMDe one.
struct Build
{
    std::string name;
    const kxfft_avx512_large_set* large;
    const kxfft_wide_set* wide;
    // Lowest kx_cpu_level() the build can run at. builds() gives 2 to the native members and 1 to
    // the SIMDe ones, so a level 1 processor still runs every SIMDe case.
    int level;
    bool runnable() const { return kx_cpu_level() >= level; }
};

// The list is not filtered by processor: a caller has to ask runnable() before it calls into a
// set. The SIMDe entry is there only when KXFFT_TEST_SIMDE is nonzero. The native build stays
// first, so where it runs its output is the one the SIMDe bits are compared with.
std::vector<Build> builds()
{
    std::vector<Build> b { Build { "avx512", &kxfft_avx512_large, &kxfft_avx512_set, 2 } };
#if KXFFT_TEST_SIMDE
    b.push_back (Build { "avx512simde", &kxfft_avx512simde_large, &kxfft_avx512simde_set, 1 });
#endif
    return b;
}

// googletest finds this overload by argument lookup when it prints a parameter; without it the
// parameter would be shown as raw bytes.
void PrintTo (const Build& b, std::ostream* os) { *os << b.name; }
// The name becomes part of the test name, so each build name must be unique and hold only letters,
// digits and underscores.
std::string buildName (const ::testing::TestParamInfo<Build>& info) { return info.param.name; }

struct PerBuild : ::testing::TestWithParam<Build>
{
    const Build& build() const { return GetParam(); }
    const kxfft_avx512_large_set& set() const { return *GetParam().large; }
    // A skip raised in SetUp keeps the test body from running, so a body can call set() and
    // build() without checking the processor again.
    void SetUp() override
    {
        if (! build().runnable())
            GTEST_SKIP() << build().name << " needs a processor of level " << build().level << "; this one is level "
                         << kx_cpu_level();
    }
};

// A build that runs here (SIMDe where present), for the plan-time cases.
const kxfft_avx512_large_set* anyBuild()
{
    // The returned pointer outlives the temporary list, because it is the address of a set and not
    // of an element of the vector.
    for (const Build& b : builds())
        if (b.runnable() && b.name == "avx512simde")
            return b.large;
    // Reached when the SIMDe build is absent or cannot run. Below level 2 the result is null, and
    // the caller must test for that.
    return kx_cpu_level() >= 2 ? &kxfft_avx512_large : nullptr;
}

// Owns a bare pass plan for m = d * l complex points. Check status before using plan. No step
// members are chosen here and parity stays 0, so tests pick the family themselves through
// runPasses().
struct LargePassPlan
{
    kxfft_pass_plan plan;
    int status;
    LargePassPlan (int32_t m, int32_t d, int32_t rowPad = 1, int32_t maxRadix = 16)
    {
        // With all three flags set the plan gets both cross twiddle tables, which lets one plan
        // run the odd and the even family. A plan from kxfft_avx512_large_plan_a_init() has only
        // the table of its own parity.
        const uint8_t requests[3] = { 1, 1, 1 };
        status = kxfft_avx512_pass_plan_init (&plan, m, d, rowPad, maxRadix, requests);
    }
    ~LargePassPlan() { kxfft_pass_plan_clear (&plan); }
};

// A real plan record as the create slots hold it (64-byte aligned, on the heap).
struct RealPlan
{
    kxfft_real_plan* plan;
    int status;
    RealPlan (int n, int p, const kxfft_wide_set* wide)
    {
        // std::aligned_alloc wants a size that is a multiple of the alignment, which sizeof gives
        // for a record that is itself 64-byte aligned. The memory is returned with std::free.
        plan = static_cast<kxfft_real_plan*> (std::aligned_alloc (64, sizeof (kxfft_real_plan)));
        status = kxfft_wide_large_real_plan_init (plan, n, p, wide);
    }
    // The clear comes first because it works on the record's contents, which are gone once the
    // record is freed.
    ~RealPlan()
    {
        kxfft_real_plan_clear (plan);
        std::free (plan);
    }
    kxfft_large_plan_a& a() { return plan->large_a; }
    // The call goes through the pointer the planner installed and passes the plan itself. A test
    // can therefore change members of a() between two calls and have the next call see them, as
    // the 512-point case does.
    void forward (const float* in, float* re, float* im, const float* mul) { plan->forward (plan, in, re, im, mul); }
    void inverse (const float* re, const float* im, float* out, const float* mul) { plan->inverse (plan, re, im, out, mul); }
};

// A block is 32 floats, 16 real parts followed by 16 imaginary parts, so lane k is at [k] and [16
// + k]. Block 3 starts at float 96. The cross twiddles and the intermediate matrix share this
// layout, and their size fields count such blocks.
float* blockOf (const kxfft_table& t, int64_t b) { return static_cast<float*> (t.data) + 32 * b; }

// Meant for |v| up to 1, since the step is taken towards 1. For 0.75 the result is 2^-24; for
// exactly 1 it is 0, and expectTwiddle() then relies on its floor.
double ulpOf (double v)
{
    const float f = (float) std::fabs (v);
    return (double) std::nextafter (f, 1.0f) - (double) f;
}

// |stored - exact| within one unit in the last place of the exact value (of 2^-24 near zero)
void expectTwiddle (const float* w, double exponent, double period, const char* what)
{
    // The minus sign makes this the forward twiddle, with the cosine in w[0] and minus the sine in
    // w[1] for a positive angle. Exponent 1 of period 4 must be (0, -1).
    const double a = -2.0 * M_PI * exponent / period;
    const double c = std::cos (a), s = std::sin (a);
    // The floor of 2^-24 also covers a cosine of 1 or -1, where ulpOf() returns 0. A failed ASSERT
    // leaves only this helper, so the caller's loop goes on to the next twiddle.
    ASSERT_LE (std::fabs (w[0] - c), std::max (ulpOf (c), 0x1p-24)) << what << " w^" << exponent << " / " << period;
    ASSERT_LE (std::fabs (w[1] - s), std::max (ulpOf (s), 0x1p-24)) << what << " w^" << exponent << " / " << period;
}

struct Row
{
    // In each row m = d * l and h is the leaf radix of l. first and second count complex entries:
    // 3s/4 for each level s, plus 4, so d = 128 gives 96 + 24 + 6 + 4 = 130. work is twice the
    // larger of d and l. scratch counts blocks, l * (d / 16 + 1) + 8: for d = 64, l = 32 that is
    // 32 * 5 + 8 = 168.
    int32_t m, d, l, h, first, second, work, scratch;
};
// the builder's table sizes for plan A at padding 1
const Row sizeTable[] = {
    { 256, 16, 16, 4, 16, 16, 32, 40 },         { 512, 16, 32, 8, 16, 28, 64, 72 },
    { 1024, 16, 64, 16, 16, 52, 128, 136 },     { 2048, 64, 32, 8, 64, 28, 128, 168 },
    { 4096, 64, 64, 16, 64, 52, 128, 328 },     { 8192, 64, 128, 8, 64, 124, 256, 648 },
    { 16384, 16, 1024, 16, 16, 1012, 2048, 2056 }, { 65536, 128, 512, 8, 130, 508, 1024, 4616 },
};

// the plans of every size at padding 1
struct PlanRow
{
    int n;
    // n = 2 * d * l, because n real points are handled as n / 2 complex ones. Parity 1 selects the
    // odd family of members and 0 the even one.
    int32_t d, l, parity;
};
// Row i holds n = 512 * 2^i. The inverse test picks rows by index, so a row inserted before the
// end would change the shapes it covers.
const PlanRow planTable[] = {
    { 512, 16, 16, 1 },     { 1024, 16, 32, 1 },     { 2048, 16, 64, 0 },     { 4096, 64, 32, 1 },
    { 8192, 64, 64, 0 },    { 16384, 64, 128, 1 },   { 32768, 16, 1024, 0 },  { 65536, 64, 512, 1 },
    { 131072, 128, 512, 1 }, { 262144, 16, 8192, 1 }, { 524288, 128, 2048, 1 }, { 1048576, 16, 32768, 1 },
};

std::vector<float> randomVec (size_t n, unsigned seed)
{
    std::vector<float> v (n);
    fillRandom (v.data(), n, seed);
    return v;
}

// The root of the summed squared error over the summed squared reference, so the scale of the data
// cancels out. The reference must not be all zero. A NaN in the output makes the result NaN, which
// fails every EXPECT_LT.
double complexError (const std::vector<std::complex<double>>& want, const float* re, const float* im)
{
    double num = 0, den = 0;
    for (size_t k = 0; k < want.size(); ++k)
    {
        num += std::norm (want[k] - std::complex<double> (re[k], im[k]));
        den += std::norm (want[k]);
    }
    return std::sqrt (num / den);
}

// head then tail of one family (the members the builder would install for the shape, or the
// general ones)
void runPasses (const kxfft_avx512_large_set& s, const kxfft_pass_plan& p, int parity, bool general, float* re,
                float* im, float* outRe, float* outIm)
{
    // The fixed radix-16 heads stand in for the general ones only when the first factor is 16 and
    // each row has exactly one padding block. The head leaves its result in the plan's
    // intermediate buffer, where the tail picks it up, so both must get the same plan and the same
    // parity.
    const bool r16 = ! general && p.first_factor == 16 && p.row_pad == 1;
    // Only the odd tail has fixed forms, for a second factor of 16 or 32. With parity 0 the
    // general flag changes the head alone.
    const int32_t l = p.second_factor;
    if (parity == 1)
    {
        (r16 ? s.first_odd_f16 : s.first_odd) (&p, re, im);
        (general ? s.second_odd : l == 16 ? s.second_odd_q16 : l == 32 ? s.second_odd_q32 : s.second_odd) (&p, outRe, outIm);
    }
    else
    {
        (r16 ? s.first_even_f16 : s.first_even) (&p, re, im);
        s.second_even (&p, outRe, outIm);
    }
}
} // namespace

// ---- plan-time arithmetic ------------------------------------------------------------------------

TEST (KxfftAvx512Plan, PassPlanTablesOfTheSizeTable)
{
    REQUIRE_AVX2();
    for (const Row& r : sizeTable)
    {
        SCOPED_TRACE ("m = " + std::to_string (r.m));
        LargePassPlan pp (r.m, r.d);
        ASSERT_EQ (pp.status, 0);
        const kxfft_pass_plan& p = pp.plan;
        EXPECT_EQ (p.first_factor, r.d);
        EXPECT_EQ (p.second_factor, r.l);
        EXPECT_EQ (p.row_pad, 1);
        EXPECT_EQ (kxfft_leaf_radix (r.l, 16), r.h);
        EXPECT_EQ (p.first_twiddles.size, r.first);
        EXPECT_EQ (p.second_twiddles.size, r.second);
        EXPECT_EQ (p.pass_scratch.size, r.work);
        EXPECT_EQ (p.intermediate.size, r.scratch);
        // Both tables hold m / 16 blocks, cut along different factors: for d = 64, l = 32 the even
        // one has 64 * 2 and the odd one 4 * 32, 128 blocks each.
        EXPECT_EQ (p.cross_twiddles_even.size, (int64_t) r.d * (r.l / 16));
        EXPECT_EQ (p.cross_twiddles_odd.size, (int64_t) (r.d / 16) * r.l);
        EXPECT_EQ (p.whole, nullptr);
        EXPECT_EQ (p.parity, 0);
        for (int i = 0; i < KXFFT_PASS_PLAN_TABLES; ++i)
            EXPECT_EQ (reinterpret_cast<uintptr_t> (p.tables[i].data) % 64, 0u) << "table " << i;

        // every twiddle within one unit in the last place of the exact value
        const auto* ft = static_cast<const float*> (p.first_twiddles.data);
        // Levels go down by a factor of 4 and the exit test follows the body, so the last level
        // checked is 16 or 8: d = 64 gives 64, 16 and d = 128 gives 128, 32, 8. Triple j of a
        // level holds w_s^j, w_s^2j and w_s^3j as three complex values.
        for (int32_t s = r.d;; s /= 4)
        {
            const int64_t off = kxfft_first_level (r.d, s);
            for (int32_t j = 0; j < s / 4; ++j)
                for (int q = 1; q <= 3; ++q)
                    expectTwiddle (ft + 2 * (off + 3 * j + q - 1), (double) (q * j % s), s, "first");
            if (s < 32)
                break;
        }
        const auto* st = static_cast<const float*> (p.second_twiddles.data);
        // The radix-h leaf has no level of its own here, so the levels start at 4h: for l = 1024,
        // h = 16 they are 64, 256 and 1024.
        for (int32_t s = 4 * r.h; s <= r.l; s *= 4)
            for (int32_t j = 0; j < s / 4; ++j)
                for (int q = 1; q <= 3; ++q)
                    expectTwiddle (st + 2 * (kxfft_second_level (r.h, s) + 3 * j + q - 1), (double) (q * j % s), s,
                                   "second");
        const auto* rev = static_cast<const int32_t*> (p.digit_reversal.data);
        const auto* inv = static_cast<const int32_t*> (p.digit_reversal_inv.data);
        // Block b * d + j of the even table has lane k equal to w_m^(j (16b + k)). With d = 16,
        // block 19 is b = 1, j = 3, and its lane 2 has exponent 3 * 18 = 54.
        for (int32_t b = 0; b < r.l / 16; ++b)
            for (int32_t j = 0; j < r.d; ++j)
                for (int k = 0; k < 16; ++k)
                {
                    const float* w = blockOf (p.cross_twiddles_even, (int64_t) b * r.d + j);
                    const float pair[2] = { w[k], w[16 + k] };
                    expectTwiddle (pair, (double) ((int64_t) j * (16 * b + k) % r.m), r.m, "cross");
                }
        // In the odd table the lanes run along the first factor and the blocks follow the
        // digit-reversed order of the second, so the exponent uses rev[j] and not j.
        for (int32_t g = 0; g < r.d / 16; ++g)
            for (int32_t j = 0; j < r.l; ++j)
                for (int k = 0; k < 16; ++k)
                {
                    const float* w = blockOf (p.cross_twiddles_odd, (int64_t) g * r.l + j);
                    const float pair[2] = { w[k], w[16 + k] };
                    expectTwiddle (pair, (double) ((int64_t) rev[j] * (16 * g + k) % r.m), r.m, "cross rev");
                }
        // w^0 is (1, -0): the triple of k = 0, the first cross blocks
        for (int i = 0; i < 3; ++i)
        {
            // Compared as bits because a float comparison treats 0 and -0 as equal and would not
            // pin the sign of the imaginary part.
            EXPECT_EQ (bitsOf (ft[2 * i]), bitsOf (1.0f));
            EXPECT_EQ (bitsOf (ft[2 * i + 1]), 0x80000000u);
        }
        for (int k = 0; k < 16; ++k)
        {
            EXPECT_EQ (bitsOf (blockOf (p.cross_twiddles_odd, 0)[k]), bitsOf (1.0f));
            EXPECT_EQ (bitsOf (blockOf (p.cross_twiddles_odd, 0)[16 + k]), 0x80000000u);
        }
        // the digit reversal and its exact inverse
        std::set<int32_t> seen (rev, rev + r.l);
        // The set drops repeated values, so its size reaches l only when no two entries of rev are
        // the same.
        EXPECT_EQ ((int32_t) seen.size(), r.l);
        EXPECT_EQ (*seen.rbegin(), r.l - 1);
        for (int32_t j = 0; j < r.l; ++j)
            ASSERT_EQ (inv[rev[j]], j);
    }
}

TEST (KxfftAvx512Plan, DigitReversalAndQuarterTurnTwiddles)
{
    REQUIRE_AVX2();
    // a permutation with its exact inverse for every L = h 4^k
    for (int32_t h : { 4, 8, 16 })
        for (int32_t l = 4 * h; l <= 65536; l *= 4)
        {
            // An entry of -1 marks a target not hit yet. The range test on r comes before inv[r]
            // is read, and l hits without a repeat inside 0 to l - 1 make the map a permutation.
            std::vector<int32_t> inv (l, -1);
            for (int32_t j = 0; j < l; ++j)
            {
                const int32_t r = kxfft_digit_rev (j, l, h);
                ASSERT_TRUE (r >= 0 && r < l && inv[r] < 0) << "L = " << l << ", h = " << h << ", j = " << j;
                inv[r] = j;
            }
        }
    // These values pin the digit weights. For L = 128, h = 8 an index a + 8b + 32c goes to 16a +
    // 4b + c: the radix-8 digit moves to the top and the radix-4 digits swap, so 1, 8 and 32 go to
    // 16, 4 and 1.
    EXPECT_EQ (kxfft_digit_rev (1, 16, 4), 4);
    EXPECT_EQ (kxfft_digit_rev (8, 32, 8), 1);
    EXPECT_EQ (kxfft_digit_rev (1, 128, 8), 16);
    EXPECT_EQ (kxfft_digit_rev (8, 128, 8), 4);
    EXPECT_EQ (kxfft_digit_rev (32, 128, 8), 1);
    // w_n^(n/4) = (0, -1) exactly, w^0 = (1, -0)
    for (int32_t n : { 16, 512, 65536, 1 << 20 })
    {
        // Room for one triple, three complex values. The quarter turn has to be exact: a plain
        // cosine of pi / 2 in double precision gives about 6e-17 and not 0.
        float t[6];
        kxfft_wide_radix4_triples (n, n / 4, 1, t);
        EXPECT_EQ (t[0], 0.0f) << n;
        EXPECT_EQ (t[1], -1.0f) << n;
        kxfft_wide_radix4_triples (n, 0, 1, t);
        EXPECT_EQ (bitsOf (t[0]), bitsOf (1.0f));
        EXPECT_EQ (bitsOf (t[1]), 0x80000000u);
        EXPECT_LE (std::fabs (std::fabs (t[2]) - 1.0f), 0.0f);
    }
}

TEST (KxfftAvx512Plan, PlanAOfEverySize)
{
    REQUIRE_AVX2();
    const kxfft_avx512_large_set* s = anyBuild();
    if (s == nullptr)
        GTEST_SKIP() << "no build of the plan A members runs here";
    for (const PlanRow& r : planTable)
    {
        SCOPED_TRACE ("n = " + std::to_string (r.n));
        kxfft_large_plan_a* plan = static_cast<kxfft_large_plan_a*> (std::aligned_alloc (64, sizeof (kxfft_large_plan_a)));
        ASSERT_EQ (kxfft_avx512_large_plan_a_init (plan, r.n, 1, s), 0);
        const kxfft_pass_plan& p = plan->pass;
        const int32_t m = r.n / 2;
        EXPECT_EQ (p.first_factor, r.d);
        EXPECT_EQ (p.second_factor, r.l);
        EXPECT_EQ (p.parity, r.parity);
        EXPECT_EQ (plan->n, r.n);
        EXPECT_EQ (plan->input_pairs, m);
        // Also serves as the second index of s->first below, where false picks the general head
        // and true the radix-16 one.
        const bool r16 = r.d == 16;
        // Unlike LargePassPlan, the builder fills only the cross table of the family it chose; the
        // other must stay at size 0.
        EXPECT_EQ (p.cross_twiddles_even.size, r.parity == 0 ? (int64_t) r.d * (r.l / 16) : 0);
        EXPECT_EQ (p.cross_twiddles_odd.size, r.parity == 1 ? (int64_t) (r.d / 16) * r.l : 0);
        if (r.parity == 1)
        {
            EXPECT_EQ (p.first_step, r16 ? s->first_odd_f16 : s->first_odd);
            EXPECT_EQ (p.second_step, r.l == 16 ? s->second_odd_q16 : r.l == 32 ? s->second_odd_q32 : s->second_odd);
            EXPECT_EQ (p.whole, r.n == 512 ? s->whole_256 : nullptr);
        }
        else
        {
            EXPECT_EQ (p.first_step, r16 ? s->first_even_f16 : s->first_even);
            EXPECT_EQ (p.second_step, s->second_even);
            EXPECT_EQ (p.whole, nullptr);
        }
        const auto& f = plan->fused_passes;
        // The indices of first are parity, radix-16 form, pruned input and multiplier. Padding 1
        // has no zeros to prune, so the third index is 0 here.
        EXPECT_EQ (f.first_pass, s->first[r.parity][r16][0][0]);
        EXPECT_EQ (f.first_pass_mul, s->first[r.parity][r16][0][1]);
        // Row of s->last: 0 is the general odd tail, 1 and 2 the odd tails for l = 16 and l = 32,
        // 3 the even tail. For n = 4096 the plan has l = 32 and parity 1, which gives 2.
        const int form = r.parity == 0 ? 3 : r.l == 16 ? 1 : r.l == 32 ? 2 : 0;
        EXPECT_EQ (f.last_pass, s->last[form][0]);
        EXPECT_EQ (f.last_pass_mul, s->last[form][1]);
        EXPECT_EQ (f.whole_forward, r.n == 512 ? s->forward_512 : nullptr);
        EXPECT_EQ (f.whole_inverse, r.n == 512 ? s->inverse_512 : nullptr);
        EXPECT_EQ (plan->post_cos.size, r.n / 4);
        EXPECT_EQ (plan->pre_sin.size, r.n / 4);
        EXPECT_EQ (plan->scratch.size, 2 * m + 16);
        // real twiddles, and the lane and block twiddles from 131072 points
        const auto* pc = static_cast<const float*> (plan->post_cos.data);
        const auto* ps = static_cast<const float*> (plan->post_sin.data);
        const auto* rc = static_cast<const float*> (plan->pre_cos.data);
        for (int k : { 1, r.n / 8, r.n / 4 - 1 })
        {
            // The post tables hold half the pre tables' values. Halving a float of this size is
            // exact, so equality is the right test, and doubling below restores the unit twiddle
            // for the comparison.
            EXPECT_EQ (pc[k], 0.5f * rc[k]);
            const float pair[2] = { 2 * pc[k], 2 * ps[k] };
            expectTwiddle (pair, k, r.n, "real");
        }
        // From this size w_n^k can be formed as a product: with k = 16j + l, pair j gives
        // w_n^(16j) and lane l gives w_n^l. The n / 64 pairs times 16 lanes cover the n / 4 values
        // of k; k = 100 is pair 6, lane 4.
        const bool factored = r.n >= 131072;
        EXPECT_EQ (plan->post_pairs.size, factored ? r.n / 64 : 0);
        EXPECT_EQ (plan->pre_pairs.size, factored ? r.n / 64 : 0);
        if (factored)
        {
            const auto* hp = static_cast<const float*> (plan->post_pairs.data);
            const auto* fp = static_cast<const float*> (plan->pre_pairs.data);
            for (int64_t j = 0; j < r.n / 64; j += 97)
            {
                expectTwiddle (fp + 2 * j, (double) (16 * j), r.n, "block");
                EXPECT_EQ (hp[2 * j], 0.5f * fp[2 * j]);
                EXPECT_EQ (hp[2 * j + 1], 0.5f * fp[2 * j + 1]);
            }
            for (int l = 0; l < 16; ++l)
            {
                const float pair[2] = { plan->fine_twiddles[l], plan->fine_twiddles[16 + l] };
                expectTwiddle (pair, l, r.n, "lane");
            }
        }
        else
            for (int l = 0; l < 32; ++l)
                EXPECT_EQ (plan->fine_twiddles[l], 0.0f);
        // kxfft_real_plan_clear() takes a whole real plan, so the plan is moved into a wrapper
        // first. The wrapper is zeroed beforehand, so its other members hold no stray pointers
        // when it is cleared. After the move the old record is only freed.
        kxfft_real_plan* wrapper = static_cast<kxfft_real_plan*> (std::aligned_alloc (64, sizeof (kxfft_real_plan)));
        std::memset (wrapper, 0, sizeof *wrapper);
        kxfft_large_plan_a_move (&wrapper->large_a, plan);
        kxfft_real_plan_clear (wrapper);
        std::free (wrapper);
        std::free (plan);
    }
}

// ---- complex passes ---------------------------------------------------------------------------------

class KxfftAvx512Passes : public PerBuild
{
};

TEST_P (KxfftAvx512Passes, HeadThenTailIsTheComplexDftForEveryShapeAndBothFamilies)
{
    struct Shape
    {
        int32_t m, d;
        bool general; // the general members only
    };
    // The extra shapes have l = m / d of 16, 128, 64 and 128, which is where their first radices
    // of 4, 8, 16 and 8 come from.
    std::vector<Shape> shapes;
    for (const PlanRow& r : planTable)
        shapes.push_back ({ r.n / 2, r.d, false });
    // the general members at d = 32, 128, 256 and first radix 4, 8, 16
    for (const Shape s : { Shape { 512, 32, true }, Shape { 16384, 128, true }, Shape { 16384, 256, true },
                           Shape { 2048, 16, true } })
        shapes.push_back (s);
    for (const Shape& sh : shapes)
    {
        LargePassPlan pp (sh.m, sh.d);
        ASSERT_EQ (pp.status, 0);
        const auto re = randomVec (sh.m, sh.m), im = randomVec (sh.m, sh.m + 1);
        const auto want = referenceComplexDft (re.data(), im.data(), sh.m);
        // The allowed relative error grows with the number of levels: 8e-6 for m = 256 and 1.9e-5
        // for m = 524288.
        const double tol = 1e-6 * std::log2 ((double) sh.m);
        std::vector<float> outRe (sh.m), outIm (sh.m);
        // Both families run on every shape, whichever one the planner would choose. They share the
        // same input arrays, so the passes must leave their input unchanged despite taking
        // non-const pointers.
        for (int parity : { 1, 0 })
        {
            SCOPED_TRACE ("m = " + std::to_string (sh.m) + ", d = " + std::to_string (sh.d) + ", parity "
                          + std::to_string (parity) + (sh.general ? ", general" : ""));
            runPasses (set(), pp.plan, parity, sh.general, const_cast<float*> (re.data()), const_cast<float*> (im.data()),
                       outRe.data(), outIm.data());
            EXPECT_LT (complexError (want, outRe.data(), outIm.data()), tol);
        }
    }
}

TEST_P (KxfftAvx512Passes, InverseByExchangeAlignmentPaddingBlocksAndFixedForms)
{
    for (const PlanRow& r : { planTable[0], planTable[1], planTable[2], planTable[4] })
    {
        const int32_t m = r.n / 2;
        LargePassPlan pp (m, r.d);
        ASSERT_EQ (pp.status, 0);
        kxfft_pass_plan& p = pp.plan;
        // Each of the l rows has d / 16 data blocks and one padding block after them. For d = 64 a
        // row takes 5 blocks, and the padding of row 2 is block 2 * 5 + 4 = 14.
        const int32_t rowBlocks = r.d / 16 + 1;
        std::vector<float> re = randomVec (m, m + 7), im = randomVec (m, m + 8);
        std::vector<float> outRe (m), outIm (m);
        for (int parity : { 1, 0 })
        {
            SCOPED_TRACE ("m = " + std::to_string (m) + ", parity " + std::to_string (parity));
            // the padding block after every row is neither written nor read: poison it
            const float nan = std::numeric_limits<float>::quiet_NaN();
            // A NaN that is read would spread into the output and fail the error bound; one that
            // is overwritten is caught by the isnan check further down.
            for (int32_t c = 0; c < r.l; ++c)
                for (int i = 0; i < 32; ++i)
                    blockOf (p.intermediate, (int64_t) c * rowBlocks + r.d / 16)[i] = nan;
            // exchanged on both sides: the unscaled inverse DFT
            runPasses (set(), p, parity, false, im.data(), re.data(), outIm.data(), outRe.data());
            // The reference uses the identity that the inverse DFT of z is the conjugate of the
            // forward DFT of conj(z). It is built separately from the exchange of real and
            // imaginary parts that the passes are tested with.
            std::vector<float> cre (re), cim (m);
            for (int32_t t = 0; t < m; ++t)
                cim[t] = -im[t];
            auto want = referenceComplexDft (cre.data(), cim.data(), m);
            for (auto& w : want)
                w = std::conj (w);
            EXPECT_LT (complexError (want, outRe.data(), outIm.data()), 1e-6 * std::log2 ((double) m));
            for (int32_t c = 0; c < r.l; ++c)
                for (int i = 0; i < 32; ++i)
                    ASSERT_TRUE (std::isnan (blockOf (p.intermediate, (int64_t) c * rowBlocks + r.d / 16)[i])) << c;

            // arrays 4 bytes off a 64-byte boundary give the same bits
            Aligned store (4 * m + 64);
            // One float past the start is 4 bytes. Each following array is m + 16 floats on, a
            // multiple of 16 because m is, so all four arrays have the same offset from a 64-byte
            // boundary.
            float *xr = store.data() + 1, *xi = xr + m + 16, *yr = xi + m + 16, *yi = yr + m + 16;
            std::memcpy (xr, re.data(), m * sizeof (float));
            std::memcpy (xi, im.data(), m * sizeof (float));
            runPasses (set(), p, parity, false, xi, xr, yi, yr);
            EXPECT_EQ (0, std::memcmp (yr, outRe.data(), m * sizeof (float)));
            EXPECT_EQ (0, std::memcmp (yi, outIm.data(), m * sizeof (float)));
            // the general members give the bits of the fixed forms
            runPasses (set(), p, parity, true, xi, xr, yi, yr);
            EXPECT_EQ (0, std::memcmp (yr, outRe.data(), m * sizeof (float)));
            EXPECT_EQ (0, std::memcmp (yi, outIm.data(), m * sizeof (float)));
        }
        if (m == 256)
        {
            // all passes in one call: the head and tail pair's bits, also in place
            runPasses (set(), p, 1, false, re.data(), im.data(), outRe.data(), outIm.data());
            // whole_256 gets the same arrays as input and output, so it runs on copies and leaves
            // re and im intact. It is compared with the parity 1 passes because the 512-point plan
            // that installs it has parity 1.
            std::vector<float> r2 (re), i2 (im);
            set().whole_256 (&p, r2.data(), i2.data(), r2.data(), i2.data());
            EXPECT_EQ (0, std::memcmp (r2.data(), outRe.data(), m * sizeof (float)));
            EXPECT_EQ (0, std::memcmp (i2.data(), outIm.data(), m * sizeof (float)));
        }
    }
}

// Every build is registered, also one this processor cannot run; SetUp() then reports it as
// skipped.
INSTANTIATE_TEST_SUITE_P (Builds, KxfftAvx512Passes, ::testing::ValuesIn (builds()), buildName);

// ---- fused passes: probes -----------------------------------------------------------------------------

class KxfftAvx512Fused : public PerBuild
{
};

TEST_P (KxfftAvx512Fused, FirstPassImpulsesAndLastPassRowProbes)
{
    // These sizes give both parities with first factors of 16, 64 and 128. The impulse probes run
    // for all four, the last-pass probes only for the parity 1 plans, 1024 and 131072.
    for (int n : { 1024, 2048, 8192, 131072 })
    {
        SCOPED_TRACE ("n = " + std::to_string (n));
        RealPlan rp (n, 1, build().wide);
        ASSERT_EQ (rp.status, 0);
        kxfft_large_plan_a& a = rp.a();
        const kxfft_pass_plan& p = a.pass;
        const int32_t d = p.first_factor, l = p.second_factor, rowBlocks = d / 16 + p.row_pad;
        // impulses x[0], x[1], x[2L]: row 0 of the matrix is 1, i, w_d^k (the cross twiddles of
        // column 0 are 1 in both families)
        for (const int at : { 0, 1, 2 * l })
        {
            // The real input is read as pairs, z[t] = x[2t] + i x[2t + 1]. So x[0] makes z[0] = 1,
            // x[1] makes z[0] = i, and x[2L] makes z[L] = 1, the second element of column 0.
            std::vector<float> x (n, 0.0f);
            x[at] = 1.0f;
            a.fused_passes.first_pass (&a, x.data(), nullptr);
            for (int32_t k = 0; k < d; ++k)
            {
                const float* b = blockOf (p.intermediate, k / 16);
                const float wr = b[k % 16], wi = b[16 + k % 16];
                // Only the impulse at 2L depends on k. With d = 16 and k = 4 the angle is -pi / 2
                // and the expected value is (0, -1).
                const double ang = at == 2 * l ? -2.0 * M_PI * k / d : 0.0;
                const double er = at == 1 ? 0.0 : std::cos (ang), ei = at == 1 ? 1.0 : std::sin (ang);
                ASSERT_NEAR (wr, er, 1e-6) << "impulse " << at << ", k = " << k;
                ASSERT_NEAR (wi, ei, 1e-6) << "impulse " << at << ", k = " << k;
            }
            // column 1 onwards is zero
            EXPECT_EQ (blockOf (p.intermediate, rowBlocks)[0], 0.0f);
        }
        if (p.parity != 1)
            continue;
        // last pass: only row 0 gives Y_0 repeated; only row 1 of ones gives w_m^v
        const int32_t m = n / 2;
        testutil::GuardedFloats out (n);
        // Only the d / 16 data blocks of a row are cleared. The padding block can keep what it
        // has, since the passes do not read it.
        for (int32_t c = 0; c < l; ++c)
            for (int32_t g = 0; g < d / 16; ++g)
                std::memset (blockOf (p.intermediate, (int64_t) c * rowBlocks + g), 0, 32 * sizeof (float));
        for (int32_t k = 0; k < d; ++k)
        {
            // Row 0 gets a different value in every lane, k - 0.5k i, so a lane or block that ends
            // up in the wrong place shows in the output.
            blockOf (p.intermediate, k / 16)[k % 16] = (float) k;
            blockOf (p.intermediate, k / 16)[16 + k % 16] = -0.5f * (float) k;
        }
        a.fused_passes.last_pass (&a, out.data(), nullptr);
        for (int32_t v = 0; v < m; ++v)
        {
            // The last pass writes each pair exchanged, imaginary part first. With d = 16, output
            // 20 repeats k = 4 and must be (-2, 4). These values are exact in float, so they are
            // compared for equality.
            ASSERT_EQ (out.data()[2 * v], -0.5f * (float) (v % d)) << v;
            ASSERT_EQ (out.data()[2 * v + 1], (float) (v % d)) << v;
        }
        // Only row 0 is cleared again. The probe relies on the first last_pass call leaving the
        // matrix as it was, so that the rows from 2 on and the imaginary parts of row 1 are still
        // zero.
        for (int32_t k = 0; k < d; ++k)
        {
            blockOf (p.intermediate, k / 16)[k % 16] = 0.0f;
            blockOf (p.intermediate, k / 16)[16 + k % 16] = 0.0f;
            blockOf (p.intermediate, rowBlocks + k / 16)[k % 16] = 1.0f;
        }
        a.fused_passes.last_pass (&a, out.data(), nullptr);
        for (int32_t v = 0; v < m; v += 7)
        {
            // w_m^v is cos - i sin, and after the exchange that is (-sin, cos): v = 0 gives (0,
            // 1).
            ASSERT_NEAR (out.data()[2 * v], -std::sin (2 * M_PI * v / m), 1e-6) << v;
            ASSERT_NEAR (out.data()[2 * v + 1], std::cos (2 * M_PI * v / m), 1e-6) << v;
        }
    }
}

TEST_P (KxfftAvx512Fused, WholeSizePairAndRadixSixteenPrunedFormsGiveTheGeneralBits)
{
    // n = 512: the inverse pair gives the executor's general bits, the forward agrees within rounding
    {
        RealPlan rp (512, 1, build().wide);
        ASSERT_EQ (rp.status, 0);
        auto& f = rp.a().fused_passes;
        ASSERT_NE (f.whole_forward, nullptr);
        const auto x = randomVec (512, 3), g = randomVec (512, 4);
        std::vector<float> re (257), im (257), re2 (257), im2 (257), y (512), y2 (512);
        for (const float* mul : { (const float*) nullptr, g.data() })
        {
            rp.forward (x.data(), re.data(), im.data(), mul);
            rp.inverse (re.data(), im.data(), y.data(), mul);
            // With both pointers null the same plan takes the general route, as the other sizes
            // do. The pointers are saved and put back so that the second round, with the
            // multiplier, starts from the fixed pair again.
            const auto wf = f.whole_forward;
            const auto wi = f.whole_inverse;
            f.whole_forward = nullptr;
            f.whole_inverse = nullptr;
            rp.forward (x.data(), re2.data(), im2.data(), mul);
            // This inverse is given re and im, not re2 and im2. Both inverses must start from the
            // same spectrum for their bits to be comparable, because the two forwards agree only
            // within rounding.
            rp.inverse (re.data(), im.data(), y2.data(), mul);
            f.whole_forward = wf;
            f.whole_inverse = wi;
            EXPECT_EQ (0, std::memcmp (y.data(), y2.data(), sizeof (float) * 512));
            for (int k = 0; k <= 256; ++k)
            {
                // The bound is absolute for small values and relative for large ones, so bins near
                // zero do not demand an impossible relative accuracy.
                ASSERT_NEAR (re[k], re2[k], 1e-5 * (1 + std::fabs (re2[k]))) << k;
                ASSERT_NEAR (im[k], im2[k], 1e-5 * (1 + std::fabs (im2[k]))) << k;
            }
        }
    }
    // the radix-16 pruned pair equals the general pruned pair at d = 16 (both families)
    for (int n : { 1024, 2048 })
    {
        SCOPED_TRACE ("n = " + std::to_string (n));
        RealPlan rp (n, 4, build().wide);
        ASSERT_EQ (rp.status, 0);
        kxfft_large_plan_a& a = rp.a();
        const kxfft_pass_plan& p = a.pass;
        ASSERT_EQ (p.first_factor, 16);
        const int fam = p.parity == 1 ? 1 : 0;
        const auto x = randomVec (n, 11), g = randomVec (n, 12);
        // size counts blocks of 32 floats, 128 bytes each. The comparison takes in the whole
        // buffer, padding blocks included.
        const size_t bytes = (size_t) p.intermediate.size * 32 * sizeof (float);
        // Both forms write the same intermediate buffer, so the result of the radix-16 form is
        // copied out before the general form runs.
        for (int withMul : { 0, 1 })
        {
            set().first[fam][1][1][withMul] (&a, x.data(), withMul ? g.data() : nullptr);
            std::vector<float> fixed (static_cast<float*> (p.intermediate.data),
                                      static_cast<float*> (p.intermediate.data) + bytes / sizeof (float));
            set().first[fam][0][1][withMul] (&a, x.data(), withMul ? g.data() : nullptr);
            EXPECT_EQ (0, std::memcmp (fixed.data(), p.intermediate.data, bytes));
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Builds, KxfftAvx512Fused, ::testing::ValuesIn (builds()), buildName);

// ---- the real transform through the planner --------------------------------------------------------------

// Every size from 512 to 2^20 points at every padding factor from 1 to 16, in slices.
class KxfftAvx512RealFft : public ::testing::TestWithParam<SizeSlice>
{
};

TEST_P (KxfftAvx512RealFft, EverySizeAndPaddingFactorOnEveryBuild)
{
    // the references are computed once per case and every build that runs here is checked against
    // them; where both builds run they must give the same bits
    std::vector<Build> run;
    // A build that cannot run is only reported, and the case goes on with the others; the case is
    // skipped only when none is left.
    for (const Build& b : builds())
        if (b.runnable())
            run.push_back (b);
        else
            std::printf ("skipping %s: it needs a processor of level %d, this one is level %d\n", b.name.c_str(), b.level,
                         kx_cpu_level());
    if (run.empty())
        GTEST_SKIP() << "no build of the plan A members runs on this processor";
    const SizeSlice slice = GetParam();
    for (unsigned n = slice.nFrom; n <= slice.nTo; n *= 2)
        for (unsigned p = slice.pFrom; p <= slice.pTo; p *= 2)
        {
            // from 2^18 points the smallest and largest padding only: the middle ones run the same
            // members, which the smaller sizes cover at every padding
            if (n >= (1u << 18) && p != 1 && p != 16)
                continue;
            // used is the number of input floats the transform may read; the other n - n / p count
            // as zeros. The spectrum has m + 1 bins, from 0 to n / 2.
            const size_t used = n / p, m = n / 2;
            // in and mul of n/p floats, re, im and out end at an inaccessible page
            testutil::GuardedFloats in (used), mul (used), ones (used), re (m + 1), im (m + 1), out (n);
            fillRandom (in.data(), used, n + p);
            fillRandom (mul.data(), used, n + p + 1);
            for (size_t i = 0; i < used; ++i)
                ones.data()[i] = 1.0f;
            // Both references start as zeros, so filling the first used entries also builds the
            // padding. The multiplier is applied in float before the double-precision reference
            // transform.
            std::vector<float> full (n, 0.0f), product (n, 0.0f);
            for (size_t i = 0; i < used; ++i)
            {
                full[i] = in.data()[i];
                product[i] = in.data()[i] * mul.data()[i];
            }
            const auto wantFull = referenceSpectrum (full.data(), n), wantProduct = referenceSpectrum (product.data(), n);
            const double tol = 1e-6 * std::log2 ((double) n);
            // Outputs of the first build that ran. Each later build appends its results to bits in
            // the same order, so the two lists line up float by float. With one runnable build
            // nothing is compared.
            std::vector<float> firstBits;
            for (const Build& b : run)
            {
                SCOPED_TRACE (b.name + ", n = " + std::to_string (n) + ", p = " + std::to_string (p));
                RealPlan h (n, p, b.wide);
                ASSERT_EQ (h.status, 0);
                ASSERT_EQ (h.plan->kind, (uint32_t) KXFFT_KIND_LARGE);
                // Makes sure the planner really installed the entry of this build, so a pass
                // cannot come from some other implementation.
                ASSERT_EQ (h.plan->forward, b.large->forward_entry);

                long allocations = 0;
                std::vector<float> spec (2 * (m + 1)), y (n), bits;
                {
                    // The counter lives only around the transform call, so the allocations of the
                    // checks and vectors outside are not counted. The total over the three counted
                    // calls must be 0.
                    testutil::ScopedAllocationCounter counter;
                    h.forward (in.data(), re.data(), im.data(), nullptr);
                    allocations += counter.allocations();
                }
                EXPECT_LT (spectrumError (re.data(), im.data(), wantFull), tol);
                // The first and last bins of a real signal's spectrum have no imaginary part. The
                // test is on bits, so -0 fails too.
                EXPECT_EQ (bitsOf (im.data()[0]), 0u);
                EXPECT_EQ (bitsOf (im.data()[m]), 0u);
                // Keeps a copy of the spectrum, real parts then imaginary parts from m + 1 on,
                // because re and im are overwritten by the calls that follow.
                std::memcpy (spec.data(), re.data(), (m + 1) * sizeof (float));
                std::memcpy (spec.data() + m + 1, im.data(), (m + 1) * sizeof (float));
                bits.insert (bits.end(), spec.begin(), spec.end());

                // all ones gives the bits of NULL
                h.forward (in.data(), re.data(), im.data(), ones.data());
                EXPECT_EQ (0, std::memcmp (re.data(), spec.data(), (m + 1) * sizeof (float)));
                EXPECT_EQ (0, std::memcmp (im.data(), spec.data() + m + 1, (m + 1) * sizeof (float)));

                // inverse of the forward: n x
                {
                    testutil::ScopedAllocationCounter counter;
                    h.inverse (re.data(), im.data(), out.data(), nullptr);
                    allocations += counter.allocations();
                }
                // The inverse is not scaled, so the round trip returns n times the input,
                // including the zeros in the padded part.
                EXPECT_LT (roundTripError (out.data(), full.data(), n, (double) n), 1e-5);
                std::memcpy (y.data(), out.data(), n * sizeof (float));
                bits.insert (bits.end(), y.begin(), y.end());
                // NaN in im[0] and im[m] changes no output bit
                im.data()[0] = std::numeric_limits<float>::quiet_NaN();
                im.data()[m] = std::numeric_limits<float>::quiet_NaN();
                h.inverse (re.data(), im.data(), out.data(), nullptr);
                EXPECT_EQ (0, std::memcmp (y.data(), out.data(), n * sizeof (float)));
                if (p == 1)
                {
                    // the inverse's multiplier: ones give the bits of NULL, a multiplier scales
                    std::vector<float> allOnes (n, 1.0f), g = randomVec (n, n + 5), scaled (n);
                    h.inverse (re.data(), im.data(), out.data(), allOnes.data());
                    EXPECT_EQ (0, std::memcmp (y.data(), out.data(), n * sizeof (float)));
                    h.inverse (re.data(), im.data(), out.data(), g.data());
                    // The inverse's multiplier acts on the n output points, so the expected result
                    // is n * x[i] * g[i].
                    for (size_t i = 0; i < n; ++i)
                        scaled[i] = full[i] * g[i];
                    EXPECT_LT (roundTripError (out.data(), scaled.data(), n, (double) n), 1e-5);
                    bits.insert (bits.end(), out.data(), out.data() + n);
                }

                // with a random multiplier
                {
                    testutil::ScopedAllocationCounter counter;
                    h.forward (in.data(), re.data(), im.data(), mul.data());
                    allocations += counter.allocations();
                }
                EXPECT_LT (spectrumError (re.data(), im.data(), wantProduct), tol);
                EXPECT_EQ (allocations, 0);
                bits.insert (bits.end(), re.data(), re.data() + m + 1);
                bits.insert (bits.end(), im.data(), im.data() + m + 1);

                if (p == 1)
                {
                    // arrays 4 bytes off a 64-byte boundary give the same bits
                    Aligned storage (2 * n + 3 * (m + 1) + 64);
                    float* xo = storage.data() + 1;
                    // The gaps of n + 16 and m + 16 floats are multiples of 16, so every array
                    // keeps the 4-byte offset of xo. The m + 1 bins fit in m + 16 floats with 15
                    // to spare.
                    float* reo = xo + n + 16;
                    float* imo = reo + m + 16;
                    float* yo = imo + m + 16;
                    std::memcpy (xo, in.data(), used * sizeof (float));
                    h.forward (xo, reo, imo, nullptr);
                    EXPECT_EQ (0, std::memcmp (reo, spec.data(), (m + 1) * sizeof (float)));
                    EXPECT_EQ (0, std::memcmp (imo, spec.data() + m + 1, (m + 1) * sizeof (float)));
                    h.inverse (spec.data(), spec.data() + m + 1, yo, nullptr);
                    EXPECT_EQ (0, std::memcmp (yo, y.data(), n * sizeof (float)));
                }
                // the native and SIMDe builds give the same bits
                if (firstBits.empty())
                    firstBits = bits;
                else
                    EXPECT_EQ (0, std::memcmp (firstBits.data(), bits.data(), bits.size() * sizeof (float)));
            }
        }
}

// The slices meet without gap or overlap. The first has 9 sizes at 5 padding factors, 45 cases;
// the others run only padding 1 and 16, which adds 4 and 2.
INSTANTIATE_TEST_SUITE_P (Sizes, KxfftAvx512RealFft,
                          ::testing::Values (SizeSlice { 512, 1u << 17, 1, 16 }, SizeSlice { 1u << 18, 1u << 19, 1, 16 },
                                             SizeSlice { 1u << 20, 1u << 20, 1, 16 }),
                          [] (const ::testing::TestParamInfo<SizeSlice>& info) { return sliceName (info.param); });

// ---- native and SIMDe builds --------------------------------------------------------------------------------

TEST (KxfftAvx512Builds, NativeAndSimdeComplexPassesGiveTheSameBits)
{
#if ! KXFFT_TEST_SIMDE
    GTEST_SKIP() << "the SIMDe build is not part of this build (SIMDe not installed)";
#else
    // Both builds run side by side here. The native one needs the higher level, so this check
    // covers the SIMDe one too.
    if (kx_cpu_level() < 2)
        GTEST_SKIP() << "the native build needs an AVX-512 processor; this one is level " << kx_cpu_level();
    // the complex passes of both families on every plan shape
    for (const PlanRow& r : planTable)
    {
        if (r.n > (1 << 18))
            continue;
        const int32_t m = r.n / 2;
        // Each build has a plan of its own, so neither can read what the other left in the
        // intermediate buffer.
        LargePassPlan a (m, r.d), b (m, r.d);
        const auto re = randomVec (m, 1), im = randomVec (m, 2);
        std::vector<float> ar (m), ai (m), br (m), bi (m);
        for (int parity : { 1, 0 })
        {
            runPasses (kxfft_avx512_large, a.plan, parity, false, const_cast<float*> (re.data()),
                       const_cast<float*> (im.data()), ar.data(), ai.data());
            runPasses (kxfft_avx512simde_large, b.plan, parity, false, const_cast<float*> (re.data()),
                       const_cast<float*> (im.data()), br.data(), bi.data());
            EXPECT_EQ (0, std::memcmp (ar.data(), br.data(), m * sizeof (float))) << r.n << " parity " << parity;
            EXPECT_EQ (0, std::memcmp (ai.data(), bi.data(), m * sizeof (float))) << r.n << " parity " << parity;
        }
    }
#endif
}
