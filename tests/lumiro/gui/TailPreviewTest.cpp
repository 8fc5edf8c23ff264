// The reverb-tail preview: its helpers against double precision, the whole render against a
// double-precision scalar reference of every step on a small display, its invariants, and the
// rendered picture of the Init preset's tail.
#include "tests/kesh/gui/GuiTestSupport.h"

#include "tests/common/TestUtil.h"
#include "kesh/gui/GraphDisplay.h"
#include "lumiro/gui/TailPreview.h"
#include "lumiro/ReverbDataController.h"
#include "lumiro/engine/ReverbEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
using kesh::ReverbEngine;

// ---- double-precision reference of the render ------------------------------------------------------

double refClamp01 (double x) { return x > 0.0 ? (x < 1.0 ? x : 1.0) : 0.0; }
// Written as a + t * (b - a), so t = 0 returns a exactly; t is not limited here, and callers pass
// fractions between 0 and 1.
double refLerp (double a, double b, double t) { return a + t * (b - a); }

// Value noise: the four lattice points around (p, q) are hashed with the seed to signed 32-bit
// numbers, which are blended smoothly and scaled by 2^-31. The same position and seed give the
// same value, and the result stays within -1 to 1.
double refNoise (double p, double q, std::uint32_t seed)
{
    // floor, not truncation, keeps the fractions fx and fy in [0, 1) for negative coordinates too:
    // p = -0.25 gives i = -1 and fx = 0.75.
    const double i = std::floor (p), j = std::floor (q);
    const double fx = p - i, fy = q - j;
    // Unsigned arithmetic wraps modulo 2^32, which the hash relies on; signed overflow would be
    // undefined.
    const std::uint32_t s2 = seed * 668265261u;
    auto h = [&] (double a, double b) {
        // The cast goes through int32_t first because converting a negative double straight to an
        // unsigned type is undefined. From int32_t the step to uint32_t is a defined wrap.
        const std::uint32_t x = (std::uint32_t) (std::int32_t) a * 1597334677u + seed;
        const std::uint32_t y = (std::uint32_t) (std::int32_t) b * 346546891u + s2;
        // The product is read as signed, so the hash covers both halves of the range before the
        // scaling by 2^-31.
        return (double) (std::int32_t) ((x ^ y) * 1597334677u);
    };
    // The weights 3f² - 2f³ have zero slope at f = 0 and f = 1, so neighbouring cells join without
    // a kink.
    const double sx = (3.0 - 2.0 * fx) * fx * fx, sy = (3.0 - 2.0 * fy) * fy * fy;
    return refLerp (refLerp (h (i, j), h (i + 1, j), sx), refLerp (h (i, j + 1), h (i + 1, j + 1), sx), sy)
         * std::ldexp (1.0, -31);
}

// Reduces y to one period around zero, fits a parabola through the half waves, then blends in a *
// |a| to correct its shape. The constants are part of the approximation, so the result follows the
// fast function, not the true sine.
double refSine (double y)
{
    // z is the number of whole turns. The period is taken off in two parts: 6.2831855 is slightly
    // above 2π, and the second term gives back the 1.75e-7 excess per turn, which matters when y
    // is hundreds of radians.
    const double z = std::nearbyint (y * 0.15915494);
    const double r = (y - z * 6.2831855) - z * (-1.7484555e-7);
    const double a = 1.2688411 * r - 0.40225944 * std::fabs (r) * r;
    return a + 0.21792176 * (a * std::fabs (a) - a);
}

// Ten times the base-10 logarithm, taken from the binary exponent and a rational fit over the
// mantissa. For x = 1 the exponent reads 127 and m = 2, the fit gives 1, and 127 - 128 + 1 is 0
// dB. Each doubling of x adds 3.0103.
double refDecibels (double x)
{
    // The biased exponent and the mantissa scaled into [2, 4); 0 reads as exponent 0, mantissa 2.
    double biased = 0.0, m = 2.0;
    if (x > 0.0)
    {
        // frexp returns a mantissa in [0.5, 1), so the factor 4 moves it to [2, 4); e + 126 then
        // equals the exponent field of a normal float, 127 for x = 1.
        int e;
        m = std::frexp (x, &e) * 4.0;
        biased = e + 126;
    }
    return 3.0103 * (biased - 128.0 + (0.7114995 * m * m + 2.1369512 * m - 2.8286488) / (0.12113383 * m * m + 1.4033582 * m + 1.0));
}

// A polynomial without a constant term whose coefficients add up to 1 within rounding, so level 0
// stays 0 and level 1 stays 1.
double refLevelCurve (double m)
{
    return 0.010115712 * m + 0.0052235373 * m * m + 0.23429306 * std::pow (m, 3) - 1.0153723 * std::pow (m, 4)
         + 3.5230207 * std::pow (m, 5) - 4.784208 * std::pow (m, 6) + 3.026927 * std::pow (m, 7);
}

// A piece read at the time u after its start: the table's guess and two Newton steps, in double.
double refPiece (const CSplineSegment& seg, double u)
{
    // Counting the breakpoints below u picks the line that supplies the first guess; a u equal to
    // a breakpoint stays with the lower piece.
    const auto& t = seg.inverse;
    int k = 0;
    for (float b : t.breakpoints)
        k += (double) b < u ? 1 : 0;
    // A straight-line guess for the curve parameter p at which the time polynomial reaches u.
    double p = t.pieces[k].slope * u + t.pieces[k].intercept;
    const SegmentPolynomial& c = seg.polynomial;
    // Newton steps on time(p) - u. Exactly two are made, without a convergence test, so that the
    // result has the same remaining error as the code it is compared with. A zero slope skips the
    // step instead of dividing by it.
    for (int i = 0; i < 2; ++i)
    {
        const double d = 3.0 * c.a3 * p * p + 2.0 * c.a2 * p + c.a1;
        const double x = ((c.a3 * p + c.a2) * p + c.a1) * p + c.a0;
        if (d != 0.0)
            p -= (x - u) / d;
    }
    // With p found, the value comes from a second cubic in the same parameter.
    const float* v = seg.valueCubic;
    return ((v[0] * p + v[1]) * p + v[2]) * p + v[3];
}

