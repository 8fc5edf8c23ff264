// The settings and info page on an editor with the real processor: the combos show and write
// the shared settings (typed values kept within their limits, the scheme chosen by key, all
// undoable), the toggles are bound with undo, the outside actions go to the browser and the file
// opener only for what they should open, the close button, and screenshots.
#include "lumiro/gui/LumiroSettingsPane.h"

#include "tests/kesh/gui/PresetTestSupport.h"
#include "kesh/core/ProductInfo.h"
#include "platform/kesh_platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

namespace
{
namespace ids = kesh::ids;
const juce::String thin = juce::String::charToString ((juce::juce_wchar) 0x2009);

struct Recorded
{
    explicit Recorded (kesh::LumiroSettingsPane& pane)
    {
        pane.services.openUrl = [this] (const juce::URL& u)
        {
            urls.add (u.toString (true));
            return true;
        };
        pane.services.openFile = [this] (const juce::File& f)
        {
            files.add (f.getFullPathName());
            return true;
        };
        pane.services.showMessage = [this] (const juce::MessageBoxOptions& o) { messages.add (o.getTitle() + ": " + o.getMessage()); };
    }
    juce::StringArray urls, files, messages;
};

/** The page over a test editor, as the product editor shows it. */
struct PaneOnEditor
{
    PaneOnEditor (LumiroAudioProcessor& p, bool onDesktop, int width, int height, juce::Point<int> position)
        : window (p, onDesktop), editor (*window), pane (&editor)
    {
        editor.setSize (width, height);
        editor.addAndMakeVisible (pane);
        pane.setTopLeftPosition (position);
        guitest::pump (30);
    }
    guitest::EditorWindow window;
    guitest::TestEditor& editor;
    kesh::LumiroSettingsPane pane;
};

/** Types a text into an editable combo box through its label and confirms it with Return. */
void typeInto (juce::Component& window, juce::ComboBox& box, const juce::String& text)
{
    auto* label = dynamic_cast<juce::Label*> (box.getChildComponent (0));
    ASSERT_NE (label, nullptr);
    guitest::click (*label, { 10, 8 });
    auto* ed = label->getCurrentTextEditor();
    ASSERT_NE (ed, nullptr);
    guitest::pumpUntil ([ed] { return ed->hasKeyboardFocus (false); }, 1000);
    ed->selectAll();
    for (auto c : text)
        window.getPeer()->handleKeyPress (juce::KeyPress (0, {}, c));
    window.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    guitest::pump (30);
}
} // namespace

