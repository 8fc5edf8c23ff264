// The reverb's vocabulary and value ranges: identifier texts and their table, the text and parse
// rules of the ranges (beats as simplest fractions, metres, densities, seconds, mirrored pan,
// kilohertz and magnitude displays), the snap tables and the two reverb-specific range classes.
#include "lumiro/params/ReverbIds.h"
#include "lumiro/params/ReverbRanges.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace
{
namespace pr = kesh::pr;

// Compares the identifier table and the parameter ranges with literal expectations, so a changed
// name, default, limit or text shows up as a failed case. The identifier tests walk two parallel
// arrays, the table rows and the identifier objects, by one shared index and find rows again
// through findProperty. The range tests mostly loop over tables of Case structs that refer to the
// shared range objects, feed a value or a text through a conversion and stream that input on
// failure. They assign nothing to the shared objects and do not depend on each other's order.
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }
// Built from escaped UTF-8 bytes, so the expected text does not depend on the encoding of the
// source file. It has static storage, which the parse table further down needs because it keeps a
// raw pointer into it.
const juce::String quarterNote = utf8 ("\xe2\x99\xa9");

// ---- vocabulary ---------------------------------------------------------------------------------

TEST (ReverbIds, TextsAreTheNamesInLowerCaseAndTheTableFollowsTheList)
{
    ASSERT_EQ (ReverbIds::numProperties(), 50u);
    std::set<juce::String> seen;
    for (std::size_t i = 0; i < ReverbIds::numProperties(); ++i)
    {
        // Row and identifier come from separate arrays, so the text comparison below fails as soon
        // as the two orders drift apart.
        const auto& row = ReverbIds::properties()[i];
        const juce::Identifier& id = *ReverbIds::allIdentifiers()[i];
        EXPECT_EQ (id.toString(), juce::String (row.text));
        EXPECT_EQ (id.toString(), id.toString().toLowerCase());
        EXPECT_TRUE (id.toString().containsOnly ("abcdefghijklmnopqrstuvwxyz")) << row.text;
        EXPECT_TRUE (seen.insert (id.toString()).second) << row.text;
        // Compares addresses: the lookup has to return the row inside the table itself, and an
        // equal copy would fail.
        EXPECT_EQ (ReverbIds::findProperty (id), &row);
    }
    EXPECT_EQ (ReverbIds::predelayms, juce::Identifier ("predelayms"));
    EXPECT_EQ (&kesh::ReverbIds::timebase, &ReverbIds::timebase);
    EXPECT_EQ (ReverbIds::findProperty (juce::Identifier ("params")), nullptr);
}

