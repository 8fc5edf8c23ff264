// Modulated output all-pass: every section stays an all-pass through every update and ramp,
// the hold lengths follow the rate, and instances draw different modulations.
#include "lumiro/engine/ModulatedAllpassCascade.h"
#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <type_traits>
#include <vector>

namespace
{
using kesh::ModulatedAllpassCascade;

double magnitude (const kxvl_sos_coeffs& c, double w)
{
    const std::complex<double> z1 = std::polar (1.0, -w), z2 = z1 * z1;
    return std::abs ((c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2));
}

void expectAllpass (const ModulatedAllpassCascade& m)
{
    for (int s = 0; s < ModulatedAllpassCascade::numSections; ++s)
    {
        const kxvl_sos_coeffs& c = m.getCascade().getCoefficients (s);
        ASSERT_LT (std::abs (c.a2), 1.0);
        ASSERT_LT (std::abs (c.a1), 1.0 + c.a2);
        for (double w : { 0.0, 0.01, 0.3, 1.0, 2.0, 3.0, 3.14159 })
            ASSERT_NEAR (magnitude (c, w), 1.0, 1e-9) << s << " " << w;
    }
}
} // namespace

TEST (AllpassCascade, FlatMagnitudeAfterEveryUpdate)
{
    ModulatedAllpassCascade m;
    m.seed (11);
    m.prepare (48000.0);
    std::vector<float> l (40), r (40);
    for (int block = 0; block < 10000; ++block) // about 4 s: several new targets per slot
    {
        const int n = 1 + block % 40;
        for (int i = 0; i < n; ++i)
            l[(size_t) i] = r[(size_t) i] = (float) ((block + i) % 7) - 3.0f;
        float* ch[2] = { l.data(), r.data() };
        m.process (ch, n, 2);
        expectAllpass (m);
        for (int s = 0; s < 8; ++s)
        {
            const auto& slot = m.getSlot (s);
            ASSERT_GE (slot.current, 0.0f);
            ASSERT_LE (slot.current, 0.9f);
        }
    }
}

// A section's design is kept while its slot rests: every target must still be the design of
// its slot's pole parameter, through glides, rests, new draws and a second prepare.
TEST (AllpassCascade, TargetsFollowTheSlots)
{
    ModulatedAllpassCascade m;
    m.seed (5);
    int rests = 0, glides = 0;
    for (double rate : { 48000.0, 8000.0 })
    {
        m.prepare (rate);
        for (int u = 0; u < 6000; ++u) // (several holds at 8 kHz: 125 to 250 updates each)
        {
            m.update();
            for (int s = 0; s < ModulatedAllpassCascade::numSections; ++s)
            {
                kxvl_sos_coeffs want {};
                ASSERT_TRUE (ModulatedAllpassCascade::designSection (ModulatedAllpassCascade::sectionFrequency (s),
                                                                     m.getSlot (s).current, want));
                const kxvl_sos_coeffs& got = m.getCascade().getTarget (s);
                ASSERT_EQ (got.a1, want.a1) << rate << " " << u << " " << s;
                ASSERT_EQ (got.a2, want.a2) << rate << " " << u << " " << s;
                (m.getSlot (s).stepsRemaining > 0.0f ? glides : rests) += 1;
            }
        }
    }
    EXPECT_GT (rests, 1000);
    EXPECT_GT (glides, 1000);
}

// The design's own sine and cosine series against the library's functions in the formula the
// design follows, over the pole parameters the slots can take and beyond (a wrong term would still
// give an all-pass, only at the wrong frequency). The formula amplifies a last-place difference of
// cos w where w is small (by up to 1e4), so both are held to a long double evaluation: the series
// may be no further from it than a few times the library's double evaluation, plus 1e-13 (a wrong
// term of the series misses by 1e-10 and more).
TEST (AllpassCascade, DesignMatchesTheFormulaWithLibraryFunctions)
{
    const auto reference = [] (auto f, auto p, auto& a1, auto& a2) {
        using T = std::decay_t<decltype (f)>;
        const T twoPi = (T) 6.283185307179586476925286766559L;
        const T c2 = std::cos (twoPi * std::min (f, (T) 0.4995));
        const T w = std::min (std::max (std::sqrt (((T) 0.5 / f) * ((T) 0.5 / p)), (T) 0.01), (T) 1.5);
        const T c1 = std::cos (w);
        const T A = c1 + 1;
        const T K = std::sqrt ((((T) 0.25 / (p * p) - 1) * A + 2) * A) / p - ((T) 0.5 / (p * p)) * A + c1 - 1;
        const T theta = twoPi * std::min (f * std::sqrt (K / (c1 - 1)), (T) 0.499);
        const T E = std::sqrt ((T) 0.5 + (T) 0.5 * c1) * std::sin (theta);
        const T F = (std::cos (theta) - c2) * std::sqrt ((T) 0.5 - (T) 0.5 * c1);
        const T G = -1 / (E + F);
        a1 = 2 * c2 * E * G;
        a2 = (F - E) * G;
    };
    int designed = 0;
    double worst = 0.0;
    for (int s = 0; s < ModulatedAllpassCascade::numSections; ++s)
        for (float p = 0.05f; p <= 2.0f; p += 0.0137f)
        {
            const float f = ModulatedAllpassCascade::sectionFrequency (s);
            double a1 = 0.0, a2 = 0.0;
            reference ((double) f, (double) p, a1, a2);
            long double x1 = 0.0L, x2 = 0.0L;
            reference ((long double) f, (long double) p, x1, x2);
            kxvl_sos_coeffs got {};
            const bool valid = std::isfinite (a1) && std::isfinite (a2) && std::abs (a2) < 1.0;
            ASSERT_EQ (ModulatedAllpassCascade::designSection (f, p, got), valid) << s << " " << p;
            if (! valid)
                continue;
            const double library = (double) std::max (std::abs (a1 - x1), std::abs (a2 - x2));
            const double series = (double) std::max (std::abs (got.a1 - x1), std::abs (got.a2 - x2));
            EXPECT_LE (series, 8.0 * library + 1e-13) << s << " " << p;
            worst = std::max (worst, series);
            ++designed;
        }
    EXPECT_GT (designed, 500);
    EXPECT_LT (worst, 1e-11);
}

