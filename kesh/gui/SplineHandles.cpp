/*
 * Draws an envelope curve with one drag handle per point and turns mouse gestures into edits of
 * the controller's points. Points flow from the controller into cached paths, rebuilt when
 * curveDirty is set, and into the handles, matched to points by index. Drags on the curve are
 * forwarded to a point's handle, which reports back through the handle callbacks, so both kinds of
 * drag share one route. handlePressed copies the tree, and moves are computed from that copy and
 * not from the last mouse event; without it moveSelectedPoints and selectInRect do nothing.
 */
#include "kesh/gui/SplineHandles.h"

#include "kesh/core/DataTree.h"
#include "kesh/core/Identifiers.h"
#include "kesh/gui/Icons.h"
#include "kesh/gui/PluginComponent.h"
#include "platform/kesh_platform.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kesh
{
namespace
{
// In pixels. hitTest and mouseMove share it, so the control takes the mouse wherever it can show a
// hover mark.
constexpr float hoverDistance = 8.0f;
constexpr float pathTolerance = 0.6f;

bool shiftHeldNow() { return juce::ModifierKeys::currentModifiers.isShiftDown(); }
bool ctrlHeldNow() { return juce::ModifierKeys::currentModifiers.isCommandDown(); }

// The step must not be 0; callers test timeGridStep first. With a step of 50, 130 is 2.6 steps and
// becomes 150.
double roundToStep (double value, double step) { return std::round (value / step) * step; }
} // namespace

CSplineHandlesControl::CSplineHandlesControl (GraphDisplay* d) : display (d)
{
    owner = dynamic_cast<PluginComponent*> (display);
    // However many edits a gesture makes, the paths are rebuilt once, when a paint or a mouse test
    // next needs them.
    controller.onChange = [this] { curveDirty = true; };
    setOpaque (false);
    points.reserve (64);
    scratch.reserve (64);
}

CSplineHandlesControl::~CSplineHandlesControl()
{
    const juce::ScopedLock sl (lock);
    heldHandle = nullptr;
    while (! pointHandles.isEmpty())
        pointHandles.removeLast();
}

// ---- coordinates ----------------------------------------------------------------------------------

double CSplineHandlesControl::timeOfPixel (float x) const { return display->xAxis->pixelToValue (x); }
double CSplineHandlesControl::valueOfPixel (float y) const { return display->yAxis->pixelToValue (y); }

juce::Point<float> CSplineHandlesControl::pixelOf (double time, double value) const
{
    return { display->xAxis->valueToPixel (time), display->yAxis->valueToPixel (value) };
}

juce::Range<double> CSplineHandlesControl::visibleValueRange() const
{
    // The axis may run either way, but jlimit needs the lower bound first. An axis that is not
    // linear counts as 0..1.
    if (const auto* axis = dynamic_cast<const DisplayAxisLinear*> (display->yAxis))
        return { std::min (axis->valueStart, axis->valueEnd), std::max (axis->valueStart, axis->valueEnd) };
    return { 0.0, 1.0 };
}

int CSplineHandlesControl::indexOfHandle (const GraphDragHandle* handle) const
{
    for (int i = 0; i < pointHandles.size(); ++i)
        if (pointHandles.getUnchecked (i) == handle)
            return i;
    return -1;
}

// Index of the last point at or before the time, among the points of the last rebuildPaths. With
// points at 0, 100 and 300, 150 gives 1, 300 gives 2 (the flat tail) and a negative time gives -1.
int CSplineHandlesControl::segmentBefore (double time) const
{
    const auto it = std::find_if (points.begin(), points.end(), [time] (const SplinePoint& p) { return p.timeMs > time; });
    return static_cast<int> (it - points.begin()) - 1;
}

// The envelope as it was at the press, behind a controller built once per copy. ValueTree compares
// by identity, so the new copy made by the next press is noticed even when its content is the
// same.
const CSplineEnvelopeController& CSplineHandlesControl::pressView()
{
    if (pressViewController == nullptr || pressViewTree != treeAtPress)
    {
        pressViewTree = treeAtPress;
        // Read only: without an undo manager, so that nothing it might add to the copy (a
        // missing "points" child) lands in the processor's undo history.
        DataTree view (treeAtPress, nullptr);
        pressViewController = std::make_unique<CSplineEnvelopeController> (view);
    }
    return *pressViewController;
}

// ---- curve ----------------------------------------------------------------------------------------

void CSplineHandlesControl::rebuildPaths()
{
    if (! curveDirty)
        return;
    curveDirty = false;
    curvePath.clear();
    randomBandPath.clear();
    points.clear();
    if (! controller.pointsTree.tree.isValid() || controller.getNumPoints() == 0)
        return;
    controller.collectPoints (points);
    if (points.empty())
        return;

    const auto& xAxis = *display->xAxis;
    const auto& yAxis = *display->yAxis;
    curvePath.startNewSubPath (pixelOf (points.front().timeMs, points.front().value));
    renderCurvePath (points, xAxis, yAxis, curvePath);
    // The last value is held to one pixel past the right edge, so the curve has no visible end and
    // can be grabbed there too.
    curvePath.lineTo ((float) getWidth() + 1.0f, yAxis.valueToPixel (points.back().value));

    const bool anyRandom = std::any_of (points.begin(), points.end(), [] (const SplinePoint& p) { return p.random > 0.0f; });
    if (! anyRandom)
        return;
    const auto range = visibleValueRange();
    std::vector<SplinePoint> upper (points), lower (points);
    for (size_t i = 0; i < points.size(); ++i)
    {
        const double r = points[i].random, v = points[i].value;
        // Moves the centre inwards until the band fits the range. With 0..1 and r = 0.2, a value
        // of 0.95 gives 0.8 and a band from 0.6 to 1.0; 0.1 gives 0.2 and a band from 0 to 0.4.
        const double c = v > range.getEnd() - r ? range.getEnd() - r : std::max (v, range.getStart() + r);
        upper[i].value = c + r;
        lower[i].value = c - r;
    }
    randomBandPath.startNewSubPath (pixelOf (upper.front().timeMs, upper.front().value));
    renderCurvePath (upper, xAxis, yAxis, randomBandPath);
    // Crosses to the lower edge at its right end, where appendReversed has to start; the lower
    // edge then runs back to the left.
    randomBandPath.lineTo (pixelOf (lower.back().timeMs, lower.back().value));
    pieceScratch.clear();
    renderCurvePieces (lower, xAxis, yAxis, pieceScratch);
    appendReversed (pieceScratch, randomBandPath);
    randomBandPath.closeSubPath();
}

bool CSplineHandlesControl::hitTest (int x, int y)
{
    rebuildPaths();
    if (! curvePath.isEmpty())
    {
        juce::Point<float> nearest;
        const juce::Point<float> target ((float) x, (float) y);
        curvePath.getNearestPoint (target, nearest, {}, pathTolerance);
        if (nearest.getDistanceFrom (target) <= hoverDistance)
            return true;
    }
    const juce::ScopedLock sl (lock);
    for (auto* h : pointHandles)
        if (h->getBounds().contains (x, y))
            return true;
    return false;
}

CSplineHandlesControl::CurveHit CSplineHandlesControl::distanceToCurve (juce::Point<float> position)
{
    rebuildPaths();
    CurveHit hit;
    if (curvePath.isEmpty())
        return hit;
    curvePath.getNearestPoint (position, hit.nearest, {}, pathTolerance);
    // The small step back counts a hit exactly on a point as part of the segment that ends there:
    // at 100 ms the search uses 99.999. At the first point it gives -1.
    hit.segment = segmentBefore (timeOfPixel (hit.nearest.x) - 0.001);
    hit.distance = position.getDistanceFrom (hit.nearest);
    return hit;
}

// Direction of the curve in pixels, taken from the polynomial records and not the flattened path:
// pick the last record that starts before the time, solve for its parameter, then take the
// derivative. At or before the first point the direction is horizontal.
juce::Point<float> CSplineHandlesControl::tangentAt (double time)
{
    scratch.clear();
    controller.collectPoints (scratch);
    segmentScratch.clear();
    renderCurveSegments (scratch, segmentScratch);
    const CurveSegment* found = nullptr;
    for (const auto& s : segmentScratch)
        if (s.x0 < time)
            found = &s;
    if (found == nullptr)
        return { 1.0f, 0.0f };
    SegmentPolynomial poly;
    poly.a3 = found->ax;
    poly.a2 = found->bx;
    poly.a1 = found->cx;
    poly.b3 = found->ay;
    poly.b2 = found->by;
    poly.b1 = found->cy;
    poly.b0 = found->y0;
    poly.t0 = found->x0;
    poly.isLine = found->isLine != 0;
    const auto seg = CSplineSegment::init (poly);
    const float t = CSplineSegment::parameterAt (seg, time);
    const double dx = 3.0 * found->ax * t * t + 2.0 * found->bx * t + found->cx;
    const double dy = 3.0 * found->ay * t * t + 2.0 * found->by * t + found->cy;
    const auto& xAxis = *display->xAxis;
    const auto& yAxis = *display->yAxis;
    // Subtracting the pixel of 0 removes the axis offset and leaves its scale and sign, which
    // holds for a linear axis.
    return { xAxis.valueToPixel (dx) - xAxis.valueToPixel (0.0), yAxis.valueToPixel (dy) - yAxis.valueToPixel (0.0) };
}

// Evaluates the curve through the envelope class itself, so a point inserted at this value lies on
// the curve. Times past the segment's end read the value at its end; no segment gives 0.
float CSplineHandlesControl::curveValueAt (double time)
{
    scratch.clear();
    controller.collectPoints (scratch);
    CSplineEnvelope envelope;
    envelope.build (scratch);
    const int index = segmentIndexAt (envelope, time);
    if (index < 0)
        return 0.0f;
    const auto& seg = envelope.segments[(size_t) index];
    return seg.valueAtParameter (CSplineSegment::parameterAt (seg, std::min (time, seg.endTime)));
}

// ---- hover and gestures on the curve -------------------------------------------------------------

void CSplineHandlesControl::clearHover()
{
    // A negative x means no hover. Testing it spares a repaint for each mouse move away from the
    // curve.
    if (hoverPosition.x >= 0.0f)
    {
        hoverPosition = { -1.0f, -1.0f };
        hoverAddsPoint = false;
        repaint();
    }
}

// Sets the hover mark and, with it, what a press will do: hoverAddsPoint chooses between adding a
// point and dragging the segment, and hoverAngle chooses the direction of a segment drag.
void CSplineHandlesControl::mouseMove (const juce::MouseEvent& e)
{
    const auto hit = distanceToCurve (e.position);
    if (hit.distance > hoverDistance)
    {
        clearHover();
        return;
    }
    const int count = (int) points.size();
    hoverPosition = hit.nearest;
    if (hit.segment >= 0 && hit.segment < count - 1)
    {
        const auto p = controller.getPoint (hit.segment);
        if (p.weight >= 3.0f)
        {
            // The flat part of a step lies at the drawn (offset) value of its point.
            hoverAddsPoint = false;
            const float flatY = display->yAxis->valueToPixel (points[(size_t) hit.segment].value);
            // The flat part gets exactly 0 and the vertical jump a right angle; mouseDrag compares
            // with 0 to decide between moving values and moving times.
            hoverAngle = std::abs (hit.nearest.y - flatY) <= 0.5f ? 0.0f : 1.5707964f;
        }
        else
        {
            hoverAddsPoint = ! e.mods.isShiftDown();
            const auto v = tangentAt (timeOfPixel (hit.nearest.x));
            hoverAngle = std::atan2 (v.y, v.x);
        }
    }
    else
    {
        // At the first point or on the tail after the last one there is no span to split; the
        // angle of 0 makes a drag move values.
        hoverAddsPoint = false;
        hoverAngle = 0.0f;
    }
    repaint();
}

void CSplineHandlesControl::mouseExit (const juce::MouseEvent&)
{
    if (hoverPosition.x >= 0.0f)
    {
        hoverPosition = { -1.0f, -1.0f };
        repaint();
    }
}

void CSplineHandlesControl::mouseDown (const juce::MouseEvent& e)
{
    if (onMouseDown)
        onMouseDown();
    if (hoverPosition.x < 0.0f)
        mouseMove (e); // a press without a move before it (a touch, a synthetic event)

    // Nothing is edited yet: the press notes which of the two gestures a drag would start, so a
    // single click adds no point.
    if (hoverAddsPoint)
        addOnDrag = true;
    else
    {
        pressedSegment = hoverPosition.x >= 0.0f ? segmentBefore (timeOfPixel (hoverPosition.x)) : -1;
        segmentDragPending = true;
    }

    if (e.getNumberOfClicks() != 2 || hoverPosition.x < 0.0f || controller.getNumPoints() < 2)
        return;

    controller.applyOffsetToPoints();
    if (onEditStarting)
        onEditStarting();
    // The calls above may have changed the points, and segmentBefore reads the cached copy.
    rebuildPaths();
    const double t = timeOfPixel (hoverPosition.x);
    const int s = segmentBefore (t);
    const int count = controller.getNumPoints();
    // A point between two step points becomes a step too; any other place gets 2. Between weights
    // 3 and 3 the result is 3, between 3 and 1 it is 2.
    float weight = 2.0f;
    if (s >= 0 && s < count - 1 && controller.getPoint (s).weight >= 3.0f && controller.getPoint (s + 1).weight >= 3.0f)
        weight = 3.0f;
    // Read before the point is added, or the new point would already shape the curve it is read
    // from.
    const float value = curveValueAt (t);
    const int i = controller.addPoint (t, value, weight);
    if (snapEnabled && timeGridStep > 0.0)
    {
        auto p = controller.getPoint (i);
        p.timeMs = roundToStep (p.timeMs, timeGridStep);
        controller.setPoint (i, p);
    }
    controller.normalisePoints();
    if (pointHandles.size() != controller.getNumPoints())
        updateHandles();
    addOnDrag = false;
    segmentDragPending = false;
    pressedSegment = -1;
    hoverPosition.x = -1.0f;
    if (auto* h = pointHandles[i])
    {
        // JUCE sends the drags of a press to the component that was pressed, which is this one, so
        // mouseDrag passes them on to the held handle.
        heldHandle = h;
        h->mouseDown (e.getEventRelativeTo (h));
    }
}

void CSplineHandlesControl::mouseDrag (const juce::MouseEvent& e)
{
    if (heldHandle != nullptr)
    {
        heldHandle->mouseDrag (e.getEventRelativeTo (heldHandle));
        return;
    }
    // Keeps a shaky click from adding a point: 2.4 pixels round to 2 and wait, 2.6 round to 3 and
    // start.
    if (addOnDrag && juce::roundToInt (e.getDistanceFromDragStart()) > 2)
    {
        addOnDrag = false;
        controller.applyOffsetToPoints();
        if (onEditStarting)
            onEditStarting();
        newPointIndex = controller.addPoint (timeOfPixel (hoverPosition.x), (float) valueOfPixel (hoverPosition.y), 0.0f);
        updateHandles();
        clearHover();
        if (auto* h = pointHandles[newPointIndex])
            h->mouseDown (e.getEventRelativeTo (h));
    }
    if (segmentDragPending && pressedSegment >= 0)
    {
        const int s = pressedSegment;
        segmentDragPending = false;
        controller.applyOffsetToPoints();
        // The owner's edit hook may clear every selection: it runs before the segment's two
        // points are selected, so that both of them move.
        if (onEditStarting)
            onEditStarting();
        controller.deselectAllExcept (-1);
        // With four points, segment 1 selects points 1 and 2; segment 3 is the tail and selects
        // point 3 alone.
        controller.setPointSelected (s, true);
        if (s < controller.getNumPoints() - 1)
            controller.setPointSelected (s + 1, true);
        clearHover();
        if (! shiftHeldNow())
        {
            // clearHover leaves the angle as it was, so the direction seen under the mouse still
            // counts. Shift keeps both directions free; handleReleased frees them again.
            segmentMayMoveValue = hoverAngle == 0.0f;
            segmentMayMoveTime = hoverAngle != 0.0f;
        }
        if (pointHandles.size() != controller.getNumPoints())
            updateHandles();
        if (auto* h = pointHandles[s])
        {
            editHookDone = true; // the handle's press must not clear the segment's selection again
            h->mouseDown (e.getEventRelativeTo (h));
            editHookDone = false;
        }
    }
    // An index of -1 gives null here, so a new point is served first and otherwise the segment's
    // first point. A drag that has just begun reaches this line in the same event.
    if (auto* h = pointHandles[newPointIndex])
        h->mouseDrag (e.getEventRelativeTo (h));
    else if (auto* hs = pointHandles[pressedSegment])
        hs->mouseDrag (e.getEventRelativeTo (hs));
}

void CSplineHandlesControl::mouseUp (const juce::MouseEvent& e)
{
    if (heldHandle != nullptr)
    {
        auto* h = heldHandle;
        heldHandle = nullptr;
        h->mouseUp (e.getEventRelativeTo (h));
        return;
    }
    addOnDrag = false;
    segmentDragPending = false;
    if (newPointIndex >= 0)
    {
        if (auto* h = pointHandles[newPointIndex])
            h->mouseUp (e.getEventRelativeTo (h));
        newPointIndex = -1;
    }
    if (pressedSegment >= 0)
    {
        if (auto* h = pointHandles[pressedSegment])
            h->mouseUp (e.getEventRelativeTo (h));
        // The segment's points were selected just to be moved together. A press on a segment that
        // never turned into a drag ends here too and clears the selection.
        controller.deselectAllExcept (-1);
        pressedSegment = -1;
    }
    if (e.mods.isRightButtonDown() && ! e.mouseWasDraggedSinceMouseDown() && onContextMenu)
        onContextMenu (this, e);
}

// ---- point handles ---------------------------------------------------------------------------------

void CSplineHandlesControl::handlePressed (GraphDragHandle* handle, int, int)
{
    // The order matters: the copy is taken after the offset is applied, so moves start from the
    // points as they now stand, and before the hook and the selection change, so handleReleased
    // can see what was selected before the press.
    controller.applyOffsetToPoints();
    const int i = indexOfHandle (handle);
    if (i >= 0)
        treeAtPress = controller.envelopeTree.tree.createCopy();
    if (onEditStarting && ! editHookDone)
        onEditStarting();
    if (i < 0)
    {
        controller.deselectAllExcept (-1);
        return;
    }
    // A press on a selected point leaves the group alone, so that it can be dragged as a whole; an
    // unselected one joins with Shift and replaces the selection without it.
    if (! controller.isPointSelected (i))
    {
        controller.setPointSelected (i, true);
        if (! shiftHeldNow())
            controller.deselectAllExcept (i);
    }
}

void CSplineHandlesControl::handleMoved (GraphDragHandle* handle, const juce::Point<double>& newValue)
{
    const int i = indexOfHandle (handle);
    if (i < 0)
        return;
    double x = newValue.x;
    double y = (double) (float) newValue.y;
    if (snapEnabled && timeGridStep > 0.0)
        x = roundToStep (x, timeGridStep);

    if (platform::isCharacterKeyDown ('w'))
    {
        // Right and up raise the weight, since pixel y grows downwards: a step of (5, -5) gives 10
        // * 0.02 = 0.2, or 0.01 with the command key. The points themselves stay where they are.
        float delta = (handle->lastDragDelta.x - handle->lastDragDelta.y) * 0.02f;
        if (ctrlHeldNow())
            delta *= 0.05f;
        adjustSelectedWeights (delta);
        return;
    }

    // With Shift, a single point takes the height of a neighbour within 8 pixels; the next one
    // wins a tie. A missing neighbour counts as 100 pixels away, so its null pointer is never
    // chosen.
    if (shiftHeldNow() && controller.getNumSelectedPoints() == 1)
    {
        const float py = display->yAxis->valueToPixel (y);
        const auto* prev = pointHandles[i - 1];
        const auto* next = pointHandles[i + 1];
        const float dPrev = prev != nullptr ? std::abs (prev->rawPixelPosition.y - py) : 100.0f;
        const float dNext = next != nullptr ? std::abs (next->rawPixelPosition.y - py) : 100.0f;
        if (std::min (dPrev, dNext) < 8.0f)
            y = valueOfPixel (dNext <= dPrev ? next->rawPixelPosition.y : prev->rawPixelPosition.y);
    }

    // Measured from the press and not from the last event, to fit the copy that moveSelectedPoints
    // starts from.
    juce::Point<double> valueDelta (x - handle->valueAtPress.x, y - handle->valueAtPress.y);
    const auto& xAxis = *display->xAxis;
    const auto& yAxis = *display->yAxis;
    juce::Point<float> pixelDelta (xAxis.valueToPixel (x) - xAxis.valueToPixel (handle->valueAtPress.x),
                                   yAxis.valueToPixel (y) - yAxis.valueToPixel (handle->valueAtPress.y));
    // Both forms are cleared: the pixels move the points, and the sign of the value picks the
    // direction in which neighbours are pushed.
    if (! segmentMayMoveTime)
        valueDelta.x = pixelDelta.x = 0;
    if (! segmentMayMoveValue)
        valueDelta.y = pixelDelta.y = 0;
    moveSelectedPoints (juce::AffineTransform::translation (pixelDelta), valueDelta, 0.0);

    display->mouseGuideFixedPosition = handle->rawPixelPosition;
    const auto pixel = handle->rawPixelPosition.toDouble();
    // Limited first, because converting a floating-point number beyond the int range is undefined.
    display->autoScroll ((int) juce::jlimit (-1.0e9, 1.0e9, pixel.x), (int) juce::jlimit (-1.0e9, 1.0e9, pixel.y), 16, 10);
}

void CSplineHandlesControl::handleReleased (GraphDragHandle* handle, const juce::MouseEvent& e)
{
    heldHandle = nullptr;
    const int i = indexOfHandle (handle);
    if (i >= 0 && treeAtPress.isValid())
    {
        // The selection before the press decides. A plain click leaves this point alone selected;
        // a Shift click takes out a point that had been selected and keeps one that handlePressed
        // has just added. After a drag the point gets its earlier state back.
        const bool wasSelected = pressView().isPointSelected (i);
        if (! e.mouseWasDraggedSinceMouseDown())
        {
            if (! e.mods.isShiftDown())
                controller.deselectAllExcept (i);
            else if (wasSelected)
                controller.setPointSelected (i, false);
        }
        else
            controller.setPointSelected (i, wasSelected);
    }
    segmentMayMoveTime = segmentMayMoveValue = true;
}

void CSplineHandlesControl::handleDoubleClicked (GraphDragHandle* handle, const juce::MouseEvent&)
{
    const int i = indexOfHandle (handle);
    // The first point cannot be removed, nor a sole remaining one. A handle that is not a point
    // has index -1 and stops here as well.
    if (pointHandles.size() < 2 || i <= 0)
        return;
    if (controller.pointsTree.tree.getNumChildren() > 1)
        controller.pointsTree.removeChild (i);
    controller.normalisePoints();
    display->mouseGuideFixedX = display->mouseGuideFixedY = false;
    display->updateMouseGuides();
}

void CSplineHandlesControl::handlePopupMenu (GraphDragHandle* handle, const juce::MouseEvent& e)
{
    if (onContextMenu)
        onContextMenu (handle, e);
}

void CSplineHandlesControl::handleMouseEnter (GraphDragHandle* handle, const juce::MouseEvent& e)
{
    if (indexOfHandle (handle) >= 0)
    {
        display->mouseGuideFixedPosition = handle->rawPixelPosition;
        display->mouseGuideFixedX = display->mouseGuideFixedY = true;
        display->updateMouseGuides();
    }
    else
        display->mouseMove (e.getEventRelativeTo (display));
}

void CSplineHandlesControl::handleMouseExit (GraphDragHandle* handle, const juce::MouseEvent& e)
{
    heldHandle = nullptr;
    if (indexOfHandle (handle) >= 0)
    {
        display->mouseGuideFixedX = display->mouseGuideFixedY = false;
        display->updateMouseGuides();
    }
    else
        display->mouseMove (e.getEventRelativeTo (display));
}

void CSplineHandlesControl::handleMouseMove (GraphDragHandle*, const juce::MouseEvent& e)
{
    display->mouseMove (e.getEventRelativeTo (display));
}

void CSplineHandlesControl::handleMouseWheel (GraphDragHandle* handle, const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! isEnabled())
        return;
    const int i = indexOfHandle (handle);
    if (i < 0)
        return;
    const bool allSelected = controller.isPointSelected (i);
    // A selected point takes the whole selection with it, and the index is then not read; an
    // unselected one changes alone and stays unselected.
    adjustWeightByWheel (allSelected, allSelected ? 0 : i, e, wheel);
}

