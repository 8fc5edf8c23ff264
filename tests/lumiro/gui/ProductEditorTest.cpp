// The product editor on the real processor: what createEditor hands the host, the tabs and the
// controls each shows, the layout over time base and output count, the background, the undo keys,
// the per-tick gear and tail-reset blink, the reverb-time exchange and the settings page.
#include "kesh/core/Identifiers.h"
#include "kesh/gui/ScalablePluginEditor.h"
#include "lumiro/gui/LumiroGUI.h"
#include "lumiro/params/ReverbIds.h"
#include "lumiro/params/ReverbRanges.h"

#include "tests/kesh/gui/GuiTestSupport.h"
#include "ProductWindow.h"
#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

namespace
{
namespace ids = kesh::ids;

using guitest::ProductWindow;

// A fresh processor and editor window for each test. Tests that need real focus, mouse or peer
// handling close this window first and open their own with the second argument true, so that one
// editor is open on the processor at a time.
struct ProductEditor : ::testing::Test
{
    // Looks the child up on each call. A ValueTree is a counted handle on shared data, so a write
    // through the returned value reaches the processor's own state.
    juce::ValueTree params() const { return processor->getPluginData().getChildWithName (ids::params); }
    juce::UndoManager& undo() const { return *processor->getUndoManager(); }
    // Writes without the undo manager, so setting up a test adds nothing to the history that it
    // examines. Listeners run before the call returns, and they do not run when the value is the
    // same as before.
    void set (const juce::Identifier& id, const juce::var& v) { params().setProperty (id, v, nullptr); }

    // Counts the controls' own visible flags. Parents are not asked, so the count also holds for a
    // window that is not on the desktop.
    int visibleCount (int tab) const
    {
        int n = 0;
        for (auto* c : window->tabControls (tab))
            n += c->isVisible() ? 1 : 0;
        return n;
    }

    // The order of these two members matters: the window is built from the processor, and since
    // members are destroyed in reverse order the editor goes before the processor it refers to.
    std::unique_ptr<LumiroAudioProcessor> processor = guitest::makeProcessor();
    ProductWindow window { *processor };
};

TEST_F (ProductEditor, CreateEditorWrapsTheProductEditorAtItsDesignSize)
{
    ASSERT_NE (window.wrapper, nullptr);
    ASSERT_NE (dynamic_cast<LumiroGUI*> (window.wrapper->getInnerEditor()), nullptr);
    EXPECT_EQ (window->getWidth(), 578);
    EXPECT_EQ (window->getHeight(), 336);
    EXPECT_EQ (window.wrapper->getInnerWidth(), 578);
}

TEST_F (ProductEditor, ShowTabShowsOneGroupAndAttachesItsEnvelopes)
{
    // "mode" is the value stored as the tab, "shownTab" the page expected for it. "controls" is an
    // exact count, while "layers" is an upper bound, because an envelope with one point or a
    // switched-off effect stays hidden.
    struct Case
    {
        int mode, outputs, shownTab, controls, layers;
    };
    // The last four rows are the special cases: 7 lies past the end and shows tab 4, the stereo
    // tab (3) with one output shows tab 0, and -2 shows tab 0 as well.
    const Case cases[] = {
        { 0, 2, 0, 13, 2 }, { 1, 2, 1, 22, 10 }, { 2, 2, 2, 15, 6 }, { 3, 2, 3, 10, 5 },
        { 4, 2, 4, 15, 0 }, { 7, 2, 4, 15, 0 }, { 3, 1, 0, 13, 2 }, { -2, 2, 0, 13, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.mode) + " with " + juce::String (c.outputs) + " outputs");
        set (ids::numoutch, c.outputs);
        set (ReverbIds::enveditmode, c.mode);
        window->showTab (c.mode); // the same value does not notify again
        // The stored value stays as written even where another tab is shown: with mode 3 and one
        // output the property still reads 3 while tab 0 is up, so going back to two outputs loses
        // nothing.
        EXPECT_EQ ((int) params()[ReverbIds::enveditmode], c.mode);
        for (int t = 0; t < LumiroGUI::numTabs; ++t)
            EXPECT_EQ (visibleCount (t), t == c.shownTab ? c.controls : 0) << "tab " << t;
        int visibleLayers = 0;
        for (int i = 0; i < window->envelopeEditor->layers.size(); ++i)
            visibleLayers += window->envelopeEditor->layers[i]->isVisible() ? 1 : 0;
        EXPECT_LE (visibleLayers, c.layers);
        // Layers and the tab's envelope records share their index: layer i must edit the envelope
        // that record i names. Code that goes from a knob to its layer by position relies on that
        // order.
        const auto& records = window->tabEnvelopes[(size_t) c.shownTab];
        for (int i = 0; i < (int) records.size(); ++i)
            EXPECT_EQ (window->envelopeEditor->layers[i]->controller.envelopeTree.getTree().getType(), records[(size_t) i].envelopeId);
        EXPECT_EQ (window->tailPreview->showReflections, c.shownTab == 0);
    }

    // Freqs, then effects: showing the tab runs the three effect switches again, so the layers it
    // attaches afresh follow them (chorus off, phase distortion on, saturation off). A one-point
    // envelope stays hidden in any case: every effect envelope gets a second point.
    auto envelopes = processor->getPluginData().getChildWithName (ReverbIds::envelopes);
    for (auto* id : { "fxminfreq", "fxmaxfreq", "chorusfreq", "chorusdepth", "phasedist", "saturationgain" })
    {
        auto points = envelopes.getChildWithName (id).getChildWithName (ids::points);
        ASSERT_GT (points.getNumChildren(), 0) << id;
        if (points.getNumChildren() == 1)
        {
            // A tree node can have one parent, so the new point is a copy rather than the first
            // point added again. Placed 100 ms later, it keeps the points in time order.
            auto second = points.getChild (0).createCopy();
            second.setProperty (ids::timems, (double) second[ids::timems] + 100.0, nullptr);
            points.appendChild (second, nullptr);
        }
    }
    set (ids::numoutch, 2);
    set (ReverbIds::chorusenabled, false);
    set (ReverbIds::phasedistenabled, true);
    set (ReverbIds::saturationenabled, false);
    // Passing through tab 1 makes the write of 2 a real change of value, so tab 2 attaches its
    // layers after the points and switches above are in place.
    set (ReverbIds::enveditmode, 1);
    set (ReverbIds::enveditmode, 2);
    std::map<juce::String, bool> shown;
    // Keyed by envelope type, so the checks below do not depend on the order of the layers.
    for (auto* layer : window->envelopeEditor->layers)
        shown[layer->controller.envelopeTree.getTree().getType().toString()] = layer->isVisible();
    EXPECT_FALSE (shown["chorusfreq"]);
    EXPECT_FALSE (shown["chorusdepth"]);
    EXPECT_FALSE (shown["saturationgain"]);
    EXPECT_TRUE (shown["phasedist"]);
    EXPECT_TRUE (shown["fxminfreq"]) << "one effect on keeps the crossover band";
    EXPECT_FALSE (window->envKnob ("chorusfreq")->isEnabled());
    EXPECT_TRUE (window->envKnob ("fxmaxfreq")->isEnabled());
}

