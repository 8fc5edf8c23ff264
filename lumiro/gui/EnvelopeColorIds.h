#pragma once

// The product's colour vocabulary for its envelopes and the controls that belong to them: one
// process-wide juce::Identifier per colour id of the editor's colour scheme, each named after its
// text (EnvelopeColorIds::envvolume is "envvolume"). Every envelope is drawn in the envelope
// editor, and its knob label tinted, in the colour of one of these ids; the effect enable buttons
// take theirs; the envelope editor draws the saturation isolines of the tail preview and its
// early-reflection overlay with "saturationisolines" and "reflections". A colour-scheme file
// overrides any of them by the same text in its "id" attribute.
//
// Built while the module loads and only read afterwards (see kesh/core/Identifiers.h for the
// rules about other load-time objects).

#include <juce_core/juce_core.h>

namespace kesh
{
class ColorScheme;
}

// The vocabulary in declaration order.
#define LUMIRO_ENVELOPE_COLOR_ID_LIST(X) \
    X(envvolume) X(envdensity) X(envlowcut) X(envlowcutpoles) X(envhighcut) X(envhighcutpoles) \
    X(envpeqafreq) X(peqaenablebutton) X(envpeqagain) X(envpeqabandwidth) X(peqbenablebutton) \
    X(envpeqbfreq) X(envpeqbgain) X(envpeqbbandwidth) X(envfxlowfreq) X(envfxhighfreq) \
    X(chorusenablebutton) X(envchorusfreq) X(envchorusdepth) X(phasedistenablebutton) X(envphasedist) \
    X(saturationenablebutton) X(envsaturation) X(saturationisolines) X(envstereowidthlow) \
    X(envstereocrossover) X(envstereowidthhigh) X(envbalance) X(inputxover) X(reflections)

namespace EnvelopeColorIds
{
#define LUMIRO_DECLARE_ENVELOPE_COLOR_ID(name) extern const juce::Identifier name;
LUMIRO_ENVELOPE_COLOR_ID_LIST (LUMIRO_DECLARE_ENVELOPE_COLOR_ID)
#undef LUMIRO_DECLARE_ENVELOPE_COLOR_ID

/** Every constant once, in declaration order (30 entries). */
const juce::Identifier* const* all() noexcept;
int count() noexcept;
} // namespace EnvelopeColorIds

/** Gives every envelope colour id, "widgetrail" and "reflections" a built-in colour, keeping any
    colour the scheme already holds for an id. The product editor calls it once while it builds
    its scheme: after the framework's defaults, before the user's scheme file is laid over them.
    Hues group the envelopes of one section (cut filters, each equaliser, the effect band,
    chorus, phase distortion, saturation, stereo); lightness tells the members apart. */
void addEnvelopeColourDefaults (kesh::ColorScheme& scheme);
