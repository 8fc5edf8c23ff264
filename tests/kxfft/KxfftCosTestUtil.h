// Helpers of the cosine synthesis tests of the wider sets: a plan record built by a create slot
// or by a set's builder with a given leaf limit, random coefficients and the accuracy bound.
#pragma once

#include "KxfftTestUtil.h"
#include "kxfft/src/kxfft_plan.h"

#include <cmath>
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
} // namespace kxfft_test
