/*
 * Supplies the fonts, colours and drawing routines that JUCE calls back while it lays out and
 * paints components. The constructor builds two typefaces and fills the colour table, so both are
 * ready before the first callback; font requests for the default or Vesk family then reach
 * getTypefaceForFont, which picks a face by style name. Measuring and painting share helpers:
 * getTooltipBounds and drawTooltip both go through layoutTooltipText, so a tip is sized from the
 * same line breaks that are painted. The free functions at the end keep no state between calls.
 */
#include "kesh/gui/LookNFeel.h"

#include "kesh/core/ProductInfo.h"
#include "kesh/gui/ColorScheme.h"
#include "kesh/gui/PluginComponent.h"

#include <cmath>

namespace kesh
{
namespace
{
const char* const familyName = "Vesk";

juce::Font veskFont (float height)
{
    return juce::Font (juce::FontOptions (familyName, "Regular", height));
}

/** The typeface of a font file the product embeds; null without one. */
juce::Typeface::Ptr typefaceOf (const ProductInfo::Face& face)
{
    // Null is a normal result here: getTypefaceForFont tests for it and hands the request to the
    // base class.
    if (face.data == nullptr || face.size == 0)
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor (face.data, face.size);
}
} // namespace

juce::Font getSmallFont() { return veskFont (10.0f); }
juce::Font getNormalFont() { return veskFont (13.0f); }
juce::Font getLargeFont() { return veskFont (15.0f); }

bool styleNameIsBold (const juce::String& styleName)
{
    const juce::String word ("Bold");
    // Searches again from at + 1 because an early hit may sit inside a longer word. In "SemiBold
    // Bold" the hit at 4 follows the letter i and is refused, while the one at 9 passes.
    // "Semi-Bold" passes too, since a hyphen is neither letter nor digit.
    for (int at = styleName.indexOf (word); at >= 0; at = styleName.indexOf (at + 1, word))
    {
        const int after = at + word.length();
        const bool startsWord = at == 0 || ! juce::CharacterFunctions::isLetterOrDigit (styleName[at - 1]);
        const bool endsWord = after >= styleName.length() || ! juce::CharacterFunctions::isLetterOrDigit (styleName[after]);
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

juce::Colour withAlphaTimes (juce::Colour colour, float f) noexcept
{
    const float a = (float) colour.getAlpha() * f;
    // Clamping comes before lrint so that the value fits a long, and NaN or infinity becomes 0.
    // Alpha 77 at f 0.5 gives 38.5 and so 38; alpha 200 at f 1.5 gives 300, capped at 255.
    const long rounded = std::isfinite (a) ? std::lrint (juce::jlimit (0.0f, 255.0f, a)) : 0;
    return colour.withAlpha ((juce::uint8) juce::jlimit (0L, 255L, rounded));
}

//==================================================================================================
LookNFeel::LookNFeel()
{
    const auto& product = getProductInfo();
    regularTypeface = typefaceOf (product.regularFace);
    boldTypeface = typefaceOf (product.boldFace);

    setColour (juce::TextButton::buttonColourId, juce::Colour (0xbfd3d3d3));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff008000).interpolatedWith (juce::Colours::white, 0.5f));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xff000000));
    setColour (juce::TextEditor::highlightColourId, juce::Colour (0xffffa500));
    setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xffffa500));
    setColour (callOutBackgroundColourId, juce::Colour (0xffe7e7e7));
    setColour (callOutOutlineColourId, juce::Colour (0x40000000));

    setUsingNativeAlertWindows (true);
    // Fitted text is wrapped or shortened rather than squeezed sideways, in every window.
    juce::Font::setDefaultMinimumHorizontalScaleFactor (1.0f);
}

LookNFeel::~LookNFeel()
{
    // The look owns the folder drawable, so a pointer obtained from getDefaultFolderImage is dead
    // from here on.
    folderImage.reset();
    regularTypeface = nullptr;
    boldTypeface = nullptr;
}

juce::Typeface::Ptr LookNFeel::getTypefaceForFont (const juce::Font& font)
{
    const auto name = font.getTypefaceName();
    // Fonts made without a family carry JUCE's default sans-serif placeholder name, so they match
    // here just like fonts that name Vesk. Other families go straight to the base class.
    if (name == juce::Font::getDefaultSansSerifFontName() || name == familyName)
    {
        // Italic and other styles have no face of their own: whatever is not bold gets the regular
        // one.
        auto chosen = styleNameIsBold (font.getTypefaceStyle()) ? boldTypeface : regularTypeface;
        if (chosen != nullptr)
            return chosen;
    }
    return juce::LookAndFeel_V3::getTypefaceForFont (font);
}

