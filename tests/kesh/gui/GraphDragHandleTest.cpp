// Graph handles: placement by style, the mouse model (fine drag, axis lock, reset gesture, popup
// rules, auto-scroll, callbacks over the listener), the read-out texts and the painting rules
// that hide or hollow a handle, plus screenshots of every style.
#include "kesh/gui/GraphDragHandle.h"
#include "kesh/gui/SplineCurvePaths.h"

#include "kesh/core/ParameterRange.h"
#include "GuiTestSupport.h"
#include "RecordingContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
// The four range ends go in first because updateScale() derives the factors that the mapping uses
// from them; a range end changed later needs another updateScale(). Either direction may run
// backwards: the values 0..1 over the pixels 100..0 put 0.5 at pixel 50 and 0.25 at pixel 75.
kesh::DisplayAxisLinear dragAxis (double v0, double v1, float p0, float p1)
{
    kesh::DisplayAxisLinear a;
    a.valueStart = v0;
    a.valueEnd = v1;
    a.pixelStart = p0;
    a.pixelEnd = p1;
    a.updateScale();
    return a;
}

/** x: 0..100 over pixels 0..200; y: 0..1 over pixels 100..0. */
struct Axes
{
    kesh::DisplayAxisLinear x = dragAxis (0.0, 100.0, 0.0f, 200.0f);
    kesh::DisplayAxisLinear y = dragAxis (0.0, 1.0, 100.0f, 0.0f);
};

/** Every notification, as text, in order. */
struct RecordingListener : kesh::GraphHandleListener
{
    // Moves appear here only as the word "move", so their order against the other calls can be
    // checked, while their values go to moves for a comparison with a tolerance.
    std::vector<std::string> calls;
    std::vector<juce::Point<double>> moves;
    int autoScrolls = 0;
    void handlePressed (kesh::GraphDragHandle*, int x, int y) override { calls.push_back ("press " + std::to_string (x) + "," + std::to_string (y)); }
    void handleMoved (kesh::GraphDragHandle*, const juce::Point<double>& v) override
    {
        calls.push_back ("move");
        moves.push_back (v);
    }
    void handleReleased (kesh::GraphDragHandle*, const juce::MouseEvent&) override { calls.push_back ("release"); }
    void handleDoubleClicked (kesh::GraphDragHandle*, const juce::MouseEvent&) override { calls.push_back ("double"); }
    void handlePopupMenu (kesh::GraphDragHandle*, const juce::MouseEvent&) override { calls.push_back ("popup"); }
    // Border and speed are checked inside the callback, so each drag event of a test that uses
    // this listener also verifies the arguments the handle passes.
    bool handleAutoScroll (kesh::GraphDragHandle*, int, int, int border, int speed) override
    {
        EXPECT_EQ (border, 16);
        EXPECT_EQ (speed, 10);
        ++autoScrolls;
        return false;
    }
};

/** Synthetic mouse events on one handle, positions relative to the handle. */
struct Mouse
{
    // Held by reference: the handle must outlive this helper, and a handle that moves itself
    // changes what later local positions mean in its parent.
    kesh::GraphDragHandle& h;
    // Local position of the latest press. It becomes the mouse-down position of each event built
    // afterwards, and drag() compares against it.
    juce::Point<float> down;

    // Builds an event that is handed straight to the handler, without a window or the desktop's
    // dispatch. Event time and press time are the same instant and the click count is 1, so
    // nothing here can exercise timing.
    juce::MouseEvent make (juce::Point<float> pos, juce::ModifierKeys mods, bool dragged = false) const
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &h, &h, now, down, now, 1, dragged);
    }
    // down must be stored before make() runs, since make() copies it into the event; the other way
    // round the press would carry the position of the previous gesture.
    void press (juce::Point<float> pos, juce::ModifierKeys mods)
    {
        down = pos;
        h.mouseDown (make (pos, mods));
    }
    // The dragged flag follows from the position, so a drag event back at the press point counts
    // as not dragged.
    void drag (juce::Point<float> pos, juce::ModifierKeys mods) { h.mouseDrag (make (pos, mods, pos != down)); }
    // Here the caller states whether the mouse was dragged, because the release position alone
    // cannot tell: a gesture may end where it began.
    void release (juce::Point<float> pos, juce::ModifierKeys mods, bool dragged) { h.mouseUp (make (pos, mods, dragged)); }
};

