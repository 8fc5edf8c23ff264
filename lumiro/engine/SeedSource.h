#pragma once

// The nondeterministic seeds of the engine's free-running random sources (velvet-noise
// generators, the output allpass modulation): every generator draws its own. Tests that compare
// two renders sample for sample replace the source with a reproducible one (each draw still
// distinct, so every generator keeps its own sequence).

#include <cstdint>

namespace kesh
{
using SeedSource = uint32_t (*)();

/** One seed from the current source (the system's nondeterministic source by default). */
uint32_t drawNondeterministicSeed();

/** Replaces the source; null restores the system's. Set it only while no engine is being built. */
void setSeedSource (SeedSource source) noexcept;
} // namespace kesh
