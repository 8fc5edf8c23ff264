/*
 * Connects a control to one property of a ValueTree: attach sets the target, writes go into the
 * tree, and the tree's notification comes back through onChange. Range and undo manager are
 * borrowed pointers that may be null.
 */
#include "kesh/gui/PropertyBinding.h"

#include "kesh/gui/Knob.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kesh
{
PropertyBinding::PropertyBinding (std::function<void()> callback) : onChange (std::move (callback)) {}

PropertyBinding::~PropertyBinding()
{
    tree.removeListener (this);
}

// Does not call onChange, so the control has to read the stored value itself after binding.
void PropertyBinding::attach (juce::ValueTree newTree, juce::Identifier newPropertyId, const ParameterRange* newRange,
                              juce::UndoManager* newUndoManager)
{
    // juce::ValueTree keeps its listeners when the handle is re-pointed: the notifications follow
    // the new tree, and registering again has no effect.
    tree = newTree;
    tree.addListener (this);
    propertyId = newPropertyId;
    range = newRange;
    undoManager = newUndoManager;
    hasDefaultValue = range != nullptr;
    if (range != nullptr)
        defaultValue = clampIntoRange (*range, range->defaultValue);
}

juce::var PropertyBinding::getStoredValue() const
{
    return tree.isValid() ? tree.getProperty (propertyId, 0) : juce::var (0);
}

void PropertyBinding::write (const juce::var& value)
{
    // Setting a value equal to the stored one sends no notification, so onChange stays silent.
    if (tree.isValid())
        tree.setProperty (propertyId, value, undoManager);
}

double PropertyBinding::valueOfText (const juce::String& text) const
{
    // Checked in debug builds only; callers must make sure that a range is attached.
    jassert (range != nullptr);
    return clampIntoRange (*range, range->getValueForText (text));
}

void PropertyBinding::resetToDefault()
{
    // Clamped again because defaultValue is a public member and may have been changed since
    // attach.
    if (hasDefaultValue && range != nullptr)
        write (clampIntoRange (*range, defaultValue));
}

juce::String PropertyBinding::getTextWithUnit (double normalised) const
{
    if (range == nullptr)
        return {};
    // The position runs from 0 to 1 and is converted to the range's own scale before formatting.
    return range->getTextWithUnit (range->convertFrom0to1 ((float) normalised), 0);
}

bool PropertyBinding::isResetPress (const juce::MouseEvent& e) noexcept
{
    return e.mods.isAltDown() || (e.mods.isRightButtonDown() && e.mods.isCtrlDown());
}

void PropertyBinding::valueTreePropertyChanged (juce::ValueTree& t, const juce::Identifier& property)
{
    // Changes in child trees are reported here too, hence the comparison with the bound tree.
    if (property == propertyId && t == tree && onChange != nullptr)
        onChange();
}
} // namespace kesh
