#include "lumiro/engine/ReverbEngine.h"

#include "lumiro/engine/ConvolverStore.h"
#include "lumiro/engine/RenderSegmentBank.h"
#include "platform/kesh_platform.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace kesh
{
namespace
{
namespace property = lumiro::property;

// The settings of a record as the engine keeps them (host state and presets can hold anything):
// within their ranges; a level that is not a number is off, a room size the default and a
// pre-delay none.
float saneReflectionsLevel (float dB)
{
    return property::reflectionsLevel.keepInRange (dB, property::reflectionsLevel.range->getMinValue());
}
float saneRoomSize (float m) { return property::roomSize.keepInRange (m, property::roomSize.whenInvalid()); }
float sanePreDelay (float ms) { return property::preDelay.keepInRange (ms, property::preDelay.whenInvalid()); }

// Tempo as the factors use it (hosts may report anything): 5..500 bpm.
double saneTempo (double bpm) { return std::min (std::max (bpm, ReverbEngine::slowestTempo), ReverbEngine::fastestTempo); }

// Floats of the finished responses' store for a plan: its heard segments (those ending after the
// pre-delay) each start on 64 bytes, and a segment's storage is handed back once its load has
// ended, so the store is a ring that holds at most the segments around the one being rendered
// (the one before it loading, the one after it begun in their overlap) wherever the ring wraps:
// four of the longest, or the whole plan when that is less. margin: room for a segment more (a
// tempo between two of those reserved for moves the response). keepAll: the whole plan.
int64_t responseFloats (const SegmentBoundaries* plan, int count, int32_t preDelayLength, bool margin, bool keepAll)
{
    int64_t n = 0, longest = 0;
    for (int i = 0; i < count; ++i)
        if (plan[i].end > preDelayLength)
        {
            const int64_t room = ((int64_t) plan[i].length() + 15) & ~(int64_t) 15;
            n += room;
            longest = std::max (longest, room);
        }
    if (margin)
        n += longest + 16;
    return keepAll ? n : std::min (n, (margin ? 5 : 4) * longest);
}

// Buffer storage of at least n floats, written (so that its first use faults no page in).
bool reserveWritten (AlignedBuffer& b, int n)
{
    if (b.capacity >= n)
        return true;
    if (! b.resize (n))
        return false;
    b.clear();
    b.resize (0);
    return true;
}
} // namespace


struct ReverbEngine::Grant
{
    std::vector<std::pair<int, std::unique_ptr<SegmentPlan>>> plans; // new entries
    AlignedBuffer responses[2] { AlignedBuffer (64), AlignedBuffer (64) }; // larger response storage
    AlignedBuffer render[2] { AlignedBuffer (64), AlignedBuffer (64) };
    std::unique_ptr<StorageGrant> bank;
    Grant* next = nullptr;
};

ReverbEngine::ReverbEngine (std::unique_ptr<SegmentBank> b)
    : segmentBank (b != nullptr ? std::move (b) : std::make_unique<RenderSegmentBank>())
{
    impulseResponse = &engineControls.impulseResponseSettings.front();
    effects = &engineControls.effectSettings.front();
    // (written now: the audio thread fills them at every plan)
    for (auto& list : reflectionTaps)
        reserveWritten (list, EarlyReflectionsGenerator::maxPoints);
    reserveWritten (reflectionPoints, EarlyReflectionsGenerator::maxPoints);
    reserveWritten (segmentPlans, segmentplan::maxSegments);
    for (auto& generator : earlyReflections)
    {
        // (a generator reserves its taps itself, without writing them)
        generator.taps.reserve (EarlyReflectionsGenerator::maxPoints);
        generator.taps.resize (generator.taps.capacity());
        generator.taps.clear();
    }
    spectralCascade.initIdentitySections();
    noise.random.seed (5489u);
    for (auto& list : reserveTaps)
        list.reserve (EarlyReflectionsGenerator::maxPoints);
    reservePoints.reserve (EarlyReflectionsGenerator::maxPoints);
    engineControls.observer.store (this, std::memory_order_release);
}

ReverbEngine::~ReverbEngine()
{
    engineControls.observer.store (nullptr, std::memory_order_release);
    const std::lock_guard<std::mutex> lock (reserveLock);
    dropGrants();
}

// ---- settings ------------------------------------------------------------------------------------

void ReverbEngine::pullImpulseResponseSettings()
{
    if (const ReverbImpulseResponseSnapshot* r = engineControls.takeImpulseResponseSettings())
        impulseResponse = r;
    const ReverbImpulseResponseSnapshot& r = *impulseResponse;
    // Host state and presets can hold anything: keep every value inside its range.
    reflectionsLevel = saneReflectionsLevel (r.reflectionsLevel);
    roomSize = saneRoomSize (r.roomSize);
    reflectionsConfig = r.reflectionsConfig;
    preDelay = sanePreDelay (r.preDelayMs);
    randomSeed = r.noiseSeed;
}

void ReverbEngine::pullEffectSettings()
{
    if (const ReverbEffectSnapshot* r = engineControls.takeEffectSettings())
        effects = r;
    phaseDistortionEnabled = effects->phaseDistortionEnabled;
    saturationEnabled = effects->saturationEnabled;
    chorusEnabled = effects->chorusEnabled;
}

// ---- stream set-up and blocks ----------------------------------------------------------------

int32_t ReverbEngine::renderedPerBlock (int n)
{
    return (int32_t) ((3 * (int64_t) std::max (n, 0)) / 2);
}

int32_t ReverbEngine::renderChunk (int block)
{
    return std::max<int32_t> (512, renderedPerBlock (block)); // (prepare renders 512 at a time)
}

void ReverbEngine::updateTempoFactors()
{
    if (bpm > 0.0)
    {
        const double b = saneTempo (bpm);
        timeFactor = engineControls.timeBase.load (std::memory_order_relaxed) == 1 ? b * (1.0 / 120.0) : 1.0;
        preDelayFactor = engineControls.preDelayBase.load (std::memory_order_relaxed) == 2 ? 120.0 / b : 1.0;
    }
    else
    {
        timeFactor = 1.0;
        preDelayFactor = 1.0;
    }
}

void ReverbEngine::setTempo (double newBpm)
{
    if (! std::isfinite (newBpm) || newBpm == bpm)
        return;
    bpm = newBpm;
    if (engineControls.timeBase.load (std::memory_order_relaxed) == 1
        || engineControls.preDelayBase.load (std::memory_order_relaxed) == 2)
    {
        engineControls.impulseResponseDirty.store (true, std::memory_order_relaxed);
        engineControls.effectsDirty.store (true, std::memory_order_relaxed);
    }
}

void ReverbEngine::resizeBankTo (int count)
{
    const int old = segmentBank->segmentCount;
    segmentBank->segmentCount = count;
    segmentBank->resize (count);
    for (int i = old; i < count; ++i)
        segmentBank->initSegment (i);
}

void ReverbEngine::beginReplan()
{
    pullImpulseResponseSettings();
    updateTempoFactors();
    segmentBank->cancelLoads();
    takeOwnParts();
    // Nothing renders or loads until the plan is made (the responses' storage may have moved).
    for (auto& plan : segmentPlans)
        if (plan != nullptr)
            plan->rendered[0] = plan->rendered[1] = ResponseSpan();
    renderSegmentIndex = -1;
    loadCursor = -1;
    replanPending = true;
}

void ReverbEngine::continueReplan()
{
    // The bank's part of the storage granted in a block of its own, then the plan.
    if (adopting != nullptr)
        adoptBankParts();
    else
        finishReplan();
}

void ReverbEngine::finishReplan()
{
    replanPending = false;
    makePlan();
    if (segmentCount != segmentBank->segmentCount)
    {
        resizeBankTo (segmentCount);
        engineControls.effectsDirty.store (true, std::memory_order_relaxed);
    }
    loadCursor = 0;
}

void ReverbEngine::prepare (double rate, int newBlockSize, int channels)
{
    const juce::ScopedNoDenormals noDenormals;
    const std::lock_guard<std::mutex> lock (reserveLock);
    if (! (rate > 0.0) || ! std::isfinite (rate))
        rate = 48000.0;
    rate = std::min (rate, 768000.0);
    newBlockSize = std::max (newBlockSize, 1);
    channels = std::min (std::max (channels, 1), 2);

    // A new rate or channel count gives new effect settings per segment too (a mono plan renders
    // no right channel).
    if (rate != sampleRate || channels != numChannels)
        engineControls.effectsDirty.store (true, std::memory_order_relaxed);
    sampleRate = rate;
    msPerSample = (float) (1000.0 / std::max (rate, 100.0));
    blockSize = newBlockSize;
    numChannels = channels;

    // Everything made for the stream before goes (grants not taken over yet too): storage is made
    // anew for this one and for the settings in use.
    dropGrants();
    segmentBank->prepare (rate, blockSize, numChannels);
    segmentBank->segmentCount = 0;
    segmentPlans.clear();
    for (auto& b : renderBuffers)
        b = AlignedBuffer (64);
    for (auto& b : responseStore)
        b = AlignedBuffer (64);
    responsesUsed = 0;
    responsesHeldFrom = segmentsBegun = 0;
    responsesRing = ! keepResponses;
    segmentCount = 0;
    renderSegmentIndex = -1;
    loadCursor = -1;
    replanPending = false;
    totalLength = renderPosition = 0;
    granted = Needs();
    reserveRate = rate;
    reserveBlock = blockSize;
    reserveChannels = numChannels;
    reserveReady = true;
    longestReservedResponse.store (0, std::memory_order_relaxed);

    pullImpulseResponseSettings();
    if (auto g = reserve (inputsOf (*impulseResponse), engineControls.timeBase.load (std::memory_order_relaxed) == 1,
                          engineControls.preDelayBase.load (std::memory_order_relaxed) == 2))
        adopt (*g);

    // The stream starts from a new plan (the bank holds nothing now); the first change seen by
    // process plans again at once.
    secondsSinceReplan = 1000.0f;
    updateTempoFactors();
    planSegments();
    resizeBankTo (segmentCount);
    loadCursor = 0;
    pullEffectSettings();
    updateSegmentParameters();
    if (segmentCount > 0)
        pushSegmentParameters();

    // Render up front every segment that the blocks would hand to its convolver too late for
    // input arriving from the first block on. A block of n samples renders renderedPerBlock(n)
    // samples of response (1.5 n for even n, less for odd n: 1 for 1, 4 for 3) and loads each
    // segment in the block whose rendering finishes it. A segment's convolver (one partition of
    // P samples latency) reads its input P samples before the segment's start; it has stood idle
    // with silence until the load, so its first block after the load is not heard, and it fades
    // the response in over 20 ms: a segment is due by start - 2P - fade, one prepared block
    // earlier for safety, and the blocks its load takes to transform it (both channels, every
    // partition, at loadWorkPerSample per sample) earlier again.
    const int64_t fade = (int64_t) (0.02 * sampleRate) + 1;
    const int64_t perBlock = renderedPerBlock (blockSize);
    int64_t upfront = 0;
    for (int i = 0; i < segmentCount; ++i)
    {
        const SegmentBoundaries& s = segmentPlans[(size_t) i]->bounds;
        const int64_t partition = segmentplan::nextPow2 (std::max (s.partitionSize, 1));
        const int64_t transforms = 2 * ((int64_t) s.length() + 2 * partition) / loadWorkPerSample + blockSize;
        const int64_t due = (int64_t) s.start - 2 * partition - fade - blockSize - transforms;
        upfront = std::max (upfront, due <= 0 ? (int64_t) s.end : s.end - (due * perBlock) / blockSize);
    }
    bool loadedAll = false;
    while (renderSegmentIndex >= 0 && renderSegmentIndex < segmentCount && renderPosition < upfront)
    {
        const int32_t position = renderPosition, index = renderSegmentIndex;
        renderImpulseResponse (512, numChannels == 1 ? 1 : 2);
        if (renderPosition != position || renderSegmentIndex != index)
        {
            loadedAll = false;
            continue;
        }
        // Rendering waits for room in the responses' ring: the finished segments load first.
        if (loadedAll)
            break;
        while (loadCursor >= 0 && loadCursor < renderSegmentIndex && loadCursor < segmentCount)
            loadSegment (loadCursor++);
        segmentBank->advanceLoads (-1);
        loadedAll = true;
    }
    while (loadCursor >= 0 && loadCursor < renderSegmentIndex && loadCursor < segmentCount)
        loadSegment (loadCursor++);
    preloadSilence();
    segmentBank->advanceLoads (-1); // every load asked for, at once

    // A fresh stream: the input history and every segment's state cleared, the responses kept.
    // From here on the bank does not allocate.
    segmentBank->restart();
    segmentBank->setRealTime (true);
    // What the stream before held goes back to the system, not only to the heap.
    platform::returnFreedMemory();
}

void ReverbEngine::process (juce::AudioBuffer<float>& buffer, bool resetTail,
                            const std::vector<int>& transientOffsets, int /*renderSegment*/)
{
    const int n = buffer.getNumSamples();
    // The share of rendering that the block before left (it took new effect settings) comes
    // first, where that block would have rendered it: in a call of its own, so that its chunks,
    // and the settings they read, fall as they would have.
    if (deferredRender > 0 && renderSegmentIndex >= 0 && renderSegmentIndex < segmentCount)
        renderImpulseResponse (deferredRender, numChannels == 1 ? 1 : 2);
    deferredRender = 0;
    const bool planning = replanPending;
    if (planning)
    {
        continueReplan();
    }
    else if (secondsSinceReplan > 0.2f && engineControls.impulseResponseDirty.load (std::memory_order_acquire))
    {
        secondsSinceReplan = 0.0f;
        beginReplan();
    }
    secondsSinceReplan += (float) (n / sampleRate);

    bool tookSettings = false;
    if (! planning && ! replanPending && engineControls.effectsDirty.load (std::memory_order_acquire))
    {
        pullEffectSettings();
        updateSegmentParameters();
        if (segmentCount > 0)
            pushSegmentParameters();
        tookSettings = true;
    }

    if (renderSegmentIndex >= 0 && renderSegmentIndex < segmentCount)
    {
        const int r = renderedPerBlock (n);
        // A short block that takes new effect settings carries their designs, as much work as a
        // few of its shares of rendering: its share waits for the next block, unless it finishes
        // a segment (whose load would then come a block later). (A longer block's share is worth
        // more than the designs: it stays.)
        if (tookSettings && r > 0 && r <= deferredRenderMost
            && renderPosition + r < segmentPlans[(size_t) renderSegmentIndex]->bounds.end)
            deferredRender = r;
        else
            renderImpulseResponse (r, numChannels == 1 ? 1 : 2);
    }
    if (loadCursor >= 0 && loadCursor < segmentCount)
        while (loadCursor < renderSegmentIndex && loadCursor < segmentCount)
            loadSegment (loadCursor++);
    // The loads asked for are transformed in steps: at most loadWorkPerSample samples of
    // partitions per sample of the block (one partition at least), so that no block carries a
    // whole segment's transforms.
    segmentBank->advanceLoads ((int64_t) loadWorkPerSample * std::max (n, 1));

    buffer.setNotClear();
    ChannelSpan spans[2];
    spans[0] = { buffer.getNumChannels() > 0 ? buffer.getWritePointer (0) : nullptr,
                 buffer.getNumChannels() > 0 ? n : 0 };
    if (buffer.getNumChannels() == 2)
        spans[1] = { buffer.getWritePointer (1), n };

    // Tail reset: a rising edge of the host's level (or of "usertailreset", or the owner's
    // request) arms one reset.
    engineControls.tailReset.setLevel (resetTail);
    if (engineControls.tailReset.takePending())
        segmentBank->tailResetArmed.store (true, std::memory_order_relaxed);
    segmentBank->tailResetHeld.store (resetTail, std::memory_order_relaxed);

    segmentBank->process (spans, transientOffsets);
}

// ---- segments and the bank -----------------------------------------------------------------------

void ReverbEngine::loadSegment (int index)
{
    if (index < 0 || index >= (int) segmentPlans.size() || segmentPlans[(size_t) index] == nullptr)
        return;
    if (segmentBank->segmentCount < index + 1)
        resizeBankTo (index + 1);
    SegmentPlan& plan = *segmentPlans[(size_t) index];
    // (a segment wholly inside the pre-delay keeps no rendered response: it loads silence)
    auto response = [&plan] (int c) { return plan.rendered[c].size > 0 ? plan.rendered[c].data : nullptr; };
    const float* responses[2] = { response (0), numChannels == 2 ? response (1) : nullptr };
    segmentBank->requestLoad (index, plan.bounds, responses);
    setSwitchFlags();
}

void ReverbEngine::preloadSilence()
{
    // The segments that rendering has not reached yet get silence of their final length now
    // (their geometry without storage), so that their first real load while audio runs
    // crossfades in. A fresh stream has no older response to keep.
    const float* silence[2] = { nullptr, nullptr };
    for (int i = std::max (loadCursor, 0); i < segmentCount && i < (int) segmentPlans.size(); ++i)
        segmentBank->requestLoad (i, segmentPlans[(size_t) i]->bounds, silence);
}

void ReverbEngine::setSwitchFlags()
{
    auto constant = [this] (std::initializer_list<int> list) {
        for (int i : list)
            if (envelope (i).pointCount != 1)
                return false;
        return true;
    };
    SegmentSwitches& s = segmentBank->switches;
    s.chorusEnabled = chorusEnabled;
    s.chorusConstant = constant ({ chorusFreq, chorusDepth, fxMinFreq, fxMaxFreq });
    s.phaseDistortionEnabled = phaseDistortionEnabled;
    s.phaseDistortionConstant = constant ({ phaseDist, fxMinFreq, fxMaxFreq });
    s.saturationEnabled = saturationEnabled;
    s.saturationConstant = constant ({ saturationGain, fxMinFreq, fxMaxFreq });
    s.stereoConstant = constant ({ stereoWidthHi, stereoWidthXoverFreq, stereoWidthLo, stereoBalance });
}

double ReverbEngine::preDelayPosition() const
{
    return (double) planPreDelay * 0.001 * sampleRate * preDelayFactor + 0.5;
}

void ReverbEngine::updateSegmentParameters()
{
    const double p = preDelayPosition();
    for (int i = 0; i < segmentCount && i < (int) segmentPlans.size(); ++i)
    {
        SegmentPlan& plan = *segmentPlans[(size_t) i];
        if (i > 0 && plan.bounds.end <= preDelaySamples)
            continue; // silent in this plan: no effects to set

        const double t = std::max ((plan.bounds.centre - p) * msPerSample * timeFactor, 0.0);
        auto v = [&] (int e) { return envelopeValueAt (envelope (e), t); };
        SegmentParameters& q = plan.parameters;
        q.widthHigh = 1.5f * v (stereoWidthHi);
        q.widthLow = 1.5f * v (stereoWidthLo);
        q.widthCrossover = spectral::frequencyOf (v (stereoWidthXoverFreq));
        q.balance = v (stereoBalance);
        q.phaseDistortion = v (phaseDist);
        q.fxMinFreq = spectral::frequencyOf (v (fxMinFreq));
        q.fxMaxFreq = spectral::frequencyOf (v (fxMaxFreq));
        q.saturationGain = std::min (std::max (40.0f * v (saturationGain), 0.0f), 40.0f);
        q.chorusRate = 0.25f * std::pow (100.0f, v (chorusFreq));
        q.chorusDepth = v (chorusDepth);
        q.inputCrossover = v (inputXover);
    }
}

void ReverbEngine::pushSegmentParameters()
{
    resizeBankTo (segmentCount);
    for (int i = 0; i < segmentCount; ++i)
        segmentBank->updateSegment (i, segmentPlans[(size_t) i]->parameters);
    setSwitchFlags();
}

// ---- planning ------------------------------------------------------------------------------------

double ReverbEngine::planDuration (const PlanInputs& in, double tf)
{
    tf = tf > 0.0 && std::isfinite (tf) ? tf : 1.0;
    double lastMs = in.volumeEndMs;
    if (! (lastMs > 0.0) || ! std::isfinite (lastMs))
        lastMs = 0.0;
    double duration = std::min (lastMs * 0.001 / tf + 0.1, 20.0);
    if (in.reflectionsEndMs >= 0.0 && std::isfinite (in.reflectionsEndMs))
        duration = std::max (in.reflectionsEndMs * 0.001 / tf, duration);
    return duration;
}

int ReverbEngine::planFor (const PlanInputs& in, double rate, int block, double tf, double pf, SegmentBoundaries* out,
                           int32_t& total, int32_t& preDelayLength, int32_t& capOfPartitions)
{
    const double duration = planDuration (in, tf);
    preDelayLength = (int32_t) ((double) (in.preDelayMs * 0.001f) * rate * pf + 0.5);
    total = segmentplan::responseLength (rate, duration, preDelayLength);

    const int32_t a = segmentplan::firstSegmentLength (block, total);
    const int32_t cap = segmentplan::segmentLengthCap (rate, duration);
    const int count = segmentplan::planSegmentBoundaries (a, cap, total, out);
    // (the cap includes the size where the plan costs least, so that storage set aside for the
    // smallest cap of other tempos covers every plan between them)
    capOfPartitions = std::min (segmentplan::partitionCapFor (count, block, rate), segmentplan::costPartitionFor (out, count));
    segmentplan::assignPartitionSizes (out, count, capOfPartitions);
    return count;
}

ReverbEngine::PlanInputs ReverbEngine::currentPlanInputs() const
{
    PlanInputs in;
    if (! envelope (volume).segments.empty())
        in.volumeEndMs = envelope (volume).segments.back().endTime;
    if (reflectionsActive() && ! reflectionTaps[0].empty())
    {
        double x = reflectionTaps[0].back().timeMs;
        if (numChannels == 2 && ! reflectionTaps[1].empty())
            x = std::max (x, (double) reflectionTaps[1].back().timeMs);
        in.reflectionsEndMs = x;
    }
    in.preDelayMs = planPreDelay;
    return in;
}

int ReverbEngine::planBoundaries (double tf, double pf, int32_t& total, int32_t& preDelayLength, int32_t& capOfPartitions)
{
    return planFor (currentPlanInputs(), sampleRate, blockSize, tf, pf, planScratch, total, preDelayLength, capOfPartitions);
}

// ---- storage for the plans the settings can reach ----------------------------------------------

void ReverbEngine::Needs::include (const Needs& o)
{
    count = std::max (count, o.count);
    responses = std::max (responses, o.responses);
    renderLength = std::max (renderLength, o.renderLength);
    longest = std::max (longest, o.longest);
}


ReverbEngine::PlanInputs ReverbEngine::inputsOf (const ReverbImpulseResponseSnapshot& r)
{
    // As pullImpulseResponseSettings keeps them, and the reflections as planSegments makes them.
    PlanInputs in;
    const CSplineEnvelope& v = r.envelopes[(size_t) volume];
    if (! v.segments.empty())
        in.volumeEndMs = v.segments.back().endTime;
    in.preDelayMs = sanePreDelay (r.preDelayMs);
    const float level = saneReflectionsLevel (r.reflectionsLevel);
    if (level > reflectionsOff() && r.reflectionsConfig >= 0 && r.reflectionsConfig < EarlyReflectionsGenerator::roomCount)
    {
        EarlyReflectionsGenerator::generate (reserveChannels, (float) reserveRate, in.preDelayMs, saneRoomSize (r.roomSize),
                                             reflectionsLevelCurve (level),
                                             r.reflectionsConfig, reserveReflections, reserveTaps, reservePoints);
        if (! reserveTaps[0].empty())
        {
            double x = reserveTaps[0].back().timeMs;
            if (reserveChannels == 2 && ! reserveTaps[1].empty())
                x = std::max (x, (double) reserveTaps[1].back().timeMs);
            in.reflectionsEndMs = x;
        }
    }
    return in;
}

std::unique_ptr<ReverbEngine::Grant> ReverbEngine::reserve (const PlanInputs& in, bool timesInBeats, bool preDelayInBeats)
{
    Needs want;
    SegmentBank& bank = *segmentBank;
    bank.beginReserve();
    SegmentBoundaries plan[segmentplan::maxSegments];
    auto include = [&] (double bpm) {
        const double tf = timesInBeats ? bpm * (1.0 / 120.0) : 1.0;
        const double pf = preDelayInBeats ? 120.0 / bpm : 1.0;
        int32_t total = 0, preDelayLength = 0, cap = 0;
        const int count = planFor (in, reserveRate, reserveBlock, tf, pf, plan, total, preDelayLength, cap);
        Needs n;
        n.longest = total;
        n.renderLength = renderChunk (reserveBlock);
        // (a tempo between two of those planned moves the response by less than half a segment:
        // room for a segment more, and an entry more)
        n.responses = responseFloats (plan, count, preDelayLength, timesInBeats || preDelayInBeats, keepResponses);
        if (timesInBeats || preDelayInBeats)
        {
            n.count = std::min (count + 1, segmentplan::maxSegments);
        }
        else
        {
            n.count = count;
        }
        want.include (n);
        bank.addPlan ({ plan, count, preDelayLength });
    };
    if (! timesInBeats && ! preDelayInBeats)
    {
        include (120.0); // the tempo does not matter
    }
    else
    {
        // Every tempo: plans half a percent apart move the response by less than half a segment
        // from one to the next (and the bank's reserve holds a segment more of each size).
        for (double bpm = fastestTempo;; bpm = std::max (slowestTempo, bpm * 0.995))
        {
            include (bpm);
            if (bpm <= slowestTempo)
                break;
        }
    }

    auto g = std::make_unique<Grant>();
    bool any = false;
    const int channels = reserveChannels;
    for (int i = 0; i < want.count; ++i)
    {
        if (i >= granted.count)
        {
            g->plans.emplace_back (i, std::make_unique<SegmentPlan>());
            any = true;
        }
    }
    if (want.responses > granted.responses)
    {
        for (int c = 0; c < channels; ++c)
            reserveWritten (g->responses[c], (int) std::min<int64_t> (want.responses, std::numeric_limits<int>::max()));
        any = true;
    }
    if (want.renderLength > granted.renderLength)
    {
        for (int c = 0; c < channels; ++c)
            reserveWritten (g->render[c], want.renderLength);
        any = true;
    }
    g->bank = bank.endReserve();
    any = any || g->bank != nullptr;
    granted.include (want);
    if (want.longest > longestReservedResponse.load (std::memory_order_relaxed))
        longestReservedResponse.store (want.longest, std::memory_order_relaxed);
    return any ? std::move (g) : nullptr;
}

void ReverbEngine::adopt (Grant& g)
{
    adoptOwn (g);
    if (g.bank != nullptr)
        segmentBank->adopt (*g.bank);
}

void ReverbEngine::adoptOwn (Grant& g)
{
    for (auto& [i, entry] : g.plans)
    {
        if ((int) segmentPlans.size() <= i)
            segmentPlans.resize ((size_t) i + 1); // within the capacity reserved at construction
        if (segmentPlans[(size_t) i] == nullptr)
            segmentPlans[(size_t) i] = std::move (entry);
    }
    // (taken over only between plans: what the old storage held is not needed any more, and the
    // plan about to begin hands its spans out anew)
    for (int c = 0; c < 2; ++c)
    {
        if (g.responses[c].capacity > responseStore[c].capacity)
            std::swap (responseStore[c], g.responses[c]);
        if (g.render[c].capacity > renderBuffers[c].capacity)
            std::swap (renderBuffers[c], g.render[c]);
    }
}

void ReverbEngine::retire (Grant* g)
{
    // The grant now holds what it displaced: back to the owner's thread to be freed there.
    g->next = retired.load (std::memory_order_relaxed);
    while (! retired.compare_exchange_weak (g->next, g, std::memory_order_release, std::memory_order_relaxed))
    {
    }
}

void ReverbEngine::adoptGrants()
{
    adoptBankParts();
    for (Grant* g = inbox.exchange (nullptr, std::memory_order_acquire); g != nullptr;)
    {
        Grant* next = g->next;
        adopt (*g);
        retire (g);
        g = next;
    }
}

void ReverbEngine::takeOwnParts()
{
    Grant* chain = inbox.exchange (nullptr, std::memory_order_acquire);
    for (Grant* g = chain; g != nullptr; g = g->next)
        adoptOwn (*g);
    // (after any still waiting: each grant adds to the ones before it)
    Grant** tail = &adopting;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = chain;
}

void ReverbEngine::adoptBankParts()
{
    for (Grant* g = std::exchange (adopting, nullptr); g != nullptr;)
    {
        Grant* next = g->next;
        if (g->bank != nullptr)
            segmentBank->adopt (*g->bank);
        retire (g);
        g = next;
    }
}

void ReverbEngine::deleteChain (Grant* g)
{
    while (g != nullptr)
        delete std::exchange (g, g->next);
}

void ReverbEngine::freeRetired()
{
    deleteChain (retired.exchange (nullptr, std::memory_order_acquire));
}

void ReverbEngine::dropGrants()
{
    deleteChain (std::exchange (adopting, nullptr));
    deleteChain (inbox.exchange (nullptr));
    freeRetired();
}

void ReverbEngine::willPublish (const ReverbImpulseResponseSnapshot& record)
{
    try
    {
        const std::lock_guard<std::mutex> lock (reserveLock);
        freeRetired();
        if (! reserveReady)
            return; // not prepared (the editor's display engine, say): nothing to reserve for
        std::unique_ptr<Grant> g = reserve (inputsOf (record), engineControls.timeBase.load (std::memory_order_relaxed) == 1,
                                            engineControls.preDelayBase.load (std::memory_order_relaxed) == 2);
        if (g == nullptr)
            return;
        // After the grants not taken over yet (each grant adds to the ones before it).
        Grant* chain = inbox.exchange (nullptr, std::memory_order_acq_rel);
        if (chain == nullptr)
        {
            chain = g.release();
        }
        else
        {
            Grant* tail = chain;
            while (tail->next != nullptr)
                tail = tail->next;
            tail->next = g.release();
        }
        inbox.store (chain, std::memory_order_release);
    }
    catch (...)
    {
        // Out of memory: the plans that do not fit play what fits.
    }
}

void ReverbEngine::planSegments()
{
    // The loads of the plan before stop (rendering starts again and overwrites their responses);
    // then the storage made for the newest settings (this plan may need it).
    segmentBank->cancelLoads();
    adoptGrants();
    makePlan();
}

void ReverbEngine::makePlan()
{
    const double rate = sampleRate;
    planPreDelay = preDelay;

    if (reflectionsActive())
    {
        const ReflectionsMade made { numChannels, sampleRate, preDelay, roomSize, reflectionsLevelCurve(), reflectionsConfig };
        if (! reflectionsValid || ! (made == reflectionsMade))
        {
            updateEarlyReflections();
            reflectionsMade = made;
            reflectionsValid = true;
        }
    }
    else
    {
        earlyReflections[0].taps.clear();
        earlyReflections[1].taps.clear();
        reflectionsValid = false;
    }

    int32_t p = 0;
    segmentCount = planBoundaries (timeFactor, preDelayFactor, totalLength, p, partitionCap);

    if ((int) segmentPlans.size() < segmentCount)
        segmentPlans.resize ((size_t) segmentCount);
    for (int i = 0; i < segmentCount; ++i)
    {
        if (segmentPlans[(size_t) i] == nullptr)
            segmentPlans[(size_t) i] = std::make_unique<SegmentPlan>();
        segmentPlans[(size_t) i]->bounds = planScratch[i];
    }
    // Every segment's response is handed out anew as rendering reaches it.
    for (auto& plan : segmentPlans)
        if (plan != nullptr)
            plan->rendered[0] = plan->rendered[1] = ResponseSpan();
    responsesUsed = 0;
    responsesHeldFrom = segmentsBegun = 0;

    // The render buffers hold one chunk at a time, the response storage the plan's responses
    // (more storage only for an engine rendering without a prepare, whose plans nothing reserved
    // for).
    const int64_t responses = responseFloats (planScratch, segmentCount, p, false, ! responsesRing);
    for (int c = 0; c < numChannels; ++c)
    {
        if (renderBuffers[c].capacity < renderChunk (blockSize))
            reserveWritten (renderBuffers[c], renderChunk (blockSize));
        if (responseStore[c].capacity < responses && responses <= std::numeric_limits<int>::max())
            reserveWritten (responseStore[c], (int) responses);
    }
    noise.reset (randomSeed, rate);
    updateNoiseSource (0);
    preDelaySamples = p;

    currentSpectralSettings = spectralSettingsAt (0.0);
    StartSections& start = startSections;
    if (! start.valid || start.settings != currentSpectralSettings || start.rate != sampleRate
        || start.peqA != impulseResponse->peqAEnabled || start.peqB != impulseResponse->peqBEnabled)
    {
        spectralTargets (currentSpectralSettings, start.targets);
        start.settings = currentSpectralSettings;
        start.rate = sampleRate;
        start.peqA = impulseResponse->peqAEnabled;
        start.peqB = impulseResponse->peqBEnabled;
        start.valid = true;
    }
    spectralCascade.setTargets (start.targets, DigitalSectionList::capacity);
    spectralCascade.resetStates();

    renderPosition = 0;
    renderSegmentIndex = 0;
    deferredRender = 0;
    beginNextSegment (numChannels);
    plannedResponseSeconds.store ((double) totalLength / rate, std::memory_order_relaxed);
    ++planCount;
}
} // namespace kesh
