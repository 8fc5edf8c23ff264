// What tests and benchmarks see of the reverb engine beyond what its owner uses: the plan, how far
// rendering and loading have come, the settings as the engine keeps them, and the steps of a
// block run one at a time (a plan at once, rendering in chunks, a segment's load). The engine's
// one friend; nothing of the product includes this header.
//
//     kesh::inspect (engine).planSegments();
//     EXPECT_EQ (kesh::inspect (engine).getSegmentCount(), 3);
//     kesh::EngineInspection::levelCurve (0.5f);
//
// The steps change the engine: call them on the engine's thread, as its own blocks would.
#pragma once

#include "lumiro/engine/ReverbEngine.h"

namespace kesh
{
template <typename Engine>
struct ReverbEngineInspection
{
    Engine& engine; // ReverbEngine, or const ReverbEngine for the queries alone

    // ---- steps of a block ----
    void planSegments() { engine.planSegments(); }
    void loadSegment (int index) { engine.loadSegment (index); }
    void updateSegmentParameters() { engine.updateSegmentParameters(); }
    void pushSegmentParameters() { engine.pushSegmentParameters(); }
    void renderImpulseResponseMono (int n) { engine.renderImpulseResponseMono (n); }
    void renderImpulseResponseStereo (int n) { engine.renderImpulseResponseStereo (n); }
    void updateNoiseSource (int position) { engine.updateNoiseSource (position); }
    SegmentBank& getBank() const { return *engine.segmentBank; }

    // ---- the plan, and how far rendering and loading have come ----
    int32_t getSegmentCount() const noexcept { return engine.segmentCount; }
    const SegmentPlan& getSegmentPlan (int index) const { return *engine.segmentPlans[(size_t) index]; }
    // The whole response's length and its pre-delay in samples, and the largest partition.
    int32_t getTotalLength() const noexcept { return engine.totalLength; }
    int32_t getPreDelaySamples() const noexcept { return engine.preDelaySamples; }
    int32_t getPartitionCap() const noexcept { return engine.partitionCap; }
    int32_t getRenderPosition() const noexcept { return engine.renderPosition; }
    int32_t getRenderSegmentIndex() const noexcept { return engine.renderSegmentIndex; }
    int32_t getLoadCursor() const noexcept { return engine.loadCursor; }
    bool isResponseComplete() const { return engine.isResponseComplete(); }
    // Every segment of the plan rendered and handed to its convolvers (no load waiting).
    bool isLoaded() const { return engine.isLoaded(); }
    int32_t getPlanCount() const noexcept { return engine.planCount; } // plans made so far
    // Samples of the longest plan the storage was reserved for (at prepare or since).
    int32_t getLongestReservedResponse() const noexcept
    {
        return engine.longestReservedResponse.load (std::memory_order_relaxed);
    }

    // Every finished response kept until the next plan, for tests that read the whole response
    // (the store otherwise hands a segment's storage on once its load has ended). Before prepare,
    // or from the next plan on (which then grows the store).
    void keepFinishedResponses() { engine.keepResponses = true; engine.responsesRing = false; }
    // Bytes of the finished responses' store and of the render buffers (for benchmarks).
    size_t getResponseStoreBytes() const noexcept
    {
        return sizeof (float) * (size_t) (engine.responseStore[0].capacity + engine.responseStore[1].capacity
                                          + engine.renderBuffers[0].capacity + engine.renderBuffers[1].capacity);
    }

    // ---- the stream, the tempo and the settings as the engine keeps them ----
    // The tempo last given to setTempo and the factors of the last plan.
    double getTempo() const noexcept { return engine.bpm; }
    double getTimeFactor() const noexcept { return engine.timeFactor; }
    double getPreDelayFactor() const noexcept { return engine.preDelayFactor; }
    int32_t getNumChannels() const noexcept { return engine.numChannels; }
    float getMsPerSample() const noexcept { return engine.msPerSample; }
    // The reflection settings in use (limited to their ranges) and the last reflections made.
    float getRoomSize() const noexcept { return engine.roomSize; }
    int32_t getReflectionsConfig() const noexcept { return engine.reflectionsConfig; }
    float getReflectionsLevel() const noexcept { return engine.reflectionsLevel; }
    float getPreDelay() const noexcept { return engine.preDelay; }
    const EarlyReflectionsGenerator& getEarlyReflections (int channel) const { return engine.earlyReflections[channel]; }
    float volumeAt (double timeMs) const { return engine.volumeAt (timeMs); }
    SpectralSettings spectralSettingsAt (double timeMs) const { return engine.spectralSettingsAt (timeMs); }

    // ---- the engine's plain functions ----
    static int32_t renderedPerBlock (int n) { return ReverbEngine::renderedPerBlock (n); }
    static int32_t renderChunk (int block) { return ReverbEngine::renderChunk (block); }
    static float levelCurve (float x) { return ReverbEngine::levelCurve (x); }
    static float fadeInGain (int i, int F) { return ReverbEngine::fadeInGain (i, F); }
    static float fadeOutGain (int i, int G) { return ReverbEngine::fadeOutGain (i, G); }
    static void applyFadeWindow (float* const* channels, int numChannels, int32_t length, bool fadeIn, int32_t first = 0,
                                 int32_t last = -1)
    {
        ReverbEngine::applyFadeWindow (channels, numChannels, length, fadeIn, first, last);
    }
    // Process-wide; set it only while no engine renders (see ReverbEngine::setPlainRendering).
    static void setPlainRendering (bool plain) noexcept { ReverbEngine::setPlainRendering (plain); }
};

using EngineInspection = ReverbEngineInspection<ReverbEngine>;

inline ReverbEngineInspection<ReverbEngine> inspect (ReverbEngine& engine) { return { engine }; }
inline ReverbEngineInspection<const ReverbEngine> inspect (const ReverbEngine& engine) { return { engine }; }
} // namespace kesh
