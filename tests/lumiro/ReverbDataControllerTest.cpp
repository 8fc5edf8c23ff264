// The reverb data controller: what attaching to a fresh state builds (defaults, 23 envelopes with
// their orders and shapes, host slots), the range switches of the unit settings, which edits make
// which part of the engine due, tail resets, the reverb-time link (host automation, the editor
// command, edits of the volume envelope), the display-only instance, outside values, and the
// settings records handed to the audio thread.
#include "lumiro/LumiroAudioProcessor.h"
#include "lumiro/ReverbDataController.h"

#include "kesh/core/HostParam.h"
#include "kesh/core/Identifiers.h"
#include "kesh/core/PluginProcessor.h"
#include "kesh/core/StandardRanges.h"
#include "lumiro/params/ReverbIds.h"
#include "lumiro/params/ReverbRanges.h"
#include "lumiro/engine/ReverbEngineInspection.h"
#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

namespace
{
namespace ids = kesh::ids;
namespace pr = kesh::pr;
using kesh::ReverbDataController;

/** The framework processor with the product's 32 slots and nothing else. */
class SlotsProcessor : public kesh::PluginProcessor
{
public:
    SlotsProcessor() : kesh::PluginProcessor (LumiroAudioProcessor::productInfo(), 32) {}
    void releaseResources() override {}
    double getTailLengthSeconds() const override { return 0.0; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }

    using kesh::PluginProcessor::parameterInfoChanged;
};

/** Counts the changes of one property of one tree. */
struct PropertyWatch : juce::ValueTree::Listener
{
    // Registers on the member handle, not on the argument: JUCE keeps listeners per ValueTree
    // object, so the watch hears changes only while its own handle lives. The destructor must
    // unregister from that same member. Create the watch after any setup writes, since it records
    // everything from here on.
    PropertyWatch (juce::ValueTree t, juce::Identifier p) : tree (t), property (p) { tree.addListener (this); }
    ~PropertyWatch() override { tree.removeListener (this); }
    void valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& id) override
    {
        // A ValueTree listener also hears about changes in child trees, so both the tree and the
        // property have to match. The comparison of trees asks whether they are the same node, not
        // whether their contents are equal.
        if (changed == tree && id == property)
            values.push_back (tree[property]);
    }
    juce::ValueTree tree;
    juce::Identifier property;
    // The values in the order they arrived. The link tests check its size, so an intermediate time
    // that was later corrected would still show up as a second entry.
    std::vector<double> values;
};

// The fixture the tests share: a controller attached to a fresh state. The processor is declared
// before the controller and so is destroyed after it; the controller refers to the plugin data and
// the undo manager the processor owns, and this order must be kept.
struct Attached : ::testing::Test
{
    SlotsProcessor processor;
    ReverbDataController reverb;

    void SetUp() override
    {
        // The last argument asks for the defaults to be filled in. Attaching itself publishes
        // records and raises flags, so these are lowered afterwards and a test then sees only what
        // its own edits cause. The published records stay in their mailboxes, and a test that
        // needs them empty has to take them first.
        reverb.attachToData (&processor, processor.getUndoManager(), processor.getPluginData(), true);
        clearFlags();
        processor.parameterInfoChanged = false;
    }

    void clearFlags()
    {
        // Lowers the two flags and nothing else: records already published, the running record
        // count and the tail reset keep their state.
        reverb.getEngine().controls().impulseResponseDirty = false;
        reverb.getEngine().controls().effectsDirty = false;
    }

    /** The newest impulse-response record published (taken as the audio thread takes it). */
    const kesh::ReverbImpulseResponseSnapshot& publishedImpulseResponse()
    {
        // Taking uses the record up: a takeImpulseResponseSettings() straight after this returns
        // null until something new is published. With nothing new to take, front() still holds the
        // record taken last.
        auto& mailbox = reverb.getEngine().controls().impulseResponseSettings;
        mailbox.takeNewest();
        return mailbox.front();
    }

    std::pair<bool, bool> flags() const
    {
        // First the impulse response, then the effects; the expected pairs in the tests follow
        // this order.
        return { reverb.getEngine().controls().impulseResponseDirty.load(), reverb.getEngine().controls().effectsDirty.load() };
    }

    juce::ValueTree params() { return processor.getPluginData().getChildWithName (ids::params); }
    juce::ValueTree envelopes() { return processor.getPluginData().getChildWithName (ReverbIds::envelopes); }
    // Dereferences the lookup result directly, so the name has to be one of the attached
    // envelopes.
    kesh::CSplineEnvelopeController& envelope (const char* name) { return *reverb.getEnvelopeController (juce::Identifier (name)); }

    std::vector<double> times (const char* name)
    {
        // Point times in milliseconds, in point order and unrounded, so that callers can compare
        // whole vectors exactly where the arithmetic is exact.
        std::vector<double> t;
        auto& c = envelope (name);
        for (int i = 0; i < c.getNumPoints(); ++i)
            t.push_back (c.getPoint (i).timeMs);
        return t;
    }

    /** Host automation of a slot: the normalised value, then the timer's push into the tree. */
    void automate (int slot, float plain)
    {
        // The plain value travels through the normalised 0 to 1 form and back, which costs some
        // precision. Tests therefore expect about 3000 ms after automating 3000, and derive exact
        // factors from the value that really arrived.
        auto* param = processor.getHostParam (slot);
        param->setValue (param->getRange().convertTo0to1 (plain));
        processor.pushHostParameterChangesToPluginData();
    }
};

// ---- a fresh state ------------------------------------------------------------------------------

