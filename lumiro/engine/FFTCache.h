// Storage shared by the convolvers: the split-complex half spectrum and the cache of real FFTs.
//
// A segment bank owns one FFTCache and outlives every convolver that takes a RealFFT from it;
// all convolvers with the same FFT size then run one KXFFT handle, one after another, on the
// engine's thread (a handle must never run on two threads at once). The transforms are made
// where storage is reserved (one thread at a time) while the engine's thread may look them up:
// one slot per size, published atomically.
#pragma once

#include "kesh/core/AlignedBuffer.h"
#include "lumiro/dsp/RealFFT.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace kesh
{
// Real and imaginary parts of bins 0..n/2 of an n-point real FFT, each 64-byte aligned.
struct SplitComplexBuffer
{
    AlignedBuffer re { 64 };
    AlignedBuffer im { 64 };

    // Both halves to bins floats (contents not kept when they grow); false when the heap refuses.
    bool resize (int bins) { return re.resize (bins) && im.resize (bins); }
    void clear()
    {
        re.clear();
        im.clear();
    }
    int size() const { return re.size; }
};

// Growing lists of spectra off the engine's thread. spectrum (item) gives an item's buffer.
// makeSpectra resizes list to n items and gives the first `fresh` of them (at most n) spectra of
// `bins` bins, zeroed here so that their first use on the engine's thread faults no page in; false
// when the heap refuses. handOverStorage then gives each item of `to` from index `first` on that
// has no storage the storage of the next item of `from` that has some (swapped, so that `from`
// keeps the empty buffers), until `from` runs out: pointer moves only.
template <typename Item, typename Spectrum>
bool makeSpectra (std::vector<Item>& list, int n, int fresh, int bins, Spectrum spectrum)
{
    list.resize ((size_t) n);
    for (int i = 0; i < std::min (n, fresh); ++i)
    {
        SplitComplexBuffer& b = spectrum (list[(size_t) i]);
        if (! b.resize (bins))
            return false;
        b.clear();
    }
    return true;
}

template <typename Item, typename Spectrum>
void handOverStorage (std::vector<Item>& to, size_t first, std::vector<Item>& from, Spectrum spectrum) noexcept
{
    size_t j = 0;
    for (size_t i = first; i < to.size(); ++i)
        if (spectrum (to[i]).re.data == nullptr)
        {
            while (j < from.size() && spectrum (from[j]).re.data == nullptr)
                ++j;
            if (j == from.size())
                return;
            std::swap (spectrum (to[i]), spectrum (from[j++]));
        }
}

class FFTCache
{
public:
    static constexpr int smallestStandardSize = 64;
    static constexpr int largestStandardSize = 65536;

    // The cached transform of that size, made on first request. Null when the size is not one
    // KXFFT plans (not a power of two, or below 16) or memory runs out; nothing is cached then.
    // Allocates when it makes a transform: call it while preparing or reserving (never on two
    // threads at once), never while processing.
    RealFFT* get (int fftSize);
    // The cached transform of that size, or null; never makes one (safe beside get).
    RealFFT* find (int fftSize) const;

    // Makes every size 64, 128, ..., 65536 that is not cached yet; false when one could not be
    // made (the others stay usable).
    bool createStandardSizes();

    int size() const;
    // Frees every transform (no convolver may hold one).
    void clear();

private:
    static constexpr int numSizes = 31;
    static int slotOf (int fftSize);
    std::unique_ptr<RealFFT> owned[numSizes];
    std::atomic<RealFFT*> slots[numSizes] {};
};
} // namespace kesh
