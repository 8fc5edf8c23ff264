// The audio side of the reverb engine: one RenderSegment per planned segment of the impulse
// response, all run on every block.
//
// Each segment convolves the input, delayed to the position of its part of the response, with
// that part, runs its own effect chain with the settings of its time position, and adds the
// result to the output. An effect whose settings are equal in every segment runs once on the
// sum instead (on segment 0's objects). Around the segments the bank keeps what they share:
// the input history (one ring per channel), the spectra of its blocks for every partition size
// of the delayed segments (each block transformed once for all segments of that size), the
// summed output of each size and channel (while every effect runs on the sum, the segments of a
// size add their spectral products there and one inverse per block serves them all; the steady
// ones hand the sum their spectra instead, merged per partition delay, so that the overlapping
// halves of the segments are multiplied once), the FFT
// objects of every convolver, two scratch buffers per channel, the tail-reset state machine
// (fade out, hold, clear everything, fade the input back in) and the slowly modulated output
// all-pass.
//
// Storage. The convolvers of the delayed segments take their spectra and bodies from one store
// of pools per partition size (ConvolverStore; a larger size's block serves a smaller partition
// when the smaller size has none free), the spectra only while their response is audible: a
// silent segment (one wholly inside the pre-delay, say) holds no convolver storage. Segment
// objects come from a pool too: a segment that falls silent or lies beyond the plan gives its
// object back, and a load for a segment without one takes a spare (it starts as silence of the
// segment's geometry, so that its response fades in). The engine has the bank reserve for the set
// of plans its settings can give (every tempo they allow): beginReserve, addPlan for each plan and
// endReserve work out what the plans need (segment objects for the most segments heard at once,
// spectra and bodies per size and larger for the most heard at once and the crossfades among
// them, shared spectra, summed outputs, input history, scratch), make what the bank lacks and
// hand it over as a grant, which adopt takes over on the engine's thread. prepare releases
// everything: storage always fits the stream and settings it was made for.
//
// Threads: everything runs on the engine's thread, except beginReserve, addPlan and endReserve
// (the engine's reservation, off that thread). Allocation happens in prepare, endReserve and,
// while the bank is not in real time (standalone use, the engine's prepare), in resize,
// initSegment and loadSegment when a response needs more storage than the bank holds; in real
// time a load that finds too little storage waits, the segment keeping what it had.
// No operation lets an exception out: running out of memory leaves a segment silent (or fewer
// segments), and a failing block is output as silence.
#pragma once

#include "lumiro/engine/FFTCache.h"
#include "lumiro/engine/HistoryRing.h"
#include "lumiro/engine/ModulatedAllpassCascade.h"
#include "lumiro/engine/RenderSegment.h"
#include "lumiro/engine/SegmentBank.h"
#include "lumiro/engine/SharedInputSpectra.h"
#include "lumiro/engine/SharedOutputSum.h"

#include <memory>
#include <vector>

namespace kesh
{
class RenderSegmentBank : public SegmentBank
{
public:
    enum TailResetState { idle = 0, fadingOut = 1, holding = 2, fadingIn = 3 };

    RenderSegmentBank();
    ~RenderSegmentBank() override;

    // Rate, block size (the longest sub-block processed in one piece) and channel count (1 or
    // 2); every segment, response and piece of storage released (the history rings keep two
    // blocks: a bank used alone grows what its loads need, the engine reserves for its plans).
    void prepare (double sampleRate, int blockSize, int numChannels) override;
    void restart() override;

    // At least count segments exist afterwards unless memory ran out (then fewer do, and the
    // missing ones are never processed).
    void resize (int count) override;

    void initSegment (int index) override;

    // The response of segment index: one span of end - start samples per channel (null: silence).
    // The history rings grow when the segment reaches back further than they hold.
    void loadSegment (int index, const SegmentBoundaries& header, const float* const responses[2]) override;

