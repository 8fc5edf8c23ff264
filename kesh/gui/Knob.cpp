/*
 * Implements rotary knobs that work on a position from 0 to 1, and the helpers for snapping, wheel
 * input and value text. Drags and wheel moves become a new position, pass through snapValue and
 * are set on the slider. The property-bound knob listens to itself: a notified change is converted
 * to a plain value and written to its binding, while updateFromProperty brings the property back
 * into slider and label without notifying. A range must be attached before that knob takes input.
 * The paint routines share the ring geometry, and the compact variant scales it to its size.
 */
#include "kesh/gui/Knob.h"

#include "kesh/gui/LookNFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace kesh
{
namespace
{
constexpr float twoThirdsPi = juce::MathConstants<float>::twoPi / 3.0f;

juce::Point<float> ringPoint (juce::Point<float> c, float radius, float angle) noexcept
{
    return { c.x + radius * std::sin (angle), c.y - radius * std::cos (angle) };
}

} // namespace

// Stores normalised positions in the range's own order, so the list has to be rebuilt whenever the
// range changes.
std::vector<SnapPosition> makeSnapPositions (const ParameterRange& range)
{
    std::vector<SnapPosition> positions;
    positions.reserve (range.snapValues.size());
    for (const auto& s : range.snapValues)
        positions.push_back ({ range.convertTo0to1 (s.value), (int) s.kind });
    return positions;
}

double snapWhenShiftHeld (const std::vector<SnapPosition>& positions, double attemptedValue)
{
    if (juce::ModifierKeys::currentModifiers.isShiftDown() && ! positions.empty())
        return findNearestSnapPosition (positions, (float) attemptedValue);
    return attemptedValue;
}

// Two calls with the same millisecond stamp count as one event, so an event that arrives twice
// moves the value once.
bool takeWheelEvent (const juce::MouseEvent& e, juce::int64& lastWheelEventTime) noexcept
{
    const auto time = e.eventTime.toMilliseconds();
    if (time == lastWheelEventTime)
        return false;
    lastWheelEventTime = time;
    return true;
}

bool acceptsWheelMove (const juce::Component& component, const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel,
                       juce::int64& lastWheelEventTime)
{
    // Comes first because it records the time stamp: a repeat of an event that a later test turns
    // down is turned down as well.
    if (! takeWheelEvent (e, lastWheelEventTime))
        return false;
    if (std::abs (wheel.deltaX) > std::abs (wheel.deltaY))
        return false;
    if (ViewportWheelTimer::isScrollingAbove (component))
        return false;
    return ! e.mods.isAnyMouseButtonDown();
}

// A reversed wheel flips the step, and the command key cuts it to a twentieth, 0.03 to 0.0015. The
// result goes through the slider's snapValue, and listeners have run by the time this returns.
void applyWheelStep (juce::Slider& slider, double value, double step, const juce::MouseWheelDetails& wheel,
                     const juce::ModifierKeys& mods)
{
    if (wheel.isReversed)
        step = -step;
    if (mods.isCommandDown())
        step *= 0.05;
    if (step != 0.0)
        slider.setValue (slider.snapValue (value + step, juce::Slider::notDragging), juce::sendNotificationSync);
}

// An empty list gives the value back. The strict comparison lets the earlier entry win a tie: with
// 0, 0.5 and 1, a value of 0.25 goes to 0.
float findNearestSnapPosition (const std::vector<SnapPosition>& positions, float value)
{
    float best = value;
    float bestDistance = 1e10f;
    for (const auto& p : positions)
    {
        const float distance = std::abs (p.position - value);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = p.position;
        }
    }
    return best;
}

double clampIntoRange (const ParameterRange& range, double plain)
{
    // The limits are sorted first because jlimit needs the lower one in front, and a range may run
    // from high to low.
    const double a = range.getMinValue(), b = range.getMaxValue();
    return juce::jlimit (std::min (a, b), std::max (a, b), plain);
}

bool isInsideRange (const ParameterRange& range, double plain)
{
    const double a = range.getMinValue(), b = range.getMaxValue();
    return plain >= std::min (a, b) && plain <= std::max (a, b);
}

