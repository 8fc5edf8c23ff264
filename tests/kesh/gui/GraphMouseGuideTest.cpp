// Mouse guides (pending changes, refresh after an axis change, fixed coordinates, clean
// destruction) and the selection frame (grips by selection shape, grip stretch transforms, body
// moves with snapping, context menu area) on a bare graph display.
#include "kesh/gui/GraphMouseGuide.h"

#include "GuiTestSupport.h"
#include "RecordingContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
kesh::DisplayAxisLinear guideAxis (double v0, double v1, float p0, float p1)
{
    kesh::DisplayAxisLinear a;
    a.valueStart = v0;
    a.valueEnd = v1;
    a.pixelStart = p0;
    a.pixelEnd = p1;
    a.updateScale();
    return a;
}

/** x: 0..1000 ms over pixels 0..400; y: 0..1 over pixels 200..0; snapping rounds times to 50. */
struct GuideDisplay : kesh::GraphDisplay
{
    kesh::DisplayAxisLinear x = guideAxis (0.0, 1000.0, 0.0f, 400.0f);
    kesh::DisplayAxisLinear y = guideAxis (0.0, 1.0, 200.0f, 0.0f);
    bool snap = false;
    int autoScrolls = 0;
    GuideDisplay()
    {
        xAxis = &x;
        yAxis = &y;
        setBounds (0, 0, 400, 200);
    }
    juce::Point<double> snapPosition (juce::Point<double> p) override
    {
        return snap ? juce::Point<double> (std::round (p.x / 50.0) * 50.0, p.y) : p;
    }
    bool autoScroll (int, int, int border, int speed) override
    {
        EXPECT_EQ (border, 16);
        EXPECT_EQ (speed, 10);
        ++autoScrolls;
        return false;
    }
};

juce::MouseEvent eventOn (juce::Component& c, juce::Point<float> pos, juce::ModifierKeys mods, juce::Point<float> down,
                          bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c,
                             &c, now, down, now, 1, dragged);
}

const juce::ModifierKeys leftButton (juce::ModifierKeys::leftButtonModifier);
const juce::ModifierKeys rightButton (juce::ModifierKeys::rightButtonModifier);
} // namespace

// ---- mouse guides ---------------------------------------------------------------------------

TEST (GraphMouseGuide, PendingOnlyForNewValuesAndRefreshKeepsTheValue)
{
    GuideDisplay d;
    kesh::GraphDisplayMouseGuide time (d, d.x, false);
    kesh::GraphDisplayMouseGuide value (d, d.y, true);
    EXPECT_FALSE (time.pending);
    EXPECT_EQ (time.guideValue, juce::Point<double> (-1.0, -1.0));
    EXPECT_FALSE (time.marker->isVisible());
    EXPECT_EQ (time.marker->getParentComponent(), &d);
    bool self = true, children = true;
    time.marker->getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self || children);
    EXPECT_EQ (time.marker->getWidth(), 28);
    EXPECT_EQ (value.marker->getHeight(), 12);

    // A move: the time guide takes the time; the same values again leave nothing pending.
    time.mouseMove (eventOn (d, { 100.0f, 50.0f }, {}, {}));
    EXPECT_TRUE (time.pending);
    EXPECT_DOUBLE_EQ (time.guideValue.x, 250.0);
    time.pending = false;
    time.mouseMove (eventOn (d, { 100.0f, 50.0f }, {}, {}));
    EXPECT_FALSE (time.pending);
    value.mouseMove (eventOn (d, { 100.0f, 50.0f }, {}, {}));
    EXPECT_DOUBLE_EQ (value.guideValue.y, 0.75);

    // Enter shows the marker at the next refresh; the marker sits on the time's pixel plus 13.
    time.mouseEnter (eventOn (d, { 100.0f, 50.0f }, {}, {}));
    EXPECT_TRUE (time.mouseInside);
    time.refresh();
    time.applyToMarker();
    EXPECT_FALSE (time.pending);
    EXPECT_TRUE (time.marker->isVisible());
    EXPECT_FLOAT_EQ (time.marker->pixelPosition.x, 113.0f);

    // The axis changes (zoom to 0..500 ms): the same time, a new pixel.
    d.x = guideAxis (0.0, 500.0, 0.0f, 400.0f);
    time.refresh();
    EXPECT_TRUE (time.pending);
    time.applyToMarker();
    EXPECT_DOUBLE_EQ (time.guideValue.x, 250.0);
    EXPECT_FLOAT_EQ (time.marker->pixelPosition.x, 213.0f);

    time.mouseExit (eventOn (d, { 100.0f, 50.0f }, {}, {}));
    EXPECT_TRUE (time.pending);
    time.applyToMarker();
    EXPECT_FALSE (time.marker->isVisible());
}

