/*
 * Checks a soft-knee saturation curve, its first and second integrals, and the integrals of tanh.
 * The tanh integrals are compared with closed forms, a numerical quadrature and Taylor series, so
 * each reference is independent of the code under test. The curve's integrals are checked by
 * differentiating them numerically and by their values at the two knees. Knee positions and
 * headrooms are only read after updateKnee() has run on the four parameters.
 */
#include "lumiro/dsp/SoftKnee.h"

#include <gtest/gtest.h>

#include <cmath>

using kesh::nonlinearFunctions::SaturateSoftkneeFnc;
using kesh::nonlinearFunctions::TanhFnc;

namespace
{
// Sets the current values directly and then calls updateKnee(), which must come last because a, b
// and the headrooms follow from them. The knee is a fraction of its ceiling: knee 0.5 with ceiling
// 1 leaves a headroom of 0.5.
SaturateSoftkneeFnc curve (double kneePos, double kneeNeg, double ceilingPos, double ceilingNeg)
{
    SaturateSoftkneeFnc f;
    f.kneePos.current = kneePos;
    f.kneeNeg.current = kneeNeg;
    f.ceilingPos.current = ceilingPos;
    f.ceilingNeg.current = ceilingNeg;
    f.updateKnee();
    return f;
}

// Composite 16-point Gauss-Legendre integral of ln cosh over [0, u].
double integrateLnCosh (double u)
{
    static const double x[8] = { 0.0950125098376374, 0.2816035507792589, 0.4580167776572274,
                                 0.6178762444026438, 0.7554044083550030, 0.8656312023878318,
                                 0.9445750230732326, 0.9894009349916499 };
    static const double w[8] = { 0.1894506104550685, 0.1826034150449236, 0.1691565193950025,
                                 0.1495959888165767, 0.1246289712555339, 0.0951585116824928,
                                 0.0622535239386479, 0.0271524594117541 };
    const int pieces = 64;
    // The step keeps the sign of u. For u = -40 it is -0.625, which makes the sum negative, as the
    // integral of an even function from 0 to a negative limit must be.
    const double h = u / pieces;
    double sum = 0.0;
    for (int p = 0; p < pieces; ++p)
    {
        const double mid = (p + 0.5) * h;
        for (int k = 0; k < 8; ++k)
            for (const double s : { -1.0, 1.0 })
            {
                const double t = std::abs (mid + s * x[k] * h / 2.0);
                // Uses cosh t = 1 + 2 sinh^2 (t / 2), so log1p gets the excess over 1 directly and
                // small t keeps its digits.
                const double sh = std::sinh (t / 2.0);
                sum += w[k] * h / 2.0 * std::log1p (2.0 * sh * sh); // ln cosh without cancellation
            }
    }
    return sum;
}
} // namespace

TEST (DspSoftKnee, TanhIntegralsAreAccurateOverTheWholeRange)
{
    for (double u = -40.0; u <= 40.0; u += 0.173)
    {
        // ln cosh u written without forming cosh: at u = 0 the terms give 0 + ln 2 - ln 2 = 0, and
        // at 40 the log1p term vanishes and leaves 40 - ln 2. The tolerance is absolute for values
        // below 1 and relative above.
        const double lnCosh = std::abs (u) + std::log1p (std::exp (-2.0 * std::abs (u))) - M_LN2;
        EXPECT_NEAR (TanhFnc::integral1 (u), lnCosh, 1e-14 * std::max (1.0, lnCosh)) << u;
        const double l2 = integrateLnCosh (u);
        EXPECT_NEAR (TanhFnc::integral2 (u), l2, 1e-13 * std::max (1.0, std::abs (l2))) << u;
    }
    // small arguments keep their relative precision (Taylor series as the reference)
    for (const double u : { 1e-3, 0.01, 0.05 })
    {
        const double u2 = u * u;
        const double l1 = u2 * (0.5 + u2 * (-1.0 / 12.0 + u2 * (1.0 / 45.0 + u2 * (-17.0 / 2520.0 + u2 * 31.0 / 14175.0))));
        const double l2 = u * u2 * (1.0 / 6.0 + u2 * (-1.0 / 60.0 + u2 * (1.0 / 315.0 + u2 * (-17.0 / 22680.0 + u2 * 31.0 / 155925.0))));
        EXPECT_NEAR (TanhFnc::integral1 (u), l1, 4e-16 * l1) << u;
        EXPECT_NEAR (TanhFnc::integral2 (u), l2, 4e-16 * l2) << u;
    }
    // the two forms of the second integral meet
    const double dt = 1e-9;
    // Across a gap of 2 dt the integral may grow only by its slope times the gap. A jump between
    // the two forms at 0.6 would add to that difference and exceed 2e-16.
    EXPECT_NEAR (TanhFnc::integral2 (0.6 + dt) - TanhFnc::integral2 (0.6 - dt),
                 2.0 * dt * TanhFnc::integral1 (0.6), 2e-16);
    EXPECT_NEAR (TanhFnc::integral1 (1.0 + dt) - TanhFnc::integral1 (1.0 - dt), 2.0 * dt * std::tanh (1.0),
                 2e-16);
    EXPECT_EQ (TanhFnc::integral2 (-0.3), -TanhFnc::integral2 (0.3));
}

