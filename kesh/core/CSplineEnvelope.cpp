#include "kesh/core/CSplineEnvelope.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE4_1__)
#include <smmintrin.h>
#elif defined(__SSE3__)
#include <pmmintrin.h>
#endif

// ---- pieces ---------------------------------------------------------------------------------------

SegmentPolynomial SegmentPolynomial::cubic (SplineXY p0, SplineXY p1, SplineXY p2, SplineXY p3) noexcept
{
    // Bezier coefficients on the times relative to p0 and on the absolute values.
    const double x1 = p1.x - p0.x, x2 = p2.x - p0.x, x3 = p3.x - p0.x;
    SegmentPolynomial poly;
    poly.a3 = static_cast<float> (x3 - 3.0 * x2 + 3.0 * x1);
    poly.a2 = static_cast<float> (3.0 * (x2 - 2.0 * x1));
    poly.a1 = static_cast<float> (3.0 * x1);
    poly.a0 = 0.0f;
    poly.b3 = static_cast<float> (p3.y - 3.0 * p2.y + 3.0 * p1.y - p0.y);
    poly.b2 = static_cast<float> (3.0 * (p2.y - 2.0 * p1.y + p0.y));
    poly.b1 = static_cast<float> (3.0 * (p1.y - p0.y));
    poly.b0 = static_cast<float> (p0.y);
    poly.t0 = p0.x;
    poly.isLine = false;
    return poly;
}

SegmentPolynomial SegmentPolynomial::line (SplineXY p0, SplineXY p3) noexcept
{
    SegmentPolynomial poly;
    poly.a1 = static_cast<float> (p3.x - p0.x);
    poly.b1 = static_cast<float> (p3.y - p0.y);
    poly.b0 = static_cast<float> (p0.y);
    poly.t0 = p0.x;
    poly.isLine = true;
    return poly;
}

CSplineSegment CSplineSegment::init (const SegmentPolynomial& poly) noexcept
{
    CSplineSegment seg;
    const float rowA[4] = { 0.0f, 2.0f * poly.a2, poly.a3, poly.a1 };
    const float rowB[4] = { 3.0f * poly.a3, poly.a1, poly.a2, poly.a0 };
    const float value[4] = { poly.b3, poly.b2, poly.b1, poly.b0 };
    std::copy (rowA, rowA + 4, seg.timeRowA);
    std::copy (rowB, rowB + 4, seg.timeRowB);
    std::copy (value, value + 4, seg.valueCubic);
    seg.inverse = buildInverseTable (poly);
    seg.startTime = static_cast<double> (poly.a0) + poly.t0;
    seg.endTime = (static_cast<double> (poly.a2) + poly.a1) + (static_cast<double> (poly.a3) + seg.startTime);
    seg.isLine = poly.isLine ? 1 : 0;
    seg.polynomial = poly;
    return seg;
}

SegmentInverseTable CSplineSegment::buildInverseTable (const SegmentPolynomial& poly) noexcept
{
    const auto x = [&poly] (float t) { return ((poly.a3 * t + poly.a2) * t + poly.a1) * t + poly.a0; };

    float d[5];
    for (int k = 1; k <= 5; ++k)
        d[k - 1] = x (0.2f * static_cast<float> (k)) - poly.a0;

    // Parameter breakpoints: where the piece runs forward, at the parameters whose share of the
    // parameter range equals the share of the duration reached at 0.2, 0.4, ...; else uniform.
    const bool monotone = d[0] <= d[1] && d[1] <= d[2] && d[2] <= d[3] && d[3] <= d[4] && d[4] > 0.0f;
    float p[6];
    p[0] = 0.0f;
    p[5] = 1.0f;
    for (int k = 1; k <= 4; ++k)
        p[k] = monotone ? d[k - 1] / d[4] : 0.2f * static_cast<float> (k);

    float bx[6];
    bx[0] = poly.a0;
    bx[5] = poly.a3 + poly.a2 + poly.a1 + poly.a0;
    for (int k = 1; k <= 4; ++k)
        bx[k] = x (p[k]);

    SegmentInverseTable table;
    for (int k = 0; k < 4; ++k)
        table.breakpoints[k] = bx[k + 1];

    for (int k = 0; k < 5; ++k)
    {
        const float span = bx[k + 1] - bx[k];
        auto& piece = table.pieces[k];
        if (span != 0.0f && std::isfinite (span))
        {
            piece.slope = (p[k + 1] - p[k]) / span;
            piece.intercept = (p[k] * bx[k + 1] - p[k + 1] * bx[k]) / span;
        }
        else
        {
            // No duration to invert (the jump after a step): a constant guess, no division by 0.
            piece.slope = 0.0f;
            piece.intercept = p[k];
        }
    }
    return table;
}

