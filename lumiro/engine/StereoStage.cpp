/*
 * Applies stereo width and balance to a block in place. process encodes left and right as mid and
 * side, scales them by flat gains or by one shelf each, then decodes with the balance. design
 * derives the shelves from the widths and skips that work when nothing changed, while
 * setSampleRate forces it because the shelves depend on the rate.
 */
#include "lumiro/engine/StereoStage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kesh
{
namespace
{
float decibelDistance (float x)
{
    if (! (x > 0.0f))
        return 1000.0f;
    return std::abs (6.0206f * fastLog2 (x));
}

// Shelf from gain g0 (below) to g1 (above) with its corner at f.
kxvl_sos_coeffs shelf (double g0, double g1, double f, double sampleRate)
{
    const double theta = 3.141592653589793 * std::min (f / sampleRate, 0.5);
    // The finished section has gain g0 at 0 Hz and g0 * K^2 = g1 at Nyquist. P is the
    // denominator's leading term, divided out of every coefficient.
    const double K = std::sqrt (g1 / g0);
    const double alpha = std::sqrt (K) * std::sin (theta) * 1.4142135623730951;
    const double c = std::cos (theta);
    const double P = alpha + (K + 1.0) - (K - 1.0) * c;
    const double g = g0 / P;
    return { 2.0 * ((K - 1.0) - (K + 1.0) * c) / P,
             ((K + 1.0) - (K - 1.0) * c - alpha) / P,
             g * K * (alpha + (K + 1.0) + (K - 1.0) * c),
             g * -2.0 * K * ((K - 1.0) + (K + 1.0) * c),
             g * K * ((K + 1.0) + (K - 1.0) * c - alpha) };
}

template <typename Cascade>
void installShelf (Cascade& cascade, const kxvl_sos_coeffs& t)
{
    cascade.setTargets (&t, 1);
}
} // namespace

float fastLog2 (float x)
{
    uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    // Splits x into m * 2^e with m in [2, 4), where the quotient below approximates log2(m). For x
    // = 8, e is 2 and m is 2, giving 3. This holds for positive, normal x only.
    const int e = (int) ((bits >> 23) & 0xffu) - 128;
    bits = (bits & 0x807fffffu) | (128u << 23);
    float m;
    std::memcpy (&m, &bits, sizeof m);
    return (2.1369512f * m + 0.7114995f * m * m - 2.8286488f) / (0.12113383f * m * m + 1.4033582f * m + 1.0f)
         + (float) e;
}

void StereoStage::design (float wHigh, float wLow, float xover, float balance, bool force)
{
    const auto clampTo = [] (float v, float lo, float hi) { return std::isnan (v) ? lo : std::min (std::max (v, lo), hi); };
    const float wh = clampTo (wHigh, 0.0f, 2.0f);
    const float wl = clampTo (wLow, 0.0f, 2.0f);
    if (! std::isfinite (xover))
        xover = 0.0f;
    // Stored before the early return, because the balance affects process but not the shelves.
    balanceFactor = 1.0f - clampTo (balance, 0.0f, 1.0f);
    if (wh == widthHigh && wl == widthLow && xover == crossover && ! force)
        return;
    widthHigh = wh;
    widthLow = wl;
    crossover = xover;

    // Mid gain sqrt(2 - w) and side gain w are both 1 at width 1; width 0 gives mid 1.414 and no
    // side.
    const float mLow = std::sqrt (2.0f - wl), mHigh = std::sqrt (2.0f - wh);
    const float mMid = std::sqrt (2.0f - (wh + wl) / 2.0f);
    // The floor of about -60 dB keeps the side ratios and their logarithms finite at width 0.
    const float sLow = std::max (wl, 0.0009999996f), sHigh = std::max (wh, 0.0009999996f);
    const float fMid = xover * std::exp2 (decibelDistance (mHigh / mMid) * 0.0830482f
                                          - decibelDistance (mHigh / mLow) * 0.0415241f);
    // The exponent is half the first ratio's |log2| minus a quarter of the second's. For sHigh = 1
    // and sLow = 0.25 it is 0.339 - 0.5 = -0.161, so fSide is 0.894 * xover; equal widths give
    // xover itself.
    const float fSide = xover * std::exp2 (decibelDistance (sHigh * 2.0f / (sHigh + sLow)) * 0.0830482f
                                           - decibelDistance (sHigh / sLow) * 0.0415241f);
    installShelf (midShelf, shelf (mLow, mHigh, fMid, sampleRate));
    installShelf (sideShelf, shelf (sLow, sHigh, fSide, sampleRate));
}

void StereoStage::setSampleRate (double rate)
{
    if (rate == sampleRate)
        return;
    sampleRate = rate;
    // design takes the balance, not the stored factor, so it is turned back first.
    design (widthHigh, widthLow, crossover, 1.0f - balanceFactor, true);
}

void StereoStage::reset()
{
    midShelf.resetStates();
    sideShelf.resetStates();
}

void StereoStage::process (float* left, float* right, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const float l = left[i], r = right[i];
        // Halving here lets the plain m + s and m - s below restore left and right exactly in
        // level.
        left[i] = (l + r) * 0.5f;
        right[i] = (l - r) * 0.5f;
    }
    if (! usesShelves())
    {
        const float mid = std::sqrt (2.0f - widthHigh), side = widthHigh;
        for (int i = 0; i < n; ++i)
        {
            left[i] *= mid;
            right[i] *= side;
        }
    }
    else
    {
        midShelf.processMono (left, n);
        sideShelf.processMono (right, n);
    }

    const float B = balanceFactor;
    if (B == 0.5f)
    {
        for (int i = 0; i < n; ++i)
        {
            const float m = left[i], s = right[i];
            left[i] = m + s;
            right[i] = m - s;
        }
    }
    else if (B < 0.5f)
    {
        // Right fades by t and what it loses is added to left, so the sum of both is kept: B =
        // 0.25 gives L + 0.5 R and 0.5 R. The last branch mirrors this.
        const float t = 2.0f * B, u = 1.0f - t;
        for (int i = 0; i < n; ++i)
        {
            const float m = left[i], s = right[i];
            left[i] = (m + s) + u * (m - s);
            right[i] = t * (m - s);
        }
    }
    else
    {
        const float t = 2.0f * B - 1.0f, u = 1.0f - t;
        for (int i = 0; i < n; ++i)
        {
            const float m = left[i], s = right[i];
            left[i] = u * (m + s);
            right[i] = (m - s) + t * (m + s);
        }
    }
}
} // namespace kesh
