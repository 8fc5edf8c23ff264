#pragma once

#include "kesh/core/PluginProcessor.h"

// The product's audio processor on the framework base: 32 host-parameter slots with the bypass
// switch in slot 0, the plug-in's bus layouts, state saved as XML and the Init bootstrap. Until
// the reverb lands its processing hook is empty: the plug-in is an effect that passes audio
// through (mono input feeds both outputs).
class LumiroAudioProcessor : public kesh::PluginProcessor
{
public:
    static constexpr int numHostParameterSlots = 32;

    LumiroAudioProcessor();
    ~LumiroAudioProcessor() override;

    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    double getTailLengthSeconds() const override;

    using kesh::PluginProcessor::process;
    void process (juce::AudioBuffer<float>& block, juce::MidiBuffer& midi) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LumiroAudioProcessor)
};
