// What the editor's gestures hand to the sound and to the undo history, on the real processor with
// its engine running: a selection click, a click on an envelope's knob or label (which brings the
// envelope to the front) and values written back as they are leave the engine's plan alone; a
// point drag step publishes at most one settings record per reverb model, a drag of many steps
// within one turn of the message loop one in all; the response after a drag is the one the final
// value gives when set directly; and clicks on knobs and labels leave no undo steps.
#include "kesh/gui/ScalablePluginEditor.h"
#include "lumiro/gui/LumiroGUI.h"
#include "lumiro/engine/ReverbEngineInspection.h"

#include "tests/kesh/gui/EnvelopeEditingSupport.h"
#include "tests/kesh/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
namespace ids = kesh::ids;
using envtest::eventOn;
using envtest::left;

constexpr double rate = 48000.0;
constexpr int block = 512;

/** A prepared processor with its editor on the desktop, as a host holds them. */
struct Running
{
    explicit Running (bool withEditor = true)
    {
        processor->setRateAndBufferSizeDetails (rate, block);
        processor->prepareToPlay (rate, block);
        if (withEditor)
        {
            wrapper.reset (dynamic_cast<kesh::ScalablePluginEditor*> (processor->createEditor()));
            wrapper->setTopLeftPosition (100, 100);
            wrapper->addToDesktop (0);
            wrapper->setVisible (true);
            guitest::pumpUntil ([this] { return wrapper->isShowing() && wrapper->getPeer() != nullptr; });
        }
        play (1.0);
        guitest::pump (20);
    }

    ~Running()
    {
        juce::ModifierKeys::currentModifiers = {};
        if (wrapper != nullptr)
        {
            processor->editorBeingDeleted (wrapper.get());
            wrapper.reset();
        }
    }

    LumiroGUI& gui() const { return *dynamic_cast<LumiroGUI*> (wrapper->getInnerEditor()); }
    kesh::ReverbDataController& model() const { return processor->getReverbData(); }
    kesh::ReverbEngine& engine() const { return model().getEngine(); }
    int plans() const { return inspect (engine()).getPlanCount(); }

    /** Seconds of audio through the processor, an impulse at the start of every block. */
    void play (double seconds)
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int i = 0; i < (int) (seconds * rate / block); ++i)
        {
            buffer.clear();
            buffer.setSample (0, 0, 0.25f);
            processor->processBlock (buffer, midi);
        }
    }

    /** The volume envelope's layer in the display (the main tab shows it). */
    kesh::CSplineHandlesControl& volumeLayer() const
    {
        for (auto* layer : gui().envelopeEditor->layers)
            if (layer->controller.envelopeTree.tree.hasType (ids::volume))
                return *layer;
        ADD_FAILURE() << "no volume layer";
        return *gui().envelopeEditor->layers[0];
    }

    juce::Identifier activeEnvelope() const
    {
        auto& display = *gui().envelopeEditor;
        return display.layers[display.activeLayer]->controller.envelopeTree.tree.getType();
    }

    /** Runs the editor timer until an undo transaction would close. */
    void closeUndoStep()
    {
        for (int i = 0; i < 20; ++i)
            gui().timerCallback();
    }

    std::unique_ptr<LumiroAudioProcessor> processor = guitest::makeProcessor();
    std::unique_ptr<kesh::ScalablePluginEditor> wrapper;
};

/** Press on a point handle, drag through the offsets from its centre (pixels), release. */
void dragHandle (kesh::GraphDragHandle& h, const std::vector<juce::Point<float>>& offsets)
{
    const auto start = h.pixelPosition;
    const auto origin = h.getPosition().toFloat();
    juce::ModifierKeys::currentModifiers = left;
    h.mouseDown (eventOn (h, start - origin, left, start - origin));
    for (const auto& d : offsets)
        h.mouseDrag (eventOn (h, start + d - origin, left, start - origin, 1, true));
    juce::ModifierKeys::currentModifiers = {};
    const auto end = offsets.empty() ? start : start + offsets.back();
    h.mouseUp (eventOn (h, end - origin, {}, start - origin, 1, ! offsets.empty()));
}

std::vector<juce::Point<float>> wobble (int steps)
{
    std::vector<juce::Point<float>> path;
    for (int i = 1; i <= steps; ++i)
        path.push_back ({ (float) (i % 7) - 3.0f, (float) (i % 5) - 2.0f });
    return path;
}
} // namespace

