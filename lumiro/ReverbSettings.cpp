/*
 * Hands settings snapshots to the caller: each take clears its dirty flag before fetching, so a
 * flag set meanwhile survives for the next call; null means nothing new.
 */
#include "lumiro/ReverbSettings.h"

namespace kesh
{
const ReverbImpulseResponseSnapshot* ReverbEngineControls::takeImpulseResponseSettings() noexcept
{
    if (! impulseResponseDirty.exchange (false, std::memory_order_acquire))
        return nullptr;
    impulseResponseSettings.takeNewest();
    return &impulseResponseSettings.front();
}

const ReverbEffectSnapshot* ReverbEngineControls::takeEffectSettings() noexcept
{
    if (! effectsDirty.exchange (false, std::memory_order_acquire))
        return nullptr;
    effectSettings.takeNewest();
    return &effectSettings.front();
}
} // namespace kesh
