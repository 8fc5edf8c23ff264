/*
 * Keeps one real FFT per power-of-two size, made on first request and shared from then on. owned
 * holds the objects and slots publishes their pointers: get fills owned first and then stores the
 * pointer with release order, which find's acquire load pairs with, so a reader that sees a
 * pointer sees a finished transform.
 */
#include "lumiro/engine/FFTCache.h"

#include <new>

namespace kesh
{
int FFTCache::slotOf (int fftSize)
{
    if (fftSize < 16 || (fftSize & (fftSize - 1)) != 0)
        return -1;
    // The slot is the exponent: 64 goes to slot 6, and the largest int power, 2^30, to slot 30.
    int k = 0;
    while ((1 << k) < fftSize)
        ++k;
    return k < numSizes ? k : -1;
}

RealFFT* FFTCache::find (int fftSize) const
{
    const int k = slotOf (fftSize);
    return k >= 0 ? slots[k].load (std::memory_order_acquire) : nullptr;
}

RealFFT* FFTCache::get (int fftSize)
{
    const int k = slotOf (fftSize);
    if (k < 0)
        return nullptr;
    if (RealFFT* f = slots[k].load (std::memory_order_acquire))
        return f;
    try
    {
        auto fft = std::make_unique<RealFFT> (fftSize);
        if (! fft->isValid())
            return nullptr;
        owned[k] = std::move (fft);
        slots[k].store (owned[k].get(), std::memory_order_release);
        return owned[k].get();
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

bool FFTCache::createStandardSizes()
{
    bool all = true;
    // get stands before all, so a failed size does not stop the larger ones from being made.
    for (int n = smallestStandardSize; n <= largestStandardSize; n *= 2)
        all = get (n) != nullptr && all;
    return all;
}

int FFTCache::size() const
{
    int n = 0;
    for (const auto& s : slots)
        n += s.load (std::memory_order_relaxed) != nullptr ? 1 : 0;
    return n;
}

void FFTCache::clear()
{
    for (int k = 0; k < numSizes; ++k)
    {
        // The pointer is withdrawn before its transform is freed.
        slots[k].store (nullptr, std::memory_order_release);
        owned[k].reset();
    }
}
} // namespace kesh
