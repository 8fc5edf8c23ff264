// Helpers of the cosine synthesis tests of the wider sets: a plan record built by a create slot
// or by a set's builder with a given leaf limit, random coefficients and the accuracy bound.
#pragma once

#include "KxfftTestUtil.h"
#include "kxfft/src/kxfft_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace kxfft_test
{
// The heap record a create slot makes (or the shared create body with a builder and leaf limit),
// freed by the operation tables' destroy slot.
struct CosPlan
{
    kxfft_cos_plan* plan = nullptr;
    CosPlan (int n, void (*create) (kxfft_plan_ref*, int))
    {
        kxfft_plan_ref ref;
        create (&ref, n);
        plan = static_cast<kxfft_cos_plan*> (ref.plan);
    }
    CosPlan (int n, int limit, int (*init) (kxfft_cos_plan*, int, int))
    {
        kxfft_plan_ref ref;
        kxfft_cos_create_with (&ref, n, limit, init);
        plan = static_cast<kxfft_cos_plan*> (ref.plan);
    }
    ~CosPlan() { kxfft_cos_plan_free (plan); }
    CosPlan (const CosPlan&) = delete;
    CosPlan& operator= (const CosPlan&) = delete;
    void run (const float* c, float* x) const { plan->execute (plan, c, x); }
};

// n/2 + 1 random coefficients
inline std::vector<float> cosineCoefficients (size_t n, unsigned seed)
{
    std::vector<float> c (n / 2 + 1);
    fillRandom (c.data(), c.size(), seed);
    return c;
}

// the relative RMS error a synthesis of n points may have against the double reference
inline double cosineTolerance (size_t n) { return 1e-6 * std::log2 ((double) n); }

// x, synthesised from c by a plan of n points, against the double reference and (when given) the
// samples of another set's plan to rounding; a plan with levels gives an exactly even output.
inline void expectCosineSamples (const float* x, const std::vector<float>& c, int n, const float* other, bool hasLevels)
{
    EXPECT_LT (relativeRmsError (x, cosineReference (c.data(), (size_t) n)), cosineTolerance ((size_t) n));
    if (other != nullptr)
        EXPECT_LT (relativeRmsError (x, std::vector<double> (other, other + n)), cosineTolerance ((size_t) n));
    if (hasLevels)
        for (int j = 1; j < n; ++j)
            ASSERT_EQ (bitsOf (x[n - j]), bitsOf (x[j])) << j;
}

// Both arrays 4 bytes off a 64-byte boundary, separate and then the same array, give the bits the
// plan gives on aligned arrays; c is only read.
inline void expectOffsetAndSameArrayBits (const CosPlan& p, const std::vector<float>& c, int n)
{
    Aligned x ((size_t) n);
    p.run (c.data(), x.data());
    Aligned storage (2 * (size_t) n + 64);
    float* co = storage.data() + 1;
    float* xo = co + n / 2 + 8;
    std::memcpy (co, c.data(), c.size() * sizeof (float));
    p.run (co, xo);
    EXPECT_EQ (std::memcmp (xo, x.data(), (size_t) n * sizeof (float)), 0);
    EXPECT_EQ (std::memcmp (co, c.data(), c.size() * sizeof (float)), 0); // c only read
    p.run (co, co);
    EXPECT_EQ (std::memcmp (co, x.data(), (size_t) n * sizeof (float)), 0);
}
} // namespace kxfft_test
