// The envelope editor on the real processor's state tree: layer stacking and the active layer,
// the time grid, selection by clicks and the rubber band, auto-scroll and zoom to fit, the keys,
// the stored visible range read safely, each envelope tree heard once; the context menu read item
// by item without showing it, its commands, the curve-type popup, and a menu shown on a point
// handle under the window system.
#include "EnvelopeEditingSupport.h"
#include "RecordingContext.h"

#include <cmath>
#include <limits>

using namespace envtest;

namespace
{
struct MenuEntry
{
    juce::String text;
    int id;
    bool header;
    bool ticked;
    juce::String shortcut;
    kesh::PopupMenuControlPointWeight* weightItem;
};

std::vector<MenuEntry> entriesOf (const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> out;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        out.push_back ({ item.text, item.itemID, item.isSectionHeader, item.isTicked, item.shortcutKeyDescription,
                         dynamic_cast<kesh::PopupMenuControlPointWeight*> (item.customComponent.get()) });
    }
    return out;
}

const MenuEntry* findEntry (const std::vector<MenuEntry>& entries, const juce::String& text)
{
    for (const auto& e : entries)
        if (e.text == text)
            return &e;
    return nullptr;
}

/** Runs the item's action as the menu does when it is picked. */
void pick (const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == text && it.getItem().customCallback != nullptr)
        {
            it.getItem().customCallback->menuItemTriggered();
            return;
        }
    ADD_FAILURE() << "no item " << text;
}

const std::vector<P> fourPoints { { 0, 0.2, 2 }, { 200, 0.5, 1 }, { 400, 0.8, 1 }, { 600, 0.3, 2 } };
} // namespace

// ---- layers, grid and range --------------------------------------------------------------------------

TEST (EnvelopeEditor, StackingVisibilityAndTheActiveLayer)
{
    Fixture f;
    auto& ed = *f.editor;
    // The freqs tab's poles envelopes hold one point each: hidden until brought to the front.
    ASSERT_EQ (f.envelope ("lowcutpoles").getChildWithName (ids::points).getNumChildren(), 1);
    EXPECT_FALSE (ed.layers[1]->isVisible());
    // The stacking is no undo step of its own.
    const int topBefore = kesh::getDisplayOrder (f.envelope ("highcut"));
    ed.setDisplayOrder (1, true);
    EXPECT_GT (kesh::getDisplayOrder (f.envelope ("lowcutpoles")), topBefore);
    EXPECT_FALSE (f.um->canUndo());
    EXPECT_TRUE (ed.layers[1]->isVisible());
    EXPECT_EQ (ed.activeLayer, 1);
    EXPECT_TRUE (ed.layers[1]->active);
    ed.setDisplayOrder (0, true);
    EXPECT_FALSE (ed.layers[1]->isVisible());
    EXPECT_EQ (ed.activeLayer, 0);

    // Equal orders: the later layer wins.
    f.envelope ("lowcut").setProperty (ids::displayorder, 50, nullptr);
    f.envelope ("highcut").setProperty (ids::displayorder, 50, nullptr);
    int activeChanges = 0;
    ed.onActiveLayerChanged = [&] { ++activeChanges; };
    ed.restackLayers();
    EXPECT_EQ (ed.activeLayer, 2);
    EXPECT_EQ (activeChanges, 1);
    EXPECT_EQ (ed.getIndexOfChildComponent (ed.layers[2]) > ed.getIndexOfChildComponent (ed.layers[0]), true);

    // Sending the active layer back makes the next highest active.
    ed.setDisplayOrder (2, false);
    EXPECT_NE (ed.activeLayer, 2);
    EXPECT_TRUE (ed.layers[ed.activeLayer]->isVisible());
    EXPECT_FALSE (ed.layers[2]->active);
    EXPECT_LT (kesh::getDisplayOrder (f.envelope ("highcut")), kesh::getDisplayOrder (f.envelope ("lowcut")));

    // Hiding an envelope clears its selection.
    f.setPoints (0, { { 0, 0.2, 2, 0, true }, { 300, 0.5, 2, 0, true } });
    ed.setEnvelopeVisible ("lowcut", false);
    EXPECT_FALSE (ed.layers[0]->isVisible());
    EXPECT_EQ (ed.layers[0]->controller.getNumSelectedPoints(), 0);
}

