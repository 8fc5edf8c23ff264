// The input-dynamics stage: the level follower and the decibel conversion, the ducking law,
// transient detection, the lookahead split, meters and real-time behaviour.
#include "lumiro/dynamics/InputDynamics.h"

#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace kesh;

namespace
{
/** Runs the stage over a mono signal in blocks; returns the absolute sample offsets of every
    transient and, per sample, the ducking gain (1 where none was written). */
struct StageRun
{
    std::vector<int> transients;
    std::vector<float> gain;
};

StageRun runStage (InputDynamics& d, const std::vector<float>& x, int block)
{
    StageRun r;
    r.gain.assign (x.size(), 1.0f);
    for (size_t pos = 0; pos < x.size(); pos += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, x.size() - pos);
        InputDynamics::Channels view;
        view.channel[0] = view.channel[1] = x.data() + pos;
        view.numSamples = n;
        d.process (view, 1);
        for (int o : d.getTransientOffsets())
            r.transients.push_back ((int) pos + o);
        if (d.hasDuckingGain())
            std::copy (d.getGain(), d.getGain() + n, r.gain.begin() + (long) pos);
    }
    return r;
}
} // namespace

//==================================================================================================
TEST (DynamicsBlocks, FollowerAndDecibels)
{
    EnvelopeFollower f;
    f.attackCoeff = dynamics::coefficientForLength (100);
    std::vector<float> step (100, 1.0f);
    f.process (step.data(), 100);
    EXPECT_NEAR (step[99], 0.9f, 1e-6f); // 10 % of the distance left after n samples
    EXPECT_DOUBLE_EQ (dynamics::coefficientForLength (0), 0.1);
    EXPECT_DOUBLE_EQ (dynamics::coefficientForLength (1), 0.1);

    for (float x : { 1e-30f, 1e-7f, 0.001f, 0.3f, 0.70710677f, 0.70710683f, 1.0f, 1.5f, 999.0f, 1e30f })
        EXPECT_NEAR (dynamics::fastDecibels (x), 20.0 * std::log10 ((double) x), 2e-5) << x;
    EXPECT_EQ (dynamics::fastDecibels (0.0f), -1000.0f);
    EXPECT_EQ (dynamics::fastDecibels (-1.0f), -1000.0f);
    EXPECT_EQ (dynamics::fastDecibels (std::nanf ("")), -1000.0f);
}

TEST (DynamicsBlocks, DuckingLawAllWidths)
{
    // 8-, 4- and 1-wide parts: 13 samples.
    std::vector<float> g (13);
    for (size_t i = 0; i < g.size(); ++i)
        g[i] = 0.1f * (float) i;
    auto expected = g;
    dynamics::applyDuckingLaw (g.data(), (int) g.size(), 1.0f / 0.4f, 1.5f);
    for (size_t i = 0; i < g.size(); ++i)
        EXPECT_NEAR (g[i], std::pow (std::max (1.0, expected[i] / 0.4), -1.5), 2e-7) << i;

    std::vector<float> two (9, 0.2f);
    dynamics::applyDuckingLaw (two.data(), 9, 1.0f / 0.1f, 1.0f);
    for (float v : two)
        EXPECT_FLOAT_EQ (v, 0.5f); // twice the threshold, amount 100 %: -6 dB
}

//==================================================================================================
class InputDynamicsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        d.prepare (48000.0, 512);
        d.threshold = 0.1f;
        d.rearmLevel = 0.05f;
    }
    InputDynamics d;
};

TEST_F (InputDynamicsTest, DuckingGainAtTwiceTheThreshold)
{
    d.duckingEnabled = true;
    d.duckingAmount = 1.0f;
    d.setDuckingRelease (500.0f);
    const auto run = runStage (d, std::vector<float> (48000, 0.2f), 512);
    EXPECT_NEAR (run.gain.back(), 0.5f, 1e-5f);
    EXPECT_NEAR (d.readDuckingMeter(), 0.5f, 1e-5f); // the smallest gain since the last read
}

TEST_F (InputDynamicsTest, DuckingAmountZeroAndDuckingOff)
{
    d.duckingEnabled = true;
    d.duckingAmount = 0.0f;
    auto run = runStage (d, std::vector<float> (4096, 0.9f), 512);
    for (float g : run.gain)
        ASSERT_EQ (g, 1.0f);

    d.duckingEnabled = false;
    (void) d.readDuckingMeter();
    run = runStage (d, std::vector<float> (1024, 0.9f), 512);
    EXPECT_FALSE (d.hasDuckingGain());
    EXPECT_EQ (d.readDuckingMeter(), 1.0f);
}

