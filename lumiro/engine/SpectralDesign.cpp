/*
 * Turns one moment's filter settings into a digital pole/zero cascade. designSpectralSections
 * divides the frequencies by the sample rate and fills an analog list through two cut designers
 * and peakingSection. toDigitalSections maps that list pair by pair with matchedSection, measures
 * the remaining error with magnitudeRatio and fills the correction slots from designCorrections.
 * Two caches survive between calls, each designer's prototype and the analog source inside the
 * digital list, so reuse depends on sections keeping their positions.
 */
#include "lumiro/engine/SpectralDesign.h"

#include "lumiro/dsp/Crossover.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kesh
{
bool SpectralSettings::operator== (const SpectralSettings& o) const
{
    return highCutFreq == o.highCutFreq && highCutPoles == o.highCutPoles
        && lowCutFreq == o.lowCutFreq && lowCutPoles == o.lowCutPoles && peqAFreq == o.peqAFreq
        && peqAGain == o.peqAGain && peqABandwidth == o.peqABandwidth && peqBFreq == o.peqBFreq
        && peqBGain == o.peqBGain && peqBBandwidth == o.peqBBandwidth;
}

namespace spectral
{
namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double originFactor = 0.025330295910584444; // 1 / (2 pi)^2

// The match points of the corrections: cos(2 pi f) for f = 0.25, 0.42 and 1/3, and the index
// of each in the ratio rows (0.5, 0.42, 1/3, 0.25).
constexpr double matchCos[3] = { 0.0, -0.87630668, -0.5 };
constexpr int matchRatioIndex[3] = { 3, 1, 2 };
constexpr double ratioFrequencies[4] = { 0.5, 0.42, 1.0 / 3.0, 0.25 };

// Maps the roots of one pair; sFactor and zFactor collect the squared magnitudes of the analog
// roots at s = 0 and of the digital ones at z = 1.
void mapRoots (const RootPair& in, RootPair& out, bool isZero, double& sFactor, double& zFactor)
{
    if (in.complex)
    {
        double re = in.first, im = std::abs (in.second);
        const double norm = re * re + im * im;
        // Beyond Nyquist the frequency is pinned to 0.5 while the distance from the origin is
        // kept: -0.3 +- 0.6i has norm 0.45 and becomes -0.447 +- 0.5i. Otherwise the angle would
        // wrap round to a lower frequency.
        if (im > 0.5)
        {
            re = -std::sqrt (std::max (norm - 0.25, 0.0));
            im = 0.5;
        }
        const double r = std::exp (twoPi * re);
        const std::complex<double> z (r * std::cos (twoPi * im), r * std::sin (twoPi * im));
        out = RootPair::pair (z.real(), std::abs (z.imag()));
        sFactor *= norm * norm;
        const double d = std::norm (1.0 - z);
        zFactor *= d * d;
        return;
    }
    const double roots[2] = { in.first, in.second };
    double mapped[2];
    for (int k = 0; k < 2; ++k)
    {
        const double s = roots[k];
        // An infinite root contributes 1 to both factors and so leaves the gain alone. A finite
        // root this far left also lands on z = 0, where (1 - z)^2 is 1, but its s^2 still counts.
        if (std::isinf (s) || std::isnan (s) || twoPi * s < -700.0)
        {
            mapped[k] = 0.0;
            if (! std::isinf (s) && ! std::isnan (s))
                sFactor *= s * s;
            continue;
        }
        const double z = std::exp (twoPi * s);
        mapped[k] = z;
        // A zero at the origin maps to z = 1, which would make both factors 0. Near it 1 - exp(2
        // pi s) is about -2 pi s, so s^2 / (1 - z)^2 tends to 1 / (2 pi)^2.
        if (isZero && std::abs (s) < 1e-9)
        {
            sFactor *= originFactor; // matched in slope, not in value
            continue;
        }
        sFactor *= s * s;
        zFactor *= (1.0 - z) * (1.0 - z);
    }
    out = RootPair::real (mapped[0], mapped[1]);
}

// Roots of z^2 + c1 z + c2: c1 = -1 and c2 = 0.5 give disc = -1 and the pair 0.5 +- 0.5i, while c2
// = 0.21 gives the real roots 0.7 and 0.3.
void quadraticRoots (double c1, double c2, RootPair& out)
{
    const double disc = c1 * c1 - 4.0 * c2;
    if (disc < 0.0)
        out = RootPair::pair (-0.5 * c1, 0.5 * std::sqrt (-disc));
    else
    {
        const double q = std::sqrt (disc);
        out = RootPair::real (0.5 * (-c1 + q), 0.5 * (-c1 - q));
    }
}

// Only real parts move. A zero on the old pole takes the full step, one 0.03 away takes half and
// distant ones almost none, so a zero that nearly cancelled the pole stays close to it.
void moveZerosAfterPole (RootPair& zeros, double oldRe, double oldIm, double newRe)
{
    const double delta = 0.0009 * (newRe - oldRe);
    auto shift = [&] (double zr, double zi) {
        const double d2 = (zr - oldRe) * (zr - oldRe) + (zi - oldIm) * (zi - oldIm);
        return delta / (d2 + 0.0009);
    };
    if (zeros.complex)
    {
        zeros.first += shift (zeros.first, zeros.second);
        return;
    }
    if (std::isfinite (zeros.first))
        zeros.first += shift (zeros.first, 0.0);
    if (std::isfinite (zeros.second))
        zeros.second += shift (zeros.second, 0.0);
}

// Keeps the poles inside radius 0.999, nudging the zeros along with every pole moved.
void stabilise (PoleZeroSection& s)
{
    if (s.poles.complex)
    {
        const double re = s.poles.first, im = s.poles.second;
        const double r2 = re * re + im * im;
        // 0.998001 is 0.999 squared. Scaling both parts keeps the pole's angle, hence its
        // frequency: 0.6 +- 0.8i becomes 0.5994 +- 0.7992i.
        if (r2 > 0.998001)
        {
            const double scale = 0.999 / std::sqrt (r2);
            s.poles.first = re * scale;
            s.poles.second = im * scale;
            moveZerosAfterPole (s.zeros, re, im, s.poles.first);
        }
        return;
    }
    for (double* p : { &s.poles.first, &s.poles.second })
    {
        if (std::abs (*p) > 0.999)
        {
            const double old = *p;
            *p = std::copysign (0.999, old);
            moveZerosAfterPole (s.zeros, old, 0.0, *p);
        }
    }
}

// Solves M x = b for a 3x3 system by Cramer's rule and one step of iterative refinement;
// false for a zero (or non-finite) determinant.
bool solve3 (const double m[3][3], const double b[3], double x[3])
{
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    if (det == 0.0 || ! std::isfinite (det))
        return false;
    const double inv[3][3] = {
        { c00 / det, (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det, (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det },
        { c01 / det, (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det, (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det },
        { c02 / det, (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det, (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det },
    };
    for (int i = 0; i < 3; ++i)
        x[i] = inv[i][0] * b[0] + inv[i][1] * b[1] + inv[i][2] * b[2];
    double r[3];
    for (int i = 0; i < 3; ++i)
        r[i] = b[i] - (m[i][0] * x[0] + m[i][1] * x[1] + m[i][2] * x[2]);
    for (int i = 0; i < 3; ++i)
        x[i] += inv[i][0] * r[0] + inv[i][1] * r[1] + inv[i][2] * r[2];
    return std::isfinite (x[0]) && std::isfinite (x[1]) && std::isfinite (x[2]);
}

// Unlike ==, this tells 0.0 from -0.0 and lets identical NaNs match, so an unchanged section is
// recognised whatever it holds.
bool sameBits (double a, double b)
{
    uint64_t x, y;
    std::memcpy (&x, &a, sizeof x);
    std::memcpy (&y, &b, sizeof y);
    return x == y;
}

bool sameSection (const PoleZeroSection& a, const PoleZeroSection& b)
{
    return a.poles.complex == b.poles.complex && a.zeros.complex == b.zeros.complex
        && sameBits (a.poles.first, b.poles.first) && sameBits (a.poles.second, b.poles.second)
        && sameBits (a.zeros.first, b.zeros.first) && sameBits (a.zeros.second, b.zeros.second)
        && sameBits (a.gain, b.gain);
}
} // namespace

void scaleRoots (RootPair& r, double f)
{
    r.first *= f;
    r.second *= f;
}

// 0 gives 10 Hz, 0.5 gives 500 Hz and 1 gives 25000 Hz.
float frequencyOf (float v)
{
    return 10.0f * std::pow (2500.0f, v);
}

float poleCountOf (float v)
{
    float n = 6.6936293f * v * v * v + 3.3063726f * v;
    // NaN has to be caught here, because the std::max and std::min below would pass it through.
    if (! (n == n))
        return 0.0f;
    const float r = std::round (n);
    if (std::abs (n - r) <= 0.001f)
        n = r;
    return std::min (std::max (n, 0.0f), 10.0f);
}

double bandwidthOctavesOf (double v)
{
    v = std::min (std::max (std::isnan (v) ? 0.0 : v, 0.0), 1.0);
    return 0.02 + 7.98 * std::pow (v, 2.5);
}

PoleZeroSection peakingSection (double centre, double gainDb, double bandwidthOctaves)
{
    PoleZeroList<1> list;
    // The prototype (s + 1/k) / (s + k) has gain 1/k^2 = 10^(gainDb/20) at 0 and 1 at infinity;
    // the band-pass step then moves 0 to the centre. For +6 dB the pole is -0.708 and the zero
    // -1.41. From 200 dB up k is 0, which sends the zero to infinity.
    const double k = gainDb >= 200.0 ? 0.0 : std::sqrt (std::pow (10.0, -gainDb / 20.0));
    list.sections[0].poles = RootPair::single (-k);
    list.sections[0].zeros = RootPair::single (k > 0.0 ? -1.0 / k : -RootPair::infinity());
    list.sections[0].gain = 1.0;
    list.count = 1;
    list.lowPassToBandPass (centre, centre * std::pow (2.0, -bandwidthOctaves / 2.0));
    list.normaliseGainAt (centre, gainDb <= -200.0 ? 0.0 : std::pow (10.0, gainDb / 20.0));
    return list.sections[0];
}

PoleZeroSection matchedSection (const PoleZeroSection& analog)
{
    if (analog.isCleared())
        return analog;
    PoleZeroSection d;
    double poleS = 1.0, poleZ = 1.0, zeroS = 1.0, zeroZ = 1.0;
    mapRoots (analog.poles, d.poles, false, poleS, poleZ);
    mapRoots (analog.zeros, d.zeros, true, zeroS, zeroZ);
    // |H_a(0)|^2 = g^2 zeroS / poleS must equal |H_d(1)|^2 = g_d^2 zeroZ / poleZ.
    const double ratio = (zeroS * poleZ) / (poleS * zeroZ);
    // A lone pole at -0.1 maps to z = 0.5335, so poleS = 0.01, poleZ = 0.2176 and the gain is
    // multiplied by sqrt(21.76) = 4.665.
    d.gain = analog.gain * std::sqrt (ratio);
    // A pole exactly at the origin makes the ratio 0/0; the analog gain is then kept.
    if (! std::isfinite (d.gain))
        d.gain = analog.gain;
    return d;
}

double magnitudeRatio (const PoleZeroSection& analog, const PoleZeroSection& digital, double f)
{
    // Step 0 is f itself, so the frequency shifts only where the quotient is infinite or NaN, as
    // with a digital zero lying exactly at f.
    for (int step = 0; step <= 100; ++step)
    {
        const double fa = f - 0.0001 * step;
        const double a = analog.gain * analog.gain * analogMagnitudeSquared (analog.zeros, fa)
                       / analogMagnitudeSquared (analog.poles, fa);
        const double d2 = 2.0 * std::cos (twoPi * fa);
        const double d = digital.gain * digital.gain * unitCircleMagnitudeSquared (digital.zeros, d2)
                       / unitCircleMagnitudeSquared (digital.poles, d2);
        const double r = a / d;
        if (std::isfinite (r))
            return r;
    }
    return 1.0;
}

bool needsCorrection (double r)
{
    // The ratio is of squared magnitudes, so the limits are 10^(+-0.01/10). The negated range test
    // makes NaN count as needing a correction.
    return ! (r >= 0.9977000638225533 && r <= 1.0023052380778996);
}

void designCorrections (const double ratio[2][4], int count, PoleZeroSection out[2])
{
    MagnitudeParameters p {};
    for (int k = 0; k < 2; ++k)
    {
        // The identity's parameters for an unused second slot or an unsolvable system.
        p.B0[k] = 1.0;
        p.B1[k] = 1.0;
        p.B2[k] = 0.0;
        p.A1[k] = 1.0;
        p.A2[k] = 0.0;
        if (k >= count)
            continue;
        const double d = ratio[k][0];
        double m[3][3], b[3], x[3];
        for (int i = 0; i < 3; ++i)
        {
            const double c = matchCos[i];
            // The squared magnitude is (phi0 + B1 phi1 + B2 phi2) / (phi0 + A1 phi1 + A2 phi2). At
            // 0 Hz only phi0 remains, giving 1; at Nyquist only phi1, so B1 = d * A1. Setting the
            // quotient to r yields one row in the unknowns A1, B2, A2. With c = 0, d = 0.5 and r =
            // 0.8 the row is -0.15, 1, -0.8 and b is -0.1.
            const double phi0 = 0.5 + 0.5 * c, phi1 = 0.5 - 0.5 * c, phi2 = 1.0 - c * c;
            const double r = ratio[k][matchRatioIndex[i]];
            m[i][0] = (d - r) * phi1;
            m[i][1] = phi2;
            m[i][2] = -r * phi2;
            b[i] = (r - 1.0) * phi0;
        }
        if (! solve3 (m, b, x))
            x[0] = x[1] = x[2] = 0.0;
        p.B1[k] = d * x[0];
        p.B2[k] = x[1];
        p.A1[k] = x[0];
        p.A2[k] = x[2];
    }

    kxvl_sos_coeffs c[2];
    biquadFromMagnitudeTerms (p, c);
    for (int k = 0; k < count; ++k)
    {
        PoleZeroSection& s = out[k];
        s = PoleZeroSection {};
        // The numerator is divided by b0 below, so b0 must not vanish. The negated test also
        // catches NaN, and one non-finite coefficient makes the whole sum non-finite.
        if (! (std::abs (c[k].b0) > 1e-300) || ! std::isfinite (c[k].b0 + c[k].b1 + c[k].b2 + c[k].a1 + c[k].a2))
            continue; // no usable correction: the slot stays the identity
        quadraticRoots (c[k].a1, c[k].a2, s.poles);
        quadraticRoots (c[k].b1 / c[k].b0, c[k].b2 / c[k].b0, s.zeros);
        // The numerator's leading coefficient is the section's gain: with it the correction
        // has exactly the squared magnitudes it was solved for (1 at 0 Hz included).
        s.gain = c[k].b0;
        stabilise (s);
    }
}

void toDigitalSections (const AnalogSectionList& analog, DigitalSectionList& digital)
{
    const int n = std::min (std::max (analog.count, 0), AnalogSectionList::capacity);
    // A pair's slots depend on that pair alone (the corrections of a pair are solved together)
    // and always sit at twice its analog index.
    const int known = std::min (digital.sourceCount, digital.count / 2);
    // Only the count restarts; the old slots stay in place so that a reused pair can simply be
    // stepped over.
    digital.count = 0;
    for (int i = 0; i < n; i += 2)
    {
        const int pairCount = std::min (2, n - i);
        // A full pair is stored as two converted sections then two corrections, a lone last
        // section as one of each. A lone one is therefore reused only if it was also last before:
        // going from 4 sections to 3 redesigns the third even when it is unchanged.
        if (i + pairCount <= known && (pairCount == 2 || i + 1 == known)
            && sameSection (analog.sections[i], digital.source[i])
            && (pairCount == 1 || sameSection (analog.sections[i + 1], digital.source[i + 1])))
        {
            digital.count += 2 * pairCount;
            continue;
        }
        PoleZeroSection converted[2], corrections[2];
        double ratio[2][4];
        int needing[2], needCount = 0;
        for (int k = 0; k < pairCount; ++k)
        {
            const PoleZeroSection& a = analog.sections[i + k];
            converted[k] = matchedSection (a);
            ratio[k][0] = magnitudeRatio (a, converted[k], ratioFrequencies[0]);
            ratio[k][1] = magnitudeRatio (a, converted[k], ratioFrequencies[1]);
            if (needsCorrection (ratio[k][0]))
            {
                ratio[k][2] = magnitudeRatio (a, converted[k], ratioFrequencies[2]);
                ratio[k][3] = magnitudeRatio (a, converted[k], ratioFrequencies[3]);
                needing[needCount++] = k;
            }
        }
        if (needCount > 0)
        {
            // Packs the failing sections to the front, since designCorrections fills from 0. If
            // only the second fails, needing[0] is 1, its ratios go to rows[0] and designed[0]
            // returns to corrections[1].
            double rows[2][4];
            for (int j = 0; j < needCount; ++j)
                std::copy (ratio[needing[j]], ratio[needing[j]] + 4, rows[j]);
            PoleZeroSection designed[2];
            designCorrections (rows, needCount, designed);
            for (int j = 0; j < needCount; ++j)
                corrections[needing[j]] = designed[j];
        }
        for (int k = 0; k < pairCount; ++k)
            digital.sections[digital.count++] = converted[k];
        for (int k = 0; k < pairCount; ++k)
            digital.sections[digital.count++] = corrections[k];
    }
    // Stored after the loop, which still compares against the previous source.
    std::copy (analog.sections, analog.sections + n, digital.source);
    digital.sourceCount = n;
}
} // namespace spectral

void CutFilterDesigner::append (AnalogSectionList& list, double poles, double frequency,
                                bool highPass, double spanOctaves)
{
    constexpr int sections = 7;
    if (list.count + sections > AnalogSectionList::capacity)
        return;
    // The negated tests also catch NaN. The empty sections hold the later filters in their places,
    // so those pairs can still be reused.
    if (! (poles > 0.0) || ! (frequency > 0.0) || ! std::isfinite (frequency))
    {
        for (int i = 0; i < sections; ++i)
            list.sections[list.count++] = PoleZeroSection::empty();
        return;
    }
    // Frequency is not part of the key: it is applied to a copy below, so a sweep with constant
    // poles and span only rescales the roots.
    if (poles != designedPoles || spanOctaves != designedSpan)
    {
        designFractionalLowPass (prototype, poles, spanOctaves);
        designedPoles = poles;
        designedSpan = spanOctaves;
    }
    PoleZeroList<7> design = prototype;
    if (highPass)
        design.invertForHighPass();
    const int inUse = design.analogSectionsInUse();
    for (int i = 0; i < inUse; ++i)
    {
        spectral::scaleRoots (design.sections[i].poles, frequency);
        spectral::scaleRoots (design.sections[i].zeros, frequency);
    }
    // Scaling the roots changes the gain, so it is set again in the pass band: at 0 for a
    // low-pass, and for a high-pass at 1e6 cycles per sample, far above Nyquist at 0.5.
    design.normaliseGainAt (highPass ? 1e6 : 0.0, 1.0);
    for (int i = 0; i < sections; ++i)
        list.sections[list.count++] = i < inUse ? design.sections[i] : PoleZeroSection::empty();
}

void designSpectralSections (const SpectralSettings& s, double sampleRate, bool peqAEnabled,
                             bool peqBEnabled, CutFilterDesigner& highCut,
                             CutFilterDesigner& lowCut, AnalogSectionList& out)
{
    const double x = 1.0 / std::max (sampleRate, 1.0);
    out.count = 0;
    // The cuts fill indices 0-6 and 7-13, so the pair 6/7 holds one section of each and is redone
    // when either of them changes.
    highCut.append (out, s.highCutPoles, s.highCutFreq * x, false, 13.0);
    // 40 Hz gives log2(8) = 3 octaves. This span follows the frequency, so moving the low cut also
    // rebuilds its prototype; the 1e-3 Hz floor keeps the logarithm finite at 0.
    lowCut.append (out, s.lowCutPoles, s.lowCutFreq * x, true,
                   std::log2 (std::max ((double) s.lowCutFreq, 1e-3) / 5.0));
    if (peqAEnabled && out.count < AnalogSectionList::capacity)
        out.sections[out.count++] = spectral::peakingSection (
            s.peqAFreq * x, s.peqAGain, spectral::bandwidthOctavesOf (s.peqABandwidth));
    // Takes index 15 after equaliser A, or 14 when A is off.
    if (peqBEnabled && out.count < AnalogSectionList::capacity)
        out.sections[out.count++] = spectral::peakingSection (
            s.peqBFreq * x, s.peqBGain, spectral::bandwidthOctavesOf (s.peqBBandwidth));
}
} // namespace kesh
