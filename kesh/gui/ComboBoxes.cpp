/*
 * Shows a combo box's own menu as an asynchronous popup and ties the box's selection to a stored
 * property. Item ids are property values shifted by 1000, so a value and its id can be worked out
 * from each other without a table. A user's choice travels from the popup result through the
 * selected id to the listener callback, which writes it to the binding; a stored value travels
 * back without a notification, so it does not cause another write.
 */
#include "kesh/gui/ComboBoxes.h"

#include "kesh/core/StateValues.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <limits>

namespace kesh
{
void ComboBoxLargeItems::showPopup()
{
    auto* menu = getRootMenu();
    menu->setLookAndFeel (&getLookAndFeel());

    bool hasItems = false;
    // The iterator also enters submenus; a menu made up of separators alone counts as empty.
    for (juce::PopupMenu::MenuItemIterator it (*menu, true); it.next();)
        hasItems = hasItems || ! it.getItem().isSeparator;
    if (! hasItems)
    {
        hidePopup(); // no menu to show: clears the active mark the box set before asking
        return;
    }
    {
        const int selected = getSelectedId();
        // Ticks are set afresh at each opening because the selection may have changed since.
        // Entries with id 0 cannot be selected and are left as they are.
        for (juce::PopupMenu::MenuItemIterator it (*menu, true); it.next();)
        {
            auto& item = it.getItem();
            if (item.itemID != 0)
                item.isTicked = item.itemID == selected;
        }
    }

    const auto area = localAreaToGlobal (getLocalBounds());
    // With a parent component the menu is drawn inside the editor, not as a desktop window of its
    // own.
    juce::Component* parent = findParentComponentOfClass<juce::AudioProcessorEditor>();
    if (parent == nullptr)
        parent = getTopLevelComponent();

    auto options = juce::PopupMenu::Options()
                       .withTargetComponent (this)
                       .withTargetScreenArea (area)
                       .withItemThatMustBeVisible (getSelectedId())
                       .withMinimumWidth (getWidth())
                       .withStandardItemHeight (getHeight() + 2)
                       .withParentComponent (parent);
    // The option calls return a changed copy, so the result must be assigned back.
    if (opensUpwards)
        options = options.withPreferredPopupDirection (juce::PopupMenu::Options::PopupDirection::upwards);

    // The box may be deleted while the menu is open; the safe pointer is then null and the result
    // is dropped.
    menu->showMenuAsync (options, [safe = juce::Component::SafePointer<ComboBoxLargeItems> (this)] (int result)
    {
        if (safe == nullptr)
            return;
        safe->hidePopup(); // clears the active mark, dismisses open menus and repaints when it was set
        // Result 0 means the menu was dismissed without a choice, so the selection stays.
        if (result != 0)
            safe->setSelectedId (result, juce::sendNotificationAsync);
    });
}

//==================================================================================================
ComboBoxVT::ComboBoxVT (const juce::String& name) : ComboBoxLargeItems (name)
{
    addListener (this);
    setTitle (name);
}

ComboBoxVT::~ComboBoxVT() = default;

std::optional<int> ComboBoxVT::idOfValue (juce::int64 value) noexcept
{
    // Added in 64 bits, so large values cannot overflow before the range check. Value 0 gets id
    // 1000; value -1000 would get 0, which means no selection, and so has no id.
    const juce::int64 id = value + 1000;
    if (id == 0 || id > std::numeric_limits<int>::max() || id < std::numeric_limits<int>::min())
        return std::nullopt;
    return (int) id;
}

void ComboBoxVT::addItemWithValue (const juce::String& text, int value)
{
    itemValues.insert (value);
    if (const auto id = idOfValue (value); text.isNotEmpty() && id.has_value())
        addItem (text, *id);
}

void ComboBoxVT::attachWithParamRange (juce::ValueTree newTree, juce::Identifier newPropertyId, const ParameterRange* range,
                                       juce::UndoManager* newUndoManager)
{
    // The range only gives the items: the box follows the property with any range or none.
    binding.attach (newTree, newPropertyId, range, newUndoManager);

    // The cast of a null range gives null, so without a range both branches are skipped and the
    // existing items stay.
    if (const auto* strings = dynamic_cast<const ParameterRangeStrings*> (range))
    {
        clear();
        for (size_t i = 0; i < strings->items.size(); ++i)
            addItemWithValue (strings->items[i], (int) i);
    }
    else if (const auto* whole = dynamic_cast<const ParameterRangeInt*> (range))
    {
        clear();
        const int first = (int) whole->getMinValue();
        // The step count is used as the number of values: a minimum of 1 with 4 steps gives the
        // values 1 to 4 and the ids 1001 to 1004.
        for (int i = first; i < first + whole->getNumSteps(); ++i)
            addItemWithValue (whole->getText ((float) i), i);
    }
    // Comes last because an id can only be selected once its item exists.
    showProperty();
}

void ComboBoxVT::showProperty()
{
    // Whole numbers from the tree saturate; a value whose id would not fit selects nothing.
    const juce::int64 v = toIntSaturated (binding.getStoredValue());
    setSelectedId (idOfValue (v).value_or (0), juce::dontSendNotification);
}

void ComboBoxVT::comboBoxChanged (juce::ComboBox* box)
{
    if (box != this)
        return;
    const int v = getSelectedId() - 1000;
    // With nothing selected the id is 0 and v is -1000, which could be a recorded value, so the id
    // is tested as well.
    if (itemValues.count (v) == 0 || getSelectedId() == 0)
        return;
    binding.write (v);
}
} // namespace kesh
