// Every cmac, vector-utility and shape-gain kernel on every instruction-set build (AVX-512 also through
// SIMDe) against the scalar reference models: lengths 0..70 and 1025, misaligned arrays,
// inputs ending at an inaccessible page, and guard values after every output untouched.
#include "KxvlReference.h"
#include "KxvlSets.h"
#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
using kxvltest::PerSet;
using testutil::GuardedFloats;

// Lengths up to 70 cover the empty call, every remainder of a 16-float vector and several full
// vectors (70 = 4 * 16 + 6). 1025 leaves exactly one element over for vectors of 4, 8 and 16.
std::vector<size_t> lengths()
{
    std::vector<size_t> n;
    for (size_t i = 0; i <= 70; ++i)
        n.push_back (i);
    n.push_back (1025);
    return n;
}

constexpr float kGuard = -12345.678f;

// An output array one element past an aligned start (so never vector-aligned), with a
// guard value before and guard values after its n elements.
template <typename T>
struct Output
{
    // The buffer holds one guard, n outputs and five more guards: for n = 4 it has 10 elements,
    // with outputs at 1 to 4 and guards at 0 and 5 to 9. In the initialisers n is the parameter,
    // which hides the member.
    explicit Output (size_t n, T fill = T (0)) : buf (n + 6, T (kGuard)), n (n)
    {
        std::fill (buf.begin() + 1, buf.begin() + 1 + (std::ptrdiff_t) n, fill);
    }
    T* data() { return buf.data() + 1; }
    T operator[] (size_t i) const { return buf[i + 1]; }
    bool guardsIntact() const
    {
        if (buf[0] != T (kGuard))
            return false;
        for (size_t i = n + 1; i < buf.size(); ++i)
            if (buf[i] != T (kGuard))
                return false;
        return true;
    }
    std::vector<T> buf;
    size_t n;
};

// Inputs placed so that reading past the last element faults.
struct Input
{
    // The values come from the caller's generator, so the order in which inputs are constructed
    // decides their contents. Adding an input to a test changes those drawn after it.
    Input (size_t n, std::mt19937& rng, float lo = -1.0f, float hi = 1.0f) : g (n)
    {
        std::uniform_real_distribution<float> d (lo, hi);
        for (size_t i = 0; i < n; ++i)
            g.data()[i] = d (rng);
    }
    const float* data() { return g.data(); }
    float* mut() { return g.data(); }
    GuardedFloats g;
};

::testing::AssertionResult sameBits (float a, float b)
{
    // Comparing bit patterns tells -0 from +0 and accepts a NaN that equals the expected one
    // exactly; == would do the opposite in both cases.
    if (kxref::bits (a) == kxref::bits (b))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a << " (0x" << std::hex << kxref::bits (a) << ") vs " << b
                                         << " (0x" << kxref::bits (b) << ")";
}
::testing::AssertionResult sameBits (double a, double b)
{
    if (kxref::bits (a) == kxref::bits (b))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a << " vs " << b;
}

// Gives the number of floats in the widest vector of a set: 4, 8 or 16 for levels 0, 1 and 2. The
// ramp tests use it to work out which elements fall into full vectors.
size_t widestF32 (const kxvltest::IsaSet& s) { return s.level == 0 ? 4 : s.level == 1 ? 8 : 16; }
size_t widestF64 (const kxvltest::IsaSet& s) { return widestF32 (s) / 2; }

// ---- sanitise and clamp ------------------------------------------------------------------------------

using Sanitize = PerSet;

TEST_P (Sanitize, SpecialValues)
{
    const float inf = std::numeric_limits<float>::infinity();
    // NaN, infinities and subnormals become +0, -0 loses its sign, and what remains is clamped to
    // plus or minus the limit. 0x00800000 is the smallest normal float and passes unchanged, while
    // 0x007fffff, the largest subnormal, gives 0.
    const struct { float in, out; } cases[] = {
        { 1500.0f, 1000.0f }, { -2.0e9f, -1000.0f }, { std::nanf (""), 0.0f }, { -std::nanf (""), 0.0f },
        { inf, 0.0f }, { -inf, 0.0f }, { 1.0e-40f, 0.0f }, { -1.0e-40f, 0.0f }, { -0.0f, 0.0f },
        { 0.5f, 0.5f }, { -0.5f, -0.5f }, { kxref::fromBits (0x00800000u), kxref::fromBits (0x00800000u) },
        { kxref::fromBits (0x007fffffu), 0.0f }, { 1000.0f, 1000.0f }, { -1000.0f, -1000.0f },
        { std::numeric_limits<float>::max(), 1000.0f },
    };
    const size_t n = sizeof (cases) / sizeof (cases[0]);
    // Each value alone (single-element code) and all together in place (vector code).
    std::vector<float> all;
    for (const auto& c : cases)
    {
        float v = c.in, out = kGuard;
        set().vec->sanitize_clamp_f32 (&v, 1000.0f, &out, 1);
        EXPECT_TRUE (sameBits (out, c.out)) << "input " << c.in;
        all.push_back (c.in);
    }
    for (int rep = 0; rep < 3; ++rep)
        all.insert (all.end(), all.begin(), all.begin() + (std::ptrdiff_t) n);
    set().vec->sanitize_clamp_f32 (all.data(), 1000.0f, all.data(), all.size());
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_TRUE (sameBits (all[i], cases[i % n].out)) << i;

    // min() is the smallest positive normal double, and the pattern in the next case is the
    // largest subnormal just below it, so the two fix the point where values start to turn into
    // zero.
    const double dmin = std::numeric_limits<double>::min();
    const double dcases[][2] = { { dmin, dmin }, { kxref::fromBits64 (0x000fffffffffffffull), 0.0 },
                                 { -0.0, 0.0 }, { 2e300, 1000.0 }, { std::nan (""), 0.0 },
                                 { -std::numeric_limits<double>::infinity(), 0.0 }, { -0.25, -0.25 } };
    for (const auto& c : dcases)
    {
        // 7.0 is not an expected result of any case, so an output that was not written shows up.
        double out = 7.0;
        set().vec->sanitize_clamp_f64 (&c[0], 1000.0, &out, 1);
        EXPECT_TRUE (sameBits (out, c[1])) << c[0];
    }
}

