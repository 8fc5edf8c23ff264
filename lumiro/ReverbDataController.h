#pragma once

// Connects the reverb's part of the plug-in data tree to one reverb engine: hands every reverb
// property of "params" to the engine in its settings records, binds the 23 envelope trees to their
// controllers, keeps the reverb-time link (host slot 2 follows the last "volume" point; a new
// reverb time stretches the envelopes) and, given a processor, binds the reverb's host slots and
// switches the ranges of the reverb-time and pre-delay slots with their unit settings.
//
// Two instances exist while the editor is open: the processor's, attached with a processor and
// with defaults, whose engine makes the sound; and a display-only one of the editor, attached to
// the same tree without processor and without defaults, which binds no slot and writes nothing.
//
// Only what the sound depends on reaches the engine: a point's selection and an envelope's
// stacking never mark a part due, and a value rewritten unchanged marks nothing.
//
// Threads: everything here runs on the thread that edits the tree (the message thread, or the
// audio thread while offline rendering pushes host changes without an editor). The audio thread
// reads only the engine's controls: the settings records published through the two mailboxes
// (a change marks its part due; a complete record of the part is built from the tree and the
// envelope controllers and published, then the part's dirty flag raised, release order: at once,
// at the end of a batch, or, while an editor coalesces, once per turn of the message loop), the
// tempo links, "disperse" and the tail-reset edge.

#include "kesh/core/CSplineEnvelopeController.h"
#include "kesh/core/DataTree.h"
#include "lumiro/ReverbEnvelopeSet.h"
#include "lumiro/engine/ReverbSettings.h"

#include <juce_events/juce_events.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace lumiro
{
struct PropertyInfo;
}

namespace kesh
{
class PluginProcessor;
class HostParam;
class ReverbEngine;

/** One bound envelope: its controller, the index of the engine envelope it feeds (engine order,
    ReverbEngine::Envelope) and the parts of the engine that an edit of it makes due. */
struct EnvelopeBinding
{
    CSplineEnvelopeController* controller = nullptr;
    int engineIndex = -1;
    bool affectsImpulseResponse = false;
    bool affectsEffects = false;
};

class ReverbDataController
{
public:
    ReverbDataController();
    ~ReverbDataController();

    ReverbDataController (const ReverbDataController&) = delete;
    ReverbDataController& operator= (const ReverbDataController&) = delete;

    /** Binds this instance to the plug-in data root `state`. processor may be null (display-only
        instance, which binds no slot); setDefaults writes the defaults of a new state and builds
        the default envelopes. Once per instance, on the message thread. */
    void attachToData (PluginProcessor* processor, juce::UndoManager* undoManager, juce::ValueTree state, bool setDefaults);

    /** "randomseed" = a fresh value from a nondeterministic source (0 .. 2^32 - 1, as int64). */
    void reseedNoise();

    /** Stretches the reverb-time envelopes so that the last "volume" point lands on the new time.
        Ignored when the last point lies below 0.1 ms or moves by at most 0.1 ms (NaN included). */
    void rescaleEnvelopeTimes (double newTimeMs);

    /** The stretch that a change of host slot 2 to `reverbTimeMs` makes, done on a saved document
        instead of the live tree (any thread; the document's envelopes only). */
    static void rescaleEnvelopeTimesIn (juce::ValueTree document, float reverbTimeMs);

    /** The "volume" envelope's change function: marks both parts due and lets "timems" (and host
        slot 2) follow the last "volume" point. */
    void syncReverbTime();

    /** The controller of an envelope identifier; null for an unknown one. */
    CSplineEnvelopeController* getEnvelopeController (const juce::Identifier& id) noexcept;

    /** The last "volume" point's time in ms (0 without points). */
    double getLastVolumePointTime() const;

