#pragma once

// The plug-in's 32 host-parameter slots in their fixed order. Hosts identify a parameter by its
// slot index alone, so an index, once given, is never reused. 22 slots are bound to one "params"
// property each (slot 2 to "timems" of the reverb controller's private tree); the other ten are
// the framework's placeholders ("reserve" followed by the slot number).
//
// The processor binds slots 0, 5, 6 and 26 to 31 from this table; the reverb data controller
// binds the reverb's slots itself (the tests check that both agree with this table).

#include "kesh/core/ParameterRange.h"

#include <array>

namespace lumiro
{
struct HostSlotInfo
{
    const char* name = nullptr;      // null: placeholder slot
    const char* shortName = nullptr; // shown when a host asks for fewer characters than the name
    const char* property = nullptr;
    const kesh::ParameterRange* range = nullptr;
    float defaultValue = 0.0f;       // of a new instance (the Init preset)
};

constexpr int numHostSlots = 32;

/** Slot numbers the processor itself reads or binds. */
namespace slot
{
constexpr int bypass = 0, levelDry = 5, levelWet = 6, userTailReset = 25, inputThreshold = 26,
              transientReset = 27, duckingEnabled = 28, duckingAmount = 29, duckingRelease = 30,
              lookahead = 31;
}

/** The table, indexed by slot (built at its first use, after static initialisation). */
const std::array<HostSlotInfo, numHostSlots>& hostSlots();
} // namespace lumiro