// ---- weights ---------------------------------------------------------------------------------------

void CSplineHandlesControl::adjustWeightByWheel (bool allSelected, int index, const juce::MouseEvent& e,
                                                 const juce::MouseWheelDetails& wheel)
{
    // Ignores sideways scrolling and turns made while a button is down. The time stamp keeps one
    // event from counting twice if it arrives again.
    if (std::abs (wheel.deltaX) > std::abs (wheel.deltaY) || wheel.deltaY == 0.0f || e.mods.isAnyMouseButtonDown()
        || e.eventTime == lastWheelTime)
        return;
    lastWheelTime = e.eventTime;
    if (ViewportWheelTimer::isScrollingAbove (*this))
        return;
    // Undoes a reversed scrolling direction. A turn of 0.2 changes the weight by 0.1, or by 0.005
    // with the command key.
    float delta = (wheel.isReversed ? -wheel.deltaY : wheel.deltaY) * 0.5f;
    if (e.mods.isCommandDown())
        delta *= 0.05f;
    if (allSelected)
        adjustSelectedWeights (delta);
    else
    {
        auto p = controller.getPoint (index);
        // The wheel works within 0..2, so a step point of weight 3 ends at 2 or below.
        p.weight = juce::jlimit (0.0f, 2.0f, p.weight + delta);
        controller.setPoint (index, p);
    }
    controller.normalisePoints();
}

