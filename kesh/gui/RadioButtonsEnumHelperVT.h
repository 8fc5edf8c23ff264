#pragma once

// Ties a group of buttons to one integer property: each button stands for one value, the button
// of the current value is on (every other one off), and a click on a button writes its value
// through the undo manager. Every refresh also makes the buttons visible and enabled and gives
// them back the normal colour, so what an owner changed in between is undone.
//
// The binding owns neither the buttons nor the tree; the buttons must outlive it (it does not
// unregister from them). Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace kesh
{
class RadioButtonsEnumHelperVT : public juce::ValueTree::Listener, public juce::Button::Listener
{
public:
    RadioButtonsEnumHelperVT() = default;
    ~RadioButtonsEnumHelperVT() override;

    /** Adds a button for a value (before attachToProperty); its current button colour becomes
        the normal colour. */
    void addButton (juce::Button* button, int value);
    /** Binds the group to the property and refreshes the buttons. */
    void attachToProperty (juce::ValueTree tree, juce::Identifier id, juce::UndoManager* undoManager);
    /** Shows the property's value: the matching button on, the others off (no notification). */
    void updateButtons();

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& id) override;
    void buttonClicked (juce::Button* button) override;

    bool visible = true;
    bool enabled = true;
    juce::UndoManager* undoManager = nullptr;
    juce::Colour normalColour;
    juce::ValueTree tree;
    juce::Identifier propertyId;
    std::vector<juce::Button*> buttons;
    std::vector<int> values;

private:
    int valueOf (size_t index) const { return index < values.size() ? values[index] : 0; }
};
} // namespace kesh
