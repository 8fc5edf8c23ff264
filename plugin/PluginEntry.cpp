// The one factory every format layer calls: one processor per plug-in instance.
#include "lumiro/LumiroAudioProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new LumiroAudioProcessor();
}
