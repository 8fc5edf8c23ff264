// Cubic-spline envelope maths: the curves each weight gives, the time inversion, the walk's
// statistics, the geometry helpers and the evaluation at the edges of the curve.
#include "kesh/core/CSplineEnvelope.h"

#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace
{
using Points = std::vector<SplinePoint>;

kesh::CSplineEnvelope buildEnvelope (const Points& points)
{
    kesh::CSplineEnvelope env;
    env.build (points);
    return env;
}

// x(t) and y(t) of a piece in double from its stored (float) coefficients, time absolute.
double timeAt (const CSplineSegment& seg, double t)
{
    const SegmentPolynomial& p = seg.polynomial;
    return seg.startTime + ((p.a3 * t + p.a2) * t + p.a1) * t + p.a0;
}

SplineXY tangentAt (const CSplineSegment& seg, double t)
{
    const SegmentPolynomial& p = seg.polynomial;
    return { (3.0 * p.a3 * t + 2.0 * p.a2) * t + p.a1, (3.0 * p.b3 * t + 2.0 * p.b2) * t + p.b1 };
}

double maxOver (const kesh::CSplineEnvelope& env, double from, double to)
{
    double best = -1e9;
    for (double t = from; t <= to; t += 0.01)
        best = std::max (best, static_cast<double> (kesh::envelopeValueAt (env, t)));
    return best;
}

// ---- the worked curves ----------------------------------------------------------------------------

struct CurveCase
{
    const char* name;
    Points points;
    int pieces;
    std::vector<std::pair<double, double>> samples; // (time ms, value)
};
// Its name, in the test's name as ctest lists it (by default the object's bytes, which change
// from build to build).
void PrintTo (const CurveCase& c, std::ostream* os) { *os << c.name; }

class SplineCurves : public ::testing::TestWithParam<CurveCase>
{
};

TEST_P (SplineCurves, EvaluateAsConstructed)
{
    const CurveCase& c = GetParam();
    const auto env = buildEnvelope (c.points);
    EXPECT_EQ (static_cast<int> (env.segments.size()), c.pieces);
    EXPECT_EQ (env.pointCount, static_cast<int> (c.points.size()));
    for (const auto& [time, value] : c.samples)
        EXPECT_NEAR (kesh::envelopeValueAt (env, time), value, 1e-5) << c.name << " at " << time << " ms";
}

INSTANTIATE_TEST_SUITE_P (
    WorkedExamples,
    SplineCurves,
    ::testing::Values (
        CurveCase { "two sharp points: one line",
                    { { 0, 0.2, 2, 0 }, { 400, 0.6, 2, 0 } },
                    1,
                    { { 0, 0.2 }, { 100, 0.3 }, { 300, 0.5 }, { 400, 0.6 }, { 900, 0.6 } } },
        CurveCase { "smooth middle: B-spline point",
                    { { 0, 0, 2, 0 }, { 100, 1, 0, 0 }, { 200, 0, 2, 0 } },
                    2,
                    { { 0, 0 }, { 100, 2.0 / 3.0 }, { 200, 0 } } },
        CurveCase { "break middle: two lines",
                    { { 0, 0, 2, 0 }, { 100, 1, 2, 0 }, { 200, 0, 2, 0 } },
                    2,
                    { { 0, 0 }, { 50, 0.5 }, { 100, 1 }, { 150, 0.5 }, { 200, 0 } } },
        CurveCase { "tight middle: lines and a rounded corner",
                    { { 0, 0, 2, 0 }, { 100, 1, 1, 0 }, { 200, 0, 2, 0 } },
                    3,
                    { { 0, 0 }, { 50, 0.5 }, { 75, 0.75 }, { 100, 0.9375 }, { 125, 0.75 }, { 150, 0.5 }, { 200, 0 } } },
        CurveCase { "step: hold, then jump at the next point",
                    { { 0, 0.5, 2, 0 }, { 100, 0.8, 3, 0 }, { 300, 0.2, 2, 0 } },
                    3,
                    { { 0, 0.5 }, { 50, 0.65 }, { 100, 0.8 }, { 200, 0.8 }, { 299.99, 0.8 }, { 300, 0.2 }, { 1000, 0.2 } } },
        CurveCase { "single point: flat 100 ms piece",
                    { { 40, 0.3, 0, 0 } },
                    1,
                    { { 0, 0.3 }, { 40, 0.3 }, { 90, 0.3 }, { 140, 0.3 }, { 5000, 0.3 } } }),
    [] (const auto& info) { return "case" + std::to_string (info.index); });

TEST (SplineCurvesShape, MaximaOfTheThreeCorners)
{
    // The smooth corner never reaches the point (top 2/3 at 100 ms), the break reaches it exactly,
    // the tight corner tops out at 0.9375.
    const std::pair<float, double> cases[] = { { 0.0f, 2.0 / 3.0 }, { 2.0f, 1.0 }, { 1.0f, 0.9375 } };
    for (const auto& [weight, top] : cases)
    {
        const auto env = buildEnvelope ({ { 0, 0, 2, 0 }, { 100, 1, weight, 0 }, { 200, 0, 2, 0 } });
        EXPECT_NEAR (maxOver (env, 0, 200), top, 1e-5) << "weight " << weight;
    }
    const auto smooth = buildEnvelope ({ { 0, 0, 2, 0 }, { 100, 1, 0, 0 }, { 200, 0, 2, 0 } });
    EXPECT_EQ (smooth.segments[1].startTime, 100.0);
    EXPECT_FALSE (smooth.segments[0].isLine);
    const auto lines = buildEnvelope ({ { 0, 0, 2, 0 }, { 100, 1, 2, 0 }, { 200, 0, 2, 0 } });
    EXPECT_TRUE (lines.segments[0].isLine && lines.segments[1].isLine);
}

TEST (SplineCurvesShape, StepEndsWithZeroDurationJump)
{
    const auto env = buildEnvelope ({ { 0, 0.5, 2, 0 }, { 100, 0.8, 3, 0 }, { 300, 0.2, 2, 0 } });
    ASSERT_EQ (env.segments.size(), 3u);
    const CSplineSegment& jump = env.segments.back();
    EXPECT_EQ (jump.startTime, 300.0);
    EXPECT_EQ (jump.endTime, 300.0);
    EXPECT_NEAR (jump.valueCubic[3], 0.8, 1e-7);
    EXPECT_NEAR (jump.endValue(), 0.2, 1e-7);
    for (float v : jump.inverse.breakpoints)
        EXPECT_TRUE (std::isfinite (v));
    for (const auto& piece : jump.inverse.pieces)
        EXPECT_TRUE (std::isfinite (piece.slope) && std::isfinite (piece.intercept));
}

// Random envelopes: every piece starts exactly where the one before ends (time and value), and
// the direction is continuous at every joint that is not a break point.
TEST (SplineCurvesShape, ContinuousAndSmoothAwayFromBreaks)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<double> gap (0.5, 400.0), value (0.0, 1.0), weight (0.0, 1.999);
    for (int round = 0; round < 200; ++round)
    {
        Points points;
        double time = 0;
        const int n = 2 + round % 9;
        for (int i = 0; i < n; ++i)
        {
            points.push_back ({ time, value (rng), static_cast<float> (weight (rng)), 0.0f });
            time += gap (rng);
        }
        points.front().weight = points.back().weight = 2.0f;
        const auto env = buildEnvelope (points);
        const auto& segs = env.segments;
        ASSERT_GE (segs.size(), points.size() - 1);
        EXPECT_EQ (segs.front().startTime, points.front().timeMs);
        EXPECT_EQ (segs.back().endTime, points.back().timeMs);
        for (std::size_t i = 0; i + 1 < segs.size(); ++i)
        {
            ASSERT_EQ (segs[i].endTime, segs[i + 1].startTime) << "round " << round << " piece " << i;
            EXPECT_NEAR (segs[i].endValue(), segs[i + 1].valueCubic[3], 1e-5);
            EXPECT_NEAR (timeAt (segs[i], 1.0), segs[i].endTime, 1e-3);
            // Direction, with time in units of 100 ms so both axes weigh alike.
            const SplineXY a = tangentAt (segs[i], 1.0), b = tangentAt (segs[i + 1], 0.0);
            const double ax = a.x / 100, bx = b.x / 100;
            const double cross = ax * b.y - a.y * bx, dot = ax * bx + a.y * b.y;
            const double norms = std::hypot (ax, a.y) * std::hypot (bx, b.y);
            EXPECT_GT (dot, 0.0) << "round " << round << " joint " << i;
            EXPECT_LT (std::abs (cross), 1e-3 * norms) << "round " << round << " joint " << i;
        }
        // Times run forward inside every piece (the envelope is a function of time).
        for (const auto& seg : segs)
            for (double t = 0; t < 1.0; t += 0.05)
                EXPECT_LE (timeAt (seg, t), timeAt (seg, t + 0.05) + 1e-4);
    }
}

