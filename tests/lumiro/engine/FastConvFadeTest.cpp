/*
 * Checks a partitioned convolver that can crossfade between responses by comparing its float
 * output with a direct convolution worked out in double precision. Seeded generators supply input
 * and responses, runSplit feeds them in irregular call lengths, and relErr measures the distance
 * from the reference, which delayedBy shifts by one partition for the delayed mode. The crossfade
 * tests build a sample-by-sample model of the expected mix from one reference per response. The
 * remaining tests cover silence, failed prepares, allocation counts and a transform cache shared
 * by convolvers. Where tests pass the mode as a number, 1 is zero latency and 0 is delayed.
 */
#include "lumiro/engine/FastConvFade.h"
#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace kesh;

namespace
{
// The fixed seed repeats the same data on each run with a given standard library. The
// distribution's output may differ between libraries, so tests should compare with a computed
// reference and not with stored samples.
std::vector<float> noise (size_t n, unsigned seed, float scale = 1.0f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-scale, scale);
    std::vector<float> v (n);
    for (auto& s : v)
        s = d (rng);
    return v;
}

// A decaying random response, as a reverb segment looks.
std::vector<float> decayingResponse (size_t n, unsigned seed)
{
    // The envelope falls from 1 at the first sample to about exp(-3) = 0.05 at the last, whatever
    // the length, so late partitions still carry enough signal to show an error.
    auto h = noise (n, seed);
    for (size_t i = 0; i < n; ++i)
        h[i] *= (float) std::exp (-3.0 * (double) i / (double) std::max<size_t> (n, 1));
    return h;
}

// Dense at the start, then sparse bursts: every partition of a long response meets signal while
// the double-precision reference stays cheap.
std::vector<float> sparseInput (size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    std::uniform_int_distribution<int> pick (0, 99);
    std::vector<float> v (n, 0.0f);
    // About 4 in 100 samples are nonzero after the first 700. With a 48000-sample response the
    // input has 48000 + 8192 + 300 = 56492 samples, of which roughly 700 + 2230 are nonzero.
    for (size_t i = 0; i < n; ++i)
        if (i < 700 || pick (rng) < 4)
            v[i] = d (rng);
    return v;
}

std::vector<double> toDouble (const std::vector<float>& v) { return { v.begin(), v.end() }; }

// Both operands are widened first, so rounding in the reference stays far below the float rounding
// of the convolver under test.
std::vector<double> reference (const std::vector<float>& x, const std::vector<float>& h)
{
    return testutil::convolveDirect (toDouble (x), toDouble (h));
}

// Runs the whole input through the convolver in calls of random lengths 1..maxCall.
std::vector<float> runSplit (FastConvFade& conv, const std::vector<float>& x, int maxCall, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> len (1, maxCall);
    std::vector<float> y (x.size());
    for (size_t done = 0; done < x.size();)
    {
        // The last call is cut to what remains, so the lengths add up to exactly x.size(). With
        // maxCall above the partition size, a single call can cross several block boundaries.
        const int n = (int) std::min<size_t> ((size_t) len (rng), x.size() - done);
        conv.process (x.data() + done, y.data() + done, n);
        done += (size_t) n;
    }
    return y;
}

// Compares only the samples from `from` up to, but not including, `to`. The default `to` is
// clamped to the output length; `from` must not exceed it, since the difference is unsigned, and
// ref must reach at least as far as `to`.
double relErr (const std::vector<float>& y, const std::vector<double>& ref, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min (to, y.size());
    std::vector<double> a (y.begin() + (long) from, y.begin() + (long) to);
    return testutil::relativeRms (a.data(), ref.data() + from, to - from);
}

// Keeps the length of r: the first d samples become zero and the last d drop off. A delay of
// r.size() or more gives all zeros.
std::vector<double> delayedBy (const std::vector<double>& r, size_t d)
{
    std::vector<double> out (r.size(), 0.0);
    for (size_t i = d; i < r.size(); ++i)
        out[i] = r[i - d];
    return out;
}
} // namespace

// ---- exactness -------------------------------------------------------------------------------

