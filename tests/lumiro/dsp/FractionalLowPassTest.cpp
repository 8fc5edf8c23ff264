/*
 * Tests a low-pass of fractional order, from 0 to 10, built as seven sections of pole and zero
 * pairs. The sections are evaluated at s = jw, so this is the analogue form with frequencies
 * relative to the cut-off. The tests begin with the parts of the design, which are the counts, the
 * moments and the root placement, and then measure the finished response: gain 1 at DC, flat at
 * order zero and a slope of about 6 dB per octave for each pole.
 */
#include "DspTestHelpers.h"
#include "lumiro/dsp/FractionalLowPass.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kesh;
using dsptest::cd;

namespace
{
double magnitudeDb (const PoleZeroList<7>& list, double w)
{
    return 20.0 * std::log10 (std::abs (dsptest::evaluateSections (list.sections, 7, cd (0.0, w))));
}

int complexSections (const PoleZeroList<7>& list)
{
    int n = 0;
    for (const auto& s : list.sections)
        n += s.poles.complex;
    return n;
}

// A pole pair and a zero pair at -1 cancel, so with gain 1 such a section passes the signal
// unchanged. Unused sections are filled this way.
bool isEmptySection (const PoleZeroSection& s)
{
    return ! s.poles.complex && ! s.zeros.complex && s.poles.first == -1.0 && s.poles.second == -1.0
        && s.zeros.first == -1.0 && s.zeros.second == -1.0 && s.gain == 1.0;
}
} // namespace

TEST (DspFractionalLowPass, CountingRules)
{
    const int expected[] = { 8, 8, 6, 4, 4, 4, 2, 0 };
    for (int w = 0; w < 8; ++w)
        EXPECT_EQ (fractionalRealPoleCount (w), expected[w]);
    // At phi = 1 each formula meets the next one at phi = 0, for example 6 - 2 = 4 from 2 to 3, so
    // the count does not jump when the first argument goes up by one.
    for (const double phi : { 0.0, 0.3, 1.0 })
    {
        EXPECT_DOUBLE_EQ (fractionalStepCount (0, phi), 7.0);
        EXPECT_DOUBLE_EQ (fractionalStepCount (1, phi), 7.0 - phi);
        EXPECT_DOUBLE_EQ (fractionalStepCount (2, phi), 6.0 - 2.0 * phi);
        EXPECT_DOUBLE_EQ (fractionalStepCount (3, phi), 4.0 - phi);
        EXPECT_DOUBLE_EQ (fractionalStepCount (4, phi), 3.0);
        EXPECT_DOUBLE_EQ (fractionalStepCount (5, phi), 3.0 - phi);
    }
}

TEST (DspFractionalLowPass, GaussLegendreMoments)
{
    // v fits ln(sin(pi m) / sin(pi q)); a constant line integrates it with weights summing to 2
    for (const double m : { 1e-9, 0.05, 0.3, 0.5, 0.93 })
    {
        const double q = 0.17;
        const double v = std::log (std::sin (M_PI * m) / std::sin (M_PI * q));
        const auto flat = gaussLegendreMoments (m, m, q, q);
        EXPECT_NEAR (flat[0], 2.0 * v, 1e-8) << m;
        // The error of v enters the second moment multiplied by v, which is about -18.9 at m =
        // 1e-9, so the tolerance grows with it.
        EXPECT_NEAR (flat[1], 2.0 * v * v, 1e-7 * std::max (1.0, std::abs (v))) << m;
    }
    // swapping the two lines negates the first moment and keeps the second
    const auto ab = gaussLegendreMoments (0.1, 0.4, 0.02, 0.3);
    const auto ba = gaussLegendreMoments (0.02, 0.3, 0.1, 0.4);
    EXPECT_NEAR (ab[0], -ba[0], 1e-14);
    EXPECT_NEAR (ab[1], ba[1], 1e-14);
    // the same line twice gives zero; tiny arguments stay finite
    const auto same = gaussLegendreMoments (0.2, 0.7, 0.2, 0.7);
    EXPECT_EQ (same[0], 0.0);
    const auto tiny = gaussLegendreMoments (1e-300, 1e-200, 1e-310, 1e-160);
    EXPECT_TRUE (std::isfinite (tiny[0]) && std::isfinite (tiny[1]));
}

