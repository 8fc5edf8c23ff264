// Envelope controller: point edits through the undo manager, offset handling, repair of the point
// list, the spline form handed to the engine, and state from outside (host state, presets) with
// values that are not finite or out of range.
#include "kesh/core/CSplineEnvelopeController.h"

#include "kesh/core/Identifiers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
using kesh::CSplineEnvelopeController;
namespace ids = kesh::ids;

// An envelope type without special treatment. The volume type is the exception in these tests: its
// ends are held at an effective 0, and baking an offset leaves targets at or below 0 where they
// are.
const juce::Identifier highcut ("highcut");

// A controller on a fresh envelope with the given (time, target, weight) points and an undo
// manager whose history starts after the set-up.
struct EnvelopeFixture
{
    // Declared before ctrl, so it outlives the controller that is given a pointer to it.
    juce::UndoManager um;
    CSplineEnvelopeController ctrl;
    int changes = 0;

    // The order matters. initConstant makes the first point, at 0 ms with weight 2, and takes no
    // time or weight, so setPoint writes the first entry's own values afterwards. addPoint sorts
    // by time, so the other entries may be given out of order. onChange is hooked up and the
    // history cleared last, which leaves the change count and canUndo to the edits of the test
    // itself. points must not be empty.
    EnvelopeFixture (juce::Identifier type, std::vector<std::tuple<double, float, float>> points)
    {
        ctrl.initConstant (type, std::get<1> (points.front()), &um);
        for (std::size_t i = 1; i < points.size(); ++i)
            ctrl.addPoint (std::get<0> (points[i]), std::get<1> (points[i]), std::get<2> (points[i]));
        ctrl.setPoint (0, { std::get<0> (points.front()), std::get<1> (points.front()), std::get<2> (points.front()), 0.0f, false });
        ctrl.onChange = [this] { ++changes; };
        um.clearUndoHistory();
    }

    // Goes through getPoint, which hands out repaired values: a stored negative time reads as no
    // less than 0. Where the stored value itself matters, the tests read the tree.
    std::vector<double> times() const
    {
        std::vector<double> t;
        for (int i = 0; i < ctrl.getNumPoints(); ++i)
            t.push_back (ctrl.getPoint (i).timeMs);
        return t;
    }

    std::vector<float> targets() const
    {
        std::vector<float> t;
        for (int i = 0; i < ctrl.getNumPoints(); ++i)
            t.push_back (ctrl.getPoint (i).target);
        return t;
    }

    // Adds to the selection that is already there. The other fields are written back as they were
    // read, so the curve stays the same and onChange is not called.
    void select (std::initializer_list<int> indices)
    {
        for (int i : indices)
        {
            ControlPoint p = ctrl.getPoint (i);
            p.selected = true;
            ctrl.setPoint (i, p);
        }
    }
};

// ---- set-up and binding -----------------------------------------------------------------------------

TEST (EnvelopeControllerSetup, CreateInitAndAttach)
{
    juce::UndoManager um;
    CSplineEnvelopeController ctrl;
    // A controller without a tree must still answer queries: no points, a zero point for a missing
    // index, no selection bounds, and statistics that describe the full 0..1 range with its middle
    // as the mean.
    EXPECT_EQ (ctrl.splinePoints.capacity(), 32u);
    EXPECT_EQ (ctrl.getNumPoints(), 0);
    EXPECT_EQ (ctrl.getPoint (0).timeMs, 0.0);
    juce::Rectangle<double> bounds;
    EXPECT_FALSE (ctrl.getSelectionBounds (bounds));
    const auto empty = ctrl.getTargetStatistics();
    EXPECT_EQ (empty.mean, 0.5f);
    EXPECT_EQ (empty.min, 0.0f);
    EXPECT_EQ (empty.max, 1.0f);
    ctrl.collectPoints (ctrl.splinePoints);
    EXPECT_TRUE (ctrl.splinePoints.empty());
    EXPECT_EQ (ctrl.addPoint (10, 0.5f, 0), -1); // no tree: nothing to add to

    ctrl.initConstant (highcut, 0.7f, &um);
    juce::ValueTree node = ctrl.envelopeTree.getTree();
    EXPECT_TRUE (node.hasType (highcut));
    EXPECT_EQ (static_cast<double> (node.getProperty (ids::offset)), 0.0);
    ASSERT_EQ (ctrl.getNumPoints(), 1);
    const ControlPoint p = ctrl.getPoint (0);
    EXPECT_EQ (p.timeMs, 0.0);
    EXPECT_FLOAT_EQ (p.target, 0.7f);
    EXPECT_EQ (p.weight, 2.0f);
    EXPECT_FALSE (p.selected);
    EXPECT_FALSE (node.getChildWithName (ids::points).getChild (0).hasProperty (ids::random));

    ctrl.setDisplayOrder (4);
    EXPECT_EQ (static_cast<int> (node.getProperty (ids::displayorder)), 4);

    // A second controller attached to the same node: the offset callback calls onChange once at
    // attach, then every point edit (by anybody, undo included) reaches it.
    int changes = 0;
    CSplineEnvelopeController view;
    view.onChange = [&] { ++changes; };
    view.attachTo (kesh::DataTree (node, &um));
    EXPECT_EQ (changes, 1);
    EXPECT_EQ (view.getNumPoints(), 1);
    um.beginNewTransaction();
    ctrl.addPoint (100, 0.2f, 2);
    EXPECT_GE (changes, 2);
    const int afterAdd = changes;
    um.undo();
    EXPECT_GT (changes, afterAdd);
    EXPECT_EQ (view.getNumPoints(), 1);
    node.setProperty ("displayorder", 9, nullptr); // not a point, not the offset
    const int afterOrder = changes;
    ctrl.setOffset (0.1f);
    EXPECT_EQ (changes, afterOrder + 1);

    // Attaching to a node without "points" creates it; an invalid node leaves the points empty.
    juce::ValueTree bare ("lowcut");
    CSplineEnvelopeController other (kesh::DataTree (bare, &um));
    EXPECT_TRUE (bare.getChildWithName (ids::points).isValid());
    other.attachTo (kesh::DataTree());
    EXPECT_FALSE (other.pointsTree.getTree().isValid());
    EXPECT_EQ (other.getNumPoints(), 0);
}

