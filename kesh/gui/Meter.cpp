/*
 * Draws a level bar with a decaying peak marker, and lets a slider over that meter edit a
 * threshold. setRange() and resized() build the axis that setLevel(), paint() and the slider's
 * conversions read, so a meter needs its range and a non-zero height first. The slider itself
 * works in positions 0..1: user input passes through setValue() and writeProperty() into the bound
 * property, and changes of the property come back through valueChanged() without being written
 * again.
 */
#include "kesh/gui/Meter.h"

#include "kesh/gui/ColorScheme.h"

#include <cmath>

namespace kesh
{
Meter::Meter()
{
    resized();
    dropBackgroundCache();
    repaint();
}

Meter::~Meter() = default;

double Meter::now() const
{
    return clock ? clock() : juce::Time::getMillisecondCounterHiRes() * 0.001;
}

void Meter::setClock (Clock newClock) { clock = std::move (newClock); }

void Meter::resized()
{
    // Without a height the axis keeps what it had. The constructor's own call ends here, since a
    // new component has no size yet.
    if (getHeight() == 0)
        return;
    const float t = topValue, b = bottomValue;
    const float w = (float) getWidth(), h = (float) getHeight();
    // valueStart is the smaller value in both branches, because setLevel() limits against it; the
    // pixel ends carry the direction instead. With top 0, bottom -60 and height 120, -60 lies at
    // pixel 120 and 0 at pixel 0. With top 0 and bottom 20, 0 lies at pixel 0 and 20 at pixel 120.
    if (b < t)
    {
        axis.valueStart = b;
        axis.valueEnd = t;
        axis.pixelStart = horizontal ? 0.0f : h;
        axis.pixelEnd = horizontal ? w : 0.0f;
    }
    else
    {
        axis.valueStart = t;
        // Equal ends are spread by 0.01, since MeterSliderVT::valueChanged() divides by the span.
        axis.valueEnd = b == t ? (double) t + 0.01 : (double) b;
        axis.pixelStart = horizontal ? w : 0.0f;
        axis.pixelEnd = horizontal ? 0.0f : h;
    }
    axis.updateScale();
}

void Meter::setRange (float top, float bottom, float newFallRate, float rest)
{
    topValue = top;
    bottomValue = bottom;
    fallRate = newFallRate;
    restValue = rest;
    level = rest;
    // Comes after the fields are stored, because it reads topValue and bottomValue. At zero height
    // the axis takes the new range at the next resize.
    resized();
    dropBackgroundCache();
    repaint();
}

void Meter::setLabelText (const juce::String& text)
{
    labelText = text;
    dropBackgroundCache();
}

void Meter::addScaleMark (float value, const juce::String& label, float length) { scaleMarks.push_back ({ value, label, length }); }

void Meter::setHorizontal()
{
    // Set this before the layout: the axis gets its pixel ends in resized(), which is not called
    // from here.
    horizontal = true;
    repaint();
}

void Meter::setLevel (float value)
{
    const double d = (double) value;
    const double limited = d >= axis.valueStart ? juce::jmin (d, axis.valueEnd) : axis.valueStart; // NaN: the lower end
    const float v = (float) limited;
    if (v != level)
    {
        level = v;
        repaint();
    }
    // Distance from rest decides, so the marker works for bars growing either way: with rest -60
    // and the peak at -20, a level of -10 catches it (50 > 40). An equal level does not restart
    // the hold.
    if (std::abs (v - restValue) > std::abs (peak - restValue))
    {
        peak = v;
        heldPeak = v;
        peakTime = now();
        repaint();
    }
}

void Meter::updateDecay()
{
    const double elapsed = now() - peakTime;
    if (! (elapsed > (double) holdTime))
        return;
    // The fall is computed from heldPeak and the whole time since the catch, not from the last
    // drawn peak, so the speed does not depend on how often this is called. Held at -10 with rest
    // -60, hold 0.5 s and rate 120, the marker is at -40 after 0.75 s.
    const float fall = (float) (elapsed - (double) holdTime) * fallRate;
    const float next = heldPeak > restValue ? juce::jmax (heldPeak - fall, restValue) : juce::jmin (heldPeak + fall, restValue);
    if (next != peak)
    {
        peak = next;
        repaint();
    }
}

void Meter::paint (juce::Graphics& g)
{
    paintBackground (g);
    const float across = horizontal ? (float) getHeight() : (float) getWidth();
    const float r = axis.valueToPixel (restValue), l = axis.valueToPixel (level), k = axis.valueToPixel (peak);
    // The level may lie on either side of rest, so the rectangle starts at the smaller pixel: rest
    // at 120 and level at 30 give a start of 30 and a length of 90.
    const float low = juce::jmin (r, l), length = std::abs (r - l);

    g.setColour (barColour.withAlpha ((juce::uint8) 153));
    if (horizontal)
        g.fillRect (juce::Rectangle<float> (low, 0.0f, length, across));
    else
        g.fillRect (juce::Rectangle<float> (0.0f, low, across, length));

    g.setColour (barColour);
    if (horizontal)
        g.drawLine (k, 0.0f, k, across, 1.7f);
    else
        g.drawLine (0.0f, k, across, k, 1.7f);
}

void Meter::paintGrid (juce::Graphics& g)
{
    for (const auto& mark : scaleMarks)
        drawGridLine (g, axis, mark.value, mark.label, mark.length, horizontal ? meterTickBottom : meterTickRight, gridColour);
    if (labelText.isNotEmpty())
    {
        const float w = (float) getWidth(), h = (float) getHeight();
        // The caption box shrinks with a small meter: it starts at x 30 in a width of 50, but at 0
        // with width 12 in a width of 12.
        if (horizontal)
            addGridLabel ({ { w - juce::jmin (w, 20.0f), 0.0f, juce::jmin (w, 20.0f), juce::jmin (h, 9.0f) }, labelText,
                            juce::Justification::right, gridColour });
        else
            addGridLabel ({ { 0.0f, 0.0f, w, juce::jmin (h, 9.0f) }, labelText, juce::Justification::centred, gridColour });
    }
}

//==================================================================================================
void MeterVT::valueChanged (juce::Value& value)
{
    // Compared by source, since the Value handed to a listener need not be the member object. The
    // class does not register itself on levelValue; whoever connects the value must add the
    // listener.
    if (value.refersToSameSourceAs (levelValue))
        setLevel ((float) (double) value.getValue());
}

//==================================================================================================
MeterSliderVT::MeterSliderVT()
    : juce::Slider (juce::Slider::LinearBarVertical, juce::Slider::NoTextBox)
{
    setTextBoxStyle (juce::Slider::NoTextBox, false, 80, 20);
    setRange (0.0, 1.0, 0.0);
    setOpaque (false);
    meter = std::make_unique<MeterVT>();
    // Mouse events pass through the meter to the slider around it.
    meter->setInterceptsMouseClicks (false, false);
    addAndMakeVisible (*meter);
    onValueChange = [this] { writeProperty(); };
}

MeterSliderVT::~MeterSliderVT()
{
    propertyValue.removeListener (this);
    meter.reset();
}

void MeterSliderVT::setHorizontal()
{
    horizontal = true;
    setSliderStyle (juce::Slider::LinearBar);
    meter->setHorizontal();
}

void MeterSliderVT::attachToProperty (const juce::ValueTree& newTree, const juce::Identifier& id, juce::UndoManager* um)
{
    tree = newTree;
    propertyId = id;
    undoManager = um;
    propertyValue.referTo (tree.getPropertyAsValue (id, um));
    propertyValue.addListener (this);
    // Registering a listener reports nothing by itself, so the current value is fetched here. The
    // conversion uses the meter's axis as it stands; set its range and bounds before attaching.
    valueChanged (propertyValue);
}

void MeterSliderVT::writeProperty()
{
    if (! tree.isValid())
        return;
    const auto& a = meter->axis;
    // Maps the position to the meter's units: on an axis of -60..0, 0.75 becomes -15.
    propertyValue.setValue (a.valueStart + (a.valueEnd - a.valueStart) * getValue());
}

void MeterSliderVT::valueChanged (juce::Value&)
{
    const float v = (float) (double) propertyValue.getValue();
    const auto& a = meter->axis;
    // The inverse of writeProperty(). No notification is sent, so a property beyond the axis keeps
    // its value: 6 on -60..0 gives 1.1, the slider stops at 1, and the property stays 6.
    setValue ((double) (float) (((double) v - a.valueStart) / (a.valueEnd - a.valueStart)), juce::dontSendNotification);
    // The line is drawn from the property, which can change while the limited slider value does
    // not.
    repaint();
}

void MeterSliderVT::resized()
{
    juce::Slider::resized();
    const int i = (int) inset;
    if (horizontal)
        meter->setBounds (1, i, juce::jmax (0, getWidth() - 2), juce::jmax (0, getHeight() - 2 * i));
    else
        meter->setBounds (i, 1, juce::jmax (0, getWidth() - 2 * i), juce::jmax (0, getHeight() - 2));
}

void MeterSliderVT::paintOverChildren (juce::Graphics& g)
{
    if (! isEnabled())
        return;
    const float v = (float) (double) propertyValue.getValue();
    const float extent = (float) (horizontal ? getWidth() : getHeight());
    // A value of any state: one beyond the meter is drawn at its end, one that is not a number
    // not at all.
    float p = meter->axis.valueToPixel (v) + (float) (horizontal ? meter->getX() : meter->getY());
    if (std::isnan (p))
        return;
    p = juce::jlimit (0.0f, extent, p);
    g.setColour (getComponentColour (this, ColorSchemeIds::handle.toString()));
    if (horizontal)
        g.drawLine (p, 0.0f, p, (float) getHeight(), 1.5f);
    else
        g.drawLine (0.0f, p, (float) getWidth(), p, 1.5f);
}

void MeterSliderVT::mouseDown (const juce::MouseEvent& e)
{
    lastDragPosition = e.getPosition();
    dragActive = true;
    // The base class is not called, so a click alone does not move the threshold; dragging goes on
    // from the current position.
    grabValue = (float) getValue();
}

void MeterSliderVT::mouseDrag (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;
    const auto pos = e.getPosition();
    // Right and up both raise the value, whichever way the meter lies.
    const int delta = (pos.x - lastDragPosition.x) - (pos.y - lastDragPosition.y);
    lastDragPosition = pos;
    if (delta == 0)
        return;
    const float length = (float) (horizontal ? getWidth() : getHeight());
    const float factor = e.mods.isCtrlDown() || e.mods.isCommandDown() ? 0.1f : 1.0f;
    // Moving 10 pixels up on a height of 200 adds 0.05, or 0.005 with Ctrl or Command. Adding step
    // by step lets the key change during a drag without a jump. grabValue is not limited, so after
    // overshooting an end the mouse must come back as far before the line moves.
    grabValue = (float) grabValue + (float) delta / length * factor;
    if (dragActive)
        setValue (grabValue, juce::sendNotificationAsync);
}

void MeterSliderVT::mouseUp (const juce::MouseEvent&) { dragActive = false; }

void MeterSliderVT::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! isEnabled())
        return;
    // One wheel event can be delivered twice; the time stamp lets it count once.
    if (e.eventTime == lastWheelEventTime)
        return;
    lastWheelEventTime = e.eventTime;
    const bool alongHorizontal = std::abs (wheel.deltaX) > std::abs (wheel.deltaY);
    // Only the wheel direction along the meter counts; equal deltas count as vertical.
    if (alongHorizontal != horizontal)
        return;
    if (ViewportWheelTimer::isScrollingAbove (*this))
        return;
    if (e.mods.isAnyMouseButtonDown())
        return;
    const double a = getValue();
    const double w = horizontal ? -wheel.deltaX : wheel.deltaY;
    // A vertical delta of 0.2 moves the line by 0.03 of the range, or by 0.0015 with Ctrl or
    // Command. Limiting the target first keeps the step from passing an end.
    const double proportion = juce::jlimit (0.0, 1.0, valueToProportionOfLength (a) + w * 0.15);
    const double target = proportionOfLengthToValue (proportion);
    double step = wheel.isReversed ? a - target : target - a;
    if (e.mods.isCtrlDown() || e.mods.isCommandDown())
        step *= 0.05;
    if (step != 0.0)
        setValue (a + step, juce::sendNotificationSync);
}
} // namespace kesh
