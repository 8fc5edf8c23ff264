// The identifier vocabulary: every text exactly, identity with identifiers made elsewhere, and
// the shared random generator.
#include "kesh/core/Identifiers.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{
// The vocabulary written out apart from the declaring list, in declaration order, with "attack" and
// "release" at their first places only.
const char* const expectedTexts[] = {
    "plugindata", "bypass", "parameterid", "samplerate", "reportedlatency", "numchannels", "wrappertype", "numinch",
    "numoutch", "amp", "ceil", "asymmetry", "waveform", "syncmode", "smoothing", "offset",
    "collapsed", "sensitivity", "peakfreq", "test", "clipmode", "deltamode", "antialias", "inputmeter",
    "inputmeter2", "outputmeter", "outputmeter2", "proxy", "editorsopen", "val", "dat", "vd",
    "nam", "type", "unit", "def", "pow", "min", "max", "label",
    "phaseinv", "filepath", "pan", "pitch", "oscpitch", "transpose", "pitchfine", "pitchtrack",
    "modfactn", "pol", "volume", "density", "sidechain", "sidechainlisten", "point", "points",
    "weight", "timems", "timegrid", "len", "selected", "enabled", "timestamp", "leveldry",
    "levelwet", "inputlevel", "slot", "range", "visrange", "visibletab", "params", "minwidth",
    "modulelist", "filters", "filter", "freq", "gain", "shape", "bw", "q",
    "poles", "harmonicbandwidth", "harmonicstep", "harmonicbands", "harmonicmode", "slope", "resonance", "listen",
    "visible", "stereomode", "solomode", "chmode", "drywet", "voice", "glide", "bias",
    "drive", "mode", "duration", "scale", "bass", "middle", "treble", "ch0",
    "ch1", "analyzerpreenabled", "analyzerpostenabled", "analyzerextenabled", "analyzerpostpeaks", "analyzerresolution", "analyzerdecay", "analyzertilt",
    "analyzerdata", "maxpeakgain", "datapath", "guievents", "loadprogram", "exportprogram", "makepresetportable", "midipresetchange",
    "progname", "presetdesc", "magic", "version", "pluginversion", "color", "midich", "midictrl",
    "uid", "attack", "release", "threshold", "ratio", "softknee", "lookahead", "insignal",
    "outsignal", "grsignal", "signal", "presetundotimestamp", "globalparams", "tooltips", "id", "guiscale",
    "guiscaleinst", "tuning", "initpresetcreated", "samplerangeinsmp", "guirate", "guicolorscheme", "lastexportfolder", "showdisplayhints",
    "cycleallpresets", "hosttimesync", "displayorder", "eq", "freqrange", "gainrange", "anlzdatapre", "anlzdatapre1",
    "anlzdataext", "anlzdataext1", "anlzdatapost", "anlzdatapost1", "filtergainrange", "filterviewrange", "cablelist", "cable",
    "fromuid", "fromoutnr", "touid", "toinnr", "osctype", "envvol", "envmod", "envfilter",
    "stages", "stage", "target", "startval", "loopstart", "loopend", "decay", "sustain",
    "c1x", "c1y", "c2x", "c2y", "modlist", "modrule", "source", "delay",
    "reverb", "predelay", "bpm", "tempo", "randomseed", "snapgrid", "random", "gridx",
    "gridy", "expanded", "position", "testsignal", "grabvertwheel", "null",
};

// Walks the declared list by index against the hand-written table, so a renamed, moved or swapped
// identifier fails at its own position, which the streamed index reports.
TEST (Identifiers, VocabularyTextsInOrder)
{
    // Must stop the test on a mismatch: the loop below runs to numIdentifiers() and would read
    // past the end of expectedTexts if the table were shorter.
    ASSERT_EQ (kesh::ids::numIdentifiers(), std::size (expectedTexts));
    // The literal catches an edit made to both lists at once: one more entry in each passes the
    // check above as 207 against 207, but fails here. Adding an identifier means changing this
    // number and the one after the loop.
    ASSERT_EQ (kesh::ids::numIdentifiers(), 206u);
    std::set<const juce::Identifier*> distinctObjects;
    for (size_t i = 0; i < kesh::ids::numIdentifiers(); ++i)
    {
        // Bound by reference, not copied, because the address taken at the end of the loop body
        // has to be that of the listed object itself.
        const juce::Identifier& id = *kesh::ids::allIdentifiers()[i];
        EXPECT_EQ (id.toString(), expectedTexts[i]) << i;
        const std::string text = id.toString().toStdString();
        EXPECT_TRUE (text.size() >= 1 && text.size() <= 19) << text;
        // npos means that no character lies outside lower-case letters and digits. A text such as
        // "guiScale" would give 3, the index of its capital.
        EXPECT_EQ (text.find_first_not_of ("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << text;
        distinctObjects.insert (&id);
    }
    // The set holds addresses, so an object listed twice would leave it at 205. Two objects with
    // equal text would still count as two here.
    EXPECT_EQ (distinctObjects.size(), 206u);
}

// JUCE pools identifier texts, so equal names share one character pointer and comparing
// identifiers is a pointer comparison. The checks cover names built from literals and names parsed
// from XML.
TEST (Identifiers, EqualToIdentifiersMadeElsewhere)
{
    EXPECT_EQ (kesh::ids::plugindata, juce::Identifier ("plugindata"));
    EXPECT_EQ (kesh::ids::plugindata.getCharPointer(), juce::Identifier ("plugindata").getCharPointer());
    EXPECT_NE (kesh::ids::plugindata, kesh::ids::params);

    // A tree type read back from a stored document.
    juce::ValueTree tree (kesh::ids::plugindata);
    tree.appendChild (juce::ValueTree (kesh::ids::globalparams), nullptr);
    const auto xml = tree.toXmlString();
    // Parsing makes new identifiers from the tag names; both the type comparison and the child
    // lookup below work only if these land on the same pooled texts.
    const auto readBack = juce::ValueTree::fromXml (xml);
    EXPECT_EQ (readBack.getType(), kesh::ids::plugindata);
    EXPECT_TRUE (readBack.getChildWithName (kesh::ids::globalparams).isValid());

    // The ends of the allowed length range: one character here, 19 in each of the next two.
    EXPECT_EQ (kesh::ids::q.toString(), "q");
    EXPECT_EQ (kesh::ids::presetundotimestamp.toString(), "presetundotimestamp");
    EXPECT_EQ (kesh::ids::analyzerpostenabled.toString(), "analyzerpostenabled");
    EXPECT_EQ (kesh::ids::attack, juce::Identifier ("attack"));
    EXPECT_EQ (kesh::ids::release, juce::Identifier ("release"));
}

// Assumes no seed or starting position, since the generator is shared and other code may already
// have drawn from it.
TEST (Identifiers, SharedRandomDrawsUnitDoubles)
{
    bool differ = false;
    double first = kesh::sharedRandom.nextDouble();
    for (int i = 0; i < 1000; ++i)
    {
        const double x = kesh::sharedRandom.nextDouble();
        EXPECT_GE (x, 0.0);
        // The upper bound is exclusive: a draw of exactly 1.0 fails.
        EXPECT_LT (x, 1.0);
        // Latches once any draw differs from the first. A generator stuck at 0.5 would pass both
        // range checks and be caught only by this flag, while an occasional repeat is allowed.
        differ = differ || x != first;
    }
    EXPECT_TRUE (differ);
}
} // namespace
