#pragma once

// The product's audio processor on the framework base: 32 host-parameter slots (bypass in slot 0),
// the reverb engine behind its data controller, the input-dynamics stage with its lookahead, the
// dry/wet mix, the state hooks (run-time values, level locks, version check and upgrade) and the
// product's two editor commands.
//
// One block (audio thread, after the framework's splitting, soft bypass and sanitising): mono
// input copied to a stereo output, latency, host tempo, threshold, detector delay, input
// dynamics, dry copy, audio delay, reverb engine, ducking gain, dry and wet gain ramps. Per-block
// values come from the host parameters and atomics, never from the state tree.
//
// Threads: construction, the timer and commands on the message thread; state calls as the
// framework runs them (see kesh/core/PluginProcessor.h); prepareProcessing on the host's prepare
// thread or, after a fade into bypass, a cheap reset on the audio thread; process on the audio
// thread.

#include "kesh/core/DataTree.h"
#include "kesh/core/PluginProcessor.h"
#include "lumiro/ReverbDataController.h"
#include "lumiro/dsp/GainRamp.h"
#include "lumiro/dynamics/InputDynamics.h"
#include "lumiro/engine/ReverbEngine.h"

#include <atomic>
#include <memory>

class LumiroAudioProcessor : public kesh::PluginProcessor
{
public:
    static constexpr int numHostParameterSlots = 32;
    // The longest response the engine can plan: 20 s of reverb after a 500 ms pre-delay that
    // follows the tempo down to 5 bpm.
    static constexpr double maximumTailSeconds = kesh::ReverbEngine::longestResponseSeconds;

    /** The product as the framework knows it (name, maker and version from the build). */
    static const kesh::ProductInfo& productInfo();

    LumiroAudioProcessor();
    ~LumiroAudioProcessor() override;

    // juce::AudioProcessor
    void releaseResources() override;
    double getTailLengthSeconds() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // kesh::PluginProcessor hooks
    void prepareProcessing (double sampleRate, int blockSize) override;
    using kesh::PluginProcessor::process;
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void bypassFadeFinished() override;
    void handleGuiEvent (const juce::ValueTree& event) override;
    void stripSessionProperties (juce::ValueTree& state) override;
    bool isSessionProperty (const juce::Identifier& property) const override;
    void pluginDataWillLoad (juce::ValueTree& incoming) override;
    void pluginDataLoaded() override;
    bool checkPluginDataVersion (juce::ValueTree& loaded) override;
    void timerTick() override;
    void applyHostValuesToDocument (juce::ValueTree& document, const std::vector<const kesh::HostParam*>& parameters) override;

    /** (a << 16) + (b << 8) + c of a text "a.b.c" (',' separates too; missing parts and parts
        without leading digits are 0; a part above 255 runs into the next one). Saturates at the
        int maximum; -1 when a part carries a sign (a damaged version). */
    static int parseVersionNumber (const juce::String& text);
    /** 10^(dB / 20) by a rational 2^f and the exponent bits, for -80..+20 dB; 0 dB gives 1. */
    static float dbToGainFast (float dB) noexcept;

    // Read by tests and the editor (message thread unless noted).
    kesh::InputDynamics& getInputDynamics() noexcept { return *inputDynamics; }
    kesh::ReverbDataController& getReverbData() noexcept { return reverbData; }
    double getTempo() const noexcept { return bpm.load(); }
    double getElapsedSeconds() const noexcept { return elapsedSeconds.load(); }
    int getReprepareCount() const noexcept { return reprepareCount.load(); }
    const kesh::GainRamp& getDryGain() const noexcept { return dryGain; }
    const kesh::GainRamp& getWetGain() const noexcept { return wetGain; }

private:
    void setupData (kesh::PluginProcessor*);
    void updateLatency();
    void updateTailLength();
    float levelGain (int slot) const noexcept;

    int blockSize = 512;
    double sampleRate = 44100.0;
    std::atomic<double> elapsedSeconds { 0.0 };
    std::atomic<double> bpm { 120.0 };
    std::atomic<bool> autoTailResetPending { false };
    bool dryLockBeforeLoad = false, wetLockBeforeLoad = false;
    juce::AudioBuffer<float> dryBuffer;
    kesh::DataTree paramsTree;
    kesh::GainRamp dryGain, wetGain;
    std::unique_ptr<kesh::InputDynamics> inputDynamics;
    kesh::ReverbDataController reverbData;

    std::atomic<int> renderSegment { 0 };    // mirror of "rendersegment", passed on to the engine (which ignores it)
    std::atomic<double> tailSeconds { 0.0 }; // estimate until the engine's first plan, without latency
    std::atomic<int> reprepareCount { 0 };
    std::unique_ptr<kesh::ReverbDataController::Batch> loadBatch; // open during a merge

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LumiroAudioProcessor)
};
