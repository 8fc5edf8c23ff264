// Render segment bank: the segments together convolve like the stitched response, the
// pre-delay lands on its sample, short blocks and a mono-then-stereo re-prepare stay exact,
// the tail-reset machine keeps its timings, effects never allocate on the audio path.
#include "lumiro/engine/RenderSegmentBank.h"
#include "lumiro/engine/SharedInputSpectra.h"
#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

namespace
{
using kesh::RenderSegmentBank;
using kesh::SegmentBoundaries;
using kesh::SegmentParameters;

std::vector<float> bankNoise (int n, unsigned seed, float decaySamples = 0.0f)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> d (0.0f, 0.3f);
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = d (rng) * (decaySamples > 0.0f ? std::exp (-(float) i / decaySamples) : 1.0f);
    return x;
}

// Neutral effect settings: unit width, centred balance, no crossfeed, no phase distortion.
SegmentParameters neutral()
{
    SegmentParameters p;
    p.widthHigh = p.widthLow = 1.0f;
    p.balance = 0.5f;
    p.inputCrossover = 0.0f;
    p.phaseDistortion = 0.0f;
    return p;
}

// The planner's chain of half-overlapping segments over a response, each segment's part
// windowed with complementary linear fades so that the parts add up to the response.
struct Plan
{
    std::vector<SegmentBoundaries> segments;
    std::vector<std::vector<float>> parts[2];
};

Plan planFor (const std::vector<float>* responses, int channels, int blockSize, double rate)
{
    using namespace kesh::segmentplan;
    const int total = (int) responses[0].size();
    SegmentBoundaries b[maxSegments];
    const int count = planSegmentBoundaries (firstSegmentLength (blockSize, total),
                                             segmentLengthCap (rate, total / rate), total, b);
    assignPartitionSizes (b, count, partitionCapFor (count, blockSize, rate));
    Plan plan;
    for (int k = 0; k < count; ++k)
    {
        const SegmentBoundaries& s = b[k];
        plan.segments.push_back (s);
        for (int c = 0; c < channels; ++c)
        {
            std::vector<float> part ((size_t) s.length());
            for (int i = s.start; i < s.end; ++i)
            {
                double w = 1.0;
                if (i < s.fadeInEnd)
                    w *= (i - s.start + 0.5) / (double) (s.fadeInEnd - s.start);
                if (i >= s.fadeOutStart)
                    w *= 1.0 - (i - s.fadeOutStart + 0.5) / (double) (s.end - s.fadeOutStart);
                part[(size_t) (i - s.start)] = (float) (w * (i < total ? responses[c][(size_t) i] : 0.0f));
            }
            plan.parts[c].push_back (std::move (part));
        }
    }
    return plan;
}

// The same plan with every part scaled by `gain` (a second response for a crossfade).
Plan scaled (Plan plan, float gain)
{
    for (auto& parts : plan.parts)
        for (auto& part : parts)
            for (auto& v : part)
                v *= gain;
    return plan;
}

void load (RenderSegmentBank& bank, const Plan& plan, int channels, const SegmentParameters& p = neutral())
{
    const int count = (int) plan.segments.size();
    const int old = bank.segmentCount;
    bank.segmentCount = count;
    bank.resize (count);
    for (int i = old; i < count; ++i)
        bank.initSegment (i);
    for (int i = 0; i < count; ++i)
    {
        const float* r[2] = { plan.parts[0][(size_t) i].data(), channels > 1 ? plan.parts[1][(size_t) i].data() : nullptr };
        bank.loadSegment (i, plan.segments[(size_t) i], r);
        bank.updateSegment (i, p);
    }
}

// Runs x through the bank in blocks of the given size (one channel or two).
const std::vector<int> noOffsets;

void run (RenderSegmentBank& bank, std::vector<float>* x, int channels, int block, const std::vector<int>& offsets = noOffsets)
{
    const int n = (int) x[0].size();
    for (int i = 0; i < n; i += block)
    {
        const int len = std::min (block, n - i);
        kesh::ChannelSpan spans[2] = { { x[0].data() + i, len }, { channels > 1 ? x[1].data() + i : nullptr, channels > 1 ? len : 0 } };
        bank.process (spans, i == 0 ? offsets : noOffsets);
    }
}

double errorAgainstDirect (const std::vector<float>& out, const std::vector<float>& in, const std::vector<float>& h)
{
    std::vector<double> x (in.begin(), in.end()), hd (h.begin(), h.end());
    const auto ref = testutil::convolveDirect (x, hd);
    std::vector<double> y (out.begin(), out.end());
    return testutil::relativeRms (y.data(), ref.data(), y.size());
}

std::unique_ptr<RenderSegmentBank> makeBank (double rate, int block, int channels)
{
    auto bank = std::make_unique<RenderSegmentBank>();
    bank->setOutputAllpassBypassed (true);
    bank->prepare (rate, block, channels);
    return bank;
}
} // namespace

// ---- convolution --------------------------------------------------------------------------------------

TEST (Bank, SegmentsConvolveLikeTheStitchedResponse)
{
    const double rate = 48000.0;
    const std::vector<float> h[2] = { bankNoise (16000, 1, 4000.0f), bankNoise (16000, 2, 3000.0f) };
    const Plan plan = planFor (h, 2, 256, rate);
    ASSERT_GE (plan.segments.size(), 5u);

    auto bank = makeBank (rate, 256, 2);
    load (*bank, plan, 2);
    const std::vector<float> in[2] = { bankNoise (24000, 3), bankNoise (24000, 4) };
    std::vector<float> out[2] = { in[0], in[1] };
    run (*bank, out, 2, 256);
    for (int c = 0; c < 2; ++c)
        EXPECT_LT (errorAgainstDirect (out[c], in[c], h[c]), 1e-4) << c;
}

TEST (Bank, ImpulseAppearsAtThePreDelaySample)
{
    for (int preDelay : { 0, 140, 1500, 7000 })
    {
        std::vector<float> h[2] = { std::vector<float> (12000, 0.0f), std::vector<float> (12000, 0.0f) };
        h[0][(size_t) preDelay] = 1.0f;
        h[1][(size_t) preDelay] = -0.5f;
        auto bank = makeBank (48000.0, 512, 2);
        load (*bank, planFor (h, 2, 512, 48000.0), 2);
        std::vector<float> x[2] = { std::vector<float> (12288, 0.0f), std::vector<float> (12288, 0.0f) };
        x[0][0] = x[1][0] = 1.0f;
        run (*bank, x, 2, 512);
        for (size_t i = 0; i < x[0].size(); ++i)
        {
            ASSERT_NEAR (x[0][i], i == (size_t) preDelay ? 1.0f : 0.0f, 2e-5f) << preDelay << " at " << i;
            ASSERT_NEAR (x[1][i], i == (size_t) preDelay ? -0.5f : 0.0f, 2e-5f) << preDelay << " at " << i;
        }
    }
}

