#pragma once

// A value control that looks like a text. kesh::DragLabel is a juce::Slider holding a normalised
// position 0..1 that draws nothing itself and shows a name label and a value label; it drags,
// steps by the wheel and snaps as the rotary knob does, and runs the slider's drag-start and
// drag-end callbacks. kesh::DragLabelVT binds it to one property through a kesh::ParameterRange
// and an undo manager: the value shows with its unit after a narrow blank (U+2009), typed text is
// parsed by the range, and Alt-click or Ctrl+right-click resets it to the range's default.
//
// Message thread only.

#include "kesh/gui/Knob.h"

namespace kesh
{
class DragLabel : public juce::Slider, public juce::Label::Listener
{
public:
    explicit DragLabel (const juce::String& name);
    ~DragLabel() override;

    /** The value label shows the text, without notification. */
    void setDisplayText (const juce::String& text);

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics&) override {}
    void resized() override;
    double snapValue (double attemptedValue, DragMode dragMode) override;
    void labelTextChanged (juce::Label*) override {}

    /** The narrow blank between a value and its unit. */
    static juce::String unitSeparator();

    std::vector<SnapPosition> snapPositions;
    juce::String nameText;
    juce::String unitText;
    juce::Label nameLabel;
    juce::Label valueLabel;
    int nameLabelWidth = 0;
    float dragValue = 0.0f;
    juce::Point<int> lastMousePosition;
    bool isDragging = false;
    juce::int64 lastWheelEventTime = 0;

protected:
    /** Bold value text while hovered, regular otherwise. */
    void setHoverFont (bool hovered);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DragLabel)
};

class DragLabelVT : public DragLabel, public juce::Slider::Listener, public PluginComponent
{
public:
    explicit DragLabelVT (const juce::String& name);
    ~DragLabelVT() override;

    /** Binds the control (again); the range is not owned and must outlive the control. The name
        label shows labelText; the popup's caption starts with popupName, else labelText. */
    void attachWithParamRange (juce::ValueTree tree, juce::Identifier propertyId, const ParameterRange* range,
                               const juce::String& labelText, juce::UndoManager* undoManager, const juce::String& popupName);
    void attachWithParamRange (juce::ValueTree tree, juce::Identifier propertyId, const ParameterRange* range,
                               juce::UndoManager* undoManager);

    /** The range's text of a plain value, followed by the narrow blank and the unit unless the
        text is "off" or there is no unit. */
    juce::String makeValueText (float plainValue) const;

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

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DragLabelVT)
};
} // namespace kesh