TEST (ReverbIds, KindsDefaultsAndSlots)
{
    struct Case { const juce::Identifier& id; ReverbIds::Kind kind; juce::var def; int slot; };
    using K = ReverbIds::Kind;
    // Kind and slot are independent: disperse is saved with slot -1, while usertailreset is a
    // runtime property with slot 25. The predelayms default is 2.92f widened to double; a plain
    // 2.92 differs from it by about 7.6e-8 and would not compare equal.
    const Case cases[] = {
        { ReverbIds::disperse, K::saved, true, -1 },
        { ReverbIds::rendersegment, K::runtime, 0, -1 },
        { ReverbIds::reflectionsroomsize, K::saved, 10.0, 10 },
        { ReverbIds::reflectionsconfig, K::saved, 1, 9 },
        { ReverbIds::predelayms, K::saved, 2.9200000762939453, 4 },
        { ReverbIds::timebase, K::saved, 0, 1 },
        { ReverbIds::predelaybase, K::saved, 0, 3 },
        { ReverbIds::usertailreset, K::runtime, false, 25 },
        { ReverbIds::inputthreshold, K::saved, -10.0, 26 },
        { ReverbIds::duckingmeter, K::runtime, 1.0, -1 },
        { ReverbIds::highcutslope, K::oldSaved, 0, -1 },
        { ReverbIds::stereobalance, K::envelopeType, {}, -1 },
        { ReverbIds::changereverbtime, K::guiEvent, {}, -1 },
        { ReverbIds::envelopes, K::childTree, {}, -1 },
    };
    for (const auto& c : cases)
    {
        const auto* row = ReverbIds::findProperty (c.id);
        ASSERT_NE (row, nullptr) << c.id.toString();
        EXPECT_EQ (row->kind, c.kind) << c.id.toString();
        EXPECT_EQ (row->slot, c.slot) << c.id.toString();
        const juce::var d = row->getDefault();
        // The type is checked on its own because == on juce::var converts between numeric types,
        // so an int 0 would pass for 0.0.
        EXPECT_TRUE (d.hasSameTypeAs (c.def)) << c.id.toString();
        EXPECT_TRUE (d == c.def) << c.id.toString();
    }

    std::set<juce::String> runtime;
    for (std::size_t i = 0; i < ReverbIds::numProperties(); ++i)
        if (ReverbIds::isRuntimeProperty (*ReverbIds::allIdentifiers()[i]))
            runtime.insert (ReverbIds::allIdentifiers()[i]->toString());
    // Set equality works in both directions: a missing runtime property fails, and so does one
    // more than these four. The order of the table plays no part.
    EXPECT_EQ (runtime, (std::set<juce::String> { "rendersegment", "usertailreset", "autotailreset", "duckingmeter" }));
}

TEST (ReverbIds, AStateWrittenWithTheNamesReadsBackUnchanged)
{
    juce::ValueTree params ("params");
    for (std::size_t i = 0; i < ReverbIds::numProperties(); ++i)
    {
        const auto& row = ReverbIds::properties()[i];
        if (row.kind == ReverbIds::Kind::saved)
            params.setProperty (*ReverbIds::allIdentifiers()[i], row.getDefault(), nullptr);
    }
    const auto xml = params.toXmlString();
    const auto back = juce::ValueTree::fromXml (xml);
    ASSERT_TRUE (back.isValid());
    // The loop below walks the names of the original, so a surplus property in the copy would show
    // up in this count alone.
    EXPECT_EQ (back.getNumProperties(), params.getNumProperties());
    for (int i = 0; i < params.getNumProperties(); ++i)
    {
        const auto name = params.getPropertyName (i);
        // XML attributes carry text, so a number comes back as a string var. Comparing the string
        // forms checks the digits without asking for the type to survive.
        EXPECT_EQ (back[name].toString(), params[name].toString()) << name.toString();
    }
}

// ---- fractions and beats ------------------------------------------------------------------------

TEST (ReverbRanges, SimplestFractions)
{
    struct Case { double x; long long p, q; };
    // The last case brackets the accepted error: 377/610 is off by about 1.2e-6, while the simpler
    // convergent 233/377 is off by about 3.1e-6 and is not taken. A negative input keeps its sign
    // in the numerator, and NaN and the too large 3.0e9 both give 0/1.
    const Case cases[] = {
        { 0.25, 1, 4 }, { 1.5, 3, 2 }, { 1.0 / 3.0, 1, 3 }, { 0.3333334, 1, 3 }, { 0.75, 3, 4 },
        { 2.0000015, 2, 1 }, { 0.01, 1, 100 }, { 40.0, 40, 1 }, { -0.5, -1, 2 }, { 0.0, 0, 1 },
        { std::nan (""), 0, 1 }, { 3.0e9, 0, 1 }, { 0.6180339887, 377, 610 },
    };
    for (const auto& c : cases)
    {
        const auto f = pr::simplestFraction (c.x);
        EXPECT_EQ (f.numerator, c.p) << c.x;
        EXPECT_EQ (f.denominator, c.q) << c.x;
    }
}

