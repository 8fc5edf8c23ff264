// The preset menu and the step list of a large presets folder: 1,000 and 10,000 preset files in
// nested folders (ten categories of ten sub-folders, the files spread over them, plus a few
// other files). BM_PresetMenu builds the whole menu with its item map; BM_PresetStepList
// collects the step buttons' list of the whole tree. Goal: under 200 ms for 10,000 files.
#include "kesh/core/Identifiers.h"
#include "kesh/gui/PresetGUIManager.h"
#include "kesh/gui/PresetTree.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace
{
/** A presets folder of n files, made once per size and removed at exit. */
const juce::File& presetFolder (int n)
{
    struct Folder
    {
        explicit Folder (int count)
        {
            folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("lumiro-preset-bench-" + juce::String (count), {}, false);
            for (int i = 0; i < count; ++i)
            {
                const auto sub = folder.getChildFile ("Category " + juce::String (i % 10))
                                     .getChildFile ("Set " + juce::String ((i / 10) % 10));
                if (i < 100)
                    sub.createDirectory();
                sub.getChildFile ("Preset " + juce::String (i) + ".lmropreset").replaceWithText ("x");
                if (i % 100 == 0)
                    sub.getChildFile ("readme " + juce::String (i) + ".txt").replaceWithText ("x");
            }
        }
        ~Folder() { folder.deleteRecursively(); }
        juce::File folder;
    };
    static std::map<int, std::unique_ptr<Folder>> folders;
    auto& f = folders[n];
    if (f == nullptr)
        f = std::make_unique<Folder> (n);
    return f->folder;
}

void BM_PresetMenu (benchmark::State& state)
{
    const auto& folder = presetFolder ((int) state.range (0));
    juce::ValueTree root (kesh::ids::plugindata);
    kesh::PresetGUIManager manager (root, {}, "lmropreset", kesh::PresetGUIManager::fullFeatures, folder,
                                    kesh::ids::loadprogram, kesh::ids::exportprogram);
    for (auto _ : state)
    {
        auto menu = manager.buildPresetMenu ({});
        benchmark::DoNotOptimize (menu);
    }
    state.counters["items"] = (double) manager.getItemFiles().size();
}

void BM_PresetStepList (benchmark::State& state)
{
    const auto& folder = presetFolder ((int) state.range (0));
    size_t found = 0;
    for (auto _ : state)
    {
        juce::Array<juce::File> list;
        kesh::collectPresetFiles (list, folder, "*.lmropreset", 0);
        found = (size_t) list.size();
        benchmark::DoNotOptimize (list);
    }
    state.counters["files"] = (double) found;
}
} // namespace

BENCHMARK (BM_PresetMenu)->Arg (1000)->Arg (10000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PresetStepList)->Arg (1000)->Arg (10000)->Unit (benchmark::kMillisecond);
