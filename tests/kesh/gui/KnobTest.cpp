// The rotary knobs: drag, wheel, Shift snapping, reset and typed text against a bound tree with
// an undo manager (each case also checks the undo history it leaves), the arc origin, the
// second look's label and the disabled look.
#include "kesh/gui/DragLabel.h"
#include "kesh/gui/Knob.h"
#include "kesh/gui/LookNFeel.h"
#include "kesh/gui/LinearSlider.h"
#include "lumiro/params/ReverbIds.h"
#include "lumiro/params/ReverbRanges.h"

#include "ControlTestSupport.h"
#include "GuiTestSupport.h"
#include "RecordingContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
using guitest::BoundTree;
using guitest::dragGesture;
using guitest::wheelGesture;
using juce::ModifierKeys;

const ModifierKeys ctrl { ModifierKeys::ctrlModifier };
const ModifierKeys shift { ModifierKeys::shiftModifier };
const ModifierKeys alt { ModifierKeys::altModifier };

// A decay knob bound to one property of its own test tree, with its own undo manager. The range
// goes in by address, so the tests declare it before the knob and it outlives the binding.
struct BoundKnob
{
    BoundKnob (const kesh::ParameterRange& r, juce::var initial) : bound (initial)
    {
        knob.setSize (60, 60);
        knob.attachWithParamRange (bound.tree, bound.property, &r, &bound.undo);
        // Forgets anything counted while attaching, so a test's write count starts with its own
        // first action.
        bound.writes = 0;
    }
    kesh::kxKnob2 knob { "decay" };
    BoundTree bound;
};

void settle()
{
    guitest::pump (20); // the slider tells its listeners asynchronously
}
} // namespace

// Right and up both raise the value, and 250 px cover the whole range: 10 px give 10 / 250 = 0.04,
// Ctrl makes that a tenth, and 10 px right with 10 px down cancel out. On the 0 to 100 range the
// first case ends at 50 + 100 * 0.04 = 54.
TEST (Knob, DragMovesByPixelsAndWritesOneUndoStep)
{
    struct Case
    {
        float dx, dy;
        ModifierKeys mods;
        double expected; // normalised change
    } cases[] = {
        { 10, 0, {}, 0.04 }, { 10, 0, ctrl, 0.004 }, { 10, 10, {}, 0.0 }, { 0, -10, {}, 0.04 }, { -25, 0, {}, -0.1 },
    };
    const kesh::ParameterRange range (0.0f, 100.0f, "%");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.dx) + "," + juce::String (c.dy) + " ctrl " + juce::String ((int) c.mods.isCtrlDown()));
        BoundKnob k (range, 50.0);
        dragGesture (k.knob, { 20, 20 }, { 20 + c.dx, 20 + c.dy }, c.mods);
        settle();
        EXPECT_NEAR (k.knob.getValue(), 0.5 + c.expected, 1e-6);
        EXPECT_NEAR (k.bound.value(), 50.0 + 100.0 * c.expected, 1e-4);
        EXPECT_FALSE (k.knob.isDragging);
        // undoAll takes back the whole history and gives the number of steps it found. The drag
        // that cancels itself out must leave no step; the others must leave exactly one, which
        // leads back to 50.
        EXPECT_EQ (k.bound.undoAll(), c.expected == 0.0 ? 0 : 1);
        EXPECT_DOUBLE_EQ (k.bound.value(), 50.0);
    }
}

