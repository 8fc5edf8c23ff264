/*
 * Shows the mean and the spread of an envelope's curve on a rotary knob and shifts the curve by an
 * offset. refresh() recomputes the statistics from the controller's points and updates slider,
 * label and band; it runs on attaching, on inverting and from the controller's change callback.
 * Drag, wheel and reset go through commitOffset() into the controller instead of setting the
 * slider here, and typed text becomes a target mean. curveShown, set by refresh(), gates the
 * gestures as well as the band and the dot.
 */
#include "kesh/gui/EnvKnob.h"

#include "kesh/gui/LookNFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace kesh
{
namespace
{
// A third of a turn to each side of the top, so the scale sweeps 240 degrees.
constexpr float twoThirdsPi = juce::MathConstants<float>::twoPi / 3.0f;

juce::Point<float> ringPoint (juce::Point<float> c, float radius, float angle) noexcept
{
    // Angle 0 is the top and angles grow clockwise, as in juce::Path arcs: a quarter turn gives
    // the point radius pixels to the right of c.
    return { c.x + radius * std::sin (angle), c.y - radius * std::cos (angle) };
}
} // namespace

EnvKnob::EnvKnob (const juce::String& name) : kxKnob (name)
{
    valueLabel.setText (noValueText, juce::dontSendNotification);
}

EnvKnob::~EnvKnob()
{
    // The callback captures this knob; clearing it first keeps a late change from calling
    // refresh() during destruction.
    controller.onChange = nullptr;
}

void EnvKnob::attachToEnvelopeData (const DataTree& envelope, const ParameterRange* newRange)
{
    range = newRange;
    if (range != nullptr)
    {
        defaultValue = (float) clampIntoRange (*range, range->defaultValue);
        unitText = range->getUnit (0.0f);
    }
    repaint();
    controller.attachTo (envelope);
    // The explicit refresh() below brings the knob up to date whether or not attaching reported a
    // change.
    controller.onChange = [this] { refresh(); };
    refresh();
    snapPositions = range != nullptr ? makeSnapPositions (*range) : std::vector<SnapPosition>();
    repaint();
}

EnvKnob::CurveStatistics EnvKnob::computeStatistics()
{
    CurveStatistics result;
    controller.collectPoints (controller.splinePoints);
    const auto& points = controller.splinePoints;
    if (points.empty())
        return result;
    SplineStatistics stats;
    stats.skipNonPositive = controller.isVolumeEnvelope();
    const float first = (float) points.front().value;
    stats.sum = first;
    stats.min = first;
    stats.max = first;
    stats.count = 1;
    visitSegments (points, stats);
    // Example: a first point of 0 and visited values 0.5 and 1.0 give the sum 1.5 and the count 3;
    // leaving out the first point makes the count 2 and the mean 0.75. If nothing else was
    // counted, the count is 0 and the next line yields 0 instead of dividing by it.
    if (stats.skipNonPositive)
        --stats.count; // the first point's value stays in the sum
    result.mean = stats.count > 0 ? stats.sum / (float) stats.count : 0.0f;
    result.min = stats.min;
    result.max = std::max (stats.min, stats.max);
    result.valid = true;
    return result;
}

float EnvKnob::getDisplayValue()
{
    if (range == nullptr)
        return 0.0f;
    // Computed anew instead of taken from the slider, which refresh() lets differ from the mean by
    // up to 0.0001.
    const CurveStatistics stats = computeStatistics();
    return stats.valid ? range->convertFrom0to1 (stats.mean) : defaultValue;
}

void EnvKnob::refresh()
{
    const CurveStatistics stats = computeStatistics();
    curveShown = stats.valid;
    if (! stats.valid)
    {
        statsMin = statsMax = 0.0f;
        // Text being edited is left alone, here and further down, so that a refresh does not
        // overwrite what the user is typing.
        if (! valueLabel.isBeingEdited())
            valueLabel.setText (noValueText, juce::dontSendNotification);
        if (onValueChanged)
            onValueChanged();
        repaint();
        return;
    }
    const float display = range != nullptr ? range->convertFrom0to1 (stats.mean) : stats.mean;
    if (range != nullptr && range->hasValueDependentUnit())
    {
        unitText = range->getUnit (display);
        repaint();
    }
    // The slider only mirrors the curve, so it is set without notification and not for tiny
    // differences.
    if (std::abs (getValue() - (double) stats.mean) > 0.0001)
    {
        setValue (stats.mean, juce::dontSendNotification);
        lastMean = stats.mean;
    }
    if (range != nullptr && ! valueLabel.isBeingEdited())
        valueLabel.setText (range->getText (display), juce::dontSendNotification);
    statsMin = stats.min;
    statsMax = stats.max;
    if (onValueChanged)
        onValueChanged();
    repaint();
}

void EnvKnob::setInverted()
{
    inverted = true;
    if (controller.envelopeTree.getTree().isValid())
        refresh();
}

bool EnvKnob::acceptsGestures() const
{
    return isEnabledWithParents() && curveShown;
}

void EnvKnob::commitOffset (float offset)
{
    controller.setOffset (juce::jlimit (-1.0f, 1.0f, offset));
    controller.normalisePoints();
}

void EnvKnob::mouseDown (const juce::MouseEvent& e)
{
    if (! acceptsGestures())
        return;
    if (onPress)
        onPress();
    // Both stay fixed for the whole gesture: a target mean m needs the offset m - valueAtPress +
    // offsetAtPress.
    valueAtPress = (float) getValue();
    offsetAtPress = controller.getOffset();
    if (e.mods.isAltDown() || (e.mods.isRightButtonDown() && e.mods.isCommandDown()))
    {
        // With the default at 0.5, a mean of 0.3 and an offset of 0.1, the new offset is 0.3,
        // which is 0.2 more. The return below keeps a drag from starting.
        if (range != nullptr)
            commitOffset (range->convertTo0to1 (defaultValue) - valueAtPress + offsetAtPress);
        return;
    }
    kxKnob::mouseDown (e);
}

void EnvKnob::mouseDrag (const juce::MouseEvent& e)
{
    if (! acceptsGestures() || ! isDragging)
        return;
    int d = takeDragStep (e);
    if (d == 0)
        return;
    if (inverted)
        d = -d;
    const bool fine = e.mods.isCommandDown();
    dragValue += (float) d * (fine ? 0.0004f : 0.004f);
    const float snapped = (float) snapValue (dragValue, fine ? velocityDrag : absoluteDrag);
    // Measured from the press and not from the last step, so the mean recomputed during the drag
    // does not feed back into it: pressed at 0.4 with offset 0.1, a target of 0.6 gives the offset
    // 0.3.
    commitOffset (snapped - valueAtPress + offsetAtPress);
}

void EnvKnob::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! acceptsGestures())
        return;
    // Runs before the event is accepted or refused, so it also reports wheel events that change
    // nothing.
    if (onPress)
        onPress();
    if (! acceptsWheelMove (*this, e, wheel, lastWheelEventTime))
        return;
    double step = wheelStep (getValue(), wheel.deltaY);
    // The two reversals are independent: on an inverted knob a reversed wheel cancels them out.
    if (wheel.isReversed)
        step = -step;
    if (inverted)
        step = -step;
    if (e.mods.isCommandDown())
        step *= 0.05;
    if (step == 0.0)
        return;
    commitOffset (controller.getOffset() + (float) step);
}