float CSplineSegment::parameterAt (const CSplineSegment& seg, double timeMs) noexcept
{
    const float x = static_cast<float> (timeMs - seg.startTime);
    const SegmentInverseTable& table = seg.inverse;

    const int k = static_cast<int> (table.breakpoints[0] < x) + static_cast<int> (table.breakpoints[1] < x)
                + static_cast<int> (table.breakpoints[2] < x) + static_cast<int> (table.breakpoints[3] < x);
    float t = table.pieces[k].slope * x + table.pieces[k].intercept;

#if defined(__SSE3__)
    const __m128 rowA = _mm_load_ps (seg.timeRowA);
    const __m128 rowB = _mm_load_ps (seg.timeRowB);
    for (int step = 0; step < 3; ++step)
    {
        const float t2 = t * t;
        const __m128 v = _mm_mul_ps (_mm_add_ps (_mm_mul_ps (rowA, _mm_set1_ps (t)), rowB), _mm_setr_ps (t2, 1.0f, t2, 1.0f));
        const __m128 sums = _mm_hadd_ps (v, v); // {x'(t), x(t), x'(t), x(t)}
        const float slope = _mm_cvtss_f32 (sums);
        const float xt = _mm_cvtss_f32 (_mm_shuffle_ps (sums, sums, _MM_SHUFFLE (1, 1, 1, 1)));
        if (slope != 0.0f && slope == slope)
            t -= (xt - x) / slope;
    }
#else
    const float* a = seg.timeRowA;
    const float* b = seg.timeRowB;
    for (int step = 0; step < 3; ++step)
    {
        const float t2 = t * t;
        const float slope = (a[0] * t + b[0]) * t2 + (a[1] * t + b[1]);
        const float xt = (a[2] * t + b[2]) * t2 + (a[3] * t + b[3]);
        if (slope != 0.0f && slope == slope)
            t -= (xt - x) / slope;
    }
#endif
    return t;
}

float CSplineSegment::valueAtParameter (float t) const noexcept
{
    return ((valueCubic[0] * t + valueCubic[1]) * t + valueCubic[2]) * t + valueCubic[3];
}

float CSplineSegment::endValue() const noexcept
{
    return valueCubic[0] + valueCubic[1] + valueCubic[2] + valueCubic[3];
}

// ---- geometry -------------------------------------------------------------------------------------

namespace
{
SplineXY towards (SplineXY from, SplineXY to, double f) noexcept
{
    return { from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f };
}

SplineXY at (const SplineKnot& k) noexcept { return { k.time, k.value }; }

// The intersection of the two lines through p1-p2 and p3-p4, with the parameters along each
// segment; false (out = p1) for parallel lines.
bool intersectLines (SplineXY p1, SplineXY p2, SplineXY p3, SplineXY p4, SplineXY& out, double& s, double& u) noexcept
{
    const double den = (p1.x - p2.x) * (p3.y - p4.y) - (p1.y - p2.y) * (p3.x - p4.x);
    if (den == 0.0)
    {
        out = p1;
        s = u = 0.0;
        return false;
    }
    s = ((p1.x - p3.x) * (p3.y - p4.y) - (p1.y - p3.y) * (p3.x - p4.x)) / den;
    u = ((p2.x - p1.x) * (p1.y - p3.y) - (p2.y - p1.y) * (p1.x - p3.x)) / den;
    out = { p1.x + s * (p2.x - p1.x), p1.y + s * (p2.y - p1.y) };
    return true;
}

bool withinSegment (double s) noexcept { return s > -1e-5 && s < 1.00001; }

// The anchor points of one span (where its pieces end) and the construction points around E.
// Every weight case reads the same frame, so the build and the statistics walks agree.
struct SpanFrame
{
    SplineXY s, e, n;