TEST (AllpassCascade, HoldIsHalfASecondToASecond)
{
    for (double rate : { 48000.0, 96000.0, 44100.0 })
    {
        ModulatedAllpassCascade m;
        const int most = (int) (rate * 0.03125);
        int draws = 1;
        m.prepare (rate);
        int previous = m.getHoldCount();
        ASSERT_GE (previous, most / 2);
        ASSERT_LE (previous, most);
        for (int i = 0; i < 40000; ++i)
        {
            m.update();
            const int h = m.getHoldCount();
            if (h != previous - 1)
            {
                ASSERT_GE (h, most / 2) << rate;
                ASSERT_LE (h, most) << rate;
                ++draws;
            }
            previous = h;
        }
        EXPECT_GT (draws, 5);
    }
}

TEST (AllpassCascade, MonoTouchesOneChannel)
{
    ModulatedAllpassCascade m;
    m.prepare (48000.0);
    testutil::GuardedFloats x (1000);
    for (size_t i = 0; i < x.size(); ++i)
        x.data()[i] = std::sin (0.01f * (float) i);
    float* ch[2] = { x.data(), nullptr };
    m.process (ch, (int) x.size(), 1);
    double energy = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
        energy += x.data()[i] * x.data()[i];
    EXPECT_GT (energy, 100.0);
}

TEST (AllpassCascade, InstancesDrawDifferentModulations)
{
    ModulatedAllpassCascade a, b;
    a.prepare (48000.0);
    b.prepare (48000.0);
    bool differ = false;
    for (int s = 0; s < 8; ++s)
        differ |= a.getSlot (s).target != b.getSlot (s).target;
    EXPECT_TRUE (differ);
}

TEST (AllpassCascade, ProcessingAllocatesNothing)
{
    ModulatedAllpassCascade m;
    m.prepare (48000.0);
    std::vector<float> l (4096, 0.25f), r (4096, -0.25f);
    float* ch[2] = { l.data(), r.data() };
    testutil::ScopedAllocationCounter counter;
    for (int i = 0; i < 100; ++i)
        m.process (ch, 4096, 2);
    EXPECT_EQ (counter.allocations(), 0);
}

// The modulation steps a long call reaches are designed ahead in batches; calls of one update
// interval design one step at a time. Both must give the same samples. (Calls that split an
// interval ramp the coefficients in other steps, one rounding apart: the blocks here are whole
// intervals.)
TEST (AllpassCascade, OutputDoesNotDependOnTheBlockSize)
{
    constexpr int total = 48000;
    std::vector<float> input (2 * total);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = (float) std::sin (0.0137 * (double) i) + (float) ((i * 7919) % 13) * 0.01f;
    const auto run = [&] (std::initializer_list<int> blocks) {
        ModulatedAllpassCascade m;
        m.seed (21);
        m.prepare (48000.0);
        std::vector<float> l (input.begin(), input.begin() + total), r (input.begin() + total, input.end());
        int at = 0;
        for (size_t b = 0; at < total; ++b)
        {
            const int n = std::min (*(blocks.begin() + (long) (b % blocks.size())), total - at);
            float* ch[2] = { l.data() + at, r.data() + at };
            m.process (ch, n, 2);
            at += n;
        }
        return std::make_pair (std::move (l), std::move (r));
    };
    const auto single = run ({ 32 });
    for (const auto& blocks : { std::initializer_list<int> { 1024 }, { 4096, 96 }, { 256, 64, 288 } })
    {
        const auto batched = run (blocks);
        ASSERT_EQ (batched.first, single.first) << *blocks.begin();
        ASSERT_EQ (batched.second, single.second) << *blocks.begin();
    }
}
