/*
 * Turns drags, wheel steps and typed text into a normalised slider position and shows that
 * position as text in a child label. In the bound class a drag ends in sliderValueChanged() and
 * typed text in labelTextChanged(); both hand a plain value to the binding. updateFromProperty()
 * runs the other way, from the property to slider and label, and sends no notifications, so the
 * two directions do not set each other off. The base class works on the raw 0..1 position and
 * leaves plain values to the bound class.
 */
#include "kesh/gui/DragLabel.h"

#include "kesh/gui/LookNFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace kesh
{
DragLabel::DragLabel (const juce::String& name) : juce::Slider (name)
{
    setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 80, 20);
    setRange (0.0, 1.0, 0.0);
    setTitle (name);

    for (auto* label : { &nameLabel, &valueLabel })
    {
        label->setFont (getNormalFont());
        label->setEditable (false, false);
        // Clicks pass through both labels, so hovering, dragging and double-clicking on the text
        // reach the slider itself.
        label->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*label);
    }
    valueLabel.setBorderSize (juce::BorderSize<int> (0));
    valueLabel.setJustificationType (juce::Justification::centredLeft);
    // Text set with a notification comes back through labelTextChanged(). The code here sets the
    // label without one to stay out of that path.
    valueLabel.addListener (this);
    valueLabel.setText ("1234", juce::dontSendNotification);
    nameLabel.setBorderSize (juce::BorderSize<int> (0, 0, 0, 3));
    nameLabel.setJustificationType (juce::Justification::centredRight);
}

DragLabel::~DragLabel() = default;

juce::String DragLabel::unitSeparator()
{
    // The three bytes are the UTF-8 form of a single character, which is why mouseDoubleClick()
    // counts the separator as length 1.
    return juce::String::fromUTF8 ("\xe2\x80\x89");
}

void DragLabel::setDisplayText (const juce::String& text)
{
    valueLabel.setText (text, juce::dontSendNotification);
}

void DragLabel::resized()
{
    // With nameLabelWidth 0 the value label gets the whole width. A name width beyond the
    // control's own is cut, so the value label's width cannot fall below 0.
    const int split = std::min (getWidth(), nameLabelWidth);
    nameLabel.setBounds (0, 0, split, getHeight());
    valueLabel.setBounds (split, 0, getWidth() - split, getHeight());
}

void DragLabel::setHoverFont (bool hovered)
{
    const auto font = valueLabel.getFont();
    if (hovered && ! font.isBold())
        valueLabel.setFont (font.withTypefaceStyle ("Bold"));
    else if (! hovered && font.getStyleFlags() != juce::Font::plain)
        valueLabel.setFont (font.withTypefaceStyle ("Regular"));
    else
        return;
    valueLabel.repaint();
}

void DragLabel::mouseEnter (const juce::MouseEvent&)
{
    if (isEnabled())
        setHoverFont (true);
}

void DragLabel::mouseExit (const juce::MouseEvent&)
{
    setHoverFont (false);
}

void DragLabel::mouseDown (const juce::MouseEvent& e)
{
    if (onDragStart)
        onDragStart();
    lastMousePosition = e.getPosition();
    isDragging = true;
    dragValue = (float) getValue();
}

void DragLabel::mouseDrag (const juce::MouseEvent& e)
{
    // isDragging is still false when the press was used for something else, such as a reset; the
    // moves that follow are then ignored.
    if (! isEnabled() || ! isDragging)
        return;
    const auto p = e.getPosition();
    const int d = (p.x - lastMousePosition.x) + (lastMousePosition.y - p.y);
    lastMousePosition = p;
    if (d == 0)
        return;
    const bool fine = e.mods.isCommandDown();
    // Right and up both count as positive: 10 pixels right and 5 up give 15 steps, which is 0.06,
    // or 0.006 in fine mode. The sum is kept unsnapped in dragValue, so a slow drag can still
    // leave a snap position.
    dragValue += (float) d * (fine ? 0.0004f : 0.004f);
    setValue (snapValue (dragValue, fine ? velocityDrag : absoluteDrag), juce::sendNotification);
}

void DragLabel::mouseUp (const juce::MouseEvent&)
{
    if (onDragEnd)
        onDragEnd();
    isDragging = false;
}

void DragLabel::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! isEnabled() || ! acceptsWheelMove (*this, e, wheel, lastWheelEventTime))
        return;
    const double value = getValue();
    // The step is the distance to the clamped target, so it does not lead past either end: at 0.95
    // a deltaY of 1 aims at 1.10, is held at 1.0 and gives a step of 0.05.
    const double step = proportionOfLengthToValue (juce::jlimit (0.0, 1.0, valueToProportionOfLength (value) + 0.15 * wheel.deltaY)) - value;
    applyWheelStep (*this, value, step, wheel, e.mods);
}

double DragLabel::snapValue (double attemptedValue, DragMode)
{
    // The drag mode is not used, so fine and coarse drags snap alike.
    return snapWhenShiftHeld (snapPositions, attemptedValue);
}

void DragLabel::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;
    auto* editor = findProcessorEditor (*this);
    if (editor == nullptr)
        return;
    auto text = valueLabel.getText();
    // The popup gets the bare number: from "12.5", the separator and "ms" the last 3 characters
    // are dropped. A text without that ending, such as "off", stays whole.
    if (unitText.isNotEmpty() && text.endsWith (unitSeparator() + unitText))
        text = text.dropLastCharacters (unitText.length() + 1);
    showPopupValueEditor (nameText + " " + unitText, text, editor->getLocalArea (this, valueLabel.getBounds()), editor, this,
                          &valueLabel, this);
    // Puts the regular font back at once, without waiting for the pointer to leave.
    DragLabel::mouseExit (e);
}

