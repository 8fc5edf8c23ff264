// The envelopes each tab of the product editor edits: their names, short names, colours, value
// ranges and tooltips, in the order the tab attaches them to the display.
#include "lumiro/gui/EnvelopeColorIds.h"
#include "lumiro/gui/LumiroGUI.h"
#include "lumiro/params/ReverbRanges.h"

namespace pr = kesh::pr;

// Builds the table that says which envelopes each tab edits and how they are named, coloured,
// scaled and explained. A small helper appends one record at a time to its tab's list, and the
// finished array is returned by value. The order of the calls matters, because showTab attaches
// record i of a tab to display layer i: on the effects tab "fxminfreq" takes layer 0 and
// "chorusfreq" layer 2. Each envelope id has to match the type of a child in the envelopes tree,
// and the text the tab pages use to find its knob. The dynamics tab gets no records.
std::array<std::vector<LumiroGUI::EnvData>, LumiroGUI::numTabs> LumiroGUI::makeEnvelopeRecords()
{
    std::array<std::vector<EnvData>, numTabs> tabEnvelopes;
    const auto add = [&tabEnvelopes] (int tab, const char* id, const juce::Identifier& colour, const kesh::ParameterRange& range,
                             const char* name, const char* shortName, const char* tooltip) {
        // The record keeps the address of the range, so a range passed in has to outlive the
        // editor; a temporary would leave a dangling pointer. The label starts as null, which
        // updateLabelHighlight checks for before it tints anything.
        tabEnvelopes[(size_t) tab].push_back ({ juce::Identifier (id), colour, &range, name, shortName, tooltip, nullptr });
    };
    namespace c = EnvelopeColorIds;
    // The last point of this envelope doubles as the reverb time: the editor reads its position to
    // fill the reverb time knobs.
    add (mainTab, "volume", c::envvolume, pr::reflectionsLevel, "body level", "level",
         "Reverb body level. This envelope has special min-value (off) handling. The first and last point of the envelope "
         "are always forced to off and control points at the off value do not get offset by this knob.");
    add (mainTab, "density", c::envdensity, pr::density, "density", "density",
         "The reverb density in impulses (=delays) per second.");

    // The same frequency range serves six envelopes, the two cuts, both equalisers and the two
    // effect band edges, so a change to it rescales all of them.
    add (freqsTab, "lowcut", c::envlowcut, pr::filterFrequency, "low cut freq", "low", "Low cut filter frequency.");
    add (freqsTab, "lowcutpoles", c::envlowcutpoles, pr::cutFilterPoles, "low cut poles", "poles",
         "Low cut filter slope. 1P (pole) = 6dB/oct. More poles = more resonance.");
    add (freqsTab, "highcut", c::envhighcut, pr::filterFrequency, "high cut freq", "high", "High cut filter frequency.");
    add (freqsTab, "highcutpoles", c::envhighcutpoles, pr::cutFilterPoles, "high cut poles", "poles",
         "High cut filter slope. 1P (pole) = 6dB/oct. More poles = more resonance.");
    add (freqsTab, "peqafreq", c::envpeqafreq, pr::filterFrequency, "p-eq a freq", "freq", "Parametric eq A frequency.");
    add (freqsTab, "peqagain", c::envpeqagain, pr::eqGain, "p-eq a gain", "gain", "Parametric eq A gain in decibels.");
    add (freqsTab, "peqabandwidth", c::envpeqabandwidth, pr::eqBandwidth, "p-eq a bw", "bw",
         "Parametric eq A bandwidth in octaves. This sets the distance between the frequencies where half the gain is applied.");
    add (freqsTab, "peqbfreq", c::envpeqbfreq, pr::filterFrequency, "p-eq b freq", "freq", "Parametric eq B frequency.");
    add (freqsTab, "peqbgain", c::envpeqbgain, pr::eqGain, "p-eq b gain", "gain", "Parametric eq B gain in decibels.");
    add (freqsTab, "peqbbandwidth", c::envpeqbbandwidth, pr::eqBandwidth, "p-eq b bw", "bw",
         "Parametric eq B bandwidth in octaves. This sets the distance between the frequencies where half the gain is applied.");

    const char* fxCrossover = "Frequencies between high and low are crossfaded with the effect-less signal above and below.";
    // The joined text is a temporary that dies at the end of this statement, so the pointer passed
    // on may be read during the call but must not be kept.
    add (effectsTab, "fxminfreq", c::envfxlowfreq, pr::filterFrequency, "fx low xover", "low",
         (juce::String ("Effect low crossover frequency for all effect types. ") + fxCrossover).toRawUTF8());
    add (effectsTab, "fxmaxfreq", c::envfxhighfreq, pr::filterFrequency, "fx high xover", "high",
         (juce::String ("Effect high crossover frequency for all effect types. ") + fxCrossover).toRawUTF8());
    add (effectsTab, "chorusfreq", c::envchorusfreq, pr::chorusRate, "chorus freq", "chorus freq", "Chorus frequency.");
    add (effectsTab, "chorusdepth", c::envchorusdepth, pr::percent, "chorus depth", "depth",
         "Chorus depth, defines how far the chorus delays are allowed to move in time.");
    add (effectsTab, "phasedist", c::envphasedist, pr::percent, "phase dist", "phase dist",
         "Phase distortion. The higher the value, the more tonal parts of the reverb signal get converted into noise by "
         "random phase modulation.");
    // The colour is given separately because it does not follow from the envelope id:
    // "saturationgain" goes with envsaturation, while most others only add a prefix.
    add (effectsTab, "saturationgain", c::envsaturation, pr::saturationGain, "saturation drive", "saturation",
         "How hard to drive the reverb signal into saturation. Note: The output level is normalized against the input.");

    add (stereoTab, "stereowidthlo", c::envstereowidthlow, pr::stereoWidth, "stereo width low", "width low",
         "Low frequency stereo width.");
    add (stereoTab, "stereowidthxoverfreq", c::envstereocrossover, pr::crossoverFrequency, "stereo width xover", "crossover",
         "Stereo width crossover frequency. At minimum value, the high width is used for the full frequency range.");
    add (stereoTab, "stereowidthhi", c::envstereowidthhigh, pr::stereoWidth, "stereo width high", "width high",
         "High frequency stereo width.");
    add (stereoTab, "stereobalance", c::envbalance, pr::balance, "balance", "balance",
         "Stereo balance. As balance is applied after width, width is reduced according to the distance to the center.");
    // Here the envelope id and the colour id are the same text, without the "env" prefix, so a
    // search for one also finds the other.
    add (stereoTab, "inputxover", c::inputxover, pr::percent, "input xover", "input xover",
         "Input Crossover. The amount the stereo channels are crossfed into each other before applying reverb. At 0%, the "
         "channels are processed independently. At 100%, the input is turned into a mono signal before processing.");
    return tabEnvelopes;
}
