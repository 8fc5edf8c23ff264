/*
 * Turns envelope points into drawable curve data. forEachCurvePiece is the one walk over the
 * curve; the render functions differ in what they append for each piece it hands them: polynomial
 * coefficients, path elements in pixels, or pixel records. None of them clears its output, so a
 * caller that reuses a buffer empties it first. A band is closed by drawing one curve forwards and
 * passing the pixel pieces of the other to appendReversed.
 */
#include "kesh/gui/SplineCurvePaths.h"

namespace kesh
{
namespace
{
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
    const SplineXY first { points.front().timeMs, points.front().value };
    if (points.size() == 1)
    {
        const SplineXY end { first.x + 100.0, first.y };
        visit (0, { first, first, end, end, true });
        return;
    }
    // End of the last piece made, handed to the next span so that its pieces can go on where the
    // curve stopped.
    SplineXY pen = first;
    forEachSplineSpan (points, [&] (const SplineKnot& s, const SplineKnot& e, const SplineKnot& n, int callIndex) {
        SplineBezier pieces[2];
        const int count = spanBeziers (s, e, n, pen, pieces);
        for (int i = 0; i < count; ++i)
            visit (callIndex, pieces[i]);
        // Reads the last piece of the span, so spanBeziers has to give one or two pieces, never
        // none.
        pen = pieces[count - 1].end;
    });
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
            // Bezier to power form. With start 0, handles 10 and 20 and end 60: a = 3 (10 - 20) +
            // 60 - 0 = 30, b = 3 (0 - 20 + 20) = 0, c = 3 (10 - 0) = 30, and at t = 1 the sum is
            // 60 again.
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
        // For point 2 these are the pieces of calls 1 and 2.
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
    // The path has to stand at the end of the last piece. Swapping the two handles runs the same
    // cubic backwards.
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
    {
        if (it->isLine)
            path.lineTo (it->startX, it->startY);
        else
            path.cubicTo (it->handle2X, it->handle2Y, it->handle1X, it->handle1Y, it->startX, it->startY);
    }
}
} // namespace kesh
