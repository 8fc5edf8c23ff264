/*
 * Pole-zero lists go through gain normalisation, high-pass and band-pass mapping, the bilinear
 * transform and conversion to polynomials, and the outcome is mostly compared with
 * dsptest::evaluateSections as the yardstick. Analog lists are evaluated at s = jw, digital ones
 * at points z. In the analog lists count is the filter order, so order 3 takes two sections, while
 * in the digital ones it is the number of sections.
 */
#include "DspTestHelpers.h"
#include "lumiro/dsp/FractionalLowPass.h"
#include "lumiro/dsp/PoleZero.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kesh;
using dsptest::cd;

namespace
{
// As a root, infinity stands for a missing one: a pair with one infinite zero has a single finite
// zero.
constexpr double inf = std::numeric_limits<double>::infinity();

// A case table of analog lists: complex pairs, real pairs, first-order sections, missing zeros.
std::vector<PoleZeroList<4>> analogCases()
{
    std::vector<PoleZeroList<4>> cases;
    PoleZeroList<4> a;
    a.count = 4;
    a.sections[0] = { RootPair::pair (-0.3, 0.9), RootPair::none(), 1.0 };
    a.sections[1] = { RootPair::real (-0.5, -2.0), RootPair::real (-1.5, inf), 1.0 };
    cases.push_back (a);

    PoleZeroList<4> b;
    b.count = 3;
    b.sections[0] = { RootPair::pair (-0.1, 0.4), RootPair::pair (-0.05, 1.3), 2.0 };
    b.sections[1] = { RootPair::single (-0.7), RootPair::none(), 1.0 };
    cases.push_back (b);

    PoleZeroList<4> c;
    c.count = 7;
    c.sections[0] = { RootPair::real (-3.0, -0.02), RootPair::real (-0.01, -4.0), 0.5 };
    c.sections[1] = { RootPair::pair (-1.0, 0.0), RootPair::none(), 1.0 };
    c.sections[2] = { RootPair::pair (-0.2, 3.0), RootPair::real (-1.0, -1.0), 1.0 };
    c.sections[3] = { RootPair::single (-5.0), RootPair::single (-9.0), 1.0 };
    cases.push_back (c);
    return cases;
}

// Stable digital lists: roots inside the unit circle.
std::vector<PoleZeroList<3>> digitalCases()
{
    std::vector<PoleZeroList<3>> cases;
    PoleZeroList<3> a;
    a.count = 2;
    a.sections[0] = { RootPair::pair (0.6, 0.5), RootPair::real (-1.0, -1.0), 0.3 };
    a.sections[1] = { RootPair::real (0.9, -0.2), RootPair::pair (0.1, 0.99), 1.2 };
    cases.push_back (a);
    PoleZeroList<3> b;
    b.count = 3;
    b.sections[0] = { RootPair::real (0.99, 0.5), RootPair::real (0.97, -0.95), 1.0 };
    b.sections[1] = { RootPair::pair (-0.7, 0.2), RootPair::real (0.0, 0.3), 2.0 };
    b.sections[2] = { RootPair::real (0.0, 0.0), RootPair::pair (0.5, 0.5), 0.7 };
    cases.push_back (b);
    return cases;
}
} // namespace

TEST (DspPoleZero, AnalogGainNormalisationMatchesBruteForce)
{
    for (auto list : analogCases())
    {
        for (const double w : { 0.0, 0.37, 1.0, 25.0 })
        {
            for (const double target : { 1.0, 0.25, 3.5 })
            {
                // The list keeps its gains between rounds, so a call must reach the target
                // whatever the last one left. Target 0.25 over two sections gives 0.25^(1/2) = 0.5
                // each.
                list.normaliseGainAt (w, target);
                const int n = list.analogSectionsInUse();
                EXPECT_NEAR (std::abs (dsptest::evaluateSections (list.sections, n, cd (0.0, w))), target,
                             1e-12 * target);
                // every section carries the same share
                const double share = std::pow (target, 1.0 / n);
                for (int i = 0; i < n; ++i)
                    EXPECT_NEAR (std::abs (dsptest::evaluateSections (&list.sections[i], 1, cd (0.0, w))),
                                 share, 1e-12 * share);
            }
        }
    }
}

