// Host parameters: placeholders, names, host changes reaching the tree in one write without
// undo, value sanitising, gestures around editor edits, and the processor's tree listener.
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using keshtest::StubProcessor;

namespace
{
// Counts the writes of one property.
struct PropertyWrites : juce::ValueTree::Listener
{
    PropertyWrites (juce::ValueTree t, juce::Identifier id) : tree (t), property (id) { tree.addListener (this); }
    ~PropertyWrites() override { tree.removeListener (this); }
    void valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& p) override
    {
        if (changed == tree && p == property)
            ++count;
    }
    juce::ValueTree tree;
    juce::Identifier property;
    int count = 0;
};

// What the host sees of one parameter.
struct HostSide : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float v) override { values.push_back (v); }
    void parameterGestureChanged (int, bool starting) override { (starting ? begun : ended)++; }
    std::vector<float> values;
    int begun = 0, ended = 0;
};

void tick (StubProcessor& p, int times = 1)
{
    for (int i = 0; i < times; ++i)
        p.timerCallback();
}
} // namespace

TEST (HostParam, SlotsArePlaceholdersUntilBound)
{
    StubProcessor p;
    const auto& all = p.getParameters();
    ASSERT_EQ (all.size(), 32);
    EXPECT_EQ (all[0]->getName (0), "Bypass");
    EXPECT_EQ (all[3]->getName (0), "reserve3");
    EXPECT_EQ (all[31]->getName (0), "reserve31");

    auto* placeholder = p.hostParams[5];
    EXPECT_FALSE (placeholder->isBound());
    placeholder->setValue (0.7f);
    EXPECT_EQ (placeholder->getValue(), 0.0f);
    tick (p);
    EXPECT_FALSE (p.params.hasProperty ("reserve5"));

    EXPECT_EQ (p.attachHostParam (p.params, kesh::ids::gain, &kesh::pr::unitInterval, "Gain", "G", 32), nullptr);
}

TEST (HostParam, NamesStepsAndKinds)
{
    StubProcessor p;
    auto* bound = p.attachHostParam (p.params, kesh::ids::timems, &kesh::pr::percent, "Time Base", "Tbase", 3);
    ASSERT_NE (bound, nullptr);
    EXPECT_EQ (bound->getName (0), "Time Base");
    EXPECT_EQ (bound->getName (9), "Time Base");
    EXPECT_EQ (bound->getName (8), "Tbase");
    EXPECT_EQ (bound->getName (4), "Tbas");
    EXPECT_EQ (bound->getNumSteps(), 2147483647);
    EXPECT_FALSE (bound->isBoolean());
    EXPECT_EQ (p.hostParams[0]->getNumSteps(), 2);
    EXPECT_TRUE (p.hostParams[0]->isBoolean());
    EXPECT_TRUE (bound->isMetaParameter());
}

TEST (HostParam, HostValuesAreClampedAndNaNIsIgnored)
{
    StubProcessor p;
    auto* wet = p.hostParams[2]; // levelDb40: -40..40 dB
    wet->setValue (0.75f);
    EXPECT_NEAR (wet->getPlainValue(), 20.0f, 1e-4f);

    struct Case { float in; float normalised; };
    for (const auto& c : { Case { std::numeric_limits<float>::quiet_NaN(), 0.75f }, Case { 1.5f, 1.0f }, Case { -3.0f, 0.0f },
                           Case { std::numeric_limits<float>::infinity(), 1.0f } })
    {
        wet->setValue (0.75f);
        wet->setValue (c.in);
        EXPECT_NEAR (wet->getValue(), c.normalised, 1e-6f) << c.in;
        EXPECT_TRUE (std::isfinite (wet->getPlainValue()));
    }
    tick (p);
    EXPECT_TRUE (std::isfinite ((double) p.params[kesh::ids::levelwet]));

    // A range whose text reading gives NaN leaves the value where it is.
    struct NaNText : kesh::ParameterRange
    {
        float getValueForText (const juce::String&) const override { return std::numeric_limits<float>::quiet_NaN(); }
    } nanText;
    auto* odd = p.attachHostParam (p.params, kesh::ids::gain, &nanText, "Odd", "", 4);
    odd->setValue (0.25f);
    EXPECT_NEAR (odd->getValueForText ("x"), 0.25f, 1e-6f);
    EXPECT_EQ (wet->getValueForText ("1000"), 1.0f);
    EXPECT_EQ (wet->getValueForText ("-1000"), 0.0f);

    // A non-finite value written into the tree never reaches the parameter either.
    p.params.setProperty (kesh::ids::levelwet, std::numeric_limits<double>::quiet_NaN(), nullptr);
    EXPECT_TRUE (std::isfinite (wet->getPlainValue()));
}

