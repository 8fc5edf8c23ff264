#pragma once

// The product-independent audio processor of the framework. The product's processor derives
// from it; JUCE's plug-in client drives it through juce::AudioProcessor. The base owns the
// plug-in data tree (the one store of persistent and user-editable values) with its undo
// manager and its link to the shared settings file, the host parameters and the bookkeeping
// that carries changes between them and the tree, the block road (splitting, soft bypass,
// sanitising) and the processor timer. It turns the JUCE callbacks into twelve hooks:
//
//   1 prepareProcessing (rate, n)   end of every prepare; n <= 1024 = longest block `process` gets
//   2 process (double block)        audio thread; double blocks pass through when not overridden
//   3 process (float block)         audio thread, per chunk, only while the processed path is
//                                   audible or fading; samples finite, within +-1000, FTZ/DAZ set
//   4 loadPresetFile (file)         reads and applies a preset file
//   5 handleGuiEvent (command)      product commands first, then call the base
//   6 bypassFadeFinished            audio thread, in the block a bypass crossfade ends. Must be
//                                   real-time safe: reset in place, defer heavy work (allocation,
//                                   locks) to the message thread (e.g. flag it for timerTick)
//   7 canReleaseBypassHold          audio thread, while a bypass hold waits to be released
//   8 stripSessionProperties (doc)  removes run-time values from a saved or loaded document;
//                                   overrides call the base first
//   9 pluginDataWillLoad (incoming) edits the complete incoming document before it is merged
//  10 pluginDataLoaded              after the merge into the live tree
//  11 checkPluginDataVersion (doc)  false refuses a loaded document; may upgrade it in place
//  12 timerTick                     message thread at the redraw rate; overrides call the base first
//
// Threads: construction, destruction, the timer and commands on the message thread; the state
// calls on whatever thread the host chooses; prepareToPlay on the host's thread of choice; the
// block road on the audio thread. The real-time audio thread never reads or writes the tree:
// values other threads produce (prepare's run-time values, host changes) are kept in atomics or
// queued and written into the tree by a thread allowed to edit it.
//
// Who edits the tree: the message thread, and, while no editor is open, a host thread inside a
// state call or the rendering thread during non-realtime rendering. The second kind always
// holds `treeLock`, and every edit the message thread makes while no editor can be open holds
// it too (the timer tick, posted host-change writes, state and preset loads); the timer only
// tries the lock and skips a tick rather than wait for a host thread. While an editor is open,
// a state call from another thread is handed to the message thread; the caller waits for it at
// most `stateCallHandOverMs` (a host may hold its own message thread while it calls, so the
// hand-over may never run in time). A save that is not taken in time is answered from the
// state copy the message thread keeps while an editor is open (refreshed at every timer tick
// after a change, and after every handed-over call), with the host parameters' current values;
// a load that is not taken in time is kept and loaded there later, and saves answer with it
// until then.
//
// Host changes reach the tree before anything that reads the tree as a whole: a save writes
// them first, a load writes them first and then lets the loaded values win (every host
// parameter follows the loaded tree, also where the tree's value did not change), and during
// non-realtime rendering they are written before the block that follows them.

