#include "lumiro/LumiroAudioProcessor.h"

#include "kesh/core/Identifiers.h"
#include "kesh/core/StandardRanges.h"
#include "kesh/core/StateValues.h"
#include "lumiro/params/ParameterTable.h"
#include "lumiro/params/ReverbIds.h"
#include "lumiro/params/ReverbRanges.h"
#include "lumiro/engine/ReverbEngine.h"

#include <LumiroFaces.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace
{
constexpr int version120 = (1 << 16) + (2 << 8);  // states before it carry integer cut slopes

/** Cuts the "stages" and "points" children of an envelope tree down to their first entry,
    removing from the last one down. */
void cutToFirstEntries (juce::ValueTree envelope, juce::UndoManager* undo)
{
    for (const auto* list : { &kesh::ids::stages, &kesh::ids::points })
    {
        auto child = envelope.getChildWithName (*list);
        if (child.isValid())
            while (child.getNumChildren() > 1)
                child.removeChild (child.getNumChildren() - 1, undo);
    }
}

/** A setting of the tree as the input-dynamics stage takes it: clamped to its parameter's range
    (as the host parameter shows it), or nothing when it is not a finite number (the stage keeps
    what it has, as the host parameter does). */
std::optional<float> settingInRange (const juce::var& value, const kesh::ParameterRange& range)
{
    const double v = static_cast<double> (value);
    if (! std::isfinite (v))
        return std::nullopt;
    return (float) juce::jlimit ((double) range.getMinValue(), (double) range.getMaxValue(), v);
}

/** One part of a version text: its leading decimal digits (saturating; none gives 0), or -1 for
    a negative part, which no version of ours ever wrote. */
int versionPart (const juce::String& token)
{
    auto t = token.getCharPointer();
    if (*t == '-')
        return -1;
    int value = 0;
    for (; *t >= '0' && *t <= '9'; ++t)
        value = juce::jmin (value * 10 + (int) (*t - '0'), 1 << 24);
    return value;
}

/** The normalised position of n cut-filter poles (the real root of the pole range's cubic). */
float normalisedPoleCount (int poles)
{
    const float n = (float) poles;
    const float c = std::cbrt (n + std::sqrt (n * n + 0.8f));
    return 0.4211493f * c - 0.3909604f / c;
}
} // namespace

//==================================================================================================
const kesh::ProductInfo& LumiroAudioProcessor::productInfo()
{
    // Name, maker and version as the plug-in's build description defines them; the editor's faces
    // as resources/ embeds them.
    static const kesh::ProductInfo info { JucePlugin_Name, JucePlugin_Manufacturer, JucePlugin_VersionString,
                                          "lmropreset", "LUMIRO_DATA_PATH",
                                          { lumirofaces::VeskRegular_ttf, (size_t) lumirofaces::VeskRegular_ttfSize },
                                          { lumirofaces::VeskBold_ttf, (size_t) lumirofaces::VeskBold_ttfSize } };
    return info;
}

LumiroAudioProcessor::LumiroAudioProcessor()
    : kesh::PluginProcessor (productInfo(), numHostParameterSlots)
{
    for (auto* ramp : { &dryGain, &wetGain })
    {
        ramp->setRampSeconds (0.002f);
        ramp->current = ramp->target = 1.0f;
    }
    storeStateAsXml = true;
    undoManager->setMaxNumberOfStoredUnits (100000000, 1000);
    inputDynamics = std::make_unique<kesh::InputDynamics>();
    setupData (this);
    setupInitPreset();

    // The template's envelopes keep one stage and one point, so that the lists of a loaded
    // state replace them instead of being merged into them.
    auto envelopes = pluginDataTemplate.getChildWithName (ReverbIds::envelopes);
    for (auto envelope : envelopes)
        cutToFirstEntries (envelope, nullptr);
    updateTailLength();
}

LumiroAudioProcessor::~LumiroAudioProcessor()
{
    stopTimer();
}

