// Velvet-noise phase distortion: tap layout, time invariance at rest, wandering taps that
// stay in their cells, reproducible and independent random sequences.
#include "lumiro/engine/VelvetNoiseGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
using kesh::VelvetNoiseGenerator;

struct Tap
{
    int offset;
    float sign;
};

// The two sign lists are merged and sorted from the newest offset to the oldest, so at rest index
// d is the tap of cell d. A tap in flight is in neither list and is missing here.
std::vector<Tap> tapsOf (const VelvetNoiseGenerator& g)
{
    std::vector<Tap> taps;
    for (int o : g.getPositiveTaps())
        taps.push_back ({ o, 1.0f });
    for (int o : g.getNegativeTaps())
        taps.push_back ({ o, -1.0f });
    std::sort (taps.begin(), taps.end(), [] (const Tap& a, const Tap& b) { return a.offset > b.offset; });
    return taps;
}

// Offsets are zero or negative. With width 32, offsets 0 to -31 are cell 0, -32 starts cell 1 and
// -479 ends cell 14.
int cellOf (int offset, int width) { return (-offset) / width; }

std::vector<float> velvetNoise (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    std::vector<float> x ((size_t) n);
    for (auto& v : x)
        v = d (rng);
    return x;
}
} // namespace

TEST (VelvetNoise, UniformDrawStaysInRange)
{
    std::mt19937 rng (7);
    for (uint32_t range : { 1u, 2u, 3u, 31u, 1000u, 0x80000001u })
        for (int i = 0; i < 2000; ++i)
            ASSERT_LT (kesh::uniformBelow (rng, range), range);
    // Range 0 stands for all 2^32 values. The twin generator b shows that the draw is returned
    // unchanged.
    std::mt19937 a (9), b (9);
    EXPECT_EQ (kesh::uniformBelow (a, 0), (uint32_t) b()); // full range: the draw itself
}

TEST (VelvetNoise, OneTapPerCellAndOutputGain)
{
    // Width 1 leaves a single position in each cell, so the offsets must be 0, -1, -2 and -3.
    for (auto [pulses, width] : { std::pair { 15, 32 }, std::pair { 15, 29 }, std::pair { 4, 1 }, std::pair { 7, 64 } })
    {
        VelvetNoiseGenerator g;
        g.moveStep = 0.0f; // nothing in flight: every tap is at rest in the lists
        g.configure (pulses, width);
        const auto taps = tapsOf (g);
        ASSERT_EQ ((int) taps.size(), pulses);
        for (int d = 0; d < pulses; ++d)
        {
            EXPECT_EQ (cellOf (taps[(size_t) d].offset, width), d);
            EXPECT_LE (taps[(size_t) d].offset, -d * width);
            EXPECT_GE (taps[(size_t) d].offset, -d * width - (width - 1));
        }
        // For white noise the powers of the taps add up, so 1 / sqrt (15), about 0.258, keeps the
        // level of the input.
        EXPECT_FLOAT_EQ (g.getOutputGain(), (float) (1.0 / std::sqrt ((double) pulses)));
        EXPECT_GE (g.getRingSize(), pulses * width + g.blockSize);
    }
}

TEST (VelvetNoise, AtRestItIsTheSparseFirOfItsTaps)
{
    VelvetNoiseGenerator g;
    g.moveStep = 0.0f;
    g.configure (15, 32);
    const auto taps = tapsOf (g);
    const auto x = velvetNoise (3000, 1);

    std::vector<float> y1 = x, y2 = x;
    g.process (y1.data(), (int) y1.size());
    // The ring still holds the end of the first run. Without clearing it, the first samples of the
    // second run would pick up those old values; the taps stay as they are.
    g.clearRing();
    // Uneven calls, one longer than the block the ring was sized for.
    g.process (y2.data(), 1);
    g.process (y2.data() + 1, 1200);
    g.process (y2.data() + 1201, (int) y2.size() - 1201);
    EXPECT_EQ (y1, y2);

    for (size_t i = 0; i < x.size(); ++i)
    {
        // Taps that reach before sample 0 read the cleared ring and add nothing, hence the guard.
        // It also makes the unsigned sum below valid: the negative offset wraps round and lands on
        // i minus its distance.
        double expected = 0.0;
        for (const Tap& t : taps)
            if ((long) i + t.offset >= 0)
                expected += t.sign * x[i + (size_t) t.offset];
        ASSERT_NEAR (y1[i], expected * g.getOutputGain(), 1e-5) << i;
    }
}

TEST (VelvetNoise, MovingTapsStayInTheirCell)
{
    VelvetNoiseGenerator g;
    g.moveStep = 15.0f * 250.0f / 48000.0f; // amount 1 at 48 kHz: a move every 12.8 samples
    g.configure (15, 32);
    g.startMove();
    float sample = 0.5f;
    int moves = 0;
    // Offsets are never positive, so 1 matches no origin and the first move is counted.
    int lastOrigin = 1;
    for (int i = 0; i < 20000; ++i)
    {
        // One sample per call exposes the state after each step, where a longer block could hide a
        // bad target between two moves.
        g.process (&sample, 1);
        ASSERT_TRUE (g.isMoving());
        ASSERT_NE (g.getMoveTarget(), g.getMoveOrigin());
        ASSERT_EQ (cellOf (g.getMoveTarget(), 32), cellOf (g.getMoveOrigin(), 32));
        ASSERT_LE (g.getMoveTarget(), 0);
        ASSERT_GE (g.getMoveTarget(), -479);
        ASSERT_EQ (g.getPositiveTaps().size() + g.getNegativeTaps().size(), 14u); // one in flight
        if (g.getMoveOrigin() != lastOrigin)
            ++moves, lastOrigin = g.getMoveOrigin();
    }
    // 20000 samples at 12.8 per move are about 1560 moves. The bound is lower because a move that
    // starts from the same origin as the last one is not counted.
    EXPECT_GT (moves, 1000);
}

TEST (VelvetNoise, EmptySpanChangesNothing)
{
    VelvetNoiseGenerator g;
    g.seed (3);
    g.configure (15, 32);
    const auto before = tapsOf (g);
    // The tap in flight is not in the lists, so its origin and target are compared separately.
    const int origin = g.getMoveOrigin(), target = g.getMoveTarget();
    float x = 1.0f;
    g.process (&x, 0);
    EXPECT_EQ (x, 1.0f);
    const auto after = tapsOf (g);
    ASSERT_EQ (before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ (before[i].offset, after[i].offset);
    EXPECT_EQ (origin, g.getMoveOrigin());
    EXPECT_EQ (target, g.getMoveTarget());
}

TEST (VelvetNoise, SeedsAreReproducibleAndInstancesDiffer)
{
    // The sign is folded into the offset, so layouts that differ only in signs also count as
    // different, except at offset 0. Seeding has to come before this call, since configure draws
    // the positions.
    auto layout = [] (VelvetNoiseGenerator& g) {
        g.moveStep = 0.0f;
        g.configure (15, 32);
        std::vector<int> v;
        for (const Tap& t : tapsOf (g))
            v.push_back (t.offset * (int) t.sign);
        return v;
    };
    VelvetNoiseGenerator a, b, c, d;
    c.seed (42);
    d.seed (42);
    EXPECT_EQ (layout (c), layout (d));
    EXPECT_NE (layout (a), layout (b)); // 15 cells of 64 choices: equal only by astronomically rare chance
}
