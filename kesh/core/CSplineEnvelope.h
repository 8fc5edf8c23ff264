#pragma once

// Cubic-spline envelope maths: how an envelope's control points become a chain of cubic Bezier
// pieces on the time-value plane, and how that chain is read at a time.
//
// A point's weight decides how the curve passes it: 0 "smooth" (uniform cubic B-spline, the curve
// passes near the point), up to 2 "break" (a sharp corner exactly at the point) with 1 "tight" on
// the way, and 3 or more "step" (the point's value is held until the next point's time, then the
// curve jumps). Times are milliseconds, values are normalised 0..1.
//
// Building (visitSegments with a SplineBuildState) runs on the message thread and reuses the
// segment vector's capacity. Reading (envelopeValueAt, CSplineSegment::parameterAt) is single
// precision, allocates nothing, takes no lock and may run on the audio thread on a segment vector
// that no other thread writes meanwhile.

#include <cfloat>
#include <cstdint>
#include <vector>

/** One point as the spline sees it (made by kesh::CSplineEnvelopeController::collectPoints):
    value is the target with the envelope's offset applied and clamped; random is a fraction. */
struct SplinePoint
{
    double timeMs = 0.0;
    double value = 0.0;
    float weight = 0.0f;
    float random = 0.0f;
};

/** A position on the time-value plane (x = time in ms, y = value), in double. */
struct SplineXY
{
    double x = 0.0;
    double y = 0.0;
};

/** An axis-aligned rectangle in double: the smallest x and y, and the extents. */
struct SplineRect
{
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
};

/** One piece of the curve: x(t) = a3 t^3 + a2 t^2 + a1 t + a0 (time relative to t0) and
    y(t) = b3 t^3 + b2 t^2 + b1 t + b0 (absolute value), t in 0..1. The builder sets a0 = 0 and
    b0 = the value where the piece starts. */
struct SegmentPolynomial
{
    float a3 = 0.0f, b3 = 0.0f, a2 = 0.0f, b2 = 0.0f, a1 = 0.0f, b1 = 0.0f, a0 = 0.0f, b0 = 0.0f;
    double t0 = 0.0;
    bool isLine = false;

    /** The Bezier piece with control points p0..p3 (p0's time becomes t0). */
    static SegmentPolynomial cubic (SplineXY p0, SplineXY p1, SplineXY p2, SplineXY p3) noexcept;
    /** The straight piece from p0 to p3. */
    static SegmentPolynomial line (SplineXY p0, SplineXY p3) noexcept;
};

/** First guess of the time-to-parameter inversion: a piecewise-linear inverse of x(t) with four
    breakpoint times (relative to the piece's start, ascending on a monotone piece) and one
    (slope, intercept) pair for each of the five intervals; within interval k the guess is
    t = slope * x + intercept, exact at every breakpoint. */
struct SegmentInverseTable
{
    struct Piece
    {
        float slope = 0.0f;
        float intercept = 0.0f;
    };

    float breakpoints[4] = {};
    Piece pieces[5] = {};
};

/** One piece ready for evaluation. The time cubic is held as two rows such that, for the vector
    v = (timeRowA * t + timeRowB) * {t^2, 1, t^2, 1}, v0 + v1 = x'(t) and v2 + v3 = x(t). */
struct alignas (32) CSplineSegment
{
    float timeRowA[4] = {};   // {0, 2 a2, a3, a1}
    float timeRowB[4] = {};   // {3 a3, a1, a2, a0}
    float valueCubic[4] = {}; // {b3, b2, b1, b0}
    SegmentInverseTable inverse;
    double startTime = 0.0; // t0 + a0
    double endTime = 0.0;   // exact time of the point the piece ends at (set by the builder)
    std::uint8_t isLine = 0;
    SegmentPolynomial polynomial; // what the piece was built from (for drawing and inspection)

    /** The piece for the polynomial; endTime is the computed end (a2 + a1) + (a3 + startTime). */
    static CSplineSegment init (const SegmentPolynomial& polynomial) noexcept;
    /** The inverse table of x(t) for t in 0..1. A piece of zero duration gets slopes of 0. */
    static SegmentInverseTable buildInverseTable (const SegmentPolynomial& polynomial) noexcept;
    /** The curve parameter at which the piece reaches timeMs: the table's guess, then three Newton
        steps on x(t) = timeMs - startTime in single precision (a step is skipped where x'(t) is 0
        or not a number). Meant for times inside the piece; the result is not limited to 0..1. */
    static float parameterAt (const CSplineSegment& segment, double timeMs) noexcept;

    /** y(t) in single precision. */
    float valueAtParameter (float t) const noexcept;
    /** y(1) = b3 + b2 + b1 + b0. */
    float endValue() const noexcept;
};

using SplineSegmentVector = std::vector<CSplineSegment>; // 32-byte aligned storage (alignas above)

/** One knot of the walk: a point (weight capped at 2) or the hold knot after a step point. */
struct SplineKnot
{
    double time = 0.0;
    double value = 0.0;
    float weight = 0.0f;
};

/** One Bezier piece of the curve in values; a straight piece has its handles on its ends. */
struct SplineBezier
{
    SplineXY start, handle1, handle2, end;
    bool isLine = false;
};