const auto leftFlag = juce::ModifierKeys::leftButtonModifier;
const auto rightFlag = juce::ModifierKeys::rightButtonModifier;
// JUCE maps commandModifier to the Ctrl key on Windows and Linux and to the Command key on macOS,
// so the tests follow the platform's main modifier.
const auto ctrlFlag = juce::ModifierKeys::commandModifier;
const auto shiftFlag = juce::ModifierKeys::shiftModifier;
const auto altFlag = juce::ModifierKeys::altModifier;
// Or-ing the enum constants yields an int, which this turns back into the type a mouse event
// takes.
juce::ModifierKeys mods (int flags) { return juce::ModifierKeys (flags); }
} // namespace

// ---- placement ------------------------------------------------------------------------------

TEST (GraphDragHandle, PlacementByStyle)
{
    Axes axes;
    struct Case
    {
        int style;
        juce::Rectangle<int> expected;  // for value (25, 0.5) -> pixel (50, 50), preset bounds (3, 4, 20, 10)
    };
    // r(px) = 50, r(py) = 50; size 6: bar thickness 12, small side 13.
    const Case cases[] = {
        { 0, { 40, 45, 20, 10 } },  { 1, { 43, 43, 15, 15 } },  { 2, { 3, 44, 20, 12 } },   { 3, { 44, 4, 12, 10 } },
        { 4, { 38, 4, 13, 10 } },   { 5, { 3, 45, 20, 10 } },   { 6, { 40, 4, 20, 10 } },   { 7, { 3, 44, 20, 12 } },
        { 8, { 3, 40, 20, 10 } },   { 9, { 3, 50, 20, 10 } },   { 10, { 44, 44, 13, 13 } }, { 11, { 43, 43, 15, 15 } },
        { 12, { 44, 44, 13, 13 } }, { 13, { 43, 43, 15, 15 } }, { 14, { 42, 42, 16, 16 } }, { 15, { 44, 4, 13, 10 } },
        { 16, { 40, 45, 20, 10 } }, { 17, { 40, 45, 20, 10 } }, { 18, { 3, 4, 20, 10 } },   { 99, { 3, 4, 20, 10 } },
    };
    // Style 1 is centred: 15 wide, so 50 - 7 = 43. Style 2 keeps the preset x 3 and width 20 and
    // centres its 12 px in y at 50 - 6 = 44. Style 8 ends at the value's pixel (40 + 10 = 50) and
    // style 9 starts there. 18 and the unknown 99 leave the preset bounds alone.
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("style " + std::to_string (c.style));
        kesh::GraphDragHandle h (&axes.x, &axes.y, c.style);
        h.setBounds (3, 4, 20, 10);  // resized() places again; the preset size is what counts
        h.valuePosition = { 25.0, 0.5 };
        // The preset is applied again because the first setBounds may already have moved the
        // handle to its initial value, and several styles keep the x or y they find. The explicit
        // updateBounds() after it must then give the same place once more.
        h.setBounds (3, 4, 20, 10);
        h.updateBounds();
        EXPECT_EQ (h.getBounds(), c.expected);
        EXPECT_EQ (h.pixelPosition, juce::Point<float> (50.0f, 50.0f));
        EXPECT_TRUE (h.insideVisibleRange);
    }

    // The curve glyph has a box of its own, 16 px square around the pixel: 50 - 8 = 42.
    kesh::GraphDragHandleCurve curve (&axes.x, &axes.y, 0);
    curve.valuePosition = { 25.0, 0.5 };
    curve.updateBounds();
    EXPECT_EQ (curve.getBounds(), juce::Rectangle<int> (42, 42, 16, 16));

    // A value outside the visible ranges is drawn clamped; the raw position and the offset stay.
    kesh::GraphDragHandle out (&axes.x, &axes.y, 1);
    // x 150 is clamped to 100, pixel 200, plus the offset 1 gives 201; unclamped it is 300 + 1 =
    // 301. y -0.5 is clamped to 0, pixel 100, plus 2 gives 102; unclamped it is 150 + 2 = 152.
    out.valuePosition = { 150.0, -0.5 };
    out.pixelOffset = { 1.0f, 2.0f };
    out.updateBounds();
    EXPECT_FALSE (out.insideVisibleRange);
    EXPECT_EQ (out.pixelPosition, juce::Point<float> (201.0f, 102.0f));
    EXPECT_EQ (out.rawPixelPosition, juce::Point<float> (301.0f, 152.0f));
    // With clamping off, insideVisibleRange turns true although the value still lies outside both
    // axes. The flag tells whether the drawn position had to be changed, not where the value is.
    out.clampToVisibleRange = false;
    out.updateBounds();
    EXPECT_TRUE (out.insideVisibleRange);
    EXPECT_EQ (out.pixelPosition, out.rawPixelPosition);
    // A pinned axis that cannot move takes the fixed pixel for its raw coordinate.
    out.pinLockedAxis = true;
    out.canMoveY = false;
    // Only y is taken from here, as x can still move. The 9 is used as it is, without the pixel
    // offset of 2, and the x of 7 is ignored.
    out.fixedPixelPosition = { 7.0f, 9.0f };
    out.updateBounds();
    EXPECT_EQ (out.rawPixelPosition, juce::Point<float> (301.0f, 9.0f));
}

