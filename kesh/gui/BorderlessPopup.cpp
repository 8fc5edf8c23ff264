/*
 * Runs a modal popup from opening to deletion and carries its edited text back to the control.
 * showPopupValueEditor fills and sizes an editor, then hands it to a BorderlessPopupCallback,
 * which shows the popup, enters the modal state and starts polling. Closing leads to dismiss,
 * directly or through a posted command; JUCE then calls modalStateFinished and deletes the
 * callback with the popup and editor. Confirmed text passes through
 * PopupValueEditor::labelTextChanged to the target label or the listener.
 */
#include "kesh/gui/BorderlessPopup.h"

#include "kesh/gui/ColorScheme.h"
#include "kesh/gui/LookNFeel.h"
#include "kesh/gui/PluginComponent.h"
#include "platform/kesh_platform.h"

#include <cmath>

namespace kesh
{
//==================================================================================================
BorderlessPopup::BorderlessPopup (juce::Component& c, juce::Rectangle<int> target, juce::Component& parent)
    : content (&c)
{
    // addChildComponent leaves visibility alone, so the content is made visible by hand while the
    // popup stays hidden until it has been placed.
    content->setVisible (true);
    addChildComponent (content);
    parent.addChildComponent (this);
    updatePlacement (target, { 0, 0, parent.getWidth(), parent.getHeight() });
    setVisible (true);
}

void BorderlessPopup::updatePlacement (juce::Rectangle<int> target, juce::Rectangle<int> available)
{
    targetArea = target;
    availableArea = available;
    const int w = content->getWidth(), h = content->getHeight();
    int x = target.getX() + target.getWidth() / 2 - w / 2;
    int y = target.getY() + target.getHeight() / 2 - h / 2;
    // The inner jmax keeps the upper limit from falling below the lower one when the content is
    // larger than the area; the popup then sits at the area's top left, cut to its size. Example:
    // a target at x 280, 40 wide, with content 120 wide gives 280 + 20 - 60 = 240; in an area 300
    // wide starting at 0 this is limited to 180.
    x = juce::jlimit (available.getX(), available.getX() + juce::jmax (0, available.getWidth() - w), x);
    y = juce::jlimit (available.getY(), available.getY() + juce::jmax (0, available.getHeight() - h), y);
    setBounds (x, y, juce::jmin (w, available.getWidth()), juce::jmin (h, available.getHeight()));
}

void BorderlessPopup::dismiss()
{
    // JUCE finishes the modal state asynchronously, so the popup still exists after this call and
    // is hidden at once instead of lingering until its deletion.
    exitModalState (0);
    setVisible (false);
}

// The whole rectangle counts as inside, including the corners outside the editor's rounded frame,
// so a click there does not close the popup.
bool BorderlessPopup::hitTest (int x, int y)
{
    return x >= 0 && y >= 0 && x < getWidth() && y < getHeight();
}

bool BorderlessPopup::keyPressed (const juce::KeyPress& key)
{
    // Reached when the focused child leaves the key unhandled; it takes the same way out as a
    // click outside.
    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        inputAttemptWhenModal();
        return true;
    }
    return false;
}

void BorderlessPopup::moved() { repaint(); }

void BorderlessPopup::resized()
{
    content->setTopLeftPosition (0, 0);
    repaint();
}

void BorderlessPopup::childBoundsChanged (juce::Component* child)
{
    // The popup follows content that resizes itself, using the last target and area. This ends by
    // itself: JUCE calls resized and moved only when bounds really change.
    if (child == content)
        updatePlacement (targetArea, availableArea);
}

void BorderlessPopup::handleCommandMessage (int commandId)
{
    if (commandId == dismissCommandId)
        dismiss();
}

void BorderlessPopup::inputAttemptWhenModal()
{
    // Replaces JUCE's default reaction, an alert sound, with closing.
    dismiss();
}

//==================================================================================================
namespace
{
// Shared by all popups; null selects the platform query.
BorderlessPopupCallback::InFrontQuery inFrontQuery = nullptr;
}

void BorderlessPopupCallback::setInFrontQuery (InFrontQuery query) noexcept
{
    inFrontQuery = query;
}

