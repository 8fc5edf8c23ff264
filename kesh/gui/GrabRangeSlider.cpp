/*
 * Turns mouse and wheel input into new ends of a range, using its own hit zones. updateGeometry
 * derives those zones from the current size and values, and painting, pressing and dragging each
 * call it first because a value change makes the rectangles stale. A press picks activeZone, drags
 * move the values by the distance since the last event, and the release clears the zone. Mouse
 * edits notify asynchronously, while the wheel notifies synchronously so that listeners run while
 * activeZone still reads wheelStep.
 */
#include "kesh/gui/GrabRangeSlider.h"

#include "kesh/gui/Knob.h"
#include "kesh/gui/LookNFeel.h"

#include <cmath>

namespace kesh
{
GrabRangeSlider::GrabRangeSlider (const juce::String& name) : juce::Slider (name)
{
    setSliderStyle (juce::Slider::TwoValueHorizontal);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 80, 20);
    setTitle (name);
    setSize (600, 400);
    // The interval of 0 makes the values continuous. The geometry, paging and drag code assume 0
    // to 1 and do not read the range back.
    setRange (0.0, 1.0, 0.0);
    setMinAndMaxValues (0.25, 0.75, juce::dontSendNotification);
}

void GrabRangeSlider::setColours (juce::Colour rail, juce::Colour handle, juce::Colour highlight)
{
    railColour = rail;
    handleColour = handle;
    highlightColour = highlight;
    repaint();
}

bool GrabRangeSlider::updateGeometry()
{
    const float W = (float) getWidth();
    const float T = handleThickness = (float) getHeight();
    const float a = 0.8f * T;
    // The track is what remains after one handle width and two thicknesses. At 300 by 20 a handle
    // is 16 wide and the track is 300 - 40 - 16 = 244.
    trackLength = W - 2.0f * T - a;
    if (! (trackLength > 0.0f))
    {
        // No room for a track: no zones, nothing to divide by.
        valuePerPixel = 0.0f;
        pageDownArea = minHandleArea = barArea = maxHandleArea = pageUpArea = {};
        return false;
    }
    valuePerPixel = (1.0f - minimumSpan) / trackLength;
    const float lo = (float) getMinValue(), hi = (float) getMaxValue();
    const float xMin = lo / valuePerPixel;
    // The extra 2T keeps the handles apart at the smallest span: the bar is then still 2T - a =
    // 1.2T wide. At a maximum of 1 the handle ends exactly at the right edge, 244 + 40 + 16 = 300.
    const float xMax = (hi - minimumSpan) / valuePerPixel + 2.0f * T;
    minHandleArea = { xMin, 0.0f, a, T };
    maxHandleArea = { xMax, 0.0f, a, T };
    barArea = { xMin + a, 0.0f, xMax - xMin - a, T };
    pageDownArea = { 0.0f, 0.0f, xMin, T };
    pageUpArea = { xMax + a, 0.0f, W - xMax - a, T };
    return true;
}

void GrabRangeSlider::paint (juce::Graphics& g)
{
    if (! updateGeometry())
        return;
    const float H = (float) getHeight(), T = handleThickness, a = 0.8f * T;
    g.setColour (railColour);
    // Shrinking every side by this amount leaves a centred rail 1.1 thick, whatever the height.
    g.fillRoundedRectangle (getLocalBounds().toFloat().reduced ((H - 1.1f) / 2.0f), 0.55f);

    const float r = (T - 3.0f) / 2.0f;
    const float xMin = minHandleArea.getX(), xMax = maxHandleArea.getX();
    juce::Path minPath, maxPath;
    addRoundedRectangle (minPath, xMin + 0.75f, 1.25f, a - 1.125f, T - 3.0f, r, r, true, false, true, false);
    g.setColour (activeZone == minHandle ? highlightColour : handleColour);
    g.fillPath (minPath);

    g.setColour (activeZone == bar ? highlightColour : handleColour);
    g.fillRect (juce::Rectangle<float> (xMin + a + 0.375f, 2.25f, xMax - xMin - a - 0.75f, T - 5.0f));

    addRoundedRectangle (maxPath, xMax + 0.375f, 1.25f, a - 1.125f, T - 3.0f, r, r, false, true, false, true);
    g.setColour (activeZone == maxHandle ? highlightColour : handleColour);
    g.fillPath (maxPath);
}

