// The label variants and the click blocker: left elision (longest fitting tail, whole
// characters, long texts), the underlay pill and its clicks, paragraph splitting and layout, and
// a blocker that keeps clicks from what lies below.
#include "kesh/gui/Labels.h"

#include "GuiTestSupport.h"
#include "RecordingContext.h"
#include "kesh/gui/LookNFeel.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
float widthOf (const juce::Font& f, const juce::String& s)
{
    return juce::GlyphArrangement::getStringWidth (f, s);
}

/** The result is ".." + a tail of the text that fits, and one more character would not. */
void expectLongestTail (const juce::Font& font, const juce::String& text, float width)
{
    // A failed ASSERT leaves just this helper, not the test that called it. Texts passed here must
    // be too wide for the width, since a text that fits comes back without dots.
    const auto shown = kesh::fitTextLeftElided (font, text, width);
    ASSERT_TRUE (shown.startsWith (".."));
    const auto tail = shown.substring (2);
    ASSERT_TRUE (text.endsWith (tail));
    // The fit rule is width of ".." + width of the tail + 0.5 <= available width. The same sum is
    // used for the longer tail below, so the two checks together pin the cut to one character.
    EXPECT_LE (widthOf (font, "..") + widthOf (font, tail) + 0.5f, width);
    // Starts one character earlier than the tail: with 47 characters and a tail of 8, it starts at
    // 38 and has 9.
    const auto longer = text.substring (text.length() - tail.length() - 1);
    EXPECT_GT (widthOf (font, "..") + widthOf (font, longer) + 0.5f, width);
}
} // namespace

TEST (Labels, LeftElisionKeepsTheLongestFittingTail)
{
    const auto font = kesh::getNormalFont();
    EXPECT_EQ (kesh::fitTextLeftElided (font, "Hall", 60.0f), "Hall");
    expectLongestTail (font, "/home/user/presets/halls/Large Concert Hall.xml", 60.0f);
    // Multi-byte characters are dropped whole.
    const auto accented = juce::String::fromUTF8 (u8"Pr\u00e9sets/\u00e9t\u00e9/R\u00e9verb\u00e9ration \u00fc\u00df\u00e9\u00e8");
    // juce::String counts characters and not bytes, so the tail comparison in the helper would
    // fail if a cut went through the middle of an accented letter.
    expectLongestTail (font, accented, 60.0f);
    EXPECT_TRUE (kesh::fitTextLeftElided (font, accented, 60.0f).toUTF8().sizeInBytes() > 0);
    // No tail fits: unchanged.
    EXPECT_EQ (kesh::fitTextLeftElided (font, "WWWW", 4.0f), "WWWW");

    // A name of 100,000 characters from a saved state (the bench measures its paint).
    juce::String huge;
    for (int i = 0; i < 10000; ++i)
        huge << "abcdefghi/";
    // Ten characters appended 10,000 times. The result must be exact here too, so a shortcut for
    // long texts may not settle for a tail that is merely short enough.
    expectLongestTail (font, huge, 200.0f);
}

TEST (Labels, LeftEllipsesLabelDrawsRightAlignedWhenShortened)
{
    // Paints the label and returns the leftmost and rightmost glyph starts. With no glyphs at all
    // the result is 1000 and 0, which fails the checks below instead of passing unnoticed.
    const auto draw = [] (const juce::String& text)
    {
        kesh::LabelLeftEllipses label ("preset", text);
        label.setSize (60, 20);
        label.setJustificationType (juce::Justification::centredLeft);
        guitest::RecordingContext rec;
        juce::Graphics g (rec);
        label.paint (g);
        const auto glyphs = rec.of (guitest::RecordingContext::glyphs);
        float right = 0.0f, left = 1000.0f;
        for (const auto& op : glyphs)
            for (const auto& p : op.glyphPositions)
            {
                right = std::max (right, p.x);
                left = std::min (left, p.x);
            }
        return std::pair { left, right };
    };
    const auto [fitLeft, fitRight] = draw ("Hall");
    EXPECT_LT (fitLeft, 3.0f); // its own (left) justification
    EXPECT_LT (fitRight, 40.0f);
    // The label is set to left justification, but a shortened text goes to the right edge so that
    // its end, the file name, stays in view.
    const auto [longLeft, longRight] = draw ("/home/user/presets/Large Concert Hall.xml");
    EXPECT_GT (longRight, 44.0f); // the last glyph starts near the right edge (text area ends at 55)
    EXPECT_GE (longLeft, 0.0f);
}