TEST (HostParam, TenHostChangesMakeOneTreeWriteWithoutUndoOrGesture)
{
    StubProcessor p;
    HostSide host;
    auto* dry = p.hostParams[1];
    dry->addListener (&host);
    PropertyWrites writes (p.params, kesh::ids::leveldry);

    for (int i = 1; i <= 10; ++i)
        dry->setValue (0.045f * (float) i);
    EXPECT_NEAR (dry->getPlainValue(), -4.0f, 1e-4f); // visible at once: 0.45 is -4 dB
    EXPECT_EQ (writes.count, 0);
    tick (p);
    EXPECT_EQ (writes.count, 1);
    EXPECT_NEAR ((double) p.params[kesh::ids::leveldry], -4.0, 1e-4);
    EXPECT_FALSE (p.undoManager->canUndo());
    EXPECT_EQ (host.begun, 0);
    EXPECT_TRUE (host.values.empty()); // nothing is echoed back to the host
    tick (p);
    EXPECT_EQ (writes.count, 1);
    dry->removeListener (&host);
}

TEST (HostParam, EditorDragOpensOneGestureClosedAfterTheTimersDelay)
{
    StubProcessor p;
    HostSide host;
    auto* wet = p.hostParams[2];
    wet->addListener (&host);

    for (double db : { -5.0, -4.0, -3.0 })
    {
        p.undoManager->beginNewTransaction();
        p.params.setProperty (kesh::ids::levelwet, db, p.undoManager.get());
    }
    EXPECT_EQ (host.begun, 1);
    ASSERT_EQ (host.values.size(), 3u);
    EXPECT_NEAR (host.values.back(), kesh::pr::levelDb40.convertTo0to1 (-3.0f), 1e-6f);

    // The timer runs at 30 per second (33 ms): the gesture ends at the first tick at least
    // 0.1 s of timer time after the last change: ticks at 0, 33, 66 and 99 ms keep it open.
    tick (p, 4);
    EXPECT_EQ (host.ended, 0);
    tick (p);
    EXPECT_EQ (host.ended, 1);
    tick (p, 5);
    EXPECT_EQ (host.ended, 1);
    wet->removeListener (&host);
}

TEST (HostParam, NonRealtimeChangesReachTheTreeBeforeTheirBlock)
{
    // Without an editor the rendering thread writes them itself, before the block's hook runs;
    // with an editor open they are posted to the message thread.
    for (const bool editorOpen : { false, true })
    {
        SCOPED_TRACE (editorOpen ? "editor open" : "no editor");
        StubProcessor p;
        p.params.setProperty (kesh::ids::editorsopen, editorOpen ? 1 : 0, nullptr);
        p.setNonRealtime (true);
        p.prepareToPlay (48000.0, 256);
        p.hostParams[1]->setValue (1.0f); // +40 dB
        std::thread render ([&]
        {
            juce::AudioBuffer<float> b (2, 256);
            juce::MidiBuffer midi;
            p.processBlock (b, midi);
        });
        render.join();
        if (editorOpen)
        {
            EXPECT_NE ((double) p.params[kesh::ids::leveldry], 40.0);
            keshtest::runMessageLoop (50);
        }
        else
            EXPECT_NEAR (p.levelDryInTreeAtProcess, 40.0, 1e-4);
        EXPECT_NEAR ((double) p.params[kesh::ids::leveldry], 40.0, 1e-4);
        p.params.setProperty (kesh::ids::editorsopen, 0, nullptr);
    }
}

