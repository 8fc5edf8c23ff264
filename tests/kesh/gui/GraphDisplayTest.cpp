// The graph display base: linear axes, grid lines and their snapping, the time and beat grids,
// the cached background and wheel forwarding.
#include "kesh/gui/GraphDisplay.h"

#include "GuiTestSupport.h"
#include "RecordingContext.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

namespace
{
using guitest::RecordingContext;

kesh::DisplayAxisLinear makeAxis (double v0, double v1, float p0, float p1)
{
    kesh::DisplayAxisLinear a;
    a.valueStart = v0;
    a.valueEnd = v1;
    a.pixelStart = p0;
    a.pixelEnd = p1;
    a.updateScale();
    return a;
}

/** A display whose grid is one function of the test. */
struct Display : kesh::GraphDisplay
{
    std::function<void (juce::Graphics&)> grid;
    int gridPasses = 0;
    void paintGrid (juce::Graphics& g) override
    {
        ++gridPasses;
        if (grid)
            grid (g);
    }
    void paint (juce::Graphics& g) override { paintBackground (g); }
};

/** The lines a grid function collects on a display of the size, at the scale. */
std::vector<kesh::GraphDisplay::GridFill> lines (Display& d, float scale, const std::function<void (juce::Graphics&)>& grid)
{
    RecordingContext rec (scale);
    juce::Graphics g (rec);
    d.cacheBackground = false;
    d.grid = grid;
    d.paintBackground (g);
    return d.getGridFills();
}
} // namespace

TEST (DisplayAxis, LinearMappingBothWaysAndVectorForms)
{
    auto a = makeAxis (0.0, 1.0, 0.0f, 100.0f);
    EXPECT_FLOAT_EQ (a.valueToPixel (0.25), 25.0f);
    EXPECT_DOUBLE_EQ (a.pixelToValue (50.0f), 0.5);
    auto up = makeAxis (-60.0, 0.0, 100.0f, 0.0f);
    EXPECT_FLOAT_EQ (up.valueToPixel (0.0), 0.0f);
    EXPECT_FLOAT_EQ (up.valueToPixel (-60.0), 100.0f);

    // Every element equals the scalar formula with its single-precision steps; the float forms
    // work in place; counts of 0 or less do nothing.
    auto odd = makeAxis (-3.7, 1234.5, 17.25f, 513.0f);
    std::mt19937 rng (5);
    std::uniform_real_distribution<double> dist (-5000.0, 5000.0);
    std::vector<double> values (37);
    for (auto& v : values)
        v = dist (rng);
    std::vector<float> pixels (values.size()), fvalues (values.size()), fpixels (values.size());
    odd.valuesToPixels (values.data(), pixels.data(), (int) values.size());
    for (size_t i = 0; i < values.size(); ++i)
    {
        EXPECT_EQ (pixels[i], (float) ((values[i] - odd.valueOffset) * odd.scale) + odd.pixelStart);
        fvalues[i] = (float) values[i];
        fpixels[i] = fvalues[i];
    }
    odd.valuesToPixels (fpixels.data(), fpixels.data(), (int) fpixels.size());
    std::vector<double> back (values.size());
    odd.pixelsToValues (pixels.data(), back.data(), (int) pixels.size());
    for (size_t i = 0; i < values.size(); ++i)
    {
        EXPECT_EQ (fpixels[i], (float) (((double) fvalues[i] - odd.valueOffset) * odd.scale) + odd.pixelStart);
        EXPECT_EQ (back[i], (double) (pixels[i] - odd.pixelStart) * odd.inverseScale + odd.valueOffset);
    }
    float untouched = 7.0f;
    odd.pixelsToValues (&untouched, &untouched, 0);
    odd.valuesToPixels (&untouched, &untouched, -3);
    EXPECT_EQ (untouched, 7.0f);
}

