// The product processor, headless: the 32 host slots, bus layouts, latency, tempo, dry/wet mix,
// bypass, the state hooks (run-time values, version check and upgrade, level locks), the timer,
// the two product commands, state loads from other threads, and real-time behaviour.
#include "lumiro/LumiroAudioProcessor.h"
#include "lumiro/params/ParameterTable.h"
#include "lumiro/params/ReverbIds.h"
#include "lumiro/params/ReverbRanges.h"
#include "lumiro/engine/ReverbEngineInspection.h"
#include "lumiro/engine/SeedSource.h"

#include "kesh/core/Identifiers.h"
#include "kesh/core/GlobalSettings.h"
#include "kesh/core/StateValues.h"
#include "tests/common/PageFaults.h"
#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <thread>

#include <malloc.h>

namespace
{
namespace ids = kesh::ids;

std::unique_ptr<LumiroAudioProcessor> makeProcessor()
{
    testutil::userFolders().use();
    return std::make_unique<LumiroAudioProcessor>();
}

void prepare (LumiroAudioProcessor& p, double rate, int block, int ins = 2, int outs = 2)
{
    auto layout = p.getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::canonicalChannelSet (ins);
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::canonicalChannelSet (outs);
    ASSERT_TRUE (p.setBusesLayout (layout));
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);
}

void setParam (LumiroAudioProcessor& p, const juce::Identifier& id, const juce::var& v)
{
    p.getParams().setProperty (id, v, nullptr);
}

struct Tempo : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (absent)
            return {};
        PositionInfo info;
        info.setBpm (bpm);
        return info;
    }
    double bpm = 120.0;
    bool absent = false;
};

struct LatencyListener : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
    {
        if (d.latencyChanged)
            ++latencyChanges;
    }
    int latencyChanges = 0;
};

juce::ValueTree stateOf (LumiroAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return juce::ValueTree::fromXml (block.toString());
}

void loadState (LumiroAudioProcessor& p, const juce::ValueTree& state)
{
    const auto text = state.toXmlString();
    p.setStateInformation (text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
}
} // namespace

//==================================================================================================
TEST (ProcessorSlots, NamesShortNamesRangesAndDefaults)
{
    auto p = makeProcessor();
    const auto& table = lumiro::hostSlots();
    ASSERT_EQ (p->getNumHostParams(), 32);
    int bound = 0;
    for (int i = 0; i < 32; ++i)
    {
        auto* param = p->getHostParam (i);
        const auto& info = table[(size_t) i];
        if (info.name == nullptr)
        {
            EXPECT_EQ (param->getName (64), "reserve" + juce::String (i));
            EXPECT_FALSE (param->isBound()) << i;
            continue;
        }
        ++bound;
        SCOPED_TRACE (info.name);
        EXPECT_TRUE (param->isBound());
        EXPECT_EQ (param->getName (64), info.name);
        const juce::String name (info.name), shortName (info.shortName);
        EXPECT_EQ (param->getName (8), name.length() <= 8 ? name : shortName.substring (0, 8));
        EXPECT_EQ (param->getPropertyId().toString(), info.property);
        EXPECT_EQ (&param->getRange(), info.range);
        EXPECT_NEAR (param->getDefaultValue(), info.range->convertTo0to1 (info.defaultValue), 1e-6f);
        EXPECT_NEAR (param->getPlainValue(), info.defaultValue, 1e-4f * std::max (1.0f, std::abs (info.defaultValue)));
    }
    EXPECT_EQ (bound, 22);
    EXPECT_EQ (p->getHostParam (26)->getName (8), "InDynThr");
    EXPECT_EQ (p->getHostParam (26)->getName (4), "InDy");
    EXPECT_EQ (p->getHostParam (26)->getName (32), "Inp Dyn Thresh");
    EXPECT_EQ (p->getHostParam (0)->getName (8), "Bypass");
    EXPECT_EQ (p->getBypassParameter(), p->getHostParam (0));

    // A placeholder ignores the host.
    p->getHostParam (7)->setValue (0.7f);
    EXPECT_EQ (p->getHostParam (7)->getValue(), 0.0f);
}

TEST (ProcessorSlots, BusLayouts)
{
    auto p = makeProcessor();
    struct Case { int in, out; bool ok; };
    for (const auto& c : { Case { 1, 1, true }, Case { 1, 2, true }, Case { 2, 2, true }, Case { 2, 1, false },
                           Case { 1, 0, false }, Case { 0, 2, false }, Case { 2, 0, false }, Case { 6, 6, false } })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in == 0 ? juce::AudioChannelSet::disabled() : juce::AudioChannelSet::canonicalChannelSet (c.in));
        layout.outputBuses.add (c.out == 0 ? juce::AudioChannelSet::disabled() : juce::AudioChannelSet::canonicalChannelSet (c.out));
        EXPECT_EQ (p->checkBusesLayoutSupported (layout), c.ok) << c.in << " -> " << c.out;
    }
}

TEST (ProcessorSlots, InputDynamicsFollowTheirProperties)
{
    auto p = makeProcessor();
    auto& d = p->getInputDynamics();
    setParam (*p, ReverbIds::duckingamount, 250.0);
    EXPECT_FLOAT_EQ (d.duckingAmount.load(), 2.5f);
    setParam (*p, ReverbIds::transienttailreset, true);
    EXPECT_TRUE (d.transientEnabled.load());

    prepare (*p, 48000.0, 256);
    setParam (*p, ReverbIds::duckingreleasetime, 500.0);
    EXPECT_EQ (d.attackSamples.load(), 480);
    EXPECT_EQ (d.releaseSamples.load(), 24000);
    EXPECT_DOUBLE_EQ (d.releaseCoeff.load(), std::pow (0.1, 1.0 / 24000.0));
    prepare (*p, 44100.0, 256); // the times follow the new rate
    EXPECT_EQ (d.attackSamples.load(), 441);
    EXPECT_EQ (d.releaseSamples.load(), 22050);

    setParam (*p, ReverbIds::duckingenabled, true);
    setParam (*p, ReverbIds::duckingmeter, 0.3);
    setParam (*p, ReverbIds::duckingenabled, false);
    EXPECT_EQ (static_cast<double> (p->getParams()[ReverbIds::duckingmeter]), 1.0);
}

