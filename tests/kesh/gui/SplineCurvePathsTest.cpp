// The envelope curve's drawing forms: piece ends and handles by weight against hand-computed
// points, the single-point piece, the pieces of one point, reversible pixel pieces, and the drawn
// path against the engine's envelope at many times.
#include "kesh/gui/SplineCurvePaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
// Maps values v0 to v1 linearly onto pixels p0 to p1. Passing p0 above p1 flips the axis: with
// values 0 to 1 on pixels 100 to 0, value 0.2 lands on pixel 80.
kesh::DisplayAxisLinear splineAxis (double v0, double v1, float p0, float p1)
{
    kesh::DisplayAxisLinear a;
    a.valueStart = v0;
    a.valueEnd = v1;
    a.pixelStart = p0;
    a.pixelEnd = p1;
    a.updateScale();
    return a;
}

// One emitted piece with the number of the visit that emitted it. Visits count from 0, and visit c
// brings the curve to point c + 1: three smooth points give visits 0 and 1.
struct Piece
{
    int call;
    kesh::CurveBezier b;
};

// Collects the pieces in the order they are emitted, which the tests rely on when they index them
// or take the last one.
std::vector<Piece> piecesOf (const std::vector<SplinePoint>& points)
{
    std::vector<Piece> out;
    kesh::forEachCurvePiece (points, [&] (int call, const kesh::CurveBezier& b) { out.push_back ({ call, b }); });
    return out;
}

// The point a fraction f of the way from a to b, so mix (b, a, 0.25) lies a quarter of the way
// from b back towards a.
SplineXY mix (SplineXY a, SplineXY b, double f) { return { a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f }; }

// The tolerance in x grows with the expected time, while y keeps it absolute because values stay
// within 0 to 1. With tol 1e-5, a time of 200 may be off by 0.002.
void expectNear (SplineXY got, SplineXY want, double tol, const char* what)
{
    EXPECT_NEAR (got.x, want.x, tol * std::max (1.0, std::abs (want.x))) << what;
    EXPECT_NEAR (got.y, want.y, tol) << what;
}
} // namespace

// The first piece ends at the B-spline point (P0 + 4 P1 + P2) / 6, here (100, 0.75), below P1
// itself. With last weight 0 the end counts P2 five times and stops short at about (183.3, 0.583);
// weight 2 pulls it onto P2 at (200, 0.5).
TEST (SplineCurvePaths, SmoothPointsGiveTheBSplineAndABreakEndsOnThePoint)
{
    const SplineXY p0 { 0.0, 0.0 }, p1 { 100.0, 1.0 }, p2 { 200.0, 0.5 };
    for (const float lastWeight : { 0.0f, 2.0f })
    {
        const auto pieces = piecesOf ({ { p0.x, p0.y, 0.0f, 0.0f }, { p1.x, p1.y, 0.0f, 0.0f }, { p2.x, p2.y, lastWeight, 0.0f } });
        ASSERT_EQ (pieces.size(), 2u);
        EXPECT_FALSE (pieces[0].b.isLine);
        EXPECT_FALSE (pieces[1].b.isLine);
        expectNear (pieces[0].b.end, { (p0.x + 4 * p1.x + p2.x) / 6, (p0.y + 4 * p1.y + p2.y) / 6 }, 1e-5, "first end");
        // Handles of the incoming cubic: A + (B - A)/3 and B + (A - B)/3.
        expectNear (pieces[0].b.handle1, mix (p0, p1, 1.0 / 3.0), 1e-5, "handle 1");
        expectNear (pieces[0].b.handle2, mix (p1, p0, 1.0 / 3.0), 1e-5, "handle 2");
        if (lastWeight == 0.0f)
            expectNear (pieces[1].b.end, { (p1.x + 5 * p2.x) / 6, (p1.y + 5 * p2.y) / 6 }, 1e-5, "second end");
        else
            expectNear (pieces[1].b.end, p2, 1e-6, "second end on P2");
        EXPECT_EQ (pieces[0].call, 0);
        EXPECT_EQ (pieces[1].call, 1);
    }
}

