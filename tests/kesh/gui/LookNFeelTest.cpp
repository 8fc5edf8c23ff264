// The shared look: faces, standard fonts, the path helpers, ligatures, and the drawing of labels,
// text editors, slider text boxes, tooltips and call-outs.
#include "kesh/gui/LookNFeel.h"

#include "GuiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// The style stays a free string, so the tests can ask for names such as "Semi-Bold" or "Boldface"
// and see which face the look picks for them.
juce::Font font (const juce::String& family, const juce::String& style, float height = 13.0f)
{
    return juce::Font (juce::FontOptions (family, style, height));
}

/** The text drawn in black on white with the font (its face resolved through the default look). */
juce::Image render (const juce::String& text, const juce::Font& f)
{
    // The size is fixed and the background opaque white, so two renderings differ only where their
    // glyphs do and can be compared pixel by pixel.
    juce::Image image (juce::Image::ARGB, 200, 30, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);
    g.setColour (juce::Colours::black);
    g.setFont (f);
    g.drawText (text, 0, 0, 200, 30, juce::Justification::centredLeft);
    return image;
}

// Exact comparison with no tolerance, stopping at the first differing pixel. The loops run over
// the size of a only, so both images must have the same size, as those from render do.
bool sameImages (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

/** A look that is the desktop's default for the scope. */
struct DefaultLook
{
    DefaultLook()
    {
        juce::Desktop::getInstance().setDefaultLookAndFeel (&look);
        // JUCE keeps resolved typefaces in a cache. Without clearing it, a font resolved earlier
        // could keep the face that another look gave it.
        juce::Typeface::clearTypefaceCache();
    }
    ~DefaultLook()
    {
        // The destructor body runs before the member look is destroyed, so the desktop lets go of
        // the pointer while the object still exists. The cache is then cleared so that later tests
        // do not get faces resolved through this look.
        juce::Desktop::getInstance().setDefaultLookAndFeel (nullptr);
        juce::Typeface::clearTypefaceCache();
    }
    kesh::LookNFeel look;
};

// Returns the end point of each start, line and cubic element in path order: x1, y1 for the first
// two, x3, y3 for a cubic, whose control points are left out. Closing elements and quadratics add
// no point but do appear in types, so the two vectors can differ in length.
std::vector<juce::Point<float>> points (const juce::Path& path, std::vector<int>* types = nullptr)
{
    std::vector<juce::Point<float>> result;
    juce::Path::Iterator it (path);
    while (it.next())
    {
        if (types != nullptr)
            types->push_back ((int) it.elementType);
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
            result.push_back ({ it.x1, it.y1 });
        else if (it.elementType == juce::Path::Iterator::cubicTo)
            result.push_back ({ it.x3, it.y3 });
    }
    return result;
}
} // namespace

