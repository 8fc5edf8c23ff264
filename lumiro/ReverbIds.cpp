/*
 * Defines the reverb's identifiers and a parallel table giving each one its kind, value type and
 * default. One macro list generates both the Identifier objects and the array of their addresses,
 * while the property rows are written by hand in the same order. Lookups compare text against the
 * rows, so they do not depend on the Identifier objects having been constructed.
 */
#include "lumiro/ReverbIds.h"

#include <cstring>
#include <iterator>

namespace ReverbIds
{
// The name is stringised, so the C++ name and the identifier text cannot drift apart; renaming an
// entry also changes the text used in the data tree.
#define LUMIRO_DEFINE_REVERB_ID(name) const juce::Identifier name { #name };
LUMIRO_REVERB_ID_LIST (LUMIRO_DEFINE_REVERB_ID)
#undef LUMIRO_DEFINE_REVERB_ID

namespace
{
#define LUMIRO_REVERB_ID_ADDRESS(name) &name,
// Expands the same list again, so the addresses follow its order. Storing addresses rather than
// copies keeps one Identifier object per name.
const juce::Identifier* const vocabulary[] = { LUMIRO_REVERB_ID_LIST (LUMIRO_REVERB_ID_ADDRESS) };
#undef LUMIRO_REVERB_ID_ADDRESS

constexpr Kind S = Kind::saved, R = Kind::runtime, O = Kind::oldSaved, E = Kind::envelopeType,
               C = Kind::childTree, G = Kind::guiEvent;
constexpr ValueType none = ValueType::none, boolean = ValueType::boolean, integer = ValueType::integer,
                    real = ValueType::real;

// In the order of LUMIRO_REVERB_ID_LIST (checked by the tests). Envelope defaults are shapes, not
// values (see the envelope set of the data controller).
constexpr Property table[] = {
    { "disperse", S, boolean, 1.0, -1 },
    { "rendersegment", R, integer, 0.0, -1 },
    { "envelopes", C, none, 0.0, -1 },
    { "stereowidthhi", E, none, 0.0, -1 },
    { "stereowidthlo", E, none, 0.0, -1 },
    { "stereowidthxoverfreq", E, none, 0.0, -1 },
    { "stereobalance", E, none, 0.0, -1 },
    { "inputxover", E, none, 0.0, -1 },
    { "reflectionslevel", S, real, 0.0, 11 },
    { "reflectionsroomsize", S, real, 10.0, 10 },
    { "reflectionsconfig", S, integer, 1.0, 9 },
    { "highcut", E, none, 0.0, -1 },
    { "highcutpoles", E, none, 0.0, -1 },
    { "highcutslope", O, integer, 0.0, -1 },
    { "lowcut", E, none, 0.0, -1 },
    { "lowcutpoles", E, none, 0.0, -1 },
    { "lowcutslope", O, integer, 0.0, -1 },
    { "peqaenabled", S, boolean, 0.0, 16 },
    { "peqafreq", E, none, 0.0, -1 },
    { "peqagain", E, none, 0.0, -1 },
    { "peqabandwidth", E, none, 0.0, -1 },
    { "peqbenabled", S, boolean, 0.0, 17 },
    { "peqbfreq", E, none, 0.0, -1 },
    { "peqbgain", E, none, 0.0, -1 },
    { "peqbbandwidth", E, none, 0.0, -1 },
    { "phasedistenabled", S, boolean, 0.0, 21 },
    { "phasedist", E, none, 0.0, -1 },
    { "chorusenabled", S, boolean, 0.0, 20 },
    { "chorusfreq", E, none, 0.0, -1 },
    { "chorusdepth", E, none, 0.0, -1 },
    { "saturationenabled", S, boolean, 0.0, 22 },
    { "saturationgain", E, none, 0.0, -1 },
    { "fxminfreq", E, none, 0.0, -1 },
    { "fxmaxfreq", E, none, 0.0, -1 },
    { "enveditmode", S, integer, 0.0, -1 },
    { "timebase", S, integer, 0.0, 1 },
    { "predelaybase", S, integer, 0.0, 3 },
    { "leveldrylock", S, boolean, 0.0, -1 },
    { "levelwetlock", S, boolean, 0.0, -1 },
    { "changereverbtime", G, none, 0.0, -1 },
    { "newnoiserandomseed", G, none, 0.0, -1 },
    { "predelayms", S, real, static_cast<double> (2.92f), 4 }, // milliseconds, whatever "predelaybase" says
    { "usertailreset", R, boolean, 0.0, 25 },
    { "autotailreset", R, boolean, 0.0, -1 },
    { "transienttailreset", S, boolean, 0.0, 27 },
    { "inputthreshold", S, real, -10.0, 26 },
    { "duckingenabled", S, boolean, 0.0, 28 },
    { "duckingamount", S, real, 100.0, 29 },
    { "duckingreleasetime", S, real, 500.0, 30 },
    { "duckingmeter", R, real, 1.0, -1 },
};

// Compares the counts only: two swapped rows would still compile, and index i would then pair an
// identifier with another one's properties.
static_assert (std::size (table) == std::size (vocabulary), "one table row per identifier");
} // namespace

// The table keeps each default as a number, and the type column decides what the var holds:
// "disperse" stores 1.0 and yields true, "reflectionsconfig" stores 1.0 and yields the int 1.
juce::var Property::getDefault() const
{
    switch (type)
    {
        case ValueType::boolean: return defaultValue != 0.0;
        case ValueType::integer: return static_cast<int> (defaultValue);
        // "predelayms" went through a float, so its default is about 2.92000008 and does not
        // compare equal to the double 2.92.
        case ValueType::real: return defaultValue;
        case ValueType::none: break;
    }
    // Envelope types, child trees and GUI events have no value, so they give a void var, which
    // callers can tell apart from a real 0.
    return {};
}

// Not terminated by an end marker; read it with numProperties(), which is also the length of
// allIdentifiers().
const Property* properties() noexcept { return table; }
std::size_t numProperties() noexcept { return std::size (table); }

const Property* findProperty (const juce::Identifier& id) noexcept
{
    const char* text = id.getCharPointer().getAddress();
    for (const auto& row : table)
        if (std::strcmp (row.text, text) == 0)
            return &row;
    return nullptr;
}

const juce::Identifier* const* allIdentifiers() noexcept { return vocabulary; }

// An unknown identifier gives false, the same answer as a saved property, so false does not prove
// that the identifier belongs to the reverb.
bool isRuntimeProperty (const juce::Identifier& id) noexcept
{
    const auto* row = findProperty (id);
    return row != nullptr && row->kind == Kind::runtime;
}
} // namespace ReverbIds
