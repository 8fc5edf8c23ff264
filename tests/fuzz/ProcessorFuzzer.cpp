// libFuzzer target over the product processor: each input is loaded as host state
// (setStateInformation), then prepared and played for a few blocks, and then as a preset file
// (loadPresetFile, as while playing) and played again. Any non-finite output sample aborts, as
// does a state that no longer saves as a document the processor reads back.
//
// Seeds: tests/fuzz/processor-corpus holds states and presets the processor itself wrote, and
// hand-made ones that once went wrong: settings holding huge or non-finite numbers (hostile-*,
// converted to integers out of range) and version marks that overflowed into older versions or
// were negative (version-*). Mutation alone does not find such values in any time the fuzzers
// run; as seeds they are tried in the first seconds of every run. The same binary writes the
// processor's own seeds again, and the two large seeds (a document with 40000 sibling nodes,
// one element with 160000 attributes; too large to keep in the repository), then exits:
//   LUMIRO_FUZZ_WRITE_SEEDS=<folder>        the small seeds
//   LUMIRO_FUZZ_WRITE_LARGE_SEEDS=<folder>  the large seeds
#include "lumiro/LumiroAudioProcessor.h"
#include "lumiro/params/ReverbIds.h"

#include "kesh/core/GlobalSettings.h"
#include "kesh/core/Identifiers.h"
#include "kesh/core/PluginDataFile.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace
{
constexpr int blocksPerLoad = 4;

struct World
{
    World()
    {
        // Never the user's real folders.
        folder = juce::File::createTempFile ("lumiro-processor-fuzz");
        folder.createDirectory();
        ::setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("LUMIRO_DATA_PATH");
        processor = std::make_unique<LumiroAudioProcessor>();
        presetFile = folder.getChildFile ("Fuzz.lmropreset");
    }

    ~World()
    {
        processor.reset();
        folder.deleteRecursively();
    }

    juce::ScopedJuceInitialiser_GUI juce;
    juce::File folder;
    std::unique_ptr<LumiroAudioProcessor> processor;
    juce::File presetFile;
};

World& world()
{
    static World w;
    return w;
}

void prepare (LumiroAudioProcessor& p, double rate, int block)
{
    auto layout = p.getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    if (! p.setBusesLayout (layout))
        std::abort();
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);
}

// Plays `blocks` blocks of an impulse followed by noise; aborts on a non-finite output sample.
void play (LumiroAudioProcessor& p, int blocks, const char* after)
{
    const int n = p.getBlockSize();
    juce::AudioBuffer<float> buffer (2, n);
    juce::MidiBuffer midi;
    uint32_t noise = 12345u;
    for (int b = 0; b < blocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                noise = noise * 1664525u + 1013904223u;
                const float v = (float) (noise >> 8) * (1.0f / 8388608.0f) - 1.0f;
                buffer.setSample (ch, i, b == 0 && i == 0 ? 1.0f : 0.5f * v);
            }
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                {
                    std::fprintf (stderr, "non-finite output sample after %s: block %d, channel %d, sample %d\n",
                                  after, b, ch, i);
                    std::abort();
                }
    }
}

void checkSavedState (LumiroAudioProcessor& p)
{
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    if (! kesh::PluginProcessor::hasValidMagic (kesh::readPluginDataDocument (saved.getData(), saved.getSize())))
    {
        std::fprintf (stderr, "the saved state does not read back\n");
        std::abort();
    }
}

// ---- seeds -----------------------------------------------------------------------------------

juce::MemoryBlock stateOf (LumiroAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Host-parameter slot `slot` to the normalised value, as a host sets it, written into the tree.
void setSlot (LumiroAudioProcessor& p, int slot, float normalised)
{
    p.getHostParam (slot)->setValueNotifyingHost (normalised);
    p.pushHostParameterChangesToPluginData();
}

void writeSeed (const juce::File& folder, const char* name, const juce::MemoryBlock& bytes)
{
    if (! folder.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize()))
        std::abort();
}

void writeSeed (const juce::File& folder, const char* name, const juce::String& text)
{
    if (! folder.getChildFile (name).replaceWithText (text, false, false, "\n"))
        std::abort();
}

