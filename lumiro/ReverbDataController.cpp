#include "lumiro/ReverbDataController.h"

#include "kesh/core/HostParam.h"
#include "kesh/core/Identifiers.h"
#include "kesh/core/PluginProcessor.h"
#include "kesh/core/StandardRanges.h"
#include "lumiro/ReverbIds.h"
#include "lumiro/ReverbRanges.h"
#include "lumiro/engine/ReverbEngine.h"

#include <cmath>
#include <random>

namespace kesh
{
namespace
{
/** A number of the tree as float: the default when missing or not finite, else clamped. */
float readClamped (const juce::ValueTree& tree, const juce::Identifier& id, float fallback, float min, float max)
{
    const juce::var v = tree[id];
    if (v.isVoid())
        return fallback;
    const double x = static_cast<double> (v);
    if (! std::isfinite (x))
        return fallback;
    return static_cast<float> (juce::jlimit (static_cast<double> (min), static_cast<double> (max), x));
}

bool isOn (const juce::var& v) { return static_cast<double> (v) != 0.0; }
} // namespace

// ---- batches ------------------------------------------------------------------------------------

ReverbDataController::Batch::Batch (ReverbDataController& c) : owner (c) { ++owner.batchDepth; }

ReverbDataController::Batch::~Batch()
{
    if (--owner.batchDepth > 0)
        return;
    if (owner.pendingImpulseResponse)
    {
        owner.pendingImpulseResponse = false;
        owner.markImpulseResponseDirty();
    }
    if (owner.pendingEffects)
    {
        owner.pendingEffects = false;
        owner.markEffectsDirty();
    }
}

// ---- construction -------------------------------------------------------------------------------

ReverbDataController::ReverbDataController()
    : ownedEngine (std::make_unique<ReverbEngine>()), engine (*ownedEngine)
{
    privateTree.setTree (juce::ValueTree (ids::dat), nullptr);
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

CSplineEnvelopeController* ReverbDataController::getEnvelopeController (const juce::Identifier& id) noexcept
{
    const auto* info = findReverbEnvelope (id);
    return info != nullptr ? &envelopeControllers[static_cast<size_t> (info->member)] : nullptr;
}

double ReverbDataController::getLastVolumePointTime() const
{
    const auto& volume = envelopeControllers[0];
    return volume.getPoint (volume.getNumPoints() - 1).timeMs;
}

// ---- dirty marks and settings records -----------------------------------------------------------

void ReverbDataController::markImpulseResponseDirty()
{
    if (batchDepth > 0)
    {
        pendingImpulseResponse = true;
        return;
    }
    publishImpulseResponseSettings();
    engine.impulseResponseDirty.store (true, std::memory_order_release);
}

void ReverbDataController::markEffectsDirty()
{
    if (batchDepth > 0)
    {
        pendingEffects = true;
        return;
    }
    publishEffectSettings();
    engine.effectsDirty.store (true, std::memory_order_release);
}

void ReverbDataController::publishImpulseResponseSettings()
{
    auto& record = engine.impulseResponseSettings.back();
    const juce::ValueTree& params = paramsTree.tree;
    record.reflectionsLevel = readClamped (params, ReverbIds::reflectionslevel, 0.0f, pr::reflectionsLevel.getMinValue(),
                                           pr::reflectionsLevel.getMaxValue());
    record.roomSize = readClamped (params, ReverbIds::reflectionsroomsize, 10.0f, pr::roomSize.getMinValue(),
                                   pr::roomSize.getMaxValue());
    record.reflectionsConfig = static_cast<int32_t> (readClamped (params, ReverbIds::reflectionsconfig, 1.0f, 0.0f, 2.0f));
    record.peqAEnabled = engine.peqAEnabled.load();
    record.peqBEnabled = engine.peqBEnabled.load();
    record.preDelayMs = engine.preDelayMs.load();
    record.noiseSeed = engine.noiseSeed.load();
    record.timeBase = engine.timeBase.load();
    record.preDelayBase = engine.preDelayBase.load();

    for (const auto& binding : bindings)
    {
        const auto index = binding.envelope - engine.envelopes.data();
        if (binding.affectsImpulseResponse && index >= 0 && index < numImpulseResponseEnvelopes)
        {
            binding.controller->collectPoints (binding.controller->splinePoints);
            record.envelopes[static_cast<size_t> (index)].build (binding.controller->splinePoints);
        }
    }
    engine.impulseResponseSettings.publish();
}

void ReverbDataController::publishEffectSettings()
{
    auto& record = engine.effectSettings.back();
    const juce::ValueTree& params = paramsTree.tree;
    record.phaseDistortionEnabled = isOn (params[ReverbIds::phasedistenabled]);
    record.saturationEnabled = isOn (params[ReverbIds::saturationenabled]);
    record.chorusEnabled = isOn (params[ReverbIds::chorusenabled]);

    for (const auto& binding : bindings)
    {
        const auto index = binding.envelope - engine.envelopes.data() - numImpulseResponseEnvelopes;
        if (binding.affectsEffects && index >= 0 && index < numEffectEnvelopes)
        {
            binding.controller->collectPoints (binding.controller->splinePoints);
            record.envelopes[static_cast<size_t> (index)].build (binding.controller->splinePoints);
        }
    }
    engine.effectSettings.publish();
}

// ---- attaching ----------------------------------------------------------------------------------

void ReverbDataController::bindSlot (const juce::Identifier& property, const ParameterRange* range, const char* name,
                                     const char* shortName, int slot)
{
    if (processor != nullptr)
        processor->attachHostParam (paramsTree.tree, property, range, name, shortName, slot);
}

void ReverbDataController::switchSlotRange (int slot, const ParameterRange* wanted)
{
    if (processor == nullptr || wanted == nullptr || slot >= processor->getNumHostParams())
        return;
    auto* param = processor->hostParams[static_cast<size_t> (slot)];
    if (param == nullptr || &param->getRange() == wanted)
        return;
    param->setRange (wanted);
    processor->parameterInfoChanged = true;
}

void ReverbDataController::bindSwitch (const juce::Identifier& property, int slot, const char* name,
                                       const char* shortName, bool impulseResponse)
{
    if (setDefaults)
        paramsTree[property] = false;

    if (property == ReverbIds::peqaenabled || property == ReverbIds::peqbenabled)
    {
        auto& target = property == ReverbIds::peqaenabled ? engine.peqAEnabled : engine.peqBEnabled;
        paramsTree.setPropertyCallbackAndNotify (property, [this, &target] (const juce::var& v) {
            target = isOn (v);
            markImpulseResponseDirty();
        });
    }
    else if (impulseResponse)
    {
        paramsTree.setPropertyCallbackAndNotify (property, [this] (const juce::var&) { markImpulseResponseDirty(); });
    }
    else
    {
        paramsTree.setPropertyCallbackAndNotify (property, [this] (const juce::var&) { markEffectsDirty(); });
    }
    bindSlot (property, &pr::onOff, name, shortName, slot);
}

void ReverbDataController::bindEnvelope (const ReverbEnvelopeInfo& info)
{
    auto& controller = envelopeControllers[static_cast<size_t> (info.member)];
    bindings.push_back ({ &controller, &engine.envelopes[static_cast<size_t> (info.engine)], info.affectsImpulseResponse,
                          info.affectsEffects });

    const juce::Identifier type (info.name);
    const juce::ValueTree existing = childWithName (envelopesTree.tree, type);
    if (setDefaults && ! existing.isValid())
    {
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
    controller.onChange();
}

void ReverbDataController::setUpReverbTimeLink()
{
    if (setDefaults)
        privateTree[ids::timems] = getLastVolumePointTime();

    privateTree.setPropertyCallback (ids::timems, [this] (const juce::var& v) {
        // NaN passes the clamp and is then ignored by the rescale.
        const float x = juce::jlimit (pr::reverbTimeMs.getMinValue(), pr::reverbTimeMs.getMaxValue(),
                                      static_cast<float> (static_cast<double> (v)));
        rescaleEnvelopeTimes (x);
    });

    if (processor != nullptr && processor->getNumHostParams() > 2 && processor->hostParams[2] != nullptr)
        processor->hostParams[2]->bindToProperty (processor, privateTree.tree, ids::timems, &pr::reverbTimeMs,
                                                  "Reverb Time", "RevTime", 2,
                                                  static_cast<float> (static_cast<double> (privateTree.tree[ids::timems])));
}

void ReverbDataController::setTailReset (bool level)
{
    if (level && ! engine.bank.tailResetLevel.load())
        engine.bank.tailResetPending = true;
    engine.bank.tailResetLevel = level;
}

void ReverbDataController::attachToData (PluginProcessor* owner, juce::UndoManager* undoManager, juce::ValueTree state,
                                         bool writeDefaults)
{
    processor = owner;
    setDefaults = writeDefaults;

    // Every callback below runs once now; the records are built once, at the end.
    const Batch batch (*this);

    DataTree root (state, undoManager);
    paramsTree.setTree (childWithName (state, ids::params), undoManager);

    if (setDefaults)
    {
        paramsTree[ids::timegrid] = 3;
        paramsTree[ids::snapgrid] = false;
        paramsTree[ReverbIds::disperse] = true;
    }
    paramsTree.setPropertyCallbackAndNotify (ReverbIds::disperse, [this] (const juce::var& v) {
        engine.bank.disperse = static_cast<bool> (v);
    });

    if (setDefaults)
        reseedNoise();
    paramsTree.setPropertyCallbackAndNotify (ids::randomseed, [this] (const juce::var& v) {
        engine.noiseSeed = static_cast<int32_t> (static_cast<uint32_t> (static_cast<juce::int64> (v)));
        markImpulseResponseDirty();
    });

    const auto markIR = [this] (const juce::var&) { markImpulseResponseDirty(); };

    if (setDefaults)
        paramsTree[ReverbIds::reflectionsroomsize] = 10.0;
    paramsTree.setPropertyCallbackAndNotify (ReverbIds::reflectionsroomsize, markIR);
    bindSlot (ReverbIds::reflectionsroomsize, &pr::roomSize, "Room Size", "roomsz", 10);

    if (setDefaults)
        paramsTree[ReverbIds::reflectionsconfig] = 1;
    paramsTree.setPropertyCallbackAndNotify (ReverbIds::reflectionsconfig, markIR);
    bindSlot (ReverbIds::reflectionsconfig, &pr::reflectionsConfig, "Refl Type", "rfltyp", 9);

    // Stored in milliseconds whatever "predelaybase" says; the unit only changes slot 4's range.
    if (setDefaults)
        paramsTree[ReverbIds::predelayms] = static_cast<double> (2.92f);
    paramsTree.setPropertyCallbackAndNotify (ReverbIds::predelayms, [this] (const juce::var& v) {
        const double ms = static_cast<double> (v);
        engine.preDelayMs = std::isfinite (ms) ? juce::jlimit (pr::preDelayMs.getMinValue(), pr::preDelayMs.getMaxValue(),
                                                               static_cast<float> (ms))
                                               : 0.0f;
        markImpulseResponseDirty();
    });
    bindSlot (ReverbIds::predelayms, &pr::preDelayMs, "Pre Delay", "predelay", 4);

    if (setDefaults)
        paramsTree[ReverbIds::predelaybase] = 0;
    paramsTree.setPropertyCallbackAndNotify (ReverbIds::predelaybase, [this] (const juce::var& v) {
        const int base = static_cast<int> (v);
        engine.preDelayBase = base;
        const ParameterRange* wanted = base == 0 ? static_cast<const ParameterRange*> (&pr::preDelayMs)
                                     : base == 1 ? static_cast<const ParameterRange*> (&pr::preDelayMetres)
                                     : base == 2 ? static_cast<const ParameterRange*> (&pr::preDelayBeats)
                                                 : nullptr;
        switchSlotRange (4, wanted);
        markImpulseResponseDirty();
    });
    bindSlot (ReverbIds::predelaybase, &pr::preDelayBase, "PreDelay Base", "PreDbas", 3);

    if (setDefaults)
        paramsTree[ReverbIds::reflectionslevel] = 0.0;
    paramsTree.setPropertyCallbackAndNotify (ReverbIds::reflectionslevel, markIR);
    bindSlot (ReverbIds::reflectionslevel, &pr::reflectionsLevel, "Refl Level", "rfllev", 11);

    // Envelopes: "envelopes" with its "visrange", then "volume", the reverb-time link and the
    // time base, then the other envelopes with the switches between them.
    juce::ValueTree envelopes = childWithName (state, ReverbIds::envelopes);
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
        DataTree range (visibleRange, undoManager);
        range[ids::min] = 0;
        range[ids::max] = 1600;
    }

    bindings.clear();
    bindings.reserve (numReverbEnvelopes);
    const auto& table = reverbEnvelopes();
    bindEnvelope (table[0]); // "volume"

    setUpReverbTimeLink();

    if (setDefaults)
        paramsTree[ReverbIds::timebase] = 0;
    paramsTree.setPropertyCallbackAndNotify (ReverbIds::timebase, [this] (const juce::var& v) {
        const int base = static_cast<int> (v);
        engine.timeBase = base;
        switchSlotRange (2, base == 1 ? static_cast<const ParameterRange*> (&pr::reverbTimeBeats)
                                      : static_cast<const ParameterRange*> (&pr::reverbTimeMs));
        markImpulseResponseDirty();
    });
    bindSlot (ReverbIds::timebase, &pr::timeBase, "Time Base", "Tbase", 1);

    envelopeControllers[0].onChange = [this] { syncReverbTime(); };

    for (size_t i = 1; i < table.size(); ++i)
    {
        bindEnvelope (table[i]);
        const juce::Identifier id (table[i].name);
        if (id == ReverbIds::lowcutpoles)
            bindSwitch (ReverbIds::peqaenabled, 16, "PeqA On", "eqaena", true);
        else if (id == ReverbIds::peqabandwidth)
            bindSwitch (ReverbIds::peqbenabled, 17, "PeqB On", "eqbena", true);
        else if (id == ReverbIds::peqbbandwidth)
            bindSwitch (ReverbIds::chorusenabled, 20, "Chorus On", "chorena", false);
        else if (id == ReverbIds::chorusdepth)
            bindSwitch (ReverbIds::phasedistenabled, 21, "Phase Dist On", "phdistena", false);
        else if (id == ReverbIds::fxmaxfreq)
            bindSwitch (ReverbIds::saturationenabled, 22, "Sat On", "satena", false);
    }

    if (setDefaults)
        paramsTree[ReverbIds::usertailreset] = false;
    bindSlot (ReverbIds::usertailreset, &pr::onOff, "Reset Tail", "tailres", 25);
    paramsTree.setPropertyCallbackAndNotify (ReverbIds::usertailreset, [this] (const juce::var& v) {
        setTailReset (static_cast<bool> (v));
    });

    if (setDefaults)
        paramsTree[ReverbIds::autotailreset] = false;
}

void ReverbDataController::reseedNoise()
{
    std::random_device source;
    const auto seed = static_cast<uint32_t> (source());
    paramsTree[ids::randomseed] = static_cast<juce::int64> (seed);
}

// ---- reverb-time link ---------------------------------------------------------------------------

void ReverbDataController::syncReverbTime()
{
    markImpulseResponseDirty();
    markEffectsDirty();

    // While the envelopes are being stretched the last point passes through intermediate times;
    // the rescale syncs once when it is done.
    if (rescaling)
        return;

    const double last = getLastVolumePointTime();
    const juce::var stored = privateTree.tree[ids::timems];
    const double current = stored.isVoid() ? 0.0 : static_cast<double> (stored);
    if (std::abs (last - current) > 0.1)
        privateTree[ids::timems] = last;
}

void ReverbDataController::rescaleEnvelopeTimes (double newTimeMs)
{
    const double last = getLastVolumePointTime();
    if (! (last >= 0.1) || ! (std::abs (newTimeMs - last) > 0.1))
        return;
    const double factor = newTimeMs / last;

    const Batch batch (*this); // one record per part for the whole stretch
    const bool wasRescaling = rescaling;
    rescaling = true;
    for (int member : reverbTimeScaledMembers())
        envelopeControllers[static_cast<size_t> (member)].scaleTime (factor);
    rescaling = wasRescaling;

    if (! rescaling)
        syncReverbTime();
}
} // namespace kesh
