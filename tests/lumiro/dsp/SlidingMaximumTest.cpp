// Sliding maximum against a brute-force model, across blocks.
#include "lumiro/dsp/SlidingMaximum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace kesh;

TEST (DynamicsBlocks, SlidingMaximumMatchesBruteForce)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (int window : { 0, 1, 2, 5, 64 })
    {
        std::vector<float> x (700);
        for (auto& v : x)
            v = dist (rng);
        SlidingMaximum s;
        s.setWindow (window);
        auto y = x;
        // Odd block lengths: the state carries across blocks.
        for (size_t pos = 0; pos < y.size(); pos += 37)
            s.process (y.data() + pos, (int) std::min<size_t> (37, y.size() - pos));
        for (size_t i = 0; i < x.size(); ++i)
        {
            float expected = x[i];
            // A window of w looks back w samples and includes the current one, so w = 2 at i = 5
            // takes the largest of x[3], x[4] and x[5]. Near the start the lower bound is held at
            // 0, because i - window in size_t would wrap. Window 0 expects the input back
            // unchanged.
            if (window > 0)
                for (size_t k = i >= (size_t) window ? i - (size_t) window : 0; k <= i; ++k)
                    expected = std::max (expected, x[k]);
            ASSERT_EQ (y[i], expected) << "window " << window << " sample " << i;
        }
    }
}