//==================================================================================================
void LumiroAudioProcessor::setupData (kesh::PluginProcessor*)
{
    using namespace lumiro;
    namespace ids = kesh::ids;
    const auto& slots = hostSlots();
    paramsTree.setTree (params, nullptr);

    auto bind = [this, &slots] (int index)
    {
        const auto& s = slots[(size_t) index];
        attachHostParam (params, juce::Identifier (s.property), s.range, s.name, s.shortName, index);
    };
    auto writeDefault = [this] (const PropertyInfo& info) { paramsTree[info.getIdentifier()] = info.getDefault(); };

    paramsTree[ids::progname] = "Init";
    paramsTree[ids::presetdesc] = "Click to edit this preset description.";
    writeDefault (property::bypass);
    bind (slot::bypass);
    writeDefault (property::levelDry);
    bind (slot::levelDry);
    writeDefault (property::levelDryLock);
    writeDefault (property::levelWet);
    bind (slot::levelWet);
    writeDefault (property::levelWetLock);
    writeDefault (property::editMode);

    writeDefault (property::inputThreshold);
    bind (slot::inputThreshold);

    auto& dyn = *inputDynamics;
    writeDefault (property::lookahead);
    bind (slot::lookahead);
    paramsTree.setPropertyCallbackAndNotify (ids::lookahead, [&dyn] (const juce::var& v) {
        if (const auto ms = settingInRange (v, kesh::pr::lookahead))
            dyn.setLookahead (*ms);
    });

    writeDefault (property::transientReset);
    bind (slot::transientReset);
    paramsTree.setPropertyCallbackAndNotify (ReverbIds::transienttailreset, [&dyn] (const juce::var& v) {
        dyn.transientEnabled = static_cast<bool> (v);
    });

    writeDefault (property::duckingEnabled);
    bind (slot::duckingEnabled);
    paramsTree.setPropertyCallbackAndNotify (ReverbIds::duckingenabled, [this, &dyn] (const juce::var& v) {
        const bool on = static_cast<bool> (v);
        dyn.duckingEnabled = on;
        if (! on)
            params.setProperty (ReverbIds::duckingmeter, 1.0, nullptr);
    });

    writeDefault (property::duckingAmount);
    bind (slot::duckingAmount);
    paramsTree.setPropertyCallbackAndNotify (ReverbIds::duckingamount, [&dyn] (const juce::var& v) {
        if (const auto percent = settingInRange (v, kesh::pr::duckingAmount))
            dyn.duckingAmount = *percent * 0.01f;
    });

    writeDefault (property::duckingRelease);
    bind (slot::duckingRelease);
    paramsTree.setPropertyCallbackAndNotify (ReverbIds::duckingreleasetime, [&dyn] (const juce::var& v) {
        if (const auto ms = settingInRange (v, kesh::pr::duckingRelease))
            dyn.setDuckingRelease (*ms);
    });

    // Run-time values.
    for (const auto* info : { &property::inputMeter, &property::duckingMeter, &property::timeStamp, &property::renderSegment,
                              &property::bpm })
        writeDefault (*info);
    // The audio thread reads the segment selector from this mirror, never from the tree.
    paramsTree.setPropertyCallbackAndNotify (ReverbIds::rendersegment, [this] (const juce::var& v) {
        renderSegment = kesh::toIntSaturated (v);
    });

    reverbData.attachToData (this, undoManager.get(), pluginData, true);
}

//==================================================================================================
void LumiroAudioProcessor::releaseResources() {}

double LumiroAudioProcessor::getTailLengthSeconds() const
{
    const double rate = getSampleRate() > 0.0 ? getSampleRate() : 48000.0;
    // The response that the engine's current plan renders (its pre-delay, reverb and early
    // reflections); published by the audio thread with every plan. Before the first plan (no
    // prepare yet) the estimate from the settings stands in.
    const double planned = reverbData.getEngine().getPlannedResponseSeconds();
    const double seconds = planned > 0.0 ? planned : tailSeconds.load();
    return juce::jlimit (0.0, maximumTailSeconds, seconds) + getLatencySamples() / rate;
}