TEST (ConvolutionExact, BothModesEqualDirectConvolutionForEveryLengthAndPartition)
{
    // 31, 32 and 33 sit on either side of one full partition of 32, and 1 leaves almost all of the
    // only partition empty. 48000 needs many partitions at each of the block sizes.
    for (const int length : { 1, 31, 32, 33, 1000, 48000 })
    {
        const auto h = noise ((size_t) length, 11u + (unsigned) length);
        // The 2 * 4096 + 300 extra samples let the full response play out even behind the largest
        // latency, and end the input off a block boundary.
        const auto x = sparseInput ((size_t) length + 2 * 4096 + 300, 7u + (unsigned) length);
        const auto ref = reference (x, h);
        for (const int maxBlock : { 32, 512, 4096 })
        {
            SCOPED_TRACE (testing::Message() << "length " << length << " partition " << maxBlock);
            // Calls reach 1.5 partitions here, 48 samples for a partition of 32, so the size given
            // to prepare must not act as a limit on the call length.
            FastConvFade zero (FastConvFade::zeroLatency);
            ASSERT_TRUE (zero.prepare (maxBlock, h.data(), length));
            EXPECT_EQ (zero.getLatency(), 0);
            EXPECT_LE (relErr (runSplit (zero, x, 3 * maxBlock / 2, 3u), ref), 1e-5);

            // One partition late, for any block offset and any split of the calls.
            const int fill = (length * 7 + maxBlock / 3) % maxBlock;
            // The modulo keeps fill within 0..maxBlock - 1; length 1 with partition 32 gives (7 +
            // 10) % 32 = 17. The expected delay is still one whole partition, not the partition
            // less fill.
            FastConvFade late (FastConvFade::delayed);
            ASSERT_TRUE (late.prepare (maxBlock, h.data(), length, fill));
            EXPECT_EQ (late.getLatency(), maxBlock);
            EXPECT_LE (relErr (runSplit (late, x, 2 * maxBlock, 5u), delayedBy (ref, (size_t) maxBlock)), 1e-5);
        }
    }
}

// The partition is the block size rounded up to a power of two, and the count is the length
// divided by it, rounded up: 33 becomes 64 and 100 / 64 needs 2, while 48000 / 512 = 93.75 needs
// 94.
TEST (ConvolutionExact, GeometryFollowsTheLargestBlock)
{
    struct Case
    {
        int maxBlock, length, partition, partitions;
    };
    for (const Case c : { Case { 512, 48000, 512, 94 }, Case { 32, 100, 32, 4 }, Case { 33, 100, 64, 2 },
                          Case { 8, 9, 8, 2 } })
    {
        const auto h = noise ((size_t) c.length, 1);
        FastConvFade conv (FastConvFade::delayed);
        ASSERT_TRUE (conv.prepare (c.maxBlock, h.data(), c.length));
        EXPECT_EQ (conv.getPartitionSize(), c.partition);
        EXPECT_EQ (conv.getNumPartitions(), c.partitions);
        EXPECT_EQ (conv.getImpulseResponseLength(), c.length);
    }
    // The fade lasts 20 ms at each rate, for example 44100 * 0.02 = 882 samples. The rate can be
    // set before any prepare.
    FastConvFade conv (FastConvFade::zeroLatency);
    for (const auto [rate, samples] : { std::pair { 44100.0, 882 }, { 48000.0, 960 }, { 96000.0, 1920 } })
    {
        conv.setSampleRate (rate);
        EXPECT_EQ (conv.getFadeLength(), samples) << rate;
    }
}

// ---- failures and silence ----------------------------------------------------------------------

