/*
 * Designs the digital sections of a band splitter and solves biquads from squared-magnitude
 * parameters. Each splitter frequency is clamped, warped to d = tan(pi f) and turned into
 * low-pass, high-pass and all-pass sections built on the same pole position, which lets the bands
 * add up to an all-pass. The biquad solver is independent of that path and handles two sections
 * per call, in real arithmetic when the radicands allow it.
 */
#include "lumiro/dsp/Crossover.h"

#include <cmath>
#include <complex>

namespace kesh
{
namespace
{
constexpr double inf = std::numeric_limits<double>::infinity();

PoleZeroSection crossoverLowPassAnalog (double d)
{
    return { RootPair::real (-d, -d), RootPair::none(), 1.0 };
}
} // namespace

double clampCrossoverFrequency (double f)
{
    // NaN and +infinity give 0.49, -infinity gives 1e-5. The upper limit keeps tan(pi f) away from
    // its pole at f = 0.5.
    if (! std::isfinite (f))
        return std::isnan (f) || f > 0 ? 0.49 : 1e-5;
    return std::min (std::max (f, 1e-5), 0.49);
}

void designCrossoverSections (float f, PoleZeroList<1>& lowPass, PoleZeroList<1>& negatedLowPass,
                              PoleZeroList<1>& allPass)
{
    const double fc = clampCrossoverFrequency (f);
    double d = std::tan (M_PI * fc);
    if (d == 1.0) // the all-pass zero (1 + d) / (1 - d) must stay finite
        d = std::nextafter (1.0, 0.0);

    lowPass.sections[0] = bilinearSection (crossoverLowPassAnalog (d));
    lowPass.count = 1;
    lowPass.normaliseDigitalGainAt (0.0, 1.0);

    negatedLowPass.sections[0] = bilinearSection (crossoverLowPassAnalog (d));
    negatedLowPass.count = 1;
    negatedLowPass.normaliseDigitalGainAt (fc, 0.5);
    negatedLowPass.sections[0].gain = -negatedLowPass.sections[0].gain;

    const PoleZeroSection a { RootPair::single (-d), RootPair::single (d), 1.0 };
    allPass.sections[0] = bilinearSection (a);
    allPass.count = 1;
    PoleZeroSection& s = allPass.sections[0];
    // Pole -d and zero +d mirror each other, so the magnitude is the same at every frequency and
    // matching it at one point fixes the gain. The root leaves the sign open; the test at z = 1
    // settles it.
    s.gain = 1.0 / std::sqrt (unitCircleMagnitudeSquared (s.zeros, 2.0)
                              / unitCircleMagnitudeSquared (s.poles, 2.0));
    if (allPass.evaluateDigitalAt (1.0, 0.0).real() < 0.0)
        s.gain = -s.gain;
}

void designCrossoverHighPass (float f, PoleZeroList<1>& highPass)
{
    // Bilinear image of -s^2 / (s + d)^2: the double pole of the low-pass, a double zero at
    // z = 1, gain -1 / (1 + d)^2 (value -1 at Nyquist).
    const double fc = clampCrossoverFrequency (f);
    const double d = std::tan (M_PI * fc);
    // For f = 0.25, d = 1 puts both poles at 0 with gain -1/4; at z = -1 the double zero
    // contributes 4, giving -1.
    const double p = (1.0 - d) / (1.0 + d);
    highPass.sections[0] = { RootPair::real (p, p), RootPair::real (1.0, 1.0),
                             -1.0 / ((1.0 + d) * (1.0 + d)) };
    highPass.count = 1;
}

void designBandSplit (float lo, float hi, PoleZeroList<2>& low, PoleZeroList<2>& band,
                      PoleZeroList<2>& high)
{
    PoleZeroList<1> lpLo, negLo, apLo, hpLo, lpHi, negHi, apHi, hpHi;
    designCrossoverSections (lo, lpLo, negLo, apLo);
    designCrossoverSections (hi, lpHi, negHi, apHi);
    designCrossoverHighPass (lo, hpLo);
    designCrossoverHighPass (hi, hpHi);

    // The low band never passes the upper crossover, so it takes that crossover's all-pass
    // instead. Band and high then sum to highPass(lo) * allPass(hi), and adding low leaves
    // allPass(lo) * allPass(hi).
    low.sections[0] = lpLo.sections[0];
    low.sections[1] = apHi.sections[0];
    band.sections[0] = hpLo.sections[0];
    band.sections[1] = lpHi.sections[0];
    high.sections[0] = hpLo.sections[0];
    high.sections[1] = hpHi.sections[0];
    low.count = band.count = high.count = 2;
}

MagnitudeTerms magnitudeMatchTerms (const double x[2])
{
    MagnitudeTerms t;
    for (int i = 0; i < 2; ++i)
    {
        t.phi0[i] = 0.5 * x[i] + 0.5;
        t.phi1[i] = 0.5 - 0.5 * x[i];
        t.phi2[i] = 4.0 * t.phi0[i] * t.phi1[i];
    }
    return t;
}

MagnitudeTerms magnitudeMatchTermsAtQuarter()
{
    return { { 0.5, 0.5 }, { 0.5, 0.5 }, { 1.0, 1.0 } };
}

namespace
{
bool needsComplex (double B0, double B1, double B2, double A1, double A2)
{
    // These signs are tested first because the square roots below need them non-negative; the last
    // line tests the two remaining radicands of solveReal.
    if (B0 < 0.0 || B1 < 0.0 || A1 < 0.0)
        return true;
    const double t = (std::sqrt (B1) + std::sqrt (B0)) / 2.0;
    const double e = (1.0 + std::sqrt (A1)) / 2.0;
    return t * t + B2 < 0.0 || e * e + A2 < 0.0;
}

kxvl_sos_coeffs solveReal (double B0, double B1, double B2, double A1, double A2)
{
    const double d = std::sqrt (A1);
    const double e = (1.0 + d) / 2.0;
    // r is the leading denominator coefficient before scaling, and g makes the biquad monic.
    // Writing a2 as -A2 / r equals e - sqrt(e^2 + A2) without the cancelling subtraction; b2 uses
    // u the same way. With B0 = B1 = A1 = 1 and B2 = A2 = 0, r = u = 2 and the result is the
    // identity {0, 0, 1, 0, 0}.
    const double r = e + std::sqrt (e * e + A2);
    const double g = 1.0 / r;
    const double m = std::sqrt (B1), o = std::sqrt (B0);
    const double t = (m + o) / 2.0;
    const double u = t + std::sqrt (t * t + B2);
    return { (1.0 - d) * g, (-A2 / r) * g, g * u, (o - m) * g, (-B2 / u) * g };
}

// Principal square root of a complex value; a negative real value gives j sqrt(|v|).
std::complex<double> principalSqrt (std::complex<double> w)
{
    const double m = std::abs (w);
    const double re = std::sqrt ((m + w.real()) / 2.0);
    const double im = std::copysign (std::sqrt ((m - w.real()) / 2.0), w.imag());
    return { re, im };
}

kxvl_sos_coeffs solveComplex (double B0, double B1, double B2, double A1, double A2)
{
    using C = std::complex<double>;
    const C d = principalSqrt (C (A1, 0.0));
    const C e = (1.0 + d) / 2.0;
    const C r = e + principalSqrt (e * e + A2);
    const C g = 1.0 / r;
    const C m = principalSqrt (C (B1, 0.0)), o = principalSqrt (C (B0, 0.0));
    const C t = (m + o) / 2.0;
    const C u = t + principalSqrt (t * t + B2);
    return { ((1.0 - d) * g).real(), ((-A2 / r) * g).real(), (g * u).real(), ((o - m) * g).real(),
             ((-B2 / u) * g).real() };
}
} // namespace

void biquadFromMagnitudeTerms (const MagnitudeParameters& p, kxvl_sos_coeffs out[2])
{
    // One negative radicand in either section sends both through the complex solver, so a pair
    // always takes the same path.
    const bool complexPath = needsComplex (p.B0[0], p.B1[0], p.B2[0], p.A1[0], p.A2[0])
                          || needsComplex (p.B0[1], p.B1[1], p.B2[1], p.A1[1], p.A2[1]);
    for (int i = 0; i < 2; ++i)
        out[i] = complexPath ? solveComplex (p.B0[i], p.B1[i], p.B2[i], p.A1[i], p.A2[i])
                             : solveReal (p.B0[i], p.B1[i], p.B2[i], p.A1[i], p.A2[i]);
}
} // namespace kesh
