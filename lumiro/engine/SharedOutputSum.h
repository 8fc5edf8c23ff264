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
// Real time: reserve allocates; everything else allocates nothing and runs on the engine's
// thread.
#pragma once

#include "kxvl/kxvl.h"
#include "lumiro/engine/FFTCache.h"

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
    // when its first sample is output.
    void output (int64_t time, float* addTo, int n);

    // Inverse transforms made so far (for tests).
    int64_t getInverseCount() const { return inverses; }

private:
    struct Pending
    {
        SplitComplexBuffer spectrum;
        int64_t block = noBlock;
        bool used = false; // something was added (else the block is silence: no inverse)
    };
    Pending* slotFor (int64_t block);
    const float* resultOf (int64_t block) const;
    void finish (int64_t block);

    RealFFT* fft = nullptr;
    int partitionSize = 0;
    std::vector<Pending> pending;
    AlignedBuffer results[2] { AlignedBuffer (64), AlignedBuffer (64) }; // 2P each: block b at b & 1
    int64_t resultBlocks[2] = { noBlock, noBlock };                      // noBlock: silence
    int64_t nextOutput = noBlock; // the first block not output yet (blocks before it take no more)
    uint32_t epoch = 0;
    int64_t inverses = 0;
};
} // namespace kesh
