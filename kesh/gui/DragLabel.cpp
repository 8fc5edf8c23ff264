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
        label->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*label);
    }
    valueLabel.setBorderSize (juce::BorderSize<int> (0));
    valueLabel.setJustificationType (juce::Justification::centredLeft);
    valueLabel.addListener (this);
    valueLabel.setText ("1234", juce::dontSendNotification);
    nameLabel.setBorderSize (juce::BorderSize<int> (0, 0, 0, 3));
    nameLabel.setJustificationType (juce::Justification::centredRight);
}

DragLabel::~DragLabel() = default;

juce::String DragLabel::unitSeparator()
{
    return juce::String::fromUTF8 ("\xe2\x80\x89");
}

void DragLabel::setDisplayText (const juce::String& text)
{
    valueLabel.setText (text, juce::dontSendNotification);
}

void DragLabel::resized()
{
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
    if (! isEnabled() || ! isDragging)
        return;
    const auto p = e.getPosition();
    const int d = (p.x - lastMousePosition.x) + (lastMousePosition.y - p.y);
    lastMousePosition = p;
    if (d == 0)
        return;
    const bool fine = e.mods.isCommandDown();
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
    const double step = proportionOfLengthToValue (juce::jlimit (0.0, 1.0, valueToProportionOfLength (value) + 0.15 * wheel.deltaY)) - value;
    applyWheelStep (*this, value, step, wheel, e.mods);
}

double DragLabel::snapValue (double attemptedValue, DragMode)
{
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
    if (unitText.isNotEmpty() && text.endsWith (unitSeparator() + unitText))
        text = text.dropLastCharacters (unitText.length() + 1);
    showPopupValueEditor (nameText + " " + unitText, text, editor->getLocalArea (this, valueLabel.getBounds()), editor, this,
                          &valueLabel, this);
    DragLabel::mouseExit (e);
}

//==================================================================================================
DragLabelVT::DragLabelVT (const juce::String& name) : DragLabel (name)
{
    addListener (this);
}

DragLabelVT::~DragLabelVT()
{
    tree.removeListener (this);
}

void DragLabelVT::attachWithParamRange (juce::ValueTree newTree, juce::Identifier newPropertyId, const ParameterRange* newRange,
                                        juce::UndoManager* newUndoManager)
{
    attachWithParamRange (newTree, newPropertyId, newRange, {}, newUndoManager, {});
}

void DragLabelVT::attachWithParamRange (juce::ValueTree newTree, juce::Identifier newPropertyId, const ParameterRange* newRange,
                                        const juce::String& labelText, juce::UndoManager* newUndoManager,
                                        const juce::String& popupName)
{
    tree = newTree;
    propertyId = newPropertyId;
    undoManager = newUndoManager;
    range = newRange;
    nameText = popupName.isNotEmpty() ? popupName : labelText;
    nameLabelWidth = 0;
    resized();
    nameLabel.setText (labelText, juce::dontSendNotification);
    if (range == nullptr)
    {
        // Bound to nothing: input does nothing until a range arrives.
        hasDefaultValue = false;
        snapPositions.clear();
        valueLabel.setText (" - ", juce::dontSendNotification);
        repaint();
        return;
    }
    unitText = range->getUnit (0.0f);
    if (tree.isValid())
        updateFromProperty();
    else
        valueLabel.setText (" - ", juce::dontSendNotification);
    snapPositions = makeSnapPositions (*range);
    defaultValue = clampIntoRange (*range, range->defaultValue);
    hasDefaultValue = true;
    tree.addListener (this);
    repaint();
}

juce::String DragLabelVT::makeValueText (float plainValue) const
{
    if (range == nullptr)
        return {};
    auto text = range->getText (plainValue);
    if (text != "off" && unitText.isNotEmpty())
        text << unitSeparator() << unitText;
    return text;
}

void DragLabelVT::updateFromProperty()
{
    const double v = tree.isValid() ? (double) tree.getProperty (propertyId, 0.0) : 0.0;
    if (range->hasValueDependentUnit())
        unitText = range->getUnit ((float) v);
    setValue (range->convertTo0to1 ((float) v), juce::dontSendNotification);
    if (tree.isValid())
        valueLabel.setText (makeValueText ((float) v), juce::dontSendNotification);
}

void DragLabelVT::valueTreePropertyChanged (juce::ValueTree& t, const juce::Identifier& property)
{
    if (property == propertyId && t == tree && range != nullptr)
        updateFromProperty();
}

void DragLabelVT::sliderValueChanged (juce::Slider* slider)
{
    if (slider != this || range == nullptr)
        return;
    const float plain = range->convertFrom0to1 ((float) getValue());
    if (! propertyId.isNull())
    {
        if (tree.isValid())
            tree.setProperty (propertyId, (double) plain, undoManager);
        return;
    }
    setValue (range->convertTo0to1 (plain), juce::dontSendNotification);
    valueLabel.setText (makeValueText (plain), juce::dontSendNotification);
}

void DragLabelVT::labelTextChanged (juce::Label* label)
{
    if (label != &valueLabel || range == nullptr)
        return;
    const double v = clampIntoRange (*range, range->getValueForText (valueLabel.getText()));
    valueLabel.setText (range->getText ((float) v), juce::dontSendNotification);
    if (tree.isValid())
    {
        valueLabel.setText (makeValueText ((float) v), juce::dontSendNotification);
        tree.setProperty (propertyId, v, undoManager);
    }
    else
    {
        setValue (range->convertTo0to1 ((float) v), juce::sendNotificationAsync);
        valueLabel.setText (makeValueText ((float) v), juce::dontSendNotification);
    }
}

void DragLabelVT::mouseDown (const juce::MouseEvent& e)
{
    if ((e.mods.isAltDown() || (e.mods.isRightButtonDown() && e.mods.isCtrlDown())) && hasDefaultValue)
    {
        if (tree.isValid() && range != nullptr)
            tree.setProperty (propertyId, clampIntoRange (*range, defaultValue), undoManager);
        return;
    }
    if (range == nullptr)
        return; // not attached: no drag starts
    DragLabel::mouseDown (e);
}

void DragLabelVT::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (range != nullptr)
        DragLabel::mouseWheelMove (e, wheel);
}

void DragLabelVT::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! isEnabled() || range == nullptr)
        return;
    auto* editor = findProcessorEditor (*this);
    if (editor == nullptr)
        return;
    const double v = tree.isValid() ? (double) tree.getProperty (propertyId, 0.0) : 0.0;
    showPopupValueEditor (nameText + " " + range->getUnit (0.0f), makePopupValueText (*range, v),
                          editor->getLocalArea (this, valueLabel.getBounds()), editor, this, &valueLabel, this);
    DragLabel::mouseExit (e);
}

juce::String DragLabelVT::getTextFromValue (double normalised)
{
    if (range == nullptr)
        return juce::Slider::getTextFromValue (normalised);
    return range->getTextWithUnit (range->convertFrom0to1 ((float) normalised), 0);
}
} // namespace kesh
