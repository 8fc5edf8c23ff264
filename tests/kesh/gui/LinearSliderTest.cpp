// The linear slider: track geometry, click-jump, the virtual pointer with Ctrl, the wheel in and
// across its direction, and the bound slider's reset, all against a bound tree with an undo
// manager (each case also checks the undo history it leaves).
#include "kesh/gui/LinearSlider.h"

#include "ControlTestSupport.h"
#include "GuiTestSupport.h"
#include "RecordingContext.h"
#include "kesh/core/Identifiers.h"
#include "lumiro/params/ReverbRanges.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using guitest::BoundTree;
using guitest::makeMouseEvent;
using guitest::wheelGesture;
using juce::ModifierKeys;

const ModifierKeys held = guitest::leftButton;
const ModifierKeys heldCtrl { ModifierKeys::leftButtonModifier | ModifierKeys::ctrlModifier };

struct BoundSlider
{
    BoundSlider (const kesh::ParameterRange& r, juce::var initial, bool vertical = true) : bound (initial)
    {
        slider.isVertical = vertical;
        slider.setSize (vertical ? 20 : 120, vertical ? 200 : 20);
        slider.attachWithParamRange (bound.tree, bound.property, &r, &bound.undo);
        bound.writes = 0;
    }
    kesh::kxSlider2VT slider { "weight slider" };
    BoundTree bound;
};

void settle()
{
    guitest::pump (20);
}

void click (juce::Component& c, juce::Point<float> p, ModifierKeys mods = held)
{
    c.mouseDown (makeMouseEvent (c, p, mods));
    c.mouseUp (makeMouseEvent (c, p, {}));
}
} // namespace

TEST (LinearSlider, TrackGeometryAndClickJump)
{
    const kesh::ParameterRange range (0.0f, 100.0f, "%");
    BoundSlider v (range, 30.0);
    EXPECT_FLOAT_EQ (v.slider.positionOf (1.0f), 4.0f);
    EXPECT_FLOAT_EQ (v.slider.positionOf (0.0f), 196.0f);
    BoundSlider h (range, 30.0, false);
    EXPECT_FLOAT_EQ (h.slider.positionOf (0.0f), 4.0f);
    EXPECT_FLOAT_EQ (h.slider.positionOf (1.0f), 116.0f);

    struct Case
    {
        bool vertical;
        float at;
        double expected;
    } cases[] = { { true, 100, 0.5 }, { true, 2, 1.0 }, { true, 4, 1.0 }, { true, 196, 0.0 }, { true, 250, 0.0 },
                  { false, 4, 0.0 }, { false, 60, 0.5 }, { false, 116, 1.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.vertical ? "vertical at " : "horizontal at ") + juce::String (c.at));
        BoundSlider s (range, 30.0, c.vertical);
        click (s.slider, c.vertical ? juce::Point<float> (10, c.at) : juce::Point<float> (c.at, 10));
        settle();
        EXPECT_NEAR (s.slider.getValue(), c.expected, 1e-6);
        EXPECT_NEAR (s.bound.value(), 100.0 * c.expected, 1e-4);
        EXPECT_EQ (s.bound.undoAll(), 1);
        EXPECT_DOUBLE_EQ (s.bound.value(), 30.0);
    }
}

TEST (LinearSlider, CtrlDragMovesAVirtualPointerAndReleasingCtrlKeepsTheOffset)
{
    const kesh::ParameterRange range (0.0f, 100.0f, "");
    BoundSlider s (range, 0.0);
    auto& k = s.slider;
    k.mouseDown (makeMouseEvent (k, { 10, 100 }, held));
    k.mouseDrag (makeMouseEvent (k, { 10, 80 }, heldCtrl)); // 20 px with Ctrl: one pixel's worth
    EXPECT_NEAR (k.getValue(), 0.5 + 1.0 / 192.0, 1e-6);
    k.mouseDrag (makeMouseEvent (k, { 10, 70 }, held)); // Ctrl released: 10 px more, no jump
    EXPECT_NEAR (k.getValue(), 0.5 + 11.0 / 192.0, 1e-6);
    k.mouseDrag (makeMouseEvent (k, { 10, 60 }, held));
    EXPECT_NEAR (k.getValue(), 0.5 + 21.0 / 192.0, 1e-6);
    k.mouseUp (makeMouseEvent (k, { 10, 60 }, {}));
    settle();
    EXPECT_NEAR (s.bound.value(), 100.0 * (0.5 + 21.0 / 192.0), 1e-3);
    EXPECT_EQ (s.bound.undoAll(), 1);
}