TEST (SplineCurvePaths, CornerPiecesByWeight)
{
    // A (weight 0) -> B (weight e) -> C (weight 2): the visit of B emits the incoming piece to
    // its entry En and, for 0 < e < 2, a corner cubic to its exit Ex.
    const SplineXY a { 0.0, 0.0 }, b { 100.0, 1.0 }, c { 300.0, 0.25 };
    // The smooth point for weight 0, about (116.7, 0.708), where entry and exit coincide and no
    // corner is needed.
    const SplineXY s { (a.x + 4 * b.x + c.x) / 6, (a.y + 4 * b.y + c.y) / 6 };
    // One weight of B and what it should give: 2 pieces when the curve passes B without a corner
    // cubic, 3 with one.
    struct Case
    {
        float e;
        size_t pieces;
        SplineXY en, ex, h1, h2;  // h1, h2 of the corner (unchecked when the corner is absent)
    };
    // From weight 1 to 2 both handles sit on B and the corner shrinks towards it: w falls from
    // 0.25 to 0. At 1.5, w is 0.125, so the entry is (87.5, 0.875) and the exit (125, 0.90625).
    const auto tight = [&] (float e) {
        const double w = 0.25 - (e - 1.0) * 0.25;
        return Case { e, 3, mix (b, a, w), mix (b, c, w), b, b };
    };
    // From 0.75 to 1 the entry and exit stay at the quarter points, (75, 0.75) and (150, 0.8125),
    // and only the handles move: v falls from 1/12 to 0, reaching B where the tight band takes
    // over.
    const auto firm = [&] (float e) {
        const double v = 1.0 / 12.0 - (e - 0.75) / 3.0;
        return Case { e, 3, mix (b, a, 0.25), mix (b, c, 0.25), mix (b, a, v), mix (b, c, v) };
    };
    // Below 0.75 the entry and exit slide from s to the quarter points by sqrt (4e / 3), which is
    // 0 at weight 0 and 1 at 0.75. For 0.5 it is about 0.816, putting the entry at x of about
    // 82.6.
    const double k = std::sqrt (4.0 * 0.5 / 3.0);
    const Case cases[] = {
        { 0.0f, 2, s, s, {}, {} },
        { 0.5f, 3, mix (s, mix (b, a, 0.25), k), mix (s, mix (b, c, 0.25), k), {}, {} },
        firm (0.75f),
        firm (0.9f),
        tight (1.0f),
        tight (1.5f),
        tight (1.999f),
        { 2.0f, 2, b, b, {}, {} },
    };
    for (const auto& cs : cases)
    {
        SCOPED_TRACE (cs.e);
        const auto pieces = piecesOf ({ { a.x, a.y, 0.0f, 0.0f }, { b.x, b.y, cs.e, 0.0f }, { c.x, c.y, 2.0f, 0.0f } });
        ASSERT_EQ (pieces.size(), cs.pieces);
        expectNear (pieces[0].b.end, cs.en, 1e-5, "entry");
        if (cs.pieces == 3)
        {
            expectNear (pieces[1].b.start, cs.en, 1e-5, "corner start");
            expectNear (pieces[1].b.end, cs.ex, 1e-5, "exit");
            // The table leaves the handles empty for weight 0.5, so only its entry and exit are
            // compared.
            if (cs.e >= 0.75f)
            {
                expectNear (pieces[1].b.handle1, cs.h1, 1e-5, "corner handle 1");
                expectNear (pieces[1].b.handle2, cs.h2, 1e-5, "corner handle 2");
            }
        }
        expectNear (pieces.back().b.end, c, 1e-5, "end");
    }

    // The bands meet: just below and at 0.75, 1 and 2 the pieces nearly coincide.
    for (const float edge : { 0.75f, 1.0f, 2.0f })
    {
        // Compared through the first and last pieces rather than by index, since the count changes
        // at 2: just below there are three pieces, at 2 only two.
        const auto below = piecesOf ({ { a.x, a.y, 0.0f, 0.0f }, { b.x, b.y, edge - 1e-4f, 0.0f }, { c.x, c.y, 2.0f, 0.0f } });
        const auto at = piecesOf ({ { a.x, a.y, 0.0f, 0.0f }, { b.x, b.y, edge, 0.0f }, { c.x, c.y, 2.0f, 0.0f } });
        ASSERT_FALSE (below.empty());
        // Compare the curves at the exit of B: the start of the last piece.
        expectNear (below.back().b.start, at.back().b.start, 2e-3, "exit meets");
        expectNear (below[0].b.end, at[0].b.end, 2e-3, "entry meets");
    }

    // A step holds its value up to the next point's time, then jumps; both corners are sharp.
    const auto step = piecesOf ({ { a.x, a.y, 0.0f, 0.0f }, { b.x, b.y, 3.0f, 0.0f }, { c.x, c.y, 2.0f, 0.0f } });
    ASSERT_GE (step.size(), 2u);
    // Searches for a straight piece from (100, 1) to (300, 1) wherever it comes in the list, so
    // the test does not fix its position.
    bool hold = false;
    for (const auto& p : step)
        if (p.b.isLine && std::abs (p.b.start.y - b.y) < 1e-6 && std::abs (p.b.end.y - b.y) < 1e-6
            && std::abs (p.b.start.x - b.x) < 1e-6 && std::abs (p.b.end.x - c.x) < 1e-6)
            hold = true;
    EXPECT_TRUE (hold);
}

