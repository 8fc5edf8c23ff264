/*
 * Puts two mouse aids on a graph display, both built from drag handles: a read-out marker that
 * follows the mouse along one axis, and a dashed frame with an invisible body and eight grips
 * around a selection. The guide's mouse callbacks only record a value and set a pending flag;
 * applyToMarker later carries that state to the marker. The frame does not alter the selection
 * itself: a press stores the selection bounds, each drag step turns the movement since that press
 * into a transform for the moveSelection callback, and setSelectionRect places the frame around
 * new bounds.
 */
#include "kesh/gui/GraphMouseGuide.h"

#include "kesh/gui/PluginComponent.h"

#include <cmath>

namespace kesh
{
// ---- mouse guide ----------------------------------------------------------------------------

GraphDisplayMouseGuide::GraphDisplayMouseGuide (GraphDisplay& d, DisplayAxis& axis, bool followsValue)
    : display (&d)
{
    // A handle needs two axes, but the guide follows only one. This private axis, 0 to 1 over 100
    // pixels, stands in for the other.
    crossAxis.valueStart = 0.0;
    crossAxis.valueEnd = 1.0;
    crossAxis.pixelStart = 0.0f;
    crossAxis.pixelEnd = 100.0f;
    crossAxis.updateScale();

    if (followsValue)
    {
        marker = std::make_unique<GraphDragHandle> (&crossAxis, &axis, GraphDragHandle::yReadout);
        marker->canMoveX = false;
        marker->canMoveY = true;
        marker->setSize (17, 12);
        marker->pixelOffset = { 0.0f, 5.0f };
    }
    else
    {
        marker = std::make_unique<GraphDragHandle> (&axis, &crossAxis, GraphDragHandle::xReadout);
        marker->canMoveX = true;
        marker->canMoveY = false;
        marker->setSize (28, 16);
        marker->pixelOffset = { 13.0f, 0.0f };
    }
    marker->setVisible (true);
    d.addChildComponent (*marker, -1);
    // The marker lies under the pointer, so it must let mouse events through; otherwise it would
    // take them from the display it reports on.
    marker->setInterceptsMouseClicks (false, false);
    marker->colour = juce::Colour (0xffc8281e);
    // addMouseListener never registers the same listener twice.
    d.addMouseListener (this, true);
    // Starts hidden; applyToMarker shows it once the mouse is inside and the guide is enabled.
    marker->setVisible (false);
}

GraphDisplayMouseGuide::~GraphDisplayMouseGuide()
{
    // The display must not keep calling a listener that is gone.
    if (display != nullptr)
        display->removeMouseListener (this);
}

// Replaces each coordinate that the display holds fixed and leaves the other one following the
// mouse.
juce::Point<float> GraphDisplayMouseGuide::applyFixed (juce::Point<float> pixel) const
{
    if (display != nullptr)
    {
        if (display->mouseGuideFixedX)
            pixel.x = display->mouseGuideFixedPosition.x;
        if (display->mouseGuideFixedY)
            pixel.y = display->mouseGuideFixedPosition.y;
    }
    return pixel;
}

void GraphDisplayMouseGuide::mouseMove (const juce::MouseEvent& e)
{
    if (display == nullptr)
        return;
    // The listener also hears the display's children, whose events carry their own coordinates,
    // hence the conversion to the display's.
    setPixelPosition (applyFixed (e.getEventRelativeTo (display.getComponent()).position));
}

// JUCE sends drags instead of moves while a button is down; without this the guide would stand
// still during a drag.
void GraphDisplayMouseGuide::mouseDrag (const juce::MouseEvent& e) { mouseMove (e); }

void GraphDisplayMouseGuide::mouseEnter (const juce::MouseEvent&)
{
    if (! mouseInside)
    {
        mouseInside = true;
        pending = true;
    }
}

void GraphDisplayMouseGuide::mouseExit (const juce::MouseEvent&)
{
    // Moving between the display and one of its children gives an exit followed by an enter. Only
    // flags change here, so the pair leaves mouseInside true before the marker is next updated.
    if (mouseInside)
    {
        mouseInside = false;
        pending = true;
    }
}

void GraphDisplayMouseGuide::setPixelPosition (juce::Point<float> pixel)
{
    juce::Point<double> value;
    marker->xAxis->pixelsToValues (&pixel.x, &value.x, 1);
    marker->yAxis->pixelsToValues (&pixel.y, &value.y, 1);
    // An unchanged value leaves pending as it was, so mouse events that do not move the guide
    // cause no marker update.
    if (value == guideValue)
        return;
    guideValue = value;
    pending = true;
}

void GraphDisplayMouseGuide::refresh()
{
    // Set before the early return and before setPixelPosition, which skips equal values, so a
    // refresh leads to a marker update even when the value stays the same.
    pending = true;
    if (display == nullptr || display->xAxis == nullptr || display->yAxis == nullptr)
        return;
    juce::Point<float> pixel;
    display->xAxis->valuesToPixels (&guideValue.x, &pixel.x, 1);
    display->yAxis->valuesToPixels (&guideValue.y, &pixel.y, 1);
    setPixelPosition (applyFixed (pixel));
}

void GraphDisplayMouseGuide::applyToMarker()
{
    pending = false;
    marker->setVisible (mouseInside && enabled);
    // The value must be in place before updateBounds, which derives the marker's pixel position
    // from it. The repaint renews the read-out text even where the bounds stay the same.
    marker->valuePosition = guideValue;
    marker->updateBounds();
    marker->repaint();
}

// ---- selection frame ------------------------------------------------------------------------

SelectionRectHandler::SelectionRectHandler (GraphDisplay* d)
    : display (d), owner (dynamic_cast<PluginComponent*> (d))
{
    const auto setUp = [this] (GraphDragHandle& h)
    {
        h.getProperties().set ("grabvertwheel", true);
        h.listener = this;
        // The frame follows the selection, which may reach beyond the visible range, so its
        // handles must not be held inside it.
        h.clampToVisibleRange = false;
        h.updateBounds();
        display->addChildComponent (h);
    };
    body = std::make_unique<GraphDragHandle> (display->xAxis, display->yAxis, GraphDragHandle::invisible);
    body->axisLockEnabled = true;
    setUp (*body);
    for (auto& grip : grips)
    {
        grip = std::make_unique<GraphDragHandle> (display->xAxis, display->yAxis, GraphDragHandle::smallSquare);
        setUp (*grip);
    }
}

SelectionRectHandler::~SelectionRectHandler()
{
    // A JUCE component leaves its parent when it is destroyed, so this also takes the handles off
    // the display. They hold this object as their listener and therefore go while it still exists.
    for (auto it = grips.rbegin(); it != grips.rend(); ++it)
        it->reset();
    body.reset();
}

// Runs clockwise from the top left: even indices are corners, odd ones the middles of sides. Index
// + 4 is the opposite point, for example 1 (top) and 5 (bottom); the mask wraps larger indices.
juce::Point<float> SelectionRectHandler::gripPoint (juce::Rectangle<float> r, int index)
{
    const float l = r.getX(), t = r.getY(), w = r.getWidth(), h = r.getHeight();
    const float rt = l + w, b = t + h;
    switch (index & 7)
    {
        case 0: return { l, t };
        case 1: return { l + w / 2.0f, t };
        case 2: return { rt, t };
        case 3: return { rt, t + h / 2.0f };
        case 4: return { rt, b };
        case 5: return { l + w / 2.0f, b };
        case 6: return { l, b };
        default: return { l, t + h / 2.0f };
    }
}

int SelectionRectHandler::gripIndex (const GraphDragHandle* handle) const
{
    for (int i = 0; i < 8; ++i)
        if (grips[(size_t) i].get() == handle)
            return i;
    return -1;
}

juce::Colour SelectionRectHandler::handleColour() const
{
    return owner != nullptr ? owner->getColour ("handle") : getComponentColour (display, "handle");
}

juce::Point<float> SelectionRectHandler::toPixels (juce::Point<double> v) const
{
    juce::Point<float> p;
    display->xAxis->valuesToPixels (&v.x, &p.x, 1);
    display->yAxis->valuesToPixels (&v.y, &p.y, 1);
    return p;
}

juce::Point<double> SelectionRectHandler::toValues (juce::Point<float> p) const
{
    juce::Point<double> v;
    display->xAxis->pixelsToValues (&p.x, &v.x, 1);
    display->yAxis->pixelsToValues (&p.y, &v.y, 1);
    return v;
}

// Places the body and grips around rect, given in axis values. A rect without width and height
// hides them all. With hideHandles the rect is still stored, so paint goes on drawing the dashed
// frame.
void SelectionRectHandler::setSelectionRect (juce::Rectangle<double> rect, bool hideHandles)
{
    frameRect = rect;
    const bool hasWidth = rect.getWidth() != 0.0, hasHeight = rect.getHeight() != 0.0;
    if (! hasWidth && ! hasHeight)
    {
        frameRect.setSize (0.0, 0.0);
        body->setVisible (false);
        for (auto& grip : grips)
            grip->setVisible (false);
        bringToFront();
        return;
    }

    // Selected points may lie anywhere (a hostile state puts them at huge or infinite times):
    // the frame's pixels are kept within a range that component bounds can hold.
    constexpr float farAway = 16777216.0f;
    auto pixel = [] (float v) { return v < -farAway ? -farAway : (v > farAway ? farAway : v); };
    const auto p = display->valueRectToPixels (rect);
    // The frame keeps 5 px clear of the selection: pixels 100 to 200 across at height 50 give a
    // frame from 95 to 205 and from 45 to 55, so even a flat selection has an area to grab.
    const float left = pixel (p.getX() - 5.0f), top = pixel (p.getY() - 5.0f);
    const float right = std::max (pixel (p.getRight() + 5.0f), left), bottom = std::max (pixel (p.getBottom() + 5.0f), top);
    const float width = right - left, height = bottom - top;
    // Infinite edges were already limited above; a NaN passes through both comparisons and is
    // caught here, before the conversion to int.
    if (! (std::isfinite (width) && std::isfinite (height)))
    {
        body->setVisible (false);
        for (auto& grip : grips)
            grip->setVisible (false);
        return;
    }

    const auto bodyBounds = juce::Rectangle<int>::leftTopRightBottom ((int) std::floor (left), (int) std::floor (top),
                                                                       (int) std::ceil (right), (int) std::ceil (bottom));
    body->setBounds (bodyBounds);
    // The body's value is the centre of its rounded bounds, so drags of the body are measured from
    // there.
    body->valuePosition = toValues (bodyBounds.toFloat().getCentre());
    body->updateBounds();

    const auto colour = handleColour();
    const juce::Rectangle<float> frame (left, top, width, height);
    for (int i = 0; i < 8; ++i)
    {
        auto& grip = *grips[(size_t) i];
        grip.valuePosition = toValues (gripPoint (frame, i));
        grip.updateBounds();
        if (grip.colour != colour)
        {
            grip.colour = colour;
            grip.repaint();
        }
    }

    const bool show = ! hideHandles;
    body->setVisible (show);
    for (int i = 0; i < 8; ++i)
    {
        bool visible = show;
        // A selection flat in one direction cannot be scaled that way, so only the grips along its
        // extent remain: right and left (3, 7) for pure width, top and bottom (1, 5) for pure
        // height.
        if (! (hasWidth && hasHeight))
            visible = show && (hasWidth ? (i == 3 || i == 7) : (i == 1 || i == 5));
        grips[(size_t) i]->setVisible (visible);
    }
    bringToFront();
}

void SelectionRectHandler::bringToFront()
{
    const auto raise = [this] (GraphDragHandle& h)
    {
        display->removeChildComponent (&h);
        display->addChildComponent (h);
    };
    // The child added last lies on top, so the grips come after the body and win the mouse where
    // they overlap it.
    raise (*body);
    for (auto& grip : grips)
        raise (*grip);
}

void SelectionRectHandler::paint (juce::Graphics& g)
{
    if (! (frameRect.getWidth() > 0.0 || frameRect.getHeight() > 0.0))
        return;
    if (g.getClipBounds().isEmpty())
        return;
    const auto p = display->valueRectToPixels (frameRect);
    // Selected points may lie anywhere (a hostile state puts them far outside the view, or at
    // infinity): edges beyond the drawn area move to just outside it, so that the dashes stay as
    // few as the view holds.
    const auto area = g.getClipBounds().toFloat().expanded (8.0f);
    auto edge = [] (float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); };
    // With a clip from 0 to 400 the area runs from -8 to 408: a right edge at 50000 is drawn at
    // 408, out of sight.
    const float left = edge (p.getX() - 5.0f, area.getX(), area.getRight());
    const float right = edge (p.getRight() + 5.0f, area.getX(), area.getRight());
    const float top = edge (p.getY() - 5.0f, area.getY(), area.getBottom());
    const float bottom = edge (p.getBottom() + 5.0f, area.getY(), area.getBottom());
    if (! (std::isfinite (left) && std::isfinite (right) && std::isfinite (top) && std::isfinite (bottom)))
        return;
    juce::Path frame;
    frame.addRectangle (left, top, std::max (right - left, 0.0f), std::max (bottom - top, 0.0f));
    const float dashes[] = { 5.0f, 3.0f };
    juce::Path dashed;
    juce::PathStrokeType (0.45f).createDashedStroke (dashed, frame, dashes, 2);
    g.setColour (handleColour());
    g.fillPath (dashed);
}

