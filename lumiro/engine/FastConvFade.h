// Uniformly partitioned FFT convolution of one channel with one impulse response, switching to a
// new response of the same length through a linear crossfade.
//
// The response is cut into N partitions of P samples (P the next power of two at least the
// largest host block); each partition and each input block is transformed at 2P points, and the
// output of a block is the inverse transform of sum_k X_(k blocks back) * H_k plus the second
// half of the previous block's inverse (overlap-add). Two modes:
//   zeroLatency (1): every call is output at once. Each chunk of a call costs one forward and one
//                    inverse transform and one spectral product; the sum over the older
//                    partitions is formed once per block.
//   delayed (0):     the output is the convolution delayed by exactly P samples; one forward
//                    transform, one N-term product and one inverse per block.
//
// A convolver has one input side (PartitionedConvolver: the input block being filled and the
// spectra of the last N blocks) and two filter sides (ConvolutionChannel), current and incoming,
// both reading the same input spectra: a new response gives correct output from its first
// complete block and the crossfade runs the two side by side for fadeMs (20 ms).
//
// Shared input (delayed mode, for the segment bank): the convolver keeps no input of its own; the
// spectra of its input blocks come from a SpectrumProvider shared by every convolver of its
// partition size, and processShared adds its output to the caller's sum. Its results are
// computed up to one partition ahead of their output (two result buffers), so that convolvers
// of one size can do their block work in different audio blocks.
//
// Storage (ConvolverStore): a side holds the spectra of its partitions only while it holds an
// audible response, and the convolver holds its body (the current side's overlap and the delayed
// output) only while a side does; both come from the store's pools and go back there when the
// response falls silent, a crossfade ends (the side faded out) or the convolver is released.
// The incoming side's overlap exists only while a crossfade runs: it borrows a block of the
// spectra pool for that time (the block of a spectrum for partitions of P/2 holds more than P
// floats), so that the bodies, held by every convolver heard, carry one overlap rather than two.
// Likewise the spectra in which a convolver that outputs results of its own gathers their
// products ahead: borrowed while it does (a steady member of a summed output needs none).
// The products' scratch is the store's. A convolver made without a store keeps a private one.
//
// Scaling: transforms are unscaled; the one factor 1/(2P) is applied when samples are output.
//
// Real time: prepare and reserve may allocate (a private store, or a shared one that allows
// it); setImpulseResponse, adoptResponse, setSampleRate and process allocate nothing, lock
// nothing and run on one thread (the one that prepared). Where a shared store holds too little
// and may not grow, a load leaves the convolver as it was and answers false.
#pragma once

#include "kxvl/kxvl.h"
#include "lumiro/engine/ConvolverStore.h"
#include "lumiro/engine/FFTCache.h"
#include "lumiro/engine/SharedInputSpectra.h"
#include "lumiro/engine/SharedOutputSum.h"

#include <cstdint>

#include <algorithm>
#include <memory>
#include <vector>

namespace kesh
{
// Input side: the transform, the partition geometry, the block being filled and the ring of the
// spectra of the last numPartitions input blocks.
struct PartitionedConvolver
{
    FFTCache* cache = nullptr;        // not owned; null: the convolver owns its transform
    std::unique_ptr<RealFFT> ownedFFT;
    RealFFT* fft = nullptr;           // in use, of size fftSize; null when none could be made
    int irLength = 0;
    int partitionSize = 0;            // P
    int fftSize = 0;                  // 2P
    int numPartitions = 0;            // N
    int numBins = 0;                  // P + 1
    int initialFill = 0;
    int leadingZeros = 0;             // shared input: zeros before the response (0 .. P-1)
    // Shared input: no block or spectra of its own; before every product the spectra of the
    // block being filled and of the N blocks before it are looked up (null: silence) into the
    // store's scratch.
    bool sharedInput = false;
    AlignedBuffer input { 64 };       // 2P: the block being filled, then P zeros
    // Spectra of the block being filled and of the N blocks before it: the block k blocks back
    // is at slot (ringIndex + k) mod (N + 1). The oldest one is kept for rebuilding an overlap.
    std::vector<SplitComplexBuffer> inputSpectra;
    int ringSize = 0;                 // N + 1
    int ringIndex = 0;
    int fillPos = 0;
    ConvolverStore* store = nullptr; // not owned: the looked-up spectra are its scratch