TEST (SplineCurvePaths, SinglePointStraightAfterFirmAndOnePointsPieces)
{
    auto single = piecesOf ({ { 50.0, 0.3, 0.0f, 0.0f } });
    ASSERT_EQ (single.size(), 1u);
    EXPECT_TRUE (single[0].b.isLine);
    expectNear (single[0].b.start, { 50.0, 0.3 }, 1e-6, "start");
    expectNear (single[0].b.end, { 150.0, 0.3 }, 1e-6, "end");
    EXPECT_TRUE (piecesOf ({}).empty());

    // A point of weight 0.75 or more makes the following incoming piece straight.
    const auto firmFirst = piecesOf ({ { 0.0, 0.0, 0.8f, 0.0f }, { 100.0, 1.0, 1.0f, 0.0f }, { 200.0, 0.0, 2.0f, 0.0f } });
    // Three pieces: the straight run towards the second point, that point's corner because its
    // weight is 1, and the run to the end.
    ASSERT_EQ (firmFirst.size(), 3u);
    EXPECT_TRUE (firmFirst[0].b.isLine);

    // The path of point M holds the pieces of the visits M and M - 1, and nothing else.
    std::vector<SplinePoint> points { { 0, 0.1, 2.0f, 0 }, { 100, 0.8, 0.0f, 0 }, { 250, 0.4, 1.0f, 0 },
                                      { 300, 0.6, 3.0f, 0 }, { 420, 0.2, 0.5f, 0 }, { 500, 0.5, 2.0f, 0 } };
    const auto all = piecesOf (points);
    const auto x = splineAxis (0.0, 500.0, 0.0f, 500.0f), y = splineAxis (0.0, 1.0, 100.0f, 0.0f);
    for (int m = 0; m < (int) points.size(); ++m)
    {
        // A fresh path for each point, so the count below covers this point alone. The first point
        // has no earlier visit, leaving visit 0; the last has no outgoing piece, leaving visit m -
        // 1.
        juce::Path path;
        kesh::renderPointCurvePath (points, m, x, y, path);
        int expected = 0;
        for (const auto& p : all)
            expected += (p.call == m || p.call == m - 1) ? 1 : 0;
        // Only drawing elements count; the start of a sub-path moves the pen and stands for no
        // piece.
        int got = 0;
        for (juce::Path::Iterator it (path); it.next();)
            if (it.elementType == juce::Path::Iterator::lineTo || it.elementType == juce::Path::Iterator::cubicTo)
                ++got;
        EXPECT_EQ (got, expected) << m;
        EXPECT_GT (got, 0) << m;
    }
}

