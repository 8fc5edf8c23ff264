/*
 * Defines the process-wide Identifier constants and a constant table giving each name its kind,
 * stored type, default and slot. One macro list produces both the constants and the array of their
 * addresses; the table is written by hand and must follow the same order. The table is computed at
 * compile time and holds plain text, so it can be read before the Identifiers are constructed.
 */
#include "lumiro/params/ReverbIds.h"

#include <cstring>
#include <iterator>

namespace ReverbIds
{
#define LUMIRO_DEFINE_REVERB_ID(name) const juce::Identifier name { #name };
LUMIRO_REVERB_ID_LIST (LUMIRO_DEFINE_REVERB_ID)
#undef LUMIRO_DEFINE_REVERB_ID

namespace
{
#define LUMIRO_REVERB_ID_ADDRESS(name) &name,
const juce::Identifier* const vocabulary[] = { LUMIRO_REVERB_ID_LIST (LUMIRO_REVERB_ID_ADDRESS) };
#undef LUMIRO_REVERB_ID_ADDRESS

constexpr Kind S = Kind::saved, R = Kind::runtime, O = Kind::oldSaved, E = Kind::envelopeType,
               C = Kind::childTree, G = Kind::guiEvent;

/** A name of the kind; type, default and slot from its row of the property table (none for the
    names that are no property of "params"). */
constexpr Property row (const char* text, Kind kind)
{
    const lumiro::PropertyInfo* info = lumiro::findPropertyInfo (text);
    // Names such as "highcut" have no property row and get type none and slot -1, while
    // "reflectionslevel" picks up real, 0 and slot 11.
    if (info == nullptr)
        return { text, kind, ValueType::none, 0.0, -1 };
    return { text, kind, info->type, info->defaultValue, info->slot };
}

// In the order of LUMIRO_REVERB_ID_LIST (checked by the tests). Envelope defaults are shapes, not
// values (see the envelope set of the data controller).
constexpr Property table[] = {
    row ("disperse", S),
    row ("rendersegment", R),
    row ("envelopes", C),
    row ("stereowidthhi", E),
    row ("stereowidthlo", E),
    row ("stereowidthxoverfreq", E),
    row ("stereobalance", E),
    row ("inputxover", E),
    row ("reflectionslevel", S),
    row ("reflectionsroomsize", S),
    row ("reflectionsconfig", S),
    row ("highcut", E),
    row ("highcutpoles", E),
    row ("highcutslope", O),
    row ("lowcut", E),
    row ("lowcutpoles", E),
    row ("lowcutslope", O),
    row ("peqaenabled", S),
    row ("peqafreq", E),
    row ("peqagain", E),
    row ("peqabandwidth", E),
    row ("peqbenabled", S),
    row ("peqbfreq", E),
    row ("peqbgain", E),
    row ("peqbbandwidth", E),
    row ("phasedistenabled", S),
    row ("phasedist", E),
    row ("chorusenabled", S),
    row ("chorusfreq", E),
    row ("chorusdepth", E),
    row ("saturationenabled", S),
    row ("saturationgain", E),
    row ("fxminfreq", E),
    row ("fxmaxfreq", E),
    row ("enveditmode", S),
    row ("timebase", S),
    row ("predelaybase", S),
    row ("leveldrylock", S),
    row ("levelwetlock", S),
    row ("changereverbtime", G),
    row ("newnoiserandomseed", G),
    row ("predelayms", S), // milliseconds, whatever "predelaybase" says
    row ("usertailreset", R),
    row ("autotailreset", R),
    row ("transienttailreset", S),
    row ("inputthreshold", S),
    row ("duckingenabled", S),
    row ("duckingamount", S),
    row ("duckingreleasetime", S),
    row ("duckingmeter", R),
};

// Compares the lengths only: a name added to the list without a row stops the build, but two
// swapped rows do not.
static_assert (std::size (table) == std::size (vocabulary), "one table row per identifier");
} // namespace

juce::var Property::getDefault() const
{
    // Borrows the conversion of PropertyInfo through a temporary row; the fields left out keep
    // their initialisers, which getDefault() does not read.
    return lumiro::PropertyInfo { text, type, defaultValue }.getDefault();
}

const Property* properties() noexcept { return table; }
std::size_t numProperties() noexcept { return std::size (table); }

const Property* findProperty (const juce::Identifier& id) noexcept
{
    // Compares characters, not Identifier addresses, because the rows hold plain text. The search
    // is linear, and the returned pointer stays valid for the life of the program.
    const char* text = id.getCharPointer().getAddress();
    for (const auto& row : table)
        if (std::strcmp (row.text, text) == 0)
            return &row;
    return nullptr;
}

const juce::Identifier* const* allIdentifiers() noexcept { return vocabulary; }

bool isRuntimeProperty (const juce::Identifier& id) noexcept
{
    // A name outside the vocabulary gives false. "usertailreset" gives true although it has a host
    // slot: the kind decides, not the slot.
    const auto* row = findProperty (id);
    return row != nullptr && row->kind == Kind::runtime;
}
} // namespace ReverbIds