// Reads the envelope at t as a sequential sampler would: a time before the first piece reads that
// piece's start, a time past the last piece holds its end value, and an envelope without pieces
// reads 0.
double refSample (const kesh::CSplineEnvelope& env, double t)
{
    if (env.segments.empty())
        return 0.0;
    const int n = (int) env.segments.size();
    int s = 0;
    // Searches backwards for the last piece that starts at or before t. Index 0 is not tested
    // because s already holds it as the fallback for earlier times.
    for (int i = n - 1; i > 0; --i)
        if (env.segments[(size_t) i].startTime <= t) { s = i; break; }
    // Moves past pieces that end before t; reaching n means that t lies after the whole envelope.
    while (s < n && t > env.segments[(size_t) s].endTime)
        ++s;
    if (s == n)
        return env.segments.back().endValue();
    return refPiece (env.segments[(size_t) s], std::max (t - env.segments[(size_t) s].startTime, 0.0));
}

// A single reading through the envelope's own segment lookup and parameter solver, unlike
// refSample, which spells out the table guess and the Newton steps. Times past the piece's end are
// held at its end.
double refValue (const kesh::CSplineEnvelope& env, double t)
{
    const int i = kesh::segmentIndexAt (env, t);
    if (i < 0)
        return 0.0;
    const CSplineSegment& seg = env.segments[(size_t) i];
    return seg.valueAtParameter (CSplineSegment::parameterAt (seg, std::min (t, seg.endTime)));
}

using Column = std::vector<double>;

// Linear interpolation of a column at multiples of step. Entries from count onward repeat position
// count - 1, so the output is filled to its whole length.
std::vector<double> refResample (const Column& src, double step, int count, int length)
{
    std::vector<double> out ((size_t) length);
    const int n = (int) src.size();
    for (int i = 0; i < length; ++i)
    {
        // The position stops at the last source entry and k one before it, so k + 1 is a valid
        // index. At p = n - 1 the fraction is 1 and the last entry is read exactly.
        const double p = std::min (std::min (i, count - 1) * step, (double) (n - 1));
        const int k = std::min ((int) p, n - 2);
        const double f = p - k;
        out[(size_t) i] = f * src[(size_t) k + 1] + (1.0 - f) * src[(size_t) k];
    }
    return out;
}

