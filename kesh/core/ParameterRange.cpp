/*
 * Maps parameter values between their plain form, a normalised 0..1 position and text.
 * ParameterRange does this linearly and supplies value names, formatter hooks, snap values and
 * listeners; the derived ranges replace the curve, the text rules or both. Limits change through
 * storeLimits, and notifyRangeChanged follows once any state derived from them is up to date.
 * Texts are printed and read with the locale-independent functions of NumberText. A range's two
 * conversions mirror each other, so a change to one curve needs the matching change in its
 * inverse. Frequency ranges also read the global reference pitch when they are given a note name.
 */
#include "kesh/core/ParameterRange.h"

#include <algorithm>
#include <cmath>

namespace kesh
{
// Both start from 440 and are written together in setReferencePitch; storing to one alone would
// leave the pair inconsistent.
std::atomic<double> referencePitch { 440.0 };
std::atomic<double> referencePitchLog2 { std::log2 (440.0) };

void setReferencePitch (double hertz) noexcept
{
    const double pitch = hertz > 500.0 ? 500.0 : (hertz >= 400.0 ? hertz : 400.0); // NaN: 400
    referencePitch = pitch;
    referencePitchLog2 = std::log2 (pitch);
}

namespace
{
// Because of this, setRange with a NaN for one limit and the other limit unchanged is ignored and
// tells no listener. 0 and -0 count as equal too.
bool differs (float a, float b) noexcept { return a < b || a > b; } // NaN compares equal

/** Nearest integer, halves to even, in double so that every float value fits. */
double roundHalfEven (double x) noexcept
{
    const double lower = std::floor (x);
    const double fraction = x - lower;
    if (fraction > 0.5)
        return lower + 1.0;
    if (fraction < 0.5)
        return lower;
    // Only an exact half gets here: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
    return std::fmod (lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

/** A whole number as decimal text ("-0" prints as "0"). */
juce::String integerText (double wholeNumber)
{
    // Adding 0.0 turns -0.0 into +0.0, which would otherwise print with its sign.
    return juce::String (printFixed (wholeNumber + 0.0, 0));
}

float readFloat (const juce::String& text) { return static_cast<float> (parseNumber (text)); }
} // namespace

// ---- SnapValueList ------------------------------------------------------------------------------

void SnapValueList::setValues (bool mirror, const std::vector<float>& kind0, const std::vector<float>& kind1,
                               const std::vector<float>& kind2)
{
    values.clear();
    int32_t kind = 0;
    // The kind of an entry is the index of the list it came from, and the lists stay in that
    // order, which findNearest relies on for ties.
    for (const auto* list : { &kind0, &kind1, &kind2 })
    {
        for (float v : *list)
            values.push_back ({ v, kind });
        ++kind;
    }

    if (mirror)
    {
        // The count is taken before appending, so mirrored entries are not mirrored again. Zero is
        // skipped because its mirror would be a duplicate: {0, 10} becomes 0, 10, -10.
        const size_t count = values.size();
        for (size_t i = 0; i < count; ++i)
        {
            const SnapValue entry = values[i];
            if (entry.value != 0.0f && ! std::isnan (entry.value))
                values.push_back ({ -entry.value, entry.kind });
        }
    }
}

SnapValue SnapValueList::findNearest (float x) const noexcept
{
    // With an empty list, or a NaN for x, the input comes back unchanged as kind 2.
    SnapValue best { x, 2 };
    float bestDistance = 1e10f;
    for (const auto& entry : values)
    {
        const float distance = std::abs (entry.value - x);
        // The strict comparison lets the earlier entry win a tie. The default frequency range
        // lists 500 as both kind 1 and kind 2, so 490 snaps to 500 with kind 1.
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = entry;
        }
    }
    return best;
}

// ---- ParameterRange -----------------------------------------------------------------------------

ParameterRange::ParameterRange() = default;

ParameterRange::ParameterRange (float min, float max, juce::String unitText)
    : unit (std::move (unitText))
{
    // No listener can be registered yet, so this only sets the limits. An override of setRange in
    // a derived class does not run during base construction, which is why ParameterRangeLog fills
    // its logarithms in its own constructor.
    if (storeLimits (min, max))
        notifyRangeChanged();
}

ParameterRange::ParameterRange (ParameterRange&& other) noexcept
    : textFormatter (std::move (other.textFormatter)),
      textParser (std::move (other.textParser)),
      displayFormatter (std::move (other.displayFormatter)),
      snapValues (std::move (other.snapValues)),
      significantDigits (other.significantDigits),
      listeners (std::move (other.listeners)),
      unit (std::move (other.unit)),
      minValue (other.minValue),
      maxValue (other.maxValue),
      defaultValue (other.defaultValue),
      valueNames (std::move (other.valueNames))
{
    other.clearMovedFrom();
}

ParameterRange& ParameterRange::operator= (ParameterRange&& other) noexcept
{
    // Without this test a self-assignment would end in clearMovedFrom and wipe the object.
    if (this != &other)
    {
        // The target's own listeners are dropped and those of the source take their place. Nobody
        // is told, even though the limits may differ.
        listeners.clear();
        textFormatter = std::move (other.textFormatter);
        textParser = std::move (other.textParser);
        displayFormatter = std::move (other.displayFormatter);
        snapValues = std::move (other.snapValues);
        significantDigits = other.significantDigits;
        listeners = std::move (other.listeners);
        unit = std::move (other.unit);
        minValue = other.minValue;
        maxValue = other.maxValue;
        defaultValue = other.defaultValue;
        valueNames = std::move (other.valueNames);

        other.clearMovedFrom();
    }
    return *this;
}

ParameterRange::~ParameterRange() = default;

// Standard library objects are left in an unspecified state after a move, so the source is emptied
// explicitly. Above all it must not keep listeners that now belong to the target. Limits, default
// value and digit count stay as they were.
void ParameterRange::clearMovedFrom() noexcept
{
    textFormatter = nullptr;
    textParser = nullptr;
    displayFormatter = nullptr;
    snapValues.clear();
    listeners.clear();
    unit = {};
    valueNames.clear();
}

float ParameterRange::convertTo0to1 (float plain) const
{
    // The result is not clamped, and the limits must differ. With -12..12, a value of 6 gives 18 /
    // 24 = 0.75.
    const float min = minValue, max = maxValue;
    return (plain - min) / (max - min);
}

float ParameterRange::convertFrom0to1 (float normalised) const
{
    const float min = minValue, max = maxValue;
    return (max - min) * normalised + min;
}

juce::String ParameterRange::getText (float plain) const
{
    // A formatter takes precedence over value names, and names over numbers. Several derived
    // ranges override this method without consulting the formatter.
    if (textFormatter)
        return textFormatter (plain);
    if (const auto* name = findValueName (plain))
        return name->text;
    return juce::String (formatNumber (plain, significantDigits, false, true));
}

juce::String ParameterRange::getTextPrecise (float plain) const
{
    if (const auto* name = findValueName (plain))
        return name->text;
    // Skips textFormatter, so a custom text never hides the number: 0.123456 stays readable here
    // even where getText rounds it.
    return juce::String (formatNumber (plain, 6, true, false));
}

juce::String ParameterRange::getTextWithUnit (float plain, int maxLength) const
{
    const juce::String text = getText (plain);
    // A named value such as "off" stands alone, without a unit.
    const juce::String unitText = findValueName (plain) != nullptr ? juce::String() : getUnit (plain);

    if (unitText.isEmpty())
        return maxLength > 0 ? shortenNumberText (text, maxLength) : text;

    // maxLength of 0 or less means no limit. Otherwise the space goes first, then the unit, then
    // digits: "12.7 dB" becomes "12.7dB" at 6 characters, "12.7" at 5 and "13" at 3.
    const juce::String full = text + (unitText == "x" ? "" : " ") + unitText;
    if (maxLength <= 0 || full.length() <= maxLength)
        return full;

    const juce::String tight = text + unitText;
    if (tight.length() <= maxLength)
        return tight;

    return shortenNumberText (text, maxLength);
}

float ParameterRange::getValueForText (const juce::String& text) const
{
    // The comma is replaced before the parser runs, so a custom textParser sees "1.5" when the
    // user typed "1,5".
    const juce::String t = decimalCommaToPoint (text);
    if (textParser)
        return textParser (t);
    if (const auto* name = findValueNameForText (t))
        return name->value;
    return readFloat (t);
}

int ParameterRange::getNumSteps() const { return 0; }

juce::String ParameterRange::getUnit (float) const { return unit; }

bool ParameterRange::hasValueDependentUnit() const { return false; }

void ParameterRange::setRange (float newMin, float newMax)
{
    if (storeLimits (newMin, newMax))
        notifyRangeChanged();
}

bool ParameterRange::isDiscrete() const { return false; }

juce::String ParameterRange::getDisplayText (float plain) const
{
    return displayFormatter ? displayFormatter (plain) : getText (plain);
}

void ParameterRange::setSnapValues (bool mirror, const std::vector<float>& kind0, const std::vector<float>& kind1,
                                    const std::vector<float>& kind2)
{
    snapValues.setValues (mirror, kind0, kind1, kind2);
}

void ParameterRange::setValueName (float value, const juce::String& text)
{
    // The position is computed with the current limits and stored, so the range must be set before
    // its names. Naming the same value again replaces its text.
    const float normalised = convertTo0to1 (value);
    for (auto& name : valueNames)
    {
        if (name.value == value)
        {
            name.normalised = normalised;
            name.text = text;
            return;
        }
    }
    valueNames.push_back ({ value, normalised, text });
}

void ParameterRange::addListener (Listener* listener)
{
    if (listener != nullptr)
        listeners.insert (listener);
}

void ParameterRange::removeListener (Listener* listener) { listeners.erase (listener); }

const ParameterRange::ValueName* ParameterRange::findValueName (float plain) const
{
    if (valueNames.empty())
        return nullptr;
    const float normalised = convertTo0to1 (plain);
    // Names match by normalised position, not by plain value, so the tolerance follows the curve
    // of the range. On a linear 0..1000 range a name covers values less than 1 away; on a
    // logarithmic range the tolerance is a ratio. The first match wins.
    for (const auto& name : valueNames)
        if (std::abs (name.normalised - normalised) < 0.001f)
            return &name;
    return nullptr;
}

const ParameterRange::ValueName* ParameterRange::findValueNameForText (const juce::String& text) const
{
    for (const auto& name : valueNames)
        if (name.text.equalsIgnoreCase (text))
            return &name;
    return nullptr;
}

juce::String ParameterRange::shortenNumberText (const juce::String& text, int maxLength)
{
    if (text.length() <= maxLength)
        return text;

    // A "k" is set aside and put back on each candidate, since dropping it would change the value
    // by a factor of 1000.
    const bool kilo = text.endsWithChar ('k');
    const juce::String number = kilo ? text.dropLastCharacters (1) : text;
    const juce::String suffix = kilo ? "k" : "";

    if (number.containsOnly ("+-.0123456789"))
    {
        const double v = parseNumber (number);
        // Digits are removed by rounding again, not by cutting: "12.7" becomes "13". formatNumber
        // keeps the integer digits in any case, so a long whole number may never fit and is then
        // cut below, as is text that is no number.
        for (int digits = number.length() - 1; digits >= 1; --digits)
        {
            const juce::String candidate = juce::String (formatNumber (v, digits, true, false)) + suffix;
            if (candidate.length() <= maxLength)
                return candidate;
        }
    }
    return text.substring (0, std::max (maxLength, 0));
}

// Only stores and reports whether anything changed. Telling listeners is left to the caller, which
// may first have to update values derived from the limits.
bool ParameterRange::storeLimits (float newMin, float newMax) noexcept
{
    if (! differs (newMin, minValue) && ! differs (newMax, maxValue))
        return false;
    minValue = newMin;
    maxValue = newMax;
    return true;
}

void ParameterRange::notifyRangeChanged()
{
    // A listener may remove itself (or others) while being told.
    const std::vector<Listener*> toTell (listeners.begin(), listeners.end());
    // The lookup skips a listener removed earlier in this loop, whose object may already be gone.
    // Listeners added during the loop are not told this time.
    for (auto* listener : toTell)
        if (listeners.count (listener) != 0)
            listener->rangeChanged();
}

// ---- ParameterRangePower ------------------------------------------------------------------------

ParameterRangePower::ParameterRangePower (float min, float max, juce::String unitText, float exp)
    : ParameterRange (min, max, std::move (unitText)), exponent (exp)
{
}

float ParameterRangePower::convertTo0to1 (float plain) const
{
    const float min = minValue, max = maxValue;
    float t = (plain - min) / std::abs (max - min);
    // A negative base with a fractional exponent would make pow return NaN, so the position is
    // clamped first. NaN, as from 0 / 0 with equal limits, becomes 0.
    t = std::isnan (t) ? 0.0f : std::clamp (t, 0.0f, 1.0f);
    return std::pow (t, 1.0f / exponent);
}

float ParameterRangePower::convertFrom0to1 (float normalised) const
{
    const float min = minValue, max = maxValue;
    // With 0..100 and an exponent of 2, 0.5 gives 0.25 * 100 = 25, and convertTo0to1 takes the
    // square root of 0.25 to return to 0.5.
    return std::pow (normalised, exponent) * (max - min) + min;
}

// ---- ParameterRangeLog --------------------------------------------------------------------------

ParameterRangeLog::ParameterRangeLog (float min, float max, juce::String unitText)
    : ParameterRange (min, max, std::move (unitText))
{
    updateLogs();
}

// Caches what both conversions need, so it has to run after every change of the limits. Both must
// be positive and different, or the logarithms and the reciprocal are not finite.
void ParameterRangeLog::updateLogs() noexcept
{
    const float min = minValue, max = maxValue;
    const float ratio = std::log2 (max / min);
    log2Min = std::log2 (min);
    log2Ratio = ratio;
    invLog2Ratio = 1.0f / ratio;
}

float ParameterRangeLog::convertTo0to1 (float plain) const
{
    // The floor of 1e-6 keeps the logarithm finite for zero and negative input. With 20..20480,
    // which spans 10 octaves, 640 lies 5 octaves up and gives 0.5.
    return (std::log2 (std::max (plain, 1e-6f)) - log2Min) * invLog2Ratio;
}

float ParameterRangeLog::convertFrom0to1 (float normalised) const
{
    return std::exp2 (normalised * log2Ratio + log2Min);
}

void ParameterRangeLog::setRange (float newMin, float newMax)
{
    // The logarithms follow the limits before anyone is told, so that listeners convert with
    // the new range.
    const bool changed = storeLimits (newMin, newMax);
    updateLogs();
    if (changed)
        notifyRangeChanged();
}

// ---- ParameterRangeFrequency --------------------------------------------------------------------

ParameterRangeFrequency::ParameterRangeFrequency() : ParameterRangeLog (10.0f, 30000.0f, "Hz")
{
    // 50 and 500 appear in the second and third list; the second comes first and so decides their
    // kind.
    setSnapValues (false, { 100, 1000, 10000 }, { 50, 500, 5000 },
                   { 20, 25, 31.5f, 40, 50, 63, 80, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1250, 1600,
                     2000, 2500, 3150, 4000, 6300, 8000, 12500, 16000, 20000 });
    defaultValue = 1000.0f;
}

// Unlike the default constructor, this one adds no snap values and leaves the default value as the
// base class has it.
ParameterRangeFrequency::ParameterRangeFrequency (float min, float max) : ParameterRangeLog (min, max, "Hz") {}

namespace
{
// Slightly below 1000, so that values about to round up already switch to kilo: 999.95 prints as
// "1.00" kHz at 3 digits. The number, its unit and the shortened text all compare with this
// constant, which keeps them in agreement.
constexpr float kiloThreshold = 999.9f;
}

juce::String ParameterRangeFrequency::getText (float plain) const
{
    if (const auto* name = findValueName (plain))
        return name->text;
    const float v = plain >= kiloThreshold ? plain * 0.001f : plain;
    return juce::String (formatNumber (v, significantDigits, false, true));
}

juce::String ParameterRangeFrequency::getTextWithUnit (float plain, int maxLength) const
{
    // The negated comparison also sends NaN to the base class.
    if (maxLength <= 0 || ! (plain >= kiloThreshold) || findValueName (plain) != nullptr)
        return ParameterRange::getTextWithUnit (plain, maxLength);

    const juce::String text = getText (plain);
    for (const char* unitText : { " kHz", "kHz" })
    {
        const juce::String candidate = text + unitText;
        if (candidate.length() <= maxLength)
            return candidate;
    }
    // The last resort before cutting is a bare "k" with ever fewer digits. At 3 significant
    // digits, 12700 goes from "12.7 kHz" to "12.7kHz", "12.7k" and then "13k" as the space
    // shrinks.
    for (int digits = significantDigits; digits >= 1; --digits)
    {
        const juce::String candidate = juce::String (formatNumber (plain * 0.001f, digits, true, false)) + "k";
        if (candidate.length() <= maxLength)
            return candidate;
    }
    return text.substring (0, maxLength);
}

float ParameterRangeFrequency::getValueForText (const juce::String& text) const
{
    const juce::String t = decimalCommaToPoint (text);
    if (const auto* name = findValueNameForText (t))
        return name->value;

    const float x = readFloat (t);
    // Zero means either a real 0 or no leading number, so it goes on to the note names; "0" is no
    // note and still ends as 0. Any "k" in the text scales a number: "1.5k" and "1.5 kHz" both
    // give 1500.
    if (x != 0.0f)
        return t.containsIgnoreCase ("k") ? x * 1000.0f : x;

    // A note name, optionally with cents after "+" or "-": "a4", "c#3+20", "a4-100".
    double cents = 0.0;
    juce::String notePart = t;
    // "+" is tried first, so in "c-1+20" the minus stays part of the octave. With no "+", a "-"
    // starts the cents.
    for (const char* sign : { "+", "-" })
    {
        if (t.contains (sign))
        {
            cents = parseNumber (t.fromLastOccurrenceOf (sign, true, false));
            notePart = t.upToFirstOccurrenceOf (sign, false, false);
            break;
        }
    }

    const int note = parseMidiNoteName (notePart);
    if (note < 0)
        return 0.0f;
    const float pitch = static_cast<float> (referencePitch.load (std::memory_order_relaxed));
    // Note 69 is a4, which yields the reference pitch itself. "a4-100" is -1 semitone, so at 440
    // the result is 440 * 2^(-1/12), about 415.3; the factor below is 1/12.
    const float semitones = static_cast<float> (cents * 0.01) + static_cast<float> (note - 69);
    return pitch * std::exp2 (semitones * 0.083333336f);
}

juce::String ParameterRangeFrequency::getUnit (float plain) const
{
    return plain >= kiloThreshold ? "kHz" : "Hz";
}

bool ParameterRangeFrequency::hasValueDependentUnit() const { return true; }

// ---- ParameterRangeInt --------------------------------------------------------------------------

ParameterRangeInt::ParameterRangeInt (int min, int max, juce::String unitText)
    : ParameterRange (static_cast<float> (min), static_cast<float> (max), std::move (unitText))
{
}

float ParameterRangeInt::convertTo0to1 (float plain) const
{
    const float min = minValue, max = maxValue;
    // Rounds to a whole number before normalising, so 63.6 and 64 in 0..127 share the position 64
    // / 127.
    return (std::floor (plain + 0.5f) - min) / std::abs (max - min);
}

float ParameterRangeInt::convertFrom0to1 (float normalised) const
{
    const float min = minValue, max = maxValue;
    // Adding 0.5 before floor rounds to the nearest step: 0.6 in 0..4 is 2.4 and gives 2.
    return std::floor (std::abs (max - min) * normalised + min + 0.5f);
}

juce::String ParameterRangeInt::getText (float plain) const
{
    if (const auto* name = findValueName (plain))
        return name->text;
    return integerText (roundHalfEven (plain));
}

float ParameterRangeInt::getValueForText (const juce::String& text) const
{
    if (const auto* name = findValueNameForText (text))
        return name->value;
    return static_cast<float> (parseInteger (text));
}

int ParameterRangeInt::getNumSteps() const
{
    const float min = minValue, max = maxValue;
    // Counts both ends, so 0..127 gives 128.5 and truncates to 128. The bound below matters
    // because converting a double that does not fit into an int is undefined.
    const double steps = std::abs (static_cast<double> (max) - min) + 1.5;
    return steps < 2147483647.0 ? static_cast<int> (steps) : 2147483647; // NaN: 2^31 - 1
}

// ---- ParameterRangeStrings ----------------------------------------------------------------------

ParameterRangeStrings::ParameterRangeStrings (std::vector<juce::String> itemTexts)
    : ParameterRangeInt (0, 1, {}), items (std::move (itemTexts))
{
    // The base starts with 0..1 and gets its real limits once the items are in place. The size
    // becomes a float before the subtraction; an unsigned 0 - 1 would wrap for an empty list.
    setRange (0.0f, static_cast<float> (items.size()) - 1.0f);
}

juce::String ParameterRangeStrings::getItemText (int index) const
{
    // An empty list would give std::clamp an upper bound of -1 below its lower bound of 0, which
    // is undefined.
    if (items.empty())
        return {};
    return items[static_cast<size_t> (std::clamp (index, 0, static_cast<int> (items.size()) - 1))];
}

juce::String ParameterRangeStrings::getText (float plain) const
{
    const double index = roundHalfEven (static_cast<double> (plain) - getMinValue());
    // An index outside the list, or NaN, fails this test and is printed as a number instead.
    if (index >= 0.0 && index < static_cast<double> (items.size()))
        return items[static_cast<size_t> (index)];
    return integerText (index);
}

float ParameterRangeStrings::getValueForText (const juce::String& text) const
{
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].equalsIgnoreCase (text))
            return static_cast<float> (i);