// Blocks of 16 samples or fewer: the head of segment 0 stays at least 32 samples long, so the
// second convolver never reads input that has not arrived yet.
TEST (Bank, ShortBlocksStayExact)
{
    const std::vector<float> h[1] = { bankNoise (3000, 5, 800.0f) };
    for (int block : { 1, 7, 16, 33 })
    {
        auto bank = makeBank (48000.0, block, 1);
        load (*bank, planFor (h, 1, block, 48000.0), 1);
        EXPECT_TRUE (bank->getSegment (0)->hasSecondConvolver);
        EXPECT_GE (bank->getSegment (0)->secondOffset, 32);
        const std::vector<float> in = bankNoise (5000, 6);
        std::vector<float> out[1] = { in };
        run (*bank, out, 1, block);
        EXPECT_LT (errorAgainstDirect (out[0], in, h[0]), 1e-4) << block;
    }
}

TEST (Bank, MonoThenStereoPrepare)
{
    const std::vector<float> h[2] = { bankNoise (9000, 7, 2000.0f), bankNoise (9000, 8, 2000.0f) };
    auto bank = makeBank (48000.0, 256, 1);
    load (*bank, planFor (h, 1, 256, 48000.0), 1);
    std::vector<float> mono[1] = { bankNoise (4000, 9) };
    run (*bank, mono, 1, 256);

    bank->prepare (48000.0, 256, 2);
    load (*bank, planFor (h, 2, 256, 48000.0), 2);
    const std::vector<float> in[2] = { bankNoise (12000, 10), bankNoise (12000, 11) };
    std::vector<float> out[2] = { in[0], in[1] };
    run (*bank, out, 2, 256);
    for (int c = 0; c < 2; ++c)
        EXPECT_LT (errorAgainstDirect (out[c], in[c], h[c]), 1e-4) << c;

    // And back to mono: the right channel's convolvers stay, unused.
    bank->prepare (48000.0, 256, 1);
    load (*bank, planFor (h, 1, 256, 48000.0), 1);
    std::vector<float> again[1] = { in[0] };
    run (*bank, again, 1, 256);
    EXPECT_LT (errorAgainstDirect (again[0], in[0], h[0]), 1e-4);
}

TEST (Bank, HeadWithoutSecondConvolver)
{
    const std::vector<float> h[1] = { bankNoise (512, 12) };
    auto bank = makeBank (48000.0, 512, 1);
    const Plan plan = planFor (h, 1, 512, 48000.0);
    load (*bank, plan, 1);
    EXPECT_FALSE (bank->getSegment (0)->hasSecondConvolver); // 512 samples: the head holds them all
}

TEST (Bank, InputCrossfeed)
{
    std::vector<float> h[2] = { std::vector<float> (2048, 0.0f), std::vector<float> (2048, 0.0f) };
    h[0][0] = h[1][0] = 1.0f;
    for (float crossfeed : { 0.0f, 0.5f, 1.0f })
    {
        auto bank = makeBank (48000.0, 128, 2);
        SegmentParameters p = neutral();
        p.inputCrossover = crossfeed;
        load (*bank, planFor (h, 2, 128, 48000.0), 2, p);
        std::vector<float> x[2] = { std::vector<float> (256, 1.0f), std::vector<float> (256, 0.0f) };
        run (*bank, x, 2, 128);
        const float w = crossfeed * 0.5f;
        EXPECT_NEAR (x[0][200], 1.0f - w, 1e-5f) << crossfeed;
        EXPECT_NEAR (x[1][200], w, 1e-5f) << crossfeed;
    }
}

TEST (Bank, ACrossfeedChangedBetweenBlocksMixesTheNextInput)
{
    // The delayed segments' crossfeed changes while the bank runs: the input after the change is
    // mixed with the new one (1: each channel half the other).
    const int at = 6000, block = 128;
    std::vector<float> h[2] = { std::vector<float> (8192, 0.0f), std::vector<float> (8192, 0.0f) };
    h[0][at] = h[1][at] = 1.0f;
    auto bank = makeBank (48000.0, block, 2);
    load (*bank, planFor (h, 2, block, 48000.0), 2);
    std::vector<float> x[2] = { std::vector<float> (4096, 0.0f), std::vector<float> (4096, 0.0f) };
    run (*bank, x, 2, block);
    for (int i = 0; i < bank->segmentCount; ++i)
    {
        SegmentParameters p = neutral();
        p.inputCrossover = 1.0f;
        bank->updateSegment (i, p);
    }
    std::vector<float> y[2] = { std::vector<float> (at + 1024, 0.0f), std::vector<float> (at + 1024, 0.0f) };
    y[0][5] = 1.0f;
    run (*bank, y, 2, block);
    EXPECT_NEAR (y[0][at + 5], 0.5f, 1e-5f);
    EXPECT_NEAR (y[1][at + 5], 0.5f, 1e-5f);
}

TEST (Bank, GrowsItsHistoryForDistantSegments)
{
    // A response reaching beyond 20 s plus a block (slow tempo-synced pre-delay): the rings
    // grow when such a segment is loaded, and its impulse still lands on its sample.
    const double rate = 4000.0; // 20 s are 80,000 samples here: keeps the test small
    const int preDelay = 250000;
    std::vector<float> h[1] = { std::vector<float> ((size_t) preDelay + 600, 0.0f) };
    h[0][(size_t) preDelay] = 1.0f;
    auto bank = makeBank (rate, 512, 1);
    const int before = bank->getHistory (0).size;
    const Plan plan = planFor (h, 1, 512, rate);
    ASSERT_GT (plan.segments.back().start + 512, before); // reaches back further than 20 s
    load (*bank, plan, 1);
    EXPECT_GT (bank->getHistory (0).size, before);
    std::vector<float> x[1] = { std::vector<float> ((size_t) preDelay + 1024, 0.0f) };
    x[0][3] = 1.0f;
    run (*bank, x, 1, 512);
    EXPECT_NEAR (x[0][(size_t) preDelay + 3], 1.0f, 1e-4f);
}

// ---- input spectra shared by the segments of one partition size ------------------------------------

