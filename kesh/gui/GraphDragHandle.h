#pragma once

// Draggable handles that lie on a graph display: one value position (x value, y value) placed
// through the display's two axes, bounds and painting by one of eighteen styles, and mouse
// gestures turned into move requests for a listener (or three callbacks that take precedence
// over it). A handle never changes a model itself; without listener and callback it moves only
// its own value position.
//
// Gestures: Ctrl/Cmd makes a drag fine (1/20 of the mouse movement); with axisLockEnabled, Shift
// locks a drag to its dominant axis once it moved more than 2 px; Alt, or Ctrl/Cmd with the right
// button, resets to defaultPosition when the handle has one; a right click raises the popup
// notification at release unless the mouse moved (or at press with popupOnPress).
//
// Message thread only.

#include "kesh/gui/GraphDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kesh
{
class GraphDragHandle;
class ParameterRange;

/** Notifications of a graph handle; every one is empty by default. */
class GraphHandleListener
{
public:
    virtual ~GraphHandleListener() = default;
    /** Pressed; x, y is the press position in the handle's parent. */
    virtual void handlePressed (GraphDragHandle*, int /*x*/, int /*y*/) {}
    /** The handle asks to move to a new value position (a drag step or the reset gesture). */
    virtual void handleMoved (GraphDragHandle*, const juce::Point<double>& /*newValue*/) {}
    virtual void handleReleased (GraphDragHandle*, const juce::MouseEvent&) {}
    virtual void handleDoubleClicked (GraphDragHandle*, const juce::MouseEvent&) {}
    /** Right click on the handle. */
    virtual void handlePopupMenu (GraphDragHandle*, const juce::MouseEvent&) {}
    /** During drags, with the handle's raw pixel position; true when the display scrolled. */
    virtual bool handleAutoScroll (GraphDragHandle*, int /*x*/, int /*y*/, int /*border*/, int /*speed*/) { return false; }
    virtual void handleMouseEnter (GraphDragHandle*, const juce::MouseEvent&) {}
    virtual void handleMouseExit (GraphDragHandle*, const juce::MouseEvent&) {}
    virtual void handleMouseMove (GraphDragHandle*, const juce::MouseEvent&) {}
    virtual void handleMouseWheel (GraphDragHandle*, const juce::MouseEvent&, const juce::MouseWheelDetails&) {}
};

class GraphDragHandle : public juce::Component, public juce::SettableTooltipClient
{
public:
    /** Placement and paint styles. */
    enum Style
    {
        invisible = 0,
        dot = 1,
        horizontalBar = 2,
        verticalBar = 3,
        marker = 4,
        yReadout = 5,
        xReadout = 6,
        horizontalPlace = 7,
        flagAbove = 8,
        flagBelow = 9,
        smallRing = 10,
        selectableDot = 11,
        smallSquare = 12,
        roundHandle = 13,
        roundHandleSelectable = 14,
        tabMarker = 15,
        ring = 16,
        arcPair = 17
    };

    GraphDragHandle (DisplayAxis* xAxis, DisplayAxis* yAxis, int style);
    ~GraphDragHandle() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    /** Recomputes the pixel positions, then places the bounds by the style. */
    virtual void updateBounds();
    /** Recomputes rawPixelPosition, pixelPosition and insideVisibleRange from valuePosition. */
    void updatePixelPosition();

    /** The read-out text of styles 5 and 6: the shown value (already made absolute and
        converted) in fixed point, then, when withNote, "hz" and a line with the note nearest to
        the frequency and its deviation in cents; a frequency that is not positive and finite has
        no note, and its line is left out. */
    static juce::String readoutText (double shown, double frequency, bool withNote);
    /** The read-out text of styles 5 and 6 for the current value position, range and height. */
    juce::String getReadoutText() const;
    /** Styles 5 and 6: where the text is drawn, in the handle's own coordinates. */
    juce::Rectangle<float> getReadoutTextArea() const;

    std::function<void (const juce::MouseEvent&)> onPressed;
    std::function<void (juce::Point<double>)> onMoved;
    std::function<void (const juce::MouseEvent&)> onDoubleClicked;
    DisplayAxis* xAxis = nullptr;
    DisplayAxis* yAxis = nullptr;
    juce::Point<double> valuePosition;
    bool selected = false;
    bool canMoveX = true;
    bool canMoveY = true;
    juce::Point<float> fixedPixelPosition;
    bool pinLockedAxis = false;
    bool clampToVisibleRange = true;
    bool insideVisibleRange = false;
    juce::Point<float> pixelPosition;
    juce::Point<float> rawPixelPosition;
    juce::Point<float> pixelOffset;
    float angle = 0.0f;
    float curveDistance = 0.0f;
    float weight = 0.0f;
    juce::Colour colour { 0xff000000 };
    juce::Colour selectionColour { 0x00000000 };
    juce::String label;
    juce::Colour labelColour { 0xffffffff };
    int style = 0;
    GraphHandleListener* listener = nullptr;
    juce::Point<int> lastMousePosition;
    juce::Point<float> lastDragDelta;
    bool mouseOver = false;
    bool pressed = false;
    juce::Point<double> valueAtPress;
    juce::Point<float> rawPixelAtPress;
    bool axisLockEnabled = false;
    bool popupOnPress = false;
    int axisLock = 0;
    bool labelOnLeft = true;
    bool autoFlipLabel = false;
    juce::Point<float> dragPixel;
    bool hasDefaultPosition = false;
    juce::Point<double> defaultPosition;
    const ParameterRange* readoutRange = nullptr;
    /** Styles 5 and 6: the handle takes the width of its text and stays inside its parent. A value
        read-out keeps to the side of the parent it sits on; a time read-out shows its text right
        of the guide line, or left of it where the parent's right edge leaves no room. */
    bool fitReadoutToText = false;
    float size = 6.0f;

protected:
    /** Whether a style 4 marker sits on the left of its point, after the automatic flip. */
    bool markerOnLeft() const;
    void paintReadout (juce::Graphics& g, juce::Point<float> local);
    /** The widest line of the read-out text in the small font. */
    float readoutTextWidth() const;
    /** A time read-out's text lies left of its guide line. */
    bool readoutOnLeft() const;

private:
    static bool isResetGesture (const juce::MouseEvent& e);
    juce::Point<int> parentPosition (const juce::MouseEvent& e) const;
    void requestMove (juce::Point<double> target);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphDragHandle)
};

/** A spline control point shown as its curve-type glyph (weight 0 smooth .. 3 step), turned by
    angle; a plain ring for smooth and tight points on a curve shorter than half a pixel. */
class GraphDragHandleCurve : public GraphDragHandle
{
public:
    using GraphDragHandle::GraphDragHandle;
    void paint (juce::Graphics&) override;
    void updateBounds() override;
    /** The area the glyph covers in the parent's coordinates, with its selection and pressed
        forms: what text drawn on the graph keeps clear of. */
    juce::Rectangle<float> getGlyphArea() const;
};
} // namespace kesh
