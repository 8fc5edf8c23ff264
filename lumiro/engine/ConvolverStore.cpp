/*
 * Cuts large zeroed allocations into equal blocks and lends them out through a free list used as a
 * stack. Growth has two halves: makeSlab does all the allocating, and adopt only links the result
 * into a pool, so the second half can run where allocation is not allowed. The store picks a pool
 * by the base-two logarithm of the partition size, or uses its private pair, and each loan carries
 * the pool index that leads it back. A pool needs its unit before it can grow, and its unit can
 * change only while it has no blocks.
 */
#include "lumiro/engine/ConvolverStore.h"

#include "kesh/core/AlignedBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace kesh
{
namespace
{
float* zeroedFloats (size_t count)
{
    // allocateAligned takes an int, so a larger count is refused here rather than cut short by the
    // cast.
    if (count == 0 || count > (size_t) 0x7fffffff)
        return nullptr;
    float* p = allocateAligned ((int) count, 64);
    if (p != nullptr)
    {
        std::memset (p, 0, sizeof (float) * count);
        touchPages (p, sizeof (float) * count);
    }
    return p;
}
} // namespace

// ---- pool ------------------------------------------------------------------------------------------

FloatBlockPool::Slab::~Slab()
{
    freeAlignedBuffer (data);
}

FloatBlockPool::Slab::Slab (Slab&& other) noexcept
    : data (std::exchange (other.data, nullptr)), count (std::exchange (other.count, 0)),
      unit (std::exchange (other.unit, 0)), freeList (std::move (other.freeList))
{
}

FloatBlockPool::Slab& FloatBlockPool::Slab::operator= (Slab&& other) noexcept
{
    // Without this test a self-assignment would free the very blocks it is about to keep.
    if (this != &other)
    {
        freeAlignedBuffer (data);
        data = std::exchange (other.data, nullptr);
        count = std::exchange (other.count, 0);
        unit = std::exchange (other.unit, 0);
        freeList = std::move (other.freeList);
    }
    return *this;
}

FloatBlockPool::~FloatBlockPool()
{
    release();
}

bool FloatBlockPool::setUnit (int floats)
{
    if (total > 0)
        return floats == unit;
    // Rounded up to 16 floats, which is 64 bytes. As the header is 16 floats too, each block in a
    // slab starts on a 64-byte boundary; a request for 258 floats gives a unit of 272.
    unit = (std::max (floats, 1) + 15) & ~15;
    return true;
}

float* FloatBlockPool::nextOf (float* slab)
{
    float* next = nullptr;
    // The address is stored in float memory, so it is copied bytewise instead of being read
    // through a cast pointer.
    std::memcpy (&next, slab, sizeof (next));
    return next;
}

FloatBlockPool::Slab FloatBlockPool::makeSlab (int unit, int count, int totalAfter)
{
    Slab s;
    if (unit <= 0 || count <= 0)
        return s;
    try
    {
        // Sized for the pool's whole new total, not just for this slab, because this list replaces
        // the pool's own in adopt. Reserving it first means that a failure here leaves no block
        // memory to undo.
        reserveWritten (s.freeList, (size_t) std::max (totalAfter, count));
    }
    catch (const std::bad_alloc&)
    {
        return s;
    }
    s.data = zeroedFloats ((size_t) headerFloats + (size_t) unit * (size_t) count);
    if (s.data != nullptr)
    {
        s.count = count;
        s.unit = unit;
        // The new blocks listed here; adopt adds the pool's free blocks after them (one copy),
        // so that those are handed out first.
        float* blocks = s.data + headerFloats;
        for (int i = 0; i < count; ++i)
            s.freeList.push_back (blocks + (size_t) i * (size_t) unit);
    }
    return s;
}

bool FloatBlockPool::adopt (Slab& s) noexcept
{
    if (s.data == nullptr || s.count <= 0)
        return true;
    // The capacity test is what keeps adopt free of allocation: with 4 blocks in the pool and 2 in
    // the slab, the list needs room for 6, even if some of the 4 are out now and come back later.
    if (s.unit != unit || s.freeList.capacity() < (size_t) (total + s.count) || s.freeList.size() != (size_t) s.count)
        return false;
    s.freeList.insert (s.freeList.end(), freeList.begin(), freeList.end());
    freeList.swap (s.freeList); // the old list stays in the slab, freed where it was made
    // The old head goes into the new slab's header before slabs moves on, or the older slabs would
    // be lost to release. Nulling s.data then passes ownership to the pool, so the slab's
    // destructor does not free the adopted blocks.
    std::memcpy (s.data, &slabs, sizeof (slabs));
    slabs = std::exchange (s.data, nullptr);
    total += std::exchange (s.count, 0);
    return true;
}

bool FloatBlockPool::grow (int count)
{
    if (count <= 0)
        return true;
    if (unit <= 0)
        return false;
    Slab s = makeSlab (unit, count, total + count);
    return s.data != nullptr && adopt (s);
}

float* FloatBlockPool::take() noexcept
{
    if (freeList.empty())
        return nullptr;
    // The block given back last goes out first, still holding what its last user wrote; only
    // blocks fresh from a slab are zero.
    float* b = freeList.back();
    freeList.pop_back();
    return b;
}

void FloatBlockPool::give (float* block) noexcept
{
    // The capacity test rules out a reallocation in this noexcept call. Capacity covers the total,
    // so there is room for each block that is returned once to the pool it came from.
    if (block != nullptr && freeList.size() < freeList.capacity())
        freeList.push_back (block);
}

void FloatBlockPool::release()
{
    while (slabs != nullptr)
    {
        // Read before the free, since the link lives inside the slab.
        float* next = nextOf (slabs);
        freeAlignedBuffer (slabs);
        slabs = next;
    }
    // Swapping with a temporary gives up the list's capacity as well, which clear would keep. The
    // unit stays, but setUnit may now change it.
    std::vector<float*>().swap (freeList);
    total = 0;
}

// ---- store -----------------------------------------------------------------------------------------

ConvolverStore::ConvolverStore (FFTCache* c, bool shared) : cache (c), perSize (shared) {}

ConvolverStore::~ConvolverStore()
{
    release();
}

int ConvolverStore::sizeIndex (int P)
{
    // A power of two has a single bit set, so P & (P - 1) is zero: 512 gives index 9, while 300
    // gives -1.
    if (P <= 0 || (P & (P - 1)) != 0)
        return -1;
    int k = 0;
    while ((1 << k) < P)
        ++k;
    return k < numSizes ? k : -1;
}

FloatBlockPool* ConvolverStore::spectra (int P)
{
    if (perSize)
    {
        const int k = sizeIndex (P);
        if (k < 0)
            return nullptr;
        FloatBlockPool& pool = spectrumPools[k];
        // The unit is set on first use: for P = 512 the stride is 528, so a block takes 1056
        // floats.
        if (pool.getUnit() == 0)
            pool.setUnit (2 * spectrumStride (P));
        return &pool;
    }
    return privateSpectra.getUnit() >= 2 * spectrumStride (P) ? &privateSpectra : nullptr;
}

FloatBlockPool* ConvolverStore::bodies (int P, int outputBlocks)
{
    if (perSize)
    {
        const int k = sizeIndex (P);
        if (k < 0)
            return nullptr;
        FloatBlockPool& pool = bodyPools[k];
        // The block size depends on outputBlocks too, so another count is accepted only while the
        // pool is empty. Once blocks exist, a differing count gets null below.
        if (pool.getUnit() == 0 || (pool.getTotal() == 0 && bodyOutputs[k] != outputBlocks))
        {
            pool.setUnit (bodyFloats (P, outputBlocks));
            bodyOutputs[k] = outputBlocks;
        }
        return bodyOutputs[k] == outputBlocks ? &pool : nullptr;
    }
    return privateBodies.getUnit() >= bodyFloats (P, outputBlocks) ? &privateBodies : nullptr;
}

bool ConvolverStore::takeSpectrum (int P, SpectrumRef& out) noexcept
{
    const int stride = spectrumStride (P);
    if (! perSize)
    {
        float* b = privateSpectra.getUnit() >= 2 * stride ? privateSpectra.take() : nullptr;
        out = { b, b != nullptr ? b + stride : nullptr, privatePool };
        return b != nullptr;
    }
    // Searches upwards from P's own pool. An invalid P starts at -1 and skips the loop, and a pool
    // whose unit was never set fails the size test.
    for (int k = sizeIndex (P); k >= 0 && k < numSizes; ++k)
        if (spectrumPools[k].getUnit() >= 2 * stride)
            if (float* b = spectrumPools[k].take())
            {
                // The imaginary part sits at the stride of the P asked for, even in a larger
                // block: for P = 256 it starts at float 272. On failure out is left as it was.
                out = { b, b + stride, k };
                return true;
            }
    return false;
}

void ConvolverStore::giveSpectrum (const SpectrumRef& r) noexcept
{
    if (r.re == nullptr)
        return;
    // r.pool, not the partition size, decides where the block goes, because it may have been
    // borrowed from a larger size.
    if (r.pool == privatePool)
        privateSpectra.give (r.re);
    else if (r.pool >= 0 && r.pool < numSizes)
        spectrumPools[r.pool].give (r.re);
}

float* ConvolverStore::takeBody (int P, int outputBlocks, int& pool) noexcept
{
    const int floats = bodyFloats (P, outputBlocks);
    if (! perSize)
    {
        pool = privatePool;
        return privateBodies.getUnit() >= floats ? privateBodies.take() : nullptr;
    }
    // Same upward search as for spectra. The unit is compared in floats, since pools may have been
    // set up for different values of outputBlocks.
    for (int k = sizeIndex (P); k >= 0 && k < numSizes; ++k)
        if (bodyPools[k].getUnit() >= floats)
            if (float* b = bodyPools[k].take())
            {
                pool = k;
                return b;
            }
    return nullptr;
}

void ConvolverStore::giveBody (float* body, int pool) noexcept
{
    if (body == nullptr)
        return;
    if (pool == privatePool)
        privateBodies.give (body);
    else if (pool >= 0 && pool < numSizes)
        bodyPools[pool].give (body);
}

int ConvolverStore::spectraAvailable (int P) const noexcept
{
    const int stride = spectrumStride (P);
    if (! perSize)
        return privateSpectra.getUnit() >= 2 * stride ? privateSpectra.available() : 0;
    int n = 0;
    // Applies the same test as takeSpectrum. A free block of a large pool counts for each smaller
    // size as well, so the results for different P overlap and must not be added up.
    for (int k = sizeIndex (P); k >= 0 && k < numSizes; ++k)
        if (spectrumPools[k].getUnit() >= 2 * stride)
            n += spectrumPools[k].available();
    return n;
}

int ConvolverStore::bodiesAvailable (int P, int outputBlocks) const noexcept
{
    const int floats = bodyFloats (P, outputBlocks);
    if (! perSize)
        return privateBodies.getUnit() >= floats ? privateBodies.available() : 0;
    int n = 0;
    for (int k = sizeIndex (P); k >= 0 && k < numSizes; ++k)
        if (bodyPools[k].getUnit() >= floats)
            n += bodyPools[k].available();
    return n;
}

bool ConvolverStore::reserve (int P, int outputBlocks, int spectraCount, int bodyCount)
{
    if (! perSize)
    {
        // One convolver: blocks as large as the largest partition asked for.
        const int spectrumUnit = (2 * spectrumStride (P) + 15) & ~15;
        // Rounded just as setUnit rounds; comparing the raw size would also work, but this is the
        // unit the pool will really have.
        const int bodyUnit = (bodyFloats (P, outputBlocks) + 15) & ~15;
        if (privateSpectra.getUnit() < spectrumUnit)
        {
            // Replacing the blocks frees the old slabs, so it is refused while a block is still
            // out.
            if (privateSpectra.available() != privateSpectra.getTotal())
                return false;
            privateSpectra.release();
            privateSpectra.setUnit (spectrumUnit);
        }
        if (privateBodies.getUnit() < bodyUnit)
        {
            if (privateBodies.available() != privateBodies.getTotal())
                return false;
            privateBodies.release();
            privateBodies.setUnit (bodyUnit);
        }
        // The counts are totals, not additions. If the bodies fail to grow, the spectra already
        // added stay in their pool.
        return privateSpectra.growTo (spectraCount) && privateBodies.growTo (bodyCount);
    }
    FloatBlockPool* s = spectra (P);
    FloatBlockPool* b = bodies (P, outputBlocks);
    return s != nullptr && b != nullptr && s->growTo (spectraCount) && b->growTo (bodyCount);
}

ConvolverStore::Scratch::~Scratch()
{
    for (float* f : { blocks[0], blocks[1], sumRe, sumIm })
        freeAlignedBuffer (f);
}

void ConvolverStore::Scratch::swap (Scratch& other) noexcept
{
    // Move construction and assignment both come through here, so whatever the target held ends up
    // in other and is freed with it.
    std::swap (blocks[0], other.blocks[0]);
    std::swap (blocks[1], other.blocks[1]);
    std::swap (sumRe, other.sumRe);
    std::swap (sumIm, other.sumIm);
    std::swap (partitionSize, other.partitionSize);
    pairs.swap (other.pairs);
    lookups.swap (other.lookups);
}

ConvolverStore::Scratch ConvolverStore::makeScratch (int P, int pairCount)
{
    Scratch s;
    if (P <= 0)
        return s;
    try
    {
        s.pairs.resize ((size_t) std::max (pairCount, 1));
        s.lookups.resize ((size_t) std::max (pairCount, 1) + 1);
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
    s.blocks[0] = zeroedFloats ((size_t) 2 * (size_t) P);
    s.blocks[1] = zeroedFloats ((size_t) 2 * (size_t) P);
    s.sumRe = zeroedFloats ((size_t) spectrumStride (P));
    s.sumIm = zeroedFloats ((size_t) spectrumStride (P));
    // Returning an empty object destroys s, which frees the parts that were made.
    if (s.blocks[0] == nullptr || s.blocks[1] == nullptr || s.sumRe == nullptr || s.sumIm == nullptr)
        return {};
    // Set last, so a nonzero size marks a complete scratch.
    s.partitionSize = P;
    return s;
}

void ConvolverStore::adoptScratch (Scratch& s) noexcept
{
    // Neither dimension may shrink, otherwise the call does nothing. After a swap, pointers
    // fetched earlier from the store belong to s.
    if (s.partitionSize >= scratch.partitionSize && s.pairs.size() >= scratch.pairs.size() && s.partitionSize > 0)
        scratch.swap (s);
}

bool ConvolverStore::reserveScratch (int P, int pairCount)
{
    if (P <= scratch.partitionSize && pairCount <= (int) scratch.pairs.size())
        return true;
    // Takes the larger of each dimension, or adoptScratch would refuse the result: holding (512,
    // 8) and asked for (256, 20), it makes (512, 20).
    Scratch s = makeScratch (std::max (P, scratch.partitionSize), std::max (pairCount, (int) scratch.pairs.size()));
    if (s.partitionSize == 0)
        return false;
    adoptScratch (s);
    return true;
}

void ConvolverStore::release()
{
    for (auto& p : spectrumPools)
        p.release();
    for (auto& p : bodyPools)
        p.release();
    privateSpectra.release();
    privateBodies.release();
    // The temporary takes over the old scratch and frees it at the end of the statement, leaving
    // partition size 0.
    Scratch().swap (scratch);
}

size_t ConvolverStore::spectraBytes() const
{
    // A store fills either its private pools or those per size, so the sum fits both kinds. Slab
    // headers are not counted.
    size_t b = privateSpectra.bytes();
    for (const auto& p : spectrumPools)
        b += p.bytes();
    return b;
}

size_t ConvolverStore::spectraHeldBytes() const
{
    size_t b = privateSpectra.heldBytes();
    for (const auto& p : spectrumPools)
        b += p.heldBytes();
    return b;
}

size_t ConvolverStore::bodyHeldBytes() const
{
    size_t b = privateBodies.heldBytes();
    for (const auto& p : bodyPools)
        b += p.heldBytes();
    return b;
}

size_t ConvolverStore::bodyBytes() const
{
    size_t b = privateBodies.bytes();
    for (const auto& p : bodyPools)
        b += p.bytes();
    return b;
}

size_t ConvolverStore::scratchBytes() const
{
    const size_t P = (size_t) scratch.partitionSize;
    // Two blocks of 2P floats plus both halves of the sum spectrum: 12416 bytes for P = 512. The
    // pair and lookup lists are left out.
    return sizeof (float) * (4 * P + 2 * (size_t) spectrumStride ((int) P));
}
} // namespace kesh
