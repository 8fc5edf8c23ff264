/*
 * Gives the processor tests a stub product, a private data folder and helpers for the environment
 * and the message loop. A static initialiser sets the folder up, so it is in place before a test
 * builds a processor. StubProcessor notes what each processing call received in plain members that
 * tests read afterwards, and its mode decides what the block holds on return.
 */
#include "ProcessorTestSupport.h"

#include "tests/common/TestUtil.h"

#include <cstdlib>
#include <xmmintrin.h>

namespace keshtest
{
namespace
{
// Made before main: no test of this executable ever touches the user's real folders.
const bool foldersReady = (testutil::userFolders ("STUBVERB_DATA_PATH"), true);
} // namespace

juce::File userDataFolder()
{
    return juce::File (juce::String (testutil::userFolders().path().string()));
}

ScopedEnv::ScopedEnv (const char* n, const juce::String& value) : name (n)
{
    // The text is copied into old at once, because the setenv or unsetenv below may invalidate the
    // pointer that getenv returned.
    const char* current = std::getenv (name);
    had = current != nullptr;
    if (had)
        old = current;
    if (value.isEmpty())
        ::unsetenv (name);
    else
        ::setenv (name, value.toRawUTF8(), 1);
}

ScopedEnv::~ScopedEnv()
{
    // had tells a variable that was set to an empty text from one that did not exist, so either
    // state comes back exactly.
    if (had)
        ::setenv (name, old.c_str(), 1);
    else
        ::unsetenv (name);
}

void resetUserData()
{
    (void) foldersReady;
    userDataFolder().getChildFile ("Kesh Tests").deleteRecursively();
}

void runMessageLoop (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

StubProcessor::StubProcessor (bool xml, int latency) : testutil::StubProcessorBase (xml)
{
    undoManager->setMaxNumberOfStoredUnits (100000000, 1000);
    setLatencySamples (latency);
    setupInitPreset();
}

void StubProcessor::prepareProcessing (double rate, int n)
{
    prepares.emplace_back (rate, n);
}

void StubProcessor::process (juce::AudioBuffer<float>& block, juce::MidiBuffer& midi)
{
    ++processCalls;
    lastMxcsr = _mm_getcsr();
    levelDryInTreeAtProcess = (double) params[kesh::ids::leveldry];
    // The first 16 calls are kept in detail; later ones still raise processCalls.
    if (numChunks < (int) chunks.size())
    {
        auto& c = chunks[(size_t) numChunks++];
        c.length = block.getNumSamples();
        for (const auto event : midi)
        {
            c.firstMidi = event.samplePosition;
            break;
        }
        const auto position = getPlayHeadPosition();
        c.hasPosition = position.has_value();
        c.timeInSamples = position ? position->getTimeInSamples().orFallback (0) : 0;
    }
    if (mode == Mode::silence)
        block.clear();
    else if (mode == Mode::nanOut)
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            block.setSample (ch, 0, std::numeric_limits<float>::quiet_NaN());
}

bool StubProcessor::checkPluginDataVersion (juce::ValueTree& loaded)
{
    // Refuses documents of a product version above 2.4.1, as the product does.
    juce::StringArray parts;
    parts.addTokens (loaded[kesh::ids::pluginversion].toString(), ".", {});
    // Packs the parts into one number: 2.4.1 gives 131072 + 1024 + 1 = 132097, which is 0x020401,
    // while 2.5.0 gives 132352 and is refused. A missing part counts as 0.
    const int version = parts[0].getIntValue() * 65536 + parts[1].getIntValue() * 256 + parts[2].getIntValue();
    return version <= 0x020401;
}
} // namespace keshtest
