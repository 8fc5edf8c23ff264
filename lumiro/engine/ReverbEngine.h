// The synthesising convolution reverb.
//
// The engine holds the engine-side form of the reverb's 23 envelopes and its switches, plans the
// impulse response as a chain of overlapping segments, renders the response progressively into
// those segments while audio runs (velvet impulse noise that follows the density and volume
// envelopes, early reflections, the cut filters and equalisers as they stand along the response,
// a 100 ms end fade and the segments' crossfade windows), hands every finished segment to its
// convolver in the segment bank and passes every audio block through that bank.
//
// Threads. prepare, process and setTempo run on the audio thread (prepare never at the same time
// as process). The owner (kesh::ReverbDataController, on the message thread) reaches the engine
// only through the engine's controls(): it builds a complete settings record from the state tree
// and the envelope controllers, publishes it through the record's mailbox, and then raises the
// dirty flag; everything else it writes is a single atomic value. The audio thread
// never reads the state tree or an envelope controller: a pull takes the newest published
// record and reads it until its next pull. An engine that is never prepared (the editor's
// display engine) pulls on the message thread.
//
// Allocation. prepare reserves the plan entries, the segments' response buffers, the render
// buffers and the bank's input history for the longest response possible at the rate and block
// size (a pre-delay in beats at the slowest tempo included). While a time follows the tempo it
// also sizes the bank's convolvers for the plans these settings give at any tempo, so that a
// change of host tempo re-plans without allocating. The audio thread then allocates only when
// a plan needs more (new settings that lengthen the response).
#pragma once

#include "lumiro/engine/EarlyReflections.h"
#include "lumiro/engine/ImpulseNoiseSource.h"
#include "lumiro/engine/ReverbSettings.h"
#include "lumiro/engine/SegmentBank.h"
#include "lumiro/engine/SegmentPlan.h"
#include "lumiro/engine/SpectralDesign.h"
#include "lumiro/dsp/SectionCascade.h"
#include "lumiro/envelope/CSplineEnvelope.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <limits>
#include <memory>
#include <vector>

namespace kesh
{
class ReverbEngine
{
public:
    enum Envelope
    {
        volume, density, lowCut, lowCutPoles, highCut, highCutPoles,
        peqAFreq, peqAGain, peqABandwidth, peqBFreq, peqBGain, peqBBandwidth,
        phaseDist, fxMinFreq, fxMaxFreq, saturationGain, chorusFreq, chorusDepth, inputXover,
        stereoWidthLo, stereoWidthHi, stereoWidthXoverFreq, stereoBalance,
        envelopeCount
    };
    static constexpr float reflectionsLevelMin = -60.0f; // "off"
    static constexpr float preDelayMaxMs = 500.0f;
    static constexpr int spectralChunk = 64;
    // Tempo range of the times that follow the tempo (hosts may report anything).
    static constexpr double slowestTempo = 5.0, fastestTempo = 500.0;
    // The longest response a plan can make: 20 s of reverb after the longest pre-delay, which
    // follows the tempo down to the slowest one (24 times its length at 120 bpm then). Early
    // reflections end within 0.45 s even in the largest room, so with envelope times in beats at
    // the slowest tempo (24 times that) they still end before the 20 s.
    static constexpr double longestResponseSeconds = 20.0 + (double) preDelayMaxMs * 0.001 * (120.0 / slowestTempo);

    // bank: the segment bank to drive; the convolving RenderSegmentBank when null.
    explicit ReverbEngine (std::unique_ptr<SegmentBank> bank = nullptr);
    ~ReverbEngine();
    ReverbEngine (const ReverbEngine&) = delete;
    ReverbEngine& operator= (const ReverbEngine&) = delete;

    // ---- owner's side --------------------------------------------------------------------------
    // The settings mailboxes with their dirty flags, the tempo links, "disperse" and the
    // tail-reset edge: all the owner writes, and all the engine reads of what the owner writes.
    ReverbEngineControls& controls() noexcept { return engineControls; }
    const ReverbEngineControls& controls() const noexcept { return engineControls; }

    // ---- audio side ----------------------------------------------------------------------------
    void prepare (double sampleRate, int blockSize, int numChannels);
    // One block in place: buffer (1 or 2 channels), the "Reset Tail" level, the ascending
    // transient offsets within the block, and the owner's "rendersegment" selector (-1 all),
    // which the engine does not use: every segment is always heard.
    void process (juce::AudioBuffer<float>& buffer, bool resetTail,
                  const std::vector<int>& transientOffsets, int renderSegment);
    // Host tempo before every block; marks a re-plan when a time follows the tempo.
    void setTempo (double bpm);