TEST (DspPoleZero, DigitalGainAndEvaluationMatchBruteForce)
{
    for (auto list : digitalCases())
    {
        // f is in cycles per sample. The first list has a double zero at z = -1, which is f = 0.5,
        // where no gain could reach 0.8; 0.49 stays just short of it.
        for (const double f : { 0.0, 0.01, 0.2, 0.49 })
        {
            list.normaliseDigitalGainAt (f, 0.8);
            const cd z = std::polar (1.0, 2.0 * M_PI * f);
            EXPECT_NEAR (std::abs (list.evaluateDigitalAt (z.real(), z.imag())), 0.8, 1e-12);
        }
        for (const cd z : { cd (1.0, 0.0), cd (-1.0, 0.0), cd (0.3, -0.8), cd (2.0, 1.0), cd (0.0, 0.01) })
        {
            const cd expected = dsptest::evaluateSections (list.sections, list.count, z);
            const cd got = list.evaluateDigitalAt (z.real(), z.imag());
            // At z = -1 the first list evaluates to 0, so a purely relative tolerance would shrink
            // to 0 as well; the floor of 1 makes it absolute there.
            EXPECT_NEAR (std::abs (got - expected), 0.0, 1e-12 * std::max (1.0, std::abs (expected)));
        }
    }
}

TEST (DspPoleZero, EvaluationAtAPoleAndEmptyNormalisations)
{
    PoleZeroList<2> d;
    d.count = 1;
    d.sections[0] = { RootPair::pair (0.5, 0.5), RootPair::real (-1.0, -1.0), 1.0 };
    // The point lies exactly on the pole 0.5 + 0.5i. The evaluation answers 0 there instead of an
    // infinite or NaN quotient.
    const cd atPole = d.evaluateDigitalAt (0.5, 0.5);
    EXPECT_EQ (atPole, cd (0.0, 0.0));

    // count is never set here: with no section in use there is no share to hand out, 1/n would
    // have no meaning, and the gain of 7 must survive.
    PoleZeroList<2> zeroOrder;
    zeroOrder.sections[0].gain = 7.0;
    zeroOrder.normaliseGainAt (0.0, 5.0);
    EXPECT_EQ (zeroOrder.sections[0].gain, 7.0);

    auto list = analogCases()[0];
    list.normaliseGainAt (0.3, 0.0);
    for (int i = 0; i < list.analogSectionsInUse(); ++i)
        EXPECT_EQ (list.sections[i].gain, 0.0);
}

TEST (DspPoleZero, HighPassInversionMirrorsTheLowPass)
{
    PoleZeroList<7> lp;
    designFractionalLowPass (lp, 3.3, 13.0);
    PoleZeroList<7> hp = lp;
    hp.invertForHighPass();
    // Inversion replaces s by 1/s, so the high-pass at w mirrors the low-pass at 1/w. Here 1e6
    // stands for the low-pass at 1e-6, practically DC; pinning it to 1 makes the curves comparable
    // for a low-pass with unit DC gain.
    hp.normaliseGainAt (1e6, 1.0);
    for (const double w : { 0.01, 0.3, 1.0, 2.5, 40.0 })
    {
        const double l = std::abs (dsptest::evaluateSections (lp.sections, 7, cd (0.0, 1.0 / w)));
        const double h = std::abs (dsptest::evaluateSections (hp.sections, 7, cd (0.0, w)));
        EXPECT_NEAR (h, l, 1e-9 * std::max (l, 1e-30)) << "w " << w;
    }

    PoleZeroList<1> same;
    same.count = 2;
    same.sections[0] = PoleZeroSection::empty();
    same.invertForHighPass();
    EXPECT_EQ (same.sections[0].poles.first, -1.0);
    EXPECT_EQ (same.sections[0].poles.second, -1.0);
    EXPECT_EQ (same.sections[0].zeros.first, -1.0);
    EXPECT_EQ (same.sections[0].zeros.second, -1.0);

    PoleZeroList<1> first;
    first.count = 1;
    // 1/(s + 2) becomes s/(1 + 2s): the pole moves from -2 to -0.5 and the missing zero lands at
    // 0. At order 1 just one zero may do so, and the second stays infinite.
    first.sections[0] = { RootPair::single (-2.0), RootPair::none(), 1.0 };
    first.invertForHighPass();
    EXPECT_EQ (first.sections[0].poles.first, -0.5);
    EXPECT_EQ (first.sections[0].zeros.first, 0.0);
    EXPECT_TRUE (std::isinf (first.sections[0].zeros.second));
}