/** Steps A to H in double precision, scalar: the pixels (r, g, b) of the image, row by row. */
std::vector<std::uint8_t> referenceRender (ReverbEngine& engine, const kesh::TailPreviewView& view, float scale,
                                           bool reflections, juce::Colour isoline, bool dark, int& w, int& h)
{
    // The image size is truncated to whole pixels, so w / W can differ a little from scale; the
    // resampling step further down uses the actual ratio.
    w = (int) ((float) view.width * scale);
    h = (int) ((float) view.height * scale);
    const int W = view.width, H = view.height;
    // Rows are rounded down to a multiple of 8 and 16 are added, which leaves at least nine rows
    // below the display: H = 32 gives 48, H = 39 also gives 48. Reads of row y + 1 therefore stay
    // inside the columns.
    const int R = (H / 8) * 8 + 16, R2 = (h / 8) * 8 + 16;
    const auto& ta = *view.timeAxis;
    const auto& va = *view.valueAxis;
    const std::uint32_t seed = (std::uint32_t) engine.controls().impulseResponseSettings.front().noiseSeed;
    const auto& fx = engine.controls().effectSettings.front();

    // Value 0 on the axis stands for 10 and value 1 for 25000, spaced logarithmically, before the
    // division by 48000. They are floats because applySpectralShapeAt takes a float array.
    std::vector<float> freqs ((size_t) R);
    for (int i = 0; i < R; ++i)
        freqs[(size_t) i] = (float) (10.0 * std::pow (2500.0, va.pixelToValue ((float) i)) / 48000.0);

    // Two columns more than the display is wide: slopes compare a column with its right neighbour,
    // and interpolation at the right edge reads one further.
    std::vector<double> L ((size_t) W + 2);
    const double t0 = ta.pixelToValue (0.0f), step = 1.0 / ta.scale;
    for (int k = 0; k < W + 2; ++k)
        L[(size_t) k] = refLevelCurve (refSample (engine.envelope (ReverbEngine::volume), t0 + k * step));
    if (reflections && engine.reflectionsLevelCurve() > 0.0f)
    {
        // The taps are brought up to date before they are read.
        engine.updateEarlyReflections();
        const auto& taps = engine.getReflectionTaps (0);
        const double g = engine.reflectionsLevelCurve();
        // Tap 0 is not drawn; tap 1 sets the scale, so at least two taps are needed and a zero
        // gain in tap 1 must be excluded before the division.
        if (taps.size() >= 2 && taps[1].lowGain != 0.0f)
        {
            // Normalises the peaks so that tap 1 reaches exactly g. With g = 0.8 and gains 0.5 and
            // 0.25, n is 1.6 and the peaks are 0.8 and 0.4.
            const double n = std::fabs (g / taps[1].lowGain);
            for (size_t j = 1; j < taps.size(); ++j)
            {
                const double m = std::fabs (n * taps[j].lowGain);
                const double x = ta.valueToPixel (taps[j].timeMs);
                // Taps left of the axis are skipped, while the first one right of it ends the
                // loop, which relies on the taps being in time order.
                if (x < ta.pixelStart)
                    continue;
                if (x > ta.pixelEnd)
                    break;
                const int u = (int) std::floor (x);
                // Column u - 1 is written below, so u must be at least 1.
                if (u <= 0)
                    continue;
                // The position within pixel u shares the peak with its neighbours, the nearer one
                // getting more: f = 0.25 gives about 0.875 m on the left and 0.626 m on the right.
                const double f = x - u;
                L[(size_t) u - 1] += refLerp (0.50118715 * m, m, 1 - f);
                L[(size_t) u] += m;
                L[(size_t) u + 1] += refLerp (0.50118715 * m, m, f);
            }
        }
    }
    // Two running maxima, left to right and then back, limit how fast the level may fall to a
    // factor of 0.501 (6 dB) per column. A lone peak of 1 becomes a tent: 0.25, 0.5, 1, 0.5, 0.25.
    double d = 0;
    for (int k = 0; k < W + 2; ++k)
        L[(size_t) k] = d = std::max (d * 0.50118715, L[(size_t) k]);
    // The decay starts afresh for the return pass; a value carried over from the right end would
    // be harmless only by accident of its size.
    d = 0;
    for (int k = W + 1; k >= 0; --k)
        L[(size_t) k] = d = std::max (d * 0.50118715, L[(size_t) k]);

    // The axis has a margin left of its start, so the first pixels can mean times before 0; those
    // are read at 0.
    auto timeAt = [&] (double px) { return std::max (ta.pixelToValue ((float) px), 0.0); };
    // B is copied while A still holds zeros, so each part of B that is read later has to be
    // written explicitly.
    std::vector<Column> A ((size_t) W + 2, Column ((size_t) R)), B = A;
    std::vector<float> spectrum ((size_t) R);
    for (int k = 0; k < W + 2; ++k)
    {
        // The level is an amplitude and is squared here, because refDecibels takes ten times the
        // logarithm, the form for power. The engine then shapes the filled buffer in place.
        std::fill (spectrum.begin(), spectrum.end(), (float) (L[(size_t) k] * L[(size_t) k]));
        engine.applySpectralShapeAt (timeAt (k), freqs.data(), R, spectrum.data());
        for (int r = 0; r < R; ++r)
            A[(size_t) k][(size_t) r] = refDecibels (spectrum[(size_t) r]);
    }
    // Copied after A is complete, so the rows and the column that the loop below leaves alone keep
    // their plain level.
    std::vector<Column> At = A;
    // Stops at W because the slope needs column k + 1.
    for (int k = 0; k <= W; ++k)
    {
        const double t = timeAt (k);
        auto v = [&] (int e) { return refValue (engine.envelope (e), t); };
        // A disabled effect gets depth 0, which removes its term without a separate path.
        const double PD = fx.phaseDistortionEnabled ? 3 * v (ReverbEngine::phaseDist) : 0;
        const double cf = 0.1 + 0.35 * v (ReverbEngine::chorusFreq);
        const double CD = fx.chorusEnabled ? 3 * v (ReverbEngine::chorusDepth) : 0;
        // Row 0 is the top, so the lower frequency limit gives the larger row number.
        const double rLow = R * (1 - v (ReverbEngine::fxMinFreq)), rHigh = R * (1 - v (ReverbEngine::fxMaxFreq));
        const double dn = v (ReverbEngine::density);
        // Weights of the fine and the coarse noise. Density 0.3 gives 0.4 and 0.8; the two
        // branches for w1 meet at 0.6 when the density is 0.7; density 1 makes both weights 0 and
        // the field smooth.
        const double w1 = std::max (dn > 0.7 ? 2 * (1 - dn) : 0.25 + 0.5 * dn, 0.0);
        const double w2 = 2 * std::clamp (1 - 2 * dn, 0.0, 1.0);
        // Adding the start time in pixels ties the texture to time instead of to the display, so
        // scrolling moves the pattern along with the tail.
        const double X = k + ta.valueStart * ta.scale;
        for (int y = 0; y < R; ++y)
        {
            const double a = A[(size_t) k][(size_t) y];
            // The last eight rows lie below the display and get no texture or effect.
            if (y > R - 9)
            {
                B[(size_t) k][(size_t) y] = a;
                continue;
            }
            // Two noise fields on lattices turned by 30 and 70 degrees, with cells of about 2 and
            // 6.3 pixels, so the lattice directions do not line up with rows and columns.
            const double q1 = refNoise (0.510421 * (0.8660254 * X - 0.5 * y), 0.510421 * (0.5 * X + 0.8660254 * y), seed);
            const double q2 = refNoise (0.159155 * (0.34202015 * X - 0.9396926 * y), 0.159155 * (0.9396926 * X + 0.34202015 * y), seed);
            At[(size_t) k][(size_t) y] = a + q1 * w1 + q2 * w2;
            // A band mask between the two frequency limits: 0.5 on a limit, rising to 1 eight rows
            // inside it and falling to 0 eight rows outside.
            const double b = refClamp01 ((rLow - y) * 0.0625 + 0.5) * refClamp01 ((y - rHigh) * 0.0625 + 0.5);
            // The steepness, capped at 1 dB per pixel, scales the effects, so a flat area shows no
            // ripple. It is taken from A, before any noise is added.
            const double g = std::min (std::hypot (A[(size_t) k + 1][(size_t) y] - a, A[(size_t) k][(size_t) y + 1] - a), 1.0);
            // The quarter-turn offset makes this a cosine with its crest on the middle row.
            const double s = refSine ((y - R / 2) * cf + 1.5707964);
            // The effects are added to the plain level a, not to the textured At: lighting reads
            // At and the contour lines read B.
            B[(size_t) k][(size_t) y] = a + (PD * (q1 + q2) + CD * s) * b * g;
        }
    }
    // B has not been written here yet. Interpolated columns read it at the right edge, where even
    // weight 0 would let a NaN through.
    B[(size_t) W + 1] = A[(size_t) W + 1];

    const double vstep = (double) W / w;
    // Only as many rows are resampled as the source covers. For W = 64 and H = 32 at scale 0.5 the
    // step is 2 and count is 24, so the remaining 8 of 32 rows repeat source row 46; at scale 2
    // all 80 rows fit.
    const int count = std::min ((int) std::floor ((R - 1) / vstep) + 1, R2);
    std::vector<Column> C, D;
    for (int k = 0; k < W + 2; ++k)
    {
        C.push_back (refResample (At[(size_t) k], vstep, count, R2));
        D.push_back (refResample (B[(size_t) k], vstep, count, R2));
    }
    // At equal widths the columns are used as they are, without interpolation.
    const bool equal = (float) W / (float) w == 1.0f;
    auto column = [&] (const std::vector<Column>& src, double q) {
        if (equal)
            return src[(size_t) q];
        // Limiting k to W keeps k + 1 at the last existing column.
        const int k = std::min ((int) q, W);
        const double f = q - k;
        Column out ((size_t) R2);
        for (int r = 0; r < R2; ++r)
            out[(size_t) r] = (1 - f) * src[(size_t) k][(size_t) r] + f * src[(size_t) k + 1][(size_t) r];
        return out;
    };

    std::vector<std::uint8_t> pixels ((size_t) (w * h * 3));
    // The size of an image pixel in display pixels; it keeps slopes and ramps alike at different
    // scales.
    const double s = 1.0 / scale;
    const double colour[3] = { (double) isoline.getRed(), (double) isoline.getGreen(), (double) isoline.getBlue() };
    // An approximation of a brightness curve that maps 0 to 0 and 1 to 1, as 1.138 - 0.138 = 1.
    // Its argument must not be negative because of the square root.
    auto T = [] (double x) { return 1.138 * std::sqrt (x) - 0.138 * x; };
    for (int i = 0; i < w; ++i)
    {
        const Column c = column (C, equal ? i : i * s), cn = column (C, equal ? i + 1 : (i + 1) * s);
        const Column e = column (D, equal ? i : i * s), en = column (D, equal ? i + 1 : (i + 1) * s);
        const double t = timeAt (i * s);
        const double K0 = fx.saturationEnabled ? refValue (engine.envelope (ReverbEngine::saturationGain), t) : 0;
        // The limits are in image rows here, over h, whereas the texture pass measured them in
        // display rows over R.
        const double yLow = (1 - refValue (engine.envelope (ReverbEngine::fxMinFreq), t)) * h;
        const double yHigh = (1 - refValue (engine.envelope (ReverbEngine::fxMaxFreq), t)) * h;
        for (int y = 0; y < h; ++y)
        {
            const double dy = c[(size_t) y] - c[(size_t) y + 1], dx = c[(size_t) y] - cn[(size_t) y];
            // Lambert lighting of the level seen as a height field, with a unit light vector. A
            // flat area gets 0.816, which makes the shade about 0.33 on dark and 0.90 on light.
            const double Lt = refClamp01 ((-0.40824828 * dy + 0.40824828 * dx + 0.81649655 * s) / std::sqrt (dy * dy + dx * dx + s * s));
            const double shade = dark ? 0.03 + 0.37 * Lt : 0.6 + 0.37 * Lt;
            const double G = std::hypot (en[(size_t) y] - e[(size_t) y], e[(size_t) y + 1] - e[(size_t) y]);
            // Fades the picture out at -61 dB over one pixel's worth of slope. With G = 0 the
            // quotient is infinite or NaN, and refClamp01 turns it into 0 or 1.
            const double F = refClamp01 ((e[(size_t) y] + 61) / G);
            // Saturation strength within the frequency band; the factor s keeps the soft edge 16
            // display pixels wide at any scale.
            const double K = K0 * refClamp01 ((y - yHigh) * s * 0.0625 + 0.5) * refClamp01 ((yLow - y) * s * 0.0625 + 0.5);
            double V1 = shade, V2 = shade;
            // Nearly flat areas get no contour lines: the distances below divide by G.
            if (G > 0.002)
            {
                const double z = e[(size_t) y] / 24;
                // Folding the distance to the nearest multiple of 24 dB twice gives the finer
                // lines: M1 is 0 at multiples of 24, M3 is 0.5 at multiples of 6 and 0 at 3, 9, 15
                // and so on. A level of 6 dB gives M1 = 0.25, M2 = 0, M3 = 0.5.
                const double M1 = std::fabs (z - std::floor (z + 0.5)), M2 = std::fabs (2 * M1 - 0.5), M3 = std::fabs (2 * M2 - 0.5);
                // Half the line's width in image pixels, less half a pixel for the soft edge. It
                // is 0 at scale 1 without saturation, 0.5 at scale 2, and grows with K.
                const double N = (2 * K + 1) * scale * 0.5 - 0.5;
                const double O1 = refClamp01 ((24 / G) * M1 - N);
                // Dividing decibels by the slope G gives a distance in pixels. The 6 dB lines are
                // left out where they would crowd together, and on a 24 dB line, which is already
                // drawn.
                const double O6 = (G > 2 * s || O1 < 1) ? 1 : refClamp01 ((0.5 - M3) * (6 / G) - N);
                const double O3 = G > s / 2 ? 1 : refClamp01 (M3 * (6 / G) - N);
                // The share of light a line takes away: 0.5 on a 24 dB line, 0.25 on a 6 dB line
                // and 0.125 on a 3 dB line.
                const double o = 1 - (0.75 + 0.25 * O6) * (0.875 + 0.125 * O3) * (0.5 + 0.5 * O1);
                // Without saturation V1 equals V2 and the line is grey. With K = 1 on a 24 dB
                // line, V1 is 0 and V2 is the full shade, so the line takes the isoline colour.
                V1 = (1 - std::min (1.0, (1 + K) * o)) * shade;
                V2 = (1 - (1 - K) * o) * shade;
            }
            // Below the floor F is 0, which leaves black on dark and white on light.
            V1 = dark ? V1 * F : V1 * F + (1 - F);
            V2 = dark ? V2 * F : V2 * F + (1 - F);
            // V1 contributes white and the step from V1 to V2 contributes the isoline colour. The
            // result is rounded and limited before it is narrowed to 8 bits.
            for (int ch = 0; ch < 3; ++ch)
                pixels[(size_t) ((y * w + i) * 3 + ch)] = (std::uint8_t) std::clamp (std::nearbyint (colour[ch] * (T (V2) - T (V1)) + 255 * T (V1)), 0.0, 255.0);
        }
    }
    return pixels;
}

