// The processor's editor: the product editor inside the scaling wrapper. Defined beside the editor,
// so that the processor's folder never includes the editor's (which includes the processor).
#include "kesh/gui/ScalablePluginEditor.h"
#include "lumiro/LumiroAudioProcessor.h"
#include "lumiro/gui/LumiroGUI.h"

juce::AudioProcessorEditor* LumiroAudioProcessor::createEditor()
{
    auto* editor = new kesh::ScalablePluginEditor (this, std::make_unique<LumiroGUI> (this), false);
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails {});
    return editor;
}