    /** While one exists, the dirty marks of a burst of edits (a state load, a rescale of the
        reverb time) are collected and published as one record per part when the last one ends.
        Message thread; nests. */
    struct Batch
    {
        explicit Batch (ReverbDataController& c);
        ~Batch();
        Batch (const Batch&) = delete;
        Batch& operator= (const Batch&) = delete;
        ReverbDataController& owner;
    };

    /** While one exists (an open editor holds one on each controller it edits through), an edit
        made on the message thread outside a batch only marks its part due; the records are
        built and published when the message loop next turns. A gesture step, which writes many
        properties of many points, or an undo of many actions, so costs one record per part it
        changed, never one per property. Edits on other threads (offline rendering pushing host
        changes) and edits while none exists publish at once. The last one to end publishes what
        is still due. Message thread; nests. */
    struct Coalescing
    {
        explicit Coalescing (ReverbDataController& c);
        ~Coalescing();
        Coalescing (const Coalescing&) = delete;
        Coalescing& operator= (const Coalescing&) = delete;
        ReverbDataController& owner;
    };

    /** Publishes at once what is marked due and not yet published (inside a batch: nothing, the
        batch's end publishes it). */
    void flushPendingSettings();

    /** Called once after every publication (one or both records), on the thread that
        published. Only for a display-only controller (the editor's tail preview follows it);
        the processor's own controller leaves it empty. */
    std::function<void()> onSettingsPublished;

    /** Settings records built and published so far, both parts counted. */
    int getPublishedRecordCount() const noexcept { return publishedRecords; }

    /** The engine this controller drives, built with the controller. */
    ReverbEngine& getEngine() noexcept;
    const ReverbEngine& getEngine() const noexcept;

    std::unique_ptr<ReverbEngine> ownedEngine;
    DataTree paramsTree;
    DataTree privateTree;   // type "dat", property "timems"; never part of the plug-in data
    std::vector<EnvelopeBinding> bindings;
    std::array<CSplineEnvelopeController, numReverbEnvelopes> envelopeControllers;
    DataTree envelopesTree; // "envelopes"

private:
    /** Runs the publication when the message loop turns, for a coalescing controller. */
    struct DeferredPublication : juce::AsyncUpdater
    {
        explicit DeferredPublication (ReverbDataController& c) : owner (c) {}
        ~DeferredPublication() override { cancelPendingUpdate(); }
        void handleAsyncUpdate() override { owner.flushPendingSettings(); }
        ReverbDataController& owner;
    };

    /** Marks a part due: its record is built and published, then its flag raised, at once, at
        the end of the batch or when the message loop turns (see Coalescing). markEffectsDue
        raises the effect flag without a new record (the effect envelopes did not change, but a
        new plan of the response moves the segments whose effect settings they give). */
    void markImpulseResponseDirty();
    void markEffectsDirty();
    void markEffectsDue();
    void publishDue();
    void publishImpulseResponseSettings();
    void publishEffectSettings();

    /** The engine's controls: what the callbacks write and the audio thread reads. */
    ReverbEngineControls& controls() noexcept;

    /** Writes the property's default when this instance writes defaults. */
    void writeDefault (const lumiro::PropertyInfo& info);
    /** Binds the property's host slot to it, with the slot's name and range. */
    void bindSlot (const lumiro::PropertyInfo& info);
    void switchSlotRange (int slot, const ParameterRange* wanted);
    /** A switch with a host slot: its default, its dirty mark and its slot. */
    void bindSwitch (const lumiro::PropertyInfo& info, bool impulseResponse);
    void bindEnvelope (const ReverbEnvelopeInfo& info);
    void setUpReverbTimeLink();

    PluginProcessor* processor = nullptr;
    bool setDefaults = false;
    int batchDepth = 0, coalescingDepth = 0;
    bool pendingImpulseResponse = false, pendingEffects = false, pendingEffectsFlag = false;
    bool rescaling = false;
    int publishedRecords = 0;
    DeferredPublication deferredPublication { *this };
};
} // namespace kesh
