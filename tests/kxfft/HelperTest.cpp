// The split-complex helpers of every set (sse2, avx2, avx512 and its SIMDe build), called
// directly: the special values of atan2, accuracy against the C library in double precision over
// a sweep, the same per-element results at every count (vector loop, shorter vector steps, scalar
// remainder), agreement between the sets, and interleaving that moves bit patterns unchanged.
#include "KxfftSets.h"
#include "KxfftTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

using namespace kxfft_test;

namespace
{
float fromBits (uint32_t u)
{
    float v;
    std::memcpy (&v, &u, 4);
    return v;
}

// Distance in units in the last place of the float nearest to `want`.
double ulps (float got, double want)
{
    const float w = (float) want;
    const double ulp = std::nextafter (std::fabs (w), INFINITY) - std::fabs (w);
    return std::fabs ((double) got - want) / ulp;
}

// Inputs that cover magnitudes from tiny to large, both signs, both zeros.
std::vector<float> sweep (size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> mant (-1.0f, 1.0f);
    std::uniform_int_distribution<int> expo (-20, 20);
    std::vector<float> v (n);
    for (size_t i = 0; i < n; ++i)
        v[i] = std::ldexp (mant (rng), expo (rng));
    return v;
}

struct Helpers : PerSet
{
};
} // namespace

TEST_P (Helpers, Atan2SpecialValues)
{
    const float pi = 3.14159274f, inf = INFINITY, nan = NAN;
    struct Case { float re, im, phase; };
    const Case cases[] = {
        { -0.0f, 0.0f, pi },        { -0.0f, -0.0f, -pi },       { 0.0f, 0.0f, 0.0f },        { 0.0f, -0.0f, -0.0f },
        { 1.0f, 0.0f, 0.0f },       { -1.0f, -0.0f, -pi },       { inf, inf, 0.785398185f },  { -inf, -inf, -2.3561945f },
        { -inf, inf, 2.3561945f },  { inf, -inf, -0.785398185f }, { 2.0f, inf, 1.57079637f }, { -2.0f, -inf, -1.57079637f },
        { inf, 1.0f, 0.0f },        { inf, -1.0f, -0.0f },       { -inf, 1.0f, pi },          { -inf, -1.0f, -pi },
        { 0.0f, 2.0f, 1.57079637f }, { -0.0f, -2.0f, -1.57079637f },
    };
    // the same table in one call (vector steps) and element by element (scalar steps)
    std::vector<float> re, im;
    for (const Case& c : cases)
        re.push_back (c.re), im.push_back (c.im);
    std::vector<float> mag (re.size()), phase (re.size());
    set().cartToPolar (re.data(), im.data(), mag.data(), phase.data(), re.size(), 0);
    for (size_t i = 0; i < re.size(); ++i)
    {
        float m1, p1;
        set().cartToPolar (&re[i], &im[i], &m1, &p1, 1, 0);
        EXPECT_EQ (bitsOf (phase[i]), bitsOf (cases[i].phase)) << re[i] << ", " << im[i];
        EXPECT_EQ (bitsOf (p1), bitsOf (cases[i].phase)) << re[i] << ", " << im[i];
    }
    // a NaN in either input gives the default quiet NaN, whatever its payload
    const float nans[][2] = { { 0.0f, nan }, { nan, 1.0f }, { fromBits (0xFFA00001u), -inf }, { inf, fromBits (0x7F800123u) } };
    for (const auto& c : nans)
    {
        float m, p;
        set().cartToPolar (&c[0], &c[1], &m, &p, 1, 0);
        EXPECT_EQ (bitsOf (p), 0x7FC00000u);
    }
    // magnitude (3, 4)
    const float x = 3.0f, y = 4.0f;
    float m, p;
    set().cartToPolar (&x, &y, &m, &p, 1, 0);
    EXPECT_EQ (m, 5.0f);
    EXPECT_LE (ulps (p, std::atan2 (4.0, 3.0)), 2.0);
}

