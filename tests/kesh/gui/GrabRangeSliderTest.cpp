// The range slider: its geometry, handle, bar and rail gestures, Ctrl, the wheel, and a slider
// too narrow for a track.
#include "kesh/gui/GrabRangeSlider.h"

#include "ControlTestSupport.h"
#include "RecordingContext.h"

#include <gtest/gtest.h>

namespace
{
using guitest::makeMouseEvent;
using juce::ModifierKeys;

// A slider of fixed size, 300 by 16, on which the expected pixel numbers of the tests depend.
struct Range
{
    Range (double lo, double hi)
    {
        s.setSize (300, 16);
        s.setMinAndMaxValues (lo, hi, juce::dontSendNotification);
        // Called directly so that the areas read by the tests match the values just set, without a
        // paint.
        s.updateGeometry();
    }

    // Plays a whole press, move and release at mid height. The extra modifiers are held with the
    // left button until the release.
    void drag (float from, float to, ModifierKeys extra = {})
    {
        const auto held = ModifierKeys (extra.getRawFlags() | ModifierKeys::leftButtonModifier);
        s.mouseDown (makeMouseEvent (s, { from, 8 }, held));
        // Must be read between press and release, because activeZone is back at 0 after mouseUp.
        zone = s.activeZone;
        s.mouseDrag (makeMouseEvent (s, { to, 8 }, held));
        s.mouseUp (makeMouseEvent (s, { to, 8 }, {}));
    }

    kesh::GrabRangeSlider s { "" };
    int zone = 0;
};
} // namespace

TEST (GrabRangeSlider, GeometryOfTheZones)
{
    Range r (0.25, 0.75);
    EXPECT_FLOAT_EQ (r.s.trackLength, 255.2f);
    // This is 0.9 / 255.2: the track covers 0.9 of the value range, not 1.
    EXPECT_NEAR (r.s.valuePerPixel, 0.0035266, 1e-6);
    EXPECT_NEAR (r.s.minHandleArea.getX(), 70.9f, 0.05f);
    EXPECT_NEAR (r.s.maxHandleArea.getX(), 216.3f, 0.05f);
    EXPECT_FLOAT_EQ (r.s.minHandleArea.getWidth(), 12.8f);
    EXPECT_FLOAT_EQ (r.s.pageUpArea.getRight(), 300.0f);
}

// Handles stop 0.1 from each other, and the bar keeps its span at both ends. A rail press shifts
// by 0.8 of the span: (0.3, 0.5) moves by 0.16 to (0.14, 0.34), while (0.05, 0.35) would move by
// 0.24 and stops at 0. Ctrl makes a bar drag ten times finer.
TEST (GrabRangeSlider, HandlesBarAndRail)
{
    struct Case
    {
        const char* name;
        double lo, hi;
        // Pixels are stored with 1000 added to tell them from the codes 0 to 2, so 1002 is pixel
        // 2. For the codes, "to" is a distance in pixels.
        int from, to; // from: 0 min handle, 1 bar, 2 max handle, else a pixel
        ModifierKeys mods;
        int zone;
        double expectLo, expectHi;
    } cases[] = {
        { "min handle past the max", 0.25, 0.75, 0, 300, {}, 1, 0.65, 0.75 },
        { "max handle below the min", 0.25, 0.75, 2, -300, {}, 2, 0.25, 0.35 },
        { "bar against 0", 0.25, 0.75, 1, -300, {}, 3, 0.0, 0.5 },
        { "bar against 1", 0.25, 0.75, 1, 300, {}, 3, 0.5, 1.0 },
        { "bar", 0.25, 0.75, 1, 10, {}, 3, 0.25 + 10 * 0.9 / 255.2, 0.75 + 10 * 0.9 / 255.2 },
        { "bar with Ctrl", 0.25, 0.75, 1, 10, ModifierKeys (ModifierKeys::ctrlModifier), 3, 0.25 + 0.9 / 255.2, 0.75 + 0.9 / 255.2 },
        { "rail left of (0.3, 0.5)", 0.3, 0.5, 1000 + 2, 0, {}, 4, 0.14, 0.34 },
        { "rail left of (0.05, 0.35)", 0.05, 0.35, 1000 + 2, 0, {}, 4, 0.0, 0.3 },
        { "rail right of (0.7, 0.9)", 0.7, 0.9, 1000 + 297, 0, {}, 5, 0.8, 1.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Range r (c.lo, c.hi);
        float from = 0.0f;
        if (c.from == 0)
            from = r.s.minHandleArea.getCentreX();
        else if (c.from == 1)
            from = r.s.barArea.getCentreX();
        else if (c.from == 2)
            from = r.s.maxHandleArea.getCentreX();
        else
            from = (float) (c.from - 1000);
        // Rail cases press and release on one spot, so their shift comes from the press alone.
        r.drag (from, c.from >= 1000 ? from : from + (float) c.to, c.mods);
        EXPECT_EQ (r.zone, c.zone);
        EXPECT_EQ (r.s.activeZone, 0);
        EXPECT_NEAR (r.s.getMinValue(), c.expectLo, 1e-5);
        EXPECT_NEAR (r.s.getMaxValue(), c.expectHi, 1e-5);
    }
}

TEST (GrabRangeSlider, WheelShiftsTheRangeAndStopsAtZero)
{
    Range r (0.05, 0.35);
    // Starts at a value no zone has, so the check for 6 also proves that the callback ran during
    // the gesture.
    int zoneSeen = -1;
    r.s.onValueChange = [&] { zoneSeen = r.s.activeZone; };
    guitest::wheelGesture (r.s, 0, -1, {}, 500);
    EXPECT_NEAR (r.s.getMinValue(), 0.0, 1e-6);
    EXPECT_NEAR (r.s.getMaxValue(), 0.3, 1e-6);
    EXPECT_EQ (zoneSeen, 6);
    EXPECT_EQ (r.s.activeZone, 0);

    Range d (0.2, 0.4);
    guitest::wheelGesture (d.s, 0, 1, {}, 700);
    // The equal time stamp marks it as a repeat. Only one step of 0.15 may count; two would give
    // 0.5 and 0.7.
    guitest::wheelGesture (d.s, 0, 1, {}, 700); // the same event again
    EXPECT_NEAR (d.s.getMinValue(), 0.35, 1e-6);
    EXPECT_NEAR (d.s.getMaxValue(), 0.55, 1e-6);
}

TEST (GrabRangeSlider, TooNarrowForATrackDrawsNothingAndIgnoresDrags)
{
    // At height 16 the 300 px slider has 44.8 px outside its track, so 44 is just too narrow.
    for (const int width : { 44, 20, 0 })
    {
        kesh::GrabRangeSlider s ("");
        s.setSize (width, 16);
        guitest::RecordingContext rec;
        juce::Graphics g (rec);
        s.paint (g);
        EXPECT_TRUE (rec.ops.empty());
        s.mouseDown (makeMouseEvent (s, { 5, 8 }, guitest::leftButton));
        s.mouseDrag (makeMouseEvent (s, { 30, 8 }, guitest::leftButton));
        s.mouseUp (makeMouseEvent (s, { 30, 8 }, {}));
        // A new slider holds 0.25 and 0.75, so these values show that the drag changed nothing.
        EXPECT_DOUBLE_EQ (s.getMinValue(), 0.25);
        EXPECT_DOUBLE_EQ (s.getMaxValue(), 0.75);
    }
}
