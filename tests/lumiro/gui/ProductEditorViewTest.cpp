// What the product editor shows, checked as a user reads it: the pointer's read-outs whole and
// inside the display for every value of every envelope, no value scale on a tab without a
// visible envelope, time labels clear of the points at scales 1 and 2, the preset bar's
// description button, and the shipped colour schemes (written beside the user's, "dark" dark).
#include "kesh/core/Identifiers.h"
#include "kesh/gui/LookNFeel.h"
#include "lumiro/gui/LumiroColorSchemes.h"
#include "lumiro/params/ReverbIds.h"

#include "tests/kesh/gui/GuiTestSupport.h"
#include "ProductWindow.h"

#include <gtest/gtest.h>

namespace
{
namespace ids = kesh::ids;
using guitest::ProductWindow;

struct ProductEditorView : ::testing::Test
{
    juce::ValueTree params() const { return processor->getPluginData().getChildWithName (ids::params); }
    void set (const juce::Identifier& id, const juce::var& v) { params().setProperty (id, v, nullptr); }
    kesh::EnvelopeEditorCS& display() const { return *window->envelopeEditor; }
    /** Paints the editor as the screen does at a scale; the display collects its grid meanwhile. */
    juce::Image paintAt (float scale) const { return window->createComponentSnapshot (window->getLocalBounds(), true, scale); }

