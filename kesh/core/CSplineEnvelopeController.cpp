#include "kesh/core/CSplineEnvelopeController.h"

#include "kesh/core/Identifiers.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace kesh
{
namespace
{
float finiteOr (float value, float fallback) noexcept { return std::isfinite (value) ? value : fallback; }

// All "point" children of the points node, in order (other children are not points).
std::vector<juce::ValueTree> pointNodesOf (const juce::ValueTree& points)
{
    std::vector<juce::ValueTree> nodes;
    nodes.reserve (static_cast<std::size_t> (points.getNumChildren()));
    for (const auto& child : points)
        if (child.hasType (ids::point))
            nodes.push_back (child);
    return nodes;
}

double storedTime (const juce::ValueTree& node) { return static_cast<double> (node.getProperty (ids::timems)); }

// The point properties the curve is made of; "selected" and anything else on a point only
// concern the editor.
bool shapesTheCurve (const juce::Identifier& property)
{
    return property == ids::timems || property == ids::target || property == ids::weight || property == ids::random;
}

// Writes a point property only when the value it holds differs, compared as the controller reads
// it (T is double for times, float for targets, weights and random amounts, bool for the
// selection; a missing property holds 0). Rewriting what a point holds, in whatever type a state
// stored it, is then no change: no notification and no undo step.
template <typename T>
void writeChanged (juce::ValueTree& node, const juce::Identifier& property, T value, juce::UndoManager* um)
{
    const juce::var* stored = node.getPropertyPointer (property);
    const T held = stored != nullptr ? static_cast<T> (static_cast<double> (*stored)) : T {};
    if (held == value)
        return;
    node.setProperty (property, std::is_same_v<T, float> ? juce::var (static_cast<double> (value)) : juce::var (value), um);
}
} // namespace

CSplineEnvelopeController::CSplineEnvelopeController()
{
    splinePoints.reserve (32);
    pointsTree.tree.addListener (&pointIndex);
}

CSplineEnvelopeController::CSplineEnvelopeController (const DataTree& envelope) : CSplineEnvelopeController()
{
    attachTo (envelope);
}

CSplineEnvelopeController::~CSplineEnvelopeController() { pointsTree.tree.removeListener (&pointIndex); }

// ---- index of the point nodes -------------------------------------------------------------------

// The index changes only where the change is the next one it expects: the child count it knows
// plus or minus one, an append at the end, a removal of the last point. A change that reaches
// this listener after a read has listed the children again (a listener called before this one
// read the points) fails that test and only marks the index stale.

void CSplineEnvelopeController::PointIndex::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (! inStep || parent != points)
        return;
    const int count = parent.getNumChildren();
    if (count != numChildren + 1 || (child.hasType (ids::point) && parent.getChild (count - 1) != child))
    {
        markStale();
        return;
    }
    if (child.hasType (ids::point))
        nodes.push_back (child);
    numChildren = count;
}

void CSplineEnvelopeController::PointIndex::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    if (! inStep || parent != points)
        return;
    const int count = parent.getNumChildren();
    if (count != numChildren - 1 || (child.hasType (ids::point) && (nodes.empty() || nodes.back() != child)))
    {
        markStale();
        return;
    }
    if (child.hasType (ids::point))
        nodes.pop_back();
    numChildren = count;
}

void CSplineEnvelopeController::PointIndex::valueTreeChildOrderChanged (juce::ValueTree& parent, int, int)
{
    if (parent == points)
        markStale();
}

void CSplineEnvelopeController::PointIndex::valueTreeRedirected (juce::ValueTree&) { markStale(); }

void CSplineEnvelopeController::PointIndex::markStale()
{
    inStep = false;
    nodes.clear(); // no handles kept to nodes that may have left the tree
}

const std::vector<juce::ValueTree>& CSplineEnvelopeController::pointNodes() const
{
    const juce::ValueTree& points = pointsTree.tree;
    if (! pointIndex.inStep || pointIndex.numChildren != points.getNumChildren())
    {
        // The vector keeps its capacity: listing the same points again allocates nothing.
        pointIndex.nodes.clear();
        for (const auto& child : points)
            if (child.hasType (ids::point))
                pointIndex.nodes.push_back (child);
        pointIndex.numChildren = points.getNumChildren();
        pointIndex.inStep = true;
    }
    return pointIndex.nodes;
}

