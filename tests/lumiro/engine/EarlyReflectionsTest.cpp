// Early reflections: the image-source rooms, the taps' timing, polarity and normalisation, the
// level curve, the relative floor of the tap colour, outside settings, and the taps' place in the
// rendered response.
#include "EngineTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace kesh;
using enginetest::Settings;

// A generator pair with its lists, built as the engine builds them.
struct Room
{
    EarlyReflectionsGenerator generators[2];
    std::vector<ReflectionTap> lists[2];
    std::vector<ReflectionPoint> points;
    bool ok = false;

    Room (int config, float roomSize, float level, float preDelayMs = 10.0f, int channels = 2, float rate = 48000.0f)
    {
        for (auto& l : lists)
            l.reserve (128);
        points.reserve (128);
        ok = EarlyReflectionsGenerator::generate (channels, rate, preDelayMs, roomSize, level, config,
                                                  generators, lists, points);
    }

    // DC gain of a render tap: (a + b) / (1 + p).
    static double dcGain (const ReflectionRenderTap& t) { return ((double) t.a + t.b) / (1.0 + t.p); }
};

TEST (Reflections, LevelCurveEnds)
{
    EXPECT_EQ (EngineInspection::levelCurve (0.0f), 0.0f);
    EXPECT_NEAR (EngineInspection::levelCurve (1.0f), 1.0f, 3e-7f);
    EXPECT_EQ (EngineInspection::levelCurve (std::nanf ("")), 0.0f);
    EXPECT_NEAR (EngineInspection::levelCurve (7.0f), EngineInspection::levelCurve (1.0f), 0.0f);
    // Monotone over the range.
    float previous = 0.0f;
    for (int i = 1; i <= 100; ++i)
    {
        const float v = EngineInspection::levelCurve (i / 100.0f);
        EXPECT_GT (v, previous);
        previous = v;
    }
}

TEST (Reflections, EveryRoomArrivesAtZeroWithTheSetEnergy)
{
    for (int config = 0; config < 3; ++config)
        for (const float size : { 1.0f, 10.0f, 100.0f })
        {
            const float level = 0.7f;
            Room room (config, size, level);
            ASSERT_TRUE (room.ok);
            ASSERT_LE (room.points.size(), 128u);
            for (int c = 0; c < 2; ++c)
            {
                const auto& list = room.lists[c];
                ASSERT_GE (list.size(), 2u);
                for (size_t j = 1; j < list.size(); ++j)
                    EXPECT_LE (list[j - 1].distance, list[j].distance);
                // Energy of the taps' 0 Hz gains over the first 50 ms equals level^2.
                double energy = 0.0;
                const auto& taps = room.generators[c].taps;
                ASSERT_EQ (taps.size(), list.size() - 1);
                for (size_t j = 1; j < list.size() && list[j].timeMs <= 50.0f; ++j)
                {
                    const double g = Room::dcGain (taps[j - 1]);
                    EXPECT_EQ (g < 0.0, list[j].lowGain < 0.0f);
                    energy += g * g;
                }
                EXPECT_NEAR (energy, (double) level * level, 1e-4) << config << " " << size;
                for (const ReflectionRenderTap& t : taps)
                {
                    EXPECT_GE (t.position, 0);
                    EXPECT_GE (t.length, 2);
                    EXPECT_LT (std::abs (t.p), 1.0f);
                }
            }
            // The earlier ear's first reflection at 0, the other's later by less than 1 ms.
            const float t0 = room.lists[0][1].timeMs, t1 = room.lists[1][1].timeMs;
            EXPECT_EQ (std::min (t0, t1), 0.0f);
            EXPECT_LT (std::max (t0, t1), 0.3f * 2.915452f + 1e-4f);
            // The direct sound arrives before the first reflection.
            EXPECT_LT (room.lists[0][0].timeMs, 0.0f);
        }
}