void LumiroAudioProcessor::updateTailLength()
{
    // Until the engine has planned: the reverb as the plan will have it (the volume envelope's
    // last point with a 0.1 s margin, at most 20 s) after the pre-delay; times in beats follow
    // the tempo. The early reflections are left to the plan.
    const double beatScale = 120.0 / juce::jlimit (kesh::ReverbEngine::slowestTempo, kesh::ReverbEngine::fastestTempo, bpm.load());
    double reverbMs = reverbData.getLastVolumePointTime();
    if (kesh::toIntSaturated (params[ReverbIds::timebase]) == 1)
        reverbMs *= beatScale;
    double preDelayMs = static_cast<double> (params[ReverbIds::predelayms]);
    preDelayMs = std::isfinite (preDelayMs) ? juce::jlimit (0.0, (double) kesh::ReverbEngine::preDelayMaxMs, preDelayMs) : 0.0;
    if (kesh::toIntSaturated (params[ReverbIds::predelaybase]) == 2)
        preDelayMs *= beatScale;
    double seconds = juce::jmin (juce::jmax (0.0, reverbMs) * 0.001 + 0.1, 20.0) + preDelayMs * 0.001;
    if (! std::isfinite (seconds))
        seconds = maximumTailSeconds;
    tailSeconds = juce::jlimit (0.0, maximumTailSeconds, seconds);
}

juce::AudioProcessorParameter* LumiroAudioProcessor::getBypassParameter() const
{
    return hostParams.empty() ? nullptr : hostParams.front();
}

// createEditor: lumiro/gui/ProcessorEditor.cpp, beside the editor it makes.

bool LumiroAudioProcessor::hasEditor() const { return true; }

bool LumiroAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const int in = layouts.getMainInputChannels();
    const int out = layouts.getMainOutputChannels();
    if (in == 1)
        return out == 1 || out == 2;
    return in == 2 && out == 2;
}

//==================================================================================================
//==================================================================================================
void LumiroAudioProcessor::prepareProcessing (double rate, int n)
{
    blockSize = juce::jmax (1, n);
    sampleRate = rate > 0.0 ? rate : 44100.0;
    dryBuffer.setSize (2, blockSize, false, false, true);
    for (int ch = 0; ch < 2; ++ch) // written here, so that the first block maps none of its pages
        std::fill_n (dryBuffer.getWritePointer (ch), blockSize, 0.0f);
    reverbData.getEngine().prepare (sampleRate, blockSize, getTotalNumOutputChannels());
    // The stream starts at the set levels, not with a ramp from the last (or the initial) ones.
    dryGain.target = levelGain (lumiro::slot::levelDry);
    wetGain.target = levelGain (lumiro::slot::levelWet);
    dryGain.prepare (sampleRate);
    wetGain.prepare (sampleRate);
    inputDynamics->prepare (sampleRate, blockSize); // also the ducking times for the new rate
    updateLatency();
    // The soft bypass delays its dry path by the reported latency. It sets memory aside here for
    // the largest latency the lookahead can report (its whole 50 ms), so that ducking or
    // transient reset switched on later allocates nothing on the audio thread.
    softBypass.reserveLatency (inputDynamics->getTotalDelay());
    softBypass.setLatency (getLatencySamples());
}

