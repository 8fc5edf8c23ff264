// Shared by the envelope editing tests: the real processor's state tree and undo manager, a
// 514 x 206 envelope editor in a test editor with the freqs tab's ten envelopes attached, an
// injected key state, synthetic mouse events, and the one-step undo check of a gesture.
#pragma once

#include "kesh/core/Identifiers.h"
#include "kesh/gui/EnvelopeEditor.h"
#include "lumiro/params/ReverbIds.h"
#include "lumiro/params/ReverbRanges.h"
#include "platform/kesh_platform.h"

#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

namespace envtest
{
namespace ids = kesh::ids;

const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier);
const juce::ModifierKeys shift (juce::ModifierKeys::shiftModifier);

// The position in this list is the layer index in the editor, so layer 0 is "lowcut" and layer 2
// "highcut". The tests address layers by these numbers, and a reordering would redirect them.
inline const std::vector<const char*>& freqsEnvelopes()
{
    static const std::vector<const char*> names { "lowcut",  "lowcutpoles",   "highcut",  "highcutpoles", "peqafreq",
                                                  "peqagain", "peqabandwidth", "peqbfreq", "peqbgain",     "peqbbandwidth" };
    return names;
}

// A point as the tests write it, in the order time, target, weight, random, selected. The last two
// may be left out: { 200, 0.5, 1 } is an unselected point without random, { 200, 0.5, 1, 0, true }
// the same point selected.
struct P
{
    double time;
    double target;
    double weight;
    double random = 0.0;
    bool selected = false;
};

/** A mouse event on a component at a position in its coordinates. */
inline juce::MouseEvent eventOn (juce::Component& c, juce::Point<float> pos, juce::ModifierKeys mods, juce::Point<float> down,
                                 int clicks = 1, bool dragged = false, juce::Time time = juce::Time::getCurrentTime())
{
    // The component is both receiver and originator, and the press gets the same time as the
    // event, so the length of the press reads as zero. The down position must be in the
    // component's coordinates too.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, time,
                             down, time, clicks, dragged);
}

/** A distinct opaque colour per layer. */
inline juce::Colour layerColour (int index) { return juce::Colour::fromHSV ((float) index * 0.1f, 0.75f, 0.75f, 1.0f); }

struct Fixture
{
    Fixture()
    {
        // Key state comes from heldKeys instead of the keyboard: a test holds a key by inserting
        // its character. The query captures this, so it must not outlive the fixture.
        kesh::platform::setKeyStateQuery ([this] (juce::juce_wchar c) { return heldKeys.count (c) != 0; });
        juce::ModifierKeys::currentModifiers = {};
        // Leaves a margin of 10 pixels on every side of the 514 x 206 editor.
        window->setSize (534, 226);
        editor = std::make_unique<kesh::EnvelopeEditorCS> (window.editor.get());
        editor->timeBaseProperty = ReverbIds::timebase; // as the product editor has it
        window->addAndMakeVisible (*editor);
        editor->setBounds (10, 10, 514, 206);
        envelopes = window->getStateChild (ReverbIds::envelopes);
        editor->attachVisibleRangeVT (envelopes.getChildWithName (ids::visrange));
        for (int i = 0; i < (int) freqsEnvelopes().size(); ++i)
        {
            const juce::Identifier id (freqsEnvelopes()[(size_t) i]);
            // Every layer gets the filter frequency's range, the gain and bandwidth envelopes
            // included.
            editor->attachEnvelopeVT (i, envelopes.getChildWithName (id), layerColour (i), &kesh::pr::filterFrequency);
        }
        um = window->getUndoManager();
        // Whatever attaching has recorded is dropped, so a test starts with nothing to undo.
        um->clearUndoHistory();
    }

    ~Fixture()
    {
        // Runs before the members are destroyed, so the query is gone before heldKeys is. The
        // modifiers are static as well and would otherwise carry over into the next test.
        kesh::platform::setKeyStateQuery ({});
        juce::ModifierKeys::currentModifiers = {};
    }

    juce::ValueTree envelope (const char* id) const { return envelopes.getChildWithName (id); }

    /** Replaces an envelope's points (no undo) and brings its layer to the front, then forgets
        the undo history. */
    kesh::CSplineHandlesControl& setPoints (int layerIndex, const std::vector<P>& points, double offset = 0.0)
    {
        auto env = envelope (freqsEnvelopes()[(size_t) layerIndex]);
        // Always written, so an offset from the processor's initial state or an earlier call
        // cannot shift the new targets.
        env.setProperty (ids::offset, offset, nullptr);
        auto list = env.getChildWithName (ids::points);
        list.removeAllChildren (nullptr);
        for (const auto& p : points)
        {
            juce::ValueTree node (ids::point);
            node.setProperty (ids::timems, p.time, nullptr);
            node.setProperty (ids::target, p.target, nullptr);
            node.setProperty (ids::weight, p.weight, nullptr);
            node.setProperty (ids::random, p.random, nullptr);
            node.setProperty (ids::selected, p.selected, nullptr);
            list.appendChild (node, nullptr);
        }
        editor->setDisplayOrder (layerIndex, true);
        // Shows the layer even if an earlier step of the test had hidden it.
        editor->layers[layerIndex]->setVisible (true);
        editor->updateEnvelopeLength();
        um->clearUndoHistory();
        return *editor->layers[layerIndex];
    }