// Random bit patterns: every class of float, bit-identical to the definition on every set.
TEST_P (Sanitize, MatchesDefinitionBitForBit)
{
    std::mt19937 rng (1);
    for (size_t n : lengths())
    {
        GuardedFloats src (n);
        for (size_t i = 0; i < n; ++i)
        {
            // One draw supplies everything: the sign and mantissa stay in place, bits from 3 up
            // choose the exponent entry, and bits 8 to 15 form the random exponent.
            const uint32_t r = rng();
            // The exponent fields give zero or subnormals (0), the smallest normals (1), values
            // from 1 to below 2 (0x7f), the largest finite ones (0xfe), infinities or NaN (0xff),
            // and a random field. Uniform bits alone would rarely hit the edge classes.
            const uint32_t exps[] = { 0, 1, 0x7f, 0xfe, 0xff, (r >> 8) & 0xff };
            src.data()[i] = kxref::fromBits ((r & 0x807fffffu) | (exps[(r >> 3) % 6] << 23));
        }
        // The limit 0.75 clamps many of the inputs, while 3.0e38 lies just below the largest float
        // and clamps only the very top of the range.
        const float limit = (n % 3 == 0) ? 0.75f : 3.0e38f;
        Output<float> dst (n);
        set().vec->sanitize_clamp_f32 (src.data(), limit, dst.data(), n);
        for (size_t i = 0; i < n; ++i)
            ASSERT_TRUE (sameBits (dst[i], kxref::sanitize (src.data()[i], limit))) << "n " << n << " i " << i;
        EXPECT_TRUE (dst.guardsIntact()) << n;

        // The source starts one element into the vector, so the double kernel reads and, in the
        // second call, writes at an address that is not vector-aligned.
        std::vector<double> d (n + 1);
        for (size_t i = 0; i < n; ++i)
        {
            const uint64_t r = ((uint64_t) rng() << 32) | rng();
            // The same classes for doubles, whose exponent field is 11 bits wide: 0x3ff is the
            // field of 1.0 and 0x7ff that of infinities and NaN.
            const uint64_t exps[] = { 0, 1, 0x3ff, 0x7fe, 0x7ff, (r >> 52) & 0x7ff };
            d[i + 1] = kxref::fromBits64 ((r & 0x800fffffffffffffull) | (exps[(r >> 7) % 6] << 52));
        }
        // The expected values must be computed before the kernels run, because the in-place call
        // overwrites d.
        std::vector<double> expect (n);
        for (size_t i = 0; i < n; ++i)
            expect[i] = kxref::sanitize (d[i + 1], 1000.0);
        Output<double> dd (n);
        set().vec->sanitize_clamp_f64 (d.data() + 1, 1000.0, dd.data(), n);
        set().vec->sanitize_clamp_f64 (d.data() + 1, 1000.0, d.data() + 1, n);   // in place
        for (size_t i = 0; i < n; ++i)
        {
            ASSERT_TRUE (sameBits (dd[i], expect[i])) << "n " << n << " i " << i;
            ASSERT_TRUE (sameBits (d[i + 1], expect[i]));
        }
        EXPECT_TRUE (dd.guardsIntact());
    }
}

// ---- weighted sums and crossfades ------------------------------------------------------------------------

using WeightedSum = PerSet;

TEST_P (WeightedSum, MatchesModel)
{
    std::mt19937 rng (2);
    for (size_t n : lengths())
    {
        Input x (n, rng), y (n, rng);
        // The weight a grows with the length, from 0.3 for an empty call to about 10.55 for 1025
        // elements, so the calls do not all share one pair of weights.
        const float a = 0.3f + (float) n * 0.01f, b = -1.7f;
        Output<float> out (n);
        set().vec->weighted_sum_f32 (x.data(), y.data(), a, b, out.data(), n);
        // The model is told whether the set fuses multiply and add: one rounding instead of two
        // can change the last bit, and the comparison is exact.
        for (size_t i = 0; i < n; ++i)
            ASSERT_TRUE (sameBits (out[i], kxref::weightedSum (set().fused(), x.data()[i], y.data()[i], a, b)))
                << "n " << n << " i " << i;
        EXPECT_TRUE (out.guardsIntact());

        std::vector<double> xd (x.data(), x.data() + n), yd (y.data(), y.data() + n);
        // Doubles widened from float have zeros in their low mantissa bits. This factor fills them
        // for y, so a double kernel that went through float precision would show.
        for (auto& v : yd)
            v = v * 1.000000123456789;
        Output<double> od (n);
        set().vec->weighted_sum_f64 (xd.data(), yd.data(), 0.3, 0.7, od.data(), n);
        for (size_t i = 0; i < n; ++i)
            ASSERT_TRUE (sameBits (od[i], kxref::weightedSum (set().fused(), xd[i], yd[i], 0.3, 0.7)));
        EXPECT_TRUE (od.guardsIntact());
    }
}

