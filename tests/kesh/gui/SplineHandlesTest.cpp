// The spline handles layer on the real processor's state tree: every point gesture (clicks,
// drags, pushes, level snapping, weights by the 'w' key and the wheel, adds by double-click and
// by dragging the curve, segment drags, grid snapping, repeat) as one table, each undone in one
// step; the handles against the points, and the hover marker past the reverb's end.
#include "EnvelopeEditingSupport.h"

#include <cmath>

using namespace envtest;

namespace
{
// One pixel is about 1.976 ms, so a check with a tolerance of msPerPixel allows a gesture to land
// one pixel off.
constexpr double msPerPixel = 1000.0 / 506.0; // visible range 0..1000 ms over pixels 4..510

// Pixel of a time and a value on the fixture's 514 x 206 editor.
juce::Point<float> px (double time, double value)
{
    // Time 0 lies at x = 4 and 1000 ms at x = 510. The y axis runs downwards, so value 1 lies at y
    // = 4 and value 0 at y = 202: (200 ms, 0.5) gives (105.2, 103).
    return { (float) (4.0 + time / msPerPixel), (float) (202.0 - value * 198.0) };
}

// One row of the gesture table. The loop at the end of the test builds a fresh fixture from
// points, runs prepare if there is one, passes gesture to expectOneUndoStep, and runs check last,
// so check sees the state left after the undo handling.
struct LayerCase
{
    const char* name;
    std::vector<P> points;
    std::function<void (Fixture&, kesh::CSplineHandlesControl&)> gesture;
    std::function<void (Fixture&, kesh::CSplineHandlesControl&)> check;
    // False for gestures that must leave the state as it was; it is handed to expectOneUndoStep as
    // its second argument.
    bool changes = true;
    // Setup that must not count as part of the gesture; it runs before the undo step is measured.
    std::function<void (Fixture&)> prepare = {};
};

void wheelOn (kesh::GraphDragHandle& h, float dx, float dy, juce::Time t)
{
    juce::MouseWheelDetails w {};
    w.deltaX = dx;
    w.deltaY = dy;
    // The caller supplies the event time so that two calls can carry the same stamp, which is how
    // one wheel event arriving twice is imitated.
    h.mouseWheelMove (eventOn (h, { 8.0f, 8.0f }, {}, { 8.0f, 8.0f }, 1, false, t), w);
}

/** Hover, press (with clicks), drags to the pixels, release on the layer itself. */
void curveGesture (kesh::CSplineHandlesControl& layer, juce::Point<float> at, int clicks, const std::vector<juce::Point<float>>& drags,
                   juce::ModifierKeys mods = {})
{
    // The global modifier state is changed in step with the modifiers inside each event, so a
    // handler that reads either one sees the same keys. The hover comes first and has no button
    // held.
    juce::ModifierKeys::currentModifiers = mods;
    layer.mouseMove (eventOn (layer, at, mods, at));
    juce::ModifierKeys::currentModifiers = mods.withFlags (juce::ModifierKeys::leftButtonModifier);
    // The press and the drags carry the left button plus the caller's keys; the hover and the
    // release carry the keys alone.
    const auto held = left.withFlags (mods.getRawFlags());
    layer.mouseDown (eventOn (layer, at, held, at, clicks));
    for (const auto& d : drags)
        layer.mouseDrag (eventOn (layer, d, held, at, clicks, true));
    juce::ModifierKeys::currentModifiers = mods;
    // The release happens where the last drag ended, or at the press point if there was no drag,
    // and is flagged as dragged only in the first case.
    layer.mouseUp (eventOn (layer, drags.empty() ? at : drags.back(), mods, at, clicks, ! drags.empty()));
    // The modifier state is global, so a key left set here would leak into the next gesture or
    // test.
    juce::ModifierKeys::currentModifiers = {};
}

/** Presses a segment and drags it by 20 px right and up (the first step starts the drag). */
void segmentDrag (kesh::CSplineHandlesControl& layer, juce::Point<float> at, juce::ModifierKeys mods = {})
{
    // The movement counts from the first step, not from the press: 21 - 1 = 20 px each way. That
    // is 20 x 1.976 = 39.5 ms to the right and 20 / 198 = 0.101 up in value, the amounts the
    // checks expect.
    curveGesture (layer, at, 1, { at + juce::Point<float> (1, -1), at + juce::Point<float> (21, -21) }, mods);
}

/** The layer's point times, each within the tolerance. */
void expectTimes (const kesh::CSplineHandlesControl& layer, const std::vector<double>& times, double tolerance)
{
    const auto pts = pointsOf (layer);
    // The sizes must agree before the loop indexes both lists. A failure returns from this helper
    // only, not from the calling test.
    ASSERT_EQ (pts.size(), times.size());
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR (pts[i].time, times[i], tolerance) << "point " << i;
}

const std::vector<P> stepThenBreak { { 0, 0.2, 2 }, { 200, 0.5, 3 }, { 400, 0.7, 2 }, { 600, 0.3, 2 } };

// Weight 2 on both ends gives straight lines between the points, so the expected value at a given
// time can be worked out by hand.
const std::vector<P> fourBreaks { { 0, 0.2, 2 }, { 200, 0.5, 2 }, { 400, 0.8, 2 }, { 600, 0.3, 2 } };
} // namespace

