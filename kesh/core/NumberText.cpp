/*
 * Converts numbers and MIDI notes to text and back through std::to_chars and std::from_chars,
 * which ignore the locale. formatNumber chooses the number of decimals, lets printFixed do the
 * printing and may read the result back with parseNumber to decide on trimming. Both number
 * parsers step over blanks and sign with skipBlanksAndSign, and their juce::String overloads go
 * through utf8View. They return 0 for text without a number, so a caller cannot tell that from a
 * real 0; parseMidiNoteName has -1 for this.
 */
#include "kesh/core/NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace kesh
{
namespace
{
constexpr int maxDecimals = 1100; // beyond every non-zero digit of a double

bool isBlank (char c) noexcept
{
    // isspace would depend on the locale and is undefined for negative char values, which UTF-8
    // bytes can be.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

std::string_view utf8View (const juce::String& text) noexcept
{
    // The view points into the storage of text, so it must not outlive the string or a change to
    // it.
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

/** Skips leading blanks and an optional sign; true when the sign was "-". */
bool skipBlanksAndSign (std::string_view text, size_t& i) noexcept
{
    while (i < text.size() && isBlank (text[i]))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        return text[i++] == '-';
    return false;
}
} // namespace

std::string printFixed (double value, int decimals)
{
    decimals = std::clamp (decimals, 0, maxDecimals);
    // Sign, up to 309 integer digits of the largest double, separator, decimals.
    std::string text (static_cast<size_t> (decimals) + 320, '\0');
    const auto result = std::to_chars (text.data(), text.data() + text.size(), value,
                                       std::chars_format::fixed, decimals);
    text.resize (result.ec == std::errc() ? static_cast<size_t> (result.ptr - text.data()) : 0);
    return text;
}

std::string formatNumber (double value, int significantDigits, bool trimZeros, bool trimIfExact)
{
    const double a = std::abs (value);
    int intDigits = 1;
    // The 0.001 counts a value just below a power of ten as having reached it: 9.999 gets two
    // integer digits, so 3 significant digits leave one decimal and print "10.0", not "10.00".
    // Zero and non-finite values keep one digit.
    if (std::isfinite (a) && a > 0.0)
        intDigits = static_cast<int> (std::floor (std::max (std::log10 (a) + 0.001, 0.0))) + 1;

    const int decimals = std::max (significantDigits - intDigits, 0);
    std::string text = printFixed (value, decimals);

    bool trim = trimZeros;
    if (trimIfExact)
    {
        const double readBack = parseNumber (std::string_view (text));
        // At 3 digits, 2.0 prints "2.00", reads back equal and becomes "2", while 2.001 keeps
        // "2.00" because the zeros show a rounded value.
        if (std::abs (value - readBack) < a * 1e-5 || a < 1e-5)
            trim = true;
    }
    else if (a < 0.01 && text.find_first_of ("123456789") == std::string::npos)
    {
        return "0"; // every printed digit is 0 ("0.00", "-0.000"): no sign, no decimals
    }

    // Without a separator the zeros belong to the integer part: "100" must not become "1".
    if (trim && text.find_first_of (".,") != std::string::npos)
    {
        while (! text.empty() && text.back() == '0')
            text.pop_back();
        if (! text.empty() && (text.back() == '.' || text.back() == ','))
            text.pop_back();
    }
    return text;
}

double parseNumber (std::string_view text) noexcept
{
    size_t i = 0;
    const size_t n = text.size();
    const bool negative = skipBlanksAndSign (text, i);

    const size_t start = i;
    size_t intDigits = 0, fracDigits = 0;
    while (i < n && isDigit (text[i]))
        ++i, ++intDigits;
    if (i < n && text[i] == '.')
    {
        size_t j = i + 1;
        while (j < n && isDigit (text[j]))
            ++j, ++fracDigits;
        // A lone "." is not consumed, so it counts as no number, while "5." and ".5" are both
        // accepted.
        if (intDigits + fracDigits > 0)
            i = j;
    }
    if (intDigits + fracDigits == 0)
        return 0.0;

    long long exponent = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E'))
    {
        size_t j = i + 1;
        bool negativeExponent = false;
        if (j < n && (text[j] == '+' || text[j] == '-'))
            negativeExponent = text[j++] == '-';
        if (j < n && isDigit (text[j]))
        {
            while (j < n && isDigit (text[j]))
            {
                // The cap stops a long run of exponent digits from overflowing. It only affects
                // the range decision below, since from_chars reads the original digits.
                exponent = std::min (exponent * 10 + (text[j] - '0'), 1000000LL);
                ++j;
            }
            if (negativeExponent)
                exponent = -exponent;
            i = j;
        }
    }

    double value = 0.0;
    const auto result = std::from_chars (text.data() + start, text.data() + i, value,
                                         std::chars_format::general);
    // from_chars leaves value untouched here, so the result is set by hand. "123e400" has position
    // 3, and 3 + 400 > 0 gives infinity; "0.001e-400" has position -2, and the negative sum gives
    // 0.
    if (result.ec == std::errc::result_out_of_range)
    {
        // Decimal position of the first significant digit decides overflow or underflow.
        long long position = 0;
        size_t k = start;
        while (k < i && (text[k] == '0' || text[k] == '.'))
            ++k;
        if (k < start + intDigits)
            position = static_cast<long long> (start + intDigits - k);
        else
            position = -static_cast<long long> (k - (start + intDigits + 1));
        value = position + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    else if (result.ec != std::errc())
    {
        value = 0.0;
    }
    return negative ? -value : value;
}

double parseNumber (const juce::String& text) { return parseNumber (utf8View (text)); }

long long parseInteger (std::string_view text) noexcept
{
    size_t i = 0;
    const size_t n = text.size();
    const bool negative = skipBlanksAndSign (text, i);

    constexpr long long limit = std::numeric_limits<long long>::max();
    long long value = 0;
    for (; i < n && isDigit (text[i]); ++i)
    {
        const int digit = text[i] - '0';
        // Tested before multiplying, so the product cannot overflow. Once at the limit, further
        // digits keep it there, and negating it still fits.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    return negative ? -value : value;
}

long long parseInteger (const juce::String& text) { return parseInteger (utf8View (text)); }

juce::String decimalCommaToPoint (const juce::String& text)
{
    return text.replaceFirstOccurrenceOf (",", ".");
}

int parseMidiNoteName (const juce::String& text)
{
    const juce::String t = text.toLowerCase();
    const int length = t.length();
    if (length < 2)
        return -1;

    int pitchClass = 0;
    switch (t[0])
    {
        case 'a': pitchClass = 9; break;
        case 'b': pitchClass = 11; break;
        case 'c': pitchClass = 0; break;
        case 'd': pitchClass = 2; break;
        case 'e': pitchClass = 4; break;
        case 'f': pitchClass = 5; break;
        case 'g': pitchClass = 7; break;
        default: return -1;
    }

    const int accidental = t[1] == '#' ? 1 : (t[1] == 'b' ? -1 : 0);

    int digitsStart = length;
    while (digitsStart > 0 && t[digitsStart - 1] >= '0' && t[digitsStart - 1] <= '9')
        --digitsStart;

    long long octave = 0;
    for (int i = digitsStart; i < length; ++i)
        octave = std::min (octave * 10 + (t[i] - '0'), 1000000LL);
    if (digitsStart < length && digitsStart > 0 && t[digitsStart - 1] == '-')
        octave = -octave;

    // The final 12 puts octave -1 at note 0: "a#4" is 9 + 1 + 48 + 12 = 70.
    const long long note = pitchClass + accidental + 12 * octave + 12;
    return static_cast<int> (std::clamp (note, 0LL, 127LL));
}

std::string midiNoteName (int note)
{
    static const char* const names[] = { "c", "c#", "d", "eb", "e", "f", "f#", "g", "g#", "a", "bb", "b" };
    note = std::clamp (note, 0, 127);
    // parseMidiNoteName reads each of these names back to the same number, flats included.
    return std::string (names[note % 12]) + std::to_string (note / 12 - 1);
}
} // namespace kesh
