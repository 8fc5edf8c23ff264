// The shared look's drawing of buttons, toggles, tabs, menus, combo boxes, scroll bars, tree
// triangles, table headers and the folder icon, recorded through a graphics context.
#include "kesh/gui/LookNFeel.h"

#include "GuiTestSupport.h"
#include "RecordingContext.h"

#include <gtest/gtest.h>

namespace
{
using guitest::RecordingContext;

// Declared ahead of its definition because glyphIdsOf, just below, calls it.
std::vector<juce::uint16> allGlyphs (const RecordingContext& rec);

/** The glyphs of the text in the font, as a context receives them. */
std::vector<juce::uint16> glyphIdsOf (const juce::Font& font, const juce::String& text)
{
    // Expected text is drawn through the same kind of context as the code under test, so ligatures
    // and font fallback affect both sides alike. The position (0, 20) does not matter, as only the
    // ids are kept.
    RecordingContext rec;
    juce::Graphics g (rec);
    g.setFont (font);
    g.drawSingleLineText (text, 0, 20);
    return allGlyphs (rec);
}

std::vector<juce::uint16> allGlyphs (const RecordingContext& rec)
{
    std::vector<juce::uint16> ids;
    // Ids are joined in drawing order, so a comparison does not depend on how many glyph
    // operations the text was split into.
    for (const auto& op : rec.of (RecordingContext::glyphs))
        ids.insert (ids.end(), op.glyphIds.begin(), op.glyphIds.end());
    return ids;
}

/** An editor (not on the desktop) whose scheme gives the components their colours. */
struct Fixture
{
    Fixture() : processor (guitest::makeProcessor()), window (*processor, false) {}
    // The look is shared rather than owned by the fixture, so a colour set on it outlives the test
    // unless it is put back.
    kesh::LookNFeel& look() { return *kesh::PluginEditor::getSharedLookAndFeel(); }
    juce::Colour scheme (const char* id) { return window->getColour (id); }
    template <typename C>
    C& add (C& c, juce::Rectangle<int> bounds)
    {
        // The window does not own the component. Tests declare it after the fixture, so it is
        // destroyed first and detaches itself from the window.
        window->addAndMakeVisible (c);
        c.setBounds (bounds);
        return c;
    }
    // Must stay declared before the window, which is built from *processor: members are
    // constructed in this order and destroyed in reverse, so the processor outlives the editor.
    std::unique_ptr<LumiroAudioProcessor> processor;
    guitest::EditorWindow window;
};
} // namespace