TEST (SplineCurvePaths, DrawnCurveIsThePlayedCurve)
{
    // The fixed seed keeps the random curves repeatable, so a failing round and time can be
    // reproduced.
    std::mt19937 rng (11);
    std::uniform_real_distribution<double> gap (20.0, 300.0), value (0.0, 1.0), unit (0.0, 1.0);
    const float weights[] = { 0.0f, 0.3f, 0.75f, 1.0f, 1.5f, 2.0f, 3.0f };
    for (int round = 0; round < 20; ++round)
    {
        std::vector<SplinePoint> points;
        double t = 0.0;
        // From 2 to 13 points. At most 12 gaps of under 300 keep the curve below 3600, inside the
        // 4000 that the time axis spans.
        const int n = 2 + round % 12;
        for (int i = 0; i < n; ++i)
        {
            points.push_back ({ t, value (rng), weights[rng() % 7], 0.0f });
            t += gap (rng);
        }
        // Weight 2 puts the ends of the curve on its end points. A last point of weight 0 would
        // stop the curve before its time, and the latest sample times would find no piece.
        points.front().weight = 2.0f;
        points.back().weight = 2.0f;
        const double end = points.back().timeMs;

        kesh::CSplineEnvelope engine;
        engine.build (points);

        const auto x = splineAxis (0.0, 4000.0, 0.0f, 4000.0f), y = splineAxis (0.0, 1.0, 1000.0f, 0.0f);
        juce::Path path;
        // The sub-path is opened here at the first point, giving the loop below a pen position
        // from which to read the first piece.
        path.startNewSubPath (x.valueToPixel (points[0].timeMs), y.valueToPixel (points[0].value));
        kesh::renderCurvePath (points, x, y, path);

        // The path's pieces, mapped back to values.
        struct Cubic { double x[4], y[4]; };
        std::vector<Cubic> cubics;
        juce::Point<float> pen;
        for (juce::Path::Iterator it (path); it.next();)
        {
            const auto v = [&] (float px, float py, double& vx, double& vy) { vx = x.pixelToValue (px); vy = y.pixelToValue (py); };
            Cubic c {};
            // A path element stores no start point, so the start is taken from the pen before the
            // pen moves on to the element's end.
            v (pen.x, pen.y, c.x[0], c.y[0]);
            if (it.elementType == juce::Path::Iterator::startNewSubPath)
            {
                pen = { it.x1, it.y1 };
                continue;
            }
            if (it.elementType == juce::Path::Iterator::lineTo)
            {
                v (it.x1, it.y1, c.x[3], c.y[3]);
                // A line becomes a cubic with its handles at thirds, which keeps it linear in the
                // parameter: from 0 to 300 the handles are 100 and 200. Lines and curves can then
                // share one evaluation.
                c.x[1] = c.x[0] + (c.x[3] - c.x[0]) / 3; c.y[1] = c.y[0] + (c.y[3] - c.y[0]) / 3;
                c.x[2] = c.x[0] + 2 * (c.x[3] - c.x[0]) / 3; c.y[2] = c.y[0] + 2 * (c.y[3] - c.y[0]) / 3;
                pen = { it.x1, it.y1 };
            }
            else if (it.elementType == juce::Path::Iterator::cubicTo)
            {
                v (it.x1, it.y1, c.x[1], c.y[1]);
                v (it.x2, it.y2, c.x[2], c.y[2]);
                v (it.x3, it.y3, c.x[3], c.y[3]);
                pen = { it.x3, it.y3 };
            }
            else
                continue;
            cubics.push_back (c);
        }
        // The cubic Bezier in Bernstein form for one coordinate: p holds start, two handles and
        // end, and s runs from 0 to 1.
        const auto bez = [] (const double* p, double s) {
            const double r = 1 - s;
            return r * r * r * p[0] + 3 * r * r * s * p[1] + 3 * r * s * s * p[2] + s * s * s * p[3];
        };

        for (int k = 0; k < 100; ++k)
        {
            // One random time in each hundredth of the curve, kept 1% of a slice away from its
            // edges, so neither time 0 nor the end itself is sampled.
            const double time = end * (k + unit (rng) * 0.98 + 0.01) / 100.0;
            // The last piece whose time span holds the time (zero-length jumps skipped).
            const Cubic* hit = nullptr;
            // Where two pieces meet at the time, the later one wins. Pieces without width are
            // passed over because their time says nothing about where along them to look.
            for (const auto& c : cubics)
                if (c.x[3] - c.x[0] > 1e-6 && c.x[0] <= time && time <= c.x[3])
                    hit = &c;
            ASSERT_NE (hit, nullptr) << time;
            double lo = 0, hi = 1;
            // Halves the parameter range until the piece's x meets the time, which needs x to rise
            // along the piece. Sixty halvings use up the precision of a double.
            for (int i = 0; i < 60; ++i)
            {
                const double mid = 0.5 * (lo + hi);
                (bez (hit->x, mid) < time ? lo : hi) = mid;
            }
            const double drawn = bez (hit->y, 0.5 * (lo + hi));
            // On the 1000 pixel value axis the tolerance of 1e-4 is a tenth of a pixel.
            EXPECT_NEAR (drawn, kesh::envelopeValueAt (engine, time), 1e-4) << "round " << round << " time " << time;
        }
    }
}

