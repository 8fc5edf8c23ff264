// What the envelope editor draws itself: the tail preview rendered at the limited pixel scale and
// shaded by the brightness of the display background, the value grid of the active layer with
// its unit, the rubber band, the early-reflection overlay, the layout of the axes and read-outs,
// and pictures of the editor over the Init preset's tail.
#include "tests/kesh/gui/EnvelopeEditingSupport.h"
#include "tests/kesh/gui/RecordingContext.h"

#include "kesh/core/ParameterRange.h"
#include "kesh/gui/LookNFeel.h"
#include "lumiro/gui/EnvelopeColorIds.h"
#include "lumiro/ReverbDataController.h"
#include "lumiro/engine/EarlyReflections.h"
#include "lumiro/engine/ReverbEngine.h"
#include "lumiro/gui/TailPreview.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

using namespace envtest;
using guitest::RecordingContext;

namespace
{
/** The envelope editing fixture with the display-only reverb model the product editor gives the
    editor, and the scheme's envelope colours. */
struct PaintFixture : Fixture
{
    PaintFixture()
    {
        display.attachToData (nullptr, nullptr, processor->getPluginData(), false);
        editor->underlay = &underlay;
        addEnvelopeColourDefaults (scheme());
    }

    kesh::ColorScheme& scheme() { return *window->getColorScheme(); }

    /** Paints the editor itself (not its layers) into a recording context. */
    void paintInto (RecordingContext& rec)
    {
        juce::Graphics g (rec);
        editor->paint (g);
    }

    /** The preview the editor renders at scale 1 for the current background. */
    juce::Image renderedPreview()
    {
        editor->previewDirty = true;
        RecordingContext rec (1.0f);
        paintInto (rec);
        return underlay.previewState.image->createCopy();
    }

    /** The value lines of the last grid pass: ticks in from the right edge. */
    std::vector<kesh::GraphDisplay::GridFill> valueLines() const
    {
        std::vector<kesh::GraphDisplay::GridFill> out;
        for (const auto& fill : editor->getGridFills())
            if (fill.area.getHeight() == 0.375f && fill.area.getRight() == (float) editor->getWidth())
                out.push_back (fill);
        return out;
    }

    const kesh::GraphDisplay::GridLabel* labelWithText (const juce::String& text) const
    {
        for (const auto& label : editor->getGridLabels())
            if (label.text == text)
                return &label;
        return nullptr;
    }

    kesh::ReverbDataController display;
    kesh::TailPreviewUnderlay underlay { display };
};

bool sameImages (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) (a.getWidth() * da.pixelStride)) != 0)
            return false;
    return true;
}

std::vector<RecordingContext::Op> pathsIn (const RecordingContext& rec, juce::Colour colour)
{
    std::vector<RecordingContext::Op> out;
    for (const auto& op : rec.of (RecordingContext::path))
        if (op.colour == colour)
            out.push_back (op);
    return out;
}

kesh::ReflectionTap tap (float timeMs, float level)
{
    kesh::ReflectionTap t;
    t.timeMs = timeMs;
    t.lowGain = level;
    return t;
}
} // namespace

// ---- the preview ------------------------------------------------------------------------------------------