TEST (LinearSlider, WheelInItsDirectionOrAnyDirection)
{
    const kesh::ParameterRange range (0.0f, 100.0f, "");
    struct Case
    {
        const char* name;
        bool vertical, anyDirection;
        float dx, dy;
        double expected;
    } cases[] = {
        { "vertical, vertical wheel", true, false, 0, 1, 65 },
        { "vertical, sideways wheel", true, false, 1, 0, 50 },
        { "horizontal, vertical wheel", false, false, 0, 1, 50 },
        { "horizontal, sideways wheel", false, false, 1, 0.5f, 65 },
        { "any direction: the larger delta", false, true, 0.2f, -1, 35 },
        { "any direction: sideways", false, true, 1, 0.2f, 65 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BoundSlider s (range, 50.0, c.vertical);
        s.slider.wheelInAnyDirection = c.anyDirection;
        wheelGesture (s.slider, c.dx, c.dy);
        wheelGesture (s.slider, c.dx, c.dy); // same time stamp: moves once
        EXPECT_NEAR (s.bound.value(), c.expected, 1e-4);
        EXPECT_EQ (s.bound.undoAll(), c.expected == 50 ? 0 : 1);
    }
}

TEST (LinearSlider, AltClickWritesTheDefaultWithoutJumping)
{
    kesh::ParameterRange range (0.0f, 100.0f, "");
    range.defaultValue = 25.0f;
    BoundSlider s (range, 80.0);
    click (s.slider, { 10, 10 }, ModifierKeys (ModifierKeys::altModifier | ModifierKeys::leftButtonModifier));
    settle();
    EXPECT_DOUBLE_EQ (s.bound.value(), 25.0);
    EXPECT_NEAR (s.slider.getValue(), 0.25, 1e-6);
    EXPECT_EQ (s.bound.writes, 1);
    EXPECT_EQ (s.bound.undoAll(), 1);
    EXPECT_NEAR (s.slider.getValue(), 0.8, 1e-6); // undo moves it back without a write
    EXPECT_EQ (s.bound.writes, 2);
    settle();
    EXPECT_EQ (s.bound.writes, 2);
}

TEST (LinearSlider, UnattachedBoundSliderIgnoresInput)
{
    kesh::kxSlider2VT s ("loose");
    s.setSize (20, 200);
    click (s, { 10, 10 });
    wheelGesture (s, 0, 1);
    settle();
    EXPECT_DOUBLE_EQ (s.getValue(), 0.0);
    EXPECT_EQ (s.getTitle(), "loose");
}

// A press that comes in from elsewhere with the button held runs the slider's own press handling
// on entering (drag start; with Alt its reset to the default) and its release on leaving (drag
// end); without the button neither. Bound to the processor's dry level with its undo manager.
TEST (LinearSlider, EnteringAndLeavingWithTheButtonHeld)
{
    auto processor = guitest::makeProcessor();
    auto& params = processor->getParams();
    auto& undo = *processor->getUndoManager();
    const auto& range = kesh::pr::levelDb;
    const ModifierKeys altHeld { ModifierKeys::leftButtonModifier | ModifierKeys::altModifier };
    struct Case
    {
        const char* name;
        ModifierKeys mods;
        int endsOnEntering, ends;
        double expected;
    } cases[] = {
        { "button held", held, 0, 1, -20.0 },
        { "no button", {}, 0, 0, -20.0 },
        { "Alt and button: the default, as one gesture", altHeld, 1, 1, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        params.setProperty (kesh::ids::leveldry, -20.0, nullptr);
        undo.clearUndoHistory();
        kesh::kxSlider2VT slider ("dry");
        slider.setSize (20, 200);
        slider.attachWithParamRange (params, kesh::ids::leveldry, &range, &undo);
        int starts = 0, ends = 0;
        slider.onDragStart = [&] { ++starts; };
        slider.onDragEnd = [&] { ++ends; };

        const int expectedStarts = c.ends;
        slider.mouseEnter (makeMouseEvent (slider, { 10, 50 }, c.mods));
        EXPECT_EQ (starts, expectedStarts);
        EXPECT_EQ (ends, c.endsOnEntering);
        slider.mouseExit (makeMouseEvent (slider, { 30, 50 }, c.mods));
        juce::ModifierKeys::currentModifiers = {};
        settle();
        EXPECT_EQ (starts, expectedStarts);
        EXPECT_EQ (ends, c.ends);
        EXPECT_NEAR ((double) params[kesh::ids::leveldry], c.expected, 1e-4);
        EXPECT_EQ (guitest::undoAll (undo), c.expected == -20.0 ? 0 : 1);
    }
}

// Shift puts a click on the nearest snap position of the range, a target without tick (kind 2)
// included; without Shift the click stays where it is. A drag with Shift continues from the
// unsnapped pointer.
TEST (LinearSlider, ShiftSnapsClicksAndDrags)
{
    auto processor = guitest::makeProcessor();
    auto& params = processor->getParams();
    auto& undo = *processor->getUndoManager();
    const auto& range = kesh::pr::levelDb; // majors -80, 0, 20; minors every 10 dB; targets -15, -6, -3, 3, 6
    const ModifierKeys shiftHeld { ModifierKeys::leftButtonModifier | ModifierKeys::shiftModifier };
    const auto yOf = [] (float position) { return 4.0f + (1.0f - position) * 192.0f; };
    struct Case
    {
        float near;  // plain value the click lands beside
        float offset; // normalised distance from it
        ModifierKeys mods;
        float expected;
    } cases[] = {
        { -6.0f, 0.005f, shiftHeld, -6.0f }, // a target without tick
        { 0.0f, -0.006f, shiftHeld, 0.0f },
        { -40.0f, 0.01f, shiftHeld, -40.0f },
        { -6.0f, 0.005f, held, std::numeric_limits<float>::quiet_NaN() }, // no Shift: unsnapped
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.near) + (c.mods.isShiftDown() ? " shift" : ""));
        params.setProperty (kesh::ids::leveldry, -20.0, nullptr);
        undo.clearUndoHistory();
        kesh::kxSlider2VT slider ("dry");
        slider.setSize (20, 200);
        slider.attachWithParamRange (params, kesh::ids::leveldry, &range, &undo);
        const float at = range.convertTo0to1 (c.near) + c.offset;
        click (slider, { 10, yOf (at) }, c.mods);
        settle();
        const float expected = std::isnan (c.expected) ? range.convertFrom0to1 (at) : c.expected;
        EXPECT_NEAR ((double) params[kesh::ids::leveldry], expected, 1e-3);
        EXPECT_NE (std::abs (expected - c.near) < 1e-3f, std::isnan (c.expected));
        EXPECT_EQ (guitest::undoAll (undo), 1);
    }

    // Dragging with Shift: each step snaps the pointer's own position, which moves unsnapped.
    kesh::kxSlider2VT slider ("dry");
    slider.setSize (20, 200);
    params.setProperty (kesh::ids::leveldry, -20.0, nullptr);
    slider.attachWithParamRange (params, kesh::ids::leveldry, &range, &undo);
    const float start = range.convertTo0to1 (-6.0f) + 0.005f;
    slider.mouseDown (makeMouseEvent (slider, { 10, yOf (start) }, shiftHeld));
    EXPECT_NEAR (range.convertFrom0to1 ((float) slider.getValue()), -6.0f, 1e-3f);
    slider.mouseDrag (makeMouseEvent (slider, { 10, yOf (start) - 2.0f }, shiftHeld)); // still nearest to -6
    EXPECT_NEAR (range.convertFrom0to1 ((float) slider.getValue()), -6.0f, 1e-3f);
    slider.mouseDrag (makeMouseEvent (slider, { 10, yOf (range.convertTo0to1 (-3.0f)) + 1.0f }, shiftHeld));
    EXPECT_NEAR (range.convertFrom0to1 ((float) slider.getValue()), -3.0f, 1e-3f);
    slider.mouseUp (makeMouseEvent (slider, { 10, 0 }, {}));
    juce::ModifierKeys::currentModifiers = {};
    settle();
}