TEST (Labels, UnderlayPillAndClicks)
{
    kesh::LabelColoredUnderlay label ("env", "Volume");
    label.setSize (100, 18);
    label.setJustificationType (juce::Justification::centred);
    label.setBorderSize ({ 1, 2, 1, 2 });
    {
        guitest::RecordingContext rec;
        juce::Graphics g (rec);
        label.paint (g);
        // Alpha 77 marks the underlay colour chosen below (0x4d = 77). Before that colour is set,
        // no shape with this alpha may be painted.
        for (const auto& op : rec.of (guitest::RecordingContext::path))
            EXPECT_NE (op.colour.getAlpha(), 77);
    }
    label.underlayColour = juce::Colour (0x4d3070c0); // alpha 77
    const float w = widthOf (label.getFont(), "Volume");
    const auto area = label.getUnderlayArea();
    // The pill is 3 px wider than the text on each side, centred with it in the 100 px label, and
    // as tall as the whole label.
    EXPECT_NEAR (area.getWidth(), w + 6.0f, 1e-4f);
    EXPECT_NEAR (area.getCentreX(), 50.0f, 1e-3f);
    EXPECT_FLOAT_EQ (area.getHeight(), 18.0f);
    {
        guitest::RecordingContext rec;
        juce::Graphics g (rec);
        label.paint (g);
        const auto paths = rec.of (guitest::RecordingContext::path);
        ASSERT_FALSE (paths.empty());
        // The pill must be the first shape painted, so that the text is drawn over it.
        EXPECT_EQ (paths.front().colour, label.underlayColour);
        EXPECT_NEAR (paths.front().bounds.getWidth(), w + 6.0f, 0.01f);
    }

    int clicks = 0;
    label.onClick = [&] { ++clicks; };
    juce::Component parent;
    parent.addAndMakeVisible (label);
    const auto press = juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 5, 5 }, {}, 1.0f, 0, 0, 0, 0,
                                         &label, &label, juce::Time(), { 5, 5 }, juce::Time(), 1, false);
    // A press alone counts as a click; no release is sent.
    label.mouseDown (press);
    // A JUCE component counts as disabled when its parent is, so the second press must not reach
    // onClick although the label itself was never disabled.
    parent.setEnabled (false);
    label.mouseDown (press);
    EXPECT_EQ (clicks, 1);
}

TEST (Labels, ParagraphSplitting)
{
    using P = kesh::LabelParagraphSplit;
    const std::vector<std::string> two { "A", "B" };
    // The text is cut at each separator from left to right and empty pieces are dropped, so four
    // line breaks act like two. With three, the first two are the separator and the third stays at
    // the front of "\nB". An empty separator leaves the text whole, and an empty text gives no
    // pieces.
    EXPECT_EQ (P::splitParagraphs ("A\n\nB", "\n\n"), two);
    EXPECT_EQ (P::splitParagraphs ("A\n\n\n\nB", "\n\n"), two);
    EXPECT_EQ (P::splitParagraphs ("A\n\n\nB", "\n\n"), (std::vector<std::string> { "A", "\nB" }));
    EXPECT_EQ (P::splitParagraphs ("A\nB", "\n\n"), (std::vector<std::string> { "A\nB" }));
    EXPECT_EQ (P::splitParagraphs ("A\n\nB", ""), (std::vector<std::string> { "A\n\nB" }));
    EXPECT_TRUE (P::splitParagraphs ("", "\n\n").empty());

    P label ("info", "");
    label.setSize (200, 300);
    label.setText ("One\n\nTwo\n\nThree", juce::dontSendNotification);
    // The layout is asked for directly here; further down, setting the text with a synchronous
    // notification is enough to bring it about.
    label.layoutParagraphs();
    ASSERT_EQ (label.paragraphLabels.size(), 3u);
    EXPECT_EQ (label.getNumChildComponents(), 3);
    EXPECT_LT (label.paragraphLabels[0]->getY(), label.paragraphLabels[1]->getY());
    EXPECT_LT (label.paragraphLabels[1]->getY(), label.paragraphLabels[2]->getY());
    EXPECT_EQ (label.paragraphLabels[2]->getText(), "Three");

    // A colour set on the outer label has to reach the paragraph labels that exist already, since
    // they are the ones that draw the text.
    label.setColour (juce::Label::textColourId, juce::Colours::red);
    for (auto& p : label.paragraphLabels)
        EXPECT_EQ (p->findColour (juce::Label::textColourId), juce::Colours::red);

    // Going from three paragraphs to one must also remove the surplus labels from the children, or
    // old text would stay on screen.
    label.setText ("Only one", juce::sendNotificationSync);
    EXPECT_EQ (label.paragraphLabels.size(), 1u);
    EXPECT_EQ (label.getNumChildComponents(), 1);
}

