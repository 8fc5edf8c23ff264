#pragma once

// The one look-and-feel of the process: every editor window, popup menu, tooltip and call-out box
// draws with it while at least one editor is open (kesh::PluginEditor creates and deletes it).
// On top of JUCE's LookAndFeel_V3 it
//   - draws every font of the default sans-serif family or of the family "Vesk" with one of two
//     faces compiled into the module (Vesk Regular and Vesk Bold: DejaVu Sans Book and Bold);
//   - sets a few JUCE colour ids and adds four of its own (call-outs and tooltips);
//   - draws labels, text editors, the slider text box, tooltips (with "**" bold runs) and
//     call-out boxes in the editor's style;
//   - draws flat rounded buttons, round toggle buttons, flat tabs, popup menus (rounded with a
//     thin outline when opened for a component), combo boxes with vector arrows, slim scroll bars
//     that show only their thumb, tree-view triangles, table headers and the folder icon
//     (LookNFeelWidgets.cpp).
// It also holds the helpers the widgets share: the three standard fonts, a rounded rectangle
// with per-corner flags, a rounded outline drawn as a filled ring and the fi/fl ligatures.
//
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kesh
{
class LookNFeel : public juce::LookAndFeel_V3, public juce::ReferenceCountedObject
{
public:
    enum ColourIds
    {
        callOutBackgroundColourId = 0x70000000,
        callOutOutlineColourId = 0x70000001,
        tooltipBackgroundColourId = 0x70000002,
        tooltipTextColourId = 0x70000003
    };

    LookNFeel();
    ~LookNFeel() override;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    juce::Font getLabelFont (juce::Label& label) override;
    void drawLabel (juce::Graphics& g, juce::Label& label) override;
    void fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    juce::Label* createSliderTextBox (juce::Slider& slider) override;
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height) override;
    void drawCallOutBoxBackground (juce::CallOutBox& box, juce::Graphics& g, const juce::Path& path,
                                   juce::Image& cachedImage) override;

    // Buttons, toggle buttons and tabs
    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
    int getTextButtonWidthToFitText (juce::TextButton& button, int buttonHeight) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down) override;
    int getTabButtonBestWidth (juce::TabBarButton& button, int tabDepth) override;
    juce::Rectangle<int> getTabButtonExtraComponentBounds (const juce::TabBarButton& button, juce::Rectangle<int>& textArea,
                                                           juce::Component& extraComponent) override;
    void drawTabButton (juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown) override;
    juce::Font getTabButtonFont (juce::TabBarButton& button, float height) override;
    void drawTabAreaBehindFrontButton (juce::TabbedButtonBar& bar, juce::Graphics& g, int width, int height) override;

    // Popup menus and combo boxes
    juce::Font getPopupMenuFont() override;
    int getPopupMenuBorderSize() override;
    void drawPopupMenuBackground (juce::Graphics& g, int width, int height) override;
    void drawPopupMenuBackgroundWithOptions (juce::Graphics& g, int width, int height,
                                             const juce::PopupMenu::Options& options) override;
    void drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutText, const juce::Drawable* icon, const juce::Colour* textColour) override;
    void drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area, const juce::String& sectionName) override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;
    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    juce::Label* createComboBoxTextBox (juce::ComboBox& box) override;
    void positionComboBoxText (juce::ComboBox& box, juce::Label& label) override;

    // Scroll bars, tree-view triangles, table headers, the folder icon
    int getDefaultScrollbarWidth() override { return 16; }
    int getScrollbarButtonSize (juce::ScrollBar&) override { return 10; }
    int getMinimumScrollbarThumbSize (juce::ScrollBar&) override { return 20; }
    void drawScrollbar (juce::Graphics& g, juce::ScrollBar& scrollbar, int x, int y, int width, int height,
                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver,
                        bool isMouseDown) override;
    void drawTreeviewPlusMinusBox (juce::Graphics& g, const juce::Rectangle<float>& area, juce::Colour backgroundColour,
                                   bool isOpen, bool isMouseOver) override;
    void drawTableHeaderBackground (juce::Graphics& g, juce::TableHeaderComponent& header) override;
    void drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent& header, const juce::String& columnName,
                                int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                                int columnFlags) override;
    const juce::Drawable* getDefaultFolderImage() override;

    juce::Typeface::Ptr getRegularTypeface() const { return regularTypeface; }
    juce::Typeface::Ptr getBoldTypeface() const { return boldTypeface; }

private:
    std::unique_ptr<juce::Drawable> folderImage;
    juce::Typeface::Ptr regularTypeface;
    juce::Typeface::Ptr boldTypeface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LookNFeel)
};

/** The text of a tab laid out across the tab's length, in the default family at depth x 0.55,
    underlined while the tab has the keyboard focus; the text trimmed, without ligatures. */
juce::TextLayout createTabTextLayout (const juce::TabBarButton& button, float length, float depth, juce::Colour colour);

/** The standard fonts: Vesk Regular at heights 10, 13 and 15. */
juce::Font getSmallFont();
juce::Font getNormalFont();
juce::Font getLargeFont();

/** True when the style name holds the whole word "Bold" (case-sensitive; no letter or digit
    right before or after it). */
bool styleNameIsBold (const juce::String& styleName);

/** The colour with its alpha multiplied by f (rounded to nearest, ties to even, capped at 255). */
juce::Colour withAlphaTimes (juce::Colour colour, float f) noexcept;

/** Appends one closed rounded rectangle; each corner curved (a cubic quarter ellipse of the corner
    sizes, not clamped) or square as flagged: top-left, top-right, bottom-left, bottom-right. */
void addRoundedRectangle (juce::Path& path, float x, float y, float width, float height, float cornerWidth,
                          float cornerHeight, bool curveTopLeft, bool curveTopRight, bool curveBottomLeft,
                          bool curveBottomRight);

/** Fills, in the current colour, an outline of the given thickness centred on the edge of the
    rounded rectangle. */
void drawRoundedOutline (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize, float lineThickness);

/** The text with every "fi" replaced by U+FB01 and then every "fl" by U+FB02. */
juce::String substituteLigatures (const juce::String& text);

/** A tooltip text laid out at most 250 pixels wide, plain at height 13, with each "**" switching
    between plain and bold. */
juce::TextLayout layoutTooltipText (const juce::String& text, juce::Colour colour);
} // namespace kesh