TEST (ConvolutionFailure, UnplannableSizesReportFailureAndOutputSilence)
{
    const auto h = noise (300, 2);
    const auto x = noise (200, 3);
    FFTCache cache;
    // 4 is still refused, while the geometry test above accepts 8. Each size runs with and without
    // a cache, because both ways of getting a transform have to report the failure.
    for (const int maxBlock : { 0, 1, 3, 4 })
    {
        for (FFTCache* c : { (FFTCache*) nullptr, &cache })
        {
            FastConvFade conv (FastConvFade::zeroLatency, c);
            EXPECT_FALSE (conv.prepare (maxBlock, h.data(), (int) h.size())) << maxBlock;
            // After a failed prepare the owner may carry on as usual: handing over a response must
            // neither crash nor wake the convolver.
            conv.setImpulseResponse (h.data(), (int) h.size());
            // Starting from ones shows that process writes the zeros itself; output left untouched
            // would fail the check.
            std::vector<float> y (x.size(), 1.0f);
            conv.process (x.data(), y.data(), (int) y.size());
            EXPECT_TRUE (std::all_of (y.begin(), y.end(), [] (float v) { return v == 0.0f; })) << maxBlock;
            EXPECT_TRUE (conv.isSilent());
        }
    }
    // The cache answers null for a size it cannot plan, so a caller has to test the pointer before
    // using it.
    EXPECT_EQ (cache.get (8), nullptr);
    EXPECT_EQ (cache.get (100), nullptr);

    // A convolver that failed recovers with a valid prepare.
    FastConvFade conv (FastConvFade::delayed);
    // The failed attempt must leave nothing behind that changes the geometry, latency or output of
    // the valid prepare that follows.
    EXPECT_FALSE (conv.prepare (4, h.data(), 300));
    ASSERT_TRUE (conv.prepare (64, h.data(), 300));
    EXPECT_LE (relErr (runSplit (conv, x, 50, 1), delayedBy (reference (x, h), 64)), 1e-5);
}

// A null pointer is accepted together with length 0, and the prepare succeeds with no partitions.
// A later response does not enlarge that geometry: the ten samples start no fade and the output
// stays zero.
TEST (ConvolutionFailure, EmptyResponsePreparesToSilence)
{
    FastConvFade conv (FastConvFade::zeroLatency);
    ASSERT_TRUE (conv.prepare (64, nullptr, 0));
    EXPECT_EQ (conv.getNumPartitions(), 0);
    const auto h = noise (10, 1);
    conv.setImpulseResponse (h.data(), 10);
    EXPECT_FALSE (conv.isFading());
    const auto x = noise (100, 2);
    std::vector<float> y (100, 1.0f);
    conv.process (x.data(), y.data(), 100);
    EXPECT_TRUE (std::all_of (y.begin(), y.end(), [] (float v) { return v == 0.0f; }));
}

TEST (ConvolutionSilence, QuietResponseIsSilentAndAResumedConvolverForgetsOldInput)
{
    for (const int mode : { 0, 1 })
    {
        SCOPED_TRACE (mode);
        // Each sample lies just under 1e-5, so the response is not zero, yet the convolver has to
        // report silence and output exact zeros.
        std::vector<float> quiet (500, 0.9e-5f);
        FastConvFade conv (mode);
        ASSERT_TRUE (conv.prepare (64, quiet.data(), 500));
        conv.setSampleRate (48000.0);
        EXPECT_TRUE (conv.isSilent());

        // Input that reaches a silent convolver (or that it held when the owner stopped running
        // it) must not be convolved with the response that wakes it up.
        const auto before = noise (1000, 4);
        auto y = runSplit (conv, before, 100, 2);
        EXPECT_TRUE (std::all_of (y.begin(), y.end(), [] (float v) { return v == 0.0f; }));

        const auto h = decayingResponse (500, 9);
        // Silence ends as soon as the response is handed over, before any further processing.
        conv.setImpulseResponse (h.data(), 500);
        EXPECT_FALSE (conv.isSilent());
        // Zeros in must give exact zeros out. Any of the earlier 1000 samples still held would
        // sound through the new 500-sample response. 3000 samples also outlast the wait for a
        // block boundary, the 960-sample fade and the latency of 64.
        std::vector<float> zeros (3000, 0.0f);
        y = runSplit (conv, zeros, 100, 3);
        EXPECT_TRUE (std::all_of (y.begin(), y.end(), [] (float v) { return v == 0.0f; }));

        // After the fade, fresh input meets the new response alone.
        const auto after = noise (2000, 5);
        // The reference begins at `after`: what came before is either forgotten or zero, so it
        // adds nothing.
        auto ref = reference (after, h);
        if (mode == 0)
            ref = delayedBy (ref, 64);
        EXPECT_LE (relErr (runSplit (conv, after, 100, 4), ref), 1e-5);
    }
}