TEST (DspPoleZero, BandPassIsTheLowPassAtTheBandPassSubstitution)
{
    // The substitution turns the pole -e into the roots of s^2 + e*B*s + wc^2, which are complex
    // while e*B/2 < wc. First row: B = 0.0025/0.04 - 0.04 = 0.0225 and e*B/2 = 0.005625, below
    // 0.05. Third row: B = 0.24 and e*B/2 = 0.36, so the roots are real.
    struct Case
    {
        double e, zero, wc, wlo;
        bool complexPoles;
    };
    // pole -e; zero -zero or none (inf); e * B / 2 below or above wc
    const Case cases[] = { { 0.5, inf, 0.05, 0.04, true },
                           { 0.5, 2.0, 0.05, 0.04, true },
                           { 3.0, inf, 0.05, 0.01, false },
                           { 0.5, 5.0, 0.1, 0.01, false } };
    for (const Case& c : cases)
    {
        PoleZeroList<4> lp;
        lp.count = 1;
        lp.sections[0] = { RootPair::single (-c.e), RootPair::single (-c.zero), 1.0 };
        PoleZeroList<4> bp = lp;
        bp.lowPassToBandPass (c.wc, c.wlo);
        EXPECT_EQ (bp.count, 2);
        EXPECT_EQ (bp.sections[0].poles.complex, c.complexPoles);
        if (! c.complexPoles)
        {
            EXPECT_NEAR (bp.sections[0].poles.first * bp.sections[0].poles.second, c.wc * c.wc, 1e-15);
        }

        // wc is the geometric centre of the band, so the upper edge is wc^2/wlo and B is the upper
        // minus the lower edge.
        const double B = c.wc * c.wc / c.wlo - c.wlo;
        double ratio = 0.0;
        for (const double w : { 0.003, 0.02, 0.05, 0.11, 0.7 })
        {
            const cd s (0.0, w);
            const cd mapped = (s * s + c.wc * c.wc) / (B * s);
            const double l = std::abs (dsptest::evaluateSections (lp.sections, 1, mapped));
            const double b = std::abs (dsptest::evaluateSections (bp.sections, 1, s));
            // Only the shape is compared: the first frequency fixes the constant factor between
            // the two filters and the others must repeat it.
            if (ratio == 0.0)
                ratio = b / l;
            EXPECT_NEAR (b / l, ratio, 1e-9 * ratio);
        }
        // At s = j*wc the substitution gives 0, so the band centre corresponds to the low-pass at
        // DC.
        bp.normaliseGainAt (c.wc, 2.0);
        EXPECT_NEAR (std::abs (dsptest::evaluateSections (bp.sections, 1, cd (0.0, c.wc))), 2.0, 1e-12);
    }
}

