#pragma once

// The reverb's properties in one table: for every property of "params" that the product gives a
// value in a new state, how the tree stores it, its default, and, when a host parameter mirrors
// it, the slot with its names and range. The processor and the reverb data controller write the
// defaults and bind the slots from it, the controller and the engine keep what they are handed
// inside the ranges, the settings records start from it, and the vocabulary's table
// (ReverbIds::properties()) reads its types, defaults and slots from it.
//
// The plug-in has 32 host-parameter slots in a fixed order. Hosts identify a parameter by its
// slot index alone, so an index, once given, is never reused. 22 slots are bound to one property
// each (slot 2 to "timems" of the reverb controller's private tree); the other ten are the
// framework's placeholders ("reserve" followed by the slot number). The processor binds slots 0,
// 5, 6 and 26 to 31, the reverb data controller the reverb's slots 1 to 4, 9 to 11, 16, 17, 20 to
// 22 and 25.
//
// Plain constant data: usable at any time, also while the module loads (the range pointers are
// only addresses then).

#include "kesh/core/StandardRanges.h"
#include "lumiro/params/ReverbRanges.h"

#include <juce_core/juce_core.h>

#include <array>
#include <limits>
#include <string_view>

namespace lumiro
{
/** How a property's value is stored in the tree. */
enum class ValueType
{
    none,
    boolean,
    integer,
    real
};

/** One property: its text, how its value is stored, its default in a new state (the Init
    preset), and its host slot with names and range (slot -1: none). */
struct PropertyInfo
{
    const char* text = nullptr;
    ValueType type = ValueType::none;
    double defaultValue = 0.0;
    int slot = -1;
    const char* name = nullptr;      // the host parameter's name ...
    const char* shortName = nullptr; // ... and the name shown when a host asks for fewer characters
    /** The host parameter's range (its first, for the slots whose unit can change); the limits
        that a value read from the tree is kept within. */
    const kesh::ParameterRange* range = nullptr;
    /** What a missing or non-finite value reads as when it is kept within the range; NaN: the
        default. */
    double invalidValue = std::numeric_limits<double>::quiet_NaN();

