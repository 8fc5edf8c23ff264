// Loading a host state into the product processor (setStateInformation, on the message thread)
// whose one envelope holds many points: milliseconds per load, for 2k, 4k, 8k and 16k points in
// the "volume" envelope (whose last point is the reverb time, followed on every change) and in
// the "highcut" envelope, every point with its five properties. The other envelopes and
// settings are the default state's; each load first cuts the points of the load before.
//
// The load should take time in proportion to the points: the counter "per_point" (load time per
// point) stays flat from one size to the next. Two more rows show the largest single envelope
// the document reader lets through: 99,000 points with "timems" and "target" only (the reader
// refuses more than 100,000 nodes and 250,000 properties).
#include "bench/BenchSupport.h"
#include "lumiro/LumiroAudioProcessor.h"
#include "lumiro/params/ReverbIds.h"

#include "kesh/core/Identifiers.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <memory>

namespace
{
/** The processor's own state with the envelope's points replaced by `count` points spread over
    0 .. 19,000 ms (targets wandering within 0..1, mixed weights), as the XML document a host
    stores. Without allProperties a point holds only "timems" and "target". */
juce::MemoryBlock stateWithManyPoints (LumiroAudioProcessor& p, const juce::Identifier& envelope, int count, bool allProperties)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    auto state = juce::ValueTree::fromXml (block.toString());
    auto points = state.getChildWithName (ReverbIds::envelopes).getChildWithName (envelope).getChildWithName (kesh::ids::points);
    points.removeAllChildren (nullptr);
    juce::Random rng (7);
    for (int i = 0; i < count; ++i)
    {
        const bool end = i == 0 || i == count - 1;
        juce::ValueTree point (kesh::ids::point);
        point.setProperty (kesh::ids::timems, 19000.0 * i / (count - 1), nullptr);
        point.setProperty (kesh::ids::target, end ? 0.0 : (double) rng.nextFloat(), nullptr);
        if (allProperties)
        {
            point.setProperty (kesh::ids::weight, end ? 2.0 : (double) (i % 3), nullptr);
            point.setProperty (kesh::ids::random, 0.0, nullptr);
            point.setProperty (kesh::ids::selected, false, nullptr);
        }
        points.appendChild (point, nullptr);
    }
    const auto text = state.toXmlString();
    return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void BM_LoadStateWithManyPoints (benchmark::State& state)
{
    // JUCE lives for one benchmark run (not to the end of the program: shutting it down among
    // the static destructors would reach objects already gone).
    const juce::ScopedJuceInitialiser_GUI juceInit;
    static benchsupport::TempUserFolders folders ("lumiro-bench", "LUMIRO_DATA_PATH");
    const int count = (int) state.range (0);
    const juce::Identifier envelope = state.range (1) == 0 ? kesh::ids::volume : ReverbIds::highcut;
    const bool allProperties = state.range (2) == 5;

    auto p = std::make_unique<LumiroAudioProcessor>();
    const auto bytes = stateWithManyPoints (*p, envelope, count, allProperties);
    for (auto _ : state)
        p->setStateInformation (bytes.getData(), (int) bytes.getSize());

    const auto loaded = p->getPluginData().getChildWithName (ReverbIds::envelopes).getChildWithName (envelope).getChildWithName (kesh::ids::points);
    if (loaded.getNumChildren() != count)
        state.SkipWithError ("the state was not loaded");
    state.counters["per_point"] = benchmark::Counter ((double) count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel (envelope.toString().toStdString() + (allProperties ? "" : ", time and target only"));
}
} // namespace

BENCHMARK (BM_LoadStateWithManyPoints)
    ->ArgNames ({ "points", "highcut", "properties" })
    ->ArgsProduct ({ { 2000, 4000, 8000, 16000 }, { 0, 1 }, { 5 } })
    ->Args ({ 99000, 0, 2 })
    ->Args ({ 99000, 1, 2 })
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();