// Ticks: majors and minors inside -0.0001 .. 1.0001 at their positions on the track; targets
// without tick, positions beyond the range and NaN draw none.
TEST (LinearSlider, TicksOnlyWithinTheRange)
{
    kesh::kxSlider2 slider ("ticks");
    slider.setSize (20, 200);
    slider.setValue (0.0, juce::dontSendNotification);
    struct Case
    {
        float position;
        int kind;
        bool drawn;
    } cases[] = {
        { 0.5f, 0, true },   { 0.25f, 1, true },    { 1.00005f, 0, true }, { -0.00005f, 1, true },
        { 0.7f, 2, false },  { 1.001f, 0, false },  { -0.01f, 1, false },  { 1.5f, 0, false },
        { std::numeric_limits<float>::quiet_NaN(), 0, false }, { std::numeric_limits<float>::infinity(), 1, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.position) + " kind " + juce::String (c.kind));
        slider.snapPositions = { { c.position, c.kind } };
        guitest::RecordingContext rec;
        juce::Graphics g (rec);
        slider.paint (g);
        std::vector<guitest::RecordingContext::Op> ticks; // short lines across the track
        for (const auto& op : rec.of (guitest::RecordingContext::path))
            if (std::abs (op.bounds.getWidth() - 5.0f) < 0.01f && op.bounds.getHeight() < 2.0f)
                ticks.push_back (op);
        ASSERT_EQ (ticks.size(), c.drawn ? 1u : 0u);
        if (c.drawn)
        {
            const auto& b = ticks.front().bounds;
            EXPECT_NEAR (b.getCentreY(), slider.positionOf (c.position), 1e-3f);
            EXPECT_NEAR (b.getWidth(), 5.0f, 1e-3f);
            EXPECT_NEAR (b.getHeight(), c.kind == 0 ? 1.5f : 0.75f, 1e-3f);
        }
    }
}
