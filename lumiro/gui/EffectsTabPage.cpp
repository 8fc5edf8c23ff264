/*
 * Builds the controls of the chorus, phase distortion and saturation effects and keeps them in
 * step with their three switches. The constructor makes the switches and knob pairs, resized
 * places them, and registerCallbacks ties each switch's property to effectSwitchChanged. That
 * handler enables or disables the effect's own knobs and envelopes, then has
 * updateEffectCrossoverControls decide about the shared band edges. tabShown sends the same three
 * properties again, so the handler also runs after the editor has attached this tab's envelopes to
 * its display layers.
 */
#include "lumiro/gui/EffectsTabPage.h"

#include "lumiro/gui/LumiroGUI.h"
#include "lumiro/params/ReverbIds.h"

namespace kesh
{
EffectsTabPage::EffectsTabPage (LumiroGUI& editor) : TabPage (editor, LumiroGUI::effectsTab)
{
    const auto params = gui.paramsData.getTree();
    auto& chorus = make.powerToggle (chorusEnableButton, params, ReverbIds::chorusenabled, "Enable chorus effect.", "chorus on/off");
    chorus.setColour (juce::TextButton::buttonOnColourId, gui.getColour ("chorusenablebutton"));
    setControlParameterIndex (chorus, 20);
    addEnvelopePair ("chorusfreq");
    addEnvelopePair ("chorusdepth");
    auto& phase = make.powerToggle (phaseDistEnableButton, params, ReverbIds::phasedistenabled,
                                    "Enable phase distortion effect.", "phase distortion on/off");
    phase.setColour (juce::TextButton::buttonOnColourId, gui.getColour ("phasedistenablebutton"));
    setControlParameterIndex (phase, 21);
    addEnvelopePair ("phasedist");
    auto& sat = make.powerToggle (saturationEnableButton, params, ReverbIds::saturationenabled,
                                  "Enable saturation effect. Warning: this applies high-quality saturation and can be very "
                                  "demanding for the CPU, especially if saturation gain or effect crossfade frequencies change "
                                  "over time.",
                                  "saturation on/off");
    sat.setColour (juce::TextButton::buttonOnColourId, gui.getColour ("saturationenablebutton"));
    setControlParameterIndex (sat, 22);
    for (auto* id : { "saturationgain", "fxminfreq", "fxmaxfreq" })
        addEnvelopePair (id);
    for (auto* id : { "chorusfreq", "phasedist", "saturationgain" })
        envLabel (id)->setJustificationType (juce::Justification::left);

    // The list has an order of its own, apart from the order of creation: it runs from left to
    // right across the tab.
    controls.push_back (chorusEnableButton.get());
    for (auto* id : { "chorusfreq", "chorusdepth", "phasedist" })
        listPair (id);
    controls.insert (controls.end(), { phaseDistEnableButton.get(), saturationEnableButton.get() });
    for (auto* id : { "saturationgain", "fxminfreq", "fxmaxfreq" })
        listPair (id);
}

void EffectsTabPage::resized()
{
    // Both x and width pairs end at the same x: 20 + 66 and 36 + 50 give 86, where chorusdepth
    // begins. The narrower span starts at 36 because the 16 wide switch at x 20 ends there.
    placePair ("chorusfreq", 20, 66, 36, 50, 44);
    placePair ("chorusdepth", 86, 50, 86, 50, 44);
    placePair ("phasedist", 177, 66, 193, 50, 44);
    placePair ("saturationgain", 284, 66, 300, 50, 44);
    placePair ("fxminfreq", 392, 50, 392, 50, 44);
    placePair ("fxmaxfreq", 442, 50, 442, 50, 44);
    place (*chorusEnableButton, 20, 274, 16, 16);
    place (*phaseDistEnableButton, 177, 274, 16, 16);
    place (*saturationEnableButton, 284, 274, 16, 16);
}

void EffectsTabPage::registerCallbacks()
{
    for (const auto* id : { &ReverbIds::chorusenabled, &ReverbIds::phasedistenabled, &ReverbIds::saturationenabled })
    {
        // The handler captures its own copy of the identifier, since it runs long after this
        // loop's pointer is gone.
        const auto property = *id;
        gui.paramsData.setPropertyCallbackAndNotify (property, [this, property] (const juce::var& v) {
            effectSwitchChanged (property, (bool) v);
        });
    }
}

void EffectsTabPage::tabShown()
{
    // showTab has just attached the tab's envelopes, those of switched-off effects included. The
    // message changes no value but makes the handlers hide them again.
    auto params = gui.paramsData.getTree();
    for (const auto* id : { &ReverbIds::chorusenabled, &ReverbIds::phasedistenabled, &ReverbIds::saturationenabled })
        params.sendPropertyChangeMessage (*id);
}

void EffectsTabPage::effectSwitchChanged (const juce::Identifier& property, bool enabled)
{
    gui.envelopeEditor->updateEnvelopeLength();
    static const char* const chorus[] = { "chorusfreq", "chorusdepth" };
    static const char* const phase[] = { "phasedist" };
    static const char* const saturation[] = { "saturationgain" };
    // Any identifier other than the first two lands in the saturation case, so a further effect
    // needs a case of its own here.
    const auto envelopes = property == ReverbIds::chorusenabled      ? juce::Span<const char* const> (chorus)
                           : property == ReverbIds::phasedistenabled ? juce::Span<const char* const> (phase)
                                                                      : juce::Span<const char* const> (saturation);
    for (auto* id : envelopes)
    {
        envKnob (id)->setEnabled (enabled);
        envLabel (id)->setEnabled (enabled);
        gui.envelopeEditor->setEnvelopeVisible (id, enabled);
    }
    updateEffectCrossoverControls();
}

void EffectsTabPage::updateEffectCrossoverControls()
{
    // The switches are read from the tree and not from the handler's argument because the edges
    // depend on all three: with chorus off but saturation on they stay enabled.
    const auto params = gui.paramsData.getTree();
    const bool any = static_cast<bool> (params[ReverbIds::chorusenabled]) || static_cast<bool> (params[ReverbIds::phasedistenabled])
                     || static_cast<bool> (params[ReverbIds::saturationenabled]);
    for (auto* id : { "fxminfreq", "fxmaxfreq" })
    {
        envKnob (id)->setEnabled (any);
        envLabel (id)->setEnabled (any);
        gui.envelopeEditor->setEnvelopeVisible (id, any);
    }
}
} // namespace kesh