    // When that part is due (its dirty flag set, which the pull clears): take the newest
    // published record of that kind and use it as the engine's own until the next pull.
    void pullImpulseResponseSettings();
    void pullEffectSettings();

    void loadSegment (int index);
    void updateSegmentParameters();
    void pushSegmentParameters();

    // Planning.
    int reserveForLongestPlan();
    void planSegments();

    // Samples of response that a block of n samples renders: trunc(3n / 2).
    static int32_t renderedPerBlock (int n);

    // Rendering of up to n more samples of the planned response.
    void renderImpulseResponseMono (int n);
    void renderImpulseResponseStereo (int n);
    void updateNoiseSource (int position);
    float volumeAt (double timeMs) const;
    SpectralSettings spectralSettingsAt (double timeMs) const;
    bool isResponseComplete() const { return renderSegmentIndex >= segmentCount; }

    // Early reflections.
    void updateEarlyReflections();
    float reflectionsLevelCurve() const;
    bool reflectionsActive() const;

    // The colour of the response at a time (analytic, at a fixed 48 kHz): magnitudes[i] is
    // multiplied by the power gain of the cuts and equalisers at frequencies[i] (Hz / 48000).
    void applySpectralShapeAt (double timeMs, const float* frequencies, int count, float* magnitudes) const;

    // Normalised level (0..1) to linear gain by the level curve shared by the reflections, the
    // noise and the tail-reset fades (0 at 0, 1 at 1; values outside 0..1 are limited).
    static float levelCurve (float x);

    // Crossfade windows of a finished segment: sample i (from 0) of a fade-in over F samples and
    // of a fade-out over G samples. The two gains of one position in consecutive segments sum to
    // 1; the last fade-in sample is exactly 1 and the last fade-out sample exactly 0.
    static float fadeInGain (int i, int F);
    static float fadeOutGain (int i, int G);
    // Samples [0, length) of every channel multiplied by those gains (fade-in or fade-out over
    // length), each gain computed once for all channels, eight at a time; the same values as the
    // two functions above, bit for bit.
    static void applyFadeWindow (float* const* channels, int numChannels, int32_t length, bool fadeIn);

    // Whether rendering takes its short cuts (the default: the noise places its impulses first and
    // gives them their values in batches; chunks of unchanged colour run through the spectral
    // cascade in one call) or renders plainly (every impulse's settings taken one at a time, one
    // cascade call per chunk): tests compare the two, which give the same samples bit for bit.
    // Process-wide; set it only while no engine renders.
    static void setPlainRendering (bool plain) noexcept;

    SegmentBank& getBank() { return *segmentBank; }

    // The engine envelope of an index (engine order), from the records last pulled.
    const CSplineEnvelope& envelope (int index) const
    {
        return index < numImpulseResponseEnvelopes ? impulseResponse->envelopes[(size_t) index]
                                                   : effects->envelopes[(size_t) (index - numImpulseResponseEnvelopes)];
    }