// Member order matters: popup refers to the content, so content is declared first and, in reverse
// order, destroyed last.
BorderlessPopupCallback::BorderlessPopupCallback (std::unique_ptr<juce::Component> c, juce::Rectangle<int> targetArea,
                                                  juce::Component& parent, BorderlessPopupListener* l)
    : content (std::move (c)), popup (*content, targetArea, parent), listener (l)
{
    // The last argument is false because the popup is a member of this callback; JUCE must delete
    // the callback alone, never the popup separately.
    popup.enterModalState (true, this, false);
    startTimer (200);
}

BorderlessPopupCallback::~BorderlessPopupCallback()
{
    stopTimer();
}

void BorderlessPopupCallback::modalStateFinished (int)
{
    stopTimer();
    // The popup is still alive during this call and is destroyed with the callback soon after, so
    // a listener must not keep the pointer.
    if (auto* l = listener.get())
        l->borderlessPopupClosed (&popup);
}

void BorderlessPopupCallback::timerCallback()
{
    const bool otherInFront = inFrontQuery != nullptr ? inFrontQuery() : platform::isWindowOfAnotherProcessInFront();
    // Posted, not called directly. Further ticks may post again before the modal state finishes;
    // JUCE drops a command whose component has gone.
    if (otherInFront)
        popup.postCommandMessage (BorderlessPopup::dismissCommandId);
}

//==================================================================================================
namespace
{
// Posting lets the label finish hiding its text editor before the popup closes. Outside a popup
// value editor nothing happens.
void closeEnclosingPopup (juce::Component& label)
{
    if (auto* editor = label.findParentComponentOfClass<PopupValueEditor>())
        if (auto* popup = editor->findParentComponentOfClass<BorderlessPopup>())
            popup->postCommandMessage (BorderlessPopup::dismissCommandId);
}
} // namespace

void LabelPVE::editorAboutToBeHidden (juce::TextEditor* editor)
{
    juce::Label::editorAboutToBeHidden (editor);
    closeEnclosingPopup (*this);
}

void LabelPVE::textEditorReturnKeyPressed (juce::TextEditor& editor)
{
    // The owner's handler runs client code synchronously, which may destroy this label; the safe
    // pointer shows whether the base call is still possible.
    juce::Component::SafePointer<juce::Label> self (this);
    if (auto* owner = findParentComponentOfClass<PopupValueEditor>())
        owner->labelTextChanged (this);
    if (self != nullptr)
        juce::Label::textEditorReturnKeyPressed (editor);
}

//==================================================================================================
PopupValueEditor::PopupValueEditor()
    : captionLabel (std::make_unique<juce::Label>()), valueLabel (std::make_unique<LabelPVE>())
{
    // A braced list needs one common element type, hence the cast of the LabelPVE pointer.
    for (juce::Label* label : { captionLabel.get(), static_cast<juce::Label*> (valueLabel.get()) })
    {
        label->setFont (getLargeFont());
        label->setJustificationType (juce::Justification::centredLeft);
        addAndMakeVisible (label);
    }
    captionLabel->setEditable (false, false);
    // The final false means that losing focus keeps the typed text, so a click elsewhere confirms
    // it.
    valueLabel->setEditable (true, true, false);
    valueLabel->addListener (this);
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    setSize (120, 40);
}

PopupValueEditor::~PopupValueEditor()
{
    valueLabel->removeListener (this);
}

int PopupValueEditor::widthForCaption (float captionWidth) noexcept
{
    const float w = std::ceil (captionWidth) + 16.0f;
    // Written so that a NaN width fails the comparison and gives 80; the cap keeps the cast within
    // int range. Example: 70.5 gives 71 + 16 = 87, while 63.2 gives exactly 80.
    return w > 80.0f ? (int) juce::jmin (w, 1.0e6f) : 80;
}

