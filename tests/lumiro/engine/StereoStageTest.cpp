// Stereo stage of the render segments: plain gains, shelves, balance.
#include "lumiro/engine/StereoStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using kesh::StereoStage;

struct Pair
{
    std::vector<float> l, r;
};

// The input is constant, so with plain gains the last sample is simply the gain applied to l and
// r.
Pair runStage (StereoStage& s, float l, float r, int n = 64)
{
    Pair p { std::vector<float> ((size_t) n, l), std::vector<float> ((size_t) n, r) };
    s.process (p.l.data(), p.r.data(), n);
    return p;
}

// A mid tone has equal channels and a side tone opposite ones, so one of the two paths is silent.
// Only the second half is measured, after the filters have settled. Twice the mean square is the
// squared amplitude of a sine, so the root is the gain. The stage keeps its filter state, hence
// the reset between tones.
double toneGain (StereoStage& s, double freq, bool side)
{
    const int n = 48000;
    std::vector<float> l ((size_t) n), r ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const float v = (float) std::sin (2.0 * M_PI * freq * i / 48000.0);
        l[(size_t) i] = v;
        r[(size_t) i] = side ? -v : v;
    }
    s.process (l.data(), r.data(), n);
    double e = 0.0;
    for (int i = n / 2; i < n; ++i)
        e += (double) l[(size_t) i] * l[(size_t) i];
    return std::sqrt (e / (n / 2) * 2.0);
}
} // namespace

TEST (BankStereoStage, PlainGainsAndBalance)
{
    struct Case
    {
        float width, balance, l, r, expectL, expectR;
    };
    // These are (l + r) / 2 and (l - r) / 2. The mid gain is sqrt (2 - width) and the side gain is
    // width, so width 0 gives 1.414 * 0.5 = 0.707 on both sides. At balance 1 the left gets 2 *
    // 0.5 = 1.0, the sum of both inputs, and not twice 0.75.
    const float m = 0.5f, sd = 0.25f; // inputs l = 0.75, r = 0.25
    const Case cases[] = {
        { 1.0f, 0.5f, 0.75f, 0.25f, 0.75f, 0.25f },
        { 0.0f, 0.5f, 0.75f, 0.25f, std::sqrt (2.0f) * m, std::sqrt (2.0f) * m },
        { 2.0f, 0.5f, 0.75f, 0.25f, 2.0f * sd, -2.0f * sd },
        { 1.0f, 1.0f, 0.75f, 0.25f, 2.0f * m, 0.0f },  // everything left
        { 1.0f, 0.0f, 0.75f, 0.25f, 0.0f, 2.0f * m },  // everything right
        { 5.0f, 0.25f, 0.75f, 0.25f, 0.25f, -0.25f },                 // width clamped to 2
        { -1.0f, 7.0f, 0.75f, 0.25f, 2.0f * std::sqrt (2.0f) * m, 0.0f }, // width 0, balance 1
    };
    for (const Case& c : cases)
    {
        StereoStage s;
        // Equal widths need no shelves, even with the crossover at 150 Hz.
        s.design (c.width, c.width, 150.0f, c.balance, true);
        EXPECT_FALSE (s.usesShelves());
        const Pair p = runStage (s, c.l, c.r);
        EXPECT_NEAR (p.l.back(), c.expectL, 1e-6f) << c.width << " " << c.balance;
        EXPECT_NEAR (p.r.back(), c.expectR, 1e-6f) << c.width << " " << c.balance;
    }
}

TEST (BankStereoStage, LowCrossoverUsesPlainGains)
{
    StereoStage s;
    // The first width is the one above the crossover, and here it applies to the whole band. Side
    // is 1.5 * 0.5 = 0.75 and mid sqrt (0.5) * 0.5 = 0.354, so the left is 1.104 and the right
    // -0.396.
    s.design (1.5f, 0.5f, 10.0f, 0.5f, true);
    EXPECT_FALSE (s.usesShelves());
    const Pair p = runStage (s, 1.0f, 0.0f); // mid 0.5, side 0.5
    EXPECT_NEAR (p.l.back(), 0.5f * std::sqrt (0.5f) + 0.75f, 1e-6f);
    EXPECT_NEAR (p.r.back(), 0.5f * std::sqrt (0.5f) - 0.75f, 1e-6f);
}

TEST (BankStereoStage, ShelvesSplitWidthAtTheCrossover)
{
    StereoStage s;
    s.design (1.8f, 0.2f, 1000.0f, 0.5f, true);
    ASSERT_TRUE (s.usesShelves());
    // Side signal: gain widthLow far below, widthHigh far above the crossover.
    EXPECT_NEAR (toneGain (s, 30.0, true), 0.2, 0.02);
    s.reset();
    EXPECT_NEAR (toneGain (s, 15000.0, true), 1.8, 0.05);
    // Mid signal: sqrt(2 - width) on each side.
    s.reset();
    EXPECT_NEAR (toneGain (s, 30.0, false), std::sqrt (1.8), 0.03);
    s.reset();
    EXPECT_NEAR (toneGain (s, 15000.0, false), std::sqrt (0.2), 0.03);
}

TEST (BankStereoStage, FastLog2)
{
    for (float x : { 1e-6f, 0.01f, 0.3f, 1.0f, 1.5f, 2.0f, 3.7f, 1000.0f, 1e6f })
        EXPECT_NEAR (kesh::fastLog2 (x), std::log2 (x), 2e-4) << x;
}