// None of these gestures changes what the reverb sounds like: the engine plans nothing, neither
// reverb model publishes a record, and nothing marks the tail preview for drawing again (where the
// gesture leaves the active layer as it was). The last row, a real edit, shows that the counts
// follow.
TEST (EditorPublication, ViewGesturesAndRewrittenValuesLeaveThePlanAlone)
{
    Running r;
    auto& gui = r.gui();
    auto& volume = r.volumeLayer();
    ASSERT_GE (volume.pointHandles.size(), 4);
    gui.focusEnvelope (ids::volume);
    struct Gesture
    {
        const char* name;
        std::function<void()> run;
        std::function<bool()> done; // the gesture did what it does
        int plans;
        bool samePreviewLayer = true; // false: the gesture brings another envelope to the front
    };
    const Gesture gestures[] = {
        { "selection click on a point", [&] { dragHandle (*volume.pointHandles[2], {}); },
          [&] { return volume.controller.isPointSelected (2) && volume.controller.getNumSelectedPoints() == 1; }, 0 },
        { "selection of another point", [&] { dragHandle (*volume.pointHandles[1], {}); },
          [&] { return volume.controller.isPointSelected (1) && ! volume.controller.isPointSelected (2); }, 0 },
        { "knob click", [&] { guitest::click (*gui.envKnob ("density"), { 18, 18 }); },
          [&] { return r.activeEnvelope() == juce::Identifier ("density"); }, 0, false },
        { "label click", [&] { guitest::click (*gui.envLabel (ids::volume), { 10, 6 }); },
          [&] { return r.activeEnvelope() == ids::volume; }, 0, false },
        { "every point written back", [&] {
             for (const auto& info : kesh::reverbEnvelopes())
             {
                 auto& c = *r.model().getEnvelopeController (juce::Identifier (info.name));
                 for (int i = 0; i < c.getNumPoints(); ++i)
                     c.setPoint (i, c.getPoint (i));
             }
         }, [] { return true; }, 0 },
        { "a point drag step", [&] { dragHandle (*volume.pointHandles[2], { { 4.0f, 3.0f } }); }, [] { return true; }, 1 },
    };
    for (const auto& g : gestures)
    {
        SCOPED_TRACE (g.name);
        const int plans = r.plans();
        const int records = r.model().getPublishedRecordCount();
        const int displayRecords = gui.displayController->getPublishedRecordCount();
        gui.envelopeEditor->previewDirty = false;
        g.run();
        // The tree's notices alone never mark the preview; the display model's publication does
        // when the loop turns (counted below).
        if (g.samePreviewLayer)
            EXPECT_FALSE (gui.envelopeEditor->previewDirty);
        guitest::pump (20);
        r.play (0.5); // more than the 0.2 s between two plans
        EXPECT_TRUE (g.done());
        EXPECT_EQ (r.plans() - plans, g.plans);
        EXPECT_EQ (r.model().getPublishedRecordCount() - records, g.plans);
        EXPECT_EQ (gui.displayController->getPublishedRecordCount() - displayRecords, g.plans);
    }
}

// A drag step writes several properties of every point of the layer; a whole drag within one turn
// of the message loop writes many more. Each reverb model builds one record for either (the
// volume envelope is the impulse response's; its effect part is only marked due).
TEST (EditorPublication, DragStepsPublishOneRecordPerModel)
{
    Running r;
    auto& gui = r.gui();
    auto& volume = r.volumeLayer();
    struct Drag
    {
        const char* name;
        int steps;
    };
    for (const Drag d : { Drag { "one step", 1 }, Drag { "a hundred steps", 100 } })
    {
        SCOPED_TRACE (d.name);
        const int records = r.model().getPublishedRecordCount();
        const int displayRecords = gui.displayController->getPublishedRecordCount();
        const auto before = volume.controller.getPoint (2);
        dragHandle (*volume.pointHandles[2], wobble (d.steps));
        ASSERT_NE (volume.controller.getPoint (2).timeMs, before.timeMs);
        EXPECT_EQ (r.model().getPublishedRecordCount(), records); // nothing until the loop turns
        guitest::pump (20);
        EXPECT_EQ (r.model().getPublishedRecordCount() - records, 1);
        EXPECT_EQ (gui.displayController->getPublishedRecordCount() - displayRecords, 1);
    }
}

