/*
 * Pairs each mailbox with a dirty flag raised after publishing and cleared before taking, so a
 * publish that lands during a take leaves the flag set for the next one.
 */
#include "lumiro/engine/ReverbSettings.h"

namespace kesh
{
void ReverbEngineControls::publishImpulseResponseSettings() noexcept
{
    // Runs before publish, which gives back() another record.
    if (ImpulseResponseObserver* o = observer.load (std::memory_order_acquire))
        o->willPublish (impulseResponseSettings.back());
    impulseResponseSettings.publish();
    impulseResponseDirty.store (true, std::memory_order_release);
}

void ReverbEngineControls::publishEffectSettings() noexcept
{
    effectSettings.publish();
    effectsDirty.store (true, std::memory_order_release);
}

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
    // May move nothing after markEffectsDue; front() is then the record already held.
    effectSettings.takeNewest();
    return &effectSettings.front();
}
} // namespace kesh
