// The fixed-size kernels of 16, 32 and 64 points and the padded radix route of the wider sets
// (avx2, avx512 and its SIMDe build), called through the records their planner installs:
// accuracy, exact simple signals, multipliers, alignment, what they read and write, the two
// forms of the 64-point AVX-512 forward and the processor class that picks one.
#include "KxfftSets.h"
#include "kxfft/src/kxfft_avx512_large.h"
#include "kxfft/src/kxfft_avx2_large.h"
#include "KxfftTestUtil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace kxfft_test;

namespace
{
constexpr int kSizes[] = { 16, 32, 64 };

// Position of a size in the kernel arrays of a set's record. Any argument other than 16 or 32
// yields 2, so callers must pass one of kSizes.
int sizeIndex (int n) { return n == 16 ? 0 : n == 32 ? 1 : 2; }

// Restores the detected processor class when a test that forces one ends.
struct ClassScope
{
    explicit ClassScope (int32_t cls) { kxfft_cpu_class_set (cls); }
    // Passing -1 clears the stored class, and the next query detects it again. It does not bring
    // back an earlier forced class, so scopes must not be nested. As a destructor it also runs
    // when an assertion returns early.
    ~ClassScope() { kxfft_cpu_class_set (-1); }
};

// Fixture that looks kernels up in the record of the set under test, by size. Tests call the
// returned pointers directly, without a handle or the public interface, so a failure points at the
// kernel itself.
struct WideKernels : PerSet
{
    kxfft_real_forward_fn forward (int n) const { return set().wide->forward[sizeIndex (n)]; }
    kxfft_real_inverse_fn inverse (int n) const { return set().wide->inverse[sizeIndex (n)]; }
};
} // namespace

TEST_P (WideKernels, MatchTheDftAndRoundTrip)
{
    for (int n : kSizes)
    {
        SCOPED_TRACE ("n = " + std::to_string (n));
        Aligned x (n), y (n), re (n / 2 + 1), im (n / 2 + 1);
        fillRandom (x.data(), n, 40 + n);
        // The first argument is the plan. The fixed kernels read none, so null is passed for it
        // throughout these tests.
        forward (n) (nullptr, x.data(), re.data(), im.data(), nullptr);
        EXPECT_LT (spectrumError (re.data(), im.data(), referenceSpectrum (x.data(), n)), 1e-6);
        // The imaginary parts at both ends must not carry a minus sign, not even as a negative
        // zero, which an ordinary comparison would let through.
        EXPECT_EQ (std::signbit (im[0]) || std::signbit (im[n / 2]), false);
        inverse (n) (nullptr, re.data(), im.data(), y.data(), nullptr);
        EXPECT_LT (roundTripError (y.data(), x.data(), n, (double) n), 1e-6);
    }
}

TEST_P (WideKernels, ImpulseAlternatingAndConstantAreExact)
{
    for (int n : kSizes)
    {
        SCOPED_TRACE ("n = " + std::to_string (n));
        Aligned impulse (n), alternating (n), constant (n), re (n / 2 + 1), im (n / 2 + 1);
        impulse[0] = 1.0f;
        for (int t = 0; t < n; ++t)
        {
            alternating[t] = (t & 1) ? -1.0f : 1.0f;
            constant[t] = 0.5f;
        }
        // One expected spectrum: re equals value at the given bin and rest at the others, while im
        // is zero throughout. The impulse uses bin -1, which no k matches, so all its bins are
        // compared with rest.
        struct Case { const Aligned* x; int bin; float value; float rest; };
        for (const Case c : { Case { &impulse, -1, 1.0f, 1.0f }, Case { &alternating, n / 2, (float) n, 0.0f },
                              Case { &constant, 0, 0.5f * (float) n, 0.0f } })
        {
            forward (n) (nullptr, c.x->data(), re.data(), im.data(), nullptr);
            for (int k = 0; k <= n / 2; ++k)
            {
                // For n = 32 the alternating signal must give re[16] = 32 and the constant one
                // re[0] = 16, with exact zeros elsewhere.
                ASSERT_EQ (re[k], k == c.bin ? c.value : c.rest) << "bin " << k;
                ASSERT_EQ (im[k], 0.0f) << "bin " << k;
            }
            // Equality above accepts a negative zero, so the sign at the two end bins is checked
            // separately.
            EXPECT_FALSE (std::signbit (im[0]) || std::signbit (im[n / 2]));
        }
    }
}