TEST (DspFractionalLowPass, SectionLayoutOfTheNamedOrders)
{
    PoleZeroList<7> p;

    designFractionalLowPass (p, 0.0, 13.0);
    EXPECT_EQ (p.count, 14);
    EXPECT_EQ (complexSections (p), 0);
    for (int i = 4; i < 7; ++i)
        EXPECT_TRUE (isEmptySection (p.sections[i])) << i;

    designFractionalLowPass (p, 1.0, 13.0);
    EXPECT_EQ (complexSections (p), 1);
    EXPECT_TRUE (p.sections[0].poles.complex);
    // For a complex pair, first is the real part and second the imaginary part. At order 1 both
    // poles meet at -1; order 2 below moves them to 45 degrees off the negative real axis.
    EXPECT_DOUBLE_EQ (p.sections[0].poles.first, -1.0);
    EXPECT_DOUBLE_EQ (p.sections[0].poles.second, 0.0);
    FractionalRootSet r1;
    placeFractionalRoots (r1, 1.0, 13.0);
    EXPECT_EQ (r1.zeroCount, r1.extraCount + 1); // falling placement adds a closing zero
    for (int k = 0; k < r1.extraCount; ++k)
        EXPECT_LT (r1.zeros[k], r1.poles[k]); // zero below its pole

    designFractionalLowPass (p, 2.0, 13.0);
    EXPECT_NEAR (p.sections[0].poles.first, -std::sqrt (0.5), 1e-15);
    EXPECT_NEAR (p.sections[0].poles.second, std::sqrt (0.5), 1e-15);
    FractionalRootSet r2;
    placeFractionalRoots (r2, 2.0, 13.0);
    EXPECT_EQ (r2.zeroCount, r2.extraCount);

    designFractionalLowPass (p, 10.0, 13.0);
    EXPECT_EQ (complexSections (p), 5);
    for (int i = 5; i < 7; ++i)
    {
        EXPECT_FALSE (p.sections[i].poles.complex);
        EXPECT_LT (p.sections[i].poles.first, 0.0);
        EXPECT_LT (p.sections[i].poles.second, 0.0);
    }
    EXPECT_FALSE (std::isinf (p.sections[6].zeros.first)); // the last zeros share section 6
}

TEST (DspFractionalLowPass, UnitDcGainForEveryOrder)
{
    PoleZeroList<7> p;
    for (const double n : { 0.0, 0.25, 0.5, 1.0, 1.5, 2.0, 2.7, 3.0, 4.4, 5.0, 6.5, 7.0, 8.9, 9.5, 10.0 })
    {
        for (const double span : { 1.0, 5.0, 13.0 })
        {
            designFractionalLowPass (p, n, span);
            EXPECT_NEAR (std::abs (dsptest::evaluateSections (p.sections, 7, cd (0.0, 0.0))), 1.0, 1e-12)
                << "n " << n << " span " << span;
        }
    }
}

TEST (DspFractionalLowPass, OrderZeroIsFlat)
{
    PoleZeroList<7> p;
    designFractionalLowPass (p, 0.0, 13.0);
    for (double w = 1e-3; w < 1e5; w *= 1.7)
        EXPECT_NEAR (magnitudeDb (p, w), 0.0, 1e-3) << "w " << w;
}

TEST (DspFractionalLowPass, SlopeTracksSixDbPerOctavePerPole)
{
    PoleZeroList<7> p;
    for (double n = 0.5; n <= 10.0; n += 0.5)
    {
        designFractionalLowPass (p, n, 13.0);
        const double R = std::max (n, 1.0);
        // V is the span in octaves over which the slope is tested. Order 10 gets 15 * 10^-0.6,
        // about 3.77, so the octaves starting at 1 and 1.5 are measured; order 0.5 hits the cap of
        // 11 and is measured from 3 to 10.
        const double V = std::min (std::max (15.0 * std::pow (R, -0.6), 23.253496664211628 / R), 11.0);
        // slope per pole over each octave of the design span, from where the pairs' knee has
        // passed (1 octave above the cut-off for n >= 2, 3 below) to one octave before its end
        for (double o = n >= 2.0 ? 1.0 : 3.0; o + 1.0 <= V - 1.0; o += 0.5)
        {
            const double slope = magnitudeDb (p, std::exp2 (o + 1.0)) - magnitudeDb (p, std::exp2 (o));
            // Halving per octave is -6.0206 dB. The tolerance applies per pole, so order 10 may be
            // off by 1.5 dB per octave in all.
            EXPECT_NEAR (slope / n, -6.0206, 0.15) << "n " << n << " octave " << o;
        }
    }
}

TEST (DspFractionalLowPass, OutOfRangeRequestsStayInRange)
{
    PoleZeroList<7> p;
    for (const double n : { -3.0, 12.0, std::nan ("") })
    {
        designFractionalLowPass (p, n, 13.0);
        // A NaN result fails EXPECT_NEAR, so this also shows that the NaN order still gives a
        // finite gain at DC.
        EXPECT_NEAR (std::abs (dsptest::evaluateSections (p.sections, 7, cd (0.0, 0.0))), 1.0, 1e-12);
    }
    designFractionalLowPass (p, 4.0, 0.0);
    EXPECT_NEAR (std::abs (dsptest::evaluateSections (p.sections, 7, cd (0.0, 0.0))), 1.0, 1e-12);
}