void LumiroAudioProcessor::updateLatency()
{
    const int latency = inputDynamics->getLatencySamples();
    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

float LumiroAudioProcessor::dbToGainFast (float dB) noexcept
{
    const float x = dB * 0.1660964f;
    int m = (int) x;
    if (std::signbit (x))
        m -= 1;
    const float f = x - (float) m;
    const float p = (1.0f + 0.36685514f * f + 0.047886018f * f * f) / (1.0f - 0.3262717f * f + 0.033642303f * f * f);
    const int e = juce::jlimit (1, 254, m + 127);
    const uint32_t bits = (uint32_t) e << 23;
    float scale;
    std::memcpy (&scale, &bits, 4);
    return p * scale;
}

float LumiroAudioProcessor::levelGain (int index) const noexcept
{
    if (index >= (int) hostParams.size())
        return 1.0f; // 0 dB
    const float dB = hostParams[(size_t) index]->getPlainValue();
    if (! (dB > kesh::pr::levelDb.getMinValue()))
        return 0.0f;
    return dbToGainFast (juce::jmin (dB, kesh::pr::levelDb.getMaxValue()));
}

void LumiroAudioProcessor::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int n = buffer.getNumSamples();
    const int c = juce::jmin (buffer.getNumChannels(), 2);
    if (c <= 0)
        return;

    // Mono input feeds both outputs.
    if (c == 2 && getTotalNumInputChannels() == 1 && n > 0 && ! buffer.hasBeenCleared())
        buffer.copyFrom (1, 0, buffer, 0, 0, n);

    // Lookahead changes reach the delay lines here; latency; tempo.
    auto& dyn = *inputDynamics;
    dyn.applyLookahead();
    updateLatency();
    const auto position = getPlayHeadPosition();
    double tempo = position ? position->getBpm().orFallback (120.0) : 120.0;
    if (! (tempo != 0.0) || std::isnan (tempo))
        tempo = 120.0;
    tempo = juce::jlimit (kesh::ReverbEngine::slowestTempo, kesh::ReverbEngine::fastestTempo, tempo);
    bpm = tempo;
    auto& engine = reverbData.getEngine();
    engine.setTempo (tempo);

    // Threshold.
    float thresholdDb = lumiro::slot::inputThreshold < (int) hostParams.size()
                            ? hostParams[(size_t) lumiro::slot::inputThreshold]->getPlainValue()
                            : 0.0f;
    if (std::isnan (thresholdDb))
        thresholdDb = 0.0f;
    const float t = dbToGainFast (juce::jlimit (-80.0f, 20.0f, thresholdDb));
    dyn.threshold = t;
    dyn.rearmLevel = t * 0.5f;

    // Views; the detector's delay.
    float* const* channels = buffer.getArrayOfWritePointers(); // also removes the clear mark
    const bool lookahead = dyn.isLookaheadActive();
    if (lookahead)
        dyn.delayDetectorInput (channels, c, n);

    // Input dynamics.
    kesh::InputDynamics::Channels view;
    view.channel[0] = channels[0];
    view.channel[1] = channels[c - 1];
    view.numSamples = n;
    dyn.process (view, c);
    const bool ducking = dyn.hasDuckingGain();

    // The dry copy (kept within the prepared storage: no reallocation for shorter blocks).
    dryBuffer.setSize (c, n, false, false, true);
    for (int ch = 0; ch < c; ++ch)
        dryBuffer.copyFrom (ch, 0, buffer, ch, 0, n);
    if (! dyn.getTransientOffsets().empty())
        autoTailResetPending = true;

    // The audio delay: dry signal and reverb input both 50 ms late in total.
    if (lookahead)
    {
        float* list[4] = { dryBuffer.getWritePointer (0), channels[0], nullptr, nullptr };
        if (c == 2)
        {
            list[2] = dryBuffer.getWritePointer (1);
            list[3] = channels[1];
        }
        dyn.delayAudio (list, 2 * c, n);
    }

    // The reverb.
    const int segment = renderSegment.load (std::memory_order_relaxed) - 1;
    const bool resetTail = lumiro::slot::userTailReset < (int) hostParams.size()
                           && hostParams[(size_t) lumiro::slot::userTailReset]->getPlainValue() != 0.0f;
    engine.process (buffer, resetTail, dyn.getTransientOffsets(), segment);

    // Ducking.
    if (ducking)
        for (int ch = 0; ch < c; ++ch)
            juce::FloatVectorOperations::multiply (buffer.getWritePointer (ch), dyn.getGain(), n);

    // Dry and wet.
    dryGain.setTarget (levelGain (lumiro::slot::levelDry));
    wetGain.setTarget (levelGain (lumiro::slot::levelWet));
    wetGain.applyTo (buffer);
    if (dryGain.target != 0.0f || dryGain.current != 0.0f)
    {
        dryGain.applyTo (dryBuffer);
        if (n > 0 && ! dryBuffer.hasBeenCleared())
            for (int ch = 0; ch < c; ++ch)
                buffer.addFrom (ch, 0, dryBuffer, ch, 0, n);
    }

    elapsedSeconds = elapsedSeconds.load (std::memory_order_relaxed) + n / sampleRate;
}

