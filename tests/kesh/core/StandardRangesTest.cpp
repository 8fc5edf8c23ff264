// The framework's ready-made ranges: their set-up, their examples, and text and normalised round
// trips over each of them.
#include "kesh/core/StandardRanges.h"

#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using kesh::ParameterRange;

// Pairs a range with its name, so that a failure inside a loop over all ranges says which one
// broke.
struct Named
{
    const char* name;
    const ParameterRange* range;
};

// The order matters: SetUpTable walks its own table by the same index and takes the names from
// here. A new range needs an entry at the same place in both.
const Named allRanges[] = {
    { "onOff", &kesh::pr::onOff },
    { "unitInterval", &kesh::pr::unitInterval },
    { "bipolarUnit", &kesh::pr::bipolarUnit },
    { "percent", &kesh::pr::percent },
    { "percentBipolar", &kesh::pr::percentBipolar },
    { "percent200", &kesh::pr::percent200 },
    { "percent200Bipolar", &kesh::pr::percent200Bipolar },
    { "gainDb40", &kesh::pr::gainDb40 },
    { "levelDb40", &kesh::pr::levelDb40 },
    { "bandwidthOct8", &kesh::pr::bandwidthOct8 },
    { "gainDbHalfTo256", &kesh::pr::gainDbHalfTo256 },
    { "count16", &kesh::pr::count16 },
    { "evenCount16", &kesh::pr::evenCount16 },
    { "count16Plus", &kesh::pr::count16Plus },
    { "evenCount16Plus", &kesh::pr::evenCount16Plus },
    { "amountCubic100", &kesh::pr::amountCubic100 },
    { "gainDb24", &kesh::pr::gainDb24 },
    { "bandwidthOct4", &kesh::pr::bandwidthOct4 },
    { "count16Default8", &kesh::pr::count16Default8 },
    { "linear1To100", &kesh::pr::linear1To100 },
    { "levelDb120", &kesh::pr::levelDb120 },
    { "countOrAll16", &kesh::pr::countOrAll16 },
    { "cents50", &kesh::pr::cents50 },
    { "ratio4", &kesh::pr::ratio4 },
    { "scale10", &kesh::pr::scale10 },
    { "midiNote", &kesh::pr::midiNote },
};

// Built from explicit UTF-8 bytes, so the source file's encoding plays no part. The four bytes
// make two characters, a hyphen and the infinity sign, which ValueNamePositions confirms by
// length.
const juce::String minusInfinity = juce::String (juce::CharPointer_UTF8 ("-\xe2\x88\x9e"));