TEST (GraphDisplay, GridLinesSnapClipAndStyles)
{
    Display d;
    d.setSize (100, 50);
    const auto axis = makeAxis (0.0, 100.0, 0.0f, 100.0f);
    struct SnapCase { float scale; float expected; };
    for (const auto& k : { SnapCase { 1.0f, 10.0f }, SnapCase { 2.0f, 10.5f }, SnapCase { 1.5f, 10.7f } })
    {
        const auto fills = lines (d, k.scale, [&] (juce::Graphics& g) { d.drawGridLine (g, axis, 10.7f, "x", 6.0f, 3, juce::Colours::red); });
        ASSERT_EQ (fills.size(), 1u) << k.scale;
        EXPECT_FLOAT_EQ (fills[0].area.getX(), k.expected) << k.scale;
        EXPECT_EQ (d.getGridLabels().size(), 1u);
    }

    // The axis ends are drawn, values outside are not; positions at 1 or less or within one
    // pixel of the far edge are not.
    const auto inner = makeAxis (10.0, 90.0, 10.0f, 90.0f);
    auto fills = lines (d, 1.0f, [&] (juce::Graphics& g) {
        for (float v : { 9.99f, 10.0f, 90.0f, 90.01f })
            d.drawGridLine (g, inner, v, {}, 3.0f, 3, juce::Colours::red);
    });
    ASSERT_EQ (fills.size(), 2u);
    EXPECT_EQ (fills[0].area.getX(), 10.0f);
    EXPECT_EQ (fills[1].area.getX(), 90.0f);
    fills = lines (d, 1.5f, [&] (juce::Graphics& g) {
        for (float v : { 1.0f, 1.5f, 98.9f, 99.0f, 99.5f })
            d.drawGridLine (g, axis, v, {}, 3.0f, 3, juce::Colours::red);
    });
    ASSERT_EQ (fills.size(), 2u);
    EXPECT_FLOAT_EQ (fills[0].area.getX(), 1.5f);
    EXPECT_FLOAT_EQ (fills[1].area.getX(), 98.9f);

    // Styles: rectangles and labels per style; unknown styles add nothing.
    const auto vertical = makeAxis (0.0, 50.0, 50.0f, 0.0f);
    d.labelWidth = 10.0f;
    struct StyleCase { int style; float value; juce::Rectangle<float> line; juce::Rectangle<float> label; int just; };
    const StyleCase styles[] = {
        { 1, 20.0f, { 92.0f, 30.0f, 8.0f, 0.375f }, { 90.0f, 30.5f, 10.0f, 10.0f }, 1 },
        { 3, 20.0f, { 20.0f, 42.0f, 0.375f, 8.0f }, { 22.0f, 36.0f, 32.0f, 10.0f }, 1 },
        { 7, 20.0f, { 20.0f, 0.0f, 0.4f, 42.0f }, { 22.0f, 40.0f, 32.0f, 10.0f }, 1 },
        { 11, 20.0f, { 20.0f, 42.0f, 0.375f, 8.0f }, { 22.0f, 40.0f, 32.0f, 10.0f }, 1 },
        { 13, 20.0f, { 92.0f, 30.0f, 8.0f, 0.375f }, { 89.5f, 30.5f, 10.0f, 10.0f }, 2 },
    };
    for (const auto& k : styles)
    {
        SCOPED_TRACE (k.style);
        const bool alongY = k.style == 1 || k.style == 13;
        fills = lines (d, 1.0f, [&] (juce::Graphics& g) { d.drawGridLine (g, alongY ? vertical : axis, k.value, "20", 8.0f, k.style, juce::Colours::red); });
        ASSERT_EQ (fills.size(), 1u);
        EXPECT_EQ (fills[0].area, k.line);
        ASSERT_EQ (d.getGridLabels().size(), 1u);
        EXPECT_EQ (d.getGridLabels()[0].area, k.label);
        EXPECT_EQ (d.getGridLabels()[0].justification, k.just);
    }
    fills = lines (d, 1.0f, [&] (juce::Graphics& g) {
        d.drawGridLine (g, axis, 20.0f, "20", 8.0f, 5, juce::Colours::red);
        d.drawGridLine (g, vertical, 45.0f, "45", 8.0f, 1, juce::Colours::red); // p = 5: drawn
        d.drawGridLine (g, vertical, 5.0f, "5", 8.0f, 1, juce::Colours::red);   // p = 45, within 8 of the axis end: skipped
        d.drawGridLine (g, axis, 5.0f, {}, 8.0f, 7, juce::Colours::red);        // p <= labelWidth + 2: skipped
        d.drawGridLine (g, axis, 90.0f, {}, 8.0f, 7, juce::Colours::red);       // p >= W - labelWidth: skipped
    });
    ASSERT_EQ (fills.size(), 1u);
    EXPECT_EQ (fills[0].area.getY(), 5.0f);
}