    // ---- inspection (tests, and the owner's tail length) -----------------------------------------
    // The plan: its segments, the whole response's length and pre-delay in samples, the largest
    // partition, and how far rendering and loading have come.
    int32_t getSegmentCount() const noexcept { return segmentCount; }
    const SegmentPlan& getSegmentPlan (int index) const { return *segmentPlans[(size_t) index]; }
    int32_t getTotalLength() const noexcept { return totalLength; }
    int32_t getPreDelaySamples() const noexcept { return preDelaySamples; }
    int32_t getPartitionCap() const noexcept { return partitionCap; }
    int32_t getRenderPosition() const noexcept { return renderPosition; }
    int32_t getRenderSegmentIndex() const noexcept { return renderSegmentIndex; }
    int32_t getLoadCursor() const noexcept { return loadCursor; }
    int32_t getPlanCount() const noexcept { return planCount; } // plans made so far
    // Samples of the longest plan prepare reserved for.
    int32_t getLongestReservedResponse() const noexcept { return longestReservedResponse; }
    // Length in seconds of the response the current plan renders (pre-delay, reverb and early
    // reflections: the end of its last segment), published by every plan for any thread; 0
    // before the first plan.
    double getPlannedResponseSeconds() const noexcept { return plannedResponseSeconds.load (std::memory_order_relaxed); }
    // The tempo last given to setTempo and the factors of the last plan.
    double getTempo() const noexcept { return bpm; }
    double getTimeFactor() const noexcept { return timeFactor; }
    double getPreDelayFactor() const noexcept { return preDelayFactor; }
    // The stream prepare set up.
    int32_t getNumChannels() const noexcept { return numChannels; }
    float getMsPerSample() const noexcept { return msPerSample; }
    // The reflection settings in use (limited to their ranges) and the last reflections made.
    float getRoomSize() const noexcept { return roomSize; }
    float getReflectionsLevel() const noexcept { return reflectionsLevel; }
    const EarlyReflectionsGenerator& getEarlyReflections (int channel) const { return earlyReflections[channel]; }
    const std::vector<ReflectionTap>& getReflectionTaps (int channel) const { return reflectionTaps[channel]; }

private:
    void renderImpulseResponse (int n, int channels);
    void renderReflections (int channels, int32_t from, int32_t to, int32_t segmentStart);
    void renderNoise (int channels, int32_t from, int32_t to, int32_t segmentStart);
    // The noise's settings at a response position: what decides where impulses fall (the
    // envelope time t0, possibly negative, the density and the jitter), the time at which their
    // level is read (-1: none, level 0) and the gain of that level.
    struct NoiseDensity
    {
        double t0 = 0.0;
        float density = 0.0f;
        float jitter = 0.0f;
    };
    // What the settings of every position of one render call share: the pre-delay in samples and
    // the time from which the density envelope holds its end value (+infinity without pieces),
    // and whether that value is the top density.
    struct NoiseTiming
    {
        int32_t preDelay = 0;
        double settledFrom = std::numeric_limits<double>::infinity();
        bool topWhenSettled = false;
    };
    NoiseTiming noiseTiming() const;
    static float limitedDensity (float v);
    NoiseDensity noiseDensityAt (int position) const;
    NoiseDensity noiseDensityAt (int position, const NoiseTiming& timing) const;
    static double noiseLevelTime (const NoiseDensity& n);
    float noiseGain (float volume) const;
    void shapeSpectrum (int channels, int32_t from, int32_t to, int32_t segmentStart);
    void installSpectralSections (const SpectralSettings& settings);
    void finishSegment (SegmentPlan& plan, int channels);
    void updateTempoFactors();
    void replan();
    // Seconds of reverb (after the pre-delay) that the settings in use plan with this time factor.
    double planDuration (double timeFactor) const;
    // The plan the settings in use give with these tempo factors, into planScratch: its segment
    // count, total length, pre-delay and partition cap (the reflections' taps of the last plan).
    int planBoundaries (double timeFactor, double preDelayFactor, int32_t& total, int32_t& preDelayLength,
                        int32_t& capOfPartitions);
    // prepare, when a time follows the tempo: the bank's segments from .. to - 1 set storage
    // aside for the plans of the slowest and the fastest tempo.
    void reserveSegmentsAcrossTempos (int from, int to);
    void resizeBankTo (int count);
    void setSwitchFlags();
    void preloadSilence();
    double preDelayPosition() const; // pre-delay in samples, not truncated

    ReverbEngineControls engineControls;
    const ReverbImpulseResponseSnapshot* impulseResponse = nullptr; // the record in use
    const ReverbEffectSnapshot* effects = nullptr;
    std::vector<ReflectionTap> reflectionTaps[2];
    std::vector<std::unique_ptr<SegmentPlan>> segmentPlans;
    double timeFactor = 1.0;
    double preDelayFactor = 1.0;
    bool phaseDistortionEnabled = false, saturationEnabled = false, chorusEnabled = false;
    float roomSize = 5.0f;
    int32_t reflectionsConfig = 0;
    float preDelay = 2.9f;  // ms, of the record in use
    int32_t randomSeed = 0; // of the record in use
    float reflectionsLevel = 0.0f;
    AlignedBuffer renderBuffers[2];
    int32_t renderPosition = 0, preDelaySamples = 0, totalLength = 0, segmentCount = 0;
    int32_t partitionCap = 8192, renderSegmentIndex = -1;
    EarlyReflectionsGenerator earlyReflections[2];
    ImpulseNoiseSource noise;
    SectionCascade<32, 2> spectralCascade;
    SpectralSettings currentSpectralSettings;
    CutFilterDesigner highCutDesigner, lowCutDesigner;
    double sampleRate = 48000.0;
    float msPerSample = 1000.0f / 48000.0f;
    int32_t numChannels = 2, blockSize = 512;
    int32_t loadCursor = -1;
    float secondsSinceReplan = 0.0f;
    double bpm = 120.0;
    float planPreDelay = 2.9f; // the pre-delay (ms) of the current plan
    int32_t planCount = 0;     // plans made so far (for inspection)
    int32_t longestReservedResponse = 0; // samples, of the longest plan prepare reserved for
    std::atomic<double> plannedResponseSeconds { 0.0 };

    std::unique_ptr<SegmentBank> segmentBank;
    std::vector<ReflectionPoint> reflectionPoints;  // image list of the room model
    SegmentBoundaries planScratch[segmentplan::maxSegments];
    AnalogSectionList analogScratch;
    DigitalSectionList digitalScratch;
};
} // namespace kesh