TEST_P (WideKernels, MultiplierEqualsSeparateProductsBitForBit)
{
    for (int n : kSizes)
    {
        SCOPED_TRACE ("n = " + std::to_string (n));
        Aligned x (n), mul (n), ones (n), product (n);
        fillRandom (x.data(), n, n);
        fillRandom (mul.data(), n, n + 1);
        for (int i = 0; i < n; ++i)
        {
            ones[i] = 1.0f;
            // Rounded to float here, once. A kernel that merged the multiplication into its first
            // addition would skip this rounding and fail the bit comparison.
            product[i] = x[i] * mul[i];
        }
        Aligned reA (n / 2 + 1), imA (n / 2 + 1), reB (n / 2 + 1), imB (n / 2 + 1), reC (n / 2 + 1), imC (n / 2 + 1);
        forward (n) (nullptr, x.data(), reA.data(), imA.data(), mul.data());
        forward (n) (nullptr, product.data(), reB.data(), imB.data(), nullptr);
        // A multiplier of ones leaves the values alone but uses the multiplying form, which must
        // then agree with the plain form bit for bit.
        forward (n) (nullptr, product.data(), reC.data(), imC.data(), ones.data());
        EXPECT_TRUE (sameBits (reA.data(), reB.data(), n / 2 + 1) && sameBits (imA.data(), imB.data(), n / 2 + 1));
        EXPECT_TRUE (sameBits (reC.data(), reB.data(), n / 2 + 1) && sameBits (imC.data(), imB.data(), n / 2 + 1));

        Aligned y0 (n), y1 (n), y2 (n);
        inverse (n) (nullptr, reB.data(), imB.data(), y0.data(), mul.data());
        inverse (n) (nullptr, reB.data(), imB.data(), y1.data(), nullptr);
        inverse (n) (nullptr, reB.data(), imB.data(), y2.data(), ones.data());
        EXPECT_TRUE (sameBits (y2.data(), y1.data(), n));
        // The inverse multiplies after the transform, so each sample is the plain output times its
        // own multiplier.
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (y0[i], y1[i] * mul[i]) << i;
    }
}