void PopupValueEditor::setColours (juce::Colour fill, juce::Colour text)
{
    fillColour = fill;
    textColour = text;
    captionLabel->setColour (juce::Label::textColourId, text);
    valueLabel->setColour (juce::Label::textColourId, text);
    valueLabel->setColour (juce::Label::textWhenEditingColourId, text);
    valueLabel->setColour (juce::TextEditor::highlightedTextColourId, text);
    valueLabel->setColour (juce::CaretComponent::caretColourId, text);
    // A transparent field lets the fill drawn by paint show through while typing.
    valueLabel->setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    repaint();
}

void PopupValueEditor::setLabelListener (juce::Label::Listener* l, juce::Component* owner)
{
    labelListener = l;
    if (owner == nullptr)
        owner = dynamic_cast<juce::Component*> (l);
    // A safe pointer reads null both when no owner was given and when the owner has died. This
    // flag separates the two: getLabelListener withholds the listener only in the second case.
    listenerHasOwner = owner != nullptr;
    listenerOwner = owner;
}

juce::Label::Listener* PopupValueEditor::getLabelListener() const
{
    if (listenerHasOwner && listenerOwner == nullptr)
        return nullptr;
    return labelListener;
}

void PopupValueEditor::paint (juce::Graphics& g)
{
    g.setColour (fillColour);
    g.fillPath (outline);
    g.setColour (textColour.withAlpha ((juce::uint8) 153));
    g.strokePath (outline, juce::PathStrokeType (0.8f));
}

void PopupValueEditor::resized()
{
    captionLabel->setBounds (0, 4, getWidth(), 15);
    valueLabel->setBounds (4, getHeight() - 19, getWidth() - 8, 15);
    outline.clear();
    // The one-pixel inset keeps the 0.8-wide stroke, which reaches 0.4 beyond the path, inside the
    // component.
    outline.addRoundedRectangle (1.0f, 1.0f, (float) getWidth() - 2.0f, (float) getHeight() - 2.0f, 4.0f);
}

void PopupValueEditor::labelTextChanged (juce::Label* label)
{
    if (label != valueLabel.get())
        return;
    // Tests the flag, not the pointer: if the target label has been destroyed the text is dropped
    // and does not fall through to the listener.
    if (hasTargetLabel)
    {
        if (auto* target = targetLabel.getComponent())
            target->setText (valueLabel->getText(), juce::sendNotificationSync);
    }
    else if (auto* l = getLabelListener())
        l->labelTextChanged (valueLabel.get());
}

//==================================================================================================
PopupValueEditor* showPopupValueEditor (const juce::String& caption, const juce::String& valueText,
                                        juce::Rectangle<int> targetArea, juce::Component* parent,
                                        juce::Label::Listener* labelListener, juce::Label* targetLabel,
                                        juce::Component* listenerOwner)
{
    if (parent == nullptr)
        return nullptr;
    namespace c = ColorSchemeIds;
    auto editor = std::make_unique<PopupValueEditor>();
    auto* e = editor.get();
    e->setTargetLabel (targetLabel);
    e->getCaptionLabel().setText (caption, juce::dontSendNotification);
    e->getValueLabel().setText (valueText, juce::dontSendNotification);

    const auto selection = getComponentColour (parent, c::selectionmain.toString());
    e->getValueLabel().setColour (juce::TextEditor::highlightColourId, selection);
    e->getValueLabel().setColour (juce::TextEditor::focusedOutlineColourId, selection);

    const float captionWidth = juce::GlyphArrangement::getStringWidth (e->getCaptionLabel().getFont(), caption);
    // The size must be final before the popup is created, since placement centres the content by
    // its current size.
    e->setSize (PopupValueEditor::widthForCaption (captionWidth), 40);
    e->setColours (getComponentColour (parent, c::popupbackground.toString()),
                   getComponentColour (parent, c::popuptext.toString()));

    // No pointer is kept because JUCE owns the callback from here on. Moving the unique_ptr leaves
    // the editor at the same address, so e stays valid.
    new BorderlessPopupCallback (std::move (editor), targetArea, *parent, e);
    e->setLabelListener (labelListener, listenerOwner);
    // Comes last: the label copies its colours into the text editor it creates, and that editor
    // can take keyboard focus only once it is on screen.
    e->getValueLabel().showEditor();
    return e;
}
} // namespace kesh