// ---- crossfade ----------------------------------------------------------------------------------

namespace
{
// Both references already include the latency, so one index means the same moment in out, refOld
// and refNew.
struct FadeRun
{
    std::vector<float> out;
    std::vector<double> refOld, refNew;
    size_t fadeStart = 0; // first output sample of the ramp
};

// Processes noise, switching responses after `switchAt` samples, in calls of random length.
FadeRun runFade (int mode, int maxBlock, size_t switchAt, int length, size_t total)
{
    const auto a = decayingResponse ((size_t) length, 21);
    const auto b = decayingResponse ((size_t) length, 22);
    const auto x = noise (total, 23);
    FastConvFade conv (mode);
    EXPECT_TRUE (conv.prepare (maxBlock, a.data(), length));
    // The rate has to be set before the switch: it fixes the ramp at 960 samples, and a change of
    // rate during a fade would end it.
    conv.setSampleRate (48000.0);
    FadeRun r;
    r.out.resize (total);
    std::vector<float> head (x.begin(), x.begin() + (long) switchAt);
    auto y0 = runSplit (conv, head, maxBlock, 8);
    std::copy (y0.begin(), y0.end(), r.out.begin());
    // isFading turns true at once, although the ramp itself waits for the next block boundary.
    conv.setImpulseResponse (b.data(), length);
    EXPECT_TRUE (conv.isFading());
    std::vector<float> tail (x.begin() + (long) switchAt, x.end());
    auto y1 = runSplit (conv, tail, maxBlock, 9);
    std::copy (y1.begin(), y1.end(), r.out.begin() + (long) switchAt);
    EXPECT_FALSE (conv.isFading());

    // The integer division picks the boundary strictly after the switch. In zero-latency mode with
    // P = 64, a switch at 1000 gives (15 + 1) * 64 = 1024. In delayed mode with P = 128, a switch
    // at 777 gives 7 * 128 + 128 = 1024.
    const size_t P = (size_t) conv.getPartitionSize(), latency = (size_t) conv.getLatency();
    r.refOld = delayedBy (reference (x, a), latency);
    r.refNew = delayedBy (reference (x, b), latency);
    // The ramp starts at the first block boundary after the switch, one partition later at
    // the output in delayed mode.
    r.fadeStart = (switchAt / P + 1) * P + latency;
    return r;
}
} // namespace

TEST (ConvolutionCrossfade, OldThenLinearRampThenNewWithoutClick)
{
    struct Case
    {
        int mode, maxBlock;
        size_t switchAt;
    };
    for (const Case c : { Case { 1, 64, 1000 }, Case { 1, 512, 3000 }, Case { 0, 128, 777 }, Case { 0, 2048, 4100 } })
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << " partition " << c.maxBlock);
        // The total must outlast the wait, the latency and the ramp. For partition 2048 the ramp
        // starts at 8192 and ends at 9152 of 13244 samples, which leaves a stretch with the new
        // response alone.
        const size_t total = c.switchAt + 3 * (size_t) c.maxBlock + 3000;
        const FadeRun r = runFade (c.mode, c.maxBlock, c.switchAt, 700, total);
        std::vector<double> model (total);
        for (size_t i = 0; i < total; ++i)
        {
            // The first ramp sample is still all old (t = 0), and t reaches 1 after 960 samples.
            // The test against fadeStart comes first because the unsigned subtraction would wrap
            // below it.
            const double t = i < r.fadeStart ? 0.0 : std::min (1.0, (double) (i - r.fadeStart) / 960.0);
            model[i] = (1.0 - t) * r.refOld[i] + t * r.refNew[i];
        }
        EXPECT_LE (relErr (r.out, model), 1e-5);
        // The stretches before and after the ramp are also measured alone, so an error in one of
        // them is not averaged away over the whole run.
        EXPECT_LE (relErr (r.out, r.refOld, 0, r.fadeStart), 1e-5);
        EXPECT_LE (relErr (r.out, r.refNew, r.fadeStart + 960), 1e-5);

        // No click: every output sample lies on the straight line between the two outputs
        // (checked above), and the largest step in the fade is no larger than the largest step
        // of either output alone.
        double fadeStep = 0.0, plainStep = 0.0;
        // The first step compared runs from the last sample before the ramp into the ramp, so a
        // jump at its start counts too. The plain steps are taken over the same range.
        for (size_t i = r.fadeStart; i < r.fadeStart + 960; ++i)
        {
            fadeStep = std::max (fadeStep, std::abs ((double) r.out[i] - r.out[i - 1]));
            plainStep = std::max ({ plainStep, std::abs (r.refOld[i] - r.refOld[i - 1]),
                                    std::abs (r.refNew[i] - r.refNew[i - 1]) });
        }
        EXPECT_LE (fadeStep, plainStep * 1.0001 + 1e-6);
    }
}

