/*
 * Keeps a group of buttons and one tree property showing the same value, through two vectors that
 * run in parallel: buttons[i] stands for values[i]. A click does not switch the group itself; it
 * writes the property, and the tree's change callback then refreshes all the buttons, which is
 * also how an undo reaches them.
 */
#include "kesh/gui/RadioButtonsEnumHelperVT.h"

#include "kesh/core/StateValues.h"

#include <algorithm>

namespace kesh
{
RadioButtonsEnumHelperVT::~RadioButtonsEnumHelperVT()
{
    buttons.clear();
    values.clear();
    tree.removeListener (this);
}

void RadioButtonsEnumHelperVT::addButton (juce::Button* button, int value)
{
    if (button == nullptr)
        return;
    button->removeListener (this); // registered once
    button->addListener (this);
    buttons.push_back (button);
    values.push_back (value);
    // One colour serves the whole group, so the last button added decides it.
    normalColour = button->findColour (juce::TextButton::buttonColourId);
}

void RadioButtonsEnumHelperVT::attachToProperty (juce::ValueTree t, juce::Identifier id, juce::UndoManager* um)
{
    tree.removeListener (this);
    undoManager = um;
    tree = t;
    propertyId = id;
    tree.addListener (this);
    updateButtons();
}

void RadioButtonsEnumHelperVT::updateButtons()
{
    const int current = toIntSaturated (tree[propertyId]);
    for (size_t i = 0; i < buttons.size(); ++i)
    {
        auto* b = buttons[i];
        b->setVisible (visible);
        b->setEnabled (enabled);
        // No notification, or the refresh would come back as a click and write the property again.
        b->setToggleState (valueOf (i) == current, juce::dontSendNotification);
        b->setColour (juce::TextButton::buttonColourId, normalColour);
    }
}

void RadioButtonsEnumHelperVT::valueTreePropertyChanged (juce::ValueTree& t, const juce::Identifier& id)
{
    if (t == tree && id == propertyId)
        updateButtons();
}

void RadioButtonsEnumHelperVT::buttonClicked (juce::Button* button)
{
    const auto it = std::find (buttons.begin(), buttons.end(), button);
    if (it == buttons.end() || ! tree.isValid())
        return;
    tree.setProperty (propertyId, valueOf ((size_t) (it - buttons.begin())), undoManager);
}
} // namespace kesh
