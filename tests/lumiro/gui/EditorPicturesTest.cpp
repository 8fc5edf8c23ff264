// Pictures of the product editor as a user sees it, written to <build>/screenshots/editor-*.png:
// every tab at scales 1, 1.25 and 2 in the "bright" scheme and at 2 in "dark", the pointer's
// read-outs, the settings page, the envelope editor's context menu, the preset menu and the popup
// value editor. The manual's pictures are the "@2x" ones of the bright scheme, so each picture
// shows what its section describes, on the Init preset of a fresh data folder.
#include "kesh/core/GlobalSettings.h"
#include "kesh/core/Identifiers.h"
#include "kesh/gui/BorderlessPopup.h"
#include "kesh/gui/PresetGUIManager.h"
#include "lumiro/params/ReverbIds.h"

#include "tests/kesh/gui/GuiTestSupport.h"
#include "ProductWindow.h"

#include <gtest/gtest.h>

namespace
{
namespace ids = kesh::ids;
using guitest::ProductWindow;

const char* const tabNames[] = { "main", "freqs", "effects", "stereo", "dynamics" };

struct EditorPictures : ::testing::Test
{
    EditorPictures()
    {
        window.gui().setClock ([] { return 0.0; }); // a gear at rest
        hideReadOuts();
    }

    juce::ValueTree params() const { return processor->getPluginData().getChildWithName (ids::params); }
    LumiroGUI& gui() const { return window.gui(); }

    /** The read-outs follow the pointer, wherever the virtual display keeps it: not in pictures
        (but the one of them). */
    void hideReadOuts()
    {
        for (auto* guide : { gui().envelopeEditor->timeGuide.get(), gui().envelopeEditor->valueGuide.get() })
        {
            guide->mouseInside = false;
            guide->applyToMarker();
        }
    }

    /** Writes the editor as painted at the scale; expects a picture of the editor's size. */
    void picture (const juce::String& name, float scale, bool withReadOuts = false)
    {
        guitest::pump (40);
        if (! withReadOuts)
            hideReadOuts();
        const auto image = gui().createComponentSnapshot (gui().getLocalBounds(), true, scale);
        EXPECT_EQ (image.getWidth(), juce::roundToInt ((float) LumiroGUI::designWidth * scale));
        const auto scaleText = juce::String (scale).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
        EXPECT_TRUE (guitest::writeScreenshot (image, "editor-" + name + "@" + scaleText + "x").existsAsFile()) << name;
    }

    /** A menu opened over the editor (a child it did not have before). */
    bool menuOpens (const juce::Array<juce::Component*>& before)
    {
        return guitest::pumpUntil ([&] { return guitest::findNewChild (gui(), before) != nullptr; });
    }
    void closeMenus()
    {
        const auto count = gui().getNumChildComponents();
        juce::PopupMenu::dismissAllActiveMenus();
        guitest::pumpUntil ([&] { return gui().getNumChildComponents() < count; });
    }

