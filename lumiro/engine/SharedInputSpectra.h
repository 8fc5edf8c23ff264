// The input spectra that every delayed convolver of one partition size in the segment bank
// reads: the segments of one size convolve the same input history, only delayed differently, so
// each block of the history is transformed once and every segment picks the blocks it needs.
//
// Input blocks sit on one grid per partition size P: block g holds the history samples of
// absolute time g*P .. g*P + P - 1 (time counted from the last clear of the history), zero-padded
// to 2P and transformed without scaling. A segment whose input is delayed by D samples completes
// block g when its own time reaches (g + 1) * P + D; its block phase is therefore D mod P, and
// segments of one size with different starts do their block work in different audio blocks.
//
// Slots: block g of a channel lives in slot g mod count and is transformed when first asked for.
// The spectra are of the crossfed input (each channel mixed with the other by the segment's
// crossfeed), tagged with the crossfeed they were made with; segments whose crossfeed differs
// from the one the slots serve in this audio block get their spectra transformed into a scratch
// ring instead (correct, just not shared). The scratch ring holds one segment's blocks at a time,
// so the sets of every partition size may share one (a ScratchRing of the largest size, made by
// their owner): a set that finds another's spectra there forgets them before it uses the ring;
// a set without a shared ring large enough for its segments keeps one of its own.
//
// Real time: reserve allocates and writes the storage it makes once (so that the audio thread's
// first writes into the slots do not fault their pages in); everything else allocates nothing
// and runs on the engine's thread.
#pragma once

#include "lumiro/engine/FFTCache.h"
#include "lumiro/engine/HistoryRing.h"

#include <cstdint>
#include <vector>

namespace kesh
{
// The bank's input history as the spectra see it: both rings, the absolute time of their write
// position and how many samples of the block being processed are already written there.
struct HistoryView
{
    const HistoryRing* rings[2] = { nullptr, nullptr };
    int channels = 2;    // channels of the block being processed
    int64_t time = 0;    // absolute time of the rings' write position
    int written = 0;     // samples written at the write position (the current block)

    // Input samples of absolute times from .. from + n - 1 of channel c, mixed with the other
    // channel by crossfeed (w: c' = (1 - w/2) c + (w/2) other); samples not written since the
    // last clear, not yet written or already overwritten read as 0.
    void read (int c, float crossfeed, int64_t from, float* out, int n) const;
    // True when every sample up to `end` (exclusive) has been written.
    bool holds (int64_t end) const { return end <= time + written; }
};

// Where a delayed convolver with shared input takes its spectra from.
class SpectrumProvider
{
public:
    virtual ~SpectrumProvider() = default;
    // The spectrum (2P points, P + 1 bins) of input block `block`; null for a block of silence
    // (all its samples zero), which adds nothing to a product.
    virtual const SplitComplexBuffer* spectrum (int64_t block) = 0;
};

class SharedInputSpectra
{
public:
    // Storage for partition size P and blocks that span `blocks` (the distance from the oldest
    // block a segment of this size can ask for to the newest, plus one), and for segments of up
    // to maxPartitions partitions. Grows only; the spectra already held stay valid. False when
    // the transform cannot be made or memory runs out (the old storage then stays in use).
    bool reserve (int partitionSize, int blocks, int maxPartitions, FFTCache& cache);

    // The same in two steps: the storage made off the thread that runs the spectra (for a set
    // that holds heldSlots slots, heldScratch scratch slots and an input of heldInput floats
    // now; a larger ring gets new storage only for the slots beyond those held, whose storage it
    // takes over), then taken over there with adopt (pointer moves only; the spectra already held
    // keep their blocks). What adopt displaces stays in the growth, to be freed where it was made;
    // adopt refuses a growth that, with the slots held, lacks storage for a slot.
    struct Growth;
    static Growth makeGrowth (int partitionSize, int blocks, int maxPartitions, int heldSlots, int heldScratch, int heldInput);
    bool adopt (Growth& g, FFTCache& cache) noexcept;
    // Frees every slot and the input.
    void release();

