#pragma once

// The envelope curve in the forms the graph editor draws and inspects: value-space polynomial
// records, the pixel path of the whole curve, the path of one point's pieces, and pixel pieces
// that can be appended in reverse (to close a band under the curve).
//
// Every form takes its Bezier pieces from the envelope model's span construction (spanBeziers and
// the knot walk forEachSplineSpan, from which the engine builds its pieces too), so the drawn
// curve is the played curve: there is one construction of the weight bands.
//
// Message thread only.

#include "kesh/gui/GraphDisplay.h"
#include "kesh/core/CSplineEnvelope.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

/** One piece in values: x(t) = x0 + cx t + bx t^2 + ax t^3, y(t) = y0 + cy t + by t^2 + ay t^3,
    t in 0..1; a straight piece has a = b = 0. */
struct CurveSegment
{
    float ax = 0.0f, ay = 0.0f;
    float bx = 0.0f, by = 0.0f;
    float cx = 0.0f, cy = 0.0f;
    float zero = 0.0f;
    float y0 = 0.0f;
    double x0 = 0.0;
    int isLine = 0;
};

/** One piece in pixels, start, two handles and end. */
struct CurvePiece
{
    float startX = 0.0f, startY = 0.0f;
    float handle1X = 0.0f, handle1Y = 0.0f;
    float handle2X = 0.0f, handle2Y = 0.0f;
    float endX = 0.0f, endY = 0.0f;
    bool isLine = false;
};

namespace kesh
{
/** One Bezier piece in values (a straight piece has its handles on its ends). */
using CurveBezier = SplineBezier;

/** Visits the curve's pieces in order with the call index of the visit that made them: the index
    of the point that the visit's knot stems from minus one (minus two when that knot is a step
    point itself). One point gives one flat 100 ms piece with call index 0; none gives nothing. */
void forEachCurvePiece (const std::vector<SplinePoint>& points, const std::function<void (int callIndex, const CurveBezier&)>& visit);

/** Appends one polynomial record per piece. */
void renderCurveSegments (const std::vector<SplinePoint>& points, std::vector<CurveSegment>& out);
/** Appends a line or a cubic per piece, in pixels through the axes; the caller starts the
    sub-path at the first point's pixel. */
void renderCurvePath (const std::vector<SplinePoint>& points, const DisplayAxis& xAxis, const DisplayAxis& yAxis, juce::Path& path);
/** Appends only the pieces that lead into point M and out of it into the next point (the visits
    of call index M and M - 1), in pixels; starts a sub-path at the first such piece's start when
    the path holds no line or curve yet. */
void renderPointCurvePath (const std::vector<SplinePoint>& points, int pointIndex, const DisplayAxis& xAxis,
                           const DisplayAxis& yAxis, juce::Path& path);
/** Appends one pixel piece per piece. */
void renderCurvePieces (const std::vector<SplinePoint>& points, const DisplayAxis& xAxis, const DisplayAxis& yAxis,
                        std::vector<CurvePiece>& out);
/** Appends pieces to a path from the last to the first, each drawn from its end to its start. */
void appendReversed (const std::vector<CurvePiece>& pieces, juce::Path& path);
} // namespace kesh
