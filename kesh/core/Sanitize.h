#pragma once

// The sanitising pass of the block road: every sample that is not a normal finite number
// (NaN, infinities, denormals, signed zeros) becomes +0, the rest is clamped to +-limit.

#include <cstddef>

namespace kesh
{
/** Sanitises n samples in place. */
void sanitizeSamples (float* samples, size_t n, float limit) noexcept;
void sanitizeSamples (double* samples, size_t n, double limit) noexcept;

/** The process-wide instruction-set choice of the vector library, made automatically (the
    environment can override it) by the first caller; later calls do nothing. Thread-safe. */
void selectVectorInstructionSetOnce();
} // namespace kesh