TEST_F (Attached, FreshStateHoldsTheTwentyThreeEnvelopesInAttachOrderWithTheirDefaults)
{
    const auto env = envelopes();
    ASSERT_TRUE (env.isValid());
    // The visible range is child 0 and the 23 envelopes follow it, which makes 24 children.
    ASSERT_EQ (env.getNumChildren(), 24);
    const auto visrange = env.getChild (0);
    EXPECT_EQ (visrange.getType(), ids::visrange);
    // The stored type is checked as well as the value, because a var holding 0.0 would pass the
    // comparison below after its cast.
    EXPECT_TRUE (visrange[ids::min].isInt());
    EXPECT_EQ ((int) visrange[ids::min], 0);
    EXPECT_EQ ((int) visrange[ids::max], 1600);

    struct Expect { const char* name; int displayOrder; double target; };
    // The rows are in attach order, so row i is child i + 1 of the envelopes tree. Display orders
    // may repeat: "highcut" and "highcutpoles" both have 3. Targets are given to five decimals,
    // which is why the comparison allows 1e-5.
    const Expect expected[] = {
        { "volume", 4, 0.0 }, { "density", 9, 0.25333 }, { "highcut", 3, 0.88289 }, { "highcutpoles", 3, 0.26484 },
        { "lowcut", 2, 0.0 }, { "lowcutpoles", 1, 0.26484 }, { "peqafreq", 1, 0.41141 }, { "peqagain", 2, 0.575 },
        { "peqabandwidth", 3, 0.57262 }, { "peqbfreq", 1, 0.67718 }, { "peqbgain", 2, 0.575 },
        { "peqbbandwidth", 3, 0.57262 }, { "chorusfreq", 0, 0.30103 }, { "chorusdepth", 0, 0.5 },
        { "phasedist", 6, 0.0 }, { "fxminfreq", 7, 0.11711 }, { "fxmaxfreq", 8, 0.76578 },
        { "saturationgain", 9, 0.3 }, { "inputxover", 6, 0.75 }, { "stereowidthhi", 8, 0.5 },
        { "stereowidthlo", 8, 0.16667 }, { "stereowidthxoverfreq", 8, 0.29430 }, { "stereobalance", 7, 0.5 },
    };
    for (int i = 0; i < 23; ++i)
    {
        const auto& e = expected[i];
        const auto node = env.getChild (i + 1);
        EXPECT_EQ (node.getType().toString(), juce::String (e.name));
        EXPECT_EQ ((int) node[ids::displayorder], e.displayOrder) << e.name;
        const auto first = envelope (e.name).getPoint (0);
        EXPECT_EQ (first.timeMs, 0.0) << e.name;
        EXPECT_NEAR (first.target, e.target, 1e-5) << e.name;
        EXPECT_EQ (first.weight, 2.0f) << e.name;
        const juce::String name (e.name);
        // These three start with more than one point and are checked one by one below.
        if (name != "volume" && name != "density" && name != "highcut")
            EXPECT_EQ (envelope (e.name).getNumPoints(), 1) << e.name;
    }

    // The level jumps between 39 and 40 ms, from the end of the first stretch to the peak held by
    // point 2. The last point, at 1500 ms, is what the reverb time of a fresh state stands for.
    EXPECT_EQ (times ("volume"), (std::vector<double> { 0, 39, 40, 1500 }));
    EXPECT_NEAR (envelope ("volume").getPoint (2).target, 0.79333, 1e-5);
    EXPECT_EQ (envelope ("volume").getPoint (3).target, 0.0f);
    EXPECT_EQ (times ("density"), (std::vector<double> { 0, 250 }));
    EXPECT_NEAR (envelope ("density").getPoint (1).target, 1.0, 1e-6);
    EXPECT_EQ (times ("highcut"), (std::vector<double> { 0, 1500 }));
    EXPECT_NEAR (envelope ("highcut").getPoint (1).target, 0.29430, 1e-5);

    // Bindings are listed in attach order while engineIndex is the engine's own numbering. The two
    // differ: "highcut" is third here but 4 in the engine. The settings records are indexed by the
    // engine's number, so a test reading envelopes[4] means "highcut".
    ASSERT_EQ (reverb.bindings.size(), 23u);
    EXPECT_EQ (reverb.bindings[0].engineIndex, 0);
    EXPECT_EQ (reverb.bindings[2].engineIndex, 4);   // "highcut"
    EXPECT_EQ (reverb.bindings[14].engineIndex, 12); // "phasedist"
}

TEST_F (Attached, FreshStateHasTheReverbDefaultsAndHostSlots)
{
    const auto p = params();
    EXPECT_TRUE ((bool) p[ReverbIds::disperse]);
    EXPECT_TRUE (p[ids::timegrid].isInt());
    EXPECT_EQ ((int) p[ids::timegrid], 3);
    EXPECT_FALSE ((bool) p[ids::snapgrid]);
    // The seed covers the whole unsigned 32-bit range, up to 4294967295, and needs a 64-bit var
    // because a plain int would turn the upper half negative. The record carries the same bits as
    // a signed number, so a seed of 4294967295 arrives there as -1.
    const auto seed = (juce::int64) p[ids::randomseed];
    EXPECT_GE (seed, 0);
    EXPECT_LE (seed, 4294967295LL);
    EXPECT_EQ (publishedImpulseResponse().noiseSeed, (int32_t) (uint32_t) seed);
    // This is 2.92 rounded to a float and widened to a double again, so comparing with the double
    // 2.92 would fail.
    EXPECT_EQ ((double) p[ReverbIds::predelayms], 2.9200000762939453);
    EXPECT_EQ ((double) p[ReverbIds::reflectionsroomsize], 10.0);
    EXPECT_EQ ((int) p[ReverbIds::reflectionsconfig], 1);
    EXPECT_FALSE ((bool) p[ReverbIds::usertailreset]);
    EXPECT_FALSE ((bool) p[ReverbIds::autotailreset]);
    // The reverb time lives in the controller's private tree, not among the params, and agrees
    // with the last volume point from the start.
    EXPECT_EQ ((double) reverb.privateTree.tree[ids::timems], 1500.0);

    struct Slot { int index; const char* name; const char* shortName; const kesh::ParameterRange* range; };
    const Slot slots[] = {
        { 1, "Time Base", "Tbase", &pr::timeBase }, { 2, "Reverb Time", "RevTime", &pr::reverbTimeMs },
        { 3, "PreDelay Base", "PreDbas", &pr::preDelayBase }, { 4, "Pre Delay", "predelay", &pr::preDelayMs },
        { 9, "Refl Type", "rfltyp", &pr::reflectionsConfig }, { 10, "Room Size", "roomsz", &pr::roomSize },
        { 11, "Refl Level", "rfllev", &pr::reflectionsLevel }, { 16, "PeqA On", "eqaena", &pr::onOff },
        { 17, "PeqB On", "eqbena", &pr::onOff }, { 20, "Chorus On", "chorena", &pr::onOff },
        { 21, "Phase Dist On", "phdistena", &pr::onOff }, { 22, "Sat On", "satena", &pr::onOff },
        { 25, "Reset Tail", "tailres", &pr::onOff },
    };
    // Ranges are compared by address: a slot has to refer to the shared range object itself, which
    // is also how the range-switch test recognises a swap.
    for (const auto& s : slots)
    {
        const auto* param = processor.getHostParam (s.index);
        EXPECT_TRUE (param->isBound()) << s.name;
        EXPECT_EQ (param->getName (0), juce::String (s.name));
        // A limit one character below the full name's length forces the short name, cut to that
        // limit if needed. "Time Base" with limit 8 gives "Tbase" whole; "Sat On" with limit 5
        // gives "saten".
        EXPECT_EQ (param->getName (juce::String (s.name).length() - 1), juce::String (s.shortName).substring (0, juce::String (s.name).length() - 1));
        EXPECT_EQ (&param->getRange(), s.range) << s.name;
    }
    // Slot 2 shows the reverb time of the default state.
    const auto* time = processor.getHostParam (2);
    EXPECT_EQ (time->getText (time->getValue(), 0), "1.5 s");
    // Slots lying between the bound ones have to stay unbound, so that a binding that slips to a
    // neighbouring number is noticed.
    for (int unbound : { 7, 8, 12, 13, 14, 15, 18, 19, 23, 24 })
        EXPECT_FALSE (processor.getHostParam (unbound)->isBound()) << unbound;
}

