#include "lumiro/engine/ConvolverStore.h"

#include "lumiro/dsp/AlignedBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kesh
{
namespace
{
float* zeroedFloats (size_t count)
{
    if (count == 0 || count > (size_t) 0x7fffffff)
        return nullptr;
    float* p = allocateAligned ((int) count, 64);
    if (p != nullptr)
        std::memset (p, 0, sizeof (float) * count);
    return p;
}
} // namespace

// ---- pool ------------------------------------------------------------------------------------------

FloatBlockPool::~FloatBlockPool()
{
    release();
}

bool FloatBlockPool::setUnit (int floats)
{
    if (total > 0)
        return floats == unit;
    unit = (std::max (floats, 1) + 15) & ~15;
    return true;
}

bool FloatBlockPool::grow (int count)
{
    if (count <= 0)
        return true;
    if (unit <= 0)
        return false;
    try
    {
        freeList.reserve ((size_t) total + (size_t) count);
        slabs.reserve (slabs.size() + 1);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    float* slab = zeroedFloats ((size_t) unit * (size_t) count);
    if (slab == nullptr)
        return false;
    slabs.push_back (slab);
    for (int i = 0; i < count; ++i)
        freeList.push_back (slab + (size_t) i * (size_t) unit);
    total += count;
    return true;
}

float* FloatBlockPool::take() noexcept
{
    if (freeList.empty())
        return nullptr;
    float* b = freeList.back();
    freeList.pop_back();
    return b;
}

void FloatBlockPool::give (float* block) noexcept
{
    if (block != nullptr && freeList.size() < freeList.capacity())
        freeList.push_back (block);
}

void FloatBlockPool::release()
{
    for (float* s : slabs)
        freeAlignedBuffer (s);
    std::vector<float*>().swap (slabs);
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
        if (pool.getUnit() == 0 || (pool.getTotal() == 0 && bodyOutputs[k] != outputBlocks))
        {
            pool.setUnit (bodyFloats (P, outputBlocks));
            bodyOutputs[k] = outputBlocks;
        }
        return bodyOutputs[k] == outputBlocks ? &pool : nullptr;
    }
    return privateBodies.getUnit() >= bodyFloats (P, outputBlocks) ? &privateBodies : nullptr;
}

bool ConvolverStore::reserve (int P, int outputBlocks, int spectraCount, int bodyCount)
{
    if (! perSize)
    {
        // One convolver: blocks as large as the largest partition asked for.
        const int spectrumUnit = (2 * spectrumStride (P) + 15) & ~15;
        const int bodyUnit = (bodyFloats (P, outputBlocks) + 15) & ~15;
        if (privateSpectra.getUnit() < spectrumUnit)
        {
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
        return privateSpectra.growTo (spectraCount) && privateBodies.growTo (bodyCount);
    }
    FloatBlockPool* s = spectra (P);
    FloatBlockPool* b = bodies (P, outputBlocks);
    return s != nullptr && b != nullptr && s->growTo (spectraCount) && b->growTo (bodyCount);
}

bool ConvolverStore::reserveScratch (int P, int pairs)
{
    try
    {
        if (P > scratchP)
        {
            float* b0 = zeroedFloats ((size_t) 2 * (size_t) P);
            float* b1 = zeroedFloats ((size_t) 2 * (size_t) P);
            float* re = zeroedFloats ((size_t) spectrumStride (P));
            float* im = zeroedFloats ((size_t) spectrumStride (P));
            if (b0 == nullptr || b1 == nullptr || re == nullptr || im == nullptr)
            {
                for (float* f : { b0, b1, re, im })
                    freeAlignedBuffer (f);
                return false;
            }
            for (float* f : { blocks[0], blocks[1], sumRe, sumIm })
                freeAlignedBuffer (f);
            blocks[0] = b0;
            blocks[1] = b1;
            sumRe = re;
            sumIm = im;
            scratchP = P;
        }
        if ((int) pairList.size() < pairs)
        {
            pairList.resize ((size_t) pairs);
            lookups.resize ((size_t) pairs + 1);
        }
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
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
    for (float* f : { blocks[0], blocks[1], sumRe, sumIm })
        freeAlignedBuffer (f);
    blocks[0] = blocks[1] = sumRe = sumIm = nullptr;
    scratchP = 0;
    std::vector<kxvl_cmac_pair>().swap (pairList);
    std::vector<const SplitComplexBuffer*>().swap (lookups);
}

size_t ConvolverStore::bytes() const
{
    size_t b = privateSpectra.bytes() + privateBodies.bytes();
    for (const auto& p : spectrumPools)
        b += p.bytes();
    for (const auto& p : bodyPools)
        b += p.bytes();
    b += sizeof (float) * ((size_t) 4 * (size_t) scratchP + 2 * (size_t) spectrumStride (scratchP));
    return b;
}
} // namespace kesh
