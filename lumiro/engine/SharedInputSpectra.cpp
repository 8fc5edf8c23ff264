#include "lumiro/engine/SharedInputSpectra.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace kesh
{
namespace
{
int64_t slotOf (int64_t block, size_t count) { return block % (int64_t) count; }

constexpr auto slotSpectrum = [] (auto& slot) -> SplitComplexBuffer& { return slot.spectrum; };

// Copies samples of one ring for absolute times from .. from + n - 1 (all valid) into out, or
// adds them scaled by g.
void copyRun (const HistoryRing& r, int64_t offset, float* out, int n, float g, bool add)
{
    int32_t idx = r.indexAt (offset);
    for (int j = 0; j < n;)
    {
        const int run = std::min (n - j, r.size - idx);
        const float* src = r.data + idx;
        if (! add && g == 1.0f)
            std::memcpy (out + j, src, sizeof (float) * (size_t) run);
        else if (! add)
            for (int i = 0; i < run; ++i)
                out[j + i] = g * src[i];
        else
            for (int i = 0; i < run; ++i)
                out[j + i] += g * src[i];
        j += run;
        idx = 0;
    }
}
} // namespace

void HistoryView::read (int c, float w, int64_t from, float* out, int n) const
{
    const HistoryRing* own = rings[c];
    const HistoryRing* other = channels == 2 && w != 0.0f ? rings[1 - c] : nullptr;
    const int64_t end = time + written;
    const int64_t size = own != nullptr && own->data != nullptr ? own->size : 0;
    const int64_t lo = std::clamp<int64_t> (std::max<int64_t> (0, end - size) - from, 0, n);
    const int64_t hi = std::clamp<int64_t> (end - from, lo, n);
    if (lo > 0)
        std::memset (out, 0, sizeof (float) * (size_t) lo);
    if (hi < n)
        std::memset (out + hi, 0, sizeof (float) * (size_t) (n - hi));
    if (hi <= lo)
        return;
    const int64_t offset = from + lo - time;
    if (other == nullptr || other->data == nullptr || other->size != own->size)
    {
        copyRun (*own, offset, out + lo, (int) (hi - lo), 1.0f, false);
        return;
    }
    const float half = w * 0.5f;
    copyRun (*own, offset, out + lo, (int) (hi - lo), 1.0f - half, false);
    copyRun (*other, offset, out + lo, (int) (hi - lo), half, true);
}

SharedInputSpectra::Growth SharedInputSpectra::makeGrowth (int P, int blocks, int partitions, int heldSlots,
                                                         int heldScratch, int heldInput)
{
    Growth g;
    if (P <= 0 || partitions <= 0)
        return g;
    // Slots enough that no segment's own blocks (its partitions and the one before them) share
    // a slot, and that blocks of segments of different delays rarely do.
    const int count = std::max (blocks, partitions + 2);
    const int scratchCount = partitions + 2;
    const int bins = P + 1;
    try
    {
        // (new storage only for the slots beyond those held: adopt gives the others theirs)
        for (int c = 0; c < 2; ++c)
        {
            if (count > heldSlots && ! makeSpectra (g.slots[c], count, count - std::max (heldSlots, 0), bins, slotSpectrum))
                return {};
            if (scratchCount > heldScratch && ! makeSpectra (g.scratch[c], scratchCount, scratchCount, bins, slotSpectrum))
                return {};
        }
        if (2 * P > heldInput)
        {
            if (! g.input.resize (2 * P))
                return {};
            g.input.clear();
        }
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
    g.partitionSize = P;
    g.maxPartitions = partitions;
    g.heldSlots = std::max (heldSlots, 0);
    return g;
}

bool SharedInputSpectra::adopt (Growth& g, FFTCache& cache) noexcept
{
    if (g.partitionSize <= 0)
        return true;
    if (g.partitionSize != partitionSize)
    {
        if (partitionSize != 0)
            return false; // one set serves one partition size
        RealFFT* f = cache.find (2 * g.partitionSize);
        if (f == nullptr)
            return false;
        fft = f;
        partitionSize = g.partitionSize;
    }
    // A larger ring made for more slots held than there are would leave slots without storage.
    for (int c = 0; c < 2; ++c)
        if (g.slots[c].size() > slots[c].size() && slots[c].size() < (size_t) g.heldSlots)
            return false;
    for (int c = 0; c < 2; ++c)
    {
        if (g.slots[c].size() > slots[c].size())
        {
            // The spectra held keep their blocks: each moves to its slot in the larger ring. The
            // places the growth left without storage (among its last heldSlots, where no spectrum
            // held moved) take the storage of the other slots held.
            const size_t count = g.slots[c].size();
            for (auto& s : slots[c])
                if (s.block >= 0)
                    std::swap (g.slots[c][(size_t) slotOf (s.block, count)], s);
            // (The slots held with storage left are at least as many as the places without, which
            // hold nothing.)
            handOverStorage (g.slots[c], count - (size_t) g.heldSlots, slots[c], slotSpectrum);
            slots[c].swap (g.slots[c]);
        }
        if (g.scratch[c].size() > scratch[c].size())
            scratch[c].swap (g.scratch[c]); // (spectra of one segment at a time: nothing to keep)
    }
    if (g.input.capacity > input.capacity)
        std::swap (input, g.input);
    if (input.data != nullptr)
    {
        input.resize (2 * partitionSize);
        std::memset (input.data + partitionSize, 0, sizeof (float) * (size_t) partitionSize);
    }
    maxPartitions = std::max (maxPartitions, g.maxPartitions);
    return true;
}

bool SharedInputSpectra::reserve (int P, int blocks, int partitions, FFTCache& cache)
{
    if (P <= 0 || partitions <= 0)
        return false;
    if (P != partitionSize && partitionSize != 0)
        release();
    const bool ringFits = sharedScratch != nullptr && sharedScratch->fits (P, std::max (partitions, maxPartitions));
    Growth g = makeGrowth (P, blocks, partitions, (int) slots[0].size(), ringFits ? INT32_MAX : (int) scratch[0].size(),
                           input.capacity);
    if (g.partitionSize == 0)
        return false;
    if (cache.find (2 * P) == nullptr && cache.get (2 * P) == nullptr)
        return false;
    return adopt (g, cache);
}

SharedInputSpectra::ScratchRing SharedInputSpectra::ScratchRing::make (int bins, int count)
{
    ScratchRing r;
    try
    {
        for (auto& list : r.slots)
        {
            list.resize ((size_t) count);
            for (auto& slot : list)
            {
                if (! slot.spectrum.resize (bins))
                    return {};
                slot.spectrum.clear();
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
    r.bins = bins;
    return r;
}

size_t SharedInputSpectra::ScratchRing::bytes() const
{
    size_t floats = 0;
    for (const auto& list : slots)
        for (const Slot& s : list)
            floats += (size_t) s.spectrum.re.capacity + (size_t) s.spectrum.im.capacity;
    return floats * sizeof (float);
}

std::vector<SharedInputSpectra::Slot>& SharedInputSpectra::scratchOf (int c)
{
    if (! sharedScratchFits())
        return scratch[c];
    ScratchRing& ring = *sharedScratch;
    if (ring.user[c] != this)
    {
        for (auto& s : ring.slots[c])
            s.block = -1;
        ring.user[c] = this;
    }
    return ring.slots[c];
}

size_t SharedInputSpectra::bytes() const
{
    size_t floats = (size_t) input.capacity;
    for (int c = 0; c < 2; ++c)
        for (const auto* list : { &slots[c], &scratch[c] })
            for (const Slot& s : *list)
                floats += (size_t) s.spectrum.re.capacity + (size_t) s.spectrum.im.capacity;
    return floats * sizeof (float);
}

void SharedInputSpectra::release()
{
    for (auto* lists : { slots, scratch })
        for (int c = 0; c < 2; ++c)
            std::vector<Slot>().swap (lists[c]);
    input = AlignedBuffer (64);
    forgetSharedScratch();
    fft = nullptr;
    partitionSize = 0;
    maxPartitions = 0;
}

void SharedInputSpectra::invalidate()
{
    for (auto* lists : { slots, scratch })
        for (int c = 0; c < 2; ++c)
            for (auto& s : lists[c])
                s.block = -1;
    forgetSharedScratch();
}

void SharedInputSpectra::forgetSharedScratch() noexcept
{
    if (sharedScratch != nullptr)
        for (auto& user : sharedScratch->user)
            if (user == this)
                user = nullptr;
}

void SharedInputSpectra::transform (Slot& slot, int c, float w, int64_t block, const HistoryView& h)
{
    const int P = partitionSize;
    h.read (c, w, block * P, input.data, P);
    slot.silent = true;
    for (int i = 0; i < P && slot.silent; ++i)
        slot.silent = input.data[i] == 0.0f;
    if (! slot.silent)
    {
        kxfft_real_forward (fft->handle(), input.data, slot.spectrum.re.data, slot.spectrum.im.data, nullptr);
        ++transforms;
    }
    // A block not complete yet (a segment reaching past the newest input) is transformed again
    // the next time it is asked for.
    slot.block = h.holds ((block + 1) * P) ? block : -1;
    slot.crossfeed = w;
}

SharedInputSpectra::Provider::Provider (SharedInputSpectra& s, const HistoryView& h, int c, float w)
    : source (s), history (h), channel (c), crossfeed (h.channels == 2 ? w : 0.0f)
{
    if (! source.crossfeedChosen)
    {
        source.crossfeedChosen = true;
        source.servedCrossfeed = crossfeed;
    }
    shared = source.servedCrossfeed == crossfeed;
}

const SplitComplexBuffer* SharedInputSpectra::Provider::spectrum (int64_t block)
{
    if (block < 0 || ! source.isReady())
        return nullptr;
    auto& list = shared ? source.slots[channel] : source.scratchOf (channel);
    Slot& slot = list[(size_t) slotOf (block, list.size())];
    if (slot.block != block || slot.crossfeed != crossfeed)
        source.transform (slot, channel, crossfeed, block, history);
    return slot.silent ? nullptr : &slot.spectrum;
}
} // namespace kesh
