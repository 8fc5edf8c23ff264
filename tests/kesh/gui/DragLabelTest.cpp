// The drag label: its value text with unit, the popup's text and caption, dragging with and
// without Ctrl, the hover font, the drag callbacks around a reset, and a value-dependent unit,
// against a bound tree with an undo manager (each gesture also checks the undo history).
#include "kesh/gui/DragLabel.h"

#include "ControlTestSupport.h"
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using guitest::BoundTree;
using guitest::dragGesture;
using guitest::makeMouseEvent;
using juce::ModifierKeys;

// A label bound to a tree of its own. The range is passed on by address, so the caller declares it
// before this object and keeps it alive as long.
struct BoundDragLabel
{
    BoundDragLabel (const kesh::ParameterRange& r, juce::var initial) : bound (initial)
    {
        label.setSize (80, 20);
        label.attachWithParamRange (bound.tree, bound.property, &r, &bound.undo);
        // Reset after attaching, so that the tests count only the writes made from here on.
        bound.writes = 0;
    }
    kesh::DragLabelVT label { "lookahead slider" };
    BoundTree bound;
};

// Runs the message loop briefly, so that work posted by a gesture is done before the checks.
void settle()
{
    guitest::pump (20);
}
} // namespace

TEST (DragLabel, ValueTextWithNarrowBlankAndUnit)
{
    // Built with fromUTF8() because juce::String expects plain ASCII from an ordinary char
    // literal.
    const auto blank = juce::String::fromUTF8 ("\xe2\x80\x89");
    const kesh::ParameterRange ms (0.0f, 1000.0f, "ms");
    BoundDragLabel a (ms, 250.0);
    EXPECT_EQ (a.label.valueLabel.getText(), "250" + blank + "ms");

    // A named value replaces the whole text: 0 shows as "off", with neither blank nor unit after
    // it.
    kesh::ParameterRange withOff (0.0f, 100.0f, "%");
    withOff.setValueName (0.0f, "off");
    ASSERT_EQ (withOff.getText (0.0f), "off");
    BoundDragLabel b (withOff, 0.0);
    EXPECT_EQ (b.label.valueLabel.getText(), "off");

    const kesh::ParameterRange bare (0.0f, 10.0f, "");
    BoundDragLabel c (bare, 5.0);
    EXPECT_EQ (c.label.valueLabel.getText(), bare.getText (5.0f));

    // The unit of this range depends on the value, so the label has to renew it with each change
    // and cannot fix it when attaching.
    const kesh::ParameterRangeFrequency frequency (20.0f, 20000.0f);
    BoundDragLabel f (frequency, 500.0);
    EXPECT_TRUE (f.label.valueLabel.getText().endsWith (blank + frequency.getUnit (500.0f)));
    // Written straight to the tree without the undo manager, as a change from outside. The label
    // must follow but not write back, which the count of 1 below confirms.
    f.bound.tree.setProperty (f.bound.property, 5000.0, nullptr);
    EXPECT_EQ (f.label.unitText, frequency.getUnit (5000.0f));
    EXPECT_NE (frequency.getUnit (500.0f), frequency.getUnit (5000.0f));
    EXPECT_EQ (f.bound.writes, 1); // the host's write only

    kesh::DragLabelVT loose ("loose");
    EXPECT_EQ (loose.valueLabel.getText(), "1234");
    EXPECT_EQ (loose.getTitle(), "loose");
}

// The label's own value runs from 0 to 1 and 25 pixels move it by 0.1, so from 50 in a range of 0
// to 100 the tree reaches 60. Ctrl makes the step ten times finer. Equal movement right and down
// cancels out.
TEST (DragLabel, DragMovesByPixelsAsOneUndoStep)
{
    struct Case
    {
        float dx, dy;
        ModifierKeys mods;
        double expected;
    } cases[] = { { 25, 0, {}, 0.1 }, { 25, 0, ModifierKeys (ModifierKeys::ctrlModifier), 0.01 }, { 10, 10, {}, 0.0 } };
    const kesh::ParameterRange range (0.0f, 100.0f, "");
    for (const auto& c : cases)
    {
        BoundDragLabel d (range, 50.0);
        dragGesture (d.label, { 10, 10 }, { 10 + c.dx, 10 + c.dy }, c.mods);
        settle();
        EXPECT_NEAR (d.label.getValue(), 0.5 + c.expected, 1e-6);
        EXPECT_NEAR (d.bound.value(), 50.0 + 100.0 * c.expected, 1e-4);
        // A drag that ends where it began must leave no undo step; the others leave exactly one,
        // which brings back 50.
        EXPECT_EQ (d.bound.undoAll(), c.expected == 0.0 ? 0 : 1);
        EXPECT_DOUBLE_EQ (d.bound.value(), 50.0);
    }
}

