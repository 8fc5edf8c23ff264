// The preset bar on an editor with the real processor and presets folder: the menu from a click
// on the name, stepping with wrap-around in the folder and through the whole tree, names from
// projects looked up inside the presets folder only, the description call-out with undo, the
// rename on a double-click, a save typed into the name dialog, and screenshots.
#include "kesh/gui/PresetSection.h"

#include "PresetTestSupport.h"

#include <gtest/gtest.h>

namespace
{
namespace ids = kesh::ids;

struct BarEditor : guitest::TestEditor
{
    explicit BarEditor (kesh::PluginProcessor& p) : guitest::TestEditor (p)
    {
        auto m = std::make_unique<kesh::PresetGUIManager> (getStateTree(), juce::String(), "lmropreset",
                                                           kesh::PresetGUIManager::fullFeatures, kesh::getPresetsFolder(),
                                                           ids::loadprogram, ids::exportprogram);
        manager = m.get();
        presetManager = std::move (m);
        bar = std::make_unique<kesh::PresetSection> (this);
        bar->presetManager = manager;
        addAndMakeVisible (*bar);
        bar->setBounds (20, 264, 230, 18);
    }
    ~BarEditor() override { bar.reset(); }

    kesh::PresetGUIManager* manager = nullptr;
    std::unique_ptr<kesh::PresetSection> bar;
};

/** The editor on the desktop as a host shows it. */
struct BarWindow
{
    explicit BarWindow (kesh::PluginProcessor& p) : processor (p), editor (std::make_unique<BarEditor> (p))
    {
        editor->setTopLeftPosition (100, 100);
        editor->addToDesktop (0);
        editor->setVisible (true);
        editor->toFront (true);
        guitest::pumpUntil ([this] { return editor->isShowing() && editor->getPeer() != nullptr; });
        guitest::pump (30);
    }
    ~BarWindow()
    {
        processor.editorBeingDeleted (editor.get());
        editor.reset();
    }
    kesh::PluginProcessor& processor;
    std::unique_ptr<BarEditor> editor;
};

/** The presets folder with only the Init preset and valid presets at the given paths. */
juce::File freshPresets (kesh::PluginProcessor& p, std::initializer_list<const char*> presets)
{
    const auto folder = kesh::getPresetsFolder();
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        if (f.getFileName() != "Init.lmropreset")
            f.deleteRecursively();
    for (const char* path : presets)
        guitest::writePresetFile (p, folder.getChildFile (path));
    return folder;
}

juce::String progname (kesh::PluginProcessor& p) { return p.getParams()[ids::progname].toString(); }
} // namespace

TEST (PresetSection, StepsThroughTheFolderOrTheWholeTree)
{
    auto p = guitest::makeProcessor();
    freshPresets (*p, { "Halls/A.lmropreset", "Halls/B.lmropreset", "Halls/C.lmropreset", "Halls/Small/S.lmropreset",
                        "Top.lmropreset", "Solo/Only.lmropreset" });
    BarWindow window (*p);
    auto& bar = *window.editor->bar;
    auto& settings = p->getGlobalParams();
    auto& params = p->getParams();
    guitest::CommandLog log (p->getGuiEvents());
    auto next = [&] { guitest::click (*bar.nextButton, { 8, 9 }); };
    auto prev = [&] { guitest::click (*bar.prevButton, { 8, 9 }); };

    // Inside the folder, with wrap-around both ways; a name in other letters and separators works.
    settings.setProperty (ids::cycleallpresets, 0, nullptr);
    params.setProperty (ids::progname, "Halls/C", nullptr);
    next();
    EXPECT_EQ (progname (*p), "Halls/A");
    prev();
    EXPECT_EQ (progname (*p), "Halls/C");
    params.setProperty (ids::progname, "halls\\b", nullptr);
    next();
    EXPECT_EQ (progname (*p), "Halls/C");

    // The whole tree in menu order: sub-folder contents before the presets of the folder above.
    settings.setProperty (ids::cycleallpresets, 1, nullptr);
    params.setProperty (ids::progname, "Init", nullptr);
    juce::StringArray walked;
    for (int i = 0; i < 8; ++i)
    {
        next();
        walked.add (progname (*p));
    }
    EXPECT_LINES (walked, juce::StringArray ({ "Top", "Halls/Small/S", "Halls/A", "Halls/B", "Halls/C", "Solo/Only", "Init", "Top" }));
    prev();
    EXPECT_EQ (progname (*p), "Init");

    // Nothing to step to: a single preset, a name that is no file, names that leave the folder.
    settings.setProperty (ids::cycleallpresets, 0, nullptr);
    for (const char* name : { "Solo/Only", "Halls/Missing", "../../x", "/etc/passwd", "Halls/../Top", "", "Halls" })
    {
        params.setProperty (ids::progname, name, nullptr);
        log.lines.clear();
        next();
        prev();
        EXPECT_TRUE (log.lines.isEmpty()) << name;
        EXPECT_EQ (progname (*p), juce::String (name));
    }
}

