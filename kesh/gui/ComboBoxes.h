#pragma once

// Drop-down lists. kesh::ComboBoxLargeItems opens its menu inside the plug-in editor (as a child
// of the editor, not as a desktop window) with rows as tall as the box plus 2 and at least as wide
// as the box, optionally upwards. kesh::ComboBoxVT binds it to one integer property: item ids are
// value + 1000 (so 0 and negative values get valid ids), items come from a
// kesh::ParameterRangeStrings or kesh::ParameterRangeInt, and a choice is written through the
// undo manager one message-loop turn after the menu closes.
//
// Message thread only.

#include "kesh/core/ParameterRange.h"
#include "kesh/gui/PluginComponent.h"
#include "kesh/gui/PropertyBinding.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <set>

namespace kesh
{
class ComboBoxLargeItems : public juce::ComboBox
{
public:
    using juce::ComboBox::ComboBox;

    void showPopup() override;

    bool opensUpwards = false;
};

class ComboBoxVT : public ComboBoxLargeItems, public PluginComponent, public juce::ComboBox::Listener
{
public:
    explicit ComboBoxVT (const juce::String& name);
    ~ComboBoxVT() override;

    /** Binds the box (again) and shows the property's value. With a strings or whole-number
        range the items are replaced by the range's; with any other range or none they stay. */
    void attachWithParamRange (juce::ValueTree tree, juce::Identifier propertyId, const ParameterRange* range,
                               juce::UndoManager* undoManager);
    /** Records the value and, when the text is not empty and the value has a valid id, appends
        an item with id value + 1000. */
    void addItemWithValue (const juce::String& text, int value);

    /** The item id of a value; none when it would be 0 or not fit an int. */
    static std::optional<int> idOfValue (juce::int64 value) noexcept;

    void comboBoxChanged (juce::ComboBox* box) override;

    int idOffset = 1000;
    PropertyBinding binding { [this] { showProperty(); } };
    std::set<int> itemValues;

private:
    void showProperty();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComboBoxVT)
};
} // namespace kesh
