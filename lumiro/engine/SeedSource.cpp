/*
 * Keeps one atomic function pointer shared by both functions: a draw calls the installed source,
 * or reads a fresh std::random_device when the pointer is null.
 */
#include "lumiro/engine/SeedSource.h"

#include <atomic>
#include <random>

namespace kesh
{
namespace
{
std::atomic<SeedSource> currentSource { nullptr };
} // namespace

uint32_t drawNondeterministicSeed()
{
    if (auto source = currentSource.load (std::memory_order_acquire))
        return source();
    std::random_device device;
    return static_cast<uint32_t> (device());
}

void setSeedSource (SeedSource source) noexcept
{
    currentSource.store (source, std::memory_order_release);
}
} // namespace kesh