    // Geometry for maxBlock and irLength and the transform; an own input's block and spectra
    // sized (mayGrow) and cleared. False when maxBlock is 0, the transform cannot be made
    // (maxBlock below 8), memory runs out or the input's storage would have to grow and may not.
    bool prepare (int maxBlock, int irLength, int initialFill, int leadingZeros = 0, bool mayGrow = true);
    // Input block and spectra zeroed; the block position and ring slot stay.
    void clearInput();
    void release();
    bool isReady() const { return fft != nullptr && numPartitions > 0; }
    const SplitComplexBuffer* spectrumBlocksBack (int k) const
    {
        if (sharedInput)
            return store->scratchLookups()[k];
        int slot = ringIndex + k;
        if (slot >= ringSize)
            slot -= ringSize;
        return &inputSpectra[(size_t) slot];
    }

    // The geometry prepare gives: partition size and partition count (0, 0 for maxBlock 0).
    static int partitionSizeFor (int maxBlock);
    static int partitionsFor (int partitionSize, int irLength, int leadingZeros);
};

// Filter side of one impulse response: partition spectra, partial sums and overlap.
struct ConvolutionChannel
{
    PartitionedConvolver* convolver = nullptr; // not owned
    ConvolverStore* store = nullptr;           // not owned
    bool precomputeTail = true;                // zero-latency mode
    bool silent = true;                        // no response, or its peak is below 1e-5
    bool primed = true;                        // a block boundary passed since the response was loaded
    // H_k: response samples kP .. kP+P-1, zero-padded; N of them while the side holds an
    // audible response, none while it is silent.
    std::vector<SpectrumRef> partitions;
    SplitComplexBuffer tail;                   // zero-latency: sum_{k>=1} X_(k back) H_k of this block
    int scratchIndex = 0;                      // its block of the store's scratch (2P): unscaled inverse of the sum
    float* overlap = nullptr;                  // P: second half of the previous block's inverse (current: in the
                                               // convolver's body; incoming: borrowed while a fade runs)
    // Shared input: the products of partitions stagedFrom .. N-1 of the next result, gathered
    // ahead (stagedFrom >= N: none gathered) in a spectrum borrowed from the store while the
    // convolver outputs results of its own (null: none borrowed, nothing gathered ahead).
    SpectrumRef staged;
    int stagedFrom = INT32_MAX;

    static constexpr float silenceThreshold = 1.0e-5f;

    bool prepare (PartitionedConvolver& owner, ConvolverStore& store, bool precomputeTail, int scratchIndex);
    float* block() const { return store->scratchBlock (scratchIndex); }
    bool holdsSpectra() const { return ! partitions.empty(); }
    // Transforms a response of at most N partitions (shorter ones are zero-padded) into spectra
    // taken from the store. False when the store has too few (the side is then silent).
    bool load (const float* response, int length);
    // Installs spectra made elsewhere (N of them, or none for silence) as this side's response.
    void install (const SpectrumRef* spectra, int count, bool isSilent);
    // Gives the spectra back to the store; the side is silent afterwards.
    void giveBack();
    void computeBlock();
    // The block's product of partitions 0 .. upTo-1, added to the one gathered ahead (from
    // stagedFrom on) when there is one, transformed back into block().
    void computeBlockFrom (int upTo);
    // Gathers the products of partitions first .. stagedFrom-1 (as spectrumBlocksBack gives their
    // input) into staged.
    void stage (int first);
    void unstage() { stagedFrom = INT32_MAX; }
    void finishBlock(); // after the ring moved to the next block
    void computeTail();
    // overlap = second half of the previous block's output under this response, from the
    // input history (used when a response is switched in mid-block).
    void rebuildOverlap();
    void clearHistory(); // tail and overlap zeroed
    void release();
    // pairs (the store's scratch) = (X of k + blocksBack blocks back, H_k) for k = first .. N-1,
    // leaving out blocks of silence; returns their count.
    size_t gatherPairs (int first, int blocksBack, int last = INT32_MAX);
    kxvl_cmac_pair* pairs() const { return store->scratchPairs(); }
};

class FastConvFade
{
public:
    enum Mode { delayed = 0, zeroLatency = 1 };

    // sharedInput (delayed mode only): the convolver keeps no input of its own and is run by
    // processShared with the spectra of an input history shared with other convolvers.
    // store: the storage it takes its spectra, body and scratch from (not owned; it must outlive
    // the convolver); null makes it keep a private one.
    explicit FastConvFade (int mode, FFTCache* cache = nullptr, bool sharedInput = false, ConvolverStore* store = nullptr);
    virtual ~FastConvFade();
    FastConvFade (const FastConvFade&) = delete;
    FastConvFade& operator= (const FastConvFade&) = delete;