void CSplineHandlesControl::adjustSelectedWeights (float delta)
{
    const int count = controller.getNumPoints();
    for (int i = 0; i < count; ++i)
    {
        auto p = controller.getPoint (i);
        if (! p.selected)
            continue;
        p.weight = juce::jlimit (0.0f, 2.0f, p.weight + delta);
        controller.setPoint (i, p);
    }
}

// ---- selection commands ----------------------------------------------------------------------------

void CSplineHandlesControl::snapPoint (juce::Point<double>& p) const
{
    if (timeGridStep > 0.0)
        p.x = roundToStep (p.x, timeGridStep);
}

// Places the points anew from the copy taken at the press, so repeated calls during a drag do not
// add up. Selected points go through the transform; the rest start from their old places, so a
// neighbour pushed aside earlier returns when the drag turns back. Weight and selection come from
// the live points.
void CSplineHandlesControl::moveSelectedPoints (const juce::AffineTransform& transform, juce::Point<double> valueDelta, double minGap)
{
    if (! treeAtPress.isValid())
        return;
    const auto& view = pressView();
    const int count = std::min (view.getNumPoints(), controller.getNumPoints());
    if (count == 0)
        return;
    const auto range = visibleValueRange();
    std::vector<ControlPoint> live ((size_t) count);
    std::vector<double> times ((size_t) count), values ((size_t) count);
    for (int i = 0; i < count; ++i)
    {
        live[(size_t) i] = controller.getPoint (i);
        const auto was = view.getPoint (i);
        double t = was.timeMs, v = was.target;
        if (live[(size_t) i].selected)
        {
            auto px = pixelOf (t, v);
            transform.transformPoint (px.x, px.y);
            t = timeOfPixel (px.x);
            v = valueOfPixel (px.y);
        }
        values[(size_t) i] = juce::jlimit (range.getStart(), range.getEnd(), v);
        times[(size_t) i] = std::max (t, 0.0);
    }
    times[0] = 0.0;
    // Moving left, points push those before them. With times 0, 100 and 200 and the last dragged
    // to 60, a gap of 10 gives 0, 50 and 60. The i * minGap floor leaves room for the points
    // before.
    if (valueDelta.x <= 0.0)
    {
        double limit = 1.0e10;
        for (int i = count - 1; i >= 0; --i)
        {
            auto& t = times[(size_t) i];
            t = std::max (std::min (t, limit), i * minGap);
            limit = t - minGap;
        }
    }
    else
    {
        // Moving right, points push those after them: with no gap and the middle one of 0, 100 and
        // 200 dragged to 250, the last goes to 250 as well.
        double floor = 0.0;
        for (int i = 0; i < count; ++i)
        {
            auto& t = times[(size_t) i];
            t = std::max (t, floor);
            floor = t + minGap;
        }
    }
    // Brackets the writes for the owner as one change. The closing call has to be reached, so
    // nothing may return in between.
    if (onBulkEdit)
        onBulkEdit (true);
    for (int i = 0; i < count; ++i)
    {
        auto p = live[(size_t) i];
        p.timeMs = times[(size_t) i];
        p.target = (float) values[(size_t) i];
        controller.setPoint (i, p);
    }
    controller.normalisePoints();
    if (onBulkEdit)
        onBulkEdit (false);
    curveDirty = true;
    updateHandles();
    repaint();
}

