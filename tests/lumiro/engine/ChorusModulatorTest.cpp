// Chorus modulator: base delay, depth ramp, opposite sweeps, interpolator bounds and the
// minimum delay the interpolator needs.
#include "lumiro/engine/ChorusModulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using kesh::ChorusModulator;
using kesh::ThiranDelay;

// Delay in samples that a line's read position stands for.
double totalDelay (const ThiranDelay& d)
{
    // Equals 3 - integerDelay - fraction, so integerDelay -165 with fraction 0 stands for 168
    // samples. With integerDelay at most 0 and fraction at most 0.381966 the result cannot fall
    // below about 2.618.
    return -((double) d.integerDelay - 3.0 + (double) d.fraction);
}
} // namespace

TEST (Chorus, SineApproximation)
{
    EXPECT_EQ (kesh::sinApprox (0.0f), 0.0f);
    EXPECT_NEAR (kesh::sinApprox (1.5707964f), 1.0f, 1e-3f);
    // The range covers more than six periods on each side of 0, so the reduction of large
    // arguments is tested too.
    for (float x = -40.0f; x < 40.0f; x += 0.01f)
        ASSERT_NEAR (kesh::sinApprox (x), std::sin ((double) x), 1.3e-2) << x;
}

TEST (Chorus, DepthZeroIsAConstantDelayOf168SamplesAt48k)
{
    ChorusModulator m;
    m.setRateDepth (2.0f, 0.0f);
    m.prepare (48000.0, 512, 1);
    std::vector<float> x (1024, 0.0f);
    x[0] = 1.0f;
    m.processMono (x.data(), (int) x.size());
    const auto peak = std::max_element (x.begin(), x.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
    const int at = (int) (peak - x.begin());
    EXPECT_NEAR (at, 168, 2);
    EXPECT_NEAR (*peak, 1.0f, 1e-4f);
    EXPECT_NEAR (totalDelay (m.getDelayA()), 168.0, 1e-3);
}

TEST (Chorus, DepthRampsLinearlyOverFiftyMilliseconds)
{
    ChorusModulator m;
    m.setRateDepth (1.0f, 0.5f);
    m.prepare (48000.0, 512, 2);
    EXPECT_EQ (m.getSmoothSteps(), 2400.0f);
    // The depth set before prepare() applies at once, while this later change is ramped. The full
    // ramp takes 2400 samples, so each block of 600 adds a quarter of the 0.5 step, or 0.125. The
    // fifth block shows that the depth then holds at 1.
    m.setRateDepth (1.0f, 1.0f);
    std::vector<float> l (600, 0.0f), r (600, 0.0f);
    for (int k = 1; k <= 4; ++k)
    {
        m.processStereo (l.data(), r.data(), 600);
        EXPECT_NEAR (m.getDepth(), 0.5f + 0.125f * (float) k, 1e-4f);
    }
    m.processStereo (l.data(), r.data(), 600);
    EXPECT_FLOAT_EQ (m.getDepth(), 1.0f);
    EXPECT_NEAR (m.getAmplitude(), 48000.0f * 0.0034f, 1e-2f);
}

TEST (Chorus, ChannelsSweepInOppositeDirections)
{
    ChorusModulator m;
    m.setRateDepth (5.0f, 1.0f);
    m.prepare (48000.0, 512, 2);
    float l = 0.0f, r = 0.0f;
    double largest = 0.0;
    for (int i = 0; i < 48000; ++i)
    {
        // One sample per call lets the read positions be checked after every step.
        m.processStereo (&l, &r, 1);
        const double a = totalDelay (m.getDelayA()), b = totalDelay (m.getDelayB());
        // A constant mean shows that the two lines mirror each other around 168 samples: what one
        // gains the other loses.
        ASSERT_NEAR ((a + b) * 0.5, 168.0, 1e-3);
        largest = std::max (largest, a - 168.0);
        for (const ThiranDelay* d : { &m.getDelayA(), &m.getDelayB() })
        {
            // The allowed fractions span exactly one sample, so each delay has a single split into
            // integer and fraction.
            ASSERT_GT (d->fraction, -0.618034f);
            ASSERT_LE (d->fraction, 0.381966f);
        }
        ASSERT_GE (m.getPhase(), 0.0f);
        ASSERT_LT (m.getPhase(), 6.2831855f);
    }
    // 48000 samples hold five full sweeps at 5 Hz, so the peak is reached. It is 163.2 samples,
    // which leaves 168 - 163.2 = 4.8 at the shortest point.
    EXPECT_NEAR (largest, 48000.0 * 0.0034, 0.5);
}

// The newest of the four samples the interpolator reads must not lie after the sample just
// written: the delay never drops below what the interpolator needs, at any rate or depth.
TEST (Chorus, DelayStaysAtOrAboveTheInterpolatorsMinimum)
{
    // Low rates are the hard case: the same times at 8000 Hz would be 28 - 27.2 = 0.8 samples,
    // less than the interpolator needs. Depths above 1 would push the sweep further still.
    for (double rate : { 8000.0, 22050.0, 48000.0 })
        for (float depth : { 1.0f, 1.5f, 4.0f })
        {
            ChorusModulator m;
            m.setRateDepth (25.0f, depth);
            m.prepare (rate, 64, 2);
            std::vector<float> l (4096, 1.0f), r (4096, -1.0f);
            for (int i = 0; i < 4096; ++i)
            {
                m.processStereo (&l[(size_t) i], &r[(size_t) i], 1);
                for (const ThiranDelay* d : { &m.getDelayA(), &m.getDelayB() })
                {
                    ASSERT_LE (d->integerDelay, 0) << rate << " " << depth;
                    ASSERT_GE (totalDelay (*d), 2.6);
                }
                ASSERT_TRUE (std::isfinite (l[(size_t) i]) && std::isfinite (r[(size_t) i]));
            }
        }
}

TEST (Chorus, MonoRunsTheFirstLineOnly)
{
    ChorusModulator stereo, mono;
    for (ChorusModulator* m : { &stereo, &mono })
        m->setRateDepth (3.0f, 0.7f);
    stereo.prepare (44100.0, 256, 2);
    mono.prepare (44100.0, 256, 1);
    std::vector<float> a (2000), b (2000), c (2000);
    for (int i = 0; i < 2000; ++i)
        a[(size_t) i] = c[(size_t) i] = std::sin (0.05f * (float) i), b[(size_t) i] = 0.0f;
    stereo.processStereo (a.data(), b.data(), 2000);
    mono.processMono (c.data(), 2000);
    // Exact equality: the first channel must not depend on whether a second one is processed
    // beside it.
    EXPECT_EQ (a, c);
}
