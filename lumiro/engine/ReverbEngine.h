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
// Allocation. Storage follows what the settings in use can reach: the plans they give at the
// engine's rate and block size and, while a time follows the tempo, at every tempo from the
// slowest to the fastest (a pre-delay in beats is 24 times longer at 5 bpm). For that set of plans
// the engine reserves its plan entries, one store per channel for the finished responses of a
// plan's heard segments (a ring handed out in plan order as rendering reaches each segment and
// handed back once the segment's load has ended: four of the longest segments, or the whole plan
// when that is less; rendering waits while the ring is full) and its render buffers (one chunk),
// and has the bank reserve its own (RenderSegmentBank). prepare makes this storage for the stream
// and settings it finds, lets go of everything else (back to the system) and plans anew; a new
// impulse-response record makes what its plans need beyond that on the owner's thread, just
// before it is published (ImpulseResponseObserver), and hands it over as a grant that the audio
// thread takes over at its next plan with pointer moves only, giving back what it displaces to be
// freed on the owner's thread. The audio thread therefore never allocates; a plan that finds too
// little storage (memory ran out) plays the segments that fit.
#pragma once

#include "lumiro/engine/EarlyReflections.h"
#include "lumiro/engine/ImpulseNoiseSource.h"
#include "lumiro/engine/ReverbSettings.h"
#include "lumiro/engine/SegmentBank.h"
#include "lumiro/engine/SegmentPlan.h"
#include "lumiro/engine/SpectralDesign.h"
#include "lumiro/dsp/SectionCascade.h"
#include "kesh/core/CSplineEnvelope.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace kesh
{
template <typename Engine>
struct ReverbEngineInspection;

class ReverbEngine : private ImpulseResponseObserver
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
    static constexpr float preDelayMaxMs = pr::preDelayMaxMs;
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

    // ---- the settings in use, for a display (an engine that is never prepared) ------------------
    // The engine envelope of an index (engine order), from the records last pulled.
    const CSplineEnvelope& envelope (int index) const
    {
        return index < numImpulseResponseEnvelopes ? impulseResponse->envelopes[(size_t) index]
                                                   : effects->envelopes[(size_t) (index - numImpulseResponseEnvelopes)];
    }
    // The early reflections of the settings in use, made anew, and their taps; the gain of their
    // level (the level curve of the reflections' level).
    void updateEarlyReflections();
    const std::vector<ReflectionTap>& getReflectionTaps (int channel) const { return reflectionTaps[channel]; }
    float reflectionsLevelCurve() const;
    // The colour of the response at a time (analytic, at a fixed 48 kHz): magnitudes[i] is
    // multiplied by the power gain of the cuts and equalisers at frequencies[i] (Hz / 48000).
    void applySpectralShapeAt (double timeMs, const float* frequencies, int count, float* magnitudes) const;

    // Length in seconds of the response the current plan renders (pre-delay, reverb and early
    // reflections: the end of its last segment), published by every plan for any thread; 0
    // before the first plan.
    double getPlannedResponseSeconds() const noexcept { return plannedResponseSeconds.load (std::memory_order_relaxed); }

private:
    // Tests and benchmarks reach the steps and the state below through this one door
    // (ReverbEngineInspection.h); the owner never needs them.
    template <typename Engine>
    friend struct ReverbEngineInspection;

    static constexpr int spectralChunk = 64;
    // Samples of partitions the loads may transform per sample of a block.
    static constexpr int loadWorkPerSample = 64;
    // The most samples of rendering that a block taking new effect settings leaves to the next.
    static constexpr int deferredRenderMost = 64;

    void loadSegment (int index);
    void updateSegmentParameters();
    void pushSegmentParameters();

    // Planning.
    void planSegments();

    // Samples of response that a block of n samples renders: trunc(3n / 2).
    static int32_t renderedPerBlock (int n);
    // The longest chunk rendered at once with blocks of that size (the render buffers' size).
    static int32_t renderChunk (int block);

    // Rendering of up to n more samples of the planned response.
    void renderImpulseResponseMono (int n);
    void renderImpulseResponseStereo (int n);
    void updateNoiseSource (int position);
    float volumeAt (double timeMs) const;
    SpectralSettings spectralSettingsAt (double timeMs) const;
    bool isResponseComplete() const { return renderSegmentIndex >= segmentCount; }
    // Every segment of the plan rendered and handed to its convolvers (no load waiting).
    bool isLoaded() const { return isResponseComplete() && loadCursor >= segmentCount && ! segmentBank->hasPendingLoads(); }

    // Early reflections.
    static float reflectionsLevelCurve (float dB);
    // The reflections' level that is "off" (the lowest of the range).
    static float reflectionsOff();
    bool reflectionsActive() const;

    // Normalised level (0..1) to linear gain by the level curve shared by the reflections, the
    // noise and the tail-reset fades (0 at 0, 1 at 1; values outside 0..1 are limited).
    static float levelCurve (float x);

    // Crossfade windows of a finished segment: sample i (from 0) of a fade-in over F samples and
    // of a fade-out over G samples. The two gains of one position in consecutive segments sum to
    // 1; the last fade-in sample is exactly 1 and the last fade-out sample exactly 0.
    static float fadeInGain (int i, int F);
    static float fadeOutGain (int i, int G);
    // Samples [first, last) (all of [0, length) by default) of every channel multiplied by those
    // gains (fade-in or fade-out over length), each gain computed once for all channels, eight at
    // a time; the same values as the two functions above, bit for bit.
    static void applyFadeWindow (float* const* channels, int numChannels, int32_t length, bool fadeIn, int32_t first = 0,
                                 int32_t last = -1);

    // Whether rendering takes its short cuts (the default: the noise places its impulses first and
    // gives them their values in batches; chunks of unchanged colour run through the spectral
    // cascade in one call) or renders plainly (every impulse's settings taken one at a time, one
    // cascade call per chunk): tests compare the two, which give the same samples bit for bit.
    // Process-wide; set it only while no engine renders.
    static void setPlainRendering (bool plain) noexcept;

    void renderImpulseResponse (int n, int channels);
    void renderReflections (int channels, int32_t from, int32_t to, int32_t chunkStart);
    void renderNoise (int channels, int32_t from, int32_t to, int32_t chunkStart);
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
    // renderNoise's batch: the impulses placed, their settings and the values of their lookups.
    // Kept here, written once with the engine, rather than on the stack: a frame this large
    // would reach stack pages the audio thread has never touched only when a chunk holds many
    // impulses, and fault them in then.
    struct NoiseBatch
    {
        static constexpr int capacity = 256;
        struct Placed
        {
            int32_t position;
            int16_t setting;
            uint8_t channel;
            bool positive;
        };
        Placed placed[capacity] {};
        NoiseDensity settings[capacity + 1] {};
        float cellWidths[capacity + 1] {};
        const CSplineEnvelope* volumes[capacity] {};
        double times[capacity] {};
        int index[capacity] {};
        float levels[capacity + 1] {};
        float found[capacity] {};
        float gains[capacity + 1] {};
        float amplitudes[capacity + 1] {};
    };
    static float limitedDensity (float v);
    NoiseDensity noiseDensityAt (int position) const;
    NoiseDensity noiseDensityAt (int position, const NoiseTiming& timing) const;
    static double noiseLevelTime (const NoiseDensity& n);
    float noiseGain (float volume) const;
    void shapeSpectrum (int channels, int32_t from, int32_t to, int32_t chunkStart);
    void installSpectralSections (const SpectralSettings& settings);
    // A segment's finished response is written as rendering goes: sized when rendering (or the
    // segment before, in their overlap) first reaches it, then each chunk [from, to) of the
    // render buffers (which hold the chunk from chunkStart on) windowed into it.
    // A segment's storage comes from the finished responses' store, a ring in plan order: false
    // (nothing given) while the ring has no room until the loads of the responses it holds end.
    bool beginSegment (SegmentPlan& plan, int channels);
    // The next segment not begun yet gets its storage (false: it waits for room).
    bool beginNextSegment (int channels);
    // The responses of the segments handed to the bank go back to the ring once no load is pending.
    void releaseLoadedResponses();
    void windowInto (SegmentPlan& plan, int channels, int32_t from, int32_t to, int32_t chunkStart);
    void updateTempoFactors();
    // A re-plan on the audio thread takes two blocks: the first takes the settings and the
    // storage made for them (the loads stop, and so does rendering), the second makes the plan
    // and starts rendering it; the segments' effect settings follow in the next block. When
    // storage was granted for the settings, the bank takes its part over in a block of its own
    // between the two.
    void beginReplan();
    void continueReplan();
    void finishReplan();
    // The plan of the settings taken (planSegments after the loads stopped and the storage was
    // taken over).
    void makePlan();

    // What a plan depends on besides the stream and the tempo factors.
    struct PlanInputs
    {
        double volumeEndMs = 0.0;       // end of the volume envelope's last piece
        double reflectionsEndMs = -1.0; // last reflection (< 0: none)
        float preDelayMs = 0.0f;        // at 120 bpm
    };
    // Seconds of reverb (after the pre-delay) that a plan with this time factor covers.
    static double planDuration (const PlanInputs& in, double timeFactor);
    // The plan of the inputs at (rate, block) with these tempo factors, into out: its segment
    // count, total length, pre-delay and partition cap.
    static int planFor (const PlanInputs& in, double rate, int block, double timeFactor, double preDelayFactor,
                        SegmentBoundaries* out, int32_t& total, int32_t& preDelayLength, int32_t& capOfPartitions);
    // The inputs of the settings in use (the reflections of the last plan), and those of a record
    // (its reflections made with the reserving side's own generators).
    PlanInputs currentPlanInputs() const;
    PlanInputs inputsOf (const ReverbImpulseResponseSnapshot& record);
    // The plan the settings in use give with these tempo factors, into planScratch.
    int planBoundaries (double timeFactor, double preDelayFactor, int32_t& total, int32_t& preDelayLength,
                        int32_t& capOfPartitions);

    // ---- storage for the plans the settings can reach ----
    struct Grant;
    struct Needs
    {
        int count = 0;                                  // plan entries
        int64_t responses = 0;                          // floats of the rendered responses of a plan
        int32_t renderLength = 0;                       // render buffers
        int32_t longest = 0;                            // the longest response
        void include (const Needs& other);
    };
    // Under reserveLock: the storage the plans of these inputs need (every tempo when a time
    // follows it) beyond what was granted since prepare; null when nothing is missing.
    std::unique_ptr<Grant> reserve (const PlanInputs& in, bool timesInBeats, bool preDelayInBeats);
    // The engine's thread: takes the grants made since over (those whose bank part waits first).
    void adoptGrants();
    void adopt (Grant& grant);
    // In real time, over two blocks: the engine's own part of the grants made since, then (the
    // next block) the bank's part of those; each walks storage made on another thread (a cache
    // miss a line), and one block carries one of them.
    void takeOwnParts();
    void adoptBankParts();
    void adoptOwn (Grant& grant);
    void retire (Grant* grant);
    void freeRetired();
    // Every grant, waiting, half taken over or retired, deleted (no block runs meanwhile).
    void dropGrants();
    static void deleteChain (Grant* first);
    void willPublish (const ReverbImpulseResponseSnapshot& record) override;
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
    // The switches and values of the records in use (those of a new state until the first pull).
    bool phaseDistortionEnabled = lumiro::property::phaseDistEnabled.defaultValue != 0.0;
    bool saturationEnabled = lumiro::property::saturationEnabled.defaultValue != 0.0;
    bool chorusEnabled = lumiro::property::chorusEnabled.defaultValue != 0.0;
    float roomSize = ReverbImpulseResponseSnapshot::defaultOf (lumiro::property::roomSize);
    int32_t reflectionsConfig = (int32_t) ReverbImpulseResponseSnapshot::defaultOf (lumiro::property::reflectionsConfig);
    float preDelay = ReverbImpulseResponseSnapshot::defaultOf (lumiro::property::preDelay); // ms
    int32_t randomSeed = 0;
    float reflectionsLevel = ReverbImpulseResponseSnapshot::defaultOf (lumiro::property::reflectionsLevel);
    AlignedBuffer renderBuffers[2];
    // The finished responses of the plan's segments, one after another in plan order (each
    // starting on 64 bytes); responsesUsed floats of each are handed out.
    AlignedBuffer responseStore[2];
    int64_t responsesUsed = 0;
    int32_t responsesHeldFrom = 0; // segments before it hold no response any more
    int32_t segmentsBegun = 0;     // segments of the plan given their storage, in order
    bool responsesRing = false;    // (prepared) responses go back to the ring once loaded
    bool keepResponses = false;    // every finished response kept until the next plan (tests)
    int32_t renderPosition = 0, preDelaySamples = 0, totalLength = 0, segmentCount = 0;
    int32_t partitionCap = 8192, renderSegmentIndex = -1;
    int32_t deferredRender = 0; // rendering a block that took new effect settings left to the next
    EarlyReflectionsGenerator earlyReflections[2];
    ImpulseNoiseSource noise;
    NoiseBatch noiseBatch;
    SectionCascade<32, 2> spectralCascade;
    SpectralSettings currentSpectralSettings;
    CutFilterDesigner highCutDesigner, lowCutDesigner;
    // What the last plan began from, kept while its inputs stay the same (a new reverb time, the
    // most frequent re-plan, changes neither): the early reflections' taps, made from these
    // values, and the spectral cascade's targets at the response's first sample.
    struct ReflectionsMade
    {
        int32_t channels = 0;
        double rate = 0.0;
        float preDelay = 0.0f, roomSize = 0.0f, level = 0.0f;
        int32_t config = -1;
        bool operator== (const ReflectionsMade& o) const
        {
            return channels == o.channels && rate == o.rate && preDelay == o.preDelay && roomSize == o.roomSize
                && level == o.level && config == o.config;
        }
    };
    ReflectionsMade reflectionsMade;
    bool reflectionsValid = false;
    struct StartSections
    {
        SpectralSettings settings;
        double rate = 0.0;
        bool peqA = false, peqB = false;
        bool valid = false;
        kxvl_sos_coeffs targets[DigitalSectionList::capacity] = {};
    };
    StartSections startSections;
    // The cascade's targets for the settings (designed with the designers and scratch above).
    void spectralTargets (const SpectralSettings& settings, kxvl_sos_coeffs* targets);
    double sampleRate = 48000.0;
    float msPerSample = 1000.0f / 48000.0f;
    int32_t numChannels = 2, blockSize = 512;
    int32_t loadCursor = -1;
    float secondsSinceReplan = 0.0f;
    double bpm = 120.0;
    float planPreDelay = preDelay; // the pre-delay (ms) of the current plan
    int32_t planCount = 0;     // plans made so far (for inspection)
    bool replanPending = false; // the rest of a re-plan is next
    Grant* adopting = nullptr;  // grants whose own part is taken, the bank's part next
    std::atomic<int32_t> longestReservedResponse { 0 }; // samples, of the longest plan storage was reserved for
    std::atomic<double> plannedResponseSeconds { 0.0 };

    // Reservation (prepare, and the owner's thread before it publishes a record). Everything here
    // but the two grant lists is the reserving side's own, under reserveLock.
    std::mutex reserveLock;
    bool reserveReady = false; // prepared: the stream below is known
    double reserveRate = 48000.0;
    int reserveBlock = 512, reserveChannels = 2;
    Needs granted;
    EarlyReflectionsGenerator reserveReflections[2];
    std::vector<ReflectionTap> reserveTaps[2];
    std::vector<ReflectionPoint> reservePoints;
    std::atomic<Grant*> inbox { nullptr };   // grants made, oldest first, for the engine's thread
    std::atomic<Grant*> retired { nullptr }; // grants taken over, to be freed off that thread

    std::unique_ptr<SegmentBank> segmentBank;
    std::vector<ReflectionPoint> reflectionPoints;  // image list of the room model
    SegmentBoundaries planScratch[segmentplan::maxSegments];
    AnalogSectionList analogScratch;
    DigitalSectionList digitalScratch;
};
} // namespace kesh