// Points on one straight line with soft weights: the corner's control points come out of two
// coinciding lines, so the computed crossing is rounding noise and may lie anywhere on the line;
// the pieces must still run forward in time (no loop back) and stay on the line.
TEST (SplineCurvesShape, CollinearSoftCornersStayOnTheLine)
{
    for (float w : { 0.05f, 0.3f, 0.5f, 0.7f })
        for (double slope : { 0.003, 0.001, 1.0 / 700.0, 0.0007 })
        {
            const Points points { { 0, 0.1, 2, 0 }, { 100, 0.1 + 100 * slope, w, 0 }, { 300, 0.1 + 300 * slope, w, 0 }, { 700, 0.1 + 700 * slope, 2, 0 } };
            const auto env = buildEnvelope (points);
            for (const auto& seg : env.segments)
                for (double t = 0; t < 1.0; t += 0.01)
                    ASSERT_LE (timeAt (seg, t), timeAt (seg, t + 0.01) + 1e-4) << "weight " << w << " slope " << slope;
            for (double t = 0; t <= 700; t += 0.5)
                ASSERT_NEAR (kesh::envelopeValueAt (env, t), 0.1 + t * slope, 2e-5) << "weight " << w << " slope " << slope << " at " << t;
        }
}

// ---- the time inversion ---------------------------------------------------------------------------