// A wheel movement of 1 is worth 0.15 of the range, so 50 goes to 65, or to 35 when reversed. With
// Ctrl the step is first clamped to the room left and then scaled: from 95 there is room for 5,
// and 5 % of that gives 95.25, where scaling the full 15 would give 95.75.
TEST (Knob, WheelStepsClampsAndIgnoresWhatIsNotItsOwn)
{
    // Stands in as the knob's parent. A JUCE component that does not handle a wheel event hands it
    // to its parent, so a count above 0 shows that the knob let one through, even in the cases
    // where it leaves its value alone.
    struct WheelCounter : juce::Component
    {
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { ++count; }
        int count = 0;
    };
    const kesh::ParameterRange range (0.0f, 100.0f, "");
    struct Case
    {
        const char* name;
        double start;
        float dx, dy;
        ModifierKeys mods;
        bool reversed;
        double expected;
    } cases[] = {
        { "step up", 50.0, 0, 1, {}, false, 65.0 },
        { "reversed", 50.0, 0, 1, {}, true, 35.0 },
        { "at the top", 100.0, 0, 1, {}, false, 100.0 },
        { "ctrl: 5 % of the clamped step", 95.0, 0, 1, ctrl, false, 95.25 },
        { "horizontal", 50.0, 1, 0.5f, {}, false, 50.0 },
        { "button held", 50.0, 0, 1, guitest::leftButton, false, 50.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        WheelCounter parent;
        // Declared after the parent, so the knob is destroyed first and takes itself out of a
        // parent that still exists.
        BoundKnob k (range, c.start);
        parent.addAndMakeVisible (k.knob);
        wheelGesture (k.knob, c.dx, c.dy, c.mods, 1000, c.reversed);
        EXPECT_NEAR (k.bound.value(), c.expected, 1e-4);
        EXPECT_EQ (parent.count, 0); // never passed on
        // A wheel event that leaves the value where it was, by clamping or because it is ignored,
        // must not leave an empty undo step.
        EXPECT_EQ (k.bound.undoAll(), c.expected == c.start ? 0 : 1);
    }

    // The last argument is the event's time, by which a repeated delivery is recognised. Two
    // events at 2000 count once (50 to 65); the one at 2001 is new and gives 80. Without that
    // check the first expectation would already see 80.
    BoundKnob k (range, 50.0);
    wheelGesture (k.knob, 0, 1, {}, 2000);
    wheelGesture (k.knob, 0, 1, {}, 2000); // the same event delivered twice
    EXPECT_NEAR (k.bound.value(), 65.0, 1e-4);
    wheelGesture (k.knob, 0, 1, {}, 2001);
    EXPECT_NEAR (k.bound.value(), 80.0, 1e-4);
}

TEST (Knob, ShiftSnapsToEveryKindAndNothingWithoutSnaps)
{
    kesh::ParameterRange snapped (0.0f, 100.0f, "");
    // Snap values come in three lists, of which the second is empty here. With Shift the nearest
    // value of any list wins, so 30 has to compete with 0 and 50 from the first list.
    snapped.setSnapValues (false, { 0.0f, 50.0f, 100.0f }, {}, { 30.0f });
    BoundKnob k (snapped, 0.0);
    // 70 px are 70 / 250 = 0.28, or 28 in range units: 2 away from 30, 22 from 50 and 28 from 0.
    dragGesture (k.knob, { 20, 20 }, { 90, 20 }, shift); // 0.28 unsnapped: nearest is the kind 2 entry
    settle();
    EXPECT_NEAR (k.bound.value(), 30.0, 1e-4);
    // 50 px add 0.2 to the position the first drag left, which lands on the entry at 50.
    dragGesture (k.knob, { 20, 20 }, { 70, 20 }, shift); // continues from 0.3: 0.5
    settle();
    EXPECT_NEAR (k.bound.value(), 50.0, 1e-4);
    EXPECT_EQ (k.bound.undoAll(), 1); // both drags fell into one open transaction

    // Without snap lists Shift changes nothing: the same 70 px give the plain 28.
    const kesh::ParameterRange plain (0.0f, 100.0f, "");
    BoundKnob p (plain, 0.0);
    dragGesture (p.knob, { 20, 20 }, { 90, 20 }, shift);
    settle();
    EXPECT_NEAR (p.bound.value(), 28.0, 1e-3);
}

// The arc starts at the position of the value 0 when the range contains it: for -60 to 6 dB that
// is 60 / 66, about 0.91. A range without 0, like the frequency one, starts its arc at the lower
// end.
TEST (Knob, ArcOriginFollowsZeroInsideTheRange)
{
    const kesh::ParameterRange gain (-60.0f, 6.0f, "dB");
    BoundKnob g (gain, 0.0);
    EXPECT_FLOAT_EQ (g.knob.arcOrigin, gain.convertTo0to1 (0.0f));

    const kesh::ParameterRangeLog frequency (20.0f, 20000.0f, "Hz");
    BoundKnob f (frequency, 1000.0);
    EXPECT_FLOAT_EQ (f.knob.arcOrigin, 0.0f);
    // 30000 lies above the range's 20000, so the origin must be at the lower end rather than
    // beyond the ring. The 1000 that follows is inside and is taken.
    f.knob.setArcOrigin (30000.0f);
    EXPECT_FLOAT_EQ (f.knob.arcOrigin, 0.0f);
    f.knob.setArcOrigin (1000.0f);
    EXPECT_FLOAT_EQ (f.knob.arcOrigin, frequency.convertTo0to1 (1000.0f));
    // The origin concerns the drawing alone; moving it must not touch the bound property.
    EXPECT_EQ (f.bound.writes, 0);
}

// This range runs from 10 down to 0, so clamping has to work with the larger number as the start.
// A naive clamp between start and end would have its limits the wrong way round.
TEST (Knob, ReversedRangeClampsTypedAndDefaultValues)
{
    kesh::ParameterRange reversed (10.0f, 0.0f, "");
    // Set before attaching, because the binding takes its default then. 20 is outside the range
    // and arrives in the binding as 10, in range units and not normalised.
    reversed.defaultValue = 20.0f;
    BoundKnob k (reversed, 5.0);
    EXPECT_DOUBLE_EQ (k.knob.binding.defaultValue, 10.0);
    for (const auto& [text, expected] : { std::pair { "50", 10.0 }, { "-5", 0.0 }, { "4", 4.0 } })
    {
        // The synchronous notification has the typed text read and written before setText returns,
        // so no settle is needed before the check.
        k.knob.valueLabel.setText (text, juce::sendNotificationSync);
        EXPECT_NEAR (k.bound.value(), expected, 1e-5) << text;
    }
    // No new transaction begins between the three entries, so they are undone together as one
    // step.
    EXPECT_EQ (k.bound.undoAll(), 1);
}

// Alt with the left button and Ctrl with the right button both reset to the default, on a disabled
// knob too. The reset happens on the press and starts no drag, so the movement that follows must
// have no effect.
TEST (Knob, ResetWritesTheDefaultOnceWithoutDrag)
{
    kesh::ParameterRange range (0.0f, 100.0f, "");
    range.defaultValue = 25.0f;
    const ModifierKeys presses[] = { ModifierKeys (ModifierKeys::altModifier | ModifierKeys::leftButtonModifier),
                                     ModifierKeys (ModifierKeys::ctrlModifier | ModifierKeys::rightButtonModifier) };
    for (const bool enabled : { true, false })
        for (const auto& mods : presses)
        {
            SCOPED_TRACE (enabled ? "enabled" : "disabled");
            BoundKnob k (range, 70.0);
            k.knob.setEnabled (enabled);
            k.knob.mouseDown (guitest::makeMouseEvent (k.knob, { 20, 20 }, mods));
            EXPECT_FALSE (k.knob.isDragging);
            // As a drag, these 40 px would add 0.16 of the range and turn 25 into 41.
            k.knob.mouseDrag (guitest::makeMouseEvent (k.knob, { 60, 20 }, mods));
            k.knob.mouseUp (guitest::makeMouseEvent (k.knob, { 60, 20 }, {}));
            settle();
            EXPECT_DOUBLE_EQ (k.bound.value(), 25.0);
            // Checked before undoAll, since an undo writes to the property as well and would raise
            // the count.
            EXPECT_EQ (k.bound.writes, 1);
            EXPECT_EQ (k.bound.undoAll(), 1);
            EXPECT_DOUBLE_EQ (k.bound.value(), 70.0);
        }
}

// The knob follows changes made elsewhere and must not write them back. An echo would show as an
// extra write, or as a new undo step for something the user did not do.
TEST (Knob, UndoAndHostChangesMoveTheKnobWithoutWriting)
{
    const kesh::ParameterRange range (0.0f, 100.0f, "");
    BoundKnob k (range, 50.0);
    dragGesture (k.knob, { 20, 20 }, { 45, 20 });
    settle();
    EXPECT_NEAR (k.bound.value(), 60.0, 1e-4);
    // The drag has written already; from here on only the undo and the host's change may count.
    k.bound.writes = 0;
    k.bound.undo.undo();
    settle();
    EXPECT_DOUBLE_EQ (k.knob.getValue(), 0.5);
    EXPECT_EQ (k.knob.valueLabel.getText(), range.getText (50.0f));
    EXPECT_EQ (k.bound.writes, 1); // the undo itself
    // Passing no undo manager keeps the host's change out of the history. The canUndo check below
    // then also shows that the knob recorded nothing when it followed.
    k.bound.tree.setProperty (k.bound.property, 20.0, nullptr); // the host
    settle();
    EXPECT_NEAR (k.knob.getValue(), 0.2, 1e-6);
    EXPECT_EQ (k.bound.writes, 2);
    EXPECT_FALSE (k.bound.undo.canUndo());
}

// The drag adds up an unrounded position while the tree receives whole numbers. After 30, 70, 75
// and 105 px the position is 0.12, 0.28, 0.30 and 0.42, which is 1.2, 2.8, 3.0 and 4.2 on this
// range and rounds to 1, 3, 3 and 4.
TEST (Knob, WholeNumberRangeDragsInWholeSteps)
{
    const kesh::ParameterRangeInt range (0, 10, "");
    BoundKnob k (range, 0);
    const juce::ModifierKeys held = guitest::leftButton;
    k.knob.mouseDown (guitest::makeMouseEvent (k.knob, { 0, 0 }, held));
    int x = 0;
    for (const auto& [dx, expected] : { std::pair { 30, 1.0 }, { 40, 3.0 }, { 5, 3.0 }, { 30, 4.0 } })
    {
        // The pairs hold the distance of each move; the event needs the position, so the moves are
        // added up from the press at 0.
        x += dx;
        k.knob.mouseDrag (guitest::makeMouseEvent (k.knob, { (float) x, 0 }, held));
        settle();
        EXPECT_DOUBLE_EQ (k.bound.value(), expected);
        // The knob shows the rounded value: at the end it stands at 0.4, although the drag itself
        // has reached 0.42.
        EXPECT_NEAR (k.knob.getValue(), range.convertTo0to1 ((float) expected), 1e-6);
    }
    k.knob.mouseUp (guitest::makeMouseEvent (k.knob, { (float) x, 0 }, {}));
    EXPECT_NEAR (k.knob.dragValue, 0.42f, 1e-5f); // kept unrounded
    EXPECT_EQ (k.bound.undoAll(), 1);
}

// With no tree attached, a drag, a wheel step and typed text must all leave the knob at 0 and must
// not fail on the missing binding.
TEST (Knob, UnattachedBoundKnobIgnoresInput)
{
    kesh::kxKnobVT knob ("loose");
    knob.setSize (60, 60);
    dragGesture (knob, { 20, 20 }, { 60, 20 });
    wheelGesture (knob, 0, 1);
    knob.valueLabel.setText ("0.7", juce::sendNotificationSync);
    settle();
    EXPECT_DOUBLE_EQ (knob.getValue(), 0.0);
}

TEST (Knob, SecondLookLabelAndDisabledLook)
{
    auto processor = guitest::makeProcessor();
    guitest::EditorWindow window (*processor, false);
    auto& editor = *window;
    const kesh::ParameterRange range (0.0f, 100.0f, "ms");
    BoundKnob k (range, 40.0);
    editor.addAndMakeVisible (k.knob);

    // The value label is hidden at 24 px and shown at 31. At the small size the unit is dropped
    // too, so the paint must record no glyphs at all.
    k.knob.setSize (24, 24);
    EXPECT_FALSE (k.knob.valueLabel.isVisible());
    {
        guitest::RecordingContext rec;
        juce::Graphics g (rec);
        k.knob.paint (g);
        EXPECT_TRUE (rec.of (guitest::RecordingContext::glyphs).empty()); // no unit text
    }
    k.knob.setSize (31, 31);
    EXPECT_TRUE (k.knob.valueLabel.isVisible());

    k.knob.setSize (60, 60);
    const auto handle = editor.getColour ("handle");
    // Paints the knob in the given state and counts the drawing operations by exact colour.
    // Calling paint directly leaves out child components, so the value label's text is not
    // recorded and the glyphs are the knob's own.
    const auto countOps = [&] (bool enabled)
    {
        k.knob.setEnabled (enabled);
        guitest::RecordingContext rec;
        juce::Graphics g (rec);
        k.knob.paint (g);
        struct Counts
        {
            int handle = 0, selection = 0, disabledSelection = 0;
            // Stays at -1 when no text is drawn. Missing text then fails the comparison at the
            // end, because -1 is not half of -1.
            float textAlpha = -1.0f;
        } c;
        for (const auto& op : rec.ops)
        {
            c.handle += op.colour == handle ? 1 : 0;
            c.selection += op.colour == editor.getColour ("selectionmain") ? 1 : 0;
            c.disabledSelection += op.colour == editor.getColour ("selectiondisabled") ? 1 : 0;
            if (op.kind == guitest::RecordingContext::glyphs)
                c.textAlpha = op.colour.getFloatAlpha();
        }
        return c;
    };
    const auto on = countOps (true);
    EXPECT_EQ (on.handle, 1);
    EXPECT_EQ (on.selection, 1);
    const auto off = countOps (false);
    EXPECT_EQ (off.handle, 0);
    EXPECT_EQ (off.disabledSelection, 1);
    // The unit is drawn at half its normal opacity when the knob is disabled.
    EXPECT_NEAR (off.textAlpha, on.textAlpha * 0.5f, 0.01f);

    // Disabled: no drag, wheel or popup.
    const int children = editor.getNumChildComponents();
    dragGesture (k.knob, { 20, 20 }, { 60, 20 });
    wheelGesture (k.knob, 0, 1);
    k.knob.mouseDoubleClick (guitest::makeMouseEvent (k.knob, { 20, 20 }, {}, 1000, 2));
    settle();
    EXPECT_DOUBLE_EQ (k.bound.value(), 40.0);
    // The popup editor opens as a child of the editor, so an unchanged number of children means
    // that none appeared.
    EXPECT_EQ (editor.getNumChildComponents(), children);
    editor.removeChildComponent (&k.knob);
}

// The unit sits inside the ring: on a small knob a unit wider than the ring's inside is squeezed to
// fit in it, on a large one it keeps its width.
TEST (Knob, UnitIsSqueezedIntoASmallRing)
{
    const kesh::ParameterRange range (0.0f, 4.0f, "oct");
    // The third glyph starts where the first two end, so the width of "oc" is the unsqueezed
    // distance between the starts of "o" and "t".
    const float natural = juce::GlyphArrangement::getStringWidth (kesh::getNormalFont(), "oc"); // first to last glyph
    for (const int size : { 36, 60 })
    {
        SCOPED_TRACE (size);
        BoundKnob k (range, 2.0);
        k.knob.setSize (size, size);
        guitest::RecordingContext rec;
        {
            juce::Graphics g (rec);
            k.knob.paint (g);
        }
        const auto glyphs = rec.of (guitest::RecordingContext::glyphs);
        ASSERT_EQ (glyphs.size(), 1u);
        const auto& run = glyphs[0];
        ASSERT_EQ (run.glyphPositions.size(), 3u);
        // The recorded positions are those before the run's transform. Applying it gives the
        // places on the knob, with any horizontal squeeze included.
        const auto first = run.glyphPositions.front().transformedBy (run.transform);
        const auto last = run.glyphPositions.back().transformedBy (run.transform);
        // Ring diameter and inner radius for this size: 36 gives D = 30 and r = 11.5, 60 gives D =
        // 54 and r = 23.5. The left limit, size / 2 - (r - 1), comes to 7.5 in both cases.
        const float D = (float) size - 6.0f, r = (D - 7.0f) / 2.0f;
        EXPECT_GE (first.x, (float) size / 2.0f - (r - 1.0f)) << "the unit starts inside the rail";
        if (size == 36)
            EXPECT_LT (last.x - first.x, natural * 0.9f);
        else
            EXPECT_NEAR (last.x - first.x, natural, 0.5f);
    }
}

// What assistive technology reads of the three value controls: the name as title, and as value
// the range's text with its unit rather than the normalised position.
TEST (Knob, ValueControlsAccessibleTitleAndValueText)
{
    auto processor = guitest::makeProcessor();
    // On the desktop, because JUCE gives a component an accessibility handler only when it sits in
    // a window.
    guitest::EditorWindow window (*processor, true);
    auto& params = processor->getParams();
    params.setProperty (ReverbIds::predelayms, 250.0, nullptr);
    const auto& range = kesh::pr::preDelayMs;
    kesh::kxKnob2 knob ("predelay");
    kesh::kxSlider2VT slider ("predelay slider");
    kesh::DragLabelVT label ("predelay label");
    knob.attachWithParamRange (params, ReverbIds::predelayms, &range, nullptr);
    slider.attachWithParamRange (params, ReverbIds::predelayms, &range, nullptr);
    label.attachWithParamRange (params, ReverbIds::predelayms, &range, nullptr);
    for (juce::Slider* control : { (juce::Slider*) &knob, (juce::Slider*) &slider, (juce::Slider*) &label })
    {
        SCOPED_TRACE (control->getName());
        window->addAndMakeVisible (*control);
        control->setBounds (10, 10, 60, 60);
        auto* handler = control->getAccessibilityHandler();
        ASSERT_NE (handler, nullptr);
        EXPECT_EQ (handler->getTitle(), control->getName());
        ASSERT_NE (handler->getValueInterface(), nullptr);
        EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), range.getTextWithUnit (250.0f, 0));
        EXPECT_TRUE (handler->getValueInterface()->getCurrentValueAsString().contains ("ms"));
        window->removeChildComponent (control);
    }
}