// A state or preset may hold any number in these settings: a huge one reaches the stage clamped
// to its parameter's range (as the host sees it); one that is not finite leaves the stage as it
// was (as it leaves the host parameter). Nothing is converted out of range (the sanitizer build
// aborts on that), and the blocks after it play.
TEST (ProcessorSlots, InputDynamicsTakeHostileSettingsWithinTheirRanges)
{
    auto p = makeProcessor();
    auto& d = p->getInputDynamics();
    prepare (*p, 48000.0, 256);
    setParam (*p, ReverbIds::duckingenabled, true);
    juce::AudioBuffer<float> b (2, 256);
    juce::MidiBuffer midi;
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();

    struct Case
    {
        juce::var value;
        int releaseSamples, audioDelay; // -1: as before the value was set
        float amount;
    };
    const Case cases[] = {
        { 1e300, 240000, 2400, 4.0f },  { -1e300, 960, -1, 0.0f }, { inf, -1, -1, -1.0f },
        { -inf, -1, -1, -1.0f },        { nan, -1, -1, -1.0f },     { "nan", -1, -1, -1.0f },
        { 1e10, 240000, 2400, 4.0f },   { 3000.0, 144000, 2400, 4.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (kesh::toTextSafely (c.value));
        setParam (*p, ReverbIds::duckingreleasetime, 500.0);
        setParam (*p, ids::lookahead, 10.0);
        setParam (*p, ReverbIds::duckingamount, 100.0);
        b.clear();
        p->processBlock (b, midi);
        const int audioDelayBefore = d.getAudioDelay();

        for (const auto* id : { &ReverbIds::duckingreleasetime, &ids::lookahead, &ReverbIds::duckingamount,
                                &ids::randomseed, &ReverbIds::inputthreshold })
            setParam (*p, *id, c.value);
        for (int k = 0; k < 4; ++k)
        {
            b.clear();
            b.setSample (0, 0, 1.0f);
            p->processBlock (b, midi);
        }
        EXPECT_EQ (d.releaseSamples.load(), c.releaseSamples >= 0 ? c.releaseSamples : 24000);
        EXPECT_EQ (d.getAudioDelay(), c.audioDelay >= 0 ? c.audioDelay : audioDelayBefore);
        EXPECT_FLOAT_EQ (d.duckingAmount.load(), c.amount >= 0.0f ? c.amount : 1.0f);
        EXPECT_EQ (d.getAudioDelay() + d.getDetectorDelay(), d.getTotalDelay());
    }
}

//==================================================================================================
TEST (ProcessorAudio, LatencyFollowsLookaheadAndIsNotifiedOnlyOnChange)
{
    auto p = makeProcessor();
    LatencyListener listener;
    p->addListener (&listener);
    prepare (*p, 48000.0, 128);
    EXPECT_EQ (p->getLatencySamples(), 0); // ducking and transient reset off
    juce::AudioBuffer<float> b (2, 128);
    juce::MidiBuffer midi;
    auto block = [&] { b.clear(); p->processBlock (b, midi); };

    setParam (*p, ReverbIds::duckingenabled, true);
    block();
    EXPECT_EQ (p->getLatencySamples(), 2400);
    EXPECT_EQ (listener.latencyChanges, 1);
    setParam (*p, ids::lookahead, 20.0); // another non-zero lookahead: same latency
    block();
    block();
    EXPECT_EQ (p->getLatencySamples(), 2400);
    EXPECT_EQ (listener.latencyChanges, 1);
    setParam (*p, ids::lookahead, 0.0);
    block();
    EXPECT_EQ (p->getLatencySamples(), 0);
    EXPECT_EQ (listener.latencyChanges, 2);

    setParam (*p, ids::lookahead, 10.0);
    setParam (*p, ReverbIds::duckingenabled, false);
    setParam (*p, ReverbIds::transienttailreset, true);
    prepare (*p, 44100.0, 128);
    EXPECT_EQ (p->getLatencySamples(), 2205);
    prepare (*p, 96000.0, 128);
    EXPECT_EQ (p->getLatencySamples(), 4800);
    p->removeListener (&listener);
}

TEST (ProcessorAudio, TempoFromThePlayHeadIsClamped)
{
    auto p = makeProcessor();
    Tempo head;
    p->setPlayHead (&head);
    prepare (*p, 48000.0, 64);
    juce::AudioBuffer<float> b (2, 64);
    juce::MidiBuffer midi;
    struct Case { double bpm; bool absent; double expected; };
    for (const auto& c : { Case { 140.0, false, 140.0 }, Case { 0.0, false, 120.0 }, Case { std::nan (""), false, 120.0 },
                           Case { 90.0, true, 120.0 }, Case { 3.0, false, 5.0 }, Case { 900.0, false, 500.0 } })
    {
        head.bpm = c.bpm;
        head.absent = c.absent;
        b.clear();
        p->processBlock (b, midi);
        EXPECT_EQ (p->getTempo(), c.expected) << c.bpm;
    }
    p->setPlayHead (nullptr);
}

TEST (ProcessorAudio, FastDecibelsToGain)
{
    EXPECT_EQ (LumiroAudioProcessor::dbToGainFast (0.0f), 1.0f);
    for (float dB = -80.0f; dB <= 20.0f; dB += 0.37f)
    {
        const double exact = std::pow (10.0, dB / 20.0);
        EXPECT_NEAR (LumiroAudioProcessor::dbToGainFast (dB) / exact, 1.0, 2e-4) << dB;
    }
}

TEST (ProcessorAudio, MonoFeedsBothOutputsAndDryLevelOffStopsTheDryPath)
{
    auto p = makeProcessor();
    setParam (*p, ids::levelwet, -80.0); // reverb off: the output is the dry path alone
    p->getHostParam (6)->setValue (0.0f);
    prepare (*p, 44100.0, 256, 1, 2);
    juce::AudioBuffer<float> b (2, 256);
    juce::MidiBuffer midi;
    // Let the wet ramp reach 0.
    for (int k = 0; k < 4; ++k)
    {
        b.clear();
        p->processBlock (b, midi);
    }
    for (int i = 0; i < 256; ++i)
        b.setSample (0, i, std::sin (0.05f * (float) i));
    b.clear (1, 0, 256);
    p->processBlock (b, midi);
    for (int i = 0; i < 256; ++i)
    {
        ASSERT_FLOAT_EQ (b.getSample (0, i), std::sin (0.05f * (float) i));
        ASSERT_FLOAT_EQ (b.getSample (1, i), b.getSample (0, i));
    }

    // Dry at -80 dB: off; 88 samples later nothing is added.
    p->getHostParam (5)->setValue (0.0f);
    for (int i = 0; i < 256; ++i)
        b.setSample (0, i, 0.5f);
    p->processBlock (b, midi);
    EXPECT_GT (b.getSample (0, 10), 0.0f);
    for (int i = 88; i < 256; ++i)
        ASSERT_EQ (b.getSample (0, i), 0.0f) << i;
    EXPECT_EQ (p->getDryGain().current, 0.0f);
}

namespace
{
using testutil::threadPageFaults;

// Maps every page of the process's code and read-only data (the transforms' constant tables, say)
// and the next 512 KB of this thread's stack now, so that the page faults counted around blocks are
// those of the storage they use: a code path, a table or a stack depth met for the first time in
// the process faults too, wherever its data lives.
[[gnu::noinline]] void mapStack()
{
    volatile char pad[512 * 1024];
    for (size_t i = 0; i < sizeof (pad); i += 4096)
        pad[i] = 0;
}
void mapCodeAndStack()
{
    testutil::mapProcessImage();
    mapStack();
}

/** Runs blocks of a clicking stereo signal of the given lengths through the host entry point. */
struct BlockRunner
{
    explicit BlockRunner (LumiroAudioProcessor& proc) : p (proc), storage (2, 1024) {}

    // Blocks of noise bursts; their page faults and allocations are counted (those of the
    // processor alone).
    void run (int n, int blocks = 1)
    {
        for (int k = 0; k < blocks; ++k)
        {
            juce::AudioBuffer<float> view (storage.getArrayOfWritePointers(), 2, n); // no allocation
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    view.setSample (ch, i, (position + i) % 4000 < 20 ? 0.3f * (float) (((position + i) * 7919) % 13 - 6) / 6.0f : 0.0f);
            position += n;
            const long faults0 = threadPageFaults();
            {
                testutil::ScopedAllocationCounter counter;
                p.processBlock (view, midi);
                allocations += counter.allocations();
            }
            faults += threadPageFaults() - faults0;
        }
    }
    /** Runs long enough for the engine to have rendered and loaded the whole response. */
    void settle (double rate) { run (512, (int) (3.0 * rate / 512)); }

    LumiroAudioProcessor& p;
    juce::AudioBuffer<float> storage;
    juce::MidiBuffer midi;
    long position = 0;
    long faults = 0, allocations = 0;
};
} // namespace

TEST (ProcessorAudio, FadeIntoBypassResetsOnceAndCheaply)
{
    auto p = makeProcessor();
    prepare (*p, 48000.0, 512);
    BlockRunner r (*p);
    r.settle (48000.0);
    p->getHostParam (0)->setValue (1.0f);
    r.run (512);                  // fade still running
    p->getHostParam (0)->setValue (0.0f);
    r.run (512, 8);               // flipped back before the end: no reset
    EXPECT_EQ (p->getReprepareCount(), 0);
    p->getHostParam (0)->setValue (1.0f);
    {
        testutil::ScopedAllocationCounter counter;
        r.run (512, 8);
        EXPECT_EQ (counter.allocations(), 0); // the reset on the audio thread allocates nothing
    }
    EXPECT_EQ (p->getReprepareCount(), 1);
    p->getHostParam (0)->setValue (0.0f);
    r.run (512, 8);
    EXPECT_EQ (p->getReprepareCount(), 1); // a fade back to processing does nothing
}

TEST (ProcessorAudio, AfterBypassTheReverbStartsFromSilence)
{
    auto p = makeProcessor();
    p->getHostParam (5)->setValue (0.0f); // dry off
    prepare (*p, 48000.0, 512);
    juce::AudioBuffer<float> b (2, 512);
    juce::MidiBuffer midi;
    juce::Random rng (9);
    auto run = [&] (int blocks, bool noise) {
        double energy = 0.0;
        for (int k = 0; k < blocks; ++k)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    b.setSample (ch, i, noise ? rng.nextFloat() - 0.5f : 0.0f);
            p->processBlock (b, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    energy += (double) b.getSample (ch, i) * b.getSample (ch, i);
        }
        return energy;
    };
    run (100, true); // the response is loaded and the reverb full of noise
    const double reverberating = run (10, true);
    p->getHostParam (0)->setValue (1.0f);
    run (10, true); // fade into bypass, then bypassed
    ASSERT_EQ (p->getReprepareCount(), 1);
    p->getHostParam (0)->setValue (0.0f);
    run (19, false); // fade back in with silence at the input (0.2 s)
    const double after = run (10, false);
    EXPECT_GT (reverberating, 1.0);
    EXPECT_LT (after, 1e-6 * reverberating); // the old tail does not come back
}

TEST (ProcessorAudio, ProcessAllocatesNothingOnceTheResponseIsLoaded)
{
    auto p = makeProcessor();
    setParam (*p, ReverbIds::duckingenabled, true);
    setParam (*p, ReverbIds::transienttailreset, true);
    prepare (*p, 48000.0, 1024);
    BlockRunner r (*p);
    r.settle (48000.0);
    testutil::ScopedAllocationCounter counter;
    for (int n : { 1024, 512, 511, 64, 1, 1024, 333, 1024 })
        r.run (n);
    EXPECT_EQ (counter.allocations(), 0);
}

// The whole road counted from the prepare on, while the engine renders the response and loads
// its segments into their convolvers: at the common rates, short and long blocks, mono input,
// with ducking on (a latency, so the soft bypass's dry path is delayed too).
TEST (ProcessorAudio, ProcessAllocatesNothingAfterPrepare)
{
    struct Case { double rate; int block; int ins; };
    for (const Case c : { Case { 48000.0, 512, 2 }, Case { 44100.0, 64, 1 }, Case { 96000.0, 1024, 2 } })
    {
        auto p = makeProcessor();
        setParam (*p, ReverbIds::duckingenabled, true);
        prepare (*p, c.rate, c.block, c.ins, 2);
        BlockRunner r (*p);
        testutil::ScopedAllocationCounter counter;
        r.run (c.block, (int) (3.0 * c.rate / c.block));
        EXPECT_EQ (counter.allocations(), 0) << c.rate << " Hz, " << c.block << " samples, " << c.ins << " in";
    }
}

// Ducking or transient reset switched on after prepare (automation, a preset) makes the
// latency rise: the soft bypass's delayed dry path was sized for it by prepare.
TEST (ProcessorAudio, LatencyRisingAfterPrepareAllocatesNothing)
{
    for (const auto* sw : { &ReverbIds::duckingenabled, &ReverbIds::transienttailreset })
    {
        auto p = makeProcessor();
        prepare (*p, 48000.0, 512);
        ASSERT_EQ (p->getLatencySamples(), 0);
        BlockRunner r (*p);
        r.run (512, 4);
        long allocations = 0;
        for (const bool on : { true, false, true })
        {
            setParam (*p, *sw, on);
            testutil::ScopedAllocationCounter counter;
            r.run (512, 4);
            allocations += counter.allocations();
            EXPECT_EQ (p->getLatencySamples(), on ? 2400 : 0) << sw->toString();
        }
        EXPECT_EQ (allocations, 0) << sw->toString();
    }
}

namespace
{
// A response length, a pre-delay in beats and the time base of the envelopes (1: beats).
struct TempoCase
{
    double volumeMs, preDelayMs;
    int timeBase;
};

std::string tempoCaseName (const TempoCase& c)
{
    return (juce::String ("time") + juce::String (c.volumeMs) + "ms_predelay" + juce::String (c.preDelayMs) + "_envelopesIn"
            + (c.timeBase == 1 ? "Beats" : "Ms"))
        .replace (".", "p")
        .toStdString();
}

void PrintTo (const TempoCase& c, std::ostream* os) { *os << tempoCaseName (c); }

class ProcessorAudioTempo : public ::testing::TestWithParam<TempoCase>
{
};
} // namespace

// A pre-delay in beats follows the host tempo: from 120 down to 5 bpm it grows 24 times, and
// the plan with it (more and longer segments, convolvers of other sizes, a longer input
// history); envelope times in beats stretch the reverb likewise. prepare reserved for every
// tempo, so the blocks that re-plan, render and load the new plans allocate nothing and fault no
// page in (storage is written where it is made), from the first block after prepare, down to 5
// bpm, up to 500 and at tempos between. (Page faults not with sanitizers, whose own bookkeeping
// maps pages.)
TEST_P (ProcessorAudioTempo, TempoChangesWithTimesInBeatsAllocateNothingAndFaultNoPageIn)
{
    const TempoCase c = GetParam();
    if (! LUMIRO_TEST_SANITIZER)
    {
        mapCodeAndStack();
        malloc_trim (0); // the processor's storage comes as fresh pages, as in a new process
    }
    auto p = makeProcessor();
    Tempo head;
    p->setPlayHead (&head);
    juce::ValueTree event (ReverbIds::changereverbtime);
    event.setProperty (ids::timems, c.volumeMs, nullptr);
    p->getGuiEvents().appendChild (event, nullptr);
    setParam (*p, ReverbIds::timebase, c.timeBase);
    setParam (*p, ReverbIds::predelaybase, 2);
    setParam (*p, ReverbIds::predelayms, c.preDelayMs);
    prepare (*p, 48000.0, 512);
    BlockRunner r (*p);
    r.settle (48000.0);
    const auto& engine = p->getReverbData().getEngine();
    const int atStart = inspect (engine).getSegmentCount();

    for (const double bpm : { 5.0, 500.0, 60.0, 17.0, 300.0, 9.0 })
    {
        head.bpm = bpm;
        // Until the plan of the new tempo is rendered and every segment loaded.
        for (int guard = 0; guard < 5000 && (inspect (engine).getTempo() != bpm || engine.controls().impulseResponseDirty.load() || ! inspect (engine).isResponseComplete()
                                             || inspect (engine).getLoadCursor() < inspect (engine).getSegmentCount()); ++guard)
            r.run (512);
        EXPECT_EQ (r.allocations, 0) << bpm << " bpm";
        if (! LUMIRO_TEST_SANITIZER)
            EXPECT_EQ (r.faults, 0) << bpm << " bpm";
        EXPECT_TRUE (inspect (engine).isResponseComplete());
        EXPECT_NEAR (inspect (engine).getPreDelaySamples(), c.preDelayMs * 0.001 * 120.0 / bpm * 48000.0, 2.0);
        if (bpm == 5.0)
            EXPECT_GT (inspect (engine).getSegmentCount(), atStart);
    }
    p->setPlayHead (nullptr);
}

INSTANTIATE_TEST_SUITE_P (Responses, ProcessorAudioTempo,
                          ::testing::Values (TempoCase { 1500.0, 2.92, 0 }, TempoCase { 1500.0, 500.0, 0 }, TempoCase { 2400.0, 500.0, 0 },
                                             TempoCase { 19000.0, 250.0, 0 }, TempoCase { 1500.0, 2.92, 1 }, TempoCase { 400.0, 100.0, 1 }),
                          [] (const ::testing::TestParamInfo<TempoCase>& info) { return tempoCaseName (info.param); });

// The same from the first block after prepare through steady playback, reverb-time automation
// from the host (settings published every 20 ms) and preset loads (a long reverb with every
// effect, then Init again).
TEST (ProcessorAudio, BlocksFaultNoPageIn)
{
    if (LUMIRO_TEST_SANITIZER)
        GTEST_SKIP() << "sanitizers map pages of their own";
    mapCodeAndStack();
    const juce::File folder (testutil::userFolders().path().string());
    const juce::File longPreset = folder.getChildFile ("Long.lmropreset"), initPreset = folder.getChildFile ("Init.lmropreset");
    {
        auto p = makeProcessor();
        ASSERT_TRUE (p->exportPluginData (initPreset).wasOk());
        juce::ValueTree event (ReverbIds::changereverbtime);
        event.setProperty (ids::timems, 8000.0, nullptr);
        p->getGuiEvents().appendChild (event, nullptr);
        setParam (*p, ReverbIds::predelayms, 120.0);
        setParam (*p, ReverbIds::chorusenabled, true);
        setParam (*p, ReverbIds::saturationenabled, true);
        setParam (*p, ReverbIds::phasedistenabled, true);
        ASSERT_TRUE (p->exportPluginData (longPreset).wasOk());
    }
    enum { steady, automation, presets };
    for (const int scenario : { steady, automation, presets })
    {
        malloc_trim (0);
        auto p = makeProcessor();
        prepare (*p, 48000.0, 512);
        BlockRunner r (*p);
        const auto& engine = p->getReverbData().getEngine();
        auto settle = [&] {
            for (int guard = 0; guard < 2000 && (engine.controls().impulseResponseDirty.load() || ! inspect (engine).isLoaded()); ++guard)
                r.run (512);
            r.run (512, 20);
            EXPECT_TRUE (inspect (engine).isLoaded()) << "scenario " << scenario;
        };
        if (scenario == steady)
        {
            r.run (512, 200);
        }
        else if (scenario == automation)
        {
            auto* reverbTime = p->getHostParam (2);
            for (int k = 0; k < 375; ++k) // 4 s: 1.5 s to 6 s and back
            {
                const double ms = 3750.0 - 2250.0 * std::cos (2.0 * juce::MathConstants<double>::pi * k * 512.0 / 48000.0 / 4.0);
                reverbTime->setValue (reverbTime->getRange().convertTo0to1 ((float) ms));
                if (k % 2 == 0)
                    p->pushHostParameterChangesToPluginData();
                r.run (512);
            }
        }
        else
        {
            r.run (512, 50);
            ASSERT_TRUE (p->loadPresetFile (longPreset).wasOk());
            settle();
            ASSERT_TRUE (p->loadPresetFile (initPreset).wasOk());
            settle();
        }
        EXPECT_EQ (r.faults, 0) << "scenario " << scenario;
        EXPECT_EQ (r.allocations, 0) << "scenario " << scenario;
    }
}

//==================================================================================================
TEST (ProcessorState, SavedStatesLackRunTimeValues)
{
    auto p = makeProcessor();
    for (const auto* id : { &ReverbIds::rendersegment, &ids::bpm, &ReverbIds::usertailreset, &ReverbIds::autotailreset,
                            &ids::inputmeter, &ReverbIds::duckingmeter })
        EXPECT_TRUE (p->getParams().hasProperty (*id)) << id->toString();
    const auto params = stateOf (*p).getChildWithName (ids::params);
    ASSERT_TRUE (params.isValid());
    for (const auto* id : { &ReverbIds::rendersegment, &ids::bpm, &ReverbIds::usertailreset, &ReverbIds::autotailreset,
                            &ids::inputmeter, &ReverbIds::duckingmeter, &ids::timestamp })
        EXPECT_FALSE (params.hasProperty (*id)) << id->toString();
    EXPECT_TRUE (params.hasProperty (ids::leveldry));
}

TEST (ProcessorState, VersionNumbers)
{
    EXPECT_EQ (LumiroAudioProcessor::parseVersionNumber ("1.2.6"), 66054);
    EXPECT_EQ (LumiroAudioProcessor::parseVersionNumber ("1,2,6"), 66054);
    EXPECT_EQ (LumiroAudioProcessor::parseVersionNumber ("1.2"), 66048);
    EXPECT_EQ (LumiroAudioProcessor::parseVersionNumber (" 1 . 3 .. 0"), 66304);
    EXPECT_EQ (LumiroAudioProcessor::parseVersionNumber (""), 0);
    EXPECT_EQ (LumiroAudioProcessor::parseVersionNumber ("x.y"), 0);
    EXPECT_EQ (LumiroAudioProcessor::parseVersionNumber ("1.300.0"), (1 << 16) + 300 * 256); // runs into the next part
    // Parts that would shift past the int range saturate instead of wrapping round to an older
    // version; a negative part marks a damaged version.
    for (const char* text : { "32768.0.0", "65536.0.0", "99999999999999999999.0.0", "1.99999999999.0" })
        EXPECT_EQ (LumiroAudioProcessor::parseVersionNumber (text), std::numeric_limits<int>::max()) << text;
    for (const char* text : { "-1.0.0", "1.-2.6", "1.2.-6" })
        EXPECT_EQ (LumiroAudioProcessor::parseVersionNumber (text), -1) << text;
}

TEST (ProcessorState, VersionCheckAndCutSlopeUpgrade)
{
    auto p = makeProcessor();
    auto make = [] (const char* version, const char* pluginVersion, juce::var lowSlope, bool withLowPoles)
    {
        juce::ValueTree t (ids::plugindata);
        if (version != nullptr)
            t.setProperty (ids::version, version, nullptr);
        if (pluginVersion != nullptr)
            t.setProperty (ids::pluginversion, pluginVersion, nullptr);
        juce::ValueTree params (ids::params);
        if (! lowSlope.isVoid())
            params.setProperty (ReverbIds::lowcutslope, lowSlope, nullptr);
        params.setProperty (ReverbIds::highcutslope, 1, nullptr);
        t.appendChild (params, nullptr);
        juce::ValueTree envelopes (ReverbIds::envelopes);
        if (withLowPoles)
            envelopes.appendChild (juce::ValueTree (ReverbIds::lowcutpoles), nullptr);
        t.appendChild (envelopes, nullptr);
        return t;
    };
    auto poleTarget = [] (const juce::ValueTree& t, const juce::Identifier& id)
    {
        const auto env = t.getChildWithName (ReverbIds::envelopes).getChildWithName (id);
        const auto points = env.getChildWithName (ids::points);
        if (! env.isValid() || points.getNumChildren() != 1)
            return -1.0f;
        return (float) static_cast<double> (points.getChild (0)[ids::target]);
    };
    const auto& poles = kesh::pr::cutFilterPoles;

    auto t = make ("1.3.0", "1.2.6", 3, false);
    EXPECT_FALSE (p->checkPluginDataVersion (t));
    t = make ("0.9.0", "1.3.0", 3, false);
    EXPECT_TRUE (p->checkPluginDataVersion (t));
    EXPECT_FALSE (t.getChildWithName (ReverbIds::envelopes).getChildWithName (ReverbIds::lowcutpoles).isValid());
    t = make ("0.9.0", "1.2.6", 3, false);
    EXPECT_TRUE (p->checkPluginDataVersion (t));
    EXPECT_FALSE (t.getChildWithName (ReverbIds::envelopes).getChildWithName (ReverbIds::lowcutpoles).isValid());

    struct Case { const char* pluginVersion; juce::var slope; float poles; };
    for (const auto& c : { Case { "1.1.9", 3, 4.0f }, Case { nullptr, 3, 4.0f }, Case { "1.1.9", 9, 8.0f },
                           Case { "1.0.0", juce::var(), 0.0f }, Case { "1.1.9", 1, 1.0f } })
    {
        t = make ("0.9.0", c.pluginVersion, c.slope, false);
        ASSERT_TRUE (p->checkPluginDataVersion (t));
        EXPECT_NEAR (poles.convertFrom0to1 (poleTarget (t, ReverbIds::lowcutpoles)), c.poles, 1e-3f) << c.slope.toString();
        EXPECT_NEAR (poles.convertFrom0to1 (poleTarget (t, ReverbIds::highcutpoles)), 1.0f, 1e-3f);
        EXPECT_TRUE (t.getChildWithName (ids::params).hasProperty (ReverbIds::highcutslope)); // kept
    }
    t = make ("0.9.0", "1.1.9", 3, true); // already present: left alone
    ASSERT_TRUE (p->checkPluginDataVersion (t));
    EXPECT_EQ (t.getChildWithName (ReverbIds::envelopes).getNumChildren(), 2);
    EXPECT_EQ (poleTarget (t, ReverbIds::lowcutpoles), -1.0f);

    // A state marked newer or damaged is refused and leaves the live state as it was.
    setParam (*p, ids::leveldry, -12.0);
    struct Refused { const char* version; const char* pluginVersion; };
    for (const auto& c : { Refused { "1.3.0", "1.2.6" }, Refused { "32768.0.0", "1.2.6" }, Refused { "65536.0.0", "1.2.6" },
                           Refused { "65536.0.0", nullptr }, Refused { "-1.0.0", "1.2.6" }, Refused { "0.9.0", "-1.0.0" } })
    {
        SCOPED_TRACE (juce::String (c.version) + " / " + (c.pluginVersion != nullptr ? c.pluginVersion : "none"));
        auto refused = stateOf (*p);
        refused.getChildWithName (ids::params).setProperty (ids::leveldry, 3.0, nullptr);
        refused.setProperty (ids::version, c.version, nullptr);
        if (c.pluginVersion != nullptr)
            refused.setProperty (ids::pluginversion, c.pluginVersion, nullptr);
        else
            refused.removeProperty (ids::pluginversion, nullptr);
        EXPECT_FALSE (p->checkPluginDataVersion (refused));
        loadState (*p, refused);
        EXPECT_EQ (static_cast<double> (p->getParams()[ids::leveldry]), -12.0);
    }
}

TEST (ProcessorState, LockedLevelsAndLockSettingsAcrossLoads)
{
    auto p = makeProcessor();
    const auto presets = kesh::getPresetsFolder();
    ASSERT_NE (presets, juce::File());

    // A preset stored with dry -20 dB, unlocked.
    setParam (*p, ids::leveldry, -20.0);
    setParam (*p, ReverbIds::leveldrylock, false);
    setParam (*p, ReverbIds::levelwetlock, true);
    const auto file = presets.getChildFile ("LockTest.lmropreset");
    ASSERT_TRUE (p->exportPluginData (file).wasOk());
    const auto hostState = stateOf (*p);

    // Preset load with the dry lock on: the dry level and both lock settings stay.
    setParam (*p, ids::leveldry, -3.0);
    setParam (*p, ReverbIds::leveldrylock, true);
    setParam (*p, ReverbIds::levelwetlock, false);
    ASSERT_TRUE (p->loadPresetFile (file).wasOk());
    EXPECT_EQ (static_cast<double> (p->getParams()[ids::leveldry]), -3.0);
    EXPECT_TRUE (static_cast<bool> (p->getParams()[ReverbIds::leveldrylock]));
    EXPECT_FALSE (static_cast<bool> (p->getParams()[ReverbIds::levelwetlock]));

    // Host state load with the dry lock on: the level stays, the locks take the stored values.
    loadState (*p, hostState);
    EXPECT_EQ (static_cast<double> (p->getParams()[ids::leveldry]), -3.0);
    EXPECT_FALSE (static_cast<bool> (p->getParams()[ReverbIds::leveldrylock]));
    EXPECT_TRUE (static_cast<bool> (p->getParams()[ReverbIds::levelwetlock]));

    // Unlocked: the stored level arrives.
    loadState (*p, hostState);
    EXPECT_EQ (static_cast<double> (p->getParams()[ids::leveldry]), -20.0);
    file.deleteFile();
}

TEST (ProcessorState, LoadedEnvelopeListsReplaceTheLiveOnes)
{
    auto p = makeProcessor();
    auto* volume = p->getReverbData().getEnvelopeController (ids::volume);
    ASSERT_NE (volume, nullptr);
    const auto saved = stateOf (*p);
    const auto pointsIn = [] (const juce::ValueTree& root)
    {
        return root.getChildWithName (ReverbIds::envelopes).getChildWithName (ids::volume).getChildWithName (ids::points).getNumChildren();
    };
    const int savedPoints = pointsIn (saved);
    ASSERT_GE (savedPoints, 1);
    for (int k = 0; k < 9; ++k)
        volume->addPoint (10.0 + 7.0 * k, 0.5f, 1.0f);
    ASSERT_EQ (pointsIn (p->getPluginData()), savedPoints + 9);
    loadState (*p, saved);
    EXPECT_EQ (pointsIn (p->getPluginData()), savedPoints);
}

namespace
{
/** The same pieces, bit for bit, from the same number of points. */
void expectSameSpline (const kesh::CSplineEnvelope& a, const kesh::CSplineEnvelope& b, const std::string& name)
{
    EXPECT_EQ (a.pointCount, b.pointCount) << name;
    ASSERT_EQ (a.segments.size(), b.segments.size()) << name;
    for (size_t i = 0; i < a.segments.size(); ++i)
    {
        const auto& x = a.segments[i];
        const auto& y = b.segments[i];
        const bool same = std::memcmp (x.timeRowA, y.timeRowA, sizeof (x.timeRowA)) == 0
                          && std::memcmp (x.timeRowB, y.timeRowB, sizeof (x.timeRowB)) == 0
                          && std::memcmp (x.valueCubic, y.valueCubic, sizeof (x.valueCubic)) == 0
                          && x.startTime == y.startTime && x.endTime == y.endTime && x.isLine == y.isLine;
        ASSERT_TRUE (same) << name << ", piece " << i;
    }
}
} // namespace

// A state whose "volume" and "highcut" envelopes hold 1,000 points each (some closer than 0.1 ms,
// some at the same time, every weight, random amounts) loads as if the envelopes had been built
// one point at a time outside any load: the same points (no stretch by the reverb-time link),
// the same reverb time and slot 2, and bit-identical splines in both settings records.
TEST (ProcessorState, EnvelopesOfManyPointsLoadAsBuiltPointByPoint)
{
    constexpr int count = 1000;
    const juce::Identifier names[] = { ids::volume, ReverbIds::highcut };
    auto loaded = makeProcessor();
    auto state = stateOf (*loaded);
    juce::Random rng (5);
    for (const auto& name : names)
    {
        auto points = state.getChildWithName (ReverbIds::envelopes).getChildWithName (name).getChildWithName (ids::points);
        points.removeAllChildren (nullptr);
        double time = 0.0;
        for (int i = 0; i < count; ++i)
        {
            const bool end = i == 0 || i == count - 1;
            juce::ValueTree point (ids::point);
            point.setProperty (ids::timems, time, nullptr);
            point.setProperty (ids::target, end && name == ids::volume ? 0.0 : rng.nextInt (4096) / 4096.0, nullptr);
            point.setProperty (ids::weight, end ? 2.0 : (double) (i % 4), nullptr);
            point.setProperty (ids::random, (double) (i % 5) * 3.0, nullptr);
            point.setProperty (ids::selected, false, nullptr);
            points.appendChild (point, nullptr);
            const double steps[] = { 0.0, 0.0625, 0.25, 7.5, 12.0 }; // exact in binary and in the XML text
            time += steps[rng.nextInt (5)];
        }
    }
    loadState (*loaded, state);

    // The reference: the default state's lists cut to their first point, which takes the loaded
    // first point's values, then every further point appended on its own, each append publishing.
    auto built = makeProcessor();
    for (const auto& name : names)
    {
        const auto source = state.getChildWithName (ReverbIds::envelopes).getChildWithName (name).getChildWithName (ids::points);
        auto& controller = *built->getReverbData().getEnvelopeController (name);
        auto& list = controller.pointsTree;
        while (list.tree.getNumChildren() > 1)
            list.removeChild (list.tree.getNumChildren() - 1);
        list.tree.getChild (0).copyPropertiesFrom (source.getChild (0), nullptr);
        for (int i = 1; i < count; ++i)
            list.appendChild (source.getChild (i).createCopy());
        ASSERT_EQ (controller.getNumPoints(), count);
    }

    for (const auto& name : names)
    {
        const auto envelopeIn = [&name] (LumiroAudioProcessor& p) { return p.getPluginData().getChildWithName (ReverbIds::envelopes).getChildWithName (name); };
        EXPECT_TRUE (envelopeIn (*loaded).isEquivalentTo (envelopeIn (*built))) << name.toString();
        EXPECT_TRUE (envelopeIn (*loaded).getChildWithName (ids::points).isEquivalentTo (
            state.getChildWithName (ReverbIds::envelopes).getChildWithName (name).getChildWithName (ids::points)))
            << name.toString();
    }
    const double lastTime = state.getChildWithName (ReverbIds::envelopes).getChildWithName (ids::volume).getChildWithName (ids::points).getChild (count - 1)[ids::timems];
    EXPECT_EQ (loaded->getReverbData().getLastVolumePointTime(), lastTime);
    EXPECT_EQ (static_cast<double> (loaded->getReverbData().privateTree.tree[ids::timems]), lastTime);
    EXPECT_EQ (static_cast<double> (built->getReverbData().privateTree.tree[ids::timems]), lastTime);
    EXPECT_EQ (loaded->getHostParam (2)->getValue(), built->getHostParam (2)->getValue());

    auto& a = loaded->getReverbData().getEngine().controls();
    auto& b = built->getReverbData().getEngine().controls();
    const auto* irA = a.takeImpulseResponseSettings();
    const auto* irB = b.takeImpulseResponseSettings();
    const auto* fxA = a.takeEffectSettings();
    const auto* fxB = b.takeEffectSettings();
    ASSERT_TRUE (irA != nullptr && irB != nullptr && fxA != nullptr && fxB != nullptr);
    EXPECT_EQ (irA->envelopes[0].pointCount, count);
    EXPECT_EQ (irA->envelopes[4].pointCount, count);
    for (size_t i = 0; i < irA->envelopes.size(); ++i)
        expectSameSpline (irA->envelopes[i], irB->envelopes[i], "impulse-response envelope " + std::to_string (i));
    for (size_t i = 0; i < fxA->envelopes.size(); ++i)
        expectSameSpline (fxA->envelopes[i], fxB->envelopes[i], "effect envelope " + std::to_string (i));
}

TEST (ProcessorState, TimerPublishesRunTimeValues)
{
    auto p = makeProcessor();
    setParam (*p, ReverbIds::transienttailreset, true);
    setParam (*p, ReverbIds::inputthreshold, -20.0);
    p->getHostParam (26)->setValue (kesh::pr::inputThreshold.convertTo0to1 (-20.0f));
    prepare (*p, 48000.0, 480);
    juce::AudioBuffer<float> b (2, 480);
    juce::MidiBuffer midi;
    auto run = [&] (float level, int blocks) {
        for (int k = 0; k < blocks; ++k)
        {
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (b.getWritePointer (ch), level, 480);
            p->processBlock (b, midi);
        }
    };
    run (0.0f, 10);
    setParam (*p, ids::bpm, 77.0);
    p->timerTick(); // no editor: only the timestamp moves
    EXPECT_NEAR (static_cast<double> (p->getParams()[ids::timestamp]), 0.1, 1e-9);
    EXPECT_EQ (static_cast<double> (p->getParams()[ids::bpm]), 77.0);

    setParam (*p, ids::editorsopen, 1);
    run (0.5f, 10); // an onset: one transient
    p->timerTick();
    EXPECT_TRUE (static_cast<bool> (p->getParams()[ReverbIds::autotailreset]));
    EXPECT_NEAR (static_cast<double> (p->getParams()[ids::inputmeter]), 0.5, 1e-6);
    EXPECT_EQ (static_cast<double> (p->getParams()[ids::bpm]), 120.0);
    run (0.5f, 2);
    p->timerTick();
    EXPECT_FALSE (static_cast<bool> (p->getParams()[ReverbIds::autotailreset])); // exactly one tick
    setParam (*p, ids::editorsopen, 0);
}

// The tail is the response the engine's plan renders (pre-delay, reverb with its 0.1 s end
// fade, early reflections), plus the latency; before the first plan the settings' estimate.
TEST (ProcessorState, TailLengthIsTheResponseThePlanRenders)
{
    auto p = makeProcessor();
    const double preDelay = static_cast<double> (p->getParams()[ReverbIds::predelayms]) * 0.001;
    const double estimate = p->getReverbData().getLastVolumePointTime() * 0.001 + 0.1 + preDelay;
    EXPECT_GT (estimate, 0.5);
    EXPECT_NEAR (p->getTailLengthSeconds(), estimate, 1e-6);
    setParam (*p, ReverbIds::duckingenabled, true);
    prepare (*p, 48000.0, 256);
    const auto& engine = p->getReverbData().getEngine();
    EXPECT_NEAR (p->getTailLengthSeconds(), inspect (engine).getTotalLength() / 48000.0 + 0.05, 1e-9);
    setParam (*p, ReverbIds::duckingenabled, false);

    Tempo head;
    p->setPlayHead (&head);
    BlockRunner r (*p);
    auto volumeEndsAt = [&] (double ms) {
        juce::ValueTree event (ReverbIds::changereverbtime);
        event.setProperty (ids::timems, ms, nullptr);
        p->getGuiEvents().appendChild (event, nullptr);
        ASSERT_NEAR (p->getReverbData().getLastVolumePointTime(), ms, 1e-6);
    };
    auto replanned = [&] {
        const int plans = inspect (engine).getPlanCount();
        r.run (256, 40); // more than the 0.2 s between plans
        EXPECT_GT (inspect (engine).getPlanCount(), plans);
        EXPECT_FALSE (engine.controls().impulseResponseDirty.load());
        return p->getTailLengthSeconds();
    };

    // The reflections of a 100 m room outlast a volume envelope that ends at 100 ms.
    volumeEndsAt (100.0);
    setParam (*p, ReverbIds::reflectionsroomsize, 100.0);
    setParam (*p, ReverbIds::reflectionslevel, 0.0);
    double tail = replanned();
    EXPECT_GT (tail, 0.4);
    EXPECT_NEAR (tail, inspect (engine).getTotalLength() / 48000.0, 1e-9);

    // 20 s of reverb after a 500 ms pre-delay in beats at 5 bpm: 32 s.
    volumeEndsAt (20000.0);
    setParam (*p, ReverbIds::reflectionslevel, -60.0);
    setParam (*p, ReverbIds::predelaybase, 2);
    setParam (*p, ReverbIds::predelayms, 500.0);
    head.bpm = 5.0;
    tail = replanned();
    EXPECT_NEAR (tail, 32.0, 1e-3);
    EXPECT_NEAR (tail, inspect (engine).getTotalLength() / 48000.0, 1e-9);
    EXPECT_LE (tail, LumiroAudioProcessor::maximumTailSeconds);
    p->setPlayHead (nullptr);
}

TEST (ProcessorState, ProductCommands)
{
    auto p = makeProcessor();
    const double before = p->getReverbData().getLastVolumePointTime();
    p->getGuiEvents().appendChild (juce::ValueTree (ReverbIds::changereverbtime), nullptr); // no "timems"
    EXPECT_EQ (p->getReverbData().getLastVolumePointTime(), before);
    EXPECT_EQ (p->getGuiEvents().getNumChildren(), 0);

    juce::ValueTree event (ReverbIds::changereverbtime);
    event.setProperty (ids::timems, 3000.0, nullptr);
    p->getGuiEvents().appendChild (event, nullptr);
    EXPECT_NEAR (p->getReverbData().getLastVolumePointTime(), 3000.0, 1e-6);

    const auto seed = p->getParams()[ids::randomseed];
    bool changed = false;
    for (int k = 0; k < 4 && ! changed; ++k)
    {
        p->getGuiEvents().appendChild (juce::ValueTree (ReverbIds::newnoiserandomseed), nullptr);
        changed = p->getParams()[ids::randomseed] != seed;
    }
    EXPECT_TRUE (changed);
}

TEST (ProcessorState, LoadsFromAnotherThreadWithAnEditorReachTheMessageThread)
{
    auto p = makeProcessor();
    setParam (*p, ids::leveldry, -7.0);
    const auto state = stateOf (*p);
    setParam (*p, ids::leveldry, -1.0);
    setParam (*p, ids::editorsopen, 1);

    juce::ValueTree changedOn;
    bool offMessageThread = false;
    struct Watch : juce::ValueTree::Listener
    {
        std::function<void()> onChange;
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& id) override
        {
            if (id == ids::leveldry && onChange)
                onChange();
        }
    } watch;
    watch.onChange = [&] { offMessageThread |= ! juce::MessageManager::existsAndIsCurrentThread(); };
    p->getParams().addListener (&watch);

    // The message thread runs: the load is handed to it (or, when it is not taken within the
    // hand-over's few milliseconds, kept and loaded there right after).
    {
        std::atomic<bool> loaded { false };
        std::thread host ([&] { loadState (*p, state); loaded = true; });
        while (! loaded)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        host.join();
        for (int i = 0; i < 100 && static_cast<double> (p->getParams()[ids::leveldry]) != -7.0; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        EXPECT_EQ (static_cast<double> (p->getParams()[ids::leveldry]), -7.0);
        EXPECT_FALSE (offMessageThread);
    }

    // The message thread is busy beyond the hand-over's time: the load waits for it, and until
    // then the host reads back what it set.
    setParam (*p, ids::leveldry, -1.0);
    std::thread host ([&] { loadState (*p, state); });
    host.join();
    EXPECT_EQ (static_cast<double> (p->getParams()[ids::leveldry]), -1.0);
    EXPECT_EQ (static_cast<double> (stateOf (*p).getChildWithName (ids::params)[ids::leveldry]), -7.0);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (static_cast<double> (p->getParams()[ids::leveldry]), -7.0);
    EXPECT_FALSE (offMessageThread);

    // A load made on the message thread while an older one is on its way wins.
    setParam (*p, ids::leveldry, -1.0);
    const auto newer = stateOf (*p);
    std::thread again ([&] { loadState (*p, state); });
    again.join();
    loadState (*p, newer);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (static_cast<double> (p->getParams()[ids::leveldry]), -1.0);
    p->getParams().removeListener (&watch);
    setParam (*p, ids::editorsopen, 0);
}

//==================================================================================================
namespace
{
/** Reverberation time from the Schroeder backward integral of an impulse response: the line
    fitted (least squares) to the energy decay curve between -5 and -35 dB, extended to -60 dB. */
double schroederRt60 (const std::vector<double>& h, double rate)
{
    std::vector<double> edc (h.size() + 1, 0.0);
    for (size_t i = h.size(); i-- > 0;)
        edc[i] = edc[i + 1] + h[i] * h[i];
    if (edc[0] <= 0.0)
        return 0.0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int count = 0;
    for (size_t i = 0; i < h.size(); ++i)
    {
        const double dB = 10.0 * std::log10 (edc[i] / edc[0] + 1e-300);
        if (dB > -5.0)
            continue;
        if (dB < -35.0)
            break;
        const double t = (double) i / rate;
        sx += t; sy += dB; sxx += t * t; sxy += t * dB;
        ++count;
    }
    if (count < 2)
        return 0.0;
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx); // dB per second
    return slope < 0.0 ? -60.0 / slope : 0.0;
}

/** The reverberation time the engine's settings imply: the envelope of the energy the noise
    carries (the volume envelope through the level curve, squared: the noise keeps its energy
    independent of its density) times the mean power gain of the cut filters and equalisers at
    that time, run through the same Schroeder fit. */
double impliedRt60 (const kesh::ReverbEngine& engine, double seconds, double rate)
{
    constexpr int bins = 128;
    float frequencies[bins], gains[bins];
    for (int k = 0; k < bins; ++k)
        frequencies[k] = 0.5f * ((float) k + 0.5f) / (float) bins;
    const double step = 0.25e-3; // s
    std::vector<double> amplitude;
    for (double t = 0.0; t < seconds; t += step)
    {
        std::fill (gains, gains + bins, 1.0f);
        engine.applySpectralShapeAt (t * 1000.0, frequencies, bins, gains);
        double power = 0.0;
        for (float g : gains)
            power += g;
        const double level = kesh::EngineInspection::levelCurve (inspect (engine).volumeAt (t * 1000.0));
        amplitude.push_back (level * std::sqrt (power / bins));
    }
    (void) rate;
    return schroederRt60 (amplitude, 1.0 / step);
}

struct ImpulseRun
{
    std::vector<double> response; // mean of both output channels
    double rt60 = 0.0, implied = 0.0, statedSeconds = 0.0;
};

/** An impulse through a new processor with the Init preset, dry off, at the rate; with the
    early reflections off when told. */
ImpulseRun renderImpulse (double rate, bool reflections = true)
{
    ImpulseRun run;
    auto p = makeProcessor();
    setParam (*p, ids::leveldry, -80.0);
    if (! reflections)
        setParam (*p, ReverbIds::reflectionslevel, -60.0); // "off"
    p->getHostParam (5)->setValue (0.0f); // dry off: the wet signal alone
    run.statedSeconds = p->getReverbData().getLastVolumePointTime() * 0.001;
    const int block = 512;
    prepare (*p, rate, block);
    const int total = (int) ((run.statedSeconds + 1.0) * rate);
    run.response.reserve ((size_t) total + block);
    juce::AudioBuffer<float> b (2, block);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < total; pos += block)
    {
        b.clear();
        if (pos == 0)
            b.setSample (0, 0, 1.0f), b.setSample (1, 0, 1.0f);
        p->processBlock (b, midi);
        for (int i = 0; i < block; ++i)
            run.response.push_back (0.5 * ((double) b.getSample (0, i) + (double) b.getSample (1, i)));
    }
    run.rt60 = schroederRt60 (run.response, rate);
    run.implied = impliedRt60 (p->getReverbData().getEngine(), run.statedSeconds + 1.0, rate);
    return run;
}