TEST (SplineInversion, RandomTimesOnMonotonePieces)
{
    // Pieces as the builder makes them (every weight class) and plain monotone Bezier pieces.
    std::mt19937 rng (11);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    std::vector<CSplineSegment> pieces;
    for (int round = 0; round < 40; ++round)
    {
        Points points;
        double time = 0;
        for (int i = 0; i < 6; ++i)
        {
            const float w = (i == 0 || i == 5) ? 2.0f : static_cast<float> (unit (rng) * 2.0);
            points.push_back ({ time, unit (rng), w, 0.0f });
            time += 1.0 + 300.0 * unit (rng);
        }
        for (const auto& seg : buildEnvelope (points).segments)
            if (seg.endTime > seg.startTime)
                pieces.push_back (seg);
    }
    for (int round = 0; round < 200; ++round)
    {
        // Control times in order make x(t) monotone.
        double x[4] = { 0, unit (rng), unit (rng), unit (rng) };
        std::sort (x + 1, x + 4);
        const double duration = 1.0 + 500.0 * unit (rng);
        const double t0 = 2000.0 * unit (rng);
        pieces.push_back (CSplineSegment::init (SegmentPolynomial::cubic ({ t0, 0 }, { t0 + x[1] * duration, 1 }, { t0 + x[2] * duration, 0 }, { t0 + duration, 1 })));
    }

    double worst = 0;
    int samples = 0;
    for (int i = 0; i < 10000; ++i)
    {
        const CSplineSegment& seg = pieces[static_cast<std::size_t> (rng() % pieces.size())];
        const double time = seg.startTime + (seg.endTime - seg.startTime) * unit (rng);
        const float t = CSplineSegment::parameterAt (seg, time);
        worst = std::max (worst, std::abs (timeAt (seg, t) - time));
        ++samples;
    }
    EXPECT_EQ (samples, 10000);
    EXPECT_LT (worst, 1e-4) << "worst inversion error in ms";
}

// A piece whose time rows are zero keeps the table's guess, which shows the interval chosen.
TEST (SplineInversion, TableIntervalAndSkippedSteps)
{
    CSplineSegment seg;
    seg.startTime = 1000.0;
    const float breakpoints[4] = { 10, 20, 30, 40 };
    std::copy (breakpoints, breakpoints + 4, seg.inverse.breakpoints);
    for (int k = 0; k < 5; ++k)
        seg.inverse.pieces[k] = { 0.0f, static_cast<float> (k) };

    const std::pair<double, float> cases[] = {
        { 1000, 0 }, { 1010, 0 }, { 1010.01, 1 }, { 1020, 1 }, { 1025, 2 }, { 1040, 3 }, { 1040.01, 4 }, { 9999, 4 },
    };
    for (const auto& [time, expected] : cases)
        EXPECT_EQ (CSplineSegment::parameterAt (seg, time), expected) << time;

    // x(t) = (t - 2)^3 has x'(2) = 0: from the guess 2 every step is skipped.
    const float rowA[4] = { 0, -12, 1, 12 }, rowB[4] = { 3, 12, -6, -8 };
    std::copy (rowA, rowA + 4, seg.timeRowA);
    std::copy (rowB, rowB + 4, seg.timeRowB);
    EXPECT_EQ (CSplineSegment::parameterAt (seg, 1025), 2.0f);
}

