#pragma once

// A horizontal two-value slider shaped like a scroll bar: a rail, a handle at each end of the
// selected range and a grab bar between them. Dragging a handle moves one end, dragging the bar
// moves the whole range, a click on the rail beside the range pages it by 0.8 of its span, and
// the wheel shifts it. Both values lie in 0..1 at least minimumSpan apart. activeZone tells the
// owner's value-change handler which part moved the values. A slider narrower than 2.8 times its
// height has no track: it draws nothing and ignores drags.
//
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

namespace kesh
{
class GrabRangeSlider : public juce::Slider
{
public:
    enum Zone
    {
        none = 0,
        minHandle = 1,
        maxHandle = 2,
        bar = 3,
        pageDown = 4,
        pageUp = 5,
        wheelStep = 6
    };

    explicit GrabRangeSlider (const juce::String& name);

    void setColours (juce::Colour rail, juce::Colour handle, juce::Colour highlight);
    /** Computes the zones and the track from the size and the values; false without a track. */
    bool updateGeometry();

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    juce::Colour railColour { 0xffc8c8c8 };
    juce::Colour handleColour { 0xff404040 };
    juce::Colour highlightColour { 0xffc86400 };
    juce::Rectangle<float> pageDownArea, minHandleArea, barArea, maxHandleArea, pageUpArea;
    float trackLength = 0.0f;
    float valuePerPixel = 0.0f;
    float minimumSpan = 0.1f;
    float handleThickness = 0.0f;
    int activeZone = none;
    juce::Point<int> lastMousePosition;
    juce::int64 lastWheelEventTime = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GrabRangeSlider)
};
} // namespace kesh
