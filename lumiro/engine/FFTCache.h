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

#include <atomic>
#include <memory>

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