TEST (ConvolutionCrossfade, NewResponseDuringTheRampContinuesFromThePresentMix)
{
    // a, then b arrives at `first`, then c at `second` while a -> b is ramping. Expected, at
    // convolution position p (the output is that, one partition late in delayed mode):
    //   a before the ramp start F (the first block boundary after `first`); the ramp a -> b from F;
    //   from R (where c arrives: at once in zero-latency mode, from the start of the block in
    //   which it arrived in delayed mode) a ramp from the mix frozen at R to c.
    struct Case
    {
        int mode, P, length;
        size_t first, second;
    };
    for (const Case t : { Case { 1, 64, 600, 1000, 1500 }, Case { 1, 512, 1500, 1000, 1500 },
                          Case { 0, 64, 600, 1000, 1500 }, Case { 0, 2048, 5000, 1000, 3000 } })
    {
        SCOPED_TRACE (testing::Message() << "mode " << t.mode << " partition " << t.P);
        const auto a = decayingResponse ((size_t) t.length, 31), b = decayingResponse ((size_t) t.length, 32),
                   c = decayingResponse ((size_t) t.length, 33);
        const auto x = noise (t.second + 3 * (size_t) t.P + 3000, 34);
        FastConvFade conv (t.mode);
        ASSERT_TRUE (conv.prepare (t.P, a.data(), t.length));
        conv.setSampleRate (48000.0);
        std::vector<float> y (x.size());
        // A single call of 1000 samples, longer than several of the partitions used, brings the
        // convolver to the first switch.
        conv.process (x.data(), y.data(), (int) t.first);
        conv.setImpulseResponse (b.data(), t.length);
        conv.process (x.data() + t.first, y.data() + t.first, (int) (t.second - t.first));
        conv.setImpulseResponse (c.data(), t.length);
        EXPECT_TRUE (conv.isFading());
        for (size_t done = t.second; done < x.size(); done += 50)
            conv.process (x.data() + done, y.data() + done, (int) std::min<size_t> (50, x.size() - done));
        EXPECT_FALSE (conv.isFading());

        const size_t P = (size_t) t.P, lat = (size_t) conv.getLatency();
        const auto ra = reference (x, a), rb = reference (x, b), rc = reference (x, c);
        // For mode 1 and P = 64, F = 1024 and R = 1500, so the mix freezes at 476 / 960, about
        // 0.496. For mode 0 and P = 2048, F and R are both 2048: the frozen share of b is 0, and
        // the second ramp runs straight from a to c.
        const size_t F = (t.first / P + 1) * P, R = t.mode == 1 ? t.second : t.second / P * P;
        // The unsigned differences R - F here and in the model rely on this order; a new case must
        // place `second` late enough.
        ASSERT_GE (R, F);
        const double frozen = std::min (1.0, (double) (R - F) / 960.0);
        std::vector<double> model (x.size(), 0.0);
        // The first lat outputs stay zero in the model, as nothing has come through the delayed
        // mode yet.
        for (size_t n = lat; n < x.size(); ++n)
        {
            const size_t p = n - lat;
            // Capping p at R stops the first ramp where c takes over, so tab holds the frozen
            // value from there on.
            const double tab = p < F ? 0.0 : std::min (1.0, (double) (std::min (p, R) - F) / 960.0);
            const double mix = (1.0 - (p < R ? tab : frozen)) * ra[p] + (p < R ? tab : frozen) * rb[p];
            const double s = p < R ? 0.0 : std::min (1.0, (double) (p - R) / 960.0);
            model[n] = (1.0 - s) * mix + s * rc[p];
        }
        EXPECT_LE (relErr (y, model), 1e-5);
        // Two partitions right after the handover are measured alone, because a short jump there
        // would hardly move the error of the full run.
        EXPECT_LE (relErr (y, model, R + lat, R + lat + 2 * P), 1e-5);
    }
}