TEST_F (ProductEditor, LayoutFollowsTimeBaseAndOutputCount)
{
    struct Case
    {
        int timeBase, outputs, sliderWidth;
        std::vector<int> tabWidths;
    };
    // Both sets of tab widths fill the same 514 pixels: 103 + 102 + 103 + 102 + 104 with five tabs
    // and 129 + 128 + 128 + 129 with four. In beats mode the slider is 46 pixels narrower (510 to
    // 464), and the snap button and grid box appear.
    const Case cases[] = {
        { 0, 2, 510, { 103, 102, 103, 102, 104 } },
        { 1, 2, 464, { 103, 102, 103, 102, 104 } },
        { 0, 1, 510, { 129, 128, 128, 129 } },
        { 1, 1, 464, { 129, 128, 128, 129 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.timeBase) + " / " + juce::String (c.outputs));
        set (ids::numoutch, c.outputs);
        set (ReverbIds::timebase, c.timeBase);
        // Laid out by a direct call once both settings are in, so the numbers below belong to the
        // pair and not to a state between the two writes.
        window->resized();
        EXPECT_EQ (window->presetSection->getX(), 183);
        EXPECT_EQ (window->undoButton->getX(), 417);
        EXPECT_EQ (window->redoButton->getX(), 437);
        EXPECT_EQ (window->visibleRangeSlider->getWidth(), c.sliderWidth);
        EXPECT_EQ (window->timeGridCombo->isVisible(), c.timeBase == 1);
        EXPECT_EQ (window->snapButton->isVisible(), c.timeBase == 1);
        EXPECT_EQ (window->reverbTimeBeatsKnob->isVisible(), c.timeBase == 1);
        EXPECT_EQ (window->reverbTimeMsKnob->isVisible(), c.timeBase == 0);
        if (c.timeBase == 1)
        {
            EXPECT_EQ (window->snapButton->getBounds(), juce::Rectangle<int> (468, 234, 18, 14));
            EXPECT_EQ (window->timeGridCombo->getBounds(), juce::Rectangle<int> (487, 235, 26, 12));
        }
        std::vector<int> widths;
        int x = 0;
        for (auto& tab : window->tabButtons)
        {
            // A tab that is not offered is parked at (-10, -10) with a size of 4 by 4 instead of
            // being removed. It takes no part in the running sum, so the tabs after it must close
            // the gap.
            if (tab->getX() < 0)
            {
                EXPECT_EQ (tab->getBounds(), juce::Rectangle<int> (-10, -10, 4, 4));
                continue;
            }
            // x is the sum of the widths so far, so the tabs must touch without gap or overlap.
            // With one output they start at 0, 129, 257 and 385.
            EXPECT_EQ (tab->getX(), x);
            x += tab->getWidth();
            widths.push_back (tab->getWidth());
        }
        EXPECT_EQ (widths, c.tabWidths);
    }
}

TEST_F (ProductEditor, UndoKeysAreHandledAndOthersPassOn)
{
    auto& um = undo();
    const auto cmd = juce::ModifierKeys::commandModifier, shift = juce::ModifierKeys::shiftModifier,
               alt = juce::ModifierKeys::altModifier;
    // A transaction begins before and after the write, so one undo takes back this write and
    // nothing that came earlier or later.
    um.beginNewTransaction();
    params().setProperty (ReverbIds::predelayms, 42.0, &um);
    um.beginNewTransaction();
    EXPECT_TRUE (window->keyPressed (juce::KeyPress ('z', cmd, 0)));
    // Compared with "not 42" rather than a fixed number, so the test does not depend on the
    // parameter's default.
    EXPECT_NE ((double) params()[ReverbIds::predelayms], 42.0);
    EXPECT_TRUE (window->keyPressed (juce::KeyPress ('z', cmd | shift, 0)));
    EXPECT_EQ ((double) params()[ReverbIds::predelayms], 42.0);
    // An upper-case key code without the shift modifier counts as handled too, and Ctrl+Y is the
    // second key for redo. After the pair the value stands at 42.
    EXPECT_TRUE (window->keyPressed (juce::KeyPress ('Z', cmd, 0)));
    EXPECT_TRUE (window->keyPressed (juce::KeyPress ('y', cmd, 0)));
    EXPECT_EQ ((double) params()[ReverbIds::predelayms], 42.0);
    // With Alt, or without Ctrl, the key must be reported as not used, so that it can go on to
    // whoever is next in line, and the state must stay as it is.
    for (int mods : { cmd | alt, (int) alt, (int) shift })
        EXPECT_FALSE (window->keyPressed (juce::KeyPress ('z', mods, 0)));
    EXPECT_EQ ((double) params()[ReverbIds::predelayms], 42.0);
}

// Keys reach the editor through the window; with the value popup open its edit field takes
// Ctrl+Z for its own text and the state stays.
TEST_F (ProductEditor, UndoKeyInsideTheValuePopupEditsItsTextOnly)
{
    // Keyboard focus needs a window with a peer, so the fixture's window gives way to one on the
    // desktop.
    window.close();
    ProductWindow shown (*processor, true);
    auto& gui = shown.gui();
    auto& um = undo();
    um.beginNewTransaction();
    params().setProperty (ReverbIds::predelayms, 42.0, &um);
    um.beginNewTransaction();
    // The event is made by hand with a click count of 2 and handed straight to the knob, so the
    // test does not depend on the system's double-click timing.
    gui.dryKnob->mouseDoubleClick (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 30, 20 }, {}, 0.0f, 0.0f,
                                                     0.0f, 0.0f, 0.0f, gui.dryKnob.get(), gui.dryKnob.get(),
                                                     juce::Time::getCurrentTime(), { 30, 20 }, juce::Time::getCurrentTime(), 2,
                                                     false));
    juce::TextEditor* field = nullptr;
    // The popup focuses its edit field when it opens.
    ASSERT_TRUE (guitest::pumpUntil ([&] {
        // Focus may take some messages to arrive, hence the polling. The parent check refuses a
        // text field that has the focus but lies outside this editor.
        field = dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent());
        return field != nullptr && gui.isParentOf (field);
    }));
    const auto original = field->getText();
    field->insertTextAtCaret ("7");
    // Makes sure that the text did change; otherwise finding the original text after the undo key
    // would prove nothing.
    ASSERT_NE (field->getText(), original);
    ASSERT_NE (gui.getPeer(), nullptr);
    // The key enters at the peer, as one from the system does: the focused component is asked
    // first and its parents after it. If the field let the key go by, it would climb to the
    // editor, whose undo would take back the 42.
    gui.getPeer()->handleKeyPress (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0));
    EXPECT_EQ (field->getText(), original);
    EXPECT_EQ ((double) params()[ReverbIds::predelayms], 42.0) << "the state was not undone";
}