TEST (SplineInversion, LinesInvertExactly)
{
    const auto seg = CSplineSegment::init (SegmentPolynomial::line ({ 250, 0.1 }, { 450, 0.9 }));
    for (double time = 250; time <= 450; time += 12.5)
        EXPECT_NEAR (CSplineSegment::parameterAt (seg, time), (time - 250) / 200, 1e-6);
}

// ---- statistics walk --------------------------------------------------------------------------------

TEST (SplineStatisticsWalk, AnchorsOfEachCorner)
{
    struct Case
    {
        float weight;
        float sum;
        int count;
    };
    // Middle point 100 ms/1 between 0/0 and 200/0; the last span always ends on the last point (0).
    const Case cases[] = {
        { 2.0f, 1.0f, 2 },                                                             // E
        { 1.0f, 1.5f, 3 },                                                             // X0, X1 at 0.75
        { 0.75f, 1.5f, 3 },                                                            // Y0, Y1 at 0.75
        { 0.0f, 2.0f / 3.0f, 2 },                                                      // B
        { 0.375f, static_cast<float> (2 * (2.0 / 3.0 + (0.75 - 2.0 / 3.0) * std::sqrt (0.5))), 3 }, // T0, T1
    };
    for (const auto& c : cases)
    {
        SplineStatistics stats;
        visitSegments ({ { 0, 0, 2, 0 }, { 100, 1, c.weight, 0 }, { 200, 0, 2, 0 } }, stats);
        EXPECT_EQ (stats.count, c.count) << c.weight;
        EXPECT_NEAR (stats.sum, c.sum, 1e-6) << c.weight;
        EXPECT_EQ (stats.min, 0.0f);
    }

    SplineStatistics positive;
    positive.skipNonPositive = true;
    visitSegments ({ { 0, 0, 2, 0 }, { 100, 1, 2, 0 }, { 200, 0, 2, 0 } }, positive);
    EXPECT_EQ (positive.count, 1);
    EXPECT_EQ (positive.sum, 1.0f);

    SplineStatistics single;
    visitSegments ({ { 5, 0.25, 0, 0 } }, single);
    EXPECT_EQ (single.count, 1);
    EXPECT_EQ (single.sum, 0.25f);
}

// ---- geometry -------------------------------------------------------------------------------------

TEST (SplineGeometry, IntersectSegments)
{
    SplineXY out;
    EXPECT_TRUE (intersectSegments ({ 0, 0 }, { 2, 2 }, { 0, 2 }, { 2, 0 }, out));
    EXPECT_DOUBLE_EQ (out.x, 1.0);
    EXPECT_DOUBLE_EQ (out.y, 1.0);

    EXPECT_FALSE (intersectSegments ({ 0, 0 }, { 1, 1 }, { 4, 0 }, { 3, 1 }, out)); // lines cross at (2, 2)
    EXPECT_DOUBLE_EQ (out.x, 2.0);
    EXPECT_DOUBLE_EQ (out.y, 2.0);

    EXPECT_FALSE (intersectSegments ({ 1, 5 }, { 2, 6 }, { 0, 0 }, { 1, 1 }, out)); // parallel
    EXPECT_EQ (out.x, 1.0);
    EXPECT_EQ (out.y, 5.0);

    EXPECT_TRUE (intersectSegments ({ 0, 0 }, { 1, 0 }, { 1, -1 }, { 1, 1 }, out)); // at an end
}

TEST (SplineGeometry, BoundingBox)
{
    const SplineXY pts[] = { { 3, -1 }, { -2, 4 }, { 5, 0.5 } };
    const SplineRect r = boundingBoxOf (pts, 3);
    EXPECT_EQ (r.x, -2.0);
    EXPECT_EQ (r.y, -1.0);
    EXPECT_EQ (r.width, 7.0);
    EXPECT_EQ (r.height, 5.0);
    const SplineRect none = boundingBoxOf (pts, 0);
    EXPECT_EQ (none.x + none.y + none.width + none.height, 0.0);
}

// ---- evaluation edges -------------------------------------------------------------------------------

