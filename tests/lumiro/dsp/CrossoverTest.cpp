/*
 * Checks the crossover filters, and the solver that turns squared-magnitude terms into biquads,
 * mainly by evaluating their responses. The crossover half designs a low-pass, its negation, an
 * all-pass and a high-pass for one frequency and tests that low-pass plus high-pass equals the
 * all-pass; the three-band split is tested for a flat sum, by formula and through running
 * cascades. The solver half goes from random biquads to magnitude parameters and back to
 * coefficients, then compares the responses. Frequencies are in cycles per sample for the
 * crossover and in radians for the biquads.
 */
#include "DspTestHelpers.h"
#include "lumiro/dsp/Crossover.h"
#include "lumiro/dsp/SectionCascade.h"
#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace kesh;
using dsptest::cd;

namespace
{
cd responseAt (const PoleZeroSection* s, int count, double f)
{
    return dsptest::evaluateSections (s, count, std::polar (1.0, 2.0 * M_PI * f));
}

// Designs the four filters for one frequency together, as the high-pass comes from a call of its
// own and has to match the other three.
struct Crossover
{
    PoleZeroList<1> lp, neg, ap, hp;
    explicit Crossover (float f)
    {
        designCrossoverSections (f, lp, neg, ap);
        designCrossoverHighPass (f, hp);
    }
};
} // namespace

TEST (DspCrossover, SectionsHaveTheDesignedRootsAndGains)
{
    for (const float f : { 0.001f, 0.02f, 0.25f, 0.4f })
    {
        const Crossover x (f);
        // Gives the expected double pole. At f = 0.25 the tangent is 1 and the pole lies at 0; at
        // 0.4 it is about -0.51.
        const double d = std::tan (M_PI * (double) f);
        const double p = (1.0 - d) / (1.0 + d);
        EXPECT_NEAR (x.lp.sections[0].poles.first, p, 1e-12);
        EXPECT_NEAR (x.lp.sections[0].poles.second, p, 1e-12);
        EXPECT_EQ (x.lp.sections[0].zeros.first, -1.0);
        EXPECT_EQ (x.lp.sections[0].zeros.second, -1.0);
        EXPECT_NEAR (std::abs (responseAt (x.lp.sections, 1, 0.0) - 1.0), 0.0, 1e-10);
        EXPECT_NEAR (std::abs (responseAt (x.lp.sections, 1, f)), 0.5, 1e-9); // -6 dB at the crossover

        EXPECT_NEAR (std::abs (responseAt (x.neg.sections, 1, f)), 0.5, 1e-12);
        for (const double g : { 0.0, 0.1, 0.3 })
            EXPECT_NEAR (std::abs (responseAt (x.neg.sections, 1, g) + responseAt (x.lp.sections, 1, g)), 0.0, 1e-9);

        EXPECT_NEAR (std::abs (responseAt (x.ap.sections, 1, 0.0) - 1.0), 0.0, 1e-12);
        for (double g = 0.0; g <= 0.5; g += 0.03125)
        {
            EXPECT_NEAR (std::abs (responseAt (x.ap.sections, 1, g)), 1.0, 1e-12);
            // the high-pass completes the low-pass to the all-pass
            const cd sum = responseAt (x.lp.sections, 1, g) + responseAt (x.hp.sections, 1, g);
            EXPECT_NEAR (std::abs (sum - responseAt (x.ap.sections, 1, g)), 0.0, 1e-9) << f << " " << g;
        }
        EXPECT_NEAR (std::abs (responseAt (x.hp.sections, 1, 0.0)), 0.0, 1e-12);
        // The low-pass has its zeros at -1, so at Nyquist the high-pass alone must equal the
        // all-pass, which is -1 there.
        EXPECT_NEAR (std::abs (responseAt (x.hp.sections, 1, 0.5) + 1.0), 0.0, 1e-12);
    }
}

TEST (DspCrossover, FrequenciesAtOrAboveNyquistAreDesignedBelowIt)
{
    const Crossover at049 (0.49f);
    for (const float f : { 0.5f, 25000.0f / 44100.0f, 3.0f, INFINITY, NAN })
    {
        const Crossover x (f);
        // Exact equality holds because these inputs, NaN and infinity included, end up designed as
        // 0.49; 25000 / 44100, for example, is about 0.567.
        EXPECT_EQ (x.lp.sections[0].poles.first, at049.lp.sections[0].poles.first) << f;
        EXPECT_EQ (x.ap.sections[0].gain, at049.ap.sections[0].gain) << f;
        EXPECT_EQ (x.hp.sections[0].gain, at049.hp.sections[0].gain) << f;
        EXPECT_TRUE (std::isfinite (x.neg.sections[0].gain));
    }
    const Crossover low (0.0f);
    EXPECT_TRUE (std::isfinite (low.lp.sections[0].gain));
    // At f = 0 the formula would put the pole at 1, on the unit circle, so the design has to keep
    // it below.
    EXPECT_LT (low.lp.sections[0].poles.first, 1.0);
}