TEST (GraphDragHandle, MarkerSideAndAutomaticFlipAtBothEdges)
{
    Axes axes;
    struct Case
    {
        double x;
        bool onLeft, autoFlip;
        int expectedX;
    };
    // A marker is 13 wide and sits at pixel - 12 when on the left, or at the pixel itself when on
    // the right. On the left, value 6 (pixel 12) gives x = 0 and flips to 12, while value 7 gives
    // 2 and stays. On the right, value 94 would cover 188 to 201, past the axis end at 200, and
    // flips to 176; value 93 ends at 199 and stays.
    const Case cases[] = {
        { 25.0, true, false, 38 },  { 25.0, false, false, 50 }, { 5.0, true, false, -2 },  { 5.0, true, true, 10 },
        { 6.0, true, true, 12 },    { 7.0, true, true, 2 },     { 95.0, false, false, 190 }, { 95.0, false, true, 178 },
        { 94.0, false, true, 176 }, { 93.0, false, true, 186 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.x);
        kesh::GraphDragHandle h (&axes.x, &axes.y, kesh::GraphDragHandle::marker);
        h.labelOnLeft = c.onLeft;
        h.autoFlipLabel = c.autoFlip;
        h.valuePosition = { c.x, 0.5 };
        h.updateBounds();
        EXPECT_EQ (h.getX(), c.expectedX);
        EXPECT_EQ (h.getWidth(), 13);
    }
}

// ---- mouse model ----------------------------------------------------------------------------