// The segments and the pixel pieces must match the emitted pieces one for one and in order, since
// they are compared by index and by count.
TEST (SplineCurvePaths, SegmentsAndReversiblePieces)
{
    std::vector<SplinePoint> points { { 0, 0.2, 2.0f, 0 }, { 100, 0.9, 0.0f, 0 }, { 200, 0.5, 1.0f, 0 }, { 300, 0.1, 2.0f, 0 } };
    const auto all = piecesOf (points);
    std::vector<CurveSegment> segments;
    kesh::renderCurveSegments (points, segments);
    ASSERT_EQ (segments.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i)
    {
        const auto& s = segments[i];
        // The polynomial at t = 1 is the piece's end.
        EXPECT_NEAR (s.x0 + s.cx + s.bx + s.ax, all[i].b.end.x, 1e-3) << i;
        EXPECT_NEAR (s.y0 + s.cy + s.by + s.ay, all[i].b.end.y, 1e-5) << i;
        EXPECT_EQ (s.zero, 0.0f);
        EXPECT_EQ (s.isLine != 0, all[i].b.isLine) << i;
    }

    const auto x = splineAxis (0.0, 300.0, 0.0f, 300.0f), y = splineAxis (0.0, 1.0, 100.0f, 0.0f);
    std::vector<CurvePiece> pieces;
    kesh::renderCurvePieces (points, x, y, pieces);
    ASSERT_EQ (pieces.size(), all.size());
    juce::Path band;
    // The reversed pieces carry on from where the pen is, so the path opens at the curve's end,
    // pixel (300, 90). Walking back must finish at its start: x 0 and, for value 0.2, y 80.
    band.startNewSubPath (pieces.back().endX, pieces.back().endY);
    kesh::appendReversed (pieces, band);
    EXPECT_NEAR (band.getCurrentPosition().x, 0.0f, 1e-4);
    EXPECT_NEAR (band.getCurrentPosition().y, y.valueToPixel (0.2), 1e-3);
}
