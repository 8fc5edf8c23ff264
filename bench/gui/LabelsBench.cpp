// The left-elided label's paint of a preset name of 100,000 characters (a saved state may hold
// one): the longest fitting tail is found by doubling and bisection, so the cost follows the shown
// text, not the name's length. Goal: under 5 ms. BM_LeftElidedShortName is the same paint of a
// name that fits.
#include "kesh/gui/Labels.h"

#include <benchmark/benchmark.h>

namespace
{
void paintLabel (benchmark::State& state, const juce::String& text)
{
    kesh::LabelLeftEllipses label ("preset", text);
    label.setSize (160, 20);
    juce::Image image (juce::Image::ARGB, 160, 20, true);
    juce::Graphics g (image);
    for (auto _ : state)
    {
        label.paint (g);
        benchmark::ClobberMemory();
    }
}

void BM_LeftElidedHugeName (benchmark::State& state)
{
    juce::String huge;
    for (int i = 0; i < 10000; ++i)
        huge << "Presets/ab";
    paintLabel (state, huge);
}

void BM_LeftElidedShortName (benchmark::State& state)
{
    paintLabel (state, "Large Hall");
}
} // namespace

BENCHMARK (BM_LeftElidedHugeName)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LeftElidedShortName)->Unit (benchmark::kMicrosecond);
