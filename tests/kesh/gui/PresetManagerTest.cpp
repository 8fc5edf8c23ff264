// The preset menu and its flows on temporary folders with the real processor: the menu's tree
// (empty and too-deep folders left out, display names, natural order, sub-menus first, links
// back up the tree), saving with its name checks, overwrite question and failure handling,
// import, export and the file manager item; the commands are read back from "guievents".
#include "PresetTestSupport.h"

#include "kesh/gui/PresetTree.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

namespace
{
namespace ids = kesh::ids;
using guitest::describeMenu;

const juce::StringArray footer { "sep", "1 save current preset..", "2 import preset..", "3 export current preset..",
                                 "9 manage presets in file manager.." };

juce::StringArray withFooter (juce::StringArray lines)
{
    lines.addArray (footer);
    return lines;
}
} // namespace

TEST (PresetGUIManager, MenuListsThePresetTreeInOrder)
{
    auto p = guitest::makeProcessor();
    testutil::TempFolder temp;
    const juce::File folder (temp.path().string());
    guitest::RecordedPresetManager r (p->getPluginData(), folder);

    EXPECT_LINES (describeMenu (r.manager.buildPresetMenu ({})), footer); // empty folder

    guitest::makeTree (folder, { "a10.lmropreset", "a2.lmropreset", "B.lmropreset", "notes.txt", "Empty/", "Empty/Inner/",
                                 "Rooms.old/r1.lmropreset", "Deep/1/2/3/4/5/6/tooDeep.lmropreset",
                                 "Halls/Small/s.lmropreset", "Halls/c.lmropreset", "Halls/a.lmropreset",
                                 "Edge/1/2/3/4/5/deepest.lmropreset" });
    const auto current = folder.getChildFile ("Halls/c.lmropreset").getFullPathName();
    const auto menu = r.manager.buildPresetMenu (current);
    EXPECT_LINES (describeMenu (menu), withFooter ({ "[Edge", "[1", "[2", "[3", "[4", "[5", "1024 deepest", "]", "]", "]", "]",
                                                  "]", "]", "[Halls", "[Small", "1025 s", "]", "1026 a", "1027 c*", "]", "[Rooms",
                                                  "1028 r1", "]", "1029 a2", "1030 a10", "1031 B" }));
    EXPECT_EQ (r.manager.getItemFiles().at (1027), current);

    // A folder that links back to the presets folder or to itself adds nothing.
    std::filesystem::create_directory_symlink (temp.path(), temp.path() / "Loop");
    std::filesystem::create_directory_symlink (temp.path() / "Halls", temp.path() / "Halls" / "Again");
    EXPECT_LINES (describeMenu (r.manager.buildPresetMenu (current)), describeMenu (menu));

    // Folders count towards the bound as well as files.
    juce::Array<juce::File> list;
    list.insertMultiple (0, juce::File(), kesh::maxPresetEntries - 3);
    kesh::collectPresetFiles (list, folder, "*.lmropreset", 0);
    EXPECT_EQ (list.size(), kesh::maxPresetEntries - 3) << "three folders (Edge, 1, 2) fill it before any file";

    // The menu is shown at the clicked component; a pick is carried out, a dismissal not.
    guitest::EditorWindow window (*p, false);
    guitest::CommandLog log (p->getGuiEvents());
    r.manager.showPresetMenu (&window->label, "Halls/c", current);
    EXPECT_EQ (r.manager.getCurrentPresetName(), "Halls/c");
    EXPECT_EQ (r.menuOptions.getTargetComponent(), &window->label);
    r.menuCallback (0);
    EXPECT_TRUE (log.lines.isEmpty());
    r.menuCallback (1029);
    EXPECT_LINES (log.lines, juce::StringArray ("loadprogram " + folder.getChildFile ("a2.lmropreset").getFullPathName()));
    // That file is no preset: the processor's refusal is shown and the name stays.
    EXPECT_EQ (r.messages.size(), 1);
    EXPECT_TRUE (r.messages[0].startsWith ("Preset not loaded.")) << r.messages[0];
    EXPECT_NE (p->getParams()[ids::progname].toString(), "a2");
}