TEST (SplineHandles, PointGesturesUndoInOneStep)
{
    // Takes the points by value, so marking some as selected leaves the shared lists above
    // unchanged for the other rows.
    const auto sel = [] (std::vector<P> pts, std::initializer_list<int> selected) {
        for (int i : selected)
            pts[(size_t) i].selected = true;
        return pts;
    };
    // Level snapping is measured in pixels, at 198 px per unit of value. Levels 0.5 and 0.46875
    // are 6.19 px apart and snap; 0.5 and 0.45 are 9.9 px apart and do not. In the row with equal
    // distances both neighbours differ by 0.03125, which binary floating point holds exactly, so
    // the tie is real and not decided by rounding.
    const std::vector<LayerCase> cases {
        { "double-click on the first point deletes nothing", fourBreaks,
          [] (Fixture&, auto& l) { l.pointHandles[0]->mouseDoubleClick (eventOn (*l.pointHandles[0], { 8, 8 }, left, { 8, 8 }, 2)); },
          [] (Fixture&, auto& l) { EXPECT_EQ (l.controller.getNumPoints(), 4); }, false },
        { "double-click on another point deletes it", fourBreaks,
          [] (Fixture&, auto& l) { l.pointHandles[2]->mouseDoubleClick (eventOn (*l.pointHandles[2], { 8, 8 }, left, { 8, 8 }, 2)); },
          [] (Fixture&, auto& l) {
              const auto pts = pointsOf (l);
              ASSERT_EQ (pts.size(), 3u);
              EXPECT_EQ (pts[2].time, 600.0);
              // The handle has to go together with its point, because handles are looked up by
              // point index.
              EXPECT_EQ (l.pointHandles.size(), 3);
          } },
        { "click selects the point alone", sel (fourBreaks, { 3 }), [] (Fixture& f, auto& l) { f.clickHandle (*l.pointHandles[1]); },
          [] (Fixture&, auto& l) { EXPECT_EQ (selectionOf (l), (std::vector<bool> { false, true, false, false })); } },
        { "Shift-click adds the point", sel (fourBreaks, { 3 }), [] (Fixture& f, auto& l) { f.clickHandle (*l.pointHandles[1], shift); },
          [] (Fixture&, auto& l) { EXPECT_EQ (selectionOf (l), (std::vector<bool> { false, true, false, true })); } },
        { "Shift-click on a selected point removes it", sel (fourBreaks, { 1, 3 }),
          [] (Fixture& f, auto& l) { f.clickHandle (*l.pointHandles[1], shift); },
          [] (Fixture&, auto& l) { EXPECT_EQ (selectionOf (l), (std::vector<bool> { false, false, false, true })); } },
        { "an unselected point drags alone and is deselected after", sel (fourBreaks, { 3 }),
          [] (Fixture& f, auto& l) {
              // The events are built by hand here instead of with dragHandle, because the
              // selection has to be looked at between the drag and the release.
              auto& h = *l.pointHandles[1];
              const auto c = Fixture::centreOf (h);
              // First step: only the dragged point is selected while it moves.
              h.mouseDown (eventOn (h, c - h.getPosition().toFloat(), left, c - h.getPosition().toFloat()));
              // The centre is in the layer's coordinates while the handle expects its own, so the
              // handle's position is subtracted. It is read again for each event, since the handle
              // itself moves during the drag.
              h.mouseDrag (eventOn (h, c + juce::Point<float> (20, 0) - h.getPosition().toFloat(), left,
                                    c - h.getPosition().toFloat(), 1, true));
              EXPECT_EQ (selectionOf (l), (std::vector<bool> { false, true, false, false }));
              h.mouseUp (eventOn (h, c + juce::Point<float> (20, 0) - h.getPosition().toFloat(), {}, c - h.getPosition().toFloat(), 1, true));
              (void) f;
          },
          [] (Fixture&, auto& l) {
              const auto pts = pointsOf (l);
              EXPECT_NEAR (pts[1].time, 200.0 + 20 * msPerPixel, 1e-3);
              EXPECT_NEAR (pts[1].target, 0.5, 1e-6);
              // The release clears the dragged point's temporary selection and does not bring back
              // the selection that point 3 had before.
              EXPECT_EQ (selectionOf (l), (std::vector<bool> (4, false)));
          } },
        { "a point dragged left past its neighbour pushes it with gap 0", fourBreaks,
          [] (Fixture& f, auto& l) { f.dragHandle (*l.pointHandles[2], { px (150, 0.8) }); },
          [] (Fixture&, auto& l) {
              const auto pts = pointsOf (l);
              // The point lands within a pixel of 150 ms, and its neighbour is carried from 200 ms
              // to exactly the same time. The first point is not reached and stays at 0.
              EXPECT_NEAR (pts[2].time, 150.0, msPerPixel);
              EXPECT_EQ (pts[1].time, pts[2].time);
              EXPECT_EQ (pts[0].time, 0.0);
          } },
        { "the selection frame moves a group keeping 0.1 ms", sel (fourBreaks, { 1, 2 }),
          [] (Fixture& f, auto&) {
              auto& frame = *f.editor->selectionRect;
              frame.getSelectionBounds();
              // The move is given twice, as a pixel transform and as an offset in ms and value.
              // Moving by -300 ms would put the points from 200 and 400 ms at -100 and 100 ms. The
              // first of them stops 0.1 ms after the point at 0, while the second still gets its
              // full move to 100 ms.
              frame.moveSelection (juce::AffineTransform::translation ((float) (-300 / msPerPixel), 0.0f), { -300.0, 0.0 }, {});
          },
          [] (Fixture&, auto& l) { expectTimes (l, { 0.0, 0.1, 100.0, 600.0 }, 1e-3); } },
        { "the first point stays at time 0", fourBreaks,
          [] (Fixture& f, auto& l) { f.dragHandle (*l.pointHandles[0], { px (100, 0.4) }); },
          [] (Fixture&, auto& l) {
              const auto pts = pointsOf (l);
              // Only the time is held: the drag asks for 100 ms and value 0.4, and the value is
              // taken over.
              EXPECT_EQ (pts[0].time, 0.0);
              EXPECT_NEAR (pts[0].target, 0.4, 0.01);
          } },
        { "Shift snaps to the next point's level within 8 px",
          { { 0, 0.2, 2 }, { 200, 0.5, 2 }, { 400, 0.46875, 2 }, { 600, 0.3, 2 } },
          [] (Fixture& f, auto& l) { f.dragHandle (*l.pointHandles[1], { px (200, 0.5) + juce::Point<float> (5, 0) }, shift); },
          [] (Fixture&, auto& l) { EXPECT_FLOAT_EQ ((float) pointsOf (l)[1].target, 0.46875f); } },
        { "Shift snaps to neither level beyond 8 px", { { 0, 0.2, 2 }, { 200, 0.5, 2 }, { 400, 0.45, 2 }, { 600, 0.3, 2 } },
          [] (Fixture& f, auto& l) { f.dragHandle (*l.pointHandles[1], { px (200, 0.5) + juce::Point<float> (5, 0) }, shift); },
          [] (Fixture&, auto& l) { EXPECT_FLOAT_EQ ((float) pointsOf (l)[1].target, 0.5f); } },
        { "Shift at equal distances takes the next point's level",
          { { 0, 0.53125, 2 }, { 200, 0.5, 2 }, { 400, 0.46875, 2 }, { 600, 0.3, 2 } },
          [] (Fixture& f, auto& l) { f.dragHandle (*l.pointHandles[1], { px (200, 0.5) + juce::Point<float> (5, 0) }, shift); },
          [] (Fixture&, auto& l) { EXPECT_FLOAT_EQ ((float) pointsOf (l)[1].target, 0.46875f); } },
        { "holding w changes the selected weights by (dx - dy) x 0.02 and moves nothing",
          { { 0, 0.2, 2 }, { 200, 0.5, 1 }, { 400, 0.8, 0.5, 0, true }, { 600, 0.3, 2 } },
          [] (Fixture& f, auto& l) {
              // The key counts as held for both drags below and is released inside the gesture, so
              // it does not affect anything that follows.
              f.heldKeys.insert ('w');
              const auto c = px (200, 0.5);
              // Point 2 is selected already, and pressing point 1 with Shift adds it to the
              // selection, so the drag changes both weights.
              f.dragHandle (*l.pointHandles[1], { c + juce::Point<float> (10, -5) }, shift);
              const auto mid = pointsOf (l);
              // Up is negative in pixels: (10 - (-5)) x 0.02 = 0.3, which takes the weights from 1
              // to 1.3 and from 0.5 to 0.8.
              EXPECT_NEAR (mid[1].weight, 1.3, 1e-6);
              EXPECT_NEAR (mid[2].weight, 0.8, 1e-6);
              // This adds 100 x 0.02 = 2 to each weight. The sums would be 3.3 and 2.8, but the
              // weight gesture stops at 2 and so does not turn a point into a step, which has
              // weight 3.
              f.dragHandle (*l.pointHandles[1], { c + juce::Point<float> (100, 0) }, shift);
              f.heldKeys.clear();
          },
          [] (Fixture&, auto& l) {
              const auto pts = pointsOf (l);
              EXPECT_FLOAT_EQ ((float) pts[1].weight, 2.0f);
              EXPECT_NEAR (pts[2].weight, 2.0, 1e-6);
              // Times and values must be untouched although the pointer travelled 100 px.
              EXPECT_EQ (pts[1].time, 200.0);
              EXPECT_FLOAT_EQ ((float) pts[1].target, 0.5f);
              EXPECT_EQ (pts[2].time, 400.0);
          } },
        { "the wheel over a selected point changes every selected weight once",
          { { 0, 0.2, 2 }, { 200, 0.5, 1, 0, true }, { 400, 0.8, 0.5, 0, true }, { 600, 0.3, 2 } },
          [] (Fixture&, auto& l) {
              // Both events share this time stamp, which marks the second as a repeat of the
              // first.
              const auto t = juce::Time::getCurrentTime();
              wheelOn (*l.pointHandles[1], 0.0f, 0.2f, t);
              wheelOn (*l.pointHandles[1], 0.0f, 0.2f, t); // delivered twice
          },
          [] (Fixture&, auto& l) {
              const auto pts = pointsOf (l);
              // A wheel delta of 0.2 adds 0.1. If the repeated event were counted as well, the
              // weights would be 1.2 and 0.7.
              EXPECT_NEAR (pts[1].weight, 1.1, 1e-6);
              EXPECT_NEAR (pts[2].weight, 0.6, 1e-6);
          } },
        { "the wheel over an unselected point changes its own weight", { { 0, 0.2, 2 }, { 200, 0.5, 1, 0, true }, { 400, 0.8, 0.5 }, { 600, 0.3, 2 } },
          [] (Fixture&, auto& l) { wheelOn (*l.pointHandles[2], 0.0f, -0.2f, juce::Time::getCurrentTime()); },
          [] (Fixture&, auto& l) {
              const auto pts = pointsOf (l);
              // The selected point 1 keeps its weight, because the wheel was over point 2, which
              // is not selected; only that one goes from 0.5 to 0.4.
              EXPECT_NEAR (pts[1].weight, 1.0, 1e-6);
              EXPECT_NEAR (pts[2].weight, 0.4, 1e-6);
          } },
        { "a mostly horizontal wheel changes nothing", fourBreaks,
          [] (Fixture&, auto& l) { wheelOn (*l.pointHandles[1], 0.5f, 0.2f, juce::Time::getCurrentTime()); }, [] (Fixture&, auto&) {}, false },
        { "a double-click between two step points adds a step",
          { { 0, 0.2, 2 }, { 200, 0.5, 3 }, { 400, 0.5, 3 }, { 600, 0.3, 2 } },
          [] (Fixture&, auto& l) { curveGesture (l, px (300, 0.5), 2, {}); },
          [] (Fixture&, auto& l) {
              const auto pts = pointsOf (l);
              ASSERT_EQ (pts.size(), 5u);
              EXPECT_NEAR (pts[2].time, 300.0, msPerPixel);
              // The new point takes the step weight 3, so the flat stretch between the two steps
              // keeps its shape.
              EXPECT_EQ (pts[2].weight, 3.0);
              EXPECT_NEAR (pts[2].target, 0.5, 1e-6);
          } },
        { "a double-click elsewhere adds a break on the curve", fourBreaks,
          [] (Fixture&, auto& l) { curveGesture (l, px (500, 0.55), 2, {}); },
          [] (Fixture&, auto& l) {
              const auto pts = pointsOf (l);
              ASSERT_EQ (pts.size(), 5u);
              EXPECT_EQ (pts[3].weight, 2.0);
              // On the straight line from (400, 0.8) to (600, 0.3).
              EXPECT_NEAR (pts[3].target, 0.8 - 0.5 * (pts[3].time - 400.0) / 200.0, 1e-4);
          } },
        { "pressing the curve and dragging 2 px adds nothing", fourBreaks,
          [] (Fixture&, auto& l) { curveGesture (l, px (500, 0.55), 1, { px (500, 0.55) + juce::Point<float> (2, 0) }); },
          [] (Fixture&, auto& l) { EXPECT_EQ (l.controller.getNumPoints(), 4); }, false },
        { "dragging the curve 3 px adds a smooth point", fourBreaks,
          [] (Fixture&, auto& l) { curveGesture (l, px (500, 0.55), 1, { px (500, 0.55) + juce::Point<float> (3, 0) }); },
          [] (Fixture&, auto& l) {
              const auto pts = pointsOf (l);
              ASSERT_EQ (pts.size(), 5u);
              // Weight 0 is a smooth point, unlike the break with weight 2 that a double-click
              // adds on the same segment.
              EXPECT_EQ (pts[3].weight, 0.0);
              // The tolerance is about 3.95 ms and the release lies 3 px, or 5.9 ms, after the
              // press, so the point has to stay near the press position.
              EXPECT_NEAR (pts[3].time, 500.0, 2 * msPerPixel);
              EXPECT_EQ (l.pointHandles.size(), 5);
          } },
        { "a step's flat part moves up and down only", stepThenBreak, [] (Fixture&, auto& l) { segmentDrag (l, px (300, 0.5)); },
          [] (Fixture&, auto& l) {
              const auto pts = pointsOf (l);
              // The gesture also goes 20 px to the right, but that part is dropped: both ends of
              // the segment keep their times and only rise by 0.101.
              EXPECT_NEAR (pts[1].time, 200.0, 1e-4);
              EXPECT_NEAR (pts[2].time, 400.0, 1e-4);
              EXPECT_NEAR (pts[1].target, 0.5 + 20 / 198.0, 1e-4);
              EXPECT_NEAR (pts[2].target, 0.7 + 20 / 198.0, 1e-4);
              // The segment's two points are not left selected after the drag.
              EXPECT_EQ (selectionOf (l), (std::vector<bool> (4, false)));
          } },
        { "a step's vertical part moves sideways only", stepThenBreak, [] (Fixture&, auto& l) { segmentDrag (l, px (400, 0.6)); },
          [] (Fixture&, auto& l) {
              const auto pts = pointsOf (l);
              // Here the upward part of the same gesture is dropped: both ends move by 39.5 ms and
              // keep their values.
              EXPECT_NEAR (pts[1].time, 200.0 + 20 * msPerPixel, 1e-3);
              EXPECT_NEAR (pts[2].time, 400.0 + 20 * msPerPixel, 1e-3);
              EXPECT_FLOAT_EQ ((float) pts[1].target, 0.5f);
              EXPECT_FLOAT_EQ ((float) pts[2].target, 0.7f);
          } },
        { "with Shift a step's part moves both ways", stepThenBreak, [] (Fixture&, auto& l) { segmentDrag (l, px (300, 0.5), shift); },
          [] (Fixture&, auto& l) {
              const auto pts = pointsOf (l);
              // This is the same press on the flat part as in the row without Shift, but now the
              // sideways part of the drag counts too.
              EXPECT_NEAR (pts[1].time, 200.0 + 20 * msPerPixel, 1e-3);
              EXPECT_NEAR (pts[1].target, 0.5 + 20 / 198.0, 1e-4);
          } },
        { "Q snaps 0, 40 and a selected 45 ms to 0, 0.1 and 0.2 on a 100 ms grid",
          { { 0, 0.2, 2 }, { 40, 0.5, 2 }, { 45, 0.6, 2, 0, true }, { 600, 0.3, 2 } },
          [] (Fixture& f, auto&) { EXPECT_FALSE (f.editor->keyPressed (juce::KeyPress ('q'))); },
          [] (Fixture&, auto& l) { expectTimes (l, { 0.0, 0.1, 0.2, 600.0 }, 1e-9); },
          true,
          [] (Fixture& f) {
              // Written without an undo manager, so the grid setting adds nothing to the undo
              // history that the row measures.
              f.window->getStateChild (ids::params).setProperty (ids::timegrid, 4, nullptr); // 500 / 5 ms
              f.editor->updateTimeGrid();
          } },
        { "R repeats a selection over 100..300 ms",
          { { 0, 0.2, 2 }, { 100, 0.5, 1, 0, true }, { 300, 0.6, 0, 0, true }, { 500, 0.4, 2 }, { 700, 0.3, 2 } },
          [] (Fixture& f, auto&) { EXPECT_FALSE (f.editor->keyPressed (juce::KeyPress ('r'))); },
          [] (Fixture&, auto& l) {
              // The selection spans 200 ms. Its copy starts at the end of the original, giving
              // points at 300 and 500 ms, and the points that were at 500 and 700 ms move on by
              // 200 ms to 700 and 900.
              expectTimes (l, { 0, 100, 300, 300, 500, 700, 900 }, 1e-9);
              const auto pts = pointsOf (l);
              // The selection passes to the two copies, at indices 3 and 4, and leaves the
              // originals.
              EXPECT_EQ (selectionOf (l), (std::vector<bool> { false, false, false, true, true, false, false }));
              // The point at index 3 is the copy of the one at 100 ms, so it has that point's
              // value 0.5 and weight 1, not those of the original at 300 ms.
              EXPECT_NEAR (pts[3].target, 0.5, 1e-6);
              EXPECT_EQ (pts[3].weight, 1.0);
          } },
    };

    for (const auto& c : cases)
    {
        // Adds the row's name to every failure message below, including those raised inside its
        // functions.
        SCOPED_TRACE (c.name);
        // Each row gets its own processor and editor state, so selections, settings and undo steps
        // cannot carry over.
        Fixture f;
        f.setRange (0.0, 1000.0);
        auto& layer = f.setPoints (0, c.points);
        // The gestures index the handles directly, so there must be one handle per point before
        // they run.
        ASSERT_EQ (layer.pointHandles.size(), (int) c.points.size());
        if (c.prepare)
            c.prepare (f);
        // The gesture is wrapped so that expectOneUndoStep decides when it runs; check follows
        // only after that call has returned.
        f.expectOneUndoStep ([&] { c.gesture (f, layer); }, c.changes);
        c.check (f, layer);
        // The handles follow the points after undo and redo alike.
        ASSERT_EQ (layer.pointHandles.size(), layer.controller.getNumPoints());
    }
}

