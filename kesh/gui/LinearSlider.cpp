/*
 * Turns pointer and wheel input into a normalised position and draws that position along a
 * straight track. A press or drag goes through valueAt and snapValue into setValue; in the bound
 * class the slider's change callback then converts the position to a plain value and writes it to
 * the property. The way back is updateFromProperty, which sets slider and label without
 * notification, so the two directions do not feed each other. Drawing and hit-testing share the
 * track measures set in resized(), and the bound class ignores presses and wheel moves until
 * attachWithParamRange has supplied a range.
 */
#include "kesh/gui/LinearSlider.h"

#include "kesh/gui/LookNFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace kesh
{
kxSlider2::kxSlider2 (const juce::String& name) : juce::Slider (name)
{
    // This already runs resized(), with isVertical still true; an owner who changes isVertical
    // needs another resized() to get the right track length.
    setSize (20, 200);
    setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 80, 20);
    setRange (0.0, 1.0, 0.0);
    setTitle (name);

    valueLabel.setFont (getNormalFont());
    valueLabel.setBorderSize (juce::BorderSize<int> (0));
    valueLabel.setJustificationType (juce::Justification::centred);
    valueLabel.setInterceptsMouseClicks (false, false);
    // Added without being made visible: the label holds the value's text and serves the popup
    // editor.
    addChildComponent (valueLabel);
}

kxSlider2::~kxSlider2() = default;

void kxSlider2::resized()
{
    juce::Slider::resized();
    const int h = getHeight();
    // The label sits at the bottom edge, or is centred when the slider is lower than 14 px: height
    // 200 gives y = 186, height 10 gives -2. At width 20 it overhangs by 9 px on each side.
    valueLabel.setBounds ((getWidth() - 38) / 2, h >= 14 ? h - 14 : (h - 14) / 2, 38, 14);
    trackMargin = 4.0f;
    trackLength = (float) (isVertical ? getHeight() : getWidth()) - 8.0f;
}

// Vertical tracks run upwards, hence the flip. At height 200 the track is 192 long: 0 lies at 196,
// 1 at 4 and 0.25 at 4 + 0.75 * 192 = 148.
float kxSlider2::positionOf (float value) const noexcept
{
    const float q = isVertical ? 1.0f - value : value;
    return trackMargin + juce::jlimit (0.0f, 1.0f, q) * trackLength;
}

// The inverse of positionOf: 148 on that track gives t = 0.75 and so 0.25. Coordinates beyond the
// ends are clamped to 0 or 1.
float kxSlider2::valueAt (float coordinate) const noexcept
{
    // A slider too small for a track has every coordinate at the track's start.
    const float t = trackLength > 0.0f ? juce::jlimit (0.0f, 1.0f, (coordinate - trackMargin) / trackLength) : 0.0f;
    return isVertical ? 1.0f - t : t;
}

juce::Point<float> kxSlider2::pointOf (float value) const noexcept
{
    const float along = positionOf (value);
    return isVertical ? juce::Point<float> ((float) getWidth() / 2.0f, along)
                      : juce::Point<float> (along, (float) getHeight() / 2.0f);
}

