#pragma once

// Settings that belong to the user rather than to a project (editor scale, redraw rate, colour
// scheme, tooltips, preset cycling, tuning, last export folder, whether the Init preset has been
// written). They live in the "globalparams" child of every processor's data tree and are kept
// equal, across all instances of a host process, to one settings file per user: a value changed
// in one instance goes to the file at once, to the disk 3 s after the last change, and to the
// other instances through the file's change message on the message thread.
//
// Also the per-user data folder (presets, colour schemes, manual) and its sub-folders.

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

namespace kesh
{
class GlobalSettings : public juce::ChangeListener, public juce::ValueTree::Listener
{
public:
    /** Links to the root's "globalparams" child and fills it from the settings file. Takes the
        message-thread lock for its whole run (construction may happen on any thread). */
    explicit GlobalSettings (juce::ValueTree pluginDataRoot);
    /** Unlinks; the last instance of the process writes pending changes and closes the file. */
    ~GlobalSettings() override;

    /** File -> tree: every key of the file, as text, without undo. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    /** Tree -> file: one property, when its text differs from the file's. */
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    /** A new settings file object (the caller owns it): "<product>.settings" in the folder
        <maker>/<product> of the per-user application-data folder, XML, saved 3000 ms after the last
        change. Null when there is no per-user folder: the settings then live in memory only. */
    static std::unique_ptr<juce::PropertiesFile> createSettingsFile();
    /** The settings file's location (empty when there is no per-user folder). */
    static juce::File getSettingsFileLocation();

    /** The shared settings file of the process (null when no instance exists). Message thread. */
    static juce::PropertiesFile* getSharedSettingsFile() noexcept { return sharedSettingsFile.get(); }

    juce::ValueTree tree;

private:
    static std::unique_ptr<juce::PropertiesFile> sharedSettingsFile;
    static std::atomic<int> instanceCount;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GlobalSettings)
};

/** The per-user data folder, created when missing: the folder named by the user's override
    (on Linux the product's data-path environment variable) when that names an existing folder,
    else <maker>/<product> in the per-user application-data folder (see ProductInfo.h). An empty juce::File when no per-user
    folder is known or the folder cannot be created; never a folder relative to the working
    directory. */
juce::File getDataFolder();
/** A child folder of the data folder, created when missing; empty when that fails. */
juce::File getDataSubfolder (const juce::String& name);
/** getDataSubfolder ("Presets"). */
juce::File getPresetsFolder();
} // namespace kesh
