#pragma once

// What editor components use to reach their editor: the kesh::PluginComponent mix-in (it finds
// and caches the owning kesh::PluginEditor among the component's parents and offers colours,
// state children and the undo manager), colour lookup for any component, a two-level child
// lookup in value trees, the test whether an enclosing viewport is being scrolled by the wheel,
// and popup-menu items that run a function.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kesh
{
class PluginEditor;

/** The child of the plug-in data that holds the envelope trees, one per envelope type. Built while
    the module loads; not for the initialisers of other load-time objects. */
extern const juce::Identifier envelopesType;

/** Mixed into a juce::Component (the class that carries it is both). */
class PluginComponent : public juce::ValueTree::Listener
{
public:
    PluginComponent() = default;
    ~PluginComponent() override = default;

    /** The owning editor: the cached one, else the nearest kesh::PluginEditor among the parents
        (the component itself not tested), cached when found; null when there is none yet. */
    PluginEditor* getPluginEditor();
    /** Sets the owning editor of a component that has none among its parents (a menu item). */
    void setPluginEditor (PluginEditor* editor) noexcept { owningEditor = editor; }
    juce::ValueTree getStateTreeChild (const juce::Identifier& type);
    /** The tree of one envelope: "envelopes", then the envelope's own type. */
    juce::ValueTree getEnvelopeTree (const juce::Identifier& envelopeId);
    /** The owning editor's colour; transparent black without one. */
    juce::Colour getColour (const juce::String& id, const juce::String& fallbackId = {});
    /** The processor's undo manager; null outside an editor. */
    juce::UndoManager* getUndoManager();

private:
    PluginEditor* owningEditor = nullptr;
};

/** The colour of an id (with a fallback id) for any component, through the nearest
    kesh::PluginComponent or kesh::PluginEditor from the component up; transparent black when
    there is none or it has no editor. */
juce::Colour getComponentColour (juce::Component* component, const juce::String& id, const juce::String& fallbackId = {});

/** The child of the first type, then its child of the second type; invalid when either is missing. */
juce::ValueTree getNestedChild (const juce::ValueTree& tree, const juce::Identifier& first, const juce::Identifier& second);

/** A component that remembers when it last scrolled by the wheel; controls below it ignore the
    wheel for 0.3 s after that, so that scrolling does not change what passes under the mouse. */
class ViewportWheelTimer : public juce::Component
{
public:
    /** Notes a wheel scroll now. */
    void noteWheelScroll() { lastWheelScrollMs = juce::Time::currentTimeMillis(); }
    /** True for 0.3 s after the last wheel scroll. */
    bool isScrolling() const;
    /** The first ViewportWheelTimer among the component's parents (nearest first) is scrolling. */
    static bool isScrollingAbove (const juce::Component& component);

    juce::int64 lastWheelScrollMs = 0;
};

/** A popup-menu callback that runs one function when its item is picked and answers false, so
    the menu reports no item id (0). An empty function does nothing. */
class PopupMenuCallback : public juce::PopupMenu::CustomCallback
{
public:
    explicit PopupMenuCallback (std::function<void()> f) : action (std::move (f)) {}
    bool menuItemTriggered() override;

private:
    std::function<void()> action;
};

/** Appends an enabled item (id -1) that runs the action when picked; ticked as flagged, with the
    shortcut text as its key description. */
void addMenuItem (juce::PopupMenu& menu, const juce::String& text, std::function<void()> action, bool ticked = false,
                  const juce::String& shortcutText = {});
} // namespace kesh