void LumiroAudioProcessor::bypassFadeFinished()
{
    if (softBypass.remainingFadeSamples > 0.0 || softBypass.currentGain != 0.0)
        return; // a fade back to processing: nothing to do
    // The fade into bypass has ended: restart from a cleared state when bypass is switched off
    // again. On the audio thread, so only what is cheap and allocation-free: the detector,
    // delay lines, meters and ramps are reset in place and the reverb tail is cut at the next
    // block by the engine's own tail reset; the impulse response stays rendered (a new rate or
    // block size comes with a real prepare).
    inputDynamics->reset();
    dryGain.prepare (sampleRate);
    wetGain.prepare (sampleRate);
    reverbData.getEngine().controls().tailReset.request();
    ++reprepareCount;
}

//==================================================================================================
void LumiroAudioProcessor::timerTick()
{
    kesh::PluginProcessor::timerTick();
    namespace ids = kesh::ids;
    params.setProperty (ids::timestamp, elapsedSeconds.load(), nullptr);
    updateTailLength();
    if (! isEditorOpen())
        return;
    params.setProperty (ids::bpm, bpm.load(), nullptr);
    params.setProperty (ids::inputmeter, (double) inputDynamics->readInputMeter(), nullptr);
    params.setProperty (ReverbIds::duckingmeter, (double) inputDynamics->readDuckingMeter(), nullptr);
    params.setProperty (ReverbIds::autotailreset, autoTailResetPending.exchange (false), nullptr);
}

void LumiroAudioProcessor::applyHostValuesToDocument (juce::ValueTree& document,
                                                      const std::vector<const kesh::HostParam*>& parameters)
{
    kesh::PluginProcessor::applyHostValuesToDocument (document, parameters);
    // Slot 2 moves the reverb time, which lives in the envelopes' times.
    const auto* reverbTime = getHostParam (lumiro::slot::reverbTime);
    if (reverbTime != nullptr && std::find (parameters.begin(), parameters.end(), reverbTime) != parameters.end())
        kesh::ReverbDataController::rescaleEnvelopeTimesIn (document, reverbTime->getPlainValue());
}

namespace
{
const juce::Identifier* const productSessionProperties[] = { &ReverbIds::rendersegment, &kesh::ids::bpm,
                                                              &ReverbIds::usertailreset, &ReverbIds::autotailreset,
                                                              &kesh::ids::inputmeter, &ReverbIds::duckingmeter };
} // namespace

void LumiroAudioProcessor::stripSessionProperties (juce::ValueTree& state)
{
    auto p = state.getChildWithName (kesh::ids::params);
    kesh::PluginProcessor::stripSessionProperties (state);
    if (! p.isValid())
        return;
    for (const auto* id : productSessionProperties)
        p.removeProperty (*id, nullptr);
}

bool LumiroAudioProcessor::isSessionProperty (const juce::Identifier& property) const
{
    for (const auto* id : productSessionProperties)
        if (*id == property)
            return true;
    return kesh::PluginProcessor::isSessionProperty (property);
}

int LumiroAudioProcessor::parseVersionNumber (const juce::String& text)
{
    juce::StringArray tokens;
    tokens.addTokens (text, ",.", {});
    tokens.trim();
    tokens.removeEmptyStrings();
    juce::int64 parts[3] = { 0, 0, 0 };
    for (int i = 0; i < 3 && i < tokens.size(); ++i)
        if ((parts[i] = versionPart (tokens[i])) < 0)
            return -1;
    // Computed wide: a part of 32768 or more must not wrap the number round to an older version.
    const auto v = (parts[0] << 16) + (parts[1] << 8) + parts[2];
    return (int) juce::jmin (v, (juce::int64) std::numeric_limits<int>::max());
}

