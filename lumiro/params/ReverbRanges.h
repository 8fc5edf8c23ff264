#pragma once

// The reverb's value ranges: process-wide constant kesh::ParameterRange objects shared by the host
// parameters, the reverb data controller, the engine (where it turns normalised envelope targets
// into plain values) and the editor's controls, so that text, units, snapping and normalisation
// agree everywhere.
//
// All reverb times are stored in milliseconds. The "m" and beat ranges of the pre-delay and the
// reverb time keep the limits and values of their millisecond twins and only show and read them
// in another unit (metres at 343 m/s; quarter notes at 120 bpm, 500 ms each), so switching the unit
// of a host slot never changes the stored value.
//
// A range that stands for one property takes its default from the property table
// (ParameterTable.h); the others keep the reset value of their controls.
//
// Built during static initialisation in the order of declaration below and destroyed at unload;
// afterwards only read, from any thread. Users hold plain pointers or references.

#include "kesh/core/ParameterRange.h"
#include "kesh/core/StandardRanges.h" // the envelope editor's ranges (point weights, time grid) are the framework's

namespace kesh
{
namespace pr
{
/** Cubic power range of reverb times that shows times from 999.5 ms on in seconds (unit "s"). */
class ParameterRangeReverbTimeMs : public ParameterRangePower
{
public:
    ParameterRangeReverbTimeMs (float min, float max, juce::String unit);

    juce::String getText (float plain) const override;
    juce::String getUnit (float plain) const override;
    bool hasValueDependentUnit() const override;
};

/** Pole count 0..10 of the cut filters. The normalised position n maps to the count
    x = 6.6936293 n^3 + 3.3063726 n (snapped to a whole count within 0.001), which gives the low
    counts more room than a linear scale; the inverse is the real root of that cubic. */
class ParameterRangeLumiroCutFilterPoles : public ParameterRange
{
public:
    ParameterRangeLumiroCutFilterPoles (float min, float max, juce::String unit);

    float convertTo0to1 (float plain) const override;
    float convertFrom0to1 (float normalised) const override;
};

// The longest pre-delay (ms): the limit of its ranges, and what the engine sizes its longest
// response for at compile time.
constexpr float preDelayMaxMs = 500.0f;

extern const ParameterRangePower levelDb;            // -80..20 dB, exponent 0.5, "off" at -80
extern const ParameterRangePower roomSize;           // 1..100 m, exponent 2
extern const ParameterRangeStrings reflectionsConfig; // "sparse", "normal", "dense"
extern const ParameterRangePower density;            // 5..12000 per second, exponent 3, "k" texts
extern const ParameterRange reflectionsLevel;        // -60..0 dB, "off" at -60
extern const ParameterRangePan balance;              // -100..100, mirrored: +30 is "30L"
extern const ParameterRangeFrequency filterFrequency; // 10..25000 Hz
extern const ParameterRangeFrequency crossoverFrequency; // 10..25000 Hz, "off" at 10
extern const ParameterRange eqGain;                  // -40..40 dB
extern const ParameterRange stereoWidth;             // 0..150 %
extern const ParameterRangePower eqBandwidth;        // 0.02..8 oct, exponent 2.5
extern const ParameterRangePower preDelayMs;         // 0..500 ms, exponent 3
extern const ParameterRangePower preDelayMetres;     // 0..500 ms shown in metres, exponent 3
extern const ParameterRangePower preDelayBeats;      // 0..500 ms shown in beats, exponent 2
extern const ParameterRangeReverbTimeMs reverbTimeMs; // 0.1..20000 ms, seconds from 999.5 ms
extern const ParameterRangePower reverbTimeBeats;    // 0.1..20000 ms shown in beats, exponent 3
extern const ParameterRangeLumiroCutFilterPoles cutFilterPoles; // 0..10 poles
extern const ParameterRangeFrequency chorusRate;     // 0.25..25 Hz
extern const ParameterRange saturationGain;          // 0..40 dB
extern const ParameterRangeStrings timeBase;         // "ms", beats
extern const ParameterRangeStrings preDelayBase;     // "ms", "m", beats
extern const ParameterRange inputThreshold;          // -60..10 dB
extern const ParameterRange lookahead;               // 0..50 ms, "off" at 0
extern const ParameterRangePower duckingAmount;      // 0..400 %, exponent 2, "off" at 0
extern const ParameterRangePower duckingRelease;     // 20..5000 ms, exponent 3

/** The simplest fraction p/q within 2e-6 of x (continued fractions over that interval, terms kept
    within 2^31 - 1); x within 2e-6 of a whole number n gives n/1; NaN and |x| >= 2^31 give 0/1. */
struct Fraction
{
    long long numerator = 0;
    long long denominator = 1;
};
Fraction simplestFraction (double x) noexcept;

/** Text of a time in quarter notes at 120 bpm: "1/4", "3/2", else the number ("1", "0.01", "40"). */
juce::String beatsText (float milliseconds);
/** Milliseconds of a beat text: "1/4" 125, "/8" 62.5, "3" 1500, "3:4" 375; "1/0" reads as 1. */
float beatsFromText (const juce::String& text);
} // namespace pr
} // namespace kesh
