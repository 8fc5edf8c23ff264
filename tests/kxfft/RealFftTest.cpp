// The real FFT through the public interface: accuracy against a double-precision DFT on every
// instruction set this machine offers, round trips, padding factors (with guard pages), the
// multiplier, and what the transforms read and write.
#include "KxfftTestUtil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

using namespace kxfft_test;

namespace
{
// Spectrum buffers for a real signal of n samples: bins 0 to n/2, so n = 16 needs 9 floats in each
// array. The bins above n/2 are conjugates of those below and are not stored.
struct Transformed
{
    Aligned re, im;
    explicit Transformed (size_t n) : re (n / 2 + 1), im (n / 2 + 1) {}
};

// Forward accuracy within 1e-6 log2(n) relative RMS, and inverse(forward(x)) = n x within 1e-5.
void checkSize (size_t n, unsigned seed)
{
    SCOPED_TRACE ("n = " + std::to_string (n) + " on " + kxfft_isa_name());
    RealPtr h (kxfft_real_create ((int) n));
    ASSERT_NE (h, nullptr);
    Aligned x (n), y (n);
    fillRandom (x.data(), n, seed);
    Transformed s (n);
    kxfft_real_forward (h.get(), x.data(), s.re.data(), s.im.data(), nullptr);

    // The bound grows with the number of halvings of n: 16 points may err by 4e-6, 2^20 points by
    // 2e-5.
    const double tol = 1e-6 * std::log2 ((double) n);
    EXPECT_LT (spectrumError (s.re.data(), s.im.data(), referenceSpectrum (x.data(), n)), tol);
    EXPECT_EQ (s.im[0], 0.0f);
    EXPECT_EQ (s.im[n / 2], 0.0f);
    // The two zero checks above would also pass for -0.0f, since it compares equal to 0.0f. This
    // line demands the positive zero at both ends.
    EXPECT_FALSE (std::signbit (s.im[0]) || std::signbit (s.im[n / 2]));

    // Neither direction scales its result, so y holds n times x, and n is handed to the error
    // helper as the expected gain.
    kxfft_real_inverse (h.get(), s.re.data(), s.im.data(), y.data(), nullptr);
    EXPECT_LT (roundTripError (y.data(), x.data(), n, (double) n), 1e-5);
}
} // namespace

TEST (KxfftRealFft, BaselineMatchesDftForEveryPowerOfTwoTo2Pow20)
{
    // The set is forced before any handle is created, and the assertion on the name proves that
    // the choice took effect; otherwise the loop could measure some other set.
    IsaScope isa ("sse2");
    ASSERT_STREQ (kxfft_isa_name(), "sse2");
    // The sizes run from 2^4 to 2^20, 17 in all. The size doubles as the seed, so a failing size
    // can be repeated with the same samples.
    for (size_t n = 16; n <= (size_t (1) << 20); n *= 2)
        checkSize (n, (unsigned) n);
}

TEST (KxfftRealFft, EverySizeMatchesDftOnEachWiderSet)
{
    // On avx2 and avx512 every size runs on the set's own plans: 16, 32 and 64 points on the fixed
    // kernels, larger sizes on the large plans (avx512: plan B at 128 and 256 points, plan A from
    // 512); a set the processor lacks falls back to a lower one.
    for (const char* isa : { "avx2", "avx512" })
    {
        // Scoped to one pass of the loop, so it is destroyed before the next set is chosen. The
        // name is not asserted because a fallback to a lower set is accepted here; the trace in
        // checkSize shows which set really ran.
        IsaScope scope (isa);
        for (size_t n = 16; n <= 65536; n *= 2)
            checkSize (n, (unsigned) n + 7);
    }
}