TEST_F (ProductEditor, UndoButtonsFollowTheHistory)
{
    auto& um = undo();
    // Starts from an empty history, whatever building the processor and the window left in it, so
    // both buttons have a known state.
    um.clearUndoHistory();
    guitest::pump (10);
    EXPECT_FALSE (window->undoButton->isEnabled());
    EXPECT_FALSE (window->redoButton->isEnabled());
    um.beginNewTransaction();
    params().setProperty (ReverbIds::predelayms, 42.0, &um);
    guitest::pump (10); // the history reports its changes asynchronously
    EXPECT_TRUE (window->undoButton->isEnabled());
    um.undo();
    guitest::pump (10);
    EXPECT_FALSE (window->undoButton->isEnabled());
    EXPECT_TRUE (window->redoButton->isEnabled());
}

TEST_F (ProductEditor, GearFinishesItsTurnAndResetButtonBlinks)
{
    double now = 100.0;
    // The editor reads this variable as its time, so the animation follows exact steps instead of
    // the speed of the machine. The variable must outlive the editor's last use of the clock, as
    // the lambda holds a reference.
    window->setClock ([&now] { return now; });
    auto& gear = *window->gearButton;
    // One tick at 100.0 s before the hover begins, so the 18 ticks that follow cover just 0.3 s.
    window->timerUpdate();
    // Hovered for 0.3 s: the gear turns.
    gear.setState (juce::Button::buttonOver);
    for (int i = 0; i < 18; ++i)
    {
        now += 1.0 / 60.0;
        window->timerUpdate();
    }
    // The phase grows by one turn per second: 18 ticks of 1/60 s make 0.3. The tolerance takes up
    // the rounding of the summed steps.
    EXPECT_NEAR (gear.phase, 0.3f, 0.01f);
    // Leaving the gear does not stop it where it is. It runs on from 0.3 to the end of the turn,
    // 0.7 s or 42 ticks later, and must land on exactly 0, which is also what ends the loop.
    gear.setState (juce::Button::buttonNormal);
    for (int i = 0; i < 43 && gear.phase != 0.0f; ++i) // 0.7 s and one tick for rounding
    {
        now += 1.0 / 60.0;
        window->timerUpdate();
    }
    EXPECT_EQ (gear.phase, 0.0f);
    now += 1.0;
    window->timerUpdate();
    EXPECT_EQ (gear.phase, 0.0f) << "a resting gear stays at rest";

    // The blink: before any reset the button rests; after one it fades over 172 ms.
    set (ReverbIds::enveditmode, 4);
    auto& reset = *window->dynamicsPage->resetTailButton;
    // The two ends of the fade. Were they the same colour in the current scheme, the checks below
    // could not tell a lit button from a resting one, hence the assertion.
    const auto rest = window->getColour ("backgroundtopmost"), lit = window->getColour ("selectionmain");
    ASSERT_NE (rest, lit);
    window->timerUpdate();
    EXPECT_EQ (reset.findColour (juce::TextButton::buttonColourId), rest);
    set (ReverbIds::autotailreset, true);
    window->timerUpdate();
    EXPECT_EQ (reset.findColour (juce::TextButton::buttonColourId), lit);
    set (ReverbIds::autotailreset, false);
    // The clock has not moved since the lit tick, so the fade counts from there: 86 ms is half of
    // 172 ms and gives the colour halfway between. The next 87 ms bring it to 173 ms, just past
    // the end.
    now += 0.086;
    window->timerUpdate();
    EXPECT_EQ (reset.findColour (juce::TextButton::buttonColourId), rest.interpolatedWith (lit, 0.5f));
    now += 0.087;
    window->timerUpdate();
    EXPECT_EQ (reset.findColour (juce::TextButton::buttonOnColourId), rest);
    set (ReverbIds::usertailreset, true); // held: stays lit
    now += 1.0;
    window->timerUpdate();
    EXPECT_EQ (reset.findColour (juce::TextButton::buttonColourId), lit);
}

TEST_F (ProductEditor, MetersShowDecibels)
{
    set (ReverbIds::enveditmode, 4);
    set (ReverbIds::duckingmeter, 0.5);
    // The ducking value is a gain and the meter shows the reduction as a positive number: 0.5
    // gives -20 log10 (0.5) = 6.02 dB. The input meter shows the level itself, so 1.0 gives 0 dB.
    EXPECT_NEAR (window->dynamicsPage->duckingMeter->level, 6.02f, 0.01f);
    set (ids::inputmeter, 1.0);
    EXPECT_NEAR (window->dynamicsPage->inputMeter->getMeter().level, 0.0f, 1e-4f);
}

TEST_F (ProductEditor, ReverbTimeExchangePostsOneCommandPerChange)
{
    auto events = processor->getPluginData().getChildWithName (ids::guievents);
    int posted = 0;
    double lastTime = -1.0;
    // Counts the commands as they are added to the event tree. Tree listeners are called within
    // the write itself, so the counts below can be checked without running the message loop.
    struct Spy : juce::ValueTree::Listener
    {
        std::function<void (juce::ValueTree&)> onAdd;
        void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree& c) override { onAdd (c); }
    } spy;
    spy.onAdd = [&] (juce::ValueTree& c) {
        if (c.getType() == ReverbIds::changereverbtime)
        {
            ++posted;
            lastTime = c[ids::timems];
        }
    };
    events.addListener (&spy);
    // A new editor posts the current time once; it changes nothing.
    const auto before = processor->getPluginData().getChildWithName (ReverbIds::envelopes).toXmlString();
    // The first editor goes before the second one opens; with both open, a change could be posted
    // by each of them and the counts would not be those of one editor.
    window.close();
    ProductWindow second (*processor);
    EXPECT_EQ (posted, 1);
    EXPECT_EQ (processor->getPluginData().getChildWithName (ReverbIds::envelopes).toXmlString(), before);

    // Moving the last volume point posts its time once.
    auto points = processor->getPluginData().getChildWithName (ReverbIds::envelopes).getChildWithName (ids::volume).getChildWithName (ids::points);
    // The last point of the volume envelope sets the reverb time, so moving it by 250 ms must post
    // its new time, here from a write to the tree and not from a control.
    auto last = points.getChild (points.getNumChildren() - 1);
    const double t = (double) last[ids::timems] + 250.0;
    last.setProperty (ids::timems, t, &undo());
    EXPECT_EQ (posted, 2);
    EXPECT_DOUBLE_EQ (lastTime, t);

    // The knob posts its value in ms and the processor rescales the envelopes.
    second->reverbTimeMsKnob->setValue (kesh::pr::reverbTimeMs.convertTo0to1 (3000.0f), juce::sendNotificationSync);
    // The processor's rescaling moves the last volume point too, and that move must not be posted
    // again: the count goes from 2 to 3, not to 4. An echo here would let editor and processor
    // keep answering each other.
    EXPECT_EQ (posted, 3);
    EXPECT_NEAR (lastTime, 3000.0, 1.0);
    EXPECT_NEAR ((double) points.getChild (points.getNumChildren() - 1)[ids::timems], lastTime, 0.01);
    // The listener is a local object, so it is taken off before it goes out of scope; the tree
    // would otherwise keep a pointer to it.
    events.removeListener (&spy);
}

