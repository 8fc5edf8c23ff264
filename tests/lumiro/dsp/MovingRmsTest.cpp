// Moving RMS: exact over its window, saturating instead of overflowing.
#include "lumiro/dsp/MovingRms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace kesh;

TEST (DynamicsBlocks, MovingRmsIsExactAndSaturatesInsteadOfOverflowing)
{
    // 20 ms windows at 48, 22.05 and 50 kHz: for the last two the saturated term, rounded to a
    // double, times the window length once exceeded the 64-bit range.
    for (const int length : { 960, 441, 1000 })
    {
        MovingRms rms (length);
        std::vector<float> x (3000, 0.5f);
        rms.process (x.data(), (int) x.size());
        const int half = length / 2;
        EXPECT_NEAR (x[(size_t) half - 1], 0.5f * std::sqrt ((float) half / (float) length), 1e-5f) << length; // half filled
        EXPECT_NEAR (x.back(), 0.5f, 1e-6f) << length;

        // +60 dBFS for a long time (inputs are clamped to +-1000 upstream): the sum must not wrap.
        std::vector<float> hot (5000, 1000.0f);
        rms.process (hot.data(), (int) hot.size());
        EXPECT_GT (rms.getSum(), 0) << length;
        EXPECT_NEAR (hot.back(), 256.0f, 0.01f) << length; // saturated at +48 dBFS
        for (float v : hot)
            ASSERT_TRUE (std::isfinite (v) && v > 0.0f) << length;

        // And it recovers exactly once the hot samples have left the window.
        std::vector<float> quiet (2000, 0.25f);
        rms.process (quiet.data(), (int) quiet.size());
        EXPECT_NEAR (quiet.back(), 0.25f, 1e-6f) << length;
    }
}
