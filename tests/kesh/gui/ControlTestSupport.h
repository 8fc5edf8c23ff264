#pragma once

// Gestures on the bound value controls: synthetic juce::MouseEvents with modifier keys handed
// straight to a component's handlers (no window needed), a bound tree with its undo manager, and
// the undo history a gesture leaves.

#include "GuiTestSupport.h"
#include "kesh/gui/BorderlessPopup.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace guitest
{
/** A mouse event on the component at a local position; the modifiers also become the current ones
    (as the window system sets them before it dispatches). */
inline juce::MouseEvent makeMouseEvent (juce::Component& c, juce::Point<float> p, juce::ModifierKeys mods = {},
                                        juce::int64 timeMs = 1000, int clicks = 1)
{
    juce::ModifierKeys::currentModifiers = mods;
    const juce::Time t (timeMs);
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &c, &c, t, p, t, clicks, false);
}

inline const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };

/** Press at a, drag to b (through the handlers), release; with the given extra modifiers. */
inline void dragGesture (juce::Component& c, juce::Point<float> a, juce::Point<float> b, juce::ModifierKeys extra = {})
{
    const auto held = juce::ModifierKeys (extra.getRawFlags() | juce::ModifierKeys::leftButtonModifier);
    c.mouseDown (makeMouseEvent (c, a, held));
    c.mouseDrag (makeMouseEvent (c, b, held));
    c.mouseUp (makeMouseEvent (c, b, extra));
    juce::ModifierKeys::currentModifiers = {};
}

/** A wheel movement through the handler. */
inline void wheelGesture (juce::Component& c, float dx, float dy, juce::ModifierKeys mods = {}, juce::int64 timeMs = 1000,
                          bool reversed = false)
{
    juce::MouseWheelDetails w;
    w.deltaX = dx;
    w.deltaY = dy;
    w.isReversed = reversed;
    w.isSmooth = false;
    w.isInertial = false;
    c.mouseWheelMove (makeMouseEvent (c, { 5.0f, 5.0f }, mods, timeMs), w);
    juce::ModifierKeys::currentModifiers = {};
}

/** The open popup value editor among the component's descendants; null without one. */
inline kesh::PopupValueEditor* findPopupValueEditor (juce::Component& root)
{
    for (auto* child : root.getChildren())
    {
        if (auto* editor = dynamic_cast<kesh::PopupValueEditor*> (child))
            return editor;
        if (auto* inner = findPopupValueEditor (*child))
            return inner;
    }
    return nullptr;
}

/** Key presses of the characters of the text, handed to the component as typed keys. */
inline void typeText (juce::Component& c, const juce::String& text)
{
    for (const auto ch : text)
        c.keyPressed (juce::KeyPress (0, juce::ModifierKeys(), ch));
}

/** Undoes every transaction of the manager; how many there were. The history is gone afterwards. */
inline int undoAll (juce::UndoManager& undo)
{
    int steps = 0;
    while (undo.undo())
        ++steps;
    return steps;
}

/** A "params" tree with one property, its undo manager and a count of the property's changes. */
struct BoundTree : juce::ValueTree::Listener
{
    explicit BoundTree (juce::var initial, juce::Identifier id = "value") : property (id)
    {
        if (! initial.isVoid())
            tree.setProperty (property, initial, nullptr);
        tree.addListener (this);
        undo.beginNewTransaction();
    }
    ~BoundTree() override { tree.removeListener (this); }

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& p) override
    {
        if (p == property)
            ++writes;
    }

    /** Undoes every transaction; how many there were. The history is gone afterwards. */
    int undoAll() { return guitest::undoAll (undo); }

    double value() const { return (double) tree.getProperty (property, 0.0); }

    juce::ValueTree tree { "params" };
    juce::UndoManager undo;
    juce::Identifier property;
    int writes = 0;
};
} // namespace guitest
