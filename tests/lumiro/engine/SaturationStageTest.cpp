// Saturation: the shaper's steady values and ramps, the level follower's floor, the 2x
// resampling filters, and the stage's band confinement and level matching.
#include "lumiro/engine/SaturationStage.h"
#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using kesh::SaturationStage;
using kesh::SoftSaturatorKnee;

// Holds the input constant for n samples and returns the last output, so what comes back is the
// curve's steady value without the start of the ramps or the filter memory. The default of 6000
// outlasts the 2000-sample drive ramp three times over. Both channels get the same input and must
// end on exactly the same value.
float settle (SoftSaturatorKnee& s, float input, int n = 6000)
{
    std::vector<float> a ((size_t) n, input), b ((size_t) n, input);
    bool changed = false;
    s.process (a.data(), b.data(), n, changed);
    EXPECT_EQ (a.back(), b.back());
    return a.back();
}

// Skips the first from samples so a start-up transient doesn't enter the mean. from must be below
// x.size(): equal to it, the division is 0/0.
double rmsFrom (const std::vector<float>& x, size_t from)
{
    double e = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        e += (double) x[i] * x[i];
    return std::sqrt (e / (double) (x.size() - from));
}

std::vector<float> sineAt (double freq, double rate, float amplitude, int n)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = amplitude * (float) std::sin (2.0 * M_PI * freq * i / rate);
    return x;
}
} // namespace

TEST (Saturation, PiecewiseTanhIntegralsMatchTheReference)
{
    using kesh::nonlinearFunctions::TanhFnc;
    // Covers both the curved part around zero and the nearly straight arms, where tanh is
    // practically 1.
    for (double u = -25.0; u <= 25.0; u += 0.0137)
    {
        const double g1 = TanhFnc::integral1 (u), g2 = TanhFnc::integral2 (u);
        // The tolerance is absolute below 1 and relative above it: at u = 25 the integral is about
        // 25 - ln 2 = 24.3, which allows 2.4e-13.
        ASSERT_NEAR (kesh::saturation::logCosh (u), g1, 1e-14 * std::max (1.0, std::abs (g1))) << u;
        ASSERT_NEAR (kesh::saturation::logCoshIntegral (u), g2, 1e-14 * std::max (1.0, std::abs (g2))) << u;
    }
    kesh::SoftKneeCurve fast;
    kesh::nonlinearFunctions::SaturateSoftkneeFnc reference;
    // The cast gives both pointers one type, which the braced list needs, and lets the same loop
    // set up both curves identically.
    for (auto* c : { (kesh::nonlinearFunctions::SaturateSoftkneeFnc*) &fast, &reference })
    {
        // The two sides get different knees and ceilings, so a mix-up of positive and negative
        // shows in the comparison.
        c->kneePos.current = 0.35;
        c->kneeNeg.current = 0.2;
        c->ceilingPos.current = 1.0;
        c->ceilingNeg.current = 0.8;
        c->updateKnee();
    }
    for (double x = -30.0; x <= 30.0; x += 0.0173)
    {
        ASSERT_NEAR (fast.integral1 (x), reference.integral1 (x), 1e-13 * std::max (1.0, std::abs (reference.integral1 (x))));
        ASSERT_NEAR (fast.integral2 (x), reference.integral2 (x), 1e-13 * std::max (1.0, std::abs (reference.integral2 (x))));
    }
}

TEST (Saturation, ShaperSteadyValues)
{
    struct Case
    {
        float in, expected, tolerance;
    };
    // The knees of the two polarities. Up to its knee a side is linear; above it, the excess goes
    // through a tanh scaled to the room left below 1. For 2.0 that is 0.3548 + 0.6452 * tanh
    // (2.55) = 0.992.
    const double a = 0.35481340f, b = 0.17782797f;
    const Case cases[] = {
        { 0.2f, 0.2f, 1e-6f },
        { -0.1f, -0.1f, 1e-6f },
        { 2.0f, (float) (a + (1.0 - a) * std::tanh ((2.0 - a) / (1.0 - a))), 1e-6f },
        { -2.0f, (float) -(b + (1.0 - b) * std::tanh ((2.0 - b) / (1.0 - b))), 1e-6f },
        { 2.0f, 0.992f, 1e-3f },
        { -2.0f, -0.981f, 1e-3f },
        { 1000.0f, 1.0f, 1e-6f },
    };
    for (const Case& c : cases)
    {
        // A new shaper for each case, so no history from the previous input carries over.
        SoftSaturatorKnee s;
        EXPECT_NEAR (settle (s, c.in), c.expected, c.tolerance) << c.in;
    }
}