    // Loads in steps: requests wait in order; advanceLoads works on the oldest one (finds the
    // peak of each response, takes spectra from the store, transforms the partitions within the
    // budget, then hands the spectra to the convolvers, which crossfade or switch to them; a heard
    // stereo segment that moves or switches hands its second channel over a block after its first,
    // so that their first blocks at the new place fall in different audio blocks). A load that
    // finds too little storage waits for it, the segment keeping what it had.
    void requestLoad (int index, const SegmentBoundaries& header, const float* const responses[2]) override;
    void advanceLoads (int64_t budget) override;
    void cancelLoads() override;
    bool hasPendingLoads() const override { return loadCount > 0 || job.active; }

    // ---- storage for plans ----
    struct Stream
    {
        double rate = 48000.0;
        int block = 512;
        int channels = 2;
    };
    // Per partition size: spectra and bodies held at once, the most partitions of one convolver,
    // shared-spectra slots, pending output blocks and merged cells of the summed outputs.
    struct SizeNeeds
    {
        int spectra = 0, bodies = 0, partitions = 0, slots = 0, pending = 0, cells = 0;
    };
    static constexpr int numSharedSizes = 24;
    // Samples of partitions whose spectra may join the merged spectra per sample of a block.
    static constexpr int joinWorkPerSample = 64;
    // What a set of plans needs of the bank (the larger of the plans' needs, field by field).
    struct Needs
    {
        int heard = 0;          // segments heard at once besides segment 0 (each holds an object meanwhile)
        int sidePartitions = 0; // the most partitions of one side of a convolver
        SizeNeeds sizes[numSharedSizes];
        // Spectra and bodies of that size and larger at once (a larger block serves a smaller
        // partition, so these bound what a set of plans needs).
        int spectraFrom[numSharedSizes] = {}, bodiesFrom[numSharedSizes] = {};
        int64_t history = 0;
        int scratchPartition = 0, scratchPairs = 0;
        int inputScratchBins = 0, inputScratchCount = 0; // the input spectra's shared scratch ring
        int firstLengths[2] = { 0, 0 }; // lengths of segment 0 met (at most two: the block's and 512)
        void include (const Needs& other);
    };
    // The needs of one plan: its segments that end after the pre-delay are heard.
    Needs needsOf (const PlanView& plan) const;
    void beginReserve() override { wanted = Needs(); }
    void addPlan (const PlanView& plan) override { wanted.include (needsOf (plan)); }
    std::unique_ptr<StorageGrant> endReserve() override;
    void adopt (StorageGrant& grant) override;
    void setRealTime (bool realTime) override;
    // Bytes of convolver storage held (pools and scratch), for tests and benchmarks.
    size_t convolverStorageBytes() const { return store.bytes(); }
    // What the bank holds, item by item (benchmarks show the layout with it).
    struct Footprint
    {
        size_t spectra = 0, bodies = 0, scratch = 0; // the convolvers' store
        size_t spectraHeld = 0, bodiesHeld = 0;      // of which out of the pools
        size_t inputSpectra = 0, sums = 0, merged = 0, history = 0;
        int objects = 0; // segment objects made (held and spare)
    };
    Footprint footprint() const;

    void updateSegment (int index, const SegmentParameters& parameters) override;

    void process (const ChannelSpan spans[2], const std::vector<int>& transientOffsets) override;
    // False when the block was output as silence instead: the bank is not prepared (or preparing
    // ran out of memory), or a step of the block failed.
    bool process (float* const* channels, int numSamples, const int* transientOffsets, int numOffsets);

    // Grows the history rings so that segments may reach back `samples` samples (plus one block).
    // False when memory ran out.
    bool reserveHistory (int64_t samples);

    // Run one effect chain on the spans (input on entry, summed output on return).
    void processSegments (float* const* spans, int n);
    void resetChangedEffects (const bool perSegment[numSegmentEffects], const bool onSum[numSegmentEffects]);

    // Fade curve of the tail reset: 0 at 0, 1 at 1, smooth at both ends.
    static float fadeGain (float x);