TEST (KxfftRealFft, PaddingFactorEqualsZeroPaddedTransformAndNeverReadsThePadding)
{
    IsaScope isa ("sse2");
    struct Case { unsigned n, p; };
    // The factors 2, 4, 8 and 16 are spread over small and large sizes. The sample count n/p is 32
    // in the first four cases and reaches 2048 in the last two.
    for (const Case c : { Case { 64, 2 }, Case { 128, 4 }, Case { 256, 8 }, Case { 512, 16 }, Case { 1024, 2 },
                          Case { 2048, 16 }, Case { 4096, 8 }, Case { 8192, 4 }, Case { 32768, 16 } })
    {
        SCOPED_TRACE ("n = " + std::to_string (c.n) + ", p = " + std::to_string (c.p));
        RealPtr padded (kxfft_real_create_batch (c.n, c.p));
        RealPtr plain (kxfft_real_create ((int) c.n));
        ASSERT_NE (padded, nullptr);
        ASSERT_NE (plain, nullptr);
        const size_t used = c.n / c.p;

        // input and multiplier end at an inaccessible page: reading past n/p faults
        testutil::GuardedFloats in (used), mul (used);
        fillRandom (in.data(), used, c.n + c.p);
        // The multiplier cycles through 0.5, 0.75 and 1.0, which float holds exactly, so
        // neighbouring samples get different gains and a shifted or skipped multiplier shows up.
        for (size_t i = 0; i < used; ++i)
            mul.data()[i] = 0.5f + 0.25f * (float) (i % 3);
        // Just the first n/p entries are filled below. The rest must be zero from construction,
        // because these arrays stand for the explicitly padded signal.
        Aligned full (c.n), fullMul (c.n);
        for (size_t i = 0; i < used; ++i)
        {
            full[i] = in.data()[i];
            fullMul[i] = mul.data()[i];
        }

        Transformed a (c.n), b (c.n);
        kxfft_real_forward (padded.get(), in.data(), a.re.data(), a.im.data(), nullptr);
        kxfft_real_forward (plain.get(), full.data(), b.re.data(), b.im.data(), nullptr);
        EXPECT_LT (spectrumError (a.re.data(), a.im.data(), referenceSpectrum (full.data(), c.n)),
                   1e-6 * std::log2 ((double) c.n));
        for (size_t k = 0; k <= c.n / 2; ++k)
        {
            // The padded and the plain plan may round differently, so bits are not compared. Bins
            // of a random signal grow with the square root of its sample count, and the bound
            // follows: about 5.7e-4 for 32 samples, 4.5e-3 for 2048.
            ASSERT_NEAR (a.re[k], b.re[k], 1e-4 * std::sqrt ((double) used)) << "bin " << k;
            ASSERT_NEAR (a.im[k], b.im[k], 1e-4 * std::sqrt ((double) used)) << "bin " << k;
        }

        // with a multiplier (also only n/p read)
        kxfft_real_forward (padded.get(), in.data(), a.re.data(), a.im.data(), mul.data());
        kxfft_real_forward (plain.get(), full.data(), b.re.data(), b.im.data(), fullMul.data());
        for (size_t k = 0; k <= c.n / 2; ++k)
            ASSERT_NEAR (a.re[k], b.re[k], 1e-4 * std::sqrt ((double) used)) << "bin " << k;

        // the inverse ignores the padding factor
        Aligned y (c.n);
        // b still holds the plain plan's spectrum of the multiplied signal. The padded handle must
        // turn it back into all n samples, including the part beyond n/p, which should come out
        // near zero.
        kxfft_real_inverse (padded.get(), b.re.data(), b.im.data(), y.data(), nullptr);
        Aligned product (c.n);
        for (size_t i = 0; i < c.n; ++i)
            product[i] = full[i] * fullMul[i];
        EXPECT_LT (roundTripError (y.data(), product.data(), c.n, (double) c.n), 1e-5);
    }
}

TEST (KxfftRealFft, MultiplierIsBitExactAgainstSeparateProducts)
{
    IsaScope isa ("sse2");
    for (unsigned n : { 16u, 32u, 64u, 256u, 512u, 2048u })
        for (unsigned p : { 1u, 2u })
        {
            // Padding by 2 is tried from 64 points up; 16 and 32 run with p = 1 alone, which
            // leaves ten combinations.
            if (p == 2 && n < 64)
                continue;
            SCOPED_TRACE ("n = " + std::to_string (n) + ", p = " + std::to_string (p));
            RealPtr h (kxfft_real_create_batch (n, p));
            ASSERT_NE (h, nullptr);
            Aligned x (n), mul (n), ones (n), product (n), y0 (n), y1 (n), y2 (n);
            fillRandom (x.data(), n, n);
            fillRandom (mul.data(), n, n + 1);
            for (unsigned i = 0; i < n; ++i)
            {
                ones[i] = 1.0f;
                // Stored as a float, so the product is rounded once before the transform sees it.
                // The bit comparison below therefore needs the kernel to round its own product the
                // same way; fusing the multiplication into a following addition would change bits.
                product[i] = x[i] * mul[i];
            }
            Transformed a (n), b (n), c (n);
            kxfft_real_forward (h.get(), x.data(), a.re.data(), a.im.data(), mul.data());
            kxfft_real_forward (h.get(), product.data(), b.re.data(), b.im.data(), nullptr);
            // Multiplying by one changes no value but takes the call with a multiplier, so equal
            // bits show that both forms do the same arithmetic afterwards.
            kxfft_real_forward (h.get(), product.data(), c.re.data(), c.im.data(), ones.data());
            EXPECT_EQ (0, std::memcmp (a.re.data(), b.re.data(), (n / 2 + 1) * sizeof (float)));
            EXPECT_EQ (0, std::memcmp (a.im.data(), b.im.data(), (n / 2 + 1) * sizeof (float)));
            EXPECT_EQ (0, std::memcmp (c.re.data(), b.re.data(), (n / 2 + 1) * sizeof (float)));

            kxfft_real_inverse (h.get(), b.re.data(), b.im.data(), y0.data(), mul.data());
            kxfft_real_inverse (h.get(), b.re.data(), b.im.data(), y1.data(), nullptr);
            kxfft_real_inverse (h.get(), b.re.data(), b.im.data(), y2.data(), ones.data());
            for (unsigned i = 0; i < n; ++i)
            {
                // In the inverse the multiplier acts on the finished output: sample i must be the
                // plain result times mul[i], with a single rounding.
                ASSERT_EQ (y0[i], y1[i] * mul[i]) << i;
                ASSERT_EQ (y2[i], y1[i]) << i;
            }
        }
}

