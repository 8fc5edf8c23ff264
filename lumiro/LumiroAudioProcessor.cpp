#include "LumiroAudioProcessor.h"

LumiroAudioProcessor::LumiroAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    state.setProperty ("magic", "Lumiro", nullptr);
}

LumiroAudioProcessor::~LumiroAudioProcessor() = default;

void LumiroAudioProcessor::prepareToPlay (double, int) {}
void LumiroAudioProcessor::releaseResources() {}

bool LumiroAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    if (in == juce::AudioChannelSet::mono())
        return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
    return in == juce::AudioChannelSet::stereo() && out == juce::AudioChannelSet::stereo();
}

void LumiroAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int ins = getTotalNumInputChannels();
    const int outs = getTotalNumOutputChannels();
    if (ins == 1 && outs == 2 && buffer.getNumChannels() >= 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());
    for (int ch = ins; ch < outs; ++ch)
        if (! (ins == 1 && ch == 1))
            buffer.clear (ch, 0, buffer.getNumSamples());
}

juce::AudioProcessorEditor* LumiroAudioProcessor::createEditor() { return new juce::GenericAudioProcessorEditor (*this); }
bool LumiroAudioProcessor::hasEditor() const { return true; }
const juce::String LumiroAudioProcessor::getName() const { return "Lumiro"; }
bool LumiroAudioProcessor::acceptsMidi() const { return false; }
bool LumiroAudioProcessor::producesMidi() const { return false; }
double LumiroAudioProcessor::getTailLengthSeconds() const { return 0.0; }
int LumiroAudioProcessor::getNumPrograms() { return 1; }
int LumiroAudioProcessor::getCurrentProgram() { return 0; }
void LumiroAudioProcessor::setCurrentProgram (int) {}
const juce::String LumiroAudioProcessor::getProgramName (int) { return "Init"; }
void LumiroAudioProcessor::changeProgramName (int, const juce::String&) {}

void LumiroAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::MemoryOutputStream out (destData, false);
    out << state.toXmlString();
}

void LumiroAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;
    auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (data), sizeInBytes));
    if (xml != nullptr && xml->hasTagName ("plugindata") && xml->getStringAttribute ("magic") == "Lumiro")
        state = juce::ValueTree::fromXml (*xml);
}
