// Level meters: layout along the axis, the bar and the peak marker with hold and fall on an
// injected clock, the caption in the cached background, and the threshold slider bound to a
// property with undo.
#include "kesh/gui/Meter.h"

#include "GuiTestSupport.h"
#include "RecordingContext.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using guitest::RecordingContext;

struct Clocked
{
    double now = 0.0;
    void attach (kesh::Meter& m)
    {
        m.setClock ([this] { return now; });
    }
};
} // namespace

TEST (Meter, LevelsAlongTheAxisAndTheBar)
{
    kesh::Meter input;
    input.setRange (10.0f, -60.0f, 60.0f, -60.0f);
    input.setHorizontal();
    input.setSize (200, 20);
    struct Case { float value; float x; };
    for (const auto& k : { Case { -60.0f, 0.0f }, Case { -25.0f, 100.0f }, Case { 10.0f, 200.0f } })
        EXPECT_FLOAT_EQ (input.axis.valueToPixel (k.value), k.x) << k.value;

    input.setLevel (20.0f);
    EXPECT_EQ (input.level, 10.0f);
    input.setLevel (std::nanf (""));
    EXPECT_EQ (input.level, -60.0f);
    input.setLevel (-25.0f);
    {
        RecordingContext rec;
        juce::Graphics g (rec);
        input.paint (g);
        const auto rects = rec.of (RecordingContext::rect);
        ASSERT_FALSE (rects.empty());
        EXPECT_EQ (rects.back().bounds, juce::Rectangle<float> (0.0f, 0.0f, 100.0f, 20.0f)); // from the left edge
        EXPECT_EQ (rects.back().colour, juce::Colour (0x99ff0000));
    }

    kesh::Meter reduction;
    reduction.setRange (40.0f, 0.0f, 60.0f, 0.0f);
    reduction.setHorizontal();
    reduction.setSize (200, 20);
    reduction.addScaleMark (6.0f, "6", 8.0f);
    reduction.setLevel (6.0f);
    {
        RecordingContext rec;
        juce::Graphics g (rec);
        reduction.paint (g);
        const auto rects = rec.of (RecordingContext::rect);
        ASSERT_FALSE (rects.empty());
        EXPECT_FLOAT_EQ (rects.back().bounds.getX(), 0.0f);
        EXPECT_FLOAT_EQ (rects.back().bounds.getWidth(), 200.0f * 6.0f / 40.0f);
        ASSERT_EQ (reduction.getGridFills().size(), 1u);
        EXPECT_EQ (reduction.getGridFills()[0].area, juce::Rectangle<float> (30.0f, 12.0f, 0.375f, 8.0f));
    }

    // Vertical with the defaults: -60 at the bottom edge, 0 at the top; equal ends stay finite.
    kesh::Meter vertical;
    vertical.setSize (20, 120);
    EXPECT_FLOAT_EQ (vertical.axis.valueToPixel (-60.0), 120.0f);
    EXPECT_FLOAT_EQ (vertical.axis.valueToPixel (0.0), 0.0f);
    vertical.setRange (3.0f, 3.0f, 60.0f, 3.0f);
    EXPECT_TRUE (std::isfinite (vertical.axis.scale));
    vertical.setSize (20, 0);
    EXPECT_TRUE (std::isfinite (vertical.axis.scale));
}

