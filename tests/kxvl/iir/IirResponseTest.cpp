// The section engine's frequency responses (digital cascade and bank on the unit circle,
// analog response, phase and power on the imaginary axis) on every build, against double-
// precision references away from poles, and their batching of sections by 16.
#include "IirFixtures.h"
#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>

using namespace iirtest;

namespace
{
constexpr double pi = 3.14159265358979323846;

// Only the coefficients of the drawn section are kept here; every reference in these tests is
// computed from them directly.
kxvl_sos_coeffs randomCoeffs (Rng& r) { return randomSos (r).value; }

kxvl_analog_section randomAnalog (Rng& r)
{
    // A stable denominator (positive coefficients) and a numerator of either sign and of
    // similar size, so that long lists stay within float range.
    const double a0 = r.uni (0.5, 2.0), a1 = r.uni (0.1, 1.0), a2 = r.uni (0.5, 2.0);
    // One sign is shared by both outer numerator coefficients, so a negative draw inverts both
    // ends together. With a0 = 1 and factor 1.2 it gives b0 = -1.2.
    const double sign = r.uni (-1.0, 1.0) < 0 ? -1.0 : 1.0;
    // The order is a0, a1, a2, b0, b1, b2. A braced list evaluates left to right, so the draws
    // come in a fixed order and a seed reproduces the same section.
    return { a0, a1, a2, sign * a0 * r.uni (0.7, 1.3), r.uni (-1.0, 1.0), sign * a2 * r.uni (0.7, 1.3) };
}

// Four parallel arrays, where index i is one point: its angle in cos and sin, its complex value in
// re and im. The engine calls overwrite the value in place and leave the angle alone.
struct Points
{
    std::vector<float> cos, sin, re, im;
};

// n points with theta rising over [0, pi], both ends included; random values.
Points unitCircle (Rng& r, size_t n)
{
    Points p;
    for (size_t i = 0; i < n; ++i)
    {
        // A single point would divide by zero here, so it gets a fixed angle of 0.3 instead. For n
        // = 5 the angles are 0, pi/4, pi/2, 3pi/4 and pi.
        const double t = n > 1 ? pi * (double) i / (double) (n - 1) : 0.3;
        p.cos.push_back ((float) std::cos (t));
        p.sin.push_back ((float) std::sin (t));
        p.re.push_back ((float) r.uni (-1.5, 1.5));
        p.im.push_back ((float) r.uni (-1.5, 1.5));
    }
    return p;
}

// The response of a digital section at the given (float) point, in double.
cd digitalAt (const kxvl_sos_coeffs& s, float c, float sn)
{
    // The reference starts from the rounded floats that the engine receives, not from the exact
    // angle, so angle rounding does not count as an engine error.
    const cd v (c, -sn); // z^-1 on the unit circle
    return (s.b0 + s.b1 * v + s.b2 * v * v) / (1.0 + s.a1 * v + s.a2 * v * v);
}

// The list cases: counts around the batch of 16, with near-identity and identity sections mixed in.
std::vector<kxvl_sos_coeffs> digitalList (Rng& r, size_t count)
{
    std::vector<kxvl_sos_coeffs> s;
    for (size_t i = 0; i < count; ++i)
    {
        // The draw happens for every index, because the near-identity below reuses its a1 and a2
        // as a denominator.
        kxvl_sos_coeffs c = randomCoeffs (r);
        // This picks indices 3, 8, 13 and so on, so a list of up to three sections has none. The
        // numerator equals the denominator D except for b0, hence H = 1 + 1e-10 / D, which is
        // within 1e-9 of 1 while |D| is at least 0.1.
        if (i % 5 == 3) // response within 1e-9 of 1: skipped by the cascade, counted by the bank
            c = { c.a1, c.a2, 1.0 + 1e-10, c.a1, c.a2 };
        s.push_back (c);
    }
    return s;
}

TEST (IirResponses, CascadeResponseFollowsTheDoubleReference)
{
    for (const auto& b : buildsUnderTest())
        for (size_t count : { 0, 1, 2, 7, 16, 17, 33 })
            for (size_t n : { 0, 1, 3, 4, 5, 7, 8, 9, 16, 23, 31, 300 })
            {
                SCOPED_TRACE (b.name + " count " + std::to_string (count) + " n " + std::to_string (n));
                // The seed depends on the case but not on the build, so all builds see the same
                // sections and points, and a failing case can be repeated alone. Count 17 with n =
                // 8 gives 17051.
                Rng r (43 + (unsigned) (count * 1000 + n));
                const auto sec = digitalList (r, count);
                Points p = unitCircle (r, n);
                // The call overwrites re and im, so the reference needs this copy of the input
                // values.
                const Points in = p;
                b.ops->apply_cascade_response (sec.data(), count, p.cos.data(), p.sin.data(), p.re.data(),
                                               p.im.data(), n);
                for (size_t i = 0; i < n; ++i)
                {
                    // The product starts at the input value, so an empty list must leave the data
                    // as it was. Near-identity sections are multiplied in here although the
                    // cascade skips them; their share is far below the tolerance.
                    cd ref (in.re[i], in.im[i]);
                    for (const auto& s : sec)
                        ref *= digitalAt (s, in.cos[i], in.sin[i]);
                    const cd got (p.re[i], p.im[i]);
                    ASSERT_LE (std::abs (got - ref), 1e-5 * std::abs (ref)) << "point " << i;
                }
            }
}

TEST (IirResponses, BankResponseFollowsTheDoubleReference)
{
    // Zero counts are left out, because an empty bank and an empty point list have exact expected
    // results, checked in the next test.
    for (const auto& b : buildsUnderTest())
        for (size_t count : { 1, 2, 7, 16, 17, 33 })
            for (size_t n : { 1, 3, 4, 7, 8, 13, 16, 29, 299, 300, 517 })
            {
                SCOPED_TRACE (b.name + " count " + std::to_string (count) + " n " + std::to_string (n));
                Rng r (47 + (unsigned) (count * 1000 + n));
                const auto sec = digitalList (r, count);
                Points p = unitCircle (r, n);
                const Points in = p;
                b.ops->apply_bank_response (sec.data(), count, p.cos.data(), p.sin.data(), p.re.data(),
                                            p.im.data(), n);
                for (size_t i = 0; i < n; ++i)
                {
                    cd sum = 0;
                    double mag = 0;
                    for (const auto& s : sec)
                    {
                        const cd h = digitalAt (s, in.cos[i], in.sin[i]);
                        // Responses in a bank can cancel, so the magnitudes are summed separately
                        // to scale the tolerance. With h = 1 and h = -0.999 the sum is only 0.001
                        // but mag is 1.999, which allows an error of about 2e-5 times |x| instead
                        // of 1e-8.
                        sum += h, mag += std::abs (h);
                    }
                    const cd x (in.re[i], in.im[i]);
                    const cd got (p.re[i], p.im[i]);
                    // The sum is accumulated in float: relative to the summed magnitudes.
                    ASSERT_LE (std::abs (got - x * sum), 1e-5 * std::abs (x) * mag) << "point " << i;
                }
            }
}

TEST (IirResponses, EmptyBankZeroesAndEmptyCallsTouchNothing)
{
    // One generator runs on through all builds, so each build gets different points. That is fine
    // because results are compared only with the same build's input.
    Rng r (53);
    for (const auto& b : buildsUnderTest())
    {
        SCOPED_TRACE (b.name);
        Points p = unitCircle (r, 37);
        const Points in = p;
        // An empty sum is zero, so the bank must clear the values, whereas an empty cascade is a
        // product of nothing and keeps them. The section pointer is null, so it must not be read
        // when the count is 0.
        b.ops->apply_bank_response (nullptr, 0, p.cos.data(), p.sin.data(), p.re.data(), p.im.data(), 37);
        for (size_t i = 0; i < 37; ++i)
            EXPECT_TRUE (p.re[i] == 0.0f && p.im[i] == 0.0f) << i;

        // n = 0, count = 0, or only identities (skipped): the arrays keep their bits.
        p = in;
        // Three sections are too few to contain a near-identity, so these would really change the
        // data. Only the zero point count or zero section count keeps it intact.
        const auto sec = digitalList (r, 3);
        const kxvl_sos_coeffs identity { 0, 0, 1, 0, 0 };
        // Numerator and denominator are equal, so the ratio is 1 at every frequency. The cosines
        // can therefore serve as frequencies below, negative ones included.
        const kxvl_analog_section aIdentity { 1, 2, 3, 1, 2, 3 };
        b.ops->apply_cascade_response (sec.data(), 3, p.cos.data(), p.sin.data(), p.re.data(), p.im.data(), 0);
        b.ops->apply_bank_response (sec.data(), 3, p.cos.data(), p.sin.data(), p.re.data(), p.im.data(), 0);
        b.ops->apply_cascade_response (sec.data(), 0, p.cos.data(), p.sin.data(), p.re.data(), p.im.data(), 37);
        b.ops->apply_cascade_response (&identity, 1, p.cos.data(), p.sin.data(), p.re.data(), p.im.data(), 37);
        b.ops->apply_analog_response (&aIdentity, 1, p.cos.data(), p.re.data(), p.im.data(), 37);
        b.ops->apply_analog_phase (&aIdentity, 1, p.cos.data(), p.re.data(), p.im.data(), 37);
        b.ops->apply_analog_power (&aIdentity, 1, p.cos.data(), p.re.data(), 37);
        // The calls since the reset all work on the same arrays, so this one check covers them
        // together: a changed bit from any of them would remain visible.
        EXPECT_TRUE (sameBits (p.re, in.re) && sameBits (p.im, in.im));
    }
}

// An exact identity whose poles lie on the unit circle is applied, not skipped: where its
// denominator vanishes the point turns NaN (0/0), elsewhere the value is kept within rounding.
TEST (IirResponses, IdentityWithPolesOnTheCircleIsApplied)
{
    const kxvl_sos_coeffs s { 0, 1, 1, 0, 1 }; // (1 + v^2) / (1 + v^2), zero at theta = pi/2
    for (const auto& b : buildsUnderTest())
    {
        // The first point gives v = 0.6 - 0.8j and 1 + v^2 = 0.72 - 0.96j, which divides out to 1.
        // The second gives v = -j and exactly 0 / 0. The cosine is written as a literal 0 because
        // a computed cos(pi/2) is about 6e-17, and the denominator would not vanish.
        float c[2] = { 0.6f, 0.0f }, sn[2] = { 0.8f, 1.0f }, re[2] = { 1, 1 }, im[2] = { 0, 0 };
        b.ops->apply_cascade_response (&s, 1, c, sn, re, im, 2);
        EXPECT_NEAR (re[0], 1.0f, 1e-6) << b.name;
        EXPECT_TRUE (std::isnan (re[1])) << b.name;
    }
}

TEST (IirResponses, AnalogResponsesFollowTheDoubleReference)
{
    for (const auto& b : buildsUnderTest())
        for (size_t count : { 1, 2, 5, 16, 17, 40 })
            for (size_t n : { 1, 3, 4, 7, 8, 15, 16, 23, 31, 100 })
            {
                SCOPED_TRACE (b.name + " count " + std::to_string (count) + " n " + std::to_string (n));
                Rng r (59 + (unsigned) (count * 1000 + n));
                std::vector<kxvl_analog_section> sec;
                for (size_t i = 0; i < count; ++i)
                    sec.push_back (randomAnalog (r));
                std::vector<float> w (n), re (n), im (n), data (n);
                for (size_t i = 0; i < n; ++i)
                {
                    // The frequencies start at 0 and rise by 0.05, reaching 4.95 for 100 points.
                    w[i] = (float) (0.05 * (double) i);
                    re[i] = (float) r.uni (-1.5, 1.5), im[i] = (float) r.uni (-1.5, 1.5);
                    // Power data is kept positive and away from zero, because its tolerance is
                    // relative to the expected value.
                    data[i] = (float) r.uni (0.5, 1.5);
                }
                // Each call works in place, so each gets its own copy and the originals stay
                // available for the references.
                auto re1 = re, im1 = im, re2 = re, im2 = im, d = data;
                b.ops->apply_analog_response (sec.data(), count, w.data(), re1.data(), im1.data(), n);
                b.ops->apply_analog_phase (sec.data(), count, w.data(), re2.data(), im2.data(), n);
                b.ops->apply_analog_power (sec.data(), count, w.data(), d.data(), n);
                for (size_t i = 0; i < n; ++i)
                {
                    cd h = 1, u = 1;
                    for (const auto& s : sec)
                    {
                        const cd hk = iirmodel::refAnalog (s, w[i]);
                        // The phase reference divides every section response by its magnitude, so
                        // u keeps magnitude 1 and its error is measured against |x| alone. This
                        // needs a nonzero hk.
                        h *= hk, u *= hk / std::abs (hk);
                    }
                    const cd x (re[i], im[i]);
                    // Rounding error grows with the number of sections: the tolerance is 2e-5 for
                    // 16 sections and 3.5e-5 for 40.
                    const double tol = 1e-5 * (double) count / 16.0 + 1e-5;
                    ASSERT_LE (std::abs (cd (re1[i], im1[i]) - x * h), tol * std::abs (x * h)) << i;
                    ASSERT_LE (std::abs (cd (re2[i], im2[i]) - x * u), tol * std::abs (x)) << i;
                    // std::norm is the squared magnitude. Squaring doubles a relative error, hence
                    // the factor 2 on the tolerance below.
                    const double pw = data[i] * std::norm (h);
                    ASSERT_LE (std::fabs (d[i] - pw), 2 * tol * pw) << i;
                }
            }
}

// Every build computes each point exactly as its model: the rounding table of the build, the
// batches of 16, the bank's tail partial sums and the power response's single-point products.
TEST (IirResponses, ResponsesMatchTheBuildModelsBitForBit)
{
    for (const auto& b : buildsUnderTest())
        for (size_t count : { 0, 1, 3, 5, 8, 9, 16, 17, 24, 40 })
            for (size_t n : { 1, 2, 3, 4, 5, 7, 8, 11, 12, 15, 16, 23, 28, 31, 299, 300, 517 })
            {
                SCOPED_TRACE (b.name + " count " + std::to_string (count) + " n " + std::to_string (n));
                Rng r (71 + (unsigned) (count * 1000 + n));
                const auto dsec = digitalList (r, count);
                std::vector<kxvl_analog_section> asec;
                // Exact identities sit at indices 2, 6, 10 and so on, so the skipping of sections
                // is compared with the model as well.
                for (size_t i = 0; i < count; ++i)
                    asec.push_back (i % 4 == 2 ? kxvl_analog_section { 1, 2, 3, 1, 2, 3 } : randomAnalog (r));
                const Points p = unitCircle (r, n);
                std::vector<float> w (n);
                for (size_t i = 0; i < n; ++i)
                    w[i] = 0.07f * (float) i;

                // Engine and model start from identical copies and must agree in every bit. A
                // change in the order of operations on either side can therefore fail this test
                // even when the accuracy is unchanged.
                Points got = p, want = p;
                b.ops->apply_cascade_response (dsec.data(), count, p.cos.data(), p.sin.data(), got.re.data(), got.im.data(), n);
                iirmodel::cascadeResponse (b.model, dsec.data(), count, p.cos.data(), p.sin.data(), want.re.data(), want.im.data(), n);
                EXPECT_TRUE (sameBits (got.re, want.re) && sameBits (got.im, want.im)) << "cascade";

                got = p, want = p;
                b.ops->apply_bank_response (dsec.data(), count, p.cos.data(), p.sin.data(), got.re.data(), got.im.data(), n);
                iirmodel::bankResponse (b.model, dsec.data(), count, p.cos.data(), p.sin.data(), want.re.data(), want.im.data(), n);
                EXPECT_TRUE (sameBits (got.re, want.re) && sameBits (got.im, want.im)) << "bank";

                // Kinds 0, 1 and 2 are response, phase and power, and the model takes the same
                // numbers. Power receives only re from the engine side, so the check on im also
                // requires the model to leave im untouched for kind 2.
                for (int kind = 0; kind < 3; ++kind)
                {
                    got = p, want = p;
                    if (kind == 0)
                        b.ops->apply_analog_response (asec.data(), count, w.data(), got.re.data(), got.im.data(), n);
                    else if (kind == 1)
                        b.ops->apply_analog_phase (asec.data(), count, w.data(), got.re.data(), got.im.data(), n);
                    else
                        b.ops->apply_analog_power (asec.data(), count, w.data(), got.re.data(), n);
                    iirmodel::analogResponse (b.model, kind, asec.data(), count, w.data(), want.re.data(), want.im.data(), n);
                    EXPECT_TRUE (sameBits (got.re, want.re) && sameBits (got.im, want.im)) << "analog kind " << kind;
                }
            }
}

// The data stays in float between batches of 16 sections, so 17 sections give exactly what a
// call with the first 16 followed by a call with the last one gives.
TEST (IirResponses, SeventeenSectionsEqualOnePassOverAll)
{
    Rng r (61);
    std::vector<kxvl_sos_coeffs> dsec;
    std::vector<kxvl_analog_section> asec;
    // The digital sections are drawn directly rather than through digitalList, so no
    // near-identities are planted among the 17.
    for (int i = 0; i < 17; ++i)
        dsec.push_back (randomCoeffs (r)), asec.push_back (randomAnalog (r));
    for (const auto& b : buildsUnderTest())
    {
        SCOPED_TRACE (b.name);
        const size_t n = 45;
        Points p = unitCircle (r, n);
        std::vector<float> w (n), pw (n, 1.0f);
        for (size_t i = 0; i < n; ++i)
            w[i] = 0.1f * (float) i;
        Points one = p, split = p;
        b.ops->apply_cascade_response (dsec.data(), 17, p.cos.data(), p.sin.data(), one.re.data(), one.im.data(), n);
        b.ops->apply_cascade_response (dsec.data(), 16, p.cos.data(), p.sin.data(), split.re.data(), split.im.data(), n);
        // The second call continues on the output of the first, so the order matters: sections 0
        // to 15, then section 16.
        b.ops->apply_cascade_response (dsec.data() + 16, 1, p.cos.data(), p.sin.data(), split.re.data(), split.im.data(), n);
        EXPECT_TRUE (sameBits (one.re, split.re) && sameBits (one.im, split.im)) << "cascade";

        for (int phase = 0; phase < 2; ++phase)
        {
            // Both functions share one signature, so the same three calls test either of them.
            auto fn = phase ? b.ops->apply_analog_phase : b.ops->apply_analog_response;
            one = p, split = p;
            fn (asec.data(), 17, w.data(), one.re.data(), one.im.data(), n);
            fn (asec.data(), 16, w.data(), split.re.data(), split.im.data(), n);
            fn (asec.data() + 16, 1, w.data(), split.re.data(), split.im.data(), n);
            EXPECT_TRUE (sameBits (one.re, split.re) && sameBits (one.im, split.im)) << "analog " << phase;
        }

        // Power: the vector points follow the same rule; single points group their factors.
        const size_t nv = b.name == "sse2" ? 44 : 40;
        auto a = pw, s2 = pw;
        b.ops->apply_analog_power (asec.data(), 17, w.data(), a.data(), nv);
        b.ops->apply_analog_power (asec.data(), 16, w.data(), s2.data(), nv);
        b.ops->apply_analog_power (asec.data() + 16, 1, w.data(), s2.data(), nv);
        EXPECT_TRUE (sameBits (a, s2)) << "power";
    }
}

// Point groups never read or write past the last point: every array ends at a guard page.
TEST (IirResponses, NoAccessPastTheLastPoint)
{
    Rng r (73);
    const auto dsec = digitalList (r, 17);
    std::vector<kxvl_analog_section> asec;
    for (int i = 0; i < 17; ++i)
        asec.push_back (randomAnalog (r));
    for (const auto& b : buildsUnderTest())
        for (size_t n : { 1, 3, 7, 13, 29, 31 })
        {
            SCOPED_TRACE (b.name + " n " + std::to_string (n));
            const Points p = unitCircle (r, n);
            testutil::GuardedFloats cs (n), sn (n), re (n), im (n);
            std::copy (p.cos.begin(), p.cos.end(), cs.data());
            std::copy (p.sin.begin(), p.sin.end(), sn.data());
            std::copy (p.re.begin(), p.re.end(), re.data());
            std::copy (p.im.begin(), p.im.end(), im.data());
            // The calls run on each other's output because the values do not matter here, only
            // which addresses are touched.
            b.ops->apply_cascade_response (dsec.data(), 17, cs.data(), sn.data(), re.data(), im.data(), n);
            b.ops->apply_bank_response (dsec.data(), 17, cs.data(), sn.data(), re.data(), im.data(), n);
            b.ops->apply_analog_response (asec.data(), 17, cs.data(), re.data(), im.data(), n);
            b.ops->apply_analog_phase (asec.data(), 17, cs.data(), re.data(), im.data(), n);
            b.ops->apply_analog_power (asec.data(), 17, cs.data(), re.data(), n);
            // There is nothing to compare: an access into a guard page would end the process
            // before this line.
            SUCCEED();
        }
}

// A point with cos < 0 placed among the cos >= 0 points is still multiplied by the response at
// its own angle.
TEST (IirResponses, PointsOutOfOrderStillGetTheirResponse)
{
    Rng r (67);
    const auto sec = digitalList (r, 4);
    for (const auto& b : buildsUnderTest())
    {
        Points p = unitCircle (r, 9);
        // Index 0 has angle 0 and index 8 has angle pi, so the swap puts cosine -1 first and
        // cosine 1 last. Only the angles move; the values in re and im keep their places.
        std::swap (p.cos[0], p.cos[8]);
        std::swap (p.sin[0], p.sin[8]);
        // The copy is taken after the swap, so the reference uses the angles in the order the
        // engine sees them.
        const Points in = p;
        b.ops->apply_cascade_response (sec.data(), 4, p.cos.data(), p.sin.data(), p.re.data(), p.im.data(), 9);
        for (size_t i = 0; i < 9; ++i)
        {
            cd ref (in.re[i], in.im[i]);
            for (const auto& s : sec)
                ref *= digitalAt (s, in.cos[i], in.sin[i]);
            EXPECT_LE (std::abs (cd (p.re[i], p.im[i]) - ref), 1e-5 * std::abs (ref)) << b.name << " " << i;
        }
    }
}
} // namespace
