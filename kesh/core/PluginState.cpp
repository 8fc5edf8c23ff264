// Host state, preset files, the Init preset and the editor commands that read and write files.
#include "kesh/core/PluginProcessor.h"

#include "kesh/core/DataTree.h"
#include "kesh/core/GlobalSettings.h"
#include "kesh/core/Identifiers.h"
#include "kesh/core/PluginDataFile.h"
#include "platform/kesh_platform.h"

namespace kesh
{
namespace
{
const juce::Identifier& errorProperty()
{
    static const juce::Identifier id ("error");
    return id;
}

struct ScopedCounter
{
    explicit ScopedCounter (int& c) : count (c) { ++count; }
    ~ScopedCounter() { --count; }
    int& count;
};

juce::File initPresetFile()
{
    const auto presets = getPresetsFolder();
    if (presets == juce::File())
        return {};
    return presets.getChildFile ("Init." + getProductInfo().presetExtension);
}
} // namespace

bool PluginProcessor::hasValidMagic (const juce::ValueTree& tree)
{
    return tree.isValid() && tree.hasProperty (ids::magic) && tree[ids::magic].toString() == getProductInfo().name;
}

juce::Result PluginProcessor::fail (const juce::String& message)
{
    lastFileError = message;
    return juce::Result::fail (message);
}

namespace
{
const juce::Identifier* const frameworkSessionProperties[] = { &ids::wrappertype, &ids::samplerate, &ids::numinch,
                                                                &ids::numoutch, &ids::editorsopen, &ids::timestamp };
} // namespace

bool PluginProcessor::isSessionProperty (const juce::Identifier& property) const
{
    for (const auto* id : frameworkSessionProperties)
        if (*id == property)
            return true;
    return false;
}

void PluginProcessor::stripSessionProperties (juce::ValueTree& data)
{
    auto p = data.getChildWithName (ids::params);
    if (p.isValid())
        for (const auto* id : frameworkSessionProperties)
            p.removeProperty (*id, nullptr);
    if (storeStateAsXml)
        restoreNumericProperties (data, numericReference);
}

//==================================================================================================
juce::ValueTree PluginProcessor::createDocumentTree()
{
    // The shared settings ("globalparams") are edited by other instances' change messages on the
    // message thread without the tree lock: they are never part of a document, and never read.
    juce::ValueTree copy (pluginData.getType());
    copy.copyPropertiesFrom (pluginData, nullptr);
    for (const auto& child : pluginData)
        if (child != globalParams)
            copy.appendChild (child.createCopy(), nullptr);
    stripFrameworkNodes (copy);
    stripSessionProperties (copy);
    const auto& product = getProductInfo();
    copy.setProperty (ids::magic, product.name, nullptr);
    copy.setProperty (ids::version, document::version, nullptr);
    copy.setProperty (ids::pluginversion, product.version, nullptr);
    return copy;
}

juce::MemoryBlock PluginProcessor::writeDocument (const juce::ValueTree& document) const
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    if (storeStateAsXml)
    {
        if (auto xml = document.createXml())
            xml->writeTo (out, juce::XmlElement::TextFormat());
    }
    else
        document.writeToStream (out);
    out.flush();
    block.setSize (out.getDataSize());
    return block;
}

juce::MemoryBlock PluginProcessor::createPluginDataDocument()
{
    const juce::ScopedLock lock (treeLock);
    writeHostParamBatch(); // a save holds every host change made before it
    return writeDocument (createDocumentTree());
}

bool PluginProcessor::refreshStateCopy (bool evenIfUnchanged)
{
    if (! stateCopyOutdated.exchange (false) && ! evenIfUnchanged)
        return true;
    // A host thread inside a state call (no editor yet) holds the tree: the next tick renews it.
    const juce::ScopedTryLock tree (treeLock);
    if (! tree.isLocked())
    {
        stateCopyOutdated = true;
        return false;
    }
    auto document = createDocumentTree();
    const juce::ScopedLock lock (stateCopyLock);
    stateCopy = std::move (document);
    return true;
}

