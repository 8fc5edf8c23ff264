#include "kesh/core/Sanitize.h"

#include <cmath>
#include <limits>
#include <mutex>

// Scalar stand-in for the vector library's sanitise-and-clamp kernel, with its exact contract,
// until that kernel is part of the library.
namespace kesh
{
namespace
{
template <typename T>
void sanitizeScalar (T* x, size_t n, T limit) noexcept
{
    for (size_t i = 0; i < n; ++i)
    {
        const T v = x[i];
        if (! (std::fabs (v) >= std::numeric_limits<T>::min()) || ! (std::fabs (v) <= std::numeric_limits<T>::max()))
            x[i] = T (0);
        else
            x[i] = v > limit ? limit : (v < -limit ? -limit : v);
    }
}
} // namespace

void sanitizeSamples (float* samples, size_t n, float limit) noexcept { sanitizeScalar (samples, n, limit); }
void sanitizeSamples (double* samples, size_t n, double limit) noexcept { sanitizeScalar (samples, n, limit); }

void selectVectorInstructionSetOnce()
{
    static std::once_flag once;
    std::call_once (once, [] {});
}
} // namespace kesh
