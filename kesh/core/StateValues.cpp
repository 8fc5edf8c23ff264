/*
 * Converts loosely typed state values to integers and text without an undefined cast. The var
 * overloads pick a branch by stored type; doubles and parsed text end in the double overloads,
 * which test for non-finite and out-of-range values before casting.
 */
#include "kesh/core/StateValues.h"

#include "kesh/core/NumberText.h"

#include <cmath>
#include <limits>

namespace kesh
{
int toIntSaturated (double value) noexcept
{
    if (! std::isfinite (value))
        return 0;
    // Both int limits are exact as doubles, so these comparisons lose nothing; what remains fits,
    // and the cast truncates: -2.7 becomes -2.
    if (value >= (double) std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value <= (double) std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return (int) value;
}

int toIntSaturated (const juce::var& value)
{
    if (value.isInt())
        return (int) value;
    if (value.isBool())
        return (bool) value ? 1 : 0;
    if (value.isInt64())
    {
        const auto v = (juce::int64) value;
        // Clamped while still 64 bits wide; casting first would drop the high bits, turning 2^32
        // into 0.
        return (int) juce::jlimit<juce::int64> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), v);
    }
    if (value.isDouble())
        return toIntSaturated ((double) value);
    if (value.isString())
        return toIntSaturated (parseNumber (value.toString()));
    return 0;
}

namespace
{
juce::int64 toInt64Saturated (double value) noexcept
{
    // The largest int64, 2^63 - 1, has no exact double and would round up to 2^63, so the limit is
    // written as that power and compared with >=.
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (! std::isfinite (value))
        return 0;
    if (value >= limit)
        return std::numeric_limits<juce::int64>::max();
    if (value <= -limit)
        return std::numeric_limits<juce::int64>::min();
    return (juce::int64) value;
}
} // namespace

juce::int64 toInt64Saturated (const juce::var& value)
{
    if (value.isInt() || value.isInt64())
        return (juce::int64) value;
    if (value.isBool())
        return (bool) value ? 1 : 0;
    if (value.isDouble())
        return toInt64Saturated ((double) value);
    if (value.isString())
        return toInt64Saturated (parseNumber (value.toString()));
    return 0;
}

juce::String toTextSafely (const juce::var& value)
{
    if (value.isDouble() && std::isnan (static_cast<double> (value)))
        return "nan";
    return value.toString();
}
} // namespace kesh
