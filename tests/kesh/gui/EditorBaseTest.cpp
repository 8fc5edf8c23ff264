// The editor base: the shared look and the open-editor counts, the redraw rate, undo grouping
// under synthetic drags and wheel movements, the host-parameter mapping, tooltips, schemes,
// preset names, commands and the build text; the component helpers.
#include "kesh/core/Identifiers.h"
#include "kesh/gui/LookNFeel.h"
#include "kesh/gui/PluginComponent.h"
#include "kesh/gui/PluginEditor.h"
#include "kesh/core/StateValues.h"

#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace ids = kesh::ids;
using guitest::EditorWindow;

namespace
{
// The current modifiers are one global of JUCE. Resetting them in a destructor also covers a
// failed ASSERT, which leaves the test at once, so no pressed key or button leaks into the next
// test.
struct RestoreModifiers
{
    ~RestoreModifiers() { juce::ModifierKeys::currentModifiers = juce::ModifierKeys(); }
};

// Reads the count with saturation, so a missing or non-numeric property comes out as 0.
int editorsOpen (LumiroAudioProcessor& p) { return kesh::toIntSaturated (p.getParams()[ids::editorsopen]); }
} // namespace

TEST (EditorBase, OneSharedLookAndTheOpenEditorCounts)
{
    auto p = guitest::makeProcessor();
    auto q = guitest::makeProcessor();
    // The number of open editors is shared by all processors, so an editor left open by an earlier
    // test would spoil every count below.
    ASSERT_EQ (kesh::PluginEditor::getNumOpenEditors(), 0);
    EXPECT_FALSE (p->isEditorOpen());
    {
        EditorWindow a (*p, false);
        auto* look = kesh::PluginEditor::getSharedLookAndFeel();
        ASSERT_NE (look, nullptr);
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), look);
        EXPECT_EQ (&a->getLookAndFeel(), look);
        EXPECT_EQ (juce::MouseEvent::getDoubleClickTimeout(), 300);
        EXPECT_EQ (editorsOpen (*p), 1);
        EXPECT_TRUE (p->isEditorOpen());
        {
            EditorWindow b (*q, false);
            EditorWindow c (*p, false);
            // The look is shared across processors while the tree counts per processor: with three
            // editors open, p has two and q has one.
            EXPECT_EQ (kesh::PluginEditor::getSharedLookAndFeel(), look);
            EXPECT_EQ (kesh::PluginEditor::getNumOpenEditors(), 3);
            EXPECT_EQ (editorsOpen (*p), 2);
            EXPECT_EQ (editorsOpen (*q), 1);
        }
        // Two editors have closed, but the first still needs the look, so it must be the same
        // object.
        EXPECT_EQ (kesh::PluginEditor::getSharedLookAndFeel(), look);
        EXPECT_EQ (editorsOpen (*q), 0);
        EXPECT_FALSE (q->isEditorOpen());
    }
    EXPECT_EQ (kesh::PluginEditor::getSharedLookAndFeel(), nullptr);
    // After the last editor the default look must no longer be a LookNFeel. The cast then gives
    // null, which differs from the object's address; for a LookNFeel both sides would be equal.
    EXPECT_NE (dynamic_cast<kesh::LookNFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), &juce::LookAndFeel::getDefaultLookAndFeel());
    EXPECT_EQ (editorsOpen (*p), 0);
    {
        // The look is created anew when an editor opens after all had closed.
        EditorWindow again (*p, false);
        EXPECT_NE (kesh::PluginEditor::getSharedLookAndFeel(), nullptr);
    }

    // Never negative: closing while the count is 0, missing or out of range leaves 0.
    for (const juce::var start : { juce::var (0), juce::var(), juce::var (-5), juce::var ("x") })
    {
        EditorWindow e (*p, false);
        // The count is overwritten while the editor is open, so that closing has to take one away
        // from a bad value.
        p->getParams().setProperty (ids::editorsopen, start, nullptr);
        e.close();
        EXPECT_EQ (editorsOpen (*p), 0) << start.toString();
        EXPECT_FALSE (p->isEditorOpen());
    }
}