TEST (EnvelopeEditor, TimeGridDivisionsAndSnapping)
{
    Fixture f;
    auto params = f.window->getStateChild (ids::params);
    const struct
    {
        int timegrid;
        double step;
    } cases[] = { { -3, 500.0 }, { 0, 500.0 }, { 3, 125.0 }, { 8, 31.25 }, { 20, 31.25 } };
    for (const auto& c : cases)
    {
        params.setProperty (ids::timegrid, c.timegrid, nullptr);
        EXPECT_DOUBLE_EQ (f.editor->getTimeGridStep(), c.step) << c.timegrid;
    }
    params.setProperty (ids::snapgrid, true, nullptr);
    params.setProperty (ReverbIds::timebase, 0, nullptr);
    EXPECT_FALSE (f.editor->isSnapping());
    params.setProperty (ReverbIds::timebase, 1, nullptr);
    EXPECT_TRUE (f.editor->isSnapping());
    f.editor->updateTimeGrid();
    EXPECT_TRUE (f.editor->layers[0]->snapEnabled);
    EXPECT_DOUBLE_EQ (f.editor->layers[0]->timeGridStep, 31.25);
    EXPECT_DOUBLE_EQ (f.editor->snapPosition ({ 40.0, 0.3 }).x, 31.25);
}

TEST (EnvelopeEditor, StoredRangesAreReadFiniteAndAutoScrollStops)
{
    Fixture f;
    auto& ed = *f.editor;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        double min, max;
    } stored[] = { { 0.0, 1e12 }, { nan, nan }, { -50.0, 300.0 }, { 1e12, 1e12 }, { 200.0, 200.0 }, { 500.0, 100.0 } };
    for (const auto& s : stored)
    {
        f.setRange (s.min, s.max);
        SCOPED_TRACE (juce::String (s.min) + ".." + juce::String (s.max));
        EXPECT_TRUE (std::isfinite (ed.timeAxis.scale));
        EXPECT_GE (ed.timeAxis.valueStart, 0.0);
        EXPECT_LE (ed.timeAxis.valueEnd, kesh::EnvelopeEditorCS::maxVisibleTimeMs);
        EXPECT_GT ((float) ed.timeAxis.valueEnd, (float) ed.timeAxis.valueStart);
    }

    // Left edge: never below 0, the span kept; right edge: both ends move by 5 % of the span.
    f.setRange (20.0, 1020.0);
    f.expectOneUndoStep ([&] { EXPECT_TRUE (ed.autoScroll (3, 100, 16, 10)); });
    EXPECT_DOUBLE_EQ (ed.timeAxis.valueStart, 0.0);
    EXPECT_DOUBLE_EQ (ed.timeAxis.valueEnd, 1000.0);
    EXPECT_FALSE (ed.autoScroll (100, 100, 16, 10));
    f.expectOneUndoStep ([&] { EXPECT_TRUE (ed.autoScroll (ed.getWidth() - 2, 100, 16, 10)); });
    EXPECT_DOUBLE_EQ (ed.timeAxis.valueStart, 50.0);
    EXPECT_DOUBLE_EQ (ed.timeAxis.valueEnd, 1050.0);

    // Far right the scroll stops at the end of the accepted range.
    f.setRange (98000.0, 99990.0);
    EXPECT_TRUE (ed.autoScroll (ed.getWidth() - 2, 100, 16, 10));
    EXPECT_DOUBLE_EQ (ed.timeAxis.valueEnd, 100000.0);
    EXPECT_NEAR (ed.timeAxis.valueEnd - ed.timeAxis.valueStart, 1990.0, 0.01);
    EXPECT_FALSE (ed.autoScroll (ed.getWidth() - 2, 100, 16, 10));

    // M: all envelopes ending at 10 ms fit into 0..50 ms.
    for (int i = 0; i < ed.layers.size(); ++i)
        f.setPoints (i, { { 0, 0.2, 2 }, { 10, 0.5, 2 } });
    f.expectOneUndoStep ([&] { EXPECT_TRUE (ed.keyPressed (juce::KeyPress ('m'))); });
    EXPECT_DOUBLE_EQ (ed.timeAxis.valueStart, 0.0);
    EXPECT_DOUBLE_EQ (ed.timeAxis.valueEnd, 50.0);
}