// ---- binding ------------------------------------------------------------------------------------

CSplineEnvelopeController::ChangeScope::ChangeScope (CSplineEnvelopeController& c) : controller (c) { ++controller.changeDepth; }

CSplineEnvelopeController::ChangeScope::~ChangeScope()
{
    if (--controller.changeDepth > 0 || ! controller.changePending)
        return;
    controller.changePending = false;
    if (controller.onChange)
        controller.onChange();
}

void CSplineEnvelopeController::notifyChange()
{
    if (changeDepth > 0)
        changePending = true;
    else if (onChange)
        onChange();
}

void CSplineEnvelopeController::attachTo (const DataTree& envelope)
{
    envelopeTree = envelope;
    envelopeTree.onPropertyChanged = [this] (juce::ValueTree& node, juce::Identifier property) {
        if (node.hasType (ids::point) && shapesTheCurve (property))
            notifyChange();
    };
    envelopeTree.onChildAdded = [this] (juce::ValueTree&, juce::ValueTree& child) {
        if (child.hasType (ids::point))
            notifyChange();
    };
    envelopeTree.onChildRemoved = [this] (juce::ValueTree&, juce::ValueTree& child, int) {
        if (child.hasType (ids::point))
            notifyChange();
    };
    envelopeTree.setPropertyCallbackAndNotify (ids::offset, [this] (const juce::var&) { notifyChange(); });

    if (! envelopeTree.tree.isValid())
    {
        pointsTree.setTree (juce::ValueTree(), nullptr);
        return;
    }
    juce::ValueTree points = envelopeTree.tree.getChildWithName (ids::points);
    if (! points.isValid())
    {
        points = juce::ValueTree (ids::points);
        envelopeTree.appendChild (points);
    }
    pointsTree.setTree (points, envelopeTree.undoManager);
}

void CSplineEnvelopeController::makeTree (juce::Identifier type, float target, juce::UndoManager* undoManager)
{
    const ChangeScope change (*this);
    envelopeTree.setTree (juce::ValueTree (type), undoManager);
    juce::ValueTree points (ids::points);
    envelopeTree.appendChild (points);
    pointsTree.setTree (points, undoManager);
    setOffset (0.0f);
    addPoint (0.0, target, 2.0f);
    attachTo (envelopeTree);
}

void CSplineEnvelopeController::createTree (juce::Identifier type, juce::UndoManager* undoManager)
{
    makeTree (type, 0.0f, undoManager);
}

void CSplineEnvelopeController::initConstant (juce::Identifier type, float value, juce::UndoManager* undoManager)
{
    makeTree (type, std::clamp (finiteOr (value, rangeMin), rangeMin, rangeMax), undoManager);
}

void CSplineEnvelopeController::setDisplayOrder (int order)
{
    juce::ValueTree& node = envelopeTree.tree;
    if (! node.isValid() || (node.hasProperty (ids::displayorder) && static_cast<int> (node[ids::displayorder]) == order))
        return;
    // The stacking is no step of its own to undo: it joins an open transaction that holds an edit
    // (a tab change made with it), else it is written outside the history.
    juce::UndoManager* um = envelopeTree.undoManager;
    node.setProperty (ids::displayorder, order, um != nullptr && um->getNumActionsInCurrentTransaction() > 0 ? um : nullptr);
}

bool CSplineEnvelopeController::isVolumeEnvelope() const { return envelopeTree.tree.hasType (ids::volume); }

// ---- offset -------------------------------------------------------------------------------------

float CSplineEnvelopeController::getOffset() const
{
    return finiteOr (static_cast<float> (static_cast<double> (envelopeTree.tree.getProperty (ids::offset, 0.0))), 0.0f);
}

void CSplineEnvelopeController::writeOffset (double offset) { envelopeTree[ids::offset] = offset; }

void CSplineEnvelopeController::setOffset (float offset)
{
    const TargetStatistics stats = getTargetStatistics();
    writeOffset (std::clamp (finiteOr (offset, 0.0f), -stats.max, 1.0f - stats.min));
}