    // Partial matches count only after every item has been compared in full, so "saw" finds an
    // item "Saw" even when "Saw down" comes earlier. A number is read last, when no item contains
    // the text.
    if (text.isNotEmpty())
    {
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].containsIgnoreCase (text))
                return static_cast<float> (i);
    }
    else if (! items.empty())
    {
        return 0.0f;
    }
    return static_cast<float> (parseInteger (text));
}

bool ParameterRangeStrings::isDiscrete() const { return true; }

// ---- ParameterRangeEvenInt ----------------------------------------------------------------------

ParameterRangeEvenInt::ParameterRangeEvenInt (int min, int max, juce::String unitText)
    : ParameterRangeInt (min, max, std::move (unitText))
{
}

float ParameterRangeEvenInt::convertFrom0to1 (float normalised) const
{
    const float min = minValue, max = maxValue;
    const float a = std::floor (std::abs (max - min) * normalised + min + 0.5f);
    // An odd result moves up to the next even number: 0.4 in 0..8 is 3.2, rounds to 3 and becomes
    // 4.
    return std::fmod (a, 2.0f) != 0.0f ? a + 1.0f : a;
}

juce::String ParameterRangeEvenInt::getText (float plain) const
{
    if (const auto* name = findValueName (plain))
        return name->text;
    // The extra 0.0001 keeps an odd value from falling just short of the next step: 3 gives
    // trunc(2.0001) = 2 and prints "4", as convertFrom0to1 would round it.
    return integerText (2.0 * std::trunc (plain * 0.5 + 0.5001));
}

