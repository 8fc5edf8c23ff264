#include "lumiro/dsp/FractionalDelayLine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

using kesh::FractionalDelayLine;

namespace
{
std::vector<double> impulseResponse (FractionalDelayLine& line, int n)
{
    std::vector<double> h (n);
    for (int i = 0; i < n; ++i)
        h[i] = line.processSample (i == 0 ? 1.0f : 0.0f);
    return h;
}

// Phase delay at w radians per sample, unwrapped around a known whole delay.
double phaseDelay (const std::vector<double>& h, double w, double around)
{
    std::complex<double> H = 0.0;
    for (size_t i = 0; i < h.size(); ++i)
        H += h[i] * std::polar (1.0, -w * (double) i);
    const double r = std::round (around);
    return r - std::arg (H * std::polar (1.0, w * r)) / w;
}
} // namespace

TEST (DspFractionalDelay, WholeDelaysAreExact)
{
    for (const float base : { 3.0f, 10.0f, 168.0f })
    {
        FractionalDelayLine line;
        line.prepare (base, 20.0f);
        EXPECT_EQ (line.integerDelay, 3 - (int) base);
        EXPECT_EQ (line.coefficients[1], 0.0);
        const auto h = impulseResponse (line, 400);
        for (int i = 0; i < 400; ++i)
            EXPECT_EQ (h[i], i == (int) base ? 1.0 : 0.0) << base << " " << i;
    }
}

TEST (DspFractionalDelay, FractionalDelaysAreAllPassesAtTheRequestedDelay)
{
    for (const float total : { 2.7f, 3.3f, 10.25f, 10.5f, 10.62f, 57.9f })
    {
        FractionalDelayLine line;
        line.prepare (10.0f, 60.0f);
        line.setModulation (total - 10.0f);
        EXPECT_GT (line.fraction, -0.618034f);
        EXPECT_LE (line.fraction, 0.381966f);
        const auto h = impulseResponse (line, 2048);
        EXPECT_NEAR (phaseDelay (h, 0.1, total), total, 0.06) << total;
        std::complex<double> H = 0.0;
        for (size_t i = 0; i < h.size(); ++i)
            H += h[i] * std::polar (1.0, -1.3 * (double) i);
        EXPECT_NEAR (std::abs (H), 1.0, 1e-6);
    }

    FractionalDelayLine line;
    line.prepare (9.6f, 1.0f); // fractional part 0.4 of -9.6 rounds up
    EXPECT_NEAR (line.fraction, -0.6f, 1e-6f);
    EXPECT_EQ (line.integerDelay, -9 + 3);
}

TEST (DspFractionalDelay, DelayNeverFallsBelowWhatTheInterpolatorNeeds)
{
    // The chorus at 44.1 kHz: base 0.0035 * rate, full depth -0.00345 * rate leaves 2.2 samples.
    const float rate = 44100.0f;
    FractionalDelayLine line;
    line.prepare (0.0035f * rate, 0.00345f * rate);
    line.setModulation (-0.00345f * rate);
    EXPECT_LE (line.integerDelay, 0); // the newest tap is at or behind the write head

    // Fill the ring with a loud past, then an impulse: nothing of the past may come back.
    for (int i = 0; i < line.size; ++i)
        line.processSample (1.0f);
    for (int i = 0; i < 400; ++i)
        line.processSample (0.0f);
    std::vector<double> h (2 * line.size);
    for (size_t i = 0; i < h.size(); ++i)
        h[i] = line.processSample (i == 0 ? 1.0f : 0.0f);
    double late = 0.0;
    for (size_t i = 64; i < h.size(); ++i)
        late = std::max (late, std::abs (h[i]));
    EXPECT_LT (late, 1e-6);
    EXPECT_NEAR (phaseDelay (h, 0.1, 3.0), FractionalDelayLine::minimumDelay, 0.06);

    for (const float m : { -1000.0f, NAN })
    {
        line.setModulation (m);
        EXPECT_LE (line.integerDelay, 0);
    }
}

TEST (DspFractionalDelay, PrepareSizesAndClearsTheRing)
{
    FractionalDelayLine line;
    line.prepare (1.0f, 0.5f); // needs 17
    EXPECT_EQ (line.size, 32);
    EXPECT_EQ (line.mask, 31);
    line.prepare (16.0f, 0.0f); // needs 32
    EXPECT_EQ (line.size, 32);

    for (int i = 0; i < 10; ++i)
        line.processSample (0.5f);
    const int pos = line.writePosition;
    line.prepare (16.0f, 0.0f); // same base, fits: nothing happens
    EXPECT_EQ (line.writePosition, pos);
    EXPECT_EQ (line.buffer[pos - 1], 0.5f);

    line.prepare (12.0f, 0.0f); // changed base: cleared without reallocation
    const float* ring = line.buffer;
    EXPECT_EQ (line.writePosition, 0);
    EXPECT_EQ (line.buffer[pos - 1], 0.0f);
    EXPECT_EQ (line.history[0], 0.0);
    EXPECT_EQ (line.buffer, ring);

    line.prepare (300.0f, 10.0f);
    EXPECT_EQ (line.size, 512);
    line.prepare (5.0f, 1.0f); // the ring only grows
    EXPECT_EQ (line.size, 512);
    EXPECT_EQ (line.baseDelay, 5.0f);

    FractionalDelayLine bad;
    bad.prepare (NAN, -3.0f);
    EXPECT_EQ (bad.size, 16);
    EXPECT_EQ (bad.mask, 15);
}

// The coefficients are the third-order Thiran all-pass of the delay D = 4 - fraction, as the
// textbook writes them (three quotients), to double rounding over the whole fraction range.
TEST (DspFractionalDelay, CoefficientsAreTheThiranAllPass)
{
    FractionalDelayLine line;
    line.prepare (168.0f, 100.0f);
    for (int k = 0; k <= 4000; ++k)
    {
        line.setModulation (-2.0f + 0.001f * (float) k);
        const double D = 4.0 - (double) line.fraction;
        const double expected[4] = {
            1.0,
            -4.0 * (D - 4.0) / (D + 1.0),
            6.0 * (D - 4.0) * (D - 3.0) / ((D + 1.0) * (D + 2.0)),
            -4.0 * (D - 4.0) * (D - 3.0) * (D - 2.0) / ((D + 1.0) * (D + 2.0) * (D + 3.0)),
        };
        for (int c = 0; c < 4; ++c)
            ASSERT_NEAR (line.coefficients[c], expected[c], 1e-15 * std::max (1.0, std::abs (expected[c]))) << k << " " << c;
    }
}