TEST (LookWidgets, ButtonBackgroundsInsetsCornersAndColours)
{
    Fixture f;
    juce::TextButton b ("b");
    f.add (b, { 0, 0, 80, 24 });
    const juce::Colour off (0xff123456);

    // One drawing state with the expected fill area, and for three corners whether the fill
    // reaches right into them. The bottom right corner is not checked.
    struct Case { int edges; bool highlighted, down; juce::Rectangle<float> bounds; bool squareTopLeft, squareTopRight, squareBottomLeft; };
    // The button is 80 x 24. The inset is 1 when idle, 0.5 when highlighted and 1.5 when down, so
    // down gives 80 - 3 = 77 by 24 - 3 = 21. A connection at the left or right cuts both
    // horizontal insets to 0.5; one at the top alone does so for the vertical ones. With top and
    // right joined only the horizontal insets shrink, so the last row keeps 1.5 vertically.
    const Case cases[] = {
        { 0, false, false, { 1.0f, 1.0f, 78.0f, 22.0f }, false, false, false },
        { 0, true, false, { 0.5f, 0.5f, 79.0f, 23.0f }, false, false, false },
        { 0, true, true, { 1.5f, 1.5f, 77.0f, 21.0f }, false, false, false },
        { juce::Button::ConnectedOnLeft, false, false, { 0.5f, 1.0f, 79.0f, 22.0f }, true, false, true },
        { juce::Button::ConnectedOnTop, false, false, { 1.0f, 0.5f, 78.0f, 23.0f }, true, true, false },
        { juce::Button::ConnectedOnTop | juce::Button::ConnectedOnRight, false, true, { 0.5f, 1.5f, 79.0f, 21.0f }, true, true, false },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << k.edges << " " << k.highlighted << k.down);
        b.setConnectedEdges (k.edges);
        RecordingContext rec;
        juce::Graphics g (rec);
        // The mouse state is passed in as arguments, so no real mouse events are needed; only the
        // connected edges come from the button itself.
        f.look().drawButtonBackground (g, b, off, k.highlighted, k.down);
        ASSERT_EQ (rec.ops.size(), 1u);
        const auto& op = rec.ops[0];
        EXPECT_EQ (op.bounds, k.bounds);
        const auto r = k.bounds;
        // A point 0.1 px inside the corner of the bounds lies outside a rounded corner's curve, so
        // the path contains it only when that corner is square.
        EXPECT_EQ (op.shape.contains (r.getX() + 0.1f, r.getY() + 0.1f), k.squareTopLeft);
        EXPECT_EQ (op.shape.contains (r.getRight() - 0.1f, r.getY() + 0.1f), k.squareTopRight);
        EXPECT_EQ (op.shape.contains (r.getX() + 0.1f, r.getBottom() - 0.1f), k.squareBottomLeft);
        EXPECT_EQ (op.colour, k.down ? f.scheme ("selectionmain") : off);
    }

    // Toggled on: the button's own on colour when set, "selectiondisabled" when disabled.
    b.setConnectedEdges (0);
    b.setToggleState (true, juce::dontSendNotification);
    // Draws neither highlighted nor down, so a change of colour can only come from the button's
    // toggle state, own colours or enablement. Uses at(), which throws if nothing was drawn,
    // because ASSERT macros cannot return from a lambda that yields a value.
    const auto fillOf = [&] {
        RecordingContext rec;
        juce::Graphics g (rec);
        f.look().drawButtonBackground (g, b, off, false, false);
        return rec.ops.at (0).colour;
    };
    EXPECT_EQ (fillOf(), f.scheme ("selectionmain"));
    b.setColour (juce::TextButton::buttonOnColourId, juce::Colours::orange);
    EXPECT_EQ (fillOf(), juce::Colours::orange);
    // The orange on colour is still set here, so this also shows that being disabled wins over the
    // button's own colour.
    b.setEnabled (false);
    EXPECT_EQ (fillOf(), f.scheme ("selectiondisabled"));
}

TEST (LookWidgets, ButtonFontsTextAndToggle)
{
    Fixture f;
    juce::TextButton b ("Profile");
    f.add (b, { 0, 0, 120, 20 });
    // The three rows fit a height of h - 2 with a ceiling of 13: 12 gives 10, 10 gives 8, and 20
    // stops at 13.
    for (const auto& [h, expected] : { std::pair { 20, 13.0f }, std::pair { 12, 10.0f }, std::pair { 10, 8.0f } })
        EXPECT_EQ (f.look().getTextButtonFont (b, h).getHeight(), expected) << h;
    // The fitted width is the text's width in the button font plus 8 px, cut down to a whole
    // number by the cast.
    EXPECT_EQ (f.look().getTextButtonWidthToFitText (b, 20),
               (int) (juce::GlyphArrangement::getStringWidth (f.look().getTextButtonFont (b, 20), "Profile") + 8.0f));
    {
        RecordingContext rec;
        juce::Graphics g (rec);
        f.look().drawButtonText (g, b, false, false);
        // The three escaped bytes are the UTF-8 form of the single "fi" ligature character. The
        // drawing swaps it in for the two letters, while the button's stored text must stay as it
        // was.
        EXPECT_EQ (allGlyphs (rec), glyphIdsOf (f.look().getTextButtonFont (b, 20), juce::String::fromUTF8 ("Pro\xef\xac\x81le")));
        EXPECT_EQ (b.getButtonText(), "Profile");
    }

    juce::ToggleButton t ("Snap");
    f.add (t, { 0, 30, 120, 20 });
    for (const bool on : { false, true })
    {
        SCOPED_TRACE (on);
        t.setToggleState (on, juce::dontSendNotification);
        RecordingContext rec;
        juce::Graphics g (rec);
        f.look().drawToggleButton (g, t, false, false);
        const auto paths = rec.of (RecordingContext::path);
        ASSERT_EQ (paths.size(), on ? 2u : 1u); // the cross only when on
        // The box's middle is at x = 5.2375 + 14.025 / 2 = 12.25. Taken as a square, it is centred
        // on y = 2.9875 + 7.0125 = 10, half the button's height of 20.
        EXPECT_NEAR (paths[0].bounds.getX(), 5.2375f, 1e-4f);
        EXPECT_NEAR (paths[0].bounds.getY(), 2.9875f, 1e-4f);
        EXPECT_NEAR (paths[0].bounds.getWidth(), 14.025f, 1e-4f);
        EXPECT_EQ (paths[0].colour, on ? f.scheme ("selectionmain") : t.findColour (juce::TextButton::buttonColourId));
        if (on)
            EXPECT_EQ (paths[1].colour, f.scheme ("buttoncontent"));
        const auto text = rec.of (RecordingContext::glyphs);
        ASSERT_EQ (text.size(), 1u);
        // Glyph positions are recorded before the transform, so it is applied here to get the real
        // x. Text starting at 22 clears the box, which ends at 5.2375 + 14.025 = 19.26.
        EXPECT_NEAR (text[0].glyphPositions.at (0).transformedBy (text[0].transform).x, 22.0f, 1e-3f);
        EXPECT_EQ (text[0].fontHeight, 15.0f);
    }
}