double energyBetween (const std::vector<double>& h, double rate, double from, double to)
{
    double e = 0.0;
    for (size_t i = (size_t) (from * rate); i < std::min (h.size(), (size_t) (to * rate)); ++i)
        e += h[i] * h[i];
    return e;
}
} // namespace

TEST (ProcessorReverb, InitPresetImpulseGivesADecayingTail)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto run = renderImpulse (rate);
        const double early = energyBetween (run.response, rate, 0.0, 0.3);
        const double middle = energyBetween (run.response, rate, 0.5, 0.8);
        const double late = energyBetween (run.response, rate, run.statedSeconds + 0.2, run.statedSeconds + 1.0);
        EXPECT_GT (early, 1e-4) << rate;
        EXPECT_LT (middle, 0.5 * early) << rate;
        EXPECT_GT (middle, 1e-6 * early) << rate; // still reverberating
        EXPECT_LT (late, 1e-6 * early) << rate;   // over after the stated time
        for (double v : run.response)
            ASSERT_TRUE (std::isfinite (v));
    }
}

// The Schroeder RT60 (T30: the fit from -5 to -35 dB) against the decay the settings imply: the
// volume envelope through the level curve, with the cut filters' power along the response; with
// the Init preset's early reflections (most of the energy of the first 50 ms) and without them.
// Two faults once spoiled this: the dry gain ramped down from unity in the first block after
// prepare (a dry impulse at the start of the curve), and at 48 kHz / 512 samples the segments
// whose convolvers read their input a long partition ahead were loaded too late for the first
// impulse (a hole around 0.5 s).
TEST (ProcessorReverb, InitPresetRt60MatchesTheImpliedReverbTime)
{
    for (const bool reflections : { false, true })
        for (double rate : { 44100.0, 48000.0, 96000.0 })
        {
            const auto run = renderImpulse (rate, reflections);
            EXPECT_NEAR (run.rt60, run.implied, 0.1 * run.implied)
                << rate << " Hz, reflections " << reflections << ": RT60 " << run.rt60 << " s, implied " << run.implied << " s";
        }
}