juce::Component* findProcessorEditor (juce::Component& component)
{
    return component.findParentComponentOfClass<juce::AudioProcessorEditor>();
}

// A named value wins. Otherwise the normal text is parsed back, and if it misses the value by more
// than 0.00001 the precise text is used, so confirming it unedited does not bring in the rounding.
juce::String makePopupValueText (const ParameterRange& range, double plain)
{
    if (const auto* name = range.findValueName ((float) plain))
        return name->text;
    auto text = range.getText ((float) plain);
    if (std::abs ((double) range.getValueForText (text) - plain) > 0.00001)
        text = range.getTextPrecise ((float) plain);
    return text;
}

//==================================================================================================
kxKnob::kxKnob (const juce::String& name) : juce::Slider (name)
{
    setSize (600, 400);
    setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 80, 20);
    setRange (0.0, 1.0, 0.0);
    setTitle (name);

    valueLabel.setFont (getNormalFont());
    valueLabel.setBorderSize (juce::BorderSize<int> (0));
    valueLabel.setJustificationType (juce::Justification::centred);
    // Clicks fall through to the knob, which opens the popup editor for the label's text.
    valueLabel.setInterceptsMouseClicks (false, false);
    valueLabel.addListener (this);
    addAndMakeVisible (valueLabel);

    nameText = name;
}

kxKnob::~kxKnob() = default;

// Position 0 lies at -120 degrees, 0.5 straight up and 1 at +120 degrees.
float kxKnob::angleOf (float position) noexcept
{
    return position * 2.0f * twoThirdsPi - twoThirdsPi;
}

bool kxKnob::isEnabledWithParents() const
{
    return isEnabled(); // juce::Component::isEnabled already asks every parent
}

float kxKnob::getPosition() const
{
    return (float) ((getValue() - getMinimum()) / (getMaximum() - getMinimum()));
}

// Works in proportions and stops at the ends: from 0.95 a delta of 0.5 asks for 1.025, is limited
// to 1 and gives 0.05. The difference is returned, not the target, so that applyWheelStep can
// still scale it.
double kxKnob::wheelStep (double value, double wheelDelta)
{
    const double p = juce::jlimit (0.0, 1.0, valueToProportionOfLength (value) + 0.15 * wheelDelta);
    return proportionOfLengthToValue (p) - value;
}

void kxKnob::drawTick (juce::Graphics& g, juce::Point<float> c, float position, float r0, float r1, float width)
{
    const float angle = angleOf (position);
    g.drawLine ({ ringPoint (c, r0, angle), ringPoint (c, r1, angle) }, width);
}

