/*
 * Builds the editor's widgets in one style: each maker creates a widget, hands it to a member of
 * the caller, applies tooltip and colours and returns a reference. Most go through add, which
 * stores and parents the widget before it is configured, and end in describe for the accessibility
 * texts. Bound widgets are attached to a property of the given tree. Calling a maker again with
 * the same member destroys the earlier widget, so references to it become invalid.
 */
#include "lumiro/gui/ControlMakers.h"

#include "kesh/gui/Icons.h"
#include "kesh/gui/LookNFeel.h"
#include "kesh/gui/PluginEditor.h"

namespace kesh
{
// Removes pairs of asterisks only: "**wet** level" becomes "wet level", while a single asterisk
// stays.
juce::String plainText (const juce::String& tooltip) { return tooltip.replace ("**", ""); }

void describe (juce::Component& c, const juce::String& title, const juce::String& tooltip)
{
    c.setTitle (title);
    // Only the description is stripped; the tooltip set on the widget keeps its markers.
    c.setDescription (plainText (tooltip));
}

LabelColoredUnderlay& ControlMakers::label (std::unique_ptr<LabelColoredUnderlay>& member, const juce::String& text,
                                            const juce::String& tooltip)
{
    auto& l = add (member, std::make_unique<LabelColoredUnderlay> (text, text));
    l.underlayColour = juce::Colours::transparentBlack;
    l.setTooltip (tooltip);
    l.setFont (juce::Font (juce::FontOptions (13.0f)));
    l.setJustificationType (juce::Justification::centred);
    // Neither a single nor a double click opens a text editor on the label.
    l.setEditable (false, false);
    l.setColour (juce::Label::textColourId, editor.getColour ("textmain"));
    // The labels are narrow: a long name is squeezed rather than cut short.
    l.setBorderSize ({ 1, 1, 1, 1 });
    l.setMinimumHorizontalScale (0.5f);
    describe (l, text, tooltip);
    return l;
}

// The undo manager comes from the caller here, whereas iconToggle and combo take the editor's own.
kxKnob2& ControlMakers::valueKnob (std::unique_ptr<kxKnob2>& member, const juce::String& name, const juce::ValueTree& tree,
                                   const juce::Identifier& property, const ParameterRange& range, const juce::String& tooltip,
                                   juce::UndoManager* um)
{
    auto& k = add (member, std::make_unique<kxKnob2> (name));
    k.setTooltip (tooltip);
    // Dragging along either axis turns the knob, and with no text box the 80 by 20 size passed
    // below has no visible effect.
    k.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    k.setTextBoxStyle (juce::Slider::NoTextBox, false, 80, 20);
    k.attachWithParamRange (tree, property, &range, um); // resets to the range's default
    describe (k, name, tooltip);
    return k;
}

IconButtonVT& ControlMakers::iconToggle (std::unique_ptr<IconButtonVT>& member, const juce::ValueTree& tree,
                                         const juce::Identifier& property, const juce::Drawable& icon,
                                         const juce::String& tooltip, const juce::String& title)
{
    auto& b = add (member, std::make_unique<IconButtonVT>());
    b.setTooltip (tooltip);
    b.setImages (&icon);
    b.setColour (juce::TextButton::buttonColourId, editor.getColour ("backgroundtopmost"));
    b.setIconIndent (0.5f);
    // JUCE buttons are momentary by default; this makes a click flip the on/off state.
    b.setClickingTogglesState (true);
    b.attachToProperty (tree, property, editor.getUndoManager());
    describe (b, title, tooltip);
    return b;
}

// Only the icon differs from iconToggle, so a change to colours, indent or binding there reaches
// the power buttons too.
IconButtonVT& ControlMakers::powerToggle (std::unique_ptr<IconButtonVT>& member, const juce::ValueTree& tree,
                                          const juce::Identifier& property, const juce::String& tooltip, const juce::String& title)
{
    auto icon = makePowerIcon (editor.getColour ("buttoncontent"));
    return iconToggle (member, tree, property, *icon, tooltip, title);
}

ComboBoxVT& ControlMakers::combo (std::unique_ptr<ComboBoxVT>& member, const juce::ValueTree& tree,
                                  const juce::Identifier& property, const ParameterRange& range, const juce::String& tooltip,
                                  const juce::String& title)
{
    auto& c = add (member, std::make_unique<ComboBoxVT> (juce::String()));
    c.setTooltip (tooltip);
    c.attachWithParamRange (tree, property, &range, editor.getUndoManager());
    c.setColour (juce::ComboBox::backgroundColourId, editor.getColour ("backgroundtopmost"));
    // The ids belong to separate enums in four JUCE classes; the casts to int give the list one
    // element type. Text, arrow, editing text and caret thus share one colour.
    for (auto id : { (int) juce::ComboBox::textColourId, (int) juce::ComboBox::arrowColourId, (int) juce::Label::textColourId,
                     (int) juce::Label::textWhenEditingColourId, (int) juce::TextEditor::highlightedTextColourId,
                     (int) juce::CaretComponent::caretColourId })
        c.setColour (id, editor.getColour ("buttoncontent"));
    c.setColour (juce::PopupMenu::backgroundColourId, editor.getColour ("popupbackground"));
    describe (c, title, tooltip);
    return c;
}

// Sets no radio group, so exclusivity is up to the caller. With clickingToggles false the button
// stays momentary, as the tail reset button on the dynamics page needs.
juce::TextButton& ControlMakers::radioTextButton (std::unique_ptr<juce::TextButton>& member, const juce::String& text,
                                                  bool clickingToggles, const juce::String& tooltip)
{
    auto& b = add (member, std::make_unique<juce::TextButton> (text));
    b.setButtonText (text);
    b.setTooltip (tooltip);
    b.setClickingTogglesState (clickingToggles);
    b.setColour (juce::TextButton::buttonColourId, editor.getColour ("backgroundtopmost"));
    b.setColour (juce::TextButton::buttonOnColourId, editor.getColour ("selectionmain"));
    b.setColour (juce::TextButton::textColourOffId, editor.getColour ("buttoncontent"));
    // The text colour is the same in both states, so only the background shows which button is on.
    b.setColour (juce::TextButton::textColourOnId, editor.getColour ("buttoncontent"));
    describe (b, text, tooltip);
    return b;
}

// Does its own storing and parenting instead of using add, and sets a title but no tooltip or
// description. With visible false the label is a hidden child until someone shows it.
juce::Label& ControlMakers::heading (std::unique_ptr<juce::Label>& member, const juce::String& text, bool normalFont, bool visible)
{
    member = std::make_unique<juce::Label> (juce::String());
    member->setText (text, juce::dontSendNotification);
    member->setColour (juce::Label::textColourId, editor.getColour ("textmain"));
    if (normalFont)
        member->setFont (getNormalFont());
    // Text that needs 100 pixels may be squeezed into 50 before it is shortened.
    member->setMinimumHorizontalScale (0.5f);
    member->setTitle (text);
    if (visible)
        parent.addAndMakeVisible (*member);
    else
        parent.addChildComponent (*member);
    return *member;
}
} // namespace kesh
