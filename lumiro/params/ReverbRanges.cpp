/*
 * Defines the parameter ranges: limits, snap values, defaults and the conversions between values
 * and text. Each range is a constant built while the module loads, most of them adjusted by a
 * lambda handed to make(). Some ranges read earlier ones, so the order of the definitions matters.
 * The metre and beat ranges still hold milliseconds; only their text is in the other unit. Several
 * defaults come from the property table, which is constexpr and therefore readable during load.
 */
#include "lumiro/params/ReverbRanges.h"
#include "kesh/core/StandardRanges.h"
#include "lumiro/params/ParameterTable.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace kesh
{
namespace pr
{
namespace
{
/** x in the C library's "%g" form (6 significant digits, fixed or exponent form, trailing zeros
    dropped), independent of the process locale. */
juce::String generalText (double x)
{
    char buffer[64];
    // to_chars writes no terminating zero, so the length has to come from result.ptr. Six
    // significant digits with sign, point and exponent fit well within the 64 characters, so the
    // error code is not needed.
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), x, std::chars_format::general, 6);
    return juce::String (buffer, static_cast<size_t> (result.ptr - buffer));
}

juce::String integerText (int value) { return juce::String (value); }

/** int(x) for any float: truncation toward zero, saturated (NaN gives 0). */
int truncateToInt (double x) noexcept
{
    // NaN is the one value that differs from itself. It and the out-of-range values must be caught
    // before the cast, because converting them to int is undefined behaviour.
    if (! (x == x))
        return 0;
    if (x >= 2147483647.0)
        return std::numeric_limits<int>::max();
    if (x <= -2147483648.0)
        return std::numeric_limits<int>::min();
    return static_cast<int> (x);
}

juce::String trimmed (double x, int digits) { return juce::String (formatNumber (x, digits, true, false)); }
juce::String exact (double x, int digits) { return juce::String (formatNumber (x, digits, false, true)); }

// ---- text rules -------------------------------------------------------------------------------

/** Magnitude without sign ("12.4" for -12.4). */
juce::String magnitudeText (float v) { return generalText (std::abs (static_cast<double> (v))); }

/** Frequencies: whole hertz below 1 kHz, two trimmed digits and "k" above. */
juce::String kilohertzText (float v)
{
    // The choice is made on the truncated value, so 999.9 still reads "999" and the "k" form
    // starts at exactly 1000.
    const int t = truncateToInt (v);
    if (t >= 1000)
        return trimmed (static_cast<double> (v) * 0.001, 2) + "k";
    return integerText (t);
}

juce::String densityText (float v, bool display)
{
    if (display && v == 10.0f)
        return {};
    // Adding 0.5 before truncating rounds to the nearest whole number for the positive densities
    // used here: 999.4 gives 999, while 999.5 gives 1000 and so takes the "k" form.
    const int r = truncateToInt (static_cast<double> (v) + 0.5);
    if (r >= 1000)
        return (display ? trimmed (static_cast<double> (v) * 0.001, 2) : exact (static_cast<double> (v) * 0.001, 3)) + "k";
    return integerText (r);
}

float densityFromText (const juce::String& text)
{
    const double x = parseNumber (text);
    return static_cast<float> (text.contains ("k") ? x * 1000.0 : x);
}

/** Reverb times: "2.5 s" and "2.5s" are seconds, anything else milliseconds. */
float millisecondsFromSecondsText (const juce::String& text)
{
    const double x = parseNumber (text);
    // The test for "ms" is needed because that unit contains an "s" as well; without it "250 ms"
    // would be taken as 250 seconds.
    return static_cast<float> (text.contains ("s") && ! text.contains ("ms") ? x * 1000.0 : x);
}

// Time in which sound at 343 metres per second covers one metre. metresText() uses the inverse,
// 0.343 metres per millisecond, so 10 ms reads as 3.43 m; change both together.
constexpr float millisecondsPerMetre = 2.915452f; // 1000 / 343

juce::String metresText (float v) { return exact (static_cast<double> (v) * 0.343, 3); }
float metresFromText (const juce::String& text) { return static_cast<float> (parseNumber (text)) * millisecondsPerMetre; }

/** The beat ranges read and show milliseconds; their minimum, maximum and default are those of
    the millisecond twin (the default clamped to the range). */
template <typename Range>
void showInBeats (Range& r, const ParameterRange& twin)
{
    // Replaces the limits the range was constructed with, so callers may pass any placeholder such
    // as 0 to 1. The twin must already be initialised, since its limits and default are read here.
    r.setRange (twin.getMinValue(), twin.getMaxValue());
    r.defaultValue = juce::jlimit (twin.getMinValue(), twin.getMaxValue(), twin.defaultValue);
    r.textFormatter = [] (float v) { return beatsText (v); };
    r.textParser = [] (const juce::String& t) { return beatsFromText (t); };
}

// Largest distance, in quarters, at which a fraction still counts as equal to the value. It
// absorbs the rounding of float milliseconds: 166.6667 ms is not exactly a third of 500 but still
// has to be found as 1/3.
constexpr double fractionTolerance = 2.0e-6;
constexpr double largestTerm = 2147483647.0;
} // namespace

