/*
 * Sums signed ring-buffer reads at sparse offsets, so a resting tap costs one addition or
 * subtraction and no multiplication. configure draws the taps, and process cuts a call into chunks
 * that processChunk first writes to the ring and then filters against writePosition. The tap in
 * flight sits in neither list: startMoveLocked lands it, then takes out the next one. That helper
 * expects the lock to be held already, because std::mutex cannot be locked twice by one thread.
 */
#include "lumiro/engine/VelvetNoiseGenerator.h"

#include "lumiro/engine/SegmentPlan.h"
#include "lumiro/engine/SeedSource.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kesh
{
namespace
{
constexpr int initialRingSize = 512;
} // namespace

VelvetNoiseGenerator::VelvetNoiseGenerator()
{
    rng.seed (drawNondeterministicSeed());
    ring = static_cast<float*> (std::calloc ((size_t) initialRingSize, sizeof (float)));
    if (ring != nullptr)
    {
        ringSize = initialRingSize;
        ringMask = initialRingSize - 1;
    }
}

VelvetNoiseGenerator::~VelvetNoiseGenerator()
{
    std::free (ring);
}

void VelvetNoiseGenerator::clearRing()
{
    if (ring != nullptr)
        std::memset (ring, 0, sizeof (float) * (size_t) ringSize);
    writePosition = 0;
}

void VelvetNoiseGenerator::configure (int pulses, int width)
{
    pulses = std::max (pulses, 1);
    width = std::max (width, 1);
    numPulses = pulses;

    const int64_t need = (int64_t) pulses * width + std::max (blockSize, 1);
    if (ringSize < need)
    {
        // The size must be a power of two, since ringMask replaces a modulo: 15 pulses of 32 with
        // a block of 512 need 992 floats and get 1024.
        const int size = segmentplan::nextPow2 (need);
        // When realloc fails the old block stays valid, so pointer, size and mask change only
        // together on success.
        if (void* grown = std::realloc (ring, sizeof (float) * (size_t) size))
        {
            ring = static_cast<float*> (grown);
            ringSize = size;
            ringMask = size - 1;
        }
    }
    clearRing();
    cellWidth = width;

    std::lock_guard<std::mutex> guard (lock);
    positiveTaps.clear();
    negativeTaps.clear();
    // One list may end up with every tap, so each has room for all of them and later moves append
    // without allocating.
    positiveTaps.reserve ((size_t) pulses + 1);
    negativeTaps.reserve ((size_t) pulses + 1);
    for (int d = 0; d < pulses; ++d)
    {
        const int32_t e = (int32_t) uniformBelow (rng, (uint32_t) width);
        const int32_t offset = -(d * width + e);
        (drawSign() ? positiveTaps : negativeTaps).push_back (offset);
    }
    outputGain = (float) (1.0 / std::sqrt ((double) pulses));
    if (moveStep > 0.0f)
    {
        // The earlier move's target belongs to the discarded taps; 1 marks it absent so that it is
        // not appended to the new lists.
        newOffset = 1;
        startMoveLocked();
    }
}

void VelvetNoiseGenerator::startMove()
{
    std::lock_guard<std::mutex> guard (lock);
    startMoveLocked();
}

void VelvetNoiseGenerator::startMoveLocked()
{
    if (newOffset <= 0)
        (newSign < 0.0f ? negativeTaps : positiveTaps).push_back (newOffset);

    // The longer list gives up a tap, which pulls the counts of the two signs back towards
    // balance.
    bool takePositive = positiveTaps.size() > negativeTaps.size();
    if (positiveTaps.size() == negativeTaps.size())
        takePositive = drawSign();
    std::vector<int32_t>& list = takePositive ? positiveTaps : negativeTaps;
    const uint32_t i = uniformBelow (rng, (uint32_t) std::max (list.size(), (size_t) 1));
    if (list.empty())
    {
        newOffset = 1; // no tap at all: nothing can move
        return;
    }

    oldOffset = list[i];
    oldSign = takePositive ? 1.0f : -1.0f;
    const int32_t cell = oldOffset / cellWidth; // toward zero: -d for a tap of cell d
    list[i] = list.back();
    list.pop_back();

    if (cellWidth > 1)
    {
        // Draws among the other cellWidth - 1 places and steps over the present one. With width 32
        // and a tap at -69 (cell -2), m = 4 gives -68, while m = 5 hits -69 and becomes -70.
        const int32_t m = (int32_t) uniformBelow (rng, (uint32_t) (cellWidth - 1));
        newOffset = cell * cellWidth - m;
        if (newOffset <= oldOffset)
            newOffset -= 1;
    }
    else
    {
        newOffset = oldOffset; // a one-sample cell has no other place
    }
    newSign = drawSign() ? 1.0f : -1.0f;
    movePosition = 0.0f;
}

void VelvetNoiseGenerator::process (float* data, int n)
{
    if (ring == nullptr || n <= 0)
        return;
    // The ring holds the taps' reach plus one block: longer calls run block by block.
    const int chunk = std::max (1, std::min (blockSize, ringSize - numPulses * cellWidth));
    std::lock_guard<std::mutex> guard (lock);
    for (int done = 0; done < n;)
    {
        const int len = std::min (chunk, n - done);
        processChunk (data + done, len);
        done += len;
    }
}

void VelvetNoiseGenerator::processChunk (float* data, int n)
{
    const int mask = ringMask;
    int w = writePosition & mask;
    for (int i = 0; i < n; ++i)
        ring[(w + i) & mask] = data[i];

    const int32_t* pos = positiveTaps.data();
    const int32_t* neg = negativeTaps.data();
    for (int i = 0; i < n; ++i)
    {
        const int p = writePosition;
        float acc = 0.0f;
        for (size_t k = 0, m = positiveTaps.size(); k < m; ++k)
            acc += ring[(pos[k] + p) & mask];
        for (size_t k = 0, m = negativeTaps.size(); k < m; ++k)
            acc -= ring[(neg[k] + p) & mask];
        if (moveStep > 0.0f)
        {
            const float x = movePosition;
            acc += std::sqrt (1.0f - x) * oldSign * ring[(oldOffset + p) & mask]
                 + std::sqrt (x) * newSign * ring[(newOffset + p) & mask];
            movePosition = x + moveStep;
            if (movePosition > 1.0f)
            {
                startMoveLocked();
                // The move changed both lists, so their data pointers are fetched again.
                pos = positiveTaps.data();
                neg = negativeTaps.data();
            }
        }
        writePosition = (writePosition + 1) & mask;
        data[i] = acc * outputGain;
    }
}
} // namespace kesh