// Paragraph labels span the width; each is as tall as the bottom of its text's glyph box plus 4,
// and the next starts int(h × gap + box height) below. With a font of height h = 15 (20) a line's
// box is h tall and starts at the border's top, or lower when the justification centres or
// bottom-aligns it in the label's height (120, border 1 above and below: 118 inside).
TEST (Labels, ParagraphLayoutOffsets)
{
    using J = juce::Justification;
    // First case: the box runs from 1 to 1 + 15 = 16, so the height is 16 + 4 = 20, and the next
    // label starts at int(15 * 0.5 + 15) = 22. With two lines the box is 30 tall, giving 35 and
    // 37. Centred, the box ends at 52.5 + 15 = 67.5, and 71.5 becomes 72. The next start is 22
    // there as well, as it depends on the box height and not on where the box lies.
    struct Case
    {
        const char* name;
        const char* text;
        J justification;
        int borderTop;
        float gap, fontHeight;
        std::vector<juce::Rectangle<int>> expected;
    } cases[] = {
        { "one line each", "One\n\nTwo", J::topLeft, 1, 0.5f, 15.0f, { { 0, 0, 200, 20 }, { 0, 22, 200, 20 } } },
        { "two lines, then one", "A\nB\n\nC", J::topLeft, 1, 0.5f, 15.0f, { { 0, 0, 200, 35 }, { 0, 37, 200, 20 } } },
        { "gap 1, border 3", "One\n\nTwo", J::topLeft, 3, 1.0f, 15.0f, { { 0, 0, 200, 22 }, { 0, 30, 200, 22 } } },
        { "font 20", "One\n\nTwo", J::topLeft, 1, 0.5f, 20.0f, { { 0, 0, 200, 25 }, { 0, 30, 200, 25 } } },
        { "centred: box at 1 + (118 - 15) / 2", "One\n\nTwo", J::centredLeft, 1, 0.5f, 15.0f,
          { { 0, 0, 200, 72 }, { 0, 22, 200, 72 } } },
        { "bottom: box at 1 + 118 - 15", "One\n\nTwo", J::bottomLeft, 1, 0.5f, 15.0f,
          { { 0, 0, 200, 123 }, { 0, 22, 200, 123 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        kesh::LabelParagraphSplit label ("info", "");
        label.setSize (200, 120);
        label.setBorderSize ({ c.borderTop, 5, 1, 5 });
        label.setJustificationType (c.justification);
        label.setFont (juce::Font (juce::FontOptions (c.fontHeight)));
        label.paragraphGap = c.gap;
        // Set last, so that the layout it causes already sees the size, border, justification,
        // font and gap.
        label.setText (c.text, juce::sendNotificationSync);
        ASSERT_EQ (label.paragraphLabels.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i)
        {
            EXPECT_EQ (label.paragraphLabels[i]->getBounds(), c.expected[i]) << i;
            EXPECT_EQ (label.paragraphLabels[i]->getJustificationType(), c.justification);
            EXPECT_EQ (label.paragraphLabels[i]->getFont().getHeight(), c.fontHeight);
        }
    }
}

TEST (Labels, BlockerSwallowsClicks)
{
    auto processor = guitest::makeProcessor();
    guitest::EditorWindow window (*processor, true);
    auto& editor = *window;
    // Counts releases as well as presses, so half a click getting through is noticed too.
    struct Below : juce::Component
    {
        void mouseDown (const juce::MouseEvent&) override { ++presses; }
        void mouseUp (const juce::MouseEvent&) override { ++presses; }
        int presses = 0;
    } below;
    kesh::GUIBlocker blocker;
    int clicks = 0;
    blocker.onClick = [&] { ++clicks; };
    editor.addAndMakeVisible (below);
    // Added after the other component and with the same bounds, so it lies on top and is the one
    // the window finds under the mouse.
    editor.addAndMakeVisible (blocker);
    below.setBounds (0, 0, 200, 200);
    blocker.setBounds (0, 0, 200, 200);
    guitest::click (blocker, { 50, 50 });
    guitest::pump (20);
    EXPECT_EQ (clicks, 1);
    EXPECT_EQ (below.presses, 0);
    editor.removeChildComponent (&blocker);
    editor.removeChildComponent (&below);
}
