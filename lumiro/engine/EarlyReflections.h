// Early reflections of a small two-dimensional room model: one of three polygonal rooms scaled
// by the room size, the source in front of a listener with two ears, mirror images up to the
// fifth order, and for each image one tap per ear with a delay from its distance, a gain from
// its distance and direction, and a first-order tone filter that darkens sound arriving from the
// side and from behind. The taps of the first 50 ms are normalised to the set level's energy.
//
// Lists are reserved for 128 entries up front; a rebuild allocates nothing (rooms never produce
// more than 128 images: further images are dropped).
#pragma once

#include <cstdint>
#include <vector>

namespace kesh
{
// One image seen from one ear (0 = left, 1 = right).
struct ReflectionTap
{
    float timeMs = 0.0f;   // arrival time (shifted so the first reflection arrives at 0)
    float distance = 0.0f; // metres from the ear
    float angle = 0.0f;    // direction relative to the ear's axis, radians
    float gain = 1.0f;     // 1 / distance, negated when arriving from behind the ear's axis
    float highGain = 1.0f; // gain at high frequencies
    float lowGain = 1.0f;  // gain at 0 Hz
};

// A tap ready to render: the impulse response of (a + b z^-1) / (1 + p z^-1) from position on.
struct ReflectionRenderTap
{
    int32_t position = 0; // delay in samples (before the pre-delay)
    int32_t length = 2;   // samples rendered (the decay has reached 1e-6)
    float a = 0.0f, b = 0.0f;
    float p = 0.0f;       // the pole is r = -p
    double powers[9] = {}; // r^0 .. r^8
};

// A wall: a point P (in units of the room size) and the direction D of its line.
struct ReflectionWall
{
    float px, py, dx, dy;
};

struct ReflectionPoint
{
    float x, y;
};

class EarlyReflectionsGenerator
{
public:
    static constexpr int maxPoints = 128;
    static constexpr int roomCount = 3;

    EarlyReflectionsGenerator() { taps.reserve (maxPoints); }

    // The walls of a room configuration (0 sparse, 1 normal, 2 dense); count 0 for any other.
    static int roomWalls (int config, const ReflectionWall*& walls);

    // Appends the mirror images of points[first .. count at the call) in every wall that lie
    // farther from the origin than their parent and within limit; at most maxPoints points.
    static void reflectImages (const ReflectionWall* walls, int wallCount, float roomSize,
                               std::vector<ReflectionPoint>& points, int first, float limit);

    // Both tap lists from the room (size S, source distance s): source at (0, s/2), listener at
    // (0, -s/2) with ears at x = -0.15 and +0.15, five generations of images within 2S; each
    // list sorted by distance (the direct sound first). Times are distance / 343 m/s; gains 1.
    static void buildReflectionTaps (float roomSize, float sourceDistance, int config,
                                     std::vector<ReflectionTap>& left,
                                     std::vector<ReflectionTap>& right,
                                     std::vector<ReflectionPoint>& points);

    // Rebuilds the tap lists and the render taps of the first channelCount generators. The
    // level is linear (the level curve's value); preDelayMs sets the source distance.
    // Returns false (and leaves every list without render taps) when the room gives no
    // reflection or the level is 0.
    static bool generate (int channelCount, float sampleRate, float preDelayMs, float roomSize,
                          float level, int config, EarlyReflectionsGenerator* generators,
                          std::vector<ReflectionTap>* lists, std::vector<ReflectionPoint>& points);

    std::vector<ReflectionRenderTap> taps;
};

// atan(a) for 0 <= a <= 1 by the odd polynomial the room model uses.
float reflectionAtan (float a);
} // namespace kesh