TEST (EnvelopeEditorPaint, PreviewScaleIsLimitedAndTheImageCoversTheEditor)
{
    struct Case
    {
        float physical, rendered;
    };
    for (const Case c : { Case { 4.0f, 3.0f }, Case { 0.25f, 0.5f }, Case { 1.25f, 1.25f }, Case { 2.0f, 2.0f },
                          Case { std::numeric_limits<float>::quiet_NaN(), 1.0f } })
        EXPECT_EQ (kesh::EnvelopeEditorCS::previewScaleFor (c.physical), c.rendered) << c.physical;

    PaintFixture f;
    auto& ed = *f.editor;
    ed.setSize (201, 81); // small: a render at scale 3 stays quick
    for (const Case c : { Case { 4.0f, 3.0f }, Case { 0.25f, 0.5f } })
    {
        ed.previewDirty = true;
        RecordingContext rec (c.physical, { 0, 0, 4000, 4000 });
        f.paintInto (rec);
        EXPECT_FALSE (ed.previewDirty);
        ASSERT_NE (f.underlay.previewState.image, nullptr);
        EXPECT_EQ (f.underlay.previewState.image->getWidth(), (int) (201.0f * c.rendered)) << c.physical;
        EXPECT_EQ (f.underlay.previewState.image->getHeight(), (int) (81.0f * c.rendered)) << c.physical;
        // Stretched over the whole editor, whatever its resolution.
        const auto images = rec.of (RecordingContext::image);
        ASSERT_EQ (images.size(), 1u);
        const auto area = images[0].bounds.transformedBy (images[0].transform);
        EXPECT_NEAR (area.getX(), 0.0f, 1e-3f);
        EXPECT_NEAR (area.getY(), 0.0f, 1e-3f);
        EXPECT_NEAR (area.getWidth(), 201.0f * c.physical, 1e-2f);
        EXPECT_NEAR (area.getHeight(), 81.0f * c.physical, 1e-2f);
    }

    // Rendered only while marked dirty: a clean paint keeps what the image holds.
    f.underlay.previewState.image->setPixelAt (0, 0, juce::Colours::magenta);
    RecordingContext again (0.25f);
    f.paintInto (again);
    EXPECT_EQ (f.underlay.previewState.image->getPixelAt (0, 0), juce::Colours::magenta);
    ed.previewDirty = true;
    f.paintInto (again);
    EXPECT_NE (f.underlay.previewState.image->getPixelAt (0, 0), juce::Colours::magenta);

    // A change of the screen's pixel scale renders again at the new resolution.
    RecordingContext sharper (1.0f);
    f.paintInto (sharper);
    EXPECT_EQ (f.underlay.previewState.image->getWidth(), 201);
}

TEST (EnvelopeEditorPaint, BackgroundBrightnessChoosesTheShading)
{
    struct Case
    {
        juce::Colour colour;
        float brightness;
        bool dark;
    };
    const Case cases[] = {
        { juce::Colours::black, 0.0f, true },
        { juce::Colours::white, 1.0f, false },
        { juce::Colour (128, 128, 128), 0.502f, false },
        { juce::Colour (127, 127, 127), 0.498f, true },
    };
    PaintFixture f;
    const juce::Colour isolines = f.editor->getColour (EnvelopeColorIds::saturationisolines.toString());
    for (const auto& c : cases)
    {
        const float b = kesh::EnvelopeEditorCS::backgroundBrightness (c.colour);
        EXPECT_NEAR (b, c.brightness, 5e-4f) << c.colour.toString();
        EXPECT_EQ (b < 0.5f, c.dark) << c.colour.toString();
    }

    // The editor's own render is the preview's render with the shading the background asks for.
    const auto expected = [&] (bool dark) {
        f.display.getEngine().pullImpulseResponseSettings();
        f.display.getEngine().pullEffectSettings();
        kesh::TailPreviewData data;
        kesh::renderBackgroundImage (data, f.display, *f.editor, 1.0f, true, isolines, dark);
        return data.image->createCopy();
    };
    const auto darkImage = expected (true), lightImage = expected (false);
    ASSERT_FALSE (sameImages (darkImage, lightImage));
    for (const auto& c : cases)
    {
        f.scheme().setColour ("dispbackground", c.colour);
        EXPECT_TRUE (sameImages (f.renderedPreview(), c.dark ? darkImage : lightImage)) << c.colour.toString();
    }
}

// ---- grid -------------------------------------------------------------------------------------------------