// A change of rate in mid-fade drops the old response and also clears the input history: the
// reference is computed from `fresh` alone, though 1100 samples were processed before it.
TEST (ConvolutionCrossfade, SampleRateChangeSwitchesToTheNewResponseAtOnce)
{
    for (const int mode : { 1, 0 })
    {
        const auto a = decayingResponse (300, 41), b = decayingResponse (300, 42);
        const auto x = noise (3000, 43);
        FastConvFade conv (mode);
        ASSERT_TRUE (conv.prepare (64, a.data(), 300));
        std::vector<float> y (x.size());
        conv.process (x.data(), y.data(), 1000);
        conv.setImpulseResponse (b.data(), 300);
        // These samples carry the position from 1000 past the boundary at 1024, so the rate
        // changes when only a small part of the 960-sample ramp is done.
        conv.process (x.data(), y.data(), 100);
        conv.setSampleRate (44100.0);
        EXPECT_FALSE (conv.isFading());
        std::vector<float> fresh (x.begin() + 1000, x.end());
        auto ref = reference (fresh, b);
        if (mode == 0)
            ref = delayedBy (ref, 64);
        EXPECT_LE (relErr (runSplit (conv, fresh, 70, 1), ref), 1e-5) << mode;
    }
}

// ---- real time and sharing ----------------------------------------------------------------------

TEST (ConvolutionRealTime, ProcessingAndSwitchingAllocateNothing)
{
    FFTCache cache;
    for (const int mode : { 1, 0 })
    {
        const auto a = decayingResponse (5000, 51), b = decayingResponse (5000, 52);
        const auto x = noise (20000, 53);
        std::vector<float> y (x.size());
        FastConvFade conv (mode, &cache);
        ASSERT_TRUE (conv.prepare (256, a.data(), 5000, 17));
        conv.setSampleRate (48000.0);
        std::mt19937 rng (1);
        std::uniform_int_distribution<int> len (1, 300);
        // Counting starts once buffers, transforms and the prepare are in place, so only
        // processing, switching and the later rate change are measured.
        testutil::ScopedAllocationCounter counter;
        size_t done = 0;
        // Switches come at rounds 5, 45, 85 and so on, first to b and then alternating. At about
        // 150 samples a call, 40 rounds are some 6000 samples, enough for each ramp to finish.
        for (int round = 0; done < x.size(); ++round)
        {
            const int n = (int) std::min<size_t> ((size_t) len (rng), x.size() - done);
            conv.process (x.data() + done, y.data() + done, n);
            done += (size_t) n;
            if (round % 40 == 5)
                conv.setImpulseResponse ((round / 40) % 2 ? a.data() : b.data(), 5000);
        }
        conv.setSampleRate (44100.0);
        EXPECT_EQ (counter.allocations(), 0) << mode;
    }
}

