/*
 * Turns a room size, a source distance and one of three wall tables into a list of delayed,
 * filtered taps per ear. generate drives it: buildReflectionTaps mirrors the source in the walls
 * and sorts the images by distance for the two ears, then generate sets gains, moves time zero to
 * the first reflection, scales to the level and solves a one-pole filter per tap. The point and
 * tap lists belong to the caller and are refilled on each call; the render taps live in the
 * generators. Index 0 of a sorted list is treated as the direct sound and is never rendered.
 */
#include "lumiro/engine/EarlyReflections.h"

#include <algorithm>
#include <cmath>

namespace kesh
{
namespace
{
// Here a wall's point plus its direction gives the next wall's point, for example -0.754 + 1.250 =
// 0.496 in x, so the three walls close a triangle. Only the points are scaled by the room size:
// reflectImages divides by the squared length of the direction, so that length has no effect.
constexpr ReflectionWall sparseRoom[] = {
    { -0.754253983f, 0.399953008f, 1.25014997f, 0.0f },
    { 0.495891988f, 0.399953008f, -0.237531006f, -1.59981f },
    { 0.258361012f, -1.19985998f, -1.01260996f, 1.59981f },
};
constexpr ReflectionWall normalRoom[] = {
    { 0.458095998f, 0.336825997f, 0.784789026f, 0.0f },
    { -0.326692998f, 0.336825997f, 0.207516998f, -1.13611996f },
    { -0.534210026f, -0.799292982f, -0.93701601f, -0.211184993f },
    { 0.402806014f, -1.01048005f, -0.0552900992f, 1.34730005f },
};
constexpr ReflectionWall denseRoom[] = {
    { -0.228148997f, 0.315977991f, 0.561680019f, 0.0f },
    { 0.333530009f, 0.315977991f, 0.279190987f, -0.981585979f },
    { 0.612721026f, -0.665607989f, -0.715983987f, -0.282326996f },
    { -0.103262998f, -0.947933972f, -0.51157701f, 0.72991699f },
    { -0.614839971f, -0.218017995f, 0.386689991f, 0.533995986f },
};

constexpr float msPerMetre = 2.915452f; // 1000 / 343
constexpr float earOffset = 0.15f;
constexpr float earAxis = 0.52359879f; // 30 degrees
constexpr float halfPi = 1.57079637f;
constexpr float pi = 3.14159274f;

// Direction of (ex, dy) from the forward direction (+y) towards +x, in (-pi, pi].
float directionOf (float ex, float dy)
{
    // The tiny offset keeps the larger side above zero, so a point exactly at the ear gives angle
    // 0 instead of 0 / 0.
    const float ax = std::abs (ex) + 1e-10f;
    const float ay = std::abs (dy);
    // The smaller side over the larger keeps the ratio within 0..1, the range of the polynomial;
    // the branches below unfold the octant. For (1, -1) the ratio is 1, theta 0.785, and the
    // negative dy turns it into about 2.356.
    const float a = std::min (ax, ay) / std::max (ax, ay);
    float theta = reflectionAtan (a);
    if (ax > ay)
        theta = halfPi - theta;
    if (dy < 0.0f)
        theta = pi - theta;
    return std::copysign (theta, ex);
}

// Insertion sort by distance: stable and without allocation (lists hold at most 128 taps).
void sortByDistance (std::vector<ReflectionTap>& list)
{
    for (size_t i = 1; i < list.size(); ++i)
    {
        const ReflectionTap t = list[i];
        size_t j = i;
        while (j > 0 && list[j - 1].distance > t.distance)
        {
            list[j] = list[j - 1];
            --j;
        }
        list[j] = t;
    }
}

void clearRenderTaps (int channelCount, EarlyReflectionsGenerator* generators)
{
    for (int c = 0; c < channelCount; ++c)
        generators[c].taps.clear();
}
} // namespace

// At a = 1 this gives 0.7852, so the two octants in directionOf meet at 45 degrees with a step of
// less than 0.001 radians.
float reflectionAtan (float a)
{
    const float s = a * a;
    return a * (1.0f + s * (s * (0.159314215f - 0.0464964733f * s) - 0.327622771f));
}

// The counts must match the array lengths. An unknown config leaves only the source itself in the
// lists, which generate reports as false.
int EarlyReflectionsGenerator::roomWalls (int config, const ReflectionWall*& walls)
{
    switch (config)
    {
        case 0: walls = sparseRoom; return 3;
        case 1: walls = normalRoom; return 4;
        case 2: walls = denseRoom; return 5;
        default: walls = nullptr; return 0;
    }
}

void EarlyReflectionsGenerator::reflectImages (const ReflectionWall* walls, int wallCount,
                                               float roomSize, std::vector<ReflectionPoint>& points,
                                               int first, float limit)
{
    const int count = (int) points.size();
    const float limit2 = limit * limit;
    for (int i = first; i < count; ++i)
    {
        // A copy, not a reference: push_back below may move the storage. The loop end was read
        // before appending, so new images wait for the next pass.
        const ReflectionPoint q = points[(size_t) i];
        const float q2 = q.x * q.x + q.y * q.y;
        for (int w = 0; w < wallCount; ++w)
        {
            if ((int) points.size() >= maxPoints)
                return;
            const float px = walls[w].px * roomSize, py = walls[w].py * roomSize;
            const float dx = walls[w].dx, dy = walls[w].dy;
            const float t = ((q.x - px) * dx + (q.y - py) * dy) / (dx * dx + dy * dy);
            const ReflectionPoint image { 2.0f * px + 2.0f * t * dx - q.x, 2.0f * py + 2.0f * t * dy - q.y };
            const float r2 = image.x * image.x + image.y * image.y;
            // Mirroring an image in the same wall again leads back to its parent, which lies
            // nearer and is dropped here. With the first sparse wall and room size 10, source (0,
            // 1) gives (0, 6.999), which is kept; its own mirror image (0, 1) is refused.
            if (r2 > q2 && r2 < limit2)
                points.push_back (image);
        }
    }
}

void EarlyReflectionsGenerator::buildReflectionTaps (float roomSize, float sourceDistance, int config,
                                                     std::vector<ReflectionTap>& left,
                                                     std::vector<ReflectionTap>& right,
                                                     std::vector<ReflectionPoint>& points)
{
    left.clear();
    right.clear();
    points.clear();
    const ReflectionWall* walls = nullptr;
    const int wallCount = roomWalls (config, walls);

    const float halfS = 0.5f * sourceDistance;
    points.push_back ({ 0.0f, halfS });
    const float limit = 2.0f * roomSize;
    int first = 0;
    for (int generation = 0; generation < 5; ++generation)
    {
        // The end is read before this pass appends, and the next pass starts there, so a pass
        // mirrors only the images the previous one added.
        const int end = (int) points.size();
        reflectImages (walls, wallCount, roomSize, points, first, limit);
        first = generation == 0 ? 1 : end;
    }

    for (const ReflectionPoint& p : points)
    {
        const float dy = p.y + halfS;
        const float exLeft = p.x + earOffset, exRight = p.x - earOffset;
        const float dLeft = std::sqrt (exLeft * exLeft + dy * dy);
        const float dRight = std::sqrt (exRight * exRight + dy * dy);
        // The ears' axes point 30 degrees outwards: the left angle is 0 for sound from 30 degrees
        // to the left, the right one for sound from 30 degrees to the right.
        left.push_back ({ msPerMetre * dLeft, dLeft, directionOf (exLeft, dy) + earAxis, 1.0f, 1.0f, 1.0f });
        right.push_back ({ msPerMetre * dRight, dRight, directionOf (exRight, dy) - earAxis, 1.0f, 1.0f, 1.0f });
    }
    sortByDistance (left);
    sortByDistance (right);
}

bool EarlyReflectionsGenerator::generate (int channelCount, float sampleRate, float preDelayMs,
                                          float roomSize, float level, int config,
                                          EarlyReflectionsGenerator* generators,
                                          std::vector<ReflectionTap>* lists,
                                          std::vector<ReflectionPoint>& points)
{
    channelCount = std::min (std::max (channelCount, 1), 2);
    // The distance sound travels in the pre-delay, at most half the room: 20 ms is 6.86 m, but a
    // room size of 10 caps it at 5 m.
    const float sourceDistance = std::max (std::min (preDelayMs * 0.343f, 0.5f * roomSize), 0.0f);
    buildReflectionTaps (roomSize, sourceDistance, config, lists[0], lists[1], points);

    // A room without walls (or a level of 0) gives no reflections at all.
    if (lists[0].size() < 2 || lists[1].size() < 2 || ! (level > 0.0f) || ! (sampleRate > 0.0f))
    {
        clearRenderTaps (channelCount, generators);
        return false;
    }

    for (int c = 0; c < channelCount; ++c)
    {
        for (ReflectionTap& t : lists[c])
        {
            // On the axis (cs = 1) both gains equal 1 / distance. From the side (cs = 0) the high
            // gain falls to 0.5 and the low gain to 0.5625 of it; from behind (cs = -1) they fall
            // to 0 and 0.25, with the sign turned.
            const float cs = std::cos (t.angle);
            t.gain = (cs < 0.0f ? -1.0f : 1.0f) / std::max (t.distance, 1e-6f);
            t.highGain = (cs + 1.0f) * 0.5f * t.gain;
            const float l = 0.25f * cs + 0.75f;
            t.lowGain = l * l * t.gain;
        }
    }

    // One shift for both ears keeps the time difference between them. It is the smaller of the two
    // first reflections, so times from index 1 on are not negative, which the rounding of the
    // position below relies on.
    const float shift = std::min (lists[0][1].timeMs, lists[1][1].timeMs);
    for (int c = 0; c < channelCount; ++c)
        for (ReflectionTap& t : lists[c])
            t.timeMs -= shift;

    const float w = 40000.0f / (sampleRate * sampleRate);
    // The floor on the high-frequency term scales with the level, so that the taps keep their
    // designed colour at every level (an absolute floor brightens low levels).
    const float floor = 0.000999999582f * std::min (level, 1.0f);
    for (int c = 0; c < channelCount; ++c)
    {
        const std::vector<ReflectionTap>& list = lists[c];
        // Taps are in time order, so the sum can stop at the first one past 50 ms. Low gains of
        // 0.3 and 0.4 give an energy of 0.25, and a level of 0.5 then gives norm 1. Later taps get
        // the same norm without counting. An ear with no energy here stays without taps although
        // the method returns true.
        double energy = 0.0;
        for (size_t j = 1; j < list.size() && list[j].timeMs <= 50.0f; ++j)
            energy += (double) list[j].lowGain * list[j].lowGain;
        std::vector<ReflectionRenderTap>& taps = generators[c].taps;
        taps.clear();
        if (! (energy > 0.0))
            continue;
        const float norm = (float) (level / std::sqrt (energy));

        for (size_t j = 1; j < list.size(); ++j)
        {
            const float y = norm * list[j].lowGain;
            float x = norm * list[j].highGain;
            if (std::abs (x) < floor)
                x = std::copysign (floor, x);
            if (y == 0.0f || x == 0.0f)
                continue;
            // x and y carry the same sign, so F is positive and both square roots below have
            // arguments above 0.47.
            const float F = x / y;
            const float G = 0.202642366f / (w * F) - 0.2623671f;
            const float K = (F / w) * 0.202642366f - 0.2623671f;
            const float p = -G / (std::sqrt (2.0f * G + 1.0f) + G + 1.0f);
            const float q = -K / (std::sqrt (2.0f * K + 1.0f) + K + 1.0f);
            // h makes the gain at 0 Hz exactly y: (a + b) / (1 + p) = h * y * (1 + q) / (1 + p) =
            // y. When F is 1, p equals q and the filter reduces to the plain gain y.
            const float h = (p + 1.0f) / (q + 1.0f);

            ReflectionRenderTap tap;
            tap.a = h * y;
            tap.b = h * q * y;
            tap.p = p;
            const double r = -(double) p;
            tap.powers[0] = 1.0;
            for (int k = 1; k < 9; ++k)
                tap.powers[k] = tap.powers[k - 1] * r;
            tap.position = (int32_t) (0.001f * sampleRate * list[j].timeMs + 0.5f);
            const float ap = std::abs (p);
            int32_t length = 2;
            // Counts the samples until the pole's decay reaches 1e-6: |p| = 0.5 gives 2 +
            // floor(19.93) = 21. The cap keeps the cast within int32_t as |p| approaches 1.
            if (ap >= 1e-6f && ap < 1.0f)
                length = 2 + (int32_t) std::min (std::floor (13.815510557964274 / -std::log ((double) ap)), 4194304.0);
            tap.length = length;
            if (! std::isfinite (tap.a) || ! std::isfinite (tap.b))
                continue;
            taps.push_back (tap);
        }
    }
    return true;
}
} // namespace kesh
