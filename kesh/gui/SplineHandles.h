#pragma once

// One editable envelope over the envelope editor's graph display: the curve (and the band of its
// random amounts) drawn in the envelope's colour, one curve-type handle per control point, and the
// pointer gestures that edit the points: add by double-click or by dragging the curve, drag one
// point or the selection, drag a whole segment, delete by double-clicking a point, change curve
// types with the wheel or while the 'w' key is held, select by click and Shift-click. The editor's
// commands use the selection operations (move or stretch, snap to the grid, repeat, select in a
// rectangle).
//
// The points live in the state tree and are edited only through the layer's controller, whose
// writes go through the processor's undo manager; the editor's periodic undo grouping closes the
// transactions. Every gesture folds the envelope's offset into the targets first and computes its
// result from treeAtPress, the copy of the envelope taken when it began.
//
// Message thread only. The owner refreshes the handles (updateHandles) of every layer whenever a
// point is added or removed or a point's time, target, selection or weight changes.

#include "kesh/gui/GraphDragHandle.h"
#include "kesh/gui/SplineCurvePaths.h"
#include "kesh/core/CSplineEnvelopeController.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace kesh
{
class PluginComponent;
class ParameterRange;

class CSplineHandlesControl : public juce::Component, public GraphHandleListener
{
public:
    explicit CSplineHandlesControl (GraphDisplay* display);
    ~CSplineHandlesControl() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    /** Within 8 px of the curve, or on a point handle. */
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    void handlePressed (GraphDragHandle*, int x, int y) override;
    void handleMoved (GraphDragHandle*, const juce::Point<double>& newValue) override;
    void handleReleased (GraphDragHandle*, const juce::MouseEvent&) override;
    void handleDoubleClicked (GraphDragHandle*, const juce::MouseEvent&) override;
    void handlePopupMenu (GraphDragHandle*, const juce::MouseEvent&) override;
    void handleMouseEnter (GraphDragHandle*, const juce::MouseEvent&) override;
    void handleMouseExit (GraphDragHandle*, const juce::MouseEvent&) override;
    void handleMouseMove (GraphDragHandle*, const juce::MouseEvent&) override;
    void handleMouseWheel (GraphDragHandle*, const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    /** Brings the handles in line with the points: count, positions, weights, selection, and the
        curve direction of smooth and tight points. */
    void updateHandles();
    /** Rounds the time to the grid when timeGridStep > 0. */
    void snapPoint (juce::Point<double>& p) const;
    /** Rounds the selected points' times to the grid, keeping 0.1 ms steps around the middle one. */
    void snapSelectedToGrid();
    /** Copies the selected points one selection length later and moves the points behind the
        selection out of the way; the copies become the selection. */
    void repeatSelection (juce::Rectangle<double> bounds);
    /** Selects the points selected in treeAtPress and those whose handle lies in the area. */
    void selectInRect (juce::Rectangle<double> area);
    /** Moves the selected points of treeAtPress through the pixel transform; points keep minGap
        ms apart (pushing their neighbours), the first stays at 0. */
    void moveSelectedPoints (const juce::AffineTransform& pixelTransform, juce::Point<double> valueDelta, double minGap);
    /** A wheel step on the weight of one point, or of every selected point. */
    void adjustWeightByWheel (bool allSelected, int index, const juce::MouseEvent&, const juce::MouseWheelDetails&);
    /** Adds the delta to every selected point's weight, within 0..2. */
    void adjustSelectedWeights (float delta);

    /** Nearest point of the curve to a pixel: its distance, the point and the segment (index of
        the last point before it; -1 before the first). */
    struct CurveHit
    {
        float distance = 1.0e30f;
        juce::Point<float> nearest;
        int segment = -1;
    };
    CurveHit distanceToCurve (juce::Point<float> position);
    /** The curve's direction in pixels at the time; (1, 0) before the first piece. */
    juce::Point<float> tangentAt (double time);
    /** The curve's value at the time, as the engine reads it. */
    float curveValueAt (double time);
    /** Index of the point handle, -1 for any other handle. */
    int indexOfHandle (const GraphDragHandle* handle) const;

    CSplineEnvelopeController controller;
    std::function<void()> onMouseDown;
    std::function<void()> onEditStarting;
    std::function<void (juce::Component*, const juce::MouseEvent&)> onContextMenu;
    /** Called with true before moveSelectedPoints writes its points and with false after, so that
        the owner can refresh once for the whole move instead of once per written property. */
    std::function<void (bool starting)> onBulkEdit;
    GraphDisplay* display = nullptr;
    PluginComponent* owner = nullptr;
    juce::CriticalSection lock;
    juce::OwnedArray<GraphDragHandleCurve> pointHandles;
    juce::Component* heldHandle = nullptr;
    juce::ValueTree treeAtPress;
    bool curveDirty = true;
    juce::Path curvePath;
    juce::Path randomBandPath;
    double endTime = 20000.0;
    juce::Colour colour { 0xffff0000 };
    juce::Colour bandColour { 0x40ff0000 };
    bool active = false;
    juce::Time lastWheelTime;
    juce::Point<float> hoverPosition { -1.0f, -1.0f };
    bool hoverAddsPoint = false;
    int newPointIndex = -1;
    int pressedSegment = -1;
    bool segmentMayMoveTime = true;
    bool segmentMayMoveValue = true;
    float hoverAngle = 0.0f;
    bool addOnDrag = false;
    bool segmentDragPending = false;
    bool snapEnabled = false;
    double timeGridStep = 0.0;
    const ParameterRange* valueRange = nullptr;

private:
    /** Rebuilds the curve and band paths when curveDirty. */
    void rebuildPaths();
    /** A controller over treeAtPress, for reading where the points were when the gesture began. */
    const CSplineEnvelopeController& pressView();
    /** The index of the first collected point later than the time, minus one. */
    int segmentBefore (double time) const;
    void clearHover();
    juce::Path cutOutRegion();
    double timeOfPixel (float x) const;
    double valueOfPixel (float y) const;
    juce::Point<float> pixelOf (double time, double value) const;
    /** The value range of the display's y axis (0..1 without one). */
    juce::Range<double> visibleValueRange() const;

    std::vector<SplinePoint> points;        // collected points of the last rebuild or refresh
    std::vector<SplinePoint> scratch;       // work copies
    std::vector<CurveSegment> segmentScratch;
    std::vector<CurvePiece> pieceScratch;
    std::unique_ptr<CSplineEnvelopeController> pressViewController;
    std::vector<SplinePoint> refreshedPoints; // the points the handles were last placed for
    std::array<float, 4> refreshedAxisKey {};   // pixels of two values per axis at that time
    bool handlesUpToDate = false;
    bool editHookDone = false; // onEditStarting already ran for the handle press being forwarded
    juce::ValueTree pressViewTree;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CSplineHandlesControl)
};
} // namespace kesh