TEST (ReverbRanges, BeatTextsAndParsing)
{
    // One beat is 500 ms here, so 125 ms is 0.25 beats and reads 1/4. A value without a simple
    // enough fraction falls back to two decimals: 5 ms is 1/100 of a beat but reads 0.01, 2.5 ms
    // is 0.005 and rounds up to 0.01, and 0.1 ms ends as 0.00.
    const std::pair<float, const char*> texts[] = {
        { 125.0f, "1/4" }, { 500.0f, "1" }, { 750.0f, "3/2" }, { 166.6667f, "1/3" }, { 5.0f, "0.01" },
        { 20000.0f, "40" }, { 62.5f, "1/8" }, { 375.0f, "3/4" }, { 0.0f, "0" }, { 0.1f, "0.00" }, { 2.5f, "0.01" },
    };
    for (const auto& [ms, text] : texts)
    {
        EXPECT_EQ (pr::reverbTimeBeats.getText (ms), juce::String (text)) << ms;
        EXPECT_EQ (pr::preDelayBeats.getText (ms), juce::String (text)) << ms;
    }

    // A missing numerator counts as 1, so /16 is 500 / 16 = 31.25 ms. A colon divides like a slash
    // and a comma works as the decimal point. A zero denominator or a second slash leaves the
    // leading number, so 1/0 and 1/2/3 both give one beat.
    const std::pair<const char*, float> parses[] = {
        { "/16", 31.25f }, { "1/0", 500.0f }, { "1/4", 125.0f }, { "/8", 62.5f }, { "3", 1500.0f },
        { "3:4", 375.0f }, { "1/2/3", 500.0f }, { "0,5", 250.0f }, { "", 0.0f },
    };
    for (const auto& [text, ms] : parses)
        EXPECT_FLOAT_EQ (pr::preDelayBeats.getValueForText (text), ms) << text;
    EXPECT_EQ (pr::reverbTimeBeats.getUnit (1000.0f), quarterNote);
}

// ---- the text rules of the other ranges ---------------------------------------------------------

