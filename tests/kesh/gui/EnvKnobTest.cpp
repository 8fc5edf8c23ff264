// The envelope knob: curve statistics (the "volume" case), drag, inverted knobs, reset, wheel,
// typed values, each with the undo history it leaves; its layout and its look enabled, disabled
// and without points.
#include "kesh/gui/EnvKnob.h"

#include "ControlTestSupport.h"
#include "GuiTestSupport.h"
#include "RecordingContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
using guitest::dragGesture;
using guitest::wheelGesture;
using juce::ModifierKeys;

const ModifierKeys ctrl { ModifierKeys::ctrlModifier };

// A point as the tests write it: the time goes into "timems", and the target is on the 0..1 scale,
// so 0.8 shows as 80 on the knob's 0..100 range.
struct Point
{
    double time;
    float target;
};

/** An envelope tree of the type with its points (all breaks), bound to a knob. */
struct KnobOnEnvelope
{
    // Builds the whole tree before the knob is attached, so the knob's first reading already sees
    // the given points. An empty list gives an envelope with an empty "points" child.
    KnobOnEnvelope (const char* type, std::initializer_list<Point> points)
        : tree (type)
    {
        // The value a reset must reach, chosen away from the means the tests start with so that a
        // reset is a visible change.
        range.defaultValue = 25.0f;
        range.setSnapValues (false, { 0.0f, 50.0f, 100.0f }, { 25.0f, 75.0f }, {});
        // The tree is filled without an undo manager, so building it leaves nothing to undo.
        tree.setProperty ("offset", 0.0f, nullptr);
        juce::ValueTree list ("points");
        for (const Point& p : points)
        {
            juce::ValueTree node ("point");
            node.setProperty ("timems", p.time, nullptr);
            node.setProperty ("target", p.target, nullptr);
            // Weight 2 is a break. With breaks alone the expected mean can be worked out by hand
            // from the point targets.
            node.setProperty ("weight", 2.0f, nullptr);
            list.appendChild (node, nullptr);
        }
        tree.appendChild (list, nullptr);
        knob.setSize (60, 60);
        knob.attachToEnvelopeData (data, &range);
        // The history starts empty and with a fresh transaction, so the count from undoAll()
        // covers only what the test itself does.
        undo.clearUndoHistory();
        undo.beginNewTransaction();
    }
    // The mean back on the 0..1 scale of the targets and the offset; a displayed 60 gives 0.6.
    float mean() { return knob.getDisplayValue() / 100.0f; }
    int undoAll() { return guitest::undoAll (undo); }

    // The order of the members matters: data is built on tree and undo, and the knob is attached
    // to data and to the address of range. Declared last, the knob is destroyed first, while all
    // of these still exist.
    kesh::ParameterRange range { 0.0f, 100.0f, "%" };
    juce::ValueTree tree;
    juce::UndoManager undo;
    kesh::DataTree data { tree, &undo };
    kesh::EnvKnob knob { "Level" };
};

TEST (EnvKnob, MeanOfTheCurveAndTheVolumeEnvelopesFirstPoint)
{
    // Breaks: the curve's statistics see every point's value once. The "volume" envelope leaves
    // out its first point (0) from the count.
    struct Case { const char* type; float mean, min, max; } cases[] = {
        { "volume", 0.6f, 0.0f, 0.8f },
        { "density", 0.4f, 0.0f, 0.8f },
    };
    for (const Case& c : cases)
    {
        KnobOnEnvelope k (c.type, { { 0.0, 0.0f }, { 100.0, 0.8f }, { 500.0, 0.4f } });
        EXPECT_NEAR (k.knob.getValue(), c.mean, 1e-6) << c.type;
        EXPECT_NEAR (k.knob.getDisplayValue(), 100.0f * c.mean, 1e-4) << c.type;
        EXPECT_EQ (k.knob.valueLabel.getText(), k.range.getText (100.0f * c.mean)) << c.type;
        EXPECT_NEAR (k.knob.statsMin, c.min, 1e-6) << c.type;
        EXPECT_NEAR (k.knob.statsMax, c.max, 1e-6) << c.type;
        EXPECT_EQ (k.knob.getTextFromValue (k.knob.getValue()), k.range.getTextWithUnit (100.0f * c.mean, 0));
    }
}