namespace
{
// The response the segments of a plan add up to when segment i sits at its header's start;
// `take` chooses the segments counted.
template <typename Take>
std::vector<float> stitched (const Plan& plan, const std::vector<SegmentBoundaries>& at, int c, Take take)
{
    int length = 0;
    for (const auto& s : at)
        length = std::max (length, s.end);
    std::vector<float> h ((size_t) length, 0.0f);
    for (size_t i = 0; i < at.size(); ++i)
        if (take ((int) i))
            for (int k = 0; k < at[i].length(); ++k)
                h[(size_t) (at[i].start + k)] += plan.parts[c][i][(size_t) k];
    return h;
}

int segmentsOfSize (const Plan& plan, int partitionSize)
{
    int count = 0;
    for (const auto& s : plan.segments)
        count += s.partitionSize == partitionSize ? 1 : 0;
    return count;
}

double rmsAgainst (const std::vector<float>& out, const std::vector<double>& ref, size_t from)
{
    std::vector<double> y (out.begin() + (long) from, out.end());
    return testutil::relativeRms (y.data(), ref.data() + from, y.size());
}
} // namespace

TEST (Bank, SegmentsOfOneSizeTransformEachInputBlockOnce)
{
    const double rate = 48000.0;
    const std::vector<float> h[2] = { bankNoise (96000, 31, 20000.0f), bankNoise (96000, 32, 20000.0f) };
    const Plan plan = planFor (h, 2, 256, rate);
    const int largest = plan.segments.back().partitionSize;
    const int sharing = segmentsOfSize (plan, largest);
    ASSERT_GE (sharing, 4);

    auto bank = makeBank (rate, 256, 2);
    load (*bank, plan, 2);
    // Sound for 1 s, then 3 s of silence, whose blocks need no transform.
    std::vector<float> x[2] = { bankNoise (48000, 33), bankNoise (48000, 34) };
    for (auto& v : x)
        v.resize (4 * 48000, 0.0f);
    run (*bank, x, 2, 256);
    const kesh::SharedInputSpectra* shared = bank->getSharedSpectra (largest);
    ASSERT_NE (shared, nullptr);
    // Per channel one transform per block of sound, and one more for the block it ends in.
    const int64_t blocks = 48000 / largest + 2;
    EXPECT_GT (shared->getTransformCount(), 0);
    EXPECT_LE (shared->getTransformCount(), 2 * blocks) << sharing << " segments of " << largest;
    // Once every partition of every segment meets silent blocks alone (a few partitions past the
    // response's length after the sound, the rounding of the last products included), the output
    // is exactly silent.
    for (int c = 0; c < 2; ++c)
        for (size_t i = 3 * 48000 + 3 * (size_t) largest; i < x[c].size(); ++i)
            ASSERT_EQ (x[c][i], 0.0f) << c << " at " << i;
}

// Input spectra that grow while in use keep the spectra they hold (no transform again), and the
// larger ring, whose slots take the storage of the ones held and new storage for the rest, gives
// every block the spectrum a set made that large from the start gives.
TEST (Bank, InputSpectraGrowInUseOnTheStorageTheyHold)
{
    constexpr int P = 64, written = 64 * P;
    kesh::HistoryRing rings[2];
    const std::vector<float> x[2] = { bankNoise (written, 41), bankNoise (written, 42) };
    for (int c = 0; c < 2; ++c)
    {
        ASSERT_TRUE (rings[c].reserve (written));
        rings[c].write (x[c].data(), written);
        rings[c].advance (written);
    }
    kesh::HistoryView view;
    view.rings[0] = &rings[0];
    view.rings[1] = &rings[1];
    view.time = written;
    kesh::FFTCache cache;
    kesh::SharedInputSpectra grown, fresh;
    ASSERT_TRUE (grown.reserve (P, 6, 2, cache));
    ASSERT_TRUE (fresh.reserve (P, 40, 8, cache));
    auto spectrum = [&view] (kesh::SharedInputSpectra& s, int c, int64_t block) {
        kesh::SharedInputSpectra::Provider provider (s, view, c, 0.25f);
        const kesh::SplitComplexBuffer* b = provider.spectrum (block);
        return b != nullptr ? std::vector<float> (b->re.data, b->re.data + P + 1) : std::vector<float>();
    };
    std::vector<float> held[2][4];
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 4; ++k)
            held[c][k] = spectrum (grown, c, 60 + k);
    const int64_t transforms = grown.getTransformCount();

    ASSERT_TRUE (grown.reserve (P, 40, 8, cache));
    ASSERT_EQ (grown.getNumSlots(), 40);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ (spectrum (grown, c, 60 + k), held[c][k]) << c << ", block " << 60 + k;
    EXPECT_EQ (grown.getTransformCount(), transforms);
    for (int c = 0; c < 2; ++c)
        for (int64_t block = 24; block < 64; ++block) // every slot
        {
            const std::vector<float> a = spectrum (grown, c, block);
            ASSERT_EQ (a.size(), (size_t) P + 1) << c << ", block " << block;
            EXPECT_EQ (a, spectrum (fresh, c, block)) << c << ", block " << block;
        }
    EXPECT_EQ (grown.bytes(), fresh.bytes());
}

// The segments of one size add their products into one sum per channel and block: one inverse
// per block of the largest size instead of one per segment. Switching an effect between the sum
// and the segments (neutral settings, so the output stays the convolution) sends the segments to
// their own inverses and back; the output stays the convolution with the whole response, also
// with host blocks that are no power of two or span several partitions of the smaller sizes.
TEST (Bank, SegmentsOfOneSizeShareOneInversePerBlock)
{
    const double rate = 48000.0;
    const std::vector<float> h[2] = { bankNoise (20000, 41, 5000.0f), bankNoise (20000, 42, 5000.0f) };
    const std::vector<float> in[2] = { bankNoise (40000, 43), bankNoise (40000, 44) };
    std::vector<double> ref[2];
    for (int c = 0; c < 2; ++c)
        ref[c] = testutil::convolveDirect (std::vector<double> (in[c].begin(), in[c].end()),
                                           std::vector<double> (h[c].begin(), h[c].end()));
    for (const int block : { 256, 100, 2048 })
    {
        SCOPED_TRACE (block);
        const Plan plan = planFor (h, 2, block, rate);
        const int largest = plan.segments.back().partitionSize;
        // (the plans hold three segments or more of their largest size; with 2048-sample blocks
        // a plan of fewer would do for the output check alone)
        const bool sharing = segmentsOfSize (plan, largest) >= 3;
        EXPECT_TRUE (sharing || block == 2048);
        auto bank = makeBank (rate, block, 2);
        load (*bank, plan, 2);
        std::vector<float> out[2] = { in[0], in[1] };
        const int n = (int) in[0].size();
        for (int i = 0; i < n; i += block)
        {
            // per segment over [12800, 20000) and [25600, 26880): every segment takes its own inverse
            const bool perSegment = (i >= 12800 && i < 20000) || (i >= 25600 && i < 26880);
            bank->switches.stereoConstant = ! perSegment;
            const int len = std::min (block, n - i);
            kesh::ChannelSpan spans[2] = { { out[0].data() + i, len }, { out[1].data() + i, len } };
            bank->process (spans, noOffsets);
            if (sharing && i < 12800 && i + block >= 12800)
                for (int c = 0; c < 2; ++c)
                {
                    const kesh::SharedOutputSum* sum = bank->getSharedSum (largest, c);
                    ASSERT_NE (sum, nullptr);
                    // one inverse per output block of the size (and the one being output)
                    EXPECT_LE (sum->getInverseCount(), (i + block) / largest + 1) << c;
                    EXPECT_GT (sum->getInverseCount(), 0) << c;
                }
        }
        for (int c = 0; c < 2; ++c)
            EXPECT_LT (rmsAgainst (out[c], ref[c], 0), 1e-4) << c;
    }
}