// ---- range switches -----------------------------------------------------------------------------

TEST_F (Attached, UnitSettingsSwapTheSlotRangesWithOneParameterInfoChange)
{
    struct Step { const juce::Identifier& property; int value; int slot; const kesh::ParameterRange* range; bool infoChange; };
    // The rows run in order on one state and build on each other: the second row is a repeat only
    // because the first has already written 1.
    const Step steps[] = {
        { ReverbIds::timebase, 1, 2, &pr::reverbTimeBeats, true },
        { ReverbIds::timebase, 1, 2, &pr::reverbTimeBeats, false }, // no change: nothing at all
        { ReverbIds::timebase, 2, 2, &pr::reverbTimeMs, true },     // anything but 1 is milliseconds
        { ReverbIds::predelaybase, 1, 4, &pr::preDelayMetres, true },
        { ReverbIds::predelaybase, 1, 4, &pr::preDelayMetres, false },
        { ReverbIds::predelaybase, 2, 4, &pr::preDelayBeats, true },
        { ReverbIds::predelaybase, 7, 4, &pr::preDelayBeats, false }, // outside 0..2: unchanged
        { ReverbIds::predelaybase, 0, 4, &pr::preDelayMs, true },
    };
    for (const auto& s : steps)
    {
        processor.parameterInfoChanged = false;
        clearFlags();
        auto p = params();
        // Must be read before the write. A row expects the impulse response to become due when the
        // stored value changes, even if the range does not: going from 2 to 7 keeps the beats
        // range and raises no info change, yet the flag goes up.
        const bool changed = (int) p[s.property] != s.value;
        // JUCE stays silent when a property is set to the value it already has, so the explicit
        // message below is what makes the controller handle an unchanged value at all.
        p.setProperty (s.property, s.value, nullptr);
        p.sendPropertyChangeMessage (s.property); // a value written again as it is marks nothing
        EXPECT_EQ (&processor.getHostParam (s.slot)->getRange(), s.range) << s.property.toString() << s.value;
        EXPECT_EQ (processor.parameterInfoChanged.load(), s.infoChange) << s.property.toString() << s.value;
        EXPECT_EQ (flags(), std::make_pair (changed, false)) << s.property.toString() << s.value;
    }
    // The stored value is never converted: only its text changes.
    params().setProperty (ReverbIds::predelaybase, 2, nullptr);
    // In beats, 125 ms reads as 1/4, so one whole unit is 500 ms here. The stored number remains
    // 125 milliseconds whichever base is chosen.
    params().setProperty (ReverbIds::predelayms, 125.0, nullptr);
    const auto* preDelay = processor.getHostParam (4);
    EXPECT_EQ (preDelay->getText (preDelay->getValue(), 0), "1/4 " + pr::preDelayBeats.unit);
    EXPECT_EQ ((double) params()[ReverbIds::predelayms], 125.0);
    EXPECT_EQ (&processor.getHostParam (2)->getRange(), &pr::reverbTimeMs); // the other slot is untouched
}

// ---- dirty flags --------------------------------------------------------------------------------