// ---- point edits ------------------------------------------------------------------------------------

TEST (EnvelopeControllerEdits, AddPointInsertsInTimeOrder)
{
    // The second insertion moves the point added first from index 2 to 3, which is where it is
    // looked up below. A negative time has no place in the order: the point goes to the end and
    // reads back as 0 ms, so the list is out of order until normalisePoints repairs it.
    EnvelopeFixture f (highcut, { { 0, 0.5f, 2 }, { 100, 0.4f, 2 }, { 200, 0.3f, 2 } });
    EXPECT_EQ (f.ctrl.addPoint (100, 0.9f, 1), 2);  // after the point at the same time
    EXPECT_EQ (f.ctrl.addPoint (50, 0.1f, 0), 1);
    EXPECT_EQ (f.ctrl.addPoint (-1, 0.8f, 0), 5);   // negative: appended
    EXPECT_EQ (f.ctrl.addPoint (1000, 0.8f, 0), 6);
    EXPECT_EQ (f.times(), (std::vector<double> { 0, 50, 100, 100, 200, 0, 1000 }));
    const ControlPoint added = f.ctrl.getPoint (3);
    EXPECT_FLOAT_EQ (added.target, 0.9f);
    EXPECT_EQ (added.weight, 1.0f);
}

TEST (EnvelopeControllerEdits, AddPointBakesTheOffsetFirst)
{
    {
        EnvelopeFixture f (highcut, { { 0, 0.5f, 2 }, { 100, 0.9f, 2 }, { 200, 0.1f, 2 } });
        f.ctrl.setOffset (0.05f);
        f.ctrl.addPoint (150, 0.3f, 2);
        EXPECT_EQ (f.ctrl.getOffset(), 0.0f);
        const auto t = f.targets();
        EXPECT_NEAR (t[0], 0.55f, 1e-6);
        EXPECT_NEAR (t[1], 0.95f, 1e-6);
        EXPECT_NEAR (t[2], 0.3f, 1e-6); // the new target is absolute
        EXPECT_NEAR (t[3], 0.15f, 1e-6);
    }
    {
        // Volume: points at or below 0 keep their target; the others are clamped to the range.
        EnvelopeFixture f (ids::volume, { { 0, 0.0f, 2 }, { 40, 0.9f, 2 }, { 1500, 0.0f, 2 } });
        // 0.9 + 0.2 is 1.1 and ends at 1; the two zeros are not lifted to 0.2, so the envelope
        // still begins and ends in silence.
        f.ctrl.setOffset (0.2f);
        f.ctrl.addPoint (700, 0.5f, 2);
        EXPECT_EQ (f.ctrl.getOffset(), 0.0f);
        EXPECT_EQ (f.targets(), (std::vector<float> { 0.0f, 1.0f, 0.5f, 0.0f }));
    }
    {
        // A volume envelope whose points all sit at -offset after normalising: "offset" goes to 0,
        // so the new point is not shifted a second time.
        EnvelopeFixture f (ids::volume, { { 0, 0.0f, 2 }, { 1500, 0.0f, 2 } });
        f.ctrl.setOffset (0.2f);
        f.ctrl.normalisePoints();
        // Stored ends of -0.2 plus the offset of 0.2 give an effective 0. Baking leaves them at
        // -0.2 because they are not above 0, but the offset is cleared all the same, and
        // collectPoints clamps the negative value to 0.
        EXPECT_NEAR (f.targets()[0], -0.2f, 1e-7);
        f.ctrl.addPoint (700, 0.5f, 2);
        EXPECT_EQ (f.ctrl.getOffset(), 0.0f);
        f.ctrl.collectPoints (f.ctrl.splinePoints);
        ASSERT_EQ (f.ctrl.splinePoints.size(), 3u);
        EXPECT_NEAR (f.ctrl.splinePoints[1].value, 0.5, 1e-7);
        EXPECT_EQ (f.ctrl.splinePoints[0].value, 0.0);
    }
}

// The first point is kept even when selected, so removing a selection cannot empty the envelope.
// Removing 100 and 300 leaves 200 as the last point, whose weight 1 turns into 2 because the
// removal also normalises.
TEST (EnvelopeControllerEdits, RemoveSelectedKeepsTheFirstPoint)
{
    EnvelopeFixture f (highcut, { { 0, 0.5f, 2 }, { 100, 0.4f, 0 }, { 200, 0.3f, 1 }, { 300, 0.2f, 0 } });
    f.select ({ 1, 3 });
    EXPECT_EQ (f.ctrl.getNumSelectedPoints(), 2);
    EXPECT_TRUE (f.ctrl.isPointSelected (1));
    EXPECT_FALSE (f.ctrl.isPointSelected (2));
    EXPECT_FALSE (f.ctrl.isPointSelected (17));
    f.ctrl.removeSelectedPoints();
    EXPECT_EQ (f.times(), (std::vector<double> { 0, 200 }));
    EXPECT_EQ (f.ctrl.getPoint (1).weight, 2.0f); // normalised: the new last point is sharp

    f.select ({ 0, 1 });
    f.ctrl.removeSelectedPoints();
    EXPECT_EQ (f.times(), (std::vector<double> { 0 }));
    f.select ({ 0 });
    f.ctrl.removeSelectedPoints();
    EXPECT_EQ (f.ctrl.getNumPoints(), 1);
}