juce::MemoryBlock PluginProcessor::createDocumentFromStateCopy()
{
    juce::ValueTree document;
    {
        const juce::ScopedLock lock (stateCopyLock);
        if (stateCopy.isValid())
            document = stateCopy.createCopy();
    }
    if (! document.isValid())
        return {};
    applyHostValuesToDocument (document, { hostParams.begin(), hostParams.end() });
    return writeDocument (document);
}

juce::MemoryBlock PluginProcessor::createDocumentFromPendingState()
{
    const juce::ScopedLock lock (pendingStateLock);
    if (pendingState.isEmpty())
        return {};
    // What the host changed after this load (the queue was emptied when it was kept).
    std::vector<const HostParam*> changed;
    {
        const juce::SpinLock::ScopedLockType changes (hostParamQueue->changeLock);
        changed.assign (hostParamQueue->changedParams.begin(), hostParamQueue->changedParams.end());
    }
    if (changed.empty() || ! hasValidMagic (pendingDocument))
        return pendingState; // exactly the bytes the host gave
    auto document = pendingDocument.createCopy();
    applyHostValuesToDocument (document, changed);
    return writeDocument (document);
}

void PluginProcessor::applyHostValuesToDocument (juce::ValueTree& document, const std::vector<const HostParam*>& parameters)
{
    auto documentParams = document.getChildWithName (ids::params);
    if (! documentParams.isValid())
        return;
    for (const auto* p : parameters)
    {
        if (p == nullptr || ! p->isBound() || p->getTree() != params)
            continue;
        // Only what the document holds: run-time values bound to host parameters stay out.
        const auto& id = p->getPropertyId();
        const float value = p->getPlainValue();
        if (documentParams.hasProperty (id) && (float) static_cast<double> (documentParams[id]) != value)
            documentParams.setProperty (id, (double) value, nullptr);
    }
}

void PluginProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // A load still on its way to the message thread, as the host set it.
    if (auto pending = createDocumentFromPendingState(); ! pending.isEmpty())
    {
        destData = std::move (pending);
        return;
    }
    juce::MemoryBlock document;
    if (runWithTreeAccess ([this, &document] { document = createPluginDataDocument(); }))
    {
        destData = std::move (document);
        return;
    }
    // The message thread did not take the save in time (the host may be holding it): the state
    // copy it keeps, at the host's current parameter values.
    document = createDocumentFromStateCopy();
    if (document.isEmpty())
        document = createPluginDataDocument(); // no copy yet: the tree under its lock
    destData = std::move (document);
}

void PluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 0 || data == nullptr)
        return;
    {
        const juce::ScopedLock lock (pendingStateLock);
        pendingState.reset(); // an older load still on its way must not overwrite this one
        pendingDocument = {};
    }
    if (runWithTreeAccess ([this, data, sizeInBytes] { loadPluginData (data, (size_t) sizeInBytes); }))
        return;

    // An editor is open and the message thread did not take the load in time: keep the bytes
    // and load them there (saves answer with them until then). The host's changes made before
    // this load are superseded by it; those it makes from now on stay queued and win over it.
    auto document = readPluginDataDocument (data, (size_t) sizeInBytes); // read once, for the saves meanwhile
    {
        const juce::ScopedLock lock (pendingStateLock);
        pendingState.replaceAll (data, (size_t) sizeInBytes);
        pendingDocument = std::move (document);
        const juce::SpinLock::ScopedLockType changes (hostParamQueue->changeLock);
        hostParamQueue->changedParams.clear();
    }
    auto target = weakThis;
    const bool posted = juce::MessageManager::callAsync ([target]
    {
        if (auto* p = target.get())
            p->applyPendingState();
    });
    if (! posted)
        applyPendingState();
}