/** The Bezier pieces (one or two) of the span S -> E (with N after E) from the running end point
    start, in order; returns their count. Both the engine's pieces and the editor's drawn curve
    are made from these control points. */
int spanBeziers (const SplineKnot& s, const SplineKnot& e, const SplineKnot& n, SplineXY start, SplineBezier (&out)[2]) noexcept;

/** The knots of the walk one at a time: every point (weight capped at 2) and, after a step point
    (weight 3 or more), the hold knot at the next point's time (its own time for the last point)
    with the step's value and weight 2. Each knot carries the call index of the span that ends on
    it: the index of the point it stems from minus one, minus two for a step point itself (so the
    hold knot after step point i carries i - 1). */
class SplineKnotCursor
{
public:
    explicit SplineKnotCursor (const std::vector<SplinePoint>& p) noexcept : points (p) {}

    bool more() const noexcept { return index < points.size(); }
    SplineKnot next() noexcept;
    /** The call index of the knot that next() returned last. */
    int callIndex() const noexcept { return lastCallIndex; }

private:
    const std::vector<SplinePoint>& points;
    std::size_t index = 0;
    bool holdPending = false;
    int lastCallIndex = -1;
};

/** Visits every span S -> E of two or more points with the knot N after E (E itself for the last
    span) and E's call index (see SplineKnotCursor). */
template <typename Visit>
void forEachSplineSpan (const std::vector<SplinePoint>& points, Visit&& visit)
{
    if (points.size() < 2)
        return;
    SplineKnotCursor cursor (points);
    SplineKnot s = cursor.next();
    SplineKnot e = cursor.next();
    int eIndex = cursor.callIndex();
    for (;;)
    {
        const bool last = ! cursor.more();
        const SplineKnot n = last ? e : cursor.next();
        const int nIndex = cursor.callIndex();
        visit (s, e, n, eIndex);
        if (last)
            return;
        s = e;
        e = n;
        eIndex = nIndex;
    }
}

/** Build form of the walk: the running end point (where the last emitted piece stopped) and the
    output. The caller clears the vector (keeping its capacity) and sets the end point to the first
    point's time and value before the walk. */
struct SplineBuildState
{
    SplineXY* end = nullptr;
    SplineSegmentVector* segments = nullptr;
};

/** Statistics form of the walk: the values of the anchor points at which the pieces end,
    accumulated in single precision; values not above 0 are left out under skipNonPositive. */
struct SplineStatistics
{
    bool skipNonPositive = false;
    float min = FLT_MAX;
    float max = -FLT_MAX;
    float sum = 0.0f;
    int count = 0;

    void add (double value) noexcept;
};

/** Walks the points span by span: no point does nothing; one point emits a flat 100 ms line (build
    form) or adds the point's value once (statistics form); otherwise every consecutive pair of
    knots S, E is visited with the knot N after E (E itself for the last span). */
void visitSegments (const std::vector<SplinePoint>& points, SplineBuildState& state);
void visitSegments (const std::vector<SplinePoint>& points, SplineStatistics& statistics);

/** Emits the pieces of one span from the running end point and moves the end point on. */
void buildSpan (const SplineKnot& s, const SplineKnot& e, const SplineKnot& n, SplineBuildState& state);
/** Adds the anchor values at which the span's pieces end. */
void accumulateSpan (const SplineKnot& s, const SplineKnot& e, const SplineKnot& n, SplineStatistics& statistics);

/** The intersection of the line through p1 and p2 with the line through p3 and p4, written to out
    even when it lies outside the segments; true when it lies on both segments (within 1e-5 of
    their parameter range). Parallel lines: out = p1, false. */
bool intersectSegments (SplineXY p1, SplineXY p2, SplineXY p3, SplineXY p4, SplineXY& out) noexcept;

/** The smallest rectangle holding the points; all zero for a count of 0 or less. */
SplineRect boundingBoxOf (const SplineXY* points, int count) noexcept;

namespace kesh
{
/** The engine-side form of one envelope: its pieces in time order, each starting where the one
    before ends, and the number of points they were built from (1 = a constant envelope). */
class CSplineEnvelope
{
public:
    CSplineEnvelope();

    /** Sets pointCount to the number of points and, when there is at least one, rebuilds the
        pieces from them (capacity kept). With no point the old pieces stay. */
    void build (const std::vector<SplinePoint>& points);

    SplineSegmentVector segments;
    std::int32_t pointCount = 0;
};

/** Index of the piece that holds the time: the last one starting at or before it, 0 for an
    earlier time (or one that is not a number); -1 without pieces. */
int segmentIndexAt (const CSplineEnvelope& envelope, double timeMs) noexcept;

/** The envelope's value at a time in ms, in single precision: the piece that holds the time, read
    at the parameter parameterAt gives; before the first piece its start value, from the end of the
    last piece on its end value. An envelope without pieces reads 0 (its users check pointCount). */
float envelopeValueAt (const CSplineEnvelope& envelope, double timeMs) noexcept;

/** values[i] = envelopeValueAt (*envelopes[i], times[i]) for i below count, bit for bit, with
    the inversions of up to four lookups run side by side: one lookup's Newton steps wait on
    their divisions, four wait about as long as one. */
void envelopeValuesAt (const CSplineEnvelope* const* envelopes, const double* times, float* values, int count) noexcept;
} // namespace kesh