    SplineXY towardS (double f) const noexcept { return towards (e, s, f); } // E + (S - E) f
    SplineXY towardN (double f) const noexcept { return towards (e, n, f); } // E + (N - E) f
    SplineXY bsplinePoint() const noexcept { return { (s.x + 4.0 * e.x + n.x) / 6.0, (s.y + 4.0 * e.y + n.y) / 6.0 }; }
};

enum class Corner
{
    breakPoint, // we >= 2: a sharp corner at E
    tight,      // 1 <= we < 2: lines to X0, rounded corner X0, E, E, X1
    firm,       // 0.75 <= we < 1: to Y0, cubic Y0, Z0, Z1, Y1
    soft,       // 0 < we < 0.75: to T0, cubic T0, C1, C2, T1
    smooth      // we <= 0 (and a weight that is not a number): to the B-spline point
};

Corner cornerOf (float we) noexcept
{
    if (we >= 2.0f)
        return Corner::breakPoint;
    if (we >= 1.0f)
        return Corner::tight;
    if (we >= 0.75f)
        return Corner::firm;
    if (we > 0.0f)
        return Corner::soft;
    return Corner::smooth;
}

struct Anchors
{
    SplineXY first, second;
    int count = 1;
};

Anchors anchorsOf (const SpanFrame& f, float we) noexcept
{
    switch (cornerOf (we))
    {
        case Corner::breakPoint:
            return { f.e, f.e, 1 };
        case Corner::tight:
        {
            const double g = 0.25 - (static_cast<double> (we) - 1.0) * 0.25;
            return { f.towardS (g), f.towardN (g), 2 };
        }
        case Corner::firm:
            return { f.towardS (0.25), f.towardN (0.25), 2 };
        case Corner::soft:
        {
            const SplineXY b = f.bsplinePoint();
            const double k = std::sqrt (static_cast<double> (we) * 4.0 / 3.0);
            return { towards (b, f.towardS (0.25), k), towards (b, f.towardN (0.25), k), 2 };
        }
        case Corner::smooth:
            break;
    }
    return { f.bsplinePoint(), f.bsplinePoint(), 1 };
}

// The control point of the soft corner on the line through B and E + (towardOuter - E) / 12
// where the line from the anchor to the far construction point meets it. In exact arithmetic it
// lies between B and that point; when S, E and N are (nearly) collinear both lines (nearly)
// coincide and the computed crossing is rounding noise, so B is taken, as for parallel lines.
SplineXY softControlPoint (SplineXY b, SplineXY inner, SplineXY anchor, SplineXY far) noexcept
{
    SplineXY out;
    double s = 0.0, u = 0.0;
    if (! intersectLines (b, inner, anchor, far, out, s, u) || ! withinSegment (s))
        return b;
    return out;
}

void appendPiece (SplineBuildState& state, const SegmentPolynomial& poly, SplineXY end)
{
    CSplineSegment seg = CSplineSegment::init (poly);
    seg.endTime = end.x;
    state.segments->push_back (seg);
    *state.end = end;
}

} // namespace

bool intersectSegments (SplineXY p1, SplineXY p2, SplineXY p3, SplineXY p4, SplineXY& out) noexcept
{
    double s = 0.0, u = 0.0;
    return intersectLines (p1, p2, p3, p4, out, s, u) && withinSegment (s) && withinSegment (u);
}

