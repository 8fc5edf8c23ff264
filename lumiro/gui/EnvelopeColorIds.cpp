/*
 * Turns one macro list of names into the colour identifiers and a table of their addresses, and
 * gives a colour scheme its built-in envelope colours. The list is expanded twice, so identifiers
 * and table cannot drift apart. The default colours sit in a separate table keyed by text, so a
 * new name needs an entry there as well.
 */
#include "lumiro/gui/EnvelopeColorIds.h"

#include "kesh/gui/ColorScheme.h"

#include <iterator>

namespace EnvelopeColorIds
{
// A const object at namespace scope would be private to this file; the extern declarations in the
// header are what make these definitions visible to other files.
#define LUMIRO_DEFINE_ENVELOPE_COLOR_ID(name) const juce::Identifier name { #name };
LUMIRO_ENVELOPE_COLOR_ID_LIST (LUMIRO_DEFINE_ENVELOPE_COLOR_ID)
#undef LUMIRO_DEFINE_ENVELOPE_COLOR_ID

namespace
{
#define LUMIRO_ENVELOPE_COLOR_ID_ADDRESS(name) &name,
const juce::Identifier* const vocabulary[] = { LUMIRO_ENVELOPE_COLOR_ID_LIST (LUMIRO_ENVELOPE_COLOR_ID_ADDRESS) };
#undef LUMIRO_ENVELOPE_COLOR_ID_ADDRESS
} // namespace

const juce::Identifier* const* all() noexcept { return vocabulary; }
int count() noexcept { return (int) std::size (vocabulary); }
} // namespace EnvelopeColorIds

namespace
{
struct OkhslDefault
{
    const char* id;
    int hue, saturation, lightness; // degrees, percent, percent
};

// In registration order.
constexpr OkhslDefault okhslDefaults[] = {
    { "envvolume", 29, 100, 50 },
    { "envdensity", 253, 100, 50 },
    { "envlowcut", 152, 100, 50 },
    { "envlowcutpoles", 152, 100, 45 },
    { "envhighcut", 152, 100, 60 },
    { "envhighcutpoles", 152, 100, 55 },
    { "peqaenablebutton", 182, 90, 65 },
    { "envpeqafreq", 182, 100, 60 },
    { "envpeqagain", 182, 100, 50 },
    { "envpeqabandwidth", 182, 100, 40 },
    { "peqbenablebutton", 122, 100, 70 },
    { "envpeqbfreq", 122, 100, 60 },
    { "envpeqbgain", 122, 100, 50 },
    { "envpeqbbandwidth", 122, 100, 40 },
    { "envfxlowfreq", 280, 100, 40 },
    { "envfxhighfreq", 280, 100, 60 },
    { "chorusenablebutton", 310, 100, 65 },
    { "envchorusfreq", 310, 100, 60 },
    { "envchorusdepth", 310, 100, 40 },
    { "envphasedist", 355, 100, 50 },
    { "phasedistenablebutton", 355, 100, 65 },
    { "envsaturation", 330, 100, 50 },
    { "saturationenablebutton", 330, 90, 65 },
    { "saturationisolines", 330, 100, 50 },
    { "inputxover", 270, 100, 50 },
    { "envstereowidthlow", 240, 100, 40 },
    { "envstereocrossover", 240, 100, 50 },
    { "envstereowidthhigh", 240, 100, 60 },
    { "envbalance", 210, 100, 50 },
};
} // namespace

// Covers the 30 names of the list, 29 from the table and "reflections" by hand, plus "widgetrail",
// which has no identifier constant. The two set by hand are opaque ARGB values.
void addEnvelopeColourDefaults (kesh::ColorScheme& scheme)
{
    for (const OkhslDefault& d : okhslDefaults)
        scheme.setDefaultColourOkhsl (d.id, d.hue, d.saturation, d.lightness);
    scheme.setDefaultColour ("widgetrail", juce::Colour (0xffb4b4b4));
    scheme.setDefaultColour ("reflections", juce::Colour (0xffe69100));
}