// Rounds the selected times to the grid and then restores the order, working outwards from the
// middle one of the selected points. Points that land on the same grid line are not merged.
void CSplineHandlesControl::snapSelectedToGrid()
{
    if (timeGridStep <= 0.0)
        return;
    const int count = controller.getNumPoints();
    std::vector<ControlPoint> copy ((size_t) count);
    std::vector<int> selectedIndices;
    for (int i = 0; i < count; ++i)
    {
        copy[(size_t) i] = controller.getPoint (i);
        if (copy[(size_t) i].selected)
        {
            copy[(size_t) i].timeMs = roundToStep (copy[(size_t) i].timeMs, timeGridStep);
            selectedIndices.push_back (i);
        }
    }
    if (selectedIndices.empty())
        return;
    copy[0].timeMs = 0.0;
    const int pivot = selectedIndices[selectedIndices.size() / 2];
    // Before the pivot each point keeps 0.1 ms from the next. If points at 160 and 190 are
    // selected with a grid of 100, both become 200, the second is the pivot and the first moves to
    // 199.9.
    double limit = copy[(size_t) pivot].timeMs;
    for (int i = pivot; i >= 0; --i)
    {
        auto& t = copy[(size_t) i].timeMs;
        t = t <= limit ? std::max (t, 0.1 * i) : limit;
        limit = t - 0.1;
    }
    // Read after the loop, which may have raised it off 0. Later points are lifted to at least
    // this time, without a gap.
    const double pivotTime = copy[(size_t) pivot].timeMs;
    for (int i = pivot; i < count; ++i)
        copy[(size_t) i].timeMs = std::max (copy[(size_t) i].timeMs, pivotTime);
    for (int i = 0; i < count; ++i)
        controller.setPoint (i, copy[(size_t) i]);
    controller.normalisePoints();
}

