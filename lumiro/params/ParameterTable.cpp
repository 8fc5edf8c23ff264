/*
 * Turns rows of the constant property table into values for the tree, the engine and the host:
 * typed defaults, numbers kept inside a row's range, and an array of slots indexed by slot number.
 * The range functions need a row that has a range. The slot array is built once, on the first
 * call.
 */
#include "lumiro/params/ParameterTable.h"

#include <algorithm>
#include <cmath>

namespace lumiro
{
juce::var PropertyInfo::getDefault() const
{
    switch (type)
    {
        case ValueType::boolean: return defaultValue != 0.0;
        case ValueType::integer: return static_cast<int> (defaultValue);
        case ValueType::real: return defaultValue;
        case ValueType::none: break;
    }
    return {};
}

float PropertyInfo::keepInRange (const juce::var& value) const
{
    jassert (range != nullptr);
    // A void var would convert to 0, which passes as a real value, so it becomes NaN here and
    // takes the whenInvalid() path: for "lookahead" that gives 10, for "predelayms" 0.
    const double x = value.isVoid() ? std::numeric_limits<double>::quiet_NaN() : static_cast<double> (value);
    if (! std::isfinite (x))
        return whenInvalid();
    return static_cast<float> (juce::jlimit (static_cast<double> (range->getMinValue()),
                                             static_cast<double> (range->getMaxValue()), x));
}

float PropertyInfo::whenInvalid() const
{
    return static_cast<float> (std::isnan (invalidValue) ? defaultValue : invalidValue);
}

float PropertyInfo::keepInRange (float value, float invalid) const
{
    jassert (range != nullptr);
    // The replacement is clamped too: NaN with `invalid` 60 in a 0 to 50 range gives 50.
    const float x = std::isfinite (value) ? value : invalid;
    return std::min (std::max (x, range->getMinValue()), range->getMaxValue());
}

const std::array<HostSlotInfo, numHostSlots>& hostSlots()
{
    static const std::array<HostSlotInfo, numHostSlots> table = []
    {
        std::array<HostSlotInfo, numHostSlots> t {};
        for (const PropertyInfo* row : property::all)
            if (row->slot >= 0)
            {
                // Slots without a row keep a null name, so a non-null name here means that two
                // rows claim the same slot.
                jassert (row->slot < numHostSlots && t[(size_t) row->slot].name == nullptr);
                t[(size_t) row->slot] = { row->name, row->shortName, row->text, row->range,
                                          static_cast<float> (row->defaultValue) };
            }
        return t;
    }();
    return table;
}
} // namespace lumiro