// ---- fractions and beats ------------------------------------------------------------------------

Fraction simplestFraction (double x) noexcept
{
    // Infinity is caught by the magnitude test. Anything of 2^31 or more gives 0/1 as well, so a
    // caller cannot tell these inputs from a real zero.
    if (std::isnan (x) || std::abs (x) >= 2147483648.0)
        return { 0, 1 };

    // Whole numbers, zero included, leave here with denominator 1. After this the interval around
    // x holds no integer, which the divisions in the loop rely on.
    const double nearest = std::round (x);
    if (std::abs (x - nearest) <= fractionTolerance)
        return { static_cast<long long> (nearest), 1 };

    // Continued fraction of the interval [x - tol, x + tol]: the first convergent that lands in
    // it is the fraction with the smallest denominator there.
    double hPrev = 0.0, kPrev = 1.0, h = 1.0, k = 0.0;
    double a = x - fractionTolerance, b = x + fractionTolerance;

    // Appends one term to the continued fraction; h/k is the newest convergent and hPrev/kPrev the
    // one before. If a term would overflow the limit it returns false and leaves all four
    // unchanged, so the last fraction that fitted remains the result.
    const auto next = [&] (double term) {
        const double hNext = term * h + hPrev, kNext = term * k + kPrev;
        if (! std::isfinite (hNext) || ! std::isfinite (kNext) || std::abs (hNext) > largestTerm || kNext > largestTerm)
            return false;
        hPrev = h; kPrev = k; h = hNext; k = kNext;
        return true;
    };

    for (int iteration = 0; iteration < 64; ++iteration) // the interval widens every round
    {
        const double c = std::floor (a);
        // An integer inside the interval ends the search, and the smallest one keeps the
        // denominator smallest. For x = 0.6666667 the terms are 0, 1 and 2, giving the convergents
        // 0/1, 1/1 and 2/3.
        if (std::ceil (a) <= b)
        {
            next (std::ceil (a));
            break;
        }
        if (! next (c))
            break;
        // Takes off the integer part and inverts. Inverting swaps the ends, so the upper end b
        // yields the new lower one. Neither divisor is zero: with no integer in the interval, c
        // lies strictly below a.
        const double lower = 1.0 / (b - c), upper = 1.0 / (a - c);
        a = lower;
        b = upper;
        if (! std::isfinite (a) || ! std::isfinite (b))
            break;
    }
    if (k == 0.0) // no convergent taken (cannot happen for a finite x, kept for safety)
        return { 0, 1 };
    return { static_cast<long long> (h), static_cast<long long> (k) };
}

