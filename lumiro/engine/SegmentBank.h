// What the reverb engine needs of the segment bank that convolves the audio with the planned
// segments: their number, set-up, loading of finished segments, their effect settings, the
// switch flags, the tail-reset level and one-shot flag, and one block of audio.
//
// The engine owns one bank and calls it only from the thread that runs the engine.
#pragma once

#include "lumiro/engine/SegmentPlan.h"

#include <atomic>
#include <cstdint>
#include <memory>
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

// One plan as the bank's storage sees it: its segments and its pre-delay (the segments that end
// within it are silent).
struct PlanView
{
    const SegmentBoundaries* segments = nullptr;
    int count = 0;
    int32_t preDelaySamples = 0;
};

// Storage made for a bank off the engine's thread, for the bank to take over.
struct StorageGrant
{
    virtual ~StorageGrant() = default;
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
    // The same in steps: the segment gets its response once advanceLoads has transformed it over
    // the blocks that follow (until then it keeps the one it had). The spans must stay valid and
    // unchanged until the load is done or cancelled; a segment asked for again drops the load
    // it had waiting. Without steps of its own a bank loads at once.
    virtual void requestLoad (int index, const SegmentBoundaries& header, const float* const responses[2])
    {
        loadSegment (index, header, responses);
    }
    // Works on the loads asked for: up to `budget` samples of partitions transformed (at least one
    // partition, or every load at once for a budget below 0).
    virtual void advanceLoads (int64_t) {}
    // Drops every load not done (their spans are about to change).
    virtual void cancelLoads() {}
    virtual bool hasPendingLoads() const { return false; }
    // ---- storage for plans, made where allocation is allowed ----
    // A reservation (beginReserve, addPlan for every plan of a set, endReserve) runs off the
    // engine's thread (or in the engine's prepare; the engine keeps the two apart): endReserve
    // makes and writes the storage the plans need beyond what was granted since the last prepare,
    // null when nothing is missing. adopt then takes it over on the engine's thread with pointer
    // moves only; what it displaces stays in the grant, to be freed off that thread.
    // setRealTime(true) after the engine's prepare: from then on the bank never allocates, and
    // what does not fit waits for storage (or stays silent).
    virtual void beginReserve() {}
    virtual void addPlan (const PlanView&) {}
    virtual std::unique_ptr<StorageGrant> endReserve() { return nullptr; }
    virtual void adopt (StorageGrant&) {}
    virtual void setRealTime (bool) {}
    virtual void updateSegment (int index, const SegmentParameters& parameters) = 0;
    // One block in place: spans[1] is {null, 0} for a single channel; transient offsets are
    // ascending positions within the block.
    virtual void process (const ChannelSpan spans[2], const std::vector<int>& transientOffsets) = 0;
    // The history rings and every segment's state cleared, the loaded responses kept (a fresh
    // stream after the engine's loads in prepare).
    virtual void restart() {}

    int segmentCount = 0;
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