float ParameterRangeEvenInt::getValueForText (const juce::String& text) const
{
    if (const auto* name = findValueNameForText (text))
        return name->value;
    // std::round takes halves away from zero, so "5" reads as 6 and "-5" as -6.
    return static_cast<float> (2.0 * std::round (static_cast<double> (parseInteger (text)) * 0.5));
}

// ---- ParameterRangeMidiNote ---------------------------------------------------------------------

ParameterRangeMidiNote::ParameterRangeMidiNote() : ParameterRangeInt (0, 127, {}) {}

juce::String ParameterRangeMidiNote::getText (float plain) const
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    const double n = std::trunc (static_cast<double> (plain) + 0.5);
    // Written as a negation so that NaN also returns empty text instead of reaching the conversion
    // to int.
    if (! (n >= 0.0 && n <= 127.0))
        return {};
    const int note = static_cast<int> (n);
    return juce::String (names[note % 12]) + juce::String (note / 12 - 1);
}

float ParameterRangeMidiNote::getValueForText (const juce::String& text) const
{
    const int note = parseMidiNoteName (text);
    if (note != -1)
        return static_cast<float> (note);
    // Plain numbers work too: "60" does not start with a note letter, so parseMidiNoteName returns
    // -1 and it is read here as 60.
    return static_cast<float> (std::clamp (parseInteger (text), 0LL, 127LL));
}

