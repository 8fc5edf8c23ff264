#pragma once

// The preset menu and the save, import and export flows behind it. The manager never reads or
// writes a preset file itself: it lists the presets folder, asks the user for names and files,
// and sends the processor command trees through "guievents" (the load command and the save
// command, each with "filepath"); the processor runs them at once and sets "error" on the command
// when it fails, which the manager shows. It writes "progname" and "presetundotimestamp" of
// "params" when a save is about to happen (put back when it fails) and "lastexportfolder" of
// "globalparams" after an export.
//
// Menu items: 1 save, 2 import, 3 export, 9 open the presets folder in the file manager, 10 the
// editor's extra action, 1024 and above one preset file each.
//
// The name dialog, message boxes, file choosers, the menu and the file manager are reached
// through replaceable functions (services), so the flows also run without a user. Every callback
// that arrives after the manager is gone does nothing (it is a component for its safe pointers).
//
// Message thread only.

#include "kesh/gui/TextInputDialog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace kesh
{
class PluginEditor;

class PresetGUIManager : public juce::Component
{
public:
    /** Level 0 offers every item and lets a save rename the current preset; any other level
        leaves import and export out and leaves the name alone. */
    enum FeatureLevel
    {
        fullFeatures = 0,
        basicFeatures = 1
    };

    using FilesCallback = std::function<void (const juce::Array<juce::File>&)>;
    struct Services
    {
        /** Asks for a name (see kesh::showTextInputDialog); false when refused. */
        std::function<bool (const std::string& title, const std::string& prompt, const std::string& initial,
                            juce::Component* parent, TextInputCallback)>
            askText;
        /** Shows a message box; the callback gets the button's result (1 for the first). */
        std::function<void (const juce::MessageBoxOptions&, std::function<void (int)>)> showMessage;
        /** Lets the user choose files (juce::FileBrowserComponent flags). */
        std::function<void (const juce::String& title, const juce::File& start, const juce::String& filter, int flags,
                            FilesCallback)>
            chooseFiles;
        /** Shows the menu; the callback gets the chosen item id (0 when dismissed). */
        std::function<void (const juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void (int)>)> showMenu;
        /** Opens a folder in the file manager. */
        std::function<bool (const juce::File&)> openFolder;
    };

    /** A manager that lists nothing and posts nothing (for editors that show no presets). */
    PresetGUIManager();
    PresetGUIManager (const juce::ValueTree& root, const juce::String& menuHeading, const juce::String& extension,
                      FeatureLevel level, const juce::File& presetsFolder, const juce::Identifier& loadCommand,
                      const juce::Identifier& saveCommand);
    ~PresetGUIManager() override;

    /** Stores the name and shows the menu at the clicked component (the whole preset bar when
        it lies in one); a file whose full path equals currentFile is ticked. */
    virtual void showPresetMenu (juce::Component* clicked, const juce::String& currentPresetName, const juce::String& currentFile);
    /** The menu showPresetMenu shows (the item map is rebuilt). */
    juce::PopupMenu buildPresetMenu (const juce::String& currentFile);
    void presetMenuAction (const int& itemId);

    /** Asks for a name (one dialog at a time), checks it, asks before replacing a file and
        sends the save command. */
    void saveCurrentProgramFlow (juce::UndoManager* undoManager, const juce::String& initialName);
    void importPreset();
    void exportPreset();
    void openPresetFolder();
    /** Sends the load command for the file; a failure the processor reports is shown. */
    void loadPreset (const juce::String& path);
    /** Loads a file with one of the preset extensions from where it lies; false otherwise. */
    bool importPresetFile (const juce::File& file);

    juce::String getWildcard() const;
    void addPresetFolderItems (juce::PopupMenu& menu, std::map<int, juce::String>& files, const juce::File& folder,
                               const juce::String& wildcard, const juce::String& currentFile, int depth);
    /** Appends the command with "filepath" to "guievents"; the processor's error text, empty
        when it succeeded. */
    juce::String postCommand (const juce::Identifier& command, const juce::String& path);

    void setCurrentPresetName (const juce::String& name) { currentPresetName = name; }
    const juce::String& getCurrentPresetName() const noexcept { return currentPresetName; }
    const juce::File& getPresetsFolder() const noexcept { return presetsFolder; }
    const std::map<int, juce::String>& getItemFiles() const noexcept { return itemFiles; }
    /** The open file chooser (at most one; a new one replaces it). */
    std::unique_ptr<juce::FileChooser>& activeChooser() noexcept { return fileChooser; }

    static juce::String saveTitle();
    static juce::String savePrompt();

    Services services;
    juce::String menuHeading;
    PluginEditor* editor = nullptr;

protected:
    juce::String currentPresetName;

private:
    void writePreset (const juce::File& file, const juce::String& name, juce::UndoManager* undoManager);
    void showError (const juce::String& title, const juce::String& message);
    juce::ValueTree getChild (const juce::Identifier& type) const;

    juce::File presetsFolder;
    FeatureLevel featureLevel = fullFeatures;
    juce::Identifier loadCommand, saveCommand;
    juce::ValueTree rootTree;
    std::unique_ptr<juce::FileChooser> fileChooser;
    std::map<int, juce::String> itemFiles;
    std::vector<juce::String> extensions;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetGUIManager)
};
} // namespace kesh
