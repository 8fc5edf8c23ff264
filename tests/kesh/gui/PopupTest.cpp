// Borderless popups and the popup value editor under a real X display: size and placement,
// handing text back on Return, Escape and outside clicks (to a target label and to a label
// listener), closing when a window of another process comes to the front (the platform query
// itself and a stand-in), and closing the plug-in editor with a popup open.
#include "kesh/gui/BorderlessPopup.h"
#include "kesh/gui/LookNFeel.h"

#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
using guitest::EditorWindow;

/** A control that receives confirmed text as a label listener. */
struct ValueControl : juce::Component, juce::Label::Listener
{
    void labelTextChanged (juce::Label* label) override { texts.add (label->getText()); }
    juce::StringArray texts;
};

/** Records what the target label's own listeners (the control) receive. */
struct TargetWatch : juce::Label::Listener
{
    void labelTextChanged (juce::Label* label) override { texts.add (label->getText()); }
    juce::StringArray texts;
};

int openPopups (juce::Component& parent)
{
    int n = 0;
    for (auto* child : parent.getChildren())
        n += dynamic_cast<kesh::BorderlessPopup*> (child) != nullptr && child->isVisible();
    return n;
}

bool popupGone (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
        if (dynamic_cast<kesh::BorderlessPopup*> (child) != nullptr)
            return false;
    return true;
}

struct InFrontStandIn
{
    static inline bool answer = false;
    InFrontStandIn() { kesh::BorderlessPopupCallback::setInFrontQuery ([] { return answer; }); answer = false; }
    ~InFrontStandIn() { kesh::BorderlessPopupCallback::setInFrontQuery (nullptr); answer = false; }
};

enum class Target { label, listener };

struct Opened
{
    kesh::PopupValueEditor* editor;
    juce::TextEditor* field;
};

Opened open (guitest::TestEditor& e, Target target, ValueControl& control)
{
    auto* pve = kesh::showPopupValueEditor ("Reverb time", e.valueLabel.getText(), e.valueLabel.getBounds(), &e,
                                            target == Target::listener ? &control : nullptr,
                                            target == Target::label ? &e.valueLabel : nullptr);
    return { pve, pve != nullptr ? pve->getValueLabel().getCurrentTextEditor() : nullptr };
}
} // namespace

TEST (Popup, SizeAndPlacement)
{
    EXPECT_EQ (kesh::PopupValueEditor::widthForCaption (10.0f), 80);
    EXPECT_EQ (kesh::PopupValueEditor::widthForCaption (100.2f), 117);
    EXPECT_EQ (kesh::PopupValueEditor::widthForCaption (0.0f), 80);

    juce::Component parent;
    parent.setSize (300, 200);
    struct Case { juce::Rectangle<int> target; int w, h; juce::Rectangle<int> expected; };
    const Case cases[] = {
        { { 100, 80, 40, 20 }, 120, 40, { 60, 70, 120, 40 } },   // centred
        { { 280, 190, 20, 10 }, 120, 40, { 180, 160, 120, 40 } }, // flush right and bottom
        { { -50, -50, 10, 10 }, 120, 40, { 0, 0, 120, 40 } },     // flush left and top
        { { 100, 80, 40, 20 }, 400, 250, { 0, 0, 300, 200 } },    // larger than the parent: cut
    };
    for (const auto& c : cases)
    {
        juce::Component content;
        content.setSize (c.w, c.h);
        auto popup = std::make_unique<kesh::BorderlessPopup> (content, c.target, parent);
        EXPECT_EQ (popup->getBounds(), c.expected);
        EXPECT_EQ (popup->getParentComponent(), &parent);
        EXPECT_TRUE (popup->hitTest (0, 0));
        EXPECT_FALSE (popup->hitTest (popup->getWidth(), 0));
        content.setSize (c.w / 2, c.h / 2); // a content that changes size is placed again
        EXPECT_EQ (popup->getWidth(), juce::jmin (c.w / 2, 300));
        popup.reset();
    }
}