TEST_F (InputDynamicsTest, TransientFiresOncePerCrossing)
{
    d.transientEnabled = true;
    // Silence, then a constant level well above the threshold: one transient at the onset and
    // none while the level holds (the gate opens only on a rise of the RMS).
    std::vector<float> x (48000, 0.0f);
    std::fill (x.begin() + 4800, x.end(), 0.5f);
    auto run = runStage (d, x, 512);
    ASSERT_EQ (run.transients.size(), 1u);
    EXPECT_GE (run.transients[0], 4800);
    EXPECT_LT (run.transients[0], 4800 + 960);

    // Silence again, then a second onset: it fires again.
    std::vector<float> y (48000, 0.0f);
    std::fill (y.begin() + 24000, y.end(), 0.5f);
    run = runStage (d, y, 300);
    ASSERT_EQ (run.transients.size(), 1u);
    EXPECT_GE (run.transients[0], 24000);

    d.transientEnabled = false;
    run = runStage (d, x, 512);
    EXPECT_TRUE (run.transients.empty());
    EXPECT_TRUE (d.getTransientOffsets().empty());
}

TEST_F (InputDynamicsTest, LookaheadSplitsTheTotalExactly)
{
    d.setLookahead (10.0f);
    d.applyLookahead();
    EXPECT_EQ (d.getDetectorDelay(), 1920);
    EXPECT_EQ (d.getAudioDelay(), 480);
    EXPECT_EQ (d.getLatencySamples(), 0); // neither ducking nor transient reset is on
    d.duckingEnabled = true;
    EXPECT_EQ (d.getLatencySamples(), 2400);

    d.setLookahead (0.0f);
    d.applyLookahead();
    EXPECT_EQ (d.getDetectorDelay(), 1920); // delays kept, lines restarted, latency off
    EXPECT_EQ (d.getLatencySamples(), 0);

    // Detector and audio delay always sum to the latency, also where rounding each alone
    // would give one sample more (44.1 kHz, an audio delay of half a sample).
    for (double rate : { 44100.0, 48000.0, 88200.0, 96000.0 })
    {
        InputDynamics s;
        s.prepare (rate, 256);
        const int total = (int) (rate * (double) 0.05f);
        EXPECT_EQ (s.getTotalDelay(), total);
        for (float x : { 0.5f / 44.1f, 0.01f, 0.1f, 1.0f, 7.3f, 10.0f, 25.0f, 49.99f, 50.0f })
        {
            s.setLookahead (x);
            s.applyLookahead();
            EXPECT_EQ (s.getDetectorDelay() + s.getAudioDelay(), total) << rate << " Hz, " << x << " ms";
        }
    }
}

TEST_F (InputDynamicsTest, DelayLinesDelayByTheirSplit)
{
    d.setLookahead (10.0f);
    d.applyLookahead();
    std::vector<float> a (3000, 0.0f), b (3000, 0.0f);
    a[0] = b[0] = 1.0f;
    float* det[] = { a.data() };
    float* aud[] = { b.data() };
    d.delayDetectorInput (det, 1, 3000);
    d.delayAudio (aud, 1, 3000);
    EXPECT_EQ (std::max_element (a.begin(), a.end()) - a.begin(), 1920);
    EXPECT_EQ (std::max_element (b.begin(), b.end()) - b.begin(), 480);
}

TEST_F (InputDynamicsTest, MetersReadAndRestart)
{
    std::vector<float> loud (512, 0.0f), soft (512, 0.0f);
    loud[100] = -0.8f;
    soft[5] = 0.1f;
    runStage (d, loud, 512);
    runStage (d, soft, 512);
    EXPECT_FLOAT_EQ (d.readInputMeter(), 0.8f); // the peak since the last read
    runStage (d, soft, 512);
    EXPECT_FLOAT_EQ (d.readInputMeter(), 0.1f); // restarted by the read
    EXPECT_FLOAT_EQ (d.readInputMeter(), 0.1f); // no block since: the last value stays
}

TEST_F (InputDynamicsTest, ProcessAllocatesNothingAfterPrepare)
{
    d.duckingEnabled = true;
    d.transientEnabled = true;
    d.duckingAmount = 2.0f;
    d.setLookahead (5.0f);
    d.prepare (44100.0, 511); // odd block: room for ceil(511 / 2) transients
    EXPECT_GE (d.getTransientCapacity(), 256);
    std::vector<float> x (511 * 20);
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (i / 2000) % 2 ? dist (rng) : 0.0f;
    std::vector<float> out (511);
    testutil::ScopedAllocationCounter counter;
    for (size_t pos = 0; pos + 511 <= x.size(); pos += 511)
    {
        d.applyLookahead();
        std::copy (x.begin() + (long) pos, x.begin() + (long) pos + 511, out.begin());
        float* ch[] = { out.data() };
        d.delayDetectorInput (ch, 1, 511);
        InputDynamics::Channels view;
        view.channel[0] = view.channel[1] = out.data();
        view.numSamples = 511;
        d.process (view, 2);
        d.delayAudio (ch, 1, 511);
    }
    d.reset();
    EXPECT_EQ (counter.allocations(), 0);
}
