#pragma once

// The preset interface that a product editor creates and hands to the editor base, which owns it
// and keeps its current preset name up to date. Only the part the editor base uses is here; the
// preset menu itself belongs to the product's window services.

#include <juce_gui_basics/juce_gui_basics.h>

namespace kesh
{
class PresetGUIManager
{
public:
    virtual ~PresetGUIManager() = default;

    /** Shows the preset menu at the clicked component (of a kesh::PluginEditor) after storing the
        name as the current preset name. */
    virtual void showPresetMenu (juce::Component* clicked, const juce::String& currentPresetName, const juce::String& text) = 0;

    void setCurrentPresetName (const juce::String& name) { currentPresetName = name; }
    const juce::String& getCurrentPresetName() const noexcept { return currentPresetName; }

protected:
    juce::String currentPresetName;
};
} // namespace kesh
