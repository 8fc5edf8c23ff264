#include "lumiro/engine/FFTCache.h"

#include <new>

namespace kesh
{
RealFFT* FFTCache::find (int fftSize) const
{
    const auto it = ffts.find (fftSize);
    return it != ffts.end() ? it->second.get() : nullptr;
}

RealFFT* FFTCache::get (int fftSize)
{
    if (auto it = ffts.find (fftSize); it != ffts.end())
        return it->second.get();
    if (fftSize < 16 || (fftSize & (fftSize - 1)) != 0)
        return nullptr;
    try
    {
        auto fft = std::make_unique<RealFFT> (fftSize);
        if (! fft->isValid())
            return nullptr;
        RealFFT* result = fft.get();
        ffts.emplace (fftSize, std::move (fft));
        return result;
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

bool FFTCache::createStandardSizes()
{
    bool all = true;
    for (int n = smallestStandardSize; n <= largestStandardSize; n *= 2)
        all = get (n) != nullptr && all;
    return all;
}
} // namespace kesh