void PluginProcessor::applyPendingState()
{
    // The bytes stay where saves find them until the state copy holds the load.
    juce::MemoryBlock bytes;
    {
        const juce::ScopedLock lock (pendingStateLock);
        if (pendingState.isEmpty())
            return; // loaded already (JUCE copies no empty block without a null-pointer copy)
        bytes = pendingState;
    }
    loadDocument (bytes.getData(), bytes.getSize(), false);
    if (isEditorOpen() && ! refreshStateCopy (true))
        return; // the next tick renews the copy; the bytes answer saves until a later load
    const juce::ScopedLock lock (pendingStateLock);
    if (pendingState == bytes)
    {
        pendingState.reset();
        pendingDocument = {};
    }
}

juce::Result PluginProcessor::loadPluginData (const void* data, size_t numBytes)
{
    return loadDocument (data, numBytes, true);
}

juce::Result PluginProcessor::loadDocument (const void* data, size_t numBytes, bool writeQueuedHostChangesFirst)
{
    if (numBytes > document::maxBytes)
        return fail ("The file is too large to be a " + getProductInfo().name + " preset.");
    auto loaded = readPluginDataDocument (data, numBytes);
    if (! hasValidMagic (loaded))
        return fail ("The file is not a " + getProductInfo().name + " preset or is damaged.");
    if (! checkPluginDataVersion (loaded))
        return fail ("The preset was made by a newer version of " + getProductInfo().name + " and cannot be loaded.");

    const juce::ScopedLock lock (treeLock);
    // Host changes queued before the load are written first: the loaded values supersede them,
    // and values a preset leaves alone (locked levels) keep them. (A load kept for later has
    // dropped those already: what is queued then was set after it, and stays queued to win.)
    if (writeQueuedHostChangesFirst)
        writeHostParamBatch();
    const ScopedCounter loading (stateLoadDepth);
    // Nothing a document carries may act on this instance beyond its values: no commands, no
    // shared settings, no run-time values.
    stripFrameworkNodes (loaded);
    removeUnwritableNames (loaded);
    numericReference = pluginDataTemplate;
    stripSessionProperties (loaded);
    numericReference = {};

    auto incoming = pluginDataTemplate.createCopy();
    mergePluginData (incoming, loaded, nullptr);
    pluginDataWillLoad (incoming);
    stripFrameworkNodes (incoming);
    if (loadingPresetFile)
    {
        // A preset keeps the bypass state: it never reaches the live tree, so no fade starts.
        auto incomingParams = incoming.getChildWithName (ids::params);
        if (incomingParams.isValid())
            incomingParams.removeProperty (ids::bypass, nullptr);
    }
    mergePluginData (pluginData, incoming, undoManager.get());
    pluginDataLoaded();
    followLoadedTree();

    if (! loadingPresetFile)
        undoManager->clearUndoHistory();
    else
    {
        const auto time = undoManager->canUndo() ? undoManager->getTimeOfUndoTransaction().toMilliseconds() : (juce::int64) 0;
        params.setProperty (ids::presetundotimestamp, time, undoManager.get());
    }
    lastFileError.clear();
    return juce::Result::ok();
}

//==================================================================================================
juce::Result PluginProcessor::exportPluginData (const juce::File& file)
{
    if (file == juce::File() || file.isDirectory())
        return fail ("No file to export the preset to.");
    const auto block = createPluginDataDocument();
    if (block.isEmpty() || ! file.replaceWithData (block.getData(), block.getSize()))
        return fail ("The preset could not be written to " + file.getFullPathName() + ".");
    lastFileError.clear();
    return juce::Result::ok();
}

