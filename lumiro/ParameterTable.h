#pragma once

// The plug-in's 32 host-parameter slots in their fixed order. Hosts identify a parameter by its
// slot index alone, so an index, once given, is never reused. 22 slots are bound to one "params"
// property each (slot 2 to "timems" of the reverb controller's private tree); the other ten are
// the framework's placeholders ("reserve" followed by the slot number).
//
// The processor binds slots 0, 5, 6 and 26 to 31 from this table, the reverb data controller the
// reverb's slots 1 to 4, 9 to 11, 16, 17, 20 to 22 and 25.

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

/** Slot numbers that the processor and the reverb data controller read or bind. */
namespace slot
{
constexpr int bypass = 0, levelDry = 5, levelWet = 6, userTailReset = 25, inputThreshold = 26,
              transientReset = 27, duckingEnabled = 28, duckingAmount = 29, duckingRelease = 30,
              lookahead = 31;
constexpr int timeBase = 1, reverbTime = 2, preDelayBase = 3, preDelay = 4, reflectionsConfig = 9,
              roomSize = 10, reflectionsLevel = 11, peqAEnabled = 16, peqBEnabled = 17,
              chorusEnabled = 20, phaseDistEnabled = 21, saturationEnabled = 22;
}

/** The table, indexed by slot (built at its first use, after static initialisation). */
const std::array<HostSlotInfo, numHostSlots>& hostSlots();
} // namespace lumiro
