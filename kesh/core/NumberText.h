#pragma once

// Number and note texts of the parameter ranges. Everything here is independent of the process
// locale: numbers are printed with "." as the decimal separator and read back the same way,
// whatever LC_NUMERIC the host or another plug-in has set.

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>

namespace kesh
{
/** The value printed with `significantDigits` significant digits (at least the integer digits;
    magnitudes below 1 count one integer digit), correctly rounded, with "." as the separator.
    trimZeros removes trailing zeros and then a trailing separator. trimIfExact removes them only
    when the printed number reads back within 1e-5 relative (or the value is below 1e-5). Without
    trimIfExact, a value below 0.01 whose printed digits are all 0 prints as "0" (at 3 digits
    -0.0001 gives "0"; at 6 digits 0.0012 keeps its digits, "0.0012" with trimZeros). Any
    magnitude prints in full (no fixed buffer); infinities and NaN print as "inf", "-inf" and
    "nan". */
std::string formatNumber (double value, int significantDigits, bool trimZeros, bool trimIfExact);

/** The value printed in fixed notation with the given count of decimals (0..1100), as the C
    library's "%.Nf" prints it in the "C" locale, but without any length limit. */
std::string printFixed (double value, int decimals);

/** Reads the longest leading decimal number after leading blanks (sign, digits, decimal point,
    exponent) in the "C" locale; 0 when the text does not start with one. A number too large for
    a double reads as an infinity of its sign, one too small as 0. */
double parseNumber (std::string_view text) noexcept;
double parseNumber (const juce::String& text);
inline double parseNumber (const char* text) noexcept { return parseNumber (std::string_view (text)); }
inline double parseNumber (const std::string& text) noexcept { return parseNumber (std::string_view (text)); }

/** Reads leading blanks, an optional sign and the leading decimal digits (a point ends the
    number); 0 when there are none; saturates at the limits of long long. */
long long parseInteger (std::string_view text) noexcept;
long long parseInteger (const juce::String& text);
inline long long parseInteger (const char* text) noexcept { return parseInteger (std::string_view (text)); }
inline long long parseInteger (const std::string& text) noexcept { return parseInteger (std::string_view (text)); }

/** The text with its first "," replaced by "."; unchanged when it has none. */
juce::String decimalCommaToPoint (const juce::String& text);

/** MIDI note number 0..127 of a note name such as "c4", "A#4", "bb3" or "c#-1" (case ignored;
    octave 4 holds middle C, a missing octave reads as 0, results are clamped to 0..127), or -1
    when the text is no note name. */
int parseMidiNoteName (const juce::String& text);

/** Lower-case name of a MIDI note (clamped to 0..127) with its octave: 0 "c-1", 60 "c4",
    70 "bb4". Sharps for C#, F# and G#, flats for Eb and Bb. */
std::string midiNoteName (int note);
} // namespace kesh