juce::Result PluginProcessor::loadPresetFile (const juce::File& file)
{
    if (loadingPresetFile)
        return juce::Result::fail ("A preset is loading already.");
    struct Flag
    {
        explicit Flag (std::atomic<bool>& f) : flag (f) { flag = true; }
        ~Flag() { flag = false; }
        std::atomic<bool>& flag;
    } flag (loadingPresetFile);
    const juce::ScopedLock lock (treeLock);

    // Only a regular file is read, and never more than the largest document: a device such as
    // /dev/zero or a named pipe is refused before it is opened.
    juce::MemoryBlock bytes;
    switch (file == juce::File() ? platform::FileReadResult::missing
                                 : platform::readRegularFile (file, document::maxBytes, bytes))
    {
        case platform::FileReadResult::ok: break;
        case platform::FileReadResult::missing: return fail ("The preset file does not exist.");
        case platform::FileReadResult::notRegularFile: return fail ("The preset path names a device or pipe, not a preset file.");
        case platform::FileReadResult::tooLarge: return fail ("The file is too large to be a " + getProductInfo().name + " preset.");
        case platform::FileReadResult::unreadable: return fail ("The preset file could not be read.");
    }

    const auto result = loadPluginData (bytes.getData(), bytes.getSize());
    if (result.failed())
        return result; // a refused preset is not shown as loaded: the program name stays

    const auto presets = getPresetsFolder();
    const auto name = presets != juce::File() && file.isAChildOf (presets)
                          ? file.withFileExtension ({}).getRelativePathFrom (presets)
                          : file.getFileNameWithoutExtension();
    params.setProperty (ids::progname, name, undoManager.get());
    return result;
}

void PluginProcessor::handleGuiEvent (const juce::ValueTree& command)
{
    juce::ValueTree reply (command); // the poster reads "error" after the append returns
    if (command.getType() == ids::exportprogram)
    {
        const juce::File file (command[ids::filepath].toString());
        if (! juce::File::isAbsolutePath (command[ids::filepath].toString()))
        {
            reply.setProperty (errorProperty(), fail ("No file to export the preset to.").getErrorMessage(), nullptr);
            return;
        }
        const auto result = exportPluginData (file);
        if (result.failed())
            reply.setProperty (errorProperty(), result.getErrorMessage(), nullptr);
        else if (file.getFullPathName() == initPresetFile().getFullPathName())
            initPresetState = pluginData.createCopy();
    }
    else if (command.getType() == ids::loadprogram)
    {
        const auto path = command[ids::filepath].toString();
        const auto result = juce::File::isAbsolutePath (path) ? loadPresetFile (juce::File (path))
                                                              : fail ("The preset file does not exist.");
        if (result.failed())
            reply.setProperty (errorProperty(), result.getErrorMessage(), nullptr);
    }
}

//==================================================================================================
void PluginProcessor::setupInitPreset()
{
    const auto defaults = createPluginDataDocument();
    pluginDataTemplate = readPluginDataDocument (defaults.getData(), defaults.getSize());
    stripSessionProperties (pluginDataTemplate);

    const auto initFile = initPresetFile();
    if (initFile != juce::File() && ! initFile.exists()
        && ! static_cast<bool> (globalParams[ids::initpresetcreated]))
    {
        // The flag is set only once the file is really there, so a failed write is tried again.
        if (initFile.replaceWithData (defaults.getData(), defaults.getSize()))
            globalParams.setProperty (ids::initpresetcreated, true, nullptr);
    }

    if (initFile != juce::File() && initFile.existsAsFile())
    {
        if (loadPresetFile (initFile).failed())
            loadPluginData (defaults.getData(), defaults.getSize());
    }
    else
        loadPluginData (defaults.getData(), defaults.getSize());

    initPresetState = pluginData.createCopy();
    undoManager->clearUndoHistory();
    params.setProperty (ids::presetundotimestamp, (juce::int64) 0, nullptr);
    for (auto* p : hostParams)
        p->setDefaultToCurrent();
    if (wrapperType == wrapperType_AAX)
        updateHostDisplay (ChangeDetails().withParameterInfoChanged (true));
}
} // namespace kesh