TEST_F (ProductEditor, BypassAndPreDelayBase)
{
    auto& um = undo();
    um.beginNewTransaction();
    set (ids::bypass, false);
    // The button shows the opposite of the parameter: it is on while the effect runs and off while
    // it is bypassed.
    EXPECT_TRUE (window->bypassButton->getToggleState());
    um.clearUndoHistory();
    // triggerClick posts the click as a message, so the parameter changes when the loop runs, not
    // within this call.
    window->bypassButton->triggerClick();
    guitest::pump (10);
    EXPECT_TRUE ((bool) params()[ids::bypass]);
    EXPECT_FALSE (window->bypassButton->getToggleState());
    um.undo();
    EXPECT_FALSE ((bool) params()[ids::bypass]);
    EXPECT_TRUE (window->bypassButton->getToggleState());

    // The three pre-delay knobs stand for one setting in different units, and the base picks the
    // one that shows: 1 picks metres.
    set (ReverbIds::predelaybase, 1);
    EXPECT_FALSE (window->preDelayMsKnob->isVisible());
    EXPECT_TRUE (window->preDelayMetersKnob->isVisible());
    EXPECT_FALSE (window->preDelayBeatsKnob->isVisible());
}

// A click through the window on the blocker beside the page closes the page; the blocker, whose
// click action is running, goes after the page and later, so nothing it runs is freed under it.
TEST_F (ProductEditor, SettingsPageOverABlockerThatAClickCloses)
{
    window.close();
    ProductWindow shown (*processor, true);
    auto& gui = shown.gui();
    gui.showGlobalSettings();
    ASSERT_NE (gui.settingsBlocker, nullptr);
    EXPECT_EQ (gui.settingsPage->getParentComponent(), &gui);
    EXPECT_TRUE (gui.settingsPage->isShowing());
    // Turns null when the component is deleted, so the test can tell the blocker's release by the
    // editor from its actual end.
    juce::Component::SafePointer<juce::Component> blocker (gui.settingsBlocker.get());
    // The click below must land on the blocker, so its point has to lie outside the page.
    ASSERT_FALSE (gui.settingsPage->getBounds().contains (4, 4));
    guitest::click (*blocker, { 4.0f, 4.0f });
    // Right after the click the editor has let go of the blocker and the page has left the editor,
    // though the blocker object may live until a later message. Opening the settings again must
    // work from this state.
    EXPECT_EQ (gui.settingsBlocker, nullptr);
    EXPECT_EQ (gui.settingsPage->getParentComponent(), nullptr);
    ASSERT_TRUE (guitest::pumpUntil ([&] { return blocker == nullptr; })) << "the blocker goes after its click";
    gui.showGlobalSettings();
    EXPECT_NE (gui.settingsBlocker, nullptr);
    EXPECT_EQ (gui.settingsPage->getParentComponent(), &gui);
}

TEST_F (ProductEditor, SchemeChangeRebuildsOnceAndKeepsThePage)
{
    // Tab, time base, visible range and open settings page make up the view that has to come
    // through the rebuild. Values other than the usual ones show that the new editor reads them
    // and does not start afresh.
    set (ReverbIds::enveditmode, 2);
    set (ReverbIds::timebase, 1);
    auto range = processor->getPluginData().getChildWithName (ReverbIds::envelopes).getChildWithName (ids::visrange);
    range.setProperty (ids::min, 100.0, nullptr);
    range.setProperty (ids::max, 900.0, nullptr);
    window->showGlobalSettings();
    // The address of the editor to be replaced. What is needed from it is read before the change;
    // once the rebuild has run, the pointer serves for comparison alone.
    auto* old = &window.gui();
    const auto sliderBefore = std::pair { old->visibleRangeSlider->getMinValue(), old->visibleRangeSlider->getMaxValue() };
    auto settings = processor->getPluginData().getChildWithName (ids::globalparams);
    // Each name differs from the one before, so the writes that follow the first are certain to
    // notify. They all come before the message loop runs, and the rebuild waits for that loop.
    for (auto* name : { "a", "b", "" })
        settings.setProperty (ids::guicolorscheme, name, nullptr);
    ASSERT_TRUE (guitest::pumpUntil ([&] { return window.wrapper->getInnerEditor() != old; }));
    auto* first = window.wrapper->getInnerEditor();
    // Gives a second rebuild, if one were queued, the time to run and show itself as another
    // editor address.
    guitest::pump (50);
    EXPECT_EQ (window.wrapper->getInnerEditor(), first) << "three changes in a row rebuild once";
    auto& fresh = window.gui();
    EXPECT_TRUE (fresh.envelopeEditor->tempoMode);
    EXPECT_TRUE (fresh.snapButton->isVisible());
    EXPECT_EQ (std::pair (fresh.visibleRangeSlider->getMinValue(), fresh.visibleRangeSlider->getMaxValue()), sliderBefore);
    EXPECT_NE (fresh.settingsBlocker, nullptr);
    EXPECT_TRUE (fresh.settingsPage->isVisible());
    EXPECT_EQ (fresh.tabButtons[2]->getToggleState(), true);
    EXPECT_FALSE (fresh.rebuildPending);

    // Closing the window before the rebuild runs is clean.
    settings.setProperty (ids::guicolorscheme, "c", nullptr);
    window.close();
    guitest::pump (20);
}

// "globalparams" is shared: with two editors open a scheme change queues a rebuild in each, and
// a window closed before its rebuild runs is skipped while the other is rebuilt once.
TEST_F (ProductEditor, SchemeChangeWithTwoEditorsSkipsTheClosedOne)
{
    ProductWindow second (*processor);
    auto* firstOld = window.wrapper->getInnerEditor();
    auto settings = processor->getPluginData().getChildWithName (ids::globalparams);
    settings.setProperty (ids::guicolorscheme, "a", nullptr);
    settings.setProperty (ids::guicolorscheme, "b", nullptr);
    // Both editors have marked their rebuild before the message loop runs, so closing one now
    // leaves a queued rebuild whose editor is gone.
    EXPECT_TRUE (window->rebuildPending);
    EXPECT_TRUE (second->rebuildPending);
    second.close();
    ASSERT_TRUE (guitest::pumpUntil ([&] { return window.wrapper->getInnerEditor() != firstOld; }));
    auto* rebuilt = window.wrapper->getInnerEditor();
    guitest::pump (30);
    EXPECT_EQ (window.wrapper->getInnerEditor(), rebuilt);
    EXPECT_EQ (kesh::PluginEditor::getNumOpenEditors(), 1);
}

