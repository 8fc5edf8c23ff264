/*
 * Builds a low-pass of real order n from complex pole pairs plus real poles and zeros that bend
 * the slope to the fractional rest. designFractionalLowPass clamps its input, has
 * placeFractionalRoots compute the real roots on a logarithmic frequency grid, then packs all
 * roots into second-order sections and normalises the DC gain last. The root placement works on
 * the phase split of each grid cell, with a quadrature supplying the integrals that have no simple
 * form.
 */
#include "lumiro/dsp/FractionalLowPass.h"

#include <algorithm>
#include <cmath>

namespace kesh
{
namespace
{
constexpr double gaussNodes[3] = { 0.2386191860831969, 0.6612093864662645, 0.932469514203152 };
constexpr double gaussWeights[3] = { 0.467913934572691, 0.3607615730481386, 0.1713244923791704 };

double quadratureQ (double n)
{
    const double n2 = n * n, n4 = n2 * n2;
    return 1.3862943611198866 - 0.23370055013559035 * n
         - (0.007339015817492044 + 0.00048235872368941287 * n) * n2
         - (3.8795551145255015e-5 + 3.4060189406301702e-6 * n
            + (3.1802902433527507e-7 + 2.6372484794565994e-8 * n) * n2 + 4.622116658678995e-9 * n4)
               * n4;
}

// Phase split of one grid value: alpha = arg(1 + H e^{j pi d}) / pi, beta = d - alpha.
struct PhasePoint
{
    double x, alpha, beta;
};

PhasePoint phasePoint (double x, double H, double d)
{
    const double s = std::sin (M_PI * d), c = std::cos (M_PI * d);
    double alpha;
    // Both branches give the same angle; the second stays accurate for large H. For H = 1 and d =
    // 0.5, alpha = 0.5 - atan(1) / pi = 0.25 and beta = 0.25.
    if (H < 1.0)
        alpha = std::atan (H * s / (1.0 + H * c)) / M_PI;
    else
        alpha = d - std::atan (s / (H + c)) / M_PI;
    return { x, alpha, d - alpha };
}

double clampedExp (double e)
{
    // Limits of +-700 keep the result finite and above zero in double precision.
    return std::exp (std::min (std::max (e, -700.0), 700.0));
}
} // namespace

int fractionalRealPoleCount (int W)
{
    static constexpr int table[4] = { 8, 8, 6, 4 };
    if (W < 0)
        return 0;
    // The term 14 - 2W keeps pairs and real poles together within 14 poles, the room of seven
    // sections. W = 2 gives min(6, 10) = 6, W = 5 gives min(4, 4) = 4.
    return std::max (0, std::min (table[std::min (W, 3)], 14 - 2 * W));
}

double fractionalStepCount (int W, double phi)
{
    if (W <= 0)
        return 7.0;
    const int kW = fractionalRealPoleCount (W);
    const int kNext = fractionalRealPoleCount (W + 1);
    const int kPrev = fractionalRealPoleCount (W - 1);
    // The value at phi = 1 for W equals the value at phi = 0 for W + 1, so the grid does not jump
    // when a pair is added: W = 1 runs from 7 to 6, W = 2 from 6 to 4.
    const double hi = kNext != 0 ? std::min (kW - 1, kNext) : kW - 1;
    const double lo = kW != 0 ? std::min (kPrev - 1, kW) : kPrev - 1;
    return lo + (hi - lo) * phi;
}

std::array<double, 2> gaussLegendreMoments (double a, double b, double c, double d)
{
    double s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < 3; ++i)
    {
        // The nodes are mirrored about 0.5 and the six weights sum to 2, so each result is twice
        // the mean over the line; the caller makes up for it by halving the alpha step.
        for (const double x : { (1.0 - gaussNodes[i]) / 2.0, (1.0 + gaussNodes[i]) / 2.0 })
        {
            const double m = a + (b - a) * x;
            const double q = c + (d - c) * x;
            const double um = 2.0 * m - 1.0, uq = 2.0 * q - 1.0;
            // ln(m (1 - m) / (q (1 - q))) as a sum of logarithms: no underflow for tiny m, q
            const double v = (std::log (m) + std::log1p (-m)) - (std::log (q) + std::log1p (-q))
                           + quadratureQ (um * um) - quadratureQ (uq * uq);
            s1 += gaussWeights[i] * v;
            s2 += gaussWeights[i] * v * v;
        }
    }
    return { s1, s2 };
}