// The tree is a shared handle, so a deep copy is needed to compare against. An index outside the
// list must leave neither a changed property nor an undo step, and getPoint answers it with a
// zeroed, unselected point.
TEST (EnvelopeControllerEdits, MissingIndicesChangeNothing)
{
    EnvelopeFixture f (highcut, { { 0, 0.5f, 2 }, { 100, 0.4f, 2 } });
    const juce::ValueTree before = f.ctrl.envelopeTree.getTree().createCopy();
    f.ctrl.setPoint (2, { 5, 0.1f, 1, 0, true });
    f.ctrl.setPoint (-1, { 5, 0.1f, 1, 0, true });
    EXPECT_TRUE (f.ctrl.envelopeTree.getTree().isEquivalentTo (before));
    EXPECT_FALSE (f.um.canUndo());
    const ControlPoint none = f.ctrl.getPoint (-1);
    EXPECT_EQ (none.timeMs + none.target + none.weight + none.random, 0.0);
    EXPECT_FALSE (none.selected);
}

// ---- repairs ------------------------------------------------------------------------------------------

TEST (EnvelopeControllerRepair, NormaliseWeightsAndTimes)
{
    // addPoint has sorted these by time, so after normalising, index 3 is the point given at 25000
    // ms with weight 0 and index 4 the one at 30000 ms with weight 3. Both times are cut to the
    // 20000 ms maximum; the end points have their weight forced to 2 while index 3 keeps its 0.
    EnvelopeFixture f (highcut, { { 0, 0.5f, 0 }, { 100, 0.4f, 1 }, { 50, 0.3f, 0 }, { 30000, 0.2f, 3 }, { 25000, 0.1f, 0 } });
    f.ctrl.setPoint (0, { -20, 0.5f, 0, 0, false });
    f.ctrl.normalisePoints();
    EXPECT_EQ (f.times(), (std::vector<double> { 0, 50, 100, 20000, 20000 }));
    EXPECT_EQ (f.ctrl.getPoint (0).weight, 2.0f);
    EXPECT_EQ (f.ctrl.getPoint (3).weight, 0.0f);
    EXPECT_EQ (f.ctrl.getPoint (4).weight, 2.0f); // was 3 (step)
    // Read from the tree, since getPoint repairs a negative time on reading and would hide a
    // missing write-back.
    EXPECT_EQ (static_cast<double> (f.ctrl.pointsTree.getTree().getChild (0).getProperty (ids::timems)), 0.0);
}

TEST (EnvelopeControllerRepair, NormaliseUnsortedTimes)
{
    EnvelopeFixture f (highcut, { { 0, 0.5f, 2 }, { 300, 0.4f, 2 }, { 400, 0.4f, 2 } });
    f.ctrl.setPoint (1, { 500, 0.4f, 0, 0, false }); // dragged past its neighbour
    f.ctrl.normalisePoints();
    // The point at 500 ms is lowered to the 400 ms of its successor; the successor is not pushed
    // later to make room.
    EXPECT_EQ (f.times(), (std::vector<double> { 0, 400, 400 }));
}

TEST (EnvelopeControllerRepair, VolumeEndsAtEffectiveZero)
{
    // The ends are stored as the negative offset so that target plus offset is 0: an offset of 0.2
    // stores -0.2, one of -0.3 stores 0.3. The middle point is clamped once the offset is added,
    // giving 1 for 0.2 and 0.6 for -0.3.
    for (float offset : { 0.2f, -0.3f })
    {
        EnvelopeFixture f (ids::volume, { { 0, 0.3f, 2 }, { 40, 0.9f, 2 }, { 1500, 0.4f, 0 } });
        f.ctrl.setOffset (offset);
        f.ctrl.normalisePoints();
        EXPECT_NEAR (f.ctrl.getPoint (0).target, -offset, 1e-7);
        EXPECT_NEAR (f.ctrl.getPoint (2).target, -offset, 1e-7);
        f.ctrl.collectPoints (f.ctrl.splinePoints);
        EXPECT_EQ (f.ctrl.splinePoints.front().value, 0.0) << offset;
        EXPECT_NEAR (f.ctrl.splinePoints.back().value, 0.0, 1e-7) << offset;
        EXPECT_NEAR (f.ctrl.splinePoints[1].value, std::min (1.0, 0.9 + offset), 1e-6) << offset;
    }
}

// ---- offset and mean ----------------------------------------------------------------------------------

TEST (EnvelopeControllerOffset, LimitsFollowTheTargets)
{
    // The limits let the offset carry the lowest target up to 1 and the highest down to 0. For 0.2
    // and 0.8 that is 1 - 0.2 = 0.8 upwards and -0.8 downwards; a request beyond is cut to the
    // limit and a NaN is stored as 0.
    EnvelopeFixture f (highcut, { { 0, 0.2f, 2 }, { 100, 0.8f, 2 } });
    const std::pair<float, float> cases[] = { { 1.0f, 0.8f }, { -1.0f, -0.8f }, { 0.8f, 0.8f }, { -0.8f, -0.8f }, { 0.3f, 0.3f }, { NAN, 0.0f } };
    for (const auto& [request, stored] : cases)
    {
        f.ctrl.setOffset (request);
        EXPECT_FLOAT_EQ (f.ctrl.getOffset(), stored) << request;
        EXPECT_TRUE (f.ctrl.envelopeTree.getTree().getProperty (ids::offset).isDouble());
    }

    CSplineEnvelopeController bare;
    juce::ValueTree node ("lowcut");
    bare.attachTo (kesh::DataTree (node, nullptr));
    bare.setOffset (3.0f); // no points: -1..1
    EXPECT_EQ (bare.getOffset(), 1.0f);
}