TEST (GraphMouseGuide, FixedCoordinatesHoldTheGuide)
{
    GuideDisplay d;
    kesh::GraphDisplayMouseGuide time (d, d.x, false);
    kesh::GraphDisplayMouseGuide value (d, d.y, true);
    d.mouseGuideFixedX = true;
    d.mouseGuideFixedPosition = { 40.0f, 30.0f };
    for (const float px : { 10.0f, 200.0f, 390.0f })
    {
        time.mouseDrag (eventOn (d, { px, 120.0f }, {}, {}));
        value.mouseMove (eventOn (d, { px, 120.0f }, {}, {}));
        EXPECT_DOUBLE_EQ (time.guideValue.x, 100.0) << px;
        EXPECT_DOUBLE_EQ (value.guideValue.y, 0.4) << px;  // y is not fixed
    }
    d.mouseGuideFixedY = true;
    value.mouseMove (eventOn (d, { 10.0f, 120.0f }, {}, {}));
    EXPECT_DOUBLE_EQ (value.guideValue.y, 0.85);
}

TEST (GraphMouseGuide, GuideDestroyedBeforeItsDisplayLeavesNoListener)
{
    auto processor = guitest::makeProcessor();
    guitest::EditorWindow window (*processor, true);
    GuideDisplay d;
    window->addAndMakeVisible (d);
    auto guide = std::make_unique<kesh::GraphDisplayMouseGuide> (d, d.x, false);
    guitest::mouseEvent (d, { 100.0f, 50.0f }, {});
    guitest::mouseEvent (d, { 120.0f, 50.0f }, {});
    EXPECT_DOUBLE_EQ (guide->guideValue.x, 300.0);
    EXPECT_TRUE (guide->mouseInside);
    guide.reset();
    // Events over the display and its children reach no freed listener (the sanitizer build
    // reports a use after free otherwise).
    guitest::mouseEvent (d, { 140.0f, 60.0f }, {});
    guitest::mouseEvent (d, { 150.0f, 60.0f }, leftButton);
    guitest::mouseEvent (d, { 160.0f, 60.0f }, leftButton);
    guitest::mouseEvent (d, { 160.0f, 60.0f }, {});
    window->removeChildComponent (&d);
}

// ---- selection frame ------------------------------------------------------------------------

TEST (SelectionRectHandler, GripsShownBySelectionShape)
{
    GuideDisplay d;
    kesh::SelectionRectHandler sel (&d);
    struct Case
    {
        juce::Rectangle<double> rect;
        bool hide;
        bool body;
        std::vector<int> grips;
    };
    const Case cases[] = {
        { { 100.0, 0.2, 200.0, 0.5 }, false, true, { 0, 1, 2, 3, 4, 5, 6, 7 } },
        { { 100.0, 0.2, 0.0, 0.5 }, false, true, { 1, 5 } },   // one time
        { { 100.0, 0.2, 200.0, 0.0 }, false, true, { 3, 7 } }, // one value
        { { 100.0, 0.2, 200.0, 0.5 }, true, false, {} },
        { { 100.0, 0.2, 0.0, 0.0 }, false, false, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rect.toString());
        sel.setSelectionRect (c.rect, c.hide);
        EXPECT_EQ (sel.body->isVisible(), c.body);
        std::vector<int> shown;
        for (int i = 0; i < 8; ++i)
            if (sel.grips[(size_t) i]->isVisible())
                shown.push_back (i);
        EXPECT_EQ (shown, c.grips);
        // Body and grips are the display's top children, body first.
        const int n = d.getNumChildComponents();
        EXPECT_EQ (d.getChildComponent (n - 9), sel.body.get());
        EXPECT_EQ (d.getChildComponent (n - 1), sel.grips[7].get());
    }

    // The frame: the selection's pixels grown by 5 on every side; grips on its corners and
    // edge centres.
    sel.setSelectionRect ({ 100.0, 0.25, 200.0, 0.5 }, false);  // pixels x 40..120, y 50..150
    EXPECT_EQ (sel.body->getBounds(), juce::Rectangle<int> (35, 45, 90, 110));
    EXPECT_EQ (sel.grips[0]->pixelPosition, juce::Point<float> (35.0f, 45.0f));
    EXPECT_EQ (sel.grips[3]->pixelPosition, juce::Point<float> (125.0f, 100.0f));
    EXPECT_EQ (sel.grips[5]->pixelPosition, juce::Point<float> (80.0f, 155.0f));
    EXPECT_EQ (d.valueRectToPixels ({ 100.0, 0.25, 200.0, 0.5 }), juce::Rectangle<float> (40.0f, 50.0f, 80.0f, 100.0f));

    // The dashed frame is painted only while there is one.
    guitest::RecordingContext rec;
    {
        juce::Graphics g (rec);
        sel.paint (g);
    }
    EXPECT_EQ (rec.of (guitest::RecordingContext::path).size(), 1u);
    sel.setSelectionRect ({}, false);
    guitest::RecordingContext none;
    {
        juce::Graphics g (none);
        sel.paint (g);
    }
    EXPECT_TRUE (none.ops.empty());
}