TEST (PresetSection, NameOpensTheMenuAndRenamesDescriptionEditsWithUndo)
{
    auto p = guitest::makeProcessor();
    freshPresets (*p, { "Halls/A.lmropreset" });
    BarWindow window (*p);
    auto& editor = *window.editor;
    auto& bar = *editor.bar;
    auto& params = p->getParams();
    auto* um = p->getUndoManager();
    guitest::RecordedPresetManager recorded (*editor.manager);
    params.setProperty (ids::progname, "Halls/A", nullptr);
    EXPECT_EQ (bar.nameLabel->getText(), "Halls/A");

    // A click on the name drops the menu from the whole bar.
    guitest::click (*bar.nameLabel, { 40, 9 });
    ASSERT_TRUE (recorded.menuCallback != nullptr);
    EXPECT_EQ (recorded.menuOptions.getTargetScreenArea(), bar.getScreenBounds());
    EXPECT_EQ (recorded.menuOptions.getMinimumWidth(), bar.getWidth());
    EXPECT_EQ (editor.manager->getCurrentPresetName(), "Halls/A");
    EXPECT_LINES (guitest::describeMenu (recorded.menu),
                  juce::StringArray ({ "[Halls", "1024 A", "]", "1025 Init", "sep", "1 save current preset..", "2 import preset..",
                                       "3 export current preset..", "9 manage presets in file manager.." }));

    // A double-click edits the name: one undo step. (The label takes a new value asynchronously,
    // and taking one closes an open edit, so the earlier change is let through first.)
    guitest::pump (20);
    um->beginNewTransaction();
    guitest::click (*bar.nameLabel, { 40, 9 });
    guitest::click (*bar.nameLabel, { 40, 9 });
    auto* inline_ = bar.nameLabel->getCurrentTextEditor();
    ASSERT_NE (inline_, nullptr);
    EXPECT_TRUE (guitest::pumpUntil ([inline_] { return inline_->hasKeyboardFocus (false); }, 1000));
    inline_->selectAll();
    for (auto c : juce::String ("Renamed"))
        editor.getPeer()->handleKeyPress (juce::KeyPress (0, {}, c));
    EXPECT_EQ (inline_->getText(), "Renamed");
    editor.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    guitest::pumpUntil ([&] { return bar.nameLabel->getCurrentTextEditor() == nullptr; }, 1000);

    EXPECT_EQ (progname (*p), "Renamed");
    EXPECT_EQ (bar.nameLabel->getText(), "Renamed");
    EXPECT_EQ (um->getNumActionsInCurrentTransaction(), 1);
    EXPECT_TRUE (um->undo());
    EXPECT_EQ (progname (*p), "Halls/A");
    EXPECT_EQ (bar.nameLabel->getText(), "Halls/A");

    // The description call-out: typing updates the tooltip at once; undo restores both.
    params.setProperty (ids::presetdesc, "Bright", nullptr);
    EXPECT_EQ (bar.descriptionButton->getTooltip(), "Bright");
    um->beginNewTransaction();
    guitest::click (*bar.descriptionButton, { 7, 9 });
    juce::CallOutBox* box = nullptr;
    guitest::pumpUntil ([&] {
        for (auto* c : editor.getChildren())
            if (auto* b = dynamic_cast<juce::CallOutBox*> (c))
                box = b;
        return box != nullptr;
    });
    ASSERT_NE (box, nullptr);
    auto* info = dynamic_cast<kesh::PresetInfoEditor*> (box->getChildComponent (0));
    ASSERT_NE (info, nullptr);
    EXPECT_EQ (info->editor.getText(), "Bright");
    EXPECT_EQ (info->getWidth(), 300);
    guitest::click (info->editor, { 150, 90 });
    EXPECT_TRUE (guitest::pumpUntil ([info] { return info->editor.hasKeyboardFocus (false); }, 1000));
    info->editor.moveCaretToEnd();
    for (auto c : juce::String (" hall"))
        editor.getPeer()->handleKeyPress (juce::KeyPress (0, {}, c));
    guitest::pumpUntil ([&] { return params[ids::presetdesc].toString() != "Bright"; }, 1000); // reported asynchronously
    EXPECT_EQ (params[ids::presetdesc].toString(), "Bright hall");
    EXPECT_EQ (bar.descriptionButton->getTooltip(), "Bright hall");
    EXPECT_TRUE (um->undo());
    EXPECT_EQ (params[ids::presetdesc].toString(), "Bright");
    EXPECT_EQ (bar.descriptionButton->getTooltip(), "Bright");
    box->dismiss();
    guitest::pump (50);
}

