/*
 * Passes one buffer as both destination and source to kxvl's clamping routines, and guards its
 * instruction-set selection with a once flag shared process-wide.
 */
#include "kesh/core/Sanitize.h"

#include "kxvl/kxvl.h"

#include <mutex>

namespace kesh
{
void sanitizeSamples (float* samples, size_t n, float limit) noexcept
{
    kxvl_sanitize_clamp_f32 (samples, limit, samples, n);
}

void sanitizeSamples (double* samples, size_t n, double limit) noexcept
{
    kxvl_sanitize_clamp_f64 (samples, limit, samples, n);
}

void selectVectorInstructionSetOnce()
{
    static std::once_flag once;
    std::call_once (once, [] { kxvl_select_isa (nullptr); });
}
} // namespace kesh
