#pragma once

// Level meters: kesh::Meter draws one level bar with a peak marker that holds and then falls in a
// straight line, scale marks with number labels and a caption, vertically or horizontally, over a
// cached graph background. kesh::MeterVT adds a juce::Value for its level; kesh::MeterSliderVT is
// a transparent slider over a meter that draws a threshold line bound to one state property.
//
// Message thread only.

#include "kesh/gui/GraphDisplay.h"
#include "kesh/gui/PluginComponent.h"

#include <functional>
#include <memory>
#include <vector>

namespace kesh
{
class Meter : public GraphDisplay, public juce::SettableTooltipClient
{
public:
    struct ScaleMark
    {
        float value;
        juce::String label;
        float length;
    };

    /** Seconds of a monotonic clock. */
    using Clock = std::function<double()>;

    Meter();
    ~Meter() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void paintGrid (juce::Graphics& g) override;

    /** Range with the top (right) and bottom (left) values, the peak's fall speed in units per
        second and the rest value the bar starts from; the level goes to rest. */
    void setRange (float top, float bottom, float fallRate, float rest);
    /** The caption; shown when the background is next rebuilt. */
    void setLabelText (const juce::String& text);
    void addScaleMark (float value, const juce::String& label, float length);
    void setHorizontal();
    /** Shows the level (limited to the axis; not-a-number shows the lower end) and catches the
        peak marker when the level is further from rest. */
    void setLevel (float value);
    /** Moves the peak marker: held for holdTime, then falling towards rest at fallRate. */
    void updateDecay();

    /** Replaces the clock (tests); an empty function restores the high-resolution clock. */
    void setClock (Clock newClock);

    DisplayAxisLinear axis;
    std::vector<ScaleMark> scaleMarks;
    bool horizontal = false;
    float topValue = 0.0f;
    float bottomValue = -60.0f;
    float fallRate = 120.0f;
    float restValue = -60.0f;
    float holdTime = 0.5f;
    float level = -60.0f;
    double peakTime = -1.0;
    float heldPeak = 0.0f;
    float peak = 0.0f;
    juce::Colour barColour { 0xffff0000 };
    juce::String labelText;

private:
    double now() const;

    Clock clock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Meter)
};

/** The meter the product creates, with a value for its level. */
class MeterVT : public Meter, public juce::Value::Listener
{
public:
    MeterVT() = default;
    void valueChanged (juce::Value& value) override;

    juce::Value levelValue;
};

/** A transparent slider over a meter that draws a threshold line and binds it to one property:
    the slider's value is the line's position 0..1 along the meter's axis, the property holds the
    threshold in the meter's units. */
class MeterSliderVT : public juce::Slider, public juce::Value::Listener, public PluginComponent
{
public:
    MeterSliderVT();
    ~MeterSliderVT() override;

    void setHorizontal();
    void attachToProperty (const juce::ValueTree& tree, const juce::Identifier& id, juce::UndoManager* undoManager);

    void paint (juce::Graphics&) override {}
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void valueChanged (juce::Value& value) override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override {}

    MeterVT& getMeter() noexcept { return *meter; }

    std::unique_ptr<MeterVT> meter;
    bool horizontal = false;
    float inset = 0.0f;

private:
    void writeProperty();

    double grabValue = 0.0;
    bool dragActive = false;
    juce::Point<int> lastDragPosition;
    juce::Time lastWheelEventTime;
    juce::UndoManager* undoManager = nullptr;
    juce::ValueTree tree;
    juce::Identifier propertyId;
    juce::Value propertyValue;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterSliderVT)
};
} // namespace kesh