TEST (LumiroSettingsPane, CombosShowAndWriteTheSharedSettings)
{
    guitest::schemeFolder().getChildFile ("bright.xml").replaceWithText ("<colorscheme/>");
    guitest::schemeFolder().getChildFile ("dark.xml").replaceWithText ("<colorscheme/>");
    auto p = guitest::makeProcessor();
    auto& settings = p->getGlobalParams();
    auto* um = p->getUndoManager();
    settings.setProperty (ids::guiscale, 125, nullptr);
    settings.setProperty (ids::guirate, 30, nullptr);
    settings.setProperty (ids::guicolorscheme, "bright", nullptr);
    PaneOnEditor shown (*p, true, 400, 340, { 80, 10 });
    auto& editor = shown.editor;
    auto& pane = shown.pane;

    EXPECT_EQ (pane.scaleCombo->getText(), "125" + thin + "%");
    EXPECT_EQ (pane.scaleCombo->getSelectedId(), 4);
    EXPECT_EQ (pane.rateCombo->getSelectedId(), 2);
    EXPECT_EQ (pane.schemeCombo->getText(), "bright");
    settings.setProperty (ids::guiscale, 110, nullptr);
    guitest::pump (30);
    EXPECT_EQ (pane.scaleCombo->getText(), "110" + thin + "%");
    EXPECT_EQ (pane.scaleCombo->getSelectedId(), 0);

    // Typed values, kept within the limits; text that is no number is the lower limit.
    struct Case
    {
        juce::ComboBox* box;
        const char* typed;
        const juce::Identifier& property;
        double stored;
    } cases[] = {
        { pane.scaleCombo.get(), "1000", ids::guiscale, 500 }, { pane.scaleCombo.get(), "abc", ids::guiscale, 25 },
        { pane.scaleCombo.get(), "175", ids::guiscale, 175 },  { pane.rateCombo.get(), "0.5", ids::guirate, 1 },
        { pane.rateCombo.get(), "nan", ids::guirate, 1 },      { pane.rateCombo.get(), "90", ids::guirate, 90 },
    };
    for (const auto& c : cases)
    {
        um->beginNewTransaction();
        typeInto (editor, *c.box, c.typed);
        EXPECT_TRUE (guitest::pumpUntil ([&] { return (double) settings[c.property] == c.stored; }, 1000))
            << c.typed << " -> " << settings[c.property].toString();
    }
    EXPECT_TRUE (um->undo());
    EXPECT_EQ ((double) settings[ids::guirate], 1.0);

    // A stored value out of range is written back clamped once shown; one that means 100 % to
    // the scaling wrapper (NaN from a settings file, 0) as 100.
    settings.setProperty (ids::guiscale, 10, nullptr);
    EXPECT_TRUE (guitest::pumpUntil ([&] { return (double) settings[ids::guiscale] == 25.0; }, 1000));
    for (const juce::var odd : { juce::var (std::numeric_limits<double>::quiet_NaN()), juce::var ("nan"), juce::var (0) })
    {
        settings.setProperty (ids::guiscale, odd, nullptr);
        EXPECT_TRUE (guitest::pumpUntil ([&] { return (double) settings[ids::guiscale] == 100.0; }, 1000)) << odd.toString();
        settings.setProperty (ids::guiscale, 150, nullptr);
        guitest::pump (20);
    }

    // The scheme by key, with undo.
    um->beginNewTransaction();
    pane.schemeCombo->grabKeyboardFocus();
    guitest::pumpUntil ([&] { return pane.schemeCombo->hasKeyboardFocus (true); }, 1000);
    editor.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_TRUE (guitest::pumpUntil ([&] { return settings[ids::guicolorscheme].toString() == "dark"; }, 1000));
    EXPECT_TRUE (um->undo());
    EXPECT_EQ (settings[ids::guicolorscheme].toString(), "bright");
    guitest::pump (30);
    EXPECT_EQ (pane.schemeCombo->getText(), "bright");
}

