// The user manual as the build leaves it beside the plug-in modules, read back with poppler-utils:
// it holds the picture of every tab that the build took of the editor, and it names every label
// of the editor's controls, as the live editor shows them (so a renamed control fails here until
// the manual says the new name).
#ifdef LUMIRO_MANUAL_PDF

#include "kesh/gui/PresetGUIManager.h"

#include "tests/kesh/gui/EnvelopeEditingSupport.h"
#include "tests/kesh/gui/GuiTestSupport.h"
#include "ProductWindow.h"
#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>

namespace
{
using envtest::eventOn;
using envtest::right;

const juce::File manualPdf() { return juce::File (LUMIRO_MANUAL_PDF); }

/** The standard output of a program of poppler-utils; fails the test when it does not run. */
juce::String run (const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdOut))
    {
        ADD_FAILURE() << "cannot start " << command[0] << " (poppler-utils)";
        return {};
    }
    const auto out = process.readAllProcessOutput();
    process.waitForProcessToFinish (30000);
    EXPECT_EQ (process.getExitCode(), 0u) << command.joinIntoString (" ");
    return out;
}

/** Lower case, every run of blanks and line breaks one blank: text as it reads, wherever the
    page breaks its lines. */
juce::String reading (const juce::String& text)
{
    juce::String out;
    bool blank = false;
    for (auto c : text.toLowerCase())
    {
        const bool space = juce::CharacterFunctions::isWhitespace (c);
        if (space && ! blank && out.isNotEmpty())
            out << ' ';
        else if (! space)
            out << juce::String::charToString (c);
        blank = space;
    }
    return out.trim();
}

void addLabel (juce::StringArray& labels, const juce::String& text)
{
    const auto t = text.replace ("\n", " ").trim();
    if (t.isNotEmpty())
        labels.addIfNotAlreadyThere (t);
}

/** The labels and button texts among a component's children (visible ones only, when asked). */
void addChildLabels (juce::StringArray& labels, juce::Component& parent, const juce::Array<juce::Component*>& except, bool visibleOnly)
{
    for (auto* c : parent.getChildren())
    {
        if (except.contains (c) || (visibleOnly && ! c->isVisible()))
            continue;
        if (auto* label = dynamic_cast<juce::Label*> (c))
            addLabel (labels, label->getText());
        else if (dynamic_cast<juce::TextButton*> (c) != nullptr || dynamic_cast<juce::ToggleButton*> (c) != nullptr)
            addLabel (labels, static_cast<juce::Button*> (c)->getButtonText());
    }
}

void addMenuLabels (juce::StringArray& labels, const juce::PopupMenu& menu, int belowId)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.subMenu == nullptr && item.itemID < belowId)
            addLabel (labels, item.text);
    }
}

/** What the editor labels its controls with: every tab's labels and buttons, the settings page,
    the envelope editor's context menus and the preset menu's actions. Not the title, the preset's
    name or values. */
juce::StringArray editorLabels (LumiroGUI& gui)
{
    juce::StringArray labels;
    addChildLabels (labels, gui, { gui.titleLabel.get() }, false);
    for (auto* tabPage : gui.pages)
        addChildLabels (labels, *tabPage, {}, false);
    auto& page = *gui.settingsPage;
    addChildLabels (labels, page, { page.titleLabel.get(), page.informationLabel.get() }, true);

    auto& display = *gui.envelopeEditor;
    gui.showTab (LumiroGUI::mainTab);
    auto& layer = *display.layers[0];
    juce::Rectangle<int> area;
    const juce::Point<float> at (100.0f, 100.0f);
    addMenuLabels (labels, display.buildContextMenu (&display, area, eventOn (display, at, right, at)), 1 << 30);
    if (auto* handle = layer.pointHandles[1])
        addMenuLabels (labels, display.buildContextMenu (handle, area, eventOn (*handle, { 8, 8 }, right, { 8, 8 })), 1 << 30);
    addMenuLabels (labels, gui.presetSection->presetManager->buildPresetMenu ({}), 1024); // the actions, not the presets
    return labels;
}

TEST (Manual, LiesBesideTheModulesWithThePictureOfEveryTab)
{
    const auto pdf = manualPdf();
    ASSERT_TRUE (pdf.existsAsFile()) << pdf.getFullPathName() << ": the build's \"manual\" target writes it";
    EXPECT_TRUE (pdf.getSiblingFile ("VST3").isDirectory()) << "beside the modules";

    // The pictures in the PDF, pixel for pixel, against the ones the build took of each tab.
    testutil::TempFolder tmp;
    const juce::File folder (juce::String (tmp.path().string()));
    run ({ "pdfimages", "-png", pdf.getFullPathName(), folder.getChildFile ("picture").getFullPathName() });
    std::vector<juce::Image> embedded;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*.png"))
        embedded.push_back (juce::ImageFileFormat::loadFrom (f));
    const auto same = [] (const juce::Image& a, const juce::Image& b) {
        if (a.getBounds() != b.getBounds())
            return false;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y).withAlpha ((juce::uint8) 255) != b.getPixelAt (x, y).withAlpha ((juce::uint8) 255))
                    return false;
        return true;
    };
    for (const auto* tab : { "main", "freqs", "effects", "stereo", "dynamics" })
    {
        const auto picture = juce::File (LUMIRO_MANUAL_PICTURES).getChildFile ("editor-" + juce::String (tab) + "@2x.png");
        const auto image = juce::ImageFileFormat::loadFrom (picture);
        ASSERT_TRUE (image.isValid()) << picture.getFullPathName();
        EXPECT_EQ (image.getWidth(), 2 * LumiroGUI::designWidth);
        bool found = false;
        for (const auto& e : embedded)
            found = found || same (e, image);
        EXPECT_TRUE (found) << "no picture of the " << tab << " tab in the manual";
    }
}

TEST (Manual, NamesEveryControlLabelTheEditorShows)
{
    const auto pdf = manualPdf();
    ASSERT_TRUE (pdf.existsAsFile()) << pdf.getFullPathName();
    const auto text = reading (run ({ "pdftotext", "-enc", "UTF-8", pdf.getFullPathName(), "-" }));
    ASSERT_TRUE (text.contains ("the envelope display")) << text.substring (0, 400);

    auto processor = guitest::makeProcessor();
    guitest::ProductWindow window (*processor);
    const auto labels = editorLabels (window.gui());
    // The collection itself reaches every part: tabs, envelopes, settings, menus.
    for (const auto* sample : { "dynamics", "width high", "cycle all presets", "deselect", "save current preset.." })
        ASSERT_TRUE (labels.contains (sample)) << sample << " not among " << labels.joinIntoString (" | ");
    for (const auto& label : labels)
        EXPECT_TRUE (text.contains (reading (label))) << "the manual does not name \"" << label << "\"";
}
} // namespace

#endif