TEST (EnvelopeEditorPaint, ValueLinesAndUnitFollowTheActiveLayersRange)
{
    kesh::ParameterRange marked (0.0f, 10.0f, "u");
    marked.setSnapValues (false, { 5.0f, 10.0f }, { 2.5f }, { 7.5f });
    kesh::ParameterRange fineOnly (0.0f, 10.0f, "");
    fineOnly.setSnapValues (false, { 10.0f }, {}, { 2.5f, 5.0f });

    PaintFixture f;
    auto& ed = *f.editor;
    ed.attachEnvelopeVT (0, f.envelope ("lowcut"), layerColour (0), &marked);
    ed.attachEnvelopeVT (1, f.envelope ("lowcutpoles"), layerColour (1), &fineOnly);
    const std::vector<P> line { { 0, 0.5, 2 }, { 500, 0.5, 2 } };

    // Main and secondary marks get a line with their text; fine marks and the maximum none.
    f.setPoints (0, line);
    RecordingContext rec;
    f.paintInto (rec);
    EXPECT_EQ (ed.labelWidth, 16.0f);
    auto lines = f.valueLines();
    ASSERT_EQ (lines.size(), 2u);
    std::vector<float> ys { lines[0].area.getY(), lines[1].area.getY() };
    std::sort (ys.begin(), ys.end());
    EXPECT_EQ (ys[0], std::floor (ed.valueAxis.valueToPixel (0.5)));
    EXPECT_EQ (ys[1], std::floor (ed.valueAxis.valueToPixel (0.25)));
    EXPECT_EQ (lines[0].area.getWidth(), 16.0f);
    EXPECT_NE (f.labelWithText (marked.getDisplayText (5.0f)), nullptr);
    EXPECT_NE (f.labelWithText (marked.getDisplayText (2.5f)), nullptr);
    EXPECT_EQ (f.labelWithText (marked.getDisplayText (7.5f)), nullptr);
    const auto* unit = f.labelWithText ("u");
    ASSERT_NE (unit, nullptr);
    EXPECT_EQ (unit->area, juce::Rectangle<float> (496.0f, 2.0f, 16.0f, 8.0f));
    EXPECT_EQ (unit->justification, juce::Justification::right);
    EXPECT_EQ (ed.valueGuide->marker->readoutRange, &marked);
    {
        // A curve at the top value runs through the unit's corner: over the layers the unit is
        // drawn again on a backing of the display's background, in its ruler colour.
        RecordingContext over;
        {
            juce::Graphics g (over);
            ed.paintOverChildren (g);
        }
        const auto glyphs = over.of (RecordingContext::glyphs);
        ASSERT_EQ (glyphs.size(), 1u);
        EXPECT_EQ (glyphs[0].colour, unit->colour);
        ASSERT_FALSE (over.ops.empty());
        EXPECT_EQ (over.ops[0].colour.withAlpha (1.0f), ed.getColour ("dispbackground").withAlpha (1.0f));
        ASSERT_FALSE (glyphs[0].glyphPositions.empty());
        const auto& backing = over.ops[0].bounds;
        const auto start = glyphs[0].glyphPositions[0].transformedBy (glyphs[0].transform);
        EXPECT_GE (start.x, backing.getX()); // the text starts on its backing
        EXPECT_LT (start.x, backing.getRight());
        EXPECT_TRUE (unit->area.expanded (1.5f).contains (over.ops[0].bounds));
    }

    // Only fine marks and the maximum: no line; no unit text: no unit label.
    f.setPoints (1, line);
    RecordingContext fine;
    f.paintInto (fine);
    EXPECT_TRUE (f.valueLines().empty());
    EXPECT_EQ (f.labelWithText ("u"), nullptr);
    EXPECT_EQ (ed.valueGuide->marker->readoutRange, &fineOnly);
    {
        RecordingContext over;
        juce::Graphics g (over);
        ed.paintOverChildren (g);
        EXPECT_TRUE (over.ops.empty()) << "no unit, nothing over the layers";
    }

    // Every line and label, the time grid's included, takes the scheme's ruler colour as it is at
    // the paint (a scheme chosen while the editor is open).
    const juce::Colour ruler (0xff3060d0);
    f.scheme().setColour ("dispruler", ruler);
    RecordingContext recoloured;
    f.paintInto (recoloured);
    int timeTicks = 0;
    for (const auto& fill : ed.getGridFills())
    {
        EXPECT_EQ (fill.colour, ruler);
        timeTicks += fill.area.getWidth() == 0.375f ? 1 : 0;
    }
    EXPECT_GT (timeTicks, 0);
    for (const auto& label : ed.getGridLabels())
        EXPECT_EQ (label.colour, ruler) << label.text;

    // No active layer: no value lines, no unit, a read-out without range; the time grid stays.
    ed.activeLayer = 99;
    RecordingContext none;
    f.paintInto (none);
    EXPECT_TRUE (f.valueLines().empty());
    EXPECT_EQ (f.labelWithText ("u"), nullptr);
    EXPECT_EQ (ed.valueGuide->marker->readoutRange, nullptr);
    EXPECT_FALSE (ed.getGridFills().empty());

    // A small editor keeps the unit box inside it.
    ed.activeLayer = 0;
    ed.setSize (14, 9);
    RecordingContext small;
    f.paintInto (small);
    const auto* smallUnit = f.labelWithText ("u");
    ASSERT_NE (smallUnit, nullptr);
    EXPECT_EQ (smallUnit->area, juce::Rectangle<float> (2.0f, 2.0f, 10.0f, 5.0f));
}

