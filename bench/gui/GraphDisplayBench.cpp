// Painting of the graph display base and the level meters in software images, at scales 1
// and 2 (the scale comes from the image context's transform, as on a high-density screen):
//   - BM_MeterRepaint: one meter repaint with its background cached (the cached image, the bar
//     and the peak line); the meters repaint at the editor's redraw rate, up to 250 times a
//     second. Goal: under 50 us.
//   - BM_BackgroundRebuild: a 514 x 206 display with a time grid and a beat grid, its cache
//     dropped and rebuilt every iteration. Goal: under 2 ms.
//   - BM_HugeRangeGridPass: the background of a display whose visible range is 1e12 units (a
//     hand-edited state can hold it); each grid pass stops after a few positions per pixel.
//     Goal: under 10 ms.
// BM_FillReference fills the meter's area once: the floor a repaint cannot go below.
#include "kesh/gui/GraphDisplay.h"
#include "kesh/gui/LookNFeel.h"
#include "kesh/gui/Meter.h"
#include "lumiro/LumiroAudioProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
struct GridDisplay : kesh::GraphDisplay
{
    kesh::DisplayAxisLinear axis;
    void paintGrid (juce::Graphics& g) override
    {
        chooseGridStep (g, axis);
        collectGridLines (g, axis, 4.0f, true);
    }
    void paint (juce::Graphics& g) override { paintBackground (g); }
};

juce::Image makeTarget (const juce::Component& c, int scale)
{
    return juce::Image (juce::Image::ARGB, juce::jmax (1, c.getWidth() * scale), juce::jmax (1, c.getHeight() * scale), true);
}

void BM_MeterRepaint (benchmark::State& state)
{
    const int scale = (int) state.range (0);
    kesh::MeterVT meter;
    meter.setRange (10.0f, -60.0f, 60.0f, -60.0f);
    meter.setHorizontal();
    meter.labelWidth = 10.0f;
    meter.setLabelText ("dB");
    for (const auto& [v, t] : { std::pair { 0.0f, "0" }, std::pair { -20.0f, "20" }, std::pair { -40.0f, "40" } })
        meter.addScaleMark (v, t, 8.0f);
    meter.setSize (200, 24);
    meter.setLevel (-18.0f);
    auto image = makeTarget (meter, scale);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) scale));
    meter.paint (g); // builds the cache
    float level = -18.0f;
    for (auto _ : state)
    {
        level = level > 5.0f ? -50.0f : level + 1.0f;
        meter.setLevel (level);
        meter.paint (g);
        benchmark::ClobberMemory();
    }
    state.counters["rebuilds"] = meter.getBackgroundRebuildCount();
}

void BM_FillReference (benchmark::State& state)
{
    const int scale = (int) state.range (0);
    juce::Image image (juce::Image::ARGB, 200 * scale, 24 * scale, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) scale));
    for (auto _ : state)
    {
        g.setColour (juce::Colours::white);
        g.fillRect (0, 0, 200, 24);
        benchmark::ClobberMemory();
    }
}

void BM_BackgroundRebuild (benchmark::State& state)
{
    const int scale = (int) state.range (0);
    GridDisplay display;
    display.setSize (514, 206);
    display.axis.valueStart = 0.0;
    display.axis.valueEnd = 8000.0;
    display.axis.pixelStart = 0.0f;
    display.axis.pixelEnd = 514.0f;
    display.axis.updateScale();
    display.setBorders();
    auto image = makeTarget (display, scale);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) scale));
    for (auto _ : state)
    {
        display.dropBackgroundCache();
        display.paint (g);
        benchmark::ClobberMemory();
    }
    state.counters["lines"] = (double) display.getGridFills().size();
}

void BM_HugeRangeGridPass (benchmark::State& state)
{
    GridDisplay display;
    display.setSize (514, 206);
    display.axis.valueStart = 0.0;
    display.axis.valueEnd = 1.0e12;
    display.axis.pixelStart = 0.0f;
    display.axis.pixelEnd = 514.0f;
    display.axis.updateScale();
    auto image = makeTarget (display, 1);
    juce::Graphics g (image);
    for (auto _ : state)
    {
        display.dropBackgroundCache();
        display.paint (g);
        benchmark::ClobberMemory();
    }
    state.counters["steps"] = display.getLastGridSteps();
}
} // namespace

BENCHMARK (BM_FillReference)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_MeterRepaint)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_BackgroundRebuild)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_HugeRangeGridPass)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    // JUCE and the shared look (the product's faces draw the labels) live until every benchmark ran.
    const juce::ScopedJuceInitialiser_GUI juceInit;
    kesh::setProductInfo (LumiroAudioProcessor::productInfo());
    kesh::LookNFeel look;
    juce::Desktop::getInstance().setDefaultLookAndFeel (&look);
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    juce::Desktop::getInstance().setDefaultLookAndFeel (nullptr);
    return 0;
}
