/*
 * Builds the plug-in's value tree and host-parameter slots and carries changes between the two
 * until destruction. Tree edits arrive in the listener callbacks, which apply settings, run editor
 * commands and raise flags. Host edits wait in a queue until a timer tick, a posted call or a
 * direct push writes them under the tree lock. The timer tick is the meeting point: it publishes
 * run-time values, drains the queue, ends idle gestures, notifies the host and renews the state
 * copy. State calls from other threads enter through runWithTreeAccess, which picks the thread
 * that runs them.
 */
#include "kesh/core/PluginProcessor.h"

#include "kesh/core/GlobalSettings.h"
#include "kesh/core/Identifiers.h"
#include "kesh/core/Sanitize.h"
#include "kesh/core/StateValues.h"

#include <cmath>

namespace kesh
{
namespace
{
// NaN fails every ordinary comparison, so it is tested by name and becomes the low limit;
// infinities fall to the nearer limit. A "guirate" of 0 gives 1, one of 1000 gives 250.
float clampedSetting (const juce::var& value, float low, float high)
{
    const auto v = (float) static_cast<double> (value);
    if (std::isnan (v) || v < low)
        return low;
    return v > high ? high : v;
}
} // namespace

PluginProcessor::HostParamQueue::HostParamQueue (int numSlots)
{
    openGestures.reserve (32);
    // A set holds each parameter at most once, so numSlots entries are enough and queuing a change
    // need not allocate. The jmax keeps a negative count from turning into a huge size_t.
    changedParams.reserve ((size_t) juce::jmax (0, numSlots));
    writeBatch.reserve ((size_t) juce::jmax (0, numSlots));
    gesturesToEnd.reserve ((size_t) juce::jmax (32, numSlots));
}

PluginProcessor::PluginProcessor (const ProductInfo& product, int numHostParams)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    setProductInfo (product);
    numHostParams = juce::jmax (0, numHostParams);
    weakThis = this; // made here once, so that the audio thread only copies it
    hostParamQueue = std::make_unique<HostParamQueue> (numHostParams);
    selectVectorInstructionSetOnce();
    undoManager = std::make_unique<juce::UndoManager> (1, 1);

    pluginData = juce::ValueTree (ids::plugindata);
    // Listening starts before the tree is filled, so the defaults set during set-up already pass
    // through valueTreePropertyChanged.
    pluginData.addListener (this);
    setupPluginData();

    hostParams.reserve ((size_t) numHostParams);
    for (int i = 0; i < numHostParams; ++i)
    {
        // The base class owns the parameter after addParameter; hostParams keeps a plain pointer
        // whose position equals the slot index.
        auto param = std::make_unique<HostParam> (i);
        hostParams.push_back (param.get());
        addParameter (param.release());
    }

    // Called directly because a "guirate" that already existed was not set as a default and so may
    // have notified nobody; this call makes sure the timer runs.
    valueTreePropertyChanged (globalParams, ids::guirate);
}

PluginProcessor::~PluginProcessor()
{
    masterReference.clear(); // posted host-parameter writes of this processor now do nothing
    stopTimer();
    // Needs the queue and the parameter pointers, so it comes before both are dropped. The trees
    // are released only after the listener is removed.
    endOpenGestures();
    hostParamQueue.reset();
    hostParams.clear();
    pluginData.removeListener (this);
    pluginDataTemplate = {};
    initPresetState = {};
    params = {};
    globalParams = {};
    guiEvents = {};
    pluginData = {};
    undoManager.reset();
    globalSettings.reset();
}

void PluginProcessor::setupPluginData()
{
    guiEvents = juce::ValueTree (ids::guievents);
    pluginData.appendChild (guiEvents, nullptr);

    params = juce::ValueTree (ids::params);
    pluginData.appendChild (params, nullptr);
    params.setProperty (ids::wrappertype, (int) wrapperType, nullptr);
    params.setProperty (ids::presetdesc, juce::String(), nullptr);

    // The node must be in the tree before GlobalSettings is built, since that object receives only
    // pluginData.
    globalParams = juce::ValueTree (ids::globalparams);
    pluginData.appendChild (globalParams, nullptr);

    // The old object is destroyed first, so two never work on the same tree at once.
    globalSettings.reset();
    globalSettings = std::make_unique<GlobalSettings> (pluginData);

    // Fills only what is still missing once GlobalSettings exists, so a value already present wins
    // over the default.
    auto setDefault = [this] (const juce::Identifier& id, const juce::var& value)
    {
        if (! globalParams.hasProperty (id))
            globalParams.setProperty (id, value, nullptr);
    };
    setDefault (ids::tooltips, true);
    setDefault (ids::cycleallpresets, false);
    setDefault (ids::guiscale, 125.0);
    setDefault (ids::tuning, 440.0);
    setDefault (ids::guicolorscheme, "bright");
    setDefault (ids::guirate, 30.0);

    valueTreePropertyChanged (globalParams, ids::tuning);
}