// Makes room by moving what lies behind the bounds, then puts copies of the selected points one
// width later and selects them. With bounds from 100 to 300, a point at 400 goes to 600, and
// copies of 100 and 300 land at 300 and 500.
void CSplineHandlesControl::repeatSelection (juce::Rectangle<double> bounds)
{
    const double x = bounds.getX(), len = bounds.getWidth();
    for (int i = controller.getNumPoints() - 1; i >= 0; --i)
    {
        auto p = controller.getPoint (i);
        if (! (p.timeMs > x + len))
            break;
        p.timeMs += len;
        controller.setPoint (i, p);
    }
    // Collected before any is added, because adding changes the indices and the copies get
    // selected too.
    std::vector<ControlPoint> copies;
    for (int i = 0; i < controller.getNumPoints(); ++i)
        if (controller.isPointSelected (i))
            copies.push_back (controller.getPoint (i));
    controller.deselectAllExcept (-1);
    for (const auto& c : copies)
    {
        const int i = controller.addPoint (c.timeMs + len, c.target, c.weight);
        controller.setPointSelected (i, true);
    }
    controller.normalisePoints();
}

// Joins the points inside the area to those selected in the copy, so a point drops out again when
// the rectangle shrinks away from it. The lower bounds belong to the area, the upper ones do not.
void CSplineHandlesControl::selectInRect (juce::Rectangle<double> area)
{
    const juce::ScopedLock sl (lock);
    if (! treeAtPress.isValid())
        return;
    const auto& view = pressView();
    for (int i = 0; i < pointHandles.size(); ++i)
    {
        const auto v = pointHandles.getUnchecked (i)->valuePosition;
        const bool inside = v.x >= area.getX() && v.x < area.getRight() && v.y >= area.getY() && v.y < area.getBottom();
        controller.setPointSelected (i, view.isPointSelected (i) || inside);
    }
}

