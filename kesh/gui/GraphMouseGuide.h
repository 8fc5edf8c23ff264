#pragma once

// Pointer feedback on a graph display: a mouse guide shows where the pointer is along one axis
// with a read-out marker (the time along the top edge, or the value along the left edge); the
// selection frame draws a dashed rectangle around the selected points with a body that moves
// them and eight grips that stretch them. Both work in the display's values (x time, y value).
//
// A guide never moves its marker by itself: it records a change as pending and the display's
// owner applies it when it refreshes its guides (refresh, then applyToMarker).
//
// Message thread only.

#include "kesh/gui/GraphDisplay.h"
#include "kesh/gui/GraphDragHandle.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

namespace kesh
{
class PluginComponent;

class GraphDisplayMouseGuide : public juce::MouseListener
{
public:
    /** axis is the display's axis that the guide follows: the value axis when followsValue,
        else the time axis. The guide listens to the display and all its children. */
    GraphDisplayMouseGuide (GraphDisplay& display, DisplayAxis& axis, bool followsValue);
    ~GraphDisplayMouseGuide() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;

    /** Takes the values of a pixel (through the marker's axes); pending when they changed. */
    void setPixelPosition (juce::Point<float> pixel);
    /** Places the guide again at the pixel of its value after an axis change; always pending. */
    void refresh();
    /** Shows the marker at the guide's value (hidden while the pointer is outside). */
    void applyToMarker();

    bool pending = false;
    bool mouseInside = false;
    /** While false the marker stays hidden (an axis without a scale has nothing to read out). */
    bool enabled = true;
    juce::Point<double> guideValue { -1.0, -1.0 };
    DisplayAxisLinear crossAxis;
    juce::Component::SafePointer<GraphDisplay> display;
    std::unique_ptr<GraphDragHandle> marker;

private:
    juce::Point<float> applyFixed (juce::Point<float> pixel) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphDisplayMouseGuide)
};

class SelectionRectHandler : public GraphHandleListener
{
public:
    explicit SelectionRectHandler (GraphDisplay* display);
    ~SelectionRectHandler() override;

    /** Shows the frame around a rectangle of values; an empty one, or hideHandles, hides the
        body and the grips. A selection of one time shows only the top- and bottom-centre
        grips, one of one value only the left- and right-middle ones. */
    void setSelectionRect (juce::Rectangle<double> rect, bool hideHandles);
    /** The dashed frame; the owner calls it from its painting. */
    void paint (juce::Graphics& g);
    /** Puts body and grips on top of the display's children again, visibility unchanged. */
    void bringToFront();

    void handlePressed (GraphDragHandle*, int x, int y) override;
    void handleMoved (GraphDragHandle*, const juce::Point<double>& newValue) override;
    void handleDoubleClicked (GraphDragHandle*, const juce::MouseEvent&) override;
    void handlePopupMenu (GraphDragHandle*, const juce::MouseEvent&) override;
    void handleMouseEnter (GraphDragHandle*, const juce::MouseEvent&) override;
    void handleMouseExit (GraphDragHandle*, const juce::MouseEvent&) override;
    void handleMouseMove (GraphDragHandle*, const juce::MouseEvent&) override;
    void handleMouseWheel (GraphDragHandle*, const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    /** The owner's hooks, all four installed before events arrive. */
    std::function<juce::Rectangle<double>()> getSelectionBounds;
    std::function<void (const juce::AffineTransform& pixelTransform, juce::Point<double> valueDelta,
                        juce::Point<float> lastDragDelta)> moveSelection;
    std::function<void (juce::Component* clicked, juce::Rectangle<int> area, const juce::MouseEvent&)> showContextMenu;
    std::function<void (juce::Component* handle, const juce::MouseEvent&, const juce::MouseWheelDetails&)> selectionWheel;

    juce::Rectangle<double> frameRect;
    juce::Rectangle<double> rectAtPress;
    std::unique_ptr<GraphDragHandle> body;
    std::array<std::unique_ptr<GraphDragHandle>, 8> grips;
    GraphDisplay* display = nullptr;
    PluginComponent* owner = nullptr;

    /** Grip i's point on a pixel rectangle: top-left, top-centre, top-right, right-middle,
        bottom-right, bottom-centre, bottom-left, left-middle. */
    static juce::Point<float> gripPoint (juce::Rectangle<float> r, int index);

private:
    int gripIndex (const GraphDragHandle* handle) const;
    juce::Colour handleColour() const;
    juce::Point<float> toPixels (juce::Point<double> value) const;
    juce::Point<double> toValues (juce::Point<float> pixel) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SelectionRectHandler)
};
} // namespace kesh
