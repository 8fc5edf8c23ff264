// Vector icons and handle drawings.
#include "kesh/gui/Icons.h"

#include "GuiTestSupport.h"
#include "RecordingContext.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using guitest::RecordingContext;

juce::Point<float> firstPoint (const juce::Path& p)
{
    juce::Path::Iterator it (p);
    it.next();
    return { it.x1, it.y1 };
}

std::vector<int> elementTypes (const juce::Path& p)
{
    std::vector<int> types;
    juce::Path::Iterator it (p);
    while (it.next())
        types.push_back ((int) it.elementType);
    return types;
}
} // namespace

TEST (Icons, GearPadlockCrossTrianglesPowerSnapAndComboArrows)
{
    const auto gear = kesh::makeGearIcon();
    const auto start = firstPoint (gear);
    // The first tooth corner (-1.97, -6.72), moved along its edge by the corner rounding (0.4).
    EXPECT_LT (start.getDistanceFrom ({ -1.97f, -6.72f }), 0.45f);
    const auto b = gear.getBounds();
    // About +-10 (a tooth points up; the rounding takes a little off the tips).
    for (const float edge : { b.getX(), b.getY(), -b.getRight(), -b.getBottom() })
        EXPECT_NEAR (edge, -10.0f, 0.5f);
    EXPECT_FALSE (gear.contains (0.0f, 0.0f)); // the hole
    EXPECT_TRUE (gear.contains (0.0f, -5.5f));
    EXPECT_FALSE (gear.isUsingNonZeroWinding());

    struct Case { const char* name; std::unique_ptr<juce::DrawablePath> icon; juce::Rectangle<float> about; };
    const juce::Colour c (0xff336699);
    Case cases[] = {
        { "lock", kesh::makeLockIcon (c), { 0.0f, 2.0f, 40.0f, 48.0f } },
        { "close", kesh::makeCloseIcon (c), { -1.4f, -1.4f, 22.8f, 22.8f } },
        { "prev", kesh::makePrevArrowIcon (c), { -5.0f, -4.33f, 10.0f, 8.66f } },
        { "next", kesh::makeNextArrowIcon (c), { -5.0f, -4.33f, 10.0f, 8.66f } },
        { "power", kesh::makePowerIcon (c), { 3.0f, 2.0f, 14.0f, 15.0f } },
        { "snap", kesh::makeSnapIcon (c), { -0.7f, -4.7f, 5.4f, 5.4f } },
        { "combo", kesh::makeComboArrowsIcon (c), { 4.0f, 4.8f, 8.0f, 14.4f } },
    };
    for (auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        const auto bounds = k.icon->getPath().getBounds();
        EXPECT_NEAR (bounds.getCentreX(), k.about.getCentreX(), 1.0f);
        EXPECT_NEAR (bounds.getCentreY(), k.about.getCentreY(), 1.0f);
        EXPECT_NEAR (bounds.getWidth(), k.about.getWidth(), 1.5f);
        EXPECT_NEAR (bounds.getHeight(), k.about.getHeight(), 1.5f);
        EXPECT_EQ (k.icon->getFill().colour, c);
    }
    // Apex up and apex down.
    EXPECT_FALSE (kesh::makePrevArrowIcon (c)->getPath().contains (-3.0f, -3.0f));
    EXPECT_TRUE (kesh::makePrevArrowIcon (c)->getPath().contains (-3.0f, 3.5f));
    EXPECT_TRUE (kesh::makeNextArrowIcon (c)->getPath().contains (-3.0f, -3.5f));
    // The power ring has its gap at the top; the stem fills it.
    const auto power = kesh::makePowerIcon (c)->getPath();
    EXPECT_TRUE (power.contains (10.0f, 6.0f));
    EXPECT_FALSE (power.contains (11.8f, 4.3f));
    EXPECT_TRUE (power.contains (4.0f, 10.0f));
}

TEST (Icons, RedoIsUndoMirroredAboutTwenty)
{
    const auto undo = kesh::makeUndoIcon (juce::Colours::black)->getPath();
    const auto redo = kesh::makeRedoIcon (juce::Colours::black)->getPath();
    const auto ub = undo.getBounds(), rb = redo.getBounds();
    EXPECT_NEAR (rb.getX(), 40.0f - ub.getRight(), 0.01f);
    EXPECT_NEAR (rb.getRight(), 40.0f - ub.getX(), 0.01f);
    EXPECT_NEAR (rb.getY(), ub.getY(), 0.01f);
    EXPECT_NEAR (rb.getHeight(), ub.getHeight(), 0.01f);
    int checked = 0;
    for (float y = ub.getY(); y < ub.getBottom(); y += 0.7f)
        for (float x = ub.getX(); x < ub.getRight(); x += 0.7f)
        {
            EXPECT_EQ (undo.contains (x, y), redo.contains (40.0f - x, y)) << x << ", " << y;
            checked += undo.contains (x, y) ? 1 : 0;
        }
    EXPECT_GT (checked, 50);
    // An arrow head at the end only: the far end of the stroke is wider than the stroke.
    EXPECT_GT (ub.getWidth(), 14.0f);
}