    std::unique_ptr<LumiroAudioProcessor> processor = guitest::makeProcessor();
    ProductWindow window { *processor };
};

/** The marker's text is drawn whole, inside the marker, and the marker lies inside the display. */
void expectWholeReadout (const kesh::GraphDragHandle& marker, const juce::Component& display)
{
    const auto text = marker.getReadoutText();
    const float width = juce::GlyphArrangement::getStringWidth (kesh::getSmallFont(), text);
    const auto area = marker.getReadoutTextArea();
    EXPECT_GE (area.getWidth() + 0.001f, width) << text;
    EXPECT_TRUE (marker.getLocalBounds().toFloat().contains (area)) << text << " in " << marker.getBounds().toString();
    EXPECT_TRUE (display.getLocalBounds().contains (marker.getBounds())) << text << " at " << marker.getBounds().toString();
}

TEST_F (ProductEditorView, ValueReadOutsShowTheirWholeTextInsideTheDisplay)
{
    auto& ed = display();
    auto& guide = *ed.valueGuide;
    for (int tab = 0; tab < LumiroGUI::stereoTab + 1; ++tab)
        for (const auto& record : window->tabEnvelopes[(size_t) tab])
        {
            SCOPED_TRACE (record.envelopeId.toString());
            window->focusEnvelope (record.envelopeId);
            paintAt (1.0f); // the grid pass hands the active layer's range to the read-out
            ASSERT_EQ (guide.marker->readoutRange, record.range);
            // Every pixel row of the value axis: the widest texts ("13.28k", "-12.4") among them.
            guide.mouseInside = true;
            for (float y = ed.valueAxis.pixelEnd; y <= ed.valueAxis.pixelStart; y += 1.0f)
            {
                guide.setPixelPosition ({ 100.0f, y });
                guide.applyToMarker();
                expectWholeReadout (*guide.marker, ed);
                if (HasFailure())
                    return;
            }
        }
}

TEST_F (ProductEditorView, TimeReadOutShowsItsWholeTextInsideTheDisplay)
{
    auto& ed = display();
    auto& guide = *ed.timeGuide;
    auto range = processor->getPluginData().getChildWithName (ReverbIds::envelopes).getChildWithName (ids::visrange);
    // Times of 10 s and more ("10.00k", "100.00k"), beats, and the display's right edge, where
    // the text goes to the left of its line.
    for (const int timeBase : { 0, 1 })
        for (const double end : { 1000.0, 100000.0 })
        {
            SCOPED_TRACE (juce::String (timeBase) + " / " + juce::String (end));
            set (ReverbIds::timebase, timeBase);
            range.setProperty (ids::min, 0.0, nullptr);
            range.setProperty (ids::max, end, nullptr);
            guide.mouseInside = true;
            for (float x = 0.0f; x <= (float) ed.getWidth(); x += 1.0f)
            {
                guide.setPixelPosition ({ x, 100.0f });
                guide.applyToMarker();
                expectWholeReadout (*guide.marker, ed);
                if (HasFailure())
                    return;
            }
        }
    // The guide line stays at the pointer, the text beside it on either side.
    guide.setPixelPosition ({ 100.0f, 100.0f });
    guide.applyToMarker();
    EXPECT_LT (guide.marker->getX(), 100);
    EXPECT_GE (guide.marker->getReadoutTextArea().getX() + (float) guide.marker->getX(), 100.0f);
    const float nearEnd = (float) ed.getWidth() - 6.0f;
    guide.setPixelPosition ({ nearEnd, 100.0f });
    guide.applyToMarker();
    EXPECT_GT ((float) guide.marker->getRight(), nearEnd);
    EXPECT_LE (guide.marker->getReadoutTextArea().getRight() + (float) guide.marker->getX(), nearEnd);
}

TEST_F (ProductEditorView, TabsWithoutAVisibleEnvelopeDrawNoValueScale)
{
    auto& ed = display();
    const auto valueLabels = [&] {
        int n = 0;
        for (const auto& label : ed.getGridLabels())
            n += label.area.getX() >= (float) ed.getWidth() - ed.labelWidth - 0.5f ? 1 : 0;
        return n;
    };
    // Freqs: a Hz scale with its unit.
    set (ReverbIds::enveditmode, LumiroGUI::freqsTab);
    paintAt (1.0f);
    ASSERT_TRUE (ed.unitLabel.has_value());
    EXPECT_EQ (ed.unitLabel->text, "Hz");
    EXPECT_GT (valueLabels(), 2);

    // Dynamics shows no envelope; nor do the effects with every effect off.
    set (ReverbIds::enveditmode, LumiroGUI::dynamicsTab);
    paintAt (1.0f);
    EXPECT_FALSE (ed.unitLabel.has_value());
    EXPECT_EQ (valueLabels(), 0);
    EXPECT_EQ (ed.valueGuide->marker->readoutRange, nullptr);
    EXPECT_FALSE (ed.getGridLabels().empty()) << "the time grid stays";
    // The pointer over the display: the time read-out, but no value read-out without a scale.
    for (auto* guide : { ed.timeGuide.get(), ed.valueGuide.get() })
    {
        guide->mouseInside = true;
        guide->setPixelPosition ({ 100.0f, 100.0f });
        guide->applyToMarker();
    }
    EXPECT_TRUE (ed.timeGuide->marker->isVisible());
    EXPECT_FALSE (ed.valueGuide->marker->isVisible());

    for (const auto* id : { &ReverbIds::chorusenabled, &ReverbIds::phasedistenabled, &ReverbIds::saturationenabled })
        set (*id, false);
    set (ReverbIds::enveditmode, LumiroGUI::effectsTab);
    paintAt (1.0f);
    EXPECT_FALSE (ed.unitLabel.has_value());
    EXPECT_EQ (valueLabels(), 0);

    // Back on a tab with an envelope, the value read-out returns with the next pointer move.
    set (ReverbIds::enveditmode, LumiroGUI::freqsTab);
    paintAt (1.0f);
    ed.valueGuide->setPixelPosition ({ 100.0f, 90.0f });
    ed.valueGuide->applyToMarker();
    EXPECT_TRUE (ed.valueGuide->marker->isVisible());
}

TEST_F (ProductEditorView, TimeLabelsStayClearOfThePointsAtScalesOneAndTwo)
{
    auto& ed = display();
    const auto font = kesh::getSmallFont();
    for (int tab = 0; tab < LumiroGUI::stereoTab + 1; ++tab)
        for (const float scale : { 1.0f, 2.0f })
        {
            SCOPED_TRACE ("tab " + juce::String (tab) + " at " + juce::String (scale));
            set (ReverbIds::enveditmode, tab);
            paintAt (scale);
            std::vector<juce::Rectangle<float>> glyphs;
            for (auto* layer : ed.layers)
                if (layer->isVisible())
                    for (auto* handle : layer->pointHandles)
                        if (handle->isVisible())
                            glyphs.push_back (handle->getGlyphArea());
            int timeLabels = 0;
            for (const auto& label : ed.getGridLabels())
            {
                if (label.area.getX() >= (float) ed.getWidth() - ed.labelWidth - 0.5f || label.area.getY() < 12.0f)
                    continue; // the value scale and its unit
                ++timeLabels;
                const auto text = label.area.withWidth (juce::GlyphArrangement::getStringWidth (font, label.text) + 1.0f);
                EXPECT_TRUE (ed.getLocalBounds().toFloat().contains (text)) << label.text;
                for (const auto& glyph : glyphs)
                    EXPECT_FALSE (glyph.intersects (text)) << label.text << " " << text.toString() << " under a point at "
                                                           << glyph.getCentre().toString();
            }
            EXPECT_GE (timeLabels, 3);
        }
    // The main tab's labels that had to move up their ticks: "0" over the points of time 0, and
    // the reverb time's label over the body level's last point.
    set (ReverbIds::enveditmode, LumiroGUI::mainTab);
    paintAt (1.0f);
    juce::StringArray raised;
    for (const auto& label : ed.getGridLabels())
        if (label.area.getX() < (float) ed.getWidth() - ed.labelWidth - 0.5f && label.area.getY() >= 12.0f
            && label.area.getY() < (float) ed.getHeight() - 14.0f)
            raised.add (label.text);
    EXPECT_EQ (raised, juce::StringArray ({ "0", "1500" }));
}

TEST_F (ProductEditorView, DescriptionButtonShowsTheIconAlone)
{
    auto& section = *window->presetSection;
    EXPECT_TRUE (section.descriptionButton->getButtonText().isEmpty());
    EXPECT_EQ (section.infoLabel->getText(), "i");
    // A pixel probe at scale 2: beside the "i" (centred at x = 9 of the bar) the button shows
    // the bar's background only.
    const auto image = paintAt (2.0f);
    const auto origin = window->getLocalPoint (&section, juce::Point<int>());
    const auto background = window->getColour ("presetbackground");
    int inked = 0;
    for (int y = 4; y < section.getHeight() - 4; ++y)
        for (int x = 2; x < 16; ++x)
            if (std::abs (x - 9) > 3)
                inked += image.getPixelAt (2 * (origin.x + x), 2 * (origin.y + y)) != background ? 1 : 0;
    EXPECT_EQ (inked, 0) << "text beside the icon";
}

// The first editor writes the shipped schemes beside the user's own (never over them); choosing
// "dark" rebuilds the editor in dark colours.
TEST_F (ProductEditorView, ShippedSchemesSitBesideTheUsersAndDarkIsDark)
{
    const auto folder = guitest::schemeFolder();
    for (const auto* name : { "bright.xml", "dark.xml", "mine.xml" })
        folder.getChildFile (name).deleteRecursively();
    const juce::String mine = R"(<colorscheme><color id="backgroundmiddle" r="200" g="0" b="0" a="255"/></colorscheme>)";
    folder.getChildFile ("mine.xml").replaceWithText (mine);
    const juce::String edited = R"(<colorscheme><color id="textmain" r="1" g="2" b="3" a="255"/></colorscheme>)";
    folder.getChildFile ("bright.xml").replaceWithText (edited);

    window.close();
    ProductWindow shown (*processor);
    EXPECT_EQ (folder.getChildFile ("bright.xml").loadFileAsString(), edited);
    EXPECT_EQ (folder.getChildFile ("dark.xml").loadFileAsString(), getShippedSchemeText ("dark"));
    auto& page = *shown->settingsPage;
    page.visibilityChanged();
    juce::StringArray offered;
    for (int i = 0; i < page.schemeCombo->getNumItems(); ++i)
        offered.add (page.schemeCombo->getItemText (i));
    EXPECT_EQ (offered, juce::StringArray ({ "bright", "dark", "mine" }));

    // The top bar and the display, probed at scale 1 in each scheme.
    folder.getChildFile ("bright.xml").deleteFile();
    auto settings = processor->getPluginData().getChildWithName (ids::globalparams);
    struct Probe
    {
        juce::Colour bar, display;
    };
    const auto probe = [&] {
        set (ReverbIds::enveditmode, LumiroGUI::dynamicsTab); // no envelope over the display's corner
        const auto image = shown->createComponentSnapshot (shown->getLocalBounds(), true, 1.0f);
        return Probe { image.getPixelAt (165, 14), image.getPixelAt (480, 40) };
    };
    const auto choose = [&] (const char* scheme) {
        auto* old = shown.wrapper->getInnerEditor();
        settings.setProperty (ids::guicolorscheme, scheme, nullptr);
        return guitest::pumpUntil ([&] { return shown.wrapper->getInnerEditor() != old; });
    };
    const auto bright = probe();
    ASSERT_TRUE (choose ("dark"));
    const auto dark = probe();
    ASSERT_TRUE (choose ("mine"));
    const auto own = probe();
    EXPECT_GT (bright.bar.getPerceivedBrightness(), 0.6f);
    EXPECT_GT (bright.display.getPerceivedBrightness(), 0.6f);
    EXPECT_LT (dark.bar.getPerceivedBrightness(), 0.3f) << dark.bar.toString();
    EXPECT_LT (dark.display.getPerceivedBrightness(), 0.3f) << dark.display.toString();
    EXPECT_EQ (own.bar, juce::Colour (0xffc80000));
    settings.setProperty (ids::guicolorscheme, "bright", nullptr);
    for (const auto* name : { "bright.xml", "dark.xml", "mine.xml" })
        folder.getChildFile (name).deleteRecursively();
}
} // namespace