TEST (ReverbRanges, TextRules)
{
    struct Case { const kesh::ParameterRange& range; float value; const char* text; const char* display; };
    // getText keeps the sign while getDisplayText drops it for the gains, so -12.4 shows as 12.4.
    // They also round differently: 999.9 on filterFrequency is 1.00 in kilohertz for the first but
    // is cut to 999 for the second. The metre range holds milliseconds, so 100 / 2.915452 reads
    // 34.3. A positive balance is the left side.
    const Case cases[] = {
        { pr::density, 1234.4f, "1.23k", "1.2k" },
        { pr::density, 999.4f, "999", "999" },
        { pr::density, 12000.0f, "12k", "12k" },
        { pr::density, 10.0f, "10", "" },
        { pr::reflectionsLevel, -60.0f, "off", "" },
        { pr::reflectionsLevel, -12.4f, "-12.4", "12.4" },
        { pr::reflectionsLevel, -0.00001f, "-0", "1e-05" },
        { pr::eqGain, -6.5f, "-6.5", "6.5" },
        { pr::saturationGain, 12.0f, "12", "12" },
        { pr::filterFrequency, 1500.0f, "1.5", "1.5k" },
        { pr::filterFrequency, 999.9f, "1.00", "999" },
        { pr::filterFrequency, 10000.0f, "10", "10k" },
        { pr::crossoverFrequency, 10.0f, "off", "10" },
        { pr::crossoverFrequency, 12345.0f, "12.3", "12k" },
        { pr::stereoWidth, 74.6f, "74.6", "75" },
        { pr::eqBandwidth, 2.0f, "2", "2" },
        { pr::eqBandwidth, 0.5f, "0.5", "0.5" },
        { pr::chorusRate, 1.26f, "1.26", "1.3" },
        { pr::preDelayMetres, 2.915452f, "1", "1" },
        { pr::preDelayMetres, 100.0f, "34.3", "34.3" },
        { pr::pointWeight, 1.0f, "1", "1" },
        { pr::pointWeight, 0.25f, "0.25", "0.25" },
        { pr::pointWeight, 0.333f, "0.33", "0.33" },
        { pr::levelDb, -80.0f, "off", "off" },
        { pr::lookahead, 0.0f, "off", "off" },
        { pr::duckingAmount, 0.0f, "off", "off" },
        { pr::balance, 30.0f, "30L", "30L" },
        { pr::balance, -30.0f, "30R", "30R" },
        { pr::balance, 0.0f, "0", "0" },
        { pr::balance, 100.0f, "100L", "100L" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (c.range.getText (c.value), juce::String (c.text)) << c.value;
        EXPECT_EQ (c.range.getDisplayText (c.value), juce::String (c.display)) << c.value;
    }
}

TEST (ReverbRanges, ParseRules)
{
    struct Case { const kesh::ParameterRange& range; const char* text; float value; };
    // The letter decides the side of a balance and the sign typed before it is dropped, so -30L is
    // still 30. A reverb time without a unit is taken as milliseconds, while the unit s multiplies
    // by 1000. Texts of choice ranges give their index, so dense is 2.
    const Case cases[] = {
        { pr::density, "2k", 2000.0f },
        { pr::density, "2K", 2.0f }, // "k" is matched case-sensitively
        { pr::density, "350", 350.0f },
        { pr::preDelayMetres, "10", 29.15452f },
        { pr::preDelayMetres, "1,5", 1.5f * 2.915452f },
        { pr::reverbTimeMs, "2.5 s", 2500.0f },
        { pr::reverbTimeMs, "2.5s", 2500.0f },
        { pr::reverbTimeMs, "250", 250.0f },
        { pr::reverbTimeMs, "250 ms", 250.0f },
        { pr::balance, "30L", 30.0f },
        { pr::balance, "30R", -30.0f },
        { pr::balance, "-30L", 30.0f },
        { pr::balance, "center", 0.0f },
        { pr::crossoverFrequency, "off", 10.0f },
        { pr::timeBase, quarterNote.toRawUTF8(), 1.0f },
        { pr::preDelayBase, "m", 1.0f },
        { pr::reflectionsConfig, "dense", 2.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (c.range.getValueForText (juce::String (juce::CharPointer_UTF8 (c.text))), c.value, 1e-4f) << c.text;
}

TEST (ReverbRanges, LimitsUnitsAndDefaults)
{
    struct Case { const kesh::ParameterRange& range; float min, max, def; juce::String unit; };
    // The three pre-delay ranges share the limits 0 to 500 because they hold milliseconds and
    // differ in how they show them; the metre default 2.915452 is therefore one metre. Range
    // defaults are separate from those of the property table: reflectionsConfig defaults to 0
    // here, the property reflectionsconfig to 1.
    const Case cases[] = {
        { pr::levelDb, -80, 20, 0, "dB" },
        { pr::roomSize, 1, 100, 10, "m" },
        { pr::reflectionsConfig, 0, 2, 0, "" },
        { pr::density, 5, 12000, 8000, utf8 ("s\xe2\x81\xbb\xc2\xb9") },
        { pr::reflectionsLevel, -60, 0, 0, "dB" },
        { pr::balance, -100, 100, 0, "" },
        { pr::filterFrequency, 10, 25000, 0, "Hz" },
        { pr::crossoverFrequency, 10, 25000, 100, "Hz" },
        { pr::eqGain, -40, 40, 6, "dB" },
        { pr::stereoWidth, 0, 150, 0, "%" },
        { pr::eqBandwidth, 0.02f, 8, 1, "oct" },
        { pr::preDelayMs, 0, 500, 3, "ms" },
        { pr::preDelayMetres, 0, 500, 2.915452f, "m" },
        { pr::preDelayBeats, 0, 500, 3, quarterNote },
        { pr::reverbTimeMs, 0.1f, 20000, 1000, "ms" },
        { pr::reverbTimeBeats, 0.1f, 20000, 1000, quarterNote },
        { pr::pointWeight, 0, 2, 0, "" },
        { pr::cutFilterPoles, 0, 10, 1, "" },
        { pr::chorusRate, 0.25f, 25, 1, "Hz" },
        { pr::saturationGain, 0, 40, 12, "dB" },
        { pr::timeBase, 0, 1, 0, "" },
        { pr::preDelayBase, 0, 2, 0, "" },
        { pr::inputThreshold, -60, 10, -10, "dB" },
        { pr::lookahead, 0, 50, 10, "ms" },
        { pr::duckingAmount, 0, 400, 100, "%" },
        { pr::duckingRelease, 20, 5000, 500, "ms" },
        { pr::timeGrid, 0, 8, 0, "" },
    };
    for (const auto& c : cases)
    {
        EXPECT_FLOAT_EQ (c.range.getMinValue(), c.min) << c.unit;
        EXPECT_FLOAT_EQ (c.range.getMaxValue(), c.max) << c.unit;
        EXPECT_FLOAT_EQ (c.range.defaultValue, c.def) << c.unit;
        // The unit is asked for at the minimum because reverbTimeMs answers ms or s depending on
        // the value.
        EXPECT_EQ (c.range.getUnit (c.min), c.unit);
    }
    EXPECT_EQ (pr::balance.significantDigits, 1);
    EXPECT_EQ (pr::timeGrid.getText (7), "/12");
    EXPECT_EQ (pr::preDelayBase.getText (2), quarterNote);
    // Mappings of the unit twins agree, so a slot's normalised value survives a unit switch.
    EXPECT_FLOAT_EQ (pr::preDelayMetres.convertTo0to1 (100.0f), pr::preDelayMs.convertTo0to1 (100.0f));
    EXPECT_FLOAT_EQ (pr::reverbTimeBeats.convertTo0to1 (3000.0f), pr::reverbTimeMs.convertTo0to1 (3000.0f));
    // 125 / 500 is 0.25, whose square root is the expected 0.5.
    EXPECT_NEAR (pr::preDelayBeats.convertTo0to1 (125.0f), 0.5f, 1e-6f); // exponent 2
}

TEST (ReverbRanges, SnapTables)
{
    // Sorts a copy, so the tests pin the snap values and not the order in which the table stores
    // them. A duplicate would still fail, since the vectors then differ in length.
    const auto sortedValues = [] (const kesh::ParameterRange& r) {
        std::vector<float> v;
        for (const auto& e : r.snapValues)
            v.push_back (e.value);
        std::sort (v.begin(), v.end());
        return v;
    };
    EXPECT_EQ (sortedValues (pr::eqGain), (std::vector<float> { -36, -24, -12, -6, -3, 0, 3, 6, 12, 24, 36 }));
    EXPECT_EQ (sortedValues (pr::balance), (std::vector<float> { -100, -75, -50, -25, 0, 25, 50, 75, 100 }));
    EXPECT_EQ (pr::saturationGain.snapValues.size(), 9u); // 48 and 60 kept above the maximum
    EXPECT_EQ (pr::preDelayMetres.snapValues.size(), 14u);
    EXPECT_EQ (pr::crossoverFrequency.snapValues.size(), pr::filterFrequency.snapValues.size());
    EXPECT_EQ (pr::cutFilterPoles.snapValues.findNearest (5.2f).value, 5.0f);
    EXPECT_EQ (pr::cutFilterPoles.snapValues.findNearest (5.2f).kind, 2);
    EXPECT_EQ (pr::reverbTimeBeats.snapValues.findNearest (170.0f).value, 166.6667f);
    EXPECT_EQ (pr::levelDb.snapValues[0].kind, 0);
    EXPECT_EQ (pr::levelDb.snapValues.findNearest (-59.0f).kind, 1);
}

// ---- the two reverb range classes ---------------------------------------------------------------

TEST (ReverbRanges, ReverbTimeShowsSecondsFromHalfAMillisecondBelowOneSecond)
{
    struct Case { float ms; const char* text; const char* unit; };
    // With three digits 999.5 would round to 1000 ms, so the change to seconds comes there and the
    // text is 1.00, while 999.0 still reads 999 ms.
    const Case cases[] = {
        { 999.0f, "999", "ms" }, { 999.5f, "1.00", "s" }, { 1500.0f, "1.5", "s" }, { 20000.0f, "20", "s" },
        { 12345.0f, "12.3", "s" }, { 0.1f, "0.1", "ms" }, { 250.0f, "250", "ms" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (pr::reverbTimeMs.getText (c.ms), juce::String (c.text)) << c.ms;
        EXPECT_EQ (pr::reverbTimeMs.getUnit (c.ms), juce::String (c.unit)) << c.ms;
    }
    EXPECT_TRUE (pr::reverbTimeMs.hasValueDependentUnit());
    EXPECT_EQ (pr::reverbTimeMs.getTextWithUnit (1500.0f, 0), "1.5 s");
    // Cubic mapping of the power base.
    EXPECT_NEAR (pr::reverbTimeMs.convertFrom0to1 (0.5f), 0.1f + 19999.9f * 0.125f, 1e-2f);
    EXPECT_FLOAT_EQ (pr::reverbTimeMs.convertTo0to1 (50000.0f), 1.0f);
}

TEST (ReverbRanges, PoleCountMappingAndItsInverse)
{
    // The spacing shrinks from about 0.265 for the first pole to 0.044 for the last, so low counts
    // get more of the control's travel.
    const float positions[] = { 0.0f, 0.264840f, 0.436511f, 0.557171f, 0.651069f, 0.728743f,
                                0.795509f, 0.854408f, 0.907339f, 0.955572f, 1.0f };
    for (int poles = 0; poles <= 10; ++poles)
    {
        EXPECT_NEAR (pr::cutFilterPoles.convertTo0to1 (static_cast<float> (poles)), positions[poles], 1e-6f) << poles;
        // These positions are rounded to six decimals, yet the result must equal the whole count
        // exactly, so the inverse has to snap when it lands very close to one.
        EXPECT_EQ (pr::cutFilterPoles.convertFrom0to1 (positions[poles]), static_cast<float> (poles)) << poles;
        EXPECT_EQ (pr::cutFilterPoles.getText (static_cast<float> (poles)), juce::String (poles));
    }
    EXPECT_EQ (pr::cutFilterPoles.convertFrom0to1 (0.26484f), 1.0f);
    // Between whole counts the mapping stays continuous and curved: a straight line from 0.436511
    // to 0.557171 would give about 2.53 here.
    EXPECT_NEAR (pr::cutFilterPoles.convertFrom0to1 (0.5f), 2.48989f, 1e-5f);
    EXPECT_EQ (pr::cutFilterPoles.getText (pr::cutFilterPoles.convertFrom0to1 (0.5f)), "2.49");
    EXPECT_EQ (pr::cutFilterPoles.convertFrom0to1 (1.0f), 10.0f);
    EXPECT_EQ (pr::cutFilterPoles.convertFrom0to1 (1.7f), 10.0f);
    EXPECT_EQ (pr::cutFilterPoles.convertFrom0to1 (-0.3f), 0.0f);
    EXPECT_NEAR (pr::cutFilterPoles.convertTo0to1 (10.0f), 1.0f, 1e-6f);
    EXPECT_EQ (pr::cutFilterPoles.getNumSteps(), 0);
    EXPECT_FALSE (pr::cutFilterPoles.isDiscrete());
    // Round trip of intermediate counts.
    for (float x = 0.1f; x < 10.0f; x += 0.37f)
        EXPECT_NEAR (pr::cutFilterPoles.convertFrom0to1 (pr::cutFilterPoles.convertTo0to1 (x)), x, 2e-5f) << x;
}
} // namespace