TEST_P (WideKernels, AnyAlignmentNoAllocationAndNothingOutsideTheirArrays)
{
    for (int n : kSizes)
    {
        SCOPED_TRACE ("n = " + std::to_string (n));
        const size_t bins = n / 2 + 1;
        Aligned storage (4 * n + 8);
        float* x = storage.data() + 1; // 4 bytes off every vector boundary
        // x occupies floats 1 to n and mul floats n + 3 to 2n + 2, so they do not overlap: for n =
        // 16 that is 1 to 16 and 19 to 34. mul starts 12 bytes past a vector boundary, a different
        // offset from that of x.
        float* mul = storage.data() + n + 3;
        fillRandom (x, n, 7 * n);
        fillRandom (mul, n, 7 * n + 1);
        Aligned xa (n), ma (n), rea (bins), ima (bins), ya (n);
        std::memcpy (xa.data(), x, n * sizeof (float));
        std::memcpy (ma.data(), mul, n * sizeof (float));
        // Kept to show that the forward leaves its input unchanged.
        const std::vector<float> xCopy (x, x + n);

        // spectra end at a guard page (so nothing past bin n/2 is written) and are misaligned
        testutil::GuardedFloats re (bins), im (bins);
        long allocations = 0;
        {
            testutil::ScopedAllocationCounter counter;
            forward (n) (nullptr, x, re.data(), im.data(), mul);
            // Read while the counter is still alive, so that just the forward call is covered.
            allocations = counter.allocations();
        }
        EXPECT_EQ (allocations, 0);
        // The same data in aligned arrays. Equal bits are required, so a kernel may not choose
        // different arithmetic by alignment.
        forward (n) (nullptr, xa.data(), rea.data(), ima.data(), ma.data());
        EXPECT_TRUE (sameBits (re.data(), rea.data(), bins) && sameBits (im.data(), ima.data(), bins));
        EXPECT_TRUE (sameBits (x, xCopy.data(), n));

        // the output ends at a guard page; the inverse ignores im[0] and im[n/2] and keeps re, im
        testutil::GuardedFloats y (n);
        const std::vector<float> reCopy (re.data(), re.data() + bins);
        im.data()[0] = 5.0f;
        im.data()[n / 2] = -3.0f;
        // Copied after the two edits, unlike reCopy, so the last check expects 5 and -3 to be
        // still there.
        const std::vector<float> imCopy (im.data(), im.data() + bins);
        inverse (n) (nullptr, re.data(), im.data(), y.data(), mul);
        // ima still has the end values the forward wrote, while im has the altered ones. Equal
        // output therefore proves that the inverse does not use those two entries.
        inverse (n) (nullptr, rea.data(), ima.data(), ya.data(), ma.data());
        EXPECT_TRUE (sameBits (y.data(), ya.data(), n));
        EXPECT_TRUE (sameBits (re.data(), reCopy.data(), bins) && sameBits (im.data(), imCopy.data(), bins));
    }
}

TEST_P (WideKernels, PaddedRadixRouteEqualsTheZeroPaddedDftAndReadsOnlyItsSamples)
{
    // n = 64 with p = 2 is what the interface admits; p = 4, 8 and 16 are planned directly
    // (8 and 16 lead with a radix-16 pass).
    for (int p : { 2, 4, 8, 16 })
    {
        SCOPED_TRACE ("p = " + std::to_string (p));
        kxfft_real_plan plan;
        // The planner is called directly because this test also covers factors that the interface
        // does not admit at this size. It returns 0 on success.
        ASSERT_EQ (kxfft_wide_real_plan_init (&plan, 64, p, set().wide), 0);
        EXPECT_EQ (plan.kind, (uint32_t) KXFFT_KIND_RADIX);
        EXPECT_EQ (plan.forward, set().wide->radix_forward);
        EXPECT_EQ (plan.inverse, set().wide->radix_inverse);
        EXPECT_EQ (plan.radix.fwd_splat.data, nullptr);
        EXPECT_EQ (plan.radix.inv_splat.data, nullptr);
        EXPECT_EQ (plan.radix.inv_doubled, 0);

        // 32, 16, 8 or 4 samples, for the four factors in turn.
        const size_t used = 64 / p;
        testutil::GuardedFloats in (used), mul (used);   // reading past n/p faults
        fillRandom (in.data(), used, 100 + p);
        fillRandom (mul.data(), used, 200 + p);
        // full and product are filled for the first 64/p entries and must be zero beyond them,
        // since they serve as the explicitly padded reference signals.
        Aligned full (64), product (64), re (33), im (33), y (64);
        for (size_t i = 0; i < used; ++i)
        {
            full[i] = in.data()[i];
            product[i] = in.data()[i] * mul.data()[i];
        }
        plan.forward (&plan, in.data(), re.data(), im.data(), nullptr);
        EXPECT_LT (spectrumError (re.data(), im.data(), referenceSpectrum (full.data(), 64)), 1e-6);
        EXPECT_EQ (im[0], 0.0f);
        EXPECT_EQ (im[32], 0.0f);
        // Compared with the DFT of the products within a tolerance, not bit for bit. It also
        // overwrites re and im, which leaves the spectrum of product for the inverse below.
        plan.forward (&plan, in.data(), re.data(), im.data(), mul.data());
        EXPECT_LT (spectrumError (re.data(), im.data(), referenceSpectrum (product.data(), 64)), 1e-6);

        // the inverse ignores p and writes all n samples
        plan.inverse (&plan, re.data(), im.data(), y.data(), nullptr);
        // product includes its zero tail, so the comparison covers all 64 outputs and not merely
        // the first 64/p.
        EXPECT_LT (roundTripError (y.data(), product.data(), 64, 64.0), 1e-6);
        kxfft_real_plan_clear (&plan);
    }
}

