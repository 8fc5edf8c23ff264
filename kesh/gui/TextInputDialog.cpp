/*
 * Asks the user for one line of text in a small panel laid over the plug-in editor, and reports
 * the answer through a callback instead of blocking. The opening function creates the panel and
 * returns at once. Return, Escape and the buttons all lead to one finishing step, which detaches
 * the panel, calls back with 0 and the text or 1 and an empty text, then deletes it. The callback
 * is moved out before it is called and a flag marks the panel as answered, so one panel answers
 * once, even when its host is destroyed first.
 */
#include "kesh/gui/TextInputDialog.h"

#include "kesh/gui/Icons.h"
#include "kesh/gui/LookNFeel.h"
#include "kesh/gui/PluginComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace kesh
{
namespace
{
/** Where the dialog is laid: the nearest plug-in editor from the parent up (so it is drawn at
    the editor's scale inside a scaling wrapper), else the parent's top-level component. */
juce::Component* dialogHost (juce::Component& c)
{
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
        if (dynamic_cast<juce::AudioProcessorEditor*> (p) != nullptr)
            return p;
    return c.getTopLevelComponent();
}
} // namespace

// Without a parent, or while the same host still has an unanswered dialog, the callback gets 1 and
// an empty text before this returns false. On true, the answer comes later.
bool showTextInputDialog (const std::string& title, const std::string& prompt, const std::string& initialText,
                          juce::Component* parent, TextInputCallback callback)
{
    auto* host = parent != nullptr ? dialogHost (*parent) : nullptr;
    if (host == nullptr || TextInputDialog::findOpenDialog (*host) != nullptr)
    {
        if (callback)
            callback (1, {});
        return false;
    }
    // The dialog belongs to itself: it deletes itself once answered, or with its host.
    auto* dialog = new TextInputDialog (juce::String::fromUTF8 (title.c_str()), juce::String::fromUTF8 (prompt.c_str()),
                                        juce::String::fromUTF8 (initialText.c_str()), *host, std::move (callback));
    // The dialog must be on its host before its field can take the keyboard focus. Selecting the
    // initial text lets the first key typed replace it.
    host->addAndMakeVisible (dialog);
    dialog->setCentrePosition (host->getLocalBounds().getCentre());
    dialog->toFront (true);
    dialog->editor.grabKeyboardFocus();
    dialog->editor.selectAll();
    return true;
}

//==================================================================================================
TextInputDialog::TextInputDialog (const juce::String& title, const juce::String& prompt, const juce::String& initialText,
                                  juce::Component& host, TextInputCallback cb)
    : hostComponent (&host), callback (std::move (cb))
{
    setName ("text input dialog");
    auto colour = [&host] (const char* id) { return getComponentColour (&host, id); };
    const auto text = colour ("popuptext"), background = colour ("popupbackground");

    titleLabel.setText (title, juce::dontSendNotification);
    titleLabel.setFont (juce::Font (juce::FontOptions (14.0f, juce::Font::bold)));
    promptLabel.setText (prompt, juce::dontSendNotification);
    promptLabel.setFont (getNormalFont());
    promptLabel.setJustificationType (juce::Justification::topLeft);
    // A scale of 1 keeps a long prompt from being squeezed horizontally to fit.
    promptLabel.setMinimumHorizontalScale (1.0f);
    for (auto* l : { &titleLabel, &promptLabel })
    {
        l->setColour (juce::Label::textColourId, text);
        l->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (l);
    }

    editor.setMultiLine (false);
    // The field counts whole characters, while limitText counts UTF-16 units, so a text accepted
    // here can still be shortened on confirming.
    editor.setInputRestrictions (maxTextUnits);
    editor.setFont (getNormalFont());
    editor.setColour (juce::TextEditor::backgroundColourId, background.contrasting (0.06f));
    editor.setColour (juce::TextEditor::textColourId, text);
    editor.setColour (juce::TextEditor::highlightedTextColourId, text);
    editor.setColour (juce::TextEditor::highlightColourId, colour ("selectionmain").withAlpha (0.5f));
    editor.setColour (juce::TextEditor::outlineColourId, text.withAlpha (0.4f));
    editor.setColour (juce::TextEditor::focusedOutlineColourId, colour ("selectionmain"));
    editor.setColour (juce::CaretComponent::caretColourId, text);
    // A text that does not fit the field's limit is not shown, rather than cut.
    if (initialText.toUTF16().sizeInBytes() / 2 - 1 <= (size_t) maxTextUnits)
        editor.setText (initialText, false);
    editor.onReturnKey = [this] { confirm(); };
    editor.onEscapeKey = [this] { cancel(); };
    addAndMakeVisible (editor);

    for (auto* b : { &okButton, &cancelButton })
    {
        b->setColour (juce::TextButton::buttonColourId, text.withAlpha (0.08f));
        b->setColour (juce::TextButton::textColourOffId, colour ("textmain"));
        b->setColour (juce::TextButton::textColourOnId, colour ("textmain"));
        addAndMakeVisible (b);
    }
    okButton.onClick = [this] { confirm(); };
    cancelButton.onClick = [this] { cancel(); };

    auto cross = makeCloseIcon (text);
    closeButton.setImages (cross.get());
    closeButton.setTooltip ("Close without changes.");
    closeButton.onClick = [this] { cancel(); };
    addAndMakeVisible (closeButton);

    setWantsKeyboardFocus (true);
    // The host's deletion must reach componentBeingDeleted; the destructor unregisters again if
    // the host outlives the dialog.
    host.addComponentListener (this);
    setSize (340, 136);
}

// A dialog destroyed unanswered counts as cancelled. After finish has run, answered is set and
// nothing is called a second time.
TextInputDialog::~TextInputDialog()
{
    if (auto* h = hostComponent.getComponent())
        h->removeComponentListener (this);
    if (! answered && callback)
    {
        answered = true;
        auto cb = std::move (callback);
        cb (1, {});
    }
}

TextInputDialog* TextInputDialog::findOpenDialog (juce::Component& host)
{
    // The host is resolved again, so any component inside the same editor finds the same dialog.
    // The answered test matters during the destructor's callback, when the dialog may still be a
    // child of the host but must not block a new one.
    for (auto* c : dialogHost (host)->getChildren())
        if (auto* d = dynamic_cast<TextInputDialog*> (c); d != nullptr && ! d->answered)
            return d;
    return nullptr;
}

// Cuts the text to maxTextUnits UTF-16 units without splitting a character. With one unit left, a
// character at 0x10000 or above needs two, so the loop stops before it and drops everything from
// there on.
juce::String TextInputDialog::limitText (const juce::String& text)
{
    int units = 0;
    auto p = text.getCharPointer();
    const auto start = p;
    while (! p.isEmpty())
    {
        const int n = *p >= 0x10000 ? 2 : 1;
        if (units + n > maxTextUnits)
            break;
        units += n;
        ++p;
    }
    return juce::String (start, p);
}

void TextInputDialog::confirm() { finish (0, limitText (editor.getText())); }
void TextInputDialog::cancel() { finish (1, {}); }

// The dialog is deleted by the time this returns, so callers must not touch its members
// afterwards. The callback may itself destroy the host, which deletes the dialog through
// componentBeingDeleted; self is then null and the final delete does nothing.
void TextInputDialog::finish (int result, const juce::String& text)
{
    if (answered)
        return;
    answered = true;
    auto cb = std::move (callback);
    // Gone before the callback runs, so that the callback may open the next dialog.
    juce::Component::SafePointer<TextInputDialog> self (this);
    setVisible (false);
    if (auto* p = getParentComponent())
        p->removeChildComponent (this);
    if (cb)
        cb (result, text.toStdString());
    delete self.getComponent();
}

void TextInputDialog::componentBeingDeleted (juce::Component& c)
{
    c.removeComponentListener (this);
    // Cleared so that the destructor does not unregister from the host again. The delete comes
    // last because no member may be used after it.
    hostComponent = nullptr;
    delete this;
}

// Handles the keys that the focused child leaves unused; the text field has its own Return and
// Escape handlers. Only constants are returned after confirm or cancel, since the dialog is gone
// by then.
bool TextInputDialog::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::returnKey)
    {
        confirm();
        return true;
    }
    if (key == juce::KeyPress::escapeKey)
    {
        cancel();
        return true;
    }
    return false;
}

void TextInputDialog::paint (juce::Graphics& g)
{
    // The half-pixel inset centres the one-pixel outline on whole pixels, inside the bounds.
    const auto area = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (getComponentColour (this, "popupbackground").withAlpha (1.0f));
    g.fillRoundedRectangle (area, 5.0f);
    g.setColour (getComponentColour (this, "popuptext").withAlpha (0.35f));
    g.drawRoundedRectangle (area, 5.0f, 1.0f);
    // The line lies directly under the title label, which starts at 2 and is 24 high.
    g.drawHorizontalLine (26, 6.0f, (float) getWidth() - 6.0f);
}

// Fixed rows for the 340 by 136 size set in the constructor. At that width OK spans 162 to 242 and
// Cancel 250 to 330, ending level with the text field's right edge.
void TextInputDialog::resized()
{
    const int w = getWidth();
    titleLabel.setBounds (8, 2, w - 40, 24);
    closeButton.setBounds (w - 26, 4, 20, 20);
    promptLabel.setBounds (8, 30, w - 16, 36);
    editor.setBounds (10, 68, w - 20, 24);
    okButton.setBounds (w - 178, 102, 80, 24);
    cancelButton.setBounds (w - 90, 102, 80, 24);
}
} // namespace kesh