TEST (Popup, OpensSizedAndColouredFromTheEditor)
{
    auto p = guitest::makeProcessor();
    EditorWindow e (*p, true);
    ValueControl control;
    auto opened = open (*e, Target::label, control);
    ASSERT_NE (opened.editor, nullptr);
    ASSERT_NE (opened.field, nullptr);
    EXPECT_EQ (opened.editor->getWidth(),
               kesh::PopupValueEditor::widthForCaption (juce::GlyphArrangement::getStringWidth (kesh::getLargeFont(), "Reverb time")));
    EXPECT_EQ (opened.editor->getHeight(), 40);
    EXPECT_EQ (opened.editor->getFillColour().getARGB(), 0xffffffffu);
    EXPECT_EQ (opened.editor->getTextColour().getARGB(), 0xff000000u);
    EXPECT_EQ (opened.editor->getValueLabel().findColour (juce::TextEditor::highlightColourId).getARGB(), 0xffffa52au);
    EXPECT_EQ (opened.field->getHighlightedRegion(), juce::Range<int> (0, 4));
    EXPECT_EQ (openPopups (*e), 1);
    EXPECT_EQ (kesh::showPopupValueEditor ("x", "y", {}, nullptr, nullptr, nullptr), nullptr);

    auto snapshot = e->createComponentSnapshot (e->getLocalBounds(), true, 2.0f);
    EXPECT_TRUE (guitest::writeScreenshot (snapshot, "popup-value-editor").existsAsFile());
    opened.field->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    ASSERT_TRUE (guitest::pumpUntil ([&] { return popupGone (*e); }));
}

// Return, Escape and a click elsewhere while typing, for a target label and for a listener.
TEST (Popup, HandsTextBackAsConfirmedOrCancelled)
{
    auto p = guitest::makeProcessor();
    EditorWindow e (*p, true);
    struct Case { Target target; const char* typed; const char* action; std::vector<const char*> target_, listener; };
    const Case cases[] = {
        { Target::label, "5", "return", { "5" }, {} },
        { Target::listener, "5", "return", {}, { "4.20", "5" } },
        { Target::label, nullptr, "return", {}, {} },
        { Target::listener, nullptr, "return", {}, { "4.20" } },
        { Target::label, "5", "escape", {}, {} },
        { Target::listener, "5", "escape", {}, {} },
        { Target::label, "6", "click", { "6" }, {} },
        { Target::listener, "6", "click", {}, { "4.20", "6" } },
    };
    for (const auto& c : cases)
    {
        const auto what = juce::String (c.target == Target::label ? "label " : "listener ") + c.action + " " + (c.typed ? c.typed : "-");
        e->valueLabel.setText ("4.20", juce::dontSendNotification);
        TargetWatch watch;
        e->valueLabel.addListener (&watch);
        ValueControl control;
        e->addAndMakeVisible (control);
        control.setBounds (0, 0, 1, 1);
        struct ClickWatch : juce::MouseListener
        {
            void mouseDown (const juce::MouseEvent&) override { ++downs; }
            int downs = 0;
        } clicks;
        e->slider.addMouseListener (&clicks, false);

        auto opened = open (*e, c.target, control);
        ASSERT_NE (opened.field, nullptr) << what;
        if (c.typed != nullptr)
            opened.field->setText (c.typed, false);
        if (juce::String (c.action) == "return")
            opened.field->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        else if (juce::String (c.action) == "escape")
            opened.field->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        else
            guitest::click (e->slider, { 20, 20 });
        EXPECT_TRUE (guitest::pumpUntil ([&] { return popupGone (*e); })) << what;

        juce::StringArray expectedTarget, expectedListener;
        for (auto* t : c.target_) expectedTarget.add (t);
        for (auto* t : c.listener) expectedListener.add (t);
        EXPECT_EQ (watch.texts, expectedTarget) << what;
        EXPECT_EQ (control.texts, expectedListener) << what;
        EXPECT_EQ (clicks.downs, 0) << what; // the click never reaches the other control
        if (c.target == Target::label && juce::String (c.action) == "escape")
            EXPECT_EQ (e->valueLabel.getText(), "4.20");

        e->slider.removeMouseListener (&clicks);
        e->valueLabel.removeListener (&watch);
        e->removeChildComponent (&control);
    }
}

