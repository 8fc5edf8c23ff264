// Settings fixtures for the reverb engine's tests: envelopes as point lists handed to the engine
// through its settings records, the product's default shapes, a segment bank that records what
// the engine does with it, and reassembly of a rendered response from its segments.
#pragma once

#include "lumiro/engine/ReverbEngineInspection.h"

#include <memory>
#include <vector>

namespace enginetest
{
using Points = std::vector<SplinePoint>;
using kesh::ReverbEngine;

inline Points constant (double v) { return { { 0.0, v, 2.0f, 0.0f } }; }

// Straight pieces through (time ms, value) pairs (every point a sharp corner).
inline Points corners (std::initializer_list<std::pair<double, double>> pts)
{
    Points p;
    for (const auto& [t, v] : pts)
        p.push_back ({ t, v, 2.0f, 0.0f });
    return p;
}

struct Settings
{
    Points envelopes[ReverbEngine::envelopeCount];
    float reflectionsLevel = -60.0f;
    float roomSize = 10.0f;
    int reflectionsConfig = 1;
    bool peqA = false, peqB = false;
    bool phaseDistortion = false, saturation = false, chorus = false;
    float preDelayMs = 2.92f;
    int32_t seed = 0;
    int32_t timeBase = 0, preDelayBase = 0;
};

// The product's default envelopes (a new state), reflections off.
inline Settings defaults()
{
    Settings s;
    auto& e = s.envelopes;
    e[ReverbEngine::volume] = corners ({ { 0, 0 }, { 39, 0 }, { 40, 0.79333 }, { 1500, 0 } });
    e[ReverbEngine::density] = corners ({ { 0, 0.25333 }, { 250, 1 } });
    e[ReverbEngine::lowCut] = constant (0);
    e[ReverbEngine::lowCutPoles] = constant (0.26484);
    e[ReverbEngine::highCut] = corners ({ { 0, 0.88289 }, { 1500, 0.29430 } });
    e[ReverbEngine::highCutPoles] = constant (0.26484);
    e[ReverbEngine::peqAFreq] = constant (0.41141);
    e[ReverbEngine::peqAGain] = constant (0.575);
    e[ReverbEngine::peqABandwidth] = constant (0.57262);
    e[ReverbEngine::peqBFreq] = constant (0.67718);
    e[ReverbEngine::peqBGain] = constant (0.575);
    e[ReverbEngine::peqBBandwidth] = constant (0.57262);
    e[ReverbEngine::phaseDist] = constant (0);
    e[ReverbEngine::fxMinFreq] = constant (0.11711);
    e[ReverbEngine::fxMaxFreq] = constant (0.76578);
    e[ReverbEngine::saturationGain] = constant (0.3);
    e[ReverbEngine::chorusFreq] = constant (0.30103);
    e[ReverbEngine::chorusDepth] = constant (0.5);
    e[ReverbEngine::inputXover] = constant (0.75);
    e[ReverbEngine::stereoWidthLo] = constant (0.16667);
    e[ReverbEngine::stereoWidthHi] = constant (0.5);
    e[ReverbEngine::stereoWidthXoverFreq] = constant (0.29430);
    e[ReverbEngine::stereoBalance] = constant (0.5);
    return s;
}

// Plain noise: no cut filter, no equaliser, the densest impulses, the given volume envelope.
inline Settings plainNoise (Points volume)
{
    Settings s = defaults();
    s.envelopes[ReverbEngine::volume] = std::move (volume);
    s.envelopes[ReverbEngine::density] = constant (1.0);
    s.envelopes[ReverbEngine::lowCutPoles] = constant (0.0);
    s.envelopes[ReverbEngine::highCutPoles] = constant (0.0);
    s.envelopes[ReverbEngine::highCut] = constant (1.0);
    return s;
}

// Publishes both records as the owner does on the message thread: the tempo links first, then
// the records, then both dirty flags.
inline void publish (ReverbEngine& engine, const Settings& s)
{
    kesh::ReverbEngineControls& controls = engine.controls();
    controls.timeBase = s.timeBase;
    controls.preDelayBase = s.preDelayBase;

    kesh::ReverbImpulseResponseSnapshot& ir = controls.impulseResponseSettings.back();
    ir.reflectionsLevel = s.reflectionsLevel;
    ir.roomSize = s.roomSize;
    ir.reflectionsConfig = s.reflectionsConfig;
    ir.peqAEnabled = s.peqA;
    ir.peqBEnabled = s.peqB;
    ir.preDelayMs = s.preDelayMs;
    ir.noiseSeed = s.seed;
    for (int i = 0; i < kesh::numImpulseResponseEnvelopes; ++i)
        ir.envelopes[(size_t) i].build (s.envelopes[i]);
    controls.publishImpulseResponseSettings();

    kesh::ReverbEffectSnapshot& fx = controls.effectSettings.back();
    fx.phaseDistortionEnabled = s.phaseDistortion;
    fx.saturationEnabled = s.saturation;
    fx.chorusEnabled = s.chorus;
    for (int i = kesh::numImpulseResponseEnvelopes; i < ReverbEngine::envelopeCount; ++i)
        fx.envelopes[(size_t) (i - kesh::numImpulseResponseEnvelopes)].build (s.envelopes[i]);
    controls.publishEffectSettings();
}

// Pulls what was published and makes a plan at once (as the audio thread's re-plan does).
inline void pullAndPlan (ReverbEngine& engine)
{
    engine.pullImpulseResponseSettings();
    engine.pullEffectSettings();
    inspect (engine).planSegments();
}

// Renders the rest of the planned response in steps of `step` samples.
inline void renderAll (ReverbEngine& engine, int step = 4096)
{
    for (int guard = 0; ! inspect (engine).isResponseComplete() && guard < 1000000; ++guard)
    {
        if (inspect (engine).getNumChannels() == 1)
            inspect (engine).renderImpulseResponseMono (step);
        else
            inspect (engine).renderImpulseResponseStereo (step);
    }
}

// The whole response of one channel, summed from the finished (windowed) segments.
inline std::vector<double> assemble (const ReverbEngine& engine, int channel)
{
    std::vector<double> out ((size_t) inspect (engine).getTotalLength(), 0.0);
    for (int i = 0; i < inspect (engine).getSegmentCount(); ++i)
    {
        const kesh::SegmentPlan& p = inspect (engine).getSegmentPlan (i);
        for (int j = 0; j < p.rendered[channel].size; ++j)
            out[(size_t) (p.bounds.start + j)] += p.rendered[channel].data[j];
    }
    return out;
}

// A bank that records the engine's calls.
struct RecordingBank : kesh::SegmentBank
{
    struct Counters
    {
        int prepares = 0, resizes = 0, processes = 0, updates = 0;
        std::vector<int> inits, loads;
        int allocated = 0;
        int lastSpanCount = 0;
        bool secondSpanNull = false;
    };
    std::shared_ptr<Counters> counters = std::make_shared<Counters>();

    void prepare (double, int, int) override { ++counters->prepares; }
    void resize (int count) override
    {
        ++counters->resizes;
        counters->allocated = std::max (counters->allocated, count);
    }
    void initSegment (int i) override { counters->inits.push_back (i); }
    void loadSegment (int i, const kesh::SegmentBoundaries&, const float* const[2]) override { counters->loads.push_back (i); }
    void updateSegment (int, const kesh::SegmentParameters&) override { ++counters->updates; }
    void process (const kesh::ChannelSpan spans[2], const std::vector<int>&) override
    {
        ++counters->processes;
        counters->secondSpanNull = spans[1].data == nullptr && spans[1].size == 0;
    }
};
} // namespace enginetest