void EnvKnob::mouseDoubleClick (const juce::MouseEvent&)
{
    if (! acceptsGestures() || range == nullptr)
        return;
    openValueEditor (getTitle() + " " + range->getUnit (0.0f), makePopupValueText (*range, getDisplayValue()));
}

void EnvKnob::labelTextChanged (juce::Label* label)
{
    if (label != &valueLabel || range == nullptr || ! curveShown)
        return;
    // Typed text is clamped into the range, shown again as the range writes it, and passed on as a
    // normalised mean.
    const float v = (float) clampIntoRange (*range, range->getValueForText (valueLabel.getText()));
    valueLabel.setText (range->getText (v), juce::dontSendNotification);
    controller.setAverageTarget (range->convertTo0to1 (v));
}

juce::String EnvKnob::getTextFromValue (double normalised)
{
    if (! curveShown)
        return noValueText;
    if (range == nullptr)
        return juce::Slider::getTextFromValue (normalised);
    return range->getTextWithUnit (range->convertFrom0to1 ((float) normalised), 0);
}

void EnvKnob::paint (juce::Graphics& g)
{
    // A knob of 40 by 40 pixels gets D = 34, r = 13.5 and the centre (20, 18).
    const float D = (float) std::min (getWidth(), getHeight()) - 6.0f;
    const float r = (D - 7.0f) / 2.0f;
    const juce::Point<float> c { (float) getWidth() / 2.0f, D / 2.0f + 1.0f };
    const float squareLeft = (float) getWidth() / 2.0f - D / 2.0f;
    float a0 = -twoThirdsPi, a1 = twoThirdsPi;
    if (inverted)
        std::swap (a0, a1);

    if (arcColour.getAlpha() == 0)
        arcColour = getColour ("selectionmain");
    const juce::Colour textColour = getColour ("textmain");
    // The label is touched only when the colour differs; repainting it in every paint would keep
    // asking for the next one.
    if (valueLabel.findColour (juce::Label::textColourId) != textColour)
    {
        valueLabel.setColour (juce::Label::textColourId, textColour);
        valueLabel.repaint();
    }
    const bool enabled = isEnabledWithParents();
    const float textAlpha = enabled ? 1.0f : 0.5f;

    float amin = a0 + (a1 - a0) * statsMin, amax = a0 + (a1 - a0) * statsMax;
    // On an inverted knob the higher value has the smaller angle, but the arcs below need amin to
    // be the smaller one.
    if (amin > amax)
        std::swap (amin, amax);
    const float av = a0 + (a1 - a0) * getPosition();

    drawRailAndTicks (g, c, r);

    if (enabled && curveShown)
    {
        g.setColour (arcColour);
        // This is 4 pixels along the ring, as an angle. The band stops that far on either side of
        // the mean and leaves room for the dot.
        const float gap = 4.0f / r;
        juce::Path band;
        auto dot = [&] (float angle, float diameter) {
            const auto p = ringPoint (c, r, angle);
            g.fillEllipse (p.x - diameter * 0.5f, p.y - diameter * 0.5f, diameter, diameter);
        };
        // Each side is drawn only when it is longer than the gap, so a flat curve shows the dot
        // alone.
        if (av - gap > amin)
        {
            dot (amin, 2.2f);
            band.addCentredArc (c.x, c.y, r, r, 0.0f, amin, av - gap, true);
        }
        if (av + gap < amax)
        {
            dot (amax, 2.2f);
            band.addCentredArc (c.x, c.y, r, r, 0.0f, av + gap, amax, true);
        }
        g.strokePath (band, juce::PathStrokeType (2.2f));
    }

    // D above 24 means a shorter side above 30 pixels, the same limit at which resized() shows the
    // value label.
    if (D > 24.0f)
    {
        g.setColour (textColour.withMultipliedAlpha (textAlpha));
        g.setFont (getNormalFont());
        const auto area = juce::Rectangle<float> (squareLeft, 1.0f, D, D).getSmallestIntegerContainer();
        drawUnitText (g, area.withTrimmedBottom (D > 36.0f ? 2 : 1), r);
    }

    if (enabled && curveShown)
    {
        const auto p = ringPoint (c, r, av);
        g.setColour (arcColour);
        g.fillEllipse (p.x - 2.5f, p.y - 2.5f, 5.0f, 5.0f);
        if (isHovering)
        {
            g.setColour (arcColour.withAlpha ((juce::uint8) std::min (255, juce::roundToInt (arcColour.getAlpha() / 3.0f))));
            g.fillEllipse (p.x - 4.0f, p.y - 4.0f, 8.0f, 8.0f);
        }
    }
}

void EnvKnob::resized()
{
    juce::Slider::resized();
    layoutValueLabel();
    valueLabel.setVisible (std::min (getWidth(), getHeight()) > 30);
}
} // namespace kesh