// Segments that leave the sum for a crossfade and join it again when the fade is over, or when
// effects go back to the sum, render as segments that never use the sums (same block grid, so
// the fades start on the same samples): within rounding, through every change. The same with
// merged spectra (the segments of a size hand their spectra to the sum, which multiplies the
// input with their sum once), through the crossfades, a plan of other lengths (convolvers
// prepared afresh while their spectra are merged) and a crossfeed that changes on some segments.
TEST (Bank, SummedOutputsRenderAsSegmentsWithTheirOwnInverses)
{
    const double rate = 48000.0;
    const std::vector<float> h[2] = { bankNoise (20000, 45, 5000.0f), bankNoise (20000, 46, 5000.0f) };
    const std::vector<float> g[2] = { bankNoise (23000, 49, 5000.0f), bankNoise (23000, 50, 5000.0f) };
    // (at small blocks a segment gathers the products of its own results over many blocks, and
    // joins and leaves the merged spectra in steps)
    for (const int block : { 256, 32 })
    {
        SCOPED_TRACE (block);
        const Plan plan = planFor (h, 2, block, rate);
        const Plan longer = planFor (g, 2, block, rate);
        const Plan quieter = scaled (plan, 0.5f);
        const std::vector<float> in[2] = { bankNoise (281 * 256, 47), bankNoise (281 * 256, 48) };
        enum Road { ownInverses, summed, merged, roads };
        std::vector<float> out[roads][2];
        int64_t mergedBlocks = 0;
        for (int road = 0; road < roads; ++road)
        {
            auto bank = makeBank (rate, block, 2);
            kesh::RenderSegmentBank::Options roadOptions;
            roadOptions.summedOutputs = road != ownInverses;
            roadOptions.mergedSpectra = road == merged;
            bank->setOptions (roadOptions);
            load (*bank, plan, 2);
            for (int c = 0; c < 2; ++c)
                out[road][c] = in[c];
            for (int i = 0; i < (int) in[0].size(); i += block)
            {
                // effects per segment for a while, then a crossfade to a quieter response, and back;
                // then a plan of other lengths, and a crossfeed on every other segment for a while
                bank->switches.stereoConstant = ! (i >= 6400 && i < 9600);
                if (i == 12800 || i == 24000)
                    load (*bank, i == 12800 ? quieter : plan, 2);
                if (i == 36096)
                    load (*bank, longer, 2);
                if (i == 51200 || i == 60160)
                    for (int k = 1; k < bank->segmentCount; k += 2)
                    {
                        SegmentParameters p = neutral();
                        p.inputCrossover = i == 51200 ? 0.3f : 0.0f;
                        bank->updateSegment (k, p);
                    }
                kesh::ChannelSpan spans[2] = { { out[road][0].data() + i, block }, { out[road][1].data() + i, block } };
                bank->process (spans, noOffsets);
            }
            if (road == merged)
                for (int c = 0; c < 2; ++c)
                    if (const kesh::SharedOutputSum* sum = bank->getSharedSum (longer.segments.back().partitionSize, c))
                        mergedBlocks += sum->getMergedBlocks();
        }
        // (at 32 the longest segments join, and leave on each load, in steps of a partition)
        EXPECT_GT (mergedBlocks, 0);
        // (A convolver prepared afresh drops the results it computed ahead, while a sum keeps the
        // products already added: the roads without and with sums part at the new plan.)
        const struct
        {
            Road road, reference;
            size_t end;
        } pairs[] = { { summed, ownInverses, 36096 }, { merged, summed, in[0].size() } };
        for (const auto& pair : pairs)
            for (int c = 0; c < 2; ++c)
            {
                float peak = 0.0f, worst = 0.0f;
                for (size_t i = 0; i < pair.end; ++i)
                {
                    peak = std::max (peak, std::abs (out[pair.reference][c][i]));
                    worst = std::max (worst, std::abs (out[pair.reference][c][i] - out[pair.road][c][i]));
                }
                EXPECT_GT (peak, 0.1f);
                EXPECT_LE (worst, 1e-6f * peak) << "road " << pair.road << ", channel " << c << ": peak " << peak;
            }
    }
}

// In steady state every convolver of a size that several segments share hands its spectra to the
// sum, whatever phase of the partition its work falls on (a convolver that worked within a host
// block before the sum's inverse met the sum a block behind every time and never joined, and
// multiplied its own partitions in every block instead).
TEST (Bank, SteadySegmentsOfASharedSizeAllJoinTheMergedSpectra)
{
    const double rate = 48000.0;
    const int length = 240000;
    const std::vector<float> h[2] = { bankNoise (length, 61, 60000.0f), bankNoise (length, 62, 60000.0f) };
    for (const int block : { 64, 1024, 700 })
    {
        SCOPED_TRACE (block);
        const Plan plan = planFor (h, 2, block, rate);
        auto bank = makeBank (rate, block, 2);
        load (*bank, plan, 2);
        bank->switches.stereoConstant = true; // every effect on the sum
        std::vector<float> x[2] = { bankNoise (length + 48000, 63), bankNoise (length + 48000, 64) };
        run (*bank, x, 2, block);
        int checked = 0;
        for (int i = 1; i < (int) plan.segments.size(); ++i)
        {
            if (segmentsOfSize (plan, plan.segments[(size_t) i].partitionSize) < 3)
                continue;
            for (int c = 0; c < 2; ++c)
            {
                const kesh::FastConvFade* conv = bank->getSegment (i)->convolvers[c].get();
                ASSERT_NE (conv, nullptr);
                EXPECT_TRUE (conv->isMerged()) << "segment " << i << ", channel " << c;
                EXPECT_EQ (conv->getMergedPartitions(), conv->getNumPartitions()) << "segment " << i << ", channel " << c;
                ++checked;
            }
        }
        EXPECT_GT (checked, 30);
    }
}