// The crossfade is the weighted sum with 1 - t and t: the ends give x and y exactly.
TEST_P (WeightedSum, CrossfadeEndsAreExact)
{
    std::mt19937 rng (3);
    // 37 gives full vectors and a remainder for each width: 9 * 4 + 1, 4 * 8 + 5 and 2 * 16 + 5.
    const size_t n = 37;
    Input x (n, rng, -100.0f, 100.0f), y (n, rng, -100.0f, 100.0f);
    for (float t : { 0.0f, 1.0f })
    {
        std::vector<float> out (n);
        set().vec->weighted_sum_f32 (x.data(), y.data(), 1.0f - t, t, out.data(), n);
        // With weights 1 and 0 one product is the input itself and the other is zero, since all
        // inputs are finite. No rounding takes place, so exact equality is right.
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ (out[i], t == 0.0f ? x.data()[i] : y.data()[i]);
    }
    // In place into x.
    std::vector<float> xs (x.data(), x.data() + n);
    set().vec->weighted_sum_f32 (xs.data(), y.data(), 0.0f, 1.0f, xs.data(), n);
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ (xs[i], y.data()[i]);
}

// ---- ramped crossfade of summed pairs --------------------------------------------------------------------

using RampCrossfade = PerSet;

TEST_P (RampCrossfade, MatchesModel)
{
    std::mt19937 rng (4);
    const bool fused = set().fused();
    for (size_t n : lengths())
    {
        Input a (n, rng), b (n, rng), c (n, rng), d (n, rng);
        // The blend position t0 + i * dt runs from 0.1 to just under 0.9 at the longest length, so
        // neither side of the crossfade drops out.
        const float t0 = 0.1f, dt = 0.8f / 1025.0f, gain = 1.3f;
        Output<float> out (n);
        set().vec->ramp_crossfade_sums_f32 (a.data(), b.data(), c.data(), d.data(), t0, dt, gain, out.data(), n);
        // Number of leading elements processed in full vectors: for n = 70 and 16 floats that is
        // 70 / 16 * 16 = 64. The model receives i < wide because an element's last bits may depend
        // on which side of this border it falls.
        const size_t wide = n / widestF32 (set()) * widestF32 (set());
        for (size_t i = 0; i < n; ++i)
            ASSERT_TRUE (sameBits (out[i], kxref::rampCrossfade (fused, i < wide, i, a.data()[i], b.data()[i],
                                                                  c.data()[i], d.data()[i], t0, dt, gain)))
                << "n " << n << " i " << i;
        EXPECT_TRUE (out.guardsIntact());

        std::vector<double> ad (n), bd (n), cd (n), dd (n);
        // Dividing by 3, 7 and 11 fills the low mantissa bits that values widened from float leave
        // empty.
        for (size_t i = 0; i < n; ++i)
            ad[i] = a.data()[i] / 3.0, bd[i] = b.data()[i] / 7.0, cd[i] = c.data()[i] / 11.0, dd[i] = d.data()[i];
        Output<double> od (n);
        set().vec->ramp_crossfade_sums_f64 (ad.data(), bd.data(), cd.data(), dd.data(), 0.2, 1.0 / 3000.0, 0.9,
                                            od.data(), n);
        // The border is worked out again for doubles, as only half as many fit: for n = 70 at
        // level 1 it is 70 / 4 * 4 = 68.
        const size_t wided = n / widestF64 (set()) * widestF64 (set());
        for (size_t i = 0; i < n; ++i)
            ASSERT_TRUE (sameBits (od[i], kxref::rampCrossfade (fused, i < wided, i, ad[i], bd[i], cd[i], dd[i], 0.2,
                                                                 1.0 / 3000.0, 0.9)))
                << "n " << n << " i " << i;
        EXPECT_TRUE (od.guardsIntact());
    }
}

// A step of 0 holds the blend position. At 1 only c + d remains and at 0 only a + b. The gain of 2
// multiplies without rounding, so the sum is the only rounded operation and the results can be
// compared exactly.
TEST_P (RampCrossfade, ConstantEnds)
{
    std::mt19937 rng (5);
    const size_t n = 45;
    Input a (n, rng), b (n, rng), c (n, rng), d (n, rng);
    std::vector<float> out (n);
    set().vec->ramp_crossfade_sums_f32 (a.data(), b.data(), c.data(), d.data(), 1.0f, 0.0f, 2.0f, out.data(), n);
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ (out[i], 2.0f * (c.data()[i] + d.data()[i]));
    set().vec->ramp_crossfade_sums_f32 (a.data(), b.data(), c.data(), d.data(), 0.0f, 0.0f, 2.0f, out.data(), n);
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ (out[i], 2.0f * (a.data()[i] + b.data()[i]));
}

// ---- interpolating read --------------------------------------------------------------------------------

using InterpRead = PerSet;

// One read: output k is taken at position start + k * step in a source of srcLen samples, with
// linear interpolation between neighbours.
struct ReadCase
{
    size_t srcLen;
    float start, step;
};

