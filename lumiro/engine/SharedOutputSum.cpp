/*
 * Sums the spectral products of many convolvers so that one inverse transform per output block
 * serves them, and keeps sums of the members' response spectra so that their products are made
 * together too. Products reach a block's accumulator through add, or from the cells, partly early
 * in workAhead and the rest in finish. output calls finish when it first touches a block, then
 * overlap-adds two successive results. nextOutput separates open blocks from closed ones;
 * aheadBlock and doneFrom record which delays the open block already contains, so membership
 * changes touch that accumulator as well as the cells. Storage must be adopted first, and joining
 * needs output to have begun.
 */
#include "lumiro/engine/SharedOutputSum.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kesh
{
namespace
{
// Rounds towards minus infinity, so that times before 0 also land in the right block: with b = 4,
// a = -1 gives -1 and a = -5 gives -2, where plain division would give 0 and -1. b must be
// positive.
int64_t floorDiv (int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

constexpr auto cellSpectrum = [] (SplitComplexBuffer& c) -> SplitComplexBuffer& { return c; };

// cell = h (first) or cell + h, over bins bins.
void accumulate (SplitComplexBuffer& cell, const SpectrumRef& h, bool first, size_t bins)
{
    // The first spectrum overwrites the cell, so whatever an earlier delay left there needs no
    // clearing.
    if (first)
    {
        std::memcpy (cell.re.data, h.re, sizeof (float) * bins);
        std::memcpy (cell.im.data, h.im, sizeof (float) * bins);
        return;
    }
    kxvl_weighted_sum_f32 (cell.re.data, h.re, 1.0f, 1.0f, cell.re.data, bins);
    kxvl_weighted_sum_f32 (cell.im.data, h.im, 1.0f, 1.0f, cell.im.data, bins);
}
} // namespace

// Touches no sum: it works only from the held counts passed in, and adopt later checks the cell
// count against the sum itself. A failure anywhere gives back an empty growth with partitionSize
// 0; that field is set last, once all the storage exists.
SharedOutputSum::Growth SharedOutputSum::makeGrowth (int P, int pendingCount, int cellCount, int memberCount,
                                                   int window, int heldPending, int heldCells, int heldMembers)
{
    Growth g;
    if (P <= 0 || pendingCount <= 0)
        return g;
    try
    {
        // Results have a fixed size of 2P, so they are made only with the first accumulators and
        // stay when more of those are added.
        if (heldPending == 0)
        {
            for (auto& r : g.results)
                if (! r.resize (2 * P))
                    return {};
                else
                    r.clear();
        }
        if (pendingCount > heldPending
            && ! makeSpectra (g.pending, pendingCount, pendingCount, P + 1, [] (Pending& p) -> SplitComplexBuffer& { return p.spectrum; }))
            return {};
        if (cellCount > heldCells)
        {
            // (new storage only for the cells beyond those held: adopt gives the others theirs)
            if (! makeSpectra (g.cells, cellCount, cellCount - std::max (heldCells, 0), P + 1, cellSpectrum))
                return {};
            // Zero use counts mark every new place as free; adopt fills in the ones that cells in
            // use move to.
            g.cellUse.assign ((size_t) cellCount, 0);
            g.cellDelay.assign ((size_t) cellCount, 0);
            g.cellPairs.resize ((size_t) cellCount);
        }
        if (memberCount > heldMembers)
            g.members.resize ((size_t) memberCount);
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
    g.partitionSize = P;
    g.window = window;
    g.heldCells = std::max (heldCells, 0);
    return g;
}

// Each refusal comes before the first swap, so a false return leaves the sum as it was. An empty
// growth counts as success, which means a caller that must notice failed allocation has to test
// partitionSize itself, as reserve and reserveMerged do.
bool SharedOutputSum::adopt (Growth& g, FFTCache* cache) noexcept
{
    if (g.partitionSize <= 0)
        return true;
    // More cells made for more cells held than there are would leave cells without storage.
    if (g.cells.size() > cells.size() && cells.size() < (size_t) g.heldCells)
        return false;
    if (g.partitionSize != partitionSize)
    {
        if (partitionSize != 0 || g.results[0].data == nullptr || g.pending.empty())
            return false; // one sum serves one partition size
        // Only a lookup: the transform of 2P points has to be in the cache before this call.
        RealFFT* f = cache != nullptr ? cache->find (2 * g.partitionSize) : nullptr;
        if (f == nullptr)
            return false;
        for (int k = 0; k < 2; ++k)
            std::swap (results[k], g.results[k]);
        pending.swap (g.pending);
        fft = f;
        partitionSize = g.partitionSize;
        reset();
    }
    else if (g.pending.size() > pending.size())
    {
        // The blocks pending keep their accumulators.
        for (size_t i = 0; i < pending.size(); ++i)
        {
            // Swapping the storage rather than copying the bins keeps this free of allocation.
            // Block and used travel with it, so a later add continues the same sum instead of
            // starting over.
            std::swap (g.pending[i].spectrum, pending[i].spectrum);
            g.pending[i].block = pending[i].block;
            g.pending[i].used = pending[i].used;
        }
        pending.swap (g.pending);
    }
    if (g.members.size() > members.size())
    {
        std::copy (members.begin(), members.end(), g.members.begin());
        members.swap (g.members);
        noteMemberSpan();
    }
    if (g.cells.size() > cells.size())
    {
        // Each cell in use moves to the place of its delay among the new count (the delays in use
        // span fewer cells than there were, so no two meet).
        const size_t count = g.cells.size();
        for (size_t j = 0; j < cells.size(); ++j)
            if (cellUse[j] > 0)
            {
                // The place depends on the cell count, so growing it moves cells: going from 4 to
                // 8, delay 6 moves from place 2 to place 6. Without the move cellOf would look in
                // the wrong cell.
                const size_t k = (size_t) (cellDelay[j] % (int64_t) count);
                std::swap (g.cells[k], cells[j]);
                g.cellUse[k] = cellUse[j];
                g.cellDelay[k] = cellDelay[j];
            }
        // The places the growth left without storage (among its last heldCells, where no cell in
        // use moved) take the storage of the other cells held (at least as many; a cell taken into
        // use is written, not added to).
        handOverStorage (g.cells, count - (size_t) g.heldCells, cells, cellSpectrum);
        cells.swap (g.cells);
        cellUse.swap (g.cellUse);
        cellDelay.swap (g.cellDelay);
        cellPairs.swap (g.cellPairs);
    }
    // reserve makes its growth with window 0, so taking the larger value keeps the limit that
    // reserveMerged set.
    window = std::max (window, g.window);
    return true;
}

// An existing sum of another partition size is dropped first, since adopt accepts a new size only
// when none is set. The transform is asked for here because adopt can only find it.
bool SharedOutputSum::reserve (int P, int count, FFTCache& cache)
{
    if (P <= 0 || count <= 0)
        return false;
    if (P != partitionSize && partitionSize != 0)
        release();
    if (cache.find (2 * P) == nullptr && cache.get (2 * P) == nullptr)
        return false;
    Growth g = makeGrowth (P, count, 0, 0, 0, (int) pending.size(), (int) cells.size(), (int) members.size());
    return g.partitionSize != 0 && adopt (g, &cache);
}

// Accumulators keep their old bins: slotFor sets used to false when it claims a slot, and the next
// add then overwrites them. With nextOutput back at noBlock, add takes any block for which a slot
// is free, but canJoin refuses until output has finished a block.
void SharedOutputSum::reset()
{
    for (auto& p : pending)
        p.block = noBlock;
    resultBlocks[0] = resultBlocks[1] = noBlock;
    nextOutput = noBlock;
    ++epoch;
    for (auto& m : members)
        m = Member {};
    std::fill (cellUse.begin(), cellUse.end(), 0);
    memberCount = 0;
    noteMemberSpan();
    aheadBlock = noBlock;
}

size_t SharedOutputSum::accumulatorBytes() const
{
    size_t floats = (size_t) results[0].capacity + (size_t) results[1].capacity;
    for (const Pending& p : pending)
        floats += (size_t) p.spectrum.re.capacity + (size_t) p.spectrum.im.capacity;
    return floats * sizeof (float);
}

size_t SharedOutputSum::mergedBytes() const
{
    size_t floats = 0;
    for (const SplitComplexBuffer& c : cells)
        floats += (size_t) c.re.capacity + (size_t) c.im.capacity;
    return floats * sizeof (float) + cellUse.capacity() * sizeof (int) + cellDelay.capacity() * sizeof (int64_t)
           + cellPairs.capacity() * sizeof (kxvl_cmac_pair) + members.capacity() * sizeof (Member);
}

// Vectors are swapped with empty temporaries because clearing them would keep their capacity. The
// reset comes first so that the epoch changes and convolvers can tell their contributions are
// gone.
void SharedOutputSum::release()
{
    reset();
    std::vector<Pending>().swap (pending);
    for (auto& r : results)
        r = AlignedBuffer (64);
    std::vector<SplitComplexBuffer>().swap (cells);
    std::vector<int>().swap (cellUse);
    std::vector<int64_t>().swap (cellDelay);
    std::vector<kxvl_cmac_pair>().swap (cellPairs);
    std::vector<Member>().swap (members);
    memberCount = 0;
    noteMemberSpan();
    window = 0;
    fft = nullptr;
    partitionSize = 0;
}

// Needs reserve to have succeeded before, as the cells take their bin count from partitionSize.
// Passing the present accumulator count as both wanted and held makes no new accumulators, and
// adopt needs no cache because the size is unchanged.
bool SharedOutputSum::reserveMerged (int count, int capacity, int blocksHeld)
{
    if (partitionSize <= 0 || count <= 0 || capacity <= 0)
        return false;
    Growth g = makeGrowth (partitionSize, (int) pending.size(), count, capacity, blocksHeld, (int) pending.size(),
                           (int) cells.size(), (int) members.size());
    if (g.partitionSize == 0)
        return false;
    return adopt (g, nullptr);
}

// A member that has taken back all its partitions (first == count) is skipped. With nobody left
// the low end stays above the high end, which workAhead reads as nothing to do.
void SharedOutputSum::noteMemberSpan()
{
    memberLow = INT64_MAX;
    memberHigh = INT64_MIN;
    for (const Member& m : members)
        if (m.partitions != nullptr && m.first < m.count)
        {
            memberLow = std::min (memberLow, m.shift + m.first);
            memberHigh = std::max (memberHigh, m.shift + m.count - 1);
        }
}

size_t SharedOutputSum::cellOf (int64_t delay) const { return (size_t) (delay % (int64_t) cells.size()); }

// The range asked for must fit together with what the other members already cover. With 8 cells,
// delays 3 and 11 would share a cell, so a span of 9 is refused.
bool SharedOutputSum::fitsCells (int64_t lowDelay, int64_t highDelay, int skip) const
{
    // The members' delays together span at most the window (and the cells).
    int64_t low = lowDelay, high = highDelay;
    for (size_t i = 0; i < members.size(); ++i)
        if (const Member& m = members[i]; m.partitions != nullptr && m.first < m.count)
        {
            if ((int) i != skip)
                low = std::min (low, m.shift + m.first);
            // The asking member's upper end still counts, because extend passes only the new part:
            // a member at shift 10 with 8 partitions going from first 6 to 4 asks for 14 to 15 but
            // reaches 17.
            high = std::max (high, m.shift + m.count - 1);
        }
    if (high - low + 1 > std::min<int64_t> (window, (int64_t) cells.size()))
        return false;
    // Cells are shared by delays cells.size() apart: a cell held for another delay refuses.
    for (int64_t d = lowDelay; d <= highDelay; ++d)
        if (cellUse[cellOf (d)] > 0 && cellDelay[cellOf (d)] != d)
            return false;
    return true;
}

// The whole partition count must fit the cells even when first is above 0; this also keeps
// workedPairs within cellPairs, which has one entry per cell. The first member may bring any
// crossfeed, and later ones must match it exactly because they share the input spectra.
bool SharedOutputSum::canJoin (int64_t block, int64_t shift, int partitions, float crossfeed, int first) const
{
    if (! isReady() || nextOutput == noBlock || block != nextOutput || shift < 0 || partitions <= 0
        || first < 0 || first >= partitions || partitions > (int) cells.size() || memberCount >= (int) members.size()
        || (memberCount > 0 && crossfeed != mergedCrossfeed))
        return false;
    return fitsCells (shift + first, shift + partitions - 1, -1);
}

void SharedOutputSum::addSpectra (const Member& m)
{
    const size_t bins = (size_t) partitionSize + 1;
    for (int k = m.first; k < m.count; ++k)
    {
        // The count is raised after the test, so the first member on a delay writes the cell and
        // later ones add to it.
        const size_t j = cellOf (m.shift + k);
        accumulate (cells[j], (*m.partitions)[(size_t) k], cellUse[j]++ == 0, bins);
        cellDelay[j] = m.shift + k;
    }
}

// Pairs the input with the member's own spectra, not with the cell sums, so that its share alone
// can be put in or taken out. Only delays from doneFrom up count: with shift 4 and doneFrom 9 the
// loop starts at partition 5. The pairs sit in cellPairs and last until its next use.
size_t SharedOutputSum::workedPairs (const Member& m, SpectrumProvider& merged, int from, int to)
{
    size_t count = 0;
    if (aheadBlock == noBlock)
        return 0;
    from = from < 0 ? m.first : from;
    to = to < 0 ? m.count : to;
    for (int k = (int) std::max<int64_t> (from, doneFrom - m.shift); k < to; ++k)
        if (const SplitComplexBuffer* x = merged.spectrum (aheadBlock - (m.shift + k)))
        {
            const SpectrumRef& h = (*m.partitions)[(size_t) k];
            cellPairs[count++] = { x->re.data, x->im.data, h.re, h.im };
        }
    return count;
}

int SharedOutputSum::join (const std::vector<SpectrumRef>* partitions, int64_t shift, int count, float crossfeed,
                           SpectrumProvider& merged, int first)
{
    if (partitions == nullptr || (int) partitions->size() < count || ! canJoin (nextOutput, shift, count, crossfeed, first))
        return -1;
    for (size_t i = 0; i < members.size(); ++i)
    {
        Member& m = members[i];
        if (m.partitions != nullptr)
            continue;
        m = { partitions, shift, count, first };
        if (memberCount++ == 0)
            mergedCrossfeed = crossfeed;
        noteMemberSpan();
        addSpectra (m);
        // finish will add only delays below doneFrom, so the rest must go in now or this block
        // would lack them. If doneFrom is 9 and the new member covers 8 to 14, delays 9 to 14 are
        // added here, even those above the earlier highest delay, and 8 is left to finish.
        if (const size_t n = workedPairs (m, merged))
            add (aheadBlock, cellPairs.data(), n);
        return (int) i;
    }
    return -1;
}

// Works on partitions first up to the old m.first only, since the later ones are in the cells
// already and would be counted twice. m.first moves once the cells and the accumulator agree.
bool SharedOutputSum::extend (int member, int64_t block, int first, SpectrumProvider& merged)
{
    if (member < 0 || member >= (int) members.size() || members[(size_t) member].partitions == nullptr
        || nextOutput == noBlock || block != nextOutput)
        return false;
    Member& m = members[(size_t) member];
    if (first < 0 || first >= m.first || ! fitsCells (m.shift + first, m.shift + m.first - 1, member))
        return false;
    const size_t bins = (size_t) partitionSize + 1;
    for (int k = first; k < m.first; ++k)
    {
        const size_t j = cellOf (m.shift + k);
        accumulate (cells[j], (*m.partitions)[(size_t) k], cellUse[j]++ == 0, bins);
        cellDelay[j] = m.shift + k;
    }
    // (the cells of the block worked ahead take their products too)
    if (const size_t n = workedPairs (m, merged, first, m.first))
        add (aheadBlock, cellPairs.data(), n);
    m.first = first;
    noteMemberSpan();
    return true;
}

// Undoes what workAhead, join or extend put in for these partitions, so the member's spectra must
// still be the ones used then. Nothing is done when none of them were worked ahead.
void SharedOutputSum::takeOutWorked (const Member& m, SpectrumProvider& merged, int from, int to, SpectrumRef scratch)
{
    const size_t n = workedPairs (m, merged, from, to);
    Pending* p = n > 0 ? slotFor (aheadBlock) : nullptr;
    if (p == nullptr || ! p->used)
        return;
    const size_t bins = (size_t) partitionSize + 1;
    float* re = p->spectrum.re.data;
    float* im = p->spectrum.im.data;
    if (scratch.re != nullptr && scratch.im != nullptr)
    {
        // A null accumulator makes the kernel write the product alone into scratch, which is then
        // subtracted in one pass.
        kxvl_cmac_split (cellPairs.data(), n, nullptr, scratch.re, scratch.im, bins);
        kxvl_weighted_sum_f32 (re, scratch.re, 1.0f, -1.0f, re, bins);
        kxvl_weighted_sum_f32 (im, scratch.im, 1.0f, -1.0f, im, bins);
    }
    else
    {
        // a - b as -(-a + b), in place
        kxvl_weighted_sum_f32 (re, re, -1.0f, 0.0f, re, bins);
        kxvl_weighted_sum_f32 (im, im, -1.0f, 0.0f, im, bins);
        const kxvl_cmac_acc into { re, im };
        kxvl_cmac_split (cellPairs.data(), n, &into, re, im, bins);
        kxvl_weighted_sum_f32 (re, re, -1.0f, 0.0f, re, bins);
        kxvl_weighted_sum_f32 (im, im, -1.0f, 0.0f, im, bins);
    }
}

// Sums the remaining members afresh instead of subtracting the departed spectra, which would leave
// rounding residue in the cells. Callers update the member list first, or the departing partitions
// would be summed in again. cellDelay needs no change, as these cells already stand for the same
// delays.
void SharedOutputSum::rebuildCells (int64_t lowDelay, int64_t highDelay)
{
    const size_t bins = (size_t) partitionSize + 1;
    for (int64_t d = lowDelay; d <= highDelay; ++d)
    {
        const size_t j = cellOf (d);
        int used = 0;
        for (const Member& m : members)
            if (m.partitions != nullptr && d >= m.shift + m.first && d < m.shift + m.count)
                accumulate (cells[j], (*m.partitions)[(size_t) (d - m.shift)], used++ == 0, bins);
        cellUse[j] = used;
    }
}

// first may equal the count: the member then has nothing in the cells but keeps its place and can
// extend again.
bool SharedOutputSum::shrink (int member, int first, SpectrumProvider& merged, SpectrumRef scratch)
{
    if (member < 0 || member >= (int) members.size() || members[(size_t) member].partitions == nullptr)
        return false;
    Member& m = members[(size_t) member];
    if (first <= m.first || first > m.count)
        return false;
    takeOutWorked (m, merged, m.first, first, scratch);
    const int from = m.first;
    m.first = first;
    noteMemberSpan();
    rebuildCells (m.shift + from, m.shift + first - 1);
    return true;
}

void SharedOutputSum::leave (int member, SpectrumProvider* merged, SpectrumRef scratch)
{
    if (member < 0 || member >= (int) members.size() || members[(size_t) member].partitions == nullptr)
        return;
    // A copy, because the entry is cleared before the cells are rebuilt while its range is still
    // needed.
    const Member gone = members[(size_t) member];
    if (merged != nullptr)
        takeOutWorked (gone, *merged, gone.first, gone.count, scratch);
    members[(size_t) member] = Member {};
    --memberCount;
    noteMemberSpan();
    // The cells it covered, from the other members.
    rebuildCells (gone.shift + gone.first, gone.shift + gone.count - 1);
}

// Finds the accumulator of a block or claims one for it. The scan goes through all slots before
// claiming, since the block may sit behind a free one and must not get two. Slots of blocks
// already passed count as free, which also recovers those that output jumped over.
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

// Asking claims the slot: a block accepted here keeps it until it is output, even if nothing is
// added.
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
    // An unused accumulator is passed as null, so leftovers of the block that held the slot before
    // do not enter the sum.
    kxvl_cmac_split (pairs, count, p->used ? &into : nullptr, s.re.data, s.im.data, (size_t) partitionSize + 1);
    p->used = true;
    return true;
}

// Closes a block: completes its merged product, inverts it if anything was added, and moves
// nextOutput past it so that late products are refused.
void SharedOutputSum::finish (int64_t block, SpectrumProvider* merged)
{
    if (memberCount > 0 && merged != nullptr)
    {
        // (the cells worked ahead are in already)
        const int64_t upTo = aheadBlock == block ? doneFrom : INT64_MAX;
        size_t count = 0;
        for (size_t j = 0; j < cells.size(); ++j)
            if (cellUse[j] > 0 && cellDelay[j] < upTo)
                if (const SplitComplexBuffer* x = merged->spectrum (block - cellDelay[j]))
                    cellPairs[count++] = { x->re.data, x->im.data, cells[j].re.data, cells[j].im.data };
        if (count > 0 && add (block, cellPairs.data(), count))
            ++mergedBlocks;
    }
    // Two results suffice because output needs just this block and the one before, which differ in
    // their lowest bit. The tag is cleared first, so a silent block reads as silence instead of as
    // the result from two blocks ago.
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
    if (aheadBlock <= block)
        aheadBlock = noBlock;
}

// Optional for correctness: whatever is not done here finish adds.
void SharedOutputSum::workAhead (int64_t time, int64_t historyEnd, SpectrumProvider& merged)
{
    if (memberCount == 0 || ! isReady() || nextOutput == noBlock)
        return;
    const int64_t P = partitionSize;
    // With P = 256, time 512 gives block 2, which is just about to begin, and time 513 gives block
    // 3.
    const int64_t block = floorDiv (time - 1, P) + 1; // the next block whose output has not begun
    if (block != nextOutput)
        return;
    const int64_t low = memberLow, high = memberHigh;
    if (low > high)
        return;
    if (aheadBlock != block)
    {
        aheadBlock = block;
        doneFrom = high + 1;
    }
    // Delays done by now in proportion to the partition gone by, and only those whose input
    // block is complete: X(block - d) needs the history up to (block - d + 1) P.
    const int64_t gone = time - (block - 1) * P;
    // The share is rounded up and counted down from the highest delay: for delays 2 to 9 with P =
    // 256 and gone = 128, four are due and from becomes 6. The next line raises that if the input
    // is not there yet: for block 20 and a history written up to 19 * 256, the lowest usable delay
    // is 2.
    int64_t from = high + 1 - ((high - low + 1) * gone + P - 1) / P;
    from = std::max ({ from, low, block + 1 - floorDiv (historyEnd, P) });
    // (in passes of at least four cells, as the kernel takes them: fewer would read and write
    // the accumulator more often than the spectra; what is left is done with the inverse)
    if (doneFrom - from < 4)
        return;
    size_t count = 0;
    for (int64_t d = doneFrom - 1; d >= from; --d)
    {
        const size_t j = cellOf (d);
        if (cellUse[j] > 0 && cellDelay[j] == d)
            if (const SplitComplexBuffer* x = merged.spectrum (block - d))
                cellPairs[count++] = { x->re.data, x->im.data, cells[j].re.data, cells[j].im.data };
    }
    if (count > 0)
        add (block, cellPairs.data(), count);
    // Moves down even when nothing was added, because unused cells and silent input contribute
    // nothing and need no second look.
    doneFrom = from;
}

const float* SharedOutputSum::resultOf (int64_t block) const
{
    return resultBlocks[block & 1] == block ? results[block & 1].data : nullptr;
}

// Splits the range at block boundaries: with P = 256, time 500 and n = 100 give 12 samples of
// block 1 from offset 244, then 88 of block 2 from offset 0. Blocks should be asked for in rising
// order, since a finished block leaves only its result, and that is overwritten two blocks later.
void SharedOutputSum::output (int64_t time, float* addTo, int n, SpectrumProvider* merged)
{
    if (! isReady())
        return;
    const int64_t P = partitionSize;
    // The inverse is unscaled, so the factor is applied while adding.
    const float g = fft->scale;
    for (int done = 0; done < n;)
    {
        const int64_t u = time + done;
        const int64_t block = floorDiv (u, P);
        if (nextOutput == noBlock || block >= nextOutput)
            finish (block, merged);
        const int at = (int) (u - block * P);
        const int run = (int) std::min<int64_t> (P - at, n - done);
        if (const float* head = resultOf (block))
            kxvl_weighted_sum_f32 (addTo + done, head + at, 1.0f, g, addTo + done, (size_t) run);
        // The second half of the previous result overlaps this block, hence the offset of P. After
        // a jump in time the tag no longer matches and no old tail is added.
        if (const float* tail = resultOf (block - 1))
            kxvl_weighted_sum_f32 (addTo + done, tail + P + at, 1.0f, g, addTo + done, (size_t) run);
        done += run;
    }
}
} // namespace kesh
