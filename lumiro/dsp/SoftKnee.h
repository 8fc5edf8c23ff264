// Soft-knee saturation curve of the reverb's saturation stage and the antiderivatives its
// anti-aliasing needs. All arithmetic in double precision.
//
// With the upper knee a, the lower knee -b and the headrooms hPos, hNeg:
//   x > a:       F(x) = a + hPos tanh((x - a) / hPos)
//   -b <= x <= a: F(x) = x
//   x < -b:      F(x) = -b - hNeg tanh((-x - b) / hNeg)
// A headroom below 2e-4 counts as 0 (a hard clip at the knee).
#pragma once

namespace kesh::nonlinearFunctions
{
// tanh and its integrals: integral1(u) = ln cosh u (even), integral2(u) = int_0^u ln cosh t dt
// (odd), both accurate to a few units in the last place over the whole range.
struct TanhFnc
{
    static double shape (double u);
    static double integral1 (double u);
    static double integral2 (double u);
};

struct SaturateSoftkneeFnc
{
    struct Ramped
    {
        double current = 0.0;
        double target = 0.0;
        double step = 0.0;
    };

    Ramped kneePos;    // upper knee as a fraction of ceilingPos
    Ramped kneeNeg;    // lower knee as a fraction of ceilingNeg
    Ramped ceilingPos; // level approached for large positive input
    Ramped ceilingNeg; // magnitude of the level approached for large negative input

    // Derived from the current values by updateKnee.
    double a = 0.0, aSq2 = 0.0, aCube6 = 0.0;
    double b = 0.0, bSq2 = 0.0, bCube6 = 0.0;
    double hPos = 0.0, hNeg = 0.0, invHPos = 0.0, invHNeg = 0.0;
    double hPos2 = 0.0, hNeg2 = 0.0, hPos3 = 0.0, hNeg3 = 0.0;
    int order = 2;

    static constexpr double minimumHeadroom = 2e-4;

    void updateKnee();
    double operator() (double x) const { return shape (x); }
    double shape (double x) const;
    double firstIntegral (double x) const;  // F1' = F
    double secondIntegral (double x) const; // F2' = F1

    // The names the wave-shaping processor uses.
    void update() { updateKnee(); }
    double integral1 (double x) const { return firstIntegral (x); }
    double integral2 (double x) const { return secondIntegral (x); }
};
} // namespace kesh::nonlinearFunctions