TEST (LookWidgets, TabsWidthsRotationAndTextColour)
{
    Fixture f;
    for (const auto orientation : { juce::TabbedButtonBar::TabsAtTop, juce::TabbedButtonBar::TabsAtLeft, juce::TabbedButtonBar::TabsAtRight })
    {
        SCOPED_TRACE ((int) orientation);
        juce::TabbedButtonBar bar (orientation);
        const bool vertical = orientation != juce::TabbedButtonBar::TabsAtTop;
        f.add (bar, vertical ? juce::Rectangle<int> (0, 0, 30, 300) : juce::Rectangle<int> (0, 0, 300, 30));
        bar.addTab ("a", juce::Colours::transparentBlack, -1);
        bar.addTab ("Reverb", juce::Colours::transparentBlack, -1);
        bar.addTab (juce::String::repeatedString ("x", 100), juce::Colours::transparentBlack, -1);
        // Makes tab 1 the front tab, so tab 0 is drawn as an idle one and both looks can be
        // checked on the same bar.
        bar.setCurrentTabIndex (1);
        auto& shortTab = *bar.getTabButton (0);
        // The one-letter name is raised to the lower limit of 60 and the name of 100 letters is
        // held at the upper limit of 240, whatever the orientation.
        EXPECT_EQ (f.look().getTabButtonBestWidth (shortTab, 30), 60);
        EXPECT_EQ (f.look().getTabButtonBestWidth (*bar.getTabButton (2), 30), 240);

        RecordingContext rec;
        juce::Graphics g (rec);
        f.look().drawTabButton (shortTab, g, false, false);
        const auto rects = rec.of (RecordingContext::rect);
        ASSERT_EQ (rects.size(), 1u);
        EXPECT_EQ (rects[0].colour, f.scheme ("backgroundmiddle"));
        const auto text = rec.of (RecordingContext::glyphs);
        ASSERT_EQ (text.size(), 1u);
        EXPECT_EQ (text[0].colour, juce::Colour (0xccffffff)); // the contrast of transparent black, idle
        // A rotation by an angle puts -sin in mat01 and sin in mat10, so a quarter turn shows as
        // +1 and -1, with the signs telling its direction.
        const auto& t = text[0].transform;
        if (orientation == juce::TabbedButtonBar::TabsAtLeft)
        {
            EXPECT_NEAR (t.mat01, 1.0f, 1e-5f); // rotated by -pi/2: reads upwards
            EXPECT_NEAR (t.mat10, -1.0f, 1e-5f);
        }
        else if (orientation == juce::TabbedButtonBar::TabsAtRight)
        {
            EXPECT_NEAR (t.mat01, -1.0f, 1e-5f);
            EXPECT_NEAR (t.mat10, 1.0f, 1e-5f);
        }
        else
            EXPECT_NEAR (t.mat00, 1.0f, 1e-5f);

        // The front tab: "backgroundtop", full area; a bar text colour wins.
        bar.setColour (juce::TabbedButtonBar::frontTextColourId, juce::Colours::red);
        RecordingContext front;
        juce::Graphics g2 (front);
        f.look().drawTabButton (*bar.getTabButton (1), g2, false, false);
        EXPECT_EQ (front.of (RecordingContext::rect).at (0).colour, f.scheme ("backgroundtop"));
        EXPECT_EQ (front.of (RecordingContext::glyphs).at (0).colour, juce::Colours::red);
    }
}

