/*
 * Tests two ways of confining an effect to a frequency band: a splitter that keeps the parts below
 * and above the band and rejoins them after the effect, and a filter that mixes the processed band
 * with what the dry signal holds outside it. Impulse responses go through an FFT to show that the
 * recombined sum is flat, and sines compared by RMS show what is removed or kept. Noise runs check
 * block handling against references and confirm that processing does not allocate. Steady-state
 * measurements first call reset() or finishRamp(), so that coefficient ramps do not colour the
 * result.
 */
#include "lumiro/dsp/RealFFT.h"
#include "lumiro/engine/BandFilters.h"
#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace kesh;

namespace
{
constexpr double rate = 48000.0;

std::vector<float> impulse (size_t n)
{
    std::vector<float> v (n, 0.0f);
    v[0] = 1.0f;
    return v;
}

// Largest deviation in dB of |FFT(h)| from 0 dB over every bin (h: a power-of-two length).
double flatnessDb (const std::vector<float>& h)
{
    RealFFT fft ((int) h.size());
    AlignedBuffer in (64);
    in.resize ((int) h.size());
    std::copy (h.begin(), h.end(), in.data);
    fft.forward (in.data);
    // Works on power, so 10 log10 (re^2 + im^2) equals 20 log10 of the magnitude. Taking the
    // absolute value counts a dip like a peak, and a perfectly flat response returns 0.
    double worst = 0.0;
    for (int k = 0; k < fft.bins; ++k)
        worst = std::max (worst, std::abs (10.0 * std::log10 ((double) fft.realPart()[k] * fft.realPart()[k]
                                                            + (double) fft.imagPart()[k] * fft.imagPart()[k])));
    return worst;
}

double rms (const float* x, size_t n)
{
    double s = 0.0;
    for (size_t i = 0; i < n; ++i)
        s += (double) x[i] * x[i];
    return std::sqrt (s / (double) n);
}

std::vector<float> sine (double hz, size_t n)
{
    std::vector<float> v (n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (float) std::sin (2.0 * M_PI * hz * (double) i / rate);
    return v;
}

// Runs one channel through split, an effect that delays by `effectDelay`, and combine, in blocks.
std::vector<float> splitAndCombine (BandSplitter& s, const std::vector<float>& x, int block, int effectDelay)
{
    // The line starts with effectDelay zeros, and each step pushes one sample and takes the
    // oldest, so with 25 the first input sample leaves at index 25. It lives outside the block
    // loop so that the delay carries across blocks.
    std::vector<float> y (x), line ((size_t) effectDelay, 0.0f);
    for (size_t done = 0; done < y.size(); done += (size_t) block)
    {
        const int n = (int) std::min<size_t> ((size_t) block, y.size() - done);
        float* span = y.data() + done;
        s.split (&span, 1, n);
        for (int i = 0; i < n && effectDelay > 0; ++i)
        {
            line.push_back (span[i]);
            span[i] = line.front();
            line.erase (line.begin());
        }
        s.combine (&span, 1, n);
    }
    return y;
}
} // namespace

TEST (SegmentFilterSplitter, LowBandAndHighSumFlatAroundAnyEffectLatency)
{
    struct Case
    {
        float lo, hi;
        int delay;
    };
    for (const Case c : { Case { 100.0f, 1000.0f, 0 }, Case { 20.0f, 20000.0f, 0 }, Case { 2000.0f, 2100.0f, 0 },
                          Case { 300.0f, 5000.0f, 25 } })
    {
        SCOPED_TRACE (testing::Message() << c.lo << ".." << c.hi << " delay " << c.delay);
        BandSplitter s;
        s.prepare ((float) rate, 256);
        s.setBand (c.lo, c.hi, c.delay, false);
        s.reset();
        // The effect's own latency is matched by the splitter's: the sum is the all-pass of the
        // two crossovers, delayed by that latency.
        auto h = splitAndCombine (s, impulse (16384 + (size_t) c.delay), 256, c.delay);
        EXPECT_LT (std::abs (h[(size_t) c.delay]) + 1e-3, 2.0f);
        for (int i = 0; i < c.delay; ++i)
            EXPECT_EQ (h[(size_t) i], 0.0f);
        // The impulse was made longer by the delay, so dropping these leading samples leaves
        // exactly 16384, the power of two the FFT needs.
        h.erase (h.begin(), h.begin() + c.delay);
        EXPECT_LE (flatnessDb (h), 1e-4);
    }
}

TEST (SegmentFilterSplitter, KeptPartsAreTheLowAndHighFiltersDelayedByTheCompensation)
{
    const auto x = testutil::whiteNoise (3000, 3);
    for (const int delay : { 0, 25 })
    {
        BandSplitter s;
        s.prepare ((float) rate, 512);
        s.setBand (250.0f, 4000.0f, delay, false);
        s.reset();

        SectionCascade<2, 1> low, high, band;
        PoleZeroList<2> l, b, h;
        // The reference is built from the same band edges but run in a single pass over the whole
        // signal, so a mistake in the splitter's delay or in its state between blocks shows up as
        // a difference.
        designBandSplit (250.0f / (float) rate, 4000.0f / (float) rate, l, b, h);
        designSections (low, l);
        designSections (high, h);
        // Ends the ramp before any sample is processed, so the reference uses the designed
        // coefficients from the first sample on.
        low.finishRamp();
        high.finishRamp();
        std::vector<float> delayed (x.size(), 0.0f);
        // Shifts the input right by the delay, so that delayed[25] is x[0] when the delay is 25,
        // and drops the last samples that no longer fit. Delaying the input of a fixed linear
        // filter is the same as delaying its output.
        std::copy (x.begin(), x.end() - delay, delayed.begin() + delay);
        auto refLow = delayed, refHigh = delayed;
        low.processMono (refLow.data(), (int) refLow.size());
        high.processMono (refHigh.data(), (int) refHigh.size());

        // 3000 samples make exactly six blocks of 500. Another signal length would need a shorter
        // last block, because each pass copies a full 500 samples.
        for (size_t done = 0; done < x.size(); done += 500)
        {
            std::vector<float> l0 (x.begin() + (long) done, x.begin() + (long) done + 500), r0 = l0;
            float* spans[2] = { l0.data(), r0.data() };
            s.split (spans, 2, 500);
            // split() fills keptLow and keptHigh and must hand the span back sample for sample.
            EXPECT_EQ (l0, std::vector<float> (x.begin() + (long) done, x.begin() + (long) done + 500));
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 500; ++i)
                {
                    ASSERT_NEAR (s.keptLow[c].data[i], refLow[done + (size_t) i], 1e-5) << delay << " " << done + i;
                    ASSERT_NEAR (s.keptHigh[c].data[i], refHigh[done + (size_t) i], 1e-5) << delay << " " << done + i;
                }
            s.combine (spans, 2, 500);
        }
    }
}