void CSplineEnvelopeController::applyOffsetToPoints()
{
    const float offset = getOffset();
    if (offset == 0.0f)
        return;

    const ChangeScope change (*this);
    // "offset" is written directly: setOffset (0) would limit 0 to the targets' range, which
    // excludes 0 when every target lies outside 0..1 (a volume envelope whose points all sit at
    // -offset), and the offset would then count twice.
    writeOffset (0.0);
    const bool volume = isVolumeEnvelope();
    const int count = getNumPoints();
    for (int i = 0; i < count; ++i)
    {
        ControlPoint p = getPoint (i);
        if (volume && ! (p.target > 0.0f))
            continue;
        p.target = std::clamp (p.target + offset, rangeMin, rangeMax);
        setPoint (i, p);
    }
}

// ---- points -------------------------------------------------------------------------------------

juce::ValueTree CSplineEnvelopeController::pointNode (int index) const
{
    const auto& nodes = pointNodes();
    return index >= 0 && index < static_cast<int> (nodes.size()) ? nodes[static_cast<std::size_t> (index)] : juce::ValueTree();
}

ControlPoint CSplineEnvelopeController::readPoint (const juce::ValueTree& node) const
{
    ControlPoint p;
    const double time = storedTime (node);
    p.timeMs = std::isfinite (time) ? std::max (time, 0.0) : (time > 0.0 ? maxTimeMs : 0.0);
    p.target = finiteOr (static_cast<float> (static_cast<double> (node.getProperty (ids::target))), 0.0f);
    p.weight = finiteOr (static_cast<float> (static_cast<double> (node.getProperty (ids::weight))), 2.0f);
    p.random = finiteOr (static_cast<float> (static_cast<double> (node.getProperty (ids::random))), 0.0f);
    p.selected = static_cast<bool> (node.getProperty (ids::selected));
    return p;
}

int CSplineEnvelopeController::getNumPoints() const { return static_cast<int> (pointNodes().size()); }

int CSplineEnvelopeController::getNumSelectedPoints() const
{
    int count = 0;
    for (const auto& child : pointsTree.tree)
        count += (child.hasType (ids::point) && static_cast<bool> (child.getProperty (ids::selected))) ? 1 : 0;
    return count;
}

bool CSplineEnvelopeController::isPointSelected (int index) const
{
    const juce::ValueTree node = pointNode (index);
    return node.isValid() && static_cast<bool> (node.getProperty (ids::selected));
}

ControlPoint CSplineEnvelopeController::getPoint (int index) const
{
    const juce::ValueTree node = pointNode (index);
    return node.isValid() ? readPoint (node) : ControlPoint {};
}

void CSplineEnvelopeController::setPoint (int index, const ControlPoint& p)
{
    juce::ValueTree node = pointNode (index);
    if (! node.isValid())
        return;
    const ChangeScope change (*this);
    juce::UndoManager* um = pointsTree.undoManager;
    writeChanged (node, ids::timems, p.timeMs, um);
    writeChanged (node, ids::target, p.target, um);
    writeChanged (node, ids::weight, p.weight, um);
    writeChanged (node, ids::random, p.random, um);
    writeChanged (node, ids::selected, p.selected, um);
}

int CSplineEnvelopeController::addPoint (double timeMs, float target, float weight)
{
    if (! pointsTree.tree.isValid())
        return -1;
    const ChangeScope change (*this);
    applyOffsetToPoints();

    // Not-a-number and -inf times are appended at 0 ms (normalisePoints moves them into order).
    bool append = ! (timeMs >= 0.0);
    timeMs = std::isfinite (timeMs) ? timeMs : (timeMs > 0.0 ? maxTimeMs : 0.0);

    const std::vector<juce::ValueTree> nodes = pointNodesOf (pointsTree.tree);
    const int count = static_cast<int> (nodes.size());
    int index = 0;
    if (append || count == 0)
        index = count;
    else
        while (index < count && readPoint (nodes[static_cast<std::size_t> (index)]).timeMs <= timeMs)
            ++index;

    juce::ValueTree node (ids::point);
    node.setProperty (ids::timems, timeMs, nullptr);
    node.setProperty (ids::target, static_cast<double> (finiteOr (target, 0.0f)), nullptr);
    node.setProperty (ids::weight, static_cast<double> (finiteOr (weight, 2.0f)), nullptr);
    node.setProperty (ids::selected, false, nullptr);
    pointsTree.insertChild (node, index < count ? pointsTree.tree.indexOf (nodes[static_cast<std::size_t> (index)]) : -1);
    return index;
}