    // Partitions of the next power of two >= maxBlock (calls of any length are accepted later),
    // every buffer sized, the response loaded as current at once, all history cleared. A null
    // response is silence of that length.
    // initialFill (0 .. P-1) shifts the block boundaries: the first block ends after
    // P - initialFill samples. A response of length 0 succeeds with no partitions (the output is
    // then silence). False when maxBlock is 0 or below 8 (no transform of fewer than 16 points)
    // or memory runs out; the convolver is then released and outputs silence. False too when a
    // shared store holds too little and may not grow: the convolver then keeps what it had.
    // Shared input only: leadingZeros (0 .. P-1) pads the response at its front, so that the
    // convolver's output comes that many samples later (the caller shortens the input delay by
    // as much); the bank uses it to put the block boundaries of a size on one grid.
    bool prepare (int maxBlock, const float* response, int length, int initialFill = 0, int leadingZeros = 0);

    // Sizes the storage for a response of that length with partitions for maxBlock (both sides
    // and the body), as prepare does, and then holds no response (silence). (Leading zeros count
    // as response here.) A private store only grows (release frees it), so a later prepare of a
    // geometry within what was held allocates nothing.
    bool reserve (int maxBlock, int length);

    // Loads a response of the prepared length (longer ones are cut, shorter ones zero-padded) as
    // the incoming one and starts the crossfade at the next block boundary. During a running
    // crossfade the present mix becomes the current response and the fade restarts from it.
    // A convolver that was silent has its input history cleared first: the caller stops running
    // a silent convolver, so the history it holds is stale. False (nothing changed) when the
    // store holds too little for the response.
    bool setImpulseResponse (const float* response, int length);

    // ---- loads in steps (the segment bank transforms a response over several blocks) ----
    // Partition k of a response of `length` samples padded with `zeros` leading zeros, for
    // partitions of P: its 2P-point spectrum into out (scratch: 2P floats).
    static void transformPartition (const RealFFT& fft, const float* response, int length, int P, int zeros, int k,
                                    SpectrumRef out, float* scratch);
    // The peak magnitude of a span, and whether a response of that peak is silence.
    static float peakOf (const float* x, int n);
    static bool isSilence (float peak) { return ! (peak >= ConvolutionChannel::silenceThreshold); }
    // As setImpulseResponse, with the response's spectra made already (count = the convolver's
    // partition count, taken from this convolver's store; none for silence): the convolver takes
    // them over. False (nothing changed, the spectra still the caller's) when it needs a body
    // the store cannot give.
    bool adoptResponse (const SpectrumRef* spectra, int count, bool silent);
    // As prepare, with the spectra made already for the geometry of (maxBlock, length,
    // leadingZeros). False (nothing changed, the spectra still the caller's) when the store
    // cannot give what the new geometry needs besides them.
    bool prepareWith (int maxBlock, int length, int initialFill, int leadingZeros, const SpectrumRef* spectra, int count,
                      bool silent);

    // Fade length from the rate; all history cleared; a running or waiting crossfade ends at once
    // (the newest response becomes current). Partition spectra stay.
    void setSampleRate (double rate);

    // numSamples in, numSamples out; input and output may be the same array.
    void process (const float* input, float* output, int numSamples);