TEST (SplineHandles, HandlesFollowThePointsAndCurveTypes)
{
    Fixture f;
    f.setRange (0.0, 1000.0);
    // The last argument is the offset that the handle positions include: the point with value 0.7
    // appears at 0.7 + 0.1 = 0.8.
    auto& layer = f.setPoints (0, { { 0, 0.2, 2 }, { 200, 0.7, 0 }, { 400, 0.8, 1 }, { 600, 0.3, 3 }, { 800, 0.3, 2 } }, 0.1);
    ASSERT_EQ (layer.pointHandles.size(), 5);
    // Positions carry the offset; the last point shows as a step; a smooth point between rising
    // neighbours points its glyph away from the curve that passes below it.
    EXPECT_NEAR (layer.pointHandles[1]->valuePosition.y, 0.8, 1e-6);
    // The last point is stored with weight 2, yet its handle shows 3. The first point, stored with
    // 2 as well, shows 2, so the change applies to the end of the curve.
    EXPECT_EQ (layer.pointHandles[4]->weight, 3.0f);
    EXPECT_EQ (layer.pointHandles[0]->weight, 2.0f);
    EXPECT_GT (layer.pointHandles[1]->curveDistance, 0.5f);

    // Adding a point through the controller: the editor refreshes the handles at once.
    const int i = layer.controller.addPoint (300.0, 0.4f, 2.0f);
    EXPECT_EQ (layer.pointHandles.size(), 6);
    // The index returned by addPoint also finds the new handle, since handles and points are kept
    // in the same order.
    EXPECT_NEAR (layer.pointHandles[i]->valuePosition.x, 300.0, 1e-9);

    // Hit test: on the curve and on a handle, not far from both.
    const auto onPoint = layer.pointHandles[2]->pixelPosition.toInt();
    EXPECT_TRUE (layer.hitTest (onPoint.x, onPoint.y));
    // At y = 200 the value is about 0.01, while the curve at this time is at 0.9, far above.
    EXPECT_FALSE (layer.hitTest (onPoint.x, 200));
}