void CSplineEnvelopeController::removeSelectedPoints()
{
    const ChangeScope change (*this);
    const std::vector<juce::ValueTree> nodes = pointNodesOf (pointsTree.tree);
    int remaining = static_cast<int> (nodes.size());
    for (int i = remaining - 1; i >= 1 && remaining > 1; --i)
    {
        const juce::ValueTree& node = nodes[static_cast<std::size_t> (i)];
        if (static_cast<bool> (node.getProperty (ids::selected)))
        {
            pointsTree.removeChild (pointsTree.tree.indexOf (node));
            --remaining;
        }
    }
    normalisePoints();
}

void CSplineEnvelopeController::writeTime (int index, double timeMs)
{
    ControlPoint p = getPoint (index);
    p.timeMs = timeMs;
    setPoint (index, p);
}

void CSplineEnvelopeController::normalisePoints()
{
    const std::vector<juce::ValueTree> nodes = pointNodesOf (pointsTree.tree);
    const int count = static_cast<int> (nodes.size());
    if (count == 0)
        return;
    const ChangeScope change (*this);

    // End points: sharp, and in a volume envelope at effective value 0 whatever the offset's sign
    // (target -offset: not above 0 for a positive offset, so no offset is added; 0 after adding a
    // negative one).
    ControlPoint first = readPoint (nodes.front());
    ControlPoint last = readPoint (nodes.back());
    first.weight = last.weight = 2.0f;
    if (isVolumeEnvelope())
        first.target = last.target = -getOffset();
    setPoint (0, first);
    setPoint (count - 1, last);

    // Times: clamped to the latest time from the end, then made non-decreasing from 0. A stored
    // time is rewritten whenever it differs from the result, so values that are not finite or
    // negative (read as 0) are repaired in the tree too.
    std::vector<double> times (nodes.size());
    for (int i = 0; i < count; ++i)
        times[static_cast<std::size_t> (i)] = readPoint (nodes[static_cast<std::size_t> (i)]).timeMs;
    double limit = maxTimeMs;
    for (int i = count - 1; i >= 0; --i)
        limit = times[static_cast<std::size_t> (i)] = std::min (times[static_cast<std::size_t> (i)], limit);
    double floor = 0.0;
    for (int i = 0; i < count; ++i)
        floor = times[static_cast<std::size_t> (i)] = std::max (times[static_cast<std::size_t> (i)], floor);

    for (int i = 0; i < count; ++i)
        if (! (storedTime (nodes[static_cast<std::size_t> (i)]) == times[static_cast<std::size_t> (i)]))
            writeTime (i, times[static_cast<std::size_t> (i)]);
}

void CSplineEnvelopeController::scaleTime (double factor)
{
    if (factor == 1.0 || ! std::isfinite (factor) || ! (factor > 0.0))
        return;
    const ChangeScope change (*this);
    const std::vector<juce::ValueTree> nodes = pointNodesOf (pointsTree.tree);
    const int count = static_cast<int> (nodes.size());
    // Growing times are written from the last point down and shrinking ones from the first up, so
    // that the list stays in time order after every single write.
    for (int k = 0; k < count; ++k)
    {
        const int i = factor > 1.0 ? count - 1 - k : k;
        juce::ValueTree node = nodes[static_cast<std::size_t> (i)];
        node.setProperty (ids::timems, readPoint (node).timeMs * factor, pointsTree.undoManager);
    }
}

// ---- reading ------------------------------------------------------------------------------------

void CSplineEnvelopeController::setPointSelected (int index, bool selected)
{
    auto node = pointNode (index);
    if (node.isValid())
        node.setProperty (ids::selected, selected, pointsTree.undoManager);
}