    // Shared input: adds the output of numSamples samples to addTo. inputTime is the absolute
    // time of the first input sample of the call on the provider's block grid (output time
    // minus the input delay); block g of the provider holds input times g*P .. g*P + P - 1.
    // The output is the convolution delayed by P, as in delayed mode; clearing the history
    // (setSampleRate, a response for a silent convolver) makes the blocks before the one being
    // filled count as silence.
    // lead (0 .. P, at most the input delay) moves the work of each block that many samples
    // ahead of the output's block boundary, into the slack the delay leaves: convolvers of one
    // size whose boundaries fall together spread their work over different audio blocks.
    //
    // sum (null: none) and blockShift: while the convolver is steady (not fading) it adds the
    // product of its block g to sum's accumulator of output block g + blockShift instead of
    // taking its own inverse, and outputs nothing of its own; the caller outputs the sum. Its
    // block boundaries must then fall on the sum's grid.
    //
    // merged (null: none): the input at the crossfeed of the sum's merged spectra. With mayJoin
    // (the convolver's own input has that crossfeed, or the sum has no members yet) a steady
    // convolver joins the sum's merged spectra and from then on adds no products of its own;
    // it leaves them (its products for the blocks it reached added as before) as soon as it
    // fades, restarts, moves off the sum or may no longer join. Its spectra must not change
    // while it is a member: whoever reloads or reserves it calls leaveMerged first. Joining
    // costs time in proportion to the response (its spectra added into the sum's), so a
    // convolver joins in steps of at most joinPartitions partitions, its oldest first, one step
    // per block it adds to the sum; until it has joined with all of them it adds the products
    // of the others itself (joinPartitions 0: no step in this call). With handBack (no mayJoin,
    // but its input still has the members' crossfeed) a member leaves in steps of
    // joinPartitions partitions instead, as handBackMerged.
    void processShared (SpectrumProvider& input, int64_t inputTime, int lead, float* addTo, int numSamples,
                        SharedOutputSum* sum = nullptr, int64_t blockShift = 0, SpectrumProvider* merged = nullptr,
                        bool mayJoin = false, float crossfeed = 0.0f, int joinPartitions = INT32_MAX,
                        bool handBack = false);
    bool isMerged() const { return mergedSum != nullptr; }
    // Partitions whose spectra are in the merged spectra of a sum (0 when it is no member).
    int getMergedPartitions() const { return mergedSum != nullptr ? convolver.numPartitions - mergedFirst : 0; }
    const SharedOutputSum* getMergedSum() const { return mergedSum; }
    // Leaves the merged spectra of the sum it is a member of; merged: the input at their
    // crossfeed, for its products of the blocks not output yet (null: they are dropped, for a
    // sum being reset). Costs time in proportion to the partitions still merged.
    void leaveMerged (SpectrumProvider* merged);
    // A step of leaving: takes back up to `partitions` of its merged partitions (the newest of
    // them), adding their products to the blocks it reached but the sum has not output; leaves
    // once none is merged. Costs time in proportion to `partitions`.
    void handBackMerged (SpectrumProvider& merged, int partitions);
    bool hasSharedInput() const { return convolver.sharedInput; }
    int getLeadingZeros() const { return convolver.leadingZeros; }
    // Shared input: results computed ahead are dropped and computed again, with their overlaps
    // rebuilt from the input, when next needed (after the sum it added to was reset).
    void forgetResults();

    // Room in both sides' lists for responses of up to `partitions` partitions (allocates; on a
    // convolver no other thread uses yet).
    void reserveSides (int partitions);
    // Takes lists with more room over (their old contents move in; pointer moves only); the
    // displaced lists end up in the arguments.
    void takeSides (std::vector<SpectrumRef>& currentList, std::vector<SpectrumRef>& incomingList) noexcept;
    int getSideRoom() const { return (int) std::min (current.partitions.capacity(), incoming.partitions.capacity()); }

    // Gives every spectrum and the body back and holds no response (silence); the geometry stays
    // (a later adoptResponse of the same length crossfades from silence).
    void releaseResponse();
    // Frees all storage (a private store's too) and forgets the geometry: silence until prepared.
    void release();

