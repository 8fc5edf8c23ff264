#pragma once

// What the product editor and its tab pages build their widgets with: the makers that create and
// style a label, a value knob, a toggle, a combo box, a radio text button or a heading and add it
// to its parent (the editor or one of its pages), the records of the editable envelopes, and the
// label and knob made for one of them. Colours and the undo manager come from the editor.
//
// Message thread only.

#include "kesh/core/ParameterRange.h"
#include "kesh/gui/BoundButtons.h"
#include "kesh/gui/ComboBoxes.h"
#include "kesh/gui/EnvKnob.h"
#include "kesh/gui/Knob.h"
#include "kesh/gui/Labels.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

namespace kesh
{
class PluginEditor;

/** A tooltip as plain text: the "**" bold markers removed. */
juce::String plainText (const juce::String& tooltip);
/** The title and the description (the tooltip's plain text) that assistive technology reads. */
void describe (juce::Component& c, const juce::String& title, const juce::String& tooltip);

/** One editable envelope of a tab: what the display and the envelope's knob and label need. */
struct EnvelopeRecord
{
    juce::Identifier envelopeId;
    juce::Identifier colourId;
    const ParameterRange* range = nullptr;
    std::string name;
    std::string shortName;
    std::string tooltip;
    LabelColoredUnderlay* label = nullptr;
};

/** The label and knob made for one record. */
struct EnvelopePair
{
    juce::Identifier envelopeId;
    std::unique_ptr<LabelColoredUnderlay> label;
    std::unique_ptr<EnvKnob> knob;
};

/** The control makers: each makes a widget, configures it, stores it in the member and adds it
    to the parent (visible unless told otherwise). */
struct ControlMakers
{
    juce::Component& parent;
    PluginEditor& editor;

    template <typename T>
    T& add (std::unique_ptr<T>& member, std::unique_ptr<T> widget, bool visible = true)
    {
        member = std::move (widget);
        if (visible)
            parent.addAndMakeVisible (*member);
        else
            parent.addChildComponent (*member);
        return *member;
    }

    LabelColoredUnderlay& label (std::unique_ptr<LabelColoredUnderlay>& member, const juce::String& text,
                                 const juce::String& tooltip);
    kxKnob2& valueKnob (std::unique_ptr<kxKnob2>& member, const juce::String& name, const juce::ValueTree& tree,
                        const juce::Identifier& property, const ParameterRange& range, const juce::String& tooltip,
                        juce::UndoManager* um);
    IconButtonVT& iconToggle (std::unique_ptr<IconButtonVT>& member, const juce::ValueTree& tree,
                              const juce::Identifier& property, const juce::Drawable& icon, const juce::String& tooltip,
                              const juce::String& title);
    IconButtonVT& powerToggle (std::unique_ptr<IconButtonVT>& member, const juce::ValueTree& tree,
                               const juce::Identifier& property, const juce::String& tooltip, const juce::String& title);
    ComboBoxVT& combo (std::unique_ptr<ComboBoxVT>& member, const juce::ValueTree& tree, const juce::Identifier& property,
                       const ParameterRange& range, const juce::String& tooltip, const juce::String& title);
    juce::TextButton& radioTextButton (std::unique_ptr<juce::TextButton>& member, const juce::String& text,
                                       bool clickingToggles, const juce::String& tooltip);
    /** A heading in the main text colour (the normal font when asked). */
    juce::Label& heading (std::unique_ptr<juce::Label>& member, const juce::String& text, bool normalFont, bool visible);
};
} // namespace kesh