TEST (LookWidgets, MenusAndComboBoxes)
{
    Fixture f;
    auto& look = f.look();
    EXPECT_EQ (look.getPopupMenuBorderSize(), 0);
    {
        juce::Component target;
        RecordingContext with, without;
        juce::Graphics g1 (with), g2 (without);
        // With a target component a second operation outlines the menu. Half of a stroke falls
        // outside its path, so a 0.42 line inset by 0.21 has its outer edge exactly at 0.
        look.drawPopupMenuBackgroundWithOptions (g1, 100, 50, juce::PopupMenu::Options().withTargetComponent (&target));
        look.drawPopupMenuBackgroundWithOptions (g2, 100, 50, juce::PopupMenu::Options());
        ASSERT_EQ (with.ops.size(), 2u);
        EXPECT_EQ (with.ops[1].colour, juce::Colour (0x99000000));
        EXPECT_NEAR (with.ops[1].bounds.getX(), 0.0f, 1e-4f); // 0.21 - 0.42 / 2
        ASSERT_EQ (without.ops.size(), 1u);
        EXPECT_EQ (without.ops[0].kind, RecordingContext::rect);
    }

    // Kept so that the shared look can be restored once the item checks are done. White in between
    // makes the expected alpha values easy to read.
    const auto textColour = look.findColour (juce::PopupMenu::textColourId);
    look.setColour (juce::PopupMenu::textColourId, juce::Colours::white);
    {
        RecordingContext rec;
        juce::Graphics g (rec);
        // The first flag marks a separator: a single operation in the text colour at about 30 %
        // alpha, 0x4c being 76 of 255.
        look.drawPopupMenuItem (g, { 0, 0, 100, 10 }, true, true, false, false, false, {}, {}, nullptr, nullptr);
        ASSERT_EQ (rec.ops.size(), 1u);
        EXPECT_EQ (rec.ops[0].colour, juce::Colour (0x4cffffff));
    }
    {
        RecordingContext rec;
        juce::Graphics g (rec);
        // Highlighted but inactive: the text comes first, at half alpha (128 of 255), with no
        // background before it.
        look.drawPopupMenuItem (g, { 0, 0, 100, 20 }, false, false, true, false, false, "Load", {}, nullptr, nullptr);
        ASSERT_FALSE (rec.ops.empty());
        EXPECT_EQ (rec.ops[0].kind, RecordingContext::glyphs); // no highlight for an inactive item
        EXPECT_EQ (rec.ops[0].colour.getAlpha(), 128);
        EXPECT_EQ (rec.ops[0].fontHeight, 15.0f);
    }
    {
        RecordingContext rec;
        juce::Graphics g (rec);
        // The font height is the row height divided by 1.3, here 18 / 1.3 = 13.846. The 20 px row
        // above would give 15.38 and is held at 15. The two texts are the name and the shortcut.
        look.drawPopupMenuItem (g, { 0, 0, 100, 18 }, false, true, true, true, true, "Load", "Ctrl+L", nullptr, nullptr);
        ASSERT_GE (rec.ops.size(), 4u);
        EXPECT_EQ (rec.ops[0].colour, look.findColour (juce::PopupMenu::highlightedBackgroundColourId));
        const auto text = rec.of (RecordingContext::glyphs);
        ASSERT_EQ (text.size(), 2u);
        EXPECT_NEAR (text[0].fontHeight, 13.846f, 1e-3f);
        EXPECT_EQ (text[0].colour, look.findColour (juce::PopupMenu::highlightedTextColourId));
    }
    look.setColour (juce::PopupMenu::textColourId, textColour);
    {
        RecordingContext rec;
        juce::Graphics g (rec);
        look.drawPopupMenuSectionHeader (g, { 0, 0, 200, 24 }, "Presets");
        auto font = kesh::getNormalFont();
        font.setExtraKerningFactor (0.03f);
        // The header is given "Presets" but must draw the glyphs of the capitals.
        EXPECT_EQ (allGlyphs (rec), glyphIdsOf (font, "PRESETS"));
    }

    int w = 0, h = 0;
    look.getIdealPopupMenuItemSize ("Presets", false, -1, w, h);
    EXPECT_EQ (h, 17);
    const auto textWidth = (int) std::ceil (juce::GlyphArrangement::getStringWidth (look.getPopupMenuFont(), "Hall"));
    // The width is the text plus twice the row height: 2 * 24 = 48 here, and 2 * 20 = 40 below,
    // where a standard height of 0 falls back to 20. A separator takes half the standard height,
    // 24 / 2 = 12.
    look.getIdealPopupMenuItemSize ("Hall", false, 24, w, h);
    EXPECT_EQ (h, 24);
    EXPECT_EQ (w, textWidth + 48);
    look.getIdealPopupMenuItemSize ("Hall", false, 0, w, h);
    EXPECT_EQ (h, 20);
    EXPECT_EQ (w, textWidth + 40);
    look.getIdealPopupMenuItemSize ({}, true, 24, w, h);
    EXPECT_EQ (h, 12);

    juce::ComboBox box;
    f.add (box, { 0, 0, 120, 24 });
    box.setColour (juce::ComboBox::arrowColourId, juce::Colours::black);
    for (const bool enabled : { true, false })
    {
        box.setEnabled (enabled);
        RecordingContext rec;
        juce::Graphics g (rec);
        // The button area is the right-hand 24 px, from 96 to 120. The arrows take its middle
        // half, from 102 to 114, and start at a fifth of the height, 24 * 0.2 = 4.8. Disabled,
        // they fade to about 30 % alpha, 76 of 255.
        look.drawComboBox (g, 120, 24, false, 96, 0, 24, 24, box);
        const auto paths = rec.of (RecordingContext::path);
        ASSERT_EQ (paths.size(), 2u);
        EXPECT_EQ (paths[1].colour.getAlpha(), enabled ? 255 : 76);
        const auto arrows = paths[1].bounds.transformedBy (paths[1].transform);
        EXPECT_NEAR (arrows.getX(), 102.0f, 0.01f);
        EXPECT_NEAR (arrows.getWidth(), 12.0f, 0.01f);
        EXPECT_NEAR (arrows.getY(), 4.8f, 0.01f);
    }
    juce::Label label;
    look.positionComboBoxText (box, label);
    // The text area ends at x = 100, just before the arrows, which begin at 102.
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (1, 0, 99, 24));
    EXPECT_EQ (label.getFont().getHeight(), 15.0f);
    // The look hands over a new label that the caller must delete, hence the unique_ptr.
    std::unique_ptr<juce::Label> boxLabel (look.createComboBoxTextBox (box));
    EXPECT_EQ (boxLabel->getBorderSize(), juce::BorderSize<int> (2, 2, 2, 0));
    EXPECT_EQ (boxLabel->findColour (juce::ComboBox::arrowColourId), juce::Colours::black);
}

