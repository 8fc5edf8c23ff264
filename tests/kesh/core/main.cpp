// Test runner of the framework core: JUCE's message manager exists for the whole run (undo
// managers broadcast their changes through it), and the stand-in product is the process's.
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    kesh::setProductInfo (keshtest::stubProduct());
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