TEST_F (Attached, EditsMakeDueExactlyThePartsTheyDrive)
{
    // Moves the first point to a target that is sure to differ from the present one, since writing
    // the same value back would raise no flag. A target of 0.5 is not above the limit and becomes
    // 0.75; 0.88289 becomes 0.25.
    const auto editEnvelope = [this] (const char* name) {
        auto& c = envelope (name);
        auto point = c.getPoint (0);
        point.target = point.target > 0.5f ? 0.25f : 0.75f;
        c.setPoint (0, point);
    };
    struct Case { const char* envelope; bool ir, fx; };
    // "volume" drives both parts: it shapes the impulse response, and the effects depend on the
    // segments planned from it.
    const Case envelopeCases[] = {
        { "chorusdepth", false, true }, { "peqagain", true, false }, { "volume", true, true },
        { "highcutpoles", true, false }, { "stereobalance", false, true }, { "inputxover", false, true },
    };
    for (const auto& c : envelopeCases)
    {
        clearFlags();
        editEnvelope (c.envelope);
        EXPECT_EQ (flags(), std::make_pair (c.ir, c.fx)) << c.envelope;
    }

    struct Switch { const juce::Identifier& property; juce::var value; bool ir, fx; };
    // Each value differs from what the state holds at that point, for instance disperse starts
    // true and reflectionsconfig starts at 1. The last two rows raise neither flag because these
    // settings reach the engine through controls of their own, apart from the records.
    const Switch switchCases[] = {
        { ReverbIds::chorusenabled, true, false, true }, { ReverbIds::phasedistenabled, true, false, true },
        { ReverbIds::saturationenabled, true, false, true }, { ReverbIds::peqaenabled, true, true, false },
        { ReverbIds::peqbenabled, true, true, false }, { ReverbIds::reflectionslevel, -12.0, true, false },
        { ReverbIds::reflectionsroomsize, 30.0, true, false }, { ReverbIds::reflectionsconfig, 2, true, false },
        { ReverbIds::predelayms, 20.0, true, false }, { ids::randomseed, (juce::int64) 0x1234567890LL, true, false },
        { ReverbIds::disperse, false, false, false }, { ReverbIds::usertailreset, true, false, false },
    };
    // The rows share one state that is never put back, so the record read after the loop carries
    // the values of all of them together.
    for (const auto& s : switchCases)
    {
        clearFlags();
        params().setProperty (s.property, s.value, nullptr);
        EXPECT_EQ (flags(), std::make_pair (s.ir, s.fx)) << s.property.toString();
    }
    const auto& published = publishedImpulseResponse();
    EXPECT_TRUE (published.peqAEnabled);
    EXPECT_TRUE (published.peqBEnabled);
    EXPECT_EQ (published.preDelayMs, 20.0f);
    // Only the low 32 bits of the seed reach the record: of 0x1234567890 the leading 0x12 is
    // dropped.
    EXPECT_EQ (published.noiseSeed, 0x34567890);
    EXPECT_FALSE (reverb.getEngine().controls().disperse.load());
}

TEST_F (Attached, TailResetArmsOnRisingEdgesOnly)
{
    // The control keeps two things apart: the level follows the switch, while the pending request
    // is set by a change from off to on and stays until it is taken.
    auto& tail = reverb.getEngine().controls().tailReset;
    // Writes the value and then announces it once more, so each call reaches the controller even
    // when the switch already stands that way.
    const auto set = [this] (bool on) {
        auto p = params();
        p.setProperty (ReverbIds::usertailreset, on, nullptr);
        p.sendPropertyChangeMessage (ReverbIds::usertailreset);
    };
    set (true);
    // Taking clears the request. That is needed for the next step, which shows that a repeated
    // true does not arm it again.
    EXPECT_TRUE (tail.takePending());
    set (true);
    EXPECT_FALSE (tail.isPending());
    EXPECT_TRUE (tail.getLevel());
    // Switching off lowers the level without arming anything, and makes the next true a rising
    // edge again.
    set (false);
    EXPECT_FALSE (tail.getLevel());
    EXPECT_FALSE (tail.isPending());
    set (true);
    EXPECT_TRUE (tail.isPending());
}

// ---- reverb-time link ---------------------------------------------------------------------------

TEST_F (Attached, HostReverbTimeStretchesTwentyEnvelopesWithoutEchoes)
{
    std::vector<std::vector<double>> before;
    for (const auto& info : kesh::reverbEnvelopes())
        before.push_back (times (info.name));

    PropertyWatch watch (reverb.privateTree.tree, ids::timems);
    // From 1500 to 3000 ms the factor is about 2: the volume points at 39, 40 and 1500 go to about
    // 78, 80 and 3000, and a point at 0 stays where it is.
    automate (2, 3000.0f);

    // Later checks use the time that arrived, not the nominal 3000, because the trip through the
    // normalised value may leave it slightly off and the factor is checked to 1e-9.
    const double written = (double) reverb.privateTree.tree[ids::timems];
    EXPECT_NEAR (written, 3000.0, 0.01);
    // The host's own write is the only change: no intermediate time is echoed back to the host.
    EXPECT_EQ (watch.values.size(), 1u);

    const double factor = reverb.getLastVolumePointTime() / 1500.0;
    EXPECT_NEAR (factor, written / 1500.0, 1e-9);
    for (size_t i = 0; i < kesh::reverbEnvelopes().size(); ++i)
    {
        const auto& info = kesh::reverbEnvelopes()[i];
        const auto now = times (info.name);
        ASSERT_EQ (now.size(), before[i].size()) << info.name;
        // Envelopes not marked as scaled have to keep their times, so their expected factor is 1.
        for (size_t k = 0; k < now.size(); ++k)
            EXPECT_NEAR (now[k], before[i][k] * (info.scaledWithReverbTime ? factor : 1.0), 1e-6) << info.name;
    }
    // 20 of the 23 envelopes are tied to the reverb time; the other three keep their own times.
    EXPECT_EQ (kesh::reverbTimeScaledMembers().size(), 20u);
    EXPECT_EQ (flags(), std::make_pair (true, true));

    // Shortening runs through the points in the other order; still no echo.
    PropertyWatch shorter (reverb.privateTree.tree, ids::timems);
    // From about 3000 ms down to 750 the factor is about 0.25. The watch is a new one, so its
    // count does not include the first stretch.
    automate (2, 750.0f);
    EXPECT_EQ (shorter.values.size(), 1u);
    EXPECT_NEAR (reverb.getLastVolumePointTime(), 750.0, 0.01);
}

