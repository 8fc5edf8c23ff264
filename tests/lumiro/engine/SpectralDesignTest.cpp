// Spectral shaping of the response: analog cut and peaking sections mapped to digital sections
// with magnitude-matched corrections, the cascade's redesign along the response, and the
// analytic preview of the editor.
#include "DspTestHelpers.h"
#include "EngineTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
using namespace kesh;
using dsptest::cd;
using enginetest::Settings;

// The analog section is evaluated on the imaginary axis at i times f, with f in cycles per sample,
// so 0.5 is Nyquist. That is the same f that digitalDb takes, which lets the two results be
// compared directly. At a zero of the section the logarithm gives minus infinity.
double analogDb (const PoleZeroSection& s, double f)
{
    return 20.0 * std::log10 (std::abs (dsptest::evaluateSections (&s, 1, cd (0.0, f))));
}

// The sections are multiplied as one cascade and evaluated on the unit circle at angle 2 pi f: f =
// 0 is z = 1 and f = 0.5 is z = -1. Passing a matched section and its correction together gives
// their combined level.
double digitalDb (const PoleZeroSection* s, int count, double f)
{
    return 20.0 * std::log10 (std::abs (dsptest::evaluateSections (s, count, std::polar (1.0, 2.0 * M_PI * f))));
}

struct DesignCase
{
    const char* name;
    double rate;
    SpectralSettings settings;
    bool peqA, peqB;
};

// Each analog section is compared with the two digital sections made from it, not with the whole
// cascade, so an error in one section cannot be hidden by another. The pole check at the end of
// the loop looks at the correction alone: a complex pair has the modulus hypot (first, second),
// while real poles are two separate values and are tested one by one.
TEST (EngineSpectral, SectionsWithCorrectionsMatchTheAnalogSections)
{
    // The settings run high cut frequency and poles, low cut frequency and poles, then frequency,
    // gain and bandwidth of each bell. A cut with 0 poles is switched off, so the low cut and bell
    // cases each test one kind of section.
    const DesignCase cases[] = {
        { "high cut 12 kHz, 4 poles", 48000.0, { 12000.0f, 4.0f, 10.0f, 0.0f }, false, false },
        { "high cut 20 kHz, 2.5 poles", 44100.0, { 20000.0f, 2.5f, 10.0f, 0.0f }, false, false },
        { "high cut 8 kHz, 10 poles", 48000.0, { 8000.0f, 10.0f, 10.0f, 0.0f }, false, false },
        { "low cut 2 kHz, 3 poles", 48000.0, { 25000.0f, 0.0f, 2000.0f, 3.0f }, false, false },
        { "low cut 9 kHz, 0.6 poles", 96000.0, { 25000.0f, 0.0f, 9000.0f, 0.6f }, false, false },
        { "bells at 10 and 16 kHz", 48000.0,
          { 25000.0f, 0.0f, 10.0f, 0.0f, 10000.0f, 12.0f, 0.4f, 16000.0f, -20.0f, 0.2f }, true, true },
        { "bell near Nyquist", 44100.0, { 25000.0f, 0.0f, 10.0f, 0.0f, 19000.0f, 18.0f, 0.6f }, true, false },
    };
    // The points run from zero frequency to Nyquist and crowd towards the top, where a digital
    // section departs most from its analog model.
    const double points[] = { 0.0, 0.25, 1.0 / 3.0, 0.42, 0.5 };
    for (const DesignCase& c : cases)
    {
        CutFilterDesigner hc, lc;
        AnalogSectionList analog;
        designSpectralSections (c.settings, c.rate, c.peqA, c.peqB, hc, lc, analog);
        // The two cuts together take 14 sections whatever their pole counts, and each enabled bell
        // adds one, so the cases here give 14, 15 or 16.
        EXPECT_EQ (analog.count, 14 + (c.peqA ? 1 : 0) + (c.peqB ? 1 : 0)) << c.name;
        DigitalSectionList digital;
        spectral::toDigitalSections (analog, digital);
        ASSERT_EQ (digital.count, 2 * analog.count) << c.name;

        int corrected = 0;
        for (int k = 0; k < analog.count; ++k)
        {
            // Digital sections lie in blocks of four for two analog ones: both matched sections
            // first, then both corrections. For k = 5 the base is 8 and the slots are 9 and 11. An
            // odd last section has a shorter block: with 15 sections, k = 14 gives inPair = 1 and
            // the slots 28 and 29.
            const int base = 4 * (k / 2);
            const int inPair = std::min (2, analog.count - 2 * (k / 2));
            const PoleZeroSection pair[2] = { digital.sections[base + k % 2], digital.sections[base + inPair + k % 2] };
            // A cleared correction means that the matched section needed none. It still holds its
            // slot, so the layout does not depend on which sections are corrected.
            corrected += pair[1].isCleared() ? 0 : 1;
            for (const double f : points)
            {
                const double want = analogDb (analog.sections[k], f);
                if (want < -150.0)
                    continue; // a zero of the section: nothing to match
                EXPECT_NEAR (digitalDb (pair, 2, f), want, 0.01) << c.name << ", section " << k << ", f " << f;
            }
            // Corrections keep every pole inside the unit circle.
            for (const double p : { std::hypot (pair[1].poles.first, pair[1].poles.complex ? pair[1].poles.second : 0.0),
                                    pair[1].poles.complex ? 0.0 : std::abs (pair[1].poles.second) })
                EXPECT_LT (p, 1.0);
        }
        EXPECT_GT (corrected, 0) << c.name; // every case here needs at least one
    }
}

