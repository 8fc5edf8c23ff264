// Storage of the partitioned convolvers, handed out on the engine's thread and made elsewhere.
//
// A convolver that holds a response needs the spectra of its partitions (P + 1 bins each, one
// set per response it holds: the current one and, while it crossfades, the incoming one and one
// block more for the incoming overlap) and a body (its overlap and delayed output); a convolver
// that holds silence needs neither. The
// store keeps both in pools of equal blocks, one pool of spectra and one of bodies per partition
// size, so that storage follows the segments that are heard rather than segment indices, and a
// response moves in and out of a convolver by handing blocks over, never by allocating.
//
// Besides the pools the store keeps the convolvers' scratch: two blocks of 2P samples, one
// spectrum, the pair list of a multiply-accumulate and the looked-up input spectra. All the
// convolvers of one store run one after another on one thread, and none keeps anything in the
// scratch from one call to the next.
//
// A store either belongs to one convolver (private: one pool of each kind, whose blocks are as
// large as the largest partition asked for, grown whenever that convolver prepares) or is shared
// by the convolvers of a segment bank (pools per partition size, grown by the bank before it
// needs them). Growing allocates; it writes all the storage it makes, so that the first use on
// the audio thread faults no page in. Taking and giving blocks allocate nothing.
#pragma once