void kxSlider2::paint (juce::Graphics& g)
{
    const bool enabled = isEnabled();
    valueLabel.setColour (juce::Label::textColourId,
                          getComponentColour (this, "textmain").withAlpha (enabled ? 1.0f : 0.5f));

    g.setColour (getComponentColour (this, "backgroundbottom"));
    juce::Path track;
    track.startNewSubPath (pointOf (0.0f));
    track.lineTo (pointOf (1.0f));
    g.strokePath (track, juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    // Positions of kind 2 get no tick but stay in the list that snapValue uses. The small
    // tolerance keeps end positions that rounding has pushed just outside 0..1; pointOf clamps
    // them.
    for (const auto& s : snapPositions)
        if (s.kind != 2 && std::isfinite (s.position) && s.position >= -0.0001f && s.position <= 1.0001f)
        {
            const auto p = pointOf (s.position);
            const auto across = isVertical ? juce::Point<float> (2.5f, 0.0f) : juce::Point<float> (0.0f, 2.5f);
            g.drawLine ({ p - across, p + across }, s.kind == 0 ? 1.5f : 0.75f);
        }

    const float value = (float) getValue();
    juce::Path bar;
    // The bar starts at valueOrigin, not at the track's end: with an origin of 0.5 it grows up or
    // down from the middle.
    bar.startNewSubPath (pointOf (valueOrigin));
    bar.lineTo (pointOf (value));
    g.setColour (getComponentColour (this, enabled ? "selectionmain" : "selectiondisabled"));
    g.strokePath (bar, juce::PathStrokeType (3.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));

    if (enabled)
    {
        const float d = isDragging ? 7.0f : 6.0f;
        const auto p = pointOf (value);
        g.setColour (getComponentColour (this, "handle"));
        g.fillEllipse (p.x - d * 0.5f, p.y - d * 0.5f, d, d);
    }
}

void kxSlider2::mouseDown (const juce::MouseEvent& e)
{
    // Asynchronous notification merges several moves into one callback, which then reads the
    // latest value.
    setValue (snapValue (valueAt (alongTrack (e.position)), absoluteDrag), juce::sendNotificationAsync);
    lastMousePosition = virtualPosition = e.position;
    isDragging = true;
    repaint();
}

void kxSlider2::mouseDrag (const juce::MouseEvent& e)
{
    // A press that was used up as a reset never set the flag, so moving the mouse afterwards
    // changes nothing.
    if (! isDragging)
        return;
    auto delta = e.position - lastMousePosition;
    if (e.mods.isCommandDown())
        delta *= 0.05f;
    // The virtual pointer keeps the unsnapped, unclamped position. With Ctrl, 40 px of mouse
    // travel move it by 2 px, about 0.01 of a 192 px track. Dragged 30 px past an end, it needs 30
    // px back before the value moves, and once Shift is released the next drag event returns to
    // the unsnapped position.
    virtualPosition += delta;
    setValue (snapValue (valueAt (alongTrack (virtualPosition)), absoluteDrag), juce::sendNotificationAsync);
    lastMousePosition = e.position;
}

void kxSlider2::mouseUp (const juce::MouseEvent&)
{
    isDragging = false;
    repaint();
}

void kxSlider2::mouseEnter (const juce::MouseEvent& e)
{
    juce::Slider::mouseMove (e);
    if (e.mods.isLeftButtonDown())
        juce::Slider::mouseDown (e);
}

void kxSlider2::mouseExit (const juce::MouseEvent& e)
{
    juce::Slider::mouseMove (e);
    if (e.mods.isLeftButtonDown())
        juce::Slider::mouseUp (e);
}

void kxSlider2::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! isEnabled() || ! takeWheelEvent (e, lastWheelEventTime))
        return;
    const float ax = std::abs (wheel.deltaX), ay = std::abs (wheel.deltaY);
    // Equal deltas count as vertical movement, so a vertical slider takes them and a horizontal
    // one does not, unless wheelInAnyDirection is set.
    const bool across = isVertical ? ax > ay : ax <= ay;
    if (across && ! wheelInAnyDirection)
        return;
    if (e.mods.isAnyMouseButtonDown())
        return;
    const float delta = wheelInAnyDirection ? (ax < ay ? wheel.deltaY : wheel.deltaX)
                                            : (isVertical ? wheel.deltaY : wheel.deltaX);
    const double value = getValue();
    // Clamping before subtracting limits the step to the room left: a delta of 0.2 gives 0.03 from
    // 0.5, but 0.01 from 0.99.
    const double step = proportionOfLengthToValue (juce::jlimit (0.0, 1.0, valueToProportionOfLength (value) + 0.15 * delta)) - value;
    applyWheelStep (*this, value, step, wheel, e.mods);
}

