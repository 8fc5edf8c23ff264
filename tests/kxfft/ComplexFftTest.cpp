// The complex FFT on split arrays: every set's create slot (and the AVX-512 slot on the SIMDe copy
// of its kernels) against the double-precision reference (accuracy, round trip, exact impulse and
// constant, the exchange rule, in place, unaligned arrays, guard pages, untouched inputs, no
// allocation), the plan choice of every set and the baseline's table sizes, the bit equality of
// fixed-shape members and whole transforms with their general siblings, and the builders'
// refusals and moves.
#include "KxfftTestUtil.h"
#include "kxfft/src/kxfft_avx2_large.h"
#include "kxfft/src/kxfft_avx512_large.h"
#include "kxfft/src/kxfft_complex.h"
#include "kxrt/kxrt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

using namespace kxfft_test;

namespace
{
// One row per create slot under test. The row pairs the slot with the lowest processor level that
// can run its kernels, so one loop can cover all sets and leave out those the machine can't
// execute.
struct ComplexSet
{
    const char* name;
    // Compared with kx_cpu_level(): checkContract skips a set whose value is higher. The refusal
    // test calls every create slot without this check, because there no transform is run.
    int needsCpuLevel;
    void (*create) (kxfft_plan_ref*, int);
};

#if KXFFT_TEST_SIMDE
// the avx512 slot on the SIMDe copy of the AVX-512 kernels
void createAvx512Simde (kxfft_plan_ref* ref, int n)
{
    // Adapts the builder that takes an explicit kernel set to the two-argument create signature.
    // The planning code is shared with the other AVX-512 plans, and only the kernels put into the
    // plan differ.
    kxfft_avx512_create_complex_from (ref, n, &kxfft_avx512simde_complex_set);
}
#endif

// The order matters: the largest-size test takes entries 0 and 1 by index as the baseline and the
// AVX2 set. A new set belongs after them.
const std::vector<ComplexSet> complexSets = {
    { "sse2", 0, kxfft_sse2_create_complex },
    { "avx2", 1, kxfft_avx2_create_complex },
    { "avx512", 2, kxfft_avx512_create_complex },
#if KXFFT_TEST_SIMDE
    { "avx512simde", 1, createAvx512Simde },
#endif
};

// Returns pointers into complexSets, which stay valid because that vector is const and lives for
// the whole program. The processor level is not looked at here; checkContract does that for each
// set.
std::vector<const ComplexSet*> everySet()
{
    std::vector<const ComplexSet*> sets;
    for (const ComplexSet& set : complexSets)
        sets.push_back (&set);
    return sets;
}

// A plan from a create slot, freed by the operation tables' destroy slot.
struct SlotPlan
{
    kxfft_plan_ref ref;
    // The slot fills ref with both the plan and its function table, so forward and inverse run
    // whatever the set installed. The object owns the plan until its destructor frees it, which is
    // why checkPlan takes it by reference.
    SlotPlan (const ComplexSet& set, int n) { set.create (&ref, n); }
    ~SlotPlan() { kxfft_complex_plan_free (ref.plan); }
    void forward (const float* a, const float* b, float* c, float* d) { ref.fn.complex.forward (ref.plan, a, b, c, d); }
    void inverse (const float* a, const float* b, float* c, float* d) { ref.fn.complex.inverse (ref.plan, a, b, c, d); }
};

// The four arrays of one call, each ending at an inaccessible page.
struct GuardedQuad
{
    testutil::GuardedFloats re, im, outRe, outIm;
    explicit GuardedQuad (size_t n) : re (n), im (n), outRe (n), outIm (n) {}
};

// The contract on one plan: g holds the input (re, im) and receives the outputs.
void checkPlan (SlotPlan& plan, GuardedQuad& g, const std::vector<float>& re, const std::vector<float>& im,
                const std::vector<std::complex<double>>& ref)
{
    const size_t count = re.size();
    const int n = (int) count;
    // Allocations are counted in two short scopes and added up. The counter must surround nothing
    // but the transform calls, since the vectors built between them allocate and would be counted
    // too.
    long allocations = 0;
    {
        testutil::ScopedAllocationCounter counter;
        plan.forward (g.re.data(), g.im.data(), g.outRe.data(), g.outIm.data());
        allocations += counter.allocations();
    }
    // The error bound grows with the number of radix-2 levels: at n = 16 it is 4 * 1e-6, at n =
    // 65536 it is 16 * 1e-6.
    EXPECT_LT (spectrumError (g.outRe.data(), g.outIm.data(), ref), 1e-6 * std::log2 ((double) n));
    // g is shared by all sets of one size, so an input changed here would also reach the next set.
    // The copies re and im were taken before the first set ran.
    EXPECT_TRUE (sameBits (g.re.data(), re.data(), count) && sameBits (g.im.data(), im.data(), count))
        << "the forward wrote its input";
    // The spectrum has to be copied out now, because the inverse below writes into the same
    // g.outRe and g.outIm. The copies are also the reference for the in-place and unaligned runs.
    const std::vector<float> xr (g.outRe.data(), g.outRe.data() + count), xi (g.outIm.data(), g.outIm.data() + count);

    // the exchange rule: inverse(a, b, c, d) writes the bits of forward(b, a, d, c)
    std::vector<float> fr (count), fi (count);
    // With a = xr, b = xi, c = fr and d = fi, the rule's forward(b, a, d, c) becomes this call.
    // Exchanging real and imaginary parts on both sides turns a forward transform into an inverse
    // without scaling, so fr and fi must match the result of the inverse slot.
    plan.forward (xi.data(), xr.data(), fi.data(), fr.data());
    {
        testutil::ScopedAllocationCounter counter;
        plan.inverse (xr.data(), xi.data(), g.outRe.data(), g.outIm.data());
        allocations += counter.allocations();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_TRUE (sameBits (g.outRe.data(), fr.data(), count) && sameBits (g.outIm.data(), fi.data(), count));
    // The inverse does not divide by n, so the outputs hold n times the original input. The factor
    // n is handed to roundTripError for that reason.
    EXPECT_LT (roundTripError (g.outRe.data(), re.data(), count, (double) n), 1e-5);
    EXPECT_LT (roundTripError (g.outIm.data(), im.data(), count, (double) n), 1e-5);

    // in place gives the bits of out of place, both ways
    std::vector<float> pr (re), pi (im);
    // pr and pi are input and output at once. After this call they hold the spectrum, which is
    // checked against xr and xi before the inverse starts from it, so both directions are compared
    // on equal input.
    plan.forward (pr.data(), pi.data(), pr.data(), pi.data());
    EXPECT_TRUE (sameBits (pr.data(), xr.data(), count) && sameBits (pi.data(), xi.data(), count)) << "in place, forward";
    plan.inverse (pr.data(), pi.data(), pr.data(), pi.data());
    EXPECT_TRUE (sameBits (pr.data(), fr.data(), count) && sameBits (pi.data(), fi.data(), count)) << "in place, inverse";

    // arrays 4 bytes off a 64-byte boundary give the same bits
    Aligned ur (count + 1), ui (count + 1), vr (count + 1), vi (count + 1);
    std::memcpy (ur.data() + 1, re.data(), count * sizeof (float));
    std::memcpy (ui.data() + 1, im.data(), count * sizeof (float));
    plan.forward (ur.data() + 1, ui.data() + 1, vr.data() + 1, vi.data() + 1);
    EXPECT_TRUE (sameBits (vr.data() + 1, xr.data(), count) && sameBits (vi.data() + 1, xi.data(), count)) << "unaligned";

    // an impulse at 0 gives all ones, constant ones give n at bin 0 and zeros elsewhere, exactly
    std::vector<float> zr (count, 0.0f), zi (count, 0.0f), one (count, 1.0f), outR (count), outI (count);
    zr[0] = 1.0f;
    plan.forward (zr.data(), zi.data(), outR.data(), outI.data());
    // Mismatches are counted and reported once, so a broken kernel gives one failure line instead
    // of up to n. The comparison is by value, so a result of -0 passes as 0, unlike in the bit
    // comparisons above.
    size_t wrong = 0;
    for (size_t k = 0; k < count; ++k)
        wrong += outR[k] != 1.0f || outI[k] != 0.0f;
    EXPECT_EQ (wrong, 0u) << "impulse";
    plan.forward (one.data(), zi.data(), outR.data(), outI.data());
    // Bin 0 is the sum of n ones. Every tested n is a power of two and exactly representable as a
    // float, so equality can be demanded without a tolerance. The loop then starts at bin 1.
    wrong = outR[0] != (float) n || outI[0] != 0.0f;
    for (size_t k = 1; k < count; ++k)
        wrong += outR[k] != 0.0f || outI[k] != 0.0f;
    EXPECT_EQ (wrong, 0u) << "constant";
}
// Runs the whole contract on the given sets for one size (the reference computed once).
void checkContract (const std::vector<const ComplexSet*>& sets, int n)
{
    const size_t count = (size_t) n;
    GuardedQuad g (count);
    // The seeds depend only on n, so a failure repeats with the same data, and the different seeds
    // keep the real and imaginary inputs from being equal.
    fillRandom (g.re.data(), count, (unsigned) n);
    fillRandom (g.im.data(), count, (unsigned) n + 1);
    // These copies are the untouched originals: checkPlan compares the guarded inputs with them
    // after the forward transform and feeds them to the in-place and unaligned runs.
    const std::vector<float> re (g.re.data(), g.re.data() + count), im (g.im.data(), g.im.data() + count);
    const auto ref = referenceComplexDft (re.data(), im.data(), count);
    for (const ComplexSet* set : sets)
    {
        if (kx_cpu_level() < set->needsCpuLevel)
            continue;
        SCOPED_TRACE (std::string (set->name) + ", n = " + std::to_string (n));
        SlotPlan plan (*set, n);
        // A fatal assertion returns from checkContract, so a plan that could not be built also
        // ends the run for the sets after it at this size.
        ASSERT_NE (plan.ref.plan, nullptr);
        checkPlan (plan, g, re, im, ref);
    }
}

} // namespace

// Doubles n from 16 to 65536, thirteen sizes, with each set the processor can run. The sizes above
// that are left to the parameterised test below.
TEST (KxfftComplex, EverySetComputesTheTransformByItsContract)
{
    for (int n = 16; n <= 65536; n *= 2)
        checkContract (everySet(), n);
}

// The largest sizes, in slices.
class KxfftComplexLargest : public ::testing::TestWithParam<SizeSlice>
{
};

TEST_P (KxfftComplexLargest, EverySetComputesTheLargestSizesByItsContract)
{
    // every plan shape of the largest sizes (the AVX-512 first factors 16 and 128 of both parities,
    // the AVX2 candidates 8 and 16), and 2^21 on the baseline and the AVX2 plans
    for (unsigned n = GetParam().nFrom; n <= GetParam().nTo; n *= 2)
        if (n <= 1u << 20)
            checkContract (everySet(), (int) n);
        else
            checkContract ({ &complexSets[0], &complexSets[1] }, (int) n);
}

// Each slice becomes a test of its own. The first covers two sizes, 2^17 and 2^18, and the others
// one size each, because the loop in the test runs from nFrom up to and including nTo.
INSTANTIATE_TEST_SUITE_P (Sizes, KxfftComplexLargest,
                          ::testing::Values (SizeSlice { 1u << 17, 1u << 18 }, SizeSlice { 1u << 19, 1u << 19 },
                                             SizeSlice { 1u << 20, 1u << 20 }, SizeSlice { 1u << 21, 1u << 21 }),
                          [] (const ::testing::TestParamInfo<SizeSlice>& info) { return sliceName (info.param); });

// Goes through the handle functions instead of a set's create slot, so the selection of the set is
// exercised too. The trace shows the name reported by the library, which tells which set was
// active when a check fails.
TEST (KxfftComplex, HandlesServeEveryPowerOfTwoOnEverySet)
{
    for (const char* isa : { "sse2", "avx2", "avx512" })
    {
        IsaScope scope (isa);
        SCOPED_TRACE (kxfft_isa_name());
        for (int n : { 16, 64, 4096 })
        {
            ComplexPtr h (kxfft_complex_create (n));
            ASSERT_NE (h, nullptr);
            std::vector<float> re (n, 0.0f), im (n, 0.0f), outR (n), outI (n);
            re[1] = 1.0f;
            kxfft_complex_forward (h.get(), re.data(), im.data(), outR.data(), outI.data());
            // The inverse writes back over re and im, so from here on they hold the round trip and
            // not the impulse. With no division by n, the 1 at index 1 comes back as n, within
            // 0.016 at n = 16 and 4.096 at n = 4096.
            kxfft_complex_inverse (h.get(), outR.data(), outI.data(), re.data(), im.data());
            EXPECT_NEAR (re[1], (float) n, 1e-3 * n);
            EXPECT_NEAR (re[2], 0.0f, 1e-3 * n);
        }
    }
}

// ---- baseline plan ------------------------------------------------------------------------------

namespace
{
using PlanInit = int (*) (kxfft_complex_plan*, int);

// A plan built by a set's builder on the stack, cleared at the end.
struct Built
{
    kxfft_complex_plan plan;
    int status;
    // The plan is raw memory until the builder runs, and the destructor clears it without looking
    // at status. A builder must therefore leave a record that can be cleared even when it refuses
    // the size, which expectRefused checks by finding it empty.
    Built (PlanInit init, int n) { status = init (&plan, n); }
    explicit Built (int n) : Built (kxfft_sse2_complex_plan_init, n) {}
    Built (const kxfft_a5_complex_set* set, int n) { status = kxfft_avx512_complex_plan_init_from (&plan, n, set); }
    ~Built() { kxfft_complex_plan_clear (&plan); }
    // A plan has three pass-plan members and uses at most one. In the tests below the baseline
    // fills the radix member, AVX2 the two-level member from 128 points, and AVX-512 the two-level
    // member at 128 points and the factor member from 256.
    const kxfft_pass_plan& radix() const { return plan.passes[KXFFT_RADIX_PASSES]; }
    const kxfft_pass_plan& twoLevel() const { return plan.passes[KXFFT_TWOLEVEL_PASSES]; }
    const kxfft_pass_plan& factor() const { return plan.passes[KXFFT_FACTOR_PASSES]; }
};

// Empty means no function installed and no table memory held. The shape numbers are not looked at,
// nor is a table's size field.
bool emptyPassPlan (const kxfft_pass_plan& p)
{
    if (p.whole != nullptr || p.first_step != nullptr || p.second_step != nullptr)
        return false;
    for (const kxfft_table& t : p.tables)
        if (t.data != nullptr || t.capacity != 0)
            return false;
    return true;
}

// The plan's entries, and every member other than `member` empty (-1: all three empty).
void expectEntriesAndMember (const kxfft_complex_plan& plan, int member, kxfft_complex_fn forward,
                             kxfft_complex_fn inverse)
{
    EXPECT_EQ (plan.forward, forward);
    EXPECT_EQ (plan.inverse, inverse);
    // The index runs over 0 to 2, so a member of -1 never matches and all three are checked. A
    // named member is skipped here, and the caller checks its contents itself.
    for (int i = 0; i < 3; ++i)
        if (i != member)
            EXPECT_TRUE (emptyPassPlan (plan.passes[i])) << "member " << i;
}

// A two-pass plan's shape and functions, and its cross twiddles where its parity puts them.
struct PassShape
{
    // first times second is the transform size. parity says which of the two cross-twiddle tables
    // the plan has to carry, and the step functions must belong to the same parity, or they would
    // work with a table that was not built.
    int32_t first, second, pad, parity;
    kxfft_step_fn firstStep, lastStep;
    kxfft_whole_fn whole;
};

void expectPassPlan (const kxfft_pass_plan& p, const PassShape& s)
{
    EXPECT_EQ (p.first_factor, s.first);
    EXPECT_EQ (p.second_factor, s.second);
    EXPECT_EQ (p.row_pad, s.pad);
    EXPECT_EQ (p.parity, s.parity);
    EXPECT_EQ (p.first_step, s.firstStep);
    EXPECT_EQ (p.second_step, s.lastStep);
    EXPECT_EQ (p.whole, s.whole);
    // Both tables are checked in both directions: the one of the plan's parity must exist and the
    // other must be absent. An unneeded extra table therefore fails as well as a missing one.
    EXPECT_EQ (p.cross_twiddles_even.data != nullptr, s.parity == 0);
    EXPECT_EQ (p.cross_twiddles_odd.data != nullptr, s.parity == 1);
}

// A refused size: failure, the record empty, not one table allocated.
void expectRefused (PlanInit init, int n)
{
    // The record starts uninitialised, so the builder itself has to write the empty state even
    // when it fails. Nothing is cleared afterwards, because a refused plan owns nothing.
    kxfft_complex_plan plan;
    EXPECT_EQ (init (&plan, n), -1) << n;
    expectEntriesAndMember (plan, -1, nullptr, nullptr);
}
} // namespace

TEST (KxfftComplex, BaselinePlanChoiceAndTableSizes)
{
    for (int n : { 16, 32 })
    {
        Built b (n);
        ASSERT_EQ (b.status, 0);
        // At these two sizes the entries are the fixed kernels themselves, with no dispatch
        // through a pass plan, so none of the three members may hold anything.
        expectEntriesAndMember (b.plan, -1, n == 16 ? kxfft_sse2_complex16_forward : kxfft_sse2_complex32_forward,
                                n == 16 ? kxfft_sse2_complex16_inverse : kxfft_sse2_complex32_inverse);
    }

    using F = kxfft_step_fn;
    using W = kxfft_whole_fn;
    // r is the first factor and the second follows as n / r: 1024 with r = 8 gives 128.
    // Fixed-shape last passes are expected where that quotient is 16 or 32, as in 512 / 16 = 32,
    // and a null whole means that the plan runs its two passes.
    struct Case { int n, r, pad, parity; F first, last; W whole; };
    const Case cases[] = {
        { 64, 4, 0, 1, kxfft_sse2_first_pass_r4, kxfft_sse2_last_pass_post_m16, kxfft_sse2_whole_4x16 },
        { 128, 4, 0, 1, kxfft_sse2_first_pass_r4, kxfft_sse2_last_pass_post_m32, kxfft_sse2_whole_4x32 },
        { 256, 8, 1, 1, kxfft_sse2_first_pass_r8, kxfft_sse2_last_pass_post_m32, kxfft_sse2_whole_8x32 },
        { 512, 16, 1, 1, kxfft_sse2_first_pass_r16, kxfft_sse2_last_pass_post_m32, nullptr },
        { 1024, 8, 1, 1, kxfft_sse2_first_pass_r8, kxfft_sse2_last_pass_post, nullptr },
        { 2048, 4, 0, 1, kxfft_sse2_first_pass_r4, kxfft_sse2_last_pass_post, nullptr },
        { 4096, 8, 1, 1, kxfft_sse2_first_pass_r8, kxfft_sse2_last_pass_post, nullptr },
        { 8192, 4, 0, 1, kxfft_sse2_first_pass_r4, kxfft_sse2_last_pass_post, nullptr },
        { 16384, 4, 0, 0, kxfft_sse2_first_pass_pre_r4, kxfft_sse2_last_pass_plain, nullptr },
        { 1 << 17, 4, 0, 1, kxfft_sse2_first_pass_r4, kxfft_sse2_last_pass_post, nullptr },
        { 1 << 20, 4, 0, 0, kxfft_sse2_first_pass_pre_r4, kxfft_sse2_last_pass_plain, nullptr },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE ("n = " + std::to_string (c.n));
        Built b (c.n);
        ASSERT_EQ (b.status, 0);
        expectEntriesAndMember (b.plan, KXFFT_RADIX_PASSES, kxfft_complex_radix_forward, kxfft_complex_radix_inverse);
        expectPassPlan (b.radix(), { c.r, c.n / c.r, c.pad, c.parity, c.first, c.last, c.whole });
        EXPECT_EQ (b.radix().digit_reversal_inv.data, nullptr);
    }

    // table sizes in 4-wide blocks (the digit reversal in entries): first, stage, cross twiddles,
    // digit reversal, scratch, intermediate
    struct Sizes { int n, r, pad, parity; int64_t first, stage, cross, rev, scratch, work; };
    // A block holds 4 real and 4 imaginary values, so n points fill n / 4 blocks. For 512 = 16 x
    // 32 that is 128 cross-twiddle blocks, 32 reversal entries and 64 scratch blocks. The
    // intermediate has 32 rows of 16 / 4 blocks plus 1 of padding, 160 in all, and 8 more: 168.
    // The last row is a shape the baseline does not choose for 256 points, used to cover parity 0
    // at a small size.
    const Sizes sizes[] = {
        { 64, 4, 0, 1, 7, 16, 16, 16, 32, 24 },
        { 512, 16, 1, 1, 16, 28, 128, 32, 64, 168 },
        { 1024, 8, 1, 1, 10, 124, 256, 128, 256, 392 },
        { 256, 4, 0, 0, 7, 52, 64, 64, 128, 72 },
    };
    for (const Sizes& s : sizes)
    {
        SCOPED_TRACE ("n = " + std::to_string (s.n) + ", R = " + std::to_string (s.r));
        kxfft_pass_plan p;
        // The first two flags ask for the even and the odd cross twiddles: parity 0 gives { 1, 0,
        // 0 } and parity 1 gives { 0, 1, 0 }. Only the requested table is read below.
        const uint8_t build[3] = { (uint8_t) (s.parity == 0), (uint8_t) (s.parity == 1), 0 };
        ASSERT_EQ (kxfft_sse2_radix_pass_plan_init (&p, s.n, s.r, s.pad, 16, build), 0);
        EXPECT_EQ (p.first_twiddles.size, s.first);
        EXPECT_EQ (p.second_twiddles.size, s.stage);
        EXPECT_EQ ((s.parity == 0 ? p.cross_twiddles_even : p.cross_twiddles_odd).size, s.cross);
        EXPECT_EQ (p.digit_reversal.size, s.rev);
        EXPECT_EQ (p.pass_scratch.size, s.scratch);
        EXPECT_EQ (p.intermediate.size, s.work);
        // Tables that were not built have a null pointer, which also passes, since 0 % 64 is 0.
        for (const kxfft_table& t : p.tables)
            EXPECT_EQ (reinterpret_cast<uintptr_t> (t.data) % 64, 0u);
        // the twiddle of exponent 0 is (1, -0)
        const float* w = static_cast<const float*> ((s.parity == 0 ? p.cross_twiddles_even : p.cross_twiddles_odd).data);
        // In a block the four real parts come first, so w[0] is the real and w[4] the imaginary
        // part of the first twiddle. The sign is read with signbit because == treats -0 and 0 as
        // equal.
        EXPECT_EQ (w[0], 1.0f);
        EXPECT_TRUE (std::signbit (w[4]));
        kxfft_pass_plan_clear (&p);
    }
}

TEST (KxfftComplex, BaselineFixedShapesAndWholeTransformsGiveTheirGenericSiblingsBits)
{
    struct Case { int n, r, pad, parity; };
    // the baseline's own shapes, and shapes it never chooses (R = 4 for 16 and 32 points, R = 8
    // with parity 0, R = 16 with 16-point leaves)
    const Case cases[] = {
        { 16, 4, 0, 1 }, { 32, 4, 0, 1 }, { 64, 4, 0, 1 }, { 128, 4, 0, 1 }, { 256, 8, 1, 1 }, { 512, 16, 1, 1 },
        { 2048, 4, 0, 1 }, { 16384, 4, 0, 0 }, { 1024, 8, 1, 0 }, { 1024, 16, 1, 0 }, { 4096, 16, 1, 1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE ("n = " + std::to_string (c.n) + ", R = " + std::to_string (c.r) + ", parity " + std::to_string (c.parity));
        kxfft_pass_plan p;
        const uint8_t build[3] = { (uint8_t) (c.parity == 0), (uint8_t) (c.parity == 1), 0 };
        ASSERT_EQ (kxfft_sse2_radix_pass_plan_init (&p, c.n, c.r, c.pad, 16, build), 0);
        const int m = c.n / c.r;
        const size_t n = (size_t) c.n;
        std::vector<float> re (n), im (n);
        fillRandom (re.data(), n, (unsigned) c.n);
        fillRandom (im.data(), n, (unsigned) c.n + 7);
        const auto ref = referenceComplexDft (re.data(), im.data(), n);

        // the generic pair
        std::vector<float> gr (n), gi (n);
        // The two steps share no argument except the plan, so the half-finished transform travels
        // in the plan's own memory. The first pass must run before the last, both must be of the
        // same parity, and one plan can't serve two transforms at the same time.
        if (c.parity == 1)
        {
            kxfft_sse2_first_pass (&p, re.data(), im.data());
            kxfft_sse2_last_pass_post (&p, gr.data(), gi.data());
        }
        else
        {
            kxfft_sse2_first_pass_pre (&p, re.data(), im.data());
            kxfft_sse2_last_pass_plain (&p, gr.data(), gi.data());
        }
        EXPECT_LT (spectrumError (gr.data(), gi.data(), ref), 1e-6 * std::log2 ((double) n));

        // every fixed-shape member that fits, combined with the generic other half
        std::vector<float> xr (n), xi (n);
        // Clears the outputs first, so results left by the previous combination can't make a step
        // that writes nothing pass. One half is the fixed-shape member and the other stays
        // generic, so a difference points to the member under test.
        auto expectGeneric = [&] (kxfft_step_fn first, kxfft_step_fn last, const char* what)
        {
            std::fill (xr.begin(), xr.end(), 0.0f);
            std::fill (xi.begin(), xi.end(), 0.0f);
            first (&p, re.data(), im.data());
            last (&p, xr.data(), xi.data());
            EXPECT_TRUE (sameBits (xr.data(), gr.data(), n) && sameBits (xi.data(), gi.data(), n)) << what;
        };
        const kxfft_step_fn genericFirst = c.parity == 1 ? kxfft_sse2_first_pass : kxfft_sse2_first_pass_pre;
        const kxfft_step_fn genericLast = c.parity == 1 ? kxfft_sse2_last_pass_post : kxfft_sse2_last_pass_plain;
        // A fixed-shape first pass has its factor and row padding built in, so it may only run on
        // a plan with exactly these. A shape such as 1024 with R = 16 and parity 0 matches none of
        // the conditions and checks only the generic pair against the reference.
        if (c.parity == 1 && c.r == 4 && c.pad == 0)
            expectGeneric (kxfft_sse2_first_pass_r4, genericLast, "first pass R = 4");
        if (c.parity == 1 && c.r == 8 && c.pad == 1)
            expectGeneric (kxfft_sse2_first_pass_r8, genericLast, "first pass R = 8");
        if (c.parity == 1 && c.r == 16 && c.pad == 1)
            expectGeneric (kxfft_sse2_first_pass_r16, genericLast, "first pass R = 16");
        if (c.parity == 0 && c.r == 4 && c.pad == 0)
            expectGeneric (kxfft_sse2_first_pass_pre_r4, genericLast, "first pass R = 4, parity 0");
        // The last pass depends on the second factor m and not on R, so the m = 32 kernel below
        // runs for three shapes: 128 / 4, 256 / 8 and 512 / 16.
        if (c.parity == 1 && m == 16)
            expectGeneric (genericFirst, kxfft_sse2_last_pass_post_m16, "last pass m = 16");
        if (c.parity == 1 && m == 32)
            expectGeneric (genericFirst, kxfft_sse2_last_pass_post_m32, "last pass m = 32");

        // the whole transform of the shape, out of place and in place
        kxfft_whole_fn whole = nullptr;
        // With R = 4 there are whole transforms for m = 4, 8, 16 and 32. A longer second factor,
        // such as 2048 / 4 = 512, leaves the pointer null and the block below is skipped.
        if (c.parity == 1 && c.r == 4 && c.pad == 0)
            whole = m == 4 ? kxfft_sse2_whole_4x4 : m == 8 ? kxfft_sse2_whole_4x8 : m == 16 ? kxfft_sse2_whole_4x16
                  : m == 32 ? kxfft_sse2_whole_4x32 : nullptr;
        if (c.parity == 1 && c.r == 8 && c.pad == 1 && m == 32)
            whole = kxfft_sse2_whole_8x32;
        if (whole != nullptr)
        {
            whole (&p, re.data(), im.data(), xr.data(), xi.data());
            EXPECT_TRUE (sameBits (xr.data(), gr.data(), n) && sameBits (xi.data(), gi.data(), n)) << "whole";
            // The in-place run works on copies because it overwrites its input. Its result is
            // compared with the generic pair's output, not with the out-of-place run.
            std::vector<float> ir (re), ii (im);
            whole (&p, ir.data(), ii.data(), ir.data(), ii.data());
            EXPECT_TRUE (sameBits (ir.data(), gr.data(), n) && sameBits (ii.data(), gi.data(), n)) << "whole, in place";
        }
        kxfft_pass_plan_clear (&p);
    }
}

TEST (KxfftComplex, Dft16BlockIsTheSixteenPointTransformOfEachPosition)
{
    alignas (64) float in[16][8], out[16][8];
    std::vector<float> ref[4][2];
    for (int p = 0; p < 4; ++p)
    {
        std::vector<float> re (16), im (16);
        fillRandom (re.data(), 16, 40u + p);
        fillRandom (im.data(), 16, 50u + p);
        for (int k = 0; k < 16; ++k)
        {
            // One block is eight floats: the real parts of four independent transforms, then their
            // imaginary parts. Point k of transform p therefore sits at in[k][p] and in[k][4 + p],
            // and the output uses the same layout.
            in[k][p] = re[k];
            in[k][4 + p] = im[k];
        }
        std::vector<float> xr (16), xi (16);
        // The fixed 16-point kernel is given a null plan, so it must work without any tables. It
        // supplies the reference for each of the four positions.
        kxfft_sse2_complex16_forward (nullptr, re.data(), im.data(), xr.data(), xi.data());
        ref[p][0] = xr;
        ref[p][1] = xi;
    }
    const float* ptrs[16];
    for (int k = 0; k < 16; ++k)
        ptrs[k] = in[k];
    // The inputs are reached through 16 row pointers, while the outputs go to one contiguous
    // array. The results are compared within 1e-5 and not bit by bit.
    kxfft_sse2_dft16_block (&out[0][0], ptrs);
    for (int p = 0; p < 4; ++p)
        for (int k = 0; k < 16; ++k)
        {
            EXPECT_NEAR (out[k][p], ref[p][0][k], 1e-5) << p << " " << k;
            EXPECT_NEAR (out[k][4 + p], ref[p][1][k], 1e-5) << p << " " << k;
        }
}

TEST (KxfftComplex, BuildersRefuseWhatTheyCannotServeAndMovesLeaveNothingToFree)
{
    // refused sizes and shapes: failure, and not one table allocated
    for (int n : { 0, 8, 24, 1000, -16 })
        expectRefused (kxfft_sse2_complex_plan_init, n);
    struct Shape { int n, r; };
    // Three of the shapes leave a second factor of 2: 64 / 32, 16 / 8 and 32 / 16. In { 24, 4 }
    // the size is not a power of two, and { 64, 2 } has a first factor below 4. The smallest shape
    // built elsewhere in these tests is 4 x 4.
    for (const Shape s : { Shape { 24, 4 }, Shape { 64, 32 }, Shape { 64, 2 }, Shape { 16, 8 }, Shape { 32, 16 } })
    {
        kxfft_pass_plan p;
        const uint8_t build[3] = { 0, 1, 1 };
        EXPECT_EQ (kxfft_sse2_radix_pass_plan_init (&p, s.n, s.r, 0, 16, build), -1) << s.n << " / " << s.r;
        EXPECT_TRUE (emptyPassPlan (p));
    }
    for (const ComplexSet& set : complexSets)
    {
        kxfft_plan_ref ref;
        // A create slot has no return value, so a refusal shows only in ref: the plan and the
        // forward function must both be null.
        set.create (&ref, 24);
        EXPECT_EQ (ref.plan, nullptr) << set.name;
        EXPECT_EQ (ref.fn.complex.forward, nullptr);
    }

    // a move takes every table: the source has nothing left to free, the target runs
    Built b (1024);
    ASSERT_EQ (b.status, 0);
    kxfft_complex_plan moved;
    // moved starts uninitialised and becomes the sole owner of the tables, so it is cleared by
    // hand at the end. The destructor of b still runs, on a record that has none left. The source
    // keeps its function pointers, so a non-null forward does not mean that a plan can still run.
    kxfft_complex_plan_move (&moved, &b.plan);
    for (const kxfft_pass_plan& p : b.plan.passes)
        for (const kxfft_table& t : p.tables)
            EXPECT_TRUE (t.data == nullptr && t.size == 0 && t.capacity == 0);
    EXPECT_EQ (b.plan.forward, moved.forward); // functions and sizes stay
    EXPECT_EQ (b.radix().first_factor, 8);
    std::vector<float> re (1024, 0.0f), im (1024, 0.0f), xr (1024), xi (1024);
    re[0] = 1.0f;
    moved.forward (&moved, re.data(), im.data(), xr.data(), xi.data());
    // An impulse at 0 has the value 1 in every bin, so the last bin shows that the moved plan
    // carried the transform through to its end.
    EXPECT_EQ (xr[1023], 1.0f);
    kxfft_complex_plan_clear (&moved);
}

// ---- AVX2 plan ---------------------------------------------------------------------------------

TEST (KxfftComplex, Avx2PlanChoice)
{
    if (kx_cpu_level() < 1)
        GTEST_SKIP() << "needs an AVX2 processor";
    using C = kxfft_complex_fn;
    struct Fixed { int n; C forward, inverse; };
    for (const Fixed f : { Fixed { 16, kxfft_avx2_complex16_forward, kxfft_avx2_complex16_inverse },
                           Fixed { 32, kxfft_avx2_complex32_forward, kxfft_avx2_complex32_inverse },
                           Fixed { 64, kxfft_avx2_complex64_forward, kxfft_avx2_complex64_inverse } })
    {
        Built b (kxfft_avx2_complex_plan_init, f.n);
        ASSERT_EQ (b.status, 0);
        expectEntriesAndMember (b.plan, -1, f.forward, f.inverse);
    }

    // from 128 points the two-level member: two levels for 128 and 256, one kernel from 512
    struct Case { int n, f, q, pad, parity; kxfft_whole_fn whole; };
    // f times q is n: 16 x 8 for 128 and 8 x 32 for 256. With f = 1 a single kernel covers all n
    // points, so q equals n and there is neither row padding nor a cross-twiddle step between two
    // levels.
    const Case cases[] = {
        { 128, 16, 8, 1, 1, kxfft_avx2_complex_whole_f16q8 },
        { 256, 8, 32, 0, 1, kxfft_avx2_complex_whole_f8q32 },
        { 512, 1, 512, 0, 0, kxfft_avx2_codelet_512 },
        { 1024, 1, 1024, 0, 0, kxfft_avx2_codelet_1024 },
        { 2048, 1, 2048, 0, 0, kxfft_avx2_codelet_2048 },
        { 4096, 1, 4096, 0, 0, kxfft_avx2_codelet_4096 },
        { 8192, 1, 8192, 0, 0, kxfft_avx2_codelet_8192 },
        { 16384, 1, 16384, 0, 0, kxfft_avx2_single_kernel_exec },
        { 1 << 18, 1, 1 << 18, 0, 0, kxfft_avx2_single_kernel_exec },
        { 1 << 19, 1, 1 << 19, 0, 0, kxfft_avx2_single_kernel_exec },
        { 1 << 20, 1, 1 << 20, 0, 0, kxfft_avx2_single_kernel_exec },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE ("n = " + std::to_string (c.n));
        Built b (kxfft_avx2_complex_plan_init, c.n);
        ASSERT_EQ (b.status, 0);
        expectEntriesAndMember (b.plan, KXFFT_TWOLEVEL_PASSES, kxfft_complex_twolevel_forward,
                                kxfft_complex_twolevel_inverse);
        const kxfft_pass_plan& p = b.twoLevel();
        EXPECT_EQ (p.first_factor, c.f);
        EXPECT_EQ (p.second_factor, c.q);
        EXPECT_EQ (p.row_pad, c.pad);
        EXPECT_EQ (p.parity, c.parity);
        EXPECT_EQ (p.whole, c.whole);
        // The separate steps exist only when there are two levels. A plan with f = 1 can run only
        // through whole, so callers must not reach for its step functions.
        EXPECT_EQ (p.first_step == nullptr, c.f == 1);
        EXPECT_EQ (p.second_step == nullptr, c.f == 1);
        // a single-kernel plan holds room for an in-place call's input
        if (c.f == 1)
            EXPECT_GE (p.intermediate.size * 16, 2 * (int64_t) c.n + 16);
    }
    // refused sizes: failure with nothing allocated
    for (int n : { 8, 24, 96 })
        expectRefused (kxfft_avx2_complex_plan_init, n);
}

TEST (KxfftComplex, Avx2CodeletsAndWholeTransformsGiveTheGeneralRoadsBits)
{
    if (kx_cpu_level() < 1)
        GTEST_SKIP() << "needs an AVX2 processor";
    // Stops at 8192 because larger plans install kxfft_avx2_single_kernel_exec as their whole
    // transform, and the comparison would be of that function with itself.
    for (int n = 128; n <= 8192; n *= 2)
    {
        SCOPED_TRACE ("n = " + std::to_string (n));
        Built b (kxfft_avx2_complex_plan_init, n);
        ASSERT_EQ (b.status, 0);
        const kxfft_pass_plan& p = b.twoLevel();
        const size_t count = (size_t) n;
        std::vector<float> re (count), im (count), ar (count), ai (count), br (count), bi (count);
        fillRandom (re.data(), count, (unsigned) n + 3);
        fillRandom (im.data(), count, (unsigned) n + 4);
        p.whole (&p, re.data(), im.data(), ar.data(), ai.data());
        // A single-kernel plan has no step functions, so its general road is the generic executor
        // on the same tables. A two-level plan is run through its two installed steps instead.
        if (p.first_factor == 1)
            kxfft_avx2_single_kernel_exec (&p, re.data(), im.data(), br.data(), bi.data());
        else
        {
            std::vector<float> cr (re), ci (im);
            p.first_step (&p, cr.data(), ci.data());
            p.second_step (&p, br.data(), bi.data());
        }
        EXPECT_TRUE (sameBits (ar.data(), br.data(), count) && sameBits (ai.data(), bi.data(), count));
    }
    // the 8 x 8 shape of the real plans' 64-point pass plan
    kxfft_pass_plan p;
    ASSERT_EQ (kxfft_avx2_pass_plan_init (&p, 64, 0), 0);
    ASSERT_EQ (p.whole, kxfft_avx2_complex_whole_f8q8);
    std::vector<float> re (64), im (64), ar (64), ai (64), br (64), bi (64);
    fillRandom (re.data(), 64, 5);
    fillRandom (im.data(), 64, 6);
    p.whole (&p, re.data(), im.data(), ar.data(), ai.data());
    // The bound is the usual 1e-6 times log2(n), with log2(64) = 6. The whole transform is checked
    // against the reference first, and the step pair then has to match it bit for bit.
    EXPECT_LT (spectrumError (ar.data(), ai.data(), referenceComplexDft (re.data(), im.data(), 64)), 1e-6 * 6);
    p.first_step (&p, re.data(), im.data());
    p.second_step (&p, br.data(), bi.data());
    EXPECT_TRUE (sameBits (ar.data(), br.data(), 64) && sameBits (ai.data(), bi.data(), 64));
    kxfft_pass_plan_clear (&p);
}

// ---- AVX-512 plan ------------------------------------------------------------------------------

namespace
{
// The builds of the AVX-512 kernels that the planner can install (planning runs on AVX2; running
// the native build needs AVX-512).
struct Avx512ComplexBuild
{
    // Unlike ComplexSet, this row holds the kernel set itself, so a test can build a plan from it
    // and compare the installed functions with the set's own members.
    const char* name;
    int needsCpuLevel;
    const kxfft_a5_complex_set* set;
};

std::vector<Avx512ComplexBuild> avx512ComplexBuilds()
{
    std::vector<Avx512ComplexBuild> builds { { "avx512", 2, &kxfft_avx512_complex_set } };
#if KXFFT_TEST_SIMDE
    builds.push_back ({ "avx512simde", 1, &kxfft_avx512simde_complex_set });
#endif
    return builds;
}

} // namespace

TEST (KxfftComplex, Avx512PlanChoice)
{
    if (kx_cpu_level() < 1)
        GTEST_SKIP() << "the plan builders need an AVX2 processor";
    for (const Avx512ComplexBuild& build : avx512ComplexBuilds())
    {
        SCOPED_TRACE (build.name);
        const kxfft_a5_complex_set& set = *build.set;
        // The expected functions are taken from the set the plan is built with, so a plan that
        // picked up a kernel of the other build would fail the pointer comparisons.
        const kxfft_avx512_large_set& a = *set.passes;
        const kxfft_avx512_blocked_set& b = *a.plan_b;

        // 16, 32, 64 points: the fixed kernels, no member
        for (int i = 0; i < 3; ++i)
        {
            // The index counts doublings from 16, so i = 0, 1, 2 stands for 16, 32 and 64 points,
            // and forward[i] and inverse[i] follow the same order.
            Built f (build.set, 16 << i);
            ASSERT_EQ (f.status, 0);
            expectEntriesAndMember (f.plan, -1, set.forward[i], set.inverse[i]);
        }

        // 128 points: the blocked pass plan in the two-level member, run whole
        {
            Built f (build.set, 128);
            ASSERT_EQ (f.status, 0);
            expectEntriesAndMember (f.plan, KXFFT_TWOLEVEL_PASSES, kxfft_complex_twolevel_forward,
                                    kxfft_complex_twolevel_inverse);
            expectPassPlan (f.twoLevel(), { 8, 16, 1, 1, b.first_r8, b.last_m16, b.whole_8x16 });
        }

        // from 256 points the factor plans
        using F = kxfft_step_fn;
        // d is the first factor and n / d the second. The _f16 first steps go with d = 16, and the
        // _q16 and _q32 last steps with a quotient of 16 or 32 at parity 1: 2048 / 64 = 32 takes
        // second_odd_q32. Parity 0 appears in the rows whose quotient is a power of 4 from 64 up,
        // such as 1024 / 16 = 64.
        struct Case { int n, d, parity; F first, last; kxfft_whole_fn whole; };
        const Case cases[] = {
            { 256, 16, 1, a.first_odd_f16, a.second_odd_q16, a.whole_256 },
            { 512, 16, 1, a.first_odd_f16, a.second_odd_q32, nullptr },
            { 1024, 16, 0, a.first_even_f16, a.second_even, nullptr },
            { 2048, 64, 1, a.first_odd, a.second_odd_q32, nullptr },
            { 4096, 64, 0, a.first_even, a.second_even, nullptr },
            { 8192, 64, 1, a.first_odd, a.second_odd, nullptr },
            { 16384, 16, 0, a.first_even_f16, a.second_even, nullptr }, // 16 where the rule gives 64
            { 32768, 64, 1, a.first_odd, a.second_odd, nullptr },
            { 65536, 128, 1, a.first_odd, a.second_odd, nullptr },      // 128 where the rule gives 16
            { 1 << 17, 16, 1, a.first_odd_f16, a.second_odd, nullptr },
            { 1 << 18, 128, 1, a.first_odd, a.second_odd, nullptr },
            { 1 << 19, 16, 1, a.first_odd_f16, a.second_odd, nullptr },
            { 1 << 20, 16, 0, a.first_even_f16, a.second_even, nullptr },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE ("n = " + std::to_string (c.n));
            // The factor function is checked on its own and the built plan again below, so the
            // choice and the plan made from it can't drift apart.
            EXPECT_EQ (kxfft_avx512_complex_factor (c.n), c.d);
            Built f (build.set, c.n);
            ASSERT_EQ (f.status, 0);
            expectEntriesAndMember (f.plan, KXFFT_FACTOR_PASSES, kxfft_complex_factor_forward,
                                    kxfft_complex_factor_inverse);
            expectPassPlan (f.factor(), { c.d, c.n / c.d, 1, c.parity, c.first, c.last, c.whole });
        }
    }
    // the native slot plans with the native build
    Built native (kxfft_avx512_complex_plan_init, 32);
    EXPECT_EQ (native.plan.forward, kxfft_avx512_complex_set.forward[1]);
    // refused sizes: failure with nothing allocated
    for (int n : { 0, 8, 24, 96, 1000, -16 })
        expectRefused (kxfft_avx512_complex_plan_init, n);
}

TEST (KxfftComplex, Avx512WholeTransformsAndFixedShapePassesGiveTheGeneralPassesBits)
{
    for (const Avx512ComplexBuild& build : avx512ComplexBuilds())
    {
        // This test runs the kernels, so each build needs its own level, whereas the plan-choice
        // test above only compares pointers and gets by with level 1.
        if (kx_cpu_level() < build.needsCpuLevel)
            continue;
        const kxfft_avx512_large_set& a = *build.set->passes;
        for (int n : { 128, 256, 512, 1024, 2048, 8192, 16384, 65536 })
        {
            SCOPED_TRACE (std::string (build.name) + ", n = " + std::to_string (n));
            Built f (build.set, n);
            ASSERT_EQ (f.status, 0);
            const kxfft_pass_plan& p = n == 128 ? f.twoLevel() : f.factor();
            const size_t count = (size_t) n;
            std::vector<float> re (count), im (count), gr (count), gi (count), xr (count), xi (count);
            fillRandom (re.data(), count, (unsigned) n + 11);
            fillRandom (im.data(), count, (unsigned) n + 12);

            // the general passes of the plan's family (the blocked plan has only its own pair)
            const kxfft_step_fn first = n == 128 ? p.first_step : p.parity == 1 ? a.first_odd : a.first_even;
            const kxfft_step_fn last = n == 128 ? p.second_step : p.parity == 1 ? a.second_odd : a.second_even;
            first (&p, re.data(), im.data());
            last (&p, gr.data(), gi.data());
            EXPECT_LT (spectrumError (gr.data(), gi.data(), referenceComplexDft (re.data(), im.data(), count)),
                       1e-6 * std::log2 ((double) n));

            p.first_step (&p, re.data(), im.data());
            p.second_step (&p, xr.data(), xi.data());
            EXPECT_TRUE (sameBits (xr.data(), gr.data(), count) && sameBits (xi.data(), gi.data(), count)) << "installed pair";
            // Of the sizes in this loop, only 128 and 256 have a whole transform according to the
            // plan-choice test. The larger plans leave the pointer null and are covered by their
            // pair of steps.
            if (p.whole != nullptr)
            {
                p.whole (&p, re.data(), im.data(), xr.data(), xi.data());
                EXPECT_TRUE (sameBits (xr.data(), gr.data(), count) && sameBits (xi.data(), gi.data(), count)) << "whole";
                std::vector<float> ir (re), ii (im);
                p.whole (&p, ir.data(), ii.data(), ir.data(), ii.data());
                EXPECT_TRUE (sameBits (ir.data(), gr.data(), count) && sameBits (ii.data(), gi.data(), count))
                    << "whole, in place";
            }
        }
    }
}

TEST (KxfftComplex, Avx512FixedKernelsGiveTheSameBitsOnTheNativeAndSimdeBuilds)
{
#if ! KXFFT_TEST_SIMDE
    GTEST_SKIP() << "the SIMDe build is not part of this build (SIMDe not installed)";
#else
    if (kx_cpu_level() < 2)
        GTEST_SKIP() << "the native build needs an AVX-512 processor; this one is level " << kx_cpu_level();
    for (int i = 0; i < 3; ++i)
    {
        const size_t n = (size_t) 16 << i;
        std::vector<float> re (n), im (n), ar (n), ai (n), br (n), bi (n);
        fillRandom (re.data(), n, 70u + i);
        fillRandom (im.data(), n, 80u + i);
        // The fixed kernels are called straight from the two sets with a null plan, so they must
        // need no tables. Both get the same input, and any difference comes from the kernels and
        // not from planning.
        kxfft_avx512_complex_set.forward[i] (nullptr, re.data(), im.data(), ar.data(), ai.data());
        kxfft_avx512simde_complex_set.forward[i] (nullptr, re.data(), im.data(), br.data(), bi.data());
        EXPECT_TRUE (sameBits (ar.data(), br.data(), n) && sameBits (ai.data(), bi.data(), n)) << n;
    }
#endif
}