TEST (SplineHandles, OffsetStepsAndShortCurves)
{
    // With an offset the flat part of a step lies at the offset value: hovering it allows vertical
    // moves only.
    Fixture f;
    f.setRange (0.0, 1000.0);
    // The step from 200 ms lies at 0.4 + 0.3 = 0.7, and the next point at 0.5 + 0.3 = 0.8.
    auto& layer = f.setPoints (0, { { 0, 0.2, 2 }, { 200, 0.4, 3 }, { 400, 0.5, 2 }, { 600, 0.3, 2 } }, 0.3);
    const auto flat = px (300, 0.7);
    layer.mouseMove (eventOn (layer, flat, {}, flat));
    // Over part of a step a press moves the segment, so the hover must not announce a new point.
    EXPECT_FALSE (layer.hoverAddsPoint);
    EXPECT_EQ (layer.hoverAngle, 0.0f);
    // The jump at 400 ms runs from 0.7 to 0.8 with the offset, so 0.75 is the middle of the
    // vertical part.
    const auto rise = px (400, 0.75);
    layer.mouseMove (eventOn (layer, rise, {}, rise));
    // A quarter turn, pi / 2, marks the sideways direction; the flat part above gives 0.
    EXPECT_FLOAT_EQ (layer.hoverAngle, 1.5707964f);

    // A double-click on a one-point curve adds nothing.
    auto& single = f.setPoints (1, { { 0, 0.5, 2 } });
    // The layer is on top already: the clicks change nothing at all.
    f.expectOneUndoStep ([&] { curveGesture (single, px (300, 0.5), 2, {}); }, false);
    EXPECT_EQ (single.controller.getNumPoints(), 1);
}