void writeSmallSeeds (const juce::File& folder)
{
    // Presets and host states are the same document: the Init preset is the state of a new
    // instance.
    auto p = std::make_unique<LumiroAudioProcessor>();
    const auto init = stateOf (*p);
    writeSeed (folder, "init.xml", init);

    // The value-tree stream form, which the reader takes as well.
    {
        juce::MemoryOutputStream out;
        kesh::readPluginDataDocument (init.getData(), init.getSize()).writeToStream (out);
        writeSeed (folder, "init.bin", out.getMemoryBlock());
    }

    // Longest reverb and pre-delay, largest room, dry off, wet up, every effect and the
    // ducking on, lowest threshold, longest lookahead.
    for (const auto& [slot, value] : { std::pair { 2, 1.0f }, { 4, 1.0f }, { 5, 0.0f }, { 6, 1.0f }, { 9, 1.0f },
                                       { 10, 1.0f }, { 16, 1.0f }, { 17, 1.0f }, { 20, 1.0f }, { 21, 1.0f },
                                       { 22, 1.0f }, { 26, 0.0f }, { 27, 1.0f }, { 28, 1.0f }, { 29, 1.0f },
                                       { 31, 1.0f } })
        setSlot (*p, slot, value);
    writeSeed (folder, "long-tail-effects.xml", stateOf (*p));

    // Shortest reverb, no pre-delay, bypassed, a volume envelope of alternating peaks.
    p = std::make_unique<LumiroAudioProcessor>();
    for (const auto& [slot, value] : { std::pair { 0, 1.0f }, { 2, 0.0f }, { 4, 0.0f }, { 9, 0.0f }, { 10, 0.0f } })
        setSlot (*p, slot, value);
    if (auto* volume = p->getReverbData().getEnvelopeController (kesh::ids::volume))
        for (int k = 0; k < 12; ++k)
            volume->addPoint (3.0 + 4.0 * k, k % 2 == 0 ? 1.0f : 0.05f, 1.0f);
    writeSeed (folder, "short-envelope-bypassed.xml", stateOf (*p));
}

void writeLargeSeeds (const juce::File& folder)
{
    auto p = std::make_unique<LumiroAudioProcessor>();
    const auto state = stateOf (*p);
    auto xml = juce::parseXML (state.toString());
    if (xml == nullptr)
        std::abort();

    // 40000 sibling nodes: points of the volume envelope.
    {
        auto doc = std::make_unique<juce::XmlElement> (*xml);
        juce::XmlElement* points = nullptr;
        if (auto* envelopes = doc->getChildByName (ReverbIds::envelopes))
            if (auto* volume = envelopes->getChildByName (kesh::ids::volume))
                points = volume->getChildByName (kesh::ids::points);
        if (points == nullptr || points->getFirstChildElement() == nullptr)
            std::abort();
        const juce::XmlElement pattern (*points->getFirstChildElement());
        for (int k = 0; k < 40000; ++k)
        {
            auto* point = new juce::XmlElement (pattern);
            point->setAttribute (kesh::ids::timems, 1.0 + 0.25 * k);
            points->addChildElement (point);
        }
        writeSeed (folder, "siblings-40k-state.xml", doc->toString());
    }

    // One element with 160000 attributes: the parameter set (written as text: adding them one
    // by one to an XmlElement takes minutes).
    {
        const auto text = state.toString();
        const int at = text.indexOf ("<params ");
        if (at < 0)
            std::abort();
        juce::MemoryOutputStream out;
        out << text.substring (0, at + 7);
        for (int k = 0; k < 160000; ++k)
            out << " a" << k << "=\"" << k << "\"";
        out << text.substring (at + 7);
        writeSeed (folder, "attributes-160k-state.xml", out.toString());
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    world();
    const char* small = std::getenv ("LUMIRO_FUZZ_WRITE_SEEDS");
    const char* large = std::getenv ("LUMIRO_FUZZ_WRITE_LARGE_SEEDS");
    if (small == nullptr && large == nullptr)
        return 0;
    if (small != nullptr)
        writeSmallSeeds (juce::File (juce::String::fromUTF8 (small)));
    if (large != nullptr)
        writeLargeSeeds (juce::File (juce::String::fromUTF8 (large)));
    std::exit (0);
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& w = world();
    auto& p = *w.processor;
    p.getUndoManager()->beginNewTransaction(); // as the editor does: old history is let go

    // As host state, at a rate and block length the input picks.
    static constexpr struct { double rate; int block; } settings[] = { { 44100.0, 256 }, { 48000.0, 480 }, { 96000.0, 1024 } };
    const auto& s = settings[size % 3];
    p.setStateInformation (data, (int) size);
    prepare (p, s.rate, s.block);
    play (p, blocksPerLoad, "a state load");
    checkSavedState (p);

    // As a preset file, loaded while playing.
    if (! w.presetFile.replaceWithData (data, size))
        std::abort();
    p.loadPresetFile (w.presetFile);
    p.timerTick();
    play (p, blocksPerLoad, "a preset load");
    checkSavedState (p);
    return 0;
}