//==================================================================================================
juce::Font LookNFeel::getLabelFont (juce::Label& label)
{
    auto font = label.getFont();
    // Small bold text is spaced out a little, by 3% of the font height. The test for zero kerning
    // leaves a spacing chosen by the label itself untouched, and the change is made to a copy, not
    // to the label's font.
    if (styleNameIsBold (font.getTypefaceStyle()) && font.getHeight() < 22.0f && font.getExtraKerningFactor() == 0.0f)
        font.setExtraKerningFactor (0.03f);
    return font;
}

void LookNFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    if (! label.isBeingEdited())
    {
        const float alpha = label.isEnabled() ? 1.0f : 0.5f;
        const auto font = getLabelFont (label);
        g.setColour (withAlphaTimes (label.findColour (juce::Label::textColourId), alpha));
        g.setFont (font);
        const auto textArea = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
        // The line limit is the number of whole font heights that fit: an area 40 high with a 15
        // high font allows 2 lines. An area lower than the font still gets one line.
        g.drawFittedText (substituteLigatures (label.getText()), textArea, label.getJustificationType(),
                          juce::jmax (1, (int) ((float) textArea.getHeight() / font.getHeight())),
                          label.getMinimumHorizontalScale());
        g.setColour (withAlphaTimes (label.findColour (juce::Label::outlineColourId), alpha));
    }
    else if (label.isEnabled())
    {
        g.setColour (label.findColour (juce::Label::outlineColourId));
    }
    g.drawRect (label.getLocalBounds());
}

void LookNFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    const auto selection = getComponentColour (&editor, ColorSchemeIds::selectionmain.toString());
    // Brings the outline and highlight colours in line with the current scheme at paint time, so a
    // scheme change shows at the next repaint. A colour that matches merely through the look's
    // fallback counts as missing and is set on the editor itself; once both are set and equal,
    // painting changes nothing.
    for (const int id : { (int) juce::TextEditor::focusedOutlineColourId, (int) juce::TextEditor::highlightColourId })
        if (! editor.isColourSpecified (id) || editor.findColour (id) != selection)
            editor.setColour (id, selection);
    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
    g.fillRect (0, 0, width, height);
}

juce::Label* LookNFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V3::createSliderTextBox (slider);
    const juce::Font font (juce::FontOptions (13.0f));
    if (label->getFont() != font)
        label->setFont (font);
    return label;
}

juce::Rectangle<int> LookNFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                  juce::Rectangle<int> parentArea)
{
    // Black is arbitrary, since the colour has no effect on the measured size.
    const auto layout = layoutTooltipText (tipText, juce::Colours::black);
    const int w = (int) (layout.getWidth() + 12.0f);
    const int h = (int) (layout.getHeight() + 10.0f);
    // The tip goes to the side of the pointer that has more room. For a tip 112 wide in a parent
    // spanning 0 to 1000, a pointer at x = 900 gives 900 - 112 - 12 = 776, and one at 100 gives
    // 124.
    const int x = screenPos.x > parentArea.getX() + parentArea.getWidth() / 2 ? screenPos.x - w - 12 : screenPos.x + 24;
    const int y = screenPos.y > parentArea.getY() + parentArea.getHeight() / 2 ? screenPos.y - h - 6 : screenPos.y + 6;
    const int cw = juce::jmin (w, parentArea.getWidth());
    const int ch = juce::jmin (h, parentArea.getHeight());
    // The inner jmax keeps the upper limit from falling below the lower one: a tip larger than the
    // parent is pinned to its left or top edge and cut to its size.
    return { juce::jlimit (parentArea.getX(), parentArea.getX() + juce::jmax (parentArea.getWidth() - w, 0), x),
             juce::jlimit (parentArea.getY(), parentArea.getY() + juce::jmax (parentArea.getHeight() - h, 0), y),
             cw, ch };
}

void LookNFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const juce::Rectangle<float> r (0.5f, 0.5f, (float) juce::jmax (width - 1, 0), (float) juce::jmax (height - 1, 0));
    const auto background = findColour (tooltipBackgroundColourId);
    g.setColour (background);
    g.fillRoundedRectangle (r, 4.0f);
    // Scales a channel by about 5/7 and truncates, so 200 becomes 142.
    const auto darker = [] (juce::uint8 c) { return (juce::uint8) (int) ((float) c * 0.7142857f); };
    g.setColour (juce::Colour (darker (background.getRed()), darker (background.getGreen()), darker (background.getBlue()),
                               background.getAlpha()));
    g.drawRoundedRectangle (r, 4.0f, 0.5f);
    // Capped at the available width so the text box cannot become negative. A layout 100 wide gets
    // a window of 112, r is then 111 wide, and the text box keeps 105.
    const float inset = juce::jmin (r.getWidth(), 6.0f);
    layoutTooltipText (text, findColour (tooltipTextColourId))
        .draw (g, { 0.5f + inset, 0.5f, r.getWidth() - inset, r.getHeight() });
}