TEST_P (Helpers, AccurateOverASweepAndTheSameAtEveryCount)
{
    const size_t n = 4099;
    const std::vector<float> re = sweep (n, 1), im = sweep (n, 2);
    std::vector<float> mag (n), phase (n), fastPhase (n), fastMag (n);
    set().cartToPolar (re.data(), im.data(), mag.data(), phase.data(), n, 0);
    set().cartToPolar (re.data(), im.data(), fastMag.data(), fastPhase.data(), n, 1);
    double worstPhase = 0, worstMag = 0;
    for (size_t i = 0; i < n; ++i)
    {
        worstPhase = std::max (worstPhase, ulps (phase[i], std::atan2 ((double) im[i], (double) re[i])));
        worstMag = std::max (worstMag, ulps (mag[i], std::hypot ((double) re[i], (double) im[i])));
        ASSERT_EQ (bitsOf (fastPhase[i]), bitsOf (phase[i])) << i; // finite inputs: both forms agree
        ASSERT_EQ (bitsOf (fastMag[i]), bitsOf (mag[i])) << i;
    }
    EXPECT_LE (worstPhase, 3.0);
    EXPECT_LE (worstMag, 1.5);

    // angles up to 1e4 radians: cosine and sine within 1.5e-7 absolute, 3 ulps where above 1e-2
    std::vector<float> x (n), c (n), s (n), pr (n), pi (n), ones (n, 1.0f);
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> angle (-1.0f, 1.0f);
    for (size_t i = 0; i < n; ++i)
        x[i] = angle (rng) * (i % 3 == 0 ? 4.0f : i % 3 == 1 ? 100.0f : 10000.0f);
    set().sincos (x.data(), c.data(), s.data(), n);
    for (size_t i = 0; i < n; ++i)
    {
        const double wc = std::cos ((double) x[i]), ws = std::sin ((double) x[i]);
        ASSERT_NEAR (c[i], wc, 1.5e-7) << x[i];
        ASSERT_NEAR (s[i], ws, 1.5e-7) << x[i];
        if (std::fabs (wc) > 1e-2)
            ASSERT_LE (ulps (c[i], wc), 3.0) << x[i];
        if (std::fabs (ws) > 1e-2)
            ASSERT_LE (ulps (s[i], ws), 3.0) << x[i];
    }
    // polar_to_cart is the sine and cosine times the magnitude
    set().polarToCart (mag.data(), x.data(), pr.data(), pi.data(), n);
    for (size_t i = 0; i < n; ++i)
    {
        ASSERT_EQ (bitsOf (pr[i]), bitsOf (c[i] * mag[i])) << i;
        ASSERT_EQ (bitsOf (pi[i]), bitsOf (s[i] * mag[i])) << i;
    }

    // every count gives the per-element results of the long call, and writes nothing beyond it
    for (size_t count : { 0, 1, 3, 5, 7, 15, 17, 31, 33 })
    {
        SCOPED_TRACE ("count = " + std::to_string (count));
        const size_t off = 2 * count + 1; // a start that is no multiple of any vector width
        std::vector<float> m2 (count + 1, -7.0f), p2 (count + 1, -7.0f), c2 (count + 1, -7.0f), s2 (count + 1, -7.0f);
        set().cartToPolar (re.data() + off, im.data() + off, m2.data(), p2.data(), count, 0);
        set().sincos (x.data() + off, c2.data(), s2.data(), count);
        for (size_t i = 0; i < count; ++i)
        {
            ASSERT_EQ (bitsOf (m2[i]), bitsOf (mag[off + i])) << i;
            ASSERT_EQ (bitsOf (p2[i]), bitsOf (phase[off + i])) << i;
            ASSERT_EQ (bitsOf (c2[i]), bitsOf (c[off + i])) << i;
            ASSERT_EQ (bitsOf (s2[i]), bitsOf (s[off + i])) << i;
        }
        EXPECT_EQ (m2[count], -7.0f);
        EXPECT_EQ (p2[count], -7.0f);
        EXPECT_EQ (c2[count], -7.0f);
        EXPECT_EQ (s2[count], -7.0f);
    }
}

