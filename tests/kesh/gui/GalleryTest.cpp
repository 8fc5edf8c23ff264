// Screenshots of the shared look's widgets, icons and meters at scales 1 and 2, written to
// <build>/screenshots/gallery-*.png for a look by eye.
#include "kesh/gui/Icons.h"
#include "kesh/gui/LookNFeel.h"
#include "kesh/gui/Meter.h"

#include "GuiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
/** Menu items drawn through the look as a menu window draws them. */
struct MenuPicture : juce::Component
{
    // Passed by address into the menu options at paint time. As a member it outlives that use, and
    // it is never given bounds or a parent here.
    juce::Component target;
    void paint (juce::Graphics& g) override
    {
        auto& look = getLookAndFeel();
        look.drawPopupMenuBackgroundWithOptions (g, getWidth(), getHeight(), juce::PopupMenu::Options().withTargetComponent (&target));
        // Running top edge of the next row. The header takes 26 px and the rows 22, 22, 22, 11, 22
        // and 18, so y ends at 143, inside the 150 px height that Gallery gives this component. A
        // further row needs a larger height there.
        int y = 0;
        // Draws one row across the full width at y, then moves y down by its height, so the order
        // of the calls below is the order on the picture. The two trailing nulls leave out an icon
        // and a text colour.
        const auto item = [&] (int h, bool separator, bool active, bool highlighted, bool ticked, bool sub, const char* text,
                               const char* shortcut) {
            look.drawPopupMenuItem (g, { 0, y, getWidth(), h }, separator, active, highlighted, ticked, sub, text, shortcut, nullptr, nullptr);
            y += h;
        };
        look.drawPopupMenuSectionHeader (g, { 0, y, getWidth(), 26 }, "Presets");
        y += 26;
        item (22, false, true, false, true, false, "Large hall", "");
        item (22, false, true, true, false, false, "Plate", "Ctrl+P");
        item (22, false, false, false, false, false, "Inactive room", "");
        item (11, true, true, false, false, false, "", "");
        item (22, false, true, false, false, true, "More", "");
        item (18, false, true, false, false, false, "Small item 18 px", "");
    }
};

/** Every icon and handle drawing in a row. */
struct IconPicture : juce::Component
{
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::white);
        const juce::Colour ink (0xff202020);
        // Built anew on each paint and freed when it returns. The vector owns the drawables
        // because the make functions hand over ownership.
        std::vector<std::unique_ptr<juce::Drawable>> icons;
        // The gear comes as a bare path, unlike the icons below, so it is wrapped in a drawable
        // and filled here to go through the same loop.
        auto gear = std::make_unique<juce::DrawablePath>();
        gear->setPath (kesh::makeGearIcon());
        gear->setFill (ink);
        icons.push_back (std::move (gear));
        icons.push_back (kesh::makeLockIcon (ink));
        icons.push_back (kesh::makeCloseIcon (ink));
        icons.push_back (kesh::makePrevArrowIcon (ink));
        icons.push_back (kesh::makeNextArrowIcon (ink));
        icons.push_back (kesh::makePowerIcon (ink));
        icons.push_back (kesh::makeUndoIcon (ink));
        icons.push_back (kesh::makeRedoIcon (ink));
        icons.push_back (kesh::makeSnapIcon (ink));
        icons.push_back (kesh::makeComboArrowsIcon (ink));
        float x = 4.0f;
        // Each icon is scaled to fit a 24 px box with its proportions kept. The boxes start 30 px
        // apart, so the tenth spans x 274 to 298, within the 310 px page.
        for (auto& icon : icons)
        {
            icon->drawWithin (g, { x, 4.0f, 24.0f, 24.0f }, juce::RectanglePlacement::centred, 1.0f);
            x += 30.0f;
        }
        g.setColour (ink);
        // Centre x of the next shape in the second row. The five handles sit at 12 to 92, which
        // leaves hx at 112. The arc pair then goes to 116, the arrow head to 142, and the weight
        // handles start at 168.
        float hx = 12.0f;
        for (const auto* text : { "", "1", "4", "7", "10" })
        {
            kesh::drawRoundHandle (g, { hx, 44.0f }, text, juce::Colour (0xffffd700));
            hx += 20.0f;
        }
        kesh::drawArcPair (g, { hx + 4.0f, 44.0f }, 0.5f, 8.0f, 1.5f);
        kesh::drawArrowHead (g, { hx + 30.0f, 44.0f }, 1.2f);
        hx += 56.0f;
        for (const float w : { 0.0f, 1.0f, 2.0f, 3.0f })
        {
            // Output argument of the path call. The picture needs only the outline, so its value
            // is not read.
            juce::Point<float> anchor;
            g.fillPath (kesh::makeWeightHandlePath ({ hx, 46.0f }, w, 0.0f, 1.0f, anchor));
            hx += 24.0f;
        }
    }
};