SplineRect boundingBoxOf (const SplineXY* points, int count) noexcept
{
    if (points == nullptr || count <= 0)
        return {};
    double x0 = points[0].x, x1 = x0, y0 = points[0].y, y1 = y0;
    for (int i = 1; i < count; ++i)
    {
        x0 = std::min (x0, points[i].x);
        x1 = std::max (x1, points[i].x);
        y0 = std::min (y0, points[i].y);
        y1 = std::max (y1, points[i].y);
    }
    return { x0, y0, x1 - x0, y1 - y0 };
}

// ---- the walk -------------------------------------------------------------------------------------

SplineKnot SplineKnotCursor::next() noexcept
{
    const SplinePoint& p = points[index];
    const int pointIndex = static_cast<int> (index);
    if (holdPending)
    {
        holdPending = false;
        ++index;
        lastCallIndex = pointIndex - 1;
        const double time = index < points.size() ? points[index].timeMs : p.timeMs;
        return { time, p.value, 2.0f };
    }
    if (p.weight >= 3.0f)
    {
        holdPending = true;
        lastCallIndex = pointIndex - 2;
    }
    else
    {
        ++index;
        lastCallIndex = pointIndex - 1;
    }
    return { p.timeMs, p.value, p.weight > 2.0f ? 2.0f : p.weight };
}

void SplineStatistics::add (double value) noexcept
{
    const float v = static_cast<float> (value);
    if (skipNonPositive && ! (v > 0.0f))
        return;
    min = std::min (min, v);
    max = std::max (max, v);
    sum += v;
    ++count;
}

int spanBeziers (const SplineKnot& s, const SplineKnot& e, const SplineKnot& n, SplineXY start, SplineBezier (&out)[2]) noexcept
{
    const SpanFrame f { at (s), at (e), at (n) };
    const SplineXY q1 = towards (f.s, f.e, 1.0 / 3.0);
    const SplineXY q2 = f.towardS (1.0 / 3.0);
    const float ws = s.weight;
    const float we = e.weight;

    int count = 0;
    SplineXY pen = start;
    const auto lineTo = [&] (SplineXY a) {
        out[count++] = { pen, pen, a, a, true };
        pen = a;
    };
    const auto cubicTo = [&] (SplineXY c1, SplineXY c2, SplineXY a) {
        out[count++] = { pen, c1, c2, a, false };
        pen = a;
    };
    const auto lineOrCurveTo = [&] (SplineXY a) {
        if (ws >= 0.75f)
            lineTo (a);
        else
            cubicTo (q1, q2, a);
    };

    const Anchors anchors = anchorsOf (f, we);
    switch (cornerOf (we))
    {
        case Corner::breakPoint:
            lineOrCurveTo (f.e);
            break;
        case Corner::tight:
            lineOrCurveTo (anchors.first);
            cubicTo (f.e, f.e, anchors.second);
            break;
        case Corner::firm:
        {
            const double h = 1.0 / 12.0 - (static_cast<double> (we) - 0.75) / 3.0;
            lineOrCurveTo (anchors.first);
            cubicTo (f.towardS (h), f.towardN (h), anchors.second);
            break;
        }
        case Corner::soft:
        {
            const SplineXY b = f.bsplinePoint();
            const SplineXY r1 = f.towardN (1.0 / 3.0);
            const SplineXY c1 = softControlPoint (b, f.towardS (1.0 / 12.0), anchors.first, q2);
            const SplineXY c2 = softControlPoint (b, f.towardN (1.0 / 12.0), anchors.second, r1);
            // The piece into a rounded corner is a cubic whatever the previous knot's weight.
            cubicTo (q1, q2, anchors.first);
            cubicTo (c1, c2, anchors.second);
            break;
        }
        case Corner::smooth:
            cubicTo (q1, q2, anchors.first);
            break;
    }
    return count;
}