TEST_F (Attached, SmallChangesAreIgnoredAndOutOfRangeTimesClamp)
{
    // A difference of 0.05 ms counts as no change, so the points keep their exact times. Without
    // this tolerance, rounding in the reverb time could keep nudging the envelopes.
    reverb.privateTree[ids::timems] = 1500.05;
    EXPECT_EQ (times ("volume"), (std::vector<double> { 0, 39, 40, 1500 }));

    // The stretch stops at 20000 ms and the reverb time is then corrected to where the last point
    // really went, so the two cannot drift apart.
    reverb.privateTree[ids::timems] = 50000.0;
    EXPECT_NEAR (reverb.getLastVolumePointTime(), 20000.0, 1e-6);
    EXPECT_NEAR ((double) reverb.privateTree.tree[ids::timems], 20000.0, 0.1); // follows the last point

    // A time that is not a number leaves the envelope as it was, at the 20000 ms of the step
    // before.
    reverb.privateTree[ids::timems] = std::nan ("");
    EXPECT_NEAR (reverb.getLastVolumePointTime(), 20000.0, 1e-6);
}

TEST_F (Attached, EditorCommandAndVolumeEditsMoveTheReverbTime)
{
    PropertyWatch watch (reverb.privateTree.tree, ids::timems);
    // Half of 1500 gives a factor of 0.5, exact in binary, so the times can be compared without a
    // tolerance: 39 becomes 19.5 and 40 becomes 20.
    reverb.rescaleEnvelopeTimes (750.0);
    EXPECT_EQ (times ("volume"), (std::vector<double> { 0, 19.5, 20, 750 }));
    EXPECT_EQ (times ("highcutpoles"), (std::vector<double> { 0 }));
    EXPECT_NEAR ((double) reverb.privateTree.tree[ids::timems], 750.0, 0.1);
    EXPECT_EQ (watch.values.size(), 1u);
    // The slot is bound to the private tree's reverb time, so a command from the editor is visible
    // to the host too.
    EXPECT_NEAR (processor.getHostParam (2)->getPlainValue(), 750.0f, 0.1f);

    // Dragging the last volume point: the reverb time follows, nothing else moves.
    auto& volume = envelope ("volume");
    auto last = volume.getPoint (3);
    // The link works differently in this direction: editing the envelope sets the time without
    // stretching anything. "density" therefore keeps the 125 ms it got from the halving above.
    last.timeMs = 900.0;
    volume.setPoint (3, last);
    EXPECT_NEAR ((double) reverb.privateTree.tree[ids::timems], 900.0, 1e-9);
    EXPECT_EQ (times ("density"), (std::vector<double> { 0, 125 }));

    // Undo of a stretch moves the points back; the reverb time follows.
    processor.getUndoManager()->beginNewTransaction();
    // The new transaction begun just before keeps this stretch apart from the earlier edits;
    // otherwise one undo would also take back the dragged point, and 900 ms would not be what
    // returns.
    reverb.rescaleEnvelopeTimes (1800.0);
    EXPECT_NEAR (reverb.getLastVolumePointTime(), 1800.0, 1e-9);
    processor.getUndoManager()->undo();
    EXPECT_NEAR (reverb.getLastVolumePointTime(), 900.0, 1e-9);
    EXPECT_NEAR ((double) reverb.privateTree.tree[ids::timems], 900.0, 1e-9);
}

TEST_F (Attached, AVolumeEnvelopeAtTimeZeroIgnoresRescales)
{
    auto& volume = envelope ("volume");
    // Selects everything but the first point, which sits at time 0, so that the removal leaves an
    // envelope whose last point is at 0.
    for (int i = 1; i < volume.getNumPoints(); ++i)
    {
        auto point = volume.getPoint (i);
        point.selected = true;
        volume.setPoint (i, point);
    }
    volume.removeSelectedPoints();
    ASSERT_EQ (volume.getNumPoints(), 1);
    EXPECT_EQ ((double) reverb.privateTree.tree[ids::timems], 0.0);
    const auto density = times ("density");
    // A stretch multiplies by new time over old time, and with an old time of 0 that ratio does
    // not exist. Both ways in, the command and the reverb time itself, have to leave the other
    // envelopes alone.
    reverb.rescaleEnvelopeTimes (3000.0);
    reverb.privateTree[ids::timems] = 2000.0;
    EXPECT_EQ (times ("density"), density);
}

// ---- outside values and the settings records ----------------------------------------------------

TEST_F (Attached, SettingsRecordsCarryTheStateAndClampOutsideValues)
{
    auto p = params();
    // The limits are checked on the published record, where the engine meets the values: 9999 ms
    // arrives as 500, and a value that is not a number arrives as 0.
    p.setProperty (ReverbIds::predelayms, 9999.0, nullptr);
    EXPECT_EQ (publishedImpulseResponse().preDelayMs, 500.0f);
    p.setProperty (ReverbIds::predelayms, std::nan (""), nullptr);
    EXPECT_EQ (publishedImpulseResponse().preDelayMs, 0.0f);
    p.setProperty (ReverbIds::reflectionsconfig, 7, nullptr);
    // Text that is no number reads as 0 in JUCE, which is then raised to the smallest room size,
    // 1. The default of 10 is not used here, since the property does exist.
    p.setProperty (ReverbIds::reflectionsroomsize, "garbage", nullptr);
    p.setProperty (ReverbIds::reflectionslevel, -1000.0, nullptr);

    // Several edits have been published since the last take, but the mailbox hands over only the
    // newest record, which carries all of them. That is why the second take below finds nothing.
    const auto* record = reverb.getEngine().controls().takeImpulseResponseSettings();
    ASSERT_NE (record, nullptr);
    EXPECT_EQ (record->reflectionsConfig, 2);
    EXPECT_EQ (record->roomSize, 1.0f);
    EXPECT_EQ (record->reflectionsLevel, -60.0f);
    EXPECT_EQ (record->envelopes[0].pointCount, 4); // "volume"
    EXPECT_EQ (record->envelopes[4].pointCount, 2); // "highcut"
    EXPECT_EQ (reverb.getEngine().controls().takeImpulseResponseSettings(), nullptr); // nothing new

    // A record stays as it was taken while the message thread edits and publishes again.
    const float before = kesh::envelopeValueAt (record->envelopes[7], 0.0);
    auto& gain = envelope ("peqagain");
    auto point = gain.getPoint (0);
    point.target = 0.9f;
    // Index 7 is the engine's number for "peqagain". This edit publishes a new record while the
    // old one is still held, and the held one must keep its value until the next take.
    gain.setPoint (0, point);
    EXPECT_EQ (kesh::envelopeValueAt (record->envelopes[7], 0.0), before);
    const auto* next = reverb.getEngine().controls().takeImpulseResponseSettings();
    ASSERT_NE (next, nullptr);
    EXPECT_NEAR (kesh::envelopeValueAt (next->envelopes[7], 0.0), 0.9f, 1e-6f);

    params().setProperty (ReverbIds::chorusenabled, true, nullptr);
    const auto* effects = reverb.getEngine().controls().takeEffectSettings();
    ASSERT_NE (effects, nullptr);
    EXPECT_TRUE (effects->chorusEnabled);
    // Effect records store only the envelopes after those of the impulse response, so the engine's
    // number, 17 for "chorusdepth", has to be reduced by that count to give the position in the
    // record.
    EXPECT_EQ (effects->envelopes[17 - kesh::numImpulseResponseEnvelopes].pointCount, 1); // "chorusdepth"
}