TEST (DspCrossover, ThreeBandsSumToAnAllPass)
{
    const float edges[][2] = { { 100.0f / 48000.0f, 1000.0f / 48000.0f },
                               { 20.0f / 44100.0f, 25000.0f / 44100.0f },
                               { 0.1f, 0.12f } };
    for (const auto& e : edges)
    {
        PoleZeroList<2> low, band, high;
        designBandSplit (e[0], e[1], low, band, high);
        for (double g = 0.0; g <= 0.5; g += 1.0 / 128.0)
        {
            const cd sum = responseAt (low.sections, 2, g) + responseAt (band.sections, 2, g)
                         + responseAt (high.sections, 2, g);
            EXPECT_NEAR (std::abs (sum), 1.0, 1e-9) << e[0] << " " << g;
        }
    }

    // In the time domain through the cascades: an impulse split in three and summed.
    PoleZeroList<2> low, band, high;
    designBandSplit (100.0f / 48000.0f, 1000.0f / 48000.0f, low, band, high);
    SectionCascade<2, 1> cl, cb, ch;
    cl.setSections (low, 2);
    cb.setSections (band, 2);
    ch.setSections (high, 2);
    cl.finishRamp();
    cb.finishRamp();
    ch.finishRamp();
    // Long enough for the tail to die out: the lower edge has its poles near 0.987, and 0.987 to
    // the power 4096 is below 1e-23. The spectrum of the block is then the whole response.
    const size_t n = 4096;
    std::vector<float> a (n, 0.0f), b (n, 0.0f), c (n, 0.0f), sum (n);
    a[0] = b[0] = c[0] = 1.0f;
    cl.processMono (a.data(), (int) n);
    cb.processMono (b.data(), (int) n);
    ch.processMono (c.data(), (int) n);
    for (size_t i = 0; i < n; ++i)
        sum[i] = a[i] + b[i] + c[i];
    const auto spectrum = testutil::dftReal (sum.data(), n);
    double worstDb = 0.0;
    for (const auto& bin : spectrum)
        worstDb = std::max (worstDb, std::abs (20.0 * std::log10 (std::abs (bin))));
    EXPECT_LT (worstDb, 1e-4);
}

TEST (DspMagnitudeMatch, TermsOfAFrequency)
{
    // x is the cosine of the frequency. The expected terms follow (1 + x) / 2, (1 - x) / 2 and 1 -
    // x * x: for -0.8763 that is 0.0618, 0.9382 and 0.2321.
    const double x[2] = { -0.8763066800438634, 1.0 };
    const MagnitudeTerms t = magnitudeMatchTerms (x);
    EXPECT_NEAR (t.phi0[0], 0.0618, 1e-4);
    EXPECT_NEAR (t.phi1[0], 0.9382, 1e-4);
    EXPECT_NEAR (t.phi2[0], 0.2321, 1e-4);
    EXPECT_EQ (t.phi0[1], 1.0);
    EXPECT_EQ (t.phi2[1], 0.0);
    const MagnitudeTerms q = magnitudeMatchTermsAtQuarter();
    const double zero[2] = { 0.0, 0.0 };
    const MagnitudeTerms z = magnitudeMatchTerms (zero);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ (q.phi0[i], z.phi0[i]);
        EXPECT_EQ (q.phi1[i], z.phi1[i]);
        EXPECT_EQ (q.phi2[i], z.phi2[i]);
    }
}

namespace
{
// Squared-magnitude parameters of a biquad, normalised to A0 = 1.
void magnitudeParameters (const kxvl_sos_coeffs& c, MagnitudeParameters& p, int i)
{
    // B0 and B1 are the squared gains at DC and Nyquist, and B2 weighs the middle term, which
    // vanishes at both ends. Dividing by A0 needs a denominator that is not zero at DC, which
    // holds for stable poles.
    const double a0 = 1.0 + c.a1 + c.a2;
    const double A0 = a0 * a0;
    p.B0[i] = (c.b0 + c.b1 + c.b2) * (c.b0 + c.b1 + c.b2) / A0;
    p.B1[i] = (c.b0 - c.b1 + c.b2) * (c.b0 - c.b1 + c.b2) / A0;
    p.B2[i] = -4.0 * c.b0 * c.b2 / A0;
    p.A1[i] = (1.0 - c.a1 + c.a2) * (1.0 - c.a1 + c.a2) / A0;
    p.A2[i] = -4.0 * c.a2 / A0;
}

// Draws a conjugate pole pair of radius up to 0.97 and a zero pair of radius up to 1.5. Zeros may
// thus lie outside the unit circle and the gain may be negative, which a squared magnitude cannot
// tell, so the solver is compared by response and not by coefficient.
kxvl_sos_coeffs randomStable (std::mt19937& rng)
{
    std::uniform_real_distribution<double> r (0.0, 0.97), a (0.0, M_PI), z (0.0, 1.5), g (-2.0, 2.0);
    const double pr = r (rng), pa = a (rng);
    const double zr = z (rng), za = a (rng), gain = g (rng);
    return { -2.0 * pr * std::cos (pa), pr * pr, gain, -2.0 * gain * zr * std::cos (za), gain * zr * zr };
}

// Measures the largest error in squared magnitude relative to the peak, so a deep notch does not
// inflate it. The bins sit at half steps, which leaves out DC and Nyquist themselves, and the
// floor in the division covers a response that is zero throughout.
double worstMagnitudeError (const kxvl_sos_coeffs& want, const kxvl_sos_coeffs& got)
{
    double worst = 0.0, peak = 0.0;
    for (int k = 0; k < 256; ++k)
    {
        const double w = M_PI * (k + 0.5) / 256.0;
        const double m = std::norm (dsptest::biquadResponse (want, w));
        peak = std::max (peak, m);
        worst = std::max (worst, std::abs (std::norm (dsptest::biquadResponse (got, w)) - m));
    }
    return worst / std::max (peak, 1e-300);
}
} // namespace