TEST_F (ProductEditor, OpensAndClosesRepeatedlyOnTheDesktop)
{
    window.close();
    for (int i = 0; i < 3; ++i)
    {
        // The window closes at the end of each round. The pump lets timers and queued messages run
        // while it is open, so what they leave behind meets a closed editor in the next round.
        ProductWindow w (*processor, true);
        ASSERT_NE (w.wrapper, nullptr);
        EXPECT_TRUE (w->isShowing());
        guitest::pump (20);
    }
    EXPECT_EQ (kesh::PluginEditor::getNumOpenEditors(), 0);
}

/** The state as XML without the values that the processor's timer writes; without the envelopes'
    stacking too when asked (a press brings an envelope to the front outside the undo history). */
juce::String stateXml (LumiroAudioProcessor& p, bool withStacking = true)
{
    // A deep copy, so the removals below neither change the live state nor notify its listeners.
    auto copy = p.getPluginData().createCopy();
    auto params = copy.getChildWithName (ids::params);
    for (const auto* id : { &ids::timestamp, &ids::inputmeter, &ReverbIds::duckingmeter, &ReverbIds::autotailreset, &ids::bpm,
                            &ids::editorsopen })
        params.removeProperty (*id, nullptr);
    // Commands from the editor are added here as children, as the reverb-time test shows. They are
    // messages and not settings, so they have no place in a comparison before and after an undo.
    copy.removeChild (copy.getChildWithName (ids::guievents), nullptr);
    if (! withStacking)
        for (auto envelope : copy.getChildWithName (ReverbIds::envelopes))
            envelope.removeProperty (ids::displayorder, nullptr);
    return copy.toXmlString();
}

/** A left-button drag through the window from one point to another (component coordinates). */
void drag (juce::Component& c, juce::Point<float> from, juce::Point<float> to)
{
    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    // A move without a button puts the pointer on the component first, so the next event, at the
    // same place with the button down, reads as a press.
    guitest::mouseEvent (c, from, {});
    guitest::mouseEvent (c, from, left);
    // Four equal steps, so the component sees a course of moves and not one jump: from y 22 to y 2
    // they fall on 17, 12, 7 and 2. The release then comes at the last point.
    for (int i = 1; i <= 4; ++i)
        guitest::mouseEvent (c, from + (to - from) * ((float) i / 4.0f), left);
    guitest::mouseEvent (c, to, {});
    guitest::pump (20); // sliders report their values asynchronously
}

TEST_F (ProductEditor, EveryGestureUndoesInOneStep)
{
    window.close();
    ProductWindow shown (*processor, true);
    auto& gui = shown.gui();
    auto& um = undo();
    struct Gesture
    {
        const char* name;
        int tab;
        std::function<void()> run;
    };
    // Each entry names the tab it needs, as its control must be on show to receive the mouse. The
    // lambdas look up layers and handles when they run, because changing the tab attaches other
    // layers.
    const Gesture gestures[] = {
        { "knob drag", 0, [&] { drag (*gui.dryKnob, { 31, 22 }, { 31, 2 }); } },
        { "tab click", 0, [&] { guitest::click (*gui.tabButtons[1], { 20, 10 }); } },
        { "toggle", 1, [&] { guitest::click (*gui.freqsPage->peqAEnableButton, { 8, 8 }); } },
        { "combo choice", 0, [&] {
             // Through the box's menu: "sparse" or "dense", whichever is not chosen now.
             const int row = (int) params()[ReverbIds::reflectionsconfig] == 2 ? 0 : 2;
             ASSERT_TRUE (guitest::chooseFromMenu (*gui.mainPage->roomTypeCombo, row));
             ASSERT_TRUE (guitest::pumpUntil ([&] { return (int) params()[ReverbIds::reflectionsconfig] == row; }));
             EXPECT_EQ (gui.mainPage->roomTypeCombo->getText(), row == 0 ? "sparse" : "dense");
         } },
        { "envelope knob drag", 1, [&] { drag (*gui.envKnob ("peqagain"), { 18, 18 }, { 18, 0 }); } },
        { "envelope point drag", 0, [&] {
             auto& layer = *gui.envelopeEditor->layers[0];
             // With more than two points, handle 1 is neither the first nor the last, so it has a
             // neighbour on both sides and the drag does not move the end that sets the reverb
             // time.
             ASSERT_GT (layer.pointHandles.size(), 2);
             auto& handle = *layer.pointHandles[1];
             const auto centre = handle.getLocalBounds().getCentre().toFloat();
             drag (handle, centre, centre + juce::Point<float> (12.0f, 8.0f));
         } },
        { "drag label", 4, [&] { drag (*gui.dynamicsPage->lookaheadDragLabel, { 25, 8 }, { 25, -12 }); } },
        { "threshold line", 4, [&] {
             const float x = (float) gui.dynamicsPage->inputMeter->getWidth() * 0.8f;
             drag (*gui.dynamicsPage->inputMeter, { x, 10 }, { x - 40, 10 });
         } },
        { "range slider", 0, [&] { drag (*gui.visibleRangeSlider, { 364, 5 }, { 300, 5 }); } },
        { "bypass", 0, [&] { guitest::click (*gui.bypassButton, { 10, 10 }); } },
        { "time base", 0, [&] { guitest::click (*gui.timeBaseBeatsButton, { 8, 7 }); } },
    };
    for (const auto& g : gestures)
    {
        SCOPED_TRACE (g.name);
        set (ReverbIds::enveditmode, g.tab);
        guitest::pump (20);
        // Closes whatever the tab change or the previous redo left open, so the one undo below
        // covers the gesture alone.
        um.beginNewTransaction();
        const auto before = stateXml (*processor, false);
        g.run();
        // The modifiers are a static of the library, shared by all windows. Cleared here, a button
        // from this gesture cannot seem held in the next one.
        juce::ModifierKeys::currentModifiers = {};
        const auto after = stateXml (*processor, false);
        ASSERT_NE (after, before) << "the gesture changed nothing";
        ASSERT_TRUE (um.undo());
        // One undo must bring back the whole state. Had a gesture opened a second transaction
        // midway, part of it would remain and the two texts would differ.
        EXPECT_EQ (stateXml (*processor, false), before);
        // The gestures run one after another on the same state, so the next one starts from this
        // one's result, and redo is exercised along the way.
        um.redo();
        guitest::pump (10);
    }
}

