// Test entry of the product's tests: JUCE's message manager lives for the whole run, and no test
// touches the user's real folders.
#include "lumiro/LumiroAudioProcessor.h"
#include "tests/common/TestUtil.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

namespace
{
const bool foldersReady = (testutil::userFolders ("LUMIRO_DATA_PATH"), true);
} // namespace

int main (int argc, char** argv)
{
    (void) foldersReady;
    ::testing::InitGoogleTest (&argc, argv);
    kesh::setProductInfo (LumiroAudioProcessor::productInfo());
    juce::ScopedJuceInitialiser_GUI juceInit;
    return RUN_ALL_TESTS();
}
