#pragma once

// The reverb's vocabulary of state-tree names: one process-wide juce::Identifier per text, shared
// by the processor, the reverb data controller and its envelopes, the engine's settings and the
// editor. It complements kesh::ids, which holds the general names the reverb uses too ("params",
// "bypass", "leveldry", "levelwet", "lookahead", "timems", "volume", "density", "points",
// "visrange", "randomseed", "timegrid", "snapgrid", ...).
//
// Every constant is named after its text (ReverbIds::predelayms is "predelayms"). They are built
// while the module loads and only read afterwards. As with kesh::ids, objects of other translation
// units that are themselves built at load time must not copy these constants in their
// initialisers; they may use the texts of `properties()` instead.

#include "lumiro/params/ParameterTable.h"

#include <juce_core/juce_core.h>

#include <cstddef>

// The vocabulary in a fixed order (the order of the table returned by properties()).
#define LUMIRO_REVERB_ID_LIST(X) \
    X(disperse) X(rendersegment) X(envelopes) X(stereowidthhi) X(stereowidthlo) \
    X(stereowidthxoverfreq) X(stereobalance) X(inputxover) X(reflectionslevel) X(reflectionsroomsize) \
    X(reflectionsconfig) X(highcut) X(highcutpoles) X(highcutslope) X(lowcut) \
    X(lowcutpoles) X(lowcutslope) X(peqaenabled) X(peqafreq) X(peqagain) \
    X(peqabandwidth) X(peqbenabled) X(peqbfreq) X(peqbgain) X(peqbbandwidth) \
    X(phasedistenabled) X(phasedist) X(chorusenabled) X(chorusfreq) X(chorusdepth) \
    X(saturationenabled) X(saturationgain) X(fxminfreq) X(fxmaxfreq) X(enveditmode) \
    X(timebase) X(predelaybase) X(leveldrylock) X(levelwetlock) X(changereverbtime) \
    X(newnoiserandomseed) X(predelayms) X(usertailreset) X(autotailreset) X(transienttailreset) \
    X(inputthreshold) X(duckingenabled) X(duckingamount) X(duckingreleasetime) X(duckingmeter)

namespace ReverbIds
{
#define LUMIRO_DECLARE_REVERB_ID(name) extern const juce::Identifier name;
LUMIRO_REVERB_ID_LIST (LUMIRO_DECLARE_REVERB_ID)
#undef LUMIRO_DECLARE_REVERB_ID

/** What a name stands for in the plug-in data. */
enum class Kind
{
    saved,        // property of "params", saved with state and presets
    runtime,      // property of "params" written while running; removed whenever state is saved or loaded
    oldSaved,     // property of old states, read only to upgrade them
    envelopeType, // type of a child of "envelopes"
    childTree,    // child tree of the plug-in data root
    guiEvent      // type of a command child of "guievents"
};

/** How a property's default is stored. */
using ValueType = lumiro::ValueType;

/** One row of the vocabulary: text, kind, and (from the property table, ParameterTable.h) how the
    tree stores it, its default in a new state and its host-parameter slot (-1: none). */
struct Property
{
    const char* text;
    Kind kind;
    ValueType type;
    double defaultValue;
    int slot;

    /** The default as the tree stores it (bool, int or double); void for names without one. */
    juce::var getDefault() const;
};

/** The whole vocabulary in the order of LUMIRO_REVERB_ID_LIST. Plain data: usable at any time. */
const Property* properties() noexcept;
std::size_t numProperties() noexcept;
/** The row of a text, or null. */
const Property* findProperty (const juce::Identifier& id) noexcept;

/** The identifiers in declaration order (after load). */
const juce::Identifier* const* allIdentifiers() noexcept;

/** True for the run-time properties of "params" that never reach a saved or loaded state. */
bool isRuntimeProperty (const juce::Identifier& id) noexcept;
} // namespace ReverbIds

namespace kesh
{
namespace ReverbIds = ::ReverbIds;
}