// A size that one segment alone uses holds no merged spectra (they would only copy the
// segment's own) and its segment adds its own products to the sum; a later plan that gives the
// size several segments grows them, and its steady segments join them.
TEST (Bank, MergedSpectraOnlyForSizesThatSeveralSegmentsShare)
{
    const double rate = 48000.0;
    const int block = 256;
    const std::vector<float> h[2] = { bankNoise (76800, 73, 20000.0f), bankNoise (76800, 74, 20000.0f) };
    const Plan second = planFor (h, 2, block, rate);
    // The first plan: the second's first segments, up to the first of its largest size.
    const int largest = second.segments.back().partitionSize;
    Plan first = second;
    size_t n = 1;
    while (n < first.segments.size() && first.segments[n - 1].partitionSize != largest)
        ++n;
    first.segments.resize (n);
    for (auto& parts : first.parts)
        parts.resize (n);
    ASSERT_EQ (segmentsOfSize (first, largest), 1);
    ASSERT_GE (segmentsOfSize (second, largest), 3);

    auto bank = makeBank (rate, block, 2);
    bank->switches.stereoConstant = true; // every effect on the sum
    load (*bank, first, 2);
    std::vector<float> x[2] = { bankNoise (48000, 75), bankNoise (48000, 76) };
    run (*bank, x, 2, block);
    size_t mergedBefore[2] = {};
    for (size_t i = 1; i < n; ++i)
        for (int c = 0; c < 2; ++c)
            EXPECT_FALSE (bank->getSegment ((int) i)->convolvers[c]->isMerged()) << "segment " << i << ", channel " << c;
    for (int c = 0; c < 2; ++c)
        mergedBefore[c] = bank->getSharedSum (largest, c)->mergedBytes();

    load (*bank, second, 2);
    std::vector<float> y[2] = { bankNoise (76800 + 48000, 77), bankNoise (76800 + 48000, 78) };
    run (*bank, y, 2, block);
    for (int c = 0; c < 2; ++c)
    {
        // (a cell of spectra per partition delay that the size's segments span)
        EXPECT_GE (bank->getSharedSum (largest, c)->mergedBytes() - mergedBefore[c], 3 * 2 * sizeof (float) * (size_t) (largest + 1))
            << "channel " << c;
        for (size_t i = 1; i < second.segments.size(); ++i)
            if (second.segments[i].partitionSize == largest)
                EXPECT_TRUE (bank->getSegment ((int) i)->convolvers[c]->isMerged()) << "segment " << i << ", channel " << c;
    }
}

// The spectra in which a convolver gathers its own result's products ahead are borrowed from
// the store while it outputs results of its own (during a crossfade, or on the road of own
// inverses) and go back once its results go into a summed output.
TEST (Bank, GatheringSpectraAreBorrowedOnlyForResultsOfTheirOwn)
{
    const double rate = 48000.0;
    const int block = 32;
    const std::vector<float> h[2] = { bankNoise (20000, 45, 5000.0f), bankNoise (20000, 46, 5000.0f) };
    const Plan plan = planFor (h, 2, block, rate);
    const Plan quieter = scaled (plan, 0.5f);
    int settled[2] = {}, heard = 0;
    for (const bool summed : { false, true })
    {
        SCOPED_TRACE (summed ? "summed outputs" : "own inverses");
        auto bank = makeBank (rate, block, 2);
        kesh::RenderSegmentBank::Options options;
        options.summedOutputs = summed;
        options.mergedSpectra = false;
        bank->setOptions (options);
        bank->switches.stereoConstant = true; // (no effect per segment)
        load (*bank, plan, 2);
        const auto borrowing = [&] {
            int n = 0;
            heard = 0;
            for (int i = 1; i < bank->segmentCount; ++i)
                for (const auto& conv : bank->getSegment (i)->convolvers)
                    // (one of a single partition has no products to gather ahead)
                    if (conv != nullptr && conv->hasSharedInput() && ! conv->isSilent() && conv->getNumPartitions() > 1)
                    {
                        ++heard;
                        n += conv->holdsGatheringSpectra() ? 1 : 0;
                    }
            return n;
        };
        std::vector<float> x[2];
        const auto runFor = [&] (int samples) {
            for (int i = 0; i < samples; i += block)
            {
                x[0] = bankNoise (block, (unsigned) i);
                x[1] = bankNoise (block, (unsigned) i + 1);
                kesh::ChannelSpan spans[2] = { { x[0].data(), block }, { x[1].data(), block } };
                bank->process (spans, noOffsets);
            }
        };
        runFor (24000);
        load (*bank, quieter, 2); // a crossfade: every convolver outputs results of its own
        runFor (4 * block);
        const int fading = borrowing();
        EXPECT_GT (fading, heard / 2);
        runFor (24000);
        settled[summed] = borrowing();
    }
    EXPECT_EQ (settled[0], heard);
    EXPECT_LT (settled[1], heard / 2) << "steady members of a summed output gather nothing ahead";
}

// A new pre-delay moves the later segments without changing their lengths: their convolvers
// crossfade and read the input at the new delay. Once the fade is over the output is the
// convolution of the whole input (also what arrived before the move) with the moved response.
TEST (Bank, MovedSegmentsConvolveTheWholeInputAfterTheFade)
{
    const double rate = 48000.0;
    const std::vector<float> h[1] = { bankNoise (12000, 35, 3000.0f) };
    const Plan plan = planFor (h, 1, 128, rate);
    for (int shift : { 300, 2048 + 77 })
    {
        auto bank = makeBank (rate, 128, 1);
        load (*bank, plan, 1);
        std::vector<SegmentBoundaries> moved = plan.segments;
        for (size_t i = 1; i < moved.size(); ++i)
        {
            moved[i].start += shift;
            moved[i].fadeInEnd += shift;
            moved[i].centre += shift;
            moved[i].fadeOutStart += shift;
            moved[i].end += shift;
        }
        const std::vector<float> in = bankNoise (200 * 128, 36);
        std::vector<float> x[1] = { in };
        const int change = 6400;
        for (int i = 0; i < (int) in.size(); i += 128)
        {
            if (i == change)
                for (size_t k = 1; k < moved.size(); ++k)
                {
                    const float* r[2] = { plan.parts[0][k].data(), nullptr };
                    bank->loadSegment ((int) k, moved[k], r);
                }
            kesh::ChannelSpan spans[2] = { { x[0].data() + i, 128 }, { nullptr, 0 } };
            bank->process (spans, noOffsets);
        }
        const auto h2 = stitched (plan, moved, 0, [] (int) { return true; });
        std::vector<double> xd (in.begin(), in.end()), hd (h2.begin(), h2.end());
        const auto ref = testutil::convolveDirect (xd, hd);
        // The fade (960 samples) starts at each convolver's next block, at most its partition away.
        EXPECT_LT (rmsAgainst (x[0], ref, (size_t) change + 4 * (size_t) plan.segments.back().partitionSize + 960), 1e-4)
            << shift;
    }
}