// ---- ParameterRangeOnOff ------------------------------------------------------------------------

ParameterRangeOnOff::ParameterRangeOnOff() : ParameterRange (0.0f, 1.0f, {}) {}

float ParameterRangeOnOff::convertTo0to1 (float plain) const { return plain == 0.0f ? 0.0f : 1.0f; }

// There is no threshold in the middle: 0.2 is already on, and only an exact 0 is off.
float ParameterRangeOnOff::convertFrom0to1 (float normalised) const { return normalised == 0.0f ? 0.0f : 1.0f; }

juce::String ParameterRangeOnOff::getText (float plain) const { return plain > 0.0f ? "on" : "off"; }

float ParameterRangeOnOff::getValueForText (const juce::String& text) const
{
    const juce::String t = decimalCommaToPoint (text);
    float r = readFloat (t);
    if (std::isnan (r))
        r = 0.0f;

    if (t.containsIgnoreCase ("on") || t.containsIgnoreCase ("tr"))
        r = 1.0f;
    else if (t.startsWithIgnoreCase ("y"))
        r = 1.0f;

    // The off words are tested last and override the on words: "none" contains "on" but starts
    // with "n" and must end as 0. Text without any of these words keeps the number it starts with.
    if (t.containsIgnoreCase ("of") || t.containsIgnoreCase ("fa"))
        r = 0.0f;
    else if (t.startsWithIgnoreCase ("n"))
        r = 0.0f;
    return r;
}