void SelectionRectHandler::handlePressed (GraphDragHandle*, int, int)
{
    // Later drag steps are computed from rectAtPress, so it must stay unchanged until the next
    // press.
    frameRect = rectAtPress = getSelectionBounds ? getSelectionBounds() : juce::Rectangle<double>();
}

void SelectionRectHandler::handleMoved (GraphDragHandle* handle, const juce::Point<double>& newValue)
{
    // The movement since the press, not the new position, is snapped. Each step restates the whole
    // move, so steps must not be added up.
    const auto delta = display->snapPosition (newValue - handle->valueAtPress);

    if (handle == body.get())
    {
        const auto start = handle->valueAtPress;
        const auto translation = toPixels (start + delta) - toPixels (start);
        if (moveSelection)
            moveSelection (juce::AffineTransform::translation (translation.x, translation.y), delta, handle->lastDragDelta);
        // The body's own position is its centre, which may be far from the pointer, so scrolling
        // goes by the mouse.
        const auto mouse = display->getMouseXYRelative();
        display->autoScroll (mouse.x, mouse.y, 16, 10);
        return;
    }

    const int n = gripIndex (handle);
    if (n < 0)
        return;
    const auto r = display->valueRectToPixels (rectAtPress);
    // Uses the grip's point on the selection itself, without the 5 px margin the visible grip has;
    // only the movement is taken from the handle.
    const auto aValue = toValues (gripPoint (r, n));
    auto a = toPixels (aValue);
    auto moved = toPixels (aValue + delta);
    // A grip on a side moves only across that side, so the other direction keeps its scale.
    if (n == 1 || n == 5)
        moved.x = a.x;
    if (n == 3 || n == 7)
        moved.y = a.y;
    // The fixed point is a corner on the opposite side: the mask turns grip 0 into corner 4, and
    // grip 1 also into 4, since (1 - 4) & 6 is 4.
    auto o = gripPoint (r, (n - 4) & 6);
    // On a flat selection the three source points would lie on one line and define no transform.
    // Moving the fixed point 10 px away, with no movement in that direction, gives a scale of 1
    // there.
    if (a.y == o.y)
    {
        o.y -= 10.0f;
        moved.y = a.y;
    }
    if (a.x == o.x)
    {
        o.x -= 10.0f;
        moved.x = a.x;
    }
    // Scales each axis on its own about o. With o at (100, 100), a at (200, 150) and moved at
    // (250, 150), x grows by 1.5 and y stays, so a point at x 150 goes to 175.
    const auto transform = juce::AffineTransform::fromTargetPoints (o, o, a, moved, juce::Point<float> (o.x, a.y),
                                                                    juce::Point<float> (o.x, moved.y));
    if (moveSelection)
        moveSelection (transform, delta, handle->lastDragDelta);
    display->autoScroll ((int) handle->rawPixelPosition.x, (int) handle->rawPixelPosition.y, 16, 10);
}