TEST (EnvelopeEditor, EachEnvelopeTreeIsHeardOnce)
{
    // The main tab: "volume" is a layer and the reverb length's reference at once.
    struct Counting : kesh::EnvelopeEditorCS
    {
        using kesh::EnvelopeEditorCS::EnvelopeEditorCS;
        void valueTreePropertyChanged (juce::ValueTree& t, const juce::Identifier& p) override
        {
            if (p == ids::target)
                ++targetChanges;
            kesh::EnvelopeEditorCS::valueTreePropertyChanged (t, p);
        }
        int targetChanges = 0;
    };
    auto processor = guitest::makeProcessor();
    guitest::EditorWindow window (*processor, false);
    Counting ed (window.editor.get());
    window->addAndMakeVisible (ed);
    ed.setBounds (0, 0, 514, 206);
    const auto envelopes = window->getStateChild (ReverbIds::envelopes);
    for (int round = 0; round < 2; ++round) // attached again, as on every tab change
    {
        ed.attachEnvelopeVT (0, envelopes.getChildWithName (ids::volume), juce::Colours::red, &kesh::pr::filterFrequency);
        ed.attachEnvelopeVT (1, envelopes.getChildWithName (ids::density), juce::Colours::blue, &kesh::pr::filterFrequency);
    }
    for (const char* id : { "volume", "density" })
    {
        ed.targetChanges = 0;
        envelopes.getChildWithName (id).getChildWithName (ids::points).getChild (1).setProperty (ids::target, 0.4321, nullptr);
        EXPECT_EQ (ed.targetChanges, 1) << id;
    }
    // Rebound to another envelope, the layer no longer hears the old one.
    ed.attachEnvelopeVT (1, envelopes.getChildWithName ("highcut"), juce::Colours::blue, &kesh::pr::filterFrequency);
    ed.targetChanges = 0;
    envelopes.getChildWithName ("highcut").getChildWithName (ids::points).getChild (0).setProperty (ids::target, 0.1234, nullptr);
    EXPECT_EQ (ed.targetChanges, 1);
    ed.targetChanges = 0;
    envelopes.getChildWithName (ids::density).getChildWithName (ids::points).getChild (1).setProperty (ids::target, 0.25, nullptr);
    EXPECT_EQ (ed.targetChanges, 1); // still the density reference
}

// ---- mouse and keys ------------------------------------------------------------------------------------