//==================================================================================================
// Host state integrity: a save holds the host's changes made before it, a load supersedes them.
namespace
{
kesh::HostParam& dry (StubProcessor& p) { return *p.hostParams[1]; }
float dryNormalised (float dB) { return kesh::pr::levelDb40.convertTo0to1 (dB); }

double savedDryLevel (StubProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return (double) juce::ValueTree::fromXml (block.toString()).getChildWithName (kesh::ids::params)[kesh::ids::leveldry];
}
} // namespace

TEST (HostState, ASaveHoldsTheHostChangeMadeJustBefore)
{
    StubProcessor p;
    dry (p).setValue (dryNormalised (-20.0f));
    EXPECT_NEAR (savedDryLevel (p), -20.0, 1e-4);
    EXPECT_NEAR ((double) p.params[kesh::ids::leveldry], -20.0, 1e-4);
    EXPECT_FALSE (p.undoManager->canUndo()); // host changes never make undo steps
}

TEST (HostState, ALoadSupersedesQueuedHostChanges)
{
    StubProcessor p;
    p.params.setProperty (kesh::ids::leveldry, -3.0, nullptr);
    p.params.setProperty (kesh::ids::levelwet, -9.0, nullptr);
    juce::MemoryBlock saved;
    p.getStateInformation (saved);

    // The tree's value equals the loaded one, so the merge changes nothing there: the parameter
    // must still follow the loaded tree, and the queued change must not come back.
    HostSide host;
    dry (p).addListener (&host);
    dry (p).setValue (dryNormalised (12.0f));
    p.hostParams[2]->setValue (dryNormalised (-30.0f));
    p.setStateInformation (saved.getData(), (int) saved.getSize());
    for (int pass = 0; pass < 2; ++pass)
    {
        EXPECT_NEAR (dry (p).getPlainValue(), -3.0f, 1e-4f);
        EXPECT_NEAR (p.hostParams[2]->getPlainValue(), -9.0f, 1e-4f);
        EXPECT_NEAR ((double) p.params[kesh::ids::leveldry], -3.0, 1e-6);
        juce::MemoryBlock again;
        p.getStateInformation (again);
        EXPECT_EQ (again, saved);
        tick (p, 3); // later timer ticks change nothing
        keshtest::runMessageLoop (20);
    }
    ASSERT_FALSE (host.values.empty());
    EXPECT_NEAR (host.values.back(), dryNormalised (-3.0f), 1e-6f); // the host hears of it
    dry (p).removeListener (&host);
}

TEST (HostState, StateCallsFromAnotherThreadRunBesideTheTimer)
{
    // A host thread saves and loads while the message thread runs the timer and the host moves a
    // parameter; every load wins over what was queued before it and every save holds what the
    // host set before it. Run under the thread sanitizer, this also shows that the state calls
    // never edit the tree beside the timer.
    StubProcessor p;
    p.params.setProperty (kesh::ids::leveldry, -3.0, nullptr);
    juce::MemoryBlock saved;
    p.getStateInformation (saved);

    std::atomic<bool> done { false };
    std::atomic<int> failures { 0 };
    std::thread host ([&]
    {
        for (int i = 0; i < 200; ++i)
        {
            const float dB = (float) (i % 40) - 20.0f;
            dry (p).setValue (dryNormalised (dB));
            if (std::abs (savedDryLevel (p) - kesh::pr::levelDb40.convertFrom0to1 (dryNormalised (dB))) > 1e-3)
                ++failures;
            dry (p).setValue (dryNormalised (20.0f));
            p.setStateInformation (saved.getData(), (int) saved.getSize());
            if (std::abs (dry (p).getPlainValue() + 3.0f) > 1e-4f)
                ++failures;
        }
        done = true;
    });
    while (! done)
        keshtest::runMessageLoop (2);
    host.join();
    keshtest::runMessageLoop (50);
    EXPECT_EQ (failures.load(), 0);
    EXPECT_NEAR ((double) p.params[kesh::ids::leveldry], -3.0, 1e-6);
}