void placeFractionalRoots (FractionalRootSet& set, double n, double spanOctaves)
{
    const double np = std::max (n, 1e-6);
    // W is the pair count nearest to n / 2. For n = 2.6, W = 1 and delta = 0.6, so slope must be
    // added; for n = 3.4, W = 2 and delta = -0.6, so slope must be taken away.
    const int W = (int) std::floor ((np + 1.0) / 2.0);
    const int K = fractionalRealPoleCount (W);
    set.count = 0;
    set.pairCount = W;
    set.extraCount = K;
    set.zeroCount = 0;
    if (K <= 0)
        return;

    const double delta = np - 2.0 * W;
    const bool rising = delta >= 0.0;
    // Kept off 0 and 1: at d = 0 alpha and beta would vanish, leaving logarithms of 0 and a
    // division by B = 0.
    const double d = std::min (std::max (std::abs (delta), 1e-9), 0.999999999);

    const double R = std::max (np, 1.0);
    const double V = std::min ({ std::max (15.0 * std::pow (R, -0.6), 23.253496664211628 / R), 11.0,
                                 spanOctaves });
    const double phi = (np - (2.0 * W - 1.0)) / 2.0;
    const double f = V * M_LN2 / fractionalStepCount (W, phi);
    auto gridX = [&] (int k) { return (k - phi) * f; };
    // Lower end of the first cell, at or below gridX(0) = -f * phi, so that the transition around
    // the cut-off is included.
    const double m = std::min (-std::min (1.956011502714073 / np, 3.4657359027997265), -f * phi);

    PhasePoint T[16];
    if (np >= 1.0)
    {
        T[0] = phasePoint (m, clampedExp (2.0 * np * m), d);
        for (int k = 1; k <= K; ++k)
            T[k] = phasePoint (gridX (k), clampedExp (2.0 * np * gridX (k)), d);
    }

    for (int k = 0; k < K; ++k)
    {
        const double v = gridX (k + 1);
        double A, B;
        if (np >= 1.0)
        {
            const PhasePoint& t0 = T[k];
            const PhasePoint& t1 = T[k + 1];
            // Integration by parts over the cell: B becomes the area under alpha(x) and A its
            // first moment. The boundary terms stand here; the quadrature below subtracts the
            // integrals of x and x^2 / 2 over alpha.
            A = (t1.x * t1.x * t1.alpha - t0.x * t0.x * t0.alpha) / 2.0;
            B = t1.alpha * t1.x - t0.alpha * t0.x;
            const double E = (t1.alpha - t0.alpha) / 2.0;
            if (E > 0.0)
            {
                const auto s = gaussLegendreMoments (t0.alpha, t1.alpha, t0.beta, t1.beta);
                A -= (0.25 / (np * np)) * E * s[1] / 2.0;
                B -= E * s[0] / (2.0 * np);
            }
        }
        else
        {
            // Below order 1 there are no complex pairs and alpha is taken as the constant d above
            // the cut-off, so A / B is simply the middle of the cell.
            const double L = std::max (k == 0 ? m : gridX (k), 0.0);
            A = (v * v - L * L) * d / 2.0;
            B = (v - L) * d;
        }
        double c = A / B;
        if (k == 0 && rising)
        {
            // Smoothstep that moves the first centre to the cell's upper edge as d goes from 0.9
            // to 1; at d = 0.95 it lies halfway.
            const double t = std::min (std::max ((d - 0.9) * 10.0, 0.0), 1.0);
            c += t * t * (3.0 - 2.0 * t) * (v - c);
        }
        // Pole and zero sit B apart in log frequency, centred on c. The pole comes first when
        // slope is added, the zero when it is removed.
        const double half = std::abs (B) / 2.0;
        const double lo = std::exp (c - half), hi = std::exp (c + half);
        set.poles[k] = rising ? lo : hi;
        set.zeros[k] = rising ? hi : lo;
        set.count++;
    }

    const double w = std::exp (2.0 * f) - 1.0;
    if (rising)
    {
        // Replaces the last zero from the loop. As d nears 0 it meets the last pole and cancels
        // it; as d nears 1, q falls to 0 and the zero moves far out, with the floor 1e-300 keeping
        // it finite.
        const double q = std::expm1 ((1.0 - d) * 2.0 * f) / (set.poles[K - 1] * set.poles[K - 1] * w);
        set.zeros[K - 1] = 1.0 / std::sqrt (std::max (q, 1e-300));
        set.zeroCount = K;
    }
    else
    {
        // One zero more than poles: as d nears 1 it lies a grid step, a factor exp(f), above the
        // previous zero, and as d nears 0 it moves far out.
        const double q = -std::expm1 (-2.0 * d * f) / (w * set.zeros[K - 1] * set.zeros[K - 1]);
        set.zeros[K] = 1.0 / std::sqrt (std::max (q, 1e-300));
        set.zeroCount = K + 1;
    }
}