// ---- over the layers ----------------------------------------------------------------------------------------

TEST (EnvelopeEditorPaint, RubberBandFromTheBottomRunsPastBothEdges)
{
    PaintFixture f;
    auto& ed = *f.editor;
    const auto fill = ed.getColour ("displaydragrect");
    const auto frame = ed.getColour ("displaydragrectframe");
    struct Case
    {
        juce::Point<float> from, to;
        float top, height;
    };
    // Started in the bottom 16 px (y > 190): the whole height and 5 px beyond; else the corners.
    for (const Case c : { Case { { 100, 195 }, { 300, 100 }, -5.0f, 216.0f }, Case { { 100, 60 }, { 300, 120 }, 60.0f, 60.0f } })
    {
        ed.mouseDown (eventOn (ed, c.from, left, c.from));
        ed.mouseDrag (eventOn (ed, c.to, left, c.from, 1, true));
        ASSERT_TRUE (ed.lassoActive);
        RecordingContext rec;
        {
            juce::Graphics g (rec);
            ed.paintOverChildren (g);
        }
        const auto rects = rec.of (RecordingContext::rect);
        ASSERT_FALSE (rects.empty());
        EXPECT_EQ (rects[0].colour, fill);
        EXPECT_NEAR (rects[0].bounds.getX(), 100.0f, 1e-3f);
        EXPECT_NEAR (rects[0].bounds.getRight(), 300.0f, 1e-3f);
        EXPECT_NEAR (rects[0].bounds.getY(), c.top, 1e-3f);
        EXPECT_NEAR (rects[0].bounds.getHeight(), c.height, 1e-3f);
        bool framed = false;
        for (const auto& op : rec.ops)
            framed = framed || op.colour == frame;
        EXPECT_TRUE (framed);
        ed.mouseUp (eventOn (ed, c.to, {}, c.from, 1, true));
    }
}