// Every output against the general rule; the fast paths must give the same values.
TEST_P (InterpRead, MatchesGeneralRule)
{
    // The list mixes whole steps, half steps from whole and half starts, and uneven steps. It also
    // has the shortest source that interpolates (2 samples), a step of 0 on the last sample,
    // starts past the end (60 in 50 samples) and a step so small that the position barely moves.
    const ReadCase cases[] = {
        { 10, 2.0f, 1.0f },    { 100, 0.5f, 0.5f },   { 100, 0.0f, 0.5f },  { 100, 3.0f, 0.5f },
        { 100, 3.25f, 0.75f }, { 2, 0.25f, 0.25f },   { 1000, 1.3f, 0.3f }, { 1000, 0.0f, 1.0f },
        { 40, 7.0f, 1.0f },    { 300, 0.1f, 1.7f },   { 64, 0.0f, 0.98f },  { 17, 16.0f, 0.0f },
        { 33, 0.0f, 0.0625f }, { 50, 49.0f, 0.5f },   { 50, 60.0f, 0.5f },  { 20, 2.5f, 3.0f },
        { 1000, 500.0f, 0.5f }, { 12, 0.0f, 1e-7f },
    };
    std::mt19937 rng (6);
    for (const auto& c : cases)
    {
        GuardedFloats src (c.srcLen);
        std::uniform_real_distribution<float> dist (0.25f, 2.0f);
        // Signs alternate and magnitudes are at least 0.25, so neighbours differ by at least 0.5
        // and a value taken from the wrong sample cannot pass unnoticed.
        for (size_t i = 0; i < c.srcLen; ++i)
            src.data()[i] = dist (rng) * ((i & 1) ? -1.0f : 1.0f);
        for (size_t n : lengths())
        {
            Output<float> dst (n);
            set().vec->interp_read_f32 (src.data(), c.srcLen, c.start, c.step, dst.data(), n);
            for (size_t k = 0; k < n; ++k)
                ASSERT_TRUE (sameBits (dst[k], kxref::interpRead (set().fused(), src.data(), c.srcLen, c.start, c.step, k)))
                    << "len " << c.srcLen << " start " << c.start << " step " << c.step << " n " << n << " k " << k;
            ASSERT_TRUE (dst.guardsIntact()) << n;
        }
    }
}

TEST_P (InterpRead, DocumentedExamples)
{
    std::vector<float> src (100);
    // The samples are multiples of a quarter and small enough that they and their halves are exact
    // in float, which allows exact comparison below.
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = (float) (i * i) * 0.25f + 1.0f;
    std::vector<float> dst (40);

    set().vec->interp_read_f32 (src.data(), 10, 2.0f, 1.0f, dst.data(), 12);
    // Starting at 2 with step 1 in ten samples, outputs 0 to 7 read samples 2 to 9, and outputs 8
    // to 11 repeat sample 9.
    for (size_t k = 0; k < 12; ++k)
        EXPECT_EQ (dst[k], src[std::min<size_t> (k + 2, 9)]) << k;

    set().vec->interp_read_f32 (src.data(), 100, 0.5f, 0.5f, dst.data(), 40);
    for (size_t k = 0; k < 40; ++k)
    {
        // Output k lies at 0.5 + k / 2. For k = 0 that is 0.5, the mean of samples 0 and 1; for k
        // = 1 it is 1.0, sample 1 itself; for k = 2 it is 1.5, and q = 1 gives the mean of samples
        // 1 and 2.
        const size_t q = (k + 1) / 2;
        const float expect = (k % 2 == 0) ? 0.5f * src[q] + 0.5f * src[q + 1] : src[q];
        EXPECT_EQ (dst[k], expect) << k;
    }

    const float two[] = { 4.0f, 8.0f };
    // Between 4 and 8, position 0.25 gives 4 + 0.25 * 4 = 5. Positions from 1.0 on are at or past
    // the last sample and give 8.
    const float positions[][2] = { { 0.25f, 5.0f }, { 1.0f, 8.0f }, { 1.5f, 8.0f }, { 7.0f, 8.0f } };
    for (const auto& p : positions)
    {
        float out = 0;
        set().vec->interp_read_f32 (two, 2, p[0], 1.0f, &out, 1);
        EXPECT_EQ (out, p[1]) << p[0];
    }
}

// A source of 2^23 + 1 samples takes no half-sample blocks; NaN positions read the last sample.
TEST_P (InterpRead, LongSourceAndOddPositions)
{
    const size_t len = (1u << 23) + 1;
    std::vector<float> src (len);
    for (size_t i = 0; i < len; ++i)
        src[i] = (float) (i % 1000) * 0.001f + 0.5f;
    const size_t n = 70;
    std::vector<float> dst (n);
    // From 2^23 upwards a float can no longer hold a half. The last start lies just below that,
    // where the spacing is exactly 0.5, and its 70 half steps stay below it too.
    for (float start : { 0.0f, 0.5f, 8388000.5f })
    {
        set().vec->interp_read_f32 (src.data(), len, start, 0.5f, dst.data(), n);
        for (size_t k = 0; k < n; ++k)
            ASSERT_TRUE (sameBits (dst[k], kxref::interpRead (set().fused(), src.data(), len, start, 0.5f, k)));
    }

    set().vec->interp_read_f32 (src.data(), 100, std::nanf (""), 1.0f, dst.data(), n);
    // The kernel is told that the source has 100 samples, so the last one is src[99] although the
    // vector goes on far beyond it.
    for (size_t k = 0; k < n; ++k)
        EXPECT_EQ (dst[k], src[99]);

    // Outside the contract, but memory-safe: negative starts read inside the source.
    GuardedFloats small (16);
    for (size_t i = 0; i < 16; ++i)
        small.data()[i] = 1.0f;
    // No output is compared here; a read past the end of the guarded source would fault. -1e30
    // lies outside the range of a 64-bit index, so it must be bounded before it can serve as one.
    for (float start : { -1.0f, -0.5f, -1e30f })
        for (float step : { 1.0f, 0.5f, 0.3f })
            set().vec->interp_read_f32 (small.data(), 16, start, step, dst.data(), n);

    // Fewer than two samples: the only sample, or zeros.
    float one = 3.0f;
    set().vec->interp_read_f32 (&one, 1, 0.5f, 0.25f, dst.data(), 5);
    // With a single sample there is no neighbour to interpolate with, so the position has no
    // influence.
    for (size_t k = 0; k < 5; ++k)
        EXPECT_EQ (dst[k], 3.0f);
}

