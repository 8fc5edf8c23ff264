/*
 * Sets up the five envelope knobs of the stereo tab and ties the low width to the crossover. While
 * the crossover knob stands at its minimum, the low width's label and knob are disabled and its
 * curve is hidden.
 */
#include "lumiro/gui/StereoTabPage.h"

#include "lumiro/gui/LumiroGUI.h"
#include "lumiro/params/ReverbRanges.h"

namespace kesh
{
StereoTabPage::StereoTabPage (LumiroGUI& editor) : TabPage (editor, LumiroGUI::stereoTab)
{
    addEnvelopePair ("inputxover");
    for (auto* id : { "stereowidthhi", "stereowidthlo", "stereowidthxoverfreq", "stereobalance" })
        addEnvelopePair (id);
    envKnob ("stereobalance")->setInverted();
    envKnob ("stereowidthxoverfreq")->onValueChanged = [this] { widthCrossoverChanged(); };

    // The pairs must have been added above, because listPair looks them up and would append null
    // for an unknown id.
    for (auto* id : { "inputxover", "stereobalance", "stereowidthlo", "stereowidthhi", "stereowidthxoverfreq" })
        listPair (id);
}

void StereoTabPage::resized()
{
    placePair ("inputxover", 52, 70, 52, 70, 44);
    placePair ("stereowidthlo", 152, 70, 152, 70, 44);
    placePair ("stereowidthxoverfreq", 222, 70, 222, 70, 44);
    placePair ("stereowidthhi", 292, 70, 292, 70, 44);
    placePair ("stereobalance", 392, 70, 392, 70, 44);
}

void StereoTabPage::widthCrossoverChanged()
{
    // Strictly above the minimum: the lowest setting means no crossover.
    const bool active = envKnob ("stereowidthxoverfreq")->getDisplayValue() > pr::crossoverFrequency.getMinValue();
    envLabel ("stereowidthlo")->setEnabled (active);
    envKnob ("stereowidthlo")->setEnabled (active);
    gui.envelopeEditor->setEnvelopeVisible ("stereowidthlo", active);
}
} // namespace kesh
