// Test entry of the product's tests: JUCE's message manager lives for the whole run.
#include "lumiro/LumiroAudioProcessor.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    kesh::setProductInfo (LumiroAudioProcessor::productInfo());
    juce::ScopedJuceInitialiser_GUI juceInit;
    return RUN_ALL_TESTS();
}