// Holds one child component per picture, and each page in turn holds the widgets of one kind. The
// constructor sets up states that need no editor, while meter colours, levels and the slider's
// property are set by the test, which has the window to take colours from.
struct Gallery : juce::Component
{
    Gallery()
    {
        // The element type is spelled out because the list mixes plain components with MenuPicture
        // and IconPicture, from which no common type would be deduced.
        for (auto* p : std::initializer_list<juce::Component*> { &buttons, &toggles, &tabs, &menu, &combos, &scrollbars, &icons, &meters })
            addAndMakeVisible (*p);

        plain.setButtonText ("Profile");
        on.setButtonText ("On");
        on.setToggleState (true, juce::dontSendNotification);
        disabledOn.setButtonText ("Disabled");
        disabledOn.setToggleState (true, juce::dontSendNotification);
        disabledOn.setEnabled (false);
        left.setButtonText ("Left");
        // The connected edges tell the look which sides join a neighbour. They match the bounds
        // below, where Left ends at x 256 and Right begins there, so moving one button means
        // moving the other.
        left.setConnectedEdges (juce::Button::ConnectedOnRight);
        right.setButtonText ("Right");
        right.setConnectedEdges (juce::Button::ConnectedOnLeft);
        twoLines.setButtonText ("Two\nlines");
        for (auto* b : std::initializer_list<juce::Button*> { &plain, &on, &disabledOn, &left, &right, &twoLines })
            buttons.addAndMakeVisible (*b);
        plain.setBounds (4, 4, 70, 22);
        on.setBounds (78, 4, 50, 22);
        disabledOn.setBounds (132, 4, 70, 22);
        left.setBounds (206, 4, 50, 22);
        right.setBounds (256, 4, 50, 22);
        twoLines.setBounds (310, 2, 60, 28);

        toggleOff.setButtonText ("Snap to grid");
        toggleOn.setButtonText ("Reflections fine");
        toggleOn.setToggleState (true, juce::dontSendNotification);
        toggleDisabled.setButtonText ("Disabled");
        toggleDisabled.setEnabled (false);
        for (auto* t : std::initializer_list<juce::Button*> { &toggleOff, &toggleOn, &toggleDisabled })
            toggles.addAndMakeVisible (*t);
        toggleOff.setBounds (4, 4, 120, 20);
        toggleOn.setBounds (128, 4, 140, 20);
        toggleDisabled.setBounds (272, 4, 100, 20);

        // Without a tab colour the texts are white; the left bar's tabs have a dark colour
        // (still white text), the top bar sets its own text colours.
        for (auto* bar : { &topBar, &leftBar, &rightBar })
        {
            tabs.addAndMakeVisible (*bar);
            // The colour is passed to addTab and so belongs to each tab, not to the bar. The index
            // -1 used below appends the tab at the end.
            const auto tabColour = bar == &leftBar ? juce::Colour (0xff404040) : juce::Colours::transparentBlack;
            bar->addTab ("Reverb", tabColour, -1);
            bar->addTab ("Early", tabColour, -1);
            bar->addTab ("Modulation", tabColour, -1);
            bar->setCurrentTabIndex (0);
        }
        // Same grey for both texts, but the tabs behind get alpha cc, which is 204 of 255 or 80 %,
        // so the front tab reads stronger.
        topBar.setColour (juce::TabbedButtonBar::tabTextColourId, juce::Colour (0xcc141414));
        topBar.setColour (juce::TabbedButtonBar::frontTextColourId, juce::Colour (0xff141414));
        topBar.setBounds (60, 4, 300, 28);
        leftBar.setBounds (4, 4, 28, 180);
        rightBar.setBounds (370, 4, 28, 180);

        menu.setBounds (0, 0, 200, 150);

        // Ids count up from 1, so selecting id 1 shows "Large hall". Id 0 means no selection in a
        // ComboBox and can't be used for an item.
        combo.addItemList ({ "Large hall", "Plate", "Room" }, 1);
        combo.setSelectedId (1);
        comboDisabled.addItemList ({ "Disabled" }, 1);
        comboDisabled.setSelectedId (1);
        comboDisabled.setEnabled (false);
        for (auto* c : { &combo, &comboDisabled })
            combos.addAndMakeVisible (*c);
        combo.setBounds (4, 4, 140, 24);
        comboDisabled.setBounds (150, 4, 120, 24);

        for (auto* s : { &vertical, &horizontal })
        {
            scrollbars.addAndMakeVisible (*s);
            // The limits must come first, since a ScrollBar clips its current range to them and
            // they start as 0 to 1. The visible part is then 30 to 55 of 100. A part as long as
            // the limits would make the bar hide itself.
            s->setRangeLimits (0.0, 100.0);
            s->setCurrentRange (30.0, 25.0);
        }
        vertical.setBounds (4, 4, 16, 150);
        horizontal.setBounds (30, 4, 200, 16);

        for (auto* m : std::initializer_list<kesh::Meter*> { &input, &reduction })
        {
            meters.addAndMakeVisible (*m);
            m->labelWidth = 10.0f;
            m->setLabelText ("dB");
        }
        input.setRange (10.0f, -60.0f, 60.0f, -60.0f);
        input.setHorizontal();
        // The elements need one common type. Tuple deduction turns the texts into const char
        // pointers, so "0" and "20" fit together although their arrays differ in length.
        for (const auto& [v, t, l] : { std::tuple { 0.0f, "0", 12.0f }, std::tuple { -20.0f, "20", 8.0f },
                                        std::tuple { -40.0f, "40", 8.0f }, std::tuple { -60.0f, "60", 8.0f } })
            input.addScaleMark (v, t, l);
        reduction.setRange (40.0f, 0.0f, 60.0f, 0.0f);
        for (const auto& [v, t] : { std::pair { 6.0f, "6" }, std::pair { 12.0f, "12" }, std::pair { 24.0f, "24" } })
            reduction.addScaleMark (v, t, 8.0f);
        input.setBounds (4, 4, 200, 24);
        reduction.setBounds (220, 4, 26, 120);
        meterSlider.getMeter().setRange (10.0f, -60.0f, 60.0f, -60.0f);
        meterSlider.getMeter().labelWidth = 10.0f;
        meterSlider.inset = 4.0f;
        meterSlider.setHorizontal();
        meters.addAndMakeVisible (meterSlider);
        meterSlider.setBounds (4, 40, 200, 26);

        // The pages overlap at the origin, which does no harm because the test hands each one over
        // separately. Their sizes must enclose the child bounds set above.
        buttons.setBounds (0, 0, 380, 32);
        toggles.setBounds (0, 0, 380, 28);
        tabs.setBounds (0, 0, 402, 188);
        combos.setBounds (0, 0, 280, 32);
        scrollbars.setBounds (0, 0, 240, 160);
        icons.setBounds (0, 0, 310, 60);
        meters.setBounds (0, 0, 260, 130);
        // Large enough for the biggest page, tabs with 402 by 188.
        setSize (420, 200);
    }