TEST (EnvelopeControllerOffset, SelectionBoundsAndStatistics)
{
    // The selection bounds hold effective values: x in ms from 100 to 250, y with the offset from
    // 0.1 + 0.1 = 0.2 up to the clamped 1. The statistics leave the offset out and cover all four
    // points, so the mean is 2.1 / 4 = 0.525.
    EnvelopeFixture f (highcut, { { 0, 0.5f, 2 }, { 100, 0.9f, 2 }, { 250, 0.1f, 2 }, { 400, 0.6f, 2 } });
    f.ctrl.setOffset (0.1f);
    f.select ({ 1, 2 });
    juce::Rectangle<double> r;
    ASSERT_TRUE (f.ctrl.getSelectionBounds (r));
    EXPECT_DOUBLE_EQ (r.getX(), 100.0);
    EXPECT_DOUBLE_EQ (r.getWidth(), 150.0);
    EXPECT_NEAR (r.getY(), 0.2, 1e-6);
    EXPECT_NEAR (r.getHeight(), 0.8, 1e-6); // 0.9 + 0.1 clamps to 1
    const auto s = f.ctrl.getTargetStatistics();
    EXPECT_NEAR (s.mean, 0.525f, 1e-6);
    EXPECT_FLOAT_EQ (s.min, 0.1f);
    EXPECT_FLOAT_EQ (s.max, 0.9f);
}

TEST (EnvelopeControllerOffset, AverageTargetMovesTheOffset)
{
    {
        // The mean is moved through the offset, so the step needed is 0.5 - 0.3 = 0.2. Counting
        // the writes shows that the search stops once the measured mean fits, instead of writing
        // the offset again.
        EnvelopeFixture f (highcut, { { 0, 0.3f, 2 } });
        std::vector<float> offsets;
        f.ctrl.envelopeTree.setPropertyCallback (ids::offset, [&] (const juce::var& v) { offsets.push_back (static_cast<float> (static_cast<double> (v))); });
        f.ctrl.setAverageTarget (0.5f);
        EXPECT_EQ (offsets.size(), 1u); // one adjustment, then the next measurement stops
        EXPECT_NEAR (f.ctrl.getOffset(), 0.2f, 1e-6);
    }
    {
        EnvelopeFixture f (highcut, { { 0, 0.3f, 2 } });
        f.ctrl.setAverageTarget (2.0f); // clamped to 1
        EXPECT_NEAR (f.ctrl.getOffset(), 0.7f, 1e-6);
    }
    {
        // A shaped curve: the mean of the curve's anchors reaches the value.
        EnvelopeFixture f (highcut, { { 0, 0.2f, 2 }, { 100, 0.6f, 0 }, { 300, 0.3f, 1 }, { 600, 0.4f, 2 } });
        f.ctrl.setAverageTarget (0.45f);
        f.ctrl.collectPoints (f.ctrl.scratchPoints);
        // The mean is taken over the curve's anchors: the sum is seeded with the first point's
        // value and a count of 1, and visitSegments adds what the segments after it contribute.
        // With shaped segments this can differ from the mean of the four targets.
        SplineStatistics stats;
        stats.sum = static_cast<float> (f.ctrl.scratchPoints.front().value);
        stats.count = 1;
        visitSegments (f.ctrl.scratchPoints, stats);
        EXPECT_NEAR (stats.sum / static_cast<float> (stats.count), 0.45f, 1e-5);
    }
    {
        // Volume: the first point (fixed at 0) and anchors at or below 0 do not count.
        EnvelopeFixture f (ids::volume, { { 0, 0.0f, 2 }, { 40, 0.5f, 2 }, { 800, 0.3f, 2 }, { 1500, 0.0f, 2 } });
        // The two inner points average 0.4, so an offset of 0.2 lifts them to 0.7 and 0.5 with a
        // mean of 0.6. Counting the zero ends would lower the measured mean and drive the offset
        // too high.
        f.ctrl.setAverageTarget (0.6f);
        f.ctrl.collectPoints (f.ctrl.scratchPoints);
        EXPECT_EQ (f.ctrl.scratchPoints.front().value, 0.0);
        EXPECT_NEAR ((f.ctrl.scratchPoints[1].value + f.ctrl.scratchPoints[2].value) / 2, 0.6, 1e-5);
    }
}

// ---- time scaling and the spline form ---------------------------------------------------------------

TEST (EnvelopeControllerTime, ScaleTime)
{
    EnvelopeFixture f (highcut, { { 0, 0.5f, 2 }, { 33.3, 0.4f, 2 }, { 1000, 0.3f, 2 } });
    f.ctrl.scaleTime (2.0);
    EXPECT_EQ (f.times(), (std::vector<double> { 0, 66.6, 2000 }));
    f.ctrl.scaleTime (0.5);
    const auto t = f.times();
    EXPECT_NEAR (t[1], 33.3, 1e-12);
    EXPECT_NEAR (t[2], 1000, 1e-12);

    // Factors that are 1, not positive or not finite are ignored altogether. The history is
    // emptied first, so canUndo would reveal a step left by one of them.
    f.um.clearUndoHistory();
    for (double factor : { 1.0, 0.0, -2.0, std::numeric_limits<double>::infinity(), std::nan ("") })
        f.ctrl.scaleTime (factor);
    EXPECT_FALSE (f.um.canUndo());
    EXPECT_NEAR (f.times()[2], 1000, 1e-12);
}

