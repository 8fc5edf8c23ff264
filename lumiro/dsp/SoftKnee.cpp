/*
 * Evaluates a curve that is the identity between two knees and a scaled tanh beyond them, with its
 * first and second antiderivatives. updateKnee caches powers and inverses of the current settings,
 * and the evaluators read only that cache, so it has to run after each change of those settings.
 * The constants in the outer branches make the pieces meet at the knees.
 */
#include "lumiro/dsp/SoftKnee.h"

#include <algorithm>
#include <cmath>

namespace kesh::nonlinearFunctions
{
namespace
{
constexpr double ln2 = 0.6931471805599453;
constexpr double piSquaredOver24 = 0.41123351671205660;

// Taylor coefficients of int_0^u ln cosh t dt = sum c_n u^(2n+1) (radius pi/2), used for
// |u| <= 0.6 where 20 terms reach double precision.
constexpr double integral2Series[20] = {
    0.16666666666666666,    -0.016666666666666666,  0.0031746031746031746,
    -0.0007495590828924162, 0.00019881353214686547, -5.6815612371167925e-05,
    1.71053716027261e-05,   -5.352332305335729e-06, 1.7252264355134092e-06,
    -5.693550339132201e-07, 1.9153237069030535e-07, -6.546387313886139e-08,
    2.2676502947762058e-08, -7.94543006854117e-09,  2.8115818831083384e-09,
    -1.0035291969796074e-09, 3.6091689733393327e-10, -1.306803225493367e-10,
    4.760213863968265e-11,  -1.7433760136007645e-11,
};
} // namespace

double TanhFnc::shape (double u)
{
    return std::tanh (u);
}

double TanhFnc::integral1 (double u)
{
    const double v = std::abs (u);
    // Near 0 the form below would subtract nearly equal numbers; for large v this one would
    // overflow in sinh.
    if (v < 1.0)
    {
        const double s = std::sinh (0.5 * v);
        return std::log1p (2.0 * s * s); // cosh v = 1 + 2 sinh^2(v/2)
    }
    return v - ln2 + std::log1p (std::exp (-2.0 * v));
}

double TanhFnc::integral2 (double u)
{
    const double v = std::abs (u);
    double r;
    // The closed form loses digits for small v: the result shrinks like v^3 / 6 while single terms
    // stay near 0.41.
    if (v <= 0.6)
    {
        const double v2 = v * v;
        double p = integral2Series[19];
        for (int k = 18; k >= 0; --k)
            p = p * v2 + integral2Series[k];
        r = p * v2 * v;
    }
    else
    {
        // ln cosh t = t - ln 2 + ln(1 + e^{-2t}); int_0^v ln(1 + e^{-2t}) dt
        // = pi^2/24 + Li2(-e^{-2v}) / 2, the dilogarithm summed as its power series.
        const double x = std::exp (-2.0 * v);
        double li2 = 0.0, power = 1.0;
        // Here x is below 0.302, so the power drops under 1e-18 within 35 terms.
        for (int k = 1; k <= 60; ++k)
        {
            power *= -x;
            li2 += power / ((double) k * k);
            if (std::abs (power) < 1e-18)
                break;
        }
        r = (0.5 * v - ln2) * v + piSquaredOver24 + 0.5 * li2;
    }
    return u < 0.0 ? -r : r;
}

void SaturateSoftkneeFnc::updateKnee()
{
    a = std::max (ceilingPos.current * kneePos.current, 0.0);
    b = std::max (ceilingNeg.current * kneeNeg.current, 0.0);
    aSq2 = a * a / 2.0;
    aCube6 = a * aSq2 / 3.0;
    bSq2 = b * b / 2.0;
    bCube6 = b * bSq2 / 3.0;

    hPos = ceilingPos.current - a;
    // The negated test also sends a NaN headroom to 0. With h and its inverse both 0, shape
    // returns the knee itself and nothing divides by zero.
    if (! (hPos >= minimumHeadroom))
        hPos = invHPos = 0.0;
    else
        invHPos = 1.0 / hPos;
    hNeg = ceilingNeg.current - b;
    if (! (hNeg >= minimumHeadroom))
        hNeg = invHNeg = 0.0;
    else
        invHNeg = 1.0 / hNeg;

    hPos2 = hPos * hPos;
    hNeg2 = hNeg * hNeg;
    hPos3 = hPos2 * hPos;
    hNeg3 = hNeg2 * hNeg;
}

double SaturateSoftkneeFnc::shape (double x) const
{
    // With ceiling 1 and knee 0.5, a and hPos are both 0.5, so x = 1 gives 0.5 + 0.5 tanh(1),
    // about 0.881.
    if (x > a)
        return a + hPos * std::tanh ((x - a) * invHPos);
    if (x < -b)
        return -b - hNeg * std::tanh ((-x - b) * invHNeg);
    return x;
}

double SaturateSoftkneeFnc::firstIntegral (double x) const
{
    // At x = a this leaves a * a - a^2 / 2 = a^2 / 2, the value of the middle branch.
    if (x > a)
        return TanhFnc::integral1 ((x - a) * invHPos) * hPos2 + a * x - aSq2;
    if (x < -b)
        return TanhFnc::integral1 ((-x - b) * invHNeg) * hNeg2 - x * b - bSq2;
    return x * x / 2.0;
}

double SaturateSoftkneeFnc::secondIntegral (double x) const
{
    // At x = a only aCube6 remains, equal to x^3 / 6 there.
    if (x > a)
        return (x - a) * x * (a / 2.0) + TanhFnc::integral2 ((x - a) * invHPos) * hPos3 + aCube6;
    if (x < -b)
        return -((-x - b) * (-x) * (b / 2.0) + TanhFnc::integral2 ((-x - b) * invHNeg) * hNeg3
                 + bCube6);
    return x * x * x / 6.0;
}
} // namespace kesh::nonlinearFunctions