#include "kesh/core/HostParam.h"
#include "kesh/core/ProductInfo.h"
#include "kesh/core/RingDelay.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <boost/container/flat_set.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kesh
{
class GlobalSettings;

class PluginProcessor : public juce::AudioProcessor,
                        public juce::ValueTree::Listener,
                        public juce::Timer
{
public:
    //==============================================================================================
    /** Open host gestures and host changes not yet written to the tree. */
    struct HostParamQueue
    {
        HostParamQueue (int numSlots);

        juce::CriticalSection gestureLock;               // guards openGestures (message thread)
        boost::container::flat_set<int> openGestures;    // slots with an open host gesture
        juce::SpinLock changeLock;                       // guards changedParams (any thread)
        boost::container::flat_set<HostParam*> changedParams; // host changes not yet taken
        std::vector<HostParam*> writeBatch;              // taken, not yet written (under the tree lock)
        std::atomic<bool> batchInFlight { false };       // a posted write is pending
        std::vector<int> gesturesToEnd;                  // scratch of the gesture-ending step
    };

    /** Cuts host blocks longer than the prepared maximum into chunks with their MIDI events. */
    struct BlockSplitter
    {
        juce::MidiBuffer midiChunk;
        int maxChunkLength = 1024; // longest block processed whole: the prepared block length
        int maxBlockLength = 1024; // cap on the prepared block length
        int chunkOffset = 0;       // position of the current chunk in the host block

        /** True when the block was longer than maxChunkLength and has been processed in chunks
            (each through the processor's chunk road); false when nothing was done. */
        template <typename T>
        bool processInChunks (PluginProcessor& p, juce::AudioBuffer<T>& block, juce::MidiBuffer& midi);
    };

    /** Crossfading bypass with a latency-compensated dry path around the audible path. */
    struct SoftBypass
    {
        template <typename T>
        void process (juce::AudioBuffer<T>& block, juce::MidiBuffer& midi, PluginProcessor& p);
        void setLatency (int samples);
        /** Prepare (by the product, for the largest latency it can report): the dry delays set
            memory aside, so a latency that later rises within it allocates nothing. */
        void reserveLatency (int samples);
        /** Prepare: the new state applies at once, without a fade. */
        void reset (double rate, int blockLength, bool bypassOn);

        bool holdBypass = false;
        bool releaseHold = false;
        double sampleRate = 44100.0;
        bool bypassed = false;
        int latency = 0;
        int samplesSinceStart = 0;
        float fadeSeconds = 0.05f;
        double currentGain = 1.0;
        double targetGain = 1.0;
        double gainStep = 0.0;
        double remainingFadeSamples = 0.0;
        double fadeLengthSamples = 1024.0;
        juce::AudioBuffer<float> dryFloat;
        juce::AudioBuffer<double> dryDouble;
        RingDelay<float> dryDelayFloat[2];
        RingDelay<double> dryDelayDouble[2];

    private:
        template <typename T> juce::AudioBuffer<T>& dry();
        template <typename T> RingDelay<T>* dryDelay();
    };

    //==============================================================================================
    /** `product` becomes the product of the process (see ProductInfo.h). */
    PluginProcessor (const ProductInfo& product, int numHostParams);
    ~PluginProcessor() override;

    // juce::AudioProcessor
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    int getNumPrograms() override;
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // juce::ValueTree::Listener
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { stateCopyOutdated = true; }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override { stateCopyOutdated = true; }

    // juce::Timer
    void timerCallback() override;

    //==============================================================================================
    // Hooks (see the table at the top of this file).
    virtual void prepareProcessing (double sampleRate, int maxBlockLength);
    virtual void process (juce::AudioBuffer<double>& block, juce::MidiBuffer& midi);
    virtual void process (juce::AudioBuffer<float>& block, juce::MidiBuffer& midi);
    /** Loads a preset file; the result tells why a file was not loaded. */
    virtual juce::Result loadPresetFile (const juce::File& file);
    virtual void handleGuiEvent (const juce::ValueTree& command);
    virtual void bypassFadeFinished();
    virtual bool canReleaseBypassHold();
    virtual void stripSessionProperties (juce::ValueTree& data);
    /** True for a run-time property of "params" that stripSessionProperties removes (its changes
        leave every saved document as it was). Overrides add the product's own. */
    virtual bool isSessionProperty (const juce::Identifier& property) const;
    virtual void pluginDataWillLoad (juce::ValueTree& incoming);
    virtual void pluginDataLoaded();
    virtual bool checkPluginDataVersion (juce::ValueTree& loaded);
    virtual void timerTick();
    /** A save answered without the message thread: brings the document to the current values of
        the given host parameters (any thread; only the document may be touched). The base writes
        the plain value of each bound parameter whose property the document's "params" holds,
        where it differs; a product whose parameters act on the tree otherwise adds its own. */
    virtual void applyHostValuesToDocument (juce::ValueTree& document, const std::vector<const HostParam*>& parameters);

    //==============================================================================================
    /** True while an editor exists (the editor base counts them in params "editorsopen"); read
        from an atomic, so any thread may ask. */
    bool isEditorOpen() const noexcept { return editorsOpen.load (std::memory_order_relaxed) > 0; }

    /** Binds host-parameter slot `index` to a property; null when the index is beyond the slots. */
    HostParam* attachHostParam (juce::ValueTree& tree, const juce::Identifier& property, const ParameterRange* range,
                                const juce::String& name, const juce::String& shortName, int index);
    /** Tree -> host: passes a normalised value to the host, in a gesture once set-up is done. */
    void pushPluginDataChangeToHost (int index, float normalisedValue);
    /** Host -> tree: writes the queued host changes into the tree, at once under `treeLock`, or,
        with `post`, in a call posted to the message thread (at most one such call is pending).
        Without `post` the caller must be allowed to edit the tree (see the top of this file). */
    void pushHostParameterChangesToPluginData (bool post = false);
    /** Ends every open host gesture. */
    void endOpenGestures();

    /** Loads a host state or preset document; the result tells why it was refused. Queued host
        changes are written first, so the loaded values supersede them. */
    juce::Result loadPluginData (const void* data, size_t numBytes);
    /** The current state as a document (XML text or value-tree stream), as saved for the host,
        with every queued host change written first. */
    juce::MemoryBlock createPluginDataDocument();
    /** Writes the current state to a file; the result tells why it failed. */
    juce::Result exportPluginData (const juce::File& file);
    /** True when the tree carries "magic" = the product's name. */
    static bool hasValidMagic (const juce::ValueTree& tree);
    /** The message of the last failed load or export (empty after a success). Message thread. */
    juce::String getLastFileError() const { return lastFileError; }

    int getNumHostParams() const noexcept { return (int) hostParams.size(); }

    /** The host's position at the start of the current chunk (shifted by the chunk's offset in
        the host block); empty without a play head or position. Audio thread. */
    std::optional<juce::AudioPlayHead::PositionInfo> getPlayHeadPosition() const;

    /** Held by every edit of the tree made off the message thread and by the message thread's
        own edits while no editor can be open (see the top of this file). Recursive. */
    juce::CriticalSection& getTreeLock() noexcept { return treeLock; }
    /** How long a state call from another thread waits for the message thread to take it while
        an editor is open. */
    static constexpr int stateCallHandOverMs = 5;

    //==============================================================================================
    // The plug-in data tree and its framework children; the handles refer to the live nodes.
    juce::ValueTree& getPluginData() noexcept { return pluginData; }
    juce::ValueTree& getParams() noexcept { return params; }
    juce::ValueTree& getGlobalParams() noexcept { return globalParams; }
    /** The editor's command inbox: a child appended here runs as a command. */
    juce::ValueTree& getGuiEvents() noexcept { return guiEvents; }
    juce::UndoManager* getUndoManager() const noexcept { return undoManager.get(); }
    /** Host-parameter slot `index`; null beyond the slots. */
    HostParam* getHostParam (int index) const noexcept
    {
        return index >= 0 && index < getNumHostParams() ? hostParams[(size_t) index] : nullptr;
    }
    /** Names, ranges or texts of host parameters changed: the host is told at the next tick. */
    void markParameterInfoChanged() noexcept { parameterInfoChanged = true; }

protected:
    std::unique_ptr<GlobalSettings> globalSettings;
    std::unique_ptr<juce::UndoManager> undoManager;
    SoftBypass softBypass;
    BlockSplitter blockSplitter;
    juce::ValueTree pluginData;
    juce::ValueTree guiEvents, globalParams, params;
    juce::ValueTree initPresetState;
    juce::ValueTree pluginDataTemplate;
    std::atomic<bool> programChanged { false };
    std::atomic<bool> parameterInfoChanged { false };
    std::atomic<bool> loadingPresetFile { false };
    bool storeStateAsXml = false;
    std::vector<HostParam*> hostParams;

    void setupPluginData();
    /** The Init bootstrap: called once by the product at the end of its constructor. */
    void setupInitPreset();

    /** The block road: splitting, then per chunk the soft bypass around the audible path. */
    template <typename T>
    void processBlockInternal (juce::AudioBuffer<T>& block, juce::MidiBuffer& midi);

private:
    /** One chunk: bypass hold, latency and bypass state, then the soft bypass. */
    template <typename T>
    void processChunk (juce::AudioBuffer<T>& chunk, juce::MidiBuffer& midi);
    /** What the soft bypass runs while processing is audible or fading: sanitise, offline host
        changes, the process hook, sanitise. */
    template <typename T>
    void processAudiblePath (juce::AudioBuffer<T>& chunk, juce::MidiBuffer& midi);

    /** Takes the queued host changes and writes them into the tree; `treeLock` is held. */
    void writeHostParamBatch();
    /** After a load: every bound host parameter not changed by the host meanwhile takes the
        tree's value (the host hears of those that differ). */
    void followLoadedTree();
    /** Runs a state call with the right to edit the tree: on the message thread (directly, or
        handed over while an editor is open), else under `treeLock`. False when it was handed
        over and the message thread did not take it in time: nothing ran. */
    bool runWithTreeAccess (const std::function<void()>& call);
    void applyPendingState();
    juce::Result loadDocument (const void* data, size_t numBytes, bool writeQueuedHostChangesFirst);
    /** The live tree as a saved document (a copy without the framework's and the run-time values,
        with the product's marks), before it is written. `treeLock` is held. */
    juce::ValueTree createDocumentTree();
    juce::MemoryBlock writeDocument (const juce::ValueTree& document) const;
    /** Message thread, while an editor is open: renews the state copy when the tree changed.
        False when the tree was held by another thread (the copy stays marked outdated). */
    bool refreshStateCopy (bool evenIfUnchanged);
    /** The state copy with the host parameters' current values, written as a document. */
    juce::MemoryBlock createDocumentFromStateCopy();
    /** A load still on its way to the message thread, with the host changes made since. */
    juce::MemoryBlock createDocumentFromPendingState();
    void publishRuntimeValues();
    bool isStateLoading() const noexcept { return stateLoadDepth > 0; }
    juce::Result fail (const juce::String& message);

    // Run-time values produced off the message thread, published into "params" there.
    std::atomic<double> runtimeSampleRate { 0.0 };
    std::atomic<int> runtimeNumInputs { 0 }, runtimeNumOutputs { 0 };
    std::atomic<bool> runtimeValuesPending { false };
    std::atomic<int> editorsOpen { 0 };
    juce::SpinLock programNameLock;   // hosts ask for the program name from any thread
    juce::String programName;
    int stateLoadDepth = 0;
    juce::ValueTree numericReference; // template the numbers of a loaded document are restored by
    juce::String lastFileError;
    double timerSeconds = 0.0;
    double lastGuiChangeSeconds = 0.0;
    std::unique_ptr<HostParamQueue> hostParamQueue;
    juce::CriticalSection treeLock;
    juce::CriticalSection pendingStateLock;
    juce::MemoryBlock pendingState; // a host load still on its way to the message thread
    juce::ValueTree pendingDocument; // the same, as read (for saves meanwhile)
    juce::CriticalSection stateCopyLock;
    juce::ValueTree stateCopy;                     // the saved document as of the last refresh
    std::atomic<bool> stateCopyOutdated { true };  // the tree changed since
    juce::WeakReference<PluginProcessor> weakThis;

    friend class HostParam; // queues host changes

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginProcessor)
};
} // namespace kesh