TEST_F (Attached, TheAudioThreadTakesRecordsWithoutAllocatingWhileEditsGoOn)
{
    // Everything the two threads share in this test is atomic; the expectations themselves run on
    // the main thread after the join.
    std::atomic<bool> stop { false };
    std::atomic<long> allocations { 0 }, taken { 0 };
    std::atomic<bool> torn { false };
    std::thread audio ([&] {
        // The counter is created inside the audio thread and its result is copied out while it
        // still exists, because it ends together with the thread function.
        testutil::ScopedAllocationCounter counter;
        // Takes in a tight loop, without waiting, to meet as many publications as possible.
        // Records published between two takes are skipped, so the number taken need not reach 300
        // and is only required to be above 0.
        while (! stop)
        {
            if (const auto* r = reverb.getEngine().controls().takeImpulseResponseSettings())
            {
                // Every record is complete: "peqagain" is constant and "volume" has its four points.
                if (r->envelopes[7].pointCount != 1 || r->envelopes[0].pointCount != 4)
                    torn = true;
                ++taken;
            }
        }
        allocations = counter.allocations();
    });
    auto& gain = envelope ("peqagain");
    for (int i = 0; i < 300; ++i)
    {
        auto point = gain.getPoint (0);
        // Consecutive targets always differ, also where the count wraps from 0.99 to 0, so each
        // pass is a real edit. The last pass, i = 299, writes 99 * 0.01 = 0.99, which is the value
        // checked at the end.
        point.target = (float) (i % 100) * 0.01f;
        gain.setPoint (0, point);
    }
    // The flag goes down when the audio thread takes the record. Stopping before that could leave
    // the last edit untaken, and the final check would then read an older value.
    while (reverb.getEngine().controls().impulseResponseDirty.load())
        std::this_thread::yield();
    stop = true;
    // front() belongs to the thread that takes records, so the main thread may read it below only
    // once the audio thread has ended.
    audio.join();
    EXPECT_GT (taken.load(), 0);
    EXPECT_FALSE (torn.load());
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_NEAR (kesh::envelopeValueAt (reverb.getEngine().controls().impulseResponseSettings.front().envelopes[7], 0.0), 0.99f, 1e-6f);
}

TEST_F (Attached, ABatchPublishesOneRecordPerPartAtItsEnd)
{
    reverb.getEngine().controls().impulseResponseSettings.takeNewest(); // what attaching published
    reverb.getEngine().controls().effectSettings.takeNewest();
    {
        // The batch ends with this block, so the checks before the closing brace see the edits
        // held back and those after it see them published.
        const ReverbDataController::Batch batch (reverb);
        for (const char* name : { "peqagain", "chorusdepth", "density" })
        {
            auto& c = envelope (name);
            auto point = c.getPoint (0);
            // 0.125 differs from the starting target of all three envelopes, so each write is a
            // change that would otherwise publish straight away.
            point.target = 0.125f;
            c.setPoint (0, point);
        }
        params().setProperty (ReverbIds::saturationenabled, true, nullptr);
        // The flags are held back together with the records. If a flag went up first, the engine
        // could rebuild from the settings before the batch.
        EXPECT_EQ (flags(), std::make_pair (false, false));
        EXPECT_FALSE (reverb.getEngine().controls().impulseResponseSettings.hasFresh());
        EXPECT_FALSE (reverb.getEngine().controls().effectSettings.hasFresh());
    }
    EXPECT_EQ (flags(), std::make_pair (true, true));
    const auto* ir = reverb.getEngine().controls().takeImpulseResponseSettings();
    const auto* fx = reverb.getEngine().controls().takeEffectSettings();
    ASSERT_NE (ir, nullptr);
    ASSERT_NE (fx, nullptr);
    EXPECT_NEAR (kesh::envelopeValueAt (ir->envelopes[7], 0.0), 0.125f, 1e-6f);
    EXPECT_NEAR (kesh::envelopeValueAt (fx->envelopes[17 - kesh::numImpulseResponseEnvelopes], 0.0), 0.125f, 1e-6f);
    EXPECT_TRUE (fx->saturationEnabled);
}

TEST_F (Attached, TheEnginePlansFromThePublishedRecords)
{
    // The records published while attaching are what the engine plans from at prepare.
    reverb.getEngine().controls().impulseResponseDirty = true;
    // SetUp lowered both flags although the records from attaching are still waiting, so the test
    // raises them again to make the engine pick the records up.
    reverb.getEngine().controls().effectsDirty = true;
    auto& engine = reverb.getEngine();
    engine.prepare (48000.0, 512, 2);
    // The engine has no other source for these counts: 4 and 2 are the default points of "volume"
    // and "highcut", carried over by the record.
    EXPECT_EQ (engine.envelope (kesh::ReverbEngine::volume).pointCount, 4);
    EXPECT_EQ (engine.envelope (kesh::ReverbEngine::highCut).pointCount, 2);
    EXPECT_GT (inspect (engine).getSegmentCount(), 0);
    EXPECT_FALSE (reverb.getEngine().controls().impulseResponseDirty.load());
}

