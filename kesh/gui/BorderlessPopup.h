#pragma once

// Borderless popups and the popup value editor. A double-clicked value control opens a small
// editor over the plug-in editor: a caption and the value text, ready to be overtyped. It lives
// in a modal popup without a window frame, a child component of the plug-in editor, which closes
// when the user confirms (Return, or a click elsewhere while typing), cancels (Escape), clicks
// outside it, or brings a window of another process to the front (checked every 200 ms). The
// confirmed text goes back to the control's value label or label listener, which parses it; this
// file never parses a value.
//
// Lifetimes: JUCE's modal component manager owns the popup's callback object, which owns the
// popup and its content; everything is deleted after the modal state has finished. The listener
// told of the closing is held through a weak reference, the target label and the label listener
// through component safe pointers, so a control destroyed while its popup is open (for example
// because the plug-in editor closes) is never called.
//
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kesh
{
class BorderlessPopup;

/** Told when a borderless popup has closed. */
class BorderlessPopupListener
{
public:
    virtual ~BorderlessPopupListener() = default;
    virtual void borderlessPopupClosed (BorderlessPopup* popup) = 0;

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE (BorderlessPopupListener)
};

/** A frameless, modal container for one content component, centred on a target rectangle and
    kept inside its parent. Draws nothing itself. */
class BorderlessPopup : public juce::Component
{
public:
    static constexpr int dismissCommandId = 0x4F83EF4B;

    /** Shows the content as the popup's only child and the popup as a child of the parent,
        placed on the target area inside the parent's local bounds. */
    BorderlessPopup (juce::Component& content, juce::Rectangle<int> targetArea, juce::Component& parent);

    /** Centres the content's size on the target, constrained to the available area. */
    void updatePlacement (juce::Rectangle<int> target, juce::Rectangle<int> available);

    /** Leaves the modal state (result 0) and hides; later requests find it no longer modal. */
    void dismiss();

    bool hitTest (int x, int y) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void moved() override;
    void resized() override;
    void childBoundsChanged (juce::Component* child) override;
    void handleCommandMessage (int commandId) override;
    void inputAttemptWhenModal() override;

private:
    juce::Component* content;
    juce::Rectangle<int> targetArea;
    juce::Rectangle<int> availableArea;
};

/** The modal callback: owns a popup and its content, checks every 200 ms whether a window of
    another process is in front (then closes the popup), and tells the listener when the popup
    has closed. Created with new; JUCE's modal component manager owns and deletes it. */
class BorderlessPopupCallback : public juce::ModalComponentManager::Callback, private juce::Timer
{
public:
    /** The query of the 200 ms check; tests put a stand-in here (null restores the platform's). */
    using InFrontQuery = bool (*)();
    static void setInFrontQuery (InFrontQuery query) noexcept;

    BorderlessPopupCallback (std::unique_ptr<juce::Component> content, juce::Rectangle<int> targetArea,
                             juce::Component& parent, BorderlessPopupListener* listener);
    ~BorderlessPopupCallback() override;

    void modalStateFinished (int returnValue) override;
    BorderlessPopup& getPopup() noexcept { return popup; }

private:
    void timerCallback() override;

    std::unique_ptr<juce::Component> content;
    BorderlessPopup popup;
    juce::WeakReference<BorderlessPopupListener> listener;
};

class PopupValueEditor;

/** The value line of the popup value editor: closes its popup whenever its edit field closes. */
class LabelPVE : public juce::Label
{
public:
    using juce::Label::Label;

protected:
    void editorAboutToBeHidden (juce::TextEditor* editor) override;
    void textEditorReturnKeyPressed (juce::TextEditor& editor) override;
};

/** A caption line and an editable value line in a rounded frame. */
class PopupValueEditor : public juce::Component,
                         public BorderlessPopupListener,
                         public juce::TextEditor::Listener,
                         public juce::Label::Listener
{
public:
    PopupValueEditor();
    ~PopupValueEditor() override;

    void setColours (juce::Colour fill, juce::Colour text);
    void paint (juce::Graphics& g) override;
    void resized() override;
    /** Hands the value text back: to the target label (with notification) when there is one,
        else to the label listener. Only for the value label, and only while they exist. */
    void labelTextChanged (juce::Label* label) override;
    void borderlessPopupClosed (BorderlessPopup*) override {}

    /** The target label (null when none was given or it is gone). */
    void setTargetLabel (juce::Label* label) { targetLabel = label; hasTargetLabel = label != nullptr; }
    /** The label listener; used only while the owner exists (the listener itself when it is a
        component and no owner is given; a listener that is no component and has no owner is
        used as long as the popup lives). */
    void setLabelListener (juce::Label::Listener* l, juce::Component* owner);

    juce::Label& getCaptionLabel() noexcept { return *captionLabel; }
    LabelPVE& getValueLabel() noexcept { return *valueLabel; }
    juce::Colour getFillColour() const noexcept { return fillColour; }
    juce::Colour getTextColour() const noexcept { return textColour; }

    /** Width of the editor for a caption of the given width: max(80, ceil(w) + 16). */
    static int widthForCaption (float captionWidth) noexcept;

private:
    juce::Label::Listener* getLabelListener() const;

    juce::Label::Listener* labelListener = nullptr;
    bool listenerHasOwner = false;
    juce::Component::SafePointer<juce::Component> listenerOwner;
    juce::Component::SafePointer<juce::Label> targetLabel;
    bool hasTargetLabel = false;
    juce::Colour fillColour { 0xffffffff };
    juce::Colour textColour { 0xff000000 };
    std::unique_ptr<juce::Label> captionLabel;
    std::unique_ptr<LabelPVE> valueLabel;
    juce::Path outline;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PopupValueEditor)
};

/** Opens the value editor centred on the target area (parent coordinates) as a child of the
    parent (the control's plug-in editor). The confirmed text goes to the target label when one is
    given, else to the label listener; `listenerOwner` names the component whose lifetime bounds the
    listener's (by default the listener itself when it is a component). The result is owned by the
    popup and lives until the popup has closed. */
PopupValueEditor* showPopupValueEditor (const juce::String& caption, const juce::String& valueText,
                                        juce::Rectangle<int> targetArea, juce::Component* parent,
                                        juce::Label::Listener* labelListener, juce::Label* targetLabel,
                                        juce::Component* listenerOwner = nullptr);
} // namespace kesh
