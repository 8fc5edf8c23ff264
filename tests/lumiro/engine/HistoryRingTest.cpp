// Input history ring: sizing, delayed reads with their silent edges, growth that keeps the
// history in order, and a refused growth that leaves the ring as it was.
#include "lumiro/engine/HistoryRing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
using kesh::HistoryRing;

// Writes blocks of n counting samples 1, 2, 3, ... into the ring.
void feed (HistoryRing& h, int& next, int blocks, int n)
{
    std::vector<float> x ((size_t) n);
    for (int b = 0; b < blocks; ++b)
    {
        for (auto& v : x)
            v = (float) next++;
        h.write (x.data(), n);
        h.advance (n);
    }
}

// Sample k samples back from the write position (k >= 1 after advance); 0 when never written.
// A read of one sample assumes one current sample written, so k reaches size - 1.
float back (const HistoryRing& h, int k)
{
    float v;
    h.read (-k, &v, 1);
    return v;
}
} // namespace

TEST (BankHistoryRing, SizedToThePowerOfTwo)
{
    HistoryRing h;
    ASSERT_TRUE (h.reserve (512 + (int) (48000.0f * 20.0f + 0.5f)));
    EXPECT_EQ (h.size, 1 << 20); // 960,512 samples need 2^20
}

TEST (BankHistoryRing, ReadsZeroBeforeTheFirstSampleAndAfterTheCurrentBlock)
{
    HistoryRing h;
    ASSERT_TRUE (h.reserve (64));
    int next = 1;
    feed (h, next, 1, 10); // 1..10
    std::vector<float> out (20);
    h.read (-15, out.data(), 20); // 5 samples before the first write, 10 written, 5 not yet
    for (int j = 0; j < 20; ++j)
        EXPECT_EQ (out[(size_t) j], j >= 5 && j < 15 ? (float) (j - 4) : 0.0f) << j;

    // The current block (written, not advanced) is readable at offset 0; beyond it reads 0.
    std::vector<float> blk { 100.0f, 101.0f };
    h.write (blk.data(), 2);
    float two[3];
    h.read (0, two, 3);
    EXPECT_EQ (two[0], 100.0f);
    EXPECT_EQ (two[1], 101.0f);
    EXPECT_EQ (two[2], 0.0f);
}

TEST (BankHistoryRing, WrapsAndForgetsWhatWasOverwritten)
{
    HistoryRing h;
    ASSERT_TRUE (h.reserve (64));
    int next = 1;
    feed (h, next, 10, 13); // 130 samples through a 64-sample ring
    for (int k = 1; k < 64; ++k)
        EXPECT_EQ (back (h, k), (float) (131 - k));
    float v = -1.0f;
    h.read (-64, &v, 1); // its place is taken by the current sample
    EXPECT_EQ (v, 0.0f);
}

TEST (BankHistoryRing, GrowthKeepsTheHistoryInOrder)
{
    for (int blocks : { 3, 11 }) // before and after the first wrap
    {
        HistoryRing h;
        ASSERT_TRUE (h.reserve (64));
        int next = 1;
        feed (h, next, blocks, 13);
        const int written = next - 1;
        ASSERT_TRUE (h.reserve (300));
        EXPECT_EQ (h.size, 512);
        for (int k = 1; k < 512; ++k)
        {
            const bool held = k <= written && k <= 64;
            ASSERT_EQ (back (h, k), held ? (float) (written + 1 - k) : 0.0f) << blocks << " " << k;
        }
        feed (h, next, 40, 13); // and it runs on as a larger ring
        for (int k = 1; k < 512; ++k)
            ASSERT_EQ (back (h, k), (float) (next - k));
    }
}

// Growth taken over while the ring runs (made elsewhere, copied over in steps before each block
// that keep pace with the writes): during the copy the old ring serves every read; afterwards
// the larger one holds all the old ring held and everything written since, and 0 before that.
// Before and after the first wrap, into a ring whose size is no power of two; and with a larger
// growth arriving during the copy, which waits for it and then takes over in the same way.
TEST (BankHistoryRing, GrowthTakenOverWhileRunningKeepsTheHistory)
{
    for (int blocks : { 3, 11 })
        for (const bool second : { false, true })
        {
            const auto what = ::testing::Message() << blocks << " blocks" << (second ? ", a second growth" : "");
            HistoryRing h;
            ASSERT_TRUE (h.reserve (64));
            int next = 1;
            feed (h, next, blocks, 13);
            const int heldFrom = std::max (1, next - 64); // the oldest sample the ring holds
            HistoryRing::Growth g = HistoryRing::makeGrowth (3000, h.size);
            ASSERT_EQ (g.size, 3072); // (a page of floats, no power of two)
            h.adopt (g);
            EXPECT_EQ (g.data, nullptr);
            const int size = second ? 5120 : 3072;
            int steps = 0;
            while (h.isMigrating() && steps < 1000)
            {
                if (second && steps == 2)
                {
                    HistoryRing::Growth larger = HistoryRing::makeGrowth (5000, 3072);
                    ASSERT_EQ (larger.size, 5120);
                    h.adopt (larger);
                    EXPECT_EQ (larger.data, nullptr) << what;
                }
                h.migrate (16);
                feed (h, next, 1, 13);
                for (int k = 1; k < 64; ++k)
                    ASSERT_EQ (back (h, k), (float) std::max (next - k, 0)) << what << " during, " << k;
                ++steps;
            }
            ASSERT_FALSE (h.isMigrating());
            EXPECT_EQ (h.size, size) << what;
            EXPECT_NE (h.retired[0].data, nullptr); // the old storage, for its owner to free
            EXPECT_EQ (h.retired[1].data != nullptr, second) << what;
            for (int k = 1; k < size; ++k)
            {
                const int sample = next - k;
                ASSERT_EQ (back (h, k), sample >= heldFrom ? (float) sample : 0.0f) << what << " after, " << k;
            }
            feed (h, next, 500, 13); // past the larger ring's wrap
            for (int k = 1; k < size; ++k)
                ASSERT_EQ (back (h, k), (float) (next - k)) << what;
        }
}

TEST (BankHistoryRing, RefusedGrowthKeepsTheRing)
{
    HistoryRing h;
    ASSERT_TRUE (h.reserve (64));
    int next = 1;
    feed (h, next, 2, 10);
    const float* data = h.data;
    EXPECT_FALSE (h.reserve ((int64_t) 1 << 40));
    EXPECT_EQ (h.size, 64);
    EXPECT_EQ (h.data, data);
    EXPECT_EQ (back (h, 1), 20.0f);
}