    void paint (juce::Graphics&) override {}

    juce::Component buttons, toggles, tabs, combos, scrollbars, meters;
    MenuPicture menu;
    IconPicture icons;
    juce::TextButton plain, on, disabledOn, left, right, twoLines;
    juce::ToggleButton toggleOff, toggleOn, toggleDisabled;
    juce::TabbedButtonBar topBar { juce::TabbedButtonBar::TabsAtTop }, leftBar { juce::TabbedButtonBar::TabsAtLeft },
        rightBar { juce::TabbedButtonBar::TabsAtRight };
    juce::ComboBox combo, comboDisabled;
    juce::ScrollBar vertical { true }, horizontal { false };
    kesh::MeterVT input, reduction;
    kesh::MeterSliderVT meterSlider;
};
} // namespace

// Has no expectation of its own: the result is the set of pictures. To add a page, give Gallery a
// component with bounds and list it in the call at the end.
TEST (Gallery, WidgetsIconsAndMetersAtScalesOneAndTwo)
{
    // Declared before the window and the gallery, so it is destroyed after both.
    auto processor = guitest::makeProcessor();
    guitest::EditorWindow window (*processor, false);
    Gallery gallery;
    // A component without its own look asks its parents for one, so the widgets draw with the look
    // in force in the window. This must precede the drawing.
    window->addAndMakeVisible (gallery);

    auto& e = *window;
    for (auto* m : std::initializer_list<kesh::Meter*> { &gallery.input, &gallery.reduction, &gallery.meterSlider.getMeter() })
    {
        m->setBackgroundColours (e.getColour ("dispbackground"), e.getColour ("dispruler"));
        m->barColour = e.getColour ("dispsignal");
    }
    // Levels between two scale marks, so the bar's end can be judged against them: -18 lies
    // between 0 and -20, and 9 between 6 and 12.
    gallery.input.setLevel (-18.0f);
    gallery.reduction.setLevel (9.0f);
    gallery.meterSlider.getMeter().setLevel (-30.0f);
    // The property is set before the slider is attached, so a value of -24 already exists by then.
    // It differs from the meter level of -30, which keeps the two apart on the picture.
    juce::ValueTree tree ("params");
    tree.setProperty ("inputthreshold", -24.0, nullptr);
    gallery.meterSlider.attachToProperty (tree, "inputthreshold", nullptr);

    guitest::writeGalleryPages ({ { "buttons", &gallery.buttons },
                                  { "toggles", &gallery.toggles },
                                  { "tabs", &gallery.tabs },
                                  { "menu", &gallery.menu },
                                  { "combos", &gallery.combos },
                                  { "scrollbars", &gallery.scrollbars },
                                  { "icons", &gallery.icons },
                                  { "meters", &gallery.meters } },
                                e.getColour ("backgroundmiddle"), "gallery-");
}