    // ---- inspection and test seams -----------------------------------------------------------------
    // Segment indices the bank holds, or, once it has reserved (its segment objects then come
    // from spares), can hold without allocating.
    int getNumAllocated() const { return pooled ? (int) segments.capacity() : (int) segments.size(); }
    // Segment objects made (held and spare).
    int getNumObjects() const
    {
        int n = (int) spare.size();
        for (const auto& s : segments)
            n += s != nullptr ? 1 : 0;
        return n;
    }
    // (Whoever holds the segment may change it: the bank reads its segments afresh.)
    RenderSegment* getSegment (int i)
    {
        entriesValid = false;
        return i >= 0 && i < (int) segments.size() ? segments[(size_t) i].get() : nullptr;
    }
    // Whether a convolver crossfades to a new response.
    bool isCrossfading() const;
    const HistoryRing& getHistory (int c) const { return history[c]; }
    int getTailResetState() const { return tailResetState; }
    int getFadeOutLength() const { return fadeOutLength; }
    int getFadeInLength() const { return fadeInLength; }
    double getSampleRate() const { return sampleRate; }
    int getBlockSize() const { return blockSize; }
    int getNumChannels() const { return numChannels; }
    // The roads of the delayed segments, each on by default; tests compare them with the plainer
    // roads. Set before the bank is used (the engine's owner: before it prepares), or between
    // blocks on the engine's thread.
    struct Options
    {
        // The segments made from now on share their input spectra, or each reads and transforms
        // its own input, as a convolver on its own does (read whenever a segment is made, also
        // by the engine's reservation).
        bool sharedInput = true;
        // The segments of one size send their products into the size's summed output, or each
        // takes its own inverse, as it must while effects run per segment (read at every block).
        bool summedOutputs = true;
        // The segments in a summed output hand their partition spectra to the sum's merged
        // spectra (one multiply-accumulate over the response per size and channel), or each
        // multiplies its own (read at every block).
        bool mergedSpectra = true;
    };
    void setOptions (const Options& o) noexcept
    {
        options = o;
        entriesValid = false;
    }
    const Options& getOptions() const noexcept { return options; }
    // The input spectra shared by the segments of partition size P (null for other sizes).
    const SharedInputSpectra* getSharedSpectra (int partitionSize) const;
    // The summed output of the segments of partition size P on channel c (null for other sizes).
    const SharedOutputSum* getSharedSum (int partitionSize, int channel) const;
    // Tests compare the bank with a plain convolution: the output all-pass can be left out.
    void setOutputAllpassBypassed (bool b) { outputAllpassBypassed = b; }

private:
    struct Grant;
    // One load in steps: the convolvers of a segment (a channel's first and, in segment 0, second)
    // and what each gets.
    struct LoadPart
    {
        FastConvFade* conv = nullptr;
        const float* response = nullptr;
        int length = 0, partition = 0, fill = 0, zeros = 0, P = 0, N = 0;
        bool crossfade = false; // same length and partition: a crossfade; else a switch at once
        bool direct = false;    // a convolver with a store of its own transforms its response itself
        bool silent = true;
        bool left = false;      // out of its sum's merged spectra (before its spectra change)
        bool committed = false;
        bool heldBack = false;  // committed, and the channel after it has waited its block
        int scanned = 0, done = 0;
        float peak = 0.0f;
        std::vector<SpectrumRef> spectra; // taken from the convolver's store, until handed over
    };
    struct Job
    {
        bool active = false;
        int index = -1;
        SegmentBoundaries header;
        int phase = 0; // -1 waiting for a segment object, 0 peaks, 1 storage, 2 transforms, 3 hand-over
        const float* responses[2] = { nullptr, nullptr };
        bool wasIdle = false; // the segment was silent when the hand-over began
        int head = 0, rest = 0; // segment 0
        LoadPart parts[4];
        int partCount = 0;
    };
    struct LoadRequest
    {
        int index = -1;
        SegmentBoundaries header;
        const float* responses[2] = { nullptr, nullptr };
    };
    bool startJob (Job& j, const LoadRequest& r);
    void describeJob (Job& j, RenderSegment& s);
    // A segment object for index (a spare one) / back to the spares (a silent segment holding
    // nothing): once the bank has reserved, an index holds an object only while it is heard.
    bool takeObject (int index);
    void releaseObject (int index);
    // Works on a job within the budget (below 0: to the end); true when it is done.
    bool workOn (Job& j, int64_t& budget);
    void dropJob (Job& j);
    // True while a load of segment index hands its spectra over (its convolvers may not join
    // merged spectra meanwhile).
    bool handingOver (int index) const { return job.active && job.index == index && job.phase == 3; }
    bool createSegment (int index);
    // A segment made and set up for the stream (off the engine's thread when it reserves).
    std::unique_ptr<RenderSegment> makeSegment (int index, const Stream& stream, int partitions);
    static void setUp (RenderSegment& s, const Stream& stream);
    void initSegmentState (int index);
    void applyParameters (int index, const SegmentParameters& p);
    void processSubBlock (float* const* spans, int n, bool trigger);
    // The phases of processSegments, in their order: the block's input into the history, the
    // roads of the block (which effects run per segment and which on the sum; summed outputs and
    // merged spectra), the turns of the segments of each partition size, the segments beyond the
    // plan let go, each segment of the plan run (on its size's shared input spectra, or on its
    // own input), the summed outputs added, the history advanced.
    struct BlockRoads;
    struct SizeTurns;
    void writeInput (float* const* spans, int n);
    BlockRoads chooseRoads();
    void countSizes (int count, SizeTurns& turns);
    // What a block reads of each segment of the plan, side by side (the segment objects lie pages
    // apart), and the segments of each partition size: made again only after something may have
    // changed them (a segment object taken or given back, a load, a setting, a reservation: every
    // call into the bank but process marks them stale).
    struct SegmentEntry
    {
        RenderSegment* segment = nullptr;
        FastConvFade* convolvers[2] = { nullptr, nullptr };
        int start[2] = { 0, 0 }; // the input delay of each channel's response (startOf)
        float inputCrossfeed = 0.0f;
        bool hasSecond = false;  // segment 0's second convolvers
    };
    SegmentEntry entries[segmentplan::maxSegments];
    int sizeCounts[numSharedSizes] = {};
    int entriesOf = -1; // the segment count they were made for
    bool entriesValid = false;
    // True when no convolver of the entry's segment holds an audible response.
    static bool isSilent (const SegmentEntry& e);
    // Bit k: the input spectra or a summed output of partition size 2^k hold storage (the sizes
    // a block visits).
    uint32_t sizesHeld = 0;
    void noteSizesHeld();
    void releaseBeyondPlan (int count, const HistoryView& view, SizeTurns& turns);
    void runOnSharedInput (int index, const SegmentEntry& s, float* const* spans, int n, const BlockRoads& roads,
                           SizeTurns& turns, const HistoryView& view);
    void runOnOwnInput (RenderSegment& s, float* const* spans, int n, const BlockRoads& roads);
    void outputSums (float* const* spans, int n, const HistoryView& view);
    void advanceHistory (int n);
    void clearEverything();
    bool isPrepared() const noexcept;
    void silence (float* const* spans, int n) const noexcept;
    void readDelayed (int64_t offset, AlignedBuffer* dest, int n);
    void crossfeed (AlignedBuffer* buffers, float amount, int n);
    void runEffects (RenderSegment& fx, float* const* spans, int n, const bool flags[numSegmentEffects]);
    int effectiveHistory() const;
    SharedInputSpectra* sharedSpectraFor (int partitionSize);
    // Input spectra and summed outputs for a segment of that header whose convolver has
    // `partitions` partitions (its padding included).
    void reserveSharedSpectra (const FastConvFade* conv, const SegmentBoundaries& header, int partitions);
    void restartHistory();
    void leaveSums();
    // The ready input spectra of the sum whose merged spectra the convolver is in; null when it is
    // in none, or when they are not ready (it then leaves at once, its products not taken out).
    SharedInputSpectra* mergedInputOf (FastConvFade* conv);
    // The convolver (channel c) leaves the merged spectra it is in, its products for the blocks
    // not output read from view; the segment's convolvers leave them between blocks.
    void leaveMerged (FastConvFade* conv, int c, const HistoryView& view);
    // A step of that: up to `partitions` of its merged partitions taken back.
    void handBackMerged (FastConvFade* conv, int c, const HistoryView& view, int partitions);
    // The input history as the spectra see it: channels of the block, written samples of it.
    HistoryView historyView (int channels, int written) const;
    void leaveMerged (int index);

