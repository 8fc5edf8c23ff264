/*
 * Keeps the settings node of each instance's tree equal to a PropertiesFile shared by the whole
 * process, and finds or creates the per-user folders. The first constructor creates the file
 * object and the last destructor frees it. A tree edit is copied to the file, whose change message
 * then runs changeListenerCallback in each linked instance; both directions compare texts before
 * writing, which ends the loop. The folder functions report failure as an empty juce::File.
 */
#include "kesh/core/GlobalSettings.h"

#include "kesh/core/Identifiers.h"
#include "kesh/core/StateValues.h"
#include "kesh/core/ProductInfo.h"
#include "platform/kesh_platform.h"

namespace kesh
{
std::unique_ptr<juce::PropertiesFile> GlobalSettings::sharedSettingsFile;
std::atomic<int> GlobalSettings::instanceCount { 0 };

namespace
{
constexpr juce::int64 maxSettingsFileBytes = 1 << 20; // a few hundred bytes in practice

juce::File productFolderIn (const juce::File& base)
{
    const auto& product = getProductInfo();
    // getChildFile with an empty string gives the folder itself, so an empty maker or name would
    // lead to a folder above the product's own.
    if (base == juce::File() || product.maker.isEmpty() || product.name.isEmpty())
        return {};
    return base.getChildFile (product.maker).getChildFile (product.name);
}

juce::File createdOrEmpty (const juce::File& folder)
{
    if (folder == juce::File() || ! folder.createDirectory().wasOk() || ! folder.isDirectory())
        return {};
    return folder;
}
} // namespace

GlobalSettings::GlobalSettings (juce::ValueTree root)
{
    const juce::MessageManagerLock lock;
    // Counting and creating under the message lock lets one instance at a time test the shared
    // pointer, so one file object is made.
    ++instanceCount;
    tree = root.getChildWithName (ids::globalparams);
    if (sharedSettingsFile == nullptr)
        sharedSettingsFile = createSettingsFile();
    tree.addListener (this);
    if (sharedSettingsFile != nullptr)
    {
        sharedSettingsFile->addChangeListener (this);
        // Change messages follow later changes only, so the values already in the file are copied
        // in by a direct call.
        changeListenerCallback (sharedSettingsFile.get());
    }
}

GlobalSettings::~GlobalSettings()
{
    const juce::MessageManagerLock lock;
    if (sharedSettingsFile != nullptr)
        sharedSettingsFile->removeChangeListener (this);
    tree.removeListener (this);
    // With two instances the count goes from 2 to 1 and the file stays open for the other one.
    if (--instanceCount == 0)
        sharedSettingsFile.reset();
}

void GlobalSettings::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (sharedSettingsFile == nullptr || ! tree.isValid())
        return;
    // A copy of the key list, since setProperty below calls listeners that may add keys to the
    // file during the loop.
    const auto keys = sharedSettingsFile->getAllProperties().getAllKeys();
    for (const auto& key : keys)
    {
        const auto text = sharedSettingsFile->getValue (key);
        const juce::Identifier id (key);
        const auto& current = tree[id];
        // Equal text of another type (a default written as a number) becomes the text form.
        if (current.isString() && current.toString() == text)
            continue;
        tree.setProperty (id, text, nullptr);
    }
}

void GlobalSettings::valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& property)
{
    // A tree listener also hears edits in child nodes; only the settings node's own properties are
    // stored.
    if (changed != tree || sharedSettingsFile == nullptr)
        return;
    const auto text = toTextSafely (tree[property]);
    // getValue gives an empty text for a missing key, so without containsKey a new property with
    // empty text would not reach the file.
    if (sharedSettingsFile->getValue (property.toString()) != text || ! sharedSettingsFile->containsKey (property.toString()))
        sharedSettingsFile->setValue (property.toString(), text);
}

juce::File GlobalSettings::getSettingsFileLocation()
{
    const auto folder = productFolderIn (platform::getUserApplicationDataFolder());
    if (folder == juce::File())
        return {};
    return folder.getChildFile (getProductInfo().name + ".settings");
}

std::unique_ptr<juce::PropertiesFile> GlobalSettings::createSettingsFile()
{
    juce::PropertiesFile::Options options;
    const auto& product = getProductInfo();
    options.applicationName = product.name;
    options.filenameSuffix = "settings";
    options.folderName = product.maker + juce::File::getSeparatorString() + product.name;
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;

    // This explicit path decides where the file lies; the name, suffix and folder options above
    // serve JUCE's own default location.
    const auto file = getSettingsFileLocation();
    juce::int64 size = 0;
    const auto kind = file == juce::File() ? platform::PathKind::missing : platform::getPathKind (file, size);
    if (file == juce::File() || kind == platform::PathKind::directory || kind == platform::PathKind::other
        || size > maxSettingsFileBytes)
    {
        // No per-user folder, or something there that is no settings file (a device or pipe
        // would block or never end, a huge file would fill the memory): keep the settings in
        // memory and leave whatever is there untouched.
        options.doNotSave = true;
        // Still an object, not null, so the instances of the process go on sharing values through
        // it.
        return std::make_unique<juce::PropertiesFile> (juce::File(), options);
    }
    // Saving needs the folder; it is created here once (and on every instance's first link).
    file.getParentDirectory().createDirectory();
    return std::make_unique<juce::PropertiesFile> (file, options);
}

juce::File getDataFolder()
{
    auto folder = productFolderIn (platform::getUserApplicationDataFolder());
    const auto& product = getProductInfo();
    const auto chosen = platform::getDataPathOverride (product.maker, product.name, product.dataPathVariable);
    // An override that names no existing folder is ignored; a valid one works even when the
    // per-user folder is unknown.
    if (chosen != juce::File() && chosen.isDirectory())
        folder = chosen;
    return createdOrEmpty (folder);
}

juce::File getDataSubfolder (const juce::String& name)
{
    const auto data = getDataFolder();
    if (data == juce::File() || name.isEmpty())
        return {};
    return createdOrEmpty (data.getChildFile (name));
}

juce::File getPresetsFolder()
{
    return getDataSubfolder ("Presets");
}
} // namespace kesh
