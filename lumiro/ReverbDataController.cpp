/*
 * Keeps the engine's settings in step with the plug-in's state tree. attachToData connects
 * properties, envelopes and host slots to callbacks; a change then sets a pending mark, and
 * publishDue either leaves it to an open batch, defers it to the message loop or flushes it at
 * once. A flush rebuilds the marked record from the current tree, so several changes cost one
 * record. The reverb time is tied both ways to the last point of the "volume" envelope: moving the
 * point updates the time, and setting the time stretches the envelopes.
 */
#include "lumiro/ReverbDataController.h"

#include "kesh/core/HostParam.h"
#include "kesh/core/Identifiers.h"
#include "kesh/core/PluginProcessor.h"
#include "kesh/core/StandardRanges.h"
#include "kesh/core/StateValues.h"
#include "lumiro/params/ParameterTable.h"
#include "lumiro/params/ReverbIds.h"
#include "lumiro/params/ReverbRanges.h"
#include "lumiro/engine/ReverbEngine.h"

#include <cmath>
#include <optional>
#include <random>

namespace kesh
{
namespace
{
namespace property = lumiro::property;

/** A number of the tree as the record carries it: within the property's range (see
    lumiro::PropertyInfo::keepInRange). */
float readInRange (const juce::ValueTree& tree, const lumiro::PropertyInfo& info)
{
    return info.keepInRange (tree[info.getIdentifier()]);
}

// A number other than 0 counts as on, so a host's 1.0 and a stored true agree; a missing property
// converts to 0 and is off.
bool isOn (const juce::var& v) { return static_cast<double> (v) != 0.0; }

/** A reverb time from host slot 2 (its private "timems"), within the slot's range; NaN passes
    and is then ignored by the rescale. */
double reverbTimeOfSlot (float ms)
{
    const ParameterRange& range = *property::reverbTime.range;
    return juce::jlimit (range.getMinValue(), range.getMaxValue(), ms);
}

/** The factor that moves the last point from `lastMs` to `newMs`; 1 when the last point lies
    below 0.1 ms or moves by at most 0.1 ms (NaN included). */
double rescaleFactor (double lastMs, double newMs)
{
    // Both tests are negated because a comparison with NaN is false: written the other way round,
    // NaN would get through to the division. Going from 1500 to 3000 gives 2, while 1500 to
    // 1500.05 gives 1.
    if (! (lastMs >= 0.1) || ! (std::abs (newMs - lastMs) > 0.1))
        return 1.0;
    return newMs / lastMs;
}

/** The callback, run only when the value differs as a number from the one it saw last (the first
    call always runs; a missing value differs from every number). A host that re-sends a slot's
    value writes it as a number over a stored switch or count: the stored type changes, the value
    and so the settings record do not. */
DataTree::PropertyCallback onNewValue (DataTree::PropertyCallback callback)
{
    // Shared: the tree wrapper calls copies of its callbacks.
    auto seen = std::make_shared<std::optional<juce::var>>();
    return [callback = std::move (callback), seen] (const juce::var& v) {
        // The isVoid test is needed because a missing value converts to 0 and would otherwise pass
        // for a stored 0. After true, a re-sent 1.0 is dropped; after a missing value, 0 runs the
        // callback.
        if (seen->has_value() && (*seen)->isVoid() == v.isVoid()
            && (v.isVoid() || static_cast<double> (**seen) == static_cast<double> (v)))
            return;
        *seen = v;
        // The value is remembered before this call, so a callback that causes the same value to be
        // written again does not run a second time.
        callback (v);
    };
}

/** "randomseed" (0 .. 2^32 - 1, as int64) as the noise's 32-bit seed. */
int32_t seedOf (const juce::var& v)
{
    // The step through uint32_t keeps the 32 bits as they are: 4294967295 becomes -1.
    return static_cast<int32_t> (static_cast<uint32_t> (toInt64Saturated (v)));
}
} // namespace

// ---- batches ------------------------------------------------------------------------------------

ReverbDataController::Batch::Batch (ReverbDataController& c) : owner (c) { ++owner.batchDepth; }

ReverbDataController::Batch::~Batch()
{
    // Batches nest, and the outermost one publishes. It does so immediately, even while a
    // Coalescing is alive.
    if (--owner.batchDepth == 0)
        owner.flushPendingSettings();
}

ReverbDataController::Coalescing::Coalescing (ReverbDataController& c) : owner (c) { ++owner.coalescingDepth; }

ReverbDataController::Coalescing::~Coalescing()
{
    // What was put off is published here and does not wait for the message loop. If a batch is
    // still open, the flush returns without work and the end of the batch does it.
    if (--owner.coalescingDepth == 0)
        owner.flushPendingSettings();
}

// ---- construction -------------------------------------------------------------------------------

ReverbDataController::ReverbDataController()
    : ownedEngine (std::make_unique<ReverbEngine>())
{
    // No undo manager here: the time follows from the envelopes, whose own changes are what undo
    // restores.
    privateTree.setTree (juce::ValueTree (ids::dat), nullptr);
    // For a last point at 0 ms or later, -1 differs by more than the 0.1 ms tolerance of
    // syncReverbTime, so a sync that still finds it writes the real time.
    privateTree[ids::timems] = -1.0;
}

ReverbDataController::~ReverbDataController()
{
    // The controllers call back into this object; silence them before the members go.
    for (auto& controller : envelopeControllers)
        controller.onChange = [] {};
}

ReverbEngine& ReverbDataController::getEngine() noexcept { return *ownedEngine; }
const ReverbEngine& ReverbDataController::getEngine() const noexcept { return *ownedEngine; }
ReverbEngineControls& ReverbDataController::controls() noexcept { return ownedEngine->controls(); }

CSplineEnvelopeController* ReverbDataController::getEnvelopeController (const juce::Identifier& id) noexcept
{
    const auto* info = findReverbEnvelope (id);
    // The controllers are indexed by the record's member number, which need not be its position in
    // the table.
    return info != nullptr ? &envelopeControllers[static_cast<size_t> (info->member)] : nullptr;
}

double ReverbDataController::getLastVolumePointTime() const
{
    // Member 0 is "volume"; the time of its last point is what this class treats as the reverb
    // time.
    const auto& volume = envelopeControllers[0];
    return volume.getPoint (volume.getNumPoints() - 1).timeMs;
}

// ---- dirty marks and settings records -----------------------------------------------------------

void ReverbDataController::markImpulseResponseDirty()
{
    // The mark must be set before publishDue, which may flush at once and clear it again.
    pendingImpulseResponse = true;
    publishDue();
}

void ReverbDataController::markEffectsDirty()
{
    pendingEffects = true;
    publishDue();
}

void ReverbDataController::markEffectsDue()
{
    // The lighter mark: the engine is told that the effects are due, but their record is not
    // rebuilt. It serves changes of the volume envelope, which markEffectsDirty would answer with
    // a needless new record.
    pendingEffectsFlag = true;
    publishDue();
}

void ReverbDataController::publishDue()
{
    // The marks stay set, and the destructor of the outermost batch picks them up.
    if (batchDepth > 0)
        return;
    // Repeated triggers before the loop's next turn merge into one callback. On another thread the
    // change is published directly, even while a Coalescing is alive.
    if (coalescingDepth > 0 && juce::MessageManager::existsAndIsCurrentThread())
        deferredPublication.triggerAsyncUpdate();
    else
        flushPendingSettings();
}

void ReverbDataController::flushPendingSettings()
{
    // The depth is tested again because the end of a Coalescing calls this directly, possibly
    // inside a batch that is still changing values.
    if (batchDepth > 0 || ! (pendingImpulseResponse || pendingEffects || pendingEffectsFlag))
        return;
    if (pendingImpulseResponse)
    {
        pendingImpulseResponse = false;
        publishImpulseResponseSettings();
    }
    // A full effect record takes precedence over the bare flag, so with both marks set only the
    // record is published.
    if (pendingEffects)
        publishEffectSettings();
    else if (pendingEffectsFlag)
        controls().markEffectsDue();
    pendingEffects = pendingEffectsFlag = false;
    deferredPublication.cancelPendingUpdate(); // nothing left for the loop's turn
    // Runs once per flush, after the marks are cleared, even if two records went out.
    if (onSettingsPublished != nullptr)
        onSettingsPublished();
}

void ReverbDataController::publishImpulseResponseSettings()
{
    // The record is filled in place and handed over by the publish call at the end, so whatever
    // belongs to it must be written before that call.
    auto& record = controls().impulseResponseSettings.back();
    const juce::ValueTree& params = paramsTree.tree;
    record.reflectionsLevel = readInRange (params, property::reflectionsLevel);
    record.roomSize = readInRange (params, property::roomSize);
    // The value is limited as a float and then cut to an integer, so 1.0 selects configuration 1.
    record.reflectionsConfig = static_cast<int32_t> (readInRange (params, property::reflectionsConfig));
    record.peqAEnabled = isOn (params[ReverbIds::peqaenabled]);
    record.peqBEnabled = isOn (params[ReverbIds::peqbenabled]);
    // Stored in milliseconds whatever "predelaybase" says; the unit only changes slot 4's range.
    record.preDelayMs = readInRange (params, property::preDelay);
    record.noiseSeed = seedOf (params[ids::randomseed]);

    for (const auto& binding : bindings)
    {
        const int index = binding.engineIndex;
        // Engine indices run through both groups, the impulse response's envelopes first. The
        // bounds keep an index of the second group out of this record's array, even for an
        // envelope that affects both parts.
        if (binding.affectsImpulseResponse && index >= 0 && index < numImpulseResponseEnvelopes)
        {
            // The points are gathered in the controller's own buffer, from which the spline is
            // then built.
            binding.controller->collectPoints (binding.controller->splinePoints);
            record.envelopes[static_cast<size_t> (index)].build (binding.controller->splinePoints);
        }
    }
    controls().publishImpulseResponseSettings();
    // Counts records and not flushes: one flush with both marks adds 2.
    ++publishedRecords;
}

void ReverbDataController::publishEffectSettings()
{
    auto& record = controls().effectSettings.back();
    const juce::ValueTree& params = paramsTree.tree;
    record.phaseDistortionEnabled = isOn (params[ReverbIds::phasedistenabled]);
    record.saturationEnabled = isOn (params[ReverbIds::saturationenabled]);
    record.chorusEnabled = isOn (params[ReverbIds::chorusenabled]);

    for (const auto& binding : bindings)
    {
        // Moves the second group down to start at 0: with 20 impulse-response envelopes, engine
        // index 20 would be effect envelope 0. A negative result belongs to the first group and is
        // skipped below.
        const int index = binding.engineIndex - numImpulseResponseEnvelopes;
        if (binding.affectsEffects && index >= 0 && index < numEffectEnvelopes)
        {
            binding.controller->collectPoints (binding.controller->splinePoints);
            record.envelopes[static_cast<size_t> (index)].build (binding.controller->splinePoints);
        }
    }
    controls().publishEffectSettings();
    ++publishedRecords;
}

// ---- attaching ----------------------------------------------------------------------------------

void ReverbDataController::writeDefault (const lumiro::PropertyInfo& info)
{
    // When a saved state is attached, a property it lacks stays missing and is not filled with the
    // default.
    if (setDefaults)
        paramsTree[info.getIdentifier()] = info.getDefault();
}

void ReverbDataController::bindSlot (const lumiro::PropertyInfo& info)
{
    if (processor == nullptr)
        return;
    processor->attachHostParam (paramsTree.tree, info.getIdentifier(), info.range, info.name, info.shortName, info.slot);
}

void ReverbDataController::switchSlotRange (int slot, const ParameterRange* wanted)
{
    if (processor == nullptr || wanted == nullptr || slot >= processor->getNumHostParams())
        return;
    auto* param = processor->getHostParam (slot);
    // Ranges are compared by address, so callers pass the shared range objects. A slot that
    // already has the wanted range is left alone, and the processor is not told of a change.
    if (param == nullptr || &param->getRange() == wanted)
        return;
    param->setRange (wanted);
    processor->markParameterInfoChanged();
}

void ReverbDataController::bindSwitch (const lumiro::PropertyInfo& info, bool impulseResponse)
{
    // The default comes first because the notification below runs the callback straight away with
    // the value then in the tree.
    writeDefault (info);
    const auto property = info.getIdentifier();
    if (impulseResponse)
        paramsTree.setPropertyCallbackAndNotify (property, onNewValue ([this] (const juce::var&) { markImpulseResponseDirty(); }));
    else
        paramsTree.setPropertyCallbackAndNotify (property, onNewValue ([this] (const juce::var&) { markEffectsDirty(); }));
    bindSlot (info);
}

void ReverbDataController::bindEnvelope (const ReverbEnvelopeInfo& info)
{
    auto& controller = envelopeControllers[static_cast<size_t> (info.member)];
    // The binding points into envelopeControllers and stays valid as long as this object does.
    bindings.push_back ({ &controller, info.engine, info.affectsImpulseResponse, info.affectsEffects });

    const juce::Identifier type (info.name);
    const juce::ValueTree existing = childWithName (envelopesTree.tree, type);
    if (setDefaults && ! existing.isValid())
    {
        // The shape is made before the node joins "envelopes", so the node arrives there with its
        // points. An envelope already present is kept and attached below, even when defaults are
        // asked for.
        info.makeDefaultShape (controller, paramsTree.undoManager);
        envelopesTree.appendChild (controller.envelopeTree.tree);
        controller.setDisplayOrder (info.displayOrder);
    }
    else
    {
        // A loaded state: envelopes are matched by type, not position. A missing one leaves the
        // controller on an invalid node (no points; the engine gets an empty spline).
        const DataTree node (existing, envelopesTree.undoManager);
        controller.attachTo (node);
    }

    if (info.affectsImpulseResponse && info.affectsEffects)
        controller.onChange = [this] { markImpulseResponseDirty(); markEffectsDirty(); };
    else if (info.affectsImpulseResponse)
        controller.onChange = [this] { markImpulseResponseDirty(); };
    else
        controller.onChange = [this] { markEffectsDirty(); };
    // The handler was set after the points were in place, so it is run once by hand to mark them
    // for publication.
    controller.onChange();
}

void ReverbDataController::setUpReverbTimeLink()
{
    // Needs "volume" to be bound already. It also precedes the callback below, so storing the
    // starting time does not stretch anything.
    if (setDefaults)
        privateTree[ids::timems] = getLastVolumePointTime();

    // Answers a new time from the host slot or from syncReverbTime. In the second case the last
    // point is already there, the factor is 1 and the circle ends. A time beyond the slot's range
    // is limited first, so a last point dragged past the end pulls the envelopes back to the
    // limit.
    privateTree.setPropertyCallback (ids::timems, [this] (const juce::var& v) {
        rescaleEnvelopeTimes (reverbTimeOfSlot (static_cast<float> (static_cast<double> (v))));
    });

    const auto& info = property::reverbTime;
    if (auto* param = processor != nullptr ? processor->getHostParam (info.slot) : nullptr)
    {
        const auto value = static_cast<float> (static_cast<double> (privateTree.tree[ids::timems]));
        // Bound by hand and not through bindSlot, because this property lives in the private tree
        // and not in "params".
        param->bindToProperty (processor, privateTree.tree, ids::timems, info.range, info.name,
                               info.shortName, info.slot, value);
    }
}

void ReverbDataController::attachToData (PluginProcessor* owner, juce::UndoManager* undoManager, juce::ValueTree state,
                                         bool writeDefaults)
{
    // Both members are set first because the binding helpers below read them.
    processor = owner;
    setDefaults = writeDefaults;

    // Every callback below runs once now; the records are built once, at the end.
    const Batch batch (*this);

    DataTree root (state, undoManager);
    paramsTree.setTree (childWithName (state, ids::params), undoManager);

    writeDefault (property::timeGrid);
    writeDefault (property::snapGrid);
    writeDefault (property::disperse);
    // Goes straight to the engine's controls without a dirty mark, since neither settings record
    // holds this value.
    paramsTree.setPropertyCallbackAndNotify (ReverbIds::disperse, [this] (const juce::var& v) {
        controls().disperse = static_cast<bool> (v);
    });

    // A new state gets its own noise; a loaded one keeps its stored seed and so the same noise.
    if (setDefaults)
        reseedNoise();
    // Makes a fresh wrapper on each call, so that each property remembers its own last value. With
    // a shared one, a room size of 10 would be compared with the seed and could be dropped.
    const auto markIR = [this] { return onNewValue ([this] (const juce::var&) { markImpulseResponseDirty(); }); };
    paramsTree.setPropertyCallbackAndNotify (ids::randomseed, markIR());

    // A setting of the response: its default, its callback, its slot.
    const auto bindResponseSetting = [this, &markIR] (const lumiro::PropertyInfo& info)
    {
        writeDefault (info);
        paramsTree.setPropertyCallbackAndNotify (info.getIdentifier(), markIR());
        bindSlot (info);
    };
    bindResponseSetting (property::roomSize);
    bindResponseSetting (property::reflectionsConfig);
    bindResponseSetting (property::preDelay);

    writeDefault (property::preDelayBase);
    // Must come after the pre-delay slot is bound: that binding passes the slot's standard range
    // and would undo the switch made here by the immediate notification.
    paramsTree.setPropertyCallbackAndNotify (ReverbIds::predelaybase, onNewValue ([this] (const juce::var& v) {
        const int base = toIntSaturated (v);
        controls().preDelayBase = base;
        // Base 1 selects metres and 2 beats. Another number, such as 7, gives null, and the slot
        // keeps the range it has.
        const ParameterRange* wanted = base == 0 ? static_cast<const ParameterRange*> (&pr::preDelayMs)
                                     : base == 1 ? static_cast<const ParameterRange*> (&pr::preDelayMetres)
                                     : base == 2 ? static_cast<const ParameterRange*> (&pr::preDelayBeats)
                                                 : nullptr;
        switchSlotRange (lumiro::slot::preDelay, wanted);
        markImpulseResponseDirty();
    }));
    bindSlot (property::preDelayBase);

    bindResponseSetting (property::reflectionsLevel);

    // Envelopes: "envelopes" with its "visrange", then "volume", the reverb-time link and the
    // time base, then the other envelopes with the switches between them.
    juce::ValueTree envelopes = childWithName (state, ReverbIds::envelopes);
    // A loaded state without envelopes gets an empty node, so that the range and later envelopes
    // have a parent. An invalid state gets nothing.
    if (! envelopes.isValid() && state.isValid())
    {
        envelopes = juce::ValueTree (ReverbIds::envelopes);
        root.appendChild (envelopes);
    }
    envelopesTree.setTree (envelopes, undoManager);

    juce::ValueTree visibleRange = childWithName (envelopes, ids::visrange);
    if (! visibleRange.isValid() && envelopes.isValid())
    {
        visibleRange = juce::ValueTree (ids::visrange);
        envelopesTree.appendChild (visibleRange);
    }
    if (setDefaults)
    {
        // Unlike the default envelopes, this overwrites a visible range that the state already
        // had.
        DataTree range (visibleRange, undoManager);
        range[ids::min] = 0;
        range[ids::max] = 1600;
    }

    // This method may run again for another state; without clearing, each envelope would be bound
    // twice and its spline built twice per record.
    bindings.clear();
    bindings.reserve (numReverbEnvelopes);
    const auto& table = reverbEnvelopes();
    // Bound on its own first, because the reverb-time link reads its last point.
    bindEnvelope (table[0]); // "volume"

    setUpReverbTimeLink();

    writeDefault (property::timeBase);
    // Follows setUpReverbTimeLink, which binds the slot with its standard range; a stored base of
    // 1 then switches it to beats here. Other values give milliseconds.
    paramsTree.setPropertyCallbackAndNotify (ReverbIds::timebase, onNewValue ([this] (const juce::var& v) {
        const int base = toIntSaturated (v);
        controls().timeBase = base;
        switchSlotRange (lumiro::slot::reverbTime, base == 1 ? static_cast<const ParameterRange*> (&pr::reverbTimeBeats)
                                      : static_cast<const ParameterRange*> (&pr::reverbTimeMs));
        markImpulseResponseDirty();
    }));
    bindSlot (property::timeBase);

    // Replaces the handler from bindEnvelope. From here on a change of "volume" also updates the
    // reverb time and flags the effects as due.
    envelopeControllers[0].onChange = [this] { syncReverbTime(); };

    for (size_t i = 1; i < table.size(); ++i)
    {
        bindEnvelope (table[i]);
        const juce::Identifier id (table[i].name);
        // True puts the two equaliser switches into the impulse-response record; false puts the
        // three effect switches into the effect record.
        if (id == ReverbIds::lowcutpoles)
            bindSwitch (property::peqAEnabled, true);
        else if (id == ReverbIds::peqabandwidth)
            bindSwitch (property::peqBEnabled, true);
        else if (id == ReverbIds::peqbbandwidth)
            bindSwitch (property::chorusEnabled, false);
        else if (id == ReverbIds::chorusdepth)
            bindSwitch (property::phaseDistEnabled, false);
        else if (id == ReverbIds::fxmaxfreq)
            bindSwitch (property::saturationEnabled, false);
    }

    writeDefault (property::userTailReset);
    bindSlot (property::userTailReset);
    // The level reaches the engine at once, without a record, so an open batch does not delay it.
    paramsTree.setPropertyCallbackAndNotify (ReverbIds::usertailreset, [this] (const juce::var& v) {
        controls().tailReset.setLevel (static_cast<bool> (v));
    });

    writeDefault (property::autoTailReset);
}

void ReverbDataController::reseedNoise()
{
    std::random_device source;
    const auto seed = static_cast<uint32_t> (source());
    // Stored as a 64-bit integer so that seeds above 2147483647, such as 3000000000, stay positive
    // in the tree; seedOf turns them back into 32 bits.
    paramsTree[ids::randomseed] = static_cast<juce::int64> (seed);
}

// ---- reverb-time link ---------------------------------------------------------------------------

void ReverbDataController::syncReverbTime()
{
    // The marks come before the early return, so that changes made during a stretch are published
    // too.
    markImpulseResponseDirty();
    markEffectsDue();

    // While the envelopes are being stretched the last point passes through intermediate times;
    // the rescale syncs once when it is done.
    if (rescaling)
        return;

    const double last = getLastVolumePointTime();
    const juce::var stored = privateTree.tree[ids::timems];
    const double current = stored.isVoid() ? 0.0 : static_cast<double> (stored);
    // The tolerance stops rounding differences from causing writes: with 1500 stored, a last point
    // at 1500.05 changes nothing, and one at 1600 stores 1600.
    if (std::abs (last - current) > 0.1)
        privateTree[ids::timems] = last;
}

void ReverbDataController::rescaleEnvelopeTimes (double newTimeMs)
{
    // Taken once, before a point moves: from 1500 to 3000 ms the factor is 2, and a point at 750
    // goes to 1500. Taking it again inside the loop could see a last point that has already been
    // scaled.
    const double factor = rescaleFactor (getLastVolumePointTime(), newTimeMs);
    if (factor == 1.0)
        return;

    const Batch batch (*this); // one record per part for the whole stretch
    // The old value is restored later instead of false, so a nested call does not end the outer
    // stretch early.
    const bool wasRescaling = rescaling;
    rescaling = true;
    for (int member : reverbTimeScaledMembers())
        envelopeControllers[static_cast<size_t> (member)].scaleTime (factor);
    rescaling = wasRescaling;

    // Stores the time that the last point really reached, which differs from the requested one if
    // that was outside the range.
    if (! rescaling)
        syncReverbTime();
}

// Does the same stretch on a state that is not attached. A ValueTree passed by value still refers
// to the caller's nodes, so the caller's document is changed; no record is published and no stored
// reverb time is written.
void ReverbDataController::rescaleEnvelopeTimesIn (juce::ValueTree document, float reverbTimeMs)
{
    const auto envelopes = document.getChildWithName (ReverbIds::envelopes);
    if (! envelopes.isValid())
        return;
    // Controllers of the document's own envelope nodes (without undo), as the live ones scale.
    auto controllerOf = [&envelopes] (int member, CSplineEnvelopeController& controller)
    {
        // Turns the member number into the envelope's name, since a document's envelopes are found
        // by type and not by position.
        for (const auto& info : reverbEnvelopes())
            if (info.member == member)
            {
                const auto node = envelopes.getChildWithName (juce::Identifier (info.name));
                if (! node.isValid())
                    return false;
                controller.attachTo (DataTree (node, nullptr));
                return true;
            }
        return false;
    };
    CSplineEnvelopeController volume;
    // Without a volume envelope or its points there is no old time to scale from, and the document
    // stays as it is.
    if (! controllerOf (0, volume) || volume.getNumPoints() == 0)
        return;
    const double factor = rescaleFactor (volume.getPoint (volume.getNumPoints() - 1).timeMs, reverbTimeOfSlot (reverbTimeMs));
    if (factor == 1.0)
        return;
    for (int member : reverbTimeScaledMembers())
    {
        CSplineEnvelopeController controller;
        // An envelope that the document lacks is skipped, and the others are still scaled.
        if (controllerOf (member, controller))
            controller.scaleTime (factor);
    }
}
} // namespace kesh