TEST (LumiroSettingsPane, TogglesActionsAndClose)
{
    auto p = guitest::makeProcessor();
    auto& settings = p->getGlobalParams();
    auto* um = p->getUndoManager();
    settings.setProperty (ids::tooltips, true, nullptr);
    settings.setProperty (ids::cycleallpresets, false, nullptr);
    PaneOnEditor shown (*p, true, 400, 340, { 80, 10 });
    auto& editor = shown.editor;
    auto& pane = shown.pane;
    Recorded r (pane);
    EXPECT_TRUE (pane.tooltipsToggle->getToggleState());

    // Toggles: one undo step each.
    um->beginNewTransaction();
    guitest::click (*pane.tooltipsToggle, { 8, 9 });
    EXPECT_FALSE ((bool) settings[ids::tooltips]);
    guitest::click (*pane.cycleToggle, { 8, 9 });
    EXPECT_TRUE ((bool) settings[ids::cycleallpresets]);
    EXPECT_TRUE (um->undo());
    EXPECT_TRUE ((bool) settings[ids::tooltips]);
    EXPECT_FALSE ((bool) settings[ids::cycleallpresets]);
    guitest::pump (30);
    EXPECT_TRUE (pane.tooltipsToggle->getToggleState());

    // Browser: there is no home page, so no address to open: the update check and home page
    // buttons are left out, and even pressed they open nothing.
    const auto& info = kesh::getProductInfo();
    EXPECT_EQ (kesh::LumiroSettingsPane::websiteAddress(), juce::String());
    EXPECT_EQ (kesh::LumiroSettingsPane::updateCheckAddress(), juce::String());
    EXPECT_FALSE (pane.updateButton->isVisible());
    EXPECT_FALSE (pane.websiteButton->isVisible());
    pane.updateButton->triggerClick();
    pane.websiteButton->triggerClick();
    guitest::pump (30);
    EXPECT_TRUE (r.urls.isEmpty()) << r.urls.joinIntoString (" ");
    // The manual stands alone in the middle under the combos.
    EXPECT_EQ (pane.manualButton->getBounds().getCentreX(), pane.getWidth() / 2);
    EXPECT_GT (pane.manualButton->getY(), pane.schemeCombo->getBottom() + 10);
    EXPECT_LT (pane.manualButton->getBottom(), pane.getHeight() - 10);

    // The about text names the licence.
    const auto about = pane.informationLabel->getText();
    EXPECT_TRUE (about.contains ("AGPL-3.0-or-later")) << about;
    EXPECT_TRUE (about.contains ("LICENSE")) << about;
    EXPECT_FALSE (about.contains ("All rights reserved")) << about;

    // The manual opens only as a regular PDF file.
    const auto manual = kesh::LumiroSettingsPane::manualFile();
    ASSERT_EQ (manual.getFileName(), info.name + " Manual.pdf");
    const auto notes = manual.getSiblingFile ("notes.txt");
    notes.replaceWithText ("notes");
    enum class Form { missing, folder, linkToText, pdf };
    for (const auto form : { Form::missing, Form::folder, Form::linkToText, Form::pdf })
    {
        manual.deleteRecursively();
        if (form == Form::folder)
            manual.createDirectory();
        if (form == Form::linkToText)
            std::filesystem::create_symlink (notes.getFullPathName().toStdString(), manual.getFullPathName().toStdString());
        if (form == Form::pdf)
            manual.replaceWithText ("%PDF-1.4");
        r.files.clear();
        r.messages.clear();
        guitest::click (*pane.manualButton, { 10, 9 });
        if (form == Form::pdf)
        {
            EXPECT_LINES (r.files, juce::StringArray (manual.getFullPathName()));
            EXPECT_TRUE (r.messages.isEmpty());
        }
        else
        {
            EXPECT_TRUE (r.files.isEmpty()) << (int) form;
            // No installer here: the message says where the README is.
            ASSERT_EQ (r.messages.size(), 1);
            EXPECT_TRUE (r.messages[0].startsWith ("Manual pdf file not found.: ")) << r.messages[0];
            EXPECT_TRUE (r.messages[0].contains ("README.md")) << r.messages[0];
            EXPECT_TRUE (r.messages[0].contains ("source folder")) << r.messages[0];
            EXPECT_FALSE (r.messages[0].contains ("installer")) << r.messages[0];
        }
        EXPECT_EQ (pane.getParentComponent(), &editor);
    }
    manual.deleteRecursively();

    guitest::click (*pane.closeButton, { 10, 10 });
    EXPECT_EQ (pane.getParentComponent(), nullptr);
}