TEST (PresetGUIManager, SaveChecksTheNameAsksBeforeReplacingAndShowsFailures)
{
    auto p = guitest::makeProcessor();
    const auto folder = kesh::getPresetsFolder();
    ASSERT_TRUE (folder.getChildFile ("Init.lmropreset").existsAsFile());
    guitest::RecordedPresetManager r (p->getPluginData(), folder);
    guitest::CommandLog log (p->getGuiEvents());
    auto& params = p->getParams();
    auto* um = p->getUndoManager();
    // (not getChildFile: it reads a leading "~" as the home folder)
    const auto inFolder = [&] (const char* rel) { return juce::File (folder.getFullPathName() + "/" + rel); };
    const auto path = [&] (const char* rel) { return "exportprogram " + inFolder (rel).getFullPathName(); };

    // The prompt names this system's separator; the dialog starts with the current name.
    r.manager.setCurrentPresetName ("Init");
    r.manager.presetMenuAction (1);
    EXPECT_EQ (r.askedTitle, "Add preset to menu.");
    EXPECT_NE (r.askedPrompt.find ("(\"Category/Presetname\")"), std::string::npos);
    EXPECT_EQ (r.askedInitial, "Init");
    r.answerName (1, ""); // cancelled
    EXPECT_TRUE (log.lines.isEmpty());

    struct Case
    {
        const char* name;
        const char* written; // null: refused
    } cases[] = {
        { "Category/Hall", "Category/Hall.lmropreset" },
        { "Category\\Hall 2", "Category/Hall 2.lmropreset" },
        { "Plate.v1", "Plate.lmropreset" },
        { "~/home", "~/home.lmropreset" }, // a folder named "~" inside the presets folder
        { "..", nullptr },
        { "../outside", nullptr },
        { "a/../../x", nullptr },
        { "/abs", nullptr },
        { "a//b", nullptr },
        { "a/", nullptr },
        { "./a", nullptr },
        { "", nullptr },
        { "   ", nullptr },
        { "tab\tname", nullptr },
    };
    for (const auto& c : cases)
    {
        log.lines.clear();
        r.messages.clear();
        params.setProperty (ids::progname, "Before", nullptr);
        r.manager.saveCurrentProgramFlow (um, "Before");
        r.answerName (0, c.name);
        if (c.written != nullptr)
        {
            EXPECT_LINES (log.lines, juce::StringArray (path (c.written))) << c.name;
            EXPECT_TRUE (inFolder (c.written).existsAsFile()) << c.name;
            EXPECT_EQ (params[ids::progname].toString(), juce::String (c.name)) << c.name;
            EXPECT_TRUE (r.messages.isEmpty()) << c.name;
        }
        else
        {
            EXPECT_TRUE (log.lines.isEmpty()) << c.name;
            EXPECT_EQ (params[ids::progname].toString(), "Before") << c.name;
            EXPECT_EQ (r.messages.size(), 1) << c.name;
        }
    }
    EXPECT_FALSE (folder.getParentDirectory().getChildFile ("outside.lmropreset").exists());
    EXPECT_FALSE (juce::File ("/abs.lmropreset").exists());
    EXPECT_FALSE (juce::File ("~/home.lmropreset").exists());
    r.messages.clear();
    r.manager.saveCurrentProgramFlow (um, "Before");
    r.answerName (0, " ");
    EXPECT_LINES (r.messages, juce::StringArray ("Preset not saved.: Please enter a name for the preset."));

    // Replacing Init, named in any letter case, asks the Init question; declining changes nothing.
    for (const char* name : { "Init", "INIT", "init" })
    {
        log.lines.clear();
        r.messages.clear();
        params.setProperty (ids::progname, "Before", nullptr);
        r.manager.saveCurrentProgramFlow (um, "Before");
        r.answerName (0, name);
        ASSERT_EQ (r.messages.size(), 1) << name;
        EXPECT_TRUE (r.messages[0].startsWith ("Replace Init preset?: The Init preset gets automatically loaded")) << name;
        r.messageCallback (0); // Cancel
        EXPECT_TRUE (log.lines.isEmpty()) << name;
        EXPECT_EQ (params[ids::progname].toString(), "Before") << name;
    }
    EXPECT_FALSE (folder.getChildFile ("INIT.lmropreset").exists());

    // Accepting replaces the file; the name and the undo time stamp change in one undo step.
    um->beginNewTransaction();
    r.manager.saveCurrentProgramFlow (um, "Before");
    r.answerName (0, "category/hall"); // an existing file in other letters
    ASSERT_EQ (r.messages.size(), 2);
    EXPECT_EQ (r.messages[1], "Replace existing preset?: \"category/hall\" already exists in the presets folder. Do you "
                              "want to overwrite the file?");
    r.messageCallback (1);
    EXPECT_LINES (log.lines, juce::StringArray (path ("Category/Hall.lmropreset")));
    EXPECT_EQ (params[ids::progname].toString(), "category/hall");
    EXPECT_EQ (um->getNumActionsInCurrentTransaction(), 2);
    EXPECT_TRUE (um->undo());
    EXPECT_EQ (params[ids::progname].toString(), "Before");

    // A write the processor cannot make (a name too long for the file system) is shown, and
    // the name goes back.
    log.lines.clear();
    r.messages.clear();
    params.setProperty (ids::progname, "Before", nullptr);
    const std::string longName (300, 'n');
    r.manager.saveCurrentProgramFlow (um, "Before");
    r.answerName (0, longName);
    EXPECT_EQ (log.lines.size(), 1);
    ASSERT_EQ (r.messages.size(), 1);
    EXPECT_TRUE (r.messages[0].startsWith ("Preset not saved.: The preset could not be written")) << r.messages[0];
    EXPECT_EQ (params[ids::progname].toString(), "Before");

    // A read-only folder (only where permissions bind: not for the superuser).
    if (::geteuid() != 0)
    {
        const auto locked = folder.getChildFile ("Locked");
        locked.createDirectory();
        std::filesystem::permissions (locked.getFullPathName().toStdString(), std::filesystem::perms::owner_read
                                                                                  | std::filesystem::perms::owner_exec);
        log.lines.clear();
        r.messages.clear();
        r.manager.saveCurrentProgramFlow (um, "Before");
        r.answerName (0, "Locked/New");
        EXPECT_EQ (r.messages.size(), 1);
        EXPECT_EQ (params[ids::progname].toString(), "Before");
        EXPECT_FALSE (locked.getChildFile ("New.lmropreset").exists());
        std::filesystem::permissions (locked.getFullPathName().toStdString(), std::filesystem::perms::owner_all);
    }

    // A folder that cannot be made (a file stands in its place): shown, nothing posted.
    log.lines.clear();
    r.messages.clear();
    folder.getChildFile ("Blocker").replaceWithText ("x");
    r.manager.saveCurrentProgramFlow (um, "Before");
    r.answerName (0, "Blocker/Hall");
    EXPECT_TRUE (log.lines.isEmpty());
    EXPECT_EQ (r.messages.size(), 1);
    EXPECT_EQ (params[ids::progname].toString(), "Before");
}