// Runs each TEST_P above once for each entry of wideSets(), with setName supplying the suffix of
// the test name.
INSTANTIATE_TEST_SUITE_P (Sets, WideKernels, ::testing::ValuesIn (wideSets()), setName);

// ---- the wider sets against each other ------------------------------------------------------------

TEST (KxfftWideKernels, Avx2AndAvx512GiveTheSameBits)
{
    // Same operations in the same order: identical results for every member, the 64-point
    // forward in its class-1 form. The SIMDe build stands in for avx512 where the processor
    // lacks it.
    std::vector<FftSet> others;
    // avx2 is the side the others are compared with, so it is left out of the list. Sets this
    // processor cannot run are dropped too, because their kernels are called directly below.
    for (const FftSet& s : wideSets())
        if (s.name != "avx2" && s.runnable())
            others.push_back (s);
    // The AVX2 record is called without any dispatch in between, so the processor level has to be
    // tested here first. With nothing to compare against, the test has no content and is skipped
    // as well.
    if (kx_cpu_level() < 1 || others.empty())
        GTEST_SKIP() << "needs an AVX2 processor (and AVX-512 or the SIMDe build)";
    // The 64-point AVX-512 forward chooses its form by processor class, and class 1 is the form
    // that shares its order of operations with AVX2. Without this line the result would depend on
    // the machine.
    ClassScope cls (1);
    for (int n : kSizes)
        for (const FftSet& s : others)
        {
            SCOPED_TRACE (s.name + ", n = " + std::to_string (n));
            Aligned x (n), a (n), b (n), reA (n / 2 + 1), imA (n / 2 + 1), reB (n / 2 + 1), imB (n / 2 + 1);
            fillRandom (x.data(), n, 3 + n);
            kxfft_avx2_set.forward[sizeIndex (n)] (nullptr, x.data(), reA.data(), imA.data(), nullptr);
            s.wide->forward[sizeIndex (n)] (nullptr, x.data(), reB.data(), imB.data(), nullptr);
            EXPECT_TRUE (sameBits (reA.data(), reB.data(), n / 2 + 1) && sameBits (imA.data(), imB.data(), n / 2 + 1));
            // Both inverses get the same spectrum, the one from AVX2, so a difference in the
            // forwards cannot spill over into this comparison.
            kxfft_avx2_set.inverse[sizeIndex (n)] (nullptr, reA.data(), imA.data(), a.data(), nullptr);
            s.wide->inverse[sizeIndex (n)] (nullptr, reA.data(), imA.data(), b.data(), nullptr);
            EXPECT_TRUE (sameBits (a.data(), b.data(), n));
        }
}

TEST (KxfftWideKernels, EveryProcessorClassFormOfThe64PointForwardIsTheDft)
{
    for (const FftSet& s : wideSets())
    {
        // Sets without a separate 64-point core have no forms to tell apart.
        if (s.forward64Core == nullptr)
            continue;
        if (! s.runnable())
        {
            // Prints and moves on, because GTEST_SKIP would leave the whole test and drop the sets
            // that follow.
            std::printf ("skipping %s: needs a processor of level %d\n", s.name.c_str(), s.needsCpuLevel);
            continue;
        }
        for (int32_t cls : { 0, 1, 2 })
        {
            SCOPED_TRACE (s.name + ", class " + std::to_string (cls));
            // The class is forced before either entry is called and cleared at the end of each
            // pass, so the next pass starts from a cleared class.
            ClassScope scope (cls);
            Aligned x (64), impulse (64), re (33), im (33), re2 (33), im2 (33);
            fillRandom (x.data(), 64, 64 + cls);
            s.forward64Core (x.data(), re.data(), im.data());
            EXPECT_LT (spectrumError (re.data(), im.data(), referenceSpectrum (x.data(), 64)), 1e-6);
            // the multiplying entry and the plain entry reach the same form
            s.wide->forward[2] (nullptr, x.data(), re2.data(), im2.data(), nullptr);
            EXPECT_TRUE (sameBits (re.data(), re2.data(), 33) && sameBits (im.data(), im2.data(), 33));
            impulse[0] = 1.0f;
            s.forward64Core (impulse.data(), re.data(), im.data());
            for (int k = 0; k <= 32; ++k)
                ASSERT_TRUE (re[k] == 1.0f && im[k] == 0.0f) << k;
        }
    }
}