TEST (EnvelopeEditorPaint, ReflectionTapsAreLinesUpToTheirLevel)
{
    PaintFixture f;
    auto& ed = *f.editor;
    f.setRange (0.0, 1000.0);
    const auto colour = ed.getColour (EnvelopeColorIds::reflections.toString());
    ASSERT_FALSE (colour.isTransparent());
    const auto draw = [&] (const std::vector<kesh::ReflectionTap>& taps, float level) {
        RecordingContext rec;
        juce::Graphics g (rec);
        kesh::TailPreviewUnderlay::drawReflectionTaps (g, ed, taps, level);
        return pathsIn (rec, colour);
    };

    // Tap 0 is never drawn; tap 1 stands at the full level; a tap whose scaled magnitude is
    // 0.0009 is below the -60 dB floor; one of 0.002 (-54 dB) is drawn; taps left of the axis are
    // skipped and the first one past its end stops the walk.
    const std::vector<kesh::ReflectionTap> taps { tap (0, 3.0f),       tap (100, 0.5f), tap (-50, 0.5f),  tap (200, 0.00045f),
                                                  tap (300, -0.001f), tap (1200, 0.5f), tap (400, 0.5f) };
    const auto lines = draw (taps, 1.0f);
    ASSERT_EQ (lines.size(), 2u);
    const float bottom = (float) ed.getHeight();
    const auto expectLine = [&] (const RecordingContext::Op& op, double timeMs, double db) {
        EXPECT_NEAR (op.bounds.getCentreX(), ed.timeAxis.valueToPixel (timeMs), 1e-3f);
        EXPECT_NEAR (op.bounds.getWidth(), 0.65f, 1e-3f);
        EXPECT_NEAR (op.bounds.getBottom(), bottom, 1e-3f);
        EXPECT_NEAR (op.bounds.getY(), ed.valueAxis.valueToPixel ((db + 60.0) / 60.0), 0.05f) << timeMs;
    };
    expectLine (lines[0], 100.0, 0.0);
    expectLine (lines[1], 300.0, 20.0 * std::log10 (0.002));

    // A first tap without level, a zero level or fewer than two taps: nothing, and no NaN.
    EXPECT_TRUE (draw ({ tap (0, 1.0f), tap (100, 0.0f), tap (200, 0.5f) }, 1.0f).empty());
    EXPECT_TRUE (draw (taps, 0.0f).empty());
    EXPECT_TRUE (draw ({ tap (0, 1.0f) }, 1.0f).empty());

    // The overlay of the display model: drawn at 0 dB, nothing at the -60 dB floor.
    auto params = f.window->getStateChild (ids::params);
    f.underlay.showReflections = true;
    for (const double db : { 0.0, -60.0 })
    {
        params.setProperty (ReverbIds::reflectionslevel, db, nullptr);
        ed.previewDirty = true;
        RecordingContext rec;
        f.paintInto (rec);
        EXPECT_EQ (pathsIn (rec, colour).empty(), db == -60.0) << db;
        for (const auto& op : pathsIn (rec, colour))
            EXPECT_TRUE (std::isfinite (op.bounds.getY()));
    }
}

// ---- layout -------------------------------------------------------------------------------------------------

TEST (EnvelopeEditorPaint, ResizedPlacesTheAxesAndReadOuts)
{
    PaintFixture f;
    auto& ed = *f.editor;
    ed.timeGuide->marker->setBounds (37, 0, 10, 10);
    ed.valueGuide->marker->setBounds (0, 41, 24, 10);
    ed.setSize (300, 150);

    EXPECT_EQ (ed.timeAxis.pixelStart, 4.0f);
    EXPECT_EQ (ed.timeAxis.pixelEnd, 296.0f);
    EXPECT_EQ (ed.valueAxis.pixelStart, 146.0f);
    EXPECT_EQ (ed.valueAxis.pixelEnd, 4.0f);
    EXPECT_EQ (ed.valueAxis.valueToPixel (0.0), 146.0f);
    EXPECT_EQ (ed.valueAxis.valueToPixel (1.0), 4.0f);
    EXPECT_NEAR (ed.timeAxis.valueToPixel (ed.timeAxis.valueEnd), 296.0f, 1e-3f);
    for (auto* layer : ed.layers)
        EXPECT_EQ (layer->getBounds(), juce::Rectangle<int> (0, 0, 300, 150));
    // The time read-out along the bottom edge; the value read-out against the right edge. Both
    // are as wide as their text. (Their other coordinate follows the guides, which place the
    // markers again after the axes changed.)
    const auto t = ed.timeGuide->marker->getBounds(), v = ed.valueGuide->marker->getBounds();
    EXPECT_EQ (t.getY(), 137);
    EXPECT_EQ (t.getHeight(), 13);
    EXPECT_EQ (ed.timeGuide->marker->pixelOffset, juce::Point<float> (13.0f, 0.0f));
    EXPECT_EQ (v.getRight(), 300);
    EXPECT_EQ (v.getHeight(), 12);
    for (auto* marker : { ed.timeGuide->marker.get(), ed.valueGuide->marker.get() })
    {
        const auto text = marker->getReadoutTextArea();
        EXPECT_GE (text.getWidth(), juce::GlyphArrangement::getStringWidth (kesh::getSmallFont(), marker->getReadoutText()));
        EXPECT_TRUE (marker->getLocalBounds().toFloat().contains (text)) << marker->getReadoutText();
    }
}

// ---- pictures -------------------------------------------------------------------------------------------------

