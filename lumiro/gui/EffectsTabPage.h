#pragma once

// The "effects" tab: chorus, phase distortion and saturation, each with its switch, and the edges
// of the band they act in. A switched-off effect's knobs are disabled and its envelopes hidden in
// the display; the band's edges only while any effect is on.

#include "lumiro/gui/TabPage.h"

namespace kesh
{
class EffectsTabPage : public TabPage
{
public:
    explicit EffectsTabPage (LumiroGUI& editor);

    void resized() override;
    void registerCallbacks() override;
    /** The three effect switches announce themselves again. */
    void tabShown() override;

    void effectSwitchChanged (const juce::Identifier& property, bool enabled);
    void updateEffectCrossoverControls();

    std::unique_ptr<IconButtonVT> chorusEnableButton, phaseDistEnableButton, saturationEnableButton;
};
} // namespace kesh