void SelectionRectHandler::handleDoubleClicked (GraphDragHandle* handle, const juce::MouseEvent& e)
{
    // The body covers the graph inside the frame, so its double clicks are passed on to the
    // display; those on grips are ignored.
    if (handle == body.get())
        display->mouseDoubleClick (e.getEventRelativeTo (display));
}

void SelectionRectHandler::handlePopupMenu (GraphDragHandle* handle, const juce::MouseEvent& e)
{
    if (! showContextMenu)
        return;
    if (handle == body.get())
    {
        const auto pos = e.getEventRelativeTo (display).getPosition();
        // A null handle marks a click on the body and comes with a 2 by 2 px area around the
        // mouse; a grip passes itself and an empty area.
        showContextMenu (nullptr, { pos.x - 1, pos.y - 1, 2, 2 }, e);
    }
    else
        showContextMenu (handle, {}, e);
}

// Enter, exit and move all reach the display as moves in its own coordinates, so it keeps
// following the pointer over the handles.
void SelectionRectHandler::handleMouseEnter (GraphDragHandle*, const juce::MouseEvent& e) { display->mouseMove (e.getEventRelativeTo (display)); }
void SelectionRectHandler::handleMouseExit (GraphDragHandle*, const juce::MouseEvent& e) { display->mouseMove (e.getEventRelativeTo (display)); }
void SelectionRectHandler::handleMouseMove (GraphDragHandle*, const juce::MouseEvent& e) { display->mouseMove (e.getEventRelativeTo (display)); }

void SelectionRectHandler::handleMouseWheel (GraphDragHandle* handle, const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (selectionWheel)
        selectionWheel (handle, e, wheel);
}
} // namespace kesh