// ---- fixture ----------------------------------------------------------------------------------------

struct PreviewDisplay
{
    // The axes keep a margin of 4 pixels on each side, and the value axis runs upwards, from the
    // bottom pixel to the top. updateScale follows the four limits because the scale depends on
    // them.
    PreviewDisplay (int width, int height, double startMs, double endMs)
    {
        view.width = width;
        view.height = height;
        time.valueStart = startMs;
        time.valueEnd = endMs;
        time.pixelStart = 4.0f;
        time.pixelEnd = (float) width - 4.0f;
        time.updateScale();
        value.valueStart = 0.0;
        value.valueEnd = 1.0;
        value.pixelStart = (float) height - 4.0f;
        value.pixelEnd = 4.0f;
        value.updateScale();
        // The view points at this object's own axes, so the object must outlive the view's use and
        // a copied one would still refer to the original's axes.
        view.timeAxis = &time;
        view.valueAxis = &value;
    }
    kesh::DisplayAxisLinear time, value;
    kesh::TailPreviewView view;
};

// Holds a processor and a display controller attached to its data. Tests change parameters or
// envelopes through the helpers, which pull the new settings into the engine that the render
// reads.
class TailPreviewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = guitest::makeProcessor();
        display.attachToData (nullptr, nullptr, processor->getPluginData(), false);
        pull();
    }

    // Has to run after a change to the data and before a render, so that the engine's settings
    // match the tree.
    void pull()
    {
        display.getEngine().pullImpulseResponseSettings();
        display.getEngine().pullEffectSettings();
    }

    void setParam (const char* id, const juce::var& v)
    {
        processor->getPluginData().getChildWithName ("params").setProperty (id, v, nullptr);
        pull();
    }

    /** Sets an envelope to one constant value. */
    void setConstant (const char* id, float value)
    {
        kesh::CSplineEnvelopeController* c = display.getEnvelopeController (id);
        // ASSERT ends this helper alone, not the test that called it; that test goes on with a
        // recorded failure.
        ASSERT_NE (c, nullptr);
        // Points are removed from the end until one is left, so the envelope has no second point
        // to move towards.
        while (c->getNumPoints() > 1)
            c->pointsTree.getTree().removeChild (c->getNumPoints() - 1, nullptr);
        // The point is copied, changed and written back, which preserves its other fields.
        ControlPoint p = c->getPoint (0);
        p.target = value;
        c->setPoint (0, p);
        pull();
    }

    ReverbEngine& engine() { return display.getEngine(); }

    static juce::Colour pixelAt (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y); }

    // Declared before display, so it is destroyed after it and the data stays alive while the
    // controller lets go.
    std::unique_ptr<LumiroAudioProcessor> processor;
    kesh::ReverbDataController display;
    // Three different channel values, so that a swapped channel would show in the comparison.
    const juce::Colour isoline { 0xffe0309a };
};