// ---- filter-shape gains --------------------------------------------------------------------------------

using Shape = PerSet;

// Builds the parameter records that the kernel test and the model test share: types 0 to 10 with
// each order, in two settings of the remaining fields, followed by a few single records.
std::vector<kxvl_shape_params> shapeParams()
{
    std::vector<kxvl_shape_params> p;
    const float orders[] = { 0.0f, 0.05f, 0.5f, 1.0f, 2.5f, 7.0f, -2.0f };
    for (int type = 0; type <= 10; ++type)
        for (float order : orders)
        {
            // Negative orders are used only with types 0 to 6.
            if (type >= 7 && order < 0)
                continue;
            p.push_back ({ type, order, 0.05f, 2.0f, 1.0f });
            p.push_back ({ type, order, 0.2f, 0.5f, 3.0f });
        }
    // These records add a width of zero, a negative width and a gain of 1, which the loops above
    // do not produce.
    p.push_back ({ 6, 2.0f, 0.1f, 1.0f, 0.0f });
    p.push_back ({ 2, 2.0f, 0.1f, 3.0f, 0.0f });
    p.push_back ({ 10, 1.0f, 0.1f, 1.0f, -1.0f });
    p.push_back ({ 9, 1.5f, 0.1f, 4.0f, 2.0f });
    return p;
}

// Every fifth entry is a special value and the others are random from 0 to 0.5. Entry 0 is 0.0,
// entry 5 is fc and entry 10 is fc * sqrt (2). The eleventh special value sits at entry 50, so
// only lengths of at least 51 contain them all.
std::vector<float> shapeFrequencies (size_t n, std::mt19937& rng, float fc)
{
    const float special[] = { 0.0f, fc, fc * std::exp2 (0.5f), fc * std::exp2 (-0.5f), 1e-30f, 1e-45f,
                              1e30f, std::numeric_limits<float>::infinity(), std::nanf (""), 0.5f, 1.0f };
    std::uniform_real_distribution<float> d (0.0f, 0.5f);
    std::vector<float> f (n);
    for (size_t i = 0; i < n; ++i)
        f[i] = (i % 5 == 0) ? special[(i / 5) % (sizeof (special) / sizeof (special[0]))] : d (rng);
    return f;
}

TEST_P (Shape, MatchesModelBothForms)
{
    std::mt19937 rng (7);
    const bool fused = set().fused();
    for (const auto& p : shapeParams())
        for (size_t n : { (size_t) 0, (size_t) 1, (size_t) 3, (size_t) 4, (size_t) 7, (size_t) 8,
                          (size_t) 15, (size_t) 16, (size_t) 29, (size_t) 31, (size_t) 70, (size_t) 1025 })
        {
            const auto f = shapeFrequencies (n, rng, p.freq);
            GuardedFloats freq (n);
            std::copy (f.begin(), f.end(), freq.data());
            // The kernels multiply into these arrays, so they start from known non-zero values, a
            // different one for each array.
            Output<float> re (n, 1.5f), im (n, -0.25f), data (n, 2.0f);
            set().shape->apply_complex (&p, freq.data(), re.data(), im.data(), n);
            set().shape->apply_real (&p, freq.data(), data.data(), n);
            for (size_t i = 0; i < n; ++i)
            {
                const float g = kxref::shapeGain (fused, p, f[i], false, 0.0f);
                // The complex form is compared with the start value times the model's gain, so the
                // kernel must finish the gain before it multiplies. For the real form the model
                // takes the data value itself and returns the finished product.
                ASSERT_TRUE (sameBits (re[i], 1.5f * g)) << "type " << p.type << " order " << p.order << " f " << f[i];
                ASSERT_TRUE (sameBits (im[i], -0.25f * g));
                ASSERT_TRUE (sameBits (data[i], kxref::shapeGain (fused, p, f[i], true, 2.0f)))
                    << "type " << p.type << " order " << p.order << " f " << f[i];
                // This also covers the NaN and infinite frequencies in the list: no input may turn
                // the data into NaN or infinity.
                ASSERT_TRUE (std::isfinite (data[i]));
            }
            ASSERT_TRUE (re.guardsIntact() && im.guardsIntact() && data.guardsIntact());
        }
}

// The model itself against the curves in closed form (within the approximations).
TEST (ShapeModel, FollowsClosedForms)
{
    for (const auto& p : shapeParams())
    {
        // Very low, zero and negative orders and widths that are not positive are left out of the
        // comparison with the closed forms.
        if (p.order < 0.4f || p.bandwidth <= 0.0f)
            continue;
        // The factor spaces 17 points evenly on a logarithmic axis, from 0.003 to about 0.46.
        for (float f = 0.003f; f < 0.5f; f *= 1.37f)
        {
            const double exact = kxref::shapeExact (p, f);
            // The comparison is a ratio, so 2e-4 is a relative tolerance; gains this close to zero
            // are skipped.
            if (exact < 1e-6)
                continue;
            for (bool fused : { false, true })
                EXPECT_NEAR (kxref::shapeGain (fused, p, f, false, 0.0f) / exact, 1.0, 2e-4)
                    << "type " << p.type << " order " << p.order << " f " << f;
        }
    }
}

