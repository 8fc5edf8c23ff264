#include "lumiro/engine/ReverbEngine.h"

#include "lumiro/engine/RenderSegmentBank.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kesh
{
namespace
{
float finiteOr (float v, float fallback) { return std::isfinite (v) ? v : fallback; }

float clampFinite (float v, float lo, float hi, float fallback)
{
    return std::min (std::max (finiteOr (v, fallback), lo), hi);
}

// Pre-delay as a plan uses it: not a number or negative gives 0, at most the range maximum.
float sanePreDelay (float ms) { return clampFinite (ms, 0.0f, ReverbEngine::preDelayMaxMs, 0.0f); }

// Tempo as the factors use it (hosts may report anything): 5..500 bpm.
double saneTempo (double bpm) { return std::min (std::max (bpm, ReverbEngine::slowestTempo), ReverbEngine::fastestTempo); }
} // namespace

ReverbEngine::ReverbEngine (std::unique_ptr<SegmentBank> b)
    : segmentBank (b != nullptr ? std::move (b) : std::make_unique<RenderSegmentBank>())
{
    impulseResponse = &engineControls.impulseResponseSettings.front();
    effects = &engineControls.effectSettings.front();
    for (auto& list : reflectionTaps)
        list.reserve (EarlyReflectionsGenerator::maxPoints);
    reflectionPoints.reserve (EarlyReflectionsGenerator::maxPoints);
    segmentPlans.reserve (segmentplan::maxSegments);
    spectralCascade.initIdentitySections();
    noise.random.seed (5489u);
}

ReverbEngine::~ReverbEngine() = default;

// ---- settings ------------------------------------------------------------------------------------

void ReverbEngine::pullImpulseResponseSettings()
{
    if (const ReverbImpulseResponseSnapshot* r = engineControls.takeImpulseResponseSettings())
        impulseResponse = r;
    const ReverbImpulseResponseSnapshot& r = *impulseResponse;
    // Host state and presets can hold anything: keep every value inside its range.
    reflectionsLevel = clampFinite (r.reflectionsLevel, reflectionsLevelMin, 0.0f, reflectionsLevelMin);
    roomSize = clampFinite (r.roomSize, 1.0f, 100.0f, 10.0f);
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

void ReverbEngine::replan()
{
    pullImpulseResponseSettings();
    updateTempoFactors();
    planSegments();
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
    if (! (rate > 0.0) || ! std::isfinite (rate))
        rate = 48000.0;
    rate = std::min (rate, 768000.0);
    newBlockSize = std::max (newBlockSize, 1);
    channels = std::min (std::max (channels, 1), 2);

    // A new rate or channel count needs a new plan: the segments and the render buffers were
    // made for the old stream (a mono plan renders no right channel).
    if (rate != sampleRate || channels != numChannels)
    {
        sampleRate = rate;
        engineControls.impulseResponseDirty.store (true, std::memory_order_relaxed);
        engineControls.effectsDirty.store (true, std::memory_order_relaxed);
    }
    msPerSample = (float) (1000.0 / std::max (rate, 100.0));
    blockSize = newBlockSize;
    numChannels = channels;

    segmentBank->prepare (rate, blockSize, numChannels);
    segmentBank->resize (reserveForLongestPlan());
    segmentBank->reserveHistory (longestReservedResponse);
    secondsSinceReplan = 1000.0f;

    const bool newPlan = engineControls.impulseResponseDirty.load (std::memory_order_acquire);
    if (newPlan)
        replan(); // the tempo factors are brought up to date before the plan
    if (engineControls.effectsDirty.load (std::memory_order_acquire))
    {
        pullEffectSettings();
        updateSegmentParameters();
        if (segmentCount > 0)
            pushSegmentParameters();
    }

    // When a time follows the tempo, the convolvers of a new plan's segments get storage for
    // the geometry any tempo gives them, before the loads below (which then fit in it). (Without
    // a new plan they keep their responses and the storage an earlier prepare set aside; the
    // call then only tells the bank which segments to keep.)
    reserveSegmentsAcrossTempos (0, newPlan ? segmentCount : 0);

    // Render up front every segment that the blocks would hand to its convolver too late for
    // input arriving from the first block on. A block of n samples renders renderedPerBlock(n)
    // samples of response (1.5 n for even n, less for odd n: 1 for 1, 4 for 3) and loads each
    // segment in the block whose rendering finishes it. A segment's convolver (one partition of
    // P samples latency) reads its input P samples before the segment's start; it has stood idle
    // with silence until the load, so its first block after the load is not heard, and it fades
    // the response in over 20 ms: a segment is due by start - 2P - fade, one prepared block
    // earlier for safety.
    const int64_t fade = (int64_t) (0.02 * sampleRate) + 1;
    const int64_t perBlock = renderedPerBlock (blockSize);
    int64_t upfront = 0;
    for (int i = 0; i < segmentCount; ++i)
    {
        const SegmentBoundaries& s = segmentPlans[(size_t) i]->bounds;
        const int64_t partition = segmentplan::nextPow2 (std::max (s.partitionSize, 1));
        const int64_t due = (int64_t) s.start - 2 * partition - fade - blockSize;
        upfront = std::max (upfront, due <= 0 ? (int64_t) s.end : s.end - (due * perBlock) / blockSize);
    }
    while (renderSegmentIndex >= 0 && renderSegmentIndex < segmentCount && renderPosition < upfront)
    {
        if (numChannels == 1)
            renderImpulseResponseMono (512);
        else
            renderImpulseResponseStereo (512);
    }
    while (loadCursor >= 0 && loadCursor < renderSegmentIndex && loadCursor < segmentCount)
        loadSegment (loadCursor++);
    preloadSilence();

    segmentBank->prepare (rate, blockSize, numChannels);
    // The segments beyond the plan that a tempo change can bring (the bank's prepare kept those
    // sized by an earlier prepare, and let go of the others).
    reserveSegmentsAcrossTempos (segmentCount, segmentplan::maxSegments);
}

void ReverbEngine::process (juce::AudioBuffer<float>& buffer, bool resetTail,
                            const std::vector<int>& transientOffsets, int /*renderSegment*/)
{
    const int n = buffer.getNumSamples();
    if (secondsSinceReplan > 0.2f && engineControls.impulseResponseDirty.load (std::memory_order_acquire))
    {
        secondsSinceReplan = 0.0f;
        replan();
    }
    secondsSinceReplan += (float) (n / sampleRate);

    if (engineControls.effectsDirty.load (std::memory_order_acquire))
    {
        pullEffectSettings();
        updateSegmentParameters();
        if (segmentCount > 0)
            pushSegmentParameters();
    }

    if (renderSegmentIndex >= 0 && renderSegmentIndex < segmentCount)
    {
        const int r = renderedPerBlock (n);
        if (numChannels == 1)
            renderImpulseResponseMono (r);
        else
            renderImpulseResponseStereo (r);
    }
    if (loadCursor >= 0 && loadCursor < segmentCount)
        while (loadCursor < renderSegmentIndex && loadCursor < segmentCount)
            loadSegment (loadCursor++);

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
    const float* responses[2] = { plan.rendered[0].data, numChannels == 2 ? plan.rendered[1].data : nullptr };
    segmentBank->loadSegment (index, plan.bounds, responses);
    setSwitchFlags();
}

void ReverbEngine::preloadSilence()
{
    // The segments that rendering has not reached yet get silence of their final length now,
    // so that their convolvers are sized here and their first real load while audio runs
    // crossfades instead of allocating. A fresh stream has no older response to keep.
    for (int i = std::max (loadCursor, 0); i < segmentCount && i < (int) segmentPlans.size(); ++i)
    {
        SegmentPlan& plan = *segmentPlans[(size_t) i];
        for (int c = 0; c < numChannels; ++c)
        {
            plan.rendered[c].resize (plan.bounds.length());
            plan.rendered[c].clear();
        }
        const float* responses[2] = { plan.rendered[0].data, numChannels == 2 ? plan.rendered[1].data : nullptr };
        segmentBank->loadSegment (i, plan.bounds, responses);
    }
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

namespace
{
constexpr double referenceDurations[4] = { 2.5, 6.4000000953674316, 11.5, 20.0 };
}

int ReverbEngine::reserveForLongestPlan()
{
    // The longest pre-delay: the range maximum, stretched by the slowest tempo when it follows
    // the tempo (the plan's preDelayFactor is at most 120 / slowestTempo).
    const int32_t maxPreDelay = (int32_t) ((double) (preDelayMaxMs * 0.001f) * sampleRate * (120.0 / slowestTempo) + 0.5);
    int largestCount = 0;
    int32_t largestLength = 0;
    longestReservedResponse = 0;
    int32_t lengthAt[segmentplan::maxSegments] = {};
    for (const double d : referenceDurations)
    {
        const int32_t total = segmentplan::responseLength (sampleRate, d, maxPreDelay);
        const int32_t a = segmentplan::firstSegmentLength (blockSize, total);
        const int count = segmentplan::planSegmentBoundaries (a, segmentplan::segmentLengthCap (sampleRate, d),
                                                              total, planScratch);
        largestCount = std::max (largestCount, count);
        longestReservedResponse = std::max (longestReservedResponse, total);
        for (int i = 0; i < count; ++i)
        {
            largestLength = std::max (largestLength, planScratch[i].length());
            lengthAt[i] = std::max (lengthAt[i], planScratch[i].length());
        }
    }

    if ((int) segmentPlans.size() < largestCount)
        segmentPlans.resize ((size_t) largestCount);
    for (size_t i = (size_t) std::max (segmentCount, 0); i < segmentPlans.size(); ++i)
        segmentPlans[i].reset();
    for (int i = 0; i < largestCount; ++i)
    {
        if (segmentPlans[(size_t) i] == nullptr)
            segmentPlans[(size_t) i] = std::make_unique<SegmentPlan>();
        // Reserve each entry's response storage too, so rendering does not allocate later.
        for (int c = 0; c < numChannels; ++c)
        {
            AlignedBuffer& b = segmentPlans[(size_t) i]->rendered[c];
            if (b.capacity < lengthAt[i])
            {
                const int keep = b.size;
                b.resize (lengthAt[i]);
                b.resize (keep);
            }
        }
    }
    for (int c = 0; c < numChannels; ++c)
    {
        AlignedBuffer& b = renderBuffers[c];
        if (b.capacity < largestLength)
        {
            const int keep = b.size;
            b.resize (largestLength);
            b.resize (keep);
        }
    }
    return largestCount;
}

double ReverbEngine::planDuration (double tf) const
{
    tf = tf > 0.0 && std::isfinite (tf) ? tf : 1.0;
    double lastMs = 0.0;
    if (! envelope (volume).segments.empty())
        lastMs = envelope (volume).segments.back().endTime;
    if (! (lastMs > 0.0) || ! std::isfinite (lastMs))
        lastMs = 0.0;
    double duration = std::min (lastMs * 0.001 / tf + 0.1, 20.0);

    if (reflectionsActive() && ! reflectionTaps[0].empty())
    {
        double x = reflectionTaps[0].back().timeMs;
        if (numChannels == 2 && ! reflectionTaps[1].empty())
            x = std::max (x, (double) reflectionTaps[1].back().timeMs);
        if (std::isfinite (x))
            duration = std::max (x * 0.001 / tf, duration);
    }
    return duration;
}

int ReverbEngine::planBoundaries (double tf, double pf, int32_t& total, int32_t& preDelayLength, int32_t& capOfPartitions)
{
    const double rate = sampleRate;
    const double duration = planDuration (tf);
    preDelayLength = (int32_t) ((double) (planPreDelay * 0.001f) * rate * pf + 0.5);
    total = segmentplan::responseLength (rate, duration, preDelayLength);

    const int32_t a = segmentplan::firstSegmentLength (blockSize, total);
    const int32_t cap = segmentplan::segmentLengthCap (rate, duration);
    const int count = segmentplan::planSegmentBoundaries (a, cap, total, planScratch);
    // (the cap includes the size where the plan costs least, so that storage set aside for the
    // smallest cap of other tempos covers every plan between them)
    capOfPartitions = std::min (segmentplan::partitionCapFor (count, blockSize),
                                segmentplan::costPartitionFor (planScratch, count));
    segmentplan::assignPartitionSizes (planScratch, count, capOfPartitions);
    return count;
}

void ReverbEngine::reserveSegmentsAcrossTempos (int from, int to)
{
    const bool timesInBeats = engineControls.timeBase.load (std::memory_order_relaxed) == 1;
    const bool preDelayInBeats = engineControls.preDelayBase.load (std::memory_order_relaxed) == 2;
    if (! timesInBeats && ! preDelayInBeats)
    {
        segmentBank->keptSegments = 0; // the bank's prepare may let go of what the plan leaves
        return;
    }
    auto timeFactorAt = [timesInBeats] (double b) { return timesInBeats ? b * (1.0 / 120.0) : 1.0; };
    auto preDelayFactorAt = [preDelayInBeats] (double b) { return preDelayInBeats ? 120.0 / b : 1.0; };

    // The plans that bound the segments of every tempo: within one segment-length cap, a slower
    // tempo only lengthens the response, so the slowest tempo of each cap's range has the most
    // and longest segments. The response's duration falls as the tempo rises: its ranges are the
    // fastest and the slowest tempo and, with envelope times in beats, for each duration at
    // which the cap changes the slowest tempo whose response is no longer than that.
    double tempos[2 + segmentplan::numLengthCaps];
    int numTempos = 0;
    tempos[numTempos++] = fastestTempo;
    tempos[numTempos++] = slowestTempo;
    if (timesInBeats)
        for (int k = 0; k + 1 < segmentplan::numLengthCaps; ++k)
        {
            const double d = segmentplan::lengthCapDurations[k];
            if (! (planDuration (timeFactorAt (slowestTempo)) > d && planDuration (timeFactorAt (fastestTempo)) <= d))
                continue;
            double slow = slowestTempo, fast = fastestTempo; // duration above d at slow, not above at fast
            for (int step = 0; step < 60; ++step)
            {
                const double mid = 0.5 * (slow + fast);
                (planDuration (timeFactorAt (mid)) > d ? slow : fast) = mid;
            }
            tempos[numTempos++] = fast;
        }

    // A plan with fewer segments may have a smaller partition cap: the same length cut into more,
    // smaller partitions. Every segment also gets storage for its length at the smallest cap.
    int kept = 0;
    int32_t smallestCap = 32768; // partitionCapFor never goes above
    for (int t = 0; t < numTempos; ++t)
    {
        int32_t total = 0, p = 0, cap = 0;
        kept = std::max (kept, planBoundaries (timeFactorAt (tempos[t]), preDelayFactorAt (tempos[t]), total, p, cap));
        smallestCap = std::min (smallestCap, cap);
    }
    for (int t = 0; t < numTempos; ++t)
    {
        int32_t total = 0, p = 0, cap = 0;
        const int count = planBoundaries (timeFactorAt (tempos[t]), preDelayFactorAt (tempos[t]), total, p, cap);
        for (int i = std::max (from, 1); i < std::min (to, count); ++i)
        {
            segmentBank->reserveSegment (i, planScratch[i]);
            SegmentBoundaries finer = planScratch[i];
            finer.partitionSize = std::min (finer.partitionSize, smallestCap);
            if (finer.partitionSize != planScratch[i].partitionSize)
                segmentBank->reserveSegment (i, finer);
        }
    }
    segmentBank->keptSegments = kept;
}

void ReverbEngine::planSegments()
{
    const double rate = sampleRate;
    planPreDelay = preDelay;

    if (reflectionsActive())
    {
        updateEarlyReflections();
    }
    else
    {
        earlyReflections[0].taps.clear();
        earlyReflections[1].taps.clear();
    }

    int32_t p = 0;
    segmentCount = planBoundaries (timeFactor, preDelayFactor, totalLength, p, partitionCap);

    if ((int) segmentPlans.size() < segmentCount)
        segmentPlans.resize ((size_t) segmentCount);
    int32_t longest = 0;
    for (int i = 0; i < segmentCount; ++i)
    {
        if (segmentPlans[(size_t) i] == nullptr)
            segmentPlans[(size_t) i] = std::make_unique<SegmentPlan>();
        segmentPlans[(size_t) i]->bounds = planScratch[i];
        longest = std::max (longest, planScratch[i].length());
    }

    for (int c = 0; c < numChannels; ++c)
    {
        if (renderBuffers[c].size != longest)
            renderBuffers[c].resize (longest);
        renderBuffers[c].clear();
    }
    noise.reset (randomSeed, rate);
    updateNoiseSource (0);
    preDelaySamples = p;

    currentSpectralSettings = spectralSettingsAt (0.0);
    installSpectralSections (currentSpectralSettings);
    spectralCascade.resetStates();

    renderPosition = 0;
    renderSegmentIndex = 0;
    plannedResponseSeconds.store ((double) totalLength / rate, std::memory_order_relaxed);
    ++planCount;
}
} // namespace kesh