// Storage only grows: after reserve (or a larger prepare), preparing any geometry within it -
// a shorter response, more and smaller partitions, fewer and larger ones - allocates nothing,
// and the output stays exact (nothing of the larger geometry leaks in).
TEST (ConvolutionRealTime, PreparesWithinTheReservedStorageAllocateNothing)
{
    FFTCache cache;
    cache.createStandardSizes();
    for (const int mode : { 0, 1 })
    {
        FastConvFade conv (mode, &cache);
        // Neither reserve covers the other's layout: 12000 samples make 6 partitions of 2048 but
        // 24 of 512. The 1024 case is not reserved by itself and must fit into the storage of
        // these two.
        ASSERT_TRUE (conv.reserve (2048, 12000));
        ASSERT_TRUE (conv.reserve (512, 12000));
        EXPECT_TRUE (conv.isSilent());
        const auto x = sparseInput (20000, 61);
        struct Case { int partition, length; };
        // The order moves between larger and smaller geometries and ends with a short response, so
        // data left over from an earlier, longer one would show up in the output.
        for (const Case c : { Case { 2048, 12000 }, Case { 512, 7000 }, Case { 1024, 12000 }, Case { 512, 12000 }, Case { 2048, 3000 } })
        {
            const auto h = decayingResponse ((size_t) c.length, 62);
            bool prepared = false;
            {
                // The inner scope ends the count before the reference and the output buffers are
                // allocated; h already exists when it begins.
                testutil::ScopedAllocationCounter counter;
                prepared = conv.prepare (c.partition, h.data(), c.length);
                EXPECT_EQ (counter.allocations(), 0) << mode << ": " << c.partition << ", " << c.length;
            }
            ASSERT_TRUE (prepared);
            auto ref = reference (x, h);
            if (mode == 0)
                ref = delayedBy (ref, (size_t) conv.getLatency());
            EXPECT_LE (relErr (runSplit (conv, x, 700, 3), ref), 1e-5) << mode << ": " << c.partition << ", " << c.length;
        }
    }
}

// A repeated createStandardSizes keeps the existing transforms, so pointers handed out earlier
// stay valid. Size 32 is not among the 11 standard ones and brings the count to 12; the prepares
// below must add none.
TEST (ConvolutionCache, StandardSizesAreSharedByConvolvers)
{
    FFTCache cache;
    EXPECT_TRUE (cache.createStandardSizes());
    EXPECT_EQ (cache.size(), 11);
    RealFFT* f1024 = cache.get (1024);
    ASSERT_NE (f1024, nullptr);
    EXPECT_EQ (f1024->size, 1024);
    EXPECT_EQ (cache.get (1024), f1024);
    EXPECT_TRUE (cache.createStandardSizes());
    EXPECT_EQ (cache.get (1024), f1024);
    EXPECT_NE (cache.get (32), nullptr); // other sizes on request
    EXPECT_EQ (cache.size(), 12);

    // Two convolvers on one transform give the same output as one on its own.
    const auto h = decayingResponse (2000, 61);
    const auto x = noise (5000, 62);
    FastConvFade shared1 (1, &cache), shared2 (0, &cache), alone (1);
    ASSERT_TRUE (shared1.prepare (512, h.data(), 2000));
    ASSERT_TRUE (shared2.prepare (512, h.data(), 2000));
    ASSERT_TRUE (alone.prepare (512, h.data(), 2000));
    std::vector<float> y1 (x.size()), y2 (x.size()), y3 (x.size());
    // The calls alternate between the convolvers, so working data that one left in the shared
    // transform would disturb the next.
    for (size_t i = 0; i < x.size(); i += 500)
    {
        shared1.process (x.data() + i, y1.data() + i, 500);
        shared2.process (x.data() + i, y2.data() + i, 500);
        alone.process (x.data() + i, y3.data() + i, 500);
    }
    // Equality is exact, not within a tolerance: sharing a transform must not change a single bit.
    EXPECT_EQ (y1, y3);
    EXPECT_LE (relErr (y2, delayedBy (reference (x, h), 512)), 1e-5);
    EXPECT_EQ (cache.size(), 12);
}

// With one buffer for both, process must take in the input before it writes over it. Calls of 100
// against a partition of 128 with offset 40 make some calls cross a block boundary, where input
// and output overlap within one call.
TEST (ConvolutionExact, InPlaceProcessingEqualsSeparateBuffers)
{
    const auto h = decayingResponse (700, 71);
    const auto x = noise (3000, 72);
    for (const int mode : { 1, 0 })
    {
        FastConvFade a (mode), b (mode);
        ASSERT_TRUE (a.prepare (128, h.data(), 700, 40));
        ASSERT_TRUE (b.prepare (128, h.data(), 700, 40));
        std::vector<float> separate (x.size()), inPlace (x);
        for (size_t i = 0; i < x.size(); i += 100)
        {
            a.process (x.data() + i, separate.data() + i, 100);
            b.process (inPlace.data() + i, inPlace.data() + i, 100);
        }
        EXPECT_EQ (separate, inPlace) << mode;
    }
}