TEST (StandardRanges, SetUpTable)
{
    // Limits are compared exactly, not within a tolerance, so the literals here must round to the
    // same floats as those in the range definitions. A default may lie outside the limits, as
    // linear1To100 shows with 0 below its minimum of 1.
    const struct
    {
        const ParameterRange* range;
        float min, max, defaultValue;
        const char* unit;
        size_t snapCount;
    } cases[] = {
        { &kesh::pr::onOff, 0, 1, 0, "", 0 },
        { &kesh::pr::unitInterval, 0, 1, 0, "", 9 },
        { &kesh::pr::bipolarUnit, -1, 1, 0, "", 9 },
        { &kesh::pr::percent, 0, 100, 0, "%", 9 },
        { &kesh::pr::percentBipolar, -100, 100, 0, "%", 17 },
        { &kesh::pr::percent200, 0, 200, 0, "%", 9 },
        { &kesh::pr::percent200Bipolar, -200, 200, 0, "%", 17 },
        { &kesh::pr::gainDb40, -40, 40, 0, "dB", 19 },
        { &kesh::pr::levelDb40, -40, 40, 0, "dB", 18 },
        { &kesh::pr::bandwidthOct8, 0.01f, 8, 1, "oct", 12 },
        { &kesh::pr::gainDbHalfTo256, -6.0206f, 48.1648f, 0, "dB", 12 },
        { &kesh::pr::count16, 1, 16, 2, "", 8 },
        { &kesh::pr::evenCount16, 1, 16, 2, "", 4 },
        { &kesh::pr::count16Plus, 1, 17, 2, "", 4 },
        { &kesh::pr::evenCount16Plus, 2, 18, 2, "", 4 },
        { &kesh::pr::amountCubic100, 0, 100, 2, "", 11 },
        { &kesh::pr::gainDb24, -24.0824f, 24.0824f, 0, "dB", 15 },
        { &kesh::pr::bandwidthOct4, 0.01f, 4, 1, "oct", 7 },
        { &kesh::pr::count16Default8, 1, 16, 8, "", 8 },
        { &kesh::pr::linear1To100, 1, 100, 0, "", 10 },
        { &kesh::pr::levelDb120, -120, 30, 0, "dB", 0 },
        { &kesh::pr::countOrAll16, 0, 16, 0, "", 2 },
        { &kesh::pr::cents50, -50, 50, 0, "cnt", 5 },
        { &kesh::pr::ratio4, -4, 4, 0, "x", 10 },
        { &kesh::pr::scale10, 0, 10, 5, "", 11 },
        { &kesh::pr::midiNote, 0, 127, 0, "", 13 },
    };
    // This catches only a differing number of rows. Rows in a different order are caught by the
    // pointer comparison that opens the loop.
    static_assert (std::size (cases) == std::size (allRanges));
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        const char* name = allRanges[i].name;
        EXPECT_EQ (c.range, allRanges[i].range) << name;
        EXPECT_EQ (c.range->getMinValue(), c.min) << name;
        EXPECT_EQ (c.range->getMaxValue(), c.max) << name;
        EXPECT_EQ (c.range->defaultValue, c.defaultValue) << name;
        EXPECT_EQ (c.range->unit, c.unit) << name;
        EXPECT_EQ (c.range->snapValues.size(), c.snapCount) << name;
        EXPECT_EQ (c.range->significantDigits, 3) << name;
        EXPECT_FALSE (c.range->textFormatter) << name;
        EXPECT_FALSE (c.range->textParser) << name;
        // Expects a display formatter on percent and on no other range; without one, the cast of
        // the empty function gives false.
        EXPECT_EQ (static_cast<bool> (c.range->displayFormatter), c.range == &kesh::pr::percent) << name;
    }
}

TEST (StandardRanges, ValueNamePositions)
{
    // The normalised column follows from the limits: for evenCount16Plus, 17 sits at (17 - 2) /
    // (18 - 2) = 0.9375 and 18 at 1, and both show the same text.
    const struct
    {
        const ParameterRange* range;
        size_t index;
        float value, normalised;
        juce::String text;
    } cases[] = {
        { &kesh::pr::percent200, 0, 0, 0, "off" },
        { &kesh::pr::percent200Bipolar, 0, 0, 0.5f, "off" },
        { &kesh::pr::levelDb40, 0, -40, 0, minusInfinity },
        { &kesh::pr::count16Plus, 0, 17, 1, "++" },
        { &kesh::pr::evenCount16Plus, 0, 17, 0.9375f, "++" },
        { &kesh::pr::evenCount16Plus, 1, 18, 1, "++" },
        { &kesh::pr::countOrAll16, 0, 0, 0, "all" },
    };
    for (const auto& c : cases)
    {
        // Has to be an ASSERT: with a list that is too short, the next line would index past its
        // end.
        ASSERT_LT (c.index, c.range->valueNames.size());
        const auto& name = c.range->valueNames[c.index];
        EXPECT_EQ (name.value, c.value);
        EXPECT_FLOAT_EQ (name.normalised, c.normalised);
        EXPECT_EQ (name.text, c.text);
    }
    EXPECT_EQ (minusInfinity.length(), 2);
}

