// Parameter ranges: conversions, texts, typed-text parsing, snap values, set-up and copying.
#include "kesh/core/ParameterRange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace
{
using kesh::ParameterRange;

/** Restores the process-wide reference pitch after a test changes it. */
struct PitchGuard
{
    explicit PitchGuard (double hertz) { kesh::setReferencePitch (hertz); }
    // Goes back to 440 and not to the pitch found on entry, so an inner guard would not restore
    // the pitch of an outer one.
    ~PitchGuard() { kesh::setReferencePitch (440.0); }
};

// ---- conversions ----------------------------------------------------------------------------------

struct ConversionCase
{
    const char* what;
    std::shared_ptr<ParameterRange> range;
    float plain;
    float normalised;
};

std::shared_ptr<ParameterRange> base0to100() { return std::make_shared<ParameterRange> (0.0f, 100.0f, ""); }

// Results are compared within 1e-6, and the row's label is printed on failure because the numbers
// alone do not tell the range type.
TEST (RangeConversions, ToNormalisedTable)
{
    // With exponent 2 the normalised value is the square root of the linear share. For 1.0 that is
    // sqrt (0.99 / 7.99), about 0.352.
    const auto power = std::make_shared<kesh::ParameterRangePower> (0.01f, 8.0f, "", 2.0f);
    const auto integer = std::make_shared<kesh::ParameterRangeInt> (1, 16, "");
    const auto onOff = std::make_shared<kesh::ParameterRangeOnOff>();
    const auto log = std::make_shared<kesh::ParameterRangeLog> (10.0f, 1000.0f, "");
    // The centre 1 sits at 0.5 and each side has its own span. -1.5 lies halfway between 1 and -4,
    // so its distance from the middle is 0.5 * sqrt (0.5), giving about 0.146.
    const auto sym = std::make_shared<kesh::ParameterRangePowerSym> (-4.0f, 4.0f, "x", 1.0f, 2.0f);

    // The base range extrapolates, while the power range clamps. The int range rounds before it
    // scales: 2.4 becomes 2 and gives 1/15, 2.5 becomes 3 and gives 2/15. On/off treats whatever
    // is not equal to zero as on, which includes negative values and NaN. A logarithm of zero
    // would be infinite, so the log range is expected to treat 0 like 1e-6.
    const ConversionCase cases[] = {
        { "base is not clamped", base0to100(), 150.0f, 1.5f },
        { "power clamps above", power, 100.0f, 1.0f },
        { "power clamps below", power, -5.0f, 0.0f },
        { "power maps 1", power, 1.0f, std::sqrt (0.99f / 7.99f) },
        { "int rounds the value", integer, 2.4f, 1.0f / 15.0f },
        { "int rounds halves up", integer, 2.5f, 2.0f / 15.0f },
        { "on/off zero", onOff, 0.0f, 0.0f },
        { "on/off negative", onOff, -3.0f, 1.0f },
        { "on/off NaN", onOff, std::numeric_limits<float>::quiet_NaN(), 1.0f },
        { "log middle", log, 100.0f, 0.5f },
        { "log at zero shares 1e-6", log, 0.0f, log->convertTo0to1 (1e-6f) },
        { "power-sym centre", sym, 1.0f, 0.5f },
        { "power-sym top", sym, 4.0f, 1.0f },
        { "power-sym bottom", sym, -4.0f, 0.0f },
        { "power-sym lower half", sym, -1.5f, 0.5f - 0.5f * std::sqrt (0.5f) },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (c.range->convertTo0to1 (c.plain), c.normalised, 1e-6f) << c.what;
}

// The rows name the plain value first although it is the expected result here; the last column is
// the input.
TEST (RangeConversions, FromNormalisedTable)
{
    const auto integer = std::make_shared<kesh::ParameterRangeInt> (1, 16, "");
    const auto even = std::make_shared<kesh::ParameterRangeEvenInt> (1, 16, "");
    const auto power = std::make_shared<kesh::ParameterRangePower> (0.01f, 8.0f, "", 2.0f);
    const auto onOff = std::make_shared<kesh::ParameterRangeOnOff>();
    const auto log = std::make_shared<kesh::ParameterRangeLog> (10.0f, 1000.0f, "");

    // Half of the int range 1..16 is 8.5, which rounds to 9; the even range raises that to 10.
    // Half of the power range is 0.01 + 7.99 * 0.5^2 = 2.0075. On/off has no threshold at 0.5, so
    // 0.3 already means on.
    const ConversionCase cases[] = {
        { "base is not clamped", base0to100(), -50.0f, -0.5f },
        { "int", integer, 9.0f, 0.5f },
        { "int top", integer, 16.0f, 1.0f },
        { "even raises odd results", even, 10.0f, 0.5f },
        { "power", power, 2.0075f, 0.5f },
        { "on/off", onOff, 1.0f, 0.3f },
        { "on/off zero", onOff, 0.0f, 0.0f },
        { "log", log, 100.0f, 0.5f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (c.range->convertFrom0to1 (c.normalised), c.plain, 1e-4f) << c.what;

    // Sweeps the whole range because the lower limit 1 is odd, so the ends must also come out
    // even. A remainder of 0 after division by 2 is the test for evenness.
    for (int i = 0; i <= 1000; ++i)
        EXPECT_EQ (std::fmod (even->convertFrom0to1 (i / 1000.0f), 2.0f), 0.0f) << i;
}

TEST (RangeConversions, StepsAndDiscreteness)
{
    // Both limits count as steps, so 1..16 has 16.
    EXPECT_EQ (kesh::ParameterRangeInt (1, 16, "").getNumSteps(), 16);
    // Counts each whole number from 2 to 18, not only the even values the range can return.
    EXPECT_EQ (kesh::ParameterRangeEvenInt (2, 18, "").getNumSteps(), 17);
    EXPECT_EQ (kesh::ParameterRangeMidiNote().getNumSteps(), 128);
    EXPECT_EQ (kesh::ParameterRangeOnOff().getNumSteps(), 2);
    // Zero stands for a continuous range without steps.
    EXPECT_EQ (ParameterRange (0, 100, "").getNumSteps(), 0);
    EXPECT_TRUE (kesh::ParameterRangeOnOff().isDiscrete());
    EXPECT_TRUE (kesh::ParameterRangeStrings ({ "a", "b" }).isDiscrete());
    // The maximum is the last index, one less than the number of items, so three items give 2 with
    // three steps.
    const kesh::ParameterRangeStrings items ({ "a", "b", "c" });
    EXPECT_EQ (items.getMaxValue(), 2.0f);
    EXPECT_EQ (items.getNumSteps(), 3);
    // The index is clamped to the list, so -1 gives the first item and 9 the last. An empty list
    // has nothing to clamp to and gives an empty text.
    EXPECT_EQ (items.getItemText (-1), "a");
    EXPECT_EQ (items.getItemText (1), "b");
    EXPECT_EQ (items.getItemText (9), "c");
    EXPECT_EQ (kesh::ParameterRangeStrings ({}).getItemText (0), "");
    // Having steps does not make a range discrete: the int range reports 16 steps and still
    // answers false here, unlike on/off and strings.
    EXPECT_FALSE (kesh::ParameterRangeInt (1, 16, "").isDiscrete());
    EXPECT_TRUE (kesh::ParameterRangeFrequency().hasValueDependentUnit());
    EXPECT_FALSE (ParameterRange().hasValueDependentUnit());
}

// ---- texts ----------------------------------------------------------------------------------------

struct TextCase
{
    const char* what;
    std::shared_ptr<ParameterRange> range;
    float plain;
    int maxLength; // -1: getText
    const char* expected;
};

std::shared_ptr<ParameterRange> dbLevel()
{
    // The lowest level gets a name, so the tables can check that the name replaces both number and
    // unit when shown, and gives back -80 when typed.
    auto r = std::make_shared<kesh::ParameterRangePower> (-80.0f, 20.0f, "dB", 0.5f);
    r->setValueName (-80.0f, "off");
    return r;
}

/** One range of each kind, shared by the text and parsing tables. */
struct SampleRanges
{
    // The constructor body runs after the default member initialisers, so named already points to
    // its range here.
    SampleRanges() { named->setValueName (0.0f, "all"); }

    std::shared_ptr<ParameterRange> integer = std::make_shared<kesh::ParameterRangeInt> (1, 16, "");
    std::shared_ptr<ParameterRange> even = std::make_shared<kesh::ParameterRangeEvenInt> (1, 16, "");
    std::shared_ptr<ParameterRange> freq = std::make_shared<kesh::ParameterRangeFrequency>();
    std::shared_ptr<ParameterRange> pan = std::make_shared<kesh::ParameterRangePan> (-100.0f, 100.0f, "");
    std::shared_ptr<ParameterRange> midi = std::make_shared<kesh::ParameterRangeMidiNote>();
    std::shared_ptr<ParameterRange> onOff = std::make_shared<kesh::ParameterRangeOnOff>();
    // The vector type is spelled out because make_shared cannot deduce a type from a bare braced
    // list.
    std::shared_ptr<ParameterRange> strings =
        std::make_shared<kesh::ParameterRangeStrings> (std::vector<juce::String> { "Low", "Mid", "High" });
    std::shared_ptr<ParameterRange> named = std::make_shared<kesh::ParameterRangeInt> (0, 16, ""); // "all" at 0
    std::shared_ptr<ParameterRange> times = std::make_shared<ParameterRange> (0.0f, 4.0f, "x");
    std::shared_ptr<ParameterRange> db = std::make_shared<ParameterRange> (-24.0f, 24.0f, "dB");
};

TEST (RangeTexts, Table)
{
    const SampleRanges ranges;
    // Structured bindings follow the order of the members in SampleRanges, not their names. All
    // members have the same type, so swapping two there without changing this line and its twin in
    // the parsing test would still compile and test the wrong ranges.
    const auto& [integer, even, freq, pan, midi, onOff, strings, named, times, db] = ranges;

    // A limit of 0 means no limit. Otherwise the text shrinks in stages: "12.7 dB" loses its blank
    // at 6, its unit at 5 and its decimals at 3. Frequencies have one more stage, "12.3k". Int
    // texts round ties to even, so 2.5 shows "2" although the conversion above rounds it up to 3.
    // Even texts cut the fraction first and then raise odd numbers, so 4.9 shows "4" and 5 shows
    // "6". The pan side comes from the unrounded value, hence "0L" for -0.3, and the kHz switch
    // too, hence "1000 Hz" for 999.8.
    const TextCase cases[] = {
        { "int ties to even down", integer, 2.5f, -1, "2" },
        { "int ties to even up", integer, 3.5f, -1, "4" },
        { "int negative zero", integer, -0.4f, -1, "0" },
        { "even 3", even, 3.0f, -1, "4" },
        { "even 4.9", even, 4.9f, -1, "4" },
        { "even 5", even, 5.0f, -1, "6" },
        { "even -1", even, -1.0f, -1, "0" },
        { "strings item", strings, 1.4f, -1, "Mid" },
        { "strings out of range", strings, 7.0f, -1, "7" },
        { "strings negative", strings, -2.0f, -1, "-2" },
        { "midi 0", midi, 0.0f, -1, "C-1" },
        { "midi 60", midi, 60.0f, -1, "C4" },
        { "midi 69", midi, 69.0f, -1, "A4" },
        { "midi 127.4", midi, 127.4f, -1, "G9" },
        { "midi 128", midi, 128.0f, -1, "" },
        { "midi -0.9 truncates to 0", midi, -0.9f, -1, "C-1" },
        { "midi -2", midi, -2.0f, -1, "" },
        { "on", onOff, 1.0f, -1, "on" },
        { "off", onOff, 0.0f, -1, "off" },
        { "pan slightly left", pan, -0.3f, -1, "0L" },
        { "pan slightly right", pan, 0.3f, -1, "0R" },
        { "pan centre", pan, 0.0f, -1, "0" },
        { "pan left", pan, -30.0f, -1, "30L" },
        { "pan right", pan, 30.0f, -1, "30R" },
        { "name replaces number and unit", dbLevel(), -80.0f, 0, "off" },
        { "power number", dbLevel(), -12.5f, 0, "-12.5 dB" },
        { "unit x has no blank", times, 2.0f, 0, "2x" },
        { "unit with blank", db, 12.7f, 0, "12.7 dB" },
        { "too long: unit dropped", db, 12.7f, 5, "12.7" },
        { "tight unit fits", db, 12.7f, 6, "12.7dB" },
        { "digits dropped", db, 12.7f, 3, "13" },
        { "no unit, shortened", integer, 12.0f, 1, "1" },
        { "frequency Hz", freq, 440.0f, 0, "440 Hz" },
        { "frequency kHz", freq, 1500.0f, 0, "1.5 kHz" },
        { "frequency kHz text", freq, 1500.0f, -1, "1.5" },
        { "frequency short", freq, 12345.0f, 5, "12.3k" },
        { "frequency tight kHz", freq, 12345.0f, 7, "12.3kHz" },
        { "frequency cut", freq, 12345.0f, 2, "12" },
        { "frequency just below kHz", freq, 999.8f, 0, "1000 Hz" },
    };
    for (const auto& c : cases)
    {
        // A negative limit selects getText, which adds no unit; all other rows go through
        // getTextWithUnit.
        const juce::String text = c.maxLength < 0 ? c.range->getText (c.plain) : c.range->getTextWithUnit (c.plain, c.maxLength);
        EXPECT_EQ (text, juce::String (c.expected)) << c.what;
    }
    EXPECT_EQ (freq->getUnit (1500.0f), "kHz");
    EXPECT_EQ (freq->getUnit (999.8f), "Hz");
}

TEST (RangeTexts, ShortenNumberText)
{
    // A suffix such as k is kept while the number before it loses decimals. Text without a number,
    // or an integer that is still too long, is cut at the limit, so "123456" at 3 becomes "123"
    // and no longer shows the value's size.
    EXPECT_EQ (ParameterRange::shortenNumberText ("12.7k", 4), "13k");
    EXPECT_EQ (ParameterRange::shortenNumberText ("abcdef", 3), "abc");
    EXPECT_EQ (ParameterRange::shortenNumberText ("0.00123", 4), "0");
    EXPECT_EQ (ParameterRange::shortenNumberText ("12.7", 4), "12.7");
    // The sign takes up room as well: "-12.8" would need five characters, so four leave only
    // "-13".
    EXPECT_EQ (ParameterRange::shortenNumberText ("-12.75", 4), "-13");
    EXPECT_EQ (ParameterRange::shortenNumberText ("123456", 3), "123");
}

TEST (RangeTexts, PreciseAndDisplayTexts)
{
    ParameterRange r (0.0f, 1.0f, "");
    EXPECT_EQ (r.getTextPrecise (0.00123f), "0.00123");
    EXPECT_EQ (r.getTextPrecise (0.0012f), "0.0012");
    // Too small for the decimals available; all printed digits are 0, so the text collapses to a
    // plain "0".
    EXPECT_EQ (r.getTextPrecise (0.0000001f), "0");
    EXPECT_EQ (r.getTextPrecise (0.125f), "0.125");
    r.setValueName (0.0f, "none");
    // Value names also take precedence over the number in the precise text.
    EXPECT_EQ (r.getTextPrecise (0.0f), "none");

    // Without a displayFormatter the number is printed in the usual way; once set, the formatter
    // replaces it, as the next check shows.
    EXPECT_EQ (r.getDisplayText (0.5f), "0.5");
    r.displayFormatter = [] (float v) { return "d" + juce::String (v); };
    EXPECT_EQ (r.getDisplayText (0.5f), "d0.5");
    // Set while 0 still has the name "none", so the check can tell which of the two has priority.
    r.textFormatter = [] (float) { return juce::String ("formatted"); };
    EXPECT_EQ (r.getText (0.0f), "formatted"); // the formatter wins over the value name
}

TEST (RangeTexts, HugeValuesDoNotOverflow)
{
    // The pan text and the number text once went through fixed 32- and 64-byte buffers.
    const float huge = std::numeric_limits<float>::max();
    const kesh::ParameterRangePan pan (-100.0f, 100.0f, "");
    // The largest float has 39 integer digits. The side letter takes the place of the minus sign,
    // which gives 40 characters.
    const juce::String left = pan.getText (-huge);
    EXPECT_EQ (left.length(), 40);
    EXPECT_TRUE (left.startsWith ("340282346638528859811704183484516925440"));
    EXPECT_TRUE (left.endsWith ("L"));

    const ParameterRange r (0.0f, 1.0f, "dB");
    EXPECT_EQ (r.getText (huge).length(), 39);
    // The length limit holds for huge numbers too, by cutting digits when there are no decimals
    // left to drop.
    EXPECT_EQ (r.getTextWithUnit (huge, 8).length(), 8);
    // Here the minus sign stays, so the 39 digits become 40 characters.
    EXPECT_EQ (kesh::ParameterRangeInt (0, 1, "").getText (-huge).length(), 40);
    EXPECT_EQ (kesh::ParameterRangeEvenInt (0, 1, "").getText (huge).length(), 39);
}

// ---- typed texts ----------------------------------------------------------------------------------

struct ParseCase
{
    const char* what;
    std::shared_ptr<ParameterRange> range;
    const char* text;
    float expected;
};

// Typed text goes the opposite way to the text table, and not each rule mirrors it, so both tables
// need a look when either side changes.
TEST (RangeParsing, Table)
{
    const SampleRanges ranges;
    const auto& [integer, even, freq, pan, midi, onOff, strings, named, times, db] = ranges;

    // Names and items match in any case, and a part of an item is enough: "i" is in both "Mid" and
    // "High", and the first one wins. Typed numbers are not clamped by the base and strings
    // ranges, but MIDI notes are. The even range moves odd input away from zero, so "-3" gives -4.
    // A pan letter sets the sign, so "-30 l" is still -30. In a frequency, a minus after the note
    // starts cents: "c#-1" is c# in octave 0 lowered by one cent, about 17.31 Hz.
    const ParseCase cases[] = {
        { "base number", base0to100(), "42.5", 42.5f },
        { "base decimal comma", base0to100(), "42,5", 42.5f },
        { "base with unit", base0to100(), " 42.5 %", 42.5f },
        { "base garbage", base0to100(), "abc", 0.0f },
        { "base not clamped", base0to100(), "250", 250.0f },
        { "value name any case", dbLevel(), "OFF", -80.0f },
        { "value name exact", dbLevel(), "off", -80.0f },
        { "int truncates", integer, "3.7", 3.0f },
        { "int name any case", named, "ALL", 0.0f },
        { "even 5", even, "5", 6.0f },
        { "even 3", even, "3", 4.0f },
        { "even -3", even, "-3", -4.0f },
        { "even 4", even, "4", 4.0f },
        { "strings equal any case", strings, "high", 2.0f },
        { "strings contains", strings, "i", 1.0f },
        { "strings empty", strings, "", 0.0f },
        { "strings number", strings, "7", 7.0f },
        { "midi sharp", midi, "c#3", 49.0f },
        { "midi number clamped", midi, "200", 127.0f },
        { "midi negative number", midi, "-5", 0.0f },
        { "on/off Yes", onOff, "Yes", 1.0f },
        { "on/off YES", onOff, "YES", 1.0f },
        { "on/off ON", onOff, "ON", 1.0f },
        { "on/off True", onOff, "True", 1.0f },
        { "on/off OFF", onOff, "OFF", 0.0f },
        { "on/off False", onOff, "False", 0.0f },
        { "on/off No", onOff, "No", 0.0f },
        { "on/off none", onOff, "none", 0.0f },
        { "on/off number", onOff, "0.7", 0.7f },
        { "on/off decimal comma", onOff, "0,7", 0.7f },
        { "pan left", pan, "30L", -30.0f },
        { "pan right", pan, "30r", 30.0f },
        { "pan negative", pan, "-30", -30.0f },
        { "pan left of negative", pan, "-30 l", -30.0f },
        { "pan center", pan, "center", 0.0f },
        { "pan Centre", pan, "Centre", 0.0f },
        { "pan off", pan, "OFF", 0.0f },
        { "pan comma", pan, "12,5R", 12.5f },
        { "frequency k", freq, "2k", 2000.0f },
        { "frequency plain", freq, "440", 440.0f },
        { "frequency comma k", freq, "1,5k", 1500.0f },
        { "frequency kHz", freq, "1.5 kHz", 1500.0f },
        { "frequency K", freq, "1.5K", 1500.0f },
        { "frequency note", freq, "a4", 440.0f },
        { "frequency note upper case", freq, "A4", 440.0f },
        { "frequency cents up", freq, "a4+20", 445.11f },
        { "frequency sharp", freq, "A#4", 466.16f },
        { "frequency c4", freq, "c4", 261.63f },
        { "frequency cents down", freq, "a4-100", 415.30f },
        { "frequency minus starts cents", freq, "c#-1", 17.31f },
        { "frequency note too short", freq, "c-1", 0.0f },
        { "frequency no note", freq, "h4", 0.0f },
        { "frequency zero", freq, "0", 0.0f },
    };
    // The expected frequencies are rounded to two decimals, so the tolerance is relative, about
    // 0.009 for 440, with a floor of 0.005 that also serves expected values near or equal to zero.
    for (const auto& c : cases)
        EXPECT_NEAR (c.range->getValueForText (c.text), c.expected, std::max (std::abs (c.expected) * 2e-5f, 5e-3f)) << c.what;
}

TEST (RangeParsing, NoteNamesFollowTheReferencePitch)
{
    const kesh::ParameterRangeFrequency freq;
    {
        // The guard ends with the inner block, so the check after the block sees 440 again.
        PitchGuard pitch (432.0);
        EXPECT_NEAR (freq.getValueForText ("a4"), 432.0f, 1e-3f);
        EXPECT_NEAR (freq.getValueForText ("A5"), 864.0f, 1e-3f);
        // A hundred cents are one semitone, a factor of 2^(1/12).
        EXPECT_NEAR (freq.getValueForText ("a4+100"), 432.0f * std::exp2 (1.0f / 12.0f), 1e-2f);
        // The logarithm is stored next to the pitch, and the two must change together for code
        // that reads only the logarithm.
        EXPECT_NEAR (kesh::referencePitchLog2.load(), std::log2 (432.0), 1e-12);
    }
    EXPECT_NEAR (freq.getValueForText ("a4"), 440.0f, 1e-3f);

    const struct
    {
        // The pitch is limited to 400..500 Hz, and NaN ends up at the lower limit. A value inside,
        // such as 455.5, is stored unchanged.
        double set, expected;
    } clamps[] = { { 300, 400 }, { 600, 500 }, { std::nan (""), 400 }, { 455.5, 455.5 } };
    for (const auto& c : clamps)
    {
        // A new guard for each row, so the pitch is back at 440 before the next one and after the
        // last.
        PitchGuard pitch (c.set);
        EXPECT_EQ (kesh::referencePitch.load(), c.expected) << c.set;
    }
}

TEST (RangeParsing, ParserReceivesCommaReplacedText)
{
    ParameterRange r (0.0f, 10.0f, "");
    juce::String seen;
    // The lambda keeps a reference to seen, so seen must exist for as long as the parser can be
    // called. The constant 7 shows that the parser's result is used instead of the number in the
    // text.
    r.textParser = [&seen] (const juce::String& t) { seen = t; return 7.0f; };
    EXPECT_EQ (r.getValueForText ("1,5"), 7.0f);
    EXPECT_EQ (seen, "1.5");
}

// ---- snap values ----------------------------------------------------------------------------------

TEST (SnapValues, MirrorAndNearest)
{
    kesh::SnapValueList list;
    // Mirroring appends the negatives after all given values and leaves out 0, whose negative is
    // the same value: three inputs become five entries.
    list.setValues (true, { 0, 12, 24 }, {}, {});
    // Stops the test on a wrong size, so the loop cannot index past the end of the list.
    ASSERT_EQ (list.size(), 5u);
    const float expected[] = { 0, 12, 24, -12, -24 };
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ (list[i].value, expected[i]);
        EXPECT_EQ (list[i].kind, 0);
    }

    list.setValues (true, { 0, 1 }, { 0.5f }, { 0.25f });
    // The three lists keep their order and mark their entries as kind 0, 1 and 2. Mirrored entries
    // come last as a group and keep the kind of their original.
    const kesh::SnapValue mirrored[] = { { 0, 0 }, { 1, 0 }, { 0.5f, 1 }, { 0.25f, 2 }, { -1, 0 }, { -0.5f, 1 }, { -0.25f, 2 } };
    ASSERT_EQ (list.size(), std::size (mirrored));
    for (size_t i = 0; i < list.size(); ++i)
    {
        EXPECT_EQ (list[i].value, mirrored[i].value) << i;
        EXPECT_EQ (list[i].kind, mirrored[i].kind) << i;
    }

    list.setValues (false, { 12, 24 }, {}, {});
    EXPECT_EQ (list.findNearest (18.0f).value, 12.0f); // equal distance: the first wins
    EXPECT_EQ (list.findNearest (19.0f).value, 24.0f);

    list.setValues (false, {}, {}, {});
    // With nothing to snap to, the asked value comes back unchanged with kind 2, so callers need
    // no test for an empty list.
    const auto none = list.findNearest (3.5f);
    EXPECT_EQ (none.value, 3.5f);
    EXPECT_EQ (none.kind, 2);

    list.setValues (true, { std::nanf ("") }, {}, {});
    EXPECT_EQ (list.size(), 1u); // NaN is not mirrored
    // The only entry has kind 0, so kind 2 shows that NaN was not chosen and the result is the
    // same fallback as for an empty list. Comparisons with NaN are false, so it can never count as
    // nearer.
    EXPECT_EQ (list.findNearest (1.0f).kind, 2);
}

// ---- set-up, limits, copying ----------------------------------------------------------------------

TEST (RangeSetup, ValueNamesKeepTheirPositions)
{
    // Names are stored by normalised position, not by plain value, and the checks below depend on
    // that.
    ParameterRange r (0.0f, 100.0f, "%");
    r.setValueName (0.0f, "off");
    r.setValueName (100.0f, "full");
    r.setValueName (0.0f, "none"); // replaces the text of the same value
    ASSERT_EQ (r.valueNames.size(), 2u);
    EXPECT_EQ (r.getText (0.05f), "none"); // within 0.001 of the name's position
    // On 0..100 the value 0.2 sits at 0.002, outside the 0.001 window, while 0.05 sits at 0.0005
    // and still gets the name.
    EXPECT_EQ (r.getText (0.2f), "0.2");
    EXPECT_EQ (r.getText (100.0f), "full");

    r.setRange (0.0f, 200.0f); // positions are not recomputed: "full" now names 200
    // 100 now sits at 0.5, where no name is stored, so the number is printed.
    EXPECT_EQ (r.getText (100.0f), "100");
    EXPECT_EQ (r.getText (200.0f), "full");
}

// Counts the notifications and, if a range is set, converts a value inside the callback to record
// the state the range is in at that moment. The copy test leaves range null and uses the listener
// only as an address to look up.
struct CountingListener : ParameterRange::Listener
{
    void rangeChanged() override
    {
        ++calls;
        if (range != nullptr)
            seenNormalised = range->convertTo0to1 (100.0f);
    }
    int calls = 0;
    const ParameterRange* range = nullptr;
    // Starts outside the normalised interval, so a callback that never ran cannot look like a
    // valid result.
    float seenNormalised = -1.0f;
};

TEST (RangeSetup, SetRangeTellsListenersOnlyOnChange)
{
    kesh::ParameterRangeLog r (10.0f, 1000.0f, "Hz");
    CountingListener listener;
    listener.range = &r;
    r.addListener (&listener);

    // The same limits again are no change, so listeners stay quiet.
    r.setRange (10.0f, 1000.0f);
    EXPECT_EQ (listener.calls, 0);

    // The logarithms follow the limits before listeners are told.
    r.setRange (1.0f, 10000.0f);
    EXPECT_EQ (listener.calls, 1);
    EXPECT_NEAR (listener.seenNormalised, 0.5f, 1e-6f);
    EXPECT_EQ (r.getMinValue(), 1.0f);
    EXPECT_EQ (r.getMaxValue(), 10000.0f);

    r.setRange (std::nanf (""), 10000.0f); // NaN compares equal: no change
    EXPECT_EQ (listener.calls, 1);
    EXPECT_EQ (r.getMinValue(), 1.0f);

    r.removeListener (&listener);
    // These limits do differ from the current ones, so an unchanged count proves that the listener
    // was removed.
    r.setRange (2.0f, 20.0f);
    EXPECT_EQ (listener.calls, 1);
}

// Order matters here: the copy is taken while source is intact, then source is emptied by the move
// into moved, and moved is in turn emptied into target.
TEST (RangeSetup, CopyAndMove)
{
    kesh::ParameterRangePower source (0.0f, 100.0f, "ms", 2.0f);
    source.setSnapValues (false, { 0, 50 });
    source.setValueName (0.0f, "off");
    source.textFormatter = [] (float v) { return "t" + juce::String (juce::roundToInt (v)); };
    CountingListener listener;
    source.addListener (&listener);

    const kesh::ParameterRangePower copy (source);
    EXPECT_EQ (copy.exponent, 2.0f);
    EXPECT_EQ (copy.unit, "ms");
    EXPECT_EQ (copy.snapValues.size(), 2u);
    EXPECT_EQ (copy.valueNames.size(), 1u);
    // Registrations are copied with the range, so the same listener is now known to both the
    // source and its copy.
    EXPECT_EQ (copy.listeners.size(), 1u);
    EXPECT_EQ (copy.getText (25.0f), "t25");

    kesh::ParameterRangePower moved (std::move (source));
    EXPECT_EQ (moved.getText (25.0f), "t25");
    // A quarter of the range with exponent 2 gives sqrt (0.25) = 0.5, which shows that the limits
    // and the exponent moved along.
    EXPECT_EQ (moved.convertTo0to1 (25.0f), 0.5f);
    // Reading the source after the move is intended: the range promises an empty state. The
    // standard library alone would not guarantee that, for instance for a moved-from
    // std::function.
    EXPECT_TRUE (source.unit.isEmpty());
    EXPECT_FALSE (source.textFormatter);
    EXPECT_TRUE (source.listeners.empty());
    EXPECT_TRUE (source.snapValues.empty());
    EXPECT_TRUE (source.valueNames.empty());

    kesh::ParameterRangePower target (0.0f, 1.0f, "", 1.0f);
    CountingListener other;
    target.addListener (&other);
    target = std::move (moved);
    // Move assignment replaces the registrations of the target and does not merge them, so a
    // listener added before the assignment is no longer registered.
    EXPECT_EQ (target.listeners.count (&other), 0u);
    EXPECT_EQ (target.listeners.count (&listener), 1u);
    EXPECT_EQ (target.getMaxValue(), 100.0f);
    EXPECT_TRUE (moved.valueNames.empty());
}

TEST (RangeSetup, DefaultFrequencyRange)
{
    const kesh::ParameterRangeFrequency freq;
    EXPECT_EQ (freq.getMinValue(), 10.0f);
    EXPECT_EQ (freq.getMaxValue(), 30000.0f);
    EXPECT_EQ (freq.unit, "Hz");
    EXPECT_EQ (freq.defaultValue, 1000.0f);
    // Checked with ASSERT because index 32 is read below.
    ASSERT_EQ (freq.snapValues.size(), 33u);
    EXPECT_EQ (freq.snapValues[0].value, 100.0f);
    EXPECT_EQ (freq.snapValues[5].value, 5000.0f);
    // Index 5 is the first checked entry of kind 1; the list is ordered by kind, not by value, so
    // inserting a value shifts these indices.
    EXPECT_EQ (freq.snapValues[5].kind, 1);
    EXPECT_EQ (freq.snapValues[32].value, 20000.0f);
    EXPECT_EQ (freq.snapValues[32].kind, 2);

    // Sweep: the normalised position survives a trip through the plain value.
    for (int i = 0; i <= 1000; ++i)
    {
        const float n = i / 1000.0f;
        // Includes both ends, 0 and 1, where rounding could push the plain value slightly past a
        // limit.
        EXPECT_NEAR (freq.convertTo0to1 (freq.convertFrom0to1 (n)), n, 1e-6f) << n;
    }
    // Typed texts with unit read back to the shown text.
    for (float v : { 20.0f, 440.0f, 999.0f, 1000.0f, 1234.0f, 16000.0f })
    {
        const juce::String shown = freq.getTextWithUnit (v, 0);
        // Compares the texts and not the values, because display drops digits: 1234 shows as "1.23
        // kHz", which reads back as 1230 and must show the same text again. The values around 1000
        // cover both units.
        EXPECT_EQ (freq.getTextWithUnit (freq.getValueForText (shown), 0), shown) << v;
    }
}
} // namespace