TEST (LookNFeel, TypefacesAndStandardFonts)
{
    // Has to come before any font is resolved: the getTypefacePtr checks and render go through the
    // desktop's default look, not through a look passed to them.
    DefaultLook d;
    auto& look = d.look;
    ASSERT_NE (look.getRegularTypeface(), nullptr);
    ASSERT_NE (look.getBoldTypeface(), nullptr);
    EXPECT_EQ (look.getRegularTypeface()->getName(), "DejaVu Sans");
    EXPECT_EQ (look.getBoldTypeface()->getStyle(), "Bold");
    // This is a process-wide JUCE setting. At 1.0, text that does not fit is not squeezed
    // horizontally by default.
    EXPECT_EQ (juce::Font::getDefaultMinimumHorizontalScaleFactor(), 1.0f);

    struct Case { const char* family; const char* style; int face; }; // 0 regular, 1 bold, 2 the base look's
    // The rows pin down the matching rule. Family names are case-sensitive ("vesk" falls through
    // to the base look), and so is the style. "Bold" has to stand as a word of its own: "Bold
    // Italic" and "Semi-Bold" count, "bold" and "Boldface" give the regular face.
    const Case cases[] = {
        { "<Sans-Serif>", "Bold Italic", 1 }, { "Vesk", "Bold Italic", 1 }, { "Vesk", "Bold", 1 },
        { "<Sans-Serif>", "Regular", 0 }, { "Vesk", "Italic", 0 }, { "Vesk", "bold", 0 }, { "Vesk", "Boldface", 0 },
        { "<Sans-Serif>", "Semi-Bold", 1 }, { "vesk", "Bold", 2 }, { "DejaVu Serif", "Regular", 2 },
    };
    for (const auto& c : cases)
    {
        // Faces are compared by pointer, so a second typeface object with the same name would not
        // pass. For kind 2 the check is only that neither of the look's own two faces came back,
        // because the base look's choice depends on the system.
        const auto face = look.getTypefaceForFont (font (c.family, c.style));
        if (c.face == 0)
            EXPECT_EQ (face, look.getRegularTypeface()) << c.family << " " << c.style;
        else if (c.face == 1)
            EXPECT_EQ (face, look.getBoldTypeface()) << c.family << " " << c.style;
        else
            EXPECT_TRUE (face != look.getRegularTypeface() && face != look.getBoldTypeface()) << c.family << " " << c.style;
    }

    EXPECT_EQ (kesh::getSmallFont().getHeight(), 10.0f);
    EXPECT_EQ (kesh::getNormalFont().getHeight(), 13.0f);
    EXPECT_EQ (kesh::getLargeFont().getHeight(), 15.0f);
    EXPECT_EQ (kesh::getNormalFont().getTypefaceName(), "Vesk");
    EXPECT_EQ (kesh::getNormalFont().getTypefacePtr(), look.getRegularTypeface());
    EXPECT_EQ (kesh::getLargeFont().boldened().getTypefaceStyle(), "Bold");
    EXPECT_EQ (kesh::getLargeFont().boldened().getTypefacePtr(), look.getBoldTypeface());
    // A font made from a height alone has JUCE's default sans-serif placeholder as its family, so
    // it takes the same way as the "<Sans-Serif>" rows above.
    EXPECT_EQ (juce::Font (juce::FontOptions (12.0f)).getTypefacePtr(), look.getRegularTypeface());

    // Text is really drawn with the embedded faces: the same pixels as the DejaVu files give.
    for (const auto& [file, bold] : { std::pair { "DejaVuSans.ttf", false }, std::pair { "DejaVuSans-Bold.ttf", true } })
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (juce::File (LUMIRO_DEJAVU_DIR).getChildFile (file).loadFileAsData (bytes));
        // The reference face is built straight from the file's bytes and handed to the font, so
        // the look has no part in choosing it. Its height of 15 has to equal that of getLargeFont,
        // or the pixels could not match.
        auto reference = juce::Typeface::createSystemTypefaceFor (bytes.getData(), bytes.getSize());
        const auto expected = render ("Reverb fine 1.25 s", juce::Font (juce::FontOptions (reference).withHeight (15.0f)));
        const auto drawn = render ("Reverb fine 1.25 s", bold ? kesh::getLargeFont().boldened() : kesh::getLargeFont());
        EXPECT_TRUE (sameImages (expected, drawn)) << file;
    }
}

TEST (LookNFeel, ColourTableDefaults)
{
    // This look is not made the desktop's default; the colours are read from the object itself.
    // The values are ARGB with alpha first, so 0xbfd3d3d3 is a light grey at alpha 191 of 255,
    // about 75 %.
    kesh::LookNFeel look;
    EXPECT_EQ (look.findColour (juce::TextButton::buttonColourId).getARGB(), 0xbfd3d3d3u);
    EXPECT_EQ (look.findColour (juce::PopupMenu::highlightedBackgroundColourId).getARGB(), 0xff7fbf7fu);
    EXPECT_EQ (look.findColour (juce::TextEditor::highlightColourId).getARGB(), 0xffffa500u);
    EXPECT_EQ (look.findColour (kesh::LookNFeel::callOutBackgroundColourId).getARGB(), 0xffe7e7e7u);
    EXPECT_EQ (look.findColour (kesh::LookNFeel::callOutOutlineColourId).getARGB(), 0x40000000u);
    // For an id without an entry, JUCE's findColour falls back to opaque black, which is where
    // this value comes from.
    EXPECT_EQ (look.findColour (kesh::LookNFeel::tooltipTextColourId).getARGB(), 0xff000000u); // never set
}

