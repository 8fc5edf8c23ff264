/*
 * Turns the presets folder into a popup menu and carries the user's choice through to a command
 * tree. Building the menu walks the folder and records which item id stands for which path; the
 * later choice comes back as an id that is either looked up in that map or starts a save, import,
 * export or folder step. Each flow is a chain of asynchronous dialogs whose callbacks hold a safe
 * pointer to the manager, and those that load or write a preset end in postCommand, which reads
 * the outcome directly after the append. The name and editor stored when the menu is shown supply
 * the later steps, so they must be set before an item is handled.
 */
#include "kesh/gui/PresetGUIManager.h"

#include "kesh/core/Identifiers.h"
#include "kesh/core/ProductInfo.h"
#include "kesh/gui/PluginEditor.h"
#include "kesh/gui/PresetSection.h"
#include "kesh/gui/PresetTree.h"
#include "platform/kesh_platform.h"

namespace kesh
{
namespace
{
// Zero is left out because the menu reports it when dismissed. Fixed items must stay below
// firstFileItem, since presetMenuAction treats every id from there up as a preset file.
enum ItemIds
{
    saveItem = 1,
    importItem = 2,
    exportItem = 3,
    folderItem = 9,
    extraItem = 10,
    firstFileItem = 1024
};

// Runs inside the constructors, so it only takes the owner's address for a safe pointer and calls
// nothing on it.
PresetGUIManager::Services defaultServices (PresetGUIManager& owner)
{
    PresetGUIManager::Services s;
    s.askText = [] (const std::string& title, const std::string& prompt, const std::string& initial, juce::Component* parent,
                    TextInputCallback cb) { return showTextInputDialog (title, prompt, initial, parent, std::move (cb)); };
    s.showMessage = [] (const juce::MessageBoxOptions& options, std::function<void (int)> cb)
    { juce::AlertWindow::showAsync (options, std::move (cb)); };
    // The menu arrives as a const reference while showMenuAsync is not const, hence the copy.
    s.showMenu = [] (const juce::PopupMenu& menu, const juce::PopupMenu::Options& options, std::function<void (int)> cb)
    { juce::PopupMenu (menu).showMenuAsync (options, std::move (cb)); };
    s.openFolder = [] (const juce::File& folder) { return platform::openFolderInFileManager (folder); };
    juce::Component::SafePointer<PresetGUIManager> safe (&owner);
    s.chooseFiles = [safe] (const juce::String& title, const juce::File& start, const juce::String& filter, int flags,
                            PresetGUIManager::FilesCallback cb)
    {
        if (safe == nullptr)
            return;
        // A new chooser replaces one that is still open.
        auto& slot = safe->activeChooser();
        // The chooser has to outlive launchAsync, which returns at once, and destroying it closes
        // its dialog. The manager therefore owns it.
        slot = std::make_unique<juce::FileChooser> (title, start, filter, true);
        // A cancelled dialog gives an empty array, which is why the callers test for exactly one
        // file.
        slot->launchAsync (flags, [cb] (const juce::FileChooser& fc) { cb (fc.getResults()); });
    };
    return s;
}
} // namespace

//==================================================================================================
PresetGUIManager::PresetGUIManager() { services = defaultServices (*this); }

PresetGUIManager::PresetGUIManager (const juce::ValueTree& root, const juce::String& heading, const juce::String& extension,
                                    FeatureLevel level, const juce::File& folder, const juce::Identifier& load,
                                    const juce::Identifier& save)
    : menuHeading (heading), presetsFolder (folder), featureLevel (level), loadCommand (load), saveCommand (save),
      rootTree (root)
{
    // The extension comes without its dot: "abc" becomes the wildcard "*.abc", and
    // importPresetFile compares it with the dot removed.
    extensions.push_back (extension);
    services = defaultServices (*this);
}

PresetGUIManager::~PresetGUIManager() = default;

// An absent child gives an invalid tree. Reading a property from it yields a void value, so
// readers need no check, while code that writes or appends tests isValid first.
juce::ValueTree PresetGUIManager::getChild (const juce::Identifier& type) const { return rootTree.getChildWithName (type); }

juce::String PresetGUIManager::getWildcard() const
{
    // Covers the first extension only; importPreset adds the others. A manager built without an
    // extension matches everything.
    return extensions.empty() ? juce::String ("*") : "*." + extensions.front();
}

juce::String PresetGUIManager::saveTitle() { return "Add preset to menu."; }

juce::String PresetGUIManager::savePrompt()
{
    // The example shows the platform's own separator, so it reads "Category\Presetname" on Windows
    // and "Category/Presetname" elsewhere.
    const auto sep = juce::File::getSeparatorString();
    return "Edit the preset name here. Create preset subfolders by adding path separators (\"Category" + sep
           + "Presetname\").";
}

//==================================================================================================
void PresetGUIManager::addPresetFolderItems (juce::PopupMenu& menu, std::map<int, juce::String>& files,
                                             const juce::File& folder, const juce::String& wildcard,
                                             const juce::String& currentFile, int depth)
{
    // Only a top-level call starts a fresh map. A call with a greater depth keeps the entries and
    // continues their ids.
    if (depth == 0)
        files.clear();

    // One menu per open folder; a folder's menu joins its parent's only when it holds a preset.
    struct MenuBuilder : PresetTreeVisitor
    {
        MenuBuilder (juce::PopupMenu& root, std::map<int, juce::String>& m, const juce::String& current)
            : map (m), currentFile (current)
        {
            // The caller's menu is the bottom of the stack and is not owned, so the stack always
            // holds one entry more than the owned list.
            stack.push_back (&root);
        }
        void enterFolder (const juce::File&) override
        {
            // Each menu lives on the heap, so the plain pointers in the stack stay valid when the
            // owned list grows.
            owned.push_back (std::make_unique<juce::PopupMenu>());
            stack.push_back (owned.back().get());
        }
        void leaveFolder (const juce::File& f) override
        {
            // Taken off the stack first, so that the back of the stack is the parent that receives
            // the submenu. This relies on every leaveFolder matching the folder entered last.
            auto* sub = stack.back();
            stack.pop_back();
            bool hasItem = false;
            // Looks at direct items only, which is enough: a nested folder appears here only if it
            // held a preset itself. If "Bass" contains just an empty "Old", "Old" is not added, so
            // "Bass" has no item and is dropped too.
            for (juce::PopupMenu::MenuItemIterator it (*sub); it.next();)
                hasItem = hasItem || ! it.getItem().isSeparator;
            if (hasItem)
                stack.back()->addSubMenu (presetDisplayName (f.getFullPathName()), *sub);
            // Can go now because addSubMenu has taken its own copy of the menu.
            owned.pop_back();
        }
        void presetFile (const juce::File& f) override
        {
            // The map grows by one with each file, so ids are unique and without gaps: the first
            // preset gets 1024, the second 1025. Removing entries from the map in between would
            // hand out an id twice.
            const int id = firstFileItem + (int) map.size();
            const auto path = f.getFullPathName();
            stack.back()->addItem (id, presetDisplayName (path), true, path == currentFile);
            map[id] = path;
        }
        std::map<int, juce::String>& map;
        const juce::String& currentFile;
        std::vector<juce::PopupMenu*> stack;
        std::vector<std::unique_ptr<juce::PopupMenu>> owned;
    } builder (menu, files, currentFile);

    int entries = (int) files.size();
    walkPresetTree (folder, wildcard, depth, builder, entries);
}

juce::PopupMenu PresetGUIManager::buildPresetMenu (const juce::String& currentFile)
{
    juce::PopupMenu menu;
    if (menuHeading.isNotEmpty())
        menu.addSectionHeader (menuHeading);
    // Needed even though addPresetFolderItems clears the map as well: without a folder that call
    // is skipped, and ids of an earlier menu would still lead to files.
    itemFiles.clear();
    if (presetsFolder.getFullPathName().isNotEmpty())
        addPresetFolderItems (menu, itemFiles, presetsFolder, getWildcard(), currentFile, 0);
    // The separator stands first in a menu without presets too (addSeparator would drop it).
    juce::PopupMenu::Item separator;
    separator.isSeparator = true;
    menu.addItem (std::move (separator));
    menu.addItem (saveItem, "save current preset..");
    if (featureLevel == fullFeatures)
    {
        menu.addItem (importItem, "import preset..");
        menu.addItem (exportItem, "export current preset..");
    }
    menu.addItem (folderItem, "manage presets in " + platform::getFileManagerName() + "..");
    return menu;
}

void PresetGUIManager::showPresetMenu (juce::Component* clicked, const juce::String& name, const juce::String& currentFile)
{
    // Stored before the null check, so a call without a component still updates the name that a
    // later save suggests.
    currentPresetName = name;
    if (clicked == nullptr)
        return;
    // Null when the clicked component lies outside an editor; the code that handles the items
    // checks for that.
    editor = clicked->findParentComponentOfClass<PluginEditor>();
    const auto menu = buildPresetMenu (currentFile);

    // The menu drops from the whole preset bar when the name lies in one.
    juce::Component* target = clicked->findParentComponentOfClass<PresetSection>();
    if (target == nullptr)
        target = clicked;
    // The area is in screen units, but the minimum width is converted to the clicked component's
    // own units. With the component scaled up twice, a bar 600 wide on screen asks for a menu 300
    // wide.
    const auto area = target->getScreenBounds();
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (clicked)
                             .withTargetScreenArea (area)
                             .withMinimumWidth (juce::roundToInt (clicked->getLocalArea (nullptr, area.toFloat()).getWidth()))
                             .withMaximumNumColumns (1);
    juce::Component::SafePointer<PresetGUIManager> safe (this);
    // The menu is a local object and the choice arrives after this method has returned, so a
    // replacement for showMenu must copy the menu if it keeps it.
    services.showMenu (menu, options, [safe] (int result)
                       {
                           if (safe != nullptr && result != 0)
                               safe->presetMenuAction (result);
                       });
}

void PresetGUIManager::presetMenuAction (const int& itemId)
{
    // Resolves against the map of the menu built last; an id with no entry does nothing. After a
    // menu with three presets, 1026 loads the third and 1027 is ignored.
    if (itemId >= firstFileItem)
    {
        if (const auto it = itemFiles.find (itemId); it != itemFiles.end())
            loadPreset (it->second);
        return;
    }
    switch (itemId)
    {
        case saveItem:
            // Without an editor there is no undo manager, and the changes made by the save are
            // then not undoable.
            saveCurrentProgramFlow (editor != nullptr ? editor->getUndoManager() : nullptr, currentPresetName);
            break;
        case importItem: importPreset(); break;
        case exportItem: exportPreset(); break;
        case folderItem: openPresetFolder(); break;
        case extraItem:
            if (editor != nullptr)
                editor->presetMenuExtraAction();
            break;
        default: break;
    }
}

//==================================================================================================
juce::String PresetGUIManager::postCommand (const juce::Identifier& command, const juce::String& path)
{
    juce::ValueTree tree (command);
    // Must be set before the append, because the command is handled during it.
    tree.setProperty (ids::filepath, path, nullptr);
    auto events = getChild (ids::guievents);
    if (! events.isValid())
        return "The plug-in cannot take commands.";
    events.appendChild (tree, nullptr); // the processor handles it during the append
    // A ValueTree is a handle to shared data, so this one still sees what the processor set, even
    // if the command has been removed from "guievents" by now. A missing "error" gives an empty
    // string, which means success.
    return tree.getProperty ("error").toString();
}

void PresetGUIManager::loadPreset (const juce::String& path)
{
    if (const auto error = postCommand (loadCommand, path); error.isNotEmpty())
        showError ("Preset not loaded.", error);
}

void PresetGUIManager::showError (const juce::String& title, const juce::String& message)
{
    services.showMessage (juce::MessageBoxOptions::makeOptionsOk (juce::MessageBoxIconType::WarningIcon, title, message,
                                                                  " OK ", editor),
                          [] (int) {});
}

//==================================================================================================
void PresetGUIManager::saveCurrentProgramFlow (juce::UndoManager* undoManager, const juce::String& initialName)
{
    // Everything from here on runs in callbacks. The safe pointer guards the manager only; the
    // undo manager is captured as a plain pointer and has to outlive the dialogs.
    juce::Component::SafePointer<PresetGUIManager> safe (this);
    juce::Component* parent = editor != nullptr ? static_cast<juce::Component*> (editor) : getParentComponent();
    services.askText (saveTitle().toStdString(), savePrompt().toStdString(), initialName.toStdString(), parent,
                      [safe, undoManager] (int result, std::string text)
                      {
                          // Here 0 means the name was confirmed, unlike the message box below,
                          // where 1 is the OK button.
                          if (safe == nullptr || result != 0)
                              return;
                          auto* self = safe.getComponent();
                          // The dialog works with UTF-8 text, so converting explicitly keeps
                          // letters outside ASCII intact.
                          const auto name = juce::String::fromUTF8 (text.c_str());
                          juce::File file;
                          if (const auto check = presetFileForNewName (self->presetsFolder, name,
                                                                       self->extensions.empty() ? juce::String()
                                                                                                : self->extensions.front(),
                                                                       file);
                              check.failed())
                          {
                              self->showError ("Preset not saved.", check.getErrorMessage());
                              return;
                          }
                          // An existing preset named in other letters is the one replaced, as
                          // on file systems that ignore letter case.
                          if (! file.exists())
                              if (const auto existing = findPresetFile (self->presetsFolder, name, file.getFileExtension().substring (1)))
                                  file = *existing;
                          // Tested after the lookup above, which may have changed the file. A
                          // folder can carry a preset's full file name, extension included, and
                          // would otherwise pass the next test as a new file.
                          if (file.isDirectory())
                          {
                              self->showError ("Preset not saved.", "A folder of that name exists already.");
                              return;
                          }
                          if (! file.existsAsFile())
                          {
                              self->writePreset (file, name, undoManager);
                              return;
                          }
                          // Any letter case counts as the initial preset. Only the wording of the
                          // question differs; the answer is handled alike.
                          const bool init = presetDisplayName (file.getFullPathName()).equalsIgnoreCase ("init");
                          const auto title = init ? juce::String ("Replace Init preset?") : juce::String ("Replace existing preset?");
                          const auto message =
                              init ? "The Init preset gets automatically loaded when new instances of " + getProductInfo().name
                                         + " are created. Do you want to overwrite the initial settings?"
                                   : "\"" + name + "\" already exists in the presets folder. Do you want to overwrite the file?";
                          // The file and name are captured by value, since the enclosing callback
                          // has ended by the time the user answers.
                          self->services.showMessage (
                              juce::MessageBoxOptions::makeOptionsOkCancel (juce::MessageBoxIconType::QuestionIcon, title,
                                                                            message, " OK ", "Cancel", self->editor),
                              [safe, file, name, undoManager] (int answer)
                              {
                                  if (safe != nullptr && answer == 1)
                                      safe->writePreset (file, name, undoManager);
                              });
                      });
}

void PresetGUIManager::writePreset (const juce::File& file, const juce::String& name, juce::UndoManager* undoManager)
{
    // Creates all missing parent folders, which is what lets a name with separators make
    // subfolders, and succeeds when the folder exists. It comes before any change to "params", so
    // a failure here leaves nothing to put back.
    if (const auto made = file.getParentDirectory().createDirectory(); made.failed())
    {
        showError ("Preset not saved.", "The folder " + file.getParentDirectory().getFullPathName()
                                            + " could not be created: " + made.getErrorMessage());
        return;
    }

    // The name changes only now that the file is about to be written, and goes back when the
    // processor could not write it.
    auto params = getChild (ids::params);
    const bool rename = featureLevel == fullFeatures && params.isValid();
    // Both old values are read before the first write. A void value records that the property was
    // absent.
    const auto oldName = params[ids::progname];
    const auto oldStamp = params[ids::presetundotimestamp];
    if (rename)
    {
        // Set before the save command is posted, so the processor already finds the new name in
        // "params" when it handles the command.
        params.setProperty (ids::progname, name, undoManager);
        juce::int64 stamp = 0;
        // Asked after the name was set, so a rename just recorded counts as something to undo and
        // the stamp is the time of its transaction. Without an undo manager or anything to undo,
        // the stamp is 0.
        if (undoManager != nullptr && undoManager->canUndo())
            stamp = undoManager->getTimeOfUndoTransaction().toMilliseconds();
        params.setProperty (ids::presetundotimestamp, stamp, undoManager);
    }
    const auto error = postCommand (saveCommand, file.getFullPathName());
    if (error.isEmpty())
        return;
    if (rename)
    {
        const auto restore = [&] (const juce::Identifier& id, const juce::var& old)
        {
            // A property that did not exist before is removed again instead of being left behind
            // with a void value.
            if (old.isVoid())
                params.removeProperty (id, undoManager);
            else
                params.setProperty (id, old, undoManager);
        };
        restore (ids::progname, oldName);
        restore (ids::presetundotimestamp, oldStamp);
    }
    showError ("Preset not saved.", error);
}

//==================================================================================================
bool PresetGUIManager::importPresetFile (const juce::File& file)
{
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return false;
    // Drops the leading dot: "Lead.ABC" gives "ABC", which matches the extension "abc" because
    // letter case is ignored below.
    const auto extension = file.getFileExtension().fromFirstOccurrenceOf (".", false, false);
    bool known = false;
    for (const auto& e : extensions)
        known = known || extension.equalsIgnoreCase (e);
    if (! known)
        return false;
    loadPreset (file.getFullPathName());
    // True means the file was accepted as a preset and its load was requested. A failure reported
    // by the processor is shown by loadPreset and does not change the result.
    return true;
}

void PresetGUIManager::importPreset()
{
    auto wildcard = getWildcard();
    // Starts at 1 because getWildcard already covers the first extension. Two extensions "abc" and
    // "xyz" give "*.abc;*.xyz".
    for (size_t i = 1; i < extensions.size(); ++i)
        wildcard << ";*." << extensions[i];
    juce::Component::SafePointer<PresetGUIManager> safe (this);
    services.chooseFiles ("Import a preset file (" + wildcard + ")", {}, wildcard,
                          juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [safe] (const juce::Array<juce::File>& files)
                          {
                              if (safe != nullptr && files.size() == 1)
                                  safe->importPresetFile (files.getFirst());
                          });
}

void PresetGUIManager::exportPreset()
{
    const auto progname = getChild (ids::params)[ids::progname].toString();
    // The name may contain subfolders with either kind of separator, and only its last part suits
    // a file name: "Bass/Deep" cuts at 4 and leaves "Deep". Without a separator the index is -1,
    // so the substring starts at 0 and keeps the whole name.
    const int cut = juce::jmax (progname.lastIndexOfChar ('/'), progname.lastIndexOfChar ('\\'));
    const auto presetName = progname.substring (cut + 1);

    juce::File start;
    const auto remembered = getChild (ids::globalparams)[ids::lastexportfolder].toString();
    // A juce::File needs an absolute path, so an empty or relative setting falls back to the
    // documents folder.
    if (remembered.isNotEmpty() && juce::File::isAbsolutePath (remembered))
        start = juce::File (remembered);
    else
        start = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    // Adding the name makes the chooser suggest it as the file name; without a name the dialog
    // simply starts in the folder.
    if (start.getFullPathName().isNotEmpty() && presetName.isNotEmpty())
        start = juce::File (start.getFullPathName() + juce::File::getSeparatorString() + presetName);

    auto filter = getWildcard();
    if (filter.trim().isEmpty())
        filter = "*";
    juce::Component::SafePointer<PresetGUIManager> safe (this);
    services.chooseFiles ("Export current preset to disk.", start, filter,
                          juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting,
                          [safe] (const juce::Array<juce::File>& files)
                          {
                              if (safe == nullptr || files.size() != 1)
                                  return;
                              const auto file = files.getFirst();
                              // Uses the same command as a normal save but bypasses writePreset,
                              // so an export leaves the current preset's name and undo stamp
                              // untouched.
                              if (const auto error = safe->postCommand (safe->saveCommand, file.getFullPathName());
                                  error.isNotEmpty())
                              {
                                  safe->showError ("Preset not exported.", error);
                                  return;
                              }
                              // Reached only after a successful export, so a failed one does not
                              // change the remembered folder. The setting is written without undo
                              // and therefore stays when the user undoes edits.
                              auto settings = safe->getChild (ids::globalparams);
                              if (settings.isValid())
                                  settings.setProperty (ids::lastexportfolder, file.getParentDirectory().getFullPathName(),
                                                        nullptr);
                          });
}

void PresetGUIManager::openPresetFolder()
{
    // Only an existing folder is handed to the file manager.
    if (presetsFolder.getFullPathName().isNotEmpty() && presetsFolder.isDirectory())
        services.openFolder (presetsFolder);
}
} // namespace kesh