// Dry off from the start: nothing of the input reaches the output before the reverb's pre-delay.
TEST (ProcessorReverb, DryOffFromTheFirstBlock)
{
    const auto run = renderImpulse (48000.0);
    const int preDelay = (int) (2.9e-3 * 48000.0);
    for (int i = 0; i < preDelay - 4; ++i)
        ASSERT_LT (std::abs (run.response[(size_t) i]), 1e-6) << i;
}

TEST (ProcessorState, StateRoundTripsByteForByte)
{
    // Fresh seeds, and one from the upper half of the unsigned 32-bit range.
    for (int k = 0; k < 4; ++k)
    {
        auto p = makeProcessor();
        if (k == 0)
            setParam (*p, ids::randomseed, (juce::int64) 3462336018LL);
        prepare (*p, 48000.0, 512);
        juce::MemoryBlock saved, again;
        p->getStateInformation (saved);
        auto second = makeProcessor();
        second->setStateInformation (saved.getData(), (int) saved.getSize());
        second->getStateInformation (again);
        ASSERT_EQ (saved.toString(), again.toString()) << k;
        EXPECT_EQ (second->getParams()[ids::randomseed], p->getParams()[ids::randomseed]);
    }
}

TEST (ProcessorState, OfflineRendersOfTheSameAutomationAreIdentical)
{
    // Host automation of tree-routed parameters (pre-delay, room size) while the message thread
    // runs its timer: offline, each change reaches the engine before the block it belongs to,
    // whatever the timing of the two threads.
    // The free-running random sources get reproducible seeds, the same for both renders.
    static std::atomic<uint32_t> nextSeed { 0 };
    kesh::setSeedSource ([] { return 0x9e3779b9u * ++nextSeed; });
    auto render = []
    {
        nextSeed = 0;
        auto p = makeProcessor();
        setParam (*p, ids::randomseed, (juce::int64) 12345);
        p->setNonRealtime (true);
        prepare (*p, 48000.0, 256);
        auto& params = p->getParameters();
        std::vector<float> out;
        std::atomic<bool> done { false };
        std::thread renderer ([&]
        {
            juce::AudioBuffer<float> block (2, 256);
            juce::MidiBuffer midi;
            for (int b = 0; b < 160; ++b)
            {
                if (b % 10 == 3)
                {
                    params[4]->setValue ((float) ((b * 37) % 100) / 100.0f);  // pre-delay
                    params[10]->setValue ((float) ((b * 53) % 100) / 100.0f); // room size
                }
                block.clear();
                for (int ch = 0; ch < 2; ++ch)
                    block.setSample (ch, 0, b % 20 == 0 ? 1.0f : 0.0f);
                p->processBlock (block, midi);
                out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + 256);
                out.insert (out.end(), block.getReadPointer (1), block.getReadPointer (1) + 256);
            }
            done = true;
        });
        while (! done)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        renderer.join();
        return out;
    };
    const auto first = render();
    const auto second = render();
    kesh::setSeedSource (nullptr);
    ASSERT_EQ (first.size(), second.size());
    double energy = 0.0;
    size_t differing = 0;
    for (size_t i = 0; i < first.size(); ++i)
    {
        energy += (double) first[i] * first[i];
        differing += std::memcmp (&first[i], &second[i], sizeof (float)) != 0 ? 1 : 0;
    }
    EXPECT_GT (energy, 0.0);
    EXPECT_EQ (differing, 0u);
}