// ---- helpers ----------------------------------------------------------------------------------------

TEST (TailPreviewHelpers, FastFunctionsFollowTheirDoublePrecisionForms)
{
    struct Case { const char* what; double from, to, step, tolerance; };
    // The tolerance is that of the parabola itself: at half a turn it still reads about 0.0126
    // where the sine is 0.
    const Case sines[] = { { "around zero", -7.0, 7.0, 0.001, 0.013 }, { "far out", -400.0, 400.0, 0.0137, 0.013 } };
    for (const Case& c : sines)
        for (double y = c.from; y <= c.to; y += c.step)
        {
            ASSERT_NEAR (kesh::previewFastSine ((float) y), std::sin ((double) (float) y), c.tolerance) << c.what << " " << y;
            // The bound against the reference grows with |y|, since the float's own rounding grows
            // with the argument.
            ASSERT_NEAR (kesh::previewFastSine ((float) y), refSine ((float) y), 2e-6 * std::max (1.0, std::fabs (y))) << c.what << " " << y;
        }

    // Start value and tolerance in dB. Each start is followed over a factor of 8 in 1 % steps, so
    // the mantissa range and several exponent changes are covered.
    const double logs[][2] = { { 1e-30, 0.02 }, { 1e-6, 0.02 }, { 0.5, 0.02 }, { 1.0, 0.02 }, { 3.3, 0.02 }, { 1e6, 0.02 } };
    for (const auto& c : logs)
        for (double x = c[0]; x < c[0] * 8; x *= 1.01)
        {
            ASSERT_NEAR (kesh::previewFastDecibels ((float) x), 10.0 * std::log10 ((double) (float) x), c[1]) << x;
            ASSERT_NEAR (kesh::previewFastDecibels ((float) x), refDecibels ((float) x), 1e-3) << x;
        }
    // Zero reads as exponent 0 and mantissa 2, which gives 3.0103 * (0 - 128 + 1), about -382.3.
    EXPECT_NEAR (kesh::previewFastDecibels (0.0f), -382.3, 0.2);
    EXPECT_NEAR (kesh::previewLevelCurve (1.0f), 1.0, 2e-6);
    EXPECT_EQ (kesh::previewLevelCurve (0.0f), 0.0f);
}

TEST (TailPreviewHelpers, ValueNoiseIsBoundedRepeatableAndSeeded)
{
    // The extremes matter because seed + 1 below wraps from 0xffffffff to 0, and the hash
    // multiplies the seed.
    const std::uint32_t seeds[] = { 0u, 1u, 0x7fffffffu, 0xdeadbeefu, 0xffffffffu };
    for (std::uint32_t seed : seeds)
    {
        double differing = 0;
        for (int i = 0; i < 4000; ++i)
        {
            // Both coordinates cross zero along the way, which exercises the rounding of negative
            // positions.
            const float p = -300.0f + 0.173f * (float) i, q = 55.5f - 0.311f * (float) i;
            const float n = kesh::previewValueNoise (p, q, seed);
            ASSERT_GE (n, -1.0f);
            ASSERT_LT (n, 1.0f);
            ASSERT_EQ (n, kesh::previewValueNoise (p, q, seed));
            ASSERT_NEAR (n, refNoise (p, q, seed), 1e-5);
            differing += n != kesh::previewValueNoise (p, q, seed + 1) ? 1 : 0;
        }
        // A few equal values by chance are tolerated; 3900 of 4000 have to change with the seed.
        EXPECT_GT (differing, 3900) << seed;
    }
    // Lattice points read their hash exactly; between them the noise is continuous.
    EXPECT_NEAR (kesh::previewValueNoise (2.0f, 3.0f, 7u), kesh::previewValueNoise (1.99999f, 2.99999f, 7u), 1e-3);
}

