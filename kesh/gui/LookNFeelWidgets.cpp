// The shared look's drawing of buttons, toggle buttons, tabs, popup menus, combo boxes, scroll
// bars, tree-view triangles, table headers and the folder icon.
#include "kesh/gui/ColorScheme.h"
#include "kesh/gui/Icons.h"
#include "kesh/gui/LookNFeel.h"
#include "kesh/gui/PluginComponent.h"

#include <cmath>

namespace kesh
{
namespace
{
// Looks the colour up for the given component rather than for the look as a whole, which is shared
// by all windows.
juce::Colour schemeColour (juce::Component& c, const juce::Identifier& id) { return getComponentColour (&c, id.toString()); }

// Names no family, so the request carries the default sans-serif name that getTypefaceForFont maps
// to the embedded faces.
juce::Font defaultFont (float height) { return juce::Font (juce::FontOptions (height)); }

juce::Font headerFont()
{
    // Used both to measure and to draw section headers, so the extra spacing is included in the
    // measured width.
    auto font = getNormalFont();
    font.setExtraKerningFactor (0.03f);
    return font;
}

/** Rounded to the nearest integer, ties to even. */
int roundHalfEven (float v) noexcept { return (int) std::nearbyint (v); }
} // namespace

//==================================================================================================
// Buttons, toggle buttons and tabs

void LookNFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                      bool highlighted, bool down)
{
    // The shape grows under the mouse and shrinks when pressed; pressed wins when both flags are
    // set. A free button 100 wide is drawn 98 wide at rest, 99 when hovered and 97 when pressed.
    const float inset = down ? 1.5f : (highlighted ? 0.5f : 1.0f);
    const bool left = button.isConnectedOnLeft(), right = button.isConnectedOnRight();
    const bool top = button.isConnectedOnTop(), bottom = button.isConnectedOnBottom();
    float ix = inset, iy = inset;
    // Along the joined direction the inset stays at 0.5 in every state, so the gap between
    // neighbours does not move with the mouse. A left or right connection takes precedence over a
    // top or bottom one.
    if (left || right)
        ix = 0.5f;
    else if (top || bottom)
        iy = 0.5f;

    juce::Path shape;
    // A corner is rounded when neither of its two sides is connected: a button joined on its right
    // gets square corners at top right and bottom right. The jmax calls keep the size from going
    // negative on tiny buttons.
    shape.addRoundedRectangle (ix, iy, juce::jmax ((float) button.getWidth() - 2.0f * ix, 0.0f),
                               juce::jmax ((float) button.getHeight() - 2.0f * iy, 0.0f), 4.0f, 4.0f,
                               ! (left || top), ! (right || top), ! (left || bottom), ! (right || bottom));

    // The colour passed in serves buttons that are neither pressed nor toggled on, disabled ones
    // included. For the others the order matters: the disabled colour beats a colour set on the
    // button, which beats the scheme's selection colour.
    if (! down && ! button.getToggleState())
        g.setColour (backgroundColour);
    else if (! button.isEnabled())
        g.setColour (schemeColour (button, ColorSchemeIds::selectiondisabled));
    else if (button.isColourSpecified (juce::TextButton::buttonOnColourId))
        g.setColour (button.findColour (juce::TextButton::buttonOnColourId));
    else
        g.setColour (schemeColour (button, ColorSchemeIds::selectionmain));
    g.fillPath (shape);
}

juce::Font LookNFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // A height of 14 gives 11.2 and so 11; from about 16 upwards the cap of 13 applies.
    return defaultFont (std::round (juce::jmin ((float) buttonHeight * 0.8f, 13.0f)));
}

int LookNFeel::getTextButtonWidthToFitText (juce::TextButton& button, int buttonHeight)
{
    // Measures with the font drawButtonText will use and adds 8 pixels of room; the sum is
    // truncated, so 40.6 + 8 gives 48.
    return (int) (juce::GlyphArrangement::getStringWidth (getTextButtonFont (button, buttonHeight), button.getButtonText()) + 8.0f);
}

void LookNFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool down)
{
    g.setFont (getTextButtonFont (button, button.getHeight()));
    // Uses the same pressed-or-toggled test as drawButtonBackground, so the text colour switches
    // together with the fill behind it.
    const auto id = down || button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId;
    g.setColour (withAlphaTimes (button.findColour (id), button.isEnabled() ? 1.0f : 0.5f));
    const auto text = substituteLigatures (button.getButtonText());
    // Text with a line break needs the fitted variant, which can set several lines; a scale of 0
    // there selects the default minimum, which the constructor sets to 1. Other text stays on one
    // line and ends in an ellipsis when too long.
    if (text.containsChar ('\n'))
        g.drawFittedText (text, 0, 0, button.getWidth(), button.getHeight(), juce::Justification::centred, 100, 0.0f);
    else
        g.drawText (text, juce::Rectangle<float> (0.0f, 0.0f, (float) button.getWidth(), (float) button.getHeight()),
                    juce::Justification::centred, true);
}

void LookNFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const bool on = button.getToggleState();
    const float h = (float) button.getHeight();
    // All measures follow from the font size. A button 20 high gives font size 15, tickWidth 16.5,
    // top 1.75 and margin m of about 1.24, hence a circle about 14 across.
    const float fontSize = juce::jmin (h * 0.8f, 15.0f);
    const float tickWidth = fontSize * 1.1f;
    const float top = (h - tickWidth) / 2.0f;
    const float m = tickWidth * 0.075f;

    g.setColour (on ? schemeColour (button, ColorSchemeIds::selectionmain) : button.findColour (juce::TextButton::buttonColourId));
    const float d = juce::jmax (tickWidth - 2.0f * m, 0.0f);
    g.fillEllipse (4.0f + m, top + m, d, d);

    // A tick colour set on the button itself wins over the scheme's content colour.
    g.setColour (button.isColourSpecified (juce::ToggleButton::tickColourId) ? button.findColour (juce::ToggleButton::tickColourId)
                                                                             : schemeColour (button, ColorSchemeIds::buttoncontent));
    if (on)
    {
        // The cross is inset from the tick square by 27.5% on each side: at tickWidth 16.5 that is
        // about 4.54, so its strokes run from about 8.54 to 11.96 + 4 horizontally. They are m
        // thick, with ends rounded by half of that.
        const float c = tickWidth * 0.275f;
        juce::Path cross;
        cross.addLineSegment ({ 4.0f + c, top + c, 4.0f + tickWidth - c, top + tickWidth - c }, m);
        cross.addLineSegment ({ 4.0f + c, top + tickWidth - c, 4.0f + tickWidth - c, top + c }, m);
        g.fillPath (cross.createPathWithRoundedCorners (m / 2.0f));
    }

    g.setColour (button.findColour (juce::ToggleButton::textColourId));
    g.setFont (g.getCurrentFont().withHeight (fontSize));
    // Must follow setColour, which would replace the opacity again. The circle is already drawn by
    // now, so just the text is dimmed.
    if (! button.isEnabled())
        g.setOpacity (0.5f);
    // Leaves a gap after the circle: tickWidth 16.5 puts the text at 22, and a button 100 wide
    // then has 76 pixels for it, with 2 kept free on the right.
    const int textLeft = (int) tickWidth + 6;
    g.drawFittedText (substituteLigatures (button.getButtonText()), textLeft, 0, button.getWidth() - textLeft - 2,
                      button.getHeight(), juce::Justification::centredLeft, 10, 0.0f);
}

int LookNFeel::getTabButtonBestWidth (juce::TabBarButton& button, int tabDepth)
{
    // The same size factor and trimming as in createTabTextLayout, so the width is measured on the
    // text that is drawn.
    const auto font = defaultFont ((float) tabDepth * 0.55f);
    int w = (int) std::ceil (juce::GlyphArrangement::getStringWidth (font, button.getButtonText().trim()))
          + 2 * getTabButtonOverlap (tabDepth) + 12;
    // What counts is the extra component's extent along the bar, which is its height when the bar
    // is vertical.
    if (auto* extra = button.getExtraComponent())
        w += button.getTabbedButtonBar().isVertical() ? extra->getHeight() : extra->getWidth();
    // Keeps tabs between 2 and 8 times their depth: at depth 30 the result lies between 60 and
    // 240, however short or long the text.
    return juce::jlimit (2 * tabDepth, 8 * tabDepth, w + 2);
}