// ---- handles ---------------------------------------------------------------------------------------

void CSplineHandlesControl::updateHandles()
{
    const juce::ScopedLock sl (lock);
    if (! controller.pointsTree.tree.isValid())
    {
        heldHandle = nullptr;
        handlesUpToDate = false;
        while (! pointHandles.isEmpty())
            pointHandles.removeLast();
        return;
    }
    const int n = controller.getNumPoints();
    // Handles belong to indices, not to points: they are added and removed at the end, so the ones
    // before it survive an edit.
    while (pointHandles.size() < n)
    {
        handlesUpToDate = false;
        auto* h = pointHandles.add (new GraphDragHandleCurve (display->xAxis, display->yAxis, 0));
        h->getProperties().set ("grabvertwheel", true);
        addAndMakeVisible (h);
        h->listener = this;
        h->clampToVisibleRange = false;
        h->updateBounds();
        h->colour = colour;
        h->labelColour = owner != nullptr ? owner->getColour ("dispbackground") : juce::Colour();
    }
    while (pointHandles.size() > n)
    {
        handlesUpToDate = false;
        if (heldHandle == pointHandles.getLast())
            heldHandle = nullptr;
        pointHandles.removeLast();
    }

    scratch.clear();
    controller.collectPoints (scratch);
    // Positions and curve directions follow from the points and the axes alone: when neither
    // changed since the last refresh (the owner refreshes every layer after any point edit), only
    // the selection and the colour are brought up to date.
    const std::array<float, 4> axisKey { display->xAxis->valueToPixel (0.0), display->xAxis->valueToPixel (1000.0),
                                         display->yAxis->valueToPixel (0.0), display->yAxis->valueToPixel (1.0) };
    const auto samePoint = [] (const SplinePoint& a, const SplinePoint& b) {
        return a.timeMs == b.timeMs && a.value == b.value && a.weight == b.weight;
    };
    // handlesUpToDate is false after handles were added, since they have no position yet. Two
    // values per axis are enough to fix a linear mapping. The sizes are compared first because
    // std::equal is given no end for the second range.
    const bool unchanged = handlesUpToDate && axisKey == refreshedAxisKey && scratch.size() == refreshedPoints.size()
                        && std::equal (scratch.begin(), scratch.end(), refreshedPoints.begin(), samePoint);
    const int m = std::min (n, (int) scratch.size());
    for (int i = 0; i < m; ++i)
    {
        auto* h = pointHandles.getUnchecked (i);
        const float w = i == n - 1 ? 3.0f : scratch[(size_t) i].weight;
        const bool sel = controller.isPointSelected (i);
        const bool changed = h->weight != w || h->colour != colour || h->selected != sel;
        h->weight = w;
        h->colour = colour;
        if (! unchanged)
        {
            h->valuePosition = { scratch[(size_t) i].timeMs, scratch[(size_t) i].value };
            h->updateBounds();
        }
        h->selected = sel;
        if (changed)
            h->repaint();
    }
    if (unchanged)
        return;
    // Stored before the weights in scratch are lowered, or the next comparison would fail for
    // points between 1.9 and 2.
    refreshedPoints = scratch;
    refreshedAxisKey = axisKey;
    handlesUpToDate = m == n;

    // Curve direction of the smooth and tight points: the nearest point of the pieces into and out
    // of each one, from one walk over the curve with its weights below 2 lowered to 1.9 at most.
    for (auto& p : scratch)
        if (p.weight < 2.0f)
            p.weight = std::min (p.weight, 1.9f);
    // A piece with its call index, kept so that one walk serves all points instead of one walk for
    // each.
    struct Piece
    {
        int call;
        CurveBezier b;
    };
    std::vector<Piece> pieces;
    pieces.reserve (scratch.size() * 2 + 1);
    forEachCurvePiece (scratch, [&pieces] (int call, const CurveBezier& b) { pieces.push_back ({ call, b }); });
    const bool single = scratch.size() == 1;
    for (int i = 0; i < m; ++i)
    {
        if (! (scratch[(size_t) i].weight < 2.0f))
            continue;
        juce::Path path;
        for (const auto& piece : pieces)
        {
            const bool wanted = single ? (i == 0 || i == 1) : (piece.call == i || piece.call == i - 1);
            if (! wanted)
                continue;
            if (path.isEmpty())
                path.startNewSubPath (pixelOf (piece.b.start.x, piece.b.start.y));
            const auto end = pixelOf (piece.b.end.x, piece.b.end.y);
            if (piece.b.isLine)
                path.lineTo (end);
            else
                path.cubicTo (pixelOf (piece.b.handle1.x, piece.b.handle1.y), pixelOf (piece.b.handle2.x, piece.b.handle2.y), end);
        }
        auto* h = pointHandles.getUnchecked (i);
        const auto pixel = pixelOf (scratch[(size_t) i].timeMs, scratch[(size_t) i].value);
        juce::Point<float> nearest = pixel;
        if (! path.isEmpty())
            path.getNearestPoint (pixel, nearest, {}, 0.01f);
        const auto d = nearest - pixel;
        const float length = d.getDistanceFromOrigin();
        // The rotation that turns a downward vector onto d: a curve straight below gives 0, one to
        // the right minus a quarter turn. A point on the curve has no direction and gets 0.
        const float angle = length > 0.001f ? std::atan2 (-d.x, d.y) : 0.0f;
        if (h->curveDistance != length || h->angle != angle)
        {
            h->curveDistance = length;
            h->angle = angle;
            h->repaint();
        }
    }
}