TEST_P (Shape, DocumentedValues)
{
    // Applying the shape to 1 returns the gain itself, and the equality check makes sure that both
    // parts receive the same factor.
    auto gain = [&] (int type, float order, float fc, float G, float w, float f) {
        kxvl_shape_params p { type, order, fc, G, w };
        float re = 1.0f, im = 1.0f;
        set().shape->apply_complex (&p, &f, &re, &im, 1);
        EXPECT_EQ (re, im);
        return re;
    };
    // The same probe for the real form, which has a kernel and a factor of its own.
    auto power = [&] (int type, float order, float fc, float G, float w, float f) {
        kxvl_shape_params p { type, order, fc, G, w };
        float d = 1.0f;
        set().shape->apply_real (&p, &f, &d, 1);
        return d;
    };
    for (float order : { 0.5f, 1.0f, 3.0f })
    {
        // At f = fc the frequency ratio is 1 and so is each of its powers, so types 0 and 1 give 1
        // / sqrt (2) whatever the order.
        EXPECT_FLOAT_EQ (gain (0, order, 0.1f, 1, 1, 0.1f), 0.70710677f);
        EXPECT_FLOAT_EQ (gain (1, order, 0.1f, 1, 1, 0.1f), 0.70710677f);
        EXPECT_EQ (gain (0, order, 0.1f, 1, 1, 0.0f), 1.0f);
        EXPECT_EQ (gain (3, order, 0.1f, 1, 1, 0.0f), 1.0f);
        EXPECT_EQ (gain (7, order, 0.1f, 1, 1, 0.0f), 1.0f);
        EXPECT_EQ (gain (10, order, 0.1f, 1, 1, 0.0f), 1.0f);
        EXPECT_EQ (gain (1, order, 0.1f, 1, 1, std::numeric_limits<float>::infinity()), 1.0f);
    }
    // At frequency 0 these types do not reach exactly zero but end at a tiny positive value, which
    // is fixed here.
    EXPECT_FLOAT_EQ (gain (1, 1.0f, 0.1f, 1, 1, 0.0f), 7.666467e-20f);
    EXPECT_FLOAT_EQ (gain (1, 0.5f, 0.1f, 1, 1, 0.0f), 1.0842022e-19f);
    EXPECT_FLOAT_EQ (gain (8, 1.0f, 0.1f, 1, 1, 0.0f), 1.0842022e-19f);
    // Type 5 with a gain of 4 gives 1 / 4 at frequency 0. At fc both shelves stand halfway on a
    // logarithmic scale, at 1 / sqrt (4) = 0.5.
    EXPECT_FLOAT_EQ (gain (5, 2.0f, 0.1f, 4.0f, 1, 0.0f), 0.25f);
    EXPECT_FLOAT_EQ (gain (4, 2.0f, 0.1f, 4.0f, 1, 0.1f), 0.5f);
    EXPECT_FLOAT_EQ (gain (5, 2.0f, 0.1f, 4.0f, 1, 0.1f), 0.5f);
    // At the centre frequency type 2 gives the gain and type 6 its reciprocal, both exactly.
    EXPECT_EQ (gain (2, 2.0f, 0.1f, 3.0f, 1, 0.1f), 3.0f);
    EXPECT_EQ (gain (6, 2.0f, 0.1f, 3.0f, 1, 0.1f), 1.0f / 3.0f);
    // At the very low order 0.05 the centre misses 2 and 0.5 slightly, so the value actually
    // reached is fixed with a narrow tolerance.
    EXPECT_NEAR (gain (2, 0.05f, 0.1f, 2.0f, 1, 0.1f), 1.9998389f, 2e-6);
    EXPECT_NEAR (gain (6, 0.05f, 0.1f, 2.0f, 1, 0.1f), 0.50006038f, 2e-7);
    EXPECT_FLOAT_EQ (gain (7, 2.0f, 0.1f, 1, 1, 0.1f), 0.5f);
    EXPECT_FLOAT_EQ (gain (8, 2.0f, 0.1f, 1, 1, 0.1f), 0.5f);
    EXPECT_FLOAT_EQ (gain (9, 1.0f, 0.1f, 2.5f, 1, 0.1f), 2.5f);
    // A width of 2 octaves puts the edges one octave either side of 0.1, at 0.2 and 0.05. There
    // type 2 has fallen to its gain divided by sqrt (2), and type 6 with a gain of 4 stands at 1 /
    // sqrt (4) = 0.5.
    EXPECT_NEAR (gain (2, 3.0f, 0.1f, 2.0f, 2.0f, 0.2f), 2.0f / std::sqrt (2.0f), 1e-4);
    EXPECT_NEAR (gain (6, 3.0f, 0.1f, 4.0f, 2.0f, 0.05f), 0.5f, 1e-4);
    // A gain of 1 must leave these three types flat at exactly 1, even at frequency 0 and far
    // above the normal range.
    for (int type : { 4, 5, 6 })
        for (float f : { 0.0f, 0.01f, 0.1f, 0.3f, 1e30f })
            EXPECT_EQ (gain (type, 2.0f, 0.1f, 1.0f, 1.0f, f), 1.0f);
    // Order 0.
    EXPECT_FLOAT_EQ (gain (0, 0.0f, 0.1f, 1, 1, 0.3f), 0.70710677f);
    // The frequency 0.3 is away from fc on purpose: with order 0, type 7 still gives 1 and type 9
    // still gives its gain.
    EXPECT_EQ (gain (7, 0.0f, 0.1f, 1, 1, 0.3f), 1.0f);
    EXPECT_EQ (gain (9, 0.0f, 0.1f, 3.0f, 1, 0.3f), 3.0f);
    // Order 1: the Butterworth and the fractional low-pass coincide.
    for (float f : { 0.01f, 0.1f, 0.3f })
        EXPECT_NEAR (power (0, 1.0f, 0.1f, 1, 1, f), power (7, 1.0f, 0.1f, 1, 1, f), 1e-6);
    // A negative order mirrors: type 0 with -n equals type 1 with n bit for bit.
    for (float f : { 0.0f, 0.01f, 0.1f, 0.3f, 1e30f })
    {
        EXPECT_TRUE (sameBits (gain (0, -2.0f, 0.1f, 1, 1, f), gain (1, 2.0f, 0.1f, 1, 1, f)));
        // Types 4 and 5 mirror each other in the same way, here with a gain of 3.
        EXPECT_TRUE (sameBits (gain (4, -2.0f, 0.1f, 3, 1, f), gain (5, 2.0f, 0.1f, 3, 1, f)));
    }
    // NaN and infinite frequencies give finite factors.
    for (int type = 0; type <= 10; ++type)
        for (float f : { std::nanf (""), std::numeric_limits<float>::infinity(), 0.0f })
            EXPECT_TRUE (std::isfinite (power (type, 2.0f, 0.1f, 2.0f, 1.0f, f))) << type << " " << f;
}

