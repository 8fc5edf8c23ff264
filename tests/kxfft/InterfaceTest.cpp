// KXFFT's public interface: versions, which sizes create a handle, the instruction-set choice
// (by name, and by "KXFFT_ISA" in fresh child processes), and the vector helpers.
#include "KxfftTestUtil.h"
#include "kxfft/src/kxfft_plan.h"
#include "kxrt/kxrt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace kxfft_test;

// Calls the public functions and looks inside the handles they return to see which kernel table
// and plan each creation bound. The instruction-set choice is state shared by the whole process:
// it steers later creations and the vector helpers, while a handle keeps the table it was created
// with. The test that selects sets by name therefore holds an IsaScope, and the tests that need a
// process without a choice run in death-test children. The other checks must hold whichever set is
// current.
TEST (KxfftInterface, VersionAndRevision)
{
    EXPECT_EQ (kxfft_interface_revision(), 17);
    EXPECT_STREQ (kxfft_version(), "1.1.0");
}

TEST (KxfftInterface, CreationAcceptsExactlyTheSupportedSizes)
{
    struct Case { long n, batch; bool ok; };
    // Accepted rows with a batch above 1 keep n / batch at 32 or more: 64 / 2 = 32 passes, 32 / 2
    // = 16 does not. That quotient is not the only limit, since 1024 / 32 is also 32 and is
    // refused. 0x80000000 is a power of two yet refused, and 0xFFFFFFF0 is the bit pattern of -16
    // in 32 bits.
    const Case cases[] = {
        // kxfft_real_create (batch -1 marks it)
        { 16, -1, true }, { 32, -1, true }, { 1 << 20, -1, true },
        { 8, -1, false }, { 24, -1, false }, { 0, -1, false }, { -16, -1, false }, { 1000, -1, false },
        // kxfft_real_create_batch
        { 16, 1, true }, { 64, 2, true }, { 1024, 16, true }, { 512, 16, true },
        { 32, 2, false }, { 16, 2, false }, { 1024, 3, false }, { 1024, 0, false }, { 1024, 32, false },
        { 8, 1, false }, { 48, 1, false }, { (long) 0x80000000u, 1, false }, { (long) 0xFFFFFFF0u, 1, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE ("n = " + std::to_string (c.n) + ", batch = " + std::to_string (c.batch));
        // Only a negative batch selects the plain creator, so the row with batch 0 reaches the
        // batch creator and tests its refusal.
        RealPtr h (c.batch < 0 ? kxfft_real_create ((int) c.n) : kxfft_real_create_batch ((unsigned) c.n, (unsigned) c.batch));
        EXPECT_EQ (h != nullptr, c.ok);
        if (h != nullptr)
        {
            EXPECT_EQ (kxfft_real_property (h.get()), 16u);
            EXPECT_EQ (h->n, (uint64_t) c.n);
            EXPECT_EQ (h->plan->batch, c.batch < 0 ? 1 : (int) c.batch);
        }
    }
    kxfft_real_destroy (nullptr);
    EXPECT_EQ (kxfft_real_property (nullptr), 0u);
}

TEST (KxfftInterface, ComplexAndCosineHandlesForEveryPowerOfTwo)
{
    // 8 is a power of two but below the minimum of 16; 24 and 1000 are large enough but not powers
    // of two.
    for (int n : { 8, 24, 0, -16, 1000 })
    {
        EXPECT_EQ (kxfft_complex_create (n), nullptr) << n;
        EXPECT_EQ (kxfft_cos_create (n), nullptr) << n;
    }
    for (int n : { 16, 32, 64, 1 << 20 })
    {
        ComplexPtr h (kxfft_complex_create (n));
        ASSERT_NE (h, nullptr) << n;
        EXPECT_NE (h->plan, nullptr);
        EXPECT_NE (h->forward, nullptr);
        EXPECT_NE (h->inverse, nullptr);
        EXPECT_STREQ (h->ops->header.isa_name, kxfft_isa_name());

        // A raw pointer, so the destroy at the end of the loop body is what frees it; the ASSERT
        // can leave early only when there is nothing to free.
        kxfft_cos* c = kxfft_cos_create (n);
        ASSERT_NE (c, nullptr) << n;
        EXPECT_NE (c->plan, nullptr);
        EXPECT_NE (c->execute, nullptr);
        EXPECT_EQ (kxfft_cos_property (c), 16u);
        EXPECT_EQ (c->n, (uint64_t) n);
        EXPECT_STREQ (c->ops->header.isa_name, kxfft_isa_name());
        kxfft_cos_destroy (c);
    }
    kxfft_complex_destroy (nullptr);
    kxfft_cos_destroy (nullptr);
    EXPECT_EQ (kxfft_cos_property (nullptr), 0u);
}

TEST (KxfftInterface, SelectionByNameKeepsExistingHandles)
{
    // Declared before the handles, so it is destroyed after them, once every selection in this
    // test is done.
    IsaScope restore (nullptr);
    EXPECT_EQ (kxfft_select_isa ("sse2"), 0);
    EXPECT_STREQ (kxfft_isa_name(), "sse2");
    RealPtr built (kxfft_real_create (1024));
    ASSERT_NE (built, nullptr);
    // Compares table addresses, which is stricter than comparing set names.
    EXPECT_EQ (built->ops, kxfft_sse2_ops());

    // a misspelt name changes nothing
    EXPECT_EQ (kxfft_select_isa ("SSE2"), 1);
    // The selection is still sse2 from above, so the name check below shows whether a refused call
    // altered it.
    EXPECT_EQ (kxfft_select_isa ("avx3"), 1);
    EXPECT_EQ (kxfft_select_isa (""), 1);
    EXPECT_STREQ (kxfft_isa_name(), "sse2");

    // a set the processor lacks falls back to the nearest lower one
    EXPECT_EQ (kxfft_select_isa ("avx512"), 0);
    // Falling back still returns 0, so only kxfft_isa_name tells which set was taken; the expected
    // name comes from the processor to let the test run on any level.
    const char* expect = kx_isa_name_for_level (kx_cpu_level());
    EXPECT_STREQ (kxfft_isa_name(), expect);
    RealPtr later (kxfft_real_create (1024));
    ASSERT_NE (later, nullptr);
    EXPECT_STREQ (later->ops->header.isa_name, expect);
    EXPECT_EQ (built->ops, kxfft_sse2_ops()); // the earlier handle keeps its table
}

TEST (KxfftInterface, ChooseUptoIsThePureChoiceRule)
{
    // Arguments are the highest level available, the baseline preference and an optional name;
    // results are 0 for sse2, 1 for avx2 and 2 for avx512. Passing the level in lets every case
    // run on any processor.
    EXPECT_EQ (kxfft_choose_isa_upto (2, 0, nullptr), 2);
    EXPECT_EQ (kxfft_choose_isa_upto (1, 0, nullptr), 1);
    EXPECT_EQ (kxfft_choose_isa_upto (0, 0, nullptr), 0);
    EXPECT_EQ (kxfft_choose_isa_upto (2, 1, nullptr), 0);      // prefer baseline
    EXPECT_EQ (kxfft_choose_isa_upto (2, 1, "avx2"), 1);       // a name wins over the preference
    EXPECT_EQ (kxfft_choose_isa_upto (1, 0, "avx512"), 1);     // nearest lower available
    EXPECT_EQ (kxfft_choose_isa_upto (0, 0, "avx512"), 0);
    EXPECT_EQ (kxfft_choose_isa_upto (2, 0, "bogus"), 2);      // unknown names are ignored
    EXPECT_EQ (kxfft_choose_isa_upto (-1, 0, nullptr), 0);
}

// ---- the lazy choice in fresh processes --------------------------------------------------------
// Each death test runs in a re-executed copy of this program, where no choice is made yet; the
// child exits with the index of the set its first creation used.
namespace
{
int indexOf (const char* name)
{
    if (std::strcmp (name, "sse2") == 0)
        return 0;
    if (std::strcmp (name, "avx2") == 0)
        return 1;
    if (std::strcmp (name, "avx512") == 0)
        return 2;
    // Outside 0 to 2, so an unknown name can't match an expected exit code.
    return 9;
}

[[noreturn]] void exitWithFirstChoice (const char* env)
{
    // The variable must be settled before the first creation, which reads it. Null removes it, so
    // a value inherited from the parent's environment can't steer the automatic case.
    if (env != nullptr)
        setenv ("KXFFT_ISA", env, 1);
    else
        unsetenv ("KXFFT_ISA");
    if (kx_load_selected (&kxfft_selector) != 0)
        std::_Exit (20); // a choice was made before the first call
    kxfft_real* h = kxfft_real_create (256);
    if (h == nullptr)
        std::_Exit (21);
    const int index = indexOf (h->ops->header.isa_name);
    kxfft_real_destroy (h);
    // _Exit runs no destructors or atexit handlers, hence the explicit destroy above.
    std::_Exit (index);
}
} // namespace

TEST (KxfftInterfaceDeathTest, EnvironmentChoosesTheSetOfTheFirstCreation)
{
    // The re-executed child runs these lines too before reaching its own EXPECT_EXIT, so nothing
    // here may trigger KXFFT's choice, or the child exits with 20.
    const int level = kx_cpu_level();
    const int automatic = level >= 2 ? 2 : level >= 1 ? 1 : 0;
    EXPECT_EXIT (exitWithFirstChoice (nullptr), ::testing::ExitedWithCode (automatic), "");
    EXPECT_EXIT (exitWithFirstChoice ("sse2"), ::testing::ExitedWithCode (0), "");
    EXPECT_EXIT (exitWithFirstChoice ("avx2"), ::testing::ExitedWithCode (level >= 1 ? 1 : 0), "");
    EXPECT_EXIT (exitWithFirstChoice ("avx512"), ::testing::ExitedWithCode (automatic), "");
    // Names are case-sensitive here as well, but a bad one in the environment is ignored, where
    // kxfft_select_isa returns 1.
    EXPECT_EXIT (exitWithFirstChoice ("Avx2"), ::testing::ExitedWithCode (automatic), "");
    EXPECT_EXIT (exitWithFirstChoice (""), ::testing::ExitedWithCode (automatic), "");
}

// ---- vector helpers ---------------------------------------------------------------------------------

TEST (KxfftInterface, VectorHelpers)
{
    const float pi = 3.14159274f;
    const float inf = INFINITY, nan = NAN;
    struct Case { float re, im, phase; };
    const Case special[] = {
        { -0.0f, 0.0f, pi }, { -0.0f, -0.0f, -pi }, { inf, inf, 0.785398185f }, { -inf, -inf, -2.3561945f },
        { 0.0f, 0.0f, 0.0f }, { 1.0f, 0.0f, 0.0f }, { -1.0f, 0.0f, pi }, { 0.0f, 2.0f, 1.57079637f },
        { inf, 1.0f, 0.0f }, { -inf, -1.0f, -pi },
    };
    for (const Case& c : special)
    {
        float mag, phase;
        kxfft_cart_to_polar (&c.re, &c.im, &mag, &phase, 1, 0);
        EXPECT_EQ (phase, c.phase) << c.re << ", " << c.im;
        // 0.0f == -0.0f holds, so the sign needs its own check.
        EXPECT_EQ (std::signbit (phase), std::signbit (c.phase)) << c.re << ", " << c.im;
    }
    {
        const float re = 0.0f, im = nan;
        float mag, phase;
        kxfft_cart_to_polar (&re, &im, &mag, &phase, 1, 0);
        // A NaN compares unequal even to itself, so the result is checked by its bits.
        uint32_t bits;
        std::memcpy (&bits, &phase, 4);
        EXPECT_EQ (bits, 0x7FC00000u);
    }
    // finite inputs: both forms agree and match atan2 within a few ulps
    std::vector<float> re (33), im (33), mag (33), fastPhase (33), phase (33);
    // 33 is one more than a multiple of 4, 8 and 16, so one element is left over at each of these
    // vector widths.
    fillRandom (re.data(), re.size(), 1);
    fillRandom (im.data(), im.size(), 2);
    re[0] = 3.0f;
    im[0] = 4.0f;
    kxfft_cart_to_polar (re.data(), im.data(), mag.data(), phase.data(), re.size(), 0);
    kxfft_cart_to_polar (re.data(), im.data(), mag.data(), fastPhase.data(), re.size(), 1);
    EXPECT_NEAR (mag[0], 5.0f, 1e-6);
    EXPECT_NEAR (phase[0], 0.927295f, 3e-7);
    for (size_t i = 0; i < re.size(); ++i)
    {
        EXPECT_EQ (phase[i], fastPhase[i]) << i;
        EXPECT_NEAR (phase[i], std::atan2 (im[i], re[i]), 5e-7) << i;
    }

    std::vector<float> x = { 0.0f, -0.0f, 1.57079637f, 1.0f, -2.5f, 100.0f, -1000.0f }, c (x.size()), s (x.size());
    kxfft_sincos (x.data(), c.data(), s.data(), x.size());
    EXPECT_EQ (c[0], 1.0f);
    // This comparison would also accept -0.0f; the next line checks that sine keeps the sign of a
    // negative zero.
    EXPECT_EQ (s[0], 0.0f);
    EXPECT_TRUE (std::signbit (s[1]));
    // 1.57079637f lies slightly above pi/2, so its cosine is about -4.4e-8 and not exactly zero.
    EXPECT_NEAR (c[2], 0.0f, 1e-7);
    EXPECT_EQ (s[2], 1.0f);
    for (size_t i = 0; i < x.size(); ++i)
    {
        EXPECT_NEAR (c[i], std::cos ((double) x[i]), 2e-7) << x[i];
        EXPECT_NEAR (s[i], std::sin ((double) x[i]), 2e-7) << x[i];
    }
    std::vector<float> mags = { 2.0f, 3.0f }, phases = { 0.5f, -1.0f }, outRe (2), outIm (2);
    kxfft_polar_to_cart (mags.data(), phases.data(), outRe.data(), outIm.data(), 2);
    EXPECT_NEAR (outRe[1], 3.0 * std::cos (-1.0), 1e-6);
    EXPECT_NEAR (outIm[1], 3.0 * std::sin (-1.0), 1e-6);

    // interleave and deinterleave move bit patterns, NaN payloads included
    std::vector<float> a (17), b (17), inter (34), a2 (17), b2 (17);
    for (size_t i = 0; i < a.size(); ++i)
    {
        // Both patterns have the quiet bit clear and a nonzero payload, making them signalling
        // NaNs. Adding i gives each element its own bits, so a misplaced one shows; memcpy avoids
        // a float conversion that could change them.
        const uint32_t pa = 0x7FA00000u + (uint32_t) i, pb = 0xFF800001u + (uint32_t) i;
        std::memcpy (&a[i], &pa, 4);
        std::memcpy (&b[i], &pb, 4);
    }
    kxfft_interleave (a.data(), b.data(), inter.data(), a.size());
    kxfft_deinterleave (inter.data(), a2.data(), b2.data(), a.size());
    EXPECT_EQ (0, std::memcmp (a.data(), a2.data(), a.size() * 4));
    EXPECT_EQ (0, std::memcmp (b.data(), b2.data(), b.size() * 4));
    // The round trip would also pass if both functions shared a wrong layout; this pins b[0] to
    // the slot right after a[0].
    EXPECT_EQ (0, std::memcmp (&inter[1], &b[0], 4));
}
