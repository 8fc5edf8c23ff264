#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The product's audio processor. For now a stereo pass-through with the plug-in's bus
// layouts; the reverb and the framework base replace its body.
class LumiroAudioProcessor : public juce::AudioProcessor
{
public:
    LumiroAudioProcessor();
    ~LumiroAudioProcessor() override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    const juce::String getName() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    double getTailLengthSeconds() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

private:
    juce::ValueTree state { "plugindata" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LumiroAudioProcessor)
};