int ParameterRangeOnOff::getNumSteps() const { return 2; }

bool ParameterRangeOnOff::isDiscrete() const { return true; }

// ---- ParameterRangePan --------------------------------------------------------------------------

ParameterRangePan::ParameterRangePan (float min, float max, juce::String unitText)
    : ParameterRange (min, max, std::move (unitText))
{
}

juce::String ParameterRangePan::getText (float plain) const
{
    if (textFormatter)
        return textFormatter (plain);
    // The letter replaces the sign, so the value is negated before printing: -25 becomes "25L".
    if (! (plain >= 0.0f))
        return juce::String (printFixed (-static_cast<double> (plain), 0)) + "L";
    if (plain > 0.0f)
        return juce::String (printFixed (plain, 0)) + "R";
    return "0";
}

float ParameterRangePan::getValueForText (const juce::String& text) const
{
    const juce::String t = decimalCommaToPoint (text);
    if (textParser)
        return textParser (t);
    const float v = readFloat (t);
    // Centre words come before the single letters because "center" also contains an "r".
    if (t.containsIgnoreCase ("of") || t.containsIgnoreCase ("cen"))
        return 0.0f;
    // The letter decides the side whatever the sign: "25L" and "-25L" both give -25, "-25R" gives
    // 25.
    if (t.containsIgnoreCase ("l"))
        return -std::abs (v);
    if (t.containsIgnoreCase ("r"))
        return std::abs (v);
    return v;
}