TEST (StandardRanges, Examples)
{
    using namespace kesh::pr;
    EXPECT_EQ (onOff.getText (1), "on");
    EXPECT_EQ (onOff.getNumSteps(), 2);
    EXPECT_TRUE (onOff.isDiscrete());
    // Reading text ignores case and takes "Yes" for on, so it accepts more than getText ever
    // writes for this range.
    EXPECT_EQ (onOff.getValueForText ("off"), 0.0f);
    EXPECT_EQ (onOff.getValueForText ("Yes"), 1.0f);
    EXPECT_EQ (onOff.getValueForText ("ON"), 1.0f);

    // A named value stands alone without the unit, so 0 shows as "off" and not as "off %"; an
    // ordinary value gets a space and the unit.
    EXPECT_EQ (percent200.getTextWithUnit (0, 0), "off");
    EXPECT_EQ (percent200.getTextWithUnit (150, 0), "150 %");
    EXPECT_EQ (percent200.getValueForText ("OFF"), 0.0f);

    // Only the exact minimum carries the infinity text. Half a decibel above it the number is
    // shown, and reading the infinity text gives -40 back, not a real infinity.
    EXPECT_EQ (levelDb40.getText (-40), minusInfinity);
    EXPECT_EQ (levelDb40.getText (-39.5f), "-39.5");
    EXPECT_EQ (levelDb40.getValueForText (minusInfinity), -40.0f);
    EXPECT_EQ (levelDb40.getTextWithUnit (-40, 0), minusInfinity);

    EXPECT_EQ (evenCount16Plus.getText (18), "++");
    EXPECT_EQ (evenCount16Plus.getText (16), "16");
    // The middle of 2 to 18 is 2 + 0.5 * 16 = 10, already an even count, so no rounding shows
    // here.
    EXPECT_EQ (evenCount16Plus.convertFrom0to1 (0.5f), 10.0f);

    // The scale is not linear: 1 sits in the middle, whereas a straight line from -4 to 4 would
    // put it at 5 / 8 = 0.625.
    EXPECT_FLOAT_EQ (ratio4.convertTo0to1 (1), 0.5f);
    EXPECT_FLOAT_EQ (ratio4.convertTo0to1 (4), 1.0f);
    EXPECT_FLOAT_EQ (ratio4.convertTo0to1 (-4), 0.0f);
    EXPECT_EQ (ratio4.getTextWithUnit (2, 0), "2x");

    EXPECT_EQ (midiNote.getText (60), "C4");
    // Of the note snap points, those of kind 1 have to fall on a C; the other kinds are left
    // unchecked.
    for (const auto& snap : midiNote.snapValues)
        if (snap.kind == 1)
            EXPECT_TRUE (midiNote.getText (snap.value).startsWith ("C")) << snap.value;

    // The curve is a square: position n maps to 0.01 + 7.99 * n * n. Going back, 1 gives sqrt
    // (0.99 / 7.99), about 0.352, and the middle gives 0.01 + 7.99 * 0.25 = 2.0075.
    EXPECT_NEAR (bandwidthOct8.convertTo0to1 (1), std::sqrt (0.99f / 7.99f), 1e-6f);
    EXPECT_NEAR (bandwidthOct8.convertTo0to1 (1), 0.352f, 1e-3f);
    EXPECT_NEAR (bandwidthOct8.convertFrom0to1 (0.5f), 2.0075f, 1e-5f);

    // The display text is coarser than the plain text: 33.3 shows as "33" here but as "33.3"
    // through getText, and 7.38 shows as "7.4".
    EXPECT_EQ (percent.getDisplayText (33.3f), "33");
    EXPECT_EQ (percent.getDisplayText (7.38f), "7.4");
    EXPECT_EQ (percent.getDisplayText (0.5f), "0.5");
    EXPECT_EQ (percent.getText (33.3f), "33.3");

    // Mirrored lists and entries outside the range are kept as they are.
    EXPECT_EQ (gainDb24.snapValues[3].value, 36.1236f);
    EXPECT_EQ (gainDb24.snapValues[3].kind, 1);
    EXPECT_EQ (gainDb24.snapValues.values.back().value, -18.0618f);
    // 0.1 lies below this range's minimum of 1, so code that uses the snap values can't assume
    // they are within the limits.
    EXPECT_EQ (linear1To100.snapValues[0].value, 0.1f);
    EXPECT_EQ (bipolarUnit.snapValues[5].value, -1.0f);
    EXPECT_EQ (bipolarUnit.snapValues[6].value, -0.5f);
    EXPECT_EQ (bipolarUnit.snapValues[6].kind, 1);
}