juce::Rectangle<int> LookNFeel::getTabButtonExtraComponentBounds (const juce::TabBarButton& button, juce::Rectangle<int>& textArea,
                                                                  juce::Component& extraComponent)
{
    // The base class places the component and may take its space out of textArea, which is passed
    // by reference. Afterwards 4 pixels go at the top and bottom, so a height of 20 becomes 12.
    const auto r = juce::LookAndFeel_V3::getTabButtonExtraComponentBounds (button, textArea, extraComponent);
    return { r.getX(), r.getY() + 4, juce::jmax (r.getWidth(), 0), juce::jmax (r.getHeight() - 8, 0) };
}

juce::TextLayout createTabTextLayout (const juce::TabBarButton& button, float length, float depth, juce::Colour colour)
{
    auto font = juce::Font (juce::FontOptions (depth * 0.55f));
    // Passing false counts focus on the button itself and ignores focus on its children.
    font.setUnderline (button.hasKeyboardFocus (false));
    juce::AttributedString s;
    s.setJustification (juce::Justification::centred);
    s.append (button.getButtonText().trim(), font, colour);
    juce::TextLayout layout;
    layout.createLayout (s, length, 1.0e7f);
    return layout;
}

void LookNFeel::drawTabButton (juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown)
{
    auto area = button.getActiveArea().toFloat();
    const bool front = button.getToggleState();
    g.setColour (schemeColour (button, front ? ColorSchemeIds::backgroundtop : ColorSchemeIds::backgroundmiddle));
    // The front tab keeps its full active area and ignores the mouse; the others sit slightly
    // inside theirs, closer to the edge when hovered and further in when pressed.
    if (! front)
    {
        const float shrink = isMouseDown ? 2.0f : (isMouseOver ? 1.0f : 1.5f);
        area = { area.getX() + shrink, area.getY() + shrink, juce::jmax (area.getWidth() - 2.0f * shrink, 0.0f),
                 juce::jmax (area.getHeight() - 2.0f * shrink, 0.0f) };
    }
    // A further 1.5 comes off top and bottom for every tab: an idle back tab of 100 x 30 shrinks
    // to 97 x 27 and is filled as 97 x 24.
    g.fillRect (juce::Rectangle<float> (area.getX(), area.getY() + 1.5f, juce::jmax (area.getWidth(), 0.0f),
                                        juce::jmax (area.getHeight() - 3.0f, 0.0f)));

    auto colour = button.getTabBackgroundColour().contrasting (1.0f);
    colour = withAlphaTimes (colour, ! button.isEnabled() ? 0.3f : (isMouseOver || isMouseDown ? 1.0f : 0.8f));
    // A text colour set on the bar wins, then one set on this look. Either replaces the contrast
    // colour together with its alpha, so the disabled and hover factors above act on the fallback
    // alone.
    if (auto* bar = button.findParentComponentOfClass<juce::TabbedButtonBar>())
    {
        const int id = front ? juce::TabbedButtonBar::frontTextColourId : juce::TabbedButtonBar::tabTextColourId;
        if (bar->isColourSpecified (id))
            colour = bar->findColour (id);
        else if (isColourSpecified (id))
            colour = findColour (id);
    }

    const auto textArea = button.getTextArea().toFloat();
    const auto orientation = button.getTabbedButtonBar().getOrientation();
    const bool vertical = orientation == juce::TabbedButtonBar::TabsAtLeft || orientation == juce::TabbedButtonBar::TabsAtRight;
    // Length runs along the reading direction and depth across it, so on a vertical bar width and
    // height swap roles.
    const float length = vertical ? textArea.getHeight() : textArea.getWidth();
    const float depth = vertical ? textArea.getWidth() : textArea.getHeight();
    const auto layout = kesh::createTabTextLayout (button, length, depth, colour);

    // Restores the caller's transform on return; without it the rotation would carry over to
    // whatever is painted next in this context.
    juce::Graphics::ScopedSaveState state (g);
    // The text is laid out horizontally from the origin and then turned. On the left it starts at
    // the bottom left corner and reads upwards; on the right it starts at the top right corner and
    // reads downwards.
    if (orientation == juce::TabbedButtonBar::TabsAtLeft)
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi)
                            .translated (textArea.getX(), textArea.getBottom()));
    else if (orientation == juce::TabbedButtonBar::TabsAtRight)
        g.addTransform (juce::AffineTransform::rotation (juce::MathConstants<float>::halfPi)
                            .translated (textArea.getRight(), textArea.getY()));
    else
        g.addTransform (juce::AffineTransform::translation (textArea.getX(), textArea.getY()));
    layout.draw (g, { 0.0f, 0.0f, length, depth });
}