TEST (HostParam, DestroyingTheProcessorEndsOpenGesturesFirst)
{
    HostSide host;
    {
        StubProcessor p;
        p.hostParams[1]->addListener (&host);
        p.params.setProperty (kesh::ids::leveldry, -10.0, p.undoManager.get());
        EXPECT_EQ (host.begun, 1);
    }
    EXPECT_EQ (host.ended, 1);
}

//==================================================================================================
TEST (ProcessorTree, SettingsDriveTimerAndTuning)
{
    StubProcessor p;
    struct Case { double rate; int period; };
    for (const auto& c : { Case { 0.0, 1000 }, Case { 250.0, 4 }, Case { 1000.0, 4 }, Case { 30.0, 33 } })
    {
        p.globalParams.setProperty (kesh::ids::guirate, c.rate, nullptr);
        EXPECT_EQ (p.getTimerInterval(), c.period) << c.rate;
    }
    p.globalParams.setProperty (kesh::ids::guirate, "fast", nullptr);
    EXPECT_EQ (p.getTimerInterval(), 1000);

    p.globalParams.setProperty (kesh::ids::tuning, 380.0, nullptr);
    EXPECT_EQ (kesh::referencePitch.load(), 400.0);
    p.globalParams.setProperty (kesh::ids::tuning, 442.0, nullptr);
    EXPECT_NEAR (kesh::referencePitch.load(), 442.0, 1e-4);
    p.globalParams.setProperty (kesh::ids::tuning, 440.0, nullptr);
    p.globalParams.setProperty (kesh::ids::guirate, 30.0, nullptr);
}

TEST (ProcessorTree, ProgramNameCommandsAndEditorCount)
{
    StubProcessor p;
    p.changeProgramName (0, "Hall|Large|B");
    EXPECT_EQ (p.getProgramName (0), "Hall\\Large\\B");
    EXPECT_TRUE (p.programChanged);
    p.timerCallback();
    EXPECT_FALSE (p.programChanged);

    p.guiEvents.appendChild (juce::ValueTree ("somecommand"), nullptr);
    EXPECT_EQ (p.guiEvents.getNumChildren(), 0);

    EXPECT_FALSE (p.isEditorOpen());
    p.params.setProperty (kesh::ids::editorsopen, 1, nullptr);
    EXPECT_TRUE (p.isEditorOpen());
    p.params.setProperty (kesh::ids::editorsopen, 0, nullptr);
    EXPECT_FALSE (p.isEditorOpen());
    // Any number a tree can hold reads as a count, without an undefined conversion.
    for (const auto& [value, open] : { std::pair<juce::var, bool> { 1e300, true }, { -1e300, false },
                                       { std::numeric_limits<double>::quiet_NaN(), false }, { "2", true } })
    {
        p.params.setProperty (kesh::ids::editorsopen, value, nullptr);
        EXPECT_EQ (p.isEditorOpen(), open) << value.toString();
    }
    p.params.setProperty (kesh::ids::editorsopen, 0, nullptr);
}

TEST (HostParam, PresetLoadsReachTheHostWithoutGestures)
{
    keshtest::resetUserData();
    StubProcessor source;
    source.params.setProperty (kesh::ids::leveldry, -12.0, nullptr);
    juce::MemoryBlock bytes;
    source.getStateInformation (bytes);
    const auto file = kesh::getPresetsFolder().getChildFile ("Quiet.stubpreset");
    file.replaceWithData (bytes.getData(), bytes.getSize());

    StubProcessor p;
    HostSide host;
    p.hostParams[1]->addListener (&host);
    juce::ValueTree command (kesh::ids::loadprogram);
    command.setProperty (kesh::ids::filepath, file.getFullPathName(), nullptr);
    p.guiEvents.appendChild (command, nullptr);
    EXPECT_EQ (host.begun, 0);
    ASSERT_FALSE (host.values.empty());
    EXPECT_NEAR (host.values.back(), kesh::pr::levelDb40.convertTo0to1 (-12.0f), 1e-6f);
    p.hostParams[1]->removeListener (&host);
    keshtest::resetUserData();
}