juce::String beatsText (float milliseconds)
{
    // One quarter is 500 ms, the length at 120 beats per minute, whatever the actual tempo. 375 ms
    // is 0.75 and reads "3/4"; 166.6667 ms reads "1/3".
    const double quarters = static_cast<double> (milliseconds) * 0.002;
    if (quarters != 0.0)
    {
        const Fraction f = simplestFraction (quarters);
        // Whole quarters have denominator 1 and fall through to the decimal form, as do fractions
        // with a term of 100 or more, which would be too fine to read.
        if (f.numerator < 100 && f.denominator >= 2 && f.denominator <= 99)
            return juce::String (f.numerator) + "/" + juce::String (f.denominator);
    }
    return exact (quarters, 3);
}

float beatsFromText (const juce::String& text)
{
    // Split at every ":" and "/", keeping empty tokens ("/8" has two).
    juce::StringArray tokens;
    int start = 0;
    // The loop runs one step past the last character so that the final token is added too; an
    // empty text therefore still gives one empty token.
    for (int i = 0; i <= text.length(); ++i)
    {
        if (i == text.length() || text[i] == ':' || text[i] == '/')
        {
            tokens.add (text.substring (start, i));
            start = i + 1;
        }
    }

    // Stays in force when there are not exactly two tokens or the denominator is zero, so neither
    // case divides.
    double quarters = parseNumber (text);
    if (tokens.size() == 2)
    {
        // An empty numerator counts as 1: "/8" is 1/8 of a quarter and returns 62.5 ms.
        const double numerator = tokens[0].isEmpty() ? 1.0 : parseNumber (tokens[0]);
        const double denominator = parseNumber (tokens[1]);
        if (denominator != 0.0)
            quarters = numerator / denominator;
    }
    return static_cast<float> (quarters * 500.0);
}

// ---- ParameterRangeReverbTimeMs -----------------------------------------------------------------

namespace
{
// Shared by getText() and getUnit(), which must switch at the same value; otherwise 1500 ms could
// appear as 1.5 with the unit "ms".
constexpr float secondsThreshold = 999.5f;
}

ParameterRangeReverbTimeMs::ParameterRangeReverbTimeMs (float min, float max, juce::String unitText)
    : ParameterRangePower (min, max, std::move (unitText), 3.0f)
{
}

juce::String ParameterRangeReverbTimeMs::getText (float plain) const
{
    if (plain >= secondsThreshold)
        return exact (static_cast<double> (plain) * 0.001, significantDigits);
    return ParameterRange::getText (plain);
}

juce::String ParameterRangeReverbTimeMs::getUnit (float plain) const { return plain >= secondsThreshold ? "s" : "ms"; }

bool ParameterRangeReverbTimeMs::hasValueDependentUnit() const { return true; }

// ---- ParameterRangeLumiroCutFilterPoles ---------------------------------------------------------

ParameterRangeLumiroCutFilterPoles::ParameterRangeLumiroCutFilterPoles (float min, float max, juce::String unitText)
    : ParameterRange (min, max, std::move (unitText))
{
}

float ParameterRangeLumiroCutFilterPoles::convertFrom0to1 (float n) const
{
    // A cubic that rises from 0 at n = 0 to about 10 at n = 1, with finer steps near the bottom: n
    // = 0.5 gives only about 2.49. Its constants and those of convertTo0to1() belong together, so
    // changing one set alone breaks the round trip.
    float x = (1.5183473f * (n * n) + 0.75f) * (4.408497f * n);
    const float r = std::round (x); // halves away from zero
    // Removes the float residue around whole pole counts, so that n = 1 yields exactly 10.
    if (std::abs (x - r) < 0.001f)
        x = r;
    const float min = getMinValue(), max = getMaxValue();
    return x < min ? min : (x > max ? max : x); // NaN stays NaN, as the callers' own clamps expect
}