TEST (SplineEvaluation, EdgesOfTheCurve)
{
    kesh::CSplineEnvelope empty;
    EXPECT_EQ (empty.segments.capacity(), 64u);
    EXPECT_EQ (kesh::envelopeValueAt (empty, 10.0), 0.0f);
    EXPECT_EQ (kesh::segmentIndexAt (empty, 10.0), -1);

    const auto env = buildEnvelope ({ { 20, 0.2, 2, 0 }, { 100, 1, 2, 0 }, { 200, 0.5, 2, 0 } });
    EXPECT_NEAR (kesh::envelopeValueAt (env, -50), 0.2, 1e-6);  // before the start
    EXPECT_NEAR (kesh::envelopeValueAt (env, std::nan ("")), 0.2, 1e-6);
    EXPECT_EQ (kesh::segmentIndexAt (env, 100.0), 1);           // a knot's time: the piece starting there
    EXPECT_EQ (kesh::segmentIndexAt (env, 99.999), 0);
    EXPECT_EQ (kesh::envelopeValueAt (env, 200), 0.5f);          // the end value exactly from the end on
    EXPECT_EQ (kesh::envelopeValueAt (env, 1e9), 0.5f);

    // No allocation while reading.
    float sink = 0;
    {
        testutil::ScopedAllocationCounter counter;
        for (double t = -10; t < 300; t += 0.7)
            sink += kesh::envelopeValueAt (env, t);
        EXPECT_EQ (counter.allocations(), 0);
    }
    EXPECT_TRUE (std::isfinite (sink));
}

// The lookups side by side give exactly what one lookup at a time gives, whatever mix of
// pieces (lines, cubics, a step's jump, a flat envelope, none) and times (before, inside, at and
// after the pieces, not a number) shares a batch.
TEST (SplineEvaluation, LookupsSideBySideEqualSingleLookupsBitForBit)
{
    const kesh::CSplineEnvelope envelopes[] = {
        buildEnvelope ({ { 0, 0, 2, 0 }, { 39, 0, 2, 0 }, { 40, 0.79, 2, 0 }, { 4900, 0, 2, 0 } }),
        buildEnvelope ({ { 0, 0.1, 0, 0 }, { 700, 0.9, 0.5, 0 }, { 1500, 0.3, 1, 0 }, { 3000, 0.6, 0, 0 } }),
        buildEnvelope ({ { 0, 0.2, 3, 0 }, { 100, 0.8, 3, 0 }, { 250, 0.4, 2, 0 } }),
        buildEnvelope ({ { 0, 0.5, 2, 0 } }),
        kesh::CSplineEnvelope(),
    };
    std::mt19937 rng (11);
    std::uniform_real_distribution<double> time (-100.0, 5200.0);
    std::uniform_int_distribution<int> pick (0, 4);
    for (int round = 0; round < 4000; ++round)
    {
        const int count = 1 + round % 7;
        const kesh::CSplineEnvelope* which[7];
        double times[7];
        for (int i = 0; i < count; ++i)
        {
            which[i] = &envelopes[pick (rng)];
            const int kind = (int) (rng() % 8);
            times[i] = kind == 0 ? std::nan ("") : kind == 1 ? 100.0 : kind == 2 ? 4900.0 : time (rng);
        }
        float batch[7];
        kesh::envelopeValuesAt (which, times, batch, count);
        for (int i = 0; i < count; ++i)
        {
            const float single = kesh::envelopeValueAt (*which[i], times[i]);
            ASSERT_EQ (std::memcmp (&batch[i], &single, sizeof (float)), 0)
                << "lookup " << i << " of " << count << " at " << times[i] << ": " << batch[i] << " vs " << single;
        }
    }
}

TEST (SplineEvaluation, RebuildKeepsStorageAndOldPiecesWithoutPoints)
{
    kesh::CSplineEnvelope env;
    env.build ({ { 0, 0, 2, 0 }, { 50, 1, 0, 0 }, { 90, 0.5, 1, 0 }, { 150, 0, 2, 0 } });
    const CSplineSegment* storage = env.segments.data();
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (storage) % 32, 0u);
    const std::size_t count = env.segments.size();
    env.build ({ { 0, 0.4, 2, 0 }, { 10, 0.6, 2, 0 } });
    EXPECT_EQ (env.segments.data(), storage);
    EXPECT_EQ (env.segments.size(), 1u);
    env.build ({});
    EXPECT_EQ (env.pointCount, 0);
    EXPECT_EQ (env.segments.size(), 1u); // with no point the old pieces stay
    EXPECT_GT (count, 1u);
}
} // namespace