//==================================================================================================
const juce::String PluginProcessor::getName() const
{
    return getProductInfo().name;
}

int PluginProcessor::getNumPrograms()
{
    return wrapperType == wrapperType_AudioUnit ? 0 : 1;
}

const juce::String PluginProcessor::getProgramName (int)
{
    // Reads a copy kept for this purpose, not the tree, so a host thread needs no tree lock here.
    const juce::SpinLock::ScopedLockType lock (programNameLock);
    return programName;
}

void PluginProcessor::changeProgramName (int, const juce::String& newName)
{
    // A name such as "Lead|Soft" is stored as "Lead\Soft". The listener then copies it to
    // programName and flags the host update.
    const auto name = newName.replaceCharacter ('|', '\\');
    runWithTreeAccess ([this, &name] { params.setProperty (ids::progname, name, nullptr); });
}

void PluginProcessor::prepareToPlay (double sampleRate, int maximumBlock)
{
    // A request for 4096 or 0 samples calls this method once more with the cap of 1024, which
    // passes the test, so the recursion is one level deep.
    if (maximumBlock < 1 || maximumBlock > blockSplitter.maxBlockLength)
    {
        // Longer blocks are split; a host that announces no length gets the cap as well
        // (a chunk length of 0 would never finish a block).
        blockSplitter.maxChunkLength = blockSplitter.maxBlockLength;
        blockSplitter.midiChunk.ensureSize (1024);
        prepareToPlay (sampleRate, blockSplitter.maxBlockLength);
        return;
    }
    blockSplitter.maxChunkLength = maximumBlock;
    blockSplitter.midiChunk.ensureSize (1024);

    runtimeSampleRate = sampleRate;
    runtimeNumInputs = getBusCount (true) > 0 ? getChannelCountOfBus (true, 0) : 0;
    runtimeNumOutputs = getBusCount (false) > 0 ? getChannelCountOfBus (false, 0) : 0;
    // Set after the values it announces, so whoever clears the flag reads the new ones. Off the
    // message thread the next timer tick does the publishing.
    runtimeValuesPending = true;
    if (juce::MessageManager::existsAndIsCurrentThread())
        publishRuntimeValues();

    if (auto* bypass = getBypassParameter())
        softBypass.reset (sampleRate, maximumBlock, bypass->getValue() != 0.0f);

    prepareProcessing (sampleRate, maximumBlock);
}

void PluginProcessor::publishRuntimeValues()
{
    // The flag is cleared before the values are read, so a prepare that happens meanwhile sets it
    // again and is published by a later call.
    if (! runtimeValuesPending.exchange (false))
        return;
    params.setProperty (ids::samplerate, runtimeSampleRate.load(), nullptr);
    params.setProperty (ids::wrappertype, (int) wrapperType, nullptr);
    params.setProperty (ids::numinch, runtimeNumInputs.load(), nullptr);
    params.setProperty (ids::numoutch, runtimeNumOutputs.load(), nullptr);
}

//==================================================================================================
void PluginProcessor::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // The state copy follows what documents hold: not the shared settings, not run-time values.
    if (tree != globalParams && ! (tree == params && isSessionProperty (property)))
        stateCopyOutdated = true;
    if (tree == globalParams)
    {
        if (property == ids::tuning)
            setReferencePitch (clampedSetting (globalParams[ids::tuning], 400.0f, 500.0f));
        else if (property == ids::guirate)
        {
            const float rate = clampedSetting (globalParams[ids::guirate], 1.0f, 250.0f);
            // A rate of 30 gives 33 ms and the highest rate, 250, gives 4 ms.
            startTimer (juce::jmax (1, (int) (1000.0f / rate)));
        }
    }
    else if (tree == params)
    {
        if (property == ids::progname)
        {
            // The text is fetched before the spin lock is taken, which keeps the time other
            // threads may spin short.
            const auto name = params[ids::progname].toString();
            {
                const juce::SpinLock::ScopedLockType lock (programNameLock);
                programName = name;
            }
            programChanged = true;
        }
        else if (property == ids::editorsopen)
        {
            // Read before the count is stored, so that only the step from no editor to an open one
            // forces a fresh state copy.
            const bool wasOpen = isEditorOpen();
            editorsOpen = juce::jmax (0, toIntSaturated (params[ids::editorsopen]));
            if (! wasOpen && isEditorOpen() && juce::MessageManager::existsAndIsCurrentThread())
                refreshStateCopy (true); // from now on saves off the message thread may need it
        }
    }
}