// ---- processor class ------------------------------------------------------------------------------

namespace
{
// The words stand in reading order, which CPUID delivers in ebx, edx and ecx. Each is
// little-endian: 0x68747541 is the bytes 41 75 74 68, "Auth".
constexpr uint32_t kAmd[3] = { 0x68747541u, 0x69746E65u, 0x444D4163u };   // "Auth" "enti" "cAMD"
constexpr uint32_t kIntel[3] = { 0x756E6547u, 0x49656E69u, 0x6C65746Eu }; // "Genu" "ineI" "ntel"

// leaf 1 eax of a family >= 15 processor: base family 15, extended family and model
uint32_t version (uint32_t family, uint32_t extModel)
{
    return (15u << 8) | ((family - 15u) << 20) | (extModel << 16);
}

// State behind the fake CPUID function, reached through the probe's context pointer. A test may
// change the fields between calls to imitate another processor, and queries counts the calls,
// which reveals whether an answer was detected or remembered.
struct FakeCpu
{
    uint32_t maxLeaf;
    const uint32_t* vendor;
    uint32_t version;
    int queries = 0;
};

// Answers leaf 0 with the highest leaf and the vendor, and leaf 1 with the version if that leaf
// exists. Other leaves read as zeros, and the subleaf is ignored.
void fakeCpuid (void* ctx, uint32_t leaf, uint32_t, kx_cpu_regs* out)
{
    auto* cpu = static_cast<FakeCpu*> (ctx);
    ++cpu->queries;
    *out = kx_cpu_regs { 0, 0, 0, 0 };
    // The registers are filled in the order eax, ebx, ecx, edx, so the vendor's third word comes
    // before its second.
    if (leaf == 0)
        *out = kx_cpu_regs { cpu->maxLeaf, cpu->vendor[0], cpu->vendor[2], cpu->vendor[1] };
    else if (leaf == 1 && cpu->maxLeaf >= 1)
        out->eax = cpu->version;
}

// The probe takes both functions. The class tests get their expected answers with 0 here, so the
// class does not depend on this value.
uint64_t fakeXgetbv (void*) { return 0; }
} // namespace

TEST (KxfftProcessorClass, FromVendorFamilyAndModel)
{
    struct Case { uint32_t maxLeaf; const uint32_t* vendor; uint32_t version; int32_t cls; };
    // The first row has a version that would give class 1, yet the missing leaf 1 makes it 0. In
    // the row with base family 15 and extended family 0, the extended model is 6 and the class is
    // still 2, so the model counts for family 1Ah and not for AMD in general.
    const Case cases[] = {
        { 0, kAmd, version (0x19, 1), 0 },      // no identification
        { 0x10, kIntel, 0x000806F8u, 0 },       // not AMD
        { 0x10, kAmd, version (0x19, 1), 1 },   // family 19h
        { 0x10, kAmd, version (0x1A, 2), 1 },   // family 1Ah, extended model 2 or 6
        { 0x10, kAmd, version (0x1A, 6), 1 },
        { 0x10, kAmd, version (0x1A, 0), 2 },   // other 1Ah models
        { 0x10, kAmd, version (0x1A, 4), 2 },
        { 0x10, kAmd, version (0x17, 3), 2 },   // other AMD families
        { 0x10, kAmd, 0x00000F00u | (0x6u << 16), 2 }, // base family 15, extended family 0
        { 0x10, kAmd, 0x00000610u, 2 },         // base family 6 (extended family ignored)
    };
    for (const Case& c : cases)
        EXPECT_EQ (kxfft_cpu_class_from_regs (c.maxLeaf, c.vendor[0], c.vendor[1], c.vendor[2], c.version), c.cls)
            << std::hex << c.version;
}