// For every range, over a sweep of normalised positions: the position survives a trip through the
// plain value (continuous ranges within 1e-6 beyond the float resolution of the plain value;
// discrete ranges land on a step that maps to itself),
// and a shown text read back and shown again is stable, with and without unit.
TEST (StandardRanges, RoundTrips)
{
    for (const auto& named : allRanges)
    {
        const ParameterRange& r = *named.range;
        // A step count of zero or less is taken as continuous and selects the tolerance branch
        // below.
        const bool stepped = r.getNumSteps() > 0;
        for (int i = 0; i <= 1000; ++i)
        {
            const float n = static_cast<float> (i) / 1000.0f;
            const float v = r.convertFrom0to1 (n);
            const float back = r.convertTo0to1 (v);
            if (stepped)
            {
                // Compares plain values, not positions: a position between two steps moves to a
                // step, and from there it must map to exactly the same value again.
                EXPECT_EQ (r.convertFrom0to1 (back), v) << named.name << " n " << n;
                // Within a step and a half (even ranges skip every other step); a switch is
                // either off or on.
                if (named.range != &kesh::pr::onOff)
                    EXPECT_NEAR (back, n, 1.5f / static_cast<float> (r.getNumSteps() - 1) + 1e-6f) << named.name << " n " << n;
            }
            else
            {
                // 1e-6, plus what one float step of the plain value spans in normalised terms
                // (near the centre of a power curve the plain value itself is that coarse).
                const float step = std::abs (r.convertTo0to1 (std::nextafter (v, HUGE_VALF))
                                             - r.convertTo0to1 (std::nextafter (v, -HUGE_VALF)));
                // At the ends of a range one neighbour of v lies outside the limits, so the step
                // is measured across both neighbours and not from v alone.
                EXPECT_NEAR (back, n, 1e-6f + step) << named.name << " n " << n;
            }

            const juce::String text = r.getText (v);
            const juce::String again = r.getText (r.getValueForText (text));
            // The first text may already have lost digits against v, so the check starts from the
            // text that was read back once and asks that another trip leaves it alone.
            EXPECT_EQ (r.getText (r.getValueForText (again)), again) << named.name << " v " << v;

            const juce::String withUnit = r.getTextWithUnit (v, 0);
            // Also used for the digit check that closes the loop. Rounding to three significant
            // digits moves a value by at most 0.5 percent, which the 0.6 percent allowed there
            // covers; small values get a fixed 0.006 instead.
            const float readBack = r.getValueForText (withUnit);
            EXPECT_EQ (r.getTextWithUnit (readBack, 0), r.getTextWithUnit (r.getValueForText (text), 0))
                << named.name << " v " << v << " " << withUnit;

            // Read back, a shown number is the value up to its printed digits.
            if (r.findValueName (v) == nullptr && ! stepped)
                EXPECT_NEAR (readBack, v, std::max (std::abs (v) * 6e-3f, 6e-3f)) << named.name << " " << withUnit;
        }
    }
}

// Host threads convert through the ranges while automation plays: no allocation there.
TEST (StandardRanges, ConversionsDoNotAllocate)
{
    // Built before the counter starts, so that whatever its constructor allocates is not counted
    // against the conversions.
    kesh::ParameterRangeFrequency freq;
    // Collects every result, so the compiler can't drop the conversions as unused; the final check
    // also fails if one of them gave a NaN or an infinity.
    float sink = 0.0f;
    testutil::ScopedAllocationCounter counter;
    for (const auto& named : allRanges)
        for (int i = 0; i <= 100; ++i)
            sink += named.range->convertTo0to1 (named.range->convertFrom0to1 (static_cast<float> (i) / 100.0f));
    for (int i = 0; i <= 100; ++i)
        sink += freq.convertTo0to1 (freq.convertFrom0to1 (static_cast<float> (i) / 100.0f));
    sink += static_cast<float> (kesh::pr::count16.getNumSteps()) + (kesh::pr::onOff.isDiscrete() ? 1.0f : 0.0f);
    EXPECT_EQ (counter.allocations(), 0);
    EXPECT_TRUE (std::isfinite (sink));
}
} // namespace