juce::Font LookNFeel::getTabButtonFont (juce::TabBarButton&, float)
{
    // Ignores the tab's depth and answers with the 15 high font made bold. drawTabButton does not
    // ask for it: createTabTextLayout builds its own font.
    auto font = getLargeFont();
    return font.withStyle (font.getStyleFlags() | juce::Font::bold);
}

// Empty on purpose of the override: the base class would paint a shadow and a line behind the
// front tab.
void LookNFeel::drawTabAreaBehindFrontButton (juce::TabbedButtonBar&, juce::Graphics&, int, int) {}

//==================================================================================================
// Popup menus and combo boxes

juce::Font LookNFeel::getPopupMenuFont() { return defaultFont (15.0f); }

// With no border the rows reach the edge of the menu; drawPopupMenuItem insets each row by one
// pixel itself.
int LookNFeel::getPopupMenuBorderSize() { return 0; }

void LookNFeel::drawPopupMenuBackground (juce::Graphics& g, int, int)
{
    g.fillAll (findColour (juce::PopupMenu::backgroundColourId));
}

void LookNFeel::drawPopupMenuBackgroundWithOptions (juce::Graphics& g, int width, int height, const juce::PopupMenu::Options& options)
{
    // A menu without a target component gets a plain filled rectangle; one opened for a component
    // gets rounded corners and an outline.
    if (options.getTargetComponent() == nullptr)
    {
        drawPopupMenuBackground (g, width, height);
        return;
    }
    const float w = (float) width, h = (float) height;
    g.setColour (findColour (juce::PopupMenu::backgroundColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);
    g.setColour (juce::Colour (0x99000000));
    // The inset is half the line thickness, so the whole stroke stays within the menu's bounds.
    g.drawRoundedRectangle (0.21f, 0.21f, juce::jmax (w - 0.42f, 0.0f), juce::jmax (h - 0.42f, 0.0f), 4.0f, 0.42f);
}

void LookNFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                                   bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                                   const juce::String& shortcutText, const juce::Drawable* icon, const juce::Colour* textColourToUse)
{
    if (isSeparator)
    {
        g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha ((juce::uint8) 76));
        // Integer division puts the line in the middle row: a separator 10 high at y = 0 is drawn
        // at 5.
        const float y = (float) (area.getY() + area.getHeight() / 2);
        g.drawLine (10.0f, y, (float) (area.getWidth() - 10), y, 0.57f);
        return;
    }

    const auto textColour = textColourToUse != nullptr ? *textColourToUse : findColour (juce::PopupMenu::textColourId);
    auto r = area.reduced (1);
    r.setSize (juce::jmax (r.getWidth(), 0), juce::jmax (r.getHeight(), 0));

    // An inactive item is never shown highlighted. On a highlighted one the highlight text colour
    // replaces even a colour given for the item, and it stays current for the tick, the arrow, the
    // text and the shortcut.
    if (isHighlighted && isActive)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRoundedRectangle (r.toFloat(), 3.0f);
        g.setColour (findColour (juce::PopupMenu::highlightedTextColourId));
    }
    else
        g.setColour (withAlphaTimes (textColour, isActive ? 1.0f : 0.5f));

    auto font = getPopupMenuFont();
    // The factor is 1 / 1.3, the inverse of the row height factor in getIdealPopupMenuItemSize. A
    // row 20 high allows 15.4 and keeps the 15 high font; one 16 high reduces it to about 12.3.
    const float maxHeight = (float) area.getHeight() * 0.7692308f;
    if (font.getHeight() > maxHeight)
        font.setHeight (maxHeight);
    g.setFont (font);

    // The strip is taken off even without an icon or tick, so the texts of rows of equal height
    // line up. A row 22 high leaves r at 20, which gives a strip of 25 x 20 and an icon area of 19
    // x 14.
    auto iconStrip = r.removeFromLeft (juce::jmin (r.getHeight() * 5 / 4, r.getWidth()));
    iconStrip = iconStrip.reduced (3);
    const auto iconArea = iconStrip.withSize (juce::jmax (iconStrip.getWidth(), 0), juce::jmax (iconStrip.getHeight(), 0)).toFloat();
    // An icon takes the place of the tick. It is scaled down to fit but not enlarged.
    if (icon != nullptr)
        icon->drawWithin (g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
    else if (isTicked)
    {
        const auto tick = getTickShape (1.0f);
        g.fillPath (tick, tick.getTransformToScaleToFit (iconArea, true));
    }

    if (hasSubMenu)
    {
        // Sized from the unreduced menu font, so the arrow does not shrink along with the text in
        // low rows. The strip is taken off r before the text is drawn, which keeps the text clear
        // of it.
        const float arrowH = 0.6f * getPopupMenuFont().getAscent();
        const auto strip = r.removeFromRight (juce::jmin ((int) arrowH, r.getWidth()));
        const float x = (float) strip.getX();
        const float halfH = (float) r.getCentreY();
        juce::Path arrow;
        arrow.addTriangle (x, halfH - arrowH * 0.5f, x, halfH + arrowH * 0.5f, x + arrowH * 0.6f, halfH);
        g.fillPath (arrow);
    }

    r.removeFromRight (3);
    g.drawFittedText (text, r, juce::Justification::centredLeft, 1, 0.0f);

    if (shortcutText.isNotEmpty())
    {
        // Shares the rectangle of the item text but is aligned right, at three quarters of its
        // height: 11.25 for a 15 high font.
        auto small = font;
        small.setHeight (font.getHeight() * 0.75f);
        small.setHorizontalScale (0.95f);
        g.setFont (small);
        g.drawText (shortcutText, r.toFloat(), juce::Justification::centredRight, true);
    }
}