TEST_F (ProductEditor, ResetTailButtonHoldsTheResetWhilePressed)
{
    window.close();
    ProductWindow shown (*processor, true);
    set (ReverbIds::enveditmode, 4);
    set (ReverbIds::usertailreset, false);
    guitest::pump (20);
    auto& button = *shown->dynamicsPage->resetTailButton;
    auto& um = undo();
    um.clearUndoHistory();
    um.beginNewTransaction();
    guitest::mouseEvent (button, { 16, 16 }, {});
    // The parameter must be set by the press itself, before any release, as the reset lasts as
    // long as the button is held.
    guitest::mouseEvent (button, { 16, 16 }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
    EXPECT_TRUE ((bool) params()[ReverbIds::usertailreset]);
    EXPECT_FALSE (button.getToggleState()) << "clicking does not toggle it";
    // Splits press and release into two undo steps. The first undo takes back the release, so the
    // parameter reads true again; the second takes back the press.
    um.beginNewTransaction();
    guitest::mouseEvent (button, { 16, 16 }, {});
    EXPECT_FALSE ((bool) params()[ReverbIds::usertailreset]);
    ASSERT_TRUE (um.undo());
    EXPECT_TRUE ((bool) params()[ReverbIds::usertailreset]);
    ASSERT_TRUE (um.undo());
    EXPECT_FALSE ((bool) params()[ReverbIds::usertailreset]);
}

TEST_F (ProductEditor, EnvelopeRecordsFocusAndHighlight)
{
    set (ReverbIds::enveditmode, 1);
    auto& gui = window.gui();
    auto* knob = gui.envKnob ("peqbgain");
    knob->onPress();
    EXPECT_EQ ((int) params()[ReverbIds::enveditmode], 1);
    auto& display = *gui.envelopeEditor;
    // The active layer is used as an index below, so it has to be a real one: a negative value or
    // one past the end stops the test here.
    ASSERT_TRUE (juce::isPositiveAndBelow (display.activeLayer, display.layers.size()));
    EXPECT_EQ (display.layers[display.activeLayer]->controller.envelopeTree.getTree().getType(), juce::Identifier ("peqbgain"));
    for (auto& r : gui.tabEnvelopes[1])
    {
        // The record in focus is marked by its own colour at alpha 77 of 255, about 30 per cent;
        // the labels of the tab's other records must have no mark left.
        const auto expected = r.envelopeId == juce::Identifier ("peqbgain")
                                  ? gui.getColour (r.colourId.toString()).withAlpha ((juce::uint8) 77)
                                  : juce::Colours::transparentBlack;
        EXPECT_EQ (r.label->underlayColour, expected) << r.envelopeId.toString();
    }

    // Mono with the stereo tab stored: the main tab shows, and the body-level label writes 0 in one step.
    set (ids::numoutch, 1);
    // The stored 3 cannot be shown with one output, so the stored tab and the visible one differ.
    // Acting on an envelope of the visible tab has to bring the stored value in line.
    set (ReverbIds::enveditmode, 3);
    auto& um = undo();
    um.beginNewTransaction();
    const auto before = stateXml (*processor);
    gui.envLabel ("volume")->onClick();
    EXPECT_EQ ((int) params()[ReverbIds::enveditmode], 0);
    EXPECT_EQ (display.layers[display.activeLayer]->controller.envelopeTree.getTree().getType(), juce::Identifier ("volume"));
    ASSERT_TRUE (um.undo());
    // Compared with the stacking included, so undoing this one step must leave no trace in the
    // envelopes' order either.
    EXPECT_EQ (stateXml (*processor), before);
    EXPECT_EQ (gui.findEnvData ("nothing"), std::nullopt);
}

TEST_F (ProductEditor, TailPreviewFollowsTheDisplayModelsSettings)
{
    auto& editor = *window->envelopeEditor;
    EXPECT_EQ (editor.underlay, window->tailPreview.get());
    EXPECT_EQ (&window->tailPreview->displayController, window->displayController.get());
    // A setting of the sound and a point edit mark the preview for the next paint; the meters,
    // which the processor writes into the same tree many times a second, do not.
    editor.previewDirty = false;
    set (kesh::ids::inputmeter, 0.5);
    EXPECT_FALSE (editor.previewDirty);
    set (ReverbIds::chorusenabled, true);
    EXPECT_TRUE (editor.previewDirty);
    editor.previewDirty = false;
    set (ReverbIds::reflectionsroomsize, 40.0);
    EXPECT_TRUE (editor.previewDirty);
}

TEST_F (ProductEditor, SwitchesEnableAndHideTheirDependents)
{
    auto& gui = window.gui();
    // Finds a layer by its envelope, not by position. It answers false for an envelope without a
    // layer as well, so the tab that owns the envelope has to be the one shown.
    const auto layerVisible = [&] (const char* id) {
        for (auto* layer : gui.envelopeEditor->layers)
            if (layer->controller.envelopeTree.getTree().getType() == juce::Identifier (id))
                return layer->isVisible();
        return false;
    };
    // Reflections off.
    set (ReverbIds::reflectionslevel, -60.0);
    for (auto* c : std::initializer_list<juce::Component*> { gui.mainPage->roomTypeLabel.get(), gui.mainPage->reflectionsLevelLabel.get(),
                                                             gui.mainPage->roomSizeKnob.get(), gui.mainPage->roomSizeLabel.get(), gui.mainPage->roomTypeCombo.get() })
        EXPECT_FALSE (c->isEnabled());
    EXPECT_TRUE (gui.mainPage->reflectionsLevelKnob->isEnabled());
    set (ReverbIds::reflectionslevel, -6.0);
    EXPECT_TRUE (gui.mainPage->roomSizeKnob->isEnabled());

    // P-eq A off: its six controls disabled, its envelopes hidden; band B untouched.
    set (ReverbIds::peqbenabled, true);
    // Switched on first so that the later write of false is a change and notifies, whatever the
    // default is. Band B is on as well, to show that switching A leaves it alone.
    set (ReverbIds::peqaenabled, true);
    set (ReverbIds::enveditmode, 1);
    set (ReverbIds::peqaenabled, false);
    for (auto* id : { "peqafreq", "peqagain", "peqabandwidth" })
    {
        EXPECT_FALSE (gui.envKnob (id)->isEnabled());
        EXPECT_FALSE (gui.envLabel (id)->isEnabled());
        EXPECT_FALSE (layerVisible (id));
    }
    EXPECT_TRUE (gui.envKnob ("peqbgain")->isEnabled());

    // Chorus only, then off: the crossover band follows.
    set (ReverbIds::phasedistenabled, false);
    set (ReverbIds::saturationenabled, false);
    set (ReverbIds::chorusenabled, true);
    set (ReverbIds::enveditmode, 2);
    EXPECT_TRUE (gui.envKnob ("fxminfreq")->isEnabled());
    EXPECT_TRUE (gui.envKnob ("chorusdepth")->isEnabled());
    set (ReverbIds::chorusenabled, false);
    EXPECT_FALSE (gui.envKnob ("fxminfreq")->isEnabled());
    EXPECT_FALSE (gui.envLabel ("fxmaxfreq")->isEnabled());
    EXPECT_FALSE (layerVisible ("fxminfreq"));
    EXPECT_FALSE (gui.envKnob ("chorusfreq")->isEnabled());

    // Ducking off: knobs disabled, labels not.
    set (ReverbIds::duckingenabled, false);
    EXPECT_FALSE (gui.dynamicsPage->duckingAmountKnob->isEnabled());
    EXPECT_FALSE (gui.dynamicsPage->duckingReleaseKnob->isEnabled());
    EXPECT_TRUE (gui.dynamicsPage->duckingAmountLabel->isEnabled());

    // Body level off everywhere hides density.
    set (ReverbIds::enveditmode, 0);
    auto volume = processor->getPluginData().getChildWithName (ReverbIds::envelopes).getChildWithName (ids::volume);
    // Both parts of the level have to go: the offset to its low end and the target of every point
    // to 0. The density of a body that cannot be heard has no use, so its knob, button and layer
    // follow.
    volume.setProperty (ids::offset, -1.0, nullptr);
    for (auto point : volume.getChildWithName (ids::points))
        point.setProperty (ids::target, 0.0, nullptr);
    gui.showTab (0);
    EXPECT_FALSE (gui.envKnob ("density")->isEnabled());
    EXPECT_FALSE (gui.mainPage->variationButton->isEnabled());
    EXPECT_FALSE (layerVisible ("density"));

    // Width crossover at its minimum disables width low.
    set (ReverbIds::enveditmode, 3);
    gui.envKnob ("stereowidthxoverfreq")->controller.setAverageTarget (0.0f);
    gui.showTab (3);
    EXPECT_FALSE (gui.envKnob ("stereowidthlo")->isEnabled());
    EXPECT_FALSE (layerVisible ("stereowidthlo"));
}

TEST_F (ProductEditor, VisibleRangeSliderWritesTheEndItMoves)
{
    window.close();
    ProductWindow shown (*processor, true);
    auto& gui = shown.gui();
    auto range = processor->getPluginData().getChildWithName (ReverbIds::envelopes).getChildWithName (ids::visrange);
    // "range" is a handle on live data and changes with each drag, so the values to compare with
    // are kept in a copy.
    const auto before = range.createCopy();
    // The handle and bar areas are computed from the current values by this call, so it has to
    // come before they are read and again after a drag has moved them.
    ASSERT_TRUE (gui.visibleRangeSlider->updateGeometry());
    // The upper handle: only "max".
    const float right = (float) gui.visibleRangeSlider->maxHandleArea.getCentreX();
    drag (*gui.visibleRangeSlider, { right, 5 }, { right - 60, 5 });
    // Exact equality on purpose: the end that was not dragged must not be written back, not even
    // with a rounding difference.
    EXPECT_EQ (range[ids::min], before[ids::min]);
    EXPECT_NE (range[ids::max], before[ids::max]);
    // The bar: both.
    const auto mid = range.createCopy();
    gui.visibleRangeSlider->updateGeometry();
    const float bar = (float) gui.visibleRangeSlider->barArea.getCentreX();
    drag (*gui.visibleRangeSlider, { bar, 5 }, { bar + 30, 5 });
    EXPECT_NE (range[ids::min], mid[ids::min]);
    EXPECT_NE (range[ids::max], mid[ids::max]);
}

TEST_F (ProductEditor, ControlsCarryTitlesAndDescriptions)
{
    auto& gui = window.gui();
    int checked = 0;
    // The editor's own controls and those of its tab pages.
    std::vector<juce::Component*> controls (gui.getChildren().begin(), gui.getChildren().end());
    for (auto* page : gui.pages)
        controls.insert (controls.end(), page->getChildren().begin(), page->getChildren().end());
    for (auto* c : controls)
    {
        auto* tip = dynamic_cast<juce::SettableTooltipClient*> (c);
        const auto tooltip = tip != nullptr ? tip->getTooltip() : juce::String();
        // Sliders, buttons and combo boxes need a title even without a tooltip; other components,
        // such as labels, are checked when they carry a tooltip.
        const bool control = dynamic_cast<juce::Slider*> (c) != nullptr || dynamic_cast<juce::Button*> (c) != nullptr
                             || dynamic_cast<juce::ComboBox*> (c) != nullptr;
        if (! control && tooltip.isEmpty())
            continue;
        SCOPED_TRACE (c->getName() + " " + c->getTitle());
        // Title and description are what a screen reader gets. The tooltips mark bold text with
        // pairs of asterisks, which would be read out as signs, so the description goes without
        // them.
        EXPECT_FALSE (c->getTitle().isEmpty());
        // The description is the tooltip as plain text.
        EXPECT_EQ (c->getDescription(), tooltip.replace ("**", ""));
        if (auto* knob = dynamic_cast<kesh::kxKnob2*> (c))
            EXPECT_FALSE (knob->getTextFromValue (knob->getValue()).isEmpty()) << "a knob reports its value as text";
        ++checked;
    }
    // Guards the loop itself: if the cast or the child lists stopped finding the controls, it
    // would pass without checking anything.
    EXPECT_GT (checked, 80);
    EXPECT_EQ (gui.mainPage->roomTypeCombo->getTitle(), "room type");
    EXPECT_EQ (gui.envLabel ("peqbgain")->getTitle(), "gain");
    EXPECT_FALSE (gui.envKnob ("peqbgain")->getTextFromValue (gui.envKnob ("peqbgain")->getValue()).isEmpty());

    // The tooltips as the user reads them.
    const std::pair<juce::SettableTooltipClient*, const char*> tips[] = {
        { gui.tabButtons[0].get(), "Show the main envelopes/tab with parameters for early reflections and body volume/density envelopes." },
        { gui.tabButtons[1].get(), "Show the frequency envelopes/tab with parameters to change frequencies over time." },
        { gui.tabButtons[2].get(), "Show the effects envelopes/tab with parameters for the chorus, phase distortion and saturation effect." },
        { gui.tabButtons[3].get(), "Show the stereo envelopes/tab with parameters to control stereo width and balance." },
        { gui.tabButtons[4].get(), "Show the dynamics tab with parameters to control tail reset, transient detection, and ducking." },
        { gui.freqsPage->peqAEnableButton.get(), "Enable parametric eq A." },
        { gui.dynamicsPage->duckingMeter.get(), "The amount of level reduction applied to the wet signalby ducking." },
        { gui.mainPage->roomSizeKnob.get(), "Reflections room size." },
    };
    for (const auto& [client, text] : tips)
        EXPECT_EQ (client->getTooltip(), text);
    EXPECT_TRUE (gui.mainPage->variationButton->getTooltip().startsWith ("The **impulse positions** of the velvet noise"));
    EXPECT_TRUE (gui.dynamicsPage->resetTailButton->getTooltip().startsWith ("Pushing this button clears/resets the reverb tail."));
    EXPECT_TRUE (gui.undoButton->getTooltip().endsWith ("Ctrl-Z"));
    EXPECT_TRUE (gui.redoButton->getTooltip().endsWith ("Shift-Ctrl-Z, Ctrl-Y"));
}

// The audio thread meets the editor only through the tree's published settings. While the editor
// runs at 250 Hz and knob and envelope drags go on, process allocates nothing; and it keeps
// running while the message thread sits inside a drag holding every lock that the editor and the
// processor's tree take (the tree lock, the display's layer lock and each layer's own lock): were
// process to wait for any of them, or for the message thread, no block would complete meanwhile.
TEST_F (ProductEditor, ProcessNeitherAllocatesNorWaitsForTheEditor)
{
    // Written before the window opens, so the editor starts with this rate.
    processor->getPluginData().getChildWithName (ids::globalparams).setProperty (ids::guirate, 250, nullptr);
    window.close();
    processor->setRateAndBufferSizeDetails (48000.0, 256);
    processor->prepareToPlay (48000.0, 256);
    ProductWindow shown (*processor, true);
    auto& gui = shown.gui();

    std::atomic<bool> stop { false };
    std::atomic<long> allocations { 0 }, blocks { 0 };
    // Plays the host's audio thread. Buffers are made before the counter starts, and the result is
    // stored before the thread ends, so the test reads it after the join.
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        // The first blocks load the response; the count starts once it is in place.
        for (int i = 0; i < 600; ++i)
            processor->processBlock (buffer, midi);
        // Starts after 600 blocks, which is 153600 samples or 3.2 s of sound at 48 kHz, so what
        // loading allocates is not counted.
        testutil::ScopedAllocationCounter counter;
        while (! stop.load())
        {
            // The block is processed in place, so the input is written afresh each time: one
            // sample of 0.5 at the start of every 50th block, which keeps a tail sounding, and
            // zeros otherwise.
            for (int i = 0; i < 256; ++i)
                buffer.setSample (0, i, (blocks.load() % 50 == 0 && i == 0) ? 0.5f : 0.0f);
            processor->processBlock (buffer, midi);
            blocks.fetch_add (1);
        }
        allocations = counter.allocations();
    });
    // Waits for the first counted block, so the drags below run at the same time as the measured
    // processing.
    guitest::pumpUntil ([&] { return blocks.load() > 0; }, 5000);

    // Scripted drags through the window: a knob, an envelope knob, an envelope point, and tabs.
    for (int i = 0; i < 2; ++i)
    {
        set (ReverbIds::enveditmode, 0);
        guitest::pump (10);
        // The end point depends on the round, 14 and then 10, so the second drag is not a plain
        // repeat of the first.
        drag (*gui.wetKnob, { 31, 22 }, { 31, 14.0f - 4.0f * (float) i });
        drag (*gui.envKnob ("volume"), { 30, 22 }, { 30, 18.0f - 3.0f * (float) i });
        auto& layer = *gui.envelopeEditor->layers[0];
        if (layer.pointHandles.size() > 1)
        {
            auto& handle = *layer.pointHandles[1];
            const auto centre = handle.getLocalBounds().getCentre().toFloat();
            drag (handle, centre, centre + juce::Point<float> (6.0f, 4.0f));
        }
        set (ReverbIds::enveditmode, 1 + i);
        guitest::pump (10);
    }

    // Inside a drag, holding the locks, the message thread waits for blocks to complete.
    set (ReverbIds::enveditmode, 0);
    guitest::pump (10);
    auto& knob = *gui.dryKnob;
    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    // Press and move without a release: the knob's drag stays open through the locked section
    // below and ends with the release after it.
    guitest::mouseEvent (knob, { 31, 22 }, {});
    guitest::mouseEvent (knob, { 31, 22 }, left);
    guitest::mouseEvent (knob, { 31, 10 }, left);
    long completedWhileHeld = 0;
    {
        const juce::ScopedLock tree (processor->getTreeLock());
        const juce::ScopedLock display (gui.envelopeEditor->layerLock);
        // The number of layers varies, so their locks are taken by hand and given back in the loop
        // below. Nothing between the two loops may leave the block early, or the locks would stay
        // held.
        for (auto* layer : gui.envelopeEditor->layers)
            layer->lock.enter();
        const long start = blocks.load();
        const auto deadline = juce::Time::getMillisecondCounter() + 5000;
        // Waits without running the message loop, so a process call that needed an answer from
        // this thread would stall as well. The deadline of 5 s turns such a stall into a failed
        // check instead of a hang.
        while (blocks.load() < start + 20 && juce::Time::getMillisecondCounter() < deadline)
            std::this_thread::yield();
        completedWhileHeld = blocks.load() - start;
        for (auto* layer : gui.envelopeEditor->layers)
            layer->lock.exit();
    }
    guitest::mouseEvent (knob, { 31, 10 }, {});
    juce::ModifierKeys::currentModifiers = {};
    guitest::pump (20);

    stop = true;
    // The results are checked after the join. An assertion that returned from the test earlier
    // would destroy a thread that is still joinable, and that ends the whole program.
    audio.join();
    EXPECT_GE (completedWhileHeld, 20) << "process waited while the message thread held the editor's locks";
    EXPECT_GT (blocks.load(), 0);
    EXPECT_EQ (allocations.load(), 0);
}