TEST (DragLabel, DragCallbacksAroundPressAndReset)
{
    kesh::ParameterRange range (0.0f, 100.0f, "");
    range.defaultValue = 10.0f;
    BoundDragLabel d (range, 50.0);
    int starts = 0, ends = 0;
    d.label.onDragStart = [&] { ++starts; };
    d.label.onDragEnd = [&] { ++ends; };
    // Alt with the left button resets to the default of 10. It does not count as a drag, so no
    // start is reported.
    d.label.mouseDown (makeMouseEvent (d.label, { 10, 10 }, ModifierKeys (ModifierKeys::altModifier | ModifierKeys::leftButtonModifier)));
    EXPECT_EQ (starts, 0);
    EXPECT_FALSE (d.label.isDragging);
    EXPECT_DOUBLE_EQ (d.bound.value(), 10.0);
    // Closes the step of the reset, so that a write by the plain click below would show up as a
    // second undo step.
    d.bound.undo.beginNewTransaction();
    d.label.mouseDown (makeMouseEvent (d.label, { 10, 10 }, guitest::leftButton));
    EXPECT_EQ (starts, 1);
    d.label.mouseUp (makeMouseEvent (d.label, { 10, 10 }, {}));
    EXPECT_EQ (ends, 1);
    EXPECT_EQ (d.bound.writes, 1);
    EXPECT_EQ (d.bound.undoAll(), 1);
    EXPECT_DOUBLE_EQ (d.bound.value(), 50.0);
    EXPECT_DOUBLE_EQ (d.label.getValue(), 0.5);
}

TEST (DragLabel, BoldOnHoverAndPopupWithoutUnit)
{
    auto processor = guitest::makeProcessor();
    guitest::EditorWindow window (*processor, false);
    auto& editor = *window;
    const kesh::ParameterRange ms (0.0f, 1000.0f, "ms");
    BoundDragLabel d (ms, 250.0);
    editor.addAndMakeVisible (d.label);
    d.label.setBounds (10, 10, 80, 20);

    d.label.mouseEnter (makeMouseEvent (d.label, { 5, 5 }));
    EXPECT_TRUE (d.label.valueLabel.getFont().isBold());
    d.label.mouseExit (makeMouseEvent (d.label, { 5, 5 }));
    EXPECT_FALSE (d.label.valueLabel.getFont().isBold());

    d.label.setEnabled (false);
    d.label.mouseEnter (makeMouseEvent (d.label, { 5, 5 }));
    EXPECT_FALSE (d.label.valueLabel.getFont().isBold());
    d.label.setEnabled (true);

    // Hovered again first, so that the loss of the bold font can only come from the double click.
    d.label.mouseEnter (makeMouseEvent (d.label, { 5, 5 }));
    d.label.mouseDoubleClick (makeMouseEvent (d.label, { 5, 5 }, {}, 1000, 2));
    EXPECT_FALSE (d.label.valueLabel.getFont().isBold());
    auto* popup = guitest::findPopupValueEditor (editor);
    ASSERT_NE (popup, nullptr);
    // The unit stands in the caption and the editable text is the bare number.
    EXPECT_EQ (popup->getCaptionLabel().getText(), " ms");
    EXPECT_EQ (popup->getValueLabel().getText(), "250");
    // The command is handled later by the message loop, so settle() has to run before the label is
    // removed.
    if (auto* frame = popup->findParentComponentOfClass<kesh::BorderlessPopup>())
        frame->postCommandMessage (kesh::BorderlessPopup::dismissCommandId);
    settle();
    editor.removeChildComponent (&d.label);
}

// Without a tree and a range, neither dragging, the wheel nor typed text may change the value.
TEST (DragLabel, UnattachedBoundLabelIgnoresInput)
{
    kesh::DragLabelVT d ("loose");
    d.setSize (80, 20);
    dragGesture (d, { 10, 10 }, { 60, 10 });
    guitest::wheelGesture (d, 0, 1);
    // Synchronous, so the label's listeners have run when the call returns.
    d.valueLabel.setText ("0.7", juce::sendNotificationSync);
    settle();
    EXPECT_DOUBLE_EQ (d.getValue(), 0.0);
}
