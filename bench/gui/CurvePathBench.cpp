// The envelope curve on a graph display, for a 32-point envelope of mixed curve types on a
// 600 x 250 pixel display:
//   - BM_CurvePath32: building the pixel path of the whole curve. Goal: under 50 us.
//   - BM_NearestOnCurve32: the hit test of the pointer against the drawn curve (the nearest
//     point of the path to the pointer). Goal: under 20 us.
#include "kesh/gui/SplineCurvePaths.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
struct Fixture
{
    kesh::DisplayAxisLinear x, y;
    std::vector<SplinePoint> points;

    Fixture()
    {
        x.valueStart = 0.0;
        x.valueEnd = 3300.0;
        x.pixelStart = 0.0f;
        x.pixelEnd = 600.0f;
        x.updateScale();
        y.valueStart = 0.0;
        y.valueEnd = 1.0;
        y.pixelStart = 250.0f;
        y.pixelEnd = 0.0f;
        y.updateScale();
        std::mt19937 rng (3);
        std::uniform_real_distribution<double> value (0.0, 1.0);
        const float weights[] = { 0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 3.0f };
        for (int i = 0; i < 32; ++i)
            points.push_back ({ i * 100.0 + 10.0 * value (rng), value (rng), i == 0 || i == 31 ? 2.0f : weights[rng() % 6], 0.0f });
    }

    juce::Path path() const
    {
        juce::Path p;
        p.startNewSubPath (x.valueToPixel (points[0].timeMs), y.valueToPixel (points[0].value));
        kesh::renderCurvePath (points, x, y, p);
        return p;
    }
};

void BM_CurvePath32 (benchmark::State& state)
{
    Fixture f;
    for (auto _ : state)
    {
        auto p = f.path();
        benchmark::DoNotOptimize (p);
    }
}
BENCHMARK (BM_CurvePath32)->Unit (benchmark::kMicrosecond);

void BM_NearestOnCurve32 (benchmark::State& state)
{
    Fixture f;
    const auto p = f.path();
    juce::Point<float> mouse (300.0f, 120.0f), nearest;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (p.getNearestPoint (mouse, nearest));
        mouse.x = mouse.x < 590.0f ? mouse.x + 7.0f : 3.0f;
    }
}
BENCHMARK (BM_NearestOnCurve32)->Unit (benchmark::kMicrosecond);
} // namespace
