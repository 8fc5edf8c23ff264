#pragma once

// The straight value control. kesh::kxSlider2 is a juce::Slider holding a normalised position
// 0..1, drawn as a thin track with snap ticks, a value bar and a value dot: a click jumps to the
// clicked position, a drag moves a virtual pointer that follows the mouse (a twentieth of its
// speed while Ctrl is held, so releasing Ctrl never jumps), the wheel steps, Shift snaps, and a
// double-click opens the popup value editor. Vertical unless the owner says otherwise.
// kesh::kxSlider2VT binds it to one property through a kesh::ParameterRange (kesh::PropertyBinding):
// the property holds the plain value, and a property change moves the slider without writing back.
//
// Message thread only.

#include "kesh/gui/Knob.h"

namespace kesh
{
class kxSlider2 : public juce::Slider, public BorderlessPopupListener
{
public:
    explicit kxSlider2 (const juce::String& name);
    ~kxSlider2() override;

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
    void borderlessPopupClosed (BorderlessPopup*) override {}

    /** Distance of a normalised position from the top (vertical) or left (horizontal) edge. */
    float positionOf (float value) const noexcept;
    /** The normalised value under a coordinate along the track. */
    float valueAt (float coordinate) const noexcept;

    bool isVertical = true;
    float trackLength = 100.0f;
    float trackMargin = 0.0f;
    juce::Point<float> lastMousePosition;
    juce::Point<float> virtualPosition;
    bool isDragging = false;
    juce::int64 lastWheelEventTime = 0;
    bool wheelInAnyDirection = false;
    float valueOrigin = 0.0f;
    juce::String unitText;
    juce::Label valueLabel;
    std::vector<SnapPosition> snapPositions;

private:
    float alongTrack (juce::Point<float> p) const noexcept { return isVertical ? p.y : p.x; }
    juce::Point<float> pointOf (float value) const noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (kxSlider2)
};

class kxSlider2VT : public kxSlider2
{
public:
    explicit kxSlider2VT (const juce::String& name) : kxSlider2 (name) {}

    /** Binds the slider (again); the range is not owned and must outlive the slider. A null
        undo manager makes the writes permanent. */
    void attachWithParamRange (juce::ValueTree tree, juce::Identifier propertyId, const ParameterRange* range,
                               juce::UndoManager* undoManager);

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    /** The range's text of a normalised position with its unit (what assistive technology reads). */
    juce::String getTextFromValue (double normalised) override;

    PropertyBinding binding { [this] { if (binding.range != nullptr) updateFromProperty(); } };

private:
    void updateFromProperty();
};
} // namespace kesh