TEST (EnvelopeControllerTime, CollectPoints)
{
    // The three points at 100 ms keep the order they are given in, as addPoint inserts behind an
    // equal time. The list built for the engine has strictly rising times, so the second and third
    // of them move to 100.1 and 100.2.
    EnvelopeFixture f (highcut, { { 0, 0.5f, 0 }, { 100, 0.95f, 1 }, { 100, 0.4f, 3 }, { 100, 0.3f, 0.5f }, { 700, 0.2f, 1 } });
    ControlPoint p = f.ctrl.getPoint (2);
    // Handed on divided by 100, so the 40 stored here reaches the spline point as 0.4.
    p.random = 40.0f;
    f.ctrl.setPoint (2, p);
    f.ctrl.setOffset (0.1f);
    f.ctrl.collectPoints (f.ctrl.splinePoints);
    const auto& s = f.ctrl.splinePoints;
    ASSERT_EQ (s.size(), 5u);
    EXPECT_EQ (s[0].timeMs, 0.0);
    EXPECT_EQ (s[1].timeMs, 100.0);
    EXPECT_NEAR (s[2].timeMs, 100.1, 1e-12); // equal times: 0.1 ms apart
    EXPECT_NEAR (s[3].timeMs, 100.2, 1e-12);
    EXPECT_EQ (s[4].timeMs, 700.0);
    EXPECT_EQ (s[0].weight, 2.0f); // the ends are sharp whatever is stored
    EXPECT_EQ (s[4].weight, 2.0f);
    EXPECT_EQ (s[2].weight, 3.0f);
    EXPECT_EQ (s[1].value, 1.0); // 0.95 + 0.1 clamped
    EXPECT_NEAR (s[2].value, 0.5, 1e-6);
    EXPECT_NEAR (s[2].random, 0.4f, 1e-7);
}

// ---- undo ---------------------------------------------------------------------------------------------

TEST (EnvelopeControllerUndo, EveryEditUndoesAndRedoes)
{
    using Edit = std::function<void (CSplineEnvelopeController&)>;
    // Some entries make several calls. They run inside one transaction, so a single undo has to
    // take back the whole entry, for example the offset and the point that baked it in.
    const std::pair<const char*, Edit> edits[] = {
        { "addPoint", [] (auto& c) { c.addPoint (150, 0.25f, 0.5f); } },
        { "addPoint with offset", [] (auto& c) { c.setOffset (0.1f); c.addPoint (50, 0.25f, 0.5f); } },
        { "removeSelectedPoints", [] (auto& c) { ControlPoint p = c.getPoint (2); p.selected = true; c.setPoint (2, p); c.removeSelectedPoints(); } },
        { "setPoint", [] (auto& c) { c.setPoint (1, { 120, 0.9f, 1.5f, 20.0f, true }); } },
        { "setOffset", [] (auto& c) { c.setOffset (-0.15f); } },
        { "applyOffsetToPoints", [] (auto& c) { c.setOffset (0.3f); c.applyOffsetToPoints(); } },
        { "normalisePoints", [] (auto& c) { c.setPoint (2, { 25000, 0.1f, 0, 0, false }); c.normalisePoints(); } },
        { "scaleTime", [] (auto& c) { c.scaleTime (1.7); } },
        { "setAverageTarget", [] (auto& c) { c.setAverageTarget (0.8f); } },
    };
    // Both types go through the list because volume behaves differently when it bakes an offset or
    // normalises its ends; the first and last target are 0 to suit it.
    for (juce::Identifier type : { highcut, ids::volume })
        for (const auto& [name, edit] : edits)
        {
            EnvelopeFixture f (type, { { 0, 0.0f, 2 }, { 100, 0.6f, 0 }, { 250, 0.4f, 1 }, { 900, 0.0f, 2 } });
            const juce::ValueTree before = f.ctrl.envelopeTree.getTree().createCopy();
            f.um.beginNewTransaction();
            edit (f.ctrl);
            const juce::ValueTree after = f.ctrl.envelopeTree.getTree().createCopy();
            EXPECT_FALSE (after.isEquivalentTo (before)) << name;
            const int changesBefore = f.changes;
            ASSERT_TRUE (f.um.undo()) << name;
            EXPECT_TRUE (f.ctrl.envelopeTree.getTree().isEquivalentTo (before)) << name << "\n" << before.toXmlString() << f.ctrl.envelopeTree.getTree().toXmlString();
            EXPECT_GT (f.changes, changesBefore) << name;
            ASSERT_TRUE (f.um.redo()) << name;
            EXPECT_TRUE (f.ctrl.envelopeTree.getTree().isEquivalentTo (after)) << name;
        }
}

// The stacking is the editor's: alone it leaves no undo step; written while a transaction holds
// an edit (the tab change a label click makes with it), it is undone with that edit.
TEST (EnvelopeControllerUndo, DisplayOrderIsNoStepOfItsOwn)
{
    EnvelopeFixture f (highcut, { { 0, 0.5f, 2 }, { 100, 0.6f, 0 } });
    f.ctrl.setDisplayOrder (7);
    EXPECT_EQ ((int) f.ctrl.envelopeTree.getTree()[ids::displayorder], 7);
    EXPECT_FALSE (f.um.canUndo());

    f.um.beginNewTransaction();
    const auto before = f.ctrl.envelopeTree.getTree().createCopy();
    // Both writes land in the open transaction: the single undo restores the point and brings the
    // order back from 8 to 7, and nothing is left to undo.
    f.ctrl.setPoint (1, { 120, 0.7f, 0, 0, false });
    f.ctrl.setDisplayOrder (8);
    ASSERT_TRUE (f.um.undo());
    EXPECT_TRUE (f.ctrl.envelopeTree.getTree().isEquivalentTo (before));
    EXPECT_FALSE (f.um.canUndo());
}