TEST_P (Shape, UnknownTypesTouchNothing)
{
    // 11 and -1 lie directly outside the valid range 0 to 10; INT32_MIN would expose arithmetic on
    // the type before it is checked.
    for (int32_t type : { 11, -1, INT32_MIN, 1000 })
    {
        kxvl_shape_params p { type, 2.0f, 0.1f, 2.0f, 1.0f };
        std::vector<float> f (40, 0.1f), re (40, 3.0f), im (40, 4.0f), d (40, 5.0f);
        set().shape->apply_complex (&p, f.data(), re.data(), im.data(), 40);
        set().shape->apply_real (&p, f.data(), d.data(), 40);
        EXPECT_EQ (re, std::vector<float> (40, 3.0f));
        EXPECT_EQ (im, std::vector<float> (40, 4.0f));
        EXPECT_EQ (d, std::vector<float> (40, 5.0f));
    }
}

// fastlog2 / fastexp2 at their exact points (through the model, which the kernels match).
TEST (ShapeModel, FastLog2Exp2ExactPoints)
{
    // Both rounding variants of the model must hit these points exactly, as sets with and without
    // fused multiply-add are compared with it.
    for (bool fused : { false, true })
    {
        EXPECT_EQ (kxref::fastlog2 (fused, 1.0f), 0.0f);
        EXPECT_EQ (kxref::fastlog2 (fused, 2.0f), 1.0f);
        EXPECT_EQ (kxref::fastlog2 (fused, 0.5f), -1.0f);
        EXPECT_EQ (kxref::fastlog2 (fused, 1024.0f), 10.0f);
        EXPECT_EQ (kxref::fastexp2 (fused, 0.0f).value(), 1.0f);
        EXPECT_EQ (kxref::fastexp2 (fused, 1.0f).value(), 2.0f);
        // -126 and 127 are the lowest and highest exponents of a normal float, so these are the
        // ends of the range in which a power of two can be built from the exponent field alone.
        EXPECT_EQ (kxref::fastexp2 (fused, -126.0f).value(), std::ldexp (1.0f, -126));
        EXPECT_EQ (kxref::fastexp2 (fused, 127.0f).value(), std::ldexp (1.0f, 127));
    }
}

// ---- split-complex multiply-accumulate ----------------------------------------------------------------

using CmacSplit = PerSet;

// Input for one call: four arrays for each pair, then two for the accumulator. With two pairs,
// arrays 0 to 3 and 4 to 7 form the pairs, and 8 and 9 the accumulator.
struct Spectra
{
    Spectra (size_t pairs, size_t n, std::mt19937& rng)
    {
        for (size_t k = 0; k < 4 * pairs + 2; ++k)
            arrays.emplace_back (new Input (n, rng));
        for (size_t k = 0; k < pairs; ++k)
            list.push_back ({ arrays[4 * k]->data(), arrays[4 * k + 1]->data(), arrays[4 * k + 2]->data(),
                              arrays[4 * k + 3]->data() });
        acc = { arrays[4 * pairs]->data(), arrays[4 * pairs + 1]->data() };
    }
    // These own the sample memory. list and acc hold only pointers into it, so they are valid no
    // longer than this object.
    std::vector<std::unique_ptr<Input>> arrays;
    std::vector<kxvl_cmac_pair> list;
    kxvl_cmac_acc acc;
};

