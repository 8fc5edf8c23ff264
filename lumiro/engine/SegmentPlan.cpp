/*
 * Turns sample rate, block size, duration and pre-delay into a chain of overlapping segments, then
 * gives the segments after the first their partition sizes and phase offsets. responseLength,
 * firstSegmentLength and segmentLengthCap compute lengths of the kind planSegmentBoundaries takes.
 * assignPartitionSizes has to run on the finished chain, because it derives sizes from the starts
 * and ends written there. Nothing is kept between calls; the plan lives in the caller's array.
 */
#include "lumiro/engine/SegmentPlan.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kesh
{
namespace segmentplan
{
namespace
{
int32_t half (int32_t x) { return x - x / 2; } // the larger half: fade-out starts here
} // namespace

int32_t nextPow2 (int64_t x)
{
    int64_t p = 1;
    // Stopping at 2^30 keeps the result inside int32, so a larger x gets a power below it.
    while (p < x && p < (int64_t (1) << 30))
        p <<= 1;
    return (int32_t) p;
}

int32_t prevPow2 (int64_t x)
{
    if (x < 1)
        return 0;
    int64_t p = 1;
    while (p * 2 <= x && p < (int64_t (1) << 30))
        p <<= 1;
    return (int32_t) p;
}

int32_t firstSegmentLength (int32_t blockSize, int32_t totalLength)
{
    const int32_t a = std::max (blockSize, 1024);
    return a > totalLength ? 512 : a;
}

int32_t segmentLengthCap (double sampleRate, double durationSeconds)
{
    int shift = 0;
    // Rounding to whole octaves above 48 kHz makes 88.2 kHz (log2 of 1.84 is 0.88) count as one
    // doubling, while 44.1 kHz gives none.
    if (sampleRate > 0.0 && std::isfinite (sampleRate))
        shift = (int) std::max (std::lround (std::log2 (sampleRate * 2.0833333333333333e-5)), 0L);
    shift = std::min (shift, 4); // rates far beyond 768 kHz plan like 768 kHz
    int32_t base = 87381;
    if (durationSeconds <= lengthCapDurations[0])
        base = 10922;
    else if (durationSeconds <= lengthCapDurations[1])
        base = 21845;
    else if (durationSeconds <= lengthCapDurations[2])
        base = 43690;
    return base << shift;
}

int32_t responseLength (double sampleRate, double durationSeconds, int32_t preDelaySamples)
{
    // Adding 0.5 before the floor rounds to the nearest sample; the negated test below also turns
    // NaN into zero.
    double samples = sampleRate * durationSeconds + 0.5;
    if (! (samples > 0.0))
        samples = 0.0;
    // Keep the sum far inside int32 whatever reaches here.
    const double limit = (double) (std::numeric_limits<int32_t>::max() / 4);
    const double total = std::min (std::floor (samples), limit) + std::max (preDelaySamples, 0);
    return (int32_t) std::max (std::min (total, limit), 512.0);
}

int planSegmentBoundaries (int32_t firstLength, int32_t maxLength, int32_t totalLength,
                           SegmentBoundaries* out, int capacity)
{
    capacity = std::max (capacity, 4);
    const int32_t A = std::max (firstLength, 2);
    const int32_t B = std::max (maxLength, 2);
    const int32_t C = std::max (totalLength, A);
    int count = 0;

    out[count++] = { 0, 0, 0, half (A), A, 0, 0 };

    // Each segment starts where the one before begins to fade out, and is fully faded in where
    // that one ends. With A = 1024 and B = 10922, segment 0 spans 0 to 1024, segment 1 512 to
    // 2560, and segment 2 1536 to 5632.
    SegmentBoundaries pending;
    int32_t length = std::min (2 * A, B);
    pending.start = half (A);
    pending.fadeInEnd = A;
    pending.fadeOutStart = pending.start + half (length);
    pending.end = pending.start + length;
    pending.centre = (pending.fadeOutStart + pending.fadeInEnd) / 2;
    int32_t nextLength = std::min (2 * length, B);

    // Two entries stay free for the closing segments.
    while (pending.end <= C && count < capacity - 2)
    {
        out[count++] = pending;
        const SegmentBoundaries& last = out[count - 1];
        pending = {};
        pending.start = last.fadeOutStart;
        pending.fadeInEnd = last.end;
        pending.fadeOutStart = pending.start + half (nextLength);
        pending.end = pending.start + nextLength;
        pending.centre = (pending.fadeOutStart + pending.fadeInEnd) / 2;
        nextLength = std::min (2 * nextLength, B);
    }

    // The segment that would run past the total is cut there: with C = 4000, segment 2 becomes
    // 1536 to 4000, still fading out from 3584.
    pending.fadeInEnd = std::min (pending.fadeInEnd, C);
    pending.fadeOutStart = std::min (pending.fadeOutStart, C);
    pending.centre = (pending.fadeOutStart + pending.fadeInEnd) / 2;
    pending.end = C;
    out[count++] = pending;
    // That fade-out needs a partner, so a closing segment from 3584 to 4000 fades in across it and
    // has no fade-out of its own.
    if (pending.fadeOutStart < C)
        out[count++] = { pending.fadeOutStart, C, C, C, C, 0, 0 };
    return count;
}

int32_t costPartitionFor (const SegmentBoundaries* segments, int count)
{
    // The chain's own lengths (at most twice the one before): a last segment stretched to reach
    // the total of a plan that ran out of entries does not count.
    int32_t longest = 0;
    for (int i = 1; i < count; ++i)
        if (segments[i].length() <= 2 * segments[i - 1].length())
            longest = std::max (longest, segments[i].length());
    return std::max (nextPow2 (longest) / 4, 32);
}

void assignPartitionSizes (SegmentBoundaries* segments, int count, int32_t cap)
{
    cap = std::min (cap, costPartitionFor (segments, count));
    int32_t previous = 0;
    for (int i = 1; i < count; ++i)
    {
        SegmentBoundaries& s = segments[i];
        // For that plan the fits are 512, 1024 and 512; the previous size then lifts the last to
        // 1024, so sizes never fall.
        const int32_t fit = std::min (nextPow2 (s.end - s.start), prevPow2 (s.start));
        s.partitionSize = std::min (cap, std::max (std::max (previous, 32), fit));
        previous = s.partitionSize;
    }

    int64_t total = 0;
    for (int i = 1; i < count;)
    {
        const int32_t c = segments[i].partitionSize;
        int run = 1;
        while (i + run < count && segments[i + run].partitionSize == c)
            ++run;
        // Dividing by run + 1 keeps the step below c, and total carries over into the next run:
        // sizes 512, 1024, 1024 get offsets 0, 256 and 597.
        const int64_t step = c / (run + 1);
        for (int k = 0; k < run; ++k)
        {
            segments[i + k].phaseOffset = c > 0 ? (int32_t) (total % c) : 0;
            total += step;
        }
        i += run;
    }
}

int32_t partitionCapFor (int, int32_t blockSize, double sampleRate)
{
    // (a rate that is not a sane positive number counts as the reference rate)
    const bool scaled = blockSize >= partitionScaleFromBlock && sampleRate > 0.0 && sampleRate < partitionLimitRate;
    const double scale = scaled ? partitionLimitRate / sampleRate : 1.0;
    // The 65536 bound keeps a tiny rate from pushing the product below past int64. At 48 kHz,
    // 64-sample blocks give 128 blocks, hence 8192 samples.
    const double blocks = std::min ((double) blocksPerPartitionLimit * scale, 65536.0);
    const int32_t p = prevPow2 ((int64_t) (blocks * std::max (blockSize, 0)));
    return std::min (std::max (p, 32), 32768);
}
} // namespace segmentplan
} // namespace kesh
