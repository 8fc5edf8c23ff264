// The linear slider: track geometry, click-jump, the virtual pointer with Ctrl, the wheel in and
// across its direction, and the bound slider's reset, all against a bound tree with an undo
// manager (each case also checks the undo history it leaves).
#include "kesh/gui/LinearSlider.h"

#include "ControlTestSupport.h"
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using guitest::BoundTree;
using guitest::makeMouseEvent;
using guitest::wheelGesture;
using juce::ModifierKeys;

const ModifierKeys held = guitest::leftButton;
const ModifierKeys heldCtrl { ModifierKeys::leftButtonModifier | ModifierKeys::ctrlModifier };

// The tests that use this declare their range before it. The slider is handed the range's address,
// so the range must live at least as long as the slider.
struct BoundSlider
{
    // The sizes fix the numbers used below. With 4 px kept free at each end, the vertical track is
    // 192 px long and the horizontal one 112 px.
    BoundSlider (const kesh::ParameterRange& r, juce::var initial, bool vertical = true) : bound (initial)
    {
        slider.isVertical = vertical;
        slider.setSize (vertical ? 20 : 120, vertical ? 200 : 20);
        slider.attachWithParamRange (bound.tree, bound.property, &r, &bound.undo);
        // Reset after attaching, so the count covers only what the test itself causes.
        bound.writes = 0;
    }
    kesh::kxSlider2VT slider { "weight slider" };
    BoundTree bound;
};

void settle()
{
    guitest::pump (20);
}

// Press and release share one point, so no drag is involved. The release carries no modifiers
// because the button is already up.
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
    // The vertical axis is inverted: the full value sits at the top, y = 4, and zero at the
    // bottom, y = 200 - 4.
    EXPECT_FLOAT_EQ (v.slider.positionOf (1.0f), 4.0f);
    EXPECT_FLOAT_EQ (v.slider.positionOf (0.0f), 196.0f);
    BoundSlider h (range, 30.0, false);
    EXPECT_FLOAT_EQ (h.slider.positionOf (0.0f), 4.0f);
    EXPECT_FLOAT_EQ (h.slider.positionOf (1.0f), 116.0f);

    // Expected values are normalised. Vertically, y = 100 gives (196 - 100) / 192 = 0.5;
    // horizontally, x = 60 gives (60 - 4) / 112 = 0.5. Points beyond the track, such as 2 and 250,
    // clamp to its ends.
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
        // Press and release make a single undo step. This call also rolls it back, which the next
        // check relies on.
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
    // The virtual pointer went from 100 to 99 under Ctrl and now to 89, giving (196 - 89) / 192.
    // Following the real pointer at 70 would give 126 / 192 instead.
    EXPECT_NEAR (k.getValue(), 0.5 + 11.0 / 192.0, 1e-6);
    k.mouseDrag (makeMouseEvent (k, { 10, 60 }, held));
    EXPECT_NEAR (k.getValue(), 0.5 + 21.0 / 192.0, 1e-6);
    k.mouseUp (makeMouseEvent (k, { 10, 60 }, {}));
    settle();
    EXPECT_NEAR (s.bound.value(), 100.0 * (0.5 + 21.0 / 192.0), 1e-3);
    // The press and all three drags collapse into one undo step.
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
        // In parameter units, not normalised: a delta of 1 moves the value by 15 from its start at
        // 50.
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
        // If the repeated event counted, the 65 cases would end at 80.
        EXPECT_NEAR (s.bound.value(), c.expected, 1e-4);
        // A wheel movement the slider ignores must leave no empty undo step.
        EXPECT_EQ (s.bound.undoAll(), c.expected == 50 ? 0 : 1);
    }
}

TEST (LinearSlider, AltClickWritesTheDefaultWithoutJumping)
{
    kesh::ParameterRange range (0.0f, 100.0f, "");
    range.defaultValue = 25.0f;
    BoundSlider s (range, 80.0);
    // A plain click at y = 10 would jump to 186 / 192, about 96.9, so ending at 25 shows that the
    // reset replaced the jump.
    click (s.slider, { 10, 10 }, ModifierKeys (ModifierKeys::altModifier | ModifierKeys::leftButtonModifier));
    settle();
    EXPECT_DOUBLE_EQ (s.bound.value(), 25.0);
    EXPECT_NEAR (s.slider.getValue(), 0.25, 1e-6);
    EXPECT_EQ (s.bound.writes, 1);
    EXPECT_EQ (s.bound.undoAll(), 1);
    EXPECT_NEAR (s.slider.getValue(), 0.8, 1e-6); // undo moves it back without a write
    // The second write is the undo restoring 80 in the tree. The count is checked again after
    // settling, to catch a late write back from the slider.
    EXPECT_EQ (s.bound.writes, 2);
    settle();
    EXPECT_EQ (s.bound.writes, 2);
}

TEST (LinearSlider, UnattachedBoundSliderIgnoresInput)
{
    // No range, tree or undo manager is attached here, so the value must stay at zero although the
    // click lands near the top.
    kesh::kxSlider2VT s ("loose");
    s.setSize (20, 200);
    click (s, { 10, 10 });
    wheelGesture (s, 0, 1);
    settle();
    EXPECT_DOUBLE_EQ (s.getValue(), 0.0);
    EXPECT_EQ (s.getTitle(), "loose");
}