TEST (SelectionRectHandler, GripStretchBodyMoveAndContextMenu)
{
    GuideDisplay d;
    kesh::SelectionRectHandler sel (&d);
    juce::Rectangle<double> selection { 100.0, 0.5, 200.0, 0.0 };  // one value: pixels x 40..120 at y 100
    struct Move
    {
        juce::AffineTransform transform;
        juce::Point<double> delta;
        juce::Point<float> lastDrag;
    };
    std::vector<Move> moves;
    struct Menu
    {
        juce::Component* clicked;
        juce::Rectangle<int> area;
    };
    std::vector<Menu> menus;
    sel.getSelectionBounds = [&] { return selection; };
    sel.moveSelection = [&] (const juce::AffineTransform& t, juce::Point<double> v, juce::Point<float> last) { moves.push_back ({ t, v, last }); };
    sel.showContextMenu = [&] (juce::Component* c, juce::Rectangle<int> area, const juce::MouseEvent&) { menus.push_back ({ c, area }); };
    sel.selectionWheel = [] (juce::Component*, const juce::MouseEvent&, const juce::MouseWheelDetails&) {};
    sel.setSelectionRect (selection, false);

    // Drag the right-middle grip 40 px to the right: times stretch about the left edge by 1.5,
    // the value stays.
    auto& grip = *sel.grips[3];
    const juce::Point<float> local = grip.pixelPosition - grip.getPosition().toFloat();
    grip.mouseDown (eventOn (grip, local, leftButton, local));
    grip.mouseDrag (eventOn (grip, local + juce::Point<float> (40.0f, 3.0f), leftButton, local, true));
    ASSERT_EQ (moves.size(), 1u);
    EXPECT_NEAR (moves[0].delta.x, 100.0, 1e-9);
    const std::pair<juce::Point<float>, juce::Point<float>> points[] = {
        { { 40.0f, 100.0f }, { 40.0f, 100.0f } },
        { { 80.0f, 100.0f }, { 100.0f, 100.0f } },
        { { 120.0f, 100.0f }, { 160.0f, 100.0f } },
    };
    for (const auto& [from, to] : points)
    {
        auto p = from;
        moves[0].transform.transformPoint (p.x, p.y);
        EXPECT_NEAR (p.x, to.x, 1e-3) << from.x;
        EXPECT_NEAR (p.y, to.y, 1e-3) << from.x;
    }
    EXPECT_EQ (d.autoScrolls, 1);
    grip.mouseUp (eventOn (grip, local, {}, local, true));

    // A grip's right click asks for a menu on the grip with no area.
    grip.mouseDown (eventOn (grip, local, rightButton, local));
    grip.mouseUp (eventOn (grip, local, rightButton, local));
    ASSERT_EQ (menus.size(), 1u);
    EXPECT_EQ (menus[0].clicked, &grip);
    EXPECT_TRUE (menus[0].area.isEmpty());

    // The body: a right click asks for a 2 x 2 area around the pointer and no component.
    selection = { 100.0, 0.25, 200.0, 0.5 };
    sel.setSelectionRect (selection, false);
    auto& body = *sel.body;
    const juce::Point<float> inBody (20.0f, 30.0f);
    const auto atDisplay = (inBody + body.getPosition().toFloat()).toInt();
    body.mouseDown (eventOn (body, inBody, rightButton, inBody));
    body.mouseUp (eventOn (body, inBody, rightButton, inBody));
    ASSERT_EQ (menus.size(), 2u);
    EXPECT_EQ (menus[1].clicked, nullptr);
    EXPECT_EQ (menus[1].area, juce::Rectangle<int> (atDisplay.x - 1, atDisplay.y - 1, 2, 2));

    // A body drag of 12 px (30 ms) passes the snapped delta (50 ms) and its pixel translation.
    d.snap = true;
    moves.clear();
    body.mouseDown (eventOn (body, inBody, leftButton, inBody));
    body.mouseDrag (eventOn (body, inBody + juce::Point<float> (12.0f, 0.0f), leftButton, inBody, true));
    ASSERT_EQ (moves.size(), 1u);
    EXPECT_NEAR (moves[0].delta.x, 50.0, 1e-9);
    EXPECT_NEAR (moves[0].delta.y, 0.0, 1e-9);
    EXPECT_EQ (moves[0].lastDrag, juce::Point<float> (12.0f, 0.0f));
    EXPECT_NEAR (moves[0].transform.getTranslationX(), 20.0f, 1e-4);
    EXPECT_NEAR (moves[0].transform.getTranslationY(), 0.0f, 1e-4);
    EXPECT_EQ (sel.rectAtPress, selection);
    body.mouseUp (eventOn (body, inBody, {}, inBody, true));
}