    // The two ends are written one after the other without undo, and listeners run on each write.
    // Between them the editor sees the new start with the old end: going from 50..1050 to
    // 98000..99990 it passes through 98000..1050.
    void setRange (double lo, double hi)
    {
        auto range = envelopes.getChildWithName (ids::visrange);
        range.setProperty (ids::min, lo, nullptr);
        range.setProperty (ids::max, hi, nullptr);
    }

    // The snapshot that undo and redo are compared by. It covers the envelopes and the parameters,
    // which hold the visible range, selection and grid settings the gestures touch.
    juce::String xml() const { return envelopes.toXmlString() + window->getStateChild (ids::params).toXmlString(); }

    /** Runs the gesture as one undo transaction: one undo restores the tree exactly and a redo
        brings the gesture's result back. */
    void expectOneUndoStep (const std::function<void()>& gesture, bool expectChange = true)
    {
        // Separates the gesture from earlier actions; without it the undo below could take back
        // more than the gesture.
        um->beginNewTransaction();
        const auto before = xml();
        const int undoSteps = um->getNumActionsInCurrentTransaction();
        gesture();
        // Gestures may leave Shift or other keys set here, which must not affect the undo, the
        // redo or the next gesture.
        juce::ModifierKeys::currentModifiers = {};
        const auto after = xml();
        if (! expectChange)
        {
            EXPECT_EQ (after, before);
            return;
        }
        // A fatal failure leaves only this helper; the calling test goes on.
        ASSERT_NE (after, before) << "the gesture changed nothing";
        (void) undoSteps;
        // If the gesture had split itself over two transactions, this single undo would leave part
        // of it in the tree and the comparison would fail.
        ASSERT_TRUE (um->undo());
        EXPECT_EQ (xml(), before) << "one undo does not restore the tree";
        // The redo also leaves the gesture's result in place, so the caller can check the points
        // afterwards.
        ASSERT_TRUE (um->redo());
        EXPECT_EQ (xml(), after) << "redo does not restore the gesture";
    }

    // In the coordinates of the handle's parent, like the path of dragHandle.
    static juce::Point<float> centreOf (const kesh::GraphDragHandle& h) { return h.pixelPosition; }

    /** Press, drags through the parent positions, release, on a handle; mods as held keys. */
    void dragHandle (kesh::GraphDragHandle& h, const std::vector<juce::Point<float>>& path, juce::ModifierKeys mods = {})
    {
        const auto start = centreOf (h);
        // The modifiers go into the static state as well as into each event, so code that asks
        // JUCE for the current keys sees the same as code that reads the event.
        juce::ModifierKeys::currentModifiers = mods.withFlags (juce::ModifierKeys::leftButtonModifier);
        const auto origin = h.getPosition().toFloat();
        h.mouseDown (eventOn (h, start - origin, left.withFlags (mods.getRawFlags()), start - origin));
        for (const auto& p : path)
        {
            // The handle may move with every drag, so its position is read again for each event.
            // With the press at x 100 and the handle since moved to x 112, a drag to x 140 is 28
            // in local coordinates and the press point is -12.
            const auto o = h.getPosition().toFloat();
            h.mouseDrag (eventOn (h, p - o, left.withFlags (mods.getRawFlags()), start - o, 1, true));
        }
        const auto o = h.getPosition().toFloat();
        // An empty path releases where it pressed, and the event is then not marked as dragged: a
        // plain click.
        const auto end = path.empty() ? start : path.back();
        juce::ModifierKeys::currentModifiers = mods;
        h.mouseUp (eventOn (h, end - o, mods, start - o, 1, ! path.empty()));
        juce::ModifierKeys::currentModifiers = {};
    }

    void clickHandle (kesh::GraphDragHandle& h, juce::ModifierKeys mods = {}) { dragHandle (h, {}, mods); }

    // Declared in order of dependence: the window needs the processor and the editor sits in the
    // window, so destruction in reverse takes the editor down first.
    std::unique_ptr<LumiroAudioProcessor> processor = guitest::makeProcessor();
    guitest::EditorWindow window { *processor, false };
    std::unique_ptr<kesh::EnvelopeEditorCS> editor;
    juce::ValueTree envelopes;
    // Belongs to the window's processor side, not to the fixture; set at the end of the
    // constructor.
    juce::UndoManager* um = nullptr;
    std::set<juce::juce_wchar> heldKeys;
};

/** The points of a layer as (time, target, weight, selected). */
inline std::vector<P> pointsOf (const kesh::CSplineHandlesControl& layer)
{
    // A copy of the current state, so it has to be taken again after a gesture.
    std::vector<P> out;
    for (int i = 0; i < layer.controller.getNumPoints(); ++i)
    {
        const auto p = layer.controller.getPoint (i);
        out.push_back ({ p.timeMs, p.target, p.weight, p.random, p.selected });
    }
    return out;
}

// One flag per point in point order, to compare with a literal such as { false, true, true, false
// }.
inline std::vector<bool> selectionOf (const kesh::CSplineHandlesControl& layer)
{
    std::vector<bool> out;
    for (const auto& p : pointsOf (layer))
        out.push_back (p.selected);
    return out;
}
} // namespace envtest