    bool isSilent() const { return current.silent && (! fading || incoming.silent); }
    int getMode() const { return mode; }
    int getLatency() const { return mode == zeroLatency ? 0 : convolver.partitionSize; }
    int getImpulseResponseLength() const { return convolver.irLength; }
    int getPartitionSize() const { return convolver.partitionSize; }
    int getNumPartitions() const { return convolver.numPartitions; }
    int getFadeLength() const { return fadeLength; }
    bool isFading() const { return fading; }
    ConvolverStore& getStore() const { return *store; }
    // The partition size whose spectrum block holds the incoming overlap during a fade (P + 1
    // or more floats: half the convolver's).
    static int fadeOverlapSize (int P);
    // Output blocks of P in the body (after one overlap): 2 with shared input, 1 delayed, 0 with
    // zero latency.
    int getBodyOutputs() const { return mode == zeroLatency ? 0 : (convolver.sharedInput ? 2 : 1); }
    bool holdsBody() const { return body != nullptr; }
    // Whether a side holds a spectrum borrowed for gathering products ahead.
    bool holdsGatheringSpectra() const { return current.staged.re != nullptr || incoming.staged.re != nullptr; }
    // Spectra held (both sides), for tests of the storage.
    int getHeldSpectra() const { return (int) (current.partitions.size() + incoming.partitions.size()); }

private:
    bool allocate (int maxBlock, int length, int initialFill, int leadingZeros, int spectraNeeded);
    bool takeBody();
    void giveBackBody();
    // The scratch spectrum in which a leaving member's share of the work ahead is made (none when
    // the store's scratch is of a smaller size: the sum then takes it out in place).
    SpectrumRef leaveScratch();
    // The incoming side's overlap for a fade: a block of the spectra pool, taken when a fade
    // starts (false when none is free) and given back when it ends.
    bool canTakeFadeOverlap();
    void takeFadeOverlap();
    void giveBackFadeOverlap();
    // A side's spectrum for gathering products ahead: borrowed from the spectra pool while the
    // convolver outputs results of its own, given back when it adds to a sum, its fade ends or
    // it falls silent. reserved: during a fade, whose room the owner reserves; otherwise one is
    // borrowed only where the pool keeps enough for a load. False when none is borrowed (the
    // result's products are then made all in the block where it is due).
    bool takeStaged (ConvolutionChannel& side, bool reserved);
    void giveBackStaged (ConvolutionChannel& side);
    void giveBackAll();
    void bindBody();
    void processZeroLatency (const float* input, float* output, int numSamples);
    void processDelayed (const float* input, float* output, int numSamples);
    void renderChunk (int offset, int count, float* output);
    void mixChunk (int offset, int count, float* output);
    void lookUpSpectra (SpectrumProvider& input, int64_t block, int first = 0, int last = INT32_MAX);
    // Adds its products of partitions first .. last-1 to the blocks of the sum it reached as a
    // member but the sum has not output (they are its own again).
    void addReachedProducts (SharedOutputSum& sum, SpectrumProvider& merged, int first, int last);
    // Gathers ahead part of the products of result `block` (its partitions from 1 on, whose input
    // is complete), in proportion to the n samples of this call against the `left` samples until
    // the result is due, so that a result's products are spread over the partition before it.
    void stageResult (SpectrumProvider& input, int64_t block, int64_t left, int n);
    void computeResult (SpectrumProvider& input, int64_t block, SharedOutputSum* sum, int64_t blockShift);
    bool addToSum (SpectrumProvider& input, int64_t block, SharedOutputSum& sum, int64_t blockShift);
    // Makes room for a new incoming response (a running crossfade baked into current); true when
    // it baked one, so that the new response takes over from the next sample.
    bool startIncoming();
    // True (and no fade) when silence comes for a convolver that holds nothing audible.
    bool keepSilence();
    bool fits (int P, int N, int spectraNeeded, bool needBody) const;
    struct MergeRequest
    {
        SpectrumProvider* input = nullptr;
        bool mayJoin = false;
        float crossfeed = 0.0f;
        int joinPartitions = INT32_MAX;
    };
    MergeRequest mergeRequest; // of the processShared call in progress
    void endBlock();
    void clearHistory();
    void endFadeWithSwap();

    // What the block of a steady convolver reads comes first, in a few adjacent lines (a block
    // visits every convolver of the bank), the rest after it.
    const int mode;
    bool fading = false;
    // Work left for the next call (it needs the provider): restarting the history, rebuilding
    // the incoming overlap.
    bool restartPending = true;
    bool overlapPending = false;
    bool inSum = false;                      // the last block computed went into a sum
    bool resultSilent[2] = { false, false }; // the result adds nothing (its block went into a sum)
    float* body = nullptr;          // from the store: the current side's overlap (P), then the output blocks
    float* delayedOutput = nullptr; // delayed mode (in the body): output of the last completed block (shared input: of the last two)
    // Shared input: the first block not counted as silence; the results of the last two blocks
    // (in delayedOutput, block g at (g & 1) * P) and the block the overlaps belong to.
    static constexpr int64_t noBlock = INT64_MIN;
    int64_t firstBlock = 0;
    int64_t resultBlocks[2] = { noBlock, noBlock };
    int64_t lastComputed = noBlock;
    int64_t stagedBlock = noBlock; // the result whose products the sides gather ahead
    uint32_t sumEpoch = 0;         // the sum's epoch when the convolver last added to it
    int64_t lastSumBlock = noBlock; // the last output block of that sum it added to
    // Merged spectra: the sum whose merged spectra hold this convolver's, its place there, the
    // first output block they covered for it and its block shift then.
    SharedOutputSum* mergedSum = nullptr;
    int mergedIndex = -1;
    int64_t mergedFrom = noBlock;
    int64_t mergedShift = 0;
    int mergedFirst = 0; // its partitions from this one on are in the merged spectra
    PartitionedConvolver convolver;
    ConvolutionChannel current, incoming;
    std::unique_ptr<ConvolverStore> ownStore; // when made without a store
    ConvolverStore* store;
    SpectrumRef fadeOverlap;        // while a fade runs: the block that holds the incoming side's overlap
    int bodyPool = -1;              // the store's pool it came from
    int fadePos = 0;
    double sampleRate = 48000.0;
    float fadeMs = 20.0f;
    int fadeLength = 1024;
    float fadeStep = 1.0f / 1024.0f;
};
} // namespace kesh
