// Analog low-pass prototype of real order n (0..10): cut-off 1, gain 1 at DC, a slope of
// n * 6 dB per octave over a span of octaves above the cut-off. Complex pole pairs at
// Butterworth angles of the real order, plus real poles and zeros interlaced on a logarithmic
// grid that make up the fractional rest of the slope.
#pragma once

#include "lumiro/dsp/PoleZero.h"

#include <array>

namespace kesh
{
struct FractionalRootSet
{
    double poles[15] = {}; // magnitudes of the real poles (each at -value)
    double zeros[15] = {}; // magnitudes of the real zeros (each at -value)
    int count = 0;         // pole/zero pairs written by the grid loop (K)
    int pairCount = 0;     // W, complex pole pairs
    int extraCount = 0;    // K, interlaced real poles
    int zeroCount = 0;     // K or K + 1
};

// Interlaced real poles for the count of complex pairs W: K(W) = max(0, min(T[min(W, 3)], 14 - 2W)), T = 8, 8, 6, 4.
int fractionalRealPoleCount (int W);

// Number of grid steps over the design span for W pairs and the fractional position phi.
double fractionalStepCount (int W, double phi);

// Six-point Gauss-Legendre moments {S1, S2} = {sum w v, sum w v^2} along the line
// m = a + (b - a) x, q = c + (d - c) x, x in [0, 1], with
// v = ln(m (1 - m) / (q (1 - q))) + P((2m - 1)^2) - P((2q - 1)^2), P a degree-8 fit (P(0) = ln 4).
// m and q must lie inside (0, 1).
std::array<double, 2> gaussLegendreMoments (double a, double b, double c, double d);

void placeFractionalRoots (FractionalRootSet& set, double n, double spanOctaves);

// n: the real pole count, clamped to 0..10 (NaN counts as 0). spanOctaves: the octaves above
// the cut-off over which the slope is met; at most 11 are used.
void designFractionalLowPass (PoleZeroList<7>& list, double n, double spanOctaves);
} // namespace kesh
