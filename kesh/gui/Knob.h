#pragma once

// The rotary value controls. kesh::kxKnob is a juce::Slider holding a normalised position 0..1
// that draws its own ring, value arc, snap ticks and value dot, and replaces the slider's mouse
// handling with fine dragging (250 px over the whole range, 2,500 with Ctrl), wheel steps, Shift
// snapping and the popup value editor. kesh::kxKnobVT binds it to one property of a tree through
// a kesh::ParameterRange: the property holds the plain value, every write goes through the given
// undo manager, and a property change moves the knob without writing back. kesh::kxKnob2 is the
// bound knob's second look, scaled to the component size.
//
// Message thread only.

#include "kesh/core/ParameterRange.h"
#include "kesh/gui/BorderlessPopup.h"
#include "kesh/gui/PluginComponent.h"
#include "kesh/gui/PropertyBinding.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace kesh
{
/** A snap target of a value control as a normalised position; kind as in kesh::SnapValue. */
struct SnapPosition
{
    float position = 0.0f;
    int kind = 0;
};

/** The range's snap list converted to normalised positions (kinds kept). */
std::vector<SnapPosition> makeSnapPositions (const ParameterRange& range);
/** The position of the nearest snap position (the first of equally near wins); the value itself
    for an empty list. */
float findNearestSnapPosition (const std::vector<SnapPosition>& positions, float value);
/** Shift held: the nearest snap position to the attempted position; otherwise, or without
    positions, the attempted position itself. */
double snapWhenShiftHeld (const std::vector<SnapPosition>& positions, double attemptedValue);
/** False for a second delivery of the same wheel event (equal time stamp); remembers the time. */
bool takeWheelEvent (const juce::MouseEvent& e, juce::int64& lastWheelEventTime) noexcept;
/** The wheel tests the controls share: false (the event is not theirs) for a second delivery of
    the same event, a mostly horizontal move, a scrolling viewport above the component or a held
    mouse button. Remembers the event's time. */
bool acceptsWheelMove (const juce::Component& component, const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel,
                       juce::int64& lastWheelEventTime);
/** The controls' common end of a wheel move: a reversed wheel steps back, Ctrl takes a twentieth,
    and a non-zero step moves the slider from `value`, snapped, notifying at once. */
void applyWheelStep (juce::Slider& slider, double value, double step, const juce::MouseWheelDetails& wheel,
                     const juce::ModifierKeys& mods);
/** The plain value clamped between the range's two limits, in either order of them. */
double clampIntoRange (const ParameterRange& range, double plain);
/** True when the plain value lies between the range's limits (bounds included, either order). */
bool isInsideRange (const ParameterRange& range, double plain);
/** The first juce::AudioProcessorEditor among the component's parents; null without one. */
juce::Component* findProcessorEditor (juce::Component& component);
/** The popup value editor's text for a plain value: the range's value name within 0.001 of its
    position, else its text, else its precise text when the plain text does not read back. */
juce::String makePopupValueText (const ParameterRange& range, double plain);

class kxKnob : public juce::Slider, public juce::Label::Listener, public BorderlessPopupListener
{
public:
    explicit kxKnob (const juce::String& name);
    ~kxKnob() override;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    double snapValue (double attemptedValue, DragMode dragMode) override;

    void labelTextChanged (juce::Label*) override {}
    void borderlessPopupClosed (BorderlessPopup*) override {}

    /** The value change of one wheel movement before modifiers, through the slider's own
        mapping: the position moves by 0.15 per wheel unit and is clamped to 0..1. */
    double wheelStep (double value, double wheelDelta);

    /** Angle of a normalised position: -120 degrees at 0 to +120 degrees at 1, clockwise from
        12 o'clock, in radians. */
    static float angleOf (float position) noexcept;

    float arcOrigin = 0.0f;
    juce::String unitText;
    juce::String nameText;
    juce::Label valueLabel;
    float dragValue = 0.0f;
    juce::Point<int> lastMousePosition;
    bool isDragging = false;
    bool isHovering = false;
    juce::int64 lastWheelEventTime = 0;
    std::vector<SnapPosition> snapPositions;

protected:
    bool isEnabledWithParents() const;
    /** The knob's position as float. */
    float getPosition() const;
    /** Draws a line at a tick position between two radii around the centre. */
    static void drawTick (juce::Graphics& g, juce::Point<float> centre, float position, float r0, float r1, float width);
    void drawValueArc (juce::Graphics& g, juce::Point<float> centre, float radius, bool enabled);
    /** The rail of the scaled look (colour "widgetrail") from -120 to +120 degrees at radius r,
        and the ticks of the snap positions of kind 0 and 1 (the same for inverted knobs). */
    void drawRailAndTicks (juce::Graphics& g, juce::Point<float> centre, float r);
    void drawValueDot (juce::Graphics& g, juce::Point<float> centre, float radius);
    /** unitText centred in the area; a unit wider than the inside of a ring of this radius is
        squeezed to fit in it rather than drawn over the rail. */
    void drawUnitText (juce::Graphics& g, juce::Rectangle<int> area, float ringRadius) const;
    void layoutValueLabel();
    /** A drag event's step in pixels since the last one (right and up positive); sets the hover
        flag and remembers the position. */
    int takeDragStep (const juce::MouseEvent& e);
    /** Opens the popup value editor over the value label (this knob listening to the label) in
        the enclosing processor editor, then clears the hover flag; nothing without an editor. */
    void openValueEditor (const juce::String& caption, const juce::String& valueText);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (kxKnob)
};

class kxKnobVT : public kxKnob, public juce::Slider::Listener, public PluginComponent
{
public:
    explicit kxKnobVT (const juce::String& name);
    ~kxKnobVT() override;

    /** Binds the knob (again); the range is not owned and must outlive the knob. */
    void attachWithParamRange (juce::ValueTree tree, juce::Identifier propertyId, const ParameterRange* range,
                               juce::UndoManager* undoManager);
    /** Starts the value arc at this plain value; ignored outside the range. */
    void setArcOrigin (float plainValue);

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void labelTextChanged (juce::Label* label) override;
    void sliderValueChanged (juce::Slider* slider) override;
    void sliderDragStarted (juce::Slider*) override {}
    void sliderDragEnded (juce::Slider*) override {}
    /** The range's text of a normalised position with its unit (what assistive technology reads). */
    juce::String getTextFromValue (double normalised) override;

    PropertyBinding binding { [this] { if (binding.range != nullptr) updateFromProperty(); } };

private:
    void updateFromProperty();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (kxKnobVT)
};

class kxKnob2 : public kxKnobVT
{
public:
    explicit kxKnob2 (const juce::String& name) : kxKnobVT (name) {}

    void paint (juce::Graphics& g) override;
    void resized() override;
};
} // namespace kesh