// A drag as a user makes it, a step every 16 ms of audio, and the same final point set directly on
// a second processor with the same noise seed: the two plan the same response, sample for sample.
TEST (EditorPublication, TheResponseAfterADragIsTheOneItsFinalValueGives)
{
    Running dragged;
    Running direct (false);
    direct.processor->getParams().setProperty (ids::randomseed, dragged.processor->getParams()[ids::randomseed], nullptr);
    for (auto* r : { &dragged, &direct })
        inspect (r->engine()).keepFinishedResponses(); // (their plans from here on)

    auto& handle = *dragged.volumeLayer().pointHandles[2];
    const auto start = handle.pixelPosition;
    const auto origin = handle.getPosition().toFloat();
    juce::ModifierKeys::currentModifiers = left;
    handle.mouseDown (eventOn (handle, start - origin, left, start - origin));
    const int plansBefore = dragged.plans();
    const auto path = wobble (60);
    for (size_t i = 0; i < path.size(); ++i)
    {
        const auto to = start + path[i] + juce::Point<float> ((float) i * 0.5f, 0.0f);
        handle.mouseDrag (eventOn (handle, to - origin, left, start - origin, 1, true));
        guitest::pump (1);
        dragged.play (0.016);
    }
    juce::ModifierKeys::currentModifiers = {};
    handle.mouseUp (eventOn (handle, start + path.back() - origin, {}, start - origin, 1, true));
    guitest::pump (20);
    // About a second of dragging: a plan per 0.2 s at most, and the last one after it.
    EXPECT_LE (dragged.plans() - plansBefore, 7);

    auto& from = *dragged.model().getEnvelopeController (ids::volume);
    auto& to = *direct.model().getEnvelopeController (ids::volume);
    ASSERT_EQ (from.getNumPoints(), to.getNumPoints());
    for (int i = 0; i < from.getNumPoints(); ++i)
        to.setPoint (i, from.getPoint (i));

    for (auto* r : { &dragged, &direct })
    {
        r->play (3.0);
        ASSERT_TRUE (inspect (r->engine()).isResponseComplete());
    }
    const auto& a = dragged.engine();
    const auto& b = direct.engine();
    ASSERT_EQ (inspect (a).getSegmentCount(), inspect (b).getSegmentCount());
    EXPECT_EQ (inspect (a).getTotalLength(), inspect (b).getTotalLength());
    for (int i = 0; i < inspect (a).getSegmentCount(); ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& x = inspect (a).getSegmentPlan (i).rendered[ch];
            const auto& y = inspect (b).getSegmentPlan (i).rendered[ch];
            ASSERT_EQ (x.size, y.size) << "segment " << i;
            EXPECT_EQ (std::memcmp (x.data, y.data, sizeof (float) * (size_t) x.size), 0) << "segment " << i << " channel " << ch;
        }
}

// Knob and label clicks bring an envelope to the front; that is no undo step. After an edit and
// six such clicks (each one past the editor's grouping time) the history holds the edit alone, and
// one Ctrl+Z undoes it.
TEST (EditorPublication, KnobAndLabelClicksLeaveNoUndoSteps)
{
    Running r;
    auto& gui = r.gui();
    auto& um = *r.processor->getUndoManager();
    um.clearUndoHistory();

    auto params = r.processor->getParams();
    const auto roomSize = params[ReverbIds::reflectionsroomsize];
    params.setProperty (ReverbIds::reflectionsroomsize, 30.0, &um);
    r.closeUndoStep();
    ASSERT_EQ (um.getUndoDescriptions().size(), 1);

    const std::pair<const char*, bool> clicks[] = { { "density", true }, { "volume", false }, { "volume", true },
                                                     { "density", false }, { "density", true }, { "volume", false } };
    for (const auto& [id, knob] : clicks)
    {
        SCOPED_TRACE (id);
        if (knob)
            guitest::click (*gui.envKnob (id), { 18, 18 });
        else
            guitest::click (*gui.envLabel (id), { 10, 6 });
        r.closeUndoStep();
        EXPECT_EQ (r.activeEnvelope(), juce::Identifier (id));
    }
    EXPECT_EQ (um.getUndoDescriptions().size(), 1);

    EXPECT_TRUE (gui.keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_EQ (params[ReverbIds::reflectionsroomsize], roomSize);
    EXPECT_FALSE (um.canUndo());
}
