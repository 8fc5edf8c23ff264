// The summed output of the delayed convolvers of one partition size and one channel whose outputs
// go straight into the bank's sum: instead of one inverse transform per convolver and block,
// each adds its spectral product into the accumulator of the output block it belongs to, and
// one inverse per block turns the sum into samples (as a uniformly partitioned convolver does).
//
// Output blocks sit on the bank's time grid: block b covers the output times b*P .. b*P + P - 1
// (time counted from the last clear of the history). A convolver can join when its block
// boundaries fall on that grid, which the bank arranges by padding each response at its front
// (the convolver's leading zeros) so that its delay becomes a multiple of P.
//
// Convolvers add their products at their own pace (up to one partition ahead of the output, so
// that the work of one size is spread over the partition); the inverse of block b is taken when
// the bank first outputs block b. The tail of each inverse (its second half) is added to the
// next block, so a convolver that leaves the sum leaves its last tail here and starts its own
// output without one, and one that joins outputs the tail it holds once more on its own.
//
// Merged response spectra: a convolver that stays in the sum block after block can instead hand
// its partition spectra to the sum (join). The sum keeps, per partition delay d (output block
// minus input block), the sum M_d of the spectra of every member that lands on d; when it takes
// the inverse of block b it first adds sum_d X_(b - d) M_d, so the multiply-accumulate runs over
// the response once per size and channel however the members overlap. A member's product for
// a block is counted by the merged spectra exactly while it is a member: it joins only at the
// oldest block not output yet (none of its own products pending then), and when it leaves
// (before its spectra change) the cells it covered are rebuilt from the other members and its
// own products for the blocks it had reached go into their accumulators as before. The same
// holds partition by partition: a large member joins (extend) and leaves (shrink) a range of its
// partitions at a time, adding the products of the others itself meanwhile, so that no block
// carries the whole of a join or a leave.
//
// Real time: reserve and reserveMerged allocate, and write the storage they make once (a large
// block comes from the system with its pages unmapped, and the first writes on the audio thread
// would fault them in, block after block as accumulators, results and cells are first used);
// everything else allocates nothing and runs on the engine's thread.
#pragma once

#include "kxvl/kxvl.h"
#include "lumiro/engine/ConvolverStore.h"
#include "lumiro/engine/FFTCache.h"
#include "lumiro/engine/SharedInputSpectra.h"

#include <cstdint>
#include <vector>

namespace kesh
{
class SharedOutputSum
{
public:
    static constexpr int64_t noBlock = INT64_MIN;

    // Storage for partition size P with accumulators for `pending` output blocks at once (the
    // blocks a convolver can reach ahead of the bank's output: two, plus one per partition that
    // fits in a host block). Grows only. False when the transform cannot be made or memory runs
    // out (the sum then stays unusable or keeps its old storage).
    bool reserve (int partitionSize, int pending, FFTCache& cache);

    // reserve and reserveMerged in two steps: the storage made off the thread that runs the sum
    // (for a sum that holds heldPending accumulators, heldCells cells and room for heldMembers
    // members now; more cells get new storage only for the cells beyond those held, whose storage
    // they take over), then taken over there with adopt (pointer moves only: pending blocks, cells
    // and members keep what they hold). What adopt displaces stays in the growth, to be freed
    // where it was made; adopt refuses a growth that, with the cells held, lacks storage for a
    // cell.
    struct Growth;
    static Growth makeGrowth (int partitionSize, int pending, int cells, int members, int window, int heldPending,
                              int heldCells, int heldMembers);
    bool adopt (Growth& g, FFTCache* cache) noexcept;
    // Frees all storage (members and pending blocks are dropped).
    void release();

    // Everything pending and every tail forgotten; contributions made before do not count.
    void reset();

    bool isReady() const { return fft != nullptr && ! pending.empty(); }
    int getPartitionSize() const { return partitionSize; }
    // Changes whenever the sum is reset: a convolver that remembers which blocks it added to
    // compares it.
    uint32_t getEpoch() const { return epoch; }

    // Whether output block b still takes products: false when it has already been output (or no
    // slot is free), and the caller then outputs its own result for that block.
    bool accepts (int64_t block);
    // Adds the products of the pairs (spectra of P + 1 bins) to output block b; the first to add
    // writes the accumulator without reading it. False when the block does not accept them.
    bool add (int64_t block, const kxvl_cmac_pair* pairs, size_t count);

    // Adds the output of times time .. time + n - 1 to addTo, taking the inverse of each block
    // when its first sample is output; merged (needed while the sum has members) gives the input
    // spectra of the members' crossfeed.
    void output (int64_t time, float* addTo, int n, SpectrumProvider* merged = nullptr);