float ParameterRangeLumiroCutFilterPoles::convertTo0to1 (float x) const
{
    // Cardano's root of the cubic above.
    const float b = std::cbrt (std::sqrt (x * x + 0.8f) + x);
    // For x = 10, b is about 2.716 and the result 1.144 - 0.144 = 1; for x = 0 both terms are
    // about 0.406 and cancel. Over the range 0 to 10 b stays above 0.9, so the divisions hold.
    return ((0.4211493f / b) * b) * b - 0.3909604f / b;
}

// ---- the range objects --------------------------------------------------------------------------
// Built in this order: the beat and metre ranges and the crossover read the ranges before them.

const ParameterRangePower levelDb = make (ParameterRangePower (-80, 20, "dB", 0.5f), [] (ParameterRange& r) {
    r.setSnapValues (false, { -80, 0, 20 }, { -60, -50, -40, -30, -20, -10, 10 }, { -15, -6, -3, 3, 6 });
    r.setValueName (-80, "off");
});

const ParameterRangePower roomSize = make (ParameterRangePower (1, 100, "m", 2), [] (ParameterRange& r) {
    r.setSnapValues (false, { 1, 5, 20, 50, 100 }, { 3, 10, 30, 70 }, {});
    // The table row points back at this range, but the default is a compile-time constant, so
    // reading it while this object is being built is well defined.
    r.defaultValue = (float) lumiro::property::roomSize.defaultValue;
});

const ParameterRangeStrings reflectionsConfig ({ "sparse", "normal", "dense" });

const ParameterRangePower density = make (
    ParameterRangePower (5, 12000, juce::String (juce::CharPointer_UTF8 ("s\xe2\x81\xbb\xc2\xb9")), 3), // s⁻¹
    [] (ParameterRange& r) {
        r.setSnapValues (false, { 5, 1000, 4000, 12000 }, { 20, 100, 500, 2000, 8000 }, {});
        r.defaultValue = 8000;
        // The two formatters differ: the text form keeps the value at 10 and uses exact() above
        // 1000, while the display form is empty at 10 and uses trimmed().
        r.textFormatter = [] (float v) { return densityText (v, false); };
        r.displayFormatter = [] (float v) { return densityText (v, true); };
        r.textParser = densityFromText;
    });

const ParameterRange reflectionsLevel = make (ParameterRange (-60, 0, "dB"), [] (ParameterRange& r) {
    r.setSnapValues (false, { -48, -24, 0 }, { -60, -36, -12, -6 }, {});
    r.setValueName (-60, "off");
    // At exactly -60, the value named "off", the display is empty. Other levels lose their sign,
    // so -12 shows as "12".
    r.displayFormatter = [] (float v) { return v != -60.0f ? magnitudeText (v) : juce::String(); };
});

// Balance runs from the right (-100) to the left (+100): the texts are those of a pan range for
// the negated value, shown without sign ("30L" for +30, "30R" for -30).
const ParameterRangePan balance = make (ParameterRangePan (-100, 100, {}), [] (ParameterRangePan& r) {
    r.setSnapValues (true, { 0, 100 }, { 50 }, { 25, 75 });
    r.significantDigits = 1;
    // Taken after significantDigits is set, because the lambdas hold this copy by value and later
    // changes to r do not reach it.
    const ParameterRangePan pan (r); // without the callbacks below
    r.textFormatter = [pan] (float v) { return pan.getText (-v); };
    // Negates in the same way as the formatter, so that text written by one reads back as the same
    // value.
    r.textParser = [pan] (const juce::String& t) { return -pan.getValueForText (t); };
});

const ParameterRangeFrequency filterFrequency = make (ParameterRangeFrequency (10, 25000), [] (ParameterRange& r) {
    r.setSnapValues (false, { 25, 100, 1000, 10000 }, { 10, 500, 5000 }, { 50, 200, 2000, 20000 });
    r.defaultValue = 0;
    r.displayFormatter = kilohertzText;
});

// Starts as a copy of filterFrequency, which must therefore be defined above: constants in one
// source file are initialised in the order of their definitions.
const ParameterRangeFrequency crossoverFrequency = make (ParameterRangeFrequency (filterFrequency), [] (ParameterRange& r) {
    r.defaultValue = 100;
    r.setValueName (10, "off");
});