    // Every spectrum forgotten (after the history was cleared).
    void invalidate();

    // A new audio block: the first segment to ask decides which crossfeed the slots serve.
    void beginBlock() { crossfeedChosen = false; }

    bool isReady() const
    {
        return fft != nullptr && ! slots[0].empty() && ! slots[1].empty()
            && (sharedScratchFits() || (! scratch[0].empty() && ! scratch[1].empty()));
    }
    int getPartitionSize() const { return partitionSize; }
    int getNumSlots() const { return (int) slots[0].size(); }
    int getMaxPartitions() const { return maxPartitions; }
    // Bytes of spectra and input held (a shared scratch ring not counted).
    size_t bytes() const;
    // Forward transforms made so far (for tests of the sharing; blocks of silence need none).
    int64_t getTransformCount() const { return transforms; }

    // The provider a convolver of channel c with that crossfeed reads in this audio block.
    class Provider final : public SpectrumProvider
    {
    public:
        Provider (SharedInputSpectra& s, const HistoryView& h, int c, float w);
        const SplitComplexBuffer* spectrum (int64_t block) override;
        // Whether it reads the shared slots (else a scratch ring of a segment's blocks only).
        bool isShared() const { return shared; }

    private:
        SharedInputSpectra& source;
        const HistoryView& history;
        int channel;
        float crossfeed;
        bool shared;
    };

    struct Slot
    {
        SplitComplexBuffer spectrum;
        int64_t block = -1; // -1: holds nothing
        float crossfeed = 0.0f;
        bool silent = false; // the block's input is all zeros: no spectrum (it would be zero)
    };
    // A scratch ring shared by the sets of several partition sizes: count slots per channel of
    // `bins` bins each. Owned by the caller; it must outlive the sets that use it.
    struct ScratchRing
    {
        std::vector<Slot> slots[2];
        int bins = 0;
        const SharedInputSpectra* user[2] = { nullptr, nullptr }; // whose spectra the slots hold
        // Slots of that many bins, written (so that the audio thread's first use faults no page
        // in); empty when memory runs out.
        static ScratchRing make (int bins, int count);
        bool fits (int partitionSize, int partitions) const
        {
            return bins >= partitionSize + 1 && (int) slots[0].size() >= partitions + 2
                && (int) slots[1].size() >= partitions + 2;
        }
        size_t bytes() const;
    };
    // Uses the ring (null: none) instead of a scratch of its own wherever it fits the set's
    // segments; a scratch of its own already held stays (for segments the ring is too small for).
    void useScratch (ScratchRing* ring) noexcept { sharedScratch = ring; }
    bool sharedScratchFits() const { return sharedScratch != nullptr && sharedScratch->fits (partitionSize, maxPartitions); }

    struct Growth
    {
        int partitionSize = 0; // 0: nothing to take over (or memory ran out)
        int maxPartitions = 0;
        std::vector<Slot> slots[2];   // empty: the slots held suffice; else its last heldSlots without storage
        int heldSlots = 0;
        std::vector<Slot> scratch[2]; // empty: likewise
        AlignedBuffer input { 64 };   // empty: likewise
    };

private:

    void transform (Slot& slot, int c, float w, int64_t block, const HistoryView& h);
    // The scratch slots of channel c: the shared ring where it fits (forgetting another set's
    // spectra there), else the set's own.
    std::vector<Slot>& scratchOf (int c);
    void forgetSharedScratch() noexcept; // (the shared ring holds nothing of this set's afterwards)

    RealFFT* fft = nullptr;
    int partitionSize = 0;
    int maxPartitions = 0;
    std::vector<Slot> slots[2];
    std::vector<Slot> scratch[2]; // spectra of a segment whose crossfeed the slots do not serve
    ScratchRing* sharedScratch = nullptr;
    AlignedBuffer input { 64 };   // 2P: one block of input, then P zeros
    bool crossfeedChosen = false;
    float servedCrossfeed = 0.0f;
    int64_t transforms = 0;
};
} // namespace kesh