#include "kxvl/kxvl.h"
#include "lumiro/engine/FFTCache.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kesh
{
// Room for n elements in v, written now (value-initialised, then dropped again), so that filling
// it later on the audio thread faults no page in.
template <typename T>
void reserveWritten (std::vector<T>& v, size_t n)
{
    if (v.capacity() >= n)
        return;
    const size_t keep = v.size();
    v.reserve (n);
    v.resize (n);
    v.resize (keep);
}

// One spectrum of P + 1 bins: real parts, imaginary parts (both 64-byte aligned), and the pool
// its block came from (it goes back there).
struct SpectrumRef
{
    float* re = nullptr;
    float* im = nullptr;
    int pool = -1;
};

// Blocks of `unit` floats (64-byte aligned), made in slabs and handed out one by one.
class FloatBlockPool
{
public:
    // count more blocks of a pool's unit, made (and zeroed) off the thread that uses the pool and
    // handed to it with adopt: the slab and a free list long enough for the pool's new total,
    // listing the slab's blocks already.
    // What adopt displaces (the old free list) stays in it, to be freed where it was made.
    struct Slab
    {
        Slab() = default;
        ~Slab();
        Slab (Slab&& other) noexcept;
        Slab& operator= (Slab&& other) noexcept;
        float* data = nullptr; // the slab's own allocation: a header, then the blocks
        int count = 0;
        int unit = 0;
        std::vector<float*> freeList;
    };

    FloatBlockPool() = default;
    ~FloatBlockPool();
    FloatBlockPool (const FloatBlockPool&) = delete;
    FloatBlockPool& operator= (const FloatBlockPool&) = delete;

    // Unit of the blocks; only while the pool has none (false otherwise).
    bool setUnit (int floats);
    int getUnit() const { return unit; }

    // count more blocks, zeroed. False when memory runs out (nothing changes then).
    bool grow (int count);
    // Blocks until `count` exist in all (none when that many do).
    bool growTo (int count) { return count <= total || grow (count - total); }

    // A slab for a pool of that unit holding `totalAfter` blocks once it is adopted. An empty slab
    // (data null) when memory runs out.
    static Slab makeSlab (int unit, int count, int totalAfter);
    // Takes the slab's blocks (no allocation: the pool's free blocks join the slab's list, which
    // becomes the pool's). False when the units differ or the slab's free list is too short
    // (nothing changes then).
    bool adopt (Slab& slab) noexcept;

    // A free block, or null when every block is out.
    float* take() noexcept;
    void give (float* block) noexcept;

    int available() const noexcept { return (int) freeList.size(); }
    int getTotal() const noexcept { return total; }
    // Bytes held.
    size_t bytes() const noexcept { return (size_t) total * (size_t) unit * sizeof (float); }
    // Bytes of the blocks out of the pool.
    size_t heldBytes() const noexcept { return (size_t) (total - available()) * (size_t) unit * sizeof (float); }

    // Frees every slab. Every block must have been given back.
    void release();

private:
    static constexpr int headerFloats = 16; // the next slab's address, in front of the blocks
    static float* nextOf (float* slab);

    int unit = 0;
    int total = 0;
    float* slabs = nullptr;       // the newest slab; each one's header leads to the one before
    std::vector<float*> freeList; // capacity >= total
};

class ConvolverStore
{
public:
    // Shared by a bank (pools per partition size) or private to one convolver (one pool each).
    ConvolverStore (FFTCache* cache, bool perSize);
    ~ConvolverStore();
    ConvolverStore (const ConvolverStore&) = delete;
    ConvolverStore& operator= (const ConvolverStore&) = delete;

    FFTCache* getCache() const { return cache; }
    bool isPerSize() const { return perSize; }

    // Floats of one spectrum's real (and imaginary) part for partitions of P: P + 1 rounded up to
    // 64 bytes.
    static int spectrumStride (int P) { return (P + 1 + 15) & ~15; }
    // Floats of a body for partitions of P: an overlap of P and an output of `outputBlocks` P.
    static int bodyFloats (int P, int outputBlocks) { return (1 + outputBlocks) * P; }

    // The pools of partition size P (null when P is no power of two the store can hold, or, for
    // a private store, when its blocks are too small for P).
    FloatBlockPool* spectra (int P);
    FloatBlockPool* bodies (int P, int outputBlocks);

    // Blocks for partitions of P: from P's pool or, when that has none free, from the pool of a
    // larger size (a larger block holds a smaller one), so that storage set aside for the largest
    // partitions of one plan serves the smaller ones of another. What is taken remembers its pool.
    bool takeSpectrum (int P, SpectrumRef& out) noexcept;
    void giveSpectrum (const SpectrumRef& r) noexcept;
    float* takeBody (int P, int outputBlocks, int& pool) noexcept;
    void giveBody (float* body, int pool) noexcept;
    // Free blocks that can serve partitions of P.
    int spectraAvailable (int P) const noexcept;
    int bodiesAvailable (int P, int outputBlocks) const noexcept;
    // The pool of a size index (for a grant taken over).
    FloatBlockPool* spectraAt (int k) { return k >= 0 && k < numSizes ? spectra (1 << k) : nullptr; }
    FloatBlockPool* bodiesAt (int k) { return k >= 0 && k < numSizes ? bodies (1 << k, 2) : nullptr; }

    // Grows the pools of P to hold `spectraCount` spectra and `bodyCount` bodies in all (a private
    // store first makes its blocks large enough: only while none is out). False when memory ran out.
    bool reserve (int P, int outputBlocks, int spectraCount, int bodyCount);

    // The scratch of the convolvers: two blocks of 2P floats, one spectrum, a pair list and the
    // looked-up input spectra, for partitions up to P and multiply-accumulates of up to `pairs`
    // pairs. Made off the thread that uses it and taken over with adopt (the old scratch then
    // stays in the object, to be freed where it was made).
    struct Scratch
    {
        Scratch() = default;
        ~Scratch();
        Scratch (Scratch&& other) noexcept { swap (other); }
        Scratch& operator= (Scratch&& other) noexcept
        {
            swap (other);
            return *this;
        }
        void swap (Scratch& other) noexcept;
        float* blocks[2] = { nullptr, nullptr };
        float* sumRe = nullptr;
        float* sumIm = nullptr;
        int partitionSize = 0;
        std::vector<kxvl_cmac_pair> pairs;
        std::vector<const struct SplitComplexBuffer*> lookups;
    };
    // Scratch at least as large as the store's and as (P, pairs); empty (partition size 0) when
    // the store's is large enough already or memory runs out.
    static Scratch makeScratch (int P, int pairs);
    // Takes the scratch when it is larger than the store's (pointer moves only).
    void adoptScratch (Scratch& s) noexcept;

    // Grows the scratch to (P, pairs) here. False when memory ran out.
    bool reserveScratch (int P, int pairs);
    float* scratchBlock (int k) { return scratch.blocks[k]; } // k = 0, 1: 2P floats each
    SpectrumRef scratchSpectrum() { return { scratch.sumRe, scratch.sumIm }; }
    kxvl_cmac_pair* scratchPairs() { return scratch.pairs.data(); }
    const struct SplitComplexBuffer** scratchLookups() { return scratch.lookups.data(); }
    int getScratchPartitionSize() const { return scratch.partitionSize; }
    int getScratchPairs() const { return (int) scratch.pairs.size(); }

    // Whether a convolver may grow this store when it needs more than it holds (off the audio
    // thread: a private store, or a bank's while it prepares or runs outside real time). When
    // false a convolver that finds no storage keeps what it had and says so.
    bool mayAllocate = true;

    // Frees every pool and the scratch. Every block must have been given back.
    void release();
    size_t bytes() const { return spectraBytes() + bodyBytes() + scratchBytes(); }
    size_t spectraBytes() const;
    size_t bodyBytes() const;
    size_t scratchBytes() const;
    // Bytes of the pools' blocks out of them (held by convolvers, or borrowed by a crossfade).
    size_t spectraHeldBytes() const;
    size_t bodyHeldBytes() const;

    static constexpr int numSizes = 25; // partition sizes 1 .. 2^24
    static int sizeIndex (int P);

private:
    static constexpr int privatePool = numSizes; // (the pool field of a private store's blocks)

    FFTCache* cache;
    const bool perSize;
    FloatBlockPool spectrumPools[numSizes];
    FloatBlockPool bodyPools[numSizes];
    int bodyOutputs[numSizes] = {};
    FloatBlockPool privateSpectra, privateBodies;
    Scratch scratch;
};
} // namespace kesh