TEST (Meter, PeakHoldsThenFallsOnTheClock)
{
    kesh::Meter m;
    Clocked clock;
    clock.attach (m);
    m.updateDecay(); // the initial peak of 0 falls straight to rest (fall rate 120, one second late)
    EXPECT_EQ (m.peak, -60.0f);
    m.setRange (10.0f, -60.0f, 60.0f, -60.0f);
    m.setSize (200, 20);

    m.setLevel (-10.0f);
    clock.now = 0.2;
    m.setLevel (-30.0f); // not further from rest: leaves the peak
    EXPECT_EQ (m.peak, -10.0f);
    EXPECT_EQ (m.level, -30.0f);
    struct Step { double t; float peak; };
    for (const auto& s : { Step { 0.2, -10.0f }, Step { 0.5, -10.0f }, Step { 0.75, -25.0f }, Step { 1.0, -40.0f },
                           Step { 1.3, -58.0f }, Step { 1.34, -60.0f }, Step { 2.0, -60.0f } })
    {
        clock.now = s.t;
        m.updateDecay();
        EXPECT_NEAR (m.peak, s.peak, 1e-3f) << s.t;
    }
    // A level further from rest than the falling marker catches it again.
    clock.now = 2.1;
    m.setLevel (-20.0f);
    EXPECT_EQ (m.peak, -20.0f);
    EXPECT_EQ (m.peakTime, 2.1);

    // The real clock runs from juce::Time.
    kesh::Meter real;
    real.updateDecay();
    real.setLevel (-5.0f);
    EXPECT_NEAR (real.peakTime, juce::Time::getMillisecondCounterHiRes() * 0.001, 1.0);
}

TEST (Meter, CaptionChangesWithTheNextCacheRebuild)
{
    kesh::MeterVT m;
    m.setSize (40, 100);
    m.addScaleMark (0.0f, "0", 12.0f);
    m.setLabelText ("dB");
    const auto paintAndCaption = [&] {
        RecordingContext rec;
        juce::Graphics g (rec);
        m.paint (g);
        return m.getGridLabels().empty() ? juce::String() : m.getGridLabels().back().text;
    };
    EXPECT_EQ (paintAndCaption(), "dB");
    EXPECT_EQ (m.getGridLabels().back().area, juce::Rectangle<float> (0.0f, 0.0f, 40.0f, 9.0f));
    const int rebuilds = m.getBackgroundRebuildCount();
    m.labelText = "LU"; // no cache drop: still the old picture
    paintAndCaption();
    EXPECT_EQ (m.getBackgroundRebuildCount(), rebuilds);
    m.setLabelText ("LUFS");
    EXPECT_EQ (paintAndCaption(), "LUFS");
    EXPECT_EQ (m.getBackgroundRebuildCount(), rebuilds + 1);

    // The level value feeds setLevel while the meter listens to it.
    m.levelValue.addListener (&m);
    m.levelValue = -12.5;
    guitest::pump (20);
    EXPECT_EQ (m.level, -12.5f);
    m.levelValue.removeListener (&m);
}

