#pragma once

// The editable form of one time envelope: a list of control points in the state tree, edited
// through the processor's undo manager, kept in a valid shape and turned into the spline points
// from which the cubic curve is built.
//
// Tree format (part of the plug-in data document and of preset files):
//   <volume offset="0.0" displayorder="0">          one child of "envelopes", typed by envelope
//     <points>
//       <point timems="0.0" target="0.0" weight="2.0" random="0.0" selected="0"/>
//       ...
// "timems" is in ms (0 to maxTimeMs), "target" normalised 0..1 before the offset (frequency
// envelopes on a logarithmic scale), "weight" 0 smooth .. 1 tight .. 2 break, 3 step, "random"
// a percentage; missing properties read as 0 and false.
//
// The tree comes from host state and presets, so it is not trusted: every read replaces values
// that are not finite (times by 0 or maxTimeMs, targets and random amounts by 0, weights by 2) and
// negative times by 0, and the spline points handed to the engine have times within 0..maxTimeMs
// (strictly increasing) and values within the range.
//
// onChange follows what the curve is made of: a change of a point's time, target, weight or random
// amount, a point added or removed, a change of "offset". The selection and "displayorder" only
// concern the editor and call nothing; a point property written with the value it holds changes
// nothing. Each operation of the controller calls onChange once at its end, however many
// properties it wrote; edits of the tree by others (undo, a state load) call it once per change.
//
// Every operation runs on the message thread, which owns the tree; onChange is called on the
// thread that edits the tree, inside the edit. Reads are not safe from two threads at once
// either: the controller keeps an index of the "point" nodes, brought up to date by the next read
// after a change of the list.

#include "kesh/core/DataTree.h"
#include "kesh/core/CSplineEnvelope.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

/** One envelope point as the editor sees it. */
struct ControlPoint
{
    double timeMs = 0.0;
    float target = 0.0f;
    float weight = 0.0f;
    float random = 0.0f; // percent
    bool selected = false;
};

namespace kesh
{
class CSplineEnvelopeController
{
public:
    struct TargetStatistics
    {
        float mean = 0.5f;
        float min = 0.0f;
        float max = 1.0f;
    };

    /** Empty trees, range 0..1, latest time 20,000 ms. */
    CSplineEnvelopeController();
    /** The same, attached to the envelope node at once. */
    explicit CSplineEnvelopeController (const DataTree& envelope);
    ~CSplineEnvelopeController();

    CSplineEnvelopeController (const CSplineEnvelopeController&) = delete;
    CSplineEnvelopeController& operator= (const CSplineEnvelopeController&) = delete;

    /** Binds to an existing envelope node and its undo manager and installs the tree callbacks
        (onChange for any change of a "point" node below it, a "point" added or removed below it,
        and "offset"; the offset callback is called once at once). Then binds pointsTree to the
        node's "points" child, created through the undo manager when missing; for an invalid node
        pointsTree is left empty. Attaching again rebinds both trees and the callbacks. */
    void attachTo (const DataTree& envelope);
    /** A new envelope node of the type with "offset" 0 and one point at 0 ms, target 0, weight 2,
        then attached. */
    void createTree (juce::Identifier type, juce::UndoManager* undoManager);
    /** As createTree with the single point's target = value (a constant envelope). */
    void initConstant (juce::Identifier type, float value, juce::UndoManager* undoManager);

    /** Writes "displayorder" when it differs. The stacking is never an undo step of its own: it
        joins the undo manager's open transaction when that holds an edit, else it is written
        without undo. */
    void setDisplayOrder (int order);

    /** "offset", 0 when absent or not finite. */
    float getOffset() const;
    /** Stores the offset limited to [-max target, 1 - min target] (targets without offset, so -1..1
        without points): the curve may move until it lies wholly at one edge of 0..1. */
    void setOffset (float offset);
    /** Bakes a non-zero offset into the targets (clamped to the range; volume points whose target
        is not above 0 stay) and sets "offset" to 0. */
    void applyOffsetToPoints();

    /** applyOffsetToPoints, then inserts a point after every point whose time is at most timeMs
        (appended for a negative time or an empty list). Returns the new point's index. */
    int addPoint (double timeMs, float target, float weight);
    /** Removes the selected points from the last to index 1 while more than one remains (the first
        point stays), then normalisePoints. */
    void removeSelectedPoints();