// Loads in steps while audio runs, to segments that move (same geometry: a crossfade at the new
// start) or take another geometry (a switch at once): a heard stereo segment hands its channels
// over in successive blocks; once the loads and fades are over, both channels convolve like the
// new stitched response, at every block size.
TEST (Bank, HandOversInStepsEndExactInBothChannels)
{
    const double rate = 48000.0;
    const std::vector<float> h[2] = { noise (6000, 41, 1500.0f), noise (6000, 42, 1500.0f) };
    const std::vector<float> longer[2] = { noise (9000, 43, 2500.0f), noise (9000, 44, 2500.0f) };
    for (int block : { 1, 3, 32, 1024 })
        for (bool regeometry : { false, true })
        {
            const Plan plan = planFor (h, 2, block, rate);
            Plan next = regeometry ? planFor (longer, 2, block, rate) : plan;
            if (! regeometry)
                for (size_t i = 1; i < next.segments.size(); ++i)
                    for (int* v : { &next.segments[i].start, &next.segments[i].fadeInEnd, &next.segments[i].centre,
                                    &next.segments[i].fadeOutStart, &next.segments[i].end })
                        *v += 2048 + 77;
            auto bank = makeBank (rate, block, 2);
            load (*bank, plan, 2);
            const int total = 28000, change = 2048;
            const std::vector<float> in[2] = { noise (total, 45), noise (total, 46) };
            std::vector<float> x[2] = { in[0], in[1] };
            for (int i = 0; i < total; i += block)
            {
                if (i <= change && change < i + block)
                {
                    const int count = (int) next.segments.size();
                    if (count > bank->segmentCount)
                    {
                        const int old = bank->segmentCount;
                        bank->segmentCount = count;
                        bank->resize (count);
                        for (int k = old; k < count; ++k)
                            bank->initSegment (k);
                    }
                    for (int k = 1; k < count; ++k)
                    {
                        const float* r[2] = { next.parts[0][(size_t) k].data(), next.parts[1][(size_t) k].data() };
                        bank->requestLoad (k, next.segments[(size_t) k], r);
                        bank->updateSegment (k, neutral());
                    }
                }
                const int len = std::min (block, total - i);
                bank->advanceLoads ((int64_t) 64 * len);
                kesh::ChannelSpan spans[2] = { { x[0].data() + i, len }, { x[1].data() + i, len } };
                bank->process (spans, noOffsets);
            }
            // (segment 0 keeps the first plan's head)
            std::vector<SegmentBoundaries> at = next.segments;
            for (int c = 0; c < 2; ++c)
            {
                std::vector<float> response = stitched (next, at, c, [] (int k) { return k > 0; });
                const auto& head = plan.parts[c][0];
                response.resize (std::max (response.size(), head.size() + (size_t) plan.segments[0].start), 0.0f);
                for (size_t k = 0; k < head.size(); ++k)
                    response[(size_t) plan.segments[0].start + k] += head[k];
                std::vector<double> xd (in[c].begin(), in[c].end()), hd (response.begin(), response.end());
                const auto ref = testutil::convolveDirect (xd, hd);
                // A switch at once restarts a convolver's history: exact once its response has
                // passed over the input that followed.
                const size_t from = (size_t) change + response.size() + 8192;
                double peak = 0.0, worst = 0.0;
                for (size_t t = from; t < (size_t) total; ++t)
                {
                    peak = std::max (peak, std::abs (ref[t]));
                    worst = std::max (worst, std::abs ((double) x[c][t] - ref[t]));
                }
                EXPECT_LT (worst, 1e-5 * peak) << "block " << block << " regeometry " << regeometry << " channel " << c;
            }
        }
}

// Segments of one size with different crossfeeds: the first one of a block decides what the
// shared spectra hold, the others transform their own; both convolve their own mix.
TEST (Bank, SegmentsOfOneSizeWithDifferentCrossfeeds)
{
    const double rate = 48000.0;
    const std::vector<float> h[2] = { bankNoise (14000, 37, 4000.0f), bankNoise (14000, 38, 4000.0f) };
    const Plan plan = planFor (h, 2, 128, rate);
    auto bank = makeBank (rate, 128, 2);
    load (*bank, plan, 2);
    const float crossfeeds[2] = { 0.5f, 1.0f };
    for (int i = 0; i < (int) plan.segments.size(); ++i)
    {
        SegmentParameters p = neutral();
        p.inputCrossover = crossfeeds[i % 2];
        bank->updateSegment (i, p);
    }
    // With a silent stretch in the middle (blocks of silence add nothing and need no transform).
    std::vector<float> in[2] = { bankNoise (16000, 39), bankNoise (16000, 40) };
    for (auto& v : in)
        std::fill (v.begin() + 5000, v.begin() + 11000, 0.0f);
    std::vector<float> out[2] = { in[0], in[1] };
    run (*bank, out, 2, 128);

    for (int c = 0; c < 2; ++c)
    {
        std::vector<double> ref (in[0].size() + 14000, 0.0);
        for (int parity = 0; parity < 2; ++parity)
        {
            const float w = crossfeeds[parity] * 0.5f;
            std::vector<double> mix (in[0].size());
            for (size_t i = 0; i < mix.size(); ++i)
                mix[i] = (1.0 - w) * in[c][i] + w * in[1 - c][i];
            const auto part = stitched (plan, plan.segments, c, [parity] (int i) { return i % 2 == parity; });
            const auto y = testutil::convolveDirect (mix, std::vector<double> (part.begin(), part.end()));
            for (size_t i = 0; i < y.size() && i < ref.size(); ++i)
                ref[i] += y[i];
        }
        EXPECT_LT (rmsAgainst (out[c], ref, 0), 1e-4) << c;
    }
}

TEST (Bank, PhaseDistortionOfAmountZeroDoesNotRun)
{
    const std::vector<float> h[2] = { bankNoise (6000, 13, 1500.0f), bankNoise (6000, 14, 1500.0f) };
    const std::vector<float> in[2] = { bankNoise (8000, 15), bankNoise (8000, 16) };
    std::vector<float> results[2][2];
    for (int enabled = 0; enabled < 2; ++enabled)
    {
        auto bank = makeBank (48000.0, 256, 2);
        load (*bank, planFor (h, 2, 256, 48000.0), 2);
        bank->switches.phaseDistortionEnabled = enabled == 1;
        // Stereo per segment in both runs: both take the segments' own road (the summed road
        // of the sizes rounds differently), so the outputs must match bit for bit.
        bank->switches.stereoConstant = false;
        for (int c = 0; c < 2; ++c)
            results[enabled][c] = in[c];
        run (*bank, results[enabled], 2, 256);
    }
    EXPECT_EQ (results[0][0], results[1][0]);
    EXPECT_EQ (results[0][1], results[1][1]);
}

