// The bound buttons: the icon area with indent and offsets, the two-way link with a boolean
// property (one undo step per real toggle, none for hover or press), and the gear's turn and
// disabled alpha.
#include "kesh/gui/BoundButtons.h"
#include "kesh/gui/Icons.h"

#include "ControlTestSupport.h"
#include "GuiTestSupport.h"
#include "RecordingContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

// Each expected area follows from the 24 px button: indent 0 leaves a margin of 3 on every side,
// so 24 - 2 * 3 = 18. The indent adds to that margin, and the offsets shift the area without
// resizing it.
TEST (BoundButtons, IconAreaWithIndentAndOffsets)
{
    kesh::IconButtonVT b ("lock");
    b.setSize (24, 24);
    // Indent 0.5 gives margin 3.5 and size 17, and a dy of 0.25 then moves y to 3.75. Indent -3
    // cancels the margin. Indent 20 makes the margin 23, more than half the button, and the size
    // stops at 0 instead of going negative.
    struct Case
    {
        float indent, dx, dy;
        juce::Rectangle<float> expected;
    } cases[] = {
        { 0.0f, 0, 0, { 3, 3, 18, 18 } },
        { 0.5f, 0, 0, { 3.5f, 3.5f, 17, 17 } },
        { 0.5f, 0, 0.25f, { 3.5f, 3.75f, 17, 17 } },
        { -3.0f, 0, 0, { 0, 0, 24, 24 } },
        { 20.0f, 0, 0, { 23, 23, 0, 0 } },
    };
    for (const auto& c : cases)
    {
        b.setIconIndent (c.indent);
        b.iconOffsetX = c.dx;
        b.iconOffsetY = c.dy;
        EXPECT_EQ (b.getImageBounds(), c.expected) << c.indent << " " << c.dy;
    }
    // In the fitted style this indent would give a margin of 8; the stretched style has to ignore
    // both margin and indent and fill the whole button.
    b.setIconIndent (5.0f);
    b.setButtonStyle (juce::DrawableButton::ImageStretched);
    EXPECT_EQ (b.getImageBounds(), juce::Rectangle<float> (0, 0, 24, 24));
}

TEST (BoundButtons, ToggleFollowsThePropertyWithOneUndoStepPerClick)
{
    auto processor = guitest::makeProcessor();
    guitest::EditorWindow window (*processor, true);
    auto& editor = *window;
    // Declared before the buttons, so it is destroyed after them: both keep a pointer to its undo
    // manager.
    guitest::BoundTree bound (true);

    kesh::IconButtonVT icon ("lock");
    kesh::TextButtonVT text ("snap");
    editor.addAndMakeVisible (icon);
    editor.addAndMakeVisible (text);
    icon.setBounds (10, 200, 24, 24);
    text.setBounds (60, 200, 60, 24);
    icon.attachToProperty (bound.tree, bound.property, &bound.undo);
    // The icon button is linked by a single call; this one is wired field by field, and its toggle
    // state is brought to the tree's value by hand, without notifying.
    text.setClickingTogglesState (true);
    text.undoManager = &bound.undo;
    text.propertyId = bound.property;
    text.tree = bound.tree;
    text.setToggleState (true, juce::dontSendNotification);
    EXPECT_TRUE (icon.getToggleState()); // at once
    // Changes counted during the wiring are dropped, so the loop's counts start with the first
    // gesture.
    bound.writes = 0;

    // Both buttons share one property, so a click on either must show in both. Each pass has to
    // end with the property true and no history, because the next one starts from there.
    for (juce::Button* b : { (juce::Button*) &icon, (juce::Button*) &text })
    {
        SCOPED_TRACE (b->getName());
        // Hover and a press released outside: state changes, but no toggle and no undo step.
        guitest::mouseEvent (*b, { 5, 5 }, {});
        guitest::mouseEvent (*b, { 5, 5 }, guitest::leftButton);
        // With the button still held, the pointer leaves: y 80 lies below the 24 px height, so the
        // release that follows is no click.
        guitest::mouseEvent (*b, { 5, 80 }, guitest::leftButton);
        guitest::mouseEvent (*b, { 5, 80 }, {});
        guitest::pump (20);
        EXPECT_FALSE (bound.undo.canUndo());
        EXPECT_EQ (bound.writes, 0);

        guitest::click (*b, { 5, 5 });
        guitest::pump (20);
        EXPECT_FALSE ((bool) bound.tree[bound.property]);
        EXPECT_FALSE (icon.getToggleState());
        EXPECT_FALSE (text.getToggleState());
        EXPECT_EQ (bound.writes, 1);
        // Undoing restores true and is itself a property change, which takes the count from 1 to
        // 2. A button that wrote the restored value back as a change would show up as a further
        // write or undo step.
        EXPECT_EQ (bound.undoAll(), 1);
        EXPECT_TRUE (icon.getToggleState());
        EXPECT_TRUE (text.getToggleState());
        guitest::pump (20);
        EXPECT_EQ (bound.writes, 2); // the undo itself, nothing written back
        bound.writes = 0;
        guitest::mouseEvent (*b, { 5, 120 }, {});
        // The undone step could still be redone. Clearing drops it, and a new transaction is
        // opened just as the bound tree's constructor does.
        bound.undo.clearUndoHistory();
        bound.undo.beginNewTransaction();
    }
    editor.removeChildComponent (&icon);
    editor.removeChildComponent (&text);
}

