/*
 * Builds constant parameter ranges during static initialisation. Where set-up is needed, make
 * hands a fresh range to a lambda as a plain ParameterRange&, then returns it with its derived
 * type intact. The extern declarations in the header give these const objects external linkage;
 * without them they would be private to this source file. C++ fixes no initialisation order
 * between source files, so a static initialiser elsewhere may take an address here but must not
 * read the range through it.
 */
#include "kesh/core/StandardRanges.h"

namespace kesh
{
namespace pr
{
namespace
{
// 20 log10 of power-of-two gain factors, as floats.
constexpr float dB3 = 3.0103f, dB6 = 6.0206f, dB9 = 9.0309f, dB12 = 12.0412f, dB18 = 18.0618f,
                dB24 = 24.0824f, dB30 = 30.103f, dB36 = 36.1236f, dB42 = 42.1442f, dB48 = 48.1648f;
} // namespace

const ParameterRangeOnOff onOff;

// The three lists go from coarse to fine without repeating a value: halves, then the odd quarters,
// then the odd eighths.
const ParameterRange unitInterval = make (ParameterRange (0, 1, {}), [] (ParameterRange& r) {
    r.setSnapValues (false, { 0, 0.5f, 1 }, { 0.25f, 0.75f }, { 0.125f, 0.375f, 0.625f, 0.875f });
});

// Calls that pass true list magnitudes only, here 0 to 1 for a range of -1 to 1. Calls that pass
// false write negative values out, as levelDb40 does.
const ParameterRange bipolarUnit = make (ParameterRange (-1, 1, {}), [] (ParameterRange& r) {
    r.setSnapValues (true, { 0, 1 }, { 0.5f }, { 0.25f, 0.75f });
});

const ParameterRange percent = make (ParameterRange (0, 100, "%"), [] (ParameterRange& r) {
    r.setSnapValues (false, { 0, 50, 100 }, { 25, 75 }, { 12.5f, 37.5f, 62.5f, 87.5f });
    // Replaces displayFormatter only; textFormatter stays as the constructor left it. pointWeight
    // does the opposite.
    r.displayFormatter = [] (float v) { return juce::String (formatNumber (v, 2, true, false)); };
});

const ParameterRange percentBipolar = make (ParameterRange (-100, 100, "%"), [] (ParameterRange& r) {
    r.setSnapValues (true, { 0, 50, 100 }, { 25, 75 }, { 12.5f, 37.5f, 62.5f, 87.5f });
});

const ParameterRange percent200 = make (ParameterRange (0, 200, "%"), [] (ParameterRange& r) {
    r.setSnapValues (false, { 0, 100, 200 }, { 25, 50, 75, 125, 150, 175 }, {});
    r.setValueName (0, "off");
});

// Zero, named "off", lies in the middle here, not at the lower end as in percent200.
const ParameterRange percent200Bipolar = make (ParameterRange (-200, 200, "%"), [] (ParameterRange& r) {
    r.setSnapValues (true, { 0, 100, 200 }, { 50, 150 }, { 25, 75, 125, 175 });
    r.setValueName (0, "off");
});

const ParameterRange gainDb40 = make (ParameterRange (-40, 40, "dB"), [] (ParameterRange& r) {
    r.setSnapValues (true, { 0, 12, 24, 36 }, { 6, 18, 30 }, { 3, 9, 15 });
});

const ParameterRange levelDb40 = make (ParameterRange (-40, 40, "dB"), [] (ParameterRange& r) {
    r.setSnapValues (false, { -40, -24, -12, 0, 12, 24, 36 }, { -30, -18, -6, 0, 6, 18, 30 }, { -9, -3, 3, 9 });
    // juce::String takes a plain char pointer as ASCII, so the UTF-8 bytes of the infinity sign
    // must go through CharPointer_UTF8.
    r.setValueName (-40, juce::String (juce::CharPointer_UTF8 ("-\xe2\x88\x9e"))); // "-" and U+221E
});

const ParameterRangePower bandwidthOct8 = make (ParameterRangePower (0.01f, 8, "oct", 2), [] (ParameterRange& r) {
    r.setSnapValues (false, { 0.01f, 1, 8 }, { 0.1f, 0.25f, 0.5f, 2, 4 }, { 0.02f, 0.05f, 0.2f, 0.5f });
    // Set explicitly; ranges without such a line keep the default their constructor chose.
    r.defaultValue = 1;
});

const ParameterRange gainDbHalfTo256 = make (ParameterRange (-dB6, dB48, "dB"), [] (ParameterRange& r) {
    r.setSnapValues (false, { -dB6, 0, dB12, dB24, dB48 }, { dB36 }, { -dB3, dB3, dB6, dB18, dB30, dB42 });
});

const ParameterRangeInt count16 = make (ParameterRangeInt (1, 16, {}), [] (ParameterRange& r) {
    r.setSnapValues (false, { 2, 4, 8, 16 }, { 6, 10, 12, 14 }, {});
    r.defaultValue = 2;
});

const ParameterRangeEvenInt evenCount16 = make (ParameterRangeEvenInt (1, 16, {}), [] (ParameterRange& r) {
    r.setSnapValues (false, { 2, 16 }, { 4, 8 }, {});
    r.defaultValue = 2;
});

const ParameterRangeInt count16Plus = make (ParameterRangeInt (1, 17, {}), [] (ParameterRange& r) {
    r.setSnapValues (false, { 2, 16 }, { 4, 8 }, {});
    r.setValueName (17, "++");
    r.defaultValue = 2;
});

// With even steps the entry above 16 is 18, where count16Plus has 17. Both numbers carry the name,
// so either one reads "++".
const ParameterRangeEvenInt evenCount16Plus = make (ParameterRangeEvenInt (2, 18, {}), [] (ParameterRange& r) {
    r.setSnapValues (false, { 2, 16 }, { 4, 8 }, {});
    r.setValueName (17, "++");
    r.setValueName (18, "++");
    r.defaultValue = 2;
});

const ParameterRangePower amountCubic100 = make (ParameterRangePower (0, 100, {}, 3), [] (ParameterRange& r) {
    r.setSnapValues (false, { 0, 1, 2, 4, 8, 32, 100 }, { 0.25f, 0.5f, 3, 16 }, {});
    r.defaultValue = 2;
});

const ParameterRange gainDb24 = make (ParameterRange (-dB24, dB24, "dB"), [] (ParameterRange& r) {
    r.setSnapValues (true, { 0, dB12, dB24 }, { dB36 }, { dB3, dB6, dB9, dB18 });
});

const ParameterRangePower bandwidthOct4 = make (ParameterRangePower (0.01f, 4, "oct", 2), [] (ParameterRange& r) {
    r.setSnapValues (false, { 0.01f, 1, 4 }, { 0.1f, 0.25f, 0.5f, 2 }, {});
    r.defaultValue = 1;
});

// Same limits and snap values as count16; the separate object exists for its default of 8 instead
// of 2.
const ParameterRangeInt count16Default8 = make (ParameterRangeInt (1, 16, {}), [] (ParameterRange& r) {
    r.setSnapValues (false, { 2, 4, 8, 16 }, { 6, 10, 12, 14 }, {});
    r.defaultValue = 8;
});

const ParameterRange linear1To100 = make (ParameterRange (1, 100, {}), [] (ParameterRange& r) {
    r.setSnapValues (false, { 0.1f, 1, 10, 100 }, { 0.2f, 0.5f, 2, 5, 20, 50 }, {});
});

// Needs no snap values, names or formatter, so it is constructed directly without make.
const ParameterRange levelDb120 (-120, 30, "dB");

const ParameterRangeInt countOrAll16 = make (ParameterRangeInt (0, 16, {}), [] (ParameterRange& r) {
    r.setSnapValues (false, { 0, 16 }, {}, {});
    // Zero is a special choice shown as "all", so readers must not take it as a count of none.
    r.setValueName (0, "all");
});

const ParameterRange cents50 = make (ParameterRange (-50, 50, "cnt"), [] (ParameterRange& r) {
    r.setSnapValues (true, { 0, 50 }, { 25 }, {});
});

// The centre is 1, not 0, leaving 3 units above it and 5 below. The two sides do not mirror each
// other, so the snap values are listed with their signs.
const ParameterRangePowerSym ratio4 = make (ParameterRangePowerSym (-4, 4, "x", 1, 2), [] (ParameterRange& r) {
    r.setSnapValues (false, { 1, 2, 4, 0, -1, -4 }, { 1.5f, 3, 0.5f, -2 }, {});
});

const ParameterRange scale10 = make (ParameterRange (0, 10, {}), [] (ParameterRange& r) {
    r.setSnapValues (false, { 0, 5, 10 }, { 1, 2, 3, 4, 6, 7, 8, 9 }, {});
    r.defaultValue = 5;
});

// Multiples of 12 are the Cs of the MIDI scale; 127 is no multiple and is listed as the upper end.
const ParameterRangeMidiNote midiNote = make (ParameterRangeMidiNote(), [] (ParameterRange& r) {
    r.setSnapValues (false, { 0, 127 }, { 0, 12, 24, 36, 48, 60, 72, 84, 96, 108, 120 }, {});
});

const ParameterRange pointWeight = make (ParameterRange (0, 2, {}), [] (ParameterRange& r) {
    r.setSnapValues (false, { 0, 1, 2 }, {}, {});
    r.textFormatter = [] (float v) { return juce::String (formatNumber (v, 3, false, true)); };
});

// An entry's position does not give its divisor: counting from 0, "/5" is entry 4 but "/8" is
// entry 6. Inserting or reordering entries shifts the positions after them.
const ParameterRangeStrings timeGrid ({ "/1", "/2", "/3", "/4", "/5", "/6", "/8", "/12", "/16" });
} // namespace pr
} // namespace kesh