TEST (TailPreviewHelpers, SampleEnvelopeIsTheSameAtEveryLaneWidthAndFollowsTheCurve)
{
    kesh::CSplineEnvelope env;
    env.build ({ { 0.0, 0.2, 2.0f, 0.0f }, { 40.0, 0.9, 0.0f, 0.0f }, { 300.0, 0.5, 1.0f, 0.0f },
                 { 700.0, 0.7, 3.0f, 0.0f }, { 1000.0, 0.1, 2.0f, 0.0f } });
    ASSERT_GT (env.segments.size(), 2u);

    struct Case { double start, step; int count; };
    // The starts cover times before, within and after the curve. Counts such as 1013, 29, 37 and 9
    // leave a remainder after groups of eight or four, so the end of a block is tested as well.
    const Case cases[] = { { -30.0, 3.7, 400 }, { 0.0, 1.0, 1013 }, { 650.0, 0.25, 29 }, { 990.0, 5.0, 37 }, { 5000.0, 10.0, 9 } };
    for (const Case& c : cases)
    {
        std::vector<float> block ((size_t) c.count), single ((size_t) c.count), fours ((size_t) c.count + 4);
        // Three copies of one iterator, because sampling moves it on: single calls and calls of
        // four continue from where the previous call stopped.
        kesh::EnvelopeIterator a = kesh::seekEnvelope (env, c.start), b = a, f = a;
        kesh::sampleEnvelope (env, a, c.step, block.data(), c.count);
        for (int i = 0; i < c.count; ++i)
            kesh::sampleEnvelope (env, b, c.step, single.data() + i, 1);
        for (int i = 0; i < c.count; i += 4)
            kesh::sampleEnvelope (env, f, c.step, fours.data() + i, std::min (4, c.count - i));
        for (int i = 0; i < c.count; ++i)
        {
            // Exact equality: the block size must not change a single bit. The comparison with the
            // double reference allows for float rounding.
            ASSERT_EQ (block[(size_t) i], single[(size_t) i]) << c.start << " " << i;
            ASSERT_EQ (block[(size_t) i], fours[(size_t) i]) << c.start << " " << i;
            ASSERT_NEAR (block[(size_t) i], refSample (env, c.start + i * c.step), 2e-5) << c.start << " " << i;
        }
    }

    struct Seek { double time; int segment; };
    const Seek seeks[] = { { -5.0, 0 }, { 0.0, 0 }, { 1e9, (int) env.segments.size() - 1 } };
    for (const Seek& s : seeks)
        EXPECT_EQ (kesh::seekEnvelope (env, s.time).segment, s.segment) << s.time;

    // Without pieces every sample reads 0 (and an empty envelope's value too).
    kesh::CSplineEnvelope empty;
    // Filled with 5 beforehand, so a sample left unwritten would be noticed.
    std::vector<float> out (11, 5.0f);
    kesh::EnvelopeIterator it = kesh::seekEnvelope (empty, 10.0);
    kesh::sampleEnvelope (empty, it, 1.0, out.data(), 11);
    for (float v : out)
        EXPECT_EQ (v, 0.0f);
    EXPECT_EQ (kesh::previewEnvelopeValue (empty, 3.0), 0.0f);
}

// ---- the render -------------------------------------------------------------------------------------

TEST_F (TailPreviewTest, RenderMatchesTheDoublePrecisionReference)
{
    // Every effect on, so the textures and the saturation band are part of the picture.
    setParam ("chorusenabled", true);
    setParam ("phasedistenabled", true);
    setParam ("saturationenabled", true);
    setConstant ("chorusdepth", 0.6f);
    setConstant ("phasedist", 0.5f);
    setConstant ("saturationgain", 0.7f);
    setConstant ("density", 0.3f);
    setParam ("reflectionslevel", -6.0f);

    PreviewDisplay d (64, 32, 0.0, 1800.0);
    struct Case { float scale; bool dark, reflections; };
    // Scale 1 uses columns directly, 1.25 interpolates them to an 80 by 40 image, and 0.5 needs
    // more rows than the source supplies, so its last ones repeat.
    const Case cases[] = { { 1.0f, true, false }, { 1.0f, false, true }, { 2.0f, true, true }, { 2.0f, false, false },
                           { 1.25f, true, true }, { 0.5f, false, true } };
    for (const Case& c : cases)
    {
        kesh::TailPreviewData data;
        kesh::renderBackgroundImage (data, engine(), d.view, c.scale, c.reflections, isoline, c.dark);
        int w = 0, h = 0;
        const auto expected = referenceRender (engine(), d.view, c.scale, c.reflections, isoline, c.dark, w, h);
        ASSERT_NE (data.image, nullptr);
        ASSERT_EQ (data.image->getWidth(), w);
        ASSERT_EQ (data.image->getHeight(), h);
        int worst = 0, distinct = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const juce::Colour p = pixelAt (*data.image, x, y);
                const int got[3] = { p.getRed(), p.getGreen(), p.getBlue() };
                ASSERT_EQ (p.getAlpha(), 255);
                for (int ch = 0; ch < 3; ++ch)
                {
                    const int diff = std::abs (got[ch] - (int) expected[(size_t) ((y * w + x) * 3 + ch)]);
                    worst = std::max (worst, diff);
                }
                // Counts pixels whose red differs from the top left one; without it, a uniform
                // picture could pass unnoticed if both renders were flat.
                distinct += got[0] != pixelAt (*data.image, 0, 0).getRed() ? 1 : 0;
            }
        // One step out of 255 is allowed, because float and double can round to different sides.
        EXPECT_LE (worst, 1) << "scale " << c.scale << (c.dark ? " dark" : " light") << (c.reflections ? " reflections" : "");
        EXPECT_GT (distinct, w * h / 4) << "a picture, not a flat fill";
    }
}