TEST (KxfftRealFft, TransformsTouchOnlyTheirOutputsAndAllocateNothing)
{
    IsaScope isa ("sse2");
    for (unsigned n : { 16u, 32u, 64u, 128u, 256u, 512u, 1024u, 4096u })
    {
        SCOPED_TRACE ("n = " + std::to_string (n));
        RealPtr h (kxfft_real_create ((int) n));
        ASSERT_NE (h, nullptr);
        const size_t bins = n / 2 + 1;
        Aligned x (n), copy (n), y (n), yAgain (n);
        fillRandom (x.data(), n, 3 * n);
        std::memcpy (copy.data(), x.data(), n * sizeof (float));

        // spectrum arrays end at a guard page and start 4 bytes off a 16-byte boundary
        testutil::GuardedFloats re (bins), im (bins);
        // With n/2 + 1 floats ending at a page boundary, the start cannot be aligned: for n = 16
        // the array is 36 bytes long and begins 12 bytes past a multiple of 16. The assertion
        // keeps the test from losing that misalignment unnoticed.
        ASSERT_NE (reinterpret_cast<uintptr_t> (re.data()) % 16, 0u);
        long allocations = 0;
        {
            // The counter lives just around the two transforms, after the handle and buffers
            // exist, so that their allocations are not counted. The total is read out before the
            // counter goes.
            testutil::ScopedAllocationCounter counter;
            kxfft_real_forward (h.get(), x.data(), re.data(), im.data(), nullptr);
            kxfft_real_inverse (h.get(), re.data(), im.data(), y.data(), nullptr);
            allocations = counter.allocations();
        }
        EXPECT_EQ (allocations, 0);
        EXPECT_EQ (0, std::memcmp (x.data(), copy.data(), n * sizeof (float)));
        EXPECT_LT (roundTripError (y.data(), x.data(), n, (double) n), 1e-5);

        // the inverse ignores im[0] and im[n/2] and leaves re and im as they were
        std::vector<float> reCopy (re.data(), re.data() + bins), imCopy (im.data(), im.data() + bins);
        // Both entries are zero in the spectrum of a real signal. Overwriting them must not change
        // a single bit of the inverse's output.
        im.data()[0] = 123.0f;
        im.data()[n / 2] = -77.0f;
        imCopy[0] = 123.0f;
        imCopy[n / 2] = -77.0f;
        kxfft_real_inverse (h.get(), re.data(), im.data(), yAgain.data(), nullptr);
        EXPECT_EQ (0, std::memcmp (y.data(), yAgain.data(), n * sizeof (float)));
        EXPECT_EQ (0, std::memcmp (re.data(), reCopy.data(), bins * sizeof (float)));
        EXPECT_EQ (0, std::memcmp (im.data(), imCopy.data(), bins * sizeof (float)));
    }
}