TEST (LookNFeel, PathHelpersAndLigatures)
{
    juce::Path square;
    // With all four corner flags off, the corner sizes 3 and 4 have no effect. The points go
    // clockwise from the top left: x from 1 to 1 + 10 = 11, y from 2 to 2 + 20 = 22.
    kesh::addRoundedRectangle (square, 1, 2, 10, 20, 3, 4, false, false, false, false);
    std::vector<int> types;
    const auto corners = points (square, &types);
    ASSERT_EQ (corners.size(), 4u);
    EXPECT_EQ (corners[0], juce::Point<float> (1, 2));
    EXPECT_EQ (corners[1], juce::Point<float> (11, 2));
    EXPECT_EQ (corners[2], juce::Point<float> (11, 22));
    EXPECT_EQ (corners[3], juce::Point<float> (1, 22));
    EXPECT_EQ (types.back(), (int) juce::Path::Iterator::closePath);

    // One curved corner: the cubic's control points 0.55191505 corner sizes along the tangents.
    juce::Path one;
    // Only the second flag is set, which is the top right corner. Its curve runs from (90, 0) to
    // (100, 20), so the first control point lies at 90 + 0.55191505 x 10 = 95.519, written below
    // as 100 - 0.44808495 x 10.
    kesh::addRoundedRectangle (one, 0, 0, 100, 50, 10, 20, false, true, false, false);
    juce::Path::Iterator it (one);
    int cubics = 0;
    while (it.next())
        if (it.elementType == juce::Path::Iterator::cubicTo)
        {
            ++cubics;
            EXPECT_NEAR (it.x1, 100 - 0.44808495f * 10, 1e-4);
            EXPECT_EQ (it.y1, 0.0f);
            EXPECT_EQ (it.x2, 100.0f);
            EXPECT_NEAR (it.y2, 0.44808495f * 20, 1e-4);
            EXPECT_EQ (juce::Point<float> (it.x3, it.y3), juce::Point<float> (100, 20));
        }
    EXPECT_EQ (cubics, 1);

    // Corner sizes beyond half a side are not clamped.
    juce::Path big;
    // The corners need 8 + 8 = 16 of a side of 10. The path starts at (0, 8), the first curve ends
    // at x = 8, and the top edge then goes to 10 - 8 = 2.
    kesh::addRoundedRectangle (big, 0, 0, 10, 10, 8, 8, true, true, true, true);
    EXPECT_EQ (points (big)[0], juce::Point<float> (0, 8));
    EXPECT_EQ (points (big)[2], juce::Point<float> (2, 0)); // the top edge runs backwards

    // An outline thicker than the rectangle: the inner ring is zero wide, the outer grows by half.
    juce::Image image (juce::Image::ARGB, 40, 40, true);
    {
        juce::Graphics g (image);
        g.setColour (juce::Colours::black);
        // Half the thickness is 5, so the outer edge spans x from 10 to 24, while the inner ring
        // would need a width of 4 - 10 and ends at zero. Row 20 is the vertical middle of the
        // rectangle, well away from the rounded corners.
        kesh::drawRoundedOutline (g, { 15.0f, 10.0f, 4.0f, 20.0f }, 1.0f, 10.0f);
    }
    EXPECT_EQ (image.getPixelAt (11, 20).getAlpha(), 255); // outer edge at 15 - 5
    EXPECT_EQ (image.getPixelAt (9, 20).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (22, 20).getAlpha(), 255); // outer edge at 19 + 5
    EXPECT_EQ (image.getPixelAt (25, 20).getAlpha(), 0);

    const juce::String fi = juce::String::charToString ((juce::juce_wchar) 0xFB01);
    const juce::String fl = juce::String::charToString ((juce::juce_wchar) 0xFB02);
    EXPECT_EQ (kesh::substituteLigatures ("fifl"), fi + fl);
    // There is no three-letter replacement: the first f stays and the remaining "fi" becomes one
    // character. Upper case and mixed case are left alone.
    EXPECT_EQ (kesh::substituteLigatures ("ffi"), "f" + fi);
    EXPECT_EQ (kesh::substituteLigatures ("Fi FL"), "Fi FL");
    EXPECT_EQ (kesh::substituteLigatures (""), "");
}

