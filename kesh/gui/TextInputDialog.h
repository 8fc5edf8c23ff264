#pragma once

// A small dialog that asks for one line of text: a title row with a close box, a prompt, an edit
// field, "OK" and "Cancel". It is a JUCE component laid over the plug-in editor that asks
// (centred in it, so drawn at the editor's scale), not a window of its own, and it is asynchronous: the call returns at
// once and no modal loop runs inside the plug-in. Return confirms, Escape, "Cancel" and the close
// box cancel.
//
// The answer goes to the callback exactly once: result 0 with the text (UTF-8, possibly empty,
// at most maxTextUnits UTF-16 units) when confirmed; result 1 with an empty text when cancelled,
// refused, or when the editor goes away before the user answered. An initial text of more
// than maxTextUnits units is not shown (the field starts empty).
//
// One dialog at a time per editor: a request while one is open is refused (result 1 at once)
// and the open one keeps its text.
//
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>

namespace kesh
{
using TextInputCallback = std::function<void (int result, std::string text)>;

/** Opens the dialog over the parent's plug-in editor (else its top-level component); false (after calling the callback
    with result 1) when there is no parent or a dialog is open there already. */
bool showTextInputDialog (const std::string& title, const std::string& prompt, const std::string& initialText,
                          juce::Component* parent, TextInputCallback callback);

class TextInputDialog : public juce::Component, private juce::ComponentListener
{
public:
    static constexpr int maxTextUnits = 510;

    TextInputDialog (const juce::String& title, const juce::String& prompt, const juce::String& initialText,
                     juce::Component& host, TextInputCallback callback);
    ~TextInputDialog() override;

    /** The open dialog over the host's plug-in editor, or null. */
    static TextInputDialog* findOpenDialog (juce::Component& host);
    /** The text cut to at most maxTextUnits UTF-16 units (a surrogate pair is never split). */
    static juce::String limitText (const juce::String& text);

    void confirm();
    void cancel();

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;

    juce::Label titleLabel, promptLabel;
    juce::TextEditor editor { "text" };
    juce::TextButton okButton { "OK" }, cancelButton { "Cancel" };
    juce::DrawableButton closeButton { "close", juce::DrawableButton::ImageFitted };

private:
    void finish (int result, const juce::String& text);
    void componentBeingDeleted (juce::Component& c) override;

    juce::Component::SafePointer<juce::Component> hostComponent;
    TextInputCallback callback;
    bool answered = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextInputDialog)
};
} // namespace kesh