TEST (EnvKnob, DragShiftsTheWholeEnvelopeInOneUndoStep)
{
    // One pixel is worth 0.004, so 10 pixels up (dy is negative upwards) add 0.04. Rightward
    // movement counts like upward movement, and Ctrl makes the drag ten times finer: 10 pixels
    // give 0.004. An inverted knob flips the sign, so 25 pixels to the left add 0.1.
    struct Case { bool inverted; float dx, dy; ModifierKeys mods; float change; } cases[] = {
        { false, 0, -10, {}, 0.04f }, { false, 10, 0, ctrl, 0.004f }, { true, 0, -10, {}, -0.04f }, { true, -25, 0, {}, 0.1f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (juce::String (c.inverted ? "inverted " : "") + juce::String (c.dx) + "," + juce::String (c.dy));
        KnobOnEnvelope k ("density", { { 0.0, 0.3f }, { 200.0, 0.5f } });
        int presses = 0;
        k.knob.onPress = [&] { ++presses; };
        if (c.inverted)
            k.knob.setInverted();
        const float before = k.mean();
        dragGesture (k.knob, { 20, 20 }, { 20 + c.dx, 20 + c.dy }, c.mods);
        EXPECT_NEAR (k.mean(), before + c.change, 1e-5);
        // The drag is stored in the envelope's offset alone. The mean moves by the same amount
        // because no point reaches a limit here: 0.3 and 0.5 shift by at most 0.1.
        EXPECT_NEAR (k.knob.controller.getOffset(), c.change, 1e-5);
        EXPECT_NEAR (k.knob.controller.getPoint (1).target, 0.5f, 1e-6); // the shape stays
        EXPECT_EQ (presses, 1);
        // However many mouse events the drag consisted of, a single undo must bring the old mean
        // back.
        EXPECT_EQ (k.undoAll(), 1);
        EXPECT_NEAR (k.mean(), before, 1e-6);
    }
}

TEST (EnvKnob, ResetMovesTheMeanToTheDefaultWithoutDrag)
{
    // The two reset gestures: Alt with the left button and Ctrl with the right button.
    const ModifierKeys presses[] = { ModifierKeys (ModifierKeys::altModifier | ModifierKeys::leftButtonModifier),
                                     ModifierKeys (ModifierKeys::ctrlModifier | ModifierKeys::rightButtonModifier) };
    for (const auto& mods : presses)
    {
        KnobOnEnvelope k ("density", { { 0.0, 0.6f }, { 200.0, 0.8f } });
        k.knob.mouseDown (guitest::makeMouseEvent (k.knob, { 20, 20 }, mods));
        EXPECT_FALSE (k.knob.isDragging);
        // A drag that had started would raise the value here, 40 pixels to the right and 20 up.
        // The mean must stay at the default because the press only reset it.
        k.knob.mouseDrag (guitest::makeMouseEvent (k.knob, { 60, 0 }, mods));
        k.knob.mouseUp (guitest::makeMouseEvent (k.knob, { 60, 0 }, {}));
        // The current modifiers are a static of JUCE, so a key left in them would reach the next
        // round and later tests.
        juce::ModifierKeys::currentModifiers = {};
        EXPECT_NEAR (k.knob.getDisplayValue(), 25.0f, 1e-3);
        EXPECT_EQ (k.undoAll(), 1);
        // The starting mean (0.6 + 0.8) / 2 = 0.7 returns after the undo; the reset had moved it
        // by -0.45.
        EXPECT_NEAR (k.knob.getDisplayValue(), 70.0f, 1e-3);
    }
}

TEST (EnvKnob, WheelStepsOnceBlockedByAScrollingViewport)
{
    kesh::ViewportWheelTimer viewport;
    // Both points are at 0.5, so the mean starts at 0.5. One wheel step is worth 0.15: up to 0.65,
    // then back to 0.5 once the knob is inverted.
    KnobOnEnvelope k ("density", { { 0.0, 0.5f }, { 200.0, 0.5f } });
    viewport.addAndMakeVisible (k.knob);
    wheelGesture (k.knob, 0, 1, {}, 2000);
    wheelGesture (k.knob, 0, 1, {}, 2000); // the same event delivered twice
    EXPECT_NEAR (k.mean(), 0.65f, 1e-5);
    k.knob.setInverted();
    // A new event time marks this as another wheel movement; with 2000 again it would count as a
    // repeat.
    wheelGesture (k.knob, 0, 1, {}, 2001);
    EXPECT_NEAR (k.mean(), 0.5f, 1e-5);
    // Once the viewport has noted a scroll of its own, a wheel event that follows closely must
    // leave the knob alone.
    viewport.noteWheelScroll();
    wheelGesture (k.knob, 0, 1, {}, 2002);
    EXPECT_NEAR (k.mean(), 0.5f, 1e-5);
    EXPECT_EQ (k.undoAll(), 1); // one transaction: the editor groups by time
}

TEST (EnvKnob, TypedValueMakesTheMeanEqualIt)
{
    for (const char* type : { "volume", "density" })
    {
        // The means start at 1.2 / 3 = 0.4 for volume, without its first point, and at 1.2 / 4 =
        // 0.3 for density. Typing 42 therefore needs a different shift for each type, 0.02 and
        // 0.12, to show the same result.
        KnobOnEnvelope k (type, { { 0.0, 0.0f }, { 50.0, 0.7f }, { 300.0, 0.2f }, { 800.0, 0.3f } });
        // The synchronous notification runs the label's listeners before setText returns, so the
        // checks below already see the new mean.
        k.knob.valueLabel.setText ("42", juce::sendNotificationSync);
        EXPECT_NEAR (k.knob.getValue(), 0.42, 1e-6) << type;
        EXPECT_NEAR (k.mean(), 0.42f, 1e-6) << type;
        EXPECT_EQ (k.knob.valueLabel.getText(), k.range.getText (42.0f));
        k.knob.valueLabel.setText ("400", juce::sendNotificationSync); // clamped into the range
        EXPECT_GT (k.mean(), 0.42f);
    }
}

TEST (EnvKnob, EnvelopeWithoutPointsShowsNoValueAndIgnoresGestures)
{
    KnobOnEnvelope k ("density", {});
    EXPECT_FALSE (k.knob.hasCurve());
    EXPECT_EQ (k.knob.valueLabel.getText(), kesh::EnvKnob::noValueText);
    EXPECT_EQ (k.knob.getTextFromValue (0.5), kesh::EnvKnob::noValueText);
    int presses = 0;
    k.knob.onPress = [&] { ++presses; };
    // Drag, wheel, Alt press and typed value are each tried in turn. None may report a press,
    // write an offset or create an undo step, as there is no curve to shift.
    dragGesture (k.knob, { 20, 20 }, { 60, 0 });
    wheelGesture (k.knob, 0, 1);
    k.knob.mouseDown (guitest::makeMouseEvent (k.knob, { 20, 20 }, ModifierKeys (ModifierKeys::altModifier)));
    k.knob.valueLabel.setText ("70", juce::sendNotificationSync);
    juce::ModifierKeys::currentModifiers = {};
    EXPECT_EQ (presses, 0);
    EXPECT_FALSE (k.undo.canUndo());
    EXPECT_EQ (k.knob.controller.getOffset(), 0.0f);
}

TEST (EnvKnob, LayoutAndLook)
{
    auto processor = guitest::makeProcessor();
    guitest::EditorWindow window (*processor, false);
    auto& editor = *window;
    KnobOnEnvelope k ("density", { { 0.0, 0.2f }, { 200.0, 0.6f } });
    KnobOnEnvelope inv ("density", { { 0.0, 0.2f }, { 200.0, 0.6f } });
    inv.knob.setInverted();
    KnobOnEnvelope empty ("density", {});
    for (auto* knob : { &k.knob, &inv.knob, &empty.knob })
        editor.addAndMakeVisible (*knob);

    // Paints into a recording context instead of an image, so the checks can look at single
    // drawing operations by kind, colour and bounds.
    auto record = [] (kesh::EnvKnob& knob, guitest::RecordingContext& rec) {
        juce::Graphics g (rec);
        knob.paint (g);
    };
    // Label from 31 pixels on; unit text only when D = min(w, h) - 6 is above 24.
    struct Size { int size; bool label, unit; } sizes[] = { { 30, false, false }, { 31, true, true }, { 60, true, true } };
    for (const Size& s : sizes)
    {
        k.knob.setSize (s.size, s.size);
        EXPECT_EQ (k.knob.valueLabel.isVisible(), s.label) << s.size;
        guitest::RecordingContext rec;
        record (k.knob, rec);
        EXPECT_EQ (! rec.of (guitest::RecordingContext::glyphs).empty(), s.unit) << s.size;
        // The label is 38 x 14, centred across and flush with the bottom edge, even where it is
        // hidden. At size 60 that is x 11, y 46; at size 31 the label is wider than the knob and x
        // becomes -3.
        EXPECT_EQ (k.knob.valueLabel.getBounds(), juce::Rectangle<int> ((s.size - 38) / 2, s.size - 14, 38, 14));
    }
    k.knob.setSize (60, 10);
    // A knob lower than the label centres it vertically: y is -2 here, where bottom alignment
    // would give -4.
    EXPECT_EQ (k.knob.valueLabel.getY(), (10 - 14) / 2);

    for (auto* knob : { &k.knob, &inv.knob, &empty.knob })
        knob->setSize (60, 60);
    const juce::Colour arc = editor.getColour ("selectionmain");
    const juce::Colour rail = editor.getColour ("widgetrail", "backgroundbottom");
    // What a painted knob is judged by. A textAlpha of -1 means that no text was drawn, and an
    // empty dot means that no value dot was found.
    struct Look { int arcOps; std::vector<juce::Rectangle<float>> railOps; float textAlpha; juce::Rectangle<float> dot; };
    auto look = [&] (kesh::EnvKnob& knob) {
        guitest::RecordingContext rec;
        record (knob, rec);
        Look l { 0, {}, -1.0f, {} };
        for (const auto& op : rec.ops)
        {
            if (op.colour == arc)
            {
                ++l.arcOps;
                // The value dot is told from the band's other shapes by its width of 5 pixels; the
                // colour is the same.
                if (std::abs (op.bounds.getWidth() - 5.0f) < 0.01f)
                    l.dot = op.bounds;
            }
            if (op.colour == rail)
                l.railOps.push_back (op.bounds);
            if (op.kind == guitest::RecordingContext::glyphs)
                l.textAlpha = op.colour.getFloatAlpha();
        }
        return l;
    };
    const Look normal = look (k.knob), inverted = look (inv.knob);
    // Band dots, band and value dot; the inverted knob's dot mirrored about the centre; the
    // rail and the ticks the same.
    EXPECT_GE (normal.arcOps, 3);
    // 30 is the centre of the 60 pixel knob, so a dot at x 22 must reappear at x 38.
    EXPECT_NEAR (inverted.dot.getCentreX() - 30.0f, -(normal.dot.getCentreX() - 30.0f), 0.01f);
    EXPECT_NEAR (inverted.dot.getCentreY(), normal.dot.getCentreY(), 0.01f);
    EXPECT_EQ (inverted.railOps, normal.railOps);
    EXPECT_EQ (normal.railOps.size(), 6u); // rail and five ticks

    // Double-click: the popup value editor over the value label with the title, the unit and
    // the mean's text; a typed value moves the mean there in one undo step.
    k.knob.mouseDoubleClick (guitest::makeMouseEvent (k.knob, { 30, 30 }, {}, 1000, 2));
    auto* popup = guitest::findPopupValueEditor (editor);
    ASSERT_NE (popup, nullptr);
    EXPECT_EQ (popup->getCaptionLabel().getText(), "Level %");
    EXPECT_EQ (popup->getValueLabel().getText(), k.range.getText (k.knob.getDisplayValue()));
    EXPECT_FALSE (k.knob.isHovering);
    auto* field = popup->getValueLabel().getCurrentTextEditor();
    ASSERT_NE (field, nullptr);
    // The newline commits the text as the Return key does.
    guitest::typeText (*field, "55\n");
    // The popup goes away through the message loop, so the test has to pump messages before it
    // reads the result.
    ASSERT_TRUE (guitest::pumpUntil ([&] { return guitest::findPopupValueEditor (editor) == nullptr; }));
    EXPECT_NEAR (k.knob.getDisplayValue(), 55.0f, 1e-4);
    EXPECT_EQ (k.undoAll(), 1);
    // Back to (0.2 + 0.6) / 2 = 0.4.
    EXPECT_NEAR (k.knob.getDisplayValue(), 40.0f, 1e-4);

    k.knob.setEnabled (false);
    const Look disabled = look (k.knob);
    // Nothing is drawn in the exact arc colour when disabled, while the rail and ticks keep both
    // colour and place.
    EXPECT_EQ (disabled.arcOps, 0);
    EXPECT_EQ (disabled.railOps, normal.railOps);
    EXPECT_NEAR (disabled.textAlpha, normal.textAlpha * 0.5f, 0.01f);
    dragGesture (k.knob, { 20, 20 }, { 60, 0 });
    // undoAll() above has emptied the undo side of the history, so anything to undo now could only
    // come from the drag on the disabled knob.
    EXPECT_FALSE (k.undo.canUndo());

    const Look none = look (empty.knob);
    EXPECT_EQ (none.arcOps, 0);
    EXPECT_EQ (none.railOps.size(), 6u);
}
} // namespace