// ---- ParameterRangePowerSym ---------------------------------------------------------------------

ParameterRangePowerSym::ParameterRangePowerSym (float min, float max, juce::String unitText, float centreValue,
                                                float exp)
    : ParameterRange (min, max, std::move (unitText)), centre (centreValue), exponent (exp)
{
}

float ParameterRangePowerSym::convertTo0to1 (float plain) const
{
    const float min = minValue, max = maxValue;
    // The centre maps to 0.5 and each side has its own curve, so it must lie strictly between the
    // limits. With -10..30, centre 0 and exponent 2, 7.5 is a quarter of the upper side; its root
    // 0.5 gives 0.75.
    if (plain >= centre)
        return 0.5f + 0.5f * std::pow ((plain - centre) / (max - centre), 1.0f / exponent);
    // Below the centre both differences are negative, so their ratio is positive and pow is
    // defined: -2.5 in the same range gives 0.25.
    return 0.5f - 0.5f * std::pow ((plain - centre) / (min - centre), 1.0f / exponent);
}

float ParameterRangePowerSym::convertFrom0to1 (float normalised) const
{
    const float min = minValue, max = maxValue;
    // Stretches 0..1 to -1..1 around the centre. The sign selects the side and pow gets the
    // magnitude: 0.25 gives -0.5, then 0.25 * -10 = -2.5.
    const float d = 2.0f * normalised - 1.0f;
    if (d >= 0.0f)
        return std::pow (d, exponent) * (max - centre) + centre;
    return std::pow (-d, exponent) * (min - centre) + centre;
}
} // namespace kesh