const ParameterRange eqGain = make (ParameterRange (-40, 40, "dB"), [] (ParameterRange& r) {
    r.setSnapValues (true, { 0, 24 }, { 12, 36 }, { 3, 6 });
    r.defaultValue = 6;
    r.displayFormatter = magnitudeText;
});

const ParameterRange stereoWidth = make (ParameterRange (0, 150, "%"), [] (ParameterRange& r) {
    r.setSnapValues (false, { 0, 50, 100, 150 }, { 25, 75, 125 }, {});
    // Rounds to the nearest whole percent, 99.6 to "100"; this works because the range has no
    // negative values.
    r.displayFormatter = [] (float v) { return integerText (truncateToInt (static_cast<double> (v) + 0.5)); };
});

const ParameterRangePower eqBandwidth = make (ParameterRangePower (0.02f, 8, "oct", 2.5f), [] (ParameterRange& r) {
    r.setSnapValues (false, { 0.1f, 1, 4 }, { 0.5f, 2, 8 }, { 0.25f });
    r.defaultValue = 1;
    r.displayFormatter = [] (float v) { return trimmed (v, 3); };
});

const ParameterRangePower preDelayMs = make (ParameterRangePower (0, preDelayMaxMs, "ms", 3), [] (ParameterRange& r) {
    r.setSnapValues (false, { 0, 1, 10, 100, 500 }, { 3, 5, 20, 50, 200, 300, 400 }, {});
    r.defaultValue = 3; // the knob's reset value, a round 3 ms beside the new state's 2.92
});

const ParameterRangePower preDelayMetres = make (ParameterRangePower (0, 1, "m", 3), [] (ParameterRange& r) {
    // The limits stay in milliseconds, so switching the unit leaves the stored pre-delay
    // untouched.
    r.setRange (preDelayMs.getMinValue(), preDelayMs.getMaxValue());
    // Round metre values written in milliseconds: 2.915452 is 1 m, 29.15452 is 10 m and 1.457726
    // is 0.5 m.
    r.setSnapValues (false,
                     { 0.2915452f, 2.915452f, 29.15452f, 58.30904f, 145.7726f, 291.5452f, 437.3178f },
                     { 1.457726f, 14.57726f, 145.7726f },
                     { 0.5830904f, 5.830904f, 8.746356f, 11.66181f });
    r.defaultValue = millisecondsPerMetre;
    r.textFormatter = metresText;
    r.textParser = metresFromText;
});

const ParameterRangePower preDelayBeats = make (
    ParameterRangePower (0, 1, juce::String (juce::CharPointer_UTF8 ("\xe2\x99\xa9")), 2), [] (ParameterRangePower& r) {
        showInBeats (r, preDelayMs);
        // Musical fractions in milliseconds at 500 per quarter: 250 is 1/2, 83.33334 is 1/6 and
        // 7.8125 is 1/64.
        r.setSnapValues (false, { 0, 7.8125f, 31.25f, 125, 250, 375, 500 }, { 15.625f, 62.5f, 83.33334f, 166.6667f },
                         { 41.66667f });
    });

const ParameterRangeReverbTimeMs reverbTimeMs = make (ParameterRangeReverbTimeMs (0.1f, 20000, "ms"), [] (ParameterRange& r) {
    r.setSnapValues (false, { 0.1f, 1000, 10000, 20000 }, { 10, 100, 500, 2000, 5000 }, {});
    r.defaultValue = 1000; // the knob's reset value; a new state's reverb time is its volume envelope's
    // From 999.5 ms on the unit is "s", so a typed "2.5 s" has to come back as 2500.
    r.textParser = millisecondsFromSecondsText;
});