TEST (DspSoftKnee, IntegralsDifferentiateToTheShapeAndMeetAtTheKnees)
{
    struct Params
    {
        double kp, kn, cp, cn;
    };
    const Params cases[] = {
        { 0.35481340, 0.17782797, 1.0, 1.0 }, // the saturation stage's defaults
        { 0.9, 0.5, 0.8, 1.3 },
        { 1.0, 0.3, 1.0, 1.0 },   // hard knee above
        { -0.5, 0.2, 1.0, 0.7 },  // negative fraction: knee at 0
        { 0.5, 0.5, 1.0, 1.0 },
    };
    const double h = 1e-5;
    for (const Params& p : cases)
    {
        const SaturateSoftkneeFnc f = curve (p.kp, p.kn, p.cp, p.cn);
        for (double x = -4.0; x <= 4.0; x += 0.0371)
        {
            // Central differences have an error of the order of h squared, about 1e-10 where the
            // curve is smooth, which stays well under the 1e-7 allowed.
            const double d1 = (f.firstIntegral (x + h) - f.firstIntegral (x - h)) / (2.0 * h);
            const double d2 = (f.secondIntegral (x + h) - f.secondIntegral (x - h)) / (2.0 * h);
            EXPECT_NEAR (d1, f.shape (x), 1e-7) << x;
            EXPECT_NEAR (d2, f.firstIntegral (x), 1e-7) << x;
        }
        // Between the knees the shape is x itself, so the integrals are x^2 / 2 and x^3 / 6.
        // Stepping 1e-12 past a knee must give nearly the same values, which holds only if the
        // outer branches carry the right constants. On the negative side the first integral stays
        // positive and the second changes sign.
        const double e = 1e-12;
        EXPECT_NEAR (f.firstIntegral (f.a + e), f.a * f.a / 2.0, 1e-11);
        EXPECT_NEAR (f.firstIntegral (f.a), f.a * f.a / 2.0, 1e-15);
        EXPECT_NEAR (f.secondIntegral (f.a + e), f.a * f.a * f.a / 6.0, 1e-11);
        EXPECT_NEAR (f.firstIntegral (-f.b - e), f.b * f.b / 2.0, 1e-11);
        EXPECT_NEAR (f.secondIntegral (-f.b - e), -f.b * f.b * f.b / 6.0, 1e-11);
        EXPECT_NEAR (f.shape (f.a + e), f.a, 1e-11);
        EXPECT_NEAR (f.shape (-f.b - e), -f.b, 1e-11);
    }
}

TEST (DspSoftKnee, KneesHeadroomsAndLimits)
{
    const SaturateSoftkneeFnc d = curve (0.35481340, 0.17782797, 1.0, 1.0);
    EXPECT_EQ (d.shape (0.2), 0.2);
    // Matches a + h tanh ((x - a) / h) with a = 0.3548 and h = 0.6452: tanh (2.55) is about 0.988,
    // giving 0.992.
    EXPECT_NEAR (d.shape (2.0), 0.992, 5e-4);
    EXPECT_NEAR (d.shape (-2.0), -0.981, 5e-4);
    EXPECT_LE (d.shape (1e6), 1.0);
    EXPECT_GE (d.shape (-1e6), -1.0);

    const SaturateSoftkneeFnc hard = curve (1.0, 0.5, 0.8, 1.0);
    EXPECT_EQ (hard.hPos, 0.0);
    // With no headroom the stored reciprocal is 0 instead of infinity.
    EXPECT_EQ (hard.invHPos, 0.0);
    EXPECT_EQ (hard.shape (3.0), 0.8);
    // The ramp up to 0.8 contributes 0.32 and the flat part 0.8 * 2.2 = 1.76, together 2.08, which
    // equals 2.4 - 0.32.
    EXPECT_NEAR (hard.firstIntegral (3.0), 0.8 * 3.0 - 0.32, 1e-15);

    // A headroom of 1.9e-4 is already treated as a hard knee, while exactly 2e-4, tested below, is
    // kept. The edge case puts the knee at 0 so that no subtraction rounds the headroom off the
    // limit.
    EXPECT_EQ (curve (1.0 - 1.9e-4, 0.5, 1.0, 1.0).hPos, 0.0);
    EXPECT_NEAR (curve (0.5, 0.5, 1.0, 1.0).hPos, 0.5, 0.0);
    SaturateSoftkneeFnc edge;
    edge.kneePos.current = 0.0;
    edge.ceilingPos.current = 2e-4;
    edge.kneeNeg.current = 0.5;
    edge.ceilingNeg.current = 1.0;
    edge.updateKnee();
    EXPECT_EQ (edge.hPos, 2e-4);

    const SaturateSoftkneeFnc neg = curve (-0.5, 0.2, 1.0, 1.0);
    EXPECT_EQ (neg.a, 0.0);
    // With the knee at 0 and a ceiling of 1 the headroom is 1, so the curve reduces to plain tanh.
    EXPECT_NEAR (neg.shape (0.5), std::tanh (0.5), 1e-15);
}