    HistoryRing history[2];
    bool lastPerSegmentEffects[numSegmentEffects] = {};
    bool lastSumEffects[numSegmentEffects] = {};
    FFTCache fftCache;
    // The effects' work areas of one block, shared by every segment (sized in prepare).
    EffectScratch effectScratch;
    // The storage of the delayed segments' convolvers (pools per partition size and scratch); it
    // outlives the segments.
    ConvolverStore store { &fftCache, true };
    std::vector<std::unique_ptr<RenderSegment>> segments;
    AlignedBuffer scratchA[2] { AlignedBuffer (64), AlignedBuffer (64) };
    AlignedBuffer scratchB[2] { AlignedBuffer (64), AlignedBuffer (64) };
    ModulatedAllpassCascade outputAllpass;
    double sampleRate = 48000.0;
    int numChannels = 2;
    int blockSize = 512;
    int activeChannels = 2; // channels of the block being processed
    int tailResetState = idle;
    int tailResetCountdown = -1;
    int fadeOutLength = 480;
    int fadeInLength = 48;
    int fadeCounter = 0;
    int64_t reservedHistory = 0; // longest reach asked for by reserveHistory or a loaded segment
    bool realTime = false;
    bool pooled = false; // segment objects come from the spares (since the first grant)
    bool firstMade = false; // (the reserving side's own, like granted)
    int objectsMade = 0;
    std::vector<std::unique_ptr<RenderSegment>> spare;
    // The effect settings of every index, applied to the object that index holds when it is heard.
    SegmentParameters indexParameters[segmentplan::maxSegments];
    bool indexParametersSet[segmentplan::maxSegments] = {};
    static constexpr int loadQueueSize = 2 * segmentplan::maxSegments;
    LoadRequest loadQueue[loadQueueSize];
    int loadFirst = 0, loadCount = 0;
    Job job;     // the load in steps being worked on
    Job onceJob; // a load at once (loadSegment)
    // What endReserve granted since the last prepare, and the stream it was for (the reserving
    // side's own: the engine's thread reads them only outside real time, in the engine's prepare).
    Needs granted, wanted;
    Stream grantedStream;
    // Input spectra of the delayed segments, one set per partition size (index log2 P), with the
    // extent of the response the segments of each size cover (for the number of blocks held).
    SharedInputSpectra sharedSpectra[numSharedSizes];
    SharedInputSpectra::ScratchRing inputScratch; // shared by the sizes' input spectra
    int64_t sharedFirstStart[numSharedSizes] = {};
    int64_t sharedLastEnd[numSharedSizes] = {};
    // The summed output of the steady segments of each size and channel: while no effect runs per
    // segment, a segment's products go into these and one inverse per block and channel serves
    // every segment of the size.
    SharedOutputSum sharedSums[numSharedSizes][2];
    bool sumsInUse = false; // the last block sent segments into the sums
    int64_t historyTime = 0; // absolute time of the history rings' write position since their clear
    bool outputAllpassBypassed = false;
    Options options;
};
} // namespace kesh