TEST (GraphDisplay, TimeAndBeatGrids)
{
    EXPECT_EQ (kesh::GraphDisplay::formatLabel (1000.0), "1000");
    EXPECT_EQ (kesh::GraphDisplay::formatLabel (0.5), "0.5");
    EXPECT_EQ (kesh::GraphDisplay::formatLabel (1.0e6), "1e+06");
    EXPECT_EQ (kesh::GraphDisplay::formatLabel (3.0), "3");

    Display d;
    d.setSize (600, 100);
    // Key 60: minor 100, medium 500, major 1000.
    const auto time = makeAxis (0.0, 10000.0, 0.0f, 600.0f);
    auto fills = lines (d, 1.0f, [&] (juce::Graphics& g) { d.chooseGridStep (g, time); });
    std::map<float, float> tickAt;
    for (const auto& f : fills)
        tickAt[f.area.getX()] = f.area.getHeight();
    EXPECT_EQ (tickAt[60.0f], 12.0f);
    EXPECT_EQ (tickAt[90.0f], 6.0f);  // 1500
    EXPECT_EQ (tickAt[66.0f], 3.0f);  // 1100
    std::vector<juce::String> labels;
    for (const auto& l : d.getGridLabels())
        labels.push_back (l.text);
    ASSERT_EQ (labels.size(), 9u);
    EXPECT_EQ (labels[0], "1000");
    EXPECT_EQ (labels[1], "2000");
    EXPECT_EQ (labels[8], "9000");

    // A range from 250 (minor 100) starts its grid at 200, outside, and draws from 300.
    const auto from250 = makeAxis (250.0, 1250.0, 0.0f, 100.0f);
    fills = lines (d, 1.0f, [&] (juce::Graphics& g) { d.chooseGridStep (g, from250); });
    ASSERT_FALSE (fills.empty());
    EXPECT_EQ (fills[0].area.getX(), 5.0f);

    // Beat grid, key 120, four divisions: labelled full-height beats, faint in-betweens 3 short
    // of the bottom at half alpha, edge lines left out.
    d.gridColour = juce::Colour (0xc8000000);
    d.labelWidth = 15.0f;
    const auto beats = makeAxis (0.0, 5000.0, 0.0f, 600.0f);
    fills = lines (d, 1.0f, [&] (juce::Graphics& g) { d.collectGridLines (g, beats, 4.0f, true); });
    std::map<float, kesh::GraphDisplay::GridFill> at;
    for (const auto& f : fills)
        at[f.area.getX()] = f;
    EXPECT_EQ (at.count (15.0f), 0u);  // 125: within labelWidth + 2
    EXPECT_EQ (at.count (585.0f), 0u); // 4875: within labelWidth of the right edge
    ASSERT_EQ (at.count (60.0f), 1u);
    EXPECT_EQ (at[60.0f].area.getHeight(), 100.0f);
    ASSERT_EQ (at.count (75.0f), 1u);
    EXPECT_EQ (at[75.0f].area.getHeight(), 97.0f);
    EXPECT_LT (at[75.0f].colour.getAlpha(), at[60.0f].colour.getAlpha());
    labels.clear();
    for (const auto& l : d.getGridLabels())
        labels.push_back (l.text);
    ASSERT_GE (labels.size(), 3u);
    EXPECT_EQ (labels[0], "1");
    EXPECT_EQ (labels[1], "2");
    EXPECT_EQ (labels[2], "3");
    // Without full height: ticks of 12 at the beats.
    fills = lines (d, 1.0f, [&] (juce::Graphics& g) { d.collectGridLines (g, beats, 4.0f, false); });
    EXPECT_EQ (fills[0].area.getX(), 15.0f);
    EXPECT_EQ (fills[0].area.getHeight(), 3.0f);
}