TEST (GraphDragHandle, GesturesAgainstARecordingListener)
{
    Axes axes;
    struct Step
    {
        char kind;  // 'p' press, 'd' drag, 'u' release
        float x, y;
        int mods;
        // Read for release steps only; a drag step gets its flag from its position in Mouse::drag.
        bool dragged = false;
    };
    // Moves add up from event to event. In the fine drag, 20 px at a twentieth count as 1 px, so x
    // goes from 25 to 25.5, and the next 20 px at full speed add 10 to give 35.5. In the shift
    // case the first step of 3 by 1 px locks to x; the 4 px of y made under the lock are lost, so
    // after shift is let go only the last 5 px count and y is 0.45.
    struct Case
    {
        const char* name;
        // The two canMove flags limit plain drags only: the reset gesture reports the whole
        // default position, x included, even where canMoveX is false.
        bool axisLockEnabled, canMoveX, canMoveY, hasDefault;
        std::vector<Step> steps;
        std::vector<std::string> calls;  // without "move": moves are checked by their values
        std::vector<juce::Point<double>> moves;
    };
    // The handle sits at value (25, 0.5) = pixel (50, 50): bounds (43, 43, 15, 15), local (7, 7).
    // One pixel is 0.5 in x and 0.01 in y.
    const Case cases[] = {
        { "fine drag moves a twentieth", false, true, true, false,
          { { 'p', 7, 7, leftFlag }, { 'd', 27, 7, leftFlag | ctrlFlag }, { 'd', 47, 7, leftFlag }, { 'u', 47, 7, leftFlag, true } },
          { "press 50,50", "release" },
          { { 25.0 + 0.5, 0.5 }, { 25.0 + 0.5 + 10.0, 0.5 } } },
        { "shift locks a sideways drag to x after 2 px", true, true, true, false,
          { { 'p', 7, 7, leftFlag }, { 'd', 10, 8, leftFlag | shiftFlag }, { 'd', 14, 12, leftFlag | shiftFlag }, { 'd', 14, 17, leftFlag } },
          { "press 50,50" },
          { { 26.5, 0.5 }, { 28.5, 0.5 }, { 28.5, 0.45 } } },
        { "a diagonal drag stays unlocked", true, true, true, false,
          { { 'p', 7, 7, leftFlag }, { 'd', 9, 9, leftFlag | shiftFlag }, { 'd', 11, 11, leftFlag | shiftFlag } },
          { "press 50,50" },
          { { 26.0, 0.48 }, { 27.0, 0.46 } } },
        { "alt press resets, alt drag keeps the default", false, true, true, true,
          { { 'p', 7, 7, leftFlag | altFlag }, { 'd', 17, 7, leftFlag | altFlag }, { 'u', 17, 7, leftFlag | altFlag, true } },
          { "press 50,50", "release" },
          { { 80.0, 0.25 }, { 80.0, 0.25 } } },
        { "ctrl and right button reset too", false, true, true, true,
          { { 'p', 7, 7, rightFlag | ctrlFlag }, { 'u', 7, 7, rightFlag | ctrlFlag } },
          { "press 50,50", "release" },
          { { 80.0, 0.25 } } },
        { "plain right click pops up at release", false, true, true, false,
          { { 'p', 7, 7, rightFlag }, { 'u', 7, 7, rightFlag } },
          { "press 50,50", "release", "popup" }, {} },
        { "dragged right click raises no popup", false, true, true, false,
          { { 'p', 7, 7, rightFlag }, { 'd', 9, 7, rightFlag }, { 'u', 9, 7, rightFlag, true } },
          { "press 50,50", "release" }, { { 26.0, 0.5 } } },
        { "locked axis never moves in a plain drag", false, false, true, true,
          { { 'p', 7, 7, leftFlag }, { 'd', 17, 9, leftFlag }, { 'd', 27, 11, leftFlag | altFlag } },
          { "press 50,50" }, { { 25.0, 0.48 }, { 80.0, 0.25 } } },
        { "no allowed movement moves nothing", false, false, true, false,
          { { 'p', 7, 7, leftFlag }, { 'd', 17, 7, leftFlag } },
          { "press 50,50" }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh handle and listener per case, so no lock, press state or drag remainder carries
        // over from the case before.
        kesh::GraphDragHandle h (&axes.x, &axes.y, kesh::GraphDragHandle::dot);
        RecordingListener rec;
        h.listener = &rec;
        h.valuePosition = { 25.0, 0.5 };
        h.axisLockEnabled = c.axisLockEnabled;
        h.canMoveX = c.canMoveX;
        h.canMoveY = c.canMoveY;
        h.hasDefaultPosition = c.hasDefault;
        h.defaultPosition = { 80.0, 0.25 };
        // The fields are set directly, which moves nothing; without this call the local position
        // (7, 7) would not lie over parent pixel (50, 50) as the expected presses assume.
        h.updateBounds();
        Mouse m { h, {} };
        int drags = 0;
        for (const auto& s : c.steps)
        {
            if (s.kind == 'p')
                m.press ({ s.x, s.y }, mods (s.mods));
            else if (s.kind == 'd')
            {
                m.drag ({ s.x, s.y }, mods (s.mods));
                ++drags;
            }
            else
                m.release ({ s.x, s.y }, mods (s.mods), s.dragged);
        }
        std::vector<std::string> calls;
        for (const auto& call : rec.calls)
            if (call != "move")
                calls.push_back (call);
        EXPECT_EQ (calls, c.calls);
        // Stops the test here on a mismatch, because the loop below indexes both lists by the
        // expected size.
        ASSERT_EQ (rec.moves.size(), c.moves.size());
        for (size_t i = 0; i < c.moves.size(); ++i)
        {
            EXPECT_NEAR (rec.moves[i].x, c.moves[i].x, 1e-4) << i;
            EXPECT_NEAR (rec.moves[i].y, c.moves[i].y, 1e-4) << i;
        }
        EXPECT_EQ (rec.autoScrolls, drags);  // asked on every drag event, moving or not
        // As the listener never writes the value back, the handle stays at (43, 43) and the local
        // positions of the steps keep one meaning through the whole gesture.
        EXPECT_EQ (h.valuePosition, juce::Point<double> (25.0, 0.5));  // the listener decides, not the handle
        // Applies to the sideways drag with x locked: a drag that may not move anything must leave
        // the remembered mouse position at the press point and not advance it to (60, 50).
        if (c.moves.empty() && drags > 0)
            EXPECT_EQ (h.lastMousePosition, juce::Point<int> (50, 50));
    }
}

TEST (GraphDragHandle, AxisLockEndsWithShiftAndCallbacksReplaceTheListener)
{
    Axes axes;
    kesh::GraphDragHandle h (&axes.x, &axes.y, kesh::GraphDragHandle::dot);
    RecordingListener rec;
    h.listener = &rec;
    h.axisLockEnabled = true;
    h.valuePosition = { 25.0, 0.5 };
    h.updateBounds();
    Mouse m { h, {} };
    m.press ({ 7, 7 }, mods (leftFlag));
    // 4 px sideways against 1 px down is clearly horizontal, so shift locks to x, which axisLock
    // stores as 1.
    m.drag ({ 11, 8 }, mods (leftFlag | shiftFlag));
    EXPECT_EQ (h.axisLock, 1);
    // The lock is dropped by the first drag event without shift; it does not wait for the release.
    m.drag ({ 12, 12 }, mods (leftFlag));
    EXPECT_EQ (h.axisLock, 0);
    m.release ({ 12, 12 }, mods (leftFlag), true);
    EXPECT_EQ (h.axisLock, 0);
    EXPECT_FALSE (h.pressed);

    // Callbacks take precedence: the listener hears no press, move or double click.
    int pressed = 0, doubled = 0;
    std::vector<juce::Point<double>> moved;
    h.onPressed = [&] (const juce::MouseEvent&) { ++pressed; };
    h.onMoved = [&] (juce::Point<double> v) { moved.push_back (v); };
    h.onDoubleClicked = [&] (const juce::MouseEvent&) { ++doubled; };
    // Clears what the first gesture recorded, so that an empty list at the end proves the
    // callbacks took over from the listener.
    rec.calls.clear();
    m.press ({ 7, 7 }, mods (leftFlag));
    m.drag ({ 9, 7 }, mods (leftFlag));
    h.mouseDoubleClick (m.make ({ 9, 7 }, mods (leftFlag)));
    EXPECT_EQ (pressed, 1);
    EXPECT_EQ (doubled, 1);
    ASSERT_EQ (moved.size(), 1u);
    EXPECT_NEAR (moved[0].x, 26.0, 1e-6);
    EXPECT_TRUE (rec.calls.empty());

    // Without listener and callbacks the handle moves itself.
    kesh::GraphDragHandle alone (&axes.x, &axes.y, kesh::GraphDragHandle::dot);
    alone.valuePosition = { 25.0, 0.5 };
    alone.updateBounds();
    Mouse a { alone, {} };
    a.press ({ 7, 7 }, mods (leftFlag));
    // 4 px right add 2 to x, and 2 px up add 0.02 to y. The value now lies at pixel (54, 48), so
    // the 15 px box starts at (47, 41).
    a.drag ({ 11, 5 }, mods (leftFlag));
    EXPECT_NEAR (alone.valuePosition.x, 27.0, 1e-6);
    EXPECT_NEAR (alone.valuePosition.y, 0.52, 1e-6);
    EXPECT_EQ (alone.getBounds(), juce::Rectangle<int> (47, 41, 15, 15));
    // Its next drag event is measured from where the handle now is, in parent coordinates.
    a.drag ({ 7, 7 }, mods (leftFlag));
    EXPECT_NEAR (alone.valuePosition.x, 27.0, 1e-6);
}

// The value is left at its initial (0, 0), which is pixel (0, 100); that is why the presses are
// reported as 0,100. Expected positions are in the parent's coordinates, not the handle's.
TEST (GraphDragHandle, PopupAtPressWhenAsked)
{
    Axes axes;
    kesh::GraphDragHandle h (&axes.x, &axes.y, kesh::GraphDragHandle::dot);
    RecordingListener rec;
    h.listener = &rec;
    h.popupOnPress = true;
    h.updateBounds();
    Mouse m { h, {} };
    m.press ({ 7, 7 }, mods (rightFlag));
    m.release ({ 7, 7 }, mods (rightFlag), false);
    m.press ({ 7, 7 }, mods (rightFlag | ctrlFlag));
    m.release ({ 7, 7 }, mods (rightFlag | ctrlFlag), false);
    // The popup comes between press and release and is not repeated at the release. With ctrl the
    // right button is the reset gesture, which raises no popup, and since this handle has no
    // default position it reports no move either.
    EXPECT_EQ (rec.calls, (std::vector<std::string> { "press 0,100", "popup", "release", "press 0,100", "release" }));
}

// ---- read-outs ------------------------------------------------------------------------------

TEST (GraphDragHandle, ReadoutTexts)
{
    // The reference pitch is shared by the whole program, so it is set before use and put back to
    // 440 at the end; a leftover value would change the note texts in other tests.
    kesh::referencePitch = 440.0;
    struct Case
    {
        double value;
        bool withNote;
        const char* text;
    };
    // Numbers keep three significant digits and switch to k from the thousands. The note line
    // gives the nearest note and the distance in cents: 450 Hz is 1200 * log2(450 / 440) = 38.9
    // above a4, shown as +39c, and 1000 Hz is about 21 cents above b5 at 987.77 Hz.
    const Case cases[] = {
        { 3.14159, false, "3.14" },
        { 31.4159, false, "31.4" },
        { 314.159, false, "314" },
        { 3141.59, false, "3.14k" },
        { 440.0, false, "440" },
        { 440.0, true, "440hz\na4 +0c" },
        { 450.0, true, "450hz\na4 +39c" },
        { 1000.0, true, "1.00khz\nb5 +21c" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (kesh::GraphDragHandle::readoutText (c.value, c.value, c.withNote), juce::String (c.text)) << c.value;

    // Frequencies without a note (0, negative, not finite) give no note line, and no undefined
    // conversion of a NaN to an integer on the way.
    EXPECT_EQ (kesh::GraphDragHandle::readoutText (0.0, 0.0, true), juce::String ("0.00"));
    // The first argument is the number shown and the second the frequency used for the note, so a
    // negative second argument drops the note line and leaves the number as it was.
    EXPECT_EQ (kesh::GraphDragHandle::readoutText (5.0, -5.0, true), juce::String ("5.00"));
    // The line break occurs only in front of a note, so its absence is enough to show that none
    // was added.
    for (const double odd : { std::numeric_limits<double>::infinity(), std::nan (""), -std::numeric_limits<double>::infinity() })
        EXPECT_FALSE (kesh::GraphDragHandle::readoutText (1.0, odd, true).contains ("\n")) << odd;
    // Moving the reference moves the note names with it: 432 Hz now reads as an exact a4, where a
    // reference of 440 would put it about 32 cents flat.
    kesh::referencePitch = 432.0;
    EXPECT_EQ (kesh::GraphDragHandle::readoutText (432.0, 432.0, true), juce::String ("432hz\na4 +0c"));
    kesh::referencePitch = 440.0;
}

TEST (GraphDragHandle, ReadoutHeightDecidesTheNoteLine)
{
    Axes axes;
    kesh::referencePitch = 440.0;
    // A wider x axis than the shared one, so that 440 lies within the visible range.
    auto x = dragAxis (0.0, 1000.0, 0.0f, 200.0f);
    for (const int height : { 16, 19, 20, 24 })
    {
        kesh::GraphDragHandle h (&x, &axes.y, kesh::GraphDragHandle::xReadout);
        // The read-out keeps the height it is given, and that height alone decides here whether
        // the note line fits.
        h.setSize (60, height);
        h.valuePosition = { 440.0, 0.0 };
        h.updateBounds();
        guitest::RecordingContext rec;
        juce::Graphics g (rec);
        h.paint (g);
        // The text is drawn as glyph runs: one line below 20 px, two from 20 px.
        const size_t glyphCount = rec.glyphCount();
        const size_t numberOnly = 3;  // "440"
        // The heights 19 and 20 pin the exact threshold. The two-line text "440hz" and "a4 +0c"
        // has ten visible characters, well above the 7 that must be exceeded, so the check does
        // not depend on how spaces are counted.
        if (height < 20)
            EXPECT_EQ (glyphCount, numberOnly) << height;
        else
            EXPECT_GT (glyphCount, numberOnly + 4) << height;
    }
    // x = 0 and x = -5 on a tall read-out: the number alone.
    for (const double v : { 0.0, -5.0 })
    {
        kesh::GraphDragHandle h (&x, &axes.y, kesh::GraphDragHandle::xReadout);
        h.setSize (60, 24);
        h.valuePosition = { v, 0.0 };
        h.updateBounds();
        guitest::RecordingContext rec;
        juce::Graphics g (rec);
        h.paint (g);
        EXPECT_EQ (rec.glyphCount(), 4u) << v;  // "0.00" / "5.00"
    }
}

// ---- painting rules -------------------------------------------------------------------------

TEST (GraphDragHandle, HiddenMarkerAndHollowDots)
{
    Axes axes;
    // The axis starts at 10, so value 5 lies before the visible range and 20 within it.
    auto x = dragAxis (10.0, 100.0, 0.0f, 180.0f);
    for (const double v : { 5.0, 20.0 })
    {
        for (const char* text : { "S", "E" })
        {
            kesh::GraphDragHandle h (&x, &axes.y, kesh::GraphDragHandle::marker);
            h.setSize (13, 20);
            h.label = text;
            h.valuePosition = { v, 0.5 };
            h.updateBounds();
            guitest::RecordingContext rec;
            juce::Graphics g (rec);
            h.paint (g);
            // Only the marker labelled "S" vanishes when its value lies before the axis start; "E"
            // is still painted at the same value. An empty list of operations means that nothing
            // at all was drawn.
            const bool hidden = v < 10.0 && juce::String (text) == "S";
            EXPECT_EQ (rec.ops.empty(), hidden) << v << " " << text;
        }
    }

    for (const int style : { 1, 11 })
    {
        for (const bool inside : { true, false })
        {
            kesh::GraphDragHandle h (&axes.x, &axes.y, style);
            // 1.5 is above the top of the y axis, so the handle is clamped and insideVisibleRange
            // is false, which selects the hollow dot.
            h.valuePosition = inside ? juce::Point<double> (25.0, 0.5) : juce::Point<double> (25.0, 1.5);
            h.updateBounds();
            guitest::RecordingContext rec;
            juce::Graphics g (rec);
            h.paint (g);
            const auto paths = rec.of (guitest::RecordingContext::path);
            ASSERT_EQ (paths.size(), 1u);
            // A filled dot is a 6 px ellipse; the hollow one is a stroked outline (a ring path
            // with an inner hole: its area is far below the disc's).
            const auto bounds = paths[0].shape.getBounds();
            EXPECT_NEAR (bounds.getWidth(), inside ? 6.0f : 6.75f, 0.05f) << style;
            // The centre test tells the two apart: a filled ellipse contains its centre, while a
            // stroked ring has its hole there. The width alone differs by just 0.75 px.
            EXPECT_EQ (paths[0].shape.contains (bounds.getCentre()), inside) << style;
        }
    }
}

// ---- screenshots ----------------------------------------------------------------------------

TEST (GraphDragHandle, ScreenshotsOfEveryStyle)
{
    // The processor is declared before the window that uses it, so it is destroyed after it.
    auto processor = guitest::makeProcessor();
    guitest::EditorWindow window (*processor, false);

    struct Display : kesh::GraphDisplay
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xffe8e8e8)); }
    } display;
    // One column of 40 px per style (then the four curve glyphs), one row of 70 px per state:
    // plain, selected, hovered. Dimensions that a style keeps are set to the cell.
    constexpr int cell = 40, rowHeight = 70, width = 22 * cell, height = 3 * rowHeight;
    // One unit per pixel on both axes, so cell positions can be written as values; only y needs
    // turning over, because its values grow upwards.
    auto xAxis = dragAxis (0.0, width, 0.0f, (float) width);
    auto yAxis = dragAxis (0.0, height, (float) height, 0.0f);
    display.xAxis = &xAxis;
    display.yAxis = &yAxis;
    display.setBounds (0, 0, width, height);
    window->addAndMakeVisible (display);

    // Adding a child to a component does not pass ownership, so this list keeps the handles alive
    // while painting. Declared after the display and the axes, it is destroyed before them.
    std::vector<std::unique_ptr<kesh::GraphDragHandle>> handles;
    for (int row = 0; row < 3; ++row)
    {
        const int top = row * rowHeight;
        for (int column = 0; column < 22; ++column)
        {
            const int style = column;
            const bool curve = column >= 18;
            auto h = curve ? std::make_unique<kesh::GraphDragHandleCurve> (&xAxis, &yAxis, 0)
                           : std::make_unique<kesh::GraphDragHandle> (&xAxis, &yAxis, style);
            // Hides the mouse flag of the same name: inside this loop it is the left pixel of the
            // column.
            const int leftFlag = column * cell;
            // The x read-out gets 24 because its note line appears only from a height of 20.
            const int h0 = style == 6 ? 24 : style == 5 ? 12 : style == 8 || style == 9 ? 14 : 16;
            // A marker hangs from the top of the display: only the first row's has room.
            h->setBounds (leftFlag + 2, style == 4 || style == 15 ? (row == 0 ? 0 : top + 20) : top + 20, cell - 4, h0);
            // The middle of the cell: in row 0 the pixel is 35, so the value is 210 - 35 = 175,
            // which the reversed axis maps back to 35.
            h->valuePosition = { leftFlag + cell / 2.0, height - (top + rowHeight / 2.0) };
            h->colour = curve ? juce::Colour (0xffc04020) : juce::Colour (0xff2060c0);
            h->label = style == 4 ? "E" : style == 15 ? "1" : juce::String (style);
            h->selected = row == 1;
            h->mouseOver = row == 2;
            h->angle = 0.6f;
            h->size = 4.0f;
            if (style == 6)
                h->valuePosition.x = 440.0;  // a tall x read-out with its note line
            if (curve)
            {
                // Columns 18 to 21 give the weights 0, 1, 2 and 3, one glyph for each.
                h->weight = (float) (column - 18);
                h->curveDistance = 10.0f;
            }
            // Comes after the value and the size, since both decide the bounds and setting the
            // fields does not move the handle.
            h->updateBounds();
            display.addAndMakeVisible (*h);
            handles.push_back (std::move (h));
        }
    }
    // The image and the transform grow together, so the 2x picture is drawn with real detail and
    // not enlarged from the 1x one.
    for (const int scale : { 1, 2 })
    {
        juce::Image image (juce::Image::ARGB, width * scale, height * scale, true);
        {
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale ((float) scale));
            display.paintEntireComponent (g, false);
        }
        const auto file = guitest::writeScreenshot (image, "graph-handles@" + juce::String (scale) + "x");
        // Only the writing of the file is checked; how the styles look has to be judged by eye.
        EXPECT_TRUE (file.existsAsFile());
    }
}

