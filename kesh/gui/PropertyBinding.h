#pragma once

// The link of a bound control to one property of a tree (the "VT" controls: knobs, sliders, drag
// labels, combo boxes). It holds the tree, the property, the control's range and the undo manager,
// tells the control when that property of that tree changes (the control's own writes included),
// reads the stored value, parses typed texts and writes values and the range's default through the
// undo manager. The control keeps what it shows; the binding keeps what it is bound to.
//
// Message thread only.

#include "kesh/core/ParameterRange.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

namespace juce
{
class MouseEvent;
}

namespace kesh
{
class PropertyBinding : private juce::ValueTree::Listener
{
public:
    /** onChange runs whenever the bound property of the bound tree changes. */
    explicit PropertyBinding (std::function<void()> onChange);
    ~PropertyBinding() override;

    PropertyBinding (const PropertyBinding&) = delete;
    PropertyBinding& operator= (const PropertyBinding&) = delete;

    /** Binds (again) and listens to the tree. The range is not owned and must outlive the
        binding; with it, the default is the range's, clamped into the range; without one there is
        none. A null undo manager makes the writes permanent. */
    void attach (juce::ValueTree tree, juce::Identifier propertyId, const ParameterRange* range, juce::UndoManager* undoManager);

    /** The stored value; 0 when it is missing or there is no tree. */
    juce::var getStoredValue() const;
    /** The stored value as a number. */
    double getPlainValue() const { return static_cast<double> (getStoredValue()); }

    /** Writes the value through the undo manager; nothing without a tree. */
    void write (const juce::var& value);
    /** The range's value of a typed text, clamped into the range. Needs a range. */
    double valueOfText (const juce::String& text) const;
    /** Writes the default, clamped into the range; nothing without a default, a range or a tree. */
    void resetToDefault();

    /** The range's text of a normalised position with its unit; empty without a range. */
    juce::String getTextWithUnit (double normalised) const;

    /** Alt-click or Ctrl+right-click: the press that puts a bound control back to its default. */
    static bool isResetPress (const juce::MouseEvent& e) noexcept;

    juce::ValueTree tree;
    juce::Identifier propertyId;
    const ParameterRange* range = nullptr;
    juce::UndoManager* undoManager = nullptr;
    double defaultValue = 0.0;
    bool hasDefaultValue = false;

private:
    void valueTreePropertyChanged (juce::ValueTree& t, const juce::Identifier& property) override;

    std::function<void()> onChange;
};
} // namespace kesh
