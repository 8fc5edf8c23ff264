// Crossover sections of the band splitters and the magnitude-matched biquad solver.
#pragma once

#include "lumiro/dsp/PoleZero.h"

namespace kesh
{
// Normalised crossover frequency as designed: below Nyquist (at most 0.49 cycles per sample)
// and above 1e-5 (a non-finite value counts as 0.49).
double clampCrossoverFrequency (double f);

// For one crossover frequency f (cycles per sample), section 0 of each list, count 1:
//  lowPass         second-order low-pass, double pole at (1 - d)/(1 + d), double zero at -1,
//                  unity gain at DC (d = tan(pi f));
//  negatedLowPass  the same low-pass scaled to 0.5 at f, negated;
//  allPass         first-order all-pass, +1 at DC.
void designCrossoverSections (float f, PoleZeroList<1>& lowPass, PoleZeroList<1>& negatedLowPass,
                              PoleZeroList<1>& allPass);

// The complementary high-pass of the crossover, polarity inverted so that
// lowPass + highPass = allPass: double zero at z = 1, -1 at Nyquist.
void designCrossoverHighPass (float f, PoleZeroList<1>& highPass);

// Three-band split at the edges lo < hi (cycles per sample), two digital sections each:
//   low  = [lowPass(lo), allPass(hi)], band = [highPass(lo), lowPass(hi)],
//   high = [highPass(lo), highPass(hi)];
// low + band + high = allPass(lo) * allPass(hi), an all-pass of the input.
void designBandSplit (float lo, float hi, PoleZeroList<2>& low, PoleZeroList<2>& band,
                      PoleZeroList<2>& high);

// ---- magnitude-matched biquads ------------------------------------------------------------
// Everything works on two sections at once: every argument and result is a pair.
struct MagnitudeTerms
{
    double phi0[2]; // (1 + x) / 2 = cos^2(w/2)
    double phi1[2]; // (1 - x) / 2 = sin^2(w/2)
    double phi2[2]; // 4 phi0 phi1 = sin^2(w)
};

// Terms for x = cos(w) of each section.
MagnitudeTerms magnitudeMatchTerms (const double x[2]);
// The form for x = (0, 0).
MagnitudeTerms magnitudeMatchTermsAtQuarter();

// Squared-magnitude parameters of one biquad, the denominator normalised to A0 = 1:
// |H(e^{jw})|^2 = (B0 phi0 + B1 phi1 + B2 phi2) / (phi0 + A1 phi1 + A2 phi2).
struct MagnitudeParameters
{
    double B0[2], B1[2], B2[2], A1[2], A2[2];
};

// The monic biquads {a1, a2, b0, b1, b2} with these squared magnitudes (minimum phase). When
// either section has a negative radicand, both are solved again in complex arithmetic and
// the real parts are taken.
void biquadFromMagnitudeTerms (const MagnitudeParameters& p, kxvl_sos_coeffs out[2]);
} // namespace kesh