//==================================================================================================
DragLabelVT::DragLabelVT (const juce::String& name) : DragLabel (name)
{
    // The control listens to itself: a setValue() with notification arrives in
    // sliderValueChanged(), where the position becomes a plain value.
    addListener (this);
}

DragLabelVT::~DragLabelVT() = default;

void DragLabelVT::attachWithParamRange (juce::ValueTree newTree, juce::Identifier newPropertyId, const ParameterRange* newRange,
                                        juce::UndoManager* newUndoManager)
{
    attachWithParamRange (newTree, newPropertyId, newRange, {}, newUndoManager, {});
}

void DragLabelVT::attachWithParamRange (juce::ValueTree newTree, juce::Identifier newPropertyId, const ParameterRange* newRange,
                                        const juce::String& labelText, juce::UndoManager* newUndoManager,
                                        const juce::String& popupName)
{
    binding.attach (newTree, newPropertyId, newRange, newUndoManager);
    const auto* range = newRange;
    nameText = popupName.isNotEmpty() ? popupName : labelText;
    // The name label collapses and the value label fills the control, until nameLabelWidth is set
    // and the layout runs again.
    nameLabelWidth = 0;
    resized();
    nameLabel.setText (labelText, juce::dontSendNotification);
    if (range == nullptr)
    {
        // Bound to nothing: input does nothing until a range arrives.
        snapPositions.clear();
        valueLabel.setText (" - ", juce::dontSendNotification);
        repaint();
        return;
    }
    // Read before the value is shown, because makeValueText() appends unitText. A unit that
    // depends on the value is read again in updateFromProperty().
    unitText = range->getUnit (0.0f);
    if (binding.tree.isValid())
        updateFromProperty();
    else
        valueLabel.setText (" - ", juce::dontSendNotification);
    snapPositions = makeSnapPositions (*range);
    repaint();
}

juce::String DragLabelVT::makeValueText (float plainValue) const
{
    if (binding.range == nullptr)
        return {};
    auto text = binding.range->getText (plainValue);
    if (text != "off" && unitText.isNotEmpty())
        text << unitSeparator() << unitText;
    return text;
}

void DragLabelVT::updateFromProperty()
{
    // Callers must make sure that a range is set. The unit is refreshed before the text that
    // contains it.
    const auto* range = binding.range;
    const double v = binding.getPlainValue();
    if (range->hasValueDependentUnit())
        unitText = range->getUnit ((float) v);
    setValue (range->convertTo0to1 ((float) v), juce::dontSendNotification);
    if (binding.tree.isValid())
        valueLabel.setText (makeValueText ((float) v), juce::dontSendNotification);
}

void DragLabelVT::sliderValueChanged (juce::Slider* slider)
{
    const auto* range = binding.range;
    if (slider != this || range == nullptr)
        return;
    const float plain = range->convertFrom0to1 ((float) getValue());
    // A bound control only writes the property here. Without a property the position is converted
    // to a plain value and back, so that slider and text show the same value.
    if (! binding.propertyId.isNull())
    {
        binding.write ((double) plain);
        return;
    }
    setValue (range->convertTo0to1 (plain), juce::dontSendNotification);
    valueLabel.setText (makeValueText (plain), juce::dontSendNotification);
}

void DragLabelVT::labelTextChanged (juce::Label* label)
{
    const auto* range = binding.range;
    if (label != &valueLabel || range == nullptr)
        return;
    const double v = binding.valueOfText (valueLabel.getText());
    valueLabel.setText (range->getText ((float) v), juce::dontSendNotification);
    if (binding.tree.isValid())
    {
        valueLabel.setText (makeValueText ((float) v), juce::dontSendNotification);
        binding.write (v);
    }
    else
    {
        // Without a tree the slider itself keeps the value, and the asynchronous notification
        // takes it to sliderValueChanged() later.
        setValue (range->convertTo0to1 ((float) v), juce::sendNotificationAsync);
        valueLabel.setText (makeValueText ((float) v), juce::dontSendNotification);
    }
}

void DragLabelVT::mouseDown (const juce::MouseEvent& e)
{
    // A reset press returns before the base class sees it, so no drag starts.
    if (PropertyBinding::isResetPress (e) && binding.hasDefaultValue)
    {
        binding.resetToDefault();
        return;
    }
    if (binding.range == nullptr)
        return; // not attached: no drag starts
    DragLabel::mouseDown (e);
}

void DragLabelVT::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (binding.range != nullptr)
        DragLabel::mouseWheelMove (e, wheel);
}

void DragLabelVT::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto* range = binding.range;
    if (! isEnabled() || range == nullptr)
        return;
    auto* editor = findProcessorEditor (*this);
    if (editor == nullptr)
        return;
    // The popup's text is made from the property's value and not from the label, so no unit has to
    // be cut off first.
    showPopupValueEditor (nameText + " " + range->getUnit (0.0f), makePopupValueText (*range, binding.getPlainValue()),
                          editor->getLocalArea (this, valueLabel.getBounds()), editor, this, &valueLabel, this);
    DragLabel::mouseExit (e);
}

juce::String DragLabelVT::getTextFromValue (double normalised)
{
    if (binding.range == nullptr)
        return juce::Slider::getTextFromValue (normalised);
    return binding.getTextWithUnit (normalised);
}
} // namespace kesh
