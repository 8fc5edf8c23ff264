// The reverb-tail preview behind the envelope editor, on a display of the product's size
// (514 x 206) with the default settings and every effect on:
//   - BM_TailPreviewRender/<scale x 100>: one full render (level field, textures, resampling and
//     shading of every pixel) at scales 1, 1.25, 2 and 3. The editor renders at most once per
//     redraw; goal: under 33 ms (one redraw at 30 Hz) up to scale 2; scale 3 is reported.
//   - BM_TailPreviewRenderPlain/<scale x 100>: the same with the one-lane kernels (the plain
//     loops the 8-lane AVX kernels are checked against).
//   - BM_SampleEnvelope/<lanes>: 1024 samples of the volume envelope 8 lanes at a time against
//     the same samples taken one call at a time (the one-lane path).
#include "kesh/gui/GraphDisplay.h"
#include "lumiro/gui/TailPreview.h"
#include "lumiro/ReverbDataController.h"
#include "lumiro/engine/ReverbEngine.h"

#include <benchmark/benchmark.h>

namespace
{
struct DefaultReverb
{
    DefaultReverb()
    {
        state.appendChild (juce::ValueTree ("params"), nullptr);
        controller.attachToData (nullptr, &undo, state, true);
        auto params = state.getChildWithName ("params");
        for (const char* id : { "chorusenabled", "phasedistenabled", "saturationenabled" })
            params.setProperty (id, true, nullptr);
        controller.getEngine().pullImpulseResponseSettings();
        controller.getEngine().pullEffectSettings();
    }
    juce::UndoManager undo;
    juce::ValueTree state { "plugindata" };
    kesh::ReverbDataController controller;
};

void renderLoop (benchmark::State& state, int laneWidth)
{
    DefaultReverb reverb;
    const float scale = (float) state.range (0) * 0.01f;
    kesh::DisplayAxisLinear time, value;
    time.valueStart = 0.0;
    time.valueEnd = 1800.0;
    time.pixelStart = 4.0f;
    time.pixelEnd = 510.0f;
    time.updateScale();
    value.pixelStart = 202.0f;
    value.pixelEnd = 4.0f;
    value.updateScale();
    const kesh::TailPreviewView view { 514, 206, &time, &value };
    kesh::TailPreviewData data;
    data.laneWidth = laneWidth;
    for (auto _ : state)
    {
        kesh::renderBackgroundImage (data, reverb.controller.getEngine(), view, scale, true, juce::Colour (0xffe0309a), true);
        benchmark::ClobberMemory();
    }
    state.counters["pixels"] = data.image != nullptr ? data.image->getWidth() * data.image->getHeight() : 0;
}
void BM_TailPreviewRender (benchmark::State& state) { renderLoop (state, 8); }
void BM_TailPreviewRenderPlain (benchmark::State& state) { renderLoop (state, 1); }
BENCHMARK (BM_TailPreviewRenderPlain)->Arg (100)->Arg (200)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_TailPreviewRender)->Arg (100)->Arg (125)->Arg (200)->Arg (300)->Unit (benchmark::kMillisecond);

void BM_SampleEnvelope (benchmark::State& state)
{
    DefaultReverb reverb;
    const kesh::CSplineEnvelope& env = reverb.controller.getEngine().envelope (kesh::ReverbEngine::volume);
    const bool eightWide = state.range (0) == 8;
    std::vector<float> out (1024);
    for (auto _ : state)
    {
        kesh::EnvelopeIterator it = kesh::seekEnvelope (env, 0.0);
        if (eightWide)
            kesh::sampleEnvelope (env, it, 1.7, out.data(), 1024);
        else
            for (int i = 0; i < 1024; ++i)
                kesh::sampleEnvelope (env, it, 1.7, out.data() + i, 1);
        benchmark::DoNotOptimize (out.data());
    }
    state.SetItemsProcessed (state.iterations() * 1024);
}
BENCHMARK (BM_SampleEnvelope)->Arg (8)->Arg (1);
} // namespace