void CSplineHandlesControl::resized()
{
    curveDirty = true;
    updateHandles();
}

// ---- painting --------------------------------------------------------------------------------------

juce::Path CSplineHandlesControl::cutOutRegion()
{
    juce::Path region;
    // Reaches 8.5 pixels past each side, as far as a hole can: centres up to 4.25 outside are
    // admitted and a circle adds 4.25. A part outside the rectangle would be filled instead of cut
    // out.
    region.addRectangle (-8.5f, -8.5f, (float) getWidth() + 17.0f, (float) getHeight() + 17.0f);
    const float w = (float) getWidth();
    for (size_t i = 0; i < points.size(); ++i)
    {
        const auto px = pixelOf (points[i].timeMs, points[i].value);
        if (! (px.x > -4.25f && px.x < w + 4.25f))
            continue;
        const float weight = points[i].weight;
        const auto* h = pointHandles[(int) i];
        // A point below weight 2 is cut out when the curve passes within half a pixel of it;
        // otherwise the curve runs past its handle.
        const bool flat = h != nullptr && h->curveDistance < 0.5f && h->weight < 2.0f;
        if (weight >= 3.0f)
            region.addRoundedRectangle (px.x - 3.75f, px.y - 3.75f, 7.5f, 7.5f, 1.5f);
        else if (weight >= 2.0f || flat)
            region.addEllipse (px.x - 4.25f, px.y - 4.25f, 8.5f, 8.5f);
    }
    // Even-odd filling turns the shapes inside the rectangle into holes, so the curve stops at the
    // handles instead of running through them.
    region.setUsingNonZeroWinding (false);
    return region;
}

