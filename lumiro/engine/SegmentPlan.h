// The segment plan of the reverb's impulse response.
//
// The response is never convolved in one piece: it is cut into a chain of segments that overlap
// their neighbours by a crossfade. Short segments at the head keep the latency low; lengths then
// double up to a cap that grows with the response, so the long tail runs through few large FFTs.
// Every segment after the first also gets the partition size of its convolver and a phase offset
// that spreads the FFT work of equal-sized segments over different blocks.
//
// Everything here is plain arithmetic on fixed arrays: no allocation, usable on the audio thread.
#pragma once

#include "kesh/core/AlignedBuffer.h"

#include <cstdint>

namespace kesh
{
// Effect settings of one segment, taken from the effect envelopes at the segment's centre.
struct SegmentParameters
{
    float widthHigh = 1.0f;        // stereo width above the crossover (1.5 x envelope)
    float widthLow = 0.1f;         // stereo width below the crossover
    float widthCrossover = 100.0f; // Hz
    float balance = 0.5f;
    float phaseDistortion = 0.0f;
    float fxMinFreq = 20.0f;       // Hz, lower edge of the effect band
    float fxMaxFreq = 1000.0f;     // Hz, upper edge of the effect band
    float saturationGain = 20.0f;  // dB, 0..40
    float chorusRate = 10.0f;      // Hz
    float chorusDepth = 0.5f;
    float inputCrossover = 0.5f;
};

// The seven boundaries and sizes of one segment, in samples from the first sample of the
// response (which begins with the pre-delay).
struct SegmentBoundaries
{
    int32_t start = 0;        // first sample
    int32_t fadeInEnd = 0;    // fades in over [start, fadeInEnd)
    int32_t centre = 0;       // sample whose time sets the segment's effect parameters
    int32_t fadeOutStart = 0; // fades out over [fadeOutStart, end)
    int32_t end = 0;          // one past the last sample
    int32_t partitionSize = 0; // of the segment's convolver; 0 for segment 0
    int32_t phaseOffset = 0;   // 0 <= phaseOffset < partitionSize

    int32_t length() const { return end - start; }
};

// A segment's finished response on one channel: size samples at data, in storage the engine
// keeps for the responses of its plan (empty while nothing is rendered).
struct ResponseSpan
{
    float* data = nullptr;
    int size = 0;
};

// One planned segment with its finished response (one span per output channel) and effects.
struct SegmentPlan
{
    SegmentBoundaries bounds;
    ResponseSpan rendered[2];
    SegmentParameters parameters;
};

namespace segmentplan
{
// The planner's working array: a plan never has more segments than this.
constexpr int maxSegments = 128;

// Smallest power of two >= x (1 for x <= 1); largest power of two <= x (0 for x < 1).
int32_t nextPow2 (int64_t x);
int32_t prevPow2 (int64_t x);

// Length of the first segment: max(blockSize, 1024), or 512 when that exceeds the total.
int32_t firstSegmentLength (int32_t blockSize, int32_t totalLength);

// Largest segment length for a response of durationSeconds at the rate: 10922, 21845, 43690 or
// 87381 by duration (up to each of lengthCapDurations, then above the last), doubled for every
// doubling of the rate above 48 kHz (at most 16 times).
constexpr int numLengthCaps = 4;
constexpr double lengthCapDurations[numLengthCaps - 1] = { 2.5, 6.4000000953674316, 11.5 };
int32_t segmentLengthCap (double sampleRate, double durationSeconds);

// Samples of a response of durationSeconds after preDelaySamples, at least 512 (and within int).
int32_t responseLength (double sampleRate, double durationSeconds, int32_t preDelaySamples);

// Fills out[0..count) with the half-overlapping chain [0, totalLength) (totalLength raised to
// firstLength); partitionSize and phaseOffset are 0. Returns the count (at least 2). When the
// chain would need more than capacity entries (capacity >= 4), its last entries are stretched to
// reach the total instead, and the count is capacity.
int planSegmentBoundaries (int32_t firstLength, int32_t maxLength, int32_t totalLength,
                           SegmentBoundaries* out, int capacity = maxSegments);

// partitionSize and phaseOffset of segments 1..count-1: sizes never decrease along the chain,
// never exceed the segment's start (so the convolver's one-partition latency fits), never exceed
// cap nor costPartitionFor; equal sizes get phase offsets spread over the partition.
void assignPartitionSizes (SegmentBoundaries* segments, int count, int32_t cap);

// The partition size at which the plan's long segments cost least: a quarter of the longest
// segment's power of two (4096, 8192, 16384 and 32768 for the four length caps at 48 kHz; a last
// segment stretched beyond twice the one before it does not count), at least 32. A size's block work per sample is its transforms (growing with log P) plus its
// spectral products (falling as the span of response it covers over P); the span grows with the
// segment length cap, and so does the size where the two balance.
int32_t costPartitionFor (const SegmentBoundaries* segments, int count);

// The largest partition a block of blockSize samples may carry: a size's transforms of 2P points
// run within one block, so P is held to blocksPerPartitionLimit x blockSize at 96 kHz (a power of
// two at most that), limited to 32..32768, which keeps the block that takes them within a quarter
// of its time even where every segment runs its own effects (and so its own inverse transform).
// Below 96 kHz a block of the same size lasts longer while a transform of the same size costs the
// same, so the limit in blocks grows in proportion (at 48 kHz: 128 blocks; above 96 kHz it stays
// 64). Blocks under 64 samples keep 64 blocks at every rate: there the block's fixed work (the
// per-block bookkeeping, a re-plan's first step, caches gone cold after the message thread's
// work) already takes much of its time. The segment count does not enter: the bank shares each
// size's input transforms, inverse transforms and products among all its segments.
constexpr int32_t blocksPerPartitionLimit = 64;
constexpr double partitionLimitRate = 96000.0;
constexpr int32_t partitionScaleFromBlock = 64;
int32_t partitionCapFor (int segmentCount, int32_t blockSize, double sampleRate);
} // namespace segmentplan
} // namespace kesh
