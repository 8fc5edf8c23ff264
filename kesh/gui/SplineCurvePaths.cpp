#include "kesh/gui/SplineCurvePaths.h"

namespace kesh
{
namespace
{
/** The Bezier points of a piece the span builder made, starting at the pen. */
CurveBezier bezierOf (const CSplineSegment& seg, SplineXY pen)
{
    const auto& p = seg.polynomial;
    CurveBezier b;
    b.start = pen;
    b.isLine = seg.isLine != 0 || p.isLine;
    const double x0 = seg.startTime, y0 = p.b0;
    if (b.isLine)
    {
        b.end = { seg.endTime, (double) p.b0 + p.b1 };
        b.handle1 = b.start;
        b.handle2 = b.end;
        return b;
    }
    // a1 = 3 x1, a2 = 3 (x2 - 2 x1), a3 = x3 - 3 x2 + 3 x1 (relative to the start), likewise y.
    const double x1 = p.a1 / 3.0, x2 = p.a2 / 3.0 + 2.0 * x1, y1 = p.b1 / 3.0, y2 = p.b2 / 3.0 + 2.0 * y1;
    b.handle1 = { x0 + x1, y0 + y1 };
    b.handle2 = { x0 + x2, y0 + y2 };
    b.end = { seg.endTime, (double) seg.endValue() };
    return b;
}

/** The knots of the walk as the span builder sees them, with the call index of the visit whose
    knot B each one is. */
struct Knot
{
    SplineKnot knot;
    int callIndex = 0;
};

void collectKnots (const std::vector<SplinePoint>& points, std::vector<Knot>& knots)
{
    const int n = (int) points.size();
    for (int i = 0; i < n; ++i)
    {
        const auto& p = points[(size_t) i];
        const bool step = p.weight >= 3.0f;
        knots.push_back ({ { p.timeMs, p.value, p.weight > 2.0f ? 2.0f : p.weight }, step ? i - 2 : i - 1 });
        if (step)
        {
            const double time = i + 1 < n ? points[(size_t) i + 1].timeMs : p.timeMs;
            knots.push_back ({ { time, p.value, 2.0f }, i - 1 });
        }
    }
}

juce::Point<float> toPixel (SplineXY v, const DisplayAxis& x, const DisplayAxis& y)
{
    juce::Point<float> p;
    x.valuesToPixels (&v.x, &p.x, 1);
    y.valuesToPixels (&v.y, &p.y, 1);
    return p;
}
} // namespace

void forEachCurvePiece (const std::vector<SplinePoint>& points, const std::function<void (int, const CurveBezier&)>& visit)
{
    if (points.empty())
        return;
    SplineXY pen { points.front().timeMs, points.front().value };
    SplineSegmentVector scratch;
    scratch.reserve (4);
    SplineBuildState state { &pen, &scratch };
    if (points.size() == 1)
    {
        visitSegments (points, state);
        for (const auto& seg : scratch)
            visit (0, bezierOf (seg, { points.front().timeMs, points.front().value }));
        return;
    }

    std::vector<Knot> knots;
    knots.reserve (points.size() * 2);
    collectKnots (points, knots);
    for (size_t i = 1; i < knots.size(); ++i)
    {
        const auto& s = knots[i - 1].knot;
        const auto& e = knots[i].knot;
        const auto& n = i + 1 < knots.size() ? knots[i + 1].knot : e;
        scratch.clear();
        SplineXY start = pen;
        buildSpan (s, e, n, state);
        for (const auto& seg : scratch)
        {
            const auto b = bezierOf (seg, start);
            visit (knots[i].callIndex, b);
            start = b.end;
        }
    }
}

void renderCurveSegments (const std::vector<SplinePoint>& points, std::vector<CurveSegment>& out)
{
    forEachCurvePiece (points, [&out] (int, const CurveBezier& b) {
        CurveSegment s;
        s.x0 = b.start.x;
        s.y0 = (float) b.start.y;
        s.isLine = b.isLine ? 1 : 0;
        if (b.isLine)
        {
            s.cx = (float) (b.end.x - b.start.x);
            s.cy = (float) (b.end.y - b.start.y);
        }
        else
        {
            s.ax = (float) (3.0 * (b.handle1.x - b.handle2.x) + b.end.x - b.start.x);
            s.ay = (float) (3.0 * (b.handle1.y - b.handle2.y) + b.end.y - b.start.y);
            s.bx = (float) (3.0 * (b.start.x - 2.0 * b.handle1.x + b.handle2.x));
            s.by = (float) (3.0 * (b.start.y - 2.0 * b.handle1.y + b.handle2.y));
            s.cx = (float) (3.0 * (b.handle1.x - b.start.x));
            s.cy = (float) (3.0 * (b.handle1.y - b.start.y));
        }
        out.push_back (s);
    });
}

void renderCurvePath (const std::vector<SplinePoint>& points, const DisplayAxis& xAxis, const DisplayAxis& yAxis, juce::Path& path)
{
    forEachCurvePiece (points, [&] (int, const CurveBezier& b) {
        const auto end = toPixel (b.end, xAxis, yAxis);
        if (b.isLine)
            path.lineTo (end);
        else
            path.cubicTo (toPixel (b.handle1, xAxis, yAxis), toPixel (b.handle2, xAxis, yAxis), end);
    });
}

void renderPointCurvePath (const std::vector<SplinePoint>& points, int pointIndex, const DisplayAxis& xAxis,
                           const DisplayAxis& yAxis, juce::Path& path)
{
    const bool single = points.size() == 1;
    forEachCurvePiece (points, [&] (int callIndex, const CurveBezier& b) {
        const bool wanted = single ? (pointIndex == 0 || pointIndex == 1) : (callIndex == pointIndex || callIndex == pointIndex - 1);
        if (! wanted)
            return;
        if (path.isEmpty())
            path.startNewSubPath (toPixel (b.start, xAxis, yAxis));
        const auto end = toPixel (b.end, xAxis, yAxis);
        if (b.isLine)
            path.lineTo (end);
        else
            path.cubicTo (toPixel (b.handle1, xAxis, yAxis), toPixel (b.handle2, xAxis, yAxis), end);
    });
}

void renderCurvePieces (const std::vector<SplinePoint>& points, const DisplayAxis& xAxis, const DisplayAxis& yAxis,
                        std::vector<CurvePiece>& out)
{
    forEachCurvePiece (points, [&] (int, const CurveBezier& b) {
        const auto s = toPixel (b.start, xAxis, yAxis), h1 = toPixel (b.handle1, xAxis, yAxis),
                   h2 = toPixel (b.handle2, xAxis, yAxis), e = toPixel (b.end, xAxis, yAxis);
        out.push_back ({ s.x, s.y, h1.x, h1.y, h2.x, h2.y, e.x, e.y, b.isLine });
    });
}

void appendReversed (const std::vector<CurvePiece>& pieces, juce::Path& path)
{
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
    {
        if (it->isLine)
            path.lineTo (it->startX, it->startY);
        else
            path.cubicTo (it->handle2X, it->handle2Y, it->handle1X, it->handle1Y, it->startX, it->startY);
    }
}
} // namespace kesh