TEST (LookWidgets, ScrollBarsTrianglesHeadersAndFolder)
{
    Fixture f;
    auto& look = f.look();
    juce::ScrollBar bar (true);
    f.add (bar, { 0, 0, 16, 200 });
    // Draws a thumb starting at 30 along the track and returns what was recorded. The direction is
    // an argument of the call, so one vertical bar serves both directions.
    const auto thumb = [&] (bool vertical, int x, int size, bool over) {
        RecordingContext rec;
        juce::Graphics g (rec);
        look.drawScrollbar (g, bar, x, 0, vertical ? 16 : 200, vertical ? 200 : 16, vertical, 30, size, over, false);
        return rec.ops;
    };
    auto ops = thumb (true, 10, 100, false);
    ASSERT_EQ (ops.size(), 1u);
    // The thumb is inset by 4 on each side: x = 10 + 4, y = 30 + 4, width 16 - 8 and length 100 -
    // 8. The horizontal case below swaps the axes.
    EXPECT_EQ (ops[0].bounds, juce::Rectangle<float> (14.0f, 34.0f, 8.0f, 92.0f));
    EXPECT_EQ (ops[0].colour, f.scheme ("scrollbarinternal"));
    EXPECT_FALSE (ops[0].shape.contains (14.1f, 34.1f)); // fully rounded ends
    ops = thumb (false, 0, 100, false);
    ASSERT_EQ (ops.size(), 1u);
    EXPECT_EQ (ops[0].bounds, juce::Rectangle<float> (34.0f, 4.0f, 92.0f, 8.0f));
    // A thumb of size 0 draws nothing at all, rather than a shape with a negative size after the
    // insets.
    EXPECT_TRUE (thumb (true, 0, 0, false).empty());
    // Hovering multiplies the alpha by 1.5: 128 becomes 192, while 200 would become 300 and stops
    // at 255.
    for (const auto& [alpha, hovered] : { std::pair { 128, 192 }, std::pair { 200, 255 } })
    {
        bar.setColour (juce::ScrollBar::thumbColourId, juce::Colours::blue.withAlpha ((juce::uint8) alpha));
        EXPECT_EQ (thumb (true, 0, 100, false).at (0).colour.getAlpha(), alpha);
        EXPECT_EQ (thumb (true, 0, 100, true).at (0).colour.getAlpha(), hovered);
    }

    struct TriangleCase { juce::Colour background; bool over; juce::Colour expected; };
    // The triangle contrasts with its background: black at 40 % on white, white at 60 % on black.
    // Hovering adds 20 points, giving 60 % (0x99) and 80 % (0xcc).
    for (const auto& k : { TriangleCase { juce::Colours::white, false, juce::Colour (0x66000000) },
                           TriangleCase { juce::Colours::white, true, juce::Colour (0x99000000) },
                           TriangleCase { juce::Colours::black, false, juce::Colour (0x99ffffff) },
                           TriangleCase { juce::Colours::black, true, juce::Colour (0xccffffff) } })
    {
        RecordingContext rec;
        juce::Graphics g (rec);
        look.drawTreeviewPlusMinusBox (g, { 0.0f, 0.0f, 20.0f, 20.0f }, k.background, true, k.over);
        ASSERT_EQ (rec.ops.size(), 1u);
        EXPECT_EQ (rec.ops[0].colour, k.expected);
        const auto b = rec.ops[0].bounds;
        // The triangle is half the 20 px box high and sits 1 px right of its centre, at 11 instead
        // of 10.
        EXPECT_NEAR (b.getHeight(), 10.0f, 1e-4f);
        EXPECT_NEAR (b.getCentreX(), 11.0f, 1e-4f);
    }

    juce::TableHeaderComponent header;
    f.add (header, { 0, 0, 200, 20 });
    {
        RecordingContext rec;
        juce::Graphics g (rec);
        look.drawTableHeaderBackground (g, header);
        // Both calls draw into one context, so operation 0 is the background and 1 the column's
        // text. The column is passed as hovered and pressed, yet exactly two operations means no
        // highlight is drawn for it.
        look.drawTableHeaderColumn (g, header, "Profile", 1, 100, 20, true, true, 0);
        ASSERT_EQ (rec.ops.size(), 2u);
        EXPECT_EQ (rec.ops[0].colour, f.scheme ("backgroundtop"));
        EXPECT_EQ (rec.ops[1].colour, f.scheme ("textmain"));
        EXPECT_NEAR (rec.ops[1].glyphPositions.at (0).transformedBy (rec.ops[1].transform).x, 4.0f, 1e-3f);
        const juce::Font bold (juce::FontOptions (juce::Font::getDefaultSansSerifFontName(), "Bold", 13.0f));
        EXPECT_EQ (rec.ops[1].glyphIds, glyphIdsOf (bold, juce::String::fromUTF8 ("Pro\xef\xac\x81le")));
    }

    const auto* folder = look.getDefaultFolderImage();
    ASSERT_NE (folder, nullptr);
    // Repeated calls return the same drawable, so the look keeps it and callers must not delete
    // it.
    EXPECT_EQ (folder, look.getDefaultFolderImage());
    EXPECT_EQ (folder->getDrawableBounds(), juce::Rectangle<float> (0.0f, 0.0f, 20.0f, 16.0f));
}