TEST (PresetSection, SaveFromTheMenuThroughTheNameDialog)
{
    auto p = guitest::makeProcessor();
    const auto folder = freshPresets (*p, {});
    BarWindow window (*p);
    auto& editor = *window.editor;
    guitest::RecordedPresetManager recorded (*editor.manager);
    editor.manager->services.askText = [] (const std::string& title, const std::string& prompt, const std::string& initial,
                                           juce::Component* parent, kesh::TextInputCallback cb)
    { return kesh::showTextInputDialog (title, prompt, initial, parent, std::move (cb)); };
    p->getParams().setProperty (ids::progname, "Init", nullptr);

    guitest::click (*editor.bar->nameLabel, { 40, 9 });
    ASSERT_TRUE (recorded.menuCallback != nullptr);
    recorded.menuCallback (1);
    auto* dialog = kesh::TextInputDialog::findOpenDialog (editor);
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->editor.getText(), "Init");
    // A second save while the dialog is open is refused; the open one keeps its text.
    editor.manager->presetMenuAction (1);
    EXPECT_EQ (kesh::TextInputDialog::findOpenDialog (editor), dialog);
    guitest::pumpUntil ([dialog] { return dialog->editor.hasKeyboardFocus (false); }, 1000);
    dialog->editor.selectAll();
    for (auto c : juce::String::fromUTF8 ("Räume/Saal"))
        editor.getPeer()->handleKeyPress (juce::KeyPress (0, {}, c));
    editor.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    guitest::pumpUntil ([&] { return kesh::TextInputDialog::findOpenDialog (editor) == nullptr; }, 1000);
    EXPECT_TRUE (folder.getChildFile (juce::String::fromUTF8 ("Räume/Saal.lmropreset")).existsAsFile());
    EXPECT_EQ (progname (*p), juce::String::fromUTF8 ("Räume/Saal"));
    EXPECT_TRUE (recorded.messages.isEmpty());
}

TEST (PresetSection, Screenshots)
{
    auto p = guitest::makeProcessor();
    guitest::EditorWindow window (*p, false);
    auto& editor = *window;
    editor.setSize (300, 80);
    kesh::PresetSection shortName (&editor), longName (nullptr); // the second finds its editor when added
    editor.addAndMakeVisible (shortName);
    editor.addAndMakeVisible (longName);
    EXPECT_EQ (longName.editor, &editor);
    EXPECT_TRUE (longName.params.isValid());
    shortName.setBounds (10, 10, 230, 18);
    longName.setBounds (10, 40, 280, 20);
    shortName.nameLabel->getTextValue().referTo (juce::Value (juce::var ("Halls/Large Cathedral")));
    longName.nameLabel->getTextValue().referTo (
        juce::Value (juce::var ("Factory/Rooms/Small and dark/Wooden chamber with a long and winding name")));
    for (const float scale : { 1.0f, 2.0f })
        EXPECT_NE (guitest::writeScreenshot (editor.createComponentSnapshot (editor.getLocalBounds(), true, scale),
                                             "preset_bar_x" + juce::String ((int) scale)),
                   juce::File());
}
