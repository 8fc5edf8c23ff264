/*
 * Builds the controls for the cut filters and the two parametric equalisers and lets each
 * equaliser's switch govern its three knobs and envelopes. The constructor creates the controls
 * and registerCallbacks sends both switch properties to peqSwitchChanged with a band number.
 * tabShown repeats the properties once the editor has attached this tab's envelopes, so that those
 * of a switched-off band are hidden again.
 */
#include "lumiro/gui/FreqsTabPage.h"

#include "lumiro/gui/LumiroGUI.h"
#include "lumiro/params/ReverbIds.h"

namespace kesh
{
FreqsTabPage::FreqsTabPage (LumiroGUI& editor) : TabPage (editor, LumiroGUI::freqsTab)
{
    const auto params = gui.paramsData.getTree();
    for (auto* id : { "lowcut", "lowcutpoles", "highcut", "highcutpoles" })
        addEnvelopePair (id);
    auto& peqA = make.powerToggle (peqAEnableButton, params, ReverbIds::peqaenabled, "Enable parametric eq A.", "p-eq a on/off");
    peqA.setColour (juce::TextButton::buttonOnColourId, gui.getColour ("peqaenablebutton"));
    setControlParameterIndex (peqA, 16);
    for (auto* id : { "peqafreq", "peqagain", "peqabandwidth" })
        addEnvelopePair (id);
    auto& peqB = make.powerToggle (peqBEnableButton, params, ReverbIds::peqbenabled, "Enable parametric eq B.", "p-eq b on/off");
    peqB.setColour (juce::TextButton::buttonOnColourId, gui.getColour ("peqbenablebutton"));
    setControlParameterIndex (peqB, 17);
    for (auto* id : { "peqbfreq", "peqbgain", "peqbbandwidth" })
        addEnvelopePair (id);

    // The list is ordered by frequency section, low cut, equaliser A, equaliser B, high cut, and
    // so differs from both the order of creation and the layout, where the cuts sit side by side.
    for (auto* id : { "lowcut", "lowcutpoles" })
        listPair (id);
    controls.push_back (peqAEnableButton.get());
    for (auto* id : { "peqafreq", "peqagain", "peqabandwidth" })
        listPair (id);
    controls.push_back (peqBEnableButton.get());
    for (auto* id : { "peqbfreq", "peqbgain", "peqbbandwidth", "highcut", "highcutpoles" })
        listPair (id);
}

void FreqsTabPage::resized()
{
    // Neighbours touch: 13 + 44 gives 57, where the poles begin. In the same way the equaliser
    // switch at x 209, 16 wide, ends at 225, where "peqafreq" starts.
    placePair ("lowcut", 13, 44, 13, 44, 44);
    placePair ("lowcutpoles", 57, 36, 57, 36, 36);
    placePair ("highcut", 103, 44, 103, 44, 44);
    placePair ("highcutpoles", 147, 36, 147, 36, 36);
    placePair ("peqafreq", 225, 45, 225, 45, 44);
    placePair ("peqagain", 270, 36, 270, 36, 36);
    placePair ("peqabandwidth", 306, 35, 306, 35, 36);
    placePair ("peqbfreq", 383, 45, 383, 45, 44);
    placePair ("peqbgain", 428, 36, 428, 36, 36);
    placePair ("peqbbandwidth", 464, 35, 464, 35, 36);
    place (*peqAEnableButton, 209, 274, 16, 16);
    place (*peqBEnableButton, 367, 274, 16, 16);
}

void FreqsTabPage::registerCallbacks()
{
    auto& p = gui.paramsData;
    p.setPropertyCallbackAndNotify (ReverbIds::peqaenabled, [this] (const juce::var& v) { peqSwitchChanged (0, (bool) v); });
    p.setPropertyCallbackAndNotify (ReverbIds::peqbenabled, [this] (const juce::var& v) { peqSwitchChanged (1, (bool) v); });
}

void FreqsTabPage::tabShown()
{
    auto params = gui.paramsData.getTree();
    for (const auto* id : { &ReverbIds::lowcutslope, &ReverbIds::highcutslope, &ReverbIds::peqaenabled, &ReverbIds::peqbenabled })
        params.sendPropertyChangeMessage (*id);
}

// The band is used as an array index without a check, so callers must pass 0 or 1.
void FreqsTabPage::peqSwitchChanged (int band, bool enabled)
{
    gui.envelopeEditor->updateEnvelopeLength();
    const char* const bands[2][3] = { { "peqafreq", "peqagain", "peqabandwidth" }, { "peqbfreq", "peqbgain", "peqbbandwidth" } };
    for (auto* id : bands[band])
    {
        envLabel (id)->setEnabled (enabled);
        envKnob (id)->setEnabled (enabled);
    }
    for (auto* id : bands[band])
        gui.envelopeEditor->setEnvelopeVisible (id, enabled);
}
} // namespace kesh