TEST (GraphDragHandle, ScreenshotOfAWeightedCurveWithItsGlyphs)
{
    auto processor = guitest::makeProcessor();
    guitest::EditorWindow window (*processor, false);

    struct CurveDisplay : kesh::GraphDisplay
    {
        std::vector<SplinePoint> points;
        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colour (0xfff4f4f4));
            juce::Path path;
            // The casts hold because both axes are set to linear ones below, and points[0]
            // requires that the points are filled in before the first paint.
            path.startNewSubPath (static_cast<kesh::DisplayAxisLinear*> (xAxis)->valueToPixel (points[0].timeMs),
                                  static_cast<kesh::DisplayAxisLinear*> (yAxis)->valueToPixel (points[0].value));
            kesh::renderCurvePath (points, *xAxis, *yAxis, path);
            g.setColour (juce::Colour (0xff3070b0));
            g.strokePath (path, juce::PathStrokeType (1.25f));
        }
    } display;
    // 800 ms over 380 px, with a margin of 10 px at both ends so that glyphs on the first and last
    // point are not cut off.
    auto xAxis = dragAxis (0.0, 800.0, 10.0f, 390.0f);
    auto yAxis = dragAxis (0.0, 1.0, 140.0f, 10.0f);
    display.xAxis = &xAxis;
    display.yAxis = &yAxis;
    display.setBounds (0, 0, 400, 150);
    // The times must ascend for neighbours to form segments. The weights run from 0 to 3 with
    // fractions between, so each kind of bend shows next to its glyph.
    display.points = { { 0, 0.1, 2.0f, 0 },   { 100, 0.9, 0.0f, 0 }, { 220, 0.3, 0.5f, 0 }, { 330, 0.8, 1.0f, 0 },
                       { 440, 0.2, 1.5f, 0 }, { 530, 0.7, 3.0f, 0 }, { 650, 0.4, 2.0f, 0 }, { 800, 0.6, 2.0f, 0 } };
    window->addAndMakeVisible (display);

    std::vector<std::unique_ptr<kesh::GraphDragHandleCurve>> glyphs;
    const auto& pts = display.points;
    for (size_t i = 0; i < pts.size(); ++i)
    {
        auto h = std::make_unique<kesh::GraphDragHandleCurve> (&xAxis, &yAxis, 0);
        h->valuePosition = { pts[i].timeMs, pts[i].value };
        h->weight = pts[i].weight;
        h->curveDistance = 10.0f;
        // The ends use themselves as the missing neighbour: the first point takes the direction of
        // its segment to the next, the last that of the segment before it. Inner points take the
        // line between their two neighbours.
        const auto& prev = pts[i == 0 ? 0 : i - 1];
        const auto& next = pts[std::min (i + 1, pts.size() - 1)];
        // Pixels grow downwards, so the y difference is negated to make a rising curve a positive
        // angle. At the first point y goes from pixel 127 to 23 over 47.5 px in x, which gives
        // atan2(104, 47.5), about 1.14 radians.
        h->angle = (float) std::atan2 (-(yAxis.valueToPixel (next.value) - yAxis.valueToPixel (prev.value)),
                                       xAxis.valueToPixel (next.timeMs) - xAxis.valueToPixel (prev.timeMs));
        h->colour = juce::Colour (0xffc04020);
        // Two neighbouring points, of weight 1 and 1.5, show the selected look beside plain
        // glyphs.
        h->selected = i == 3 || i == 4;
        h->updateBounds();
        display.addAndMakeVisible (*h);
        glyphs.push_back (std::move (h));
    }
    for (const int scale : { 1, 2 })
    {
        juce::Image image (juce::Image::ARGB, 400 * scale, 150 * scale, true);
        {
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale ((float) scale));
            display.paintEntireComponent (g, false);
        }
        EXPECT_TRUE (guitest::writeScreenshot (image, "graph-curve-glyphs@" + juce::String (scale) + "x").existsAsFile());
    }
}
