// Segment planning: the half-overlapping chain, its caps by duration and rate, partition sizes
// and phase offsets, the engine's plan from its settings, the reserve made in prepare, and
// outside values that must never overrun the planner's fixed array.
#include "EngineTestHelpers.h"

#include "lumiro/engine/RenderSegmentBank.h"
#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <tuple>

namespace
{
using namespace kesh;
using namespace kesh::segmentplan;
using enginetest::Settings;

using Row = std::tuple<int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t>;

Row rowOf (const SegmentBoundaries& s)
{
    return { s.start, s.fadeInEnd, s.centre, s.fadeOutStart, s.end, s.partitionSize, s.phaseOffset };
}

// The 17 segments of a 1.6 s response at 48 kHz, block 512, pre-delay 140 samples. Partitions
// grow with the segments' starts up to 4096, a quarter of the longest segment's power of two
// (16384), where the plan costs least; the thirteen segments of 4096 share its phases.
std::vector<Row> expectedSeventeen()
{
    std::vector<Row> rows = {
        { 0, 0, 0, 512, 1024, 0, 0 },
        { 512, 1024, 1280, 1536, 2560, 512, 0 },
        { 1536, 2560, 3072, 3584, 5632, 1024, 256 },
        { 3584, 5632, 6656, 7680, 11776, 2048, 768 },
        { 7680, 11776, 12458, 13141, 18602, 4096, 1792 },
        { 13141, 18602, 18602, 18602, 24063, 4096, 2084 },
    };
    const int32_t offsets[11] = { 2376, 2668, 2960, 3252, 3544, 3836, 32, 324, 616, 908, 1200 };
    for (int k = 0; k < 9; ++k)
    {
        const int32_t start = 18602 + 5461 * k;
        rows.emplace_back (start, start + 5461, start + 5461, start + 5461, start + 10922, 4096, offsets[k]);
    }
    rows.emplace_back (67751, 73212, 73212, 73212, 76940, 4096, offsets[9]);
    rows.emplace_back (73212, 76940, 76940, 76940, 76940, 4096, offsets[10]);
    return rows;
}

TEST (PlanBoundaries, SeventeenSegmentExampleExactly)
{
    SegmentBoundaries s[maxSegments];
    const int32_t total = responseLength (48000.0, 1.6, 140);
    EXPECT_EQ (total, 76940);
    const int count = planSegmentBoundaries (firstSegmentLength (512, total), segmentLengthCap (48000.0, 1.6), total, s);
    ASSERT_EQ (count, 17);
    const int32_t cap = partitionCapFor (count, 512, 48000.0);
    EXPECT_EQ (cap, 32768);
    assignPartitionSizes (s, count, cap);

    const std::vector<Row> expected = expectedSeventeen();
    for (int i = 0; i < count; ++i)
        EXPECT_EQ (rowOf (s[i]), expected[(size_t) i]) << "segment " << i;
}

TEST (PlanBoundaries, EngineMakesTheExamplePlan)
{
    ReverbEngine engine;
    Settings settings = enginetest::defaults();
    settings.envelopes[ReverbEngine::volume] = enginetest::corners ({ { 0, 0.7 }, { 1500, 0 } });
    settings.preDelayMs = 2.92f;
    enginetest::publish (engine, settings);
    engine.prepare (48000.0, 512, 2);

    EXPECT_EQ (inspect (engine).getPreDelaySamples(), 140);
    EXPECT_EQ (inspect (engine).getTotalLength(), 76940);
    EXPECT_EQ (inspect (engine).getPartitionCap(), 4096);
    ASSERT_EQ (inspect (engine).getSegmentCount(), 17);
    const std::vector<Row> expected = expectedSeventeen();
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ (rowOf (inspect (engine).getSegmentPlan (i).bounds), expected[(size_t) i]) << "segment " << i;
}

TEST (PlanBoundaries, LengthsAndCaps)
{
    // A response shorter than the first segment starts with 512; totals are at least 512.
    EXPECT_EQ (firstSegmentLength (512, 900), 512);
    EXPECT_EQ (firstSegmentLength (2048, 100000), 2048);
    EXPECT_EQ (responseLength (48000.0, 0.001, 0), 512);
    // Duration thresholds (inclusive) and the rate shift.
    EXPECT_EQ (segmentLengthCap (48000.0, 2.5), 10922);
    EXPECT_EQ (segmentLengthCap (48000.0, 2.5001), 21845);
    EXPECT_EQ (segmentLengthCap (48000.0, 6.4000000953674316), 21845);
    EXPECT_EQ (segmentLengthCap (48000.0, 11.5), 43690);
    EXPECT_EQ (segmentLengthCap (48000.0, 11.6), 87381);
    EXPECT_EQ (segmentLengthCap (44100.0, 1.0), 10922);
    EXPECT_EQ (segmentLengthCap (96000.0, 1.0), 21844);
    EXPECT_EQ (segmentLengthCap (192000.0, 20.0), 87381 * 4);
    // Outside rates plan like the nearest sane one instead of shifting out of range.
    EXPECT_EQ (segmentLengthCap (1e12, 1.0), 10922 << 4);
    EXPECT_EQ (segmentLengthCap (std::nan (""), 1.0), 10922);
    // Partition cap limits: 64 blocks at 96 kHz and above, more in proportion below from blocks of
    // 64 samples (a power of two at most that), within 32..32768; a rate that is not a positive
    // number counts as 96 kHz.
    struct CapCase
    {
        int32_t block;
        double rate;
        int32_t cap;
    };
    const CapCase caps[] = {
        { 10, 96000.0, 512 },     { 64, 96000.0, 4096 },   { 64, 192000.0, 4096 }, { 64, 88200.0, 4096 },
        { 64, 48000.0, 8192 },    { 64, 44100.0, 8192 },   { 10, 48000.0, 512 },  { 64, 22050.0, 16384 },
        { 4096, 48000.0, 32768 }, { 0, 48000.0, 32 },      { 64, 0.0, 4096 },      { 64, std::nan (""), 4096 },
        { 64, 1.0, 32768 },       { 32, 48000.0, 2048 },   { 63, 44100.0, 2048 },
    };
    for (const CapCase& c : caps)
        EXPECT_EQ (partitionCapFor (2, c.block, c.rate), c.cap) << "block " << c.block << " at " << c.rate << " Hz";
}

// The tail's partitions by response length and block: a quarter of the longest segment's power
// of two (where transforms and products cost least together), unless the block is too short for
// transforms of that size, whatever the number of segments.
TEST (PlanBoundaries, TailPartitionsByLengthAndBlock)
{
    struct Case
    {
        double seconds;
        int32_t block;
        int32_t tail;
    };
    const Case cases[] = {
        { 1.6, 64, 4096 },     { 2.5, 1024, 4096 },  { 5.0, 64, 8192 },     { 5.0, 1024, 8192 },
        { 10.0, 64, 8192 },    { 10.0, 256, 16384 }, { 10.0, 1024, 16384 }, { 20.0, 64, 8192 },
        { 20.0, 128, 16384 },  { 20.0, 1024, 32768 }, { 10.0, 32, 2048 },   { 10.0, 8, 512 },
    };
    for (const Case& c : cases)
    {
        SegmentBoundaries s[maxSegments];
        const int32_t total = responseLength (48000.0, c.seconds, 140);
        const int count = planSegmentBoundaries (firstSegmentLength (c.block, total), segmentLengthCap (48000.0, c.seconds),
                                                 total, s);
        assignPartitionSizes (s, count, partitionCapFor (count, c.block, 48000.0));
        EXPECT_EQ (s[count - 1].partitionSize, c.tail) << c.seconds << " s, block " << c.block;
        for (int k = 1; k < count; ++k)
            EXPECT_LE (s[k].partitionSize, std::max (prevPow2 (s[k].start), 32)) << c.seconds << " s, segment " << k;
    }
}

// Every plan, whatever its inputs, is a proper chain that fits the planner's array.
TEST (PlanBoundaries, InvariantsHoldForAnyInput)
{
    std::mt19937 rng (7);
    SegmentBoundaries s[maxSegments];
    std::vector<std::tuple<int32_t, int32_t, int32_t>> cases = {
        { 1024, 10922, 76940 }, { 512, 10922, 512 }, { 1024, 87381, 960000 },
        { 1024, 2, 50000000 }, // a tiny cap with a long response would need far more than 128
        { 4096, 349524, 2000000 },
    };
    for (int i = 0; i < 200; ++i)
        cases.emplace_back (512 << (rng() % 4), 2 + (int32_t) (rng() % 200000), (int32_t) (rng() % 3000000));

    for (const auto& [a, b, c] : cases)
    {
        const int count = planSegmentBoundaries (a, b, c, s);
        ASSERT_GE (count, 2);
        ASSERT_LE (count, maxSegments);
        assignPartitionSizes (s, count, 16384);
        const int32_t total = std::max (c, a);
        EXPECT_EQ (s[0].start, 0);
        EXPECT_EQ (s[count - 1].end, total);
        for (int k = 0; k + 1 < count; ++k)
        {
            EXPECT_EQ (s[k + 1].start, s[k].fadeOutStart) << a << " " << b << " " << c;
            EXPECT_EQ (s[k + 1].fadeInEnd, s[k].end);
        }
        for (int k = 1; k < count; ++k)
        {
            EXPECT_LE (s[k].start, s[k].fadeInEnd);
            EXPECT_LE (s[k].fadeOutStart, s[k].end);
            EXPECT_GE (s[k].partitionSize, s[k - 1].partitionSize);
            EXPECT_LT (s[k].phaseOffset, s[k].partitionSize);
            EXPECT_GE (s[k].phaseOffset, 0);
        }
    }
}

TEST (PlanEngine, OutsideValuesStayInsideTheArrays)
{
    ReverbEngine engine;
    Settings s = enginetest::defaults();
    s.envelopes[ReverbEngine::volume] = enginetest::corners ({ { 0, 0.8 }, { 1e12, 0 } });
    s.reflectionsLevel = std::numeric_limits<float>::quiet_NaN();
    s.roomSize = 1e9f;
    s.reflectionsConfig = 77;
    s.preDelayMs = std::numeric_limits<float>::infinity();
    s.timeBase = 1;
    enginetest::publish (engine, s);
    engine.setTempo (1e-9); // a host reporting nonsense
    inspect (engine).keepFinishedResponses(); // (rendered here without loads)
    engine.prepare (48000.0, 512, 2);

    ASSERT_GE (inspect (engine).getSegmentCount(), 2);
    EXPECT_LE (inspect (engine).getSegmentCount(), maxSegments);
    EXPECT_LE (inspect (engine).getTotalLength(), (int32_t) (48000 * 20.1) + 48000); // 20 s + 0.1 s + pre-delay
    EXPECT_EQ (inspect (engine).getReflectionsLevel(), -60.0f);
    EXPECT_LE (inspect (engine).getRoomSize(), 100.0f);
    EXPECT_TRUE (inspect (engine).getEarlyReflections (0).taps.empty());
    enginetest::renderAll (engine, 65536);
    EXPECT_TRUE (inspect (engine).isResponseComplete());
}

// A new engine holds the values of a new state (the property table's defaults) before its first
// pull, and a pull of the untouched record keeps them.
TEST (PlanEngine, StartsFromTheNewStateValues)
{
    namespace property = lumiro::property;
    ReverbEngine engine;
    for (const bool pulled : { false, true })
    {
        SCOPED_TRACE (pulled ? "pulled" : "fresh");
        if (pulled)
            engine.pullImpulseResponseSettings();
        const auto e = inspect (engine);
        EXPECT_EQ (e.getRoomSize(), (float) property::roomSize.defaultValue);
        EXPECT_EQ (e.getReflectionsConfig(), (int32_t) property::reflectionsConfig.defaultValue);
        EXPECT_EQ (e.getReflectionsLevel(), (float) property::reflectionsLevel.defaultValue);
        EXPECT_EQ (e.getPreDelay(), (float) property::preDelay.defaultValue);
    }
}

TEST (PlanEngine, PrepareReservesForLaterPlans)
{
    ReverbEngine engine;
    Settings s = enginetest::defaults();
    enginetest::publish (engine, s);
    inspect (engine).keepFinishedResponses(); // (rendered here without loads)
    engine.prepare (48000.0, 512, 2);

    // A 20 s response planned and rendered on the audio thread after prepare allocates nothing.
    s.envelopes[ReverbEngine::volume] = enginetest::corners ({ { 0, 0.8 }, { 19900, 0 } });
    enginetest::publish (engine, s);
    engine.pullImpulseResponseSettings();
    engine.pullEffectSettings();
    testutil::ScopedAllocationCounter counter;
    inspect (engine).planSegments();
    enginetest::renderAll (engine, 768);
    EXPECT_EQ (counter.allocations(), 0);
    EXPECT_TRUE (inspect (engine).isResponseComplete());
}
} // namespace