void GrabRangeSlider::mouseDown (const juce::MouseEvent& e)
{
    activeZone = none;
    lastMousePosition = e.getPosition();
    if (! updateGeometry())
        return;
    const auto p = e.position;
    const float lo = (float) getMinValue(), hi = (float) getMaxValue(), span = hi - lo;
    if (minHandleArea.contains (p))
        activeZone = minHandle;
    else if (maxHandleArea.contains (p))
        activeZone = maxHandle;
    else if (barArea.contains (p))
        activeZone = bar;
    else if (pageDownArea.contains (p))
    {
        activeZone = pageDown;
        // Limiting the new minimum before adding the span keeps the span at the end of the range.
        // For 0.5 to 0.7 the page is 0.16, giving 0.34 to 0.54.
        const float newMin = std::max (0.0f, lo - 0.8f * span);
        setMinAndMaxValues (newMin, newMin + span, juce::sendNotificationAsync);
    }
    else if (pageUpArea.contains (p))
    {
        activeZone = pageUp;
        const float newMax = std::min (1.0f, hi + 0.8f * span);
        setMinAndMaxValues (newMax - span, newMax, juce::sendNotificationAsync);
    }
    repaint();
}

void GrabRangeSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (! isEnabled() || ! updateGeometry())
        return;
    const int d = e.getPosition().x - lastMousePosition.x;
    if (d == 0)
        return;
    // Holding the command modifier moves at a tenth of the speed. As each event adds only its own
    // distance, pressing it during a drag causes no jump.
    const float delta = (float) d * valuePerPixel * (e.mods.isCommandDown() ? 0.1f : 1.0f);
    const float lo = (float) getMinValue(), hi = (float) getMaxValue();
    switch (activeZone)
    {
        case minHandle:
            // The final false stops JUCE from pushing the other end along, so the handle halts
            // minimumSpan short of it.
            setMinValue (juce::jlimit (0.0f, hi - minimumSpan, lo + delta), juce::sendNotificationAsync, false);
            break;
        case maxHandle:
        {
            const float c = hi + delta;
            setMaxValue (c > 1.0f ? 1.0f : std::max (c, lo + minimumSpan), juce::sendNotificationAsync, false);
            break;
        }
        case bar:
        {
            const float span = hi - lo;
            // At either limit the range is placed against the end with its span intact: 0.2 to 0.5
            // dragged by -0.3 becomes 0 to 0.3.
            if (lo + delta < 0.0f)
                setMinAndMaxValues (0.0, span, juce::sendNotificationAsync);
            else if (hi + delta > 1.0f)
                setMinAndMaxValues (1.0 - span, 1.0, juce::sendNotificationAsync);
            else
                setMinAndMaxValues (lo + delta, hi + delta, juce::sendNotificationAsync);
            break;
        }
        default:
            break;
    }
    // Updated even when the values were limited, so reversing direction past an end moves the
    // range at once.
    lastMousePosition = e.getPosition();
}

void GrabRangeSlider::mouseUp (const juce::MouseEvent&)
{
    if (activeZone != none)
    {
        activeZone = none;
        repaint();
    }
}

void GrabRangeSlider::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! takeWheelEvent (e, lastWheelEventTime))
        return;
    if (getMaximum() <= getMinimum() || e.mods.isAnyMouseButtonDown())
        return;
    // The axis with the larger movement wins, and horizontal movement counts with its sign
    // reversed.
    const float w = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? -wheel.deltaX : wheel.deltaY;
    const double d = 0.15 * w;
    const double lo = getMinValue(), hi = getMaxValue();
    double pMin = valueToProportionOfLength (lo) + d, pMax = valueToProportionOfLength (hi) + d;
    if (pMin < 0.0)
    {
        pMax -= pMin;
        pMin = 0.0;
    }
    // Takes the overshoot off the shared step. For 0.7 to 0.95 and a wheel delta of 1, the ends
    // would reach 0.85 and 1.1; pMin drops to 0.75, so both move by 0.05.
    if (pMax > 1.0)
        pMin -= pMax - 1.0;
    double step = proportionOfLengthToValue (pMin) - lo;
    const double interval = getInterval();
    // A movement smaller than the slider's interval is raised to one whole interval, so that
    // snapping does not swallow it.
    if (std::abs (step) < interval)
        step = step < 0.0 ? -interval : interval;
    if (step == 0.0)
        return;
    const int previous = activeZone;
    activeZone = wheelStep;
    // The leading end moves first. Moving 0.4 to 0.5 up by 0.15 with the minimum first would stop
    // it at the old maximum of 0.5 instead of 0.55.
    if (step > 0.0)
    {
        setMaxValue (snapValue (hi + step, notDragging), juce::sendNotificationSync, false);
        setMinValue (snapValue (lo + step, notDragging), juce::sendNotificationSync, false);
    }
    else
    {
        setMinValue (snapValue (lo + step, notDragging), juce::sendNotificationSync, false);
        setMaxValue (snapValue (hi + step, notDragging), juce::sendNotificationSync, false);
    }
    activeZone = previous;
}
} // namespace kesh
