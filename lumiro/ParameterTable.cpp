/*
 * Builds the table that ties the host's numbered parameter slots to plug-in properties, with
 * names, range and default for each entry that is filled in. The index is the slot number, so
 * moving an entry gives its parameter another slot. The first call fills the table and later calls
 * return a reference to the same constant object.
 */
#include "lumiro/ParameterTable.h"

#include "kesh/core/StandardRanges.h"
#include "lumiro/ReverbRanges.h"

namespace lumiro
{
const std::array<HostSlotInfo, numHostSlots>& hostSlots()
{
    static const std::array<HostSlotInfo, numHostSlots> table = []
    {
        namespace pr = kesh::pr;
        // Value-initialised, so the indices skipped below (7, 8, 12 to 15, 18, 19, 23 and 24) hold
        // zeros and null pointers, and a reader must expect such gaps. Index 31 is written, so
        // numHostSlots must be at least 32; operator[] does not check.
        std::array<HostSlotInfo, numHostSlots> t {};
        t[0] = { "Bypass", "Bypass", "bypass", &pr::onOff, 0.0f };
        t[1] = { "Time Base", "Tbase", "timebase", &pr::timeBase, 0.0f };
        t[2] = { "Reverb Time", "RevTime", "timems", &pr::reverbTimeMs, 1500.0f };
        t[3] = { "PreDelay Base", "PreDbas", "predelaybase", &pr::preDelayBase, 0.0f };
        // The range given here is the one for milliseconds, and 2.92 is meant in that unit.
        t[4] = { "Pre Delay", "predelay", "predelayms", &pr::preDelayMs, 2.92f };
        t[5] = { "Dry Level", "Dry", "leveldry", &pr::levelDb, 0.0f };
        t[6] = { "Wet Level", "Wet", "levelwet", &pr::levelDb, 0.0f };
        t[9] = { "Refl Type", "rfltyp", "reflectionsconfig", &pr::reflectionsConfig, 1.0f };
        t[10] = { "Room Size", "roomsz", "reflectionsroomsize", &pr::roomSize, 10.0f };
        t[11] = { "Refl Level", "rfllev", "reflectionslevel", &pr::reflectionsLevel, 0.0f };
        t[16] = { "PeqA On", "eqaena", "peqaenabled", &pr::onOff, 0.0f };
        t[17] = { "PeqB On", "eqbena", "peqbenabled", &pr::onOff, 0.0f };
        t[20] = { "Chorus On", "chorena", "chorusenabled", &pr::onOff, 0.0f };
        t[21] = { "Phase Dist On", "phdistena", "phasedistenabled", &pr::onOff, 0.0f };
        t[22] = { "Sat On", "satena", "saturationenabled", &pr::onOff, 0.0f };
        t[25] = { "Reset Tail", "tailres", "usertailreset", &pr::onOff, 0.0f };
        t[26] = { "Inp Dyn Thresh", "InDynThr", "inputthreshold", &pr::inputThreshold, -10.0f };
        t[27] = { "Transient Reset", "TransRes", "transienttailreset", &pr::onOff, 0.0f };
        t[28] = { "Ducking Enabled", "DuckEna", "duckingenabled", &pr::onOff, 0.0f };
        t[29] = { "Ducking Amount", "DuckAmnt", "duckingamount", &pr::duckingAmount, 100.0f };
        t[30] = { "Ducking Release", "DuckRel", "duckingreleasetime", &pr::duckingRelease, 500.0f };
        t[31] = { "Dyn Lookahead", "DynAHead", "lookahead", &pr::lookahead, 10.0f };
        return t;
    }();
    return table;
}
} // namespace lumiro