void buildSpan (const SplineKnot& s, const SplineKnot& e, const SplineKnot& n, SplineBuildState& state)
{
    SplineBezier pieces[2];
    const int count = spanBeziers (s, e, n, *state.end, pieces);
    for (int i = 0; i < count; ++i)
    {
        const SplineBezier& b = pieces[i];
        appendPiece (state, b.isLine ? SegmentPolynomial::line (b.start, b.end) : SegmentPolynomial::cubic (b.start, b.handle1, b.handle2, b.end),
                     b.end);
    }
}

void accumulateSpan (const SplineKnot& s, const SplineKnot& e, const SplineKnot& n, SplineStatistics& statistics)
{
    const Anchors anchors = anchorsOf (SpanFrame { at (s), at (e), at (n) }, e.weight);
    statistics.add (anchors.first.y);
    if (anchors.count == 2)
        statistics.add (anchors.second.y);
}

void visitSegments (const std::vector<SplinePoint>& points, SplineBuildState& state)
{
    if (points.empty())
        return;
    if (points.size() == 1)
    {
        const SplinePoint& p = points.front();
        const SplineXY end { p.timeMs + 100.0, p.value };
        appendPiece (state, SegmentPolynomial::line (*state.end, end), end);
        return;
    }
    forEachSplineSpan (points, [&state] (const SplineKnot& s, const SplineKnot& e, const SplineKnot& n, int) { buildSpan (s, e, n, state); });
}

void visitSegments (const std::vector<SplinePoint>& points, SplineStatistics& statistics)
{
    if (points.empty())
        return;
    if (points.size() == 1)
    {
        statistics.add (points.front().value);
        return;
    }
    forEachSplineSpan (points, [&statistics] (const SplineKnot& s, const SplineKnot& e, const SplineKnot& n, int) {
        accumulateSpan (s, e, n, statistics);
    });
}

// ---- the envelope ---------------------------------------------------------------------------------