namespace
{
// A response length, a pre-delay in beats, the early reflections' level and configuration, and
// the time base of the envelopes (1: beats).
struct SlowestTempoCase
{
    double volumeMs;
    float preDelayMs;
    float reflectionsLevel;
    int config;
    int32_t timeBase;
};

std::string slowestTempoCaseName (const SlowestTempoCase& c)
{
    return "time" + std::to_string ((int) c.volumeMs) + "ms_config" + std::to_string (c.config) + "_envelopesIn"
           + (c.timeBase == 1 ? "Beats" : "Ms");
}

void PrintTo (const SlowestTempoCase& c, std::ostream* os) { *os << slowestTempoCaseName (c); }

class PlanEngineSlowestTempo : public ::testing::TestWithParam<SlowestTempoCase>
{
};
} // namespace

// The slowest tempo stretches a pre-delay in beats 24 times, and with the time base in beats
// the reach of the early reflections too. No plan outgrows the longest response (the bound of
// the reported tail) nor what prepare reserved for: segment count, plan entries, input history.
TEST_P (PlanEngineSlowestTempo, TheSlowestTempoStaysWithinTheReserve)
{
    const SlowestTempoCase c = GetParam();
    for (const double rate : { 44100.0, 96000.0 })
    {
        ReverbEngine engine;
        Settings s = enginetest::defaults();
        s.envelopes[ReverbEngine::volume] = enginetest::corners ({ { 0, 0.8 }, { c.volumeMs, 0 } });
        s.preDelayMs = c.preDelayMs;
        s.preDelayBase = 2;
        s.timeBase = c.timeBase;
        s.reflectionsLevel = c.reflectionsLevel;
        s.reflectionsConfig = c.config;
        s.roomSize = 100.0f;
        enginetest::publish (engine, s);
        engine.setTempo (ReverbEngine::slowestTempo);
        engine.prepare (rate, 512, 2); // plans at that tempo
        ASSERT_EQ (inspect (engine).getPreDelayFactor(), 24.0);
        const int reservedCount = dynamic_cast<RenderSegmentBank&> (inspect (engine).getBank()).getNumAllocated();
        const auto what = ::testing::Message() << c.volumeMs << " ms, config " << c.config << ", " << rate << " Hz";
        EXPECT_LE (inspect (engine).getTotalLength(), ReverbEngine::longestResponseSeconds * rate + 1.0) << what;
        EXPECT_LE (inspect (engine).getTotalLength(), inspect (engine).getLongestReservedResponse()) << what;
        EXPECT_LE (inspect (engine).getSegmentCount(), reservedCount) << what;
        EXPECT_NEAR (engine.getPlannedResponseSeconds(), inspect (engine).getTotalLength() / rate, 1e-12) << what;
        if (c.volumeMs == 20000.0)
            EXPECT_NEAR (inspect (engine).getTotalLength() / rate, ReverbEngine::longestResponseSeconds, 1e-3) << what;
    }
}

INSTANTIATE_TEST_SUITE_P (Responses, PlanEngineSlowestTempo,
                          ::testing::Values (SlowestTempoCase { 20000.0, 500.0f, -60.0f, 1, 0 }, SlowestTempoCase { 2400.0, 500.0f, -60.0f, 1, 0 },
                                             SlowestTempoCase { 10.0, 500.0f, 0.0f, 0, 1 }, SlowestTempoCase { 10.0, 500.0f, 0.0f, 1, 1 },
                                             SlowestTempoCase { 10.0, 0.0f, 0.0f, 2, 1 }),
                          [] (const ::testing::TestParamInfo<SlowestTempoCase>& info) { return slowestTempoCaseName (info.param); });
