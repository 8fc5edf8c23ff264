// Number and note texts: formatNumber, the locale-free readers, note names.
#include "kesh/core/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// One row of the formatting table. The first four fields are passed to formatNumber in this order.
struct FormatCase
{
    double value;
    int digits;
    // Drops trailing zeros even if rounding already changed the value: 0.00123 at 6 digits keeps
    // "0.00123", and 0.0012 goes from "0.00120" to "0.0012".
    bool trimZeros;
    // Drops trailing zeros only if the text still reads back as the same value. 2.5 printed as
    // "2.50" becomes "2.5", while 2.503 stays "2.50" to show that it was rounded.
    bool trimIfExact;
    const char* expected;
};

TEST (FormatNumber, Table)
{
    // For values below 1 the zero before the point counts as a digit, so 0.0096 at 3 digits has
    // two decimals and gives "0.01", but at 2 digits it gives "0.0" and collapses to "0". Values
    // close under a power of ten are worth keeping in the table: 9.99 is expected as "10.0", with
    // one decimal.
    const FormatCase cases[] = {
        // 3 digits, trimmed only when the text reads back exactly
        { 2.5, 3, false, true, "2.5" },
        { 2.503, 3, false, true, "2.50" },
        { 1234, 3, false, true, "1234" },
        { 0.5, 3, false, true, "0.5" },
        { 999.6, 3, false, true, "1000" },
        { 9.99, 3, false, true, "10.0" },
        { 0.002, 3, false, true, "0.00" },
        { 0, 3, false, true, "0" },
        { -2.5, 3, false, true, "-2.5" },
        { 12.7, 3, false, true, "12.7" },
        // 6 digits with zeros trimmed (the precise text)
        { 0.00123, 6, true, false, "0.00123" },
        { 0.0012, 6, true, false, "0.0012" }, // "0.00120": a digit that is not 0 keeps the number
        { 0.002, 6, true, false, "0.002" },
        { 0.0012, 6, false, false, "0.00120" },
        { -0.0012, 6, true, false, "-0.0012" },
        { 0.0099, 6, true, false, "0.0099" },
        // below 0.01, without the exactness test: "0" when every printed digit is 0
        { 0.002, 2, true, false, "0" },      // "0.0"
        { 0.004, 3, false, false, "0" },     // "0.00"
        { -0.0001, 3, true, false, "0" },    // "-0.00": no sign either
        { 0.0, 6, true, false, "0" },
        { -0.0, 6, false, false, "0" },
        { 0.0096, 2, true, false, "0" },     // "0.0" (0.0096 rounds to 0.0 at one decimal)
        { 0.0096, 3, false, false, "0.01" }, // rounded up to a digit that is not 0
        { 0.00049, 3, false, false, "0" },
        { 0.0005, 4, false, false, "0.001" }, // stored a little above the half
        { 12.5, 6, true, false, "12.5" },
        // the percent display: 2 digits, no exactness test
        { 33.3, 2, true, false, "33" },
        { 7.38, 2, true, false, "7.4" },
        { 0.5, 2, true, false, "0.5" },
        // no trimming at all
        { 2.5, 3, false, false, "2.50" },
        // at least the integer digits, whatever the count of significant digits
        { 123456, 0, false, false, "123456" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (kesh::formatNumber (c.value, c.digits, c.trimZeros, c.trimIfExact), c.expected)
            << c.value << " digits " << c.digits << " trim " << c.trimZeros << " exact " << c.trimIfExact;
}

TEST (FormatNumber, HugeAndNonFiniteValuesPrintInFull)
{
    // A fixed 64-byte buffer cannot hold these.
    const std::string huge = kesh::formatNumber (1e300, 3, false, true);
    // The digits before the point are never cut to the requested count, so 1e300 takes all 301 of
    // them.
    EXPECT_EQ (huge.size(), 301u);
    EXPECT_EQ (huge.substr (0, 4), "1000");
    EXPECT_DOUBLE_EQ (kesh::parseNumber (huge), 1e300);

    const std::string largest = kesh::formatNumber (-std::numeric_limits<double>::max(), 3, false, true);
    // The largest double has 309 integer digits, and the minus sign makes 310.
    EXPECT_EQ (largest.size(), 310u);

    // Asks for far more digits than a double holds, to force a long text. Only the start is
    // compared, because the later digits show the binary value of 1/3 and not more threes.
    const std::string manyDigits = kesh::formatNumber (1.0 / 3.0, 2000, false, false);
    EXPECT_EQ (manyDigits.substr (0, 6), "0.3333");

    EXPECT_EQ (kesh::formatNumber (std::numeric_limits<double>::infinity(), 3, false, true), "inf");
    EXPECT_EQ (kesh::formatNumber (-std::numeric_limits<double>::infinity(), 3, true, false), "-inf");
    // Searches for "nan" instead of comparing the whole text, so a sign or suffix around it does
    // not fail the test.
    EXPECT_NE (kesh::formatNumber (std::nan (""), 3, false, true).find ("nan"), std::string::npos);
}

TEST (ParseNumber, ReadsTheLeadingNumberOnly)
{
    // Reading stops at the first character that cannot continue the number, and text without a
    // leading number gives 0. A comma ends it ("1,5" is 1), an exponent without digits is ignored
    // ("2e+" is 2), and hexadecimal is not read ("0x10" is 0).
    const struct
    {
        const char* text;
        double expected;
    } cases[] = {
        { "1.5", 1.5 },     { "  -2.25dB", -2.25 }, { "+3", 3 },       { ".5", 0.5 },     { "5.", 5 },
        { "1e3", 1000 },    { "1E-2x", 0.01 },      { "1e", 1 },       { "2e+", 2 },      { "1.5k", 1.5 },
        { "1,5", 1 },       { "abc", 0 },           { "", 0 },         { "-", 0 },        { ".", 0 },
        { "\t\n7", 7 },     { "0x10", 0 },          { "- 3", 0 },      { "12.5.3", 12.5 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (kesh::parseNumber (std::string_view (c.text)), c.expected) << c.text;

    // Overflow gives infinity with the sign of the text, and underflow gives 0. A reader that only
    // learns "out of range" has to tell the two apart.
    EXPECT_EQ (kesh::parseNumber (std::string_view ("1e999")), std::numeric_limits<double>::infinity());
    EXPECT_EQ (kesh::parseNumber (std::string_view ("-1e999")), -std::numeric_limits<double>::infinity());
    EXPECT_EQ (kesh::parseNumber (std::string_view ("1e-999")), 0.0);
    EXPECT_EQ (kesh::parseNumber (std::string_view ("0.00001e-999")), 0.0);
    // Overflow without an exponent: 400 digits exceed the 309 of the largest double.
    EXPECT_EQ (kesh::parseNumber (std::string (400, '9')), std::numeric_limits<double>::infinity());
}

TEST (ParseInteger, LikeAtolWithSaturation)
{
    EXPECT_EQ (kesh::parseInteger (std::string_view ("42")), 42);
    // The fraction is cut off toward zero, so -7.9 gives -7 and not -8.
    EXPECT_EQ (kesh::parseInteger (std::string_view (" -7.9")), -7);
    EXPECT_EQ (kesh::parseInteger (std::string_view ("+3x")), 3);
    EXPECT_EQ (kesh::parseInteger (std::string_view ("x3")), 0);
    EXPECT_EQ (kesh::parseInteger (std::string_view ("1,5")), 1);
    EXPECT_EQ (kesh::parseInteger (std::string_view ("99999999999999999999999")), std::numeric_limits<long long>::max());
    // Negative overflow stops at -max, which is one above the smallest long long.
    EXPECT_EQ (kesh::parseInteger (std::string_view ("-99999999999999999999999")), -std::numeric_limits<long long>::max());
}

TEST (NoteNames, ParseTable)
{
    // A note number is 12 * (octave + 1) plus the semitone, so "c4" is 60. In "bb3" the first b is
    // the note and the second the flat: 48 + 11 - 1 = 58. "ab" has no octave and counts as octave
    // 0, giving 20. Results are clamped to 0..127, as "g20" and "cb-1" show, and -1 marks text
    // that is no note, because 0 is a valid one.
    const struct
    {
        const char* text;
        int expected;
    } cases[] = {
        { "c4", 60 },  { "A4", 69 },  { "c#-1", 1 }, { "bb3", 58 }, { "ab", 20 },  { "g20", 127 },
        { "C-1", 0 },  { "cb-1", 0 }, { "b4", 71 },  { "h4", -1 },  { "c", -1 },   { "", -1 },
        { "4c", -1 },  { "a99999999999999999999", 127 },         { "a-99999999999999999999", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (kesh::parseMidiNoteName (c.text), c.expected) << c.text;
}

TEST (NoteNames, LowerCaseNamesWithFlats)
{
    EXPECT_EQ (kesh::midiNoteName (0), "c-1");
    EXPECT_EQ (kesh::midiNoteName (60), "c4");
    EXPECT_EQ (kesh::midiNoteName (70), "bb4");
    EXPECT_EQ (kesh::midiNoteName (63), "eb4");
    // Notes outside 0..127 are clamped before naming, so -5 is named like 0 and 500 like 127.
    EXPECT_EQ (kesh::midiNoteName (-5), "c-1");
    EXPECT_EQ (kesh::midiNoteName (500), "g9");
    // Every name reads back as its note.
    for (int note = 0; note < 128; ++note)
        EXPECT_EQ (kesh::parseMidiNoteName (kesh::midiNoteName (note)), note);
}

TEST (DecimalComma, FirstCommaOnly)
{
    EXPECT_EQ (kesh::decimalCommaToPoint ("1,5"), "1.5");
    // The second comma stays, so a number reader given this text stops there and returns 1.5.
    EXPECT_EQ (kesh::decimalCommaToPoint ("1,5,6"), "1.5,6");
    EXPECT_EQ (kesh::decimalCommaToPoint ("12"), "12");
}
} // namespace
