#pragma once

// Value ranges of parameters and controls. A range converts between three forms of a value: the
// plain value (the number stored in the state tree, in the parameter's unit), the normalised
// value (0..1, what the host and the controls work with) and text (what the host, labels and
// text fields show and accept).
//
// Texts print numbers with "." whatever the process locale; typed texts accept a decimal comma;
// value names, items and keywords match regardless of case.
//
// Ranges are built once (process-wide objects or members) and afterwards only read, from any
// thread; the conversions allocate nothing. Only setRange writes after set-up: its limits are
// stored atomically, so a concurrent reader sees either the old or the new limit of each end.

#include "kesh/core/NumberText.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace kesh
{
/** Process-wide reference pitch in hertz (initially 440) and its base-2 logarithm, written on the
    message thread from the "tuning" setting and read by any thread. */
extern std::atomic<double> referencePitch;
extern std::atomic<double> referencePitchLog2;

/** Sets the reference pitch and its logarithm: clamped to 400..500 Hz, NaN gives 400. */
void setReferencePitch (double hertz) noexcept;

/** A float that threads may read while another thread writes it; copies read the value. */
class RelaxedFloat
{
public:
    constexpr RelaxedFloat (float v = 0.0f) noexcept : value (v) {}
    RelaxedFloat (const RelaxedFloat& other) noexcept : value (other.load()) {}
    RelaxedFloat& operator= (const RelaxedFloat& other) noexcept { store (other.load()); return *this; }
    RelaxedFloat& operator= (float v) noexcept { store (v); return *this; }
    operator float() const noexcept { return load(); }

    float load() const noexcept { return value.load (std::memory_order_relaxed); }
    void store (float v) noexcept { value.store (v, std::memory_order_relaxed); }

private:
    std::atomic<float> value;
};

/** One snap target of a range: a plain value and its kind (0 main point, 1 secondary point,
    2 fine point). */
struct SnapValue
{
    float value = 0.0f;
    int32_t kind = 0;
};

/** The snap targets and scale marks of a range. Controls snap to the nearest entry of any kind
    while Shift is held; knobs mark kind 0 and kind 1 entries on their arc. */
class SnapValueList
{
public:
    /** Replaces the list: kind0 entries with kind 0, then kind1 with kind 1, then kind2 with
        kind 2, each in its own order; with mirror, then (-value, kind) for every entry present
        at that moment whose value is neither 0 nor NaN. */
    void setValues (bool mirror, const std::vector<float>& kind0, const std::vector<float>& kind1,
                    const std::vector<float>& kind2);

    /** The entry nearest to x; the first of equally near entries wins. An empty list (or one
        with no entry nearer than 1e10) gives (x, kind 2). */
    SnapValue findNearest (float x) const noexcept;

    bool empty() const noexcept { return values.empty(); }
    size_t size() const noexcept { return values.size(); }
    const SnapValue& operator[] (size_t i) const noexcept { return values[i]; }
    std::vector<SnapValue>::const_iterator begin() const noexcept { return values.begin(); }
    std::vector<SnapValue>::const_iterator end() const noexcept { return values.end(); }
    void clear() noexcept { values.clear(); }

    std::vector<SnapValue> values;
};

/** Linear range min..max; the base of every range kind. */
class ParameterRange
{
public:
    /** A text shown instead of the number of a particular value. */
    struct ValueName
    {
        float value = 0.0f;      // plain value
        float normalised = 0.0f; // convertTo0to1 (value) when the name was set; never recomputed
        juce::String text;
    };

    /** Told when the limits change (setRange), on the thread that changed them. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void rangeChanged() = 0;
    };

    ParameterRange();
    ParameterRange (float min, float max, juce::String unit);
    ParameterRange (const ParameterRange&) = default;
    ParameterRange& operator= (const ParameterRange&) = default;
    /** Moving leaves the source with no unit, functions, listeners, snap values or value names. */
    ParameterRange (ParameterRange&& other) noexcept;
    ParameterRange& operator= (ParameterRange&& other) noexcept;
    virtual ~ParameterRange();

    virtual float convertTo0to1 (float plain) const;
    virtual float convertFrom0to1 (float normalised) const;
    /** Text without unit. */
    virtual juce::String getText (float plain) const;
    /** A value name, else the number with 6 significant digits. */
    virtual juce::String getTextPrecise (float plain) const;
    /** Text with unit; when maxLength > 0 it is shortened to at most maxLength characters, first
        by dropping the blank before the unit, then the unit, then digits. */
    virtual juce::String getTextWithUnit (float plain, int maxLength) const;
    /** Plain value of a typed text; not clamped to the range. */
    virtual float getValueForText (const juce::String& text) const;
    /** Number of discrete steps; 0 for a continuous range. */
    virtual int getNumSteps() const;
    virtual juce::String getUnit (float plain) const;
    virtual bool hasValueDependentUnit() const;
    /** Changes the limits; listeners are told when either limit differs (NaN compares equal). */
    virtual void setRange (float newMin, float newMax);
    virtual bool isDiscrete() const;
    /** displayFormatter's text when set, else getText. */
    virtual juce::String getDisplayText (float plain) const;

    float getMinValue() const noexcept { return minValue; }
    float getMaxValue() const noexcept { return maxValue; }

    /** Set-up: replaces snapValues (see SnapValueList::setValues). */
    void setSnapValues (bool mirror, const std::vector<float>& kind0, const std::vector<float>& kind1 = {},
                        const std::vector<float>& kind2 = {});
    /** Set-up: names a value. Uses this class's convertTo0to1, so call it once the class, the
        limits and the exponent are final. Replaces the text of an existing name of exactly this
        value. */
    void setValueName (float value, const juce::String& text);

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    /** The first value name whose normalised position is within 0.001 of the value's; null when
        none is. */
    const ValueName* findValueName (float plain) const;
    /** The first value name whose text equals the text ignoring case; null when none does. */
    const ValueName* findValueNameForText (const juce::String& text) const;

    /** A number text (optionally ending in "k") shortened to at most maxLength characters by
        printing it with fewer digits; other texts are cut. */
    static juce::String shortenNumberText (const juce::String& text, int maxLength);

    std::function<juce::String (float)> textFormatter;               // replaces getText when set
    std::function<float (const juce::String&)> textParser;          // replaces the base parsing
    std::function<juce::String (float)> displayFormatter;            // gives getDisplayText when set
    SnapValueList snapValues;
    int32_t significantDigits = 3;
    std::set<Listener*> listeners;
    juce::String unit;

protected:
    /** Stores both limits when either differs; true when they did. Tells nobody. */
    bool storeLimits (float newMin, float newMax) noexcept;
    void notifyRangeChanged();

    RelaxedFloat minValue { 0.0f };
    RelaxedFloat maxValue { 1.0f };

public:
    float defaultValue = 0.0f; // users clamp it between the limits before use
    std::vector<ValueName> valueNames;

private:
    void clearMovedFrom() noexcept;
};

/** min + (max - min) * n^exponent. */
class ParameterRangePower : public ParameterRange
{
public:
    ParameterRangePower (float min, float max, juce::String unit, float exponent);

    float convertTo0to1 (float plain) const override;
    float convertFrom0to1 (float normalised) const override;

    float exponent = 1.0f;
};

/** Logarithmic range (min > 0): values at or below 1e-6 share the position of 1e-6. */
class ParameterRangeLog : public ParameterRange
{
public:
    ParameterRangeLog (float min, float max, juce::String unit);

    float convertTo0to1 (float plain) const override;
    float convertFrom0to1 (float normalised) const override;
    void setRange (float newMin, float newMax) override;

    RelaxedFloat log2Min, log2Ratio, invLog2Ratio;

private:
    void updateLogs() noexcept;
};

/** Logarithmic frequency range in Hz; from 999.9 Hz on, texts are in kHz. Typed texts accept
    "k" for kilohertz and note names with optional cents ("a4", "c#3+20", "a4-100") at the
    reference pitch. */
class ParameterRangeFrequency : public ParameterRangeLog
{
public:
    /** 10..30000 Hz with third-octave snap values and default 1000. */
    ParameterRangeFrequency();
    /** min..max Hz and nothing else. */
    ParameterRangeFrequency (float min, float max);

    juce::String getText (float plain) const override;
    juce::String getTextWithUnit (float plain, int maxLength) const override;
    float getValueForText (const juce::String& text) const override;
    juce::String getUnit (float plain) const override;
    bool hasValueDependentUnit() const override;
};

/** Whole numbers min..max. */
class ParameterRangeInt : public ParameterRange
{
public:
    ParameterRangeInt (int min, int max, juce::String unit);

    float convertTo0to1 (float plain) const override;
    float convertFrom0to1 (float normalised) const override;
    juce::String getText (float plain) const override;
    float getValueForText (const juce::String& text) const override;
    int getNumSteps() const override;
};

/** A list of named items; the plain value is the item index. */
class ParameterRangeStrings : public ParameterRangeInt
{
public:
    explicit ParameterRangeStrings (std::vector<juce::String> items);

    /** The text of an item, the index clamped to the list; empty when the list is. */
    juce::String getItemText (int index) const;

    juce::String getText (float plain) const override;
    float getValueForText (const juce::String& text) const override;
    bool isDiscrete() const override;

    std::vector<juce::String> items;
};

/** Even whole numbers: odd results are raised to the next even number. */
class ParameterRangeEvenInt : public ParameterRangeInt
{
public:
    ParameterRangeEvenInt (int min, int max, juce::String unit);

    float convertFrom0to1 (float normalised) const override;
    juce::String getText (float plain) const override;
    float getValueForText (const juce::String& text) const override;
};

/** MIDI notes 0..127, shown as "C4", "A#4"; typed texts accept note names or numbers. */
class ParameterRangeMidiNote : public ParameterRangeInt
{
public:
    ParameterRangeMidiNote();

    juce::String getText (float plain) const override;
    float getValueForText (const juce::String& text) const override;
};

/** A switch: 0 is off, anything else on. Accepts "on", "true", "yes", "off", "false", "no" and
    numbers, in any case. */
class ParameterRangeOnOff : public ParameterRange
{
public:
    ParameterRangeOnOff();

    float convertTo0to1 (float plain) const override;
    float convertFrom0to1 (float normalised) const override;
    juce::String getText (float plain) const override;
    float getValueForText (const juce::String& text) const override;
    int getNumSteps() const override;
    bool isDiscrete() const override;
};

/** Linear pan range shown as "30L", "0", "30R"; typed "center", "centre" and "off" give 0. */
class ParameterRangePan : public ParameterRange
{
public:
    ParameterRangePan (float min, float max, juce::String unit);

    juce::String getText (float plain) const override;
    float getValueForText (const juce::String& text) const override;
};

/** Power curves on both sides of a centre value that sits at normalised 0.5. */
class ParameterRangePowerSym : public ParameterRange
{
public:
    ParameterRangePowerSym (float min, float max, juce::String unit, float centre, float exponent);

    float convertTo0to1 (float plain) const override;
    float convertFrom0to1 (float normalised) const override;

    float centre = 0.0f;
    float exponent = 1.0f;
};
} // namespace kesh