TEST (BoundButtons, GearTurnsOneToothPerPhaseAndFadesWhenDisabled)
{
    auto processor = guitest::makeProcessor();
    guitest::EditorWindow window (*processor, false);
    auto& editor = *window;
    kesh::GearButton gear ("settings button");
    editor.addAndMakeVisible (gear);
    gear.setBounds (0, 0, 24, 24);

    // The painted gear is the icon turned about its own origin by phase^2.44 of a tooth (2 pi / 7),
    // then fitted into the icon area by its unturned bounds: its size and the place of its origin
    // stay put while it turns.
    const auto icon = kesh::makeGearIcon();
    const auto area = gear.getImageBounds();
    const auto iconBounds = icon.getBounds();
    // The smaller ratio keeps the proportions and lets the whole icon fit.
    const double fit = std::min (area.getWidth() / iconBounds.getWidth(), area.getHeight() / iconBounds.getHeight());
    // Where the icon's point (0, 0) lands once the icon's centre sits on the area's centre; a
    // point p then maps to origin + p * fit.
    const auto origin = area.getCentre().toDouble() - iconBounds.getCentre().toDouble() * fit;
    // Flattens a path to its points, control points included. Turning and scaling move control
    // points just like end points, so two outlines can be compared index by index without
    // flattening curves.
    const auto pointsOf = [] (const juce::Path& path)
    {
        std::vector<juce::Point<double>> points;
        for (juce::Path::Iterator it (path); it.next();)
        {
            const int n = it.elementType == juce::Path::Iterator::cubicTo ? 3
                        : it.elementType == juce::Path::Iterator::quadraticTo ? 2
                        : it.elementType == juce::Path::Iterator::closePath ? 0 : 1;
            // Only the first n pairs belong to the current element; the others must not be read.
            const float xy[] = { it.x1, it.y1, it.x2, it.y2, it.x3, it.y3 };
            for (int i = 0; i < n; ++i)
                points.push_back ({ xy[2 * i], xy[2 * i + 1] });
        }
        return points;
    };
    const auto iconPoints = pointsOf (icon);
    // Half the phase is 0.184 of a tooth, about 9.5 degrees of the 51.4 between teeth, so the turn
    // starts slowly.
    EXPECT_NEAR (std::pow (0.5, 2.44), 0.184, 0.001);
    for (const double phase : { 0.0, 0.25, 0.5, 0.75, 1.0 })
    {
        SCOPED_TRACE (phase);
        gear.phase = (float) phase;
        guitest::RecordingContext rec;
        juce::Graphics g (rec);
        gear.paintButton (g, false, false);
        const auto painted = pointsOf (rec.of (guitest::RecordingContext::path).back().shape);
        // Must stop the test on a mismatch, since the loop below indexes the icon's points by the
        // painted count.
        ASSERT_EQ (painted.size(), iconPoints.size());
        const double turn = std::pow (phase, 2.44) * juce::MathConstants<double>::twoPi / 7.0;
        const double c = std::cos (turn), sn = std::sin (turn);
        double worst = 0.0;
        for (size_t i = 0; i < painted.size(); ++i)
        {
            const auto p = iconPoints[i];
            const auto expected = origin + juce::Point<double> (p.x * c - p.y * sn, p.x * sn + p.y * c) * fit;
            worst = std::max (worst, painted[i].getDistanceFrom (expected));
        }
        EXPECT_LT (worst, 0.002);
    }
    gear.phase = 0.0f;

    // Paints at double scale, so the 24 px button fills the 48 px image; it starts transparent,
    // which makes alpha alone show the gear's shape.
    const auto render = [&] (float phase)
    {
        gear.phase = phase;
        juce::Image image (juce::Image::ARGB, 48, 48, true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (2.0f));
        gear.paintButton (g, false, false);
        return image;
    };
    const auto a = render (0.0f), b = render (1.0f), c = render (0.5f);
    int differ01 = 0, differ05 = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x)
        {
            const auto pa = a.getPixelAt (x, y), pb = b.getPixelAt (x, y), pc = c.getPixelAt (x, y);
            // Differences of up to 40 in alpha pass as edge smoothing.
            differ01 += std::abs ((int) pa.getAlpha() - (int) pb.getAlpha()) > 40 ? 1 : 0;
            differ05 += std::abs ((int) pa.getAlpha() - (int) pc.getAlpha()) > 40 ? 1 : 0;
        }
    // A whole tooth must look like no turn at all, give or take 4 of 2304 pixels. The half phase
    // must differ visibly, otherwise a gear that never turned would pass the first check.
    EXPECT_LE (differ01, 4);
    EXPECT_GT (differ05, 20);

    const auto content = editor.getColour ("buttoncontent");
    const auto gearColour = [&] (bool enabled)
    {
        gear.setEnabled (enabled);
        guitest::RecordingContext rec;
        juce::Graphics g (rec);
        gear.paintButton (g, false, false);
        return rec.of (guitest::RecordingContext::path).back().colour;
    };
    EXPECT_EQ (gearColour (true), content);
    // Disabled keeps 0.4 of the content colour's alpha: an opaque 255 becomes 102.
    EXPECT_EQ (gearColour (false).getAlpha(), (juce::uint8) std::min (255, juce::roundToInt (content.getAlpha() * 0.4f)));
    editor.removeChildComponent (&gear);
}