TEST (GraphDisplay, HugeRangesVisitABoundedNumberOfGridSteps)
{
    Display d;
    d.setSize (514, 206);
    // 1e12 units over 514 pixels: one minor step is 1000 units, so the grid would visit a
    // billion positions; a pass stops after a few per pixel.
    const auto huge = makeAxis (0.0, 1.0e12, 0.0f, 514.0f);
    const auto limit = kesh::GraphDisplay::maxGridSteps (huge);
    EXPECT_LE (limit, 64 + 4 * 514);
    int visited = 0;
    lines (d, 1.0f, [&] (juce::Graphics& g) {
        d.chooseGridStep (g, huge);
        visited = d.getLastGridSteps();
        d.collectGridLines (g, huge, 4.0f, true);
        visited = juce::jmax (visited, d.getLastGridSteps());
        d.collectGridLines (g, huge, 0.0f, true); // a minor step of infinity
    });
    EXPECT_LE (visited, limit);
    EXPECT_LE (d.getLastGridSteps(), limit);
    // An ordinary range visits every minor step.
    const auto normal = makeAxis (0.0, 10000.0, 0.0f, 514.0f);
    lines (d, 1.0f, [&] (juce::Graphics& g) { d.chooseGridStep (g, normal); });
    EXPECT_EQ (d.getLastGridSteps(), 100);
}

TEST (GraphDisplay, CachedBackgroundAtThePhysicalScale)
{
    juce::Component parent;
    parent.setBounds (0, 0, 300, 200);
    Display d;
    parent.addAndMakeVisible (d);
    d.setBounds (3, 5, 100, 40);
    d.setBackgroundColours (juce::Colours::white, juce::Colours::black);

    const auto paintAt = [&] (float scale) {
        RecordingContext rec (scale);
        juce::Graphics g (rec);
        d.paint (g);
        return rec.of (RecordingContext::image);
    };
    auto images = paintAt (1.0f);
    ASSERT_EQ (images.size(), 1u);
    EXPECT_EQ (d.getBackgroundRebuildCount(), 1);
    paintAt (1.0f);
    EXPECT_EQ (d.getBackgroundRebuildCount(), 1);
    EXPECT_EQ (d.gridPasses, 1);

    // Scale 1.5: x 3 -> 4.5, the image starts at device pixel 4 and is drawn half a pixel left.
    images = paintAt (1.5f);
    EXPECT_EQ (d.getBackgroundRebuildCount(), 2);
    ASSERT_EQ (images.size(), 1u);
    ASSERT_NE (d.getBackgroundCache(), nullptr);
    EXPECT_EQ (d.getBackgroundCache()->getWidth(), 151);  // ceil(103 * 1.5) - 4
    EXPECT_EQ (d.getBackgroundCache()->getHeight(), 61);  // ceil(45 * 1.5) - floor(5 * 1.5)
    const auto device = images[0].transform;
    EXPECT_NEAR (device.mat00, 1.0f, 1e-6f);
    EXPECT_NEAR (device.mat02, -0.5f, 1e-5f);
    EXPECT_NEAR (device.mat12, -0.5f, 1e-5f);

    // A move that keeps the physical size keeps the cache; a colour change drops it.
    d.setTopLeftPosition (5, 5);
    paintAt (1.5f);
    EXPECT_EQ (d.getBackgroundRebuildCount(), 2);
    d.setBackgroundColours (juce::Colours::black, juce::Colours::white);
    EXPECT_EQ (d.getBackgroundCache(), nullptr);
    paintAt (1.5f);
    EXPECT_EQ (d.getBackgroundRebuildCount(), 3);
    d.setSize (101, 40);
    paintAt (1.5f);
    EXPECT_EQ (d.getBackgroundRebuildCount(), 4);

    // A display of zero width or height makes no image and paints nothing.
    for (const auto size : { juce::Point<int> (0, 40), juce::Point<int> (100, 0) })
    {
        d.setSize (size.x, size.y);
        d.dropBackgroundCache();
        RecordingContext rec (1.0f);
        juce::Graphics g (rec);
        d.paint (g);
        EXPECT_TRUE (rec.ops.empty());
        EXPECT_EQ (d.getBackgroundCache(), nullptr);
    }

    // Real pixels: the background, the left frame and a grid line land on device pixels.
    d.setSize (100, 40);
    d.setBorders();
    const auto axis = makeAxis (0.0, 100.0, 0.0f, 100.0f);
    d.grid = [&] (juce::Graphics& g) { d.drawGridLine (g, axis, 50.0f, {}, 40.0f, 3, d.gridColour); };
    d.dropBackgroundCache();
    juce::Image image (juce::Image::ARGB, 100, 40, true);
    {
        juce::Graphics g (image);
        d.paint (g);
    }
    EXPECT_EQ (image.getPixelAt (10, 10), juce::Colours::black); // background
    EXPECT_GT (image.getPixelAt (50, 20).getBrightness(), 0.2f); // grid line (white, 0.375 wide)
    EXPECT_LT (image.getPixelAt (50, 20).getBrightness(), 1.0f);
}

