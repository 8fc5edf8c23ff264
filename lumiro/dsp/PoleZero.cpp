/*
 * Holds filters as roots and converts them to coefficients only at the end. Analog sections are
 * reshaped by the pz transforms, made digital by bilinearSection, then expanded by
 * sectionCoefficients; toAnalogSections instead expands the analog form directly. On the analog
 * side an infinite real root means a missing factor, while the digital side expects finite roots.
 * The two pz root transforms leave gains alone, so gain normalisation belongs after them.
 */
#include "lumiro/dsp/PoleZero.h"

#include <algorithm>
#include <cmath>

namespace kesh
{
namespace
{
constexpr double inf = std::numeric_limits<double>::infinity();

// Swaps the two special cases: a missing root becomes one at the origin, and a root of either
// signed zero becomes +infinity.
double reciprocalRoot (double r)
{
    if (std::isinf (r))
        return 0.0;
    if (r == 0.0)
        return inf;
    return 1.0 / r;
}

std::complex<double> bilinearRoot (std::complex<double> s)
{
    return (1.0 + s) / (1.0 - s);
}
} // namespace

// Roots of -1 are their own reciprocals and land on 0 in bilinearSection, so this section stays an
// identity through both steps, with gain still 1.
PoleZeroSection PoleZeroSection::empty()
{
    return { RootPair::real (-1.0, -1.0), RootPair::real (-1.0, -1.0), 1.0 };
}

bool PoleZeroSection::isFirstOrder() const
{
    return ! poles.complex && ! zeros.complex && std::isinf (poles.second) && std::isinf (zeros.second);
}

bool PoleZeroSection::isCleared() const
{
    return gain == 1.0 && ! poles.complex && ! zeros.complex && poles.first == 0.0
        && poles.second == 0.0 && zeros.first == 0.0 && zeros.second == 0.0;
}

double analogMagnitudeSquared (const RootPair& r, double w)
{
    const double w2 = w * w;
    if (r.complex)
    {
        // Equals |(jw - first)^2 + second^2|^2 with its terms regrouped. For roots -1 +- j at w =
        // 0, a = 0 and b = -2 give 4, the square of P(0) = 2.
        const double a = r.first * r.first - r.second * r.second + w2;
        const double b = 2.0 * r.first * r.second;
        return a * a + b * b;
    }
    const double f1 = std::isinf (r.first) ? 1.0 : r.first * r.first + w2;
    const double f2 = std::isinf (r.second) ? 1.0 : r.second * r.second + w2;
    return f1 * f2;
}

double unitCircleMagnitudeSquared (const RootPair& r, double d)
{
    if (r.complex)
    {
        const double a = r.first, b = r.second;
        // Roots +- 0.5j at d = 2 (z = 1) give u = -1 and v = 0.75, so the result is 1.5625, the
        // square of P(1) = 1.25.
        const double u = (2.0 * a - d) * b;
        const double v = a * a - a * d - b * b + 1.0;
        return u * u + v * v;
    }
    return (r.first * r.first - r.first * d + 1.0) * (r.second * r.second - r.second * d + 1.0);
}

std::complex<double> evaluateRootPolynomial (const RootPair& r, double x, double y)
{
    if (r.complex)
    {
        const double xa = x - r.first;
        return { xa * xa - y * y + r.second * r.second, 2.0 * xa * y };
    }
    const double x1 = x - r.first, x2 = x - r.second;
    return { x1 * x2 - y * y, (x1 + x2) * y };
}

kxvl_sos_coeffs sectionCoefficients (const PoleZeroSection& s)
{
    auto poly = [] (const RootPair& r, double& c1, double& c2) {
        if (r.complex)
        {
            c1 = -2.0 * r.first;
            c2 = r.first * r.first + r.second * r.second;
        }
        else
        {
            c1 = -(r.first + r.second);
            c2 = r.first * r.second;
        }
    };
    kxvl_sos_coeffs c {};
    poly (s.poles, c.a1, c.a2);
    double z1 = 0.0, z2 = 0.0;
    poly (s.zeros, z1, z2);
    c.b0 = s.gain;
    c.b1 = s.gain * z1;
    c.b2 = s.gain * z2;
    return c;
}

bool isIdentitySection (const kxvl_sos_coeffs& c)
{
    const double diff = std::abs (c.b1 - c.a1) + std::abs (c.b0 - 1.0) + std::abs (c.b2 - c.a2);
    if (! (diff <= 1e-7)) // also rejects NaN
        return false;
    double e, f;
    const double disc = c.a1 * c.a1 - 4.0 * c.a2;
    if (disc >= 0.0)
    {
        const double q = std::sqrt (disc);
        e = 1.0 - std::abs (q + c.a1) / 2.0;
        f = 1.0 - std::abs (q - c.a1) / 2.0;
    }
    else
    {
        // A conjugate pair has radius sqrt(a2); a2 is positive here because disc is negative.
        e = f = 1.0 - std::sqrt (c.a2);
    }
    // The tolerance shrinks as poles near the unit circle, where a small mismatch rings longer. A
    // pair at radius 0.9 gives e = f = 0.1 and a limit of 1e-9.
    return e > 0.0 && f > 0.0 && diff <= 1e-7 * e * f;
}

PoleZeroSection bilinearSection (const PoleZeroSection& a)
{
    // Mapping four roots at 0 would make both gain products 0 and the gain 0 / 0.
    if (a.isCleared())
        return a;

    PoleZeroSection d;
    d.poles.complex = a.poles.complex;
    d.zeros.complex = a.zeros.complex;
    double numerator = 1.0;   // R: |1 - z_p|^2 products and |s_z|^2 products
    double denominator = 1.0; // T: |s_p|^2 products and |1 - z_z|^2 products

    auto mapPair = [] (const RootPair& in, RootPair& out, bool firstOrder, double& sFactor,
                       double& zFactor, bool isZero) {
        if (in.complex)
        {
            const std::complex<double> s (in.first, in.second);
            const std::complex<double> z = bilinearRoot (s);
            out.first = z.real();
            out.second = std::abs (z.imag());
            // std::norm is already |s|^2 for one root; squaring it covers both roots of the pair.
            sFactor *= std::norm (s) * std::norm (s);
            zFactor *= std::norm (1.0 - z) * std::norm (1.0 - z);
            return;
        }
        const double roots[2] = { in.first, in.second };
        double mapped[2];
        for (int k = 0; k < 2; ++k)
        {
            const double r = roots[k];
            // Must precede the infinity test, which would send this infinite root to -1 and put a
            // pole on the unit circle.
            if (k == 1 && firstOrder)
            {
                mapped[k] = 0.0; // the first-order section's extra digital root, cancels
                continue;
            }
            if (std::isinf (r))
            {
                mapped[k] = -1.0;
                zFactor *= 4.0; // |1 - (-1)|^2
                continue;
            }
            const double z = (1.0 + r) / (1.0 - r);
            mapped[k] = z;
            // As r nears 0, z nears 1 and both squared factors vanish together, so a fixed factor
            // avoids 0 / 0 in the gain.
            if (isZero && std::abs (r) < 1e-9)
            {
                sFactor *= 0.025330295910584444; // 1 / (4 pi^2)
                continue;
            }
            sFactor *= r * r;
            zFactor *= (1.0 - z) * (1.0 - z);
        }
        out.first = mapped[0];
        out.second = mapped[1];
    };

    const bool firstOrder = a.isFirstOrder();
    double poleS = 1.0, poleZ = 1.0, zeroS = 1.0, zeroZ = 1.0;
    mapPair (a.poles, d.poles, firstOrder, poleS, poleZ, false);
    mapPair (a.zeros, d.zeros, firstOrder, zeroS, zeroZ, true);
    numerator = poleZ * zeroS;
    denominator = poleS * zeroZ;
    // A single pole at -1 with no zeros maps to a pole at 0 and a zero at -1. Numerator 1 over
    // denominator 4 gives gain 0.5, and 0.5 (1 + z^-1) is 1 at z = 1, like 1 / (s + 1) at s = 0.
    d.gain = a.gain * std::sqrt (numerator / denominator);
    return d;
}

namespace pz
{
void normaliseGainAt (PoleZeroSection* sections, int order, double w, double target)
{
    if (order <= 0)
        return;
    // Odd orders round up because a first-order section takes a whole slot. Order 3 with target
    // 0.25 gives two sections of magnitude 0.5 each; earlier gains are overwritten.
    const int count = (order + 1) / 2;
    const double g = std::pow (target, 1.0 / count);
    for (int i = 0; i < count; ++i)
    {
        const double p2 = analogMagnitudeSquared (sections[i].poles, w);
        const double z2 = analogMagnitudeSquared (sections[i].zeros, w);
        sections[i].gain = g / std::sqrt (z2 / p2);
    }
}

void normaliseDigitalGainAt (PoleZeroSection* sections, int count, double f, double target)
{
    if (count <= 0)
        return;
    const double g = std::pow (target, 1.0 / count);
    const double d = 2.0 * std::cos (2.0 * M_PI * f);
    for (int i = 0; i < count; ++i)
    {
        const double p2 = unitCircleMagnitudeSquared (sections[i].poles, d);
        const double z2 = unitCircleMagnitudeSquared (sections[i].zeros, d);
        sections[i].gain = g / std::sqrt (z2 / p2);
    }
}

std::complex<double> evaluateDigitalAt (const PoleZeroSection* sections, int count, double x,
                                        double y)
{
    std::complex<double> num (1.0, 0.0), den (1.0, 0.0);
    double gain = 1.0;
    for (int i = 0; i < count; ++i)
    {
        num *= evaluateRootPolynomial (sections[i].zeros, x, y);
        den *= evaluateRootPolynomial (sections[i].poles, x, y);
        gain *= sections[i].gain;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double dr = den.real(), di = den.imag();
    if (dr == 0.0 && di == 0.0)
        return { 0.0, 0.0 };
    if (! std::isfinite (dr) || ! std::isfinite (di))
        return { nan, nan };
    // Smith's division, scaled by the larger part of the denominator.
    double re, im;
    if (std::abs (dr) >= std::abs (di))
    {
        const double r = di / dr;
        const double s = dr + di * r;
        if (! std::isfinite (s) || s == 0.0)
            return { nan, nan };
        re = (num.real() + num.imag() * r) / s;
        im = (num.imag() - num.real() * r) / s;
    }
    else
    {
        // Dividing by the larger part keeps |r| at most 1 and avoids squaring the denominator. For
        // 1 / (3 + 4j), r = 0.75 and s = 6.25 give 0.12 - 0.16j.
        const double r = dr / di;
        const double s = di + dr * r;
        if (! std::isfinite (s) || s == 0.0)
            return { nan, nan };
        re = (num.real() * r + num.imag()) / s;
        im = (num.imag() * r - num.real()) / s;
    }
    return { gain * re, gain * im };
}

void invertForHighPass (PoleZeroSection* sections, int order)
{
    const int count = (order + 1) / 2;
    for (int i = 0; i < count; ++i)
    {
        PoleZeroSection& s = sections[i];
        // The infinite second roots must stay infinite; inverting them would add a pole and a zero
        // at s = 0. If the first zero is infinite too, it moves to 0 and blocks DC.
        if (! s.poles.complex && ! s.zeros.complex && std::isinf (s.poles.second)
            && std::isinf (s.zeros.second))
        {
            s.poles.first = reciprocalRoot (s.poles.first);
            s.zeros.first = reciprocalRoot (s.zeros.first);
            continue;
        }
        auto invertPair = [] (RootPair& r, bool zeroRules) {
            if (r.complex)
            {
                // 1 / (a + jb) is (a - jb) / m and the pair holds both signs, so second stays
                // non-negative: -0.5 +- 0.5j has m = 0.5 and becomes -1 +- 1j.
                const double m = r.first * r.first + r.second * r.second;
                r.first /= m;
                r.second /= m;
            }
            else if (zeroRules)
            {
                r.first = reciprocalRoot (r.first);
                r.second = reciprocalRoot (r.second);
            }
            else
            {
                r.first = 1.0 / r.first;
                r.second = 1.0 / r.second;
            }
        };
        invertPair (s.poles, false);
        invertPair (s.zeros, true);
    }
}

void lowPassToBandPass (PoleZeroSection* sections, int order, double wc, double wlo)
{
    if (order != 1)
        return; // only first-order prototypes are transformed
    PoleZeroSection& s = sections[0];
    // wc is the geometric mean of the band edges, so wc^2 / wlo is the upper edge and half is half
    // the bandwidth. With wc = 0.2 and wlo = 0.1 the upper edge is 0.4 and half is 0.15.
    const double half = (wc * wc / wlo - wlo) / 2.0;
    const double wc2 = wc * wc;

    const double p = s.poles.first * half;
    // The new poles solve s^2 - 2 p s + wc^2 = 0. With the numbers above and a pole at -1, p =
    // -0.15 and h = -0.0175, giving about -0.15 +- 0.132j, whose squared radius is wc^2 = 0.04.
    const double h = p * p - wc2;
    if (h >= 0.0)
        s.poles = RootPair::real (p + std::sqrt (h), p - std::sqrt (h));
    else
        s.poles = RootPair::pair (p, std::sqrt (-h));

    if (s.zeros.complex || std::isinf (s.zeros.first))
    {
        s.zeros = RootPair::real (0.0, inf); // a single zero at s = 0
    }
    else
    {
        const double z = s.zeros.first * half;
        const double m = z * z - wc2;
        if (m >= 0.0)
            s.zeros = RootPair::real (z + std::sqrt (m), z - std::sqrt (m));
        else
            s.zeros = RootPair::pair (z, std::sqrt (-m));
    }
}

// out needs room for (order + 1) / 2 entries. Coefficients run in ascending powers of s.
int toAnalogSections (const PoleZeroSection* sections, int order, kxvl_analog_section* out)
{
    const int count = (order + 1) / 2;
    auto poly = [] (const RootPair& r, double& c0, double& c1, double& c2) {
        if (r.complex)
        {
            c0 = r.first * r.first + r.second * r.second;
            c1 = -2.0 * r.first;
            c2 = 1.0;
            return;
        }
        const bool inf1 = std::isinf (r.first), inf2 = std::isinf (r.second);
        if (! inf1 && ! inf2)
        {
            c0 = r.first * r.second;
            c1 = -(r.first + r.second);
            c2 = 1.0;
        }
        else if (inf1 && inf2)
        {
            c0 = 1.0;
            c1 = 0.0;
            c2 = 0.0;
        }
        else
        {
            // One finite root leaves the factor s - r, so a root of -0.3 gives c0 = 0.3 and c1 =
            // 1.
            c0 = -(inf1 ? r.second : r.first);
            c1 = 1.0;
            c2 = 0.0;
        }
    };
    for (int i = 0; i < count; ++i)
    {
        const PoleZeroSection& s = sections[i];
        kxvl_analog_section& o = out[i];
        // Expanding four roots at 0 would give s^2 / s^2, which is 0 / 0 at s = 0.
        if (s.isCleared())
        {
            o = { 1.0, 0.0, 0.0, 1.0, 0.0, 0.0 };
            continue;
        }
        poly (s.poles, o.a0, o.a1, o.a2);
        poly (s.zeros, o.b0, o.b1, o.b2);
        o.b0 *= s.gain;
        o.b1 *= s.gain;
        o.b2 *= s.gain;
    }
    return count;
}
} // namespace pz
} // namespace kesh
