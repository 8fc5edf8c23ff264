#include "lumiro/engine/SharedOutputSum.h"

#include <algorithm>
#include <new>

namespace kesh
{
namespace
{
int64_t floorDiv (int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
} // namespace

bool SharedOutputSum::reserve (int P, int count, FFTCache& cache)
{
    if (P <= 0 || count <= 0)
        return false;
    bool grown = false;
    try
    {
        if (P != partitionSize)
        {
            RealFFT* f = cache.get (2 * P);
            if (f == nullptr)
                return false;
            pending.clear();
            fft = nullptr;
            for (auto& r : results)
                if (! r.resize (2 * P))
                    return false;
            fft = f;
            partitionSize = P;
            grown = true;
        }
        if (pending.size() < (size_t) count)
        {
            std::vector<Pending> next ((size_t) count);
            for (auto& p : next)
                if (! p.spectrum.resize (P + 1))
                    return false;
            pending.swap (next);
            grown = true;
        }
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    if (grown)
        reset();
    return true;
}

void SharedOutputSum::reset()
{
    for (auto& p : pending)
        p.block = noBlock;
    resultBlocks[0] = resultBlocks[1] = noBlock;
    nextOutput = noBlock;
    ++epoch;
}

SharedOutputSum::Pending* SharedOutputSum::slotFor (int64_t block)
{
    if (! isReady() || (nextOutput != noBlock && block < nextOutput))
        return nullptr;
    Pending* free = nullptr;
    for (auto& p : pending)
    {
        if (p.block == block)
            return &p;
        if (free == nullptr && (p.block == noBlock || (nextOutput != noBlock && p.block < nextOutput)))
            free = &p;
    }
    if (free != nullptr)
    {
        free->block = block;
        free->used = false;
    }
    return free;
}

bool SharedOutputSum::accepts (int64_t block)
{
    return slotFor (block) != nullptr;
}

bool SharedOutputSum::add (int64_t block, const kxvl_cmac_pair* pairs, size_t count)
{
    Pending* p = slotFor (block);
    if (p == nullptr)
        return false;
    if (count == 0)
        return true;
    SplitComplexBuffer& s = p->spectrum;
    const kxvl_cmac_acc into { s.re.data, s.im.data };
    kxvl_cmac_split (pairs, count, p->used ? &into : nullptr, s.re.data, s.im.data, (size_t) partitionSize + 1);
    p->used = true;
    return true;
}

void SharedOutputSum::finish (int64_t block)
{
    int64_t& tag = resultBlocks[block & 1];
    tag = noBlock;
    for (auto& p : pending)
    {
        if (p.block != block)
            continue;
        p.block = noBlock;
        if (! p.used)
            break; // nothing added: silence
        kxfft_real_inverse (fft->handle(), p.spectrum.re.data, p.spectrum.im.data, results[block & 1].data, nullptr);
        ++inverses;
        tag = block;
        break;
    }
    nextOutput = block + 1;
}

const float* SharedOutputSum::resultOf (int64_t block) const
{
    return resultBlocks[block & 1] == block ? results[block & 1].data : nullptr;
}

void SharedOutputSum::output (int64_t time, float* addTo, int n)
{
    if (! isReady())
        return;
    const int64_t P = partitionSize;
    const float g = fft->scale;
    for (int done = 0; done < n;)
    {
        const int64_t u = time + done;
        const int64_t block = floorDiv (u, P);
        if (nextOutput == noBlock || block >= nextOutput)
            finish (block);
        const int at = (int) (u - block * P);
        const int run = (int) std::min<int64_t> (P - at, n - done);
        if (const float* head = resultOf (block))
            kxvl_weighted_sum_f32 (addTo + done, head + at, 1.0f, g, addTo + done, (size_t) run);
        if (const float* tail = resultOf (block - 1))
            kxvl_weighted_sum_f32 (addTo + done, tail + P + at, 1.0f, g, addTo + done, (size_t) run);
        done += run;
    }
}
} // namespace kesh
