// The envelope editor on the processor's state tree, 514 x 206 pixels, ten envelopes of 32 points
// of mixed curve types attached as layers:
//   - BM_EnvelopeDragStep: one drag step of a point handle that moves 16 selected points of the
//     active layer, with everything it sets off: the tree notifications, the refresh of every
//     layer's handles and the undo recording. Goal: under 4 ms.
//   - BM_HandlesHitTest: the layer's hit test of a pointer away from the curve (the nearest point
//     of the cached curve path, then the handle list). Goal: under 50 us.
#include "kesh/core/Identifiers.h"
#include "kesh/gui/EnvelopeEditor.h"
#include "kesh/gui/PluginEditor.h"
#include "lumiro/LumiroAudioProcessor.h"
#include "lumiro/params/ReverbIds.h"
#include "lumiro/params/ReverbRanges.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace
{
namespace ids = kesh::ids;

struct EditorFixture
{
    EditorFixture()
    {
        editor = std::make_unique<kesh::PluginEditor> (*processor);
        editor->setSize (534, 226);
        envEditor = std::make_unique<kesh::EnvelopeEditorCS> (editor.get());
        editor->addAndMakeVisible (*envEditor);
        envEditor->setBounds (10, 10, 514, 206);
        const auto envelopes = editor->getStateChild (ReverbIds::envelopes);
        auto range = envelopes.getChildWithName (ids::visrange);
        range.setProperty (ids::min, 0.0, nullptr);
        range.setProperty (ids::max, 3400.0, nullptr);
        envEditor->attachVisibleRangeVT (range);
        const char* names[] = { "lowcut", "lowcutpoles", "highcut", "highcutpoles", "peqafreq",
                                "peqagain", "peqabandwidth", "peqbfreq", "peqbgain", "peqbbandwidth" };
        std::mt19937 rng (5);
        std::uniform_real_distribution<double> value (0.05, 0.95);
        const double weights[] = { 0.0, 0.5, 1.0, 1.5, 2.0, 3.0 };
        for (int layer = 0; layer < 10; ++layer)
        {
            auto env = envelopes.getChildWithName (names[layer]);
            auto points = env.getChildWithName (ids::points);
            points.removeAllChildren (nullptr);
            for (int i = 0; i < 32; ++i)
            {
                juce::ValueTree p (ids::point);
                p.setProperty (ids::timems, i * 100.0, nullptr);
                p.setProperty (ids::target, value (rng), nullptr);
                p.setProperty (ids::weight, weights[rng() % 6], nullptr);
                p.setProperty (ids::random, 0.0, nullptr);
                p.setProperty (ids::selected, layer == 0 && i % 2 == 1, nullptr);
                points.appendChild (p, nullptr);
            }
            envEditor->attachEnvelopeVT (layer, env, juce::Colour::fromHSV (layer * 0.1f, 0.7f, 0.7f, 1.0f), &kesh::pr::filterFrequency);
        }
        envEditor->setDisplayOrder (0, true);
        editor->getUndoManager()->clearUndoHistory();
    }

    std::unique_ptr<LumiroAudioProcessor> processor = std::make_unique<LumiroAudioProcessor>();
    std::unique_ptr<kesh::PluginEditor> editor;
    std::unique_ptr<kesh::EnvelopeEditorCS> envEditor;
};

void BM_EnvelopeDragStep (benchmark::State& state)
{
    EditorFixture f;
    auto& layer = *f.envEditor->layers[0];
    auto& handle = *layer.pointHandles[15];
    layer.treeAtPress = layer.controller.envelopeTree.tree.createCopy();
    handle.valueAtPress = handle.valuePosition;
    auto* um = f.editor->getUndoManager();
    int step = 0;
    for (auto _ : state)
    {
        // Back and forth by a few milliseconds and a little in value, as a drag does.
        const double dt = (step & 1) ? 12.0 : 4.0;
        const double dv = (step & 1) ? 0.02 : -0.01;
        layer.handleMoved (&handle, handle.valueAtPress + juce::Point<double> (dt, dv));
        if ((++step & 63) == 0)
        {
            state.PauseTiming();
            um->clearUndoHistory();
            state.ResumeTiming();
        }
        um->beginNewTransaction();
    }
    if (layer.pointHandles.size() != layer.controller.getNumPoints())
        state.SkipWithError ("the handles do not match the points");
}

void BM_HandlesHitTest (benchmark::State& state)
{
    EditorFixture f;
    auto& layer = *f.envEditor->layers[0];
    layer.hitTest (0, 0); // builds the cached path
    int x = 0;
    for (auto _ : state)
    {
        // Along the top edge, mostly away from the curve: the path and the handle list are asked.
        benchmark::DoNotOptimize (layer.hitTest (10 + (x++ % 490), 1));
    }
}
} // namespace

BENCHMARK (BM_EnvelopeDragStep)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_HandlesHitTest)->Unit (benchmark::kMicrosecond);