// ---- what reaches the engine ---------------------------------------------------------------------

// Only the sound's settings reach the engine: selecting, stacking and writing values back as they
// are (a state's types: numbers over switches and counts, text over numbers) publish no record and
// raise no flag; the last row, a real edit, shows that the count follows publications.
TEST_F (Attached, ViewEditsAndRewrittenValuesPublishNothing)
{
    // Visits the points of every envelope, so that an edit which does count for any one of them
    // would show up in the record count.
    const auto forEachPoint = [this] (const std::function<void (kesh::CSplineEnvelopeController&, int)>& f) {
        for (const auto& info : kesh::reverbEnvelopes())
        {
            auto& c = envelope (info.name);
            for (int i = 0; i < c.getNumPoints(); ++i)
                f (c, i);
        }
    };
    struct Case
    {
        const char* name;
        std::function<void()> edit;
        int records;
    };
    // The rows run in order on one state: deselecting means something only after the first row has
    // selected. Stacking numbers from 100 upwards, clear of the default orders of 0 to 9, so each
    // envelope's order really changes in the tree.
    const Case cases[] = {
        { "select every point", [&] { forEachPoint ([] (auto& c, int i) { c.setPointSelected (i, true); }); }, 0 },
        { "deselect them", [&] { forEachPoint ([] (auto& c, int) { c.deselectAllExcept (-1); }); }, 0 },
        { "stack every envelope", [&] { int n = 100; for (const auto& info : kesh::reverbEnvelopes()) envelope (info.name).setDisplayOrder (n++); }, 0 },
        { "rewrite every point", [&] { forEachPoint ([] (auto& c, int i) { c.setPoint (i, c.getPoint (i)); }); }, 0 },
        { "rewrite the settings as numbers, the switches and counts as text", [&] {
             auto p = params();
             // JUCE treats the same number in another type as a change and notifies, so these
             // writes do reach the controller, which has to compare the resulting settings. The
             // seed survives the trip because a double holds any 32-bit integer exactly.
             for (const auto* id : { &ReverbIds::reflectionsroomsize, &ReverbIds::predelayms, &ReverbIds::reflectionslevel, &ids::randomseed })
                 p.setProperty (*id, (double) p[*id], nullptr);
             for (const auto* id : { &ReverbIds::reflectionsconfig, &ReverbIds::predelaybase, &ReverbIds::timebase,
                                     &ReverbIds::peqaenabled, &ReverbIds::peqbenabled, &ReverbIds::chorusenabled,
                                     &ReverbIds::phasedistenabled, &ReverbIds::saturationenabled })
             {
                 // Each property goes through two type changes, for example from 1 to 1.0 and then
                 // to the text "1". Both must be read as the same setting.
                 p.setProperty (*id, (double) p[*id], nullptr);
                 p.setProperty (*id, juce::String ((int) p[*id]), nullptr);
             }
         }, 0 },
        { "a point moved", [&] { auto& c = envelope ("peqagain"); auto pt = c.getPoint (0); pt.target = 0.3f; c.setPoint (0, pt); }, 1 },
    };
    for (const auto& c : cases)
    {
        // The count is compared as a difference, since attaching and the earlier rows have already
        // published.
        const int before = reverb.getPublishedRecordCount();
        clearFlags();
        c.edit();
        EXPECT_EQ (reverb.getPublishedRecordCount() - before, c.records) << c.name;
        EXPECT_EQ (flags(), std::make_pair (c.records > 0, false)) << c.name;
    }
}

// While an editor coalesces, the edits of one turn of the message loop make one record per part
// they change, built when the loop turns; a batch still publishes at its end, edits on another
// thread at once, and whatever is due when the last hold ends is published then.
TEST_F (Attached, CoalescedEditsPublishOncePerTurnOfTheMessageLoop)
{
    // Runs the message loop for 20 ms so that pending callbacks are delivered. It has to be called
    // on the message thread.
    const auto turn = [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (20); };
    const auto setTarget = [this] (const char* name, float target) {
        auto& c = envelope (name);
        auto point = c.getPoint (0);
        point.target = target;
        c.setPoint (0, point);
    };
    int published = reverb.getPublishedRecordCount();
    // Returns the records published since the previous call and moves the mark forward, so each
    // call answers for one step only and must not be repeated for the same step.
    const auto newRecords = [&] {
        const int n = reverb.getPublishedRecordCount() - published;
        published = reverb.getPublishedRecordCount();
        return n;
    };
    {
        const ReverbDataController::Coalescing hold (reverb);
        // 150 edits that end with peqagain at 0.5, chorusdepth at 1.0 and, as 50 is even, the
        // chorus switched on. The checks after the turn expect exactly these last values.
        for (int i = 1; i <= 50; ++i)
        {
            setTarget ("peqagain", 0.01f * (float) i);
            setTarget ("chorusdepth", 0.02f * (float) i);
            params().setProperty (ReverbIds::chorusenabled, i % 2 == 0, nullptr);
        }
        EXPECT_EQ (newRecords(), 0);
        EXPECT_EQ (flags(), std::make_pair (false, false));
        turn();
        // One record for the impulse response and one for the effects, however many edits went
        // into each.
        EXPECT_EQ (newRecords(), 2);
        EXPECT_EQ (flags(), std::make_pair (true, true));
        EXPECT_NEAR (kesh::envelopeValueAt (publishedImpulseResponse().envelopes[7], 0.0), 0.5f, 1e-6f);
        const auto* fx = reverb.getEngine().controls().takeEffectSettings();
        ASSERT_NE (fx, nullptr);
        EXPECT_TRUE (fx->chorusEnabled);
        EXPECT_NEAR (kesh::envelopeValueAt (fx->envelopes[17 - kesh::numImpulseResponseEnvelopes], 0.0), 1.0f, 1e-6f);

        // A volume edit: one record, and the effect part due for the segments the new plan moves.
        clearFlags();
        auto& volume = envelope ("volume");
        auto point = volume.getPoint (2);
        point.target = 0.5f;
        volume.setPoint (2, point);
        turn();
        EXPECT_EQ (newRecords(), 1);
        EXPECT_EQ (flags(), std::make_pair (true, true));

        {
            // A batch inside the hold is not delayed by it: its record is there as soon as the
            // block closes, without a turn of the loop.
            const ReverbDataController::Batch batch (reverb);
            setTarget ("peqagain", 0.25f);
        }
        EXPECT_EQ (newRecords(), 1);
        // Joining at once keeps this edit from overlapping with others and makes the count final
        // before it is read. No turn of the loop lies between the edit and the count.
        std::thread ([&] { setTarget ("peqagain", 0.75f); }).join();
        EXPECT_EQ (newRecords(), 1);

        // Left due on purpose: no turn follows inside the block, so the end of the hold has to
        // publish it.
        setTarget ("peqagain", 0.125f);
        EXPECT_EQ (newRecords(), 0);
    }
    EXPECT_EQ (newRecords(), 1);
    EXPECT_NEAR (kesh::envelopeValueAt (publishedImpulseResponse().envelopes[7], 0.0), 0.125f, 1e-6f);
    // The edit has already been published when the hold ended, so a later turn of the loop must
    // not publish it a second time.
    turn();
    EXPECT_EQ (newRecords(), 0);
}