TEST (DspPoleZero, AnalogPolynomialSectionsMatchTheRoots)
{
    for (auto list : analogCases())
    {
        list.normaliseGainAt (0.0, 1.0);
        kxvl_analog_section out[4];
        const int n = list.toAnalogSections (out);
        ASSERT_EQ (n, list.analogSectionsInUse());
        for (const double w : { 0.0, 0.5, 3.0 })
        {
            const cd s (0.0, w);
            cd h (1.0, 0.0);
            for (int i = 0; i < n; ++i)
                h *= (out[i].b0 + out[i].b1 * s + out[i].b2 * s * s) / (out[i].a0 + out[i].a1 * s + out[i].a2 * s * s);
            const cd expected = dsptest::evaluateSections (list.sections, n, s);
            EXPECT_NEAR (std::abs (h - expected), 0.0, 1e-12 * std::abs (expected));
        }
    }
    PoleZeroList<1> cleared;
    cleared.count = 2;
    kxvl_analog_section out[1];
    cleared.toAnalogSections (out);
    EXPECT_EQ (out[0].a0, 1.0);
    EXPECT_EQ (out[0].a2, 0.0);
    EXPECT_EQ (out[0].b0, 1.0);
    EXPECT_EQ (out[0].b2, 0.0);
}

TEST (DspPoleZero, BilinearSectionKeepsTheDcMagnitude)
{
    const PoleZeroSection cases[] = {
        { RootPair::pair (-0.2, 0.5), RootPair::none(), 3.0 },
        { RootPair::real (-0.1, -0.4), RootPair::real (-2.0, inf), 1.0 },
        { RootPair::single (-0.3), RootPair::single (-1.7), 0.5 },
        { RootPair::pair (-0.05, 0.2), RootPair::pair (-0.1, 0.3), 1.0 },
    };
    for (const PoleZeroSection& a : cases)
    {
        // The mapping is z = (1 + s)/(1 - s) without a sample-rate factor, so the pole -0.3 goes
        // to 0.7/1.3 = 0.538. The gain must absorb the factors left over by moving the roots, or
        // the level at s = 0, which is z = 1, would shift.
        const PoleZeroSection d = bilinearSection (a);
        const double analogDc = std::abs (dsptest::evaluateSections (&a, 1, cd (0.0, 0.0)));
        const double digitalDc = std::abs (dsptest::evaluateSections (&d, 1, cd (1.0, 0.0)));
        EXPECT_NEAR (digitalDc, analogDc, 1e-12 * analogDc);
        // magnitude shape follows s = (z - 1) / (z + 1)
        const cd z = std::polar (1.0, 0.9);
        const cd s = (z - 1.0) / (z + 1.0);
        EXPECT_NEAR (std::abs (dsptest::evaluateSections (&d, 1, z)),
                     std::abs (dsptest::evaluateSections (&a, 1, s)), 1e-12);
    }
    PoleZeroSection cleared;
    EXPECT_TRUE (bilinearSection (cleared).isCleared());
}

TEST (DspPoleZero, IdentityTestRejectsUnstableAndInexactSections)
{
    struct Case
    {
        // Order a1, a2, b0, b1, b2, with a0 taken as 1.
        kxvl_sos_coeffs c;
        bool identity;
    };
    // Matching numerator and denominator are not enough: with a pole on or outside the circle old
    // state does not die away, so leaving such a section out could change the output. In the fifth
    // row a2 = 1.2 puts the pole radius at sqrt(1.2) = 1.095.
    const Case cases[] = {
        { { 0.0, 0.0, 1.0, 0.0, 0.0 }, true },
        { { -1.2, 0.5, 1.0, -1.2, 0.5 }, true },           // equal poles and zeros inside
        { { -1.2, 0.5, 1.0, -1.2, 0.5 + 2e-7 }, false },   // numerator differs
        { { -2.0, 1.0, 1.0, -2.0, 1.0 }, false },          // double pole on the circle
        { { 0.0, 1.2, 1.0, 0.0, 1.2 }, false },            // complex poles outside
        { { -0.3, 0.9, 0.9, -0.3, 1.0 }, false },          // an all-pass is never the identity
        { { 0.0, 0.0, std::nan (""), 0.0, 0.0 }, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ (isIdentitySection (c.c), c.identity) << c.c.a1 << " " << c.c.a2;
}