TEST (KxfftProcessorClass, DetectedOnceThroughTheSharedProbe)
{
    FakeCpu cpu { 0x10, kAmd, version (0x1A, 6) };
    const kx_cpu_probe probe { fakeCpuid, fakeXgetbv, &cpu };
    kx_cpu_set_probe (&probe);
    // An earlier test may have left a detected class behind. Clearing it after the probe is
    // installed makes the next query go through the fake.
    kxfft_cpu_class_set (-1);
    EXPECT_EQ (kxfft_cpu_class_get(), 1);
    const int queries = cpu.queries;
    // Detection with this version would give 2, so the answer 1 and the unchanged query count
    // together show that the stored class was used.
    cpu.version = version (0x1A, 0);   // a stored class stays
    EXPECT_EQ (kxfft_cpu_class_get(), 1);
    EXPECT_EQ (cpu.queries, queries);
    kxfft_cpu_class_set (-1);          // until the seam clears it
    EXPECT_EQ (kxfft_cpu_class_get(), 2);
    cpu.vendor = kIntel;
    kxfft_cpu_class_set (-1);
    EXPECT_EQ (kxfft_cpu_class_get(), 0);
    // The probe refers to locals of this test and must be withdrawn before they go. Clearing the
    // class as well keeps the 0 found for the fake processor from reaching later tests.
    kx_cpu_set_probe (nullptr);
    kxfft_cpu_class_set (-1);
}

// ---- planner ---------------------------------------------------------------------------------------