TEST (LookNFeel, TooltipsLayoutBoundsAndDrawing)
{
    DefaultLook d;
    auto& look = d.look;

    // Runs: "**" switches bold; the markers are not shown.
    {
        const auto layout = kesh::layoutTooltipText ("**Note:** restart", juce::Colours::black);
        ASSERT_EQ (layout.getNumLines(), 1);
        juce::String boldText, plainText;
        // Adds each run's glyph count and a semicolon to the string for its weight. A run split in
        // two would show up as, say, "4;1;" instead of "5;".
        for (auto* run : layout.getLine (0).runs)
        {
            const bool bold = kesh::styleNameIsBold (run->font.getTypefaceStyle());
            (bold ? boldText : plainText) << juce::String (run->glyphs.size()) << ";";
        }
        EXPECT_EQ (boldText, "5;");   // Note:
        EXPECT_EQ (plainText, "8;");  // " restart"
        const auto plain = kesh::layoutTooltipText ("Note: restart", juce::Colours::black);
        EXPECT_EQ (plain.getLine (0).runs.size(), 1);
    }
    const juce::Rectangle<int> parent (0, 0, 1000, 800);
    // Empty text leaves just the padding, 12 wide and 10 high. The offset from the mouse is 24 to
    // the right and 6 down.
    EXPECT_EQ (look.getTooltipBounds ("", { 100, 100 }, parent), juce::Rectangle<int> (124, 106, 12, 10));

    const juce::String longText = "A tooltip text that is much wider than two hundred and fifty pixels wraps at word boundaries";
    const auto layout = kesh::layoutTooltipText (longText, juce::Colours::black);
    EXPECT_GT (layout.getNumLines(), 1);
    float widest = 0;
    for (int i = 0; i < layout.getNumLines(); ++i)
        widest = juce::jmax (widest, layout.getLine (i).getLineBoundsX().getLength());
    // The width is that of the wrapped layout plus the 12 of padding, cut to a whole number, so
    // the box may be wider than the 250 that limits the text lines.
    const auto r = look.getTooltipBounds (longText, { 100, 100 }, parent);
    EXPECT_LE (widest, 250.0f);
    EXPECT_EQ (r.getWidth(), (int) (layout.getWidth() + 12.0f));

    // Quadrants: right of and below the mouse in the upper left, left of and above it in the lower right.
    const auto upperLeft = look.getTooltipBounds ("Tip", { 100, 100 }, parent);
    EXPECT_EQ (upperLeft.getX(), 124);
    EXPECT_EQ (upperLeft.getY(), 106);
    const auto lowerRight = look.getTooltipBounds ("Tip", { 900, 700 }, parent);
    EXPECT_EQ (lowerRight.getRight(), 900 - 12);
    EXPECT_EQ (lowerRight.getBottom(), 700 - 6);
    // A box larger than its parent in both directions is moved back to the parent's origin and cut
    // to its size, so it never reaches outside.
    const auto cut = look.getTooltipBounds (longText, { 5, 5 }, { 0, 0, 30, 20 });
    EXPECT_EQ (cut, juce::Rectangle<int> (0, 0, 30, 20));

    // Drawing: the fill and the outline 1/1.4 as bright.
    look.setColour (kesh::LookNFeel::tooltipBackgroundColourId, juce::Colour (0xff808080));
    look.setColour (kesh::LookNFeel::tooltipTextColourId, juce::Colours::black);
    juce::Image image (juce::Image::ARGB, 60, 30, true);
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (4.0f)); // so the 0.5 px line covers whole pixels
        // The 15 x 7 box covers 60 x 28 pixels at this scale. The text is empty so that the sample
        // in the middle, at (30, 14), hits the fill and not a glyph.
        look.drawTooltip (g, "", 15, 7);
    }
    EXPECT_EQ (image.getPixelAt (30, 1).getARGB(), 0xff5b5b5bu);
    EXPECT_EQ (image.getPixelAt (30, 14).getARGB(), 0xff808080u);
}

