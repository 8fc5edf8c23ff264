/*
 * Holds one plain value that the host and the data tree both read and change. A host change enters
 * through setValue, is stored at once and queued with the owner, and writeValueToTree later copies
 * it to the property. Tree edits arrive through valueTreePropertyChanged, or through followTree
 * when it is called, and are pushed to the host. The range converts between plain and normalised
 * values. Without the owner and tree from bindToProperty, nothing passes either way.
 */
#include "kesh/core/HostParam.h"

#include "kesh/core/PluginProcessor.h"

#include <cmath>
#include <limits>

namespace kesh
{
HostParam::HostParam (int slotIndex)
    : juce::AudioProcessorParameter (1),
      name ("reserve" + juce::String (slotIndex)),
      shortName (name),
      index (slotIndex)
{
}

HostParam::~HostParam()
{
    tree.removeListener (this);
}

void HostParam::setRange (const ParameterRange* newRange) noexcept
{
    if (newRange != nullptr)
        range.store (newRange, std::memory_order_release);
}

void HostParam::bindToProperty (PluginProcessor* newOwner, juce::ValueTree newTree, juce::Identifier property,
                                const ParameterRange* newRange, juce::String newName, juce::String newShortName,
                                int newIndex, float plainDefault)
{
    // The listener is off while the fields change and goes onto the new tree last, so no callback
    // sees a half-bound parameter.
    tree.removeListener (this);
    owner = newOwner;
    tree = newTree;
    propertyId = property;
    range.store (newRange != nullptr ? newRange : &defaultRange, std::memory_order_release);
    name = newName;
    shortName = newShortName.isNotEmpty() ? newShortName : newName;
    index = newIndex;
    defaultValue = plainDefault;
    const auto initial = (float) static_cast<double> (tree[propertyId]);
    plainValue = std::isfinite (initial) ? initial : 0.0f;

    if (owner != nullptr)
    {
        const auto wrapper = owner->wrapperType;
        // The exception for JUCE's own host applies to VST3 only; AAX is told the starting value
        // in every host.
        const bool vst3OutsideJuceHost = wrapper == juce::AudioProcessor::wrapperType_VST3
                                         && juce::PluginHostType().type != juce::PluginHostType::JUCEPluginHost;
        if (vst3OutsideJuceHost || wrapper == juce::AudioProcessor::wrapperType_AAX)
            owner->pushPluginDataChangeToHost (index, getValue());
    }
    tree.addListener (this);
}

void HostParam::writeValueToTree()
{
    if (! tree.isValid())
        return;
    // setProperty calls the listeners before it returns; without the flag around it the value
    // would be pushed back to the host.
    writingToTree = true;
    tree.setProperty (propertyId, (double) plainValue.load(), nullptr);
    writingToTree = false;
}

void HostParam::followTree()
{
    if (owner == nullptr || ! tree.isValid() || ! tree.hasProperty (propertyId))
        return;
    const auto value = (float) static_cast<double> (tree[propertyId]);
    if (! std::isfinite (value) || value == plainValue.load())
        return;
    plainValue = value;
    owner->pushPluginDataChangeToHost (index, getValue());
}

float HostParam::clampNormalised (float v, float fallback) noexcept
{
    // NaN fails both comparisons below and would come out unchanged, so it is caught first.
    // Otherwise -0.2 gives 0 and 1.7 gives 1.
    if (std::isnan (v))
        return fallback;
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

float HostParam::getValue() const
{
    return clampNormalised (getRange().convertTo0to1 (plainValue.load()), 0.0f);
}

void HostParam::setValue (float newValue)
{
    if (owner == nullptr || owner->hostParamQueue == nullptr || std::isnan (newValue))
        return;
    const float plain = getRange().convertFrom0to1 (clampNormalised (newValue, 0.0f));
    if (std::isnan (plain))
        return;
    // The queue holds the parameter, not the value: if the host sends 0.2 and then 0.6 before the
    // tree is written, the tree gets the plain value for 0.6.
    plainValue = plain;
    auto& queue = *owner->hostParamQueue;
    const juce::SpinLock::ScopedLockType lock (queue.changeLock);
    queue.changedParams.insert (this); // storage reserved for every slot: no allocation
}

float HostParam::getDefaultValue() const
{
    const float v = getRange().convertTo0to1 (defaultValue);
    if (! std::isfinite (v))
        return 0.0f;
    return clampNormalised (v, 0.0f);
}

juce::String HostParam::getName (int maximumStringLength) const
{
    if (name.isEmpty())
        return "reserve";
    // A limit of 0 or less means no limit. With a limit of 8, a 12-character name gives the first
    // 8 characters of the short name.
    if (maximumStringLength <= 0 || name.length() <= maximumStringLength)
        return name;
    return shortName.substring (0, maximumStringLength);
}

int HostParam::getNumSteps() const
{
    const int steps = getRange().getNumSteps();
    return steps == 0 ? std::numeric_limits<int>::max() : steps;
}

bool HostParam::isDiscrete() const
{
    return getRange().isDiscrete();
}

bool HostParam::isBoolean() const
{
    // The range's type decides, not its step count, so setRange can change the answer.
    return dynamic_cast<const ParameterRangeOnOff*> (&getRange()) != nullptr;
}

juce::String HostParam::getText (float normalisedValue, int maximumStringLength) const
{
    const ParameterRange& r = getRange(); // one range for the whole conversion
    return r.getTextWithUnit (r.convertFrom0to1 (clampNormalised (normalisedValue, getValue())), maximumStringLength);
}

float HostParam::getValueForText (const juce::String& text) const
{
    const ParameterRange& r = getRange();
    const float plain = r.getValueForText (text);
    if (std::isnan (plain))
        return getValue();
    return clampNormalised (r.convertTo0to1 (plain), getValue());
}

void HostParam::valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& property)
{
    if (changed != tree || property != propertyId || writingToTree)
        return;
    const auto value = (float) static_cast<double> (tree[propertyId]);
    if (! std::isfinite (value))
        return; // keep the last good value: the audio thread never sees NaN or infinities
    // Stored as it is, even outside the range, since getValue clamps only the normalised form. The
    // push below reads it, so it comes first.
    plainValue = value;
    if (owner != nullptr)
        owner->pushPluginDataChangeToHost (index, getValue());
}
} // namespace kesh