void PluginProcessor::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    stateCopyOutdated = true;
    if (! parent.isValid() || parent.getType() != ids::guievents)
        return;
    // Commands run only when appended to the live inbox outside a load (a loaded document can
    // never carry one in: loading strips "guievents" as well) and never again by a redo.
    if (parent == guiEvents && ! isStateLoading() && ! (undoManager != nullptr && undoManager->isPerformingUndoRedo()))
        handleGuiEvent (child);
    // Every child is taken out again, whether it ran or not, so the inbox stays empty. Without an
    // undo manager the removal leaves no undo step.
    parent.removeChild (child, nullptr);
}

void PluginProcessor::timerCallback()
{
    // A host thread inside a state call holds the tree: this tick is skipped, not waited for
    // (timer time stands still meanwhile).
    const juce::ScopedTryLock lock (treeLock);
    if (! lock.isLocked())
        return;
    // Read before the tick, because the tick may change "guirate" and restart the timer with
    // another interval.
    const int period = getTimerInterval();
    timerTick();
    timerSeconds += period * 0.001;
}

void PluginProcessor::timerTick()
{
    if (loadingPresetFile)
        return;
    // Run-time values and queued host changes go in first, so the state copy renewed at the end of
    // the tick contains the host's latest values.
    publishRuntimeValues();
    pushHostParameterChangesToPluginData();

    bool anyOpen;
    {
        const juce::ScopedLock lock (hostParamQueue->gestureLock);
        anyOpen = ! hostParamQueue->openGestures.empty();
    }
    // A gesture stays open while a mouse button is down or changes keep coming. With 33 ms ticks
    // the time since a change made between ticks reads 0, 0.033, 0.066, 0.099 and 0.132, so the
    // fifth tick ends it.
    if (anyOpen && ! juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown()
        && timerSeconds - lastGuiChangeSeconds >= 0.1)
        endOpenGestures();

    if (programChanged || parameterInfoChanged)
    {
        // Each flag is cleared before the host is called, so a change made during that call is
        // reported at the next tick.
        const bool program = programChanged.exchange (false);
        const bool info = parameterInfoChanged.exchange (false);
        updateHostDisplay (ChangeDetails().withProgramChanged (program).withParameterInfoChanged (info));
    }

    if (isEditorOpen())
        refreshStateCopy (false);
}

//==================================================================================================
HostParam* PluginProcessor::attachHostParam (juce::ValueTree& tree, const juce::Identifier& property,
                                             const ParameterRange* range, const juce::String& name,
                                             const juce::String& shortName, int index)
{
    if (index < 0 || index >= getNumHostParams())
        return nullptr;
    // The value the property holds at binding becomes the default; NaN or infinity is replaced by
    // 0.
    auto plainDefault = (float) static_cast<double> (tree[property]);
    if (! std::isfinite (plainDefault))
        plainDefault = 0.0f;
    hostParams[(size_t) index]->bindToProperty (this, tree, property, range, name, shortName, index, plainDefault);
    return hostParams[(size_t) index];
}

void PluginProcessor::pushPluginDataChangeToHost (int index, float normalisedValue)
{
    if (index < 0 || index >= getNumHostParams() || hostParamQueue == nullptr)
        return;
    auto* param = hostParams[(size_t) index];
    // A valid initPresetState marks the end of set-up. Before that, and during a preset load, the
    // host gets the value without a gesture.
    if (initPresetState.isValid() && ! loadingPresetFile)
    {
        bool begin;
        {
            const juce::ScopedLock lock (hostParamQueue->gestureLock);
            // The insert succeeds only for the first change of a slot, so a drag of many changes
            // begins one gesture and merely renews its time stamp.
            begin = hostParamQueue->openGestures.insert (index).second;
        }
        if (begin)
            param->beginChangeGesture();
        lastGuiChangeSeconds = timerSeconds;
    }
    param->sendValueChangedMessageToListeners (normalisedValue);
}

void PluginProcessor::endOpenGestures()
{
    if (hostParamQueue == nullptr)
        return;
    auto& q = *hostParamQueue;
    {
        // The slots are moved to the scratch list under the lock and the host is called after its
        // release. A gesture begun during those calls enters the emptied set and waits for a later
        // call.
        const juce::ScopedLock lock (q.gestureLock);
        q.gesturesToEnd.assign (q.openGestures.begin(), q.openGestures.end());
        q.openGestures.clear();
    }
    for (int index : q.gesturesToEnd)
        if (index >= 0 && index < getNumHostParams())
            hostParams[(size_t) index]->endChangeGesture();
    q.gesturesToEnd.clear();
}

