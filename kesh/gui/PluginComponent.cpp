/*
 * Connects components to their editor through the parent chain. The PluginComponent getters go
 * through getPluginEditor() and answer with an invalid tree, transparent black or null while no
 * editor is found, so callers must expect these. The wheel test and the menu helper stand apart
 * from that lookup.
 */
#include "kesh/gui/PluginComponent.h"

#include "kesh/core/Identifiers.h"
#include "kesh/gui/PluginEditor.h"

namespace kesh
{
const juce::Identifier envelopesType ("envelopes");

PluginEditor* PluginComponent::getPluginEditor()
{
    // A failed search is not remembered, so asking before the component has parents does no
    // lasting harm. A found editor is kept even if the component later moves, and must outlive its
    // use here.
    if (owningEditor == nullptr)
        if (auto* self = dynamic_cast<juce::Component*> (this))
            owningEditor = self->findParentComponentOfClass<PluginEditor>();
    return owningEditor;
}

juce::ValueTree PluginComponent::getStateTreeChild (const juce::Identifier& type)
{
    auto* editor = getPluginEditor();
    return editor != nullptr ? editor->getStateChild (type) : juce::ValueTree();
}

juce::ValueTree PluginComponent::getEnvelopeTree (const juce::Identifier& envelopeId)
{
    auto* editor = getPluginEditor();
    return editor != nullptr ? getNestedChild (editor->getStateTree(), envelopesType, envelopeId) : juce::ValueTree();
}

juce::Colour PluginComponent::getColour (const juce::String& id, const juce::String& fallbackId)
{
    auto* editor = getPluginEditor();
    return editor != nullptr ? editor->getColour (id, fallbackId) : juce::Colour (0x00000000);
}

juce::UndoManager* PluginComponent::getUndoManager()
{
    auto* editor = getPluginEditor();
    return editor != nullptr ? editor->getUndoManager() : nullptr;
}

juce::Colour getComponentColour (juce::Component* component, const juce::String& id, const juce::String& fallbackId)
{
    for (auto* c = component; c != nullptr; c = c->getParentComponent())
    {
        // Tested before the editor so that a component given its editor by setPluginEditor() gets
        // colours without any parents. The search ends at the first match, even one without an
        // editor.
        if (auto* pc = dynamic_cast<PluginComponent*> (c))
            return pc->getColour (id, fallbackId);
        if (auto* editor = dynamic_cast<PluginEditor*> (c))
            return editor->getColour (id, fallbackId);
    }
    return juce::Colour (0x00000000);
}

juce::ValueTree getNestedChild (const juce::ValueTree& tree, const juce::Identifier& first, const juce::Identifier& second)
{
    // A lookup in an invalid tree gives an invalid tree, so a missing first child needs no check.
    return tree.getChildWithName (first).getChildWithName (second);
}

bool ViewportWheelTimer::isScrolling() const
{
    // The initial time of 0 lies far in the past and counts as not scrolling; 250 ms after a
    // scroll gives 0.25, still scrolling.
    return (double) (juce::Time::currentTimeMillis() - lastWheelScrollMs) * 0.001 < 0.3;
}

bool ViewportWheelTimer::isScrollingAbove (const juce::Component& component)
{
    auto* timer = component.findParentComponentOfClass<ViewportWheelTimer>();
    return timer != nullptr && timer->isScrolling();
}

bool PopupMenuCallback::menuItemTriggered()
{
    if (action)
        action();
    return false;
}

void addMenuItem (juce::PopupMenu& menu, const juce::String& text, std::function<void()> action, bool ticked,
                  const juce::String& shortcutText)
{
    juce::PopupMenu::Item item (text);
    // Must not be 0, which a menu reports when nothing was picked.
    item.itemID = -1;
    item.isEnabled = true;
    item.isTicked = ticked;
    item.shortcutKeyDescription = shortcutText;
    // The item holds the callback by reference count, so nothing here deletes it.
    item.customCallback = new PopupMenuCallback (std::move (action));
    menu.addItem (std::move (item));
}
} // namespace kesh