TEST (Icons, WeightGlyphs)
{
    const juce::Point<float> c (50.0f, 50.0f);
    juce::Point<float> anchor;

    // Weight 5 is the step square: side 2 (s - 1) + 7 around the centre.
    const auto square = kesh::makeWeightHandlePath (c, 5.0f, 0.0f, 1.0f, anchor);
    EXPECT_EQ (anchor, c);
    EXPECT_NEAR (square.getBounds().getWidth(), 7.0f, 0.01f);
    EXPECT_NEAR (square.getBounds().getCentreX(), 50.0f, 0.01f);

    // 2.5 is the break circle of radius s + 3.
    const auto circle = kesh::makeWeightHandlePath (c, 2.5f, 0.0f, 1.0f, anchor);
    EXPECT_EQ (anchor, c);
    EXPECT_NEAR (circle.getBounds().getWidth(), 8.0f, 0.05f);
    EXPECT_TRUE (circle.contains (50.0f, 50.0f));

    // -1 is the smooth glyph (weight 0): a band bent 2 units above the centre for angle 0.
    const auto smooth = kesh::makeWeightHandlePath (c, -1.0f, 0.0f, 1.0f, anchor);
    const auto zero = kesh::makeWeightHandlePath (c, 0.0f, 0.0f, 1.0f, anchor);
    EXPECT_EQ (smooth.getBounds(), zero.getBounds());
    EXPECT_NEAR (anchor.x, 50.0f, 1e-4f);
    EXPECT_NEAR (anchor.y, 50.0f - (0.2f * 8.5f + 2.0f), 1e-4f); // pivot ra + 2 above
    EXPECT_FALSE (smooth.contains (c));
    // Tight glyphs are shorter and thicker.
    const auto tight = kesh::makeWeightHandlePath (c, 1.0f, 0.0f, 1.0f, anchor);
    EXPECT_LT (tight.getBounds().getWidth(), smooth.getBounds().getWidth());

    // Size 0: flat arm ends (a straight cut across the band, 2 rb = 1 long), size 0.25: round
    // ones (arcs of many short steps).
    const auto flatPath = kesh::makeWeightHandlePath (c, 0.0f, 0.0f, 0.0f, anchor);
    const auto flat = elementTypes (flatPath);
    const auto round = elementTypes (kesh::makeWeightHandlePath (c, 0.0f, 0.0f, 0.25f, anchor));
    juce::Path::Iterator it (flatPath);
    it.next();
    const juce::Point<float> a0 (it.x1, it.y1);
    it.next();
    EXPECT_NEAR (a0.getDistanceFrom ({ it.x1, it.y1 }), 1.0f, 1e-4f);
    EXPECT_GT (round.size(), flat.size() + 8);
}

TEST (Icons, RoundHandleArcPairAndArrowHeads)
{
    auto processor = guitest::makeProcessor();
    guitest::EditorWindow window (*processor, false); // the shared look supplies the face
    const juce::Point<float> c (20.0f, 20.0f);

    {
        RecordingContext rec;
        juce::Graphics g (rec);
        g.setColour (juce::Colours::black);
        kesh::drawRoundHandle (g, c, {}, juce::Colours::yellow);
        const auto paths = rec.of (RecordingContext::path);
        ASSERT_EQ (paths.size(), 2u); // disc and outline only
        EXPECT_EQ (paths[0].colour, juce::Colours::yellow);
        EXPECT_EQ (paths[1].colour, juce::Colours::black);
        EXPECT_NEAR (paths[0].bounds.getWidth(), 11.0f, 0.01f);
    }
    struct TextCase { const char* text; float dx, dy; };
    for (const auto& k : { TextCase { "10", 0.0f, 0.0f }, TextCase { "7", 0.5f, 0.25f }, TextCase { "4", -0.5f, 0.0f },
                           TextCase { "5", -0.25f, 0.0f }, TextCase { "2", 0.0f, 0.0f } })
    {
        SCOPED_TRACE (k.text);
        RecordingContext rec;
        juce::Graphics g (rec);
        g.setColour (juce::Colours::black);
        kesh::drawRoundHandle (g, c, k.text, juce::Colours::transparentWhite);
        const auto paths = rec.of (RecordingContext::path);
        ASSERT_EQ (paths.size(), 2u); // transparent fill: outline and text
        const auto text = paths[1].bounds;
        EXPECT_NEAR (text.getCentreX(), c.x + k.dx, 1e-3f);
        EXPECT_NEAR (text.getCentreY(), c.y + k.dy, 1e-3f);
        // Two characters at height 8.25, one at 9.35.
        juce::GlyphArrangement expected;
        expected.addLineOfText (juce::Font (juce::FontOptions (std::strlen (k.text) > 1 ? 8.25f : 9.35f)), k.text, 0.0f, 0.0f);
        juce::Path expectedPath;
        expected.createPath (expectedPath);
        EXPECT_NEAR (text.getHeight(), expectedPath.getBounds().getHeight(), 1e-3f);
        EXPECT_NEAR (text.getWidth(), expectedPath.getBounds().getWidth(), 1e-3f);
    }
    {
        RecordingContext rec;
        juce::Graphics g (rec);
        kesh::drawArcPair (g, c, 0.3f, 0.0f, 1.0f);
        kesh::drawArcPair (g, c, 0.3f, -2.0f, 1.0f);
        EXPECT_TRUE (rec.ops.empty());
        kesh::drawArcPair (g, c, 0.0f, 8.0f, 1.0f);
        ASSERT_EQ (rec.ops.size(), 1u);
        // Arcs centred on up and down: nothing at the sides.
        EXPECT_TRUE (rec.ops[0].shape.contains (20.0f, 12.0f));
        EXPECT_TRUE (rec.ops[0].shape.contains (20.0f, 28.0f));
        EXPECT_FALSE (rec.ops[0].shape.contains (28.0f, 20.0f));
    }
    {
        RecordingContext rec;
        juce::Graphics g (rec);
        kesh::drawArrowHead (g, c, juce::MathConstants<float>::halfPi);
        ASSERT_EQ (rec.ops.size(), 1u);
        const auto b = rec.ops[0].bounds;
        EXPECT_NEAR (b.getRight(), 26.5f + 0.35f, 0.3f); // tip 6.5 to the right
        EXPECT_NEAR (b.getX(), 13.5f - 0.35f, 0.3f);
    }
}