double kxSlider2::snapValue (double attemptedValue, DragMode)
{
    return snapWhenShiftHeld (snapPositions, attemptedValue);
}

void kxSlider2::mouseDoubleClick (const juce::MouseEvent&)
{
    auto* parent = getParentComponent();
    if (parent == nullptr || ! isEnabled())
        return;
    auto* editor = findProcessorEditor (*this);
    if (editor == nullptr)
        return;
    // getBounds() is relative to the parent, so the area is converted from the parent's
    // coordinates to the editor's.
    showPopupValueEditor (getName() + " " + unitText, valueLabel.getText(), editor->getLocalArea (parent, getBounds()), editor,
                          nullptr, &valueLabel, this);
}

//==================================================================================================
void kxSlider2VT::attachWithParamRange (juce::ValueTree tree, juce::Identifier newPropertyId, const ParameterRange* newRange,
                                        juce::UndoManager* undoManager)
{
    setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 80, 20);
    setRange (0.0, 1.0, 0.0);

    binding.attach (tree, newPropertyId, newRange, undoManager);
    const auto* range = newRange;
    if (range == nullptr)
    {
        // Bound to nothing: input does nothing until a range arrives.
        onValueChange = nullptr;
        valueLabel.onTextChange = nullptr;
        return;
    }
    unitText = range->getUnit (0.0f);
    repaint();
    // With zero inside the range the bar grows from zero. Otherwise valueOrigin stays as it is,
    // initially 0, the low end of the track.
    if (isInsideRange (*range, 0.0))
    {
        valueOrigin = range->convertTo0to1 (0.0f);
        repaint();
    }
    snapPositions = makeSnapPositions (*range);
    setDoubleClickReturnValue (true, range->convertTo0to1 ((float) binding.defaultValue), juce::ModifierKeys::altModifier);

    onValueChange = [this] { binding.write (binding.range->convertFrom0to1 ((float) getValue())); };
    valueLabel.onTextChange = [this]
    {
        const double v = binding.valueOfText (valueLabel.getText());
        binding.write (v);
        // Replaces the entered text by the range's own wording. This is also needed when the entry
        // equals the present value, since a tree reports no change then; without notification the
        // handler does not call itself again.
        valueLabel.setText (binding.range->getText ((float) v), juce::dontSendNotification);
    };
    updateFromProperty();
    repaint();
}

// Needs a range; both callers check for one first.
void kxSlider2VT::updateFromProperty()
{
    const double v = binding.getPlainValue();
    const double n = binding.range->convertTo0to1 ((float) v);
    // Differences up to 0.0001 are left alone, so rounding between position and plain value does
    // not nudge the slider: 0.50005 stays when the property gives 0.5. The label is refreshed
    // either way.
    if (std::abs (getValue() - n) > 0.0001)
        setValue (n, juce::dontSendNotification);
    valueLabel.setText (binding.range->getText ((float) v), juce::dontSendNotification);
}

void kxSlider2VT::mouseDown (const juce::MouseEvent& e)
{
    // Tested before the normal press, which would jump to the clicked position. Without a default
    // value the press is handled like any other.
    if (PropertyBinding::isResetPress (e) && binding.hasDefaultValue)
    {
        binding.resetToDefault();
        return;
    }
    if (binding.range == nullptr)
        return; // not attached: no jump and no drag
    kxSlider2::mouseDown (e);
}

void kxSlider2VT::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (binding.range != nullptr)
        kxSlider2::mouseWheelMove (e, wheel);
}

juce::String kxSlider2VT::getTextFromValue (double normalised)
{
    // Before a range is attached there is no unit or value text, so the plain slider text is used.
    if (binding.range == nullptr)
        return juce::Slider::getTextFromValue (normalised);
    return binding.getTextWithUnit (normalised);
}
} // namespace kesh