TEST (Popup, EscapeAndOutsideClicksCloseItWithoutTheEditField)
{
    auto p = guitest::makeProcessor();
    EditorWindow e (*p, true);
    struct Closed : kesh::BorderlessPopupListener
    {
        void borderlessPopupClosed (kesh::BorderlessPopup* popup) override { ++calls; last = popup; }
        int calls = 0;
        kesh::BorderlessPopup* last = nullptr;
    };
    for (const bool escape : { true, false })
    {
        Closed closed;
        auto content = std::make_unique<juce::Component>();
        content->setSize (50, 20);
        auto* callback = new kesh::BorderlessPopupCallback (std::move (content), { 10, 10, 10, 10 }, *e, &closed);
        auto& popup = callback->getPopup();
        EXPECT_TRUE (popup.isCurrentlyModal());
        EXPECT_FALSE (popup.keyPressed (juce::KeyPress ('a')));
        if (escape)
            EXPECT_TRUE (popup.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
        else
            guitest::click (*e, { 300, 250 });
        ASSERT_TRUE (guitest::pumpUntil ([&] { return popupGone (*e); }));
        EXPECT_EQ (closed.calls, 1);
    }

    // A listener destroyed while its popup is open is not told.
    {
        auto closed = std::make_unique<Closed>();
        auto content = std::make_unique<juce::Component>();
        content->setSize (50, 20);
        auto* callback = new kesh::BorderlessPopupCallback (std::move (content), { 10, 10, 10, 10 }, *e, closed.get());
        callback->getPopup().postCommandMessage (kesh::BorderlessPopup::dismissCommandId + 1); // ignored
        guitest::pump (50);
        EXPECT_FALSE (popupGone (*e));
        closed.reset();
        callback->getPopup().postCommandMessage (kesh::BorderlessPopup::dismissCommandId);
        callback->getPopup().postCommandMessage (kesh::BorderlessPopup::dismissCommandId);
        ASSERT_TRUE (guitest::pumpUntil ([&] { return popupGone (*e); }));
    }
}

TEST (Popup, AnotherProcessInFrontClosesItWithin200Ms)
{
    InFrontStandIn standIn;
    auto p = guitest::makeProcessor();
    EditorWindow e (*p, true);
    auto content = std::make_unique<juce::Component>();
    content->setSize (50, 20);
    new kesh::BorderlessPopupCallback (std::move (content), { 10, 10, 10, 10 }, *e, nullptr);

    guitest::pump (500); // windows of this process in front: it stays
    EXPECT_FALSE (popupGone (*e));

    InFrontStandIn::answer = true;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (guitest::pumpUntil ([&] { return popupGone (*e); }, 1000));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 260.0);
}

// Closing the plug-in editor while a popup is open (edit field focused, text typed) ends the
// popup without any call to the control, whether it is a target label or a label listener.
TEST (Popup, ClosingThePluginEditorCallsNoControl)
{
    for (const auto target : { Target::label, Target::listener })
    {
        auto p = guitest::makeProcessor();
        EditorWindow e (*p, true);
        TargetWatch watch; // outlives the label: must not be called through a dead label
        e->valueLabel.addListener (&watch);
        auto control = std::make_unique<ValueControl>();
        auto* controlPtr = control.get();
        e->addAndMakeVisible (*control);

        auto opened = open (*e, target, *control);
        ASSERT_NE (opened.field, nullptr);
        opened.field->setText ("9", false);
        // The control goes with the editor, as a control of a real editor does.
        e->removeChildComponent (controlPtr);
        control.reset();
        e.close();
        // Until the modal manager deletes it, the value label may still take its text over (a
        // late click or focus change): it must reach neither the dead label nor the dead control.
        ASSERT_TRUE (opened.editor->getValueLabel().isBeingEdited());
        static_cast<juce::Component&> (opened.editor->getValueLabel()).inputAttemptWhenModal();
        EXPECT_EQ (opened.editor->getValueLabel().getText(), "9");
        guitest::pump (300);
        EXPECT_TRUE (watch.texts.isEmpty());
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    }
}
