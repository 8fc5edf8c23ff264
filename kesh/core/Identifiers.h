#pragma once

// The framework's identifier vocabulary: one process-wide juce::Identifier per name used in the
// plug-in data tree (tree types, property names) and as component properties, plus the shared
// random generator. Every constant holds its own name as text: kesh::ids::plugindata is
// "plugindata". Identifiers compare by their pooled string, so a constant equals any identifier
// built elsewhere from the same text (a tree type read from a file, a product's own constant).
//
// All of them are built while the module loads (the random generator first, then the identifiers
// in the order below) and are read-only afterwards, from any thread. Objects of other translation
// units that are themselves built at load time must not copy these constants in their
// initialisers (the order between translation units is unspecified); build an identifier from
// the text there instead.

#include <juce_core/juce_core.h>

#include <cstddef>

// The vocabulary in declaration order. "attack" and "release" appear in two groups (dynamics and
// envelope stages); each is declared once, at its first place, and the later group uses the same
// constants.
#define KESH_IDENTIFIER_LIST(X) \
    X(plugindata) X(bypass) X(parameterid) X(samplerate) X(reportedlatency) X(numchannels) \
    X(wrappertype) X(numinch) X(numoutch) X(amp) X(ceil) X(asymmetry) \
    X(waveform) X(syncmode) X(smoothing) X(offset) X(collapsed) X(sensitivity) \
    X(peakfreq) X(test) X(clipmode) X(deltamode) X(antialias) X(inputmeter) \
    X(inputmeter2) X(outputmeter) X(outputmeter2) X(proxy) X(editorsopen) X(val) \
    X(dat) X(vd) X(nam) X(type) X(unit) X(def) \
    X(pow) X(min) X(max) X(label) X(phaseinv) X(filepath) \
    X(pan) X(pitch) X(oscpitch) X(transpose) X(pitchfine) X(pitchtrack) \
    X(modfactn) X(pol) X(volume) X(density) X(sidechain) X(sidechainlisten) \
    X(point) X(points) X(weight) X(timems) X(timegrid) X(len) \
    X(selected) X(enabled) X(timestamp) X(leveldry) X(levelwet) X(inputlevel) \
    X(slot) X(range) X(visrange) X(visibletab) X(params) X(minwidth) \
    X(modulelist) X(filters) X(filter) X(freq) X(gain) X(shape) \
    X(bw) X(q) X(poles) X(harmonicbandwidth) X(harmonicstep) X(harmonicbands) \
    X(harmonicmode) X(slope) X(resonance) X(listen) X(visible) X(stereomode) \
    X(solomode) X(chmode) X(drywet) X(voice) X(glide) X(bias) \
    X(drive) X(mode) X(duration) X(scale) X(bass) X(middle) \
    X(treble) X(ch0) X(ch1) X(analyzerpreenabled) X(analyzerpostenabled) X(analyzerextenabled) \
    X(analyzerpostpeaks) X(analyzerresolution) X(analyzerdecay) X(analyzertilt) X(analyzerdata) X(maxpeakgain) \
    X(datapath) X(guievents) X(loadprogram) X(exportprogram) X(makepresetportable) X(midipresetchange) \
    X(progname) X(presetdesc) X(magic) X(version) X(pluginversion) X(color) \
    X(midich) X(midictrl) X(uid) X(attack) X(release) X(threshold) \
    X(ratio) X(softknee) X(lookahead) X(insignal) X(outsignal) X(grsignal) \
    X(signal) X(presetundotimestamp) X(globalparams) X(tooltips) X(id) X(guiscale) \
    X(guiscaleinst) X(tuning) X(initpresetcreated) X(samplerangeinsmp) X(guirate) X(guicolorscheme) \
    X(lastexportfolder) X(showdisplayhints) X(cycleallpresets) X(hosttimesync) X(displayorder) X(eq) \
    X(freqrange) X(gainrange) X(anlzdatapre) X(anlzdatapre1) X(anlzdataext) X(anlzdataext1) \
    X(anlzdatapost) X(anlzdatapost1) X(filtergainrange) X(filterviewrange) X(cablelist) X(cable) \
    X(fromuid) X(fromoutnr) X(touid) X(toinnr) X(osctype) X(envvol) \
    X(envmod) X(envfilter) X(stages) X(stage) X(target) X(startval) \
    X(loopstart) X(loopend) X(decay) X(sustain) X(c1x) X(c1y) \
    X(c2x) X(c2y) X(modlist) X(modrule) X(source) X(delay) \
    X(reverb) X(predelay) X(bpm) X(tempo) X(randomseed) X(snapgrid) \
    X(random) X(gridx) X(gridy) X(expanded) X(position) X(testsignal) \
    X(grabvertwheel) X(null)

namespace kesh
{
namespace ids
{
#define KESH_DECLARE_IDENTIFIER(name) extern const juce::Identifier name;
KESH_IDENTIFIER_LIST (KESH_DECLARE_IDENTIFIER)
#undef KESH_DECLARE_IDENTIFIER

/** Every constant of the vocabulary once, in declaration order (206 entries). */
const juce::Identifier* const* allIdentifiers() noexcept;
std::size_t numIdentifiers() noexcept;
} // namespace ids

/** The framework's process-wide random generator, seeded randomly once at load time and never
    again. It has no lock: draw from it on the message thread only. */
extern juce::Random sharedRandom;
} // namespace kesh