// onChange follows the curve: once per operation that changes what the curve is made of, never for
// the selection, the stacking or a value written back as it is. A rewrite of what a stored
// state holds (numbers as text, no "random") is no undo step either.
TEST (EnvelopeControllerNotices, OnlyChangesOfTheCurveCallOnChangeOncePerOperation)
{
    using Edit = std::function<void (CSplineEnvelopeController&)>;
    // changes is the exact number of onChange calls the edit has to cause. prepare, where given,
    // brings the tree into the state the edit needs and is not counted.
    struct Case
    {
        const char* name;
        Edit edit;
        int changes;
        Edit prepare = {};
    };
    const Case cases[] = {
        { "select a point", [] (auto& c) { c.setPointSelected (1, true); }, 0 },
        { "select through setPoint", [] (auto& c) { auto p = c.getPoint (2); p.selected = true; c.setPoint (2, p); }, 0 },
        { "deselect all", [] (auto& c) { c.setPointSelected (1, true); c.deselectAllExcept (-1); }, 0 },
        { "stacking", [] (auto& c) { c.setDisplayOrder (5); }, 0 },
        { "rewrite every point", [] (auto& c) { for (int i = 0; i < c.getNumPoints(); ++i) c.setPoint (i, c.getPoint (i)); }, 0 },
        { "repair an intact list", [] (auto& c) { c.normalisePoints(); }, 0 },
        { "time and target of a point", [] (auto& c) { c.setPoint (1, { 130, 0.2f, 0.5f, 0, false }); }, 1 },
        { "random amount", [] (auto& c) { auto p = c.getPoint (1); p.random = 30.0f; c.setPoint (1, p); }, 1 },
        { "repair of three points", [] (auto& c) { c.normalisePoints(); }, 1, [] (auto& c) {
             // Damages three points directly in the tree, without the undo manager: a first and a
             // last weight other than 2, and a time far past its successor's. Repairing all three
             // must still call onChange once.
             auto points = c.envelopeTree.getTree().getChildWithName (ids::points);
             points.getChild (0).setProperty (ids::weight, 0.0, nullptr);
             points.getChild (1).setProperty (ids::timems, 30000.0, nullptr);
             points.getChild (3).setProperty (ids::weight, 1.0, nullptr);
         } },
        { "stretch", [] (auto& c) { c.scaleTime (1.5); }, 1 },
        { "average", [] (auto& c) { c.setAverageTarget (0.8f); }, 1 },
        { "add a point", [] (auto& c) { c.addPoint (50, 0.3f, 1); }, 1 },
        { "remove two points", [] (auto& c) { c.setPointSelected (1, true); c.setPointSelected (2, true); c.removeSelectedPoints(); }, 1 },
    };
    for (const auto& c : cases)
    {
        EnvelopeFixture f (highcut, { { 0, 0.5f, 2 }, { 100, 0.6f, 0 }, { 400, 0.4f, 1 }, { 900, 0.3f, 2 } });
        // As a state stores it: every number as text, no "random".
        for (auto point : f.ctrl.envelopeTree.getTree().getChildWithName (ids::points))
        {
            point.removeProperty (ids::random, nullptr);
            for (const auto& id : { ids::timems, ids::target, ids::weight })
                point.setProperty (id, point[id].toString(), nullptr);
        }
        if (c.prepare)
            c.prepare (f.ctrl);
        f.changes = 0;
        c.edit (f.ctrl);
        EXPECT_EQ (f.changes, c.changes) << c.name;
        // Setting the selected flag may leave an undo step, so cases with "select" in their name
        // are exempt, which takes in "deselect all". A new case without curve changes is checked
        // unless its name contains that word.
        if (c.changes == 0 && std::string (c.name).find ("select") == std::string::npos)
            EXPECT_FALSE (f.um.canUndo()) << c.name;
    }
}

// ---- state from outside ----------------------------------------------------------------------------------

// A stored envelope as a host or a preset might hand it over: not-a-number and infinite values,
// negative and too late times, targets outside 0..1, a foreign child among the points, a broken
// offset. It must load into a valid envelope: finite, ordered times within 0..maxTimeMs, values
// within 0..1, and an engine curve that reads finite values in 0..1 everywhere.
TEST (EnvelopeControllerState, CorruptTreeLoadsIntoAValidEnvelope)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan ("");
    const double rows[][4] = {
        // timems, target, weight, random
        { nan, 0.5, 2, 0 }, { -50, nan, 1, nan }, { 120, inf, nan, 10 }, { inf, -inf, 0, 0 }, { -inf, 2.5, 3, -inf },
        { 1e300, -7, 0.5, 0 }, { 400, 0.4, inf, 0 }, { 350, 0.6, -5, 0 },
    };
    for (const juce::var offset : { juce::var (nan), juce::var (inf), juce::var ("garbage"), juce::var (0.25) })
    {
        juce::ValueTree node (highcut);
        node.setProperty (ids::offset, offset, nullptr);
        juce::ValueTree points (ids::points);
        for (const auto& r : rows)
        {
            juce::ValueTree p (ids::point);
            p.setProperty (ids::timems, r[0], nullptr);
            p.setProperty (ids::target, r[1], nullptr);
            p.setProperty (ids::weight, r[2], nullptr);
            p.setProperty (ids::random, r[3], nullptr);
            points.appendChild (p, nullptr);
            // r is a reference into rows, so its address tells which row this is. The foreign
            // child lands behind the fourth point, so from the fifth on the index of a point is
            // one less than that of its child node.
            if (&r == &rows[3])
                points.appendChild (juce::ValueTree ("stage"), nullptr);
        }
        node.appendChild (points, nullptr);

        juce::UndoManager um;
        CSplineEnvelopeController ctrl (kesh::DataTree (node, &um));
        // Eight rows, eight points: entries with broken values still count as points, and the
        // foreign child does not.
        ASSERT_EQ (ctrl.getNumPoints(), 8);
        EXPECT_TRUE (std::isfinite (ctrl.getOffset()));
        // These reads come before normalisePoints has written repairs, so getPoint has to turn the
        // stored values into finite ones by itself.
        for (int i = 0; i < ctrl.getNumPoints(); ++i)
        {
            const ControlPoint p = ctrl.getPoint (i);
            EXPECT_TRUE (std::isfinite (p.timeMs) && p.timeMs >= 0.0) << i;
            EXPECT_TRUE (std::isfinite (p.target) && std::isfinite (p.weight) && std::isfinite (p.random)) << i;
        }
        const auto stats = ctrl.getTargetStatistics();
        EXPECT_TRUE (std::isfinite (stats.mean) && std::isfinite (stats.min) && std::isfinite (stats.max));

        ctrl.collectPoints (ctrl.splinePoints);
        ASSERT_EQ (ctrl.splinePoints.size(), 8u);
        double last = -1;
        for (const auto& sp : ctrl.splinePoints)
        {
            EXPECT_GE (sp.timeMs, 0.0);
            EXPECT_GT (sp.timeMs, last);
            // Equal times are spread 0.1 ms apart, so points gathered at the maximum may run past
            // it. Eight points need at most seven steps, 0.7 ms, which the 1 ms of slack covers.
            EXPECT_LE (sp.timeMs, ctrl.maxTimeMs + 1.0);
            EXPECT_TRUE (sp.value >= 0.0 && sp.value <= 1.0) << sp.value;
            EXPECT_TRUE (std::isfinite (sp.weight) && std::isfinite (sp.random));
            last = sp.timeMs;
        }

        kesh::CSplineEnvelope env;
        env.build (ctrl.splinePoints);
        for (const auto& seg : env.segments)
            EXPECT_TRUE (std::isfinite (seg.startTime) && std::isfinite (seg.endTime) && seg.endTime >= seg.startTime);
        // The step of 3.7 ms samples between the points as well as near them, and going on to
        // 21000 ms reads the curve past its last point, which lies within 1 ms of the maximum at
        // the latest.
        for (double t = 0; t < 21000; t += 3.7)
        {
            const float v = kesh::envelopeValueAt (env, t);
            // Written as two positive comparisons so that a NaN fails as well; the 1e-5 leaves
            // room for float rounding.
            ASSERT_TRUE (v >= -1e-5f && v <= 1.0f + 1e-5f) << "at " << t << " ms: " << v;
        }

        // Normalising writes repaired times back into the tree.
        ctrl.normalisePoints();
        // Carries the time of the point before. Stored times may be equal after normalising,
        // unlike the collected ones above, so the comparison is not strict.
        double floor = 0;
        for (const auto& child : node.getChildWithName (ids::points))
        {
            if (! child.hasType (ids::point))
                continue;
            const double t = child.getProperty (ids::timems);
            EXPECT_TRUE (std::isfinite (t) && t >= floor && t <= ctrl.maxTimeMs) << t;
            floor = t;
        }
    }
}