void CSplineHandlesControl::paint (juce::Graphics& g)
{
    rebuildPaths();
    // The curve is drawn in two passes split here: full width before the end time, a third of it
    // after (1.75 and about 0.58 pixels when active).
    const int endPx = juce::roundToInt (juce::jlimit (-1.0e9f, 1.0e9f, display->xAxis->valueToPixel (endTime)));
    const float lineWidth = active ? 1.75f : 1.4f;
    const int width = getWidth(), height = getHeight();
    const juce::ScopedLock sl (lock);

    if (! randomBandPath.isEmpty())
    {
        g.setColour (bandColour);
        const auto* yAxis = dynamic_cast<const DisplayAxisLinear*> (display->yAxis);
        const float pixelSpan = yAxis != nullptr ? std::abs (yAxis->pixelEnd - yAxis->pixelStart) : (float) height;
        const float lo = yAxis != nullptr ? std::min (yAxis->pixelStart, yAxis->pixelEnd) : 0.0f;
        const float hi = yAxis != nullptr ? std::max (yAxis->pixelStart, yAxis->pixelEnd) : (float) height;
        const int count = std::min ((int) points.size(), pointHandles.size());
        for (int i = 0; i < count; ++i)
        {
            const auto* h = pointHandles.getUnchecked (i);
            const float r = points[(size_t) i].random;
            if (! h->selected || ! (r > 0.0f))
                continue;
            const float span = pixelSpan * r;
            // Keeps both marks on the axis: on 0..200 pixels with a span of 40, a point at 10 is
            // treated as 20 and the marks lie at 0 and 40. The inner max keeps the limits in order
            // when the span exceeds the axis.
            const float y = juce::jlimit (lo + span / 2.0f, std::max (lo + span / 2.0f, hi - span / 2.0f), h->rawPixelPosition.y);
            for (const float gy : { y - span / 2.0f, y + span / 2.0f })
            {
                juce::Point<float> anchor;
                g.fillPath (makeWeightHandlePath ({ h->rawPixelPosition.x, gy }, h->weight, h->angle, 1.0f, anchor));
            }
        }
    }

    const auto region = cutOutRegion();
    {
        juce::Graphics::ScopedSaveState save (g);
        // An end left of the control gives a rectangle of width 0 and so an empty clip.
        g.reduceClipRegion (juce::Rectangle<int> (std::min (endPx, 0), 0, std::max (endPx, 0), height));
        if (! randomBandPath.isEmpty())
        {
            g.setColour (bandColour);
            g.fillPath (randomBandPath);
        }
        // Cut out after the band is filled, so the band still shows under the handles.
        g.reduceClipRegion (region);
        g.setColour (colour);
        if (endPx >= 0 && ! g.isClipEmpty())
            g.strokePath (curvePath, juce::PathStrokeType (lineWidth, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    }
    if (endPx < width)
    {
        juce::Graphics::ScopedSaveState save (g);
        if (endPx > 0)
            g.reduceClipRegion (juce::Rectangle<int> (endPx, 0, width - endPx, height));
        g.reduceClipRegion (region);
        g.setColour (colour);
        g.strokePath (curvePath, juce::PathStrokeType (lineWidth / 3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    }

    if (hoverPosition.x >= 0.0f)
    {
        g.setColour (display->gridColour);
        // Arcs announce a new point, the arrow a segment drag. Shift is asked again here, because
        // it can change without a mouse move. A volume envelope shows no arrow after its end.
        if (hoverAddsPoint && ! shiftHeldNow())
            drawArcPair (g, hoverPosition, hoverAngle, 5.0f, 0.7f);
        else if (! (controller.isVolumeEnvelope() && hoverPosition.x > (float) endPx))
            drawArrowHead (g, hoverPosition, hoverAngle);
    }
}
} // namespace kesh