    // ---- merged response spectra ----
    // `cells` cells (the members' delays at one time must span no more) and room for `members`
    // members. Grows only (the cells are rebuilt from the members when they grow). False when
    // memory runs out (the old storage stays). window: the most input blocks the provider of the
    // merged input holds at once (the members' delays may span no more).
    bool reserveMerged (int cells, int members, int window);
    bool hasMembers() const { return memberCount > 0; }
    float getMergedCrossfeed() const { return mergedCrossfeed; }
    // Whether a convolver whose output block `block` is the next it adds to can join now with its
    // partitions first .. partitions-1: it is the oldest block not output, the member fits and
    // its input has the members' crossfeed.
    bool canJoin (int64_t block, int64_t shift, int partitions, float crossfeed, int first = 0) const;
    // Adds the member's spectra from partition `first` on (partitions[k] at delay shift + k, read
    // again whenever cells are rebuilt: they must not change while it is a member); the member
    // keeps adding the products of the partitions before `first` itself. Returns its index, or
    // -1. merged: the input at the members' crossfeed (the product worked ahead takes the new
    // spectra too).
    int join (const std::vector<SpectrumRef>* partitions, int64_t shift, int count, float crossfeed,
              SpectrumProvider& merged, int first = 0);
    // A member whose output block `block` is the next it adds to hands over its partitions from
    // `first` on (fewer than it has handed over so far), so that a large member joins in steps
    // of a bounded cost. False (nothing changed) when it cannot now.
    bool extend (int member, int64_t block, int first, SpectrumProvider& merged);
    // The reverse, at any time: the member takes back its partitions before `first` (more than
    // it holds back so far, at most all), so that a large member leaves in steps of a bounded
    // cost. Their cells are rebuilt from the others and their share of the product worked ahead
    // is taken out (scratch as for leave); the caller adds their products to the blocks it has
    // reached but the sum has not output, as on leaving. False (nothing changed) when it cannot.
    bool shrink (int member, int first, SpectrumProvider& merged, SpectrumRef scratch = {});
    // Removes a member: the cells it covered are rebuilt from the others, and its share of the
    // product worked ahead is taken out again (merged null: left in, for a sum being dropped).
    // scratch: P + 1 bins of the caller's (its convolvers' scratch spectrum) for that share;
    // without one the share is taken out in place, at twice the passes over the accumulator.
    void leave (int member, SpectrumProvider* merged, SpectrumRef scratch = {});
    // Works ahead on the merged product of the next block to output, so that it is not all done
    // in the audio block that outputs it: the cells whose input blocks are complete (history
    // written up to historyEnd), oldest input first, as many as the part of the partition up
    // to `time` (on the sum's grid) asks for. Products of members joining or leaving later are
    // put in or taken out of what was worked ahead.
    void workAhead (int64_t time, int64_t historyEnd, SpectrumProvider& merged);
    // The first block not output yet (noBlock before the first output).
    int64_t getNextOutput() const { return nextOutput; }
    // Products made with the merged spectra so far (for tests: one per block that had members).
    int64_t getMergedBlocks() const { return mergedBlocks; }

    // Bytes held by the accumulators (pending blocks and results) and by the merged spectra.
    size_t accumulatorBytes() const;
    size_t mergedBytes() const;

    // Inverse transforms made so far (for tests).
    int64_t getInverseCount() const { return inverses; }

    struct Pending
    {
        SplitComplexBuffer spectrum;
        int64_t block = noBlock;
        bool used = false; // something was added (else the block is silence: no inverse)
    };
    struct Member
    {
        const std::vector<SpectrumRef>* partitions = nullptr; // null: free
        int64_t shift = 0;
        int count = 0;
        int first = 0; // partitions first .. count-1 are in the cells
    };
    struct Growth
    {
        int partitionSize = 0; // 0: nothing to take over (or memory ran out)
        int window = 0;
        std::vector<Pending> pending;            // empty: the accumulators held suffice
        AlignedBuffer results[2] { AlignedBuffer (64), AlignedBuffer (64) }; // first storage only
        std::vector<SplitComplexBuffer> cells;   // empty: the cells held suffice; else its last heldCells without storage
        int heldCells = 0;
        std::vector<int> cellUse;
        std::vector<int64_t> cellDelay;
        std::vector<kxvl_cmac_pair> cellPairs;
        std::vector<Member> members;             // empty: the room held suffices
    };

private:
    Pending* slotFor (int64_t block);
    const float* resultOf (int64_t block) const;
    void finish (int64_t block, SpectrumProvider* merged);
    size_t cellOf (int64_t delay) const;
    void addSpectra (const Member& m);
    // The member's pairs (partitions from .. to-1, default: those in the cells) for the cells of
    // the block already worked ahead; their count.
    size_t workedPairs (const Member& m, SpectrumProvider& merged, int from = -1, int to = -1);
    // Takes the member's share (partitions from .. to-1) out of the block worked ahead.
    void takeOutWorked (const Member& m, SpectrumProvider& merged, int from, int to, SpectrumRef scratch);
    // The cells of delays low .. high, from the members.
    void rebuildCells (int64_t low, int64_t high);
    // Whether delays low .. high may take cells now (member `skip`, if any, is the one asking).
    bool fitsCells (int64_t low, int64_t high, int skip) const;
    // The delays the members' partitions in the cells span, found again whenever a member joins,
    // extends, shrinks or leaves (the block's work ahead reads them, not the members' list).
    void noteMemberSpan();

    RealFFT* fft = nullptr;
    int partitionSize = 0;
    std::vector<Pending> pending;
    AlignedBuffer results[2] { AlignedBuffer (64), AlignedBuffer (64) }; // 2P each: block b at b & 1
    int64_t resultBlocks[2] = { noBlock, noBlock };                      // noBlock: silence
    int64_t nextOutput = noBlock; // the first block not output yet (blocks before it take no more)
    uint32_t epoch = 0;
    int64_t inverses = 0;
    // Merged spectra: the cell of delay d (d modulo their count) holds the sum of the members'
    // spectra at d; cellUse counts the members that land there (0: the cell is left out of the
    // product) and cellDelay gives d.
    std::vector<SplitComplexBuffer> cells;
    std::vector<int> cellUse;
    std::vector<int64_t> cellDelay;
    std::vector<Member> members;
    std::vector<kxvl_cmac_pair> cellPairs;
    int memberCount = 0;
    int64_t memberLow = INT64_MAX, memberHigh = INT64_MIN; // (low > high: none in the cells)
    int window = 0;
    float mergedCrossfeed = 0.0f;
    // Worked ahead: the cells of delays from doneFrom on are in the accumulator of aheadBlock.
    int64_t aheadBlock = noBlock;
    int64_t doneFrom = 0;
    int64_t mergedBlocks = 0;
};
} // namespace kesh
