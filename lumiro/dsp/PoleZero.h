// Second-order factors given by their roots, and the operations the reverb's filter design
// runs on lists of them. All arithmetic is in double precision.
//
// Analog sections stand for gain * Z(s) / P(s), digital sections for gain * Z(z) / P(z), where
// P and Z are the monic polynomials of the two roots of a RootPair. Analog lists measure
// frequency in cycles per sample (s = j f); their count is the order, and the sections in use
// are the first (order + 1) / 2. Digital lists count sections.
#pragma once

#include "kxvl/kxvl.h"

#include <complex>
#include <limits>

namespace kesh
{
// The two roots of one second-order factor. complex: the pair first +- j second (second >= 0);
// otherwise two real roots, where an infinite root stands for "no root" (factor 1).
struct RootPair
{
    double first = 0.0;
    double second = 0.0;
    bool complex = false;

    static RootPair pair (double re, double im) { return { re, im, true }; }
    static RootPair real (double r1, double r2) { return { r1, r2, false }; }
    static RootPair none() { return real (infinity(), infinity()); }
    static RootPair single (double r) { return real (r, infinity()); }
    static constexpr double infinity() { return std::numeric_limits<double>::infinity(); }
};

struct PoleZeroSection
{
    RootPair poles;
    RootPair zeros;
    double gain = 1.0;

    // The section that does nothing in a prototype's empty tail: poles and zeros (-1, -1), gain 1.
    static PoleZeroSection empty();
    // A first-order section (second pole and second zero infinite).
    bool isFirstOrder() const;
    // The initial state of every list: four roots 0, both flags false, gain 1.
    bool isCleared() const;
};

// |P(j w)|^2 of the monic polynomial of a root pair (an infinite real root contributes 1).
double analogMagnitudeSquared (const RootPair& roots, double w);
// |P(e^{j w})|^2 with d = 2 cos(w).
double unitCircleMagnitudeSquared (const RootPair& roots, double d);
// P(z) at a complex point.
std::complex<double> evaluateRootPolynomial (const RootPair& roots, double x, double y);

// Digital coefficients {a1, a2, b0, b1, b2} of a digital section (a0 = 1).
kxvl_sos_coeffs sectionCoefficients (const PoleZeroSection& section);

// True when a digital section is the identity within a tolerance scaled by how close its
// poles are to the unit circle (never for poles on or outside the circle).
bool isIdentitySection (const kxvl_sos_coeffs& c);

// Bilinear mapping z = (1 + s) / (1 - s) of one pre-warped analog section: finite roots map
// to (1 + s) / (1 - s), infinite roots to -1, a first-order section gets a second digital pole
// and zero at 0. The gain makes the digital magnitude at z = 1 equal the analog one at s = 0
// (a real zero within 1e-9 of 0 is treated apart). A cleared section stays cleared.
PoleZeroSection bilinearSection (const PoleZeroSection& analog);

// ---- operations on the sections of a list -------------------------------------------------
// sections: the sections in use; order: the analog order.
namespace pz
{
void normaliseGainAt (PoleZeroSection* sections, int order, double w, double target);
void normaliseDigitalGainAt (PoleZeroSection* sections, int count, double f, double target);
std::complex<double> evaluateDigitalAt (const PoleZeroSection* sections, int count, double re,
                                        double im);
void invertForHighPass (PoleZeroSection* sections, int order);
void lowPassToBandPass (PoleZeroSection* sections, int order, double wc, double wlo);
int toAnalogSections (const PoleZeroSection* sections, int order, kxvl_analog_section* out);
} // namespace pz

// A fixed-capacity list of sections followed by its count (the order for analog lists, the
// number of sections for digital ones). A new list holds cleared sections and count 0.
template <int Capacity>
struct PoleZeroList
{
    static constexpr int capacity = Capacity;

    PoleZeroSection sections[Capacity] = {};
    int count = 0;

    // Analog sections in use for the order in count, limited to the capacity.
    int analogSectionsInUse() const
    {
        const int n = (count + 1) / 2;
        return n < 0 ? 0 : (n > Capacity ? Capacity : n);
    }
    int digitalSectionsInUse() const { return count < 0 ? 0 : (count > Capacity ? Capacity : count); }

    // Analog: every section gets magnitude target^(1/R) at s = j w, R the sections in use.
    void normaliseGainAt (double w, double target) { pz::normaliseGainAt (sections, clampedOrder(), w, target); }
    // Digital: every section gets magnitude target^(1/count) at f cycles per sample.
    void normaliseDigitalGainAt (double f, double target)
    {
        pz::normaliseDigitalGainAt (sections, digitalSectionsInUse(), f, target);
    }
    // Digital transfer function at z = re + j im (0 where the denominator vanishes exactly).
    std::complex<double> evaluateDigitalAt (double re, double im) const
    {
        return pz::evaluateDigitalAt (sections, digitalSectionsInUse(), re, im);
    }
    // Low-pass to high-pass: every root s becomes 1 / s; gains are left to the caller.
    void invertForHighPass() { pz::invertForHighPass (sections, clampedOrder()); }
    // First-order low-pass to second-order band-pass around wc with lower edge wlo.
    void lowPassToBandPass (double wc, double wlo)
    {
        pz::lowPassToBandPass (sections, clampedOrder(), wc, wlo);
        if (count == 1)
            count = 2;
    }
    // One polynomial section per section in use; returns how many were written.
    int toAnalogSections (kxvl_analog_section* out) const
    {
        return pz::toAnalogSections (sections, clampedOrder(), out);
    }

private:
    int clampedOrder() const
    {
        return count < 0 ? 0 : (count > 2 * Capacity ? 2 * Capacity : count);
    }
};
} // namespace kesh