    int getNumPoints() const;
    int getNumSelectedPoints() const;
    bool isPointSelected (int index) const;
    /** The point at the index (values made safe, see above); all zero and false when missing. */
    ControlPoint getPoint (int index) const;
    /** Writes those of the five properties of the point at the index that differ from what it
        holds (no re-sorting); nothing when missing. */
    void setPoint (int index, const ControlPoint& point);
    /** Writes the point's "selected" (undoable); nothing when there is no point at the index. */
    void setPointSelected (int index, bool selected);
    /** Clears "selected" on every point but the one at the index, in order (undoable); -1 clears
        all. Points that are not selected are left unwritten. */
    void deselectAllExcept (int index);

    /** The rectangle {smallest time, smallest value, width, height} over the selected points, the
        value being clamp(target + offset) in double; false when no point is selected. */
    bool getSelectionBounds (juce::Rectangle<double>& bounds) const;
    /** Mean, minimum and maximum of the targets without offset; {0.5, 0, 1} without points. */
    TargetStatistics getTargetStatistics() const;
    /** Moves the offset until the curve's mean equals the value clamped to the range. */
    void setAverageTarget (float value);
    /** Repairs the list: end weights 2 (and a volume envelope's end points at effective value 0),
        times within 0..maxTimeMs and non-decreasing. */
    void normalisePoints();
    /** Multiplies every time by the factor (from the last point to the first when it grows them);
        a factor of exactly 1, or one that is not finite and positive, changes nothing. */
    void scaleTime (double factor);
    /** The spline form of the points: values with the offset applied (not to volume targets at or
        below 0) and clamped, times within 0..maxTimeMs and at least 0.1 ms apart, end weights 2. */
    void collectPoints (std::vector<SplinePoint>& out) const;

    /** True when the envelope node's type is "volume". */
    bool isVolumeEnvelope() const;

    std::function<void()> onChange;
    const float rangeMin = 0.0f;
    const float rangeMax = 1.0f;
    const double maxTimeMs = 20000.0;
    std::vector<SplinePoint> splinePoints;
    std::vector<SplinePoint> scratchPoints;
    DataTree envelopeTree;
    DataTree pointsTree;

private:
    // The "point" children of pointsTree in order, so that counting the points and finding one by
    // its index take constant time. It listens to pointsTree's own node handle (it follows the
    // handle when pointsTree is re-pointed): appending a point and removing the last one, as a
    // state load and its undo do one point at a time, keep it in step; any other change of the
    // list marks it stale, and the next read lists the children again.
    struct PointIndex : juce::ValueTree::Listener
    {
        explicit PointIndex (const juce::ValueTree& watched) : points (watched) {}
        void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
        void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
        void valueTreeChildOrderChanged (juce::ValueTree& parent, int oldIndex, int newIndex) override;
        void valueTreeRedirected (juce::ValueTree& tree) override;
        void markStale();

        const juce::ValueTree& points; // pointsTree.tree
        std::vector<juce::ValueTree> nodes;
        int numChildren = 0; // children of every type, to notice a change this index missed
        bool inStep = false;
    };

    /** Holds onChange back while an operation writes: called once when the outermost scope ends,
        when anything the curve is made of changed inside it. */
    struct ChangeScope
    {
        explicit ChangeScope (CSplineEnvelopeController& c);
        ~ChangeScope();
        ChangeScope (const ChangeScope&) = delete;
        ChangeScope& operator= (const ChangeScope&) = delete;
        CSplineEnvelopeController& controller;
    };

    void makeTree (juce::Identifier type, float target, juce::UndoManager* undoManager);
    /** The "point" children of pointsTree in order (the index, listed again when stale). */
    const std::vector<juce::ValueTree>& pointNodes() const;
    juce::ValueTree pointNode (int index) const;
    ControlPoint readPoint (const juce::ValueTree& node) const;
    void writeOffset (double offset);
    void writeTime (int index, double timeMs);
    void notifyChange();

    mutable PointIndex pointIndex { pointsTree.tree };
    int changeDepth = 0;
    bool changePending = false;
};
} // namespace kesh