TEST (EnvelopeControllerState, BadArgumentsFromCallers)
{
    EnvelopeFixture f (highcut, { { 0, 0.5f, 2 }, { 100, 0.4f, 2 } });
    EXPECT_EQ (f.ctrl.addPoint (std::nan (""), NAN, NAN), 2); // appended at 0 ms, target 0, weight 2
    const ControlPoint p = f.ctrl.getPoint (2);
    EXPECT_EQ (p.timeMs, 0.0);
    EXPECT_EQ (p.target, 0.0f);
    EXPECT_EQ (p.weight, 2.0f);
    f.ctrl.setAverageTarget (NAN);
    EXPECT_EQ (f.ctrl.getOffset(), 0.0f);

    CSplineEnvelopeController c;
    juce::UndoManager um;
    c.initConstant (highcut, NAN, &um);
    EXPECT_EQ (c.getPoint (0).target, 0.0f);
    // Calling initConstant again replaces the envelope, so the controller can be reused; the
    // target is brought into 0..1, here 4 to 1 and before that NaN to 0.
    c.initConstant (highcut, 4.0f, &um);
    EXPECT_EQ (c.getPoint (0).target, 1.0f);
}
} // namespace

// ---- the index of the point nodes -------------------------------------------------------------------

// The controller counts and finds points through an index that appends and removals at the end
// keep in step and every other change of the list makes it list the children again. After each
// kind of change, made through the controller, the undo manager, JUCE directly or a listener that
// reads and edits from inside the change, the points it reports must be the tree's "point"
// children in order.
TEST (EnvelopeControllerIndex, PointsFollowEveryChangeOfTheList)
{
    const auto pointAt = [] (double timeMs) {
        juce::ValueTree p (ids::point);
        p.setProperty (ids::timems, timeMs, nullptr);
        p.setProperty (ids::target, 0.5, nullptr);
        p.setProperty (ids::weight, 2.0, nullptr);
        return p;
    };
    // Compares the controller with the tree: the expected times are read from the child nodes
    // directly, skipping foreign ones, so a stale index cannot confirm itself. One index past the
    // end must give the zero point, which a leftover entry in the index would break.
    const auto expectInStep = [] (const CSplineEnvelopeController& c, const std::string& step) {
        std::vector<double> expected;
        for (const auto& child : c.pointsTree.tree)
            if (child.hasType (ids::point))
                expected.push_back (child.getProperty (ids::timems));
        std::vector<double> reported;
        for (int i = 0; i < c.getNumPoints(); ++i)
            reported.push_back (c.getPoint (i).timeMs);
        EXPECT_EQ (reported, expected) << step;
        EXPECT_EQ (c.getPoint (static_cast<int> (expected.size())).timeMs, 0.0) << step; // one past the end
    };

    using Step = std::function<void (CSplineEnvelopeController&, juce::ValueTree&, juce::UndoManager&)>;
    // The steps share one list and build on each other, so their order matters: the undo steps
    // count back over the sort, the move and the removal, and the redo step brings the removal and
    // the move back. A step put in between has to keep that in mind.
    const std::pair<const char*, Step> steps[] = {
        { "append", [&] (auto&, auto& pts, auto& um) { for (int i = 0; i < 5; ++i) pts.appendChild (pointAt (100.0 + i), &um); } },
        { "append a foreign child", [] (auto&, auto& pts, auto& um) { pts.appendChild (juce::ValueTree ("stage"), &um); } },
        { "append after it", [&] (auto&, auto& pts, auto& um) { pts.appendChild (pointAt (200), &um); } },
        { "remove the last", [] (auto&, auto& pts, auto& um) { pts.removeChild (pts.getNumChildren() - 1, &um); } },
        { "remove the foreign child", [] (auto&, auto& pts, auto& um) { pts.removeChild (pts.getChildWithName ("stage"), &um); } },
        { "insert in the middle", [] (auto& c, auto&, auto&) { c.addPoint (101.5, 0.25f, 1.0f); } },
        { "insert at the front", [&] (auto&, auto& pts, auto& um) { pts.addChild (pointAt (0.5), 0, &um); } },
        { "remove from the middle", [] (auto&, auto& pts, auto& um) { pts.removeChild (3, &um); } },
        { "move", [] (auto&, auto& pts, auto& um) { pts.moveChild (0, pts.getNumChildren() - 1, &um); } },
        { "sort", [] (auto&, auto& pts, auto& um) {
              struct ByTime { int compareElements (const juce::ValueTree& a, const juce::ValueTree& b) const {
                  const double x = a.getProperty (ids::timems), y = b.getProperty (ids::timems); return x < y ? -1 : (y < x ? 1 : 0); } } order;
              pts.sort (order, &um, true); } },
        { "undo", [] (auto&, auto&, auto& um) { um.undo(); } },
        { "undo the move", [] (auto&, auto&, auto& um) { um.undo(); } },
        { "undo the removal", [] (auto&, auto&, auto& um) { um.undo(); } },
        { "redo twice", [] (auto&, auto&, auto& um) { um.redo(); um.redo(); } },
        { "remove selected", [] (auto& c, auto&, auto&) { for (int i : { 1, 4 }) { auto p = c.getPoint (i); p.selected = true; c.setPoint (i, p); } c.removeSelectedPoints(); } },
        { "read from inside an append", [&] (auto& c, auto& pts, auto& um) {
              // The points tree's own callback runs before the index hears of the change.
              c.pointsTree.onChildAdded = [&] (juce::ValueTree&, juce::ValueTree&) { expectInStep (c, "inside an append"); };
              pts.appendChild (pointAt (300), &um);
              // The callback refers to the parameters of this step and must be gone before the
              // step returns; later steps add children too.
              c.pointsTree.onChildAdded = nullptr; } },
        { "read and append from inside an append", [&] (auto& c, auto& pts, auto& um) {
              c.pointsTree.onChildAdded = [&] (juce::ValueTree&, juce::ValueTree& child) {
                  expectInStep (c, "inside an append");
                  // Just the 310 ms point starts a second append. The callback runs again for the
                  // point at 311 ms, checks the index and stops, which ends the recursion.
                  if (static_cast<double> (child.getProperty (ids::timems)) == 310.0)
                      pts.appendChild (pointAt (311), &um);
              };
              pts.appendChild (pointAt (310), &um);
              c.pointsTree.onChildAdded = nullptr; } },
        { "read and remove from inside a removal", [&] (auto& c, auto& pts, auto& um) {
              c.pointsTree.onChildRemoved = [&] (juce::ValueTree&, juce::ValueTree&, int) {
                  expectInStep (c, "inside a removal");
                  // A removal made here calls the callback again, so one outer removal shortens
                  // the list from the end until four children are left; without the bound it would
                  // go on until none were.
                  if (pts.getNumChildren() > 4)
                      pts.removeChild (pts.getNumChildren() - 1, &um);
              };
              pts.removeChild (pts.getNumChildren() - 1, &um);
              c.pointsTree.onChildRemoved = nullptr; } },
        { "undo everything", [] (auto&, auto&, auto& um) { while (um.undo()) {} } },
        { "redo everything", [] (auto&, auto&, auto& um) { while (um.redo()) {} } },
        { "replace all children", [&] (auto&, auto& pts, auto& um) {
              // copyPropertiesAndChildrenFrom exchanges the content of the node while the handle
              // stays the same, so the index has to notice from the child changes alone.
              juce::ValueTree other (ids::points);
              for (double t : { 5.0, 6.0, 7.0 })
                  other.appendChild (pointAt (t), nullptr);
              pts.copyPropertiesAndChildrenFrom (other, &um); } },
        { "remove all", [] (auto&, auto& pts, auto& um) { pts.removeAllChildren (&um); } },
        { "append to an empty list", [&] (auto&, auto& pts, auto& um) { pts.appendChild (pointAt (9), &um); } },
    };

    juce::UndoManager um;
    CSplineEnvelopeController ctrl;
    ctrl.initConstant (highcut, 0.5f, &um);
    juce::ValueTree points = ctrl.pointsTree.getTree();
    for (const auto& [name, step] : steps)
    {
        // A transaction per step, so that one undo takes back one step.
        um.beginNewTransaction();
        step (ctrl, points, um);
        expectInStep (ctrl, name);
    }

    // Re-pointed to another list (of as many children): by attaching, and by assigning the
    // wrapper's node directly.
    CSplineEnvelopeController other;
    other.initConstant (highcut, 0.1f, &um);
    // With one child in both lists, the number of children alone cannot tell the index that it now
    // stands for another list.
    ASSERT_EQ (points.getNumChildren(), 1);
    ctrl.attachTo (other.envelopeTree);
    expectInStep (ctrl, "attached to another envelope");
    other.addPoint (50, 0.2f, 2);
    expectInStep (ctrl, "append through the other controller");
    // Swaps the node inside the wrapper without attachTo; the controller has to find out that its
    // index belongs to the other list.
    ctrl.pointsTree.tree = points;
    expectInStep (ctrl, "handle re-pointed");
    points.appendChild (pointAt (10), &um);
    expectInStep (ctrl, "append after re-pointing");
    // ctrl has left this list, so an append to it must not find its way into the index of the
    // current one.
    other.pointsTree.tree.appendChild (pointAt (60), &um);
    expectInStep (ctrl, "the former list changes");
    // An invalid tree has no children, so the expected list is empty and getPoint (0) must give
    // the zero point.
    ctrl.attachTo (kesh::DataTree());
    expectInStep (ctrl, "attached to nothing");
}