namespace
{
TEST (EnvKnob, GalleryOfStates)
{
    // Normal, inverted, hovered, disabled and without points, at 60 and 36 pixels.
    auto processor = guitest::makeProcessor();
    guitest::EditorWindow window (*processor, false);
    juce::Component row;
    // Held by pointer because a KnobOnEnvelope must not move: its knob is attached to its own data
    // and range, and a growing vector would relocate the elements.
    std::vector<std::unique_ptr<KnobOnEnvelope>> knobs;
    for (int i = 0; i < 6; ++i)
    {
        // Index 4 is the knob without points, index 5 the small one; 1 to 3 are changed after the
        // loop. The initializer lists are spelled out because make_unique cannot deduce a braced
        // list.
        knobs.push_back (i == 4 ? std::make_unique<KnobOnEnvelope> ("density", std::initializer_list<Point> {})
                                : std::make_unique<KnobOnEnvelope> ("volume", std::initializer_list<Point> { { 0.0, 0.0f }, { 40.0, 0.85f }, { 900.0, 0.3f } }));
        auto& k = knobs.back()->knob;
        row.addAndMakeVisible (k);
        const int size = i == 5 ? 36 : 60;
        // Slots of 64 pixels hold a 60 pixel knob and a gap of 4, starting at 4. Six of them make
        // the row 4 + 6 * 64 = 388 wide.
        k.setBounds (4 + i * 64, 4, size, size);
    }
    knobs[1]->knob.setInverted();
    // The flag is set directly, as no mouse pointer is involved in the gallery.
    knobs[2]->knob.isHovering = true;
    knobs[3]->knob.setEnabled (false);
    row.setSize (4 + 6 * 64, 68);
    window->addAndMakeVisible (row);
    guitest::writeGalleryPages ({ { "envknobs", &row } }, window->getColour ("backgroundmiddle"), "gallery-");
    window->removeChildComponent (&row);
}
} // namespace