const ParameterRangePower reverbTimeBeats = make (
    ParameterRangePower (0, 1, juce::String (juce::CharPointer_UTF8 ("\xe2\x99\xa9")), 3), [] (ParameterRangePower& r) {
        showInBeats (r, reverbTimeMs);
        // Here too 500 is one quarter, so 2000 stands for four. The first and last values are the
        // limits taken over from reverbTimeMs.
        r.setSnapValues (false, { 0.1f, 250, 500, 2000, 4000, 8000, 20000 },
                         { 62.5f, 125, 1000, 1500, 3000, 6000, 12000, 16000 }, { 166.6667f });
    });

// The maximum of 10 matches the value the cubic reaches at n = 1. A larger one could not be
// reached, and a smaller one would leave the top of the knob's travel clamped.
const ParameterRangeLumiroCutFilterPoles cutFilterPoles = make (ParameterRangeLumiroCutFilterPoles (0, 10, {}), [] (ParameterRange& r) {
    r.setSnapValues (false, { 0, 1, 2, 8, 10 }, { 0.5f, 2, 4 }, { 0.25f, 1.5f, 3, 5, 6, 7, 9 });
    r.defaultValue = 1;
});

const ParameterRangeFrequency chorusRate = make (ParameterRangeFrequency (0.25f, 25), [] (ParameterRange& r) {
    r.setSnapValues (false, { 0.25f, 1, 10 }, { 0.5f, 2, 5, 25 }, {});
    r.defaultValue = 1;
    r.displayFormatter = [] (float v) { return trimmed (v, 2); };
});

// 48 and 60 lie above the maximum and are kept as they are.
const ParameterRange saturationGain = make (ParameterRange (0, 40, "dB"), [] (ParameterRange& r) {
    r.setSnapValues (false, { 0, 24, 48 }, { 12, 36, 60 }, { 3, 6, 18 });
    r.defaultValue = 12;
    r.displayFormatter = magnitudeText;
});

// The escaped bytes are UTF-8 and need CharPointer_UTF8, since juce::String expects plain ASCII
// from a bare char pointer.
const ParameterRangeStrings timeBase ({ "ms", juce::String (juce::CharPointer_UTF8 ("\xe2\x99\xa9")) });

const ParameterRangeStrings preDelayBase ({ "ms", "m", juce::String (juce::CharPointer_UTF8 ("\xe2\x99\xa9")) });

const ParameterRange inputThreshold = make (ParameterRange (-60, 10, "dB"), [] (ParameterRange& r) {
    r.setSnapValues (false, { -60, 0, 10 }, { -50, -40, -30, -20, -10 }, {});
    // Read from the table, -10 dB, so the range's default and the value in a new state cannot
    // drift apart.
    r.defaultValue = (float) lumiro::property::inputThreshold.defaultValue;
});

const ParameterRange lookahead = make (ParameterRange (0, 50, "ms"), [] (ParameterRange& r) {
    r.setSnapValues (false, { 0, 10, 50 }, { 1, 5, 20, 30, 40 }, {});
    r.defaultValue = (float) lumiro::property::lookahead.defaultValue;
    r.setValueName (0, "off");
});

const ParameterRangePower duckingAmount = make (ParameterRangePower (0, 400, "%", 2), [] (ParameterRange& r) {
    r.setSnapValues (false, { 0, 100, 200, 400 }, { 25, 50, 150, 300 }, {});
    // The table's 100 percent. PropertyInfo::keepInRange() uses these limits as well: 450 from the
    // tree becomes 400, and a missing value reads as 100.
    r.defaultValue = (float) lumiro::property::duckingAmount.defaultValue;
    r.setValueName (0, "off");
});

const ParameterRangePower duckingRelease = make (ParameterRangePower (20, 5000, "ms", 3), [] (ParameterRange& r) {
    r.setSnapValues (false, { 20, 100, 1000, 5000 }, { 50, 200, 500, 2000 }, {});
    // The table's 500 ms. As the lower limit is 20, a stored release of 0 reaches the engine as 20
    // when it is kept in range.
    r.defaultValue = (float) lumiro::property::duckingRelease.defaultValue;
});
} // namespace pr
} // namespace kesh