TEST (GraphDisplay, LabelsWiderThanTheirBoxGrowAwayFromTheirSide)
{
    auto processor = guitest::makeProcessor();
    guitest::EditorWindow window (*processor, false); // the shared look supplies the face
    Display d;
    d.cacheBackground = false;
    d.setSize (60, 12);
    d.setBackgroundColours (juce::Colours::white, juce::Colours::black);
    d.grid = [&] (juce::Graphics&) {
        d.addGridLabel ({ { 40.0f, 1.0f, 10.0f, 10.0f }, "24", juce::Justification::right, juce::Colours::black });
        d.addGridLabel ({ { 2.0f, 1.0f, 10.0f, 10.0f }, "36", juce::Justification::left, juce::Colours::black });
    };
    juce::Image image (juce::Image::ARGB, 60, 12, true);
    {
        juce::Graphics g (image);
        d.paint (g);
    }
    const auto inkIn = [&] (int x0, int x1) {
        int ink = 0;
        for (int y = 0; y < 12; ++y)
            for (int x = x0; x < x1; ++x)
                ink += image.getPixelAt (x, y).getBrightness() < 0.9f ? 1 : 0;
        return ink;
    };
    // Each text is about 12 pixels wide: "24" reaches left of its box, "36" right of its box.
    EXPECT_GT (inkIn (35, 40), 0);
    EXPECT_GT (inkIn (40, 50), 10);
    EXPECT_GT (inkIn (12, 17), 0);
    EXPECT_EQ (inkIn (51, 60), 0);
    EXPECT_EQ (inkIn (17, 35), 0);

    // A left-justified mark at the right edge (the value marks of a graph) moves in rather than
    // losing its last characters past the edge.
    d.grid = [&] (juce::Graphics&) { d.addGridLabel ({ { 52.0f, 1.0f, 8.0f, 10.0f }, "36", juce::Justification::left, juce::Colours::black }); };
    image.clear (image.getBounds());
    {
        juce::Graphics g (image);
        d.paint (g);
    }
    EXPECT_GT (inkIn (45, 52), 0);
    EXPECT_EQ (inkIn (0, 44), 0);
}

namespace
{
struct WheelCounter : juce::Component
{
    int wheels = 0;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { ++wheels; }
};

void wheelAt (juce::Component& c, float dx, float dy)
{
    auto* peer = c.getPeer();
    ASSERT_NE (peer, nullptr);
    juce::MouseWheelDetails details {};
    details.deltaX = dx;
    details.deltaY = dy;
    const auto inPeer = peer->getComponent().getLocalPoint (&c, juce::Point<float> (10.0f, 10.0f));
    static juce::int64 time = juce::Time::currentTimeMillis();
    peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, inPeer, ++time, details);
}
} // namespace

TEST (GraphDisplay, HorizontalWheelGoesToTheTargetOthersAreConsumed)
{
    auto processor = guitest::makeProcessor();
    guitest::EditorWindow window (*processor, true);
    WheelCounter parent;
    auto target = std::make_unique<WheelCounter>();
    Display d;
    window->addAndMakeVisible (parent);
    parent.setBounds (0, 0, 200, 100);
    parent.addAndMakeVisible (d);
    d.setBounds (0, 0, 100, 50);
    d.setWheelTargets (target.get());

    wheelAt (d, 0.0f, 0.3f); // vertical: consumed
    wheelAt (d, 0.2f, 0.2f); // equal: counts as vertical
    EXPECT_EQ (target->wheels, 0);
    EXPECT_EQ (parent.wheels, 0);
    wheelAt (d, 0.3f, 0.1f);
    EXPECT_EQ (target->wheels, 1);
    EXPECT_EQ (parent.wheels, 0);
    target.reset();
    wheelAt (d, 0.3f, 0.1f); // a deleted target is skipped
    EXPECT_EQ (parent.wheels, 0);
}