TEST_P (Helpers, SineAndCosineEdges)
{
    const float x[] = { 0.0f, -0.0f, 1.57079637f, INFINITY, NAN };
    float c[5], s[5];
    set().sincos (x, c, s, 5);
    EXPECT_EQ (c[0], 1.0f);
    EXPECT_EQ (bitsOf (s[0]), bitsOf (0.0f));
    EXPECT_EQ (c[1], 1.0f);
    EXPECT_EQ (bitsOf (s[1]), bitsOf (-0.0f));
    EXPECT_NEAR (c[2], -4.37113883e-8, 1e-9);
    EXPECT_EQ (s[2], 1.0f);
    EXPECT_TRUE (std::isnan (c[3]) && std::isnan (s[3]) && std::isnan (c[4]) && std::isnan (s[4]));
}

TEST_P (Helpers, InterleavingMovesBitPatterns)
{
    for (size_t count : { 0, 1, 3, 4, 9, 17, 40 })
    {
        SCOPED_TRACE ("count = " + std::to_string (count));
        std::vector<float> a (count), b (count), inter (2 * count + 1, -1.0f), a2 (count + 1, -1.0f), b2 (count + 1, -1.0f);
        for (size_t i = 0; i < count; ++i)
        {
            a[i] = fromBits (0x7FA00000u + (uint32_t) i);   // signalling NaNs with payloads
            b[i] = fromBits (0xFF800001u + (uint32_t) i);
        }
        set().interleave (a.data(), b.data(), inter.data(), count);
        for (size_t i = 0; i < count; ++i)
        {
            ASSERT_EQ (bitsOf (inter[2 * i]), bitsOf (a[i])) << i;
            ASSERT_EQ (bitsOf (inter[2 * i + 1]), bitsOf (b[i])) << i;
        }
        EXPECT_EQ (inter[2 * count], -1.0f);
        set().deinterleave (inter.data(), a2.data(), b2.data(), count);
        if (count > 0) // a and b are empty then: data() may be null, which memcmp must not get
        {
            EXPECT_EQ (0, std::memcmp (a.data(), a2.data(), count * 4));
            EXPECT_EQ (0, std::memcmp (b.data(), b2.data(), count * 4));
        }
        EXPECT_EQ (a2[count], -1.0f);
        EXPECT_EQ (b2[count], -1.0f);
    }
}

INSTANTIATE_TEST_SUITE_P (Sets, Helpers, ::testing::ValuesIn (allSets()), setName);

TEST (KxfftHelperSets, SetsAgreeWithinAFewUlps)
{
    const size_t n = 1000;
    const std::vector<float> re = sweep (n, 5), im = sweep (n, 6);
    std::vector<float> x (n);   // angles to 1e4: beyond, the reductions of the sets part further
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> angle (-1e4f, 1e4f);
    for (float& v : x)
        v = angle (rng);
    std::vector<float> m0 (n), p0 (n), c0 (n), s0 (n);
    kxfft_sse2_cart_to_polar (re.data(), im.data(), m0.data(), p0.data(), n, 1);
    kxfft_sse2_sincos (x.data(), c0.data(), s0.data(), n);
    for (const FftSet& set : allSets())
    {
        if (! set.runnable())
            continue;
        SCOPED_TRACE (set.name);
        std::vector<float> m (n), p (n), c (n), s (n);
        set.cartToPolar (re.data(), im.data(), m.data(), p.data(), n, 1);
        set.sincos (x.data(), c.data(), s.data(), n);
        for (size_t i = 0; i < n; ++i)
        {
            ASSERT_LE (ulps (m[i], m0[i]), 1.0) << i;
            ASSERT_LE (ulps (p[i], p0[i]), 2.0) << i;
            ASSERT_NEAR (c[i], c0[i], 1.2e-7) << i;
            ASSERT_NEAR (s[i], s0[i], 1.2e-7) << i;
        }
    }
}
