#pragma once

// One host-parameter slot. The host sees a fixed list of parameters with normalised values
// 0..1; the plug-in data tree holds plain values. A HostParam mirrors one property of the tree
// through a ParameterRange:
//   host -> tree: setValue stores the plain value at once (the audio thread reads it in the same
//     block) and queues the parameter; the processor writes queued values into the tree later,
//     on the message thread;
//   tree -> host: an edit of the bound property is passed to the host, inside a host gesture
//     that the processor's timer ends.
// Until the product binds a slot it is a placeholder named "reserve<slot>" that ignores the host.

#include "kesh/core/ParameterRange.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace kesh
{
class PluginProcessor;

class HostParam : public juce::AudioProcessorParameter, public juce::ValueTree::Listener
{
public:
    /** A placeholder for the slot. */
    explicit HostParam (int slotIndex);
    ~HostParam() override;

    /** Binds (or re-binds) the parameter to a property. Message thread. */
    void bindToProperty (PluginProcessor* owner, juce::ValueTree tree, juce::Identifier property,
                         const ParameterRange* range, juce::String name, juce::String shortName,
                         int index, float plainDefault);

    /** The current plain value; any thread, lock-free. */
    float getPlainValue() const noexcept { return plainValue.load(); }
    bool isBound() const noexcept { return owner != nullptr; }
    const ParameterRange& getRange() const noexcept { return *range.load (std::memory_order_acquire); }
    /** Replaces the range without touching the bound property (a unit switch: the plain value
        stays, its text, parsing and normalisation change). Host threads see either the old or the
        new range; ranges must outlive every parameter that may point at them. Null is ignored. */
    void setRange (const ParameterRange* newRange) noexcept;
    const juce::ValueTree& getTree() const noexcept { return tree; }
    const juce::Identifier& getPropertyId() const noexcept { return propertyId; }

    /** Makes the current plain value the default. */
    void setDefaultToCurrent() noexcept { defaultValue = plainValue.load(); }

    /** Writes the plain value into the bound property without undo; the parameter's own listener
        ignores the echo. Message thread (or the only thread editing the tree). */
    void writeValueToTree();

    /** Takes the bound property's value when it differs from the plain value and tells the host
        (after a load, which may leave the property unchanged while the host moved the
        parameter). Non-finite values are ignored. Whoever edits the tree. */
    void followTree();

    // juce::AudioProcessorParameter
    float getValue() const override;
    /** Normalised values are clamped to 0..1; NaN is ignored (the value stays). */
    void setValue (float newValue) override;
    float getDefaultValue() const override;
    juce::String getName (int maximumStringLength) const override;
    juce::String getLabel() const override { return {}; }
    int getNumSteps() const override;
    bool isDiscrete() const override;
    bool isBoolean() const override;
    juce::String getText (float normalisedValue, int maximumStringLength) const override;
    /** The normalised value of a typed text, clamped to 0..1; a text that reads as NaN gives the
        current value. */
    float getValueForText (const juce::String& text) const override;
    bool isOrientationInverted() const override { return false; }
    bool isAutomatable() const override { return true; }
    bool isMetaParameter() const override { return true; }
    Category getCategory() const override { return genericParameter; }

    // juce::ValueTree::Listener
    void valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& property) override;

private:
    static float clampNormalised (float v, float fallback) noexcept;

    RelaxedFloat plainValue { 0.0f };
    float defaultValue = 0.0f;
    bool writingToTree = false;
    PluginProcessor* owner = nullptr;
    juce::ValueTree tree;
    juce::Identifier propertyId;
    juce::String name, shortName;
    int index = 0;
    ParameterRange defaultRange;
    std::atomic<const ParameterRange*> range { &defaultRange };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostParam)
};
} // namespace kesh
