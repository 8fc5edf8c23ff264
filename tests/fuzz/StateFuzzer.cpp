// libFuzzer target: arbitrary bytes as host state (setStateInformation) and as a preset file
// (the "loadprogram" command), on one product-like processor, under the sanitizers. After each
// input the processor must still save a document that it reads back.
#include "kesh/core/GlobalSettings.h"
#include "kesh/core/Identifiers.h"
#include "kesh/core/PluginDataFile.h"
#include "kesh/core/PluginProcessor.h"
#include "kesh/core/StandardRanges.h"
#include "lumiro/LumiroAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace
{
class FuzzProcessor : public kesh::PluginProcessor
{
public:
    FuzzProcessor() : kesh::PluginProcessor (LumiroAudioProcessor::productInfo(), 32)
    {
        storeStateAsXml = true;
        params.setProperty (kesh::ids::progname, "Init", nullptr);
        params.setProperty (kesh::ids::bypass, false, nullptr);
        params.setProperty (kesh::ids::levelwet, -6.0, nullptr);
        juce::ValueTree envelope (kesh::ids::envvol);
        envelope.appendChild (juce::ValueTree (kesh::ids::point).setProperty (kesh::ids::timems, 10.0, nullptr), nullptr);
        pluginData.appendChild (envelope, nullptr);
        attachHostParam (params, kesh::ids::bypass, &kesh::pr::onOff, "Bypass", "Byp", 0);
        attachHostParam (params, kesh::ids::levelwet, &kesh::pr::levelDb40, "Wet Level", "Wet", 1);
        setupInitPreset();
    }
    void releaseResources() override {}
    double getTailLengthSeconds() const override { return 0.0; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override { return hostParams[0]; }
};

struct World
{
    World()
    {
        // Never the user's real folders.
        folder = juce::File::createTempFile ("lumiro-fuzz");
        folder.createDirectory();
        ::setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("LUMIRO_DATA_PATH");
        processor = std::make_unique<FuzzProcessor>();
        presetFile = kesh::getPresetsFolder().getChildFile ("Fuzz.lmropreset");
    }

    ~World()
    {
        processor.reset();
        folder.deleteRecursively();
    }

    juce::ScopedJuceInitialiser_GUI juce;
    juce::File folder;
    std::unique_ptr<FuzzProcessor> processor;
    juce::File presetFile;
};

World& world()
{
    static World w;
    return w;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    world();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& w = world();
    auto& p = *w.processor;
    p.getUndoManager()->beginNewTransaction(); // as the editor does: old history is let go
    const bool asPreset = (size & 1) != 0; // every kind of content reaches both readers
    if (asPreset)
    {
        w.presetFile.replaceWithData (data, size);
        juce::ValueTree command (kesh::ids::loadprogram);
        command.setProperty (kesh::ids::filepath, w.presetFile.getFullPathName(), nullptr);
        p.getGuiEvents().appendChild (command, nullptr);
    }
    else
        p.setStateInformation (data, (int) size);

    // The state must stay savable and readable.
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    if (! kesh::PluginProcessor::hasValidMagic (kesh::readPluginDataDocument (saved.getData(), saved.getSize())))
        std::abort();
    if (p.getGuiEvents().getNumChildren() != 0)
        std::abort();
    return 0;
}