    std::unique_ptr<LumiroAudioProcessor> processor = guitest::makeProcessor();
    ProductWindow window { *processor, true };
};

TEST_F (EditorPictures, EveryTabAtEveryScale)
{
    for (int tab = 0; tab < LumiroGUI::numTabs; ++tab)
    {
        params().setProperty (ReverbIds::enveditmode, tab, nullptr);
        for (const float scale : { 1.0f, 1.25f, 2.0f })
            picture (tabNames[tab], scale);
    }
}

TEST_F (EditorPictures, EveryTabAndTheSettingsPageInTheDarkScheme)
{
    auto settings = processor->getPluginData().getChildWithName (ids::globalparams);
    auto* bright = window.wrapper->getInnerEditor();
    settings.setProperty (ids::guicolorscheme, "dark", nullptr);
    ASSERT_TRUE (guitest::pumpUntil ([&] { return window.wrapper->getInnerEditor() != bright; }));
    for (int tab = 0; tab < LumiroGUI::numTabs; ++tab)
    {
        params().setProperty (ReverbIds::enveditmode, tab, nullptr);
        picture (juce::String (tabNames[tab]) + "-dark", 2.0f);
    }
    gui().showGlobalSettings();
    picture ("settings-dark", 2.0f);
    settings.setProperty (ids::guicolorscheme, "bright", nullptr);
}

TEST_F (EditorPictures, ReadOuts)
{
    // The pointer over the freqs tab's display, between the scales' labels: the frequency and
    // the time it points at.
    params().setProperty (ReverbIds::enveditmode, LumiroGUI::freqsTab, nullptr);
    auto& ed = *gui().envelopeEditor;
    for (auto* guide : { ed.timeGuide.get(), ed.valueGuide.get() })
    {
        guide->mouseInside = true;
        guide->setPixelPosition ({ 250.0f, 70.0f });
        guide->applyToMarker();
    }
    picture ("readouts", 2.0f, true);
}

TEST_F (EditorPictures, SettingsPage)
{
    gui().showGlobalSettings();
    picture ("settings", 1.0f);
    picture ("settings", 2.0f);
}

TEST_F (EditorPictures, ContextMenu)
{
    // A right click on the body level's second point: its curve type and the actions.
    auto& ed = *gui().envelopeEditor;
    auto& layer = *ed.layers[0];
    ASSERT_GT (layer.pointHandles.size(), 1);
    auto& handle = *layer.pointHandles[1];
    const auto centre = handle.getLocalBounds().getCentre().toFloat();
    const auto before = gui().getChildren();
    guitest::mouseEvent (handle, centre, {});
    guitest::mouseEvent (handle, centre, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
    guitest::mouseEvent (handle, centre, {});
    juce::ModifierKeys::currentModifiers = {};
    ASSERT_TRUE (menuOpens (before));
    picture ("context-menu", 2.0f);
    closeMenus();
}

TEST_F (EditorPictures, PresetMenu)
{
    // A few presets in two categories beside Init, shown as a user's folder would be.
    const auto presets = kesh::getPresetsFolder();
    const auto init = presets.getChildFile ("Init.lmropreset");
    ASSERT_TRUE (init.existsAsFile());
    const juce::StringArray extra { "Halls/Large Hall", "Halls/Small Hall", "Plates/Bright Plate", "Rooms/Drum Room" };
    for (const auto& name : extra)
    {
        const auto file = presets.getChildFile (name + ".lmropreset");
        file.getParentDirectory().createDirectory();
        init.copyFileTo (file);
    }
    // The menu opens over the editor (a desktop menu is no part of its picture).
    auto* manager = gui().presetSection->presetManager;
    ASSERT_NE (manager, nullptr);
    juce::Component::SafePointer<juce::Component> editor (&gui());
    manager->services.showMenu = [editor] (const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                                           std::function<void (int)>) {
        juce::PopupMenu (menu).showMenuAsync (options.withParentComponent (editor.getComponent()));
    };
    const auto before = gui().getChildren();
    gui().presetNameClicked (gui().presetSection->nameLabel.get());
    ASSERT_TRUE (menuOpens (before));
    picture ("preset-menu", 2.0f);
    closeMenus();
    for (const auto& folder : { "Halls", "Plates", "Rooms" })
        presets.getChildFile (folder).deleteRecursively();
}

TEST_F (EditorPictures, ValuePopup)
{
    // A double-click on the pre-delay knob opens its value for typing.
    auto& knob = *gui().preDelayMsKnob;
    const auto centre = knob.getLocalBounds().getCentre().toFloat();
    knob.mouseDoubleClick (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), centre, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                                             0.0f, &knob, &knob, juce::Time::getCurrentTime(), centre,
                                             juce::Time::getCurrentTime(), 2, false));
    const auto popupOpen = [this] {
        for (auto* child : gui().getChildren())
            if (dynamic_cast<kesh::BorderlessPopup*> (child) != nullptr && child->isVisible())
                return true;
        return false;
    };
    ASSERT_TRUE (guitest::pumpUntil (popupOpen));
    picture ("value-popup", 2.0f);
}
} // namespace
