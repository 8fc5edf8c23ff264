#pragma once

// The "main" tab: the early reflections (room type, room size, level), the reverb body's level
// and density envelopes, and the variation button that draws a new noise sequence. The room
// controls are enabled while the reflections are on, the density and the variation while the
// body has a level.

#include "lumiro/gui/TabPage.h"

namespace kesh
{
class MainTabPage : public TabPage
{
public:
    explicit MainTabPage (LumiroGUI& editor);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void registerCallbacks() override;
    void tabShown() override { bodyLevelChanged(); }

    void reflectionsLevelChanged (const juce::var& value);
    void bodyLevelChanged();

    std::unique_ptr<TextButtonVT> variationButton;
    std::unique_ptr<juce::Label> reflectionsHeading;
    std::unique_ptr<LabelColoredUnderlay> roomSizeLabel;
    std::unique_ptr<kxKnob2> roomSizeKnob;
    std::unique_ptr<LabelColoredUnderlay> roomTypeLabel;
    std::unique_ptr<ComboBoxVT> roomTypeCombo;
    std::unique_ptr<LabelColoredUnderlay> reflectionsLevelLabel;
    std::unique_ptr<kxKnob2> reflectionsLevelKnob;
    std::unique_ptr<juce::Label> bodyHeading;
};
} // namespace kesh