TEST_P (CmacSplit, MatchesDoubleReference)
{
    std::mt19937 rng (8);
    // The counts 0 to 7 give every combination of the pass groups of 4, 2 and 1, such as 7 = 4 + 2
    // + 1. 8, 9 and 17 repeat the group of 4.
    for (size_t pairs : { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 17 })
        for (size_t n : lengths())
        {
            // For more than 7 pairs, lengths above 20 are reduced to those with remainder 1 modulo
            // 4: 21, 25 and so on up to 69, and 1025.
            if (pairs > 7 && n % 4 != 1 && n > 20)
                continue;   // the tails are covered by the shorter lists
            Spectra s (pairs, n, rng);
            for (bool withAcc : { false, true })
            {
                // The outputs start as NaN, so an element that the kernel leaves unwritten fails
                // the comparison below.
                Output<float> re (n, std::nanf ("")), im (n, std::nanf (""));
                set().cmac->cmac_split (s.list.data(), pairs, withAcc ? &s.acc : nullptr, re.data(), im.data(), n);
                for (size_t i = 0; i < n; ++i)
                {
                    // mag bounds the size of the terms that are summed: inputs lie within -1 and
                    // 1, so the accumulator counts as 1 and the two products of each pair as 2.
                    double er = withAcc ? s.acc.re[i] : 0.0, ei = withAcc ? s.acc.im[i] : 0.0, mag = 1.0;
                    for (const auto& p : s.list)
                    {
                        er += (double) p.x_re[i] * p.h_re[i] - (double) p.x_im[i] * p.h_im[i];
                        ei += (double) p.x_re[i] * p.h_im[i] + (double) p.x_im[i] * p.h_re[i];
                        mag += 2.0;
                    }
                    // The tolerance grows with the number of terms: 17 pairs give mag = 35 and a
                    // tolerance of about 1.7e-5.
                    const double tol = mag * 4.0 * std::numeric_limits<float>::epsilon();
                    ASSERT_NEAR (re[i], er, tol) << "P " << pairs << " n " << n << " i " << i;
                    ASSERT_NEAR (im[i], ei, tol);
                    // With nothing to add the result must be +0 exactly; the tolerance alone would
                    // also accept -0 or a small residue.
                    if (pairs == 0 && ! withAcc)
                        ASSERT_TRUE (sameBits (re[i], 0.0f) && sameBits (im[i], 0.0f));
                }
                ASSERT_TRUE (re.guardsIntact() && im.guardsIntact());
            }
        }
}

// A call equals the chain of calls over its pass groups (4, 2, 1), bit for bit; in place
// equals separate outputs; a bin's value does not depend on the length of the call.
TEST_P (CmacSplit, PassStructure)
{
    std::mt19937 rng (9);
    for (size_t n : { (size_t) 1, (size_t) 19, (size_t) 257, (size_t) 1025 })
    {
        Spectra s (7, n, rng);
        std::vector<float> re (n), im (n), r1 (n), i1 (n), r2 (n), i2 (n), r3 (n), i3 (n);
        set().cmac->cmac_split (s.list.data(), 7, &s.acc, re.data(), im.data(), n);
        set().cmac->cmac_split (s.list.data(), 4, &s.acc, r1.data(), i1.data(), n);
        // The outputs of one group become the accumulator of the next. The groups must run in this
        // order, since adding in another order could round differently and break the bit
        // comparison.
        kxvl_cmac_acc a1 { r1.data(), i1.data() };
        set().cmac->cmac_split (s.list.data() + 4, 2, &a1, r2.data(), i2.data(), n);
        kxvl_cmac_acc a2 { r2.data(), i2.data() };
        set().cmac->cmac_split (s.list.data() + 6, 1, &a2, r3.data(), i3.data(), n);
        for (size_t i = 0; i < n; ++i)
            ASSERT_TRUE (sameBits (re[i], r3[i]) && sameBits (im[i], i3[i])) << n << " " << i;

        // In place: the accumulator's arrays are the outputs.
        std::vector<float> ar (s.acc.re, s.acc.re + n), ai (s.acc.im, s.acc.im + n);
        // Working on copies keeps s.acc unchanged, because the shorter calls below start from it
        // again.
        kxvl_cmac_acc inPlace { ar.data(), ai.data() };
        set().cmac->cmac_split (s.list.data(), 7, &inPlace, ar.data(), ai.data(), n);
        EXPECT_EQ (ar, re);
        EXPECT_EQ (ai, im);

        // Shorter calls: the leading bins come out identical (block and tail code agree).
        for (size_t m : { (size_t) 1, (size_t) 3, (size_t) 5, (size_t) 13 })
        {
            if (m > n)
                continue;
            std::vector<float> rm (m), im2 (m);
            set().cmac->cmac_split (s.list.data(), 7, &s.acc, rm.data(), im2.data(), m);
            for (size_t i = 0; i < m; ++i)
                ASSERT_TRUE (sameBits (rm[i], re[i]) && sameBits (im2[i], im[i]));
        }
    }
}

TEST_P (CmacSplit, EmptyCallsAndZeroBins)
{
    std::mt19937 rng (10);
    Spectra s (2, 33, rng);
    std::vector<float> re (33, 7.0f), im (33, 7.0f);
    set().cmac->cmac_split (s.list.data(), 0, &s.acc, re.data(), im.data(), 33);
    // Without pairs the call reduces to a copy of the accumulator, so the fill value 7 must be
    // gone from every bin.
    EXPECT_TRUE (std::equal (re.begin(), re.end(), s.acc.re));
    EXPECT_TRUE (std::equal (im.begin(), im.end(), s.acc.im));

    // n = 0 touches no element (null arrays in the records would fault if read).
    kxvl_cmac_pair nulls[5] = {};
    kxvl_cmac_acc nullAcc {};
    set().cmac->cmac_split (nulls, 5, &nullAcc, nullptr, nullptr, 0);
    set().cmac->cmac_split (nulls, 0, nullptr, nullptr, nullptr, 0);
}

// Each alias of PerSet is a test suite of its own and needs its own line here; the TEST_P bodies
// of a suite that is not instantiated do not run.
KXVL_INSTANTIATE_PER_SET (Sanitize);
KXVL_INSTANTIATE_PER_SET (WeightedSum);
KXVL_INSTANTIATE_PER_SET (RampCrossfade);
KXVL_INSTANTIATE_PER_SET (InterpRead);
KXVL_INSTANTIATE_PER_SET (Shape);
KXVL_INSTANTIATE_PER_SET (CmacSplit);
} // namespace