// The numbers are compared as bits, so 0.0 and -0.0 differ and identical NaNs agree, unlike with
// ==. Copying them into arrays first keeps padding bytes of the struct out of memcmp. The complex
// flags are compared too, because they decide how first and second are read.
bool sameBits (const PoleZeroSection& a, const PoleZeroSection& b)
{
    const double x[] = { a.poles.first, a.poles.second, a.zeros.first, a.zeros.second, a.gain };
    const double y[] = { b.poles.first, b.poles.second, b.zeros.first, b.zeros.second, b.gain };
    return std::memcmp (x, y, sizeof x) == 0 && a.poles.complex == b.poles.complex && a.zeros.complex == b.zeros.complex;
}

// A list converted again keeps the pairs whose analog sections are unchanged: through a sweep,
// pole counts, equalisers switched on and off (odd and even counts) and a change back, it holds
// exactly what a fresh conversion gives.
TEST (EngineSpectral, ConvertingAgainEqualsAFreshConversion)
{
    struct Step
    {
        SpectralSettings settings;
        bool peqA, peqB;
    };
    std::vector<Step> steps;
    // The high cut falls from 12000 to 4300 Hz in steps of 700, while the low cut and both bells
    // keep their values, so their pairs can be kept from step to step.
    for (int k = 0; k < 12; ++k) // the high cut sweeps, the rest stays
        steps.push_back ({ { 12000.0f - 700.0f * (float) k, 1.0f, 30.0f, 1.0f, 300.0f, 6.0f, 0.5f, 2000.0f, 6.0f, 0.5f }, true, true });
    steps.push_back ({ { 3000.0f, 4.0f, 30.0f, 1.0f, 300.0f, 6.0f, 0.5f, 2000.0f, 6.0f, 0.5f }, true, true });
    steps.push_back ({ { 3000.0f, 4.0f, 30.0f, 1.0f, 300.0f, 6.0f, 0.5f }, true, false });  // odd count
    steps.push_back ({ { 3000.0f, 4.0f, 30.0f, 1.0f, 310.0f, 6.0f, 0.5f }, true, false });  // its last single changes
    // The digital count falls from 30 to 28 here and returns to 32 in the last step, so slots
    // beyond the shorter list must not pass for current ones when it grows again.
    steps.push_back ({ { 3000.0f, 4.0f, 30.0f, 1.0f }, false, false });
    steps.push_back ({ { 3000.0f, 4.0f, 45.0f, 2.5f }, false, false });                      // the low cut moves
    steps.push_back (steps.front());

    CutFilterDesigner hc, lc;
    // This list must live outside the loop: it brings the previous step's sections into the next
    // conversion, whereas fresh starts empty each time. Both convert the same analog list, so
    // state kept in the shared designers cannot cause a difference.
    DigitalSectionList reused;
    for (size_t i = 0; i < steps.size(); ++i)
    {
        AnalogSectionList analog;
        designSpectralSections (steps[i].settings, 48000.0, steps[i].peqA, steps[i].peqB, hc, lc, analog);
        DigitalSectionList fresh;
        spectral::toDigitalSections (analog, fresh);
        spectral::toDigitalSections (analog, reused);
        ASSERT_EQ (reused.count, fresh.count) << "step " << i;
        for (int k = 0; k < fresh.count; ++k)
            EXPECT_TRUE (sameBits (reused.sections[k], fresh.sections[k])) << "step " << i << ", slot " << k;
    }
}

TEST (EngineSpectral, RatioSearchEnds)
{
    // A section whose magnitudes are not numbers never gives a finite ratio: the search stops.
    PoleZeroSection broken;
    broken.poles = RootPair::pair (std::numeric_limits<double>::quiet_NaN(), 0.1);
    broken.zeros = RootPair::none();
    // The neutral ratio 1.0 is expected, so a correction is never scaled by a NaN.
    EXPECT_EQ (spectral::magnitudeRatio (broken, broken, 0.5), 1.0);
    // A pole on the axis at Nyquist: the ratio is taken just below it.
    PoleZeroSection resonant;
    // The poles lie at plus and minus 0.5i, exactly where the analog response is evaluated for f =
    // 0.5, so its magnitude has no finite value there.
    resonant.poles = RootPair::pair (0.0, 0.5);
    resonant.zeros = RootPair::none();
    const PoleZeroSection digital = spectral::matchedSection (resonant);
    EXPECT_TRUE (std::isfinite (spectral::magnitudeRatio (resonant, digital, 0.5)));
}