void CSplineEnvelopeController::deselectAllExcept (int index)
{
    const auto nodes = pointNodes(); // a copy: the writes notify listeners that may read the points
    for (int i = 0; i < static_cast<int> (nodes.size()); ++i)
    {
        auto node = nodes[static_cast<std::size_t> (i)];
        if (i != index && static_cast<bool> (node.getProperty (ids::selected)))
            node.setProperty (ids::selected, false, pointsTree.undoManager);
    }
}

bool CSplineEnvelopeController::getSelectionBounds (juce::Rectangle<double>& bounds) const
{
    const double offset = getOffset();
    bool any = false;
    double t0 = 0.0, t1 = 0.0, v0 = 0.0, v1 = 0.0;
    for (const auto& child : pointsTree.tree)
    {
        if (! child.hasType (ids::point) || ! static_cast<bool> (child.getProperty (ids::selected)))
            continue;
        const ControlPoint p = readPoint (child);
        const double value = std::clamp (static_cast<double> (p.target) + offset, static_cast<double> (rangeMin), static_cast<double> (rangeMax));
        t0 = any ? std::min (t0, p.timeMs) : p.timeMs;
        t1 = any ? std::max (t1, p.timeMs) : p.timeMs;
        v0 = any ? std::min (v0, value) : value;
        v1 = any ? std::max (v1, value) : value;
        any = true;
    }
    if (any)
        bounds = { t0, v0, t1 - t0, v1 - v0 };
    return any;
}

CSplineEnvelopeController::TargetStatistics CSplineEnvelopeController::getTargetStatistics() const
{
    int count = 0;
    float sum = 0.0f, lo = 0.0f, hi = 0.0f;
    for (const auto& child : pointsTree.tree)
    {
        if (! child.hasType (ids::point))
            continue;
        const float target = readPoint (child).target;
        lo = count == 0 ? target : std::min (lo, target);
        hi = count == 0 ? target : std::max (hi, target);
        sum += target;
        ++count;
    }
    if (count == 0)
        return {};
    return { sum / static_cast<float> (count), lo, hi };
}

void CSplineEnvelopeController::collectPoints (std::vector<SplinePoint>& out) const
{
    out.clear();
    const int count = getNumPoints();
    if (count == 0)
        return;
    out.reserve (static_cast<std::size_t> (count));

    const float offset = getOffset();
    const bool volume = isVolumeEnvelope();
    double lastTime = -1e10;
    for (const auto& child : pointsTree.tree)
    {
        if (! child.hasType (ids::point))
            continue;
        const ControlPoint p = readPoint (child);
        const float shifted = (volume && ! (p.target > 0.0f)) ? p.target : p.target + offset;
        const float value = std::clamp (finiteOr (shifted, rangeMin), rangeMin, rangeMax);
        const double time = std::max (std::min (p.timeMs, maxTimeMs), lastTime);
        lastTime = time + 0.1;
        out.push_back ({ time, static_cast<double> (value), p.weight, p.random * 0.01f });
    }
    out.front().weight = 2.0f;
    out.back().weight = 2.0f;
}

void CSplineEnvelopeController::setAverageTarget (float value)
{
    if (! std::isfinite (value))
        return;
    const float target = std::clamp (value, rangeMin, rangeMax);
    const bool volume = isVolumeEnvelope();
    const ChangeScope change (*this);
    for (int round = 0; round < 32; ++round)
    {
        collectPoints (scratchPoints);
        if (scratchPoints.empty())
            return;

        SplineStatistics stats;
        stats.skipNonPositive = volume;
        stats.sum = static_cast<float> (scratchPoints.front().value);
        stats.count = 1;
        visitSegments (scratchPoints, stats);
        if (volume)
            --stats.count; // the first point, fixed at 0, does not count
        const float mean = stats.count > 0 ? stats.sum / static_cast<float> (stats.count) : 0.0f;

        if (std::abs (mean - target) < 1e-6f)
            return;
        setOffset (getOffset() + (target - mean));
        normalisePoints();
    }
}
} // namespace kesh