TEST_F (ProductEditor, ScreenshotsOfEveryTab)
{
    window.close();
    ProductWindow shown (*processor, true);
    std::vector<juce::Image> shots;
    for (int tab = 0; tab < LumiroGUI::numTabs; ++tab)
    {
        set (ReverbIds::enveditmode, tab);
        guitest::pump (30);
        for (float scale : { 1.0f, 2.0f })
        {
            // The snapshot is drawn at the given scale, not enlarged afterwards: 578 pixels at 1
            // and 1156 at 2. The 1x pictures alone are kept, as the pixel positions below are in
            // design coordinates.
            auto image = shown->createComponentSnapshot (shown->getLocalBounds(), true, scale);
            const auto file = guitest::writeScreenshot (image, "product-" + juce::String (tab) + "@" + juce::String ((int) scale) + "x");
            EXPECT_TRUE (file.existsAsFile());
            EXPECT_EQ (image.getWidth(), (int) (578 * scale));
            if (scale == 1.0f)
                shots.push_back (image);
        }
        const auto& img = shots.back();
        EXPECT_EQ (img.getPixelAt (165, 14), shown->getColour ("backgroundmiddle")) << "top bar";
        EXPECT_EQ (img.getPixelAt (5, 312), shown->getColour ("backgroundtop")) << "page area";
        EXPECT_EQ (img.getPixelAt (576, 200), shown->getColour ("backgroundtop")) << "right column";
    }
    // Compares each pair of tabs once; five tabs make ten pairs. It looks at every second pixel of
    // the area where the pages differ and stops at the first difference, so a tab that failed to
    // change its page shows up as two equal pictures.
    for (size_t a = 0; a < shots.size(); ++a)
        for (size_t b = a + 1; b < shots.size(); ++b)
        {
            bool differ = false;
            for (int y = 248; y < 316 && ! differ; y += 2)
                for (int x = 0; x < 514 && ! differ; x += 2)
                    differ = shots[a].getPixelAt (x, y) != shots[b].getPixelAt (x, y);
            EXPECT_TRUE (differ) << "tabs " << a << " and " << b;
        }
}
} // namespace