TEST (EnvelopeEditor, ClicksDoubleClicksAndTheRubberBand)
{
    Fixture f;
    f.setRange (0.0, 1000.0);
    auto& ed = *f.editor;
    auto& layer = f.setPoints (0, { { 0, 0.2, 2, 0, true }, { 200, 0.5, 1 }, { 400, 0.8, 1, 0, true }, { 600, 0.3, 2 } });
    const juce::Point<float> empty (300.0f, 190.0f);

    // Shift: neither the click clears the selection nor the double-click adds.
    f.expectOneUndoStep (
        [&] {
            juce::ModifierKeys::currentModifiers = shift;
            ed.mouseDown (eventOn (ed, empty, left.withFlags (shift.getRawFlags()), empty, 2));
            ed.mouseUp (eventOn (ed, empty, shift, empty, 2));
        },
        false);

    // A double-click adds a break at the click, clamped to time 0 left of the axis.
    f.expectOneUndoStep ([&] {
        ed.mouseDown (eventOn (ed, { 1.0f, 103.0f }, left, { 1.0f, 103.0f }, 2));
        ed.mouseUp (eventOn (ed, { 1.0f, 103.0f }, {}, { 1.0f, 103.0f }, 2));
    });
    auto pts = pointsOf (layer);
    ASSERT_EQ (pts.size(), 5u);
    EXPECT_EQ (pts[1].time, 0.0);
    EXPECT_EQ (pts[1].weight, 2.0);
    EXPECT_NEAR (pts[1].target, 0.5, 0.01);

    // A press and drag within 2 px is no rubber band.
    f.setPoints (0, { { 0, 0.2, 2 }, { 200, 0.5, 1 }, { 400, 0.8, 1 }, { 600, 0.3, 2 } });
    ed.mouseDown (eventOn (ed, empty, left, empty));
    ed.mouseDrag (eventOn (ed, empty + juce::Point<float> (2, 0), left, empty, 1, true));
    EXPECT_FALSE (ed.lassoActive);
    ed.mouseUp (eventOn (ed, empty + juce::Point<float> (2, 0), {}, empty, 1, true));

    // A band over 150..450 ms selects what lies inside it; one from the bottom 16 px takes the
    // whole height.
    const auto band = [&] (juce::Point<float> from, juce::Point<float> to) {
        ed.mouseDown (eventOn (ed, from, left, from));
        ed.mouseDrag (eventOn (ed, to, left, from, 1, true));
        EXPECT_TRUE (ed.lassoActive);
        ed.mouseUp (eventOn (ed, to, {}, from, 1, true));
        EXPECT_FALSE (ed.lassoActive);
    };
    const auto x = [] (double t) { return (float) (4.0 + t * 0.506); };
    f.expectOneUndoStep ([&] { band ({ x (150), 60.0f }, { x (450), 120.0f }); });
    EXPECT_EQ (selectionOf (layer), (std::vector<bool> { false, true, false, false }));
    f.expectOneUndoStep ([&] { band ({ x (150), 195.0f }, { x (450), 180.0f }); });
    EXPECT_TRUE (ed.lassoFullHeight);
    EXPECT_EQ (selectionOf (layer), (std::vector<bool> { false, true, true, false }));
    EXPECT_FALSE (ed.getSelectionBounds().isEmpty());

    // With Shift a band adds to the selection.
    f.expectOneUndoStep ([&] {
        const juce::Point<float> from (x (550), 195.0f), to (x (650), 180.0f);
        juce::ModifierKeys::currentModifiers = shift;
        const auto held = left.withFlags (shift.getRawFlags());
        ed.mouseDown (eventOn (ed, from, held, from));
        ed.mouseDrag (eventOn (ed, to, held, from, 1, true));
        ed.mouseUp (eventOn (ed, to, shift, from, 1, true));
    });
    EXPECT_EQ (selectionOf (layer), (std::vector<bool> { false, true, true, true }));
}