TEST (MeterSlider, DragWheelPropertyAndUndo)
{
    auto processor = guitest::makeProcessor();
    guitest::EditorWindow window (*processor, true);
    auto* um = window->getUndoManager();
    ASSERT_NE (um, nullptr);
    juce::ValueTree tree ("params");
    tree.setProperty ("inputthreshold", -60.0, nullptr);

    kesh::MeterSliderVT slider;
    slider.getMeter().setRange (10.0f, -60.0f, 60.0f, -60.0f);
    slider.setHorizontal();
    window->addAndMakeVisible (slider);
    slider.setBounds (100, 240, 200, 30);
    slider.attachToProperty (tree, "inputthreshold", um);
    EXPECT_EQ (slider.getMeter().getBounds(), juce::Rectangle<int> (1, 0, 198, 30));
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.0);

    const auto drag = [&] (juce::ModifierKeys mods, int distance) {
        um->beginNewTransaction();
        const auto down = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | mods.getRawFlags());
        guitest::mouseEvent (slider, { 0.0f, 10.0f }, down);
        for (int x = 20; x <= distance; x += 20)
        {
            guitest::mouseEvent (slider, { (float) x, 10.0f }, down);
            guitest::pump (15); // the editor timer runs; the drag stays one transaction
        }
        guitest::mouseEvent (slider, { (float) distance, 10.0f }, juce::ModifierKeys (mods.getRawFlags()));
        guitest::mouseEvent (slider, { (float) distance, 10.0f }, juce::ModifierKeys());
        guitest::pump (60);
    };

    // A full-width drag moves the threshold over the whole range.
    drag (juce::ModifierKeys(), 200);
    EXPECT_NEAR ((double) tree["inputthreshold"], 10.0, 1e-4);
    ASSERT_TRUE (um->canUndo());
    um->undo();
    EXPECT_NEAR ((double) tree["inputthreshold"], -60.0, 1e-9); // one undo step
    guitest::pump (20);
    EXPECT_NEAR (slider.getValue(), 0.0, 1e-9); // the line followed without writing back

    // With Ctrl a tenth of it.
    drag (juce::ModifierKeys (juce::ModifierKeys::ctrlModifier), 200);
    EXPECT_NEAR ((double) tree["inputthreshold"], -53.0, 1e-3);

    // An outside change moves the line and writes nothing back.
    um->beginNewTransaction();
    const int actions = um->getNumActionsInCurrentTransaction();
    tree.setProperty ("inputthreshold", -25.0, nullptr);
    guitest::pump (20);
    EXPECT_NEAR (slider.getValue(), 0.5, 1e-6);
    EXPECT_EQ (um->getNumActionsInCurrentTransaction(), actions);
    EXPECT_EQ ((double) tree["inputthreshold"], -25.0);

    // The wheel moves only along the slider: a vertical wheel on a horizontal slider is ignored,
    // a horizontal one moves it (to the left raises the value, deltaX negated).
    const auto wheel = [&] (float dx, float dy) {
        static juce::int64 t = juce::Time::currentTimeMillis();
        juce::MouseWheelDetails w {};
        w.deltaX = dx;
        w.deltaY = dy;
        auto* peer = slider.getPeer();
        peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse,
                                peer->getComponent().getLocalPoint (&slider, juce::Point<float> (50.0f, 10.0f)), ++t, w);
        guitest::pump (10);
    };
    wheel (0.0f, 0.5f);
    EXPECT_NEAR (slider.getValue(), 0.5, 1e-6);
    wheel (-0.5f, 0.1f);
    EXPECT_NEAR (slider.getValue(), 0.575, 1e-6);
    EXPECT_NEAR ((double) tree["inputthreshold"], -60.0 + 70.0 * 0.575, 1e-3);

    // A vertical slider ignores a mostly horizontal wheel.
    kesh::MeterSliderVT upright;
    window->addAndMakeVisible (upright);
    upright.setBounds (320, 10, 30, 200);
    juce::ValueTree t2 ("params");
    t2.setProperty ("inputthreshold", -60.0, nullptr);
    upright.attachToProperty (t2, "inputthreshold", um);
    {
        static juce::int64 t = juce::Time::currentTimeMillis() + 100000;
        juce::MouseWheelDetails w {};
        w.deltaX = 0.5f;
        w.deltaY = 0.1f;
        auto* peer = upright.getPeer();
        peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse,
                                peer->getComponent().getLocalPoint (&upright, juce::Point<float> (10.0f, 50.0f)), ++t, w);
        guitest::pump (10);
        EXPECT_EQ (upright.getValue(), 0.0);
        w.deltaX = 0.0f;
        w.deltaY = 0.5f;
        peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse,
                                peer->getComponent().getLocalPoint (&upright, juce::Point<float> (10.0f, 50.0f)), ++t, w);
        guitest::pump (10);
        EXPECT_NEAR (upright.getValue(), 0.075, 1e-6);
    }

    // The threshold line is drawn in "handle" across the slider at the property's position.
    RecordingContext rec;
    juce::Graphics g (rec);
    slider.paintOverChildren (g);
    const auto paths = rec.of (RecordingContext::path);
    ASSERT_EQ (paths.size(), 1u);
    EXPECT_NEAR (paths[0].bounds.getCentreX(), 1.0f + 198.0f * 0.575f, 0.01f);
    EXPECT_EQ (paths[0].colour, window->getColour ("handle"));
    slider.setEnabled (false);
    RecordingContext none;
    juce::Graphics g2 (none);
    slider.paintOverChildren (g2);
    EXPECT_TRUE (none.ops.empty());
}