TEST (KxfftWidePlanner, InstallsFixedKernelsRadixRouteOrLargePlan)
{
    // kind and fixed describe the expected route. Sizes from 128 up are handled by the branches
    // that end in continue; the checks at the bottom see just 16, 32 and 64 points.
    struct Case { int n, p; uint32_t kind; bool fixed; };
    const Case cases[] = { { 16, 1, KXFFT_KIND_FIXED, true },   { 32, 1, KXFFT_KIND_FIXED, true },
                           { 64, 1, KXFFT_KIND_FIXED, true },   { 64, 2, KXFFT_KIND_RADIX, false },
                           { 128, 1, KXFFT_KIND_RADIX, false }, { 128, 4, KXFFT_KIND_LARGE, false },
                           { 256, 1, KXFFT_KIND_RADIX, false }, { 256, 8, KXFFT_KIND_LARGE, false },
                           { 4096, 1, KXFFT_KIND_RADIX, false }, { 4096, 4, KXFFT_KIND_LARGE, false },
                           { 8192, 1, KXFFT_KIND_LARGE, false } };
    // Plans are built and their pointers compared, but no transform is run, so both sets can be
    // examined on a processor that lacks them.
    for (const auto* set : { &kxfft_avx2_set, &kxfft_avx512_set })
        for (const Case& c : cases)
        {
            SCOPED_TRACE ("n = " + std::to_string (c.n) + ", p = " + std::to_string (c.p));
            // Declared without an initialiser, so the planner itself has to put the members
            // checked below into a defined state, including the zeros and nulls of the parts a
            // route does not use.
            kxfft_real_plan plan;
            ASSERT_EQ (kxfft_wide_real_plan_init (&plan, c.n, c.p, set), 0);
            if (c.n >= 128 && c.kind == KXFFT_KIND_RADIX)
            {
                // 128 .. 4096 points without padding: the eight-lane route written out for the size,
                // on the radix plan of 8 lanes (pass tables of n/8 points)
                int i = 0;
                // Finds the slot of the size in the lane arrays: 0 for 128, 1 for 256 and 5 for
                // 4096.
                while ((128 << i) < c.n)
                    ++i;
                EXPECT_EQ (plan.kind, (uint32_t) KXFFT_KIND_RADIX);
                EXPECT_EQ (plan.forward, set->lanes_forward[i]);
                EXPECT_EQ (plan.inverse, set->lanes_inverse[i]);
                EXPECT_EQ (plan.radix.n, c.n);
                EXPECT_EQ (plan.radix.lanes, 8);
                EXPECT_EQ (plan.radix.fwd_table.length, c.n / 8);
                // 15 entries at 128 points, 22 at 256 and 232 at 4096.
                EXPECT_EQ (plan.radix.lane_twiddles.size, 7 * (c.n / 128) + 8);
                EXPECT_EQ (plan.large_a.n, 0);
                EXPECT_EQ (plan.large_b.n, 0);
                kxfft_real_plan_clear (&plan);
                continue;
            }
            if (set == &kxfft_avx2_set && c.n >= 128)
            {
                // AVX2 from 128 points otherwise: the large plan B on its general roads
                EXPECT_EQ (plan.kind, (uint32_t) KXFFT_KIND_LARGE);
                EXPECT_EQ (plan.forward, kxfft_avx2_large_forward);
                EXPECT_EQ (plan.inverse, kxfft_avx2_large_inverse);
                EXPECT_EQ (plan.large_b.n, c.n);
                // Samples are counted in pairs, and padding shortens the input: 128 points with p
                // = 4 gives 16 pairs, 8192 without padding gives 4096.
                EXPECT_EQ (plan.large_b.input_pairs, c.n / 2 / c.p);
                EXPECT_EQ (plan.radix.scratch.data, nullptr);
                kxfft_real_plan_clear (&plan);
                continue;
            }
            // The layout rule is asked directly instead of repeating its size limits here. The
            // cases it does not assign to plan A fall through to the plan B checks.
            if (set == &kxfft_avx512_set && c.n >= 128 && kxfft_avx512_large_layout (c.n, c.p, nullptr) == 'A')
            {
                // AVX-512 where the layout rule says so: plan A with the native build's members
                EXPECT_EQ (plan.kind, (uint32_t) KXFFT_KIND_LARGE);
                EXPECT_EQ (plan.forward, kxfft_avx512_large.forward_entry);
                EXPECT_EQ (plan.inverse, kxfft_avx512_large.inverse_entry);
                EXPECT_EQ (plan.large_a.n, c.n);
                EXPECT_EQ (plan.large_a.input_pairs, c.n / 2 / c.p);
                kxfft_real_plan_clear (&plan);
                continue;
            }
            if (set == &kxfft_avx512_set && c.n >= 128)
            {
                // AVX-512 at 128 and 256 points with padding: plan B on the blocked pass plan, the native build's members
                const kxfft_avx512_blocked_set& b = *kxfft_avx512_large.plan_b;
                EXPECT_EQ (plan.kind, (uint32_t) KXFFT_KIND_LARGE);
                EXPECT_EQ (plan.forward, b.forward_entry);
                EXPECT_EQ (plan.inverse, b.inverse_entry);
                EXPECT_EQ (plan.large_b.n, c.n);
                EXPECT_EQ (plan.large_b.input_pairs, c.n / 2 / c.p);
                EXPECT_EQ (plan.large_b.pass.first_factor, 8);
                // The two factors multiply to n/2: 8 times 8 is 64 for 128 points, 8 times 16 is
                // 128 for 256.
                EXPECT_EQ (plan.large_b.pass.second_factor, c.n / 16);
                EXPECT_EQ (plan.large_b.pass.parity, 1);
                EXPECT_EQ (plan.large_b.pass.second_step, c.n == 128 ? b.last_m8 : b.last_m16);
                // The comparison serves as the index: 0 for 128 points, 1 for 256.
                EXPECT_EQ (plan.large_b.fused_passes.last_pass, b.last_real[c.n == 256][0]);
                EXPECT_EQ (plan.large_a.pass.first_step, nullptr);
                EXPECT_EQ (plan.radix.scratch.data, nullptr);
                kxfft_real_plan_clear (&plan);
                continue;
            }
            EXPECT_EQ (plan.kind, c.kind);
            EXPECT_EQ (plan.property, 16u);
            if (c.fixed)
            {
                EXPECT_EQ (plan.forward, set->forward[sizeIndex (c.n)]);
                EXPECT_EQ (plan.inverse, set->inverse[sizeIndex (c.n)]);
                EXPECT_EQ (plan.radix.scratch.data, nullptr);   // the fixed kernels read no plan
            }
            else if (c.n == 64)
            {
                EXPECT_EQ (plan.forward, set->radix_forward);
                // Four values of q with three of t make 12 twiddles, and the inverse has as many.
                EXPECT_EQ (plan.radix.fwd_twiddles.size, 12);
                EXPECT_EQ (plan.radix.inv_twiddles.size, 12);
                EXPECT_EQ (plan.radix.lane_twiddles.size, 9);
                // compact twiddles of the fused routine: exp(-2 pi i t q/16), the inverse their conjugates
                const auto* f = static_cast<const kxfft_twiddle*> (plan.radix.fwd_twiddles.data);
                const auto* i = static_cast<const kxfft_twiddle*> (plan.radix.inv_twiddles.data);
                for (int q = 0; q < 4; ++q)
                    for (int t = 1; t <= 3; ++t)
                    {
                        // Packs t = 1 to 3 for each q, leaving out t = 0, whose factor is always
                        // 1. For q = 2 and t = 3, e is 8 and the angle is -2 pi 6/16, or -0.75 pi.
                        const int e = 3 * q + t - 1;
                        const double a = -2.0 * M_PI * t * q / 16.0;
                        // 6e-8 is about the spacing of floats just below 1, so the table must be
                        // correct to nearly the last bit.
                        EXPECT_NEAR (f[e].cos, std::cos (a), 6e-8) << e;
                        EXPECT_NEAR (f[e].sin, std::sin (a), 6e-8) << e;
                        // The conjugates are compared exactly: the inverse table must match the
                        // forward one with the sign of the sine flipped, not merely lie near it.
                        EXPECT_EQ (i[e].cos, f[e].cos);
                        EXPECT_EQ (i[e].sin, -f[e].sin);
                    }
            }
// Reached by the fixed and the 64-point radix plans; the branches above clear their plan before
// they continue.
kxfft_real_plan_clear (&plan);
        }
}

TEST (KxfftWidePlanner, BatchSixtyFourByTwoThroughTheInterfaceOnAvx2)
{
    if (kx_cpu_level() < 1)
        GTEST_SKIP() << "needs an AVX2 processor; this one is level " << kx_cpu_level();
    IsaScope isa ("avx2");
    ASSERT_STREQ (kxfft_isa_name(), "avx2");
    RealPtr h (kxfft_real_create_batch (64, 2));
    ASSERT_NE (h, nullptr);
    // Looks inside the handle to show that the interface chose the radix route, which the accuracy
    // check below could not tell from another correct route.
    EXPECT_EQ (h->forward, kxfft_avx2_radix_forward);
    testutil::GuardedFloats in (32);   // sample 32 lies on an inaccessible page
    fillRandom (in.data(), 32, 64);
    // The last 32 samples of full must be zero from construction, as just the first half is copied
    // in.
    Aligned full (64), re (33), im (33);
    std::memcpy (full.data(), in.data(), 32 * sizeof (float));
    kxfft_real_forward (h.get(), in.data(), re.data(), im.data(), nullptr);
    EXPECT_LT (spectrumError (re.data(), im.data(), referenceSpectrum (full.data(), 64)), 1e-6);
}