TEST (EnvelopeEditor, Keys)
{
    Fixture f;
    auto& ed = *f.editor;
    const auto cmd = juce::ModifierKeys::commandModifier;
    const std::vector<P> selected { { 0, 0.2, 2 }, { 200, 0.5, 1, 0, true }, { 400, 0.8, 1, 0, true }, { 600, 0.3, 2 } };
    const struct
    {
        const char* name;
        juce::KeyPress key;
        bool consumed;
        bool changes;
        std::vector<bool> selection; // of the lowcut layer afterwards
        int count;
    } cases[] = {
        { "Delete removes the selected points", juce::KeyPress (juce::KeyPress::deleteKey), true, true, { false, false }, 2 },
        { "Backspace too", juce::KeyPress (juce::KeyPress::backspaceKey), true, true, { false, false }, 2 },
        // With a modifier, Delete and Backspace are the host's.
        { "Delete with Shift passes on", juce::KeyPress (juce::KeyPress::deleteKey, juce::ModifierKeys::shiftModifier, 0), false, false,
          { false, true, true, false }, 4 },
        { "Delete with Ctrl passes on", juce::KeyPress (juce::KeyPress::deleteKey, cmd, 0), false, false, { false, true, true, false }, 4 },
        { "Backspace with Alt passes on", juce::KeyPress (juce::KeyPress::backspaceKey, juce::ModifierKeys::altModifier, 0), false,
          false, { false, true, true, false }, 4 },
        { "Ctrl+A selects all", juce::KeyPress ('a', cmd, 0), true, true, { true, true, true, true }, 4 },
        { "Ctrl+Shift+A does nothing", juce::KeyPress ('a', cmd | juce::ModifierKeys::shiftModifier, 0), false, false,
          { false, true, true, false }, 4 },
        { "Ctrl+D deselects all", juce::KeyPress ('D', cmd, 0), true, true, { false, false, false, false }, 4 },
        { "another key does nothing", juce::KeyPress ('x'), false, false, { false, true, true, false }, 4 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& layer = f.setPoints (0, selected);
        f.expectOneUndoStep ([&] { EXPECT_EQ (ed.keyPressed (c.key), c.consumed); }, c.changes);
        EXPECT_EQ (layer.controller.getNumPoints(), c.count);
        EXPECT_EQ (selectionOf (layer), c.selection);
    }
}

// ---- context menu -----------------------------------------------------------------------------------------

TEST (EnvelopeEditorMenu, SectionsAndItems)
{
    Fixture f;
    f.setRange (0.0, 1000.0);
    auto& ed = *f.editor;
    auto params = f.window->getStateChild (ids::params);
    auto& layer = f.setPoints (0, { { 0, 0.2, 2 }, { 200, 0.5, 1, 0, true }, { 400, 0.8, 1, 0, true }, { 600, 0.3, 2 } });
    const auto rightClick = eventOn (ed, { 100, 100 }, right, { 100, 100 });

    // Empty graph: add items, actions without "remove".
    params.setProperty (ReverbIds::timebase, 1, nullptr);
    params.setProperty (ids::timegrid, 3, nullptr);
    juce::Rectangle<int> area (99, 99, 2, 2);
    auto entries = entriesOf (ed.buildContextMenu (&ed, area, rightClick));
    std::vector<juce::String> texts;
    for (const auto& e : entries)
        texts.push_back (e.text);
    EXPECT_EQ (texts, (std::vector<juce::String> { "Add Control Point", "smooth", "tight", "break", "Actions", "select all", "deselect",
                                                   "quantize time to /4", "repeat" }));
    EXPECT_TRUE (entries[0].header);
    EXPECT_TRUE (entries[2].ticked); // the selection's common weight is 1: "tight"
    EXPECT_FALSE (entries[1].ticked || entries[3].ticked);
    // The platform's modifier, as the keys and the undo buttons' tooltips name it.
    EXPECT_EQ (findEntry (entries, "select all")->shortcut, "Ctrl-A");
    EXPECT_EQ (findEntry (entries, "deselect")->shortcut, "Ctrl-D");
    EXPECT_EQ (findEntry (entries, "select all")->id, -1);
    EXPECT_EQ (area, juce::Rectangle<int> (99, 99, 2, 2));

    // A point handle: the weight control at the common weight 1, and "remove".
    auto& handle = *layer.pointHandles[1];
    area = {};
    auto handleMenu = ed.buildContextMenu (&handle, area, eventOn (handle, { 8, 8 }, right, { 8, 8 }));
    entries = entriesOf (handleMenu); // the menu owns the weight item
    EXPECT_EQ (entries[0].text, "Control Point Weight");
    ASSERT_NE (entries[1].weightItem, nullptr);
    EXPECT_EQ (entries[1].id, 1);
    EXPECT_FLOAT_EQ ((float) entries[1].weightItem->weightData.tree.getProperty ("weight"), 1.0f);
    ASSERT_NE (findEntry (entries, "remove"), nullptr);
    EXPECT_EQ (findEntry (entries, "remove")->shortcut, "del/" + juce::String::charToString ((juce::juce_wchar) 0x2190));
    EXPECT_EQ (area, handle.getBounds()); // the handle's own bounds, in display coordinates (layers cover it)

    // Weights 1 and 2: no common weight; "timebase" 0 hides quantize; one selected point: no "repeat".
    layer.controller.setPoint (2, { 400, 0.8f, 2.0f, 0.0f, true });
    params.setProperty (ReverbIds::timebase, 0, nullptr);
    handleMenu = ed.buildContextMenu (&handle, area, rightClick);
    entries = entriesOf (handleMenu);
    EXPECT_FLOAT_EQ ((float) entries[1].weightItem->weightData.tree.getProperty ("weight"), -1.0f);
    EXPECT_EQ (findEntry (entries, "quantize time to /4"), nullptr);
    layer.controller.setPointSelected (2, false);
    entries = entriesOf (ed.buildContextMenu (&handle, area, rightClick));
    EXPECT_EQ (findEntry (entries, "repeat"), nullptr);
}

TEST (EnvelopeEditorMenu, Commands)
{
    Fixture f;
    f.setRange (0.0, 1000.0);
    auto& ed = *f.editor;
    auto& layer = f.setPoints (0, { { 0, 0.2, 1 }, { 200, 0.5, 1, 0, true }, { 400, 0.8, 1 }, { 600, 0.3, 1, 0, true } });

    // Weight 0 on a selection with the envelope's last point: that point keeps its weight, and both
    // ends read 2 after the normalisation.
    f.expectOneUndoStep ([&] { ed.setSelectedPointsWeight (ed.collectSelectedPoints(), 0.0f); });
    auto pts = pointsOf (layer);
    EXPECT_EQ (pts[1].weight, 0.0);
    EXPECT_EQ (pts[2].weight, 1.0);
    EXPECT_EQ (pts[0].weight, 2.0);
    EXPECT_EQ (pts[3].weight, 2.0);

    // Adding from the menu left of the axis: the point lands at time 0, not at the end.
    const juce::Point<float> leftOfAxis (1.0f, 103.0f);
    juce::Rectangle<int> area;
    const auto menu = ed.buildContextMenu (&ed, area, eventOn (ed, leftOfAxis, right, leftOfAxis));
    f.expectOneUndoStep ([&] { pick (menu, "break"); });
    pts = pointsOf (layer);
    ASSERT_EQ (pts.size(), 5u);
    EXPECT_EQ (pts[1].time, 0.0);
    EXPECT_EQ (pts[4].time, 600.0);
    EXPECT_EQ (pts[1].weight, 2.0);

    // A hidden active layer gets no point.
    layer.setVisible (false);
    f.expectOneUndoStep ([&] { pick (menu, "smooth"); }, false);
    EXPECT_EQ (layer.controller.getNumPoints(), 5);
    layer.setVisible (true);

    // "select all" and "deselect" act on the visible layers.
    f.expectOneUndoStep ([&] { pick (menu, "select all"); });
    EXPECT_EQ (layer.controller.getNumSelectedPoints(), 5);
    f.expectOneUndoStep ([&] { pick (menu, "deselect"); });
    EXPECT_EQ (layer.controller.getNumSelectedPoints(), 0);
}

TEST (EnvelopeEditorMenu, WeightPopup)
{
    auto processor = guitest::makeProcessor();
    guitest::EditorWindow window (*processor, false);
    std::vector<float> reported;
    kesh::PopupMenuControlPointWeight item (window.editor.get(), &kesh::pr::pointWeight, 0.5f);
    item.onWeightChosen = [&] (float w) { reported.push_back (w); };
    int w = 0, h = 0;
    item.getIdealSize (w, h);
    EXPECT_EQ (w, 164);
    EXPECT_EQ (h, 36);
    item.setSize (w, h);
    EXPECT_EQ (item.slider->getBounds(), juce::Rectangle<int> (20, 18, 124, 18));
    EXPECT_TRUE (reported.empty()); // construction reports nothing
    {
        // The three names whole: "smooth", wider than its cell in the interface face, is not cut
        // to "smoo..." (6 + 5 + 5 glyphs).
        guitest::RecordingContext rec;
        juce::Graphics g (rec);
        item.paint (g);
        EXPECT_EQ (rec.glyphCount(), 16u);
    }

    const struct
    {
        juce::Point<float> at;
        int cell;
    } cells[] = { { { 10, 0 }, 0 }, { { 57, 17 }, 0 }, { { 58, 0 }, 1 }, { { 106, 5 }, 2 }, { { 153, 5 }, 2 },
                  { { 154, 5 }, -1 }, { { 58, 18 }, -1 }, { { 9, 5 }, -1 } };
    for (const auto& c : cells)
    {
        item.mouseMove (eventOn (item, c.at, {}, c.at));
        EXPECT_EQ (item.hoveredChoice, c.cell) << c.at.toString();
    }

    // A release over the slider chooses nothing, even after a cell was hovered.
    item.mouseMove (eventOn (item, { 70, 5 }, {}, { 70, 5 }));
    item.mouseUp (eventOn (item, { 60, 25 }, {}, { 60, 25 }));
    EXPECT_TRUE (reported.empty());

    // Dragging the slider reports every value it passes.
    auto& s = *item.slider;
    const juce::Point<float> a (10, 9);
    s.mouseDown (eventOn (s, a, left, a));
    guitest::pump (5);
    for (float dx : { 20.0f, 40.0f, 60.0f })
    {
        s.mouseDrag (eventOn (s, a + juce::Point<float> (dx, 0), left, a, 1, true));
        guitest::pump (5); // the slider reports its value changes asynchronously
    }
    s.mouseUp (eventOn (s, a + juce::Point<float> (60, 0), {}, a, 1, true));
    ASSERT_GE (reported.size(), 3u);
    EXPECT_LT (reported[0], reported[1]);
    EXPECT_LT (reported[1], reported[2]);
    EXPECT_FLOAT_EQ ((float) item.weightData.tree.getProperty ("weight"), reported.back());

    // "tight": 1 once, even when the release arrives again through the desktop listener.
    reported.clear();
    item.mouseMove (eventOn (item, { 80, 5 }, {}, { 80, 5 }));
    const auto up = eventOn (item, { 80, 5 }, {}, { 80, 5 });
    item.mouseUp (up);
    item.mouseUp (up);
    EXPECT_EQ (reported, (std::vector<float> { 1.0f }));
}

TEST (EnvelopeEditorMenu, OpensOnAPointHandle)
{
    auto processor = guitest::makeProcessor();
    guitest::EditorWindow window (*processor, true);
    window->setSize (534, 226);
    kesh::EnvelopeEditorCS ed (window.editor.get());
    window->addAndMakeVisible (ed);
    ed.setBounds (10, 10, 514, 206);
    const auto envelopes = window->getStateChild (ReverbIds::envelopes);
    ed.attachVisibleRangeVT (envelopes.getChildWithName (ids::visrange));
    auto highcut = envelopes.getChildWithName ("highcut");
    auto points = highcut.getChildWithName (ids::points);
    points.removeAllChildren (nullptr);
    for (const double t : { 0.0, 300.0, 600.0 })
    {
        juce::ValueTree p (ids::point);
        p.setProperty (ids::timems, t, nullptr).setProperty (ids::target, 0.5, nullptr).setProperty (ids::weight, 2.0, nullptr);
        points.appendChild (p, nullptr);
    }
    ed.attachEnvelopeVT (0, highcut, juce::Colours::orange, &kesh::pr::filterFrequency);
    ed.setDisplayOrder (0, true);
    auto& layer = *ed.layers[0];
    auto& handle = *layer.pointHandles[1];
    guitest::pump (20);

    const auto findItem = [] {
        kesh::PopupMenuControlPointWeight* found = nullptr;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents() && found == nullptr; ++i)
        {
            std::function<void (juce::Component&)> walk = [&] (juce::Component& c) {
                if (auto* w = dynamic_cast<kesh::PopupMenuControlPointWeight*> (&c))
                    found = w;
                for (auto* child : c.getChildren())
                    walk (*child);
            };
            walk (*desktop.getComponent (i));
        }
        return found;
    };
    // Keys reach the display only once a click gave it the keyboard focus.
    auto* peer = window->getPeer();
    ASSERT_NE (peer, nullptr);
    const juce::KeyPress selectAll ('a', juce::ModifierKeys::commandModifier, 0);
    peer->handleKeyPress (selectAll);
    EXPECT_EQ (ed.layers[0]->controller.getNumSelectedPoints(), 0);
    guitest::click (ed, { 300.0f, 20.0f });
    EXPECT_TRUE (ed.hasKeyboardFocus (false));
    peer->handleKeyPress (selectAll);
    EXPECT_EQ (ed.layers[0]->controller.getNumSelectedPoints(), ed.layers[0]->controller.getNumPoints());

    // While all is selected the selection frame lies over the points: deselect first. A right
    // click on the middle point then selects it alone and opens the menu with the weight item.
    peer->handleKeyPress (juce::KeyPress ('d', juce::ModifierKeys::commandModifier, 0));
    EXPECT_EQ (layer.controller.getNumSelectedPoints(), 0);
    EXPECT_FALSE (ed.selectionRect->body->isVisible());
    const auto at = handle.getLocalBounds().getCentre().toFloat();
    guitest::mouseEvent (handle, at, right);
    guitest::mouseEvent (handle, at, {});
    ASSERT_TRUE (guitest::pumpUntil ([&] { return findItem() != nullptr; }));
    EXPECT_EQ (selectionOf (layer), (std::vector<bool> { false, true, false }));
    auto* item = findItem();
    EXPECT_FLOAT_EQ ((float) item->weightData.tree.getProperty ("weight"), 2.0f);

    // The slider sets the point's weight as it moves and the menu stays open.
    auto& s = *item->slider;
    const juce::Point<float> a (5, 9);
    s.mouseDown (eventOn (s, a, left, a));
    s.mouseDrag (eventOn (s, a + juce::Point<float> (30, 0), left, a, 1, true));
    s.mouseUp (eventOn (s, a + juce::Point<float> (30, 0), {}, a, 1, true));
    guitest::pump (20);
    ASSERT_EQ (findItem(), item);
    const float slid = layer.controller.getPoint (1).weight;
    EXPECT_GT (slid, 0.0f);
    EXPECT_LT (slid, 2.0f);
    EXPECT_FLOAT_EQ (slid, (float) item->weightData.tree.getProperty ("weight"));

    // "tight" sets weight 1 and closes the menu.
    item->mouseMove (eventOn (*item, { 80, 5 }, {}, { 80, 5 }));
    item->mouseUp (eventOn (*item, { 80, 5 }, {}, { 80, 5 }));
    EXPECT_TRUE (guitest::pumpUntil ([&] { return findItem() == nullptr; }));
    EXPECT_EQ (layer.controller.getPoint (1).weight, 1.0f);
    EXPECT_EQ (layer.controller.getPoint (0).weight, 2.0f);
    juce::PopupMenu::dismissAllActiveMenus();
    juce::ModifierKeys::currentModifiers = {};
}