TEST (SegmentFilterSplitter, FullWidthBandLeavesAlmostNothingOutside)
{
    BandSplitter s;
    s.prepare ((float) rate, 1024);
    s.setBand (0.0f, (float) rate / 2.0f, 0, false);
    s.reset();
    auto x = sine (1000.0, 4096);
    float* span = x.data();
    s.split (&span, 1, 1024);
    // This block is four times the prepared size, and its kept parts are read up to sample 4096,
    // so they must hold all of it. The sine restarts here after 21.33 periods, a jump in phase,
    // which is why only the second half is measured.
    s.split (&span, 1, 4096);
    EXPECT_LT (rms (s.keptLow[0].data + 2048, 2048), 1e-3 * rms (x.data(), 4096));
    EXPECT_LT (rms (s.keptHigh[0].data + 2048, 2048), 1e-3 * rms (x.data(), 4096));
}

TEST (SegmentFilterSplitter, SteadyProcessingAndBandChangesAllocateNothing)
{
    BandSplitter s;
    s.prepare ((float) rate, 512);
    s.setBand (200.0f, 3000.0f, 25, true);
    auto l = testutil::whiteNoise (512, 1), r = testutil::whiteNoise (512, 2);
    float* spans[2] = { l.data(), r.data() };
    // Counting starts after prepare(), the first setBand() and the noise buffers, so only the loop
    // is measured.
    testutil::ScopedAllocationCounter counter;
    for (int round = 0; round < 50; ++round)
    {
        // Retunes in rounds 3, 13, 23, 33 and 43; round 13 sets 213 to 2987 Hz. The block length
        // shrinks each round as well, from 512 to 463.
        if (round % 10 == 3)
            s.setBand (200.0f + (float) round, 3000.0f - (float) round, 25, false);
        s.split (spans, 2, 512 - round);
        s.combine (spans, 2, 512 - round);
    }
    EXPECT_EQ (counter.allocations(), 0);
}