namespace kesh
{
CSplineEnvelope::CSplineEnvelope() { segments.reserve (64); }

void CSplineEnvelope::build (const std::vector<SplinePoint>& points)
{
    pointCount = static_cast<std::int32_t> (points.size());
    if (points.empty())
        return;
    segments.clear();
    segments.reserve (2 * points.size());
    SplineXY end { points.front().timeMs, points.front().value };
    SplineBuildState state { &end, &segments };
    visitSegments (points, state);
}

int segmentIndexAt (const CSplineEnvelope& envelope, double timeMs) noexcept
{
    const auto& segs = envelope.segments;
    if (segs.empty())
        return -1;
    // Bisection for the last piece whose start is at or before the time.
    std::size_t lo = 0, hi = segs.size(); // segs[lo].startTime <= time < segs[hi].startTime
    if (! (segs[0].startTime <= timeMs))
        return 0;
    while (hi - lo > 1)
    {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (segs[mid].startTime <= timeMs)
            lo = mid;
        else
            hi = mid;
    }
    return static_cast<int> (lo);
}

float envelopeValueAt (const CSplineEnvelope& envelope, double timeMs) noexcept
{
    const int index = segmentIndexAt (envelope, timeMs);
    if (index < 0)
        return 0.0f;
    const CSplineSegment& seg = envelope.segments[static_cast<std::size_t> (index)];
    const double time = seg.startTime <= timeMs ? timeMs : seg.startTime;
    // From the end of the piece on (only the last piece is read there, and a piece of zero
    // duration) the value is the piece's end value, without inversion.
    if (! (time < seg.endTime))
        return seg.endValue();
    return seg.valueAtParameter (CSplineSegment::parameterAt (seg, time));
}

void envelopeValuesAt (const CSplineEnvelope* const* envelopes, const double* times, float* values, int count) noexcept
{
#if defined(__SSE4_1__)
    constexpr int lanes = 4;
    for (int from = 0; from < count; from += lanes)
    {
        const int n = std::min (lanes, count - from);
        // Each lane's piece and time as envelopeValueAt finds them; the lanes that need no
        // inversion (or are unused) get rows of zeros, whose slope of 0 leaves their guess alone.
        const CSplineSegment* inverting[lanes] = {};
        alignas (16) float x[lanes] = {}, guess[lanes] = {};
        for (int q = 0; q < n; ++q)
        {
            const CSplineEnvelope& envelope = *envelopes[from + q];
            const double timeMs = times[from + q];
            const int index = segmentIndexAt (envelope, timeMs);
            if (index < 0)
            {
                values[from + q] = 0.0f;
                continue;
            }
            const CSplineSegment& seg = envelope.segments[static_cast<std::size_t> (index)];
            const double time = seg.startTime <= timeMs ? timeMs : seg.startTime;
            if (! (time < seg.endTime))
            {
                values[from + q] = seg.endValue();
                continue;
            }
            inverting[q] = &seg;
            x[q] = static_cast<float> (time - seg.startTime);
            const SegmentInverseTable& table = seg.inverse;
            const int k = static_cast<int> (table.breakpoints[0] < x[q]) + static_cast<int> (table.breakpoints[1] < x[q])
                        + static_cast<int> (table.breakpoints[2] < x[q]) + static_cast<int> (table.breakpoints[3] < x[q]);
            guess[q] = table.pieces[k].slope * x[q] + table.pieces[k].intercept;
        }

        // The Newton steps of parameterAt, one lane per lookup: lane q computes
        // x'(t) = (rowA0 t + rowB0) t^2 + (rowA1 t + rowB1) and x(t) = (rowA2 t + rowB2) t^2 +
        // (rowA3 t + rowB3), the same operations in the same order as the single lookup.
        const __m128 zero = _mm_setzero_ps();
        __m128 a0 = zero, a1 = zero, a2 = zero, a3 = zero, b0 = zero, b1 = zero, b2 = zero, b3 = zero;
        {
            __m128 ra[lanes], rb[lanes];
            for (int q = 0; q < lanes; ++q)
            {
                ra[q] = inverting[q] != nullptr ? _mm_load_ps (inverting[q]->timeRowA) : zero;
                rb[q] = inverting[q] != nullptr ? _mm_load_ps (inverting[q]->timeRowB) : zero;
            }
            _MM_TRANSPOSE4_PS (ra[0], ra[1], ra[2], ra[3]);
            _MM_TRANSPOSE4_PS (rb[0], rb[1], rb[2], rb[3]);
            a0 = ra[0], a1 = ra[1], a2 = ra[2], a3 = ra[3];
            b0 = rb[0], b1 = rb[1], b2 = rb[2], b3 = rb[3];
        }
        const __m128 xs = _mm_load_ps (x);
        __m128 t = _mm_load_ps (guess);
        for (int step = 0; step < 3; ++step)
        {
            const __m128 t2 = _mm_mul_ps (t, t);
            const __m128 slope = _mm_add_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (a0, t), b0), t2), _mm_add_ps (_mm_mul_ps (a1, t), b1));
            const __m128 xt = _mm_add_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (a2, t), b2), t2), _mm_add_ps (_mm_mul_ps (a3, t), b3));
            const __m128 usable = _mm_and_ps (_mm_cmpneq_ps (slope, zero), _mm_cmpord_ps (slope, slope));
            const __m128 next = _mm_blendv_ps (t, _mm_sub_ps (t, _mm_div_ps (_mm_sub_ps (xt, xs), slope)), usable);
            // A step that leaves every lane's bits as they were would do so again: done.
            const __m128i same = _mm_cmpeq_epi32 (_mm_castps_si128 (next), _mm_castps_si128 (t));
            t = next;
            if (_mm_movemask_epi8 (same) == 0xffff)
                break;
        }
        alignas (16) float parameter[lanes];
        _mm_store_ps (parameter, t);
        for (int q = 0; q < n; ++q)
            if (inverting[q] != nullptr)
                values[from + q] = inverting[q]->valueAtParameter (parameter[q]);
    }
#else
    for (int i = 0; i < count; ++i)
        values[i] = envelopeValueAt (*envelopes[i], times[i]);
#endif
}
} // namespace kesh