void LookNFeel::drawCallOutBoxBackground (juce::CallOutBox& box, juce::Graphics& g, const juce::Path& path, juce::Image&)
{
    g.setColour (box.findColour (callOutBackgroundColourId));
    g.fillPath (path);
    // The outline is drawn at 60% opacity (153 of 255) whatever alpha the colour id holds.
    g.setColour (box.findColour (callOutOutlineColourId).withAlpha ((juce::uint8) 153));
    g.strokePath (path, juce::PathStrokeType (0.8f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

//==================================================================================================
void addRoundedRectangle (juce::Path& path, float x, float y, float width, float height, float cx, float cy,
                          bool curveTopLeft, bool curveTopRight, bool curveBottomLeft, bool curveBottomRight)
{
    constexpr float k = 0.44808495f; // 1 - 0.55191505, the cubic quarter-circle constant
    // kx and ky are the distances of the control points from the corner: a corner size of 4 puts
    // them about 1.79 away from it.
    const float x2 = x + width, y2 = y + height, kx = k * cx, ky = k * cy;

    if (curveTopLeft)
    {
        path.startNewSubPath (x, y + cy);
        path.cubicTo (x, y + ky, x + kx, y, x + cx, y);
    }
    else
        path.startNewSubPath (x, y);

    if (curveTopRight)
    {
        path.lineTo (x2 - cx, y);
        path.cubicTo (x2 - kx, y, x2, y + ky, x2, y + cy);
    }
    else
        path.lineTo (x2, y);

    // The outline runs clockwise, so bottom right comes before bottom left, the reverse of the
    // parameter order.
    if (curveBottomRight)
    {
        path.lineTo (x2, y2 - cy);
        path.cubicTo (x2, y2 - ky, x2 - kx, y2, x2 - cx, y2);
    }
    else
        path.lineTo (x2, y2);

    if (curveBottomLeft)
    {
        path.lineTo (x + cx, y2);
        path.cubicTo (x + kx, y2, x, y2 - ky, x, y2 - cy);
    }
    else
        path.lineTo (x, y2);

    path.closeSubPath(); // does nothing on an empty path or one that already ends closed
}

void drawRoundedOutline (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize, float lineThickness)
{
    const float h = lineThickness / 2.0f;
    juce::Path ring;
    addRoundedRectangle (ring, area.getX() - h, area.getY() - h, juce::jmax (area.getWidth() + lineThickness, 0.0f),
                         juce::jmax (area.getHeight() + lineThickness, 0.0f), cornerSize + h, cornerSize + h,
                         true, true, true, true);
    addRoundedRectangle (ring, area.getX() + h, area.getY() + h, juce::jmax (area.getWidth() - lineThickness, 0.0f),
                         juce::jmax (area.getHeight() - lineThickness, 0.0f), cornerSize - h, cornerSize - h,
                         true, true, true, true);
    // Both rectangles run in the same direction, so non-zero winding would fill the middle as
    // well; the even-odd rule leaves it open. With thickness 2 the outer edge lies 1 outside the
    // area and the inner edge 1 inside.
    ring.setUsingNonZeroWinding (false);
    g.fillPath (ring);
}

juce::String substituteLigatures (const juce::String& text)
{
    // "ffi" becomes a plain f followed by the fi ligature. Each replacement shortens the string by
    // one character, so indices into the original no longer fit the result.
    return text.replace ("fi", juce::String::charToString ((juce::juce_wchar) 0xFB01))
               .replace ("fl", juce::String::charToString ((juce::juce_wchar) 0xFB02));
}

juce::TextLayout layoutTooltipText (const juce::String& text, juce::Colour colour)
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::centredLeft);
    const juce::Font plain (juce::FontOptions (13.0f));
    const juce::Font bold (juce::FontOptions (13.0f, juce::Font::bold));
    bool isBold = false;
    // "a **b** c" yields "a " plain, "b" bold and " c" plain. A leading marker adds an empty run
    // and flips the style, an unclosed one leaves the rest bold, and an empty text skips the loop
    // and gives an empty layout.
    for (int pos = 0; pos < text.length();)
    {
        int end = text.indexOf (pos, "**");
        if (end < 0)
            end = text.length();
        s.append (text.substring (pos, end), isBold ? bold : plain, colour);
        isBold = ! isBold;
        pos = end + 2;
    }
    juce::TextLayout layout;
    // The height is large enough to act as no limit, so long texts grow downwards after wrapping
    // at 250.
    layout.createLayout (s, 250.0f, 1.0e7f);
    return layout;
}
} // namespace kesh