void designFractionalLowPass (PoleZeroList<7>& list, double n, double spanOctaves)
{
    // The pole-count range is 0..10; a span must be positive for the grid to exist.
    n = std::isnan (n) ? 0.0 : std::min (std::max (n, 0.0), 10.0);
    spanOctaves = std::isnan (spanOctaves) ? 11.0 : std::max (spanOctaves, 1.0 / 16.0);

    list.count = 14;
    FractionalRootSet roots;
    placeFractionalRoots (roots, n, spanOctaves);
    const int W = roots.pairCount;
    const int K = roots.extraCount;
    const double nSafe = std::max (n, 1e-6);

    for (int i = 0; i < 7; ++i)
    {
        PoleZeroSection& s = list.sections[i];
        if (i < W + K / 2)
        {
            s.zeros = RootPair::none();
            if (i < W)
            {
                // For n = 2 the pair lies at 45 degrees; for n = 3 the second pair reaches the
                // real axis, where max absorbs rounding below 0.
                const double theta = M_PI * std::max (0.0, 0.5 - (i + 0.5) / nSafe);
                s.poles = RootPair::pair (-std::cos (theta), std::sin (theta));
            }
            else
            {
                s.poles = RootPair::real (-1.0, -1.0);
            }
            s.gain = 1.0;
        }
        else
        {
            s = PoleZeroSection::empty();
        }
    }

    for (int k = 0; k < K; ++k)
    {
        RootPair& p = list.sections[W + k / 2].poles;
        (k % 2 == 0 ? p.first : p.second) = -roots.poles[k];
    }

    // True for W = 1, 4 and 5. The zeros from index K - 1 on then go into the last real-pole
    // section instead of following the order from section 0.
    const bool shareLast = W >= 1 && fractionalRealPoleCount (W) == fractionalRealPoleCount (W - 1);
    for (int k = 0; k < roots.zeroCount; ++k)
    {
        if (shareLast && k >= K - 1)
        {
            RootPair& z = list.sections[W + K / 2 - 1].zeros;
            (k == K - 1 ? z.first : z.second) = -roots.zeros[k];
            continue;
        }
        RootPair& z = list.sections[k / 2].zeros;
        (k % 2 == 0 ? z.first : z.second) = -roots.zeros[k];
    }

    // Must come last, since the DC gain depends on every root placed above.
    list.normaliseGainAt (0.0, 1.0);
}
} // namespace kesh