bool LumiroAudioProcessor::checkPluginDataVersion (juce::ValueTree& loaded)
{
    int v = parseVersionNumber (loaded[kesh::ids::version].toString());
    if (v < 0 || v > parseVersionNumber (productInfo().version))
        return false; // damaged, or written by a newer version
    if (loaded.hasProperty (kesh::ids::pluginversion))
        v = parseVersionNumber (loaded[kesh::ids::pluginversion].toString());
    if (v < 0)
        return false;
    if (v >= version120)
        return true;

    // Old states stored the cut slopes as integers 0..4: they become constant pole-count
    // envelopes of 0, 1, 2, 4 or 8 poles.
    auto p = loaded.getChildWithName (kesh::ids::params);
    auto e = loaded.getChildWithName (ReverbIds::envelopes);
    const std::pair<const juce::Identifier*, const juce::Identifier*> cuts[] = {
        { &ReverbIds::lowcutpoles, &ReverbIds::lowcutslope },
        { &ReverbIds::highcutpoles, &ReverbIds::highcutslope }
    };
    static constexpr int poles[] = { 0, 1, 2, 4, 8 };
    for (const auto& [envelopeId, slopeId] : cuts)
    {
        if (! e.isValid() || e.getChildWithName (*envelopeId).isValid())
            continue;
        const int k = juce::jlimit (0, 4, p.isValid() ? kesh::toIntSaturated (p[*slopeId]) : 0);
        kesh::CSplineEnvelopeController constant;
        constant.initConstant (*envelopeId, normalisedPoleCount (poles[k]), nullptr);
        e.appendChild (constant.envelopeTree.getTree(), nullptr);
    }
    return true;
}

void LumiroAudioProcessor::pluginDataWillLoad (juce::ValueTree& incoming)
{
    // The reverb settings that the merge changes are published once, when it has ended.
    loadBatch = std::make_unique<kesh::ReverbDataController::Batch> (reverbData);
    dryLockBeforeLoad = static_cast<bool> (params[ReverbIds::leveldrylock]);
    wetLockBeforeLoad = static_cast<bool> (params[ReverbIds::levelwetlock]);

    // The merge only overwrites and appends: cutting the live lists first makes them equal to
    // the incoming ones.
    auto envelopes = pluginData.getChildWithName (ReverbIds::envelopes);
    for (auto envelope : envelopes)
        cutToFirstEntries (envelope, undoManager.get());

    auto p = incoming.getChildWithName (kesh::ids::params);
    if (p.isValid())
    {
        if (dryLockBeforeLoad)
            p.removeProperty (kesh::ids::leveldry, nullptr);
        if (wetLockBeforeLoad)
            p.removeProperty (kesh::ids::levelwet, nullptr);
    }
}

void LumiroAudioProcessor::pluginDataLoaded()
{
    loadBatch.reset();
    // A preset never changes the lock settings; a host state restores the ones it stored.
    if (loadingPresetFile)
    {
        params.setProperty (ReverbIds::leveldrylock, dryLockBeforeLoad, nullptr);
        params.setProperty (ReverbIds::levelwetlock, wetLockBeforeLoad, nullptr);
    }
    if (isEditorOpen())
        params.sendPropertyChangeMessage (ReverbIds::enveditmode);
    updateTailLength();
}

void LumiroAudioProcessor::handleGuiEvent (const juce::ValueTree& event)
{
    if (event.getType() == ReverbIds::changereverbtime)
    {
        if (event.hasProperty (kesh::ids::timems))
            reverbData.rescaleEnvelopeTimes (static_cast<double> (event[kesh::ids::timems]));
        updateTailLength();
    }
    else if (event.getType() == ReverbIds::newnoiserandomseed)
        reverbData.reseedNoise();
    kesh::PluginProcessor::handleGuiEvent (event);
}