TEST (EngineSpectral, EqualisersOffLeaveOnlyTheCuts)
{
    Settings s = enginetest::defaults();
    ReverbEngine engine;
    enginetest::publish (engine, s);
    enginetest::pullAndPlan (engine);
    const SpectralSettings at0 = inspect (engine).spectralSettingsAt (0.0);
    EXPECT_EQ (at0.peqAFreq, 0.0f);
    EXPECT_EQ (at0.peqBGain, 0.0f);
    EXPECT_NEAR (at0.highCutFreq, 10000.0f, 5.0f);
    EXPECT_EQ (at0.highCutPoles, 1.0f);
    // Along the default high-cut sweep the cascade is redesigned as the value moves.
    const SpectralSettings at750 = inspect (engine).spectralSettingsAt (750.0);
    EXPECT_LT (at750.highCutFreq, at0.highCutFreq);
}

// The fixture holds a logarithmic grid from 20 Hz to 20 kHz, stored as fractions of 48 kHz, about
// 0.0004 to 0.417. The divisor n - 1.0 is a double, which keeps i / (n - 1.0) from being an
// integer division. The magnitudes start at 1, so shape returns the curve itself.
class EnginePreview : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int i = 0; i < n; ++i)
            freqs[i] = (float) (20.0 * std::pow (1000.0, i / (n - 1.0)) / 48000.0);
    }
    std::vector<float> shape (ReverbEngine& engine, double t)
    {
        std::vector<float> mags (n, 1.0f);
        engine.applySpectralShapeAt (t, freqs, n, mags.data());
        return mags;
    }
    static constexpr int n = 64;
    float freqs[n];
};

TEST_F (EnginePreview, ZeroPolesLeaveTheMagnitudesAlone)
{
    Settings s = enginetest::plainNoise (enginetest::constant (0.8));
    ReverbEngine engine;
    enginetest::publish (engine, s);
    engine.pullImpulseResponseSettings();
    for (float m : shape (engine, 100.0))
        EXPECT_EQ (m, 1.0f);
}

TEST_F (EnginePreview, CutsUseTheShapeCurvesAndIgnoreTheRate)
{
    Settings s = enginetest::plainNoise (enginetest::constant (0.8));
    s.envelopes[ReverbEngine::highCut] = enginetest::constant (0.7);
    s.envelopes[ReverbEngine::highCutPoles] = enginetest::constant (0.2); // 0.71 poles: fractional shape
    ReverbEngine a, b;
    for (ReverbEngine* e : { &a, &b })
    {
        enginetest::publish (*e, s);
        e->pullImpulseResponseSettings();
    }
    b.prepare (96000.0, 512, 2); // the preview works at 48 kHz whatever the stream's rate
    const std::vector<float> ma = shape (a, 10.0), mb = shape (b, 10.0);
    EXPECT_EQ (ma, mb);

    const float poles = spectral::poleCountOf (0.2f);
    ASSERT_GT (poles, 0.0f);
    ASSERT_LT (poles, 1.0f);
    std::vector<float> direct (n, 1.0f);
    // The factor is 1 / 48000, so a cutoff of 12000 Hz would become 0.25. The comparison below is
    // exact, so the product has to be rounded to float in the same way as in the engine.
    const kxvl_shape_params p { KXVL_SHAPE_FRAC_LOWPASS, poles, (float) (spectral::frequencyOf (0.7f) * 2.0833333333333333e-5), 1.0f, 1.0f };
    kxvl_shape_apply_real (&p, freqs, direct.data(), n);
    EXPECT_EQ (ma, direct);
}

TEST_F (EnginePreview, BellHasItsGainAtTheCentre)
{
    Settings s = enginetest::plainNoise (enginetest::constant (0.8));
    s.peqA = true;
    s.envelopes[ReverbEngine::peqAFreq] = enginetest::constant (0.5);
    s.envelopes[ReverbEngine::peqAGain] = enginetest::constant (0.65); // +12 dB
    s.envelopes[ReverbEngine::peqABandwidth] = enginetest::constant (0.5);
    ReverbEngine engine;
    enginetest::publish (engine, s);
    engine.pullImpulseResponseSettings();
    const float centre = (float) (spectral::frequencyOf (0.5f) / 48000.0);
    float mag = 1.0f;
    engine.applySpectralShapeAt (0.0, &centre, 1, &mag);
    // The factor is 10 and not 20 because the preview works on power: +12 dB is a value of about
    // 15.85.
    EXPECT_NEAR (10.0 * std::log10 (mag), 12.0, 0.01);
    float far = 1.0f;
    const float low = (float) (10.0 / 48000.0);
    engine.applySpectralShapeAt (0.0, &low, 1, &far);
    EXPECT_NEAR (10.0 * std::log10 (far), 0.0, 0.5);
    // Nothing happens for an empty or missing array.
    engine.applySpectralShapeAt (0.0, nullptr, 5, &far);
    engine.applySpectralShapeAt (0.0, &low, 0, &far);
}
} // namespace