TEST (LookNFeel, LabelsTextEditorsSliderBoxesAndCallOuts)
{
    auto p = guitest::makeProcessor();
    // The window is built on the processor and declared after it, so it is destroyed first.
    guitest::EditorWindow e (*p, false);
    auto& look = *kesh::PluginEditor::getSharedLookAndFeel();

    struct Case { juce::Font font; float kerning; };
    // Bold text without kerning of its own gets 0.03 at height 14 but none at 22. Kerning already
    // set on the font is kept, and regular text gets none.
    const Case cases[] = {
        { font ("Vesk", "Bold", 14.0f), 0.03f },
        { font ("Vesk", "Bold", 22.0f), 0.0f },
        { font ("Vesk", "Bold", 14.0f).withExtraKerningFactor (0.1f), 0.1f },
        { font ("Vesk", "Regular", 14.0f), 0.0f },
    };
    for (const auto& c : cases)
    {
        juce::Label label;
        label.setFont (c.font);
        EXPECT_FLOAT_EQ (look.getLabelFont (label).getExtraKerningFactor(), c.kerning);
        // The kerning goes into the returned font only; the label's own font has to stay as it
        // was, or repeated drawing would work on an altered font.
        EXPECT_EQ (label.getFont().getExtraKerningFactor(), c.font.getExtraKerningFactor());
    }

    // A disabled label draws text and outline at half alpha; a low one still draws its line.
    int enabledTextAlpha = 0;
    // The enabled pass has to come first, because the disabled one is measured against the alpha
    // it stores. Antialiased small text need not reach 255, so a fixed expected value would not
    // do.
    for (const bool enabled : { true, false })
    {
        juce::Label label ("l", "fi");
        label.setColour (juce::Label::textColourId, juce::Colour (0xffff0000));
        label.setColour (juce::Label::outlineColourId, juce::Colour (0xff0000ff));
        label.setBounds (0, 0, 40, 8);
        label.setEnabled (enabled);
        juce::Image image (juce::Image::ARGB, 40, 8, true);
        {
            juce::Graphics g (image);
            look.drawLabel (g, label);
        }
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), enabled ? 255 : 128); // 255 x 0.5 = 127.5: to even
        // Takes the strongest text pixel. The text is red and the outline blue, and the scan
        // leaves out the outermost pixels, so the outline does not count.
        int maxRedAlpha = 0;
        for (int y = 1; y < 7; ++y)
            for (int x = 1; x < 39; ++x)
                if (image.getPixelAt (x, y).getRed() > 0)
                    maxRedAlpha = juce::jmax (maxRedAlpha, (int) image.getPixelAt (x, y).getAlpha());
        if (enabled)
            enabledTextAlpha = maxRedAlpha;
        else
            EXPECT_NEAR (maxRedAlpha, enabledTextAlpha * 0.5, 1.0);
        EXPECT_GT (maxRedAlpha, 0); // the text is drawn although the label is lower than the font
    }

    // A text editor shows the scheme's selection colour whatever its owner set.
    juce::TextEditor editor;
    editor.setColour (juce::TextEditor::highlightColourId, juce::Colours::red);
    e->addAndMakeVisible (editor);
    juce::Image canvas (juce::Image::ARGB, 10, 10, true);
    {
        juce::Graphics g (canvas);
        // The look writes the colours into the editor itself, so the checks read them back from
        // the component and not from the canvas. The result also differs from the 0xffffa500 that
        // a plain look has for this id.
        look.fillTextEditorBackground (g, 10, 10, editor);
    }
    EXPECT_EQ (editor.findColour (juce::TextEditor::highlightColourId).getARGB(), 0xffffa52au);
    EXPECT_EQ (editor.findColour (juce::TextEditor::focusedOutlineColourId).getARGB(), 0xffffa52au);
    e->removeChildComponent (&editor);

    juce::Slider slider;
    // JUCE hands the new label over to the caller, hence the unique_ptr.
    std::unique_ptr<juce::Label> box (look.createSliderTextBox (slider));
    EXPECT_EQ (box->getFont().getHeight(), 13.0f);

    // A call-out outlined in opaque white is drawn white at alpha 153.
    juce::Label content;
    // The box refers to the content without owning it and takes its size from it, so the content
    // is declared first and sized before the box is made.
    content.setSize (40, 20);
    juce::CallOutBox callOut (content, { 0, 0, 10, 10 }, nullptr);
    callOut.setColour (kesh::LookNFeel::callOutOutlineColourId, juce::Colours::white);
    juce::Path path;
    // Scaled by 10, the top edge lies at y = 20 and the 8 pixel stroke covers rows 16 to 23. The
    // fill starts at 20, so row 17 shows the outline alone.
    path.addRectangle (2.0f, 2.0f, 20.0f, 20.0f);
    juce::Image image (juce::Image::ARGB, 300, 300, true);
    juce::Image cached;
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (10.0f)); // the 0.8 px stroke covers whole pixels
        look.drawCallOutBoxBackground (callOut, g, path, cached);
    }
    EXPECT_EQ (image.getPixelAt (100, 100).getARGB(), 0xffe7e7e7u); // the fill
    const auto outline = image.getPixelAt (100, 17); // the outline, outside the fill
    EXPECT_EQ (outline.getAlpha(), 153);
    // Premultiplied channels are stored already scaled by 153 / 255, and converting them back can
    // lose a little to rounding. That is why the check allows a small range below 0xff.
    EXPECT_GE (juce::jmin (outline.getRed(), outline.getGreen(), outline.getBlue()), 0xfc); // white (premultiplied storage)
}