// The period is 1000 divided by the rate, rounded down: 7 gives 142 ms. It never falls below 4 ms,
// so 250 and 1000 give the same. Rates of 0, below 0 or not numeric give 1000 ms, as a rate of 1
// would.
TEST (EditorBase, RedrawRateSetsTheTimer)
{
    auto p = guitest::makeProcessor();
    EditorWindow e (*p, false);
    auto settings = p->getPluginData().getChildWithName (ids::globalparams);
    const auto saved = settings[ids::guirate];
    struct Case { juce::var rate; int ms; };
    for (const auto& c : { Case { 30, 33 }, Case { 7, 142 }, Case { 250, 4 }, Case { 1000, 4 }, Case { 0, 1000 },
                           Case { -5, 1000 }, Case { "text", 1000 }, Case { 30.0, 33 } })
    {
        settings.setProperty (ids::guirate, c.rate, nullptr);
        // No message loop runs in between: the new period applies as soon as the property is set.
        EXPECT_EQ (e->getTimerInterval(), c.ms) << c.rate.toString();
    }
    settings.setProperty (ids::guirate, saved, nullptr);
}

// The timer is driven by hand (one call = one tick of the current period), so seconds of held
// drags take no time; the mouse and the wheel come through the window as synthetic events.
TEST (EditorBase, UndoTransactionsFollowDragsWheelAndGestures)
{
    RestoreModifiers restore;
    auto p = guitest::makeProcessor();
    EditorWindow e (*p, true);
    auto settings = p->getPluginData().getChildWithName (ids::globalparams);
    const auto saved = settings[ids::guirate];
    settings.setProperty (ids::guirate, 30, nullptr); // 33 ms ticks
    e->stopTimer();
    e->startTimer (33);
    auto& um = *p->getUndoManager();
    // Starts from an empty history, so that the count at the end holds only the steps made here.
    um.clearUndoHistory();
    um.beginNewTransaction();

    // Alternating properties, so that the undo manager does not merge the edits into one action.
    bool wet = false;
    // Each call flips the flag first, so the first edit goes to levelwet, the second to leveldry
    // and so on.
    auto edit = [&] (double v) { p->getParams().setProperty ((wet = ! wet) ? ids::levelwet : ids::leveldry, v, &um); };
    auto ticks = [&] (int n) { for (int i = 0; i < n; ++i) e->timerCallback(); };
    // Counts by undoing everything, which uses up the history. It can therefore be called only
    // once, at the end.
    auto transactions = [&] { int n = 0; while (um.canUndo()) { um.undo(); ++n; } return n; };

    // A drag held 3 s: edits all along, one transaction, closed on the first tick after release.
    guitest::mouseEvent (e->slider, { 20, 20 }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
    // The drag below rests on the button being seen as held, so the test stops here if the
    // synthetic press did not arrive.
    ASSERT_TRUE (juce::ModifierKeys::currentModifiers.isLeftButtonDown());
    // 90 ticks of 33 ms are 2970 ms, far beyond the 500 ms after which an idle transaction closes.
    // The held button keeps all 90 edits together.
    for (int i = 0; i < 90; ++i)
    {
        edit (-10.0 + i * 0.1);
        ticks (1);
        guitest::mouseEvent (e->slider, { 20.0f + (float) i, 20 }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
    }
    EXPECT_EQ (um.getNumActionsInCurrentTransaction(), 90);
    guitest::mouseEvent (e->slider, { 30, 20 }, juce::ModifierKeys());
    ticks (1);
    EXPECT_EQ (um.getNumActionsInCurrentTransaction(), 0);
    edit (-3.0);
    ticks (15); // 495 ms: the countdown restarted at the boundary
    EXPECT_EQ (um.getNumActionsInCurrentTransaction(), 1);
    // The 16th tick reaches 528 ms, passes the limit of 500 and closes the transaction.
    ticks (1);
    EXPECT_EQ (um.getNumActionsInCurrentTransaction(), 0);

    // The wheel keeps a transaction open until 250 ms after its last movement, also once the
    // 500 ms have passed.
    ticks (15); // 5 ms left of the 500
    edit (-4.0);
    guitest::wheel (e->slider, { 20, 20 });
    // 5 ticks are 165 ms. The 500 ms run out during them, but the last wheel movement is less than
    // 250 ms old, so the transaction stays open. The next movement starts the 250 ms again.
    ticks (5);
    guitest::wheel (e->slider, { 20, 20 });
    ticks (7); // 231 ms after the last movement
    EXPECT_EQ (um.getNumActionsInCurrentTransaction(), 1);
    ticks (1); // 264 ms
    EXPECT_EQ (um.getNumActionsInCurrentTransaction(), 0);

    // A gesture in progress holds it too.
    edit (-5.0);
    e->gestureInProgress = true;
    // 30 ticks are 990 ms, about twice the normal limit; only the flag holds the transaction open.
    ticks (30);
    EXPECT_EQ (um.getNumActionsInCurrentTransaction(), 1);
    e->gestureInProgress = false;
    ticks (1);
    EXPECT_EQ (um.getNumActionsInCurrentTransaction(), 0);

    // An empty transaction begins none: the history keeps its transactions.
    ticks (40);
    EXPECT_EQ (transactions(), 4); // the drag, -3, the wheel's edit, the gesture's edit
    settings.setProperty (ids::guirate, saved, nullptr);
}

// The index is found from a property on the component, and the answer is -1 where there is none to
// report. The cases go through modifiers, visibility, parents, values out of range and covers.
TEST (EditorBase, HostParameterMapping)
{
    RestoreModifiers restore;
    auto p = guitest::makeProcessor();
    EditorWindow e (*p, true);
    kesh::setControlParameterIndex (e->slider, 7);
    EXPECT_EQ (e->getControlParameterIndex (e->slider), 7);
    EXPECT_EQ (e->getControlParameterIndex (e->label), -1);

    // Alt alone switches the mapping off. Mouse buttons are ignored in that test, but a further
    // key such as Shift makes it a different combination and the index is reported again.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::altModifier);
    EXPECT_EQ (e->getControlParameterIndex (e->slider), -1);
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ (e->getControlParameterIndex (e->slider), -1); // mouse buttons do not count
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::altModifier | juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (e->getControlParameterIndex (e->slider), 7);
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();

    // A hidden control does not answer with its own index. Once the panel has one, the search goes
    // on to it and returns 3, although the slider still carries 7.
    e->slider.setVisible (false);
    EXPECT_EQ (e->getControlParameterIndex (e->slider), -1);
    kesh::setControlParameterIndex (e->panel, 3);
    EXPECT_EQ (e->getControlParameterIndex (e->slider), 3);
    // The number is far outside the range of int and must be clamped, as a plain cast would be
    // undefined behaviour in C++.
    e->slider.getProperties().set (ids::parameterid, 1.0e300); // any value a component may carry
    e->slider.setVisible (true);
    EXPECT_EQ (e->getControlParameterIndex (e->slider), std::numeric_limits<int>::max());

    // A cover over a container stands for the child under the mouse, else for the component it
    // refers to (the mouse is moved on the X display).
    kesh::DragDistributionContainer container;
    kesh::DragDistributionContainer::Cover cover;
    juce::Component left, right;
    e->addAndMakeVisible (container);
    container.setBounds (0, 220, 200, 40);
    for (auto* c : { &left, &right })
        container.addAndMakeVisible (c);
    left.setBounds (0, 0, 100, 40);
    right.setBounds (100, 0, 100, 40);
    // Added last, so the cover lies above both children and takes the mouse. The child must be
    // found by position, not by asking which component is under the mouse.
    container.addAndMakeVisible (cover);
    cover.setBounds (0, 0, 200, 40);
    kesh::setControlParameterIndex (left, 11);
    kesh::setControlParameterIndex (right, 12);
    auto moveMouseTo = [&] (juce::Point<int> inContainer)
    {
        juce::Desktop::setMousePosition (container.localPointToGlobal (inContainer));
        // Waits until the cover itself reports the new position, converted from the container's
        // coordinates to its own. Otherwise the lookup could still use the old one.
        return guitest::pumpUntil ([&] { return cover.getMouseXYRelative() == inContainer - cover.getPosition(); }, 1000);
    };
    ASSERT_TRUE (moveMouseTo ({ 150, 20 }));
    EXPECT_EQ (e->getControlParameterIndex (cover), 12);
    ASSERT_TRUE (moveMouseTo ({ 50, 20 }));
    EXPECT_EQ (e->getControlParameterIndex (cover), 11);
    // Both are widened to 300 while the children still end at 200, so x 250 is over the cover but
    // over no child.
    cover.setBounds (0, 0, 300, 40);
    container.setBounds (0, 220, 300, 40);
    ASSERT_TRUE (moveMouseTo ({ 250, 20 }));
    EXPECT_EQ (e->getControlParameterIndex (cover), -1); // nothing under the mouse, nothing referred
    // With no child under the mouse, the cover now answers for the panel, which was given index 3
    // above.
    cover.setReferredComponent (&e->panel);
    EXPECT_EQ (e->getControlParameterIndex (cover), 3);
    e->removeChildComponent (&container);
}

TEST (EditorBase, TooltipsSchemePresetNameCommandsAndBuildText)
{
    auto p = guitest::makeProcessor();
    auto settings = p->getPluginData().getChildWithName (ids::globalparams);
    const auto savedTips = settings[ids::tooltips];
    const auto savedScheme = settings[ids::guicolorscheme];

    // Both settings are in place before the editor is built, so it starts without tooltips and
    // with a scheme that has no file.
    settings.setProperty (ids::tooltips, false, nullptr);
    settings.setProperty (ids::guicolorscheme, "nosuchscheme", nullptr);
    {
        EditorWindow e (*p, false);
        EXPECT_EQ (e->getTooltipWindow(), nullptr);
        settings.setProperty (ids::tooltips, true, nullptr);
        auto* window = e->getTooltipWindow();
        ASSERT_NE (window, nullptr);
        // "1" and true both mean on. Changing from one to the other must keep the existing window
        // and not create a second.
        settings.setProperty (ids::tooltips, "1", nullptr);
        settings.setProperty (ids::tooltips, true, nullptr);
        EXPECT_EQ (e->getTooltipWindow(), window);
        int windows = 0;
        for (auto* child : e->getChildren())
            windows += dynamic_cast<juce::TooltipWindow*> (child) != nullptr;
        // At most one and not exactly one, since a tooltip window need not be a child of the
        // editor.
        EXPECT_LE (windows, 1);
        settings.setProperty (ids::tooltips, false, nullptr);
        EXPECT_EQ (e->getTooltipWindow(), nullptr);

        // No file for the scheme: the built-in colours, also in the look.
        EXPECT_EQ (e->getColour ("textmain").getARGB(), 0xff141414u);
        EXPECT_EQ (e->getLookAndFeel().findColour (kesh::LookNFeel::tooltipBackgroundColourId).getARGB(), 0xffffe8beu);
        EXPECT_EQ (e->getLookAndFeel().findColour (juce::PopupMenu::backgroundColourId).getARGB(), 0xfcffffffu);
        EXPECT_EQ (kesh::getComponentColour (&e->label, "popuptext").getARGB(), 0xff000000u);
    }

    // A scheme file named by the setting is laid over the built-ins.
    guitest::schemeFolder().getChildFile ("dark.xml").replaceWithText (
        R"(<colorscheme><color id="textmain" r="200" g="201" b="202" a="255"/></colorscheme>)");
    // The file is written first and the editor opened after this, so that the new scheme is there
    // when the editor loads its colours.
    settings.setProperty (ids::guicolorscheme, "dark", nullptr);
    {
        EditorWindow e (*p, false);
        // 200, 201 and 202 are c8, c9 and ca in hexadecimal; the alpha of 255 gives the leading
        // ff.
        EXPECT_EQ (e->getColour ("textmain").getARGB(), 0xffc8c9cau);

        // Preset name and preset menu through the preset manager.
        struct Presets : kesh::PresetGUIManager
        {
            void showPresetMenu (juce::Component* c, const juce::String& name, const juce::String& text) override
            {
                clicked = c;
                shownName = name;
                shownText = text;
                ++calls;
            }
            juce::Component* clicked = nullptr;
            // The text starts with a marker, so that what the call passes can be told from no call
            // at all.
            juce::String shownName, shownText = "unset";
            int calls = 0;
        };
        // Derives from the test editor to reach presetManager, so that the recording manager can
        // be put in place.
        struct Editor : guitest::TestEditor
        {
            using guitest::TestEditor::TestEditor;
            Presets* install()
            {
                auto* m = new Presets();
                // The editor takes ownership. The returned pointer is for looking only and is
                // valid as long as the editor lives.
                presetManager.reset (m);
                return m;
            }
        };
        e->presetNameClicked (&e->label); // no manager: nothing
        auto editor = std::make_unique<Editor> (*p);
        auto* presets = editor->install();
        p->getParams().setProperty (ids::progname, "Hall A", nullptr);
        EXPECT_EQ (presets->getCurrentPresetName(), "Hall A");
        editor->presetNameClicked (&editor->label);
        EXPECT_EQ (presets->calls, 1);
        EXPECT_EQ (presets->clicked, &editor->label);
        EXPECT_EQ (presets->shownName, "Hall A");
        EXPECT_EQ (presets->shownText, "");
        // This editor was made directly and not by an EditorWindow, so the test itself must tell
        // the processor before deleting it, as JUCE requires of whoever deletes an editor.
        p->editorBeingDeleted (editor.get());
        editor.reset();

        // Commands posted by the editor are handled and removed.
        e->postGuiEvent (juce::ValueTree ("nosuchcommand"));
        EXPECT_EQ (e->getStateChild (ids::guievents).getNumChildren(), 0);

        // Build text: format, architecture, instruction set, this system's word, the date.
        p->getParams().setProperty (ids::wrappertype, 2, nullptr);
        // Splitting at blanks gives five words only if none of the parts is empty or holds a blank
        // itself.
        const auto words = juce::StringArray::fromTokens (e->getBuildInfoText(), " ", "");
        ASSERT_EQ (words.size(), 5) << e->getBuildInfoText();
        EXPECT_EQ (words[0], "vst3");
        EXPECT_EQ (words[1], "x64");
        EXPECT_EQ (words[2], "avx");
        EXPECT_EQ (words[3], "linux");
        EXPECT_EQ (words[4], juce::Time::getCompilationDate().formatted ("%y%m%d"));
        // A type out of range has no word. Its place stays empty but the blank after it remains,
        // so the text starts with a blank.
        p->getParams().setProperty (ids::wrappertype, 1.0e300, nullptr);
        EXPECT_TRUE (e->getBuildInfoText().startsWith (" x64 ")) << e->getBuildInfoText(); // no format word
    }
    settings.setProperty (ids::tooltips, savedTips, nullptr);
    settings.setProperty (ids::guicolorscheme, savedScheme, nullptr);
    // Removed again, so that the scheme file does not stay behind in the folder.
    guitest::schemeFolder().getChildFile ("dark.xml").deleteFile();
}

// Fractions are cut towards zero, so -7.9 gives -7. Finite numbers out of range are clamped to the
// nearest limit, but NaN and infinity give 0. Of a string the leading number counts, and without
// one the result is 0.
TEST (EditorBase, SaturatedIntsFromTheTree)
{
    struct Case { juce::var value; int expected; };
    const Case cases[] = {
        { 7, 7 }, { 7.9, 7 }, { -7.9, -7 }, { 1.0e300, std::numeric_limits<int>::max() },
        { -1.0e300, std::numeric_limits<int>::min() }, { std::numeric_limits<double>::quiet_NaN(), 0 },
        { std::numeric_limits<double>::infinity(), 0 }, { (juce::int64) 1 << 40, std::numeric_limits<int>::max() },
        { true, 1 }, { " 12abc", 12 }, { "x", 0 }, { juce::var(), 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (kesh::toIntSaturated (c.value), c.expected) << c.value.toString();
}

//==================================================================================================
TEST (PluginComponent, FindsItsEditorColoursTreesAndUndoManager)
{
    auto p = guitest::makeProcessor();
    EditorWindow e (*p, false);

    struct Control : juce::Component, kesh::PluginComponent {};
    Control control;
    // Outside an editor every lookup has a quiet answer: null, a fully transparent colour or an
    // invalid tree. A control may therefore ask before it is added to its parent.
    EXPECT_EQ (control.getPluginEditor(), nullptr); // not yet in an editor
    EXPECT_EQ (control.getColour ("textmain").getARGB(), 0u);
    EXPECT_EQ (control.getUndoManager(), nullptr);
    EXPECT_FALSE (control.getStateTreeChild (ids::params).isValid());

    // A plain component between the panel and the control, to show that the search climbs more
    // than one level and passes parents that are not plugin components.
    juce::Component inner;
    e->panel.addAndMakeVisible (inner);
    inner.addAndMakeVisible (control);
    EXPECT_EQ (control.getPluginEditor(), &*e);
    EXPECT_EQ (control.getColour ("textmain").getARGB(), 0xff141414u);
    EXPECT_EQ (control.getUndoManager(), p->getUndoManager());
    EXPECT_EQ (control.getStateTreeChild (ids::params), p->getParams());

    // An ordinary JUCE label has no getColour() of this kind, so the free function does the same
    // search for it.
    juce::Label plain;
    inner.addAndMakeVisible (plain);
    EXPECT_EQ (kesh::getComponentColour (&plain, "backgroundbottom").getARGB(), 0xff9e9e9eu);
    juce::Label outside;
    EXPECT_EQ (kesh::getComponentColour (&outside, "backgroundbottom").getARGB(), 0u);
    inner.removeChildComponent (&control);
    inner.removeChildComponent (&plain);
    e->panel.removeChildComponent (&inner);

    juce::ValueTree root ("root"), first ("first"), second ("second");
    // A missing step at either level gives an invalid tree; nothing is created on the way. The
    // calls check first with neither level there, then with only the outer one.
    EXPECT_FALSE (kesh::getNestedChild (root, "first", "second").isValid());
    root.appendChild (first, nullptr);
    EXPECT_FALSE (kesh::getNestedChild (root, "first", "second").isValid());
    first.appendChild (second, nullptr);
    EXPECT_EQ (kesh::getNestedChild (root, "first", "second"), second);

    kesh::ViewportWheelTimer viewport;
    juce::Component child;
    viewport.addAndMakeVisible (child);
    // A viewport that has seen no wheel movement does not count as scrolling.
    EXPECT_FALSE (kesh::ViewportWheelTimer::isScrollingAbove (child));
    viewport.noteWheelScroll();
    EXPECT_TRUE (kesh::ViewportWheelTimer::isScrollingAbove (child));
    // Moves the last scroll 301 ms into the past instead of waiting, which is just beyond the time
    // that still counts as scrolling.
    viewport.lastWheelScrollMs = juce::Time::currentTimeMillis() - 301;
    EXPECT_FALSE (viewport.isScrolling());
    // The slider has no such viewport among its parents, so the answer is false.
    EXPECT_FALSE (kesh::ViewportWheelTimer::isScrollingAbove (e->slider));
}

// A picked function item runs its action once and the menu answers 0; an empty function is safe.
TEST (PluginComponent, FunctionMenuItems)
{
    auto p = guitest::makeProcessor();
    EditorWindow e (*p, true);

    for (const bool emptyAction : { false, true })
    {
        int runs = 0;
        juce::PopupMenu menu;
        if (emptyAction)
            kesh::addMenuItem (menu, "Nothing", {}, true, "Ctrl+N");
        else
            kesh::addMenuItem (menu, "Repeat", [&runs] { ++runs; }, true, "Ctrl+R");
        juce::PopupMenu::MenuItemIterator it (menu);
        ASSERT_TRUE (it.next());
        EXPECT_TRUE (it.getItem().isTicked);
        // The item carries its action with it, so the id of -1 is not a number for the caller to
        // act on.
        EXPECT_EQ (it.getItem().itemID, -1);

        // A value the menu does not return, so that the wait below can tell an answer of 0 from no
        // answer yet.
        int result = -99;
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&e->slider),
                            [&result] (int r) { result = r; });
        juce::Component* window = nullptr;
        // The menu opens asynchronously. Keys sent before its window is modal and showing would
        // have no window to go to.
        ASSERT_TRUE (guitest::pumpUntil ([&window]
        {
            window = juce::ModalComponentManager::getInstance()->getModalComponent (0);
            return window != nullptr && window->isShowing();
        }));
        // The down key highlights the first item and return picks it.
        window->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        window->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        // The callback and the action refer to locals of this pass, so the answer must have
        // arrived before the pass ends.
        ASSERT_TRUE (guitest::pumpUntil ([&result] { return result != -99; }));
        EXPECT_EQ (result, 0);
        // JUCE also answers 0 for a menu dismissed without a choice, so only the number of runs
        // shows that the item was picked.
        EXPECT_EQ (runs, emptyAction ? 0 : 1);
    }
}
