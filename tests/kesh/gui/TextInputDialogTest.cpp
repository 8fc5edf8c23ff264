// The name dialog: its answers for OK, Return, Cancel, Escape and the close box, the text limit,
// non-ASCII text, one dialog per editor, and an editor closed while it is open.
#include "kesh/gui/TextInputDialog.h"

#include "kesh/gui/ScalablePluginEditor.h"

#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
// Records what a dialog reports. The callback holds a pointer to this object, so the Answer has to
// outlive the dialog; tests that end with a dialog open close the window or wrapper first.
struct Answer
{
    int calls = 0;
    // Neither of the real answers, which are 0 for accepted and 1 for cancelled, so a callback
    // that was not called cannot pass for one.
    int result = -1;
    std::string text;
    kesh::TextInputCallback callback()
    {
        return [this] (int r, std::string t)
        {
            ++calls;
            result = r;
            text = std::move (t);
        };
    }
};

/** A key press through the window, to the focused component (the dialog's field). */
void pressKey (juce::Component& c, const juce::KeyPress& key)
{
    ASSERT_NE (c.getPeer(), nullptr);
    // The component only serves to find the window. The key goes to whichever component has the
    // focus, so the dialog's field must have it by then.
    c.getPeer()->handleKeyPress (key);
}

void typeText (juce::Component& c, const juce::String& text)
{
    // The pointer steps by whole characters, not bytes, so a character such as the emoji below
    // arrives as a single key press.
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        pressKey (c, juce::KeyPress (0, {}, *p));
}

// Opens a dialog and waits up to a second for its field to get the focus, because typed keys would
// otherwise go elsewhere. Returns null if no dialog was found. It uses EXPECT because ASSERT
// cannot be used in a function that returns a value.
kesh::TextInputDialog* openDialog (juce::Component& parent, Answer& answer, const std::string& initial = {})
{
    EXPECT_TRUE (kesh::showTextInputDialog ("Add preset to menu.", "Name the preset.", initial, &parent, answer.callback()));
    auto* dialog = kesh::TextInputDialog::findOpenDialog (parent);
    EXPECT_NE (dialog, nullptr);
    if (dialog != nullptr)
        guitest::pumpUntil ([dialog] { return dialog->editor.hasKeyboardFocus (false); }, 1000);
    return dialog;
}
} // namespace

TEST (TextInputDialog, AnswersForEveryWayOfClosing)
{
    auto p = guitest::makeProcessor();
    guitest::EditorWindow window (*p, true);
    auto& editor = *window;

    enum class Way { ok, returnKey, cancel, escape, closeBox };
    struct Case
    {
        Way way;
        juce::String typed;
        int result;
        // The cancelled rows type something and still expect empty text, so the callback must not
        // hand over discarded input. The accepted rows keep both kinds of slash as typed.
        std::string text;
    } cases[] = {
        { Way::ok, "", 0, "" },
        { Way::ok, "Halls/Big", 0, "Halls/Big" },
        { Way::returnKey, "Category\\Hall", 0, "Category\\Hall" },
        { Way::returnKey, juce::String::fromUTF8 ("Räume/Saal ☃ 🎹"), 0, "Räume/Saal ☃ 🎹" },
        { Way::cancel, "typed", 1, "" },
        { Way::escape, "typed", 1, "" },
        { Way::closeBox, "typed", 1, "" },
    };
    for (const auto& c : cases)
    {
        Answer answer;
        auto* dialog = openDialog (editor.label, answer);
        ASSERT_NE (dialog, nullptr);
        // The dialog was requested for a label inside the editor, but it is placed on the editor
        // itself.
        EXPECT_EQ (dialog->getParentComponent(), &editor);
        EXPECT_EQ (dialog->titleLabel.getText(), "Add preset to menu.");
        typeText (editor, c.typed);
        switch (c.way)
        {
            case Way::ok: guitest::click (dialog->okButton, { 10, 10 }); break;
            case Way::returnKey: pressKey (editor, juce::KeyPress (juce::KeyPress::returnKey)); break;
            case Way::cancel: guitest::click (dialog->cancelButton, { 10, 10 }); break;
            case Way::escape: pressKey (editor, juce::KeyPress (juce::KeyPress::escapeKey)); break;
            case Way::closeBox: guitest::click (dialog->closeButton, { 10, 10 }); break;
        }
        guitest::pumpUntil ([&] { return answer.calls > 0; }, 1000); // the field reports keys asynchronously
        // Exactly one call is expected: closing the dialog after an answer must not report a
        // second time.
        EXPECT_EQ (answer.calls, 1) << c.typed;
        EXPECT_EQ (answer.result, c.result) << c.typed;
        EXPECT_EQ (answer.text, c.text) << c.typed;
        // The dialog must be gone before the next round, since an editor refuses a second one
        // while the first is open.
        EXPECT_EQ (kesh::TextInputDialog::findOpenDialog (editor), nullptr);
    }
}