// A double-click opens the popup value editor with the range's text (the knob and the drag label
// over their value label, the slider over itself); what is typed there is read by the range
// (clamped into it) and written as one undo step of the processor's own undo manager, Escape
// leaves the value. The knob, the linear slider and the drag label, bound to the pre-delay.
TEST (Knob, PopupValueEditorReadsTypedTextThroughTheRange)
{
    auto processor = guitest::makeProcessor();
    guitest::EditorWindow window (*processor, true);
    auto& editor = *window;
    auto& params = processor->getParams();
    auto& undo = *processor->getUndoManager();
    const auto& range = kesh::pr::preDelayMs;
    const auto& property = ReverbIds::predelayms;
    enum Kind { knob, slider, dragLabel };
    struct Case
    {
        Kind kind;
        const char* typed;
        int key;
        double expected;
    } cases[] = {
        { knob, "250", juce::KeyPress::returnKey, 250.0 },
        { knob, "12.5", juce::KeyPress::returnKey, 12.5 },
        { knob, "2000", juce::KeyPress::returnKey, 500.0 }, // clamped into the range
        { knob, "-3", juce::KeyPress::returnKey, 0.0 },
        { knob, "250", juce::KeyPress::escapeKey, 100.0 },
        { slider, "250", juce::KeyPress::returnKey, 250.0 },
        { dragLabel, "2000", juce::KeyPress::returnKey, 500.0 },
        { dragLabel, "250", juce::KeyPress::escapeKey, 100.0 },
    };
    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.kind) + " " + c.typed + (c.key == juce::KeyPress::escapeKey ? " escape" : " return"));
        // Each case starts from 100, set without an undo manager, and with an empty history, so
        // that the steps counted at its end come from the typed text alone.
        params.setProperty (property, 100.0, nullptr);
        undo.clearUndoHistory();
        juce::Label* valueLabel = nullptr;
        juce::String caption;
        // Attaches and sizes a control while its concrete type is still known, and notes its value
        // label and expected caption. It then passes ownership on as a plain juce::Slider, so one
        // loop body serves all three kinds. The label pointer is good only as long as that control
        // lives.
        const auto bind = [&] (auto made, int w, int h, const char* captionText)
        {
            made->attachWithParamRange (params, property, &range, &undo);
            made->setSize (w, h);
            valueLabel = &made->valueLabel;
            caption = captionText;
            return std::unique_ptr<juce::Slider> (made.release());
        };
        auto control = c.kind == knob     ? bind (std::make_unique<kesh::kxKnob2> ("predelay"), 48, 60, "predelay: ms")
                       : c.kind == slider ? bind (std::make_unique<kesh::kxSlider2VT> ("predelay"), 20, 120, "predelay ms")
                                          : bind (std::make_unique<kesh::DragLabelVT> ("predelay"), 60, 20, " ms");
        juce::Component* over = c.kind == slider ? (juce::Component*) control.get() : valueLabel; // the popup's centre
        editor.addAndMakeVisible (*control);
        // Each case somewhere else: its double-click is no triple-click of the one before.
        control->setTopLeftPosition (100 + 50 * (index % 5), 100 + 80 * (index / 5));
        // Five places to a row, 50 px apart, with rows 80 px apart: the sixth case, index 5, goes
        // to (100, 180).
        ++index;

        // On the slider the press lands on the value's own position (a press jumps there).
        const juce::Point<float> at (control->getWidth() / 2.0f,
                                     c.kind == slider ? 4.0f + (1.0f - range.convertTo0to1 (100.0f)) * 112.0f : 10.0f);
        // Two clicks at one place make the double-click. The slider's height of 120 leaves 112 px
        // of travel between margins of 4, with the top as the highest value, so the first press
        // finds the value already there and changes nothing.
        guitest::click (*control, at);
        guitest::click (*control, at);
        auto* popup = guitest::findPopupValueEditor (editor);
        ASSERT_NE (popup, nullptr);
        EXPECT_EQ (popup->getCaptionLabel().getText(), caption);
        EXPECT_EQ (popup->getValueLabel().getText(), range.getText (100.0f));
        EXPECT_EQ (popup->getScreenBounds().getCentre(), over->getScreenBounds().getCentre());
        auto* field = popup->getValueLabel().getCurrentTextEditor();
        ASSERT_NE (field, nullptr);

        guitest::typeText (*field, c.typed);
        field->keyPressed (juce::KeyPress (c.key));
        ASSERT_TRUE (guitest::pumpUntil ([&] { return guitest::findPopupValueEditor (editor) == nullptr; }));
        // The popup is gone, but the slider tells its listeners asynchronously; this lets those
        // messages arrive before the values are compared.
        guitest::pump (20);
        EXPECT_NEAR ((double) params[property], c.expected, 1e-3);
        EXPECT_NEAR (control->getValue(), range.convertTo0to1 ((float) c.expected), 1e-5);
        // Compares only the beginning, as a label may show the unit after the number.
        EXPECT_TRUE (valueLabel->getText().startsWith (range.getText ((float) c.expected))) << valueLabel->getText();

        // Escape leaves the value at 100 and the history empty; Return leaves one step. Taking it
        // back also checks that the control follows an undo.
        EXPECT_EQ (guitest::undoAll (undo), c.expected == 100.0 ? 0 : 1);
        EXPECT_DOUBLE_EQ ((double) params[property], 100.0);
        EXPECT_NEAR (control->getValue(), range.convertTo0to1 (100.0f), 1e-5);
        // The editor lives on through all cases while the control ends with this one, so it is
        // taken out first.
        editor.removeChildComponent (control.get());
    }
}
