// Loading a host state through the framework's load path (read, strip, numeric restoration,
// merge into the default state, merge into the live tree through the undo manager): time per
// load of an XML document with many sibling nodes (points of one envelope) and of documents with
// many properties. The counters "us_per_node" and "us_per_property" stay flat where the load
// grows linearly with the document; properties of one node cost time in their count squared
// (JUCE looks a property up by name in a list), which the per-node limit bounds, and a node
// beyond that limit is refused before anything is built.
//
// One iteration loads the document once into a freshly constructed processor (construction is
// not timed).
#include "bench/BenchSupport.h"
#include "kesh/core/PluginDataFile.h"
#include "tests/common/StubProcessorBase.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{
// A product on the framework base alone (the tests' stub): three host parameters and one
// envelope with a point.
class FrameworkProcessor : public testutil::StubProcessorBase
{
public:
    FrameworkProcessor() : testutil::StubProcessorBase (true) { setupInitPreset(); }
};

const std::string& header()
{
    static const std::string text = []
    {
        FrameworkProcessor p;
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return std::string (static_cast<const char*> (block.getData()), block.getSize());
    }();
    return text;
}

// The default document with `points` points in the envelope (the default has one), each after
// a "vd" node when `withDropped` (such nodes are dropped on loading).
std::string documentWithPoints (int points, bool withDropped = false)
{
    auto text = header();
    const std::string open = "<envvol>";
    const auto at = text.find (open);
    const auto close = text.find ("</envvol>", at);
    std::string body;
    for (int i = 0; i < points; ++i)
        body += (withDropped ? "<vd/><point timems=\"" : "<point timems=\"") + std::to_string (100 + i) + ".5\" weight=\"0.25\"/>";
    return text.substr (0, at + open.size()) + body + text.substr (close);
}

// The default document with `properties` properties more, on extra nodes of at most `perNode`
// properties each.
std::string documentWithProperties (int properties, int perNode)
{
    auto text = header();
    const auto at = text.rfind ("</plugindata>");
    std::string nodes;
    for (int i = 0; i < properties; i += perNode)
    {
        nodes += "<extra";
        for (int k = i; k < std::min (properties, i + perNode); ++k)
            nodes += " p" + std::to_string (k - i) + "=\"" + std::to_string (k % 1000) + ".5\"";
        nodes += "/>";
    }
    return text.substr (0, at) + nodes + text.substr (at);
}

void load (benchmark::State& state, const std::string& document, int count, const char* counter)
{
    double seconds = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto p = std::make_unique<FrameworkProcessor>();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const auto result = p->loadPluginData (document.data(), document.size());
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        if (result.failed())
        {
            state.SkipWithError (result.getErrorMessage().toRawUTF8());
            break;
        }
        p.reset();
        state.ResumeTiming();
    }
    if (state.iterations() > 0)
        state.counters[counter] = 1e6 * seconds / ((double) state.iterations() * (double) count);
}

void BM_LoadSiblings (benchmark::State& state)
{
    const int points = (int) state.range (0);
    const auto document = documentWithPoints (points);
    load (state, document, points, "us_per_node");
}

// Sibling nodes with as many nodes between them that loading drops.
void BM_LoadSiblingsAmongDropped (benchmark::State& state)
{
    const int points = (int) state.range (0);
    const auto document = documentWithPoints (points, true);
    load (state, document, 2 * points, "us_per_node");
}

// Properties on nodes of the largest size a document may have.
void BM_LoadProperties (benchmark::State& state)
{
    const int properties = (int) state.range (0);
    const auto document = documentWithProperties (properties, (int) kesh::document::maxPropertiesPerNode);
    load (state, document, properties, "us_per_property");
}

// Properties on one node, up to the largest count a node may have.
void BM_LoadPropertiesOfOneNode (benchmark::State& state)
{
    const int properties = (int) state.range (0);
    const auto document = documentWithProperties (properties, properties);
    load (state, document, properties, "us_per_property");
}

// One node with far more properties than a node may have: refused.
void BM_RefuseWideNode (benchmark::State& state)
{
    const int properties = (int) state.range (0);
    const auto document = documentWithProperties (properties, properties);
    for (auto _ : state)
    {
        state.PauseTiming();
        auto p = std::make_unique<FrameworkProcessor>();
        state.ResumeTiming();
        const auto result = p->loadPluginData (document.data(), document.size());
        state.PauseTiming();
        if (result.wasOk())
        {
            state.SkipWithError ("the node was not refused");
            break;
        }
        p.reset();
        state.ResumeTiming();
    }
}
} // namespace

BENCHMARK (BM_LoadSiblings)->Arg (5000)->Arg (10000)->Arg (20000)->Arg (40000)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_LoadSiblingsAmongDropped)->Arg (10000)->Arg (20000)->Arg (40000)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_LoadProperties)->Arg (20000)->Arg (40000)->Arg (80000)->Arg (160000)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_LoadPropertiesOfOneNode)->Arg (256)->Arg (512)->Arg (1024)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_RefuseWideNode)->Arg (160000)->Unit (benchmark::kMillisecond)->UseRealTime();

int main (int argc, char** argv)
{
    // JUCE stays initialised, and the folders in place, until every benchmark has run.
    const juce::ScopedJuceInitialiser_GUI juceInit;
    const benchsupport::TempUserFolders folders ("kesh-bench", "STUBVERB_DATA_PATH");
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