TEST (SegmentFilterBandFilter, ProcessedBandReplacesTheDryBandOnly)
{
    BandFilter f;
    f.resize (256);
    f.design (500.0f / (float) rate, 4000.0f / (float) rate);
    f.low.finishRamp();
    f.band.finishRamp();
    f.high.finishRamp();

    // Dry in both inputs: the all-pass sum, flat.
    {
        BandFilter g;
        g.resize (256);
        g.design (500.0f / (float) rate, 4000.0f / (float) rate);
        for (auto* c : { &g.low, &g.band, &g.high })
            c->finishRamp();
        auto h = impulse (8192), out = h;
        // The second argument is the processed signal and the third the output. Both point to the
        // same buffer, so this also covers working in place.
        for (size_t i = 0; i < h.size(); i += 256)
            g.process (h.data() + i, out.data() + i, out.data() + i, 256);
        EXPECT_LE (flatnessDb (out), 1e-4);
    }

    // A silent effect removes the band and keeps what lies outside it.
    struct Case
    {
        double hz;
        double lo, hi; // expected gain range
    };
    // 1400 Hz lies near the geometric centre of 500 and 4000 Hz, where the skirts of the low and
    // high filters still let a little through, hence the limit of 0.3 and not 0. The other two
    // tones lie well outside the band and must pass almost unchanged.
    for (const Case c : { Case { 1400.0, 0.0, 0.3 }, Case { 40.0, 0.97, 1.01 }, Case { 18000.0, 0.97, 1.01 } })
    {
        const auto dry = sine (c.hz, 24000);
        std::vector<float> out (dry.size(), 0.0f);
        for (size_t i = 0; i < dry.size(); i += 256)
            f.process (dry.data() + i, out.data() + i, out.data() + i, (int) std::min<size_t> (256, dry.size() - i));
        // Skips the first 12000 samples, a quarter of a second, so that the onset of the tone and
        // what the previous case left in the filters have died away.
        const double gain = rms (out.data() + 12000, 12000) / rms (dry.data() + 12000, 12000);
        EXPECT_GE (gain, c.lo) << c.hz;
        EXPECT_LE (gain, c.hi) << c.hz;
        std::fill (out.begin(), out.end(), 0.0f);
    }
}

TEST (SegmentFilterBandFilter, LongBlocksRunInPiecesWithTheSameResult)
{
    const auto dry = testutil::whiteNoise (1500, 7), mixed = testutil::whiteNoise (1500, 8);
    std::vector<float> outs[2];
    // Prepared for 64, a call with 1500 samples needs 23 full pieces and one of 28; prepared for
    // 1500 it fits in one. There is no finishRamp() here, so any ramp in progress must also
    // continue alike across the pieces.
    for (const int prepared : { 64, 1500 })
    {
        BandFilter f;
        f.resize (prepared);
        f.design (0.01f, 0.1f);
        std::vector<float> out (mixed);
        // Created after the output copy, so it sees only process(), which must not grow its
        // buffers even when the block exceeds the prepared size.
        testutil::ScopedAllocationCounter counter;
        f.process (dry.data(), out.data(), out.data(), 1500);
        EXPECT_EQ (counter.allocations(), 0);
        outs[prepared == 64 ? 0 : 1] = out;
    }
    for (size_t i = 0; i < dry.size(); ++i)
        ASSERT_NEAR (outs[0][i], outs[1][i], 1e-6) << i;
}