void LookNFeel::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area, const juce::String& sectionName)
{
    g.setFont (headerFont());
    g.setColour (findColour (juce::PopupMenu::headerTextColourId));
    // The text sits on the bottom of the upper 80% of the area, so a header 20 high leaves 4
    // pixels below it.
    g.drawFittedText (sectionName.toUpperCase(), area.getX() + 12, area.getY(), area.getWidth() - 16,
                      (int) ((float) area.getHeight() * 0.8f), juce::Justification::bottomLeft, 1, 0.0f);
}

void LookNFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardHeight, int& idealWidth,
                                           int& idealHeight)
{
    // A separator takes half the standard height, 10 for 20, and also 10 when no positive standard
    // is given.
    if (isSeparator)
    {
        idealWidth = 50;
        idealHeight = standardHeight > 0 ? standardHeight / 2 : 10;
        return;
    }
    // JUCE passes a negative height to ask for the size of a section header, measured here in the
    // font and upper case that drawPopupMenuSectionHeader uses.
    if (standardHeight < 0)
    {
        const auto font = headerFont();
        idealHeight = roundHalfEven (font.getHeight() * 1.3f);
        idealWidth = idealHeight / 2 + (int) std::ceil (juce::GlyphArrangement::getStringWidth (font, text.toUpperCase())) + idealHeight;
        // JUCE widens section headers by a quarter afterwards, and taking a fifth off cancels
        // that. The height is 17, so a text 75 wide gives 8 + 75 + 17 = 100, reduced to 80, and 80
        // + 20 is 100 again.
        idealWidth -= idealWidth / 5;
        return;
    }
    auto font = getPopupMenuFont();
    if (standardHeight >= 1)
    {
        if (font.getHeight() > (float) standardHeight * 0.7692308f)
            font.setHeight ((float) standardHeight * 0.7692308f);
        idealHeight = standardHeight;
    }
    else
        idealHeight = roundHalfEven (font.getHeight() * 1.3f);
    // Two row heights make room for the icon strip, the gaps and a submenu arrow. With no standard
    // height the row is 15 x 1.3 = 19.5, which rounds to 20, so a text 60 wide asks for 100.
    idealWidth = (int) std::ceil (juce::GlyphArrangement::getStringWidth (font, text)) + 2 * idealHeight;
}

void LookNFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int buttonX, int buttonY, int buttonW, int buttonH,
                              juce::ComboBox& box)
{
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 4.0f);
    const auto arrowColour = withAlphaTimes (box.findColour (juce::ComboBox::arrowColourId), box.isEnabled() ? 1.0f : 0.3f);
    const auto arrows = makeComboArrowsIcon (arrowColour);
    // The arrows fill the middle of the button area, stretched without regard to their
    // proportions: a 20 x 20 button gives them 10 x 12, starting 5 in and 4 down.
    arrows->drawWithin (g,
                        { (float) buttonX + (float) buttonW * 0.25f, (float) buttonY + (float) buttonH * 0.2f,
                          (float) buttonW * 0.5f, (float) buttonH * 0.6f },
                        juce::RectanglePlacement::stretchToFit, 1.0f);
}

juce::Font LookNFeel::getComboBoxFont (juce::ComboBox& box)
{
    return defaultFont (juce::jmin ((float) box.getHeight() * 0.9f, 15.0f));
}

juce::Label* LookNFeel::createComboBoxTextBox (juce::ComboBox& box)
{
    // Handed over as a raw pointer: the combo box takes ownership of the label.
    auto* label = new juce::Label ({}, {});
    label->setBorderSize ({ 2, 2, 2, 0 });
    // Combo boxes in the editors are narrow: a long item is squeezed rather than cut short.
    label->setMinimumHorizontalScale (0.5f);
    // Copies colours set on the box itself; the rest still come from the look.
    box.copyAllExplicitColoursTo (*label);
    return label;
}

void LookNFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The label's width depends on the box height, which sets the space for the arrows: in a box
    // of 100 x 20 it runs from 1 to 84 and leaves 16.
    label.setBounds (1, 0, box.getWidth() - box.getHeight() + 3, box.getHeight());
    const auto font = getComboBoxFont (box);
    if (label.getFont() != font)
        label.setFont (font);
}

//==================================================================================================
// Scroll bars, tree-view triangles, table headers, the folder icon

void LookNFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar& scrollbar, int x, int y, int width, int height,
                               bool isVertical, int thumbStart, int thumbSize, bool isMouseOver, bool isMouseDown)
{
    // No thumb size means there is nothing to scroll, and the bar stays blank because no track is
    // drawn.
    if (thumbSize <= 0)
        return;
    juce::Path thumb;
    if (isVertical)
    {
        // A quarter of the bar's width is left free on each side and at both ends. At the default
        // width of 16 the thumb is 8 wide with radius 4, and a thumb size of 40 is drawn 32 long.
        const float m = 0.25f * (float) width, w = (float) width - 2.0f * m;
        thumb.addRoundedRectangle ((float) x + m, (float) thumbStart + m, w, (float) thumbSize - 2.0f * m, w / 2.0f, w / 2.0f,
                                   true, true, true, true);
    }
    else
    {
        const float m = 0.25f * (float) height, h = (float) height - 2.0f * m;
        thumb.addRoundedRectangle ((float) thumbStart + m, (float) y + m, (float) thumbSize - 2.0f * m, h, h / 2.0f, h / 2.0f,
                                   true, true, true, true);
    }
    auto colour = scrollbar.isColourSpecified (juce::ScrollBar::thumbColourId)
                      ? scrollbar.findColour (juce::ScrollBar::thumbColourId)
                      : schemeColour (scrollbar, ColorSchemeIds::scrollbarinternal);
    // Hovering or dragging makes the thumb half as opaque again, up to the cap: alpha 100 becomes
    // 150 and 200 becomes 255.
    if (isMouseOver || isMouseDown)
        colour = withAlphaTimes (colour, 1.5f);
    g.setColour (colour);
    g.fillPath (thumb);
}