// ---- the editor's display-only instance ---------------------------------------------------------

TEST_F (Attached, DisplayInstanceBindsTheExistingTreesAndWritesNothing)
{
    const auto seed = params()[ids::randomseed];
    const auto slot10 = processor.getHostParam (10);
    ReverbDataController display;
    // Without a processor there are no host slots to bind, and the false asks for no defaults. The
    // controller only joins the trees that the fixture's controller has built.
    display.attachToData (nullptr, processor.getUndoManager(), processor.getPluginData(), false);

    EXPECT_EQ (envelopes().getNumChildren(), 24);
    EXPECT_EQ (params()[ids::randomseed], seed);
    EXPECT_EQ (processor.getHostParam (10), slot10);
    EXPECT_EQ (&processor.getHostParam (2)->getTree(), &processor.getHostParam (2)->getTree());
    EXPECT_EQ (processor.getHostParam (2)->getTree(), reverb.privateTree.tree); // still the processor's
    // The private tree is not shared. The display's reverb time starts at -1 and gets a real value
    // with the first edit of the volume envelope, further down.
    EXPECT_EQ ((double) display.privateTree.tree[ids::timems], -1.0);
    // Comparing ValueTrees tests for the same node, so this shows that both controllers work on
    // one shared envelope and not on equal copies.
    for (const auto& info : kesh::reverbEnvelopes())
        EXPECT_EQ (display.getEnvelopeController (juce::Identifier (info.name))->envelopeTree.tree,
                   reverb.getEnvelopeController (juce::Identifier (info.name))->envelopeTree.tree)
            << info.name;

    // Both engines follow an edit of the shared tree; only the processor's slot follows.
    display.getEngine().controls().impulseResponseDirty = false;
    clearFlags();
    params().setProperty (ReverbIds::predelaybase, 1, nullptr);
    EXPECT_TRUE (display.getEngine().controls().impulseResponseDirty.load());
    EXPECT_TRUE (reverb.getEngine().controls().impulseResponseDirty.load());
    EXPECT_EQ (&processor.getHostParam (4)->getRange(), &pr::preDelayMetres);

    auto& volume = envelope ("volume");
    auto last = volume.getPoint (3);
    last.timeMs = 1200.0;
    // The display's reverb time follows the shared volume envelope to 1200 ms. Had its link
    // stretched as well, "density" would have gone from 250 to 200 ms.
    volume.setPoint (3, last);
    EXPECT_NEAR ((double) display.privateTree.tree[ids::timems], 1200.0, 1e-9);
    EXPECT_EQ (times ("density"), (std::vector<double> { 0, 250 })); // its link never stretches
}

TEST_F (Attached, DefaultsOverAnExistingStateKeepItsEnvelopes)
{
    auto& gain = envelope ("peqagain");
    auto point = gain.getPoint (0);
    // Away from the default of 0.575, so an envelope filled with defaults again could not be
    // mistaken for one that was kept.
    point.target = 0.9f;
    gain.setPoint (0, point);

    ReverbDataController again;
    // Asks for defaults a second time, now over a state that has its envelopes. The nodes are
    // found by name and attached with the points they hold.
    again.attachToData (nullptr, processor.getUndoManager(), processor.getPluginData(), true);
    EXPECT_EQ (envelopes().getNumChildren(), 24); // attached, not appended a second time
    EXPECT_EQ (again.getEnvelopeController (juce::Identifier ("peqagain"))->getPoint (0).target, 0.9f);
}

TEST (DataController, AStateWithoutParamsOrEnvelopesIsAttachedSafely)
{
    // Declared before the controller so that it outlives it; the fixture gets the same order from
    // its processor.
    juce::UndoManager um;
    juce::ValueTree state ("plugindata");
    ReverbDataController reverb;
    reverb.attachToData (nullptr, &um, state, false);
    EXPECT_FALSE (reverb.paramsTree.tree.isValid());
    EXPECT_EQ (reverb.bindings.size(), 23u);
    EXPECT_TRUE (state.getChildWithName (ReverbIds::envelopes).isValid()); // created when missing
    // With no points there is no last point, and the time is given as 0 instead of reading past
    // the end.
    EXPECT_EQ (reverb.getLastVolumePointTime(), 0.0);
    EXPECT_TRUE (reverb.getEngine().controls().impulseResponseDirty.load());
    const auto* record = reverb.getEngine().controls().takeImpulseResponseSettings();
    ASSERT_NE (record, nullptr);
    EXPECT_EQ (record->envelopes[0].pointCount, 0);
    // A missing setting takes its default, here 10, unlike an unreadable one, which is clamped to
    // 1 in the settings-record test.
    EXPECT_EQ (record->roomSize, 10.0f);
    reverb.rescaleEnvelopeTimes (1000.0); // nothing to stretch
}
} // namespace