void PluginProcessor::pushHostParameterChangesToPluginData (bool post)
{
    if (hostParamQueue == nullptr)
        return;
    auto& q = *hostParamQueue;
    if (! post)
    {
        const juce::ScopedLock lock (treeLock);
        writeHostParamBatch();
        return;
    }
    {
        const juce::SpinLock::ScopedLockType lock (q.changeLock);
        if (q.changedParams.empty())
            return;
    }
    bool idle = false;
    // Only the caller that turns the flag from false to true posts, which keeps at most one call
    // pending however many changes arrive.
    if (! q.batchInFlight.compare_exchange_strong (idle, true))
        return; // the pending call takes these changes too
    // The posted call holds a weak reference, which the destructor clears first, so a call that
    // arrives later finds null and does nothing.
    auto target = weakThis;
    const bool posted = juce::MessageManager::callAsync ([target]
    {
        if (auto* p = target.get())
        {
            const juce::ScopedLock lock (p->treeLock);
            // Cleared before the queue is taken: a change queued after the taking can then post
            // its own call. Cleared afterwards, such a change could find the flag still set and be
            // left without one.
            p->hostParamQueue->batchInFlight = false;
            p->writeHostParamBatch();
        }
    });
    if (! posted)
        q.batchInFlight = false; // the changes stay queued for the next call
}

void PluginProcessor::writeHostParamBatch()
{
    auto& q = *hostParamQueue;
    {
        // The lock covers only the copy and the clearing. Tree writes set off listeners and may
        // take long, so they run after its release, and changes queued meanwhile form the next
        // batch.
        const juce::SpinLock::ScopedLockType lock (q.changeLock);
        q.writeBatch.assign (q.changedParams.begin(), q.changedParams.end());
        q.changedParams.clear();
    }
    for (auto* p : q.writeBatch)
        p->writeValueToTree();
    q.writeBatch.clear();
}

void PluginProcessor::followLoadedTree()
{
    auto& q = *hostParamQueue;
    for (auto* p : hostParams)
    {
        bool changedByHost;
        {
            const juce::SpinLock::ScopedLockType lock (q.changeLock);
            // A parameter still queued was changed by the host after the load wrote the earlier
            // changes, so its value is newer than the loaded one and is kept.
            changedByHost = q.changedParams.contains (p);
        }
        if (! changedByHost)
            p->followTree();
    }
}

bool PluginProcessor::runWithTreeAccess (const std::function<void()>& call)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm != nullptr && ! mm->isThisTheMessageThread() && isEditorOpen())
    {
        // The editor's components listen to the tree: hand the call to the message thread. The
        // call is claimed by exactly one side, so one that was given up never runs later.
        struct HandOver
        {
            std::function<void()> call;
            std::atomic<int> state { 0 }; // 0 waiting, 1 taken by the message thread, 2 given up
            juce::WaitableEvent done;
        };
        // Shared ownership, because the posted call may run after the caller has given up and
        // returned.
        auto handOver = std::make_shared<HandOver>();
        // The caller's function is held by reference. That holds because it runs only once state
        // is 1, and the caller then waits for the end.
        handOver->call = [this, &call]
        {
            const juce::ScopedLock lock (treeLock);
            call();
            // Renewed while the tree lock is still held, so a later save answered from the copy
            // includes this call's changes.
            refreshStateCopy (false);
        };
        const bool posted = juce::MessageManager::callAsync ([handOver]
        {
            int waiting = 0;
            if (handOver->state.compare_exchange_strong (waiting, 1))
            {
                handOver->call();
                handOver->done.signal();
            }
        });
        if (posted && handOver->done.wait (stateCallHandOverMs))
            return true;
        int waiting = 0;
        // Both sides try to move state away from 0 and one succeeds. If the caller sets 2, the
        // posted call later finds it and skips the work; if the message thread set 1 first, the
        // caller must wait.
        if (! posted || handOver->state.compare_exchange_strong (waiting, 2))
            return false;
        handOver->done.wait (-1); // taken just now: it runs to its end
        return true;
    }
    // Reached on the message thread, without a message manager, or while no editor is open. The
    // lock is recursive, so a caller that already holds it can enter.
    const juce::ScopedLock lock (treeLock);
    call();
    return true;
}

//==================================================================================================
void PluginProcessor::prepareProcessing (double, int) {}
void PluginProcessor::process (juce::AudioBuffer<double>&, juce::MidiBuffer&) {}
void PluginProcessor::process (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}
void PluginProcessor::bypassFadeFinished() {}
// By default a bypass hold may be released as soon as it is asked about.
bool PluginProcessor::canReleaseBypassHold() { return true; }
void PluginProcessor::pluginDataWillLoad (juce::ValueTree&) {}
void PluginProcessor::pluginDataLoaded() {}
// By default no document is refused for its version.
bool PluginProcessor::checkPluginDataVersion (juce::ValueTree&) { return true; }
} // namespace kesh
