// What the reverb engine needs of the segment bank that convolves the audio with the planned
// segments: their number, set-up, loading of finished segments, their effect settings, the
// switch flags, the tail-reset level and one-shot flag, and one block of audio.
//
// The engine owns one bank and calls it only from the thread that runs the engine.
#pragma once

#include "lumiro/engine/SegmentPlan.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace kesh
{
struct ChannelSpan
{
    float* data = nullptr;
    int size = 0;
};

// Which per-segment effects are on, and which have the same settings in every segment
// (every envelope they depend on has one point), so the bank can skip their per-sample work.
struct SegmentSwitches
{
    bool stereoConstant = false;
    bool phaseDistortionEnabled = false;
    bool phaseDistortionConstant = false;
    bool saturationEnabled = false;
    bool saturationConstant = false;
    bool chorusEnabled = false;
    bool chorusConstant = false;
};

class SegmentBank
{
public:
    virtual ~SegmentBank() = default;

    virtual void prepare (double sampleRate, int blockSize, int numChannels) = 0;
    // Makes at least count segments exist (never removes any).
    virtual void resize (int count) = 0;
    // Sets a newly added segment up for the current rate, block size and channel count.
    virtual void initSegment (int index) = 0;
    // Gives segment index its part of the response: one span of header.length() samples per
    // output channel (responses[1] is null with one channel).
    virtual void loadSegment (int index, const SegmentBoundaries& header, const float* const responses[2]) = 0;
    // Sets memory aside in segment index for a later load of that header's geometry (prepare
    // only: the segment holds silence afterwards).
    virtual void reserveSegment (int, const SegmentBoundaries&) {}
    virtual void updateSegment (int index, const SegmentParameters& parameters) = 0;
    // One block in place: spans[1] is {null, 0} for a single channel; transient offsets are
    // ascending positions within the block.
    virtual void process (const ChannelSpan spans[2], const std::vector<int>& transientOffsets) = 0;
    // Input history for segments that start up to `samples` samples into the response (called
    // by the engine's prepare with the longest plan's extent). False when memory ran out.
    virtual bool reserveHistory (int64_t samples) { return samples >= 0; }

    int segmentCount = 0;
    // Segments below this keep their storage through prepare even beyond segmentCount (set by
    // the engine while a time follows the tempo: the segments of the plans at other tempos).
    int keptSegments = 0;
    SegmentSwitches switches;
    std::atomic<bool> tailResetHeld { false };
    std::atomic<bool> tailResetArmed { false };
};

// A bank that convolves nothing and outputs silence: the engine alone, for the benchmark and
// for tests that leave the convolution out.
class SilentSegmentBank : public SegmentBank
{
public:
    void prepare (double, int, int) override {}
    void resize (int) override {}
    void initSegment (int) override {}
    void loadSegment (int, const SegmentBoundaries&, const float* const[2]) override {}
    void updateSegment (int, const SegmentParameters&) override {}
    void process (const ChannelSpan spans[2], const std::vector<int>&) override
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < spans[c].size; ++i)
                spans[c].data[i] = 0.0f;
    }
};
} // namespace kesh