TEST_F (TailPreviewTest, EightLaneKernelsGiveTheSameBitsAsThePlainLoops)
{
    setParam ("chorusenabled", true);
    setParam ("phasedistenabled", true);
    setParam ("saturationenabled", true);
    setConstant ("density", 0.4f);
    PreviewDisplay d (72, 40, 100.0, 1700.0);
    for (const bool dark : { true, false })
        for (const float scale : { 1.0f, 1.25f, 2.0f })
        {
            kesh::TailPreviewData wide, plain;
            // Set before the render, which then runs the plain loops instead of the eight-lane
            // ones.
            plain.laneWidth = 1;
            kesh::renderBackgroundImage (wide, engine(), d.view, scale, true, isoline, dark);
            kesh::renderBackgroundImage (plain, engine(), d.view, scale, true, isoline, dark);
            const int R = wide.displayRows();
            for (int k = 0; k < wide.W + 2; ++k)
                for (int r = 0; r < R; ++r)
                {
                    ASSERT_EQ (wide.levelColumns[(size_t) k][r], plain.levelColumns[(size_t) k][r]) << k << " " << r;
                    ASSERT_EQ (wide.effectColumns[(size_t) k][r], plain.effectColumns[(size_t) k][r]) << k << " " << r;
                }
            for (int y = 0; y < wide.image->getHeight(); ++y)
                for (int x = 0; x < wide.image->getWidth(); ++x)
                    ASSERT_EQ (wide.image->getPixelAt (x, y).getARGB(), plain.image->getPixelAt (x, y).getARGB())
                        << scale << (dark ? " dark " : " light ") << x << " " << y;
        }
}

TEST_F (TailPreviewTest, PlainFieldWithoutEffectsHasNoTextureAndContoursEvery24dB)
{
    // At density 1 both noise weights are 0, so the textured and the effect columns must be
    // identical.
    setConstant ("density", 1.0f);
    PreviewDisplay d (96, 64, 0.0, 1600.0);
    kesh::TailPreviewData data;
    kesh::renderBackgroundImage (data, engine(), d.view, 1.0f, false, isoline, true);
    const int R = data.displayRows();
    for (int k = 0; k <= data.W; ++k)
        for (int r = 0; r < R; ++r)
            ASSERT_EQ (data.levelColumns[(size_t) k][r], data.effectColumns[(size_t) k][r]) << k << " " << r;

    // Where the level crosses a multiple of 24 dB (gently, above the floor) the pixel is darker
    // than the field four rows away on both sides.
    int lines = 0;
    for (int x = 2; x < data.W - 2; ++x)
    {
        const float* e = data.imageEffectColumns[(size_t) x].data;
        // Five rows are left out at both ends because the comparison reads four rows up and down.
        for (int y = 5; y < data.Hs - 5; ++y)
        {
            const float z0 = e[y] / 24.0f, z1 = e[y + 1] / 24.0f;
            const float G = std::fabs (e[y + 1] - e[y]);
            // Keeps rows where the level passes a multiple of 24 dB right at this pixel, within
            // 0.1 dB, on a slope of 0.5 to 4 dB per row and well above the fade at -61 dB.
            if (std::floor (z0) == std::floor (z1) || e[y] < -50.0f || G < 0.5f || G > 4.0f
                || std::fabs (z0 - std::round (z0)) > 0.1f / 24.0f)
                continue;
            const int here = pixelAt (*data.image, x, y).getRed();
            const int away = std::min (pixelAt (*data.image, x, y - 4).getRed(), pixelAt (*data.image, x, y + 4).getRed());
            EXPECT_LT (here, away) << x << " " << y;
            ++lines;
        }
    }
    // Guards against the conditions above rejecting every pixel, which would make the loop pass
    // without a check.
    EXPECT_GT (lines, 0);
}

TEST_F (TailPreviewTest, FloorIsBlackOnDarkAndWhiteOnLightAndZeroVolumeIsFloor)
{
    // After the last volume point (1500 ms, level 0) every column is floor.
    PreviewDisplay d (64, 32, 0.0, 3000.0);
    for (bool dark : { true, false })
    {
        kesh::TailPreviewData data;
        kesh::renderBackgroundImage (data, engine(), d.view, 1.0f, false, isoline, dark);
        const std::uint8_t floor = dark ? 0 : 255;
        int floorPixels = 0;
        for (int x = 0; x < data.W; ++x)
        {
            const float* e = data.imageEffectColumns[(size_t) x].data;
            const float* en = data.imageEffectColumns[(size_t) x + 1].data;
            for (int y = 0; y < data.Hs; ++y)
            {
                const float G = std::hypot (en[y] - e[y], e[y + 1] - e[y]);
                // More than one slope step below -61 dB the fade factor is 0 with room to spare,
                // so rounding cannot matter.
                if (! (e[y] + 61.0f < -G))
                    continue;
                const juce::Colour p = pixelAt (*data.image, x, y);
                ASSERT_EQ (p.getRed(), floor) << x << " " << y;
                ASSERT_EQ (p.getGreen(), floor);
                ASSERT_EQ (p.getBlue(), floor);
                ++floorPixels;
            }
        }
        // Past the last volume point the level falls by 6 dB a column: floor from 12 columns on.
        const int firstSilent = (int) std::ceil (d.time.valueToPixel (1500.0)) + 12;
        for (int x = firstSilent; x < data.W; ++x)
            for (int y = 0; y < data.Hs; ++y)
                ASSERT_EQ (pixelAt (*data.image, x, y).getRed(), floor) << x << " " << y;
        // The silent columns alone give 20 * 32 = 640 floor pixels, so some must also lie within
        // the sounding part.
        EXPECT_GT (floorPixels, (data.W - firstSilent) * data.Hs);

        // A display wholly past the tail: every column's spectrum is zeros (about -382 dB) and
        // every pixel floor.
        PreviewDisplay after (32, 16, 2000.0, 3000.0);
        kesh::TailPreviewData silent;
        kesh::renderBackgroundImage (silent, engine(), after.view, 1.0f, false, isoline, dark);
        for (int x = 0; x < silent.W + 2; ++x)
            EXPECT_NEAR (silent.levelColumns[(size_t) x][3], -382.3f, 0.5f);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x)
                ASSERT_EQ (pixelAt (*silent.image, x, y).getARGB(), juce::Colour (floor, floor, floor).getARGB());
    }
}

TEST_F (TailPreviewTest, TextureMovesWithTheTimeAxis)
{
    setConstant ("density", 0.2f);
    // 0.05 pixels per ms: a start 160 ms later moves every column 8 pixels left.
    PreviewDisplay a (88, 32, 0.0, 1600.0), b (88, 32, 160.0, 1760.0);
    kesh::TailPreviewData da, db;
    kesh::renderBackgroundImage (da, engine(), a.view, 1.0f, false, isoline, true);
    kesh::renderBackgroundImage (db, engine(), b.view, 1.0f, false, isoline, true);
    const int R = da.displayRows();
    // Column k of the later display is compared with column k + 8 of the earlier one. The
    // untextured rows at the bottom are left out.
    for (int k = 0; k + 8 <= da.W; ++k)
        for (int r = 0; r < R - 8; ++r)
            ASSERT_NEAR (db.levelColumns[(size_t) k][r], da.levelColumns[(size_t) k + 8][r], 2e-3) << k << " " << r;
}