// Every effect, alone and together, per segment and on the sum, keeps the reverb at about its
// level (chorus, phase distortion and saturation work inside the effect band; saturation is
// level-matched).
TEST (Bank, EffectsKeepTheLevel)
{
    const std::vector<float> h[2] = { bankNoise (12000, 21, 3000.0f), bankNoise (12000, 22, 3000.0f) };
    const std::vector<float> in[2] = { bankNoise (24000, 23), bankNoise (24000, 24) };
    const auto level = [&] (int effects, bool constant) {
        auto bank = makeBank (48000.0, 256, 2);
        SegmentParameters p = neutral();
        p.phaseDistortion = 0.6f;
        p.saturationGain = 12.0f;
        p.chorusDepth = 0.5f;
        p.fxMinFreq = 200.0f;
        p.fxMaxFreq = 6000.0f;
        load (*bank, planFor (h, 2, 256, 48000.0), 2, p);
        kesh::SegmentSwitches& sw = bank->switches;
        sw.chorusEnabled = (effects & 1) != 0;
        sw.phaseDistortionEnabled = (effects & 2) != 0;
        sw.saturationEnabled = (effects & 4) != 0;
        sw.chorusConstant = sw.phaseDistortionConstant = sw.saturationConstant = sw.stereoConstant = constant;
        std::vector<float> out[2] = { in[0], in[1] };
        run (*bank, out, 2, 256);
        double e = 0.0;
        for (int c = 0; c < 2; ++c)
            for (size_t i = 12000; i < out[c].size(); ++i)
                e += (double) out[c][i] * out[c][i];
        return 10.0 * std::log10 (e);
    };
    const double dry = level (0, true);
    for (int effects : { 1, 2, 4, 7 })
        for (bool constant : { false, true })
            EXPECT_NEAR (level (effects, constant), dry, 3.0) << effects << (constant ? " on the sum" : " per segment");
}

// The segments run their effects one after another in one scratch of the bank's: each must give,
// call by call, exactly what it gives in buffers of its own, however the segments take turns and
// whatever the call's length (nothing may carry over in the scratch from one call to the next).
TEST (Bank, EffectsInTheSharedScratchRunAsInTheirOwnBuffers)
{
    constexpr int block = 256;
    constexpr float rate = 48000.0f;
    kesh::EffectScratch scratch;
    ASSERT_TRUE (scratch.prepare (block));
    kesh::RenderSegment shared[2], own[2];
    const auto setUp = [] (kesh::RenderSegment& s, int k) {
        const float lo = k == 0 ? 150.0f : 900.0f, hi = k == 0 ? 4000.0f : 12000.0f;
        ASSERT_TRUE (s.saturation.prepare (rate, block));
        s.saturation.setBand (lo, hi);
        s.saturation.setDrive (k == 0 ? 6.0f : 20.0f);
        s.modulator.prepare (rate, block, 2);
        s.modulator.setRateDepth (k == 0 ? 2.0f : 7.0f, 0.8f);
        s.modulator.band.setBand (lo, hi, 0, true);
        for (auto& ch : s.channels)
        {
            ch.band.resize (block);
            ch.band.design (lo / rate, hi / rate);
        }
    };
    for (int k = 0; k < 2; ++k)
    {
        scratch.attach (shared[k]);
        setUp (shared[k], k);
        setUp (own[k], k);
    }
    const auto chain = [] (kesh::RenderSegment& s, std::vector<float> (&x)[2], int at, int n) {
        float* spans[2] = { x[0].data() + at, x[1].data() + at };
        s.modulator.band.split (spans, 2, n);
        s.modulator.processStereo (spans[0], spans[1], n);
        s.modulator.band.combine (spans, 2, n);
        for (int c = 0; c < 2; ++c)
        {
            const std::vector<float> dry (spans[c], spans[c] + n);
            for (int i = 0; i < n; ++i)
                spans[c][i] *= -0.7f;
            s.channels[c].band.process (dry.data(), spans[c], spans[c], n);
        }
        s.saturation.process (spans, 2, n);
    };
    constexpr int total = 12000;
    std::vector<float> a[2][2], b[2][2]; // [segment][channel]: in the shared scratch, in their own
    for (int k = 0; k < 2; ++k)
        for (int c = 0; c < 2; ++c)
            a[k][c] = b[k][c] = noise (total, (unsigned) (40 + 2 * k + c));
    const int lengths[] = { block, 100, block, 37, 1, 200 };
    for (int at = 0, step = 0; at < total; ++step)
    {
        const int n = std::min (lengths[step % 6], total - at);
        for (int turn = 0; turn < 2; ++turn)
        {
            const int k = (turn + step) % 2; // the segments take turns in both orders
            chain (shared[k], a[k], at, n);
            chain (own[k], b[k], at, n);
        }
        at += n;
    }
    for (int k = 0; k < 2; ++k)
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (a[k][c], b[k][c]) << "segment " << k << ", channel " << c;
}

TEST (Bank, SilentBeforePrepare)
{
    RenderSegmentBank bank;
    std::vector<float> x[2] = { std::vector<float> (64, 1.0f), std::vector<float> (64, 1.0f) };
    run (bank, x, 2, 64);
    for (float v : x[0])
        ASSERT_EQ (v, 0.0f);
}

// ---- tail reset ----------------------------------------------------------------------------------------

namespace
{
// A bank whose one response is the identity: the output is the input, faded by the machine.
std::unique_ptr<RenderSegmentBank> identityBank (double rate)
{
    auto bank = makeBank (rate, 256, 1);
    std::vector<float> h[1] = { std::vector<float> (1024, 0.0f) };
    h[0][0] = 1.0f;
    load (*bank, planFor (h, 1, 256, rate), 1);
    return bank;
}

struct Trace
{
    std::vector<int> states;
    std::vector<float> out;
};

// n samples of constant 1, one sample per call; arm the one-shot before the samples listed.
Trace trace (RenderSegmentBank& bank, int n, std::vector<int> armAt = {}, int releaseAt = -1)
{
    Trace t;
    for (int i = 0; i < n; ++i)
    {
        if (std::find (armAt.begin(), armAt.end(), i) != armAt.end())
            bank.tailResetArmed = true;
        if (i == releaseAt)
            bank.tailResetHeld = false;
        float x = 1.0f;
        float* ch[1] = { &x };
        bank.process (ch, 1, nullptr, 0);
        t.states.push_back (bank.getTailResetState());
        t.out.push_back (x);
    }
    return t;
}

int countState (const Trace& t, int state)
{
    return (int) std::count (t.states.begin(), t.states.end(), state);
}
} // namespace