TEST (Reflections, SourceDistanceAndPolarity)
{
    {
        Room room (1, 10.0f, 1.0f, 0.0f); // source on the listener: 0.15 m to each ear
        EXPECT_NEAR (room.lists[0][0].distance, 0.15f, 1e-6f);
        EXPECT_NEAR (room.lists[1][0].distance, 0.15f, 1e-6f);
    }
    {
        Room room (1, 10.0f, 1.0f, 500.0f); // 171 m of pre-delay: at most half the room
        EXPECT_NEAR (room.lists[0][0].distance, std::hypot (0.15f, 5.0f), 1e-4f);
        int negative = 0;
        for (int c = 0; c < 2; ++c)
            for (const ReflectionTap& t : room.lists[c])
            {
                EXPECT_EQ (t.gain < 0.0f, std::cos (t.angle) < 0.0f);
                negative += t.gain < 0.0f;
            }
        EXPECT_GT (negative, 0); // reflections from behind are inverted
    }
}

TEST (Reflections, TapColourDoesNotDependOnTheLevel)
{
    // The floor on the high-frequency term scales with the level: taps keep their pole and
    // their shape (b / a) at every level, and their gains scale with it.
    Room loud (2, 30.0f, 1.0f), quiet (2, 30.0f, EngineInspection::levelCurve (0.2f)); // about -48 dB
    ASSERT_EQ (loud.generators[0].taps.size(), quiet.generators[0].taps.size());
    const float scale = EngineInspection::levelCurve (0.2f);
    for (size_t j = 0; j < loud.generators[0].taps.size(); ++j)
    {
        const ReflectionRenderTap& a = loud.generators[0].taps[j];
        const ReflectionRenderTap& b = quiet.generators[0].taps[j];
        EXPECT_NEAR (b.p, a.p, 1e-5f * (1.0f + std::abs (a.p))) << j;
        EXPECT_NEAR (b.a, a.a * scale, std::abs (a.a * scale) * 1e-4f + 1e-12f) << j;
        EXPECT_EQ (b.length, a.length);
    }
}

TEST (Reflections, OutsideConfigurationsGiveNoReflections)
{
    for (const int config : { -1, 3, 1000 })
    {
        Room room (config, 10.0f, 1.0f);
        EXPECT_FALSE (room.ok);
        EXPECT_TRUE (room.generators[0].taps.empty());
        EXPECT_TRUE (room.generators[1].taps.empty());
    }
    Room silent (1, 10.0f, 0.0f);
    EXPECT_FALSE (silent.ok);
}

TEST (Reflections, EngineRendersTheTapsAfterThePreDelay)
{
    Settings s = enginetest::plainNoise (enginetest::constant (0.0)); // no noise at all
    s.reflectionsLevel = 0.0f;
    s.reflectionsConfig = 0;
    s.roomSize = 20.0f;
    s.preDelayMs = 10.0f;
    ReverbEngine engine;
    enginetest::publish (engine, s);
    engine.prepare (48000.0, 512, 2);
    enginetest::renderAll (engine);
    ASSERT_FALSE (inspect (engine).getEarlyReflections (0).taps.empty());

    // The plan covers the last tap.
    const float lastMs = std::max (engine.getReflectionTaps (0).back().timeMs, engine.getReflectionTaps (1).back().timeMs);
    EXPECT_GE (inspect (engine).getTotalLength(), (int) (lastMs * 48.0f));

    for (int c = 0; c < 2; ++c)
    {
        const std::vector<double> h = enginetest::assemble (engine, c);
        int first = -1;
        for (size_t i = 0; i < h.size() && first < 0; ++i)
            if (h[i] != 0.0)
                first = (int) i;
        ASSERT_GE (first, 0);
        EXPECT_EQ (first, inspect (engine).getPreDelaySamples() + inspect (engine).getEarlyReflections (c).taps[0].position);
        EXPECT_FLOAT_EQ ((float) h[(size_t) first], inspect (engine).getEarlyReflections (c).taps[0].a);
    }
    // At "off" nothing is planned for the reflections and nothing is rendered.
    s.reflectionsLevel = -60.0f;
    enginetest::publish (engine, s);
    enginetest::pullAndPlan (engine);
    enginetest::renderAll (engine);
    EXPECT_TRUE (inspect (engine).getEarlyReflections (0).taps.empty());
    for (double v : enginetest::assemble (engine, 0))
        ASSERT_EQ (v, 0.0);
}
} // namespace
