// Storage shared by the convolvers: the split-complex half spectrum and the cache of real FFTs.
//
// A segment bank owns one FFTCache and outlives every convolver that takes a RealFFT from it;
// all convolvers with the same FFT size then run one KXFFT handle, one after another, on the
// engine's thread (a handle must never run on two threads at once).
#pragma once

#include "lumiro/dsp/AlignedBuffer.h"
#include "lumiro/dsp/RealFFT.h"

#include <memory>
#include <unordered_map>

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
    // Allocates when it makes a transform: call it while preparing, never while processing.
    RealFFT* get (int fftSize);
    // The cached transform of that size, or null; never makes one (safe beside other readers).
    RealFFT* find (int fftSize) const;

    // Makes every size 64, 128, ..., 65536 that is not cached yet; false when one could not be
    // made (the others stay usable).
    bool createStandardSizes();

    int size() const { return (int) ffts.size(); }

private:
    std::unordered_map<int, std::unique_ptr<RealFFT>> ffts;
};
} // namespace kesh
