// The product editor on the processor's state tree, main tab:
//   - BM_ProductEditorRepaint: a full repaint of the whole editor at scale 1.25 into an image,
//     with the display's tail preview already rendered by an earlier paint. Goal: under 8 ms.
//   - BM_ProductEditorTick: one editor-timer update (gear, meters, mouse guides, tail-reset
//     blink) on the dynamics tab, where the meters are shown. Goal: under 0.5 ms.
#include "kesh/core/Identifiers.h"
#include "lumiro/LumiroAudioProcessor.h"
#include "lumiro/gui/LumiroGUI.h"
#include "lumiro/params/ReverbIds.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
struct ProductFixture
{
    std::unique_ptr<LumiroAudioProcessor> processor = std::make_unique<LumiroAudioProcessor>();
    std::unique_ptr<LumiroGUI> editor = std::make_unique<LumiroGUI> (processor.get());

    ~ProductFixture()
    {
        processor->editorBeingDeleted (editor.get());
        editor.reset();
    }
};

void BM_ProductEditorRepaint (benchmark::State& state)
{
    ProductFixture f;
    const float scale = 1.25f;
    juce::Image image (juce::Image::ARGB, (int) (LumiroGUI::designWidth * scale), (int) (LumiroGUI::designHeight * scale), true);
    const auto paintAll = [&] {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        f.editor->paintEntireComponent (g, true);
    };
    paintAll(); // renders and caches the preview and the backgrounds
    for (auto _ : state)
        paintAll();
}

void BM_ProductEditorTick (benchmark::State& state)
{
    ProductFixture f;
    f.processor->getPluginData().getChildWithName (kesh::ids::params).setProperty (ReverbIds::enveditmode, 4, nullptr);
    double level = 0.1;
    auto params = f.processor->getPluginData().getChildWithName (kesh::ids::params);
    for (auto _ : state)
    {
        // The processor's timer writes new meter values between ticks.
        level = level > 0.9 ? 0.1 : level * 1.3;
        params.setProperty (kesh::ids::inputmeter, level, nullptr);
        params.setProperty (ReverbIds::duckingmeter, 1.0 - level * 0.5, nullptr);
        f.editor->timerUpdate();
    }
}
} // namespace

BENCHMARK (BM_ProductEditorRepaint)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ProductEditorTick)->Unit (benchmark::kMicrosecond);