TEST (SplineHandles, NoHoverMarkerPastTheEndOfVolume)
{
    Fixture f;
    f.setRange (0.0, 1000.0);
    auto volume = f.envelopes.getChildWithName (ids::volume);
    auto volumePoints = volume.getChildWithName (ids::points);
    // The tree is filled directly and without undo, before the envelope is attached, so the layer
    // is built from these three points.
    volumePoints.removeAllChildren (nullptr);
    for (const auto& p : std::vector<std::pair<double, double>> { { 0.0, 0.0 }, { 100.0, 0.8 }, { 500.0, 0.0 } })
    {
        juce::ValueTree node (ids::point);
        node.setProperty (ids::timems, p.first, nullptr).setProperty (ids::target, p.second, nullptr).setProperty (ids::weight, 2.0, nullptr);
        volumePoints.appendChild (node, nullptr);
    }
    f.editor->attachEnvelopeVT (10, volume, juce::Colours::red, &kesh::pr::filterFrequency);
    auto& layer = *f.editor->layers[10];
    f.editor->setDisplayOrder (10, true);
    const double end = layer.endTime;
    ASSERT_GT (end, 0.0);
    // The marker is tried 60 ms after the end, and this bound keeps that position inside the
    // visible 1000 ms. Otherwise a missing marker could simply be outside the picture.
    ASSERT_LT (end, 900.0);
    // Sets the hover fields directly instead of sending a mouse move, so the test covers what
    // paint does with a position past the end. Each call draws into a new, cleared image.
    const auto render = [&] (juce::Point<float> hover) {
        layer.hoverPosition = hover;
        layer.hoverAddsPoint = false;
        juce::Image image (juce::Image::ARGB, layer.getWidth(), layer.getHeight(), true);
        juce::Graphics g (image);
        layer.paint (g);
        return image;
    };
    // Compares pixel by pixel, since the marker may change only a few of them. Both images come
    // from render and have the same size.
    const auto same = [] (const juce::Image& a, const juce::Image& b) {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };
    // A hover position of (-1, -1) stands for no hover and gives the reference picture.
    const auto none = render ({ -1.0f, -1.0f });
    const float tailY = layer.pointHandles.getLast()->pixelPosition.y;
    // The height is that of the last handle, so the pointer is level with the end of the curve and
    // only its time lies outside.
    EXPECT_TRUE (same (none, render ({ px (end + 60, 0).x, tailY })));
    // The counterpart shows that the comparison can detect a marker at all; without it the check
    // above would also pass if paint never drew one.
    EXPECT_FALSE (same (none, render ({ px (end - 60, 0).x, 100.0f })));
}

TEST (SplineHandles, AnUnattachedLayerHasNothingAndIsNeverHit)
{
    kesh::GraphDisplay display;
    kesh::DisplayAxisLinear x, y;
    display.xAxis = &x;
    display.yAxis = &y;
    display.setSize (200, 100);
    // The layer gets a display with axes and a size but no envelope, so the calls below have to
    // cope without any points.
    kesh::CSplineHandlesControl layer (&display);
    layer.setBounds (display.getLocalBounds());
    layer.updateHandles();
    EXPECT_EQ (layer.pointHandles.size(), 0);
    EXPECT_FALSE (layer.hitTest (50, 50));
    EXPECT_TRUE (layer.curvePath.isEmpty());
    juce::Image image (juce::Image::ARGB, 200, 100, true);
    juce::Graphics g (image);
    layer.paint (g);
    // The image starts out fully transparent, so an alpha of 0 means that nothing was painted
    // here.
    EXPECT_EQ (image.getPixelAt (50, 50).getAlpha(), 0);
}
