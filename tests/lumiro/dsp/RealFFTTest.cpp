/*
 * Exercises a real FFT on its size bookkeeping, its forward spectrum against a directly computed
 * DFT and the round trip back to the samples, then the aligned buffer on resizing, moving and
 * freeing. forward fills realPart and imagPart, which inverse reads, so the two are called in that
 * order on the same object.
 */
#include "kesh/core/AlignedBuffer.h"
#include "lumiro/dsp/RealFFT.h"
#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

using namespace kesh;

TEST (DspRealFft, SizesScaleBinsAndAlignment)
{
    for (const int n : { 16, 64, 1024, 65536 })
    {
        RealFFT fft (n);
        ASSERT_TRUE (fft.isValid()) << n;
        EXPECT_EQ (fft.size, n);
        EXPECT_EQ (fft.bins, n / 2 + 1);
        EXPECT_EQ (fft.scale, 1.0f / (float) n);
        EXPECT_EQ (fft.engine->size, n);
        EXPECT_EQ (fft.engine->realPart.size, n / 2 + 1);
        EXPECT_EQ (fft.engine->imagPart.size, n / 2 + 1);
        EXPECT_EQ (reinterpret_cast<uintptr_t> (fft.realPart()) % 64, 0u);
        EXPECT_EQ (reinterpret_cast<uintptr_t> (fft.imagPart()) % 64, 0u);
    }
    // Size 8 is refused, yet bins is still 8/2 + 1 = 5, so a caller has to ask isValid and not
    // look at bins.
    RealFFT tooSmall (8);
    EXPECT_FALSE (tooSmall.isValid());
    EXPECT_EQ (tooSmall.engine->handle, nullptr);
    EXPECT_EQ (tooSmall.engine->size, 0);
    EXPECT_EQ (tooSmall.bins, 5);
}

TEST (DspRealFft, ForwardIsTheDftAndScaledInverseRestoresTheInput)
{
    const int n = 256;
    RealFFT fft (n);
    ASSERT_TRUE (fft.isValid());
    float* in = allocateAligned (n, 64);
    float* out = allocateAligned (n, 64);
    std::mt19937 rng (4);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    for (int i = 0; i < n; ++i)
        in[i] = d (rng);
    // in is read again below for the DFT and the round trip, so forward must leave it untouched.
    fft.forward (in);
    const auto dft = testutil::dftReal (in, n);
    for (int k = 0; k < fft.bins; ++k)
    {
        EXPECT_NEAR (fft.realPart()[k], dft[k].real(), 1e-4) << k;
        EXPECT_NEAR (fft.imagPart()[k], dft[k].imag(), 1e-4) << k;
    }
    // The round trip comes back multiplied by n, hence the scale of 1/n.
    fft.inverse (out);
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR (out[i] * fft.scale, in[i], 1e-5);
    freeAlignedBuffer (in);
    freeAlignedBuffer (out);
}

TEST (DspAlignedBuffer, GrowsWithoutKeepingAndShrinksInPlace)
{
    AlignedBuffer b;
    EXPECT_TRUE (b.resize (100));
    EXPECT_EQ (reinterpret_cast<uintptr_t> (b.data) % 64, 0u);
    EXPECT_EQ (b.capacity, 100);
    float* first = b.data;
    EXPECT_TRUE (b.resize (40));
    EXPECT_EQ (b.data, first);
    EXPECT_EQ (b.size, 40);
    EXPECT_EQ (b.capacity, 100);
    EXPECT_TRUE (b.resize (100));
    EXPECT_EQ (b.data, first);
    // Growth past the capacity does not promise the old contents, so clear has to run before
    // data[999] can be expected to be 0.
    EXPECT_TRUE (b.resize (1000));
    EXPECT_EQ (b.capacity, 1000);
    EXPECT_EQ (reinterpret_cast<uintptr_t> (b.data) % 64, 0u);
    b.clear();
    EXPECT_EQ (b.data[999], 0.0f);

    // The source gives up its pointer, so just one of the two buffers frees the memory.
    AlignedBuffer moved (std::move (b));
    EXPECT_EQ (b.data, nullptr);
    EXPECT_EQ (moved.size, 1000);

    AlignedBuffer thirtyTwo (32);
    thirtyTwo.resize (3);
    EXPECT_EQ (reinterpret_cast<uintptr_t> (thirtyTwo.data) % 32, 0u);
    freeAlignedBuffer (nullptr);
}