void LookNFeel::drawTreeviewPlusMinusBox (juce::Graphics& g, const juce::Rectangle<float>& area, juce::Colour background,
                                          bool isOpen, bool isMouseOver)
{
    juce::Path triangle;
    // Drawn in a unit square and scaled at the end: pointing down when open, to the right when
    // closed.
    if (isOpen)
        triangle.addTriangle (0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 1.0f);
    else
        triangle.addTriangle (0.0f, 0.0f, 1.0f, 0.5f, 0.0f, 1.0f);

    const float r = background.getFloatRed(), gr = background.getFloatGreen(), b = background.getFloatBlue();
    // Weights the channels by how bright they appear, so the triangle contrasts with its
    // background: pure green gives about 0.83 and a black triangle, pure blue about 0.26 and a
    // white one.
    const float brightness = std::sqrt (0.241f * r * r + 0.691f * gr * gr + 0.068f * b * b);
    if (brightness >= 0.5f)
        g.setColour (juce::Colours::black.withAlpha (isMouseOver ? 0.6f : 0.4f));
    else
        g.setColour (juce::Colours::white.withAlpha (isMouseOver ? 0.8f : 0.6f));

    auto target = area;
    // Leaves 2 pixels at the left and a quarter of the height at top and bottom. An area of 16 x
    // 16 leaves 14 x 8, in which the triangle keeps its proportions and becomes 8 x 8.
    target.removeFromLeft (juce::jmin (2.0f, target.getWidth()));
    target = target.reduced (0.0f, area.getHeight() / 4.0f);
    g.fillPath (triangle, triangle.getTransformToScaleToFit (target, true));
}

void LookNFeel::drawTableHeaderBackground (juce::Graphics& g, juce::TableHeaderComponent& header)
{
    g.fillAll (schemeColour (header, ColorSchemeIds::backgroundtop));
    // Paints nothing here: drawTableHeaderColumn sets no colour of its own and draws its text in
    // the one left current by this line.
    g.setColour (schemeColour (header, ColorSchemeIds::textmain));
}

void LookNFeel::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent&, const juce::String& columnName, int,
                                       int width, int height, bool, bool, int)
{
    // The style name "Bold" on the default family makes getTypefaceForFont choose the embedded
    // bold face.
    g.setFont (juce::Font (juce::FontOptions (juce::Font::getDefaultSansSerifFontName(), "Bold", 13.0f)));
    g.drawText (substituteLigatures (columnName), juce::Rectangle<float> (4.0f, 0.0f, (float) width - 8.0f, (float) height),
                juce::Justification::centredLeft, true);
}

const juce::Drawable* LookNFeel::getDefaultFolderImage()
{
    // Built on first request and kept, so later calls return the same object. The look keeps
    // ownership: callers must not delete the pointer or use it after the look is gone.
    if (folderImage == nullptr)
    {
        juce::Path outline;
        // A 20 x 16 outline whose tab is 6 wide at the top left and slopes down to the body at (8,
        // 2).
        outline.startNewSubPath (0.0f, 0.0f);
        outline.lineTo (6.0f, 0.0f);
        outline.lineTo (8.0f, 2.0f);
        outline.lineTo (20.0f, 2.0f);
        outline.lineTo (20.0f, 16.0f);
        outline.lineTo (0.0f, 16.0f);
        outline.closeSubPath();
        auto folder = std::make_unique<juce::DrawablePath>();
        folder->setPath (outline.createPathWithRoundedCorners (1.0f));
        folder->setFill (juce::Colours::black);
        folderImage = std::move (folder);
    }
    return folderImage.get();
}
} // namespace kesh