TEST (KxfftRealFft, SimpleSignalsGiveExactSpectra)
{
    IsaScope isa ("sse2");
    for (unsigned n = 16; n <= 4096; n *= 2)
    {
        SCOPED_TRACE ("n = " + std::to_string (n));
        RealPtr h (kxfft_real_create ((int) n));
        ASSERT_NE (h, nullptr);
        Aligned impulse (n), alternating (n), constant (n);
        // The other samples must already be zero from construction. An impulse at sample 0 has the
        // value 1 in all bins.
        impulse[0] = 1.0f;
        for (unsigned t = 0; t < n; ++t)
        {
            alternating[t] = (t & 1) ? -1.0f : 1.0f;
            constant[t] = 0.5f;
        }
        Transformed s (n);
        kxfft_real_forward (h.get(), impulse.data(), s.re.data(), s.im.data(), nullptr);
        for (unsigned k = 0; k <= n / 2; ++k)
        {
            ASSERT_EQ (s.re[k], 1.0f) << k;
            ASSERT_EQ (s.im[k], 0.0f) << k;
        }
        kxfft_real_forward (h.get(), alternating.data(), s.re.data(), s.im.data(), nullptr);
        for (unsigned k = 0; k <= n / 2; ++k)
        {
            // Equality can be demanded because sums of plus and minus one are exact in float at
            // these sizes and the other bins cancel fully. For n = 16, re[8] is 16 and the rest
            // are 0.
            ASSERT_EQ (s.re[k], k == n / 2 ? (float) n : 0.0f) << k;
            ASSERT_EQ (s.im[k], 0.0f) << k;
        }
        kxfft_real_forward (h.get(), constant.data(), s.re.data(), s.im.data(), nullptr);
        for (unsigned k = 0; k <= n / 2; ++k)
        {
            // The constant signal puts its whole sum into bin 0, for example 16 times 0.5 = 8 for
            // n = 16.
            ASSERT_EQ (s.re[k], k == 0 ? 0.5f * (float) n : 0.0f) << k;
            ASSERT_EQ (s.im[k], 0.0f) << k;
        }
    }
}

TEST (KxfftRealFft, SixteenPointKernelTakesAnyAlignment)
{
    IsaScope isa ("sse2");
    RealPtr h (kxfft_real_create (16));
    ASSERT_NE (h, nullptr);
    // Room for six blocks of 32 floats. The five arrays start at offsets 1, 33, 65, 97 and 129 and
    // use at most 16 floats, so they cannot overlap.
    Aligned storage (6 * 32);
    float* x = storage.data() + 1;        // every array 4 bytes off a 16-byte boundary
    float* mul = storage.data() + 33;
    float* re = storage.data() + 65;
    float* im = storage.data() + 97;
    float* y = storage.data() + 129;
    fillRandom (x, 16, 16);
    fillRandom (mul, 16, 17);
    // Aligned twins of the same data. Running the same handle on both must give equal bits, so
    // alignment may affect speed but not the result.
    Aligned xa (16), ma (16), rea (9), ima (9), ya (16);
    std::memcpy (xa.data(), x, 16 * sizeof (float));
    std::memcpy (ma.data(), mul, 16 * sizeof (float));
    kxfft_real_forward (h.get(), x, re, im, mul);
    kxfft_real_forward (h.get(), xa.data(), rea.data(), ima.data(), ma.data());
    EXPECT_EQ (0, std::memcmp (re, rea.data(), 9 * sizeof (float)));
    EXPECT_EQ (0, std::memcmp (im, ima.data(), 9 * sizeof (float)));
    kxfft_real_inverse (h.get(), re, im, y, mul);
    kxfft_real_inverse (h.get(), rea.data(), ima.data(), ya.data(), ma.data());
    EXPECT_EQ (0, std::memcmp (y, ya.data(), 16 * sizeof (float)));
}

TEST (KxfftRealFft, HandlesRunOnSeveralThreadsAtOnce)
{
    // each thread its own handle (a handle's plan holds its scratch); results match one thread's
    constexpr int kThreads = 4;
    constexpr unsigned n = 4096;
    Aligned x (n);
    fillRandom (x.data(), n, 99);
    // No set is forced here, so the reference and the threads' handles all use whichever set is
    // currently selected; bit equality depends on their being the same.
    RealPtr reference (kxfft_real_create ((int) n));
    ASSERT_NE (reference, nullptr);
    Transformed want (n);
    kxfft_real_forward (reference.get(), x.data(), want.re.data(), want.im.data(), nullptr);

    // Starts at -1 so that a thread which gets no handle and returns early fails the final check
    // instead of passing as zero mismatches. The vector has its full size before any thread
    // starts, and each thread writes just its own element, so no lock is needed.
    std::vector<int> mismatches (kThreads, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back ([&, t] {
            RealPtr h (kxfft_real_create ((int) n));
            if (h == nullptr)
                return;
            Transformed got (n);
            int bad = 0;
            // Repeating the transform makes it likely that the threads overlap, so that shared
            // scratch would show as a mismatch.
            for (int round = 0; round < 50; ++round)
            {
                kxfft_real_forward (h.get(), x.data(), got.re.data(), got.im.data(), nullptr);
                bad += std::memcmp (got.re.data(), want.re.data(), (n / 2 + 1) * sizeof (float)) != 0;
            }
            mismatches[t] = bad;
        });
    // All threads must be joined before the counts are read, and before the locals they refer to
    // go out of scope.
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ (mismatches[t], 0) << "thread " << t;
}
