#pragma once

// Whole numbers read from the state tree. A state or preset can hold any value in any property
// (text, a huge or non-finite number), and converting a double outside the int range to int is
// undefined, so every such read (framework and editor) goes through this one helper.

#include <juce_core/juce_core.h>

namespace kesh
{
/** The value as an int: numbers truncated towards zero and saturated at the int limits,
    NaN and infinities 0, booleans 0/1, texts read as a number (leading blanks, sign, digits,
    decimals; 0 when there is none), anything else 0. */
int toIntSaturated (const juce::var& value);

/** The same for a double. */
int toIntSaturated (double value) noexcept;

/** The value as a 64-bit int, by the same rules at the 64-bit limits. */
juce::int64 toInt64Saturated (const juce::var& value);

/** The value as text, as juce::var::toString gives it, except a NaN number, which reads "nan"
    (JUCE's own number-to-text conversion turns a NaN into an int on the way, which is undefined). */
juce::String toTextSafely (const juce::var& value);
} // namespace kesh