TEST (DspMagnitudeMatch, IdentityParametersGiveTheIdentity)
{
    const MagnitudeParameters p { { 1.0, 1.0 }, { 1.0, 1.0 }, { 0.0, 0.0 }, { 1.0, 1.0 }, { 0.0, 0.0 } };
    kxvl_sos_coeffs out[2];
    biquadFromMagnitudeTerms (p, out);
    for (const auto& c : out)
    {
        EXPECT_EQ (c.a1, 0.0);
        EXPECT_EQ (c.a2, 0.0);
        EXPECT_EQ (c.b0, 1.0);
        EXPECT_EQ (c.b1, 0.0);
        EXPECT_EQ (c.b2, 0.0);
    }
}

TEST (DspMagnitudeMatch, ReproducesTheSquaredMagnitudeOfRandomStableBiquads)
{
    std::mt19937 rng (2024);
    for (int trial = 0; trial < 200; ++trial)
    {
        const kxvl_sos_coeffs want[2] = { randomStable (rng), randomStable (rng) };
        MagnitudeParameters p;
        magnitudeParameters (want[0], p, 0);
        magnitudeParameters (want[1], p, 1);
        kxvl_sos_coeffs got[2];
        biquadFromMagnitudeTerms (p, got);
        for (int i = 0; i < 2; ++i)
        {
            EXPECT_LT (worstMagnitudeError (want[i], got[i]), 1e-9) << trial;
            // the solution is stable (minimum-phase denominator)
            EXPECT_LT (std::abs (got[i].a2), 1.0);
        }
    }
}

TEST (DspMagnitudeMatch, ComplexFallbackKeepsBothSections)
{
    std::mt19937 rng (99);
    for (int trial = 0; trial < 50; ++trial)
    {
        // A notch on the unit circle whose terms round to a slightly negative radicand
        // t^2 + B2, beside a random stable section.
        const double theta = std::uniform_real_distribution<double> (0.2, 2.9) (rng);
        const kxvl_sos_coeffs notch { -1.2, 0.5, 0.7, -1.4 * std::cos (theta), 0.7 };
        const kxvl_sos_coeffs other = randomStable (rng);
        MagnitudeParameters p;
        magnitudeParameters (notch, p, 0);
        magnitudeParameters (other, p, 1);
        // With zeros on the unit circle t^2 and -B2 are equal: both are 1.4^2 / 0.3^2, about 21.8.
        // The next line scales B2 by 1 + 1e-13, which makes the radicand about -2.2e-12.
        const double t = (std::sqrt (p.B1[0]) + std::sqrt (p.B0[0])) / 2.0;
        p.B2[0] = -t * t * (1.0 + 1e-13);

        kxvl_sos_coeffs got[2];
        biquadFromMagnitudeTerms (p, got);
        EXPECT_LT (worstMagnitudeError (notch, got[0]), 1e-9) << trial;
        EXPECT_LT (worstMagnitudeError (other, got[1]), 1e-9) << trial;

        // the section without a negative radicand is solved as it would be alone
        MagnitudeParameters alone = p;
        // Copies the second section's terms into the first slot, so neither has a negative
        // radicand and ref comes from the ordinary path.
        alone.B0[0] = alone.B0[1];
        alone.B1[0] = alone.B1[1];
        alone.B2[0] = alone.B2[1];
        alone.A1[0] = alone.A1[1];
        alone.A2[0] = alone.A2[1];
        kxvl_sos_coeffs ref[2];
        biquadFromMagnitudeTerms (alone, ref);
        EXPECT_NEAR (got[1].a1, ref[1].a1, 1e-13);
        EXPECT_NEAR (got[1].b0, ref[1].b0, 1e-13);
        EXPECT_NEAR (got[1].b2, ref[1].b2, 1e-13);
    }
    // an unrealisable magnitude (negative at DC) still gives finite coefficients
    const MagnitudeParameters bad { { -0.5, 1.0 }, { 1.0, 1.0 }, { 0.0, 0.0 }, { 1.0, 1.0 }, { 0.0, 0.0 } };
    kxvl_sos_coeffs out[2];
    biquadFromMagnitudeTerms (bad, out);
    EXPECT_TRUE (std::isfinite (out[0].b0) && std::isfinite (out[0].b1));
    // The second section holds identity terms and must stay exact although its neighbour cannot be
    // realised.
    EXPECT_EQ (out[1].b0, 1.0);
}