// Where the manual is looked for: beside the module, beside the bundle that holds it, then in
// the data folder.
TEST (LumiroSettingsPane, ManualLocationsFollowTheInstallSteps)
{
    const juce::File data ("/home/u/.config/Korvane/Lumiro/Lumiro Manual.pdf");
    struct Case
    {
        const char* module;
        std::vector<const char*> places;
    };
    const Case cases[] = {
        { "/home/u/.vst/Lumiro.so", { "/home/u/.vst/Lumiro Manual.pdf" } },
        { "/home/u/.vst3/Lumiro.vst3/Contents/x86_64-linux/Lumiro.so",
          { "/home/u/.vst3/Lumiro.vst3/Contents/x86_64-linux/Lumiro Manual.pdf", "/home/u/.vst3/Lumiro Manual.pdf" } },
        { "", {} },
    };
    for (const auto& c : cases)
    {
        juce::StringArray expected;
        for (const auto* place : c.places)
            expected.add (place);
        expected.add (data.getFullPathName());
        juce::StringArray got;
        for (const auto& f : kesh::LumiroSettingsPane::manualLocationsFor (c.module[0] != 0 ? juce::File (c.module) : juce::File(), data))
            got.add (f.getFullPathName());
        EXPECT_LINES (got, expected);
    }
    // The running module is this test program; the data folder is the test's.
    const auto places = kesh::LumiroSettingsPane::manualLocations();
    ASSERT_FALSE (places.isEmpty());
    EXPECT_EQ (places.getFirst(), kesh::platform::getModuleFile().getSiblingFile ("Lumiro Manual.pdf"));
    EXPECT_EQ (places.getLast(), kesh::LumiroSettingsPane::manualFile());
}

// "view manual.." through the platform's document opener (injected): the first manual found is
// opened; without one, the message names every place that was looked at.
TEST (LumiroSettingsPane, ViewManualOpensTheFirstManualFoundOrNamesThePlacesTried)
{
    auto p = guitest::makeProcessor();
    PaneOnEditor shown (*p, false, 400, 340, { 80, 10 });
    auto& pane = shown.pane;
    juce::StringArray opened, messages;
    kesh::platform::setDocumentOpener ([&] (const juce::File& f) {
        opened.add (f.getFullPathName());
        return true;
    });
    pane.services.showMessage = [&] (const juce::MessageBoxOptions& o) { messages.add (o.getTitle() + ": " + o.getMessage()); };
    const auto places = kesh::LumiroSettingsPane::manualLocations();
    ASSERT_GE (places.size(), 2);
    for (const auto& place : places)
        ASSERT_FALSE (place.exists()) << place.getFullPathName();
    const auto click = [&] {
        opened.clear();
        messages.clear();
        pane.buttonClicked (pane.manualButton.get());
    };

    click();
    EXPECT_TRUE (opened.isEmpty());
    ASSERT_EQ (messages.size(), 1);
    for (const auto& place : places)
        EXPECT_TRUE (messages[0].contains (place.getFullPathName())) << messages[0];
    EXPECT_TRUE (messages[0].contains ("README.md")) << messages[0];

    // In the data folder; then beside the module too, which comes first.
    places.getLast().replaceWithText ("%PDF-1.4");
    click();
    EXPECT_LINES (opened, juce::StringArray (places.getLast().getFullPathName()));
    EXPECT_TRUE (messages.isEmpty());
    places.getFirst().replaceWithText ("%PDF-1.4");
    click();
    EXPECT_LINES (opened, juce::StringArray (places.getFirst().getFullPathName()));

    // An opener that cannot start says so.
    kesh::platform::setDocumentOpener ([] (const juce::File&) { return false; });
    click();
    ASSERT_EQ (messages.size(), 1);
    EXPECT_TRUE (messages[0].startsWith ("Manual not opened.")) << messages[0];

    kesh::platform::setDocumentOpener ({});
    for (const auto& place : places)
        place.deleteFile();
}

TEST (LumiroSettingsPane, Screenshots)
{
    auto p = guitest::makeProcessor();
    p->getGlobalParams().setProperty (ids::guiscale, 125, nullptr);
    p->getGlobalParams().setProperty (ids::guirate, 30, nullptr);
    PaneOnEditor shown (*p, false, 280, 336, { 20, 10 });
    auto& editor = shown.editor;
    for (const float scale : { 1.0f, 2.0f })
        EXPECT_NE (guitest::writeScreenshot (editor.createComponentSnapshot (editor.getLocalBounds(), true, scale),
                                             "settings_page_x" + juce::String ((int) scale)),
                   juce::File());
}
