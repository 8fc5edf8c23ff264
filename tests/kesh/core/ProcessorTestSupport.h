// Shared by the processor, state and settings tests: a stub product on the framework base and
// the temporary per-user folders every test of this executable runs against.
#pragma once

#include "kesh/core/GlobalSettings.h"
#include "kesh/core/Identifiers.h"
#include "kesh/core/PluginProcessor.h"
#include "kesh/core/StandardRanges.h"
#include "tests/common/StubProcessorBase.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

namespace keshtest
{
/** The temporary folder that stands for the per-user application-data folder of this test
    process ($XDG_CONFIG_HOME is pointed at it before main runs). */
juce::File userDataFolder();

/** Sets or clears an environment variable for the scope. */
class ScopedEnv
{
public:
    ScopedEnv (const char* name, const juce::String& value);
    ~ScopedEnv();

private:
    const char* name;
    bool had;
    std::string old;
};

/** Removes the data folder's presets and the settings file, so that a test starts as on a
    first run. Only call it while no processor exists. */
void resetUserData();

using testutil::stubProduct;

/** Runs the message loop for the given time. */
void runMessageLoop (int milliseconds);

/** The stub product with an empty processing hook that records what the framework hands it. */
class StubProcessor : public testutil::StubProcessorBase
{
public:
    struct Chunk
    {
        int length = 0;
        int firstMidi = -1;
        juce::int64 timeInSamples = 0;
        bool hasPosition = false;
    };

    enum class Mode { passThrough, silence, nanOut };

    explicit StubProcessor (bool xml = true, int latency = 0);

    juce::AudioProcessorParameter* getBypassParameter() const override { return hostParams.empty() ? nullptr : hostParams[0]; }

    void prepareProcessing (double rate, int n) override;
    using kesh::PluginProcessor::process;
    void process (juce::AudioBuffer<float>& block, juce::MidiBuffer& midi) override;
    void bypassFadeFinished() override { ++fadesFinished; }
    bool checkPluginDataVersion (juce::ValueTree& loaded) override;

    using kesh::PluginProcessor::processBlockInternal;
    // What the framework's tests look into.
    using kesh::PluginProcessor::blockSplitter;
    using kesh::PluginProcessor::globalParams;
    using kesh::PluginProcessor::guiEvents;
    using kesh::PluginProcessor::hostParams;
    using kesh::PluginProcessor::initPresetState;
    using kesh::PluginProcessor::params;
    using kesh::PluginProcessor::pluginData;
    using kesh::PluginProcessor::programChanged;
    using kesh::PluginProcessor::softBypass;
    using kesh::PluginProcessor::undoManager;

    Mode mode = Mode::passThrough;
    std::array<Chunk, 16> chunks {};
    int numChunks = 0;
    int processCalls = 0;
    int fadesFinished = 0;
    unsigned int lastMxcsr = 0;
    std::vector<std::pair<double, int>> prepares;
    double levelDryInTreeAtProcess = 0.0; // the tree's "leveldry" when process last ran
};

/** A play head at a fixed host position. */
struct FixedPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples (timeInSamples);
        info.setTimeInSeconds ((double) timeInSamples / 48000.0);
        info.setBpm (100.0);
        info.setPpqPosition (8.0);
        info.setIsPlaying (true);
        return info;
    }
    juce::int64 timeInSamples = 96000;
};
} // namespace keshtest