void kxKnob::drawValueArc (juce::Graphics& g, juce::Point<float> c, float radius, bool enabled)
{
    // The arc may lie on either side of its origin, so the angles are sorted: origin 0.5 and
    // position 0.25 fill from -60 to 0 degrees.
    const float a0 = angleOf (arcOrigin), a1 = angleOf (getPosition());
    juce::Path arc;
    arc.addCentredArc (c.x, c.y, radius, radius, 0.0f, std::min (a0, a1), std::max (a0, a1), true);
    g.setColour (getComponentColour (this, enabled ? "selectionmain" : "selectiondisabled"));
    g.strokePath (arc, juce::PathStrokeType (2.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
}

void kxKnob::drawValueDot (juce::Graphics& g, juce::Point<float> c, float radius)
{
    const float diameter = isHovering ? 7.0f : 6.0f;
    const auto p = ringPoint (c, radius, angleOf (getPosition()));
    g.setColour (getComponentColour (this, "handle"));
    g.fillEllipse (p.x - diameter * 0.5f, p.y - diameter * 0.5f, diameter, diameter);
}

void kxKnob::paint (juce::Graphics& g)
{
    const bool enabled = isEnabledWithParents();
    const float alpha = enabled ? 1.0f : 0.5f;
    const auto textColour = getComponentColour (this, "textmain").withAlpha (alpha);
    // The label is a child and paints after this, so it already shows the new colour. An unchanged
    // colour triggers no repaint, so painting does not keep itself going.
    valueLabel.setColour (juce::Label::textColourId, textColour);

    const float width = (float) getWidth();
    const float top = nameText.isNotEmpty() ? 9.0f : 0.0f;
    const juce::Point<float> c { width / 2.0f, top + 20.0f };
    constexpr float radius = 13.5f;

    const auto ringColour = getComponentColour (this, "backgroundbottom");
    g.setColour (ringColour);
    juce::Path ring;
    ring.addCentredArc (c.x, c.y, radius, radius, 0.0f, -twoThirdsPi, twoThirdsPi, true);
    g.strokePath (ring, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    // Positions that are not finite or lie outside the scale are skipped, with 0.0001 of tolerance
    // for rounding at the ends. Kind 0 gets the longer, thicker tick. The value arc follows so
    // that it covers the inner ends of the ticks.
    for (const auto& s : snapPositions)
        if (s.kind != 2 && std::isfinite (s.position) && s.position >= -0.0001f && s.position <= 1.0001f)
            drawTick (g, c, s.position, 12.5f, s.kind == 0 ? 17.1f : 16.5f, s.kind == 0 ? 1.25f : 0.75f);

    drawValueArc (g, c, radius, enabled);

    g.setColour (textColour);
    g.setFont (getNormalFont());
    g.drawText (unitText, juce::Rectangle<float> (0.0f, top, width, 38.0f), juce::Justification::centred, false);
    if (nameText.isNotEmpty())
        g.drawText (nameText, juce::Rectangle<float> (0.0f, 0.0f, width, std::min ((float) getHeight(), 12.0f)),
                    juce::Justification::centred, false);

    if (enabled)
        drawValueDot (g, c, radius);
}

void kxKnob::layoutValueLabel()
{
    const int h = getHeight();
    // The label sits at the bottom edge; in a knob lower than 14 pixels it is centred and sticks
    // out evenly, at y = -2 for a height of 10.
    valueLabel.setBounds ((getWidth() - 38) / 2, h >= 14 ? h - 14 : (h - 14) / 2, 38, 14);
}

void kxKnob::resized()
{
    juce::Slider::resized();
    layoutValueLabel();
}

void kxKnob::mouseMove (const juce::MouseEvent&)
{
    if (! isHovering)
    {
        isHovering = true;
        repaint();
    }
}

void kxKnob::mouseEnter (const juce::MouseEvent& e)
{
    mouseMove (e);
}

void kxKnob::mouseExit (const juce::MouseEvent&)
{
    if (isHovering)
    {
        isHovering = false;
        repaint();
    }
}

// Does not call juce::Slider::mouseDown, so the slider's own dragging never starts; mouseDrag
// works only from the three fields set here.
void kxKnob::mouseDown (const juce::MouseEvent& e)
{
    lastMousePosition = e.getPosition();
    isDragging = true;
    dragValue = (float) getValue();
}

void kxKnob::drawRailAndTicks (juce::Graphics& g, juce::Point<float> c, float r)
{
    g.setColour (getComponentColour (this, "widgetrail", "backgroundbottom"));
    juce::Path ring;
    ring.addCentredArc (c.x, c.y, r, r, 0.0f, -twoThirdsPi, twoThirdsPi, true);
    g.strokePath (ring, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    for (const auto& s : snapPositions)
        if ((s.kind == 0 || s.kind == 1) && s.position >= 0.0f && s.position <= 1.0f)
            drawTick (g, c, s.position, r - 1.0f, s.kind == 0 ? r + 3.6f : r + 3.0f, s.kind == 0 ? 1.25f : 0.75f);
}

void kxKnob::drawUnitText (juce::Graphics& g, juce::Rectangle<int> area, float ringRadius) const
{
    // The rail's inner edge is 1 pixel inside the radius, and the text sits a little below the
    // centre, where the ring closes in: 4 pixels more on each side keep it off the rail.
    const int inside = std::max (1, (int) std::floor (2.0f * ringRadius - 10.0f));
    if (area.getWidth() > inside)
        area = area.withSizeKeepingCentre (inside, area.getHeight());
    g.drawFittedText (unitText, area, juce::Justification::centred, 1, 0.6f);
}

void kxKnob::openValueEditor (const juce::String& caption, const juce::String& valueText)
{
    auto* editor = findProcessorEditor (*this);
    if (editor == nullptr)
        return;
    showPopupValueEditor (caption, valueText, editor->getLocalArea (this, valueLabel.getBounds()), editor, this,
                          &valueLabel, this);
    // The popup covers the knob: the pointer has left it.
    isHovering = false;
    repaint();
}

// Returns the pixels moved since the last call, right and up counting as positive: from (10, 10)
// to (13, 8) is 5. It moves the reference point, so call it once per event.
int kxKnob::takeDragStep (const juce::MouseEvent& e)
{
    if (! isHovering)
    {
        isHovering = true;
        repaint();
    }
    const auto p = e.getPosition();
    const int d = (p.x - lastMousePosition.x) + (lastMousePosition.y - p.y);
    lastMousePosition = p;
    return d;
}

void kxKnob::mouseDrag (const juce::MouseEvent& e)
{
    if (! isEnabled() || ! isDragging)
        return;
    const int d = takeDragStep (e);
    if (d == 0)
        return;
    const bool fine = e.mods.isCommandDown();
    // The sum stays unsnapped in dragValue; adding to the snapped value instead would lose small
    // steps while Shift is held. 250 pixels cover the whole range, 2500 with the command key.
    dragValue += (float) d * (fine ? 0.0004f : 0.004f);
    setValue (snapValue (dragValue, fine ? velocityDrag : absoluteDrag), juce::sendNotification);
}

void kxKnob::mouseUp (const juce::MouseEvent&)
{
    isDragging = false;
}

void kxKnob::mouseDoubleClick (const juce::MouseEvent&)
{
    if (! isEnabled())
        return;
    auto* editor = findProcessorEditor (*this);
    if (editor == nullptr)
        return;
    // getBounds is relative to the parent, hence the conversion from there. Having found an editor
    // above the knob means that a parent exists.
    showPopupValueEditor (nameText + " " + unitText, valueLabel.getText(), editor->getLocalArea (getParentComponent(), getBounds()),
                          editor, nullptr, &valueLabel, this);
}

void kxKnob::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The enabled test comes first, so a disabled knob leaves the time stamp alone.
    if (! isEnabled() || ! acceptsWheelMove (*this, e, wheel, lastWheelEventTime))
        return;
    applyWheelStep (*this, getValue(), wheelStep (getValue(), wheel.deltaY), wheel, e.mods);
}

double kxKnob::snapValue (double attemptedValue, DragMode)
{
    return snapWhenShiftHeld (snapPositions, attemptedValue);
}

//==================================================================================================
kxKnobVT::kxKnobVT (const juce::String& name) : kxKnob (name)
{
    // Listening to itself is what carries user changes into sliderValueChanged and on to the
    // binding.
    addListener (this);
}

kxKnobVT::~kxKnobVT() = default;

void kxKnobVT::attachWithParamRange (juce::ValueTree newTree, juce::Identifier newPropertyId, const ParameterRange* newRange,
                                     juce::UndoManager* newUndoManager)
{
    // Has to come before updateFromProperty, which reads the range from the binding without
    // testing it for null.
    binding.attach (newTree, newPropertyId, newRange, newUndoManager);
    const auto* range = newRange;
    if (range == nullptr)
    {
        // Bound to nothing: input does nothing until a range arrives.
        snapPositions.clear();
        repaint();
        return;
    }
    unitText = range->getUnit (0.0f);
    updateFromProperty();
    nameText = getName() + ":";
    // The arc starts at plain 0 when the range contains it, the middle for a linear -12 to 12;
    // otherwise the origin keeps its earlier position.
    if (isInsideRange (*range, 0.0))
        arcOrigin = range->convertTo0to1 (0.0f);
    snapPositions = makeSnapPositions (*range);
    repaint();
}

// Ignored before a range is attached or for a value outside it. Attaching sets the origin again
// when the range contains 0, so call this afterwards.
void kxKnobVT::setArcOrigin (float plainValue)
{
    const auto* range = binding.range;
    if (range != nullptr && isInsideRange (*range, plainValue))
    {
        arcOrigin = range->convertTo0to1 (plainValue);
        repaint();
    }
}

// Needs an attached range. The slider is set without notification, since sliderValueChanged would
// otherwise write the value straight back. Differences up to 0.0001 are left alone as conversion
// rounding, but the label text is renewed each time.
void kxKnobVT::updateFromProperty()
{
    const auto* range = binding.range;
    const double v = binding.getPlainValue();
    if (range->hasValueDependentUnit())
    {
        unitText = range->getUnit ((float) v);
        repaint();
    }
    const double n = range->convertTo0to1 ((float) v);
    if (std::abs (getValue() - n) > 0.0001)
        setValue (n, juce::dontSendNotification);
    valueLabel.setText (range->getText ((float) v), juce::dontSendNotification);
}

void kxKnobVT::sliderValueChanged (juce::Slider* slider)
{
    if (slider != this || binding.range == nullptr)
        return;
    binding.write (binding.range->convertFrom0to1 ((float) getValue()));
}

void kxKnobVT::labelTextChanged (juce::Label* label)
{
    if (label != &valueLabel || binding.range == nullptr)
        return;
    const double v = binding.valueOfText (valueLabel.getText());
    binding.write (v);
    // Replaces the typed text with the range's own format; notifying here would call this method
    // again.
    valueLabel.setText (binding.range->getText ((float) v), juce::dontSendNotification);
}

void kxKnobVT::mouseDown (const juce::MouseEvent& e)
{
    // A reset press returns before the base class arms the drag, so moving the pointer afterwards
    // does not change the restored default.
    if (PropertyBinding::isResetPress (e) && binding.hasDefaultValue)
    {
        binding.resetToDefault();
        return;
    }
    if (binding.range == nullptr)
        return; // not attached: no drag starts
    kxKnob::mouseDown (e);
}

void kxKnobVT::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (binding.range != nullptr)
        kxKnob::mouseWheelMove (e, wheel);
}

void kxKnobVT::mouseDoubleClick (const juce::MouseEvent&)
{
    const auto* range = binding.range;
    if (! isEnabled() || range == nullptr)
        return;
    // The text is made from the bound value, not taken from the label, which may show it rounded.
    openValueEditor (nameText + " " + range->getUnit (0.0f), makePopupValueText (*range, binding.getPlainValue()));
}

juce::String kxKnobVT::getTextFromValue (double normalised)
{
    if (binding.range == nullptr)
        return juce::Slider::getTextFromValue (normalised);
    return binding.getTextWithUnit (normalised);
}

//==================================================================================================
void kxKnob2::paint (juce::Graphics& g)
{
    const bool enabled = isEnabledWithParents();
    const float alpha = enabled ? 1.0f : 0.5f;
    const auto textColour = getComponentColour (this, "textmain").withAlpha (alpha);
    valueLabel.setColour (juce::Label::textColourId, textColour);

    // D is the space for ring and ticks: a 46 x 60 knob gives D = 40, r = 16.5 and a centre at
    // (23, 20). The longest tick ends at r + 3.6, which is D / 2 + 0.1, so r has to change
    // together with the tick length.
    const float D = (float) std::min (getWidth(), getHeight()) - 6.0f;
    const float r = (D - 7.0f) / 2.0f;
    const juce::Point<float> c { (float) getWidth() / 2.0f, D / 2.0f };

    drawRailAndTicks (g, c, r);
    drawValueArc (g, c, r, enabled);

    if (D > 24.0f)
    {
        g.setColour (textColour);
        g.setFont (getNormalFont());
        const int x = (int) std::floor (c.x - D / 2.0f);
        const int w = (int) std::ceil (c.x - D / 2.0f + D) - x;
        const int ceilD = (int) std::ceil (D);
        // Taking 1 or 2 pixels off the height raises the centred text by half of that; the inner
        // min keeps the height from going negative.
        const int h = ceilD - std::min (ceilD, D > 36.0f ? 2 : 1);
        drawUnitText (g, juce::Rectangle<int> (x, 0, w, h), r);
    }

    if (enabled)
        drawValueDot (g, c, r);
}

void kxKnob2::resized()
{
    juce::Slider::resized();
    layoutValueLabel();
    // The same limit as D > 24 in paint, since D is the smaller side less 6: value label and unit
    // text appear and vanish together.
    valueLabel.setVisible (std::min (getWidth(), getHeight()) > 30);
}
} // namespace kesh