TEST (Saturation, LinearRegionIsAThreeSampleMeanOneSampleLate)
{
    SoftSaturatorKnee s;
    // Lets the shaper come to rest first; a parameter still ramping would set changed in the block
    // under test.
    settle (s, 0.0f);
    std::vector<float> a (8, 0.0f), b (8, 0.0f);
    a[2] = b[2] = 0.05f; // inside the knees: f(x) = x
    bool changed = false;
    s.process (a.data(), b.data(), 8, changed);
    EXPECT_FALSE (changed);
    // For f(x) = x the second-order antiderivative estimate is (x[n] + x[n-1] + x[n-2]) / 3.
    const float expected[8] = { 0.0f, 0.0f, 0.05f / 3, 0.05f / 3, 0.05f / 3, 0.0f, 0.0f, 0.0f };
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR (a[(size_t) i], expected[i], 1e-7f) << i;
}

TEST (Saturation, DriveRampsOverTwoThousandSamples)
{
    SoftSaturatorKnee s;
    settle (s, 0.0f);
    s.setDriveTarget (3.0);
    std::vector<float> a (1000, 0.0f), b (1000, 0.0f);
    bool changed = false;
    s.process (a.data(), b.data(), 1000, changed);
    EXPECT_TRUE (changed);
    // Halfway through the ramp from 1 to 3.
    EXPECT_NEAR (s.drive.current, 2.0, 1e-9);
    s.setDriveTarget (1.0); // restarts from the value reached
    s.process (a.data(), b.data(), 1000, changed);
    // The new ramp again takes 2000 samples, whatever the distance: 1000 samples cover half of the
    // way from 2 to 1.
    EXPECT_NEAR (s.drive.current, 1.5, 1e-9);
    s.process (a.data(), b.data(), 1000, changed);
    // Compared exactly, so the ramp has to end on the target itself and not on a sum of rounded
    // steps.
    EXPECT_EQ (s.drive.current, 1.0);
    // Cleared so that a true left from the ramping blocks can't pass for one from this block,
    // where the drive already rests.
    changed = false;
    s.process (a.data(), b.data(), 1000, changed);
    EXPECT_FALSE (changed);
}

TEST (Saturation, HardKneeLimits)
{
    SoftSaturatorKnee s;
    s.targets[0] = 1.0; // knee at the ceiling: no soft range
    // The ceiling is now below the knee, so their difference would be -0.5; the soft range must
    // come out as exactly 0 and the output stop at 0.5.
    s.targets[2] = 0.5;
    EXPECT_NEAR (settle (s, 3.0f), 0.5f, 1e-6f);
    EXPECT_EQ (s.curve.hPos, 0.0);
}

TEST (Saturation, LevelFollowerFloor)
{
    kesh::LevelFollower f;
    // A per-sample factor whose 4800th power is 0.001, so the 48000 samples of silence span ten
    // such decays, far more than reaching the floor takes.
    f.coefficient = std::pow (0.001f, 10.0f / 48000.0f);
    std::vector<float> silence (48000, 0.0f), out (48000);
    const float* spans[2] = { silence.data(), silence.data() };
    f.process (spans, 2, out.data(), 1e-6f, 48000);
    EXPECT_NEAR (out.back(), 1e-6f, 1e-9f);
    EXPECT_GT (out.back(), 0.0f);
}