TEST (EnvelopeEditorPaint, InitPresetTailPictures)
{
    PaintFixture f;
    auto& ed = *f.editor;
    f.setRange (0.0, 1800.0);
    struct Layer
    {
        const char* envelope;
        const juce::Identifier& colour;
        const kesh::ParameterRange* range;
    };
    const std::vector<Layer> mainTab { { "volume", EnvelopeColorIds::envvolume, &kesh::pr::levelDb },
                                       { "density", EnvelopeColorIds::envdensity, &kesh::pr::density } };
    const std::vector<Layer> freqsTab {
        { "lowcut", EnvelopeColorIds::envlowcut, &kesh::pr::filterFrequency },
        { "lowcutpoles", EnvelopeColorIds::envlowcutpoles, &kesh::pr::cutFilterPoles },
        { "highcut", EnvelopeColorIds::envhighcut, &kesh::pr::filterFrequency },
        { "highcutpoles", EnvelopeColorIds::envhighcutpoles, &kesh::pr::cutFilterPoles },
        { "peqafreq", EnvelopeColorIds::envpeqafreq, &kesh::pr::filterFrequency },
        { "peqagain", EnvelopeColorIds::envpeqagain, &kesh::pr::eqGain },
        { "peqabandwidth", EnvelopeColorIds::envpeqabandwidth, &kesh::pr::eqBandwidth },
        { "peqbfreq", EnvelopeColorIds::envpeqbfreq, &kesh::pr::filterFrequency },
        { "peqbgain", EnvelopeColorIds::envpeqbgain, &kesh::pr::eqGain },
        { "peqbbandwidth", EnvelopeColorIds::envpeqbbandwidth, &kesh::pr::eqBandwidth },
    };
    const auto schemeFor = [&] (bool dark) {
        auto& s = f.scheme();
        s.setColour ("dispbackground", dark ? juce::Colour (0xff15171a) : juce::Colours::white);
        s.setColour ("dispruler", dark ? juce::Colours::white.withAlpha ((juce::uint8) 170) : juce::Colours::black.withAlpha ((juce::uint8) 170));
        s.setColour ("displaydragrect", dark ? juce::Colours::white.withAlpha ((juce::uint8) 40) : juce::Colours::white.withAlpha ((juce::uint8) 102));
        s.setColour ("displaydragrectframe", dark ? juce::Colours::white.withAlpha ((juce::uint8) 102) : juce::Colours::black.withAlpha ((juce::uint8) 102));
    };

    for (const auto* tab : { &mainTab, &freqsTab })
    {
        const bool isMain = tab == &mainTab;
        for (int i = 0; i < (int) tab->size(); ++i)
        {
            const auto& layer = (*tab)[(size_t) i];
            ed.attachEnvelopeVT (i, f.envelope (layer.envelope), ed.getColour (layer.colour.toString()), layer.range);
        }
        for (int i = 0; i < ed.layers.size(); ++i)
            if (i < (int) tab->size())
                ed.setEnvelopeVisible (ed.layers[i]->controller.envelopeTree.tree.getType(), true);
            else
                ed.layers[i]->setVisible (false);
        ed.restackLayers();
        // The main tab shows the early reflections over the picture; the freqs tab has them in it.
        f.underlay.showReflections = isMain;
        for (const bool dark : { true, false })
        {
            schemeFor (dark);
            for (auto* layer : ed.layers)
                layer->repaint();
            for (const int scale : { 1, 2 })
            {
                ed.previewDirty = true;
                juce::Image image (juce::Image::ARGB, ed.getWidth() * scale, ed.getHeight() * scale, true);
                {
                    juce::Graphics g (image);
                    g.addTransform (juce::AffineTransform::scale ((float) scale));
                    ed.paintEntireComponent (g, false);
                }
                ASSERT_NE (f.underlay.previewState.image, nullptr);
                EXPECT_EQ (f.underlay.previewState.image->getWidth(), ed.getWidth() * scale);
                const auto name = juce::String ("envelope-editor-") + (isMain ? "main" : "freqs") + (dark ? "-dark" : "-light")
                                + "@" + juce::String (scale) + "x";
                EXPECT_TRUE (guitest::writeScreenshot (image, name).existsAsFile());
            }
        }
    }
}