TEST (TextInputDialog, LimitsTheTextAndAllowsOneDialogPerEditor)
{
    auto p = guitest::makeProcessor();
    guitest::EditorWindow window (*p, true);
    auto& editor = *window;

    // 600 typed characters come back as 510; an initial text that long is not shown.
    Answer first;
    auto* dialog = openDialog (editor.slider, first, std::string (600, 'x'));
    ASSERT_NE (dialog, nullptr);
    // The overlong initial text is dropped as a whole and not cut to 510 characters.
    EXPECT_EQ (dialog->editor.getText(), "");
    typeText (editor, juce::String::repeatedString ("a", 600));

    // A second request while it is open is refused and leaves the first one's text alone.
    Answer second;
    EXPECT_FALSE (kesh::showTextInputDialog ("Other", "", "other text", &editor.label, second.callback()));
    // A refusal returns false and also runs the callback at once with the cancel result, so a
    // caller that only waits for the callback still gets its answer.
    EXPECT_EQ (second.calls, 1);
    EXPECT_EQ (second.result, 1);
    EXPECT_EQ (kesh::TextInputDialog::findOpenDialog (editor), dialog);

    pressKey (editor, juce::KeyPress (juce::KeyPress::returnKey));
    guitest::pumpUntil ([&] { return first.calls > 0; }, 1000);
    EXPECT_EQ (first.result, 0);
    // The text consists of the typed characters only, so neither the rejected initial text nor the
    // second request's text got in.
    EXPECT_EQ (first.text, std::string (510, 'a'));

    // Characters beyond the basic plane count twice and are never split.
    const auto clef = juce::String::charToString ((juce::juce_wchar) 0x1d11e);
    // The string needs 1 + 2 x 255 = 511 units. The last clef would cross the limit of 510 and is
    // dropped whole, leaving 1 + 254 = 255 characters in 509 units.
    EXPECT_EQ (kesh::TextInputDialog::limitText ("a" + juce::String::repeatedString (clef, 255)).length(), 255);
    // Here the limit is met exactly: 255 clefs take 510 units.
    EXPECT_EQ (kesh::TextInputDialog::limitText (juce::String::repeatedString (clef, 300)).length(), 255);

    // No parent: refused.
    Answer orphan;
    EXPECT_FALSE (kesh::showTextInputDialog ("t", "p", "", nullptr, orphan.callback()));
    EXPECT_EQ (orphan.result, 1);

    // The editor closed while a dialog is open: cancelled, once.
    Answer closed;
    openDialog (editor, closed, "Init");
    // Nothing pumps messages between this call and the checks, so the cancel answer has to arrive
    // while the window closes.
    window.close();
    EXPECT_EQ (closed.calls, 1);
    EXPECT_EQ (closed.result, 1);
}

TEST (TextInputDialog, Screenshots)
{
    auto p = guitest::makeProcessor();
    guitest::EditorWindow window (*p, false);
    auto& editor = *window;
    editor.setSize (420, 220);
    Answer answer;
    ASSERT_TRUE (kesh::showTextInputDialog ("Add preset to menu.",
                                            "Edit the preset name here. Create preset subfolders by adding path "
                                            "separators (\"Category/Presetname\").",
                                            "Halls/Large Cathedral", &editor, answer.callback()));
    for (const float scale : { 1.0f, 2.0f })
        EXPECT_NE (guitest::writeScreenshot (editor.createComponentSnapshot (editor.getLocalBounds(), true, scale),
                                             "name_dialog_x" + juce::String ((int) scale)),
                   juce::File());
    // The answer was declared after the window and would be destroyed before it, so the dialog has
    // to be closed here while its callback target still exists.
    window.close();
    EXPECT_EQ (answer.result, 1);
}

TEST (TextInputDialog, LiesOverThePluginEditorInsideTheScalingWrapper)
{
    auto p = guitest::makeProcessor();
    p->getGlobalParams().setProperty ("guiscale", 200, nullptr);
    auto inner = std::make_unique<guitest::TestEditor> (*p);
    // The pointer is taken before ownership passes to the wrapper, and it is valid as long as the
    // wrapper keeps this editor.
    auto* editor = inner.get();
    auto wrapper = std::make_unique<kesh::ScalablePluginEditor> (p.get(), std::move (inner), false);
    Answer answer;
    ASSERT_TRUE (kesh::showTextInputDialog ("t", "p", "x", &editor->label, answer.callback()));
    auto* dialog = kesh::TextInputDialog::findOpenDialog (editor->label);
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getParentComponent(), editor); // drawn at the editor's scale
    // Both centres are in the editor's own unscaled coordinates, so they agree whatever the
    // wrapper's scale is.
    EXPECT_EQ (dialog->getBounds().getCentre(), editor->getLocalBounds().getCentre());
    // The processor is told before the editor is destroyed, in the order a host follows.
    // Destroying the wrapper then cancels the open dialog.
    p->editorBeingDeleted (wrapper.get());
    wrapper.reset();
    EXPECT_EQ (answer.calls, 1);
    EXPECT_EQ (answer.result, 1);
}