TEST (Saturation, OversamplerKeepsLowFrequencies)
{
    kesh::Oversampler2x o;
    const auto x = sineAt (1000.0, 48000.0, 0.5f, 4800);
    std::vector<float> up (9600), down (4800);
    o.upsample (x.data(), up.data(), 4800);
    o.downsample (up.data(), down.data(), 4800);
    // RMS ignores the delay of the two filters, so the signals need no alignment; the first 1000
    // samples leave out the filters' start.
    EXPECT_NEAR (rmsFrom (down, 1000) / rmsFrom (x, 1000), 1.0, 1e-3);
    // Content near the old Nyquist is removed by the downsampler.
    const auto high = sineAt (40000.0, 96000.0, 0.5f, 9600);
    std::vector<float> d2 (4800);
    // Clears the filter memory left by the 1 kHz tone.
    o.reset();
    o.downsample (high.data(), d2.data(), 4800);
    // Unfiltered, 40 kHz would fold to 8 kHz at the 48 kHz rate with an RMS of 0.354; the limit of
    // 0.01 demands about 31 dB of rejection.
    EXPECT_LT (rmsFrom (d2, 1000), 0.01);
}

TEST (Saturation, StageConfinesToTheBandAndMatchesLevel)
{
    const double rate = 48000.0;
    SaturationStage st;
    ASSERT_TRUE (st.prepare (rate, 256));
    st.setBand (1000.0f, 5000.0f);
    st.setDrive (std::pow (10.0f, 30.0f / 20.0f)); // 30 dB into the curve

    const int n = 48000;
    const auto inBand = sineAt (2000.0, rate, 0.3f, n);
    const auto below = sineAt (30.0, rate, 0.3f, n);
    for (const auto* in : { &inBand, &below })
    {
        // The second tone must not start from the filter and level state of the first.
        st.reset();
        std::vector<float> l = *in, r = *in;
        for (int i = 0; i < n; i += 256)
        {
            float* ch[2] = { l.data() + i, r.data() + i };
            // 48000 is not a multiple of 256, so the last block has 128 samples.
            st.process (ch, 2, std::min (256, n - i));
        }
        EXPECT_EQ (l, r);
        // The second half holds whole periods of both tones, 1000 at 2 kHz and 15 at 30 Hz, so the
        // RMS doesn't depend on phase.
        const double ratio = rmsFrom (l, 24000) / rmsFrom (*in, 24000);
        EXPECT_NEAR (20.0 * std::log10 (ratio), 0.0, 1.0) << (in == &inBand ? "in band" : "below");
        if (in == &below)
        {
            // Outside the band the tone passes through the band-split's all-pass and the
            // stage's 25-sample delay undistorted: it correlates fully with the input.
            double best = 0.0;
            // The correlation is normalised, so gain doesn't matter, and the search over lags
            // absorbs delay and phase shift: 199 samples are about 45 degrees at 30 Hz. Harmonics
            // match at no lag and would lower the best value. Starting at 24000 keeps i - lag
            // inside the input.
            for (int lag = 0; lag < 200; ++lag)
            {
                double xy = 0.0, xx = 0.0, yy = 0.0;
                for (int i = 24000; i < n; ++i)
                {
                    xy += (double) l[(size_t) i] * (*in)[(size_t) (i - lag)];
                    xx += (double) (*in)[(size_t) (i - lag)] * (*in)[(size_t) (i - lag)];
                    yy += (double) l[(size_t) i] * l[(size_t) i];
                }
                best = std::max (best, xy / std::sqrt (xx * yy));
            }
            EXPECT_GT (best, 0.998);
        }
    }
}

TEST (Saturation, StageAllocatesNothingWhileProcessing)
{
    SaturationStage st;
    ASSERT_TRUE (st.prepare (48000.0, 512));
    st.setDrive (4.0f);
    std::vector<float> l (512, 0.1f), r (512, -0.2f);
    float* ch[2] = { l.data(), r.data() };
    // Created after prepare and the buffers, whose allocations are allowed; from here on nothing
    // may allocate, including setDrive and reset.
    testutil::ScopedAllocationCounter counter;
    for (int i = 0; i < 50; ++i)
    {
        // Alternates the target on each pass so the drive keeps being moved while blocks are
        // processed.
        st.setDrive (i % 2 ? 4.0f : 8.0f);
        st.process (ch, 2, 512);
        // Also covers a single channel and a block shorter than the prepared 512.
        st.process (ch, 1, 300);
    }
    st.reset();
    EXPECT_EQ (counter.allocations(), 0);
}
