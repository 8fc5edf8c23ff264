#include "LumiroAudioProcessor.h"

#include "kesh/core/Identifiers.h"
#include "kesh/core/StandardRanges.h"

LumiroAudioProcessor::LumiroAudioProcessor()
    : kesh::PluginProcessor (numHostParameterSlots)
{
    storeStateAsXml = true;
    undoManager->setMaxNumberOfStoredUnits (100000000, 1000);
    params.setProperty (kesh::ids::progname, "Init", nullptr);
    params.setProperty (kesh::ids::presetdesc, juce::String(), nullptr);
    params.setProperty (kesh::ids::bypass, false, nullptr);
    attachHostParam (params, kesh::ids::bypass, &kesh::pr::onOff, "Bypass", "Byp", 0);
    setupInitPreset();
}

LumiroAudioProcessor::~LumiroAudioProcessor() = default;

void LumiroAudioProcessor::releaseResources() {}

bool LumiroAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    if (in == juce::AudioChannelSet::mono())
        return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
    return in == juce::AudioChannelSet::stereo() && out == juce::AudioChannelSet::stereo();
}

juce::AudioProcessorParameter* LumiroAudioProcessor::getBypassParameter() const
{
    return hostParams.empty() ? nullptr : hostParams.front();
}

void LumiroAudioProcessor::process (juce::AudioBuffer<float>& block, juce::MidiBuffer&)
{
    const int ins = getTotalNumInputChannels();
    const int outs = juce::jmin (getTotalNumOutputChannels(), block.getNumChannels());
    if (ins == 1 && outs == 2)
        block.copyFrom (1, 0, block, 0, 0, block.getNumSamples());
    for (int ch = juce::jmax (ins, 1); ch < outs; ++ch)
        if (! (ins == 1 && ch == 1))
            block.clear (ch, 0, block.getNumSamples());
}

juce::AudioProcessorEditor* LumiroAudioProcessor::createEditor() { return new juce::GenericAudioProcessorEditor (*this); }
bool LumiroAudioProcessor::hasEditor() const { return true; }
double LumiroAudioProcessor::getTailLengthSeconds() const { return 0.0; }