// ---- screenshots ---------------------------------------------------------------------------------------------

TEST (EnvelopeEditor, Screenshots)
{
    Fixture f;
    f.setRange (0.0, 1600.0);
    auto& ed = *f.editor;
    f.setPoints (4, { { 0, 0.62, 2 }, { 1200, 0.62, 2 } });
    f.setPoints (2, { { 0, 0.85, 2 }, { 250, 0.8, 0 }, { 600, 0.55, 1 }, { 900, 0.6, 3 }, { 1150, 0.35, 2 }, { 1400, 0.3, 2 } });
    f.setPoints (0, { { 0, 0.1, 2 }, { 200, 0.3, 0, 12, true }, { 450, 0.15, 0.5, 0, true }, { 700, 0.4, 1.5 }, { 1000, 0.25, 3 },
                      { 1300, 0.45, 2 } });
    ed.updateTimeGrid();
    auto& active = *ed.layers[0];
    // The pointer rests on the curve between two points: the add marker turned along the curve.
    const auto onCurve = active.distanceToCurve ({ ed.timeAxis.valueToPixel (850.0), ed.valueAxis.valueToPixel (0.3) }).nearest;
    active.mouseMove (eventOn (active, onCurve, {}, onCurve));
    ASSERT_GE (active.hoverPosition.x, 0.0f);
    ASSERT_TRUE (active.hoverAddsPoint);

    const auto shoot = [&] (const juce::String& name) {
        for (const int scale : { 1, 2 })
        {
            juce::Image image (juce::Image::ARGB, ed.getWidth() * scale, ed.getHeight() * scale, true);
            {
                juce::Graphics g (image);
                g.addTransform (juce::AffineTransform::scale ((float) scale));
                ed.paintEntireComponent (g, false);
            }
            EXPECT_TRUE (guitest::writeScreenshot (image, name + "@" + juce::String (scale) + "x").existsAsFile());
        }
    };
    shoot ("envelope-editor-selection");

    // A rubber band being dragged over the second half.
    const juce::Point<float> from (330.0f, 30.0f), to (480.0f, 150.0f);
    ed.mouseDown (eventOn (ed, from, left, from));
    ed.mouseDrag (eventOn (ed, to, left, from, 1, true));
    ASSERT_TRUE (ed.lassoActive);
    shoot ("envelope-editor-rubber-band");
    ed.mouseUp (eventOn (ed, to, {}, from, 1, true));
}