    /** The default as the tree stores it (bool, int or double); void for a property without one. */
    juce::var getDefault() const;
    juce::Identifier getIdentifier() const { return juce::Identifier (text); }
    /** A value of the tree as the engine takes it: within the range, and the invalid value (the
        default unless the row says otherwise) when it is missing or not a finite number. */
    float keepInRange (const juce::var& value) const;
    /** A value of a settings record as the engine takes it: within the range, `invalid` when it
        is not a finite number. */
    float keepInRange (float value, float invalid) const;
    /** What a non-finite value of the row reads as (the invalid value, else the default). */
    float whenInvalid() const;
};

/** The rows. Defaults of the reverb's switches, counts and levels as a new state has them;
    envelope defaults are shapes, not values (the envelope set, ReverbEnvelopeSet.h). */
namespace property
{
namespace pr = kesh::pr;
constexpr auto B = ValueType::boolean, I = ValueType::integer, R = ValueType::real;

// clang-format off
//                                         text                   type default              slot name                short        range
// ---- host parameters (the order of the slots) ----
inline constexpr PropertyInfo bypass            { "bypass",              B, 0,                    0,  "Bypass",            "Bypass",    &pr::onOff };
inline constexpr PropertyInfo timeBase          { "timebase",            I, 0,                    1,  "Time Base",         "Tbase",     &pr::timeBase };
// The reverb controller's private tree: the time of the last "volume" point of the default envelopes.
inline constexpr PropertyInfo reverbTime        { "timems",              R, 1500,                 2,  "Reverb Time",       "RevTime",   &pr::reverbTimeMs };
inline constexpr PropertyInfo preDelayBase      { "predelaybase",        I, 0,                    3,  "PreDelay Base",     "PreDbas",   &pr::preDelayBase };
// Milliseconds whatever "predelaybase" says; a missing or non-finite value is no pre-delay.
inline constexpr PropertyInfo preDelay          { "predelayms",          R, static_cast<double> (2.92f),
                                                                                                  4,  "Pre Delay",         "predelay",  &pr::preDelayMs, 0.0 };
inline constexpr PropertyInfo levelDry          { "leveldry",            R, 0,                    5,  "Dry Level",         "Dry",       &pr::levelDb };
inline constexpr PropertyInfo levelWet          { "levelwet",            R, 0,                    6,  "Wet Level",         "Wet",       &pr::levelDb };
inline constexpr PropertyInfo reflectionsConfig { "reflectionsconfig",   I, 1,                    9,  "Refl Type",         "rfltyp",    &pr::reflectionsConfig };
inline constexpr PropertyInfo roomSize          { "reflectionsroomsize", R, 10,                   10, "Room Size",         "roomsz",    &pr::roomSize };
inline constexpr PropertyInfo reflectionsLevel  { "reflectionslevel",    R, 0,                    11, "Refl Level",        "rfllev",    &pr::reflectionsLevel };
inline constexpr PropertyInfo peqAEnabled       { "peqaenabled",         B, 0,                    16, "PeqA On",           "eqaena",    &pr::onOff };
inline constexpr PropertyInfo peqBEnabled       { "peqbenabled",         B, 0,                    17, "PeqB On",           "eqbena",    &pr::onOff };
inline constexpr PropertyInfo chorusEnabled     { "chorusenabled",       B, 0,                    20, "Chorus On",         "chorena",   &pr::onOff };
inline constexpr PropertyInfo phaseDistEnabled  { "phasedistenabled",    B, 0,                    21, "Phase Dist On",     "phdistena", &pr::onOff };
inline constexpr PropertyInfo saturationEnabled { "saturationenabled",   B, 0,                    22, "Sat On",            "satena",    &pr::onOff };
inline constexpr PropertyInfo userTailReset     { "usertailreset",       B, 0,                    25, "Reset Tail",        "tailres",   &pr::onOff };
inline constexpr PropertyInfo inputThreshold    { "inputthreshold",      R, -10,                  26, "Inp Dyn Thresh",    "InDynThr",  &pr::inputThreshold };
inline constexpr PropertyInfo transientReset    { "transienttailreset",  B, 0,                    27, "Transient Reset",   "TransRes",  &pr::onOff };
inline constexpr PropertyInfo duckingEnabled    { "duckingenabled",      B, 0,                    28, "Ducking Enabled",   "DuckEna",   &pr::onOff };
inline constexpr PropertyInfo duckingAmount     { "duckingamount",       R, 100,                  29, "Ducking Amount",    "DuckAmnt",  &pr::duckingAmount };
inline constexpr PropertyInfo duckingRelease    { "duckingreleasetime",  R, 500,                  30, "Ducking Release",   "DuckRel",   &pr::duckingRelease };
inline constexpr PropertyInfo lookahead         { "lookahead",           R, 10,                   31, "Dyn Lookahead",     "DynAHead",  &pr::lookahead };
// ---- saved settings without a host parameter ----
inline constexpr PropertyInfo levelDryLock      { "leveldrylock",        B, 0 };
inline constexpr PropertyInfo levelWetLock      { "levelwetlock",        B, 0 };
inline constexpr PropertyInfo editMode          { "enveditmode",         I, 0 };
inline constexpr PropertyInfo timeGrid          { "timegrid",            I, 3 };
inline constexpr PropertyInfo snapGrid          { "snapgrid",            B, 0 };
inline constexpr PropertyInfo disperse          { "disperse",            B, 1 };
// ---- run-time values (never saved) ----
inline constexpr PropertyInfo autoTailReset     { "autotailreset",       B, 0 };
inline constexpr PropertyInfo inputMeter        { "inputmeter",          R, 0 };
inline constexpr PropertyInfo duckingMeter      { "duckingmeter",        R, 1 };
inline constexpr PropertyInfo timeStamp         { "timestamp",           R, 0 };
inline constexpr PropertyInfo renderSegment     { "rendersegment",       I, 0 };
inline constexpr PropertyInfo bpm               { "bpm",                 R, 120 };
// ---- read only to upgrade old states (integer cut slopes 0..4) ----
inline constexpr PropertyInfo highCutSlope      { "highcutslope",        I, 0 };
inline constexpr PropertyInfo lowCutSlope       { "lowcutslope",         I, 0 };
// clang-format on

/** Every row. */
inline constexpr const PropertyInfo* all[] = {
    &bypass,          &timeBase,         &reverbTime,    &preDelayBase,   &preDelay,        &levelDry,
    &levelWet,        &reflectionsConfig, &roomSize,     &reflectionsLevel, &peqAEnabled,   &peqBEnabled,
    &chorusEnabled,   &phaseDistEnabled, &saturationEnabled, &userTailReset, &inputThreshold, &transientReset,
    &duckingEnabled,  &duckingAmount,    &duckingRelease, &lookahead,     &levelDryLock,    &levelWetLock,
    &editMode,        &timeGrid,         &snapGrid,      &disperse,       &autoTailReset,   &inputMeter,
    &duckingMeter,    &timeStamp,        &renderSegment, &bpm,            &highCutSlope,    &lowCutSlope,
};
} // namespace property

/** The row of a property text; null for a text without one. */
constexpr const PropertyInfo* findPropertyInfo (std::string_view text) noexcept
{
    for (const PropertyInfo* row : property::all)
        if (std::string_view (row->text) == text)
            return row;
    return nullptr;
}

constexpr int numHostSlots = 32;

/** Slot numbers that the processor and the reverb data controller read or bind. */
namespace slot
{
constexpr int bypass = property::bypass.slot, levelDry = property::levelDry.slot, levelWet = property::levelWet.slot,
              userTailReset = property::userTailReset.slot, inputThreshold = property::inputThreshold.slot,
              transientReset = property::transientReset.slot, duckingEnabled = property::duckingEnabled.slot,
              duckingAmount = property::duckingAmount.slot, duckingRelease = property::duckingRelease.slot,
              lookahead = property::lookahead.slot;
constexpr int timeBase = property::timeBase.slot, reverbTime = property::reverbTime.slot,
              preDelayBase = property::preDelayBase.slot, preDelay = property::preDelay.slot,
              reflectionsConfig = property::reflectionsConfig.slot, roomSize = property::roomSize.slot,
              reflectionsLevel = property::reflectionsLevel.slot, peqAEnabled = property::peqAEnabled.slot,
              peqBEnabled = property::peqBEnabled.slot, chorusEnabled = property::chorusEnabled.slot,
              phaseDistEnabled = property::phaseDistEnabled.slot, saturationEnabled = property::saturationEnabled.slot;
} // namespace slot

/** What a host slot shows: the rows above by slot. */
struct HostSlotInfo
{
    const char* name = nullptr;      // null: placeholder slot
    const char* shortName = nullptr; // shown when a host asks for fewer characters than the name
    const char* property = nullptr;
    const kesh::ParameterRange* range = nullptr;
    float defaultValue = 0.0f;       // of a new instance (the Init preset)
};

/** The slots, indexed by slot number (built at first use). */
const std::array<HostSlotInfo, numHostSlots>& hostSlots();
} // namespace lumiro