TEST_F (TailPreviewTest, ReRenderKeepsImageAndBuffersAndAllocatesOnlyTheLevelList)
{
    PreviewDisplay d (64, 32, 0.0, 1800.0);
    for (float scale : { 1.0f, 2.0f })
    {
        kesh::TailPreviewData data;
        kesh::renderBackgroundImage (data, engine(), d.view, scale, false, isoline, true);
        // Addresses are kept, not contents: equal pointers after the second render show that the
        // storage was reused.
        const juce::Image* image = data.image.get();
        const float* column = data.imageLevelColumns[3].data;
        const float* rows = data.rowFrequencies.data;
        long allocations = 0;
        {
            // Its own scope limits the count to the render, so allocations made by the test's
            // checks are not included.
            testutil::ScopedAllocationCounter counter;
            kesh::renderBackgroundImage (data, engine(), d.view, scale, false, isoline, true);
            allocations = counter.allocations();
        }
        EXPECT_EQ (data.image.get(), image);
        EXPECT_EQ (data.imageLevelColumns[3].data, column);
        EXPECT_EQ (data.rowFrequencies.data, rows);
        EXPECT_LE (allocations, 1) << "scale " << scale;
    }
}

TEST_F (TailPreviewTest, StaleBufferContentsNeverReachThePicture)
{
    // Buffers holding NaN from an earlier life render the same picture: every value read is
    // written first, the extra column at W + 1 included (interpolated columns read it).
    setParam ("reflectionslevel", -3.0f);
    PreviewDisplay d (64, 32, 0.0, 1800.0);
    for (float scale : { 1.0f, 1.25f, 2.0f })
    {
        kesh::TailPreviewData data;
        kesh::renderBackgroundImage (data, engine(), d.view, scale, true, isoline, true);
        // juce::Image shares its pixels between copies, and the second render writes into the same
        // image, so a real copy is needed.
        const juce::Image first = data.image->createCopy();
        const float nan = std::numeric_limits<float>::quiet_NaN();
        auto poison = [&] (kesh::AlignedBuffer& b) { std::fill (b.data, b.data + b.size, nan); };
        for (auto* v : { &data.levelColumns, &data.effectColumns, &data.imageLevelColumns, &data.imageEffectColumns })
            for (auto& b : *v)
                poison (b);
        for (auto& b : data.scratchColumns)
            poison (b);
        poison (data.spectrum);
        kesh::renderBackgroundImage (data, engine(), d.view, scale, true, isoline, true);
        for (int y = 0; y < first.getHeight(); ++y)
            for (int x = 0; x < first.getWidth(); ++x)
                ASSERT_EQ (data.image->getPixelAt (x, y).getARGB(), first.getPixelAt (x, y).getARGB()) << scale << " " << x << " " << y;
    }
}

TEST (TailPreviewReflections, PeaksFollowTheTapsAndAZeroLevelTapGivesNone)
{
    PreviewDisplay d (64, 32, 0.0, 640.0); // 0.0875 pixels per ms
    auto tap = [] (float timeMs, float level) {
        kesh::ReflectionTap t;
        t.timeMs = timeMs;
        t.lowGain = level;
        return t;
    };
    struct Case { const char* what; std::vector<kesh::ReflectionTap> taps; float level; float expectedPeak; };
    // The expected peak equals the level because tap 1 is normalised to it: 0.8 / 0.5 * 0.5. A
    // zero gain there, a missing second tap or level 0 must leave the list at 0.
    const Case cases[] = {
        { "first tap sets the level", { tap (0, 1), tap (200, 0.5f), tap (300, 0.25f) }, 0.8f, 0.8f },
        { "zero-level first tap", { tap (0, 1), tap (200, 0.0f), tap (300, 0.25f) }, 0.8f, 0.0f },
        { "one tap only", { tap (0, 1) }, 0.8f, 0.0f },
        { "reflections off", { tap (0, 1), tap (200, 0.5f) }, 0.0f, 0.0f },
    };
    for (const Case& c : cases)
    {
        // 64 columns plus the two extra ones that the render also uses.
        std::vector<float> levels ((size_t) 66, 0.0f);
        kesh::addReflectionPeaks (levels, c.taps, c.level, d.view, 64);
        float peak = 0.0f;
        for (float l : levels)
        {
            // A division by the zero gain would show up here as infinity or NaN.
            ASSERT_TRUE (std::isfinite (l)) << c.what;
            peak = std::max (peak, l);
        }
        EXPECT_NEAR (peak, c.expectedPeak, 1e-6) << c.what;
    }
}

// ---- the picture ------------------------------------------------------------------------------------

TEST_F (TailPreviewTest, InitPresetTailPictures)
{
    // The editor's envelope display at the product's size: the main tab's time range, and the
    // same tail with the frequency envelopes' effects switched on.
    for (const char* tab : { "main", "freqs" })
    {
        // The settings stay changed on the shared fixture, so the plain picture has to be taken in
        // the first pass.
        if (juce::String (tab) == "freqs")
        {
            setParam ("chorusenabled", true);
            setParam ("saturationenabled", true);
            setConstant ("saturationgain", 0.6f);
            setConstant ("chorusdepth", 0.5f);
        }
        PreviewDisplay d (514, 206, 0.0, 1800.0);
        for (bool dark : { true, false })
            for (float scale : { 1.0f, 2.0f })
            {
                kesh::TailPreviewData data;
                kesh::renderBackgroundImage (data, engine(), d.view, scale, true, isoline, dark);
                ASSERT_NE (data.image, nullptr);
                const auto file = guitest::writeScreenshot (
                    *data.image, juce::String ("tailpreview-") + tab + (dark ? "-dark" : "-light") + "@" + juce::String ((int) scale) + "x");
                EXPECT_TRUE (file.existsAsFile());
            }
    }
}
} // namespace