TEST (BankTailReset, FadeLengthsFollowTheRate)
{
    RenderSegmentBank fresh;
    EXPECT_EQ (fresh.getFadeOutLength(), 480);
    EXPECT_EQ (fresh.getFadeInLength(), 48);
    for (auto [rate, outLength, inLength] : { std::tuple { 48000.0, 432, 48 }, std::tuple { 44100.0, 397, 44 } })
    {
        auto bank = identityBank (rate);
        EXPECT_EQ (bank->getFadeOutLength(), outLength);
        EXPECT_EQ (bank->getFadeInLength(), inLength);
        const Trace t = trace (*bank, 1000, { 10 });
        EXPECT_EQ (countState (t, RenderSegmentBank::fadingOut), outLength - 1); // the last sample ends it
        EXPECT_EQ (countState (t, RenderSegmentBank::fadingIn), inLength);
        EXPECT_EQ (t.states.back(), RenderSegmentBank::idle);
        // Fade-out gains fall to 0; after the clear the input fades back in.
        EXPECT_NEAR (t.out[9], 1.0f, 1e-6f);
        EXPECT_NEAR (t.out[10], RenderSegmentBank::fadeGain (1.0f - 1.0f / (float) outLength), 1e-6f);
        EXPECT_NEAR (t.out[(size_t) (9 + outLength)], 0.0f, 1e-6f);
        EXPECT_NEAR (t.out[(size_t) (10 + outLength)], RenderSegmentBank::fadeGain (1.0f / (float) inLength), 1e-6f);
        EXPECT_NEAR (t.out[(size_t) (9 + outLength + inLength)], 1.0f, 1e-6f);
    }
}

TEST (BankTailReset, OneShotDuringAFadeIsIgnored)
{
    auto bank = identityBank (48000.0);
    const Trace t = trace (*bank, 2000, { 0, 100, 440 }); // a second one-shot in the fade-out, a third in the fade-in
    EXPECT_EQ (countState (t, RenderSegmentBank::fadingOut), 431);
    EXPECT_EQ (countState (t, RenderSegmentBank::fadingIn), 48);
    EXPECT_NEAR (t.out[1999], 1.0f, 1e-6f);
}

TEST (BankTailReset, HeldResetStaysSilentUntilReleased)
{
    auto bank = identityBank (48000.0);
    bank->tailResetHeld = true;
    const Trace t = trace (*bank, 3000, {}, 2000);
    for (int i = 432; i < 2000; ++i)
        ASSERT_EQ (t.out[(size_t) i], 0.0f) << i;
    EXPECT_EQ (t.states[1999], RenderSegmentBank::holding);
    EXPECT_EQ (t.states[2000], RenderSegmentBank::fadingIn);
    EXPECT_NEAR (t.out[2000], RenderSegmentBank::fadeGain (1.0f / 48.0f), 1e-6f);
    EXPECT_NEAR (t.out[2999], 1.0f, 1e-6f);
}

TEST (BankTailReset, TransientsSplitTheBlock)
{
    auto bank = identityBank (48000.0);
    std::vector<float> x[1] = { std::vector<float> (1024, 1.0f) };
    run (*bank, x, 1, 1024, { 0, 300 }); // at 0: the first range is empty and the next one triggers
    EXPECT_NEAR (x[0][0], RenderSegmentBank::fadeGain (1.0f - 1.0f / 432.0f), 1e-6f);
    EXPECT_NEAR (x[0][431], 0.0f, 1e-6f);   // fade-out done; the transient at 300 fell inside it
    EXPECT_NEAR (x[0][479], 1.0f, 1e-6f);   // faded back in
    EXPECT_NEAR (x[0][1023], 1.0f, 1e-6f);
}

// ---- effects on the audio path --------------------------------------------------------------------------

TEST (Bank, AutomatedEffectsAllocateNothing)
{
    // LUMIRO_LONG_TESTS=1 runs ten minutes of audio; the default is a few seconds.
    const double seconds = std::getenv ("LUMIRO_LONG_TESTS") != nullptr ? 600.0 : 3.0;
    const double rate = 48000.0;
    const int block = 512;
    const std::vector<float> h[2] = { bankNoise (12000, 17, 3000.0f), bankNoise (12000, 18, 3000.0f) };
    const Plan plan = planFor (h, 2, block, rate);
    auto bank = std::make_unique<RenderSegmentBank>();
    bank->prepare (rate, block, 2);
    load (*bank, plan, 2);
    kesh::SegmentSwitches& sw = bank->switches;
    sw.chorusEnabled = sw.phaseDistortionEnabled = sw.saturationEnabled = true;

    std::vector<float> x[2] = { bankNoise (block, 19), bankNoise (block, 20) };
    const std::vector<float> source[2] = { x[0], x[1] };
    const int blocks = (int) (seconds * rate / block);
    const std::vector<int> transient { 100 };
    long allocations = 0;
    for (int b = 0; b < blocks; ++b)
    {
        const bool count = b >= 8; // the first blocks start every effect once
        testutil::ScopedAllocationCounter counter;
        // Envelopes moving along: every segment's settings change on every block, and the
        // placement switches between per-segment and on-the-sum every second.
        const bool constant = (b / 94) % 2 == 0;
        sw.chorusConstant = sw.phaseDistortionConstant = sw.saturationConstant = sw.stereoConstant = constant;
        for (int i = 0; i < bank->segmentCount; ++i)
        {
            const float t = (float) b * 0.01f + (float) i;
            SegmentParameters p;
            p.widthHigh = 1.0f + 0.5f * std::sin (t);
            p.widthLow = 0.5f + 0.4f * std::sin (1.3f * t);
            p.widthCrossover = 300.0f + 200.0f * std::sin (0.7f * t);
            p.balance = 0.5f + 0.3f * std::sin (0.3f * t);
            p.phaseDistortion = 0.5f + 0.5f * std::sin (0.9f * t);
            p.fxMinFreq = 200.0f + 100.0f * std::sin (0.2f * t);
            p.fxMaxFreq = 4000.0f + 2000.0f * std::sin (0.4f * t);
            p.saturationGain = 20.0f + 20.0f * std::sin (0.5f * t);
            p.chorusRate = 2.0f + std::sin (0.6f * t);
            p.chorusDepth = 0.5f + 0.5f * std::sin (0.8f * t);
            p.inputCrossover = 0.5f + 0.5f * std::sin (1.1f * t);
            bank->updateSegment (i, p);
        }
        for (int c = 0; c < 2; ++c)
            std::copy (source[c].begin(), source[c].end(), x[c].begin());
        run (*bank, x, 2, block, b % 50 == 0 ? transient : noOffsets);
        if (count)
            allocations += counter.allocations();
        for (int c = 0; c < 2; ++c)
            for (float v : x[c])
                ASSERT_TRUE (std::isfinite (v));
    }
    EXPECT_EQ (allocations, 0);
}