TEST (PresetGUIManager, ImportExportAndTheFolderItem)
{
    auto p = guitest::makeProcessor();
    testutil::TempFolder temp;
    const juce::File folder (temp.path().string());
    guitest::RecordedPresetManager r (p->getPluginData(), folder);
    guitest::CommandLog log (p->getGuiEvents());

    // Import: any letter case of the extension; other files, folders and missing files not.
    r.manager.presetMenuAction (2);
    EXPECT_EQ (r.chooser, "Import a preset file (*.lmropreset) |  | *.lmropreset | 5");
    const auto upper = folder.getChildFile ("X.LMROPRESET");
    guitest::writePresetFile (*p, upper);
    log.lines.clear();
    r.filesCallback ({ upper });
    EXPECT_LINES (log.lines, juce::StringArray ("loadprogram " + upper.getFullPathName()));
    EXPECT_EQ (p->getParams()[ids::progname].toString(), "X");
    for (const auto& other : { folder.getChildFile ("x.txt"), folder.getChildFile ("missing.lmropreset"),
                               folder.getChildFile ("dir.lmropreset") })
    {
        if (other.getFileName() == "x.txt")
            other.replaceWithText ("x");
        if (other.getFileName() == "dir.lmropreset")
            other.createDirectory();
        EXPECT_FALSE (r.manager.importPresetFile (other)) << other.getFileName();
    }
    r.filesCallback ({ upper, upper }); // more than one file: nothing
    EXPECT_EQ (log.lines.size(), 1);

    // Export: from the documents folder with the last part of the name, then from the folder
    // of the last export.
    p->getGlobalParams().removeProperty (ids::lastexportfolder, nullptr);
    p->getParams().setProperty (ids::progname, "Halls\\Big Hall", nullptr);
    r.manager.presetMenuAction (3);
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    EXPECT_EQ (r.chooser, "Export current preset to disk. | " + documents.getChildFile ("Big Hall").getFullPathName()
                              + " | *.lmropreset | 134");
    const auto target = folder.getChildFile ("out/Big Hall.lmropreset");
    target.getParentDirectory().createDirectory();
    log.lines.clear();
    r.filesCallback ({ target });
    EXPECT_LINES (log.lines, juce::StringArray ("exportprogram " + target.getFullPathName()));
    EXPECT_TRUE (target.existsAsFile());
    EXPECT_EQ (p->getGlobalParams()[ids::lastexportfolder].toString(), target.getParentDirectory().getFullPathName());
    p->getParams().setProperty (ids::progname, "Plate", nullptr);
    r.manager.presetMenuAction (3);
    EXPECT_TRUE (r.chooser.contains (target.getParentDirectory().getChildFile ("Plate").getFullPathName())) << r.chooser;

    // The file manager opens the presets folder only when it is a folder.
    r.manager.presetMenuAction (9);
    EXPECT_LINES (r.openedFolders, juce::StringArray (folder.getFullPathName()));
    guitest::RecordedPresetManager notAFolder (p->getPluginData(), folder.getChildFile ("x.txt"));
    notAFolder.manager.presetMenuAction (9);
    guitest::RecordedPresetManager missing (p->getPluginData(), folder.getChildFile ("nothing"));
    missing.manager.presetMenuAction (9);
    EXPECT_TRUE (notAFolder.openedFolders.isEmpty());
    EXPECT_TRUE (missing.openedFolders.isEmpty());

    // A callback that arrives after the manager is gone does nothing.
    auto late = std::make_unique<guitest::RecordedPresetManager> (p->getPluginData(), folder);
    late->manager.presetMenuAction (2);
    auto callback = late->filesCallback;
    late.reset();
    log.lines.clear();
    callback ({ upper });
    EXPECT_TRUE (log.lines.isEmpty());
}
