#include "lumiro/engine/RenderSegmentBank.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace kesh
{
namespace
{
// The head of segment 0 (zero-latency convolver) is at least this long, so that the second
// convolver's partition, at least 32 samples, never exceeds the head: its one-partition latency
// then never reaches input that has not been written yet.
constexpr int minimumHeadLength = 32;
constexpr float phaseDistortionSpeed = 250.0f;

// The output blocks of the summed output of partition size P on channel c start at the times
// (2c + 1) P/4 modulo P: odd multiples of P/4, so the block boundaries of different sizes and
// channels never meet and their inverse transforms fall into different audio blocks (for
// partitions of at least four host blocks).
int64_t sumPhase (int64_t P, int c) { return (2 * c + 1) * (P / 4); }

// Leading zeros that put the block boundaries of a convolver of partition P with shared input,
// whose segment starts at `start`, on the grid of its size's summed output; none when the
// padding would leave less than the convolver's latency of delay (the segment then stays off
// the grid).
int gridPadding (int64_t start, int64_t P, int c)
{
    const int64_t zeros = ((start - sumPhase (P, c)) % P + P) % P;
    return start - P - zeros >= 0 ? (int) zeros : 0;
}

int partitionsFor (int64_t length, int64_t P) { return (int) ((length + P - 1) / P); }

// How far ahead of its output's block boundary a convolver of that input delay and partition
// does its block work, so that the work falls on the given phase (in time since the history's
// clear). A delay shorter than that leaves no room: the work stays at the boundary.
int workLead (int64_t delay, int partition, int64_t phase)
{
    if (partition <= 0 || delay <= 0)
        return 0;
    const int64_t lead = ((delay - phase) % partition + partition) % partition;
    return lead <= delay ? (int) lead : 0;
}

float finiteOr (float v, float fallback)
{
    return std::isfinite (v) ? v : fallback;
}

// 2^(dB * 0.1660964 / ...) as the drive gain of a saturation in decibels.
float decibelsToDrive (float dB)
{
    const float y = dB * 0.1660964f;
    const float i = std::floor (y);
    const float f = y - i;
    const float g = (1.0f + 0.36685514f * f + 0.047886018f * f * f)
                  / (1.0f - 0.3262717f * f + 0.033642303f * f * f);
    return std::ldexp (g, (int) i);
}

void addInto (float* dst, const float* src, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] += src[i];
}
} // namespace

// ---- segment -----------------------------------------------------------------------------------------
void RenderSegment::resetEffects (const bool flags[numSegmentEffects])
{
    if (flags[effectChorus])
        modulator.reset();
    if (flags[effectPhaseDistortion])
    {
        for (auto& ch : channels)
        {
            ch.noise.clearRing();
            ch.band.low.resetStates();
            ch.band.band.resetStates();
            ch.band.high.resetStates();
        }
    }
    if (flags[effectSaturation])
        saturation.reset();
    if (flags[effectStereo])
        stereo.reset();
}

bool RenderSegment::isSilent() const
{
    for (int c = 0; c < 2; ++c)
    {
        if (convolvers[c] != nullptr && ! convolvers[c]->isSilent())
            return false;
        if (hasSecondConvolver && secondConvolvers[c] != nullptr && ! secondConvolvers[c]->isSilent())
            return false;
    }
    return true;
}

bool EffectScratch::prepare (int block)
{
    block = std::max (block, 1);
    bool ok = true;
    auto size = [&ok] (AlignedBuffer& b, int n)
    {
        ok = b.resize (n) && ok;
        b.clear();
    };
    size (work, 2 * ((2 * block + 3) & ~3));
    for (auto* b : { &dry, &band[0], &band[1], &kept[0], &kept[1], &kept[2], &kept[3], &levels[0], &levels[1] })
        size (*b, block);
    return ok;
}

void EffectScratch::attach (RenderSegment& s)
{
    for (auto& ch : s.channels)
        ch.band.shareBuffers (band);
    s.modulator.band.shareKept (kept);
    s.saturation.shareScratch (&work, levels, kept);
}

// ---- bank: set-up --------------------------------------------------------------------------------------
RenderSegmentBank::RenderSegmentBank()
{
    // (transforms are made for the sizes storage is reserved for, or that loads at once need)
    reserveWritten (segments, segmentplan::maxSegments); // growing within it never allocates
    effectScratch.prepare (blockSize);
}

RenderSegmentBank::~RenderSegmentBank()
{
    segments.clear(); // the convolvers go before the store and the cache they take from
}

float RenderSegmentBank::fadeGain (float x)
{
    const float s = (3.0f - 2.0f * x) * x * x;
    return ((((((3.026927f * s - 4.784208f) * s + 3.523021f) * s - 1.0153723f) * s + 0.23429306f) * s
             + 0.0052235373f) * s + 0.010115712f) * s;
}

void RenderSegmentBank::prepare (double rate, int block, int channels)
{
    if (! (rate > 0.0) || ! std::isfinite (rate))
        rate = 48000.0;
    blockSize = std::max (block, 1);
    numChannels = channels == 1 ? 1 : 2;
    sampleRate = rate;
    activeChannels = numChannels;

    // Everything of the stream before goes: storage is made for this one (the engine reserves for
    // its plans; used alone, loads make what they need).
    segments.clear();
    spare.clear();
    pooled = false;
    firstMade = false;
    objectsMade = 0;
    for (auto& set : indexParametersSet)
        set = false;
    store.release();
    fftCache.clear(); // (made again for the sizes the new stream's plans use)
    for (auto& shared : sharedSpectra)
        shared.release();
    inputScratch = {};
    for (auto& sizes : sharedSums)
        for (auto& sum : sizes)
            sum.release();
    for (auto& k : sharedFirstStart)
        k = 0;
    for (auto& k : sharedLastEnd)
        k = 0;
    granted = Needs();
    grantedStream = { rate, blockSize, numChannels };
    effectScratch.prepare (blockSize); // (no segment exists now)
    setRealTime (false);
    reservedHistory = 0;
    for (int c = 0; c < 2; ++c)
    {
        history[c].release();
        scratchA[c] = AlignedBuffer (64);
        scratchB[c] = AlignedBuffer (64);
    }
    for (int c = 0; c < numChannels; ++c)
    {
        history[c].reserve (2 * (int64_t) blockSize);
        scratchA[c].resize (blockSize);
        scratchB[c].resize (blockSize);
    }
    restartHistory();
    outputAllpass.prepare (rate);
    entriesValid = false;
    noteSizesHeld();

    fadeOutLength = std::max (1, (int) (rate * 0.009 + 0.5));
    fadeInLength = std::max (1, (int) (rate * 0.001 + 0.5));
    tailResetState = idle;
    tailResetCountdown = -1;
    for (int k = 0; k < numSegmentEffects; ++k)
        lastPerSegmentEffects[k] = lastSumEffects[k] = false;
}

void RenderSegmentBank::restart()
{
    entriesValid = false;
    restartHistory();
    outputAllpass.prepare (sampleRate);
    tailResetState = idle;
    tailResetCountdown = -1;
    for (int i = 0; i < (int) segments.size(); ++i)
        initSegment (i);
}

bool RenderSegmentBank::reserveHistory (int64_t samples)
{
    reservedHistory = std::max (reservedHistory, samples);
    bool ok = true;
    for (int c = 0; c < numChannels; ++c)
        ok = history[c].reserve (reservedHistory + blockSize) && ok;
    return ok;
}

void RenderSegmentBank::setRealTime (bool rt)
{
    realTime = rt;
    store.mayAllocate = ! rt;
    // Segment 0's convolvers keep stores of their own, set up for both lengths it can have.
    if (RenderSegment* s = getSegment (0))
        for (int c = 0; c < 2; ++c)
            for (FastConvFade* conv : { s->convolvers[c].get(), s->secondConvolvers[c].get() })
                if (conv != nullptr)
                    conv->getStore().mayAllocate = ! rt;
}

SharedInputSpectra* RenderSegmentBank::mergedInputOf (FastConvFade* conv)
{
    if (conv == nullptr || ! conv->isMerged())
        return nullptr;
    SharedInputSpectra* shared = sharedSpectraFor (conv->getMergedSum()->getPartitionSize());
    if (shared == nullptr || ! shared->isReady())
    {
        conv->leaveMerged (nullptr);
        return nullptr;
    }
    return shared;
}

void RenderSegmentBank::leaveMerged (FastConvFade* conv, int c, const HistoryView& view)
{
    if (SharedInputSpectra* shared = mergedInputOf (conv))
    {
        SharedInputSpectra::Provider input (*shared, view, c, conv->getMergedSum()->getMergedCrossfeed());
        conv->leaveMerged (&input);
    }
}

void RenderSegmentBank::handBackMerged (FastConvFade* conv, int c, const HistoryView& view, int partitions)
{
    if (SharedInputSpectra* shared = mergedInputOf (conv))
    {
        SharedInputSpectra::Provider input (*shared, view, c, conv->getMergedSum()->getMergedCrossfeed());
        conv->handBackMerged (input, partitions);
    }
}

void RenderSegmentBank::leaveMerged (int index)
{
    // Between blocks: the input up to the history's write position is all there is.
    RenderSegment* s = getSegment (index);
    if (s == nullptr)
        return;
    const HistoryView view = historyView (activeChannels, 0);
    for (int c = 0; c < 2; ++c)
        leaveMerged (s->convolvers[c].get(), c, view);
}

std::unique_ptr<RenderSegment> RenderSegmentBank::makeSegment (int index, const Stream& stream, int partitions)
{
    auto s = std::make_unique<RenderSegment>();
    effectScratch.attach (*s); // (only points the effects there; made in prepare)
    for (int c = 0; c < 2; ++c)
    {
        // Segment 0's head has no latency and reads its own input; every later segment reads the
        // input spectra its partition size shares.
        if (index == 0)
        {
            s->convolvers[c] = std::make_unique<FastConvFade> (FastConvFade::zeroLatency, &fftCache);
            s->secondConvolvers[c] = std::make_unique<FastConvFade> (FastConvFade::delayed, &fftCache);
        }
        else
        {
            // (a segment that reads its own input, for tests comparing the two, keeps a store of its own)
            const bool shared = options.sharedInput;
            s->convolvers[c] = std::make_unique<FastConvFade> (FastConvFade::delayed, &fftCache, shared,
                                                               shared ? &store : nullptr);
            s->convolvers[c]->reserveSides (partitions);
        }
    }
    if (index == 0)
    {
        // Its geometry follows the block size and its length, one of two (the block's, or 512
        // for the shortest responses): storage for both, so its loads never allocate.
        const int headPartition = std::max (stream.block, minimumHeadLength);
        const int headLength = std::max (segmentplan::nextPow2 (stream.block), minimumHeadLength);
        for (const int length : { std::max (stream.block, 1024), 512 })
        {
            const int head = std::min (headLength, length);
            const int rest = length - head;
            for (int c = 0; c < 2; ++c)
            {
                s->convolvers[c]->reserve (headPartition, head);
                if (rest > 0)
                    s->secondConvolvers[c]->reserve (std::max (std::min (rest, head), minimumHeadLength), rest);
            }
        }
    }
    setUp (*s, stream);
    return s;
}

bool RenderSegmentBank::createSegment (int index)
{
    entriesValid = false;
    segments[(size_t) index] = makeSegment (index, { sampleRate, blockSize, numChannels }, 0);
    return true;
}

void RenderSegmentBank::resize (int count)
{
    count = std::min (count, segmentplan::maxSegments);
    if ((int) segments.size() >= count)
        return;
    const int old = (int) segments.size();
    entriesValid = false;
    segments.resize ((size_t) count); // within the capacity reserved: no allocation
    if (realTime || pooled)
        return; // the segments never heard stay without objects (and silent); loads take them from the spares
    try
    {
        for (int i = old; i < count; ++i)
            createSegment (i);
    }
    catch (...)
    {
        // Out of memory: the segments made so far stay; the rest remain empty and are skipped.
    }
}

void RenderSegmentBank::initSegment (int index)
{
    entriesValid = false;
    try
    {
        initSegmentState (index);
    }
    catch (...)
    {
        // Out of memory: the segment keeps what it had; its buffers were sized before.
    }
}

void RenderSegmentBank::setUp (RenderSegment& s, const Stream& stream)
{
    s.parametersApplied = false; // (the next settings are applied in full)
    const double sampleRate = stream.rate;
    const int blockSize = stream.block;
    const float rate = (float) sampleRate;
    for (int c = 0; c < stream.channels; ++c)
    {
        SegmentChannelState& ch = s.channels[c];
        if (s.convolvers[c] != nullptr)
            s.convolvers[c]->setSampleRate (sampleRate);
        if (s.hasSecondConvolver && s.secondConvolvers[c] != nullptr)
            s.secondConvolvers[c]->setSampleRate (sampleRate);
        ch.sampleRate = sampleRate;

        VelvetNoiseGenerator& g = ch.noise;
        g.sampleRate = sampleRate;
        g.blockSize = blockSize;
        g.configure (g.getNumPulses(), g.getCellWidth());
        g.startMove();
        g.clearRing();
        g.configure (15, (int) ((float) (0.001f * rate) * 0.6666667f + 0.5f));
        g.startMove();
        g.clearRing();

        ch.band.resize (blockSize);
        ch.band.design (ch.fxMinFreq / rate, ch.fxMaxFreq / rate);
    }
    s.saturation.prepare (sampleRate, blockSize);
    s.modulator.prepare (sampleRate, blockSize, stream.channels);
    s.stereo.setSampleRate (sampleRate);
    s.stereo.reset();
}

void RenderSegmentBank::initSegmentState (int index)
{
    RenderSegment* s = getSegment (index);
    if (s == nullptr)
        return;
    leaveMerged (index);
    // A silent segment is set up for the stream already (when it was made or prepared) and
    // starts afresh when it is heard again (its convolvers clear their history on a response,
    // its effects are reset): nothing to do now.
    if (realTime && index > 0 && s->isSilent())
        return;
    setUp (*s, { sampleRate, blockSize, numChannels });
}

void RenderSegmentBank::loadSegment (int index, const SegmentBoundaries& header, const float* const responses[2])
{
    entriesValid = false;
    // At once: a load of the same segment waiting in steps is dropped.
    for (int k = 0; k < loadCount; ++k)
    {
        LoadRequest& r = loadQueue[(loadFirst + k) % loadQueueSize];
        if (r.index == index)
            r.index = -1;
    }
    if (job.active && job.index == index)
        dropJob (job);
    LoadRequest r;
    r.index = index;
    r.header = header;
    r.responses[0] = responses[0];
    r.responses[1] = responses[1];
    try
    {
        if (startJob (onceJob, r))
        {
            int64_t unlimited = -1;
            while (! workOn (onceJob, unlimited))
            {
                // (waits for storage only in real time, where a load at once is not used)
                if (realTime)
                {
                    dropJob (onceJob);
                    break;
                }
            }
        }
    }
    catch (...)
    {
        // Out of memory while sizing the convolvers: the segment falls silent instead.
        dropJob (onceJob);
        if (RenderSegment* s = getSegment (index))
            for (int c = 0; c < 2; ++c)
                for (FastConvFade* conv : { s->convolvers[c].get(), s->secondConvolvers[c].get() })
                    if (conv != nullptr)
                        conv->release();
    }
}

void RenderSegmentBank::requestLoad (int index, const SegmentBoundaries& header, const float* const responses[2])
{
    // A segment asked for again drops the load it had waiting (not the one being worked on,
    // whose response is unchanged: it finishes first).
    for (int k = 0; k < loadCount; ++k)
    {
        LoadRequest& r = loadQueue[(loadFirst + k) % loadQueueSize];
        if (r.index == index)
            r.index = -1;
    }
    if (loadCount == loadQueueSize)
    {
        loadFirst = (loadFirst + 1) % loadQueueSize; // (never with one request per segment)
        --loadCount;
    }
    LoadRequest& r = loadQueue[(loadFirst + loadCount) % loadQueueSize];
    r.index = index;
    r.header = header;
    r.responses[0] = responses[0];
    r.responses[1] = responses[1];
    ++loadCount;
}

void RenderSegmentBank::cancelLoads()
{
    entriesValid = false;
    loadCount = 0;
    loadFirst = 0;
    dropJob (job);
}

void RenderSegmentBank::advanceLoads (int64_t budget)
{
    if (job.active || loadCount > 0)
        entriesValid = false;
    for (int started = 0;;)
    {
        if (! job.active)
        {
            if (loadCount == 0)
                return;
            const LoadRequest r = loadQueue[loadFirst];
            loadFirst = (loadFirst + 1) % loadQueueSize;
            --loadCount;
            if (r.index < 0 || ! startJob (job, r))
                continue;
            ++started;
        }
        if (! workOn (job, budget))
        {
            // Out of budget, or waiting for storage. Storage comes back as crossfades end and as
            // segments fall silent: the loads of silence waiting behind this one (segments a new
            // plan puts inside the pre-delay) go first, since they may be what it waits for.
            if (job.phase == 1 || job.phase == -1)
                for (int k = 0; k < loadCount && budget != 0; ++k)
                {
                    LoadRequest& r = loadQueue[(loadFirst + k) % loadQueueSize];
                    if (r.index < 0 || r.index == job.index || r.responses[0] != nullptr || r.responses[1] != nullptr)
                        continue;
                    // Within what the block has left (leaving the merged spectra takes time in
                    // proportion to the response): one not done goes back in its place and starts
                    // again from where its convolvers stand.
                    const LoadRequest silence = r;
                    r.index = -1;
                    if (startJob (onceJob, silence) && ! workOn (onceJob, budget))
                    {
                        dropJob (onceJob);
                        r = silence;
                    }
                    onceJob.active = false;
                }
            return;
        }
        job.active = false;
        if (budget == 0 || (budget > 0 && started >= 8))
            return;
    }
}

void RenderSegmentBank::dropJob (Job& j)
{
    for (int p = 0; p < j.partCount; ++p)
    {
        LoadPart& part = j.parts[p];
        if (part.conv != nullptr)
            for (const SpectrumRef& r : part.spectra)
                part.conv->getStore().giveSpectrum (r);
        part.spectra.clear();
    }
    j.active = false;
    j.partCount = 0;
}

bool RenderSegmentBank::startJob (Job& j, const LoadRequest& r)
{
    RenderSegment* s = getSegment (r.index);
    if (s == nullptr && ! (pooled && r.index > 0 && r.index < (int) segments.size()))
        return false;
    if (s == nullptr && r.responses[0] == nullptr && r.responses[1] == nullptr)
        return false; // silence for a segment that holds nothing: nothing changes
    if (s != nullptr && s->convolvers[0] == nullptr)
        return false;
    j.active = true;
    j.index = r.index;
    j.header = r.header;
    j.responses[0] = r.responses[0];
    j.responses[1] = r.responses[1];
    j.partCount = 0;
    if (! realTime)
        reserveHistory (std::max (0, r.header.start));
    j.phase = -1;
    if (s != nullptr)
        describeJob (j, *s);
    return true;
}

void RenderSegmentBank::describeJob (Job& j, RenderSegment& seg)
{
    RenderSegment* s = &seg;
    j.phase = 0;
    j.partCount = 0;
    const SegmentBoundaries& header = j.header;
    const float* const* responses = j.responses;
    const int length = std::max (0, header.end - header.start);
    auto add = [&j] (FastConvFade* conv, const float* response, int len, int partition, int fill, int zeros, bool mayFade) {
        LoadPart& part = j.parts[j.partCount++];
        part.conv = conv;
        part.response = response;
        part.length = len;
        part.partition = partition;
        part.fill = fill;
        part.P = segmentplan::nextPow2 (partition);
        // A crossfade when the convolver holds a response of this length with this partition (a
        // larger partition could reach beyond the segment's start); a crossfade keeps the padding
        // it has.
        part.crossfade = mayFade && conv->getImpulseResponseLength() == len && conv->getPartitionSize() == part.P;
        part.zeros = part.crossfade ? conv->getLeadingZeros() : (conv->hasSharedInput() ? zeros : 0);
        part.N = part.crossfade ? conv->getNumPartitions() : PartitionedConvolver::partitionsFor (part.P, len, part.zeros);
        part.silent = response == nullptr;
        part.direct = ! conv->getStore().isPerSize(); // (segment 0, and segments reading their own input)
        part.left = part.committed = part.heldBack = false;
        part.scanned = part.done = 0;
        part.peak = 0.0f;
        part.spectra.clear();
    };
    if (s->convolvers[0]->getMode() == FastConvFade::delayed)
    {
        const int partition = std::max (header.partitionSize, 1);
        const int P = segmentplan::nextPow2 (partition);
        for (int c = 0; c < numChannels; ++c)
            if (s->convolvers[c] != nullptr)
                add (s->convolvers[c].get(), responses[c], length, partition, header.phaseOffset,
                     gridPadding (header.start, P, c), true);
    }
    else
    {
        const int headPartition = std::max (blockSize, minimumHeadLength);
        j.head = std::min (std::max (segmentplan::nextPow2 (blockSize), minimumHeadLength), length);
        j.rest = length - j.head;
        for (int c = 0; c < numChannels; ++c)
            add (s->convolvers[c].get(), responses[c], j.head, headPartition, 0, 0, true);
        if (j.rest > 0)
        {
            // (a second part that comes back starts afresh)
            const int partition = std::max (std::min (j.rest, j.head), minimumHeadLength);
            for (int c = 0; c < numChannels; ++c)
                add (s->secondConvolvers[c].get(), responses[c] != nullptr ? responses[c] + j.head : nullptr, j.rest,
                     partition, 0, 0, s->hasSecondConvolver);
        }
    }
}

HistoryView RenderSegmentBank::historyView (int channels, int written) const
{
    HistoryView view;
    view.rings[0] = &history[0];
    view.rings[1] = &history[1];
    view.channels = channels;
    view.time = historyTime;
    view.written = written;
    return view;
}

bool RenderSegmentBank::isCrossfading() const
{
    for (const auto& s : segments)
        if (s != nullptr)
            for (int c = 0; c < 2; ++c)
                for (const FastConvFade* conv : { s->convolvers[c].get(), s->secondConvolvers[c].get() })
                    if (conv != nullptr && conv->isFading())
                        return true;
    return false;
}

bool RenderSegmentBank::takeObject (int index)
{
    if (index <= 0 || index >= (int) segments.size() || segments[(size_t) index] != nullptr)
        return false;
    if (spare.empty())
    {
        // (outside real time one more is made: a plan the reservation did not cover)
        if (realTime)
            return false;
        entriesValid = false;
        segments[(size_t) index] = makeSegment (index, { sampleRate, blockSize, numChannels }, granted.sidePartitions);
        return true;
    }
    entriesValid = false;
    segments[(size_t) index] = std::move (spare.back());
    spare.pop_back();
    RenderSegment& s = *segments[(size_t) index];
    s.hasSecondConvolver = false;
    s.heldChannel = -1;
    s.parametersApplied = false; // (it brings another index's settings)
    return true;
}

void RenderSegmentBank::releaseObject (int index)
{
    if (! pooled || index <= 0 || index >= (int) segments.size() || (job.active && job.index == index))
        return;
    RenderSegment* s = segments[(size_t) index].get();
    if (s == nullptr || ! s->isSilent())
        return;
    for (const auto& conv : s->convolvers)
        if (conv != nullptr && (conv->holdsBody() || conv->getHeldSpectra() > 0 || conv->isMerged()))
            return;
    if (spare.size() < spare.capacity())
    {
        spare.push_back (std::move (segments[(size_t) index]));
        entriesValid = false;
    }
}

bool RenderSegmentBank::workOn (Job& j, int64_t& budget)
{
    const bool unlimited = budget < 0;
    bool progressed = false;
    // Every step is taken once at least per call, whatever the budget.
    auto spend = [&] (int64_t cost) {
        if (! unlimited)
            budget = std::max<int64_t> (0, budget - cost);
        progressed = true;
    };
    auto exhausted = [&] { return ! unlimited && budget <= 0 && progressed; };

    if (j.phase == -1)
    {
        // A heard segment needs an object: a spare one (they come back as segments fall silent).
        // It starts as silence of the segment's geometry, so that the response fades in as into
        // a segment that was silent all along.
        if (getSegment (j.index) == nullptr)
        {
            if (! takeObject (j.index))
                return false;
            RenderSegment& s = *getSegment (j.index);
            const SegmentBoundaries& h = j.header;
            const int partition = std::max (h.partitionSize, 1);
            const int P = segmentplan::nextPow2 (partition);
            for (int c = 0; c < 2; ++c)
                if (FastConvFade* conv = s.convolvers[c].get(); conv != nullptr && conv->hasSharedInput())
                    conv->prepareWith (partition, std::max (0, h.end - h.start), h.phaseOffset, gridPadding (h.start, P, c),
                                       nullptr, 0, true);
        }
        describeJob (j, *getSegment (j.index));
    }

    if (j.phase == 0)
    {
        // The peak of each response: silence needs no storage.
        for (int p = 0; p < j.partCount; ++p)
        {
            LoadPart& part = j.parts[p];
            while (part.response != nullptr && part.scanned < part.length)
            {
                if (exhausted())
                    return false;
                const int64_t most = unlimited ? 65536 : std::clamp<int64_t> (16 * budget, 4096, 65536);
                const int n = (int) std::min<int64_t> (part.length - part.scanned, most);
                part.peak = std::max (part.peak, FastConvFade::peakOf (part.response + part.scanned, n));
                part.scanned += n;
                spend (n / 16);
            }
            part.silent = FastConvFade::isSilence (part.peak);
        }
        j.phase = 1;
    }
    if (j.phase == 1)
    {
        // Spectra for the audible responses, from each convolver's store.
        for (int p = 0; p < j.partCount; ++p)
        {
            LoadPart& part = j.parts[p];
            if (part.silent || part.direct || (int) part.spectra.size() == part.N)
                continue;
            ConvolverStore& st = part.conv->getStore();
            if (st.mayAllocate)
            {
                st.reserve (part.P, part.conv->getBodyOutputs(), 0, 0);
                if (FloatBlockPool* pool = st.spectra (part.P); pool != nullptr && st.spectraAvailable (part.P) < part.N)
                    pool->grow (part.N - st.spectraAvailable (part.P));
                st.reserveScratch (part.P, part.N + 1);
                reserveWritten (part.spectra, (size_t) part.N);
            }
            if (st.spectraAvailable (part.P) < part.N || (int) part.spectra.capacity() < part.N)
                return false; // waits for storage (a crossfade elsewhere gives some back)
            for (int k = 0; k < part.N; ++k)
            {
                SpectrumRef r;
                st.takeSpectrum (part.P, r);
                part.spectra.push_back (r);
            }
        }
        j.phase = 2;
    }
    if (j.phase == 2)
    {
        for (int p = 0; p < j.partCount; ++p)
        {
            LoadPart& part = j.parts[p];
            if (part.silent || part.direct)
                continue;
            const RealFFT* fft = fftCache.find (2 * part.P);
            if (fft == nullptr)
                fft = fftCache.get (2 * part.P); // (a bank used alone with a block beyond the standard sizes)
            float* scratch = part.conv->getStore().scratchBlock (0);
            while (part.done < part.N)
            {
                if (exhausted())
                    return false;
                FastConvFade::transformPartition (*fft, part.response, part.length, part.P, part.zeros, part.done,
                                                  part.spectra[(size_t) part.done], scratch);
                ++part.done;
                spend (part.P);
            }
        }
    }

    // Hand-over: each convolver leaves the merged spectra it is in (its products counted again
    // as its own), then crossfades or switches to its new response; one step each.
    RenderSegment* s = getSegment (j.index);
    if (s == nullptr)
    {
        dropJob (j);
        return true;
    }
    if (j.phase == 2)
    {
        j.phase = 3;
        j.wasIdle = s->isSilent();
    }
    // Every convolver leaves first, in steps within the budget (the segment's own blocks hand
    // back more meanwhile), and only then does the segment move to its new place: a member
    // moved off its sum's grid would have to leave at once.
    for (int p = 0; p < j.partCount; ++p)
    {
        LoadPart& part = j.parts[p];
        if (part.committed || part.left)
            continue;
        if (exhausted())
            return false;
        while (part.conv->isMerged())
        {
            const int P = part.conv->getPartitionSize();
            const int step = unlimited ? INT32_MAX : (int) std::clamp<int64_t> (budget / (2 * (int64_t) P), 1, INT32_MAX);
            const int held = part.conv->getMergedPartitions();
            handBackMerged (part.conv, p % 2, historyView (activeChannels, 0), step);
            spend (2 * (int64_t) std::max (1, std::min (step, held)) * P);
            if (part.conv->isMerged() && exhausted())
                return false;
        }
        part.left = true;
    }
    const bool delayed = s->convolvers[0]->getMode() == FastConvFade::delayed;
    // A heard segment whose two channels move to another start or restart does the first
    // block's work at the new place (its result due at once and the overlap before it, from
    // every partition) for both channels in one block: the second channel hands over a block
    // later, at its old place until then. (Loads at once hand over whole.)
    if (delayed && &j == &job && ! unlimited && j.partCount == 2 && ! j.wasIdle && s->heldChannel < 0
        && ! j.parts[0].committed && ! j.parts[1].committed
        && (s->header.start != j.header.start || ! j.parts[0].crossfade || ! j.parts[1].crossfade))
    {
        s->heldStart = s->header.start;
        s->heldChannel = 1;
    }
    s->header = j.header;
    for (int p = 0; p < j.partCount; ++p)
    {
        LoadPart& part = j.parts[p];
        if (part.committed)
            continue;
        if (exhausted())
            return false;
        if (delayed && &j == &job && ! unlimited && p == s->heldChannel && p > 0 && j.parts[p - 1].committed
            && ! j.parts[p - 1].heldBack)
        {
            j.parts[p - 1].heldBack = true; // (this block's turn was the channel before)
            return false;
        }
        const bool second = ! delayed && p >= numChannels;
        const int count = part.silent ? 0 : part.N;
        bool done = false;
        if (part.direct)
            done = part.crossfade ? part.conv->setImpulseResponse (part.response, part.length)
                                  : part.conv->prepare (part.partition, part.response, part.length, part.fill, part.zeros);
        else
            done = part.crossfade ? part.conv->adoptResponse (part.spectra.data(), count, part.silent)
                                  : part.conv->prepareWith (part.partition, part.length, part.fill, part.zeros,
                                                            part.spectra.data(), count, part.silent);
        if (! done)
            return false; // a body the store cannot give yet
        part.spectra.clear(); // (the convolver's now)
        part.committed = true;
        if (delayed && p == s->heldChannel)
            s->heldChannel = -1;
        if (delayed && ! realTime)
            reserveSharedSpectra (part.conv, j.header, part.conv->getNumPartitions());
        if (second)
        {
            s->hasSecondConvolver = true;
            s->secondOffset = j.head;
        }
        spend (part.direct ? (int64_t) part.P * std::max (part.N, 1) : part.P / 4);
    }
    if (! delayed && j.rest <= 0)
        s->hasSecondConvolver = false;
    if (j.wasIdle && ! s->isSilent())
    {
        s->resetEffects (lastPerSegmentEffects);
        if (indexParametersSet[j.index])
            applyParameters (j.index, indexParameters[j.index]);
    }
    j.partCount = 0;
    return true;
}

void RenderSegmentBank::updateSegment (int index, const SegmentParameters& p)
{
    try
    {
        applyParameters (index, p);
    }
    catch (...)
    {
        // Only a band splitter's new compensation delay allocates; the old settings stay.
    }
}

void RenderSegmentBank::applyParameters (int index, const SegmentParameters& p)
{
    if (index >= 0 && index < segmentplan::maxSegments)
    {
        indexParameters[index] = p;
        indexParametersSet[index] = true;
    }
    RenderSegment* s = index >= 0 && index < (int) segments.size() ? segments[(size_t) index].get() : nullptr;
    if (s == nullptr)
        return;
    // A silent segment takes its settings when it is heard again (segment 0 always: the effects
    // on the sum run on its objects).
    if (index > 0 && s->isSilent())
        return;
    if (s->parametersApplied && std::memcmp (&s->appliedParameters, &p, sizeof (p)) == 0)
        return; // (the designs they give are in place)
    s->appliedParameters = p;
    s->parametersApplied = true;
    const float rate = (float) sampleRate;
    const float fxMin = finiteOr (p.fxMinFreq, 20.0f), fxMax = finiteOr (p.fxMaxFreq, 1000.0f);
    for (int c = 0; c < numChannels; ++c)
    {
        SegmentChannelState& ch = s->channels[c];
        const float a = std::min (std::max (finiteOr (p.phaseDistortion, 0.0f), 0.0f), 1.0f);
        if (a != ch.amount)
        {
            ch.amount = a;
            ch.wetGain = std::sqrt (a);
            ch.dryGain = std::sqrt (1.0f - a);
            const float k = a * a * phaseDistortionSpeed;
            ch.noise.moveStep = k == 0.0f ? 0.0f : (float) ch.noise.getNumPulses() * k / rate;
        }
        ch.fxMinFreq = fxMin;
        ch.fxMaxFreq = fxMax;
        ch.band.design (fxMin / rate, fxMax / rate);
    }
    s->modulator.setRateDepth (finiteOr (p.chorusRate, 10.0f), finiteOr (p.chorusDepth, 0.5f));
    s->modulator.band.setBand (fxMin, fxMax, 0, false);
    s->saturation.setDrive (decibelsToDrive (finiteOr (p.saturationGain, 20.0f)));
    s->saturation.setBand (fxMin, fxMax);
    s->stereo.design (finiteOr (p.widthHigh, 1.0f), finiteOr (p.widthLow, 0.1f), finiteOr (p.widthCrossover, 100.0f),
                      finiteOr (p.balance, 0.5f), false);
    s->inputCrossfeed = finiteOr (p.inputCrossover, 0.5f);
    entriesValid = false;
}

// ---- bank: processing -----------------------------------------------------------------------------------
void RenderSegmentBank::process (const ChannelSpan spans[2], const std::vector<int>& transientOffsets)
{
    float* channels[2] = { spans[0].data, spans[1].data != nullptr && spans[1].size >= spans[0].size ? spans[1].data : nullptr };
    process (channels, spans[0].size, transientOffsets.data(), (int) transientOffsets.size());
}

bool RenderSegmentBank::isPrepared() const noexcept
{
    return scratchA[0].data != nullptr && history[0].data != nullptr;
}

void RenderSegmentBank::silence (float* const* spans, int n) const noexcept
{
    for (int c = 0; c < activeChannels; ++c)
        std::memset (spans[c], 0, sizeof (float) * (size_t) n);
}

bool RenderSegmentBank::process (float* const* channels, int n, const int* offsets, int numOffsets)
{
    if (n <= 0 || channels == nullptr || channels[0] == nullptr)
        return true;
    float* spans[2] = { channels[0], numChannels == 2 ? channels[1] : nullptr };
    activeChannels = spans[1] != nullptr ? 2 : 1;
    if (! isPrepared())
    {
        silence (spans, n);
        return false;
    }
    try
    {
        const bool armed = tailResetArmed;
        tailResetArmed = false;
        int previous = 0;
        bool startsAtTransient = false;
        for (int k = 0; k <= numOffsets; ++k)
        {
            int boundary = n;
            if (k < numOffsets && offsets != nullptr)
                boundary = std::min (std::max (offsets[k], previous), n);
            if (boundary > previous)
            {
                float* at[2] = { spans[0] + previous, spans[1] != nullptr ? spans[1] + previous : nullptr };
                processSubBlock (at, boundary - previous, startsAtTransient || (previous == 0 && armed));
            }
            previous = boundary;
            startsAtTransient = true;
        }
        if (! outputAllpassBypassed)
            outputAllpass.process (spans, n, activeChannels);
    }
    catch (...)
    {
        silence (spans, n);
        return false;
    }
    return true;
}

void RenderSegmentBank::restartHistory()
{
    for (auto& h : history)
        h.clear();
    historyTime = 0;
    for (auto& s : sharedSpectra)
        s.invalidate();
    for (auto& sizes : sharedSums)
        for (auto& sum : sizes)
            sum.reset();
    sumsInUse = false;
}

void RenderSegmentBank::leaveSums()
{
    // Every segment takes its own road again at once: what the sums held is dropped, and each
    // convolver computes its results afresh, overlaps rebuilt from the input.
    for (auto& sizes : sharedSums)
        for (auto& sum : sizes)
            sum.reset();
    for (auto& s : segments)
        if (s != nullptr)
            for (auto& conv : s->convolvers)
                if (conv != nullptr && conv->hasSharedInput())
                    conv->forgetResults();
    sumsInUse = false;
}

SharedInputSpectra* RenderSegmentBank::sharedSpectraFor (int partitionSize)
{
    if (partitionSize <= 0 || (partitionSize & (partitionSize - 1)) != 0)
        return nullptr;
    const int k = __builtin_ctz ((uint32_t) partitionSize);
    return k < numSharedSizes ? &sharedSpectra[k] : nullptr;
}

void RenderSegmentBank::noteSizesHeld()
{
    sizesHeld = 0;
    for (int k = 0; k < numSharedSizes; ++k)
    {
        sharedSpectra[k].beginBlock(); // (a set that holds nothing is not visited at block starts)
        if (sharedSpectra[k].isReady() || sharedSums[k][0].isReady() || sharedSums[k][1].isReady())
            sizesHeld |= 1u << k;
    }
}

const SharedInputSpectra* RenderSegmentBank::getSharedSpectra (int partitionSize) const
{
    return const_cast<RenderSegmentBank*> (this)->sharedSpectraFor (partitionSize);
}

const SharedOutputSum* RenderSegmentBank::getSharedSum (int partitionSize, int channel) const
{
    const SharedInputSpectra* s = getSharedSpectra (partitionSize);
    return s != nullptr && channel >= 0 && channel < 2 ? &sharedSums[s - sharedSpectra][channel] : nullptr;
}

void RenderSegmentBank::reserveSharedSpectra (const FastConvFade* conv, const SegmentBoundaries& header, int partitions)
{
    if (conv == nullptr || ! conv->hasSharedInput() || header.end <= header.start || partitions <= 0)
        return;
    const int P = segmentplan::nextPow2 (std::max (header.partitionSize, 1));
    SharedInputSpectra* s = sharedSpectraFor (P);
    if (s == nullptr)
        return;
    const int k = (int) (s - sharedSpectra);
    // Blocks in use at one time: from the oldest partition of the segment that starts latest to
    // the newest block of the one that starts first.
    if (sharedLastEnd[k] <= sharedFirstStart[k])
        sharedFirstStart[k] = header.start;
    sharedFirstStart[k] = std::min<int64_t> (sharedFirstStart[k], header.start);
    sharedLastEnd[k] = std::max<int64_t> (sharedLastEnd[k], header.end);
    const int64_t blocks = (sharedLastEnd[k] - sharedFirstStart[k] + P - 1) / P + 3;
    s->reserve (P, (int) std::min<int64_t> (blocks + 1, 1 << 20), partitions, fftCache);
    // Output blocks a convolver can add to before the bank outputs them: the one being output,
    // the next, one more for a result computed a partition ahead, and those a host block spans.
    // Merged spectra: one cell per partition delay the segments of the size span (plus the
    // padding that puts them on the grid), once the size spans more than one segment.
    const bool several = sharedLastEnd[k] - sharedFirstStart[k] > (int64_t) header.end - header.start;
    for (auto& sum : sharedSums[k])
        if (sum.reserve (P, (blockSize + P - 1) / P + 3, fftCache) && several)
            sum.reserveMerged ((int) std::min<int64_t> (blocks + 2, 1 << 20), segmentplan::maxSegments,
                               s->getNumSlots());
    noteSizesHeld();
}

// ---- storage for plans -----------------------------------------------------------------------------------

RenderSegmentBank::Footprint RenderSegmentBank::footprint() const
{
    Footprint f;
    f.spectra = store.spectraBytes();
    f.bodies = store.bodyBytes();
    f.scratch = store.scratchBytes();
    f.spectraHeld = store.spectraHeldBytes();
    f.bodiesHeld = store.bodyHeldBytes();
    f.inputSpectra = inputScratch.bytes();
    for (int k = 0; k < numSharedSizes; ++k)
    {
        f.inputSpectra += sharedSpectra[k].bytes();
        for (const auto& sum : sharedSums[k])
            f.sums += sum.accumulatorBytes(), f.merged += sum.mergedBytes();
    }
    for (const auto& h : history)
        f.history += sizeof (float) * (size_t) h.reservedSize();
    f.objects = getNumObjects();
    return f;
}

void RenderSegmentBank::Needs::include (const Needs& o)
{
    heard = std::max (heard, o.heard);
    sidePartitions = std::max (sidePartitions, o.sidePartitions);
    for (int k = 0; k < numSharedSizes; ++k)
    {
        SizeNeeds& a = sizes[k];
        const SizeNeeds& b = o.sizes[k];
        a.spectra = std::max (a.spectra, b.spectra);
        a.bodies = std::max (a.bodies, b.bodies);
        a.partitions = std::max (a.partitions, b.partitions);
        a.slots = std::max (a.slots, b.slots);
        a.pending = std::max (a.pending, b.pending);
        a.cells = std::max (a.cells, b.cells);
        spectraFrom[k] = std::max (spectraFrom[k], o.spectraFrom[k]);
        bodiesFrom[k] = std::max (bodiesFrom[k], o.bodiesFrom[k]);
    }
    history = std::max (history, o.history);
    scratchPartition = std::max (scratchPartition, o.scratchPartition);
    scratchPairs = std::max (scratchPairs, o.scratchPairs);
    inputScratchBins = std::max (inputScratchBins, o.inputScratchBins);
    inputScratchCount = std::max (inputScratchCount, o.inputScratchCount);
}

RenderSegmentBank::Needs RenderSegmentBank::needsOf (const PlanView& plan) const
{
    Needs n;
    const Stream& st = grantedStream;
    const int count = std::min (plan.count, segmentplan::maxSegments);
    int64_t firstStart[numSharedSizes], lastEnd[numSharedSizes];
    int largest[numSharedSizes] = {}, segmentsOfSize[numSharedSizes] = {};
    for (int k = 0; k < numSharedSizes; ++k)
        firstStart[k] = INT64_MAX, lastEnd[k] = 0;
    auto heard = [&plan] (const SegmentBoundaries& b) { return b.end > plan.preDelaySamples && b.end > b.start; };
    auto sizeOf = [] (const SegmentBoundaries& b) {
        const int P = segmentplan::nextPow2 (std::max (b.partitionSize, 1));
        int k = 0;
        while ((1 << k) < P)
            ++k;
        return k;
    };
    auto partitionsOf = [&st] (const SegmentBoundaries& b, int c) {
        const int P = segmentplan::nextPow2 (std::max (b.partitionSize, 1));
        return partitionsFor ((int64_t) b.length() + gridPadding (b.start, P, c), P);
    };

    for (int i = 1; i < count; ++i)
    {
        const SegmentBoundaries& b = plan.segments[i];
        if (! heard (b))
            continue;
        const int k = sizeOf (b);
        if (k >= numSharedSizes)
            continue;
        const int P = 1 << k;
        ++n.heard;
        ++segmentsOfSize[k];
        SizeNeeds& z = n.sizes[k];
        for (int c = 0; c < st.channels; ++c)
        {
            const int N = partitionsOf (b, c);
            z.spectra += N;
            z.bodies += 1;
            z.partitions = std::max (z.partitions, N);
            n.sidePartitions = std::max (n.sidePartitions, N);
            largest[k] = std::max (largest[k], N);
        }
        firstStart[k] = std::min<int64_t> (firstStart[k], b.start);
        lastEnd[k] = std::max<int64_t> (lastEnd[k], b.end);
        n.history = std::max<int64_t> (n.history, (int64_t) b.end + 2 * P);
        n.scratchPartition = std::max (n.scratchPartition, P);
        n.scratchPairs = std::max (n.scratchPairs, z.partitions + 1);
    }

    // Crossfades: a segment loaded again holds two responses during its fade, which runs from
    // the block boundary after the load (on average half a partition later) for 20 ms and ends at
    // the next boundary (on average another half). Loads follow the rendering, 1.5 times as fast
    // as the audio, so the segments whose ends lie within 1.5 times that span of each other fade
    // at once; one more for a load being transformed. (When more fade at once, a load waits for a
    // fade to end.) The fades and the load at one time may be of several sizes, and a larger block
    // serves a smaller partition: their room is counted per size and larger, at the load of each
    // segment, over every size at once (a fade of the head's small sizes is long over when the
    // tail's large ones load, so their room is the large sizes'). A crossfade needs no second
    // body (its incoming overlap, and the spectra in which a fading convolver gathers its
    // products ahead, borrow blocks of spectra): bodies for the convolvers heard, and a few (of
    // the largest size) for those that start to be heard while others fall silent.
    const int64_t fade = (int64_t) (0.02 * st.rate) + 1;
    int fadingFrom[numSharedSizes] = {}; // spectra of that size and larger fading or loading at once
    for (int i = 1; i < count; ++i)
    {
        const SegmentBoundaries& b = plan.segments[i];
        if (! heard (b) || sizeOf (b) >= numSharedSizes)
            continue;
        int fading[numSharedSizes] = {};
        for (int j = 1; j < count; ++j)
        {
            const SegmentBoundaries& o = plan.segments[j];
            const int k = sizeOf (o);
            if (! heard (o) || k >= numSharedSizes || o.end > b.end)
                continue;
            const int64_t span = 3 * ((int64_t (1) << k) + fade + st.block) / 2;
            if (o.end <= b.end - span)
                continue;
            for (int c = 0; c < st.channels; ++c)
            {
                // (and both sides' spectra that gather a result's products ahead)
                fading[k] += partitionsOf (o, c) + 2;
                fading[std::max (k - 1, 0)] += 1; // the incoming overlap (a spectrum of half the size)
            }
        }
        for (int k = numSharedSizes - 1, from = 0; k >= 0; --k)
        {
            from += fading[k];
            fadingFrom[k] = std::max (fadingFrom[k], from);
        }
    }
    int largestSize = -1;
    for (int k = 0; k < numSharedSizes; ++k)
    {
        SizeNeeds& z = n.sizes[k];
        if (z.bodies == 0)
            continue;
        largestSize = k;
        const int64_t P = int64_t (1) << k;

        // Shared input spectra: the blocks in use at one time, from the oldest partition of the
        // segment that starts latest to the newest block of the one that starts first.
        const int64_t blocks = (lastEnd[k] - firstStart[k] + P - 1) / P + 3;
        z.slots = (int) std::min<int64_t> (std::max<int64_t> (blocks + 1, z.partitions + 2), 1 << 20);
        // Summed outputs: the output blocks a convolver can add to before the bank outputs them;
        // merged spectra: a cell per partition delay the segments of the size span, for a size
        // of two segments or more (the merged spectra of one segment would only copy its own,
        // and without cells a convolver adds its own products to the sum).
        z.pending = (int) ((st.block + P - 1) / P + 3);
        z.cells = segmentsOfSize[k] > 1 ? (int) std::min<int64_t> (blocks + 2, 1 << 20) : 0;
    }
    for (int k = numSharedSizes - 1, spectra = 0, bodies = 0, load = 0; k >= 0; --k)
    {
        spectra += n.sizes[k].spectra;
        bodies += n.sizes[k].bodies;
        load = std::max (load, largest[k] * st.channels);
        n.spectraFrom[k] = spectra + fadingFrom[k] + load;
        n.bodiesFrom[k] = bodies + (k <= largestSize ? 2 * st.channels : 0);
    }
    n.history += st.block;
    if (count > 0)
        n.history = std::max<int64_t> (n.history, (int64_t) plan.segments[0].end + 2 * st.block);
    return n;
}

struct RenderSegmentBank::Grant : StorageGrant
{
    std::unique_ptr<RenderSegment> first;                 // segment 0
    std::vector<std::unique_ptr<RenderSegment>> objects;  // more spare segment objects
    std::vector<std::unique_ptr<RenderSegment>> spares;   // a spare list with room for them all
    std::vector<std::vector<SpectrumRef>> sideLists;      // more room in the sides of the objects held
    std::vector<std::pair<int, FloatBlockPool::Slab>> spectra, bodies;
    std::vector<std::pair<int, SharedInputSpectra::Growth>> inputs;
    struct Sum
    {
        int size = 0, channel = 0;
        SharedOutputSum::Growth growth;
    };
    std::vector<Sum> sums;
    SharedInputSpectra::ScratchRing inputScratch; // (empty: the ring held suffices)
    HistoryRing::Growth history[2];
    HistoryRing::Growth retiredHistory[2][2]; // (empty: room for the storage the rings let go of)
    ConvolverStore::Scratch scratch;
    std::vector<SpectrumRef> jobLists[8]; // room for the spectra of loads in steps
};

std::unique_ptr<StorageGrant> RenderSegmentBank::endReserve()
{
    // Growth after the first reservation comes with an eighth of what is held more, so that a
    // setting moved step by step (automation) makes a few grants rather than one per step. (An
    // eighth of what is held, not of the new total: a jump to a much longer plan gets what it
    // needs and little more, all of it first written here, just before the engine's next block.)
    const bool growing = firstMade;
    if (growing)
        for (int k = 0; k < numSharedSizes; ++k)
        {
            SizeNeeds& w = wanted.sizes[k];
            const SizeNeeds& h = granted.sizes[k];
            for (auto [field, held] : { std::pair { &w.slots, h.slots }, std::pair { &w.cells, h.cells } })
                if (*field > held)
                    *field += held / 8;
        }
    // Blocks of spectra and bodies per size: from the largest size down, what the plans need of
    // that size and larger beyond what the larger sizes hold.
    int spectraBlocks[numSharedSizes] = {}, bodyBlocks[numSharedSizes] = {};
    for (int k = numSharedSizes - 1, spectraAbove = 0, bodiesAbove = 0; k >= 0; --k)
    {
        auto blocks = [growing] (int wantFrom, int above, int held) {
            int add = std::max (0, wantFrom - above - held);
            if (growing && add > 0)
                add += held / 8;
            return held + add;
        };
        spectraBlocks[k] = blocks (wanted.spectraFrom[k], spectraAbove, granted.sizes[k].spectra);
        bodyBlocks[k] = blocks (wanted.bodiesFrom[k], bodiesAbove, granted.sizes[k].bodies);
        spectraAbove += spectraBlocks[k];
        bodiesAbove += bodyBlocks[k];
    }
    for (int k = 0; k < numSharedSizes; ++k)
    {
        wanted.sizes[k].spectra = spectraBlocks[k];
        wanted.sizes[k].bodies = bodyBlocks[k];
    }
    const Needs& want = wanted;
    const Stream& st = grantedStream;
    auto g = std::make_unique<Grant>();
    bool any = false;
    try
    {
        // The transforms of every size from the smallest the plans use to the largest (a plan
        // between two reserved for may use a size between theirs; the engine's thread only looks
        // transforms up).
        int smallest = numSharedSizes, largest = -1;
        for (int k = 0; k < numSharedSizes; ++k)
            if (want.sizes[k].partitions > 0)
                smallest = std::min (smallest, k), largest = k;
        for (int k = smallest; k <= largest; ++k)
            fftCache.get (2 << k);
        // Segment objects: segment 0's own, and spares for the most segments heard at once (and a
        // quarter more, for those that fade in while others fade out).
        if (! firstMade)
        {
            g->first = makeSegment (0, st, 0);
            firstMade = true;
            any = true;
        }
        const int objects = want.heard + std::max (2, want.heard / 4);
        if (want.sidePartitions > granted.sidePartitions && objectsMade > 0)
        {
            g->sideLists.resize ((size_t) objectsMade * 4);
            for (auto& list : g->sideLists)
                reserveWritten (list, (size_t) want.sidePartitions);
            any = true;
        }
        if (objects > objectsMade)
        {
            for (int i = objectsMade; i < objects; ++i)
                g->objects.push_back (makeSegment (1, st, std::max (want.sidePartitions, granted.sidePartitions)));
            reserveWritten (g->spares, (size_t) objects);
            objectsMade = objects;
            any = true;
        }
        // The input spectra's scratch ring, shared by every size: slots of the largest size, as
        // many as the segments of the sizes it serves need; a size whose segments need more
        // keeps a ring of its own. (The count that costs least in all.)
        if (largest >= 0)
        {
            const int64_t bins = (1 << largest) + 1;
            int64_t cheapest = INT64_MAX;
            for (int c = smallest; c <= largest; ++c)
            {
                const int count = want.sizes[c].partitions + 2;
                int64_t cost = count * bins;
                for (int k = smallest; k <= largest; ++k)
                    if (want.sizes[k].partitions + 2 > count)
                        cost += (int64_t) (want.sizes[k].partitions + 2) * ((1 << k) + 1);
                if (want.sizes[c].partitions > 0 && cost < cheapest)
                    cheapest = cost, wanted.inputScratchCount = count;
            }
            wanted.inputScratchBins = (int) bins;
        }
        const bool ringGrows = want.inputScratchBins > granted.inputScratchBins || want.inputScratchCount > granted.inputScratchCount;
        const int ringBins = std::max (want.inputScratchBins, granted.inputScratchBins);
        const int ringCount = std::max (want.inputScratchCount, granted.inputScratchCount);
        if (ringGrows)
        {
            g->inputScratch = SharedInputSpectra::ScratchRing::make (ringBins, ringCount);
            any = true;
        }
        const bool ringMade = ! ringGrows || g->inputScratch.bins > 0;
        for (int k = 0; k < numSharedSizes; ++k)
        {
            const SizeNeeds& w = want.sizes[k];
            const SizeNeeds& h = granted.sizes[k];
            const int P = 1 << k;
            const bool ringFits = ringMade && ringBins >= P + 1 && ringCount >= w.partitions + 2;
            if (w.spectra > h.spectra)
            {
                g->spectra.emplace_back (k, FloatBlockPool::makeSlab (2 * ConvolverStore::spectrumStride (P), w.spectra - h.spectra, w.spectra));
                any = true;
            }
            if (w.bodies > h.bodies)
            {
                g->bodies.emplace_back (k, FloatBlockPool::makeSlab ((ConvolverStore::bodyFloats (P, 2) + 15) & ~15,
                                                                     w.bodies - h.bodies, w.bodies));
                any = true;
            }
            if (w.partitions > 0 && (w.slots > h.slots || w.partitions > h.partitions))
            {
                g->inputs.emplace_back (k, SharedInputSpectra::makeGrowth (P, w.slots, w.partitions, h.slots,
                                                                           ringFits ? INT32_MAX : h.partitions > 0 ? h.partitions + 2 : 0,
                                                                           h.partitions > 0 ? 2 * P : 0));
                any = true;
            }
            if (w.pending > h.pending || w.cells > h.cells)
            {
                for (int c = 0; c < 2; ++c)
                    g->sums.push_back ({ k, c, SharedOutputSum::makeGrowth (P, std::max (w.pending, h.pending), std::max (w.cells, h.cells),
                                                                            segmentplan::maxSegments, std::max (w.slots, h.slots), h.pending,
                                                                            h.cells, h.pending > 0 ? segmentplan::maxSegments : 0) });
                any = true;
            }
        }
        if (want.history > granted.history)
        {
            const int32_t held = (int32_t) HistoryRing::growthSize (granted.history);
            for (int c = 0; c < st.channels; ++c)
                g->history[c] = HistoryRing::makeGrowth (want.history, held);
            any = true;
        }
        if (want.scratchPartition > granted.scratchPartition || want.scratchPairs > granted.scratchPairs)
        {
            g->scratch = ConvolverStore::makeScratch (std::max (want.scratchPartition, granted.scratchPartition),
                                                      std::max (want.scratchPairs, granted.scratchPairs));
            for (auto& list : g->jobLists)
                reserveWritten (list, (size_t) std::max (want.scratchPairs, granted.scratchPairs));
            any = true;
        }
    }
    catch (...)
    {
        // Out of memory: what was made is granted; the rest stays missing (those loads wait).
    }
    granted.include (want);
    return any ? std::move (g) : nullptr;
}

void RenderSegmentBank::adopt (StorageGrant& base)
{
    auto* g = dynamic_cast<Grant*> (&base);
    if (g == nullptr)
        return;
    entriesValid = false;
    if (g->first != nullptr)
    {
        if (segments.empty())
            segments.resize (1); // within the capacity reserved
        if (segments[0] == nullptr)
        {
            segments[0] = std::move (g->first);
            setRealTime (realTime); // its own stores follow the bank
        }
    }
    // More room in the sides of every object held (heard or spare), then the new spares.
    size_t list = 0;
    auto widen = [&] (RenderSegment* s) {
        for (int c = 0; c < 2 && s != nullptr; ++c)
            if (s->convolvers[c] != nullptr && list + 2 <= g->sideLists.size())
            {
                s->convolvers[c]->takeSides (g->sideLists[list], g->sideLists[list + 1]);
                list += 2;
            }
    };
    for (size_t i = 1; i < segments.size(); ++i)
        widen (segments[i].get());
    for (auto& o : spare)
        widen (o.get());
    if (! g->objects.empty() && g->spares.capacity() >= spare.size() + g->objects.size())
    {
        for (auto& o : spare)
            g->spares.push_back (std::move (o));
        for (auto& o : g->objects)
            g->spares.push_back (std::move (o));
        spare.swap (g->spares); // (the old list, emptied, leaves with the grant)
    }
    pooled = true;
    for (auto& [k, slab] : g->spectra)
        if (FloatBlockPool* pool = store.spectraAt (k))
            pool->adopt (slab);
    for (auto& [k, slab] : g->bodies)
        if (FloatBlockPool* pool = store.bodiesAt (k))
            pool->adopt (slab);
    if (g->inputScratch.bins > 0)
    {
        inputScratch.slots[0].swap (g->inputScratch.slots[0]); // (the old ring leaves with the grant)
        inputScratch.slots[1].swap (g->inputScratch.slots[1]);
        inputScratch.bins = g->inputScratch.bins;
        inputScratch.user[0] = inputScratch.user[1] = nullptr;
        for (auto& shared : sharedSpectra)
            shared.useScratch (&inputScratch);
    }
    for (auto& [k, growth] : g->inputs)
        sharedSpectra[k].adopt (growth, fftCache);
    for (auto& sum : g->sums)
        sharedSums[sum.size][sum.channel].adopt (sum.growth, &fftCache);
    for (int c = 0; c < 2; ++c)
    {
        // A finished migration's storage leaves with this grant (so that the ring has room for
        // the next one's), and so does a larger storage's that this one replaces.
        for (int k = 0; k < 2; ++k)
            std::swap (g->retiredHistory[c][k], history[c].retired[k]);
        history[c].adopt (g->history[c]);
    }
    store.adoptScratch (g->scratch);
    noteSizesHeld();
    int k = 0;
    for (Job* j : { &job, &onceJob })
        for (LoadPart& part : j->parts)
        {
            std::vector<SpectrumRef>& list = g->jobLists[k++];
            if (list.capacity() > part.spectra.capacity())
            {
                list.assign (part.spectra.begin(), part.spectra.end());
                part.spectra.swap (list);
            }
        }
}

void RenderSegmentBank::clearEverything()
{
    restartHistory();
    const int count = std::min (segmentCount, (int) segments.size());
    for (int i = 0; i < count; ++i)
        initSegment (i);
}

void RenderSegmentBank::processSubBlock (float* const* spans, int n, bool trigger)
{
    const bool held = tailResetHeld;
    if (tailResetState == idle && (held || trigger))
    {
        tailResetState = fadingOut;
        tailResetCountdown = fadeOutLength;
        fadeCounter = 0;
    }
    else if (tailResetState == holding && ! held)
    {
        clearEverything();
        tailResetState = fadingIn;
        fadeCounter = 0;
        tailResetCountdown = fadeInLength;
    }

    const int C = activeChannels;
    const int largest = std::max (1, std::min ({ blockSize, scratchA[0].capacity, C > 1 ? scratchA[1].capacity : blockSize }));
    for (int done = 0; done < n;)
    {
        int len = n - done;
        if (tailResetCountdown >= 0)
            len = std::min (len, tailResetCountdown);
        len = std::min (len, largest);
        if (tailResetCountdown >= 0)
            tailResetCountdown -= len;
        float* at[2] = { spans[0] + done, C > 1 ? spans[1] + done : nullptr };

        if (tailResetState == fadingIn)
        {
            for (int i = 0; i < len; ++i)
            {
                ++fadeCounter;
                const float g = fadeGain (std::min ((float) fadeCounter / (float) fadeInLength, 1.0f));
                for (int c = 0; c < C; ++c)
                    at[c][i] *= g;
            }
        }

        processSegments (at, len);

        if (tailResetState == fadingOut)
        {
            for (int i = 0; i < len; ++i)
            {
                ++fadeCounter;
                const float g = fadeGain (std::max (1.0f - (float) fadeCounter / (float) fadeOutLength, 0.0f));
                for (int c = 0; c < C; ++c)
                    at[c][i] *= g;
            }
        }
        else if (tailResetState == holding)
        {
            for (int c = 0; c < C; ++c)
                std::memset (at[c], 0, sizeof (float) * (size_t) len);
        }

        if (tailResetCountdown == 0)
        {
            if (tailResetState == fadingOut)
            {
                if (tailResetHeld)
                {
                    tailResetState = holding;
                    tailResetCountdown = -1;
                }
                else
                {
                    clearEverything();
                    tailResetState = fadingIn;
                    fadeCounter = 0;
                    tailResetCountdown = fadeInLength;
                }
            }
            else if (tailResetState == fadingIn)
            {
                tailResetState = idle;
                tailResetCountdown = -1;
            }
        }
        done += len;
    }
}

void RenderSegmentBank::readDelayed (int64_t offset, AlignedBuffer* dest, int n)
{
    for (int c = 0; c < activeChannels; ++c)
        history[c].read (offset, dest[c].data, n);
}

void RenderSegmentBank::crossfeed (AlignedBuffer* buffers, float amount, int n)
{
    if (activeChannels != 2 || amount == 0.0f)
        return;
    const float w = amount * 0.5f, v = 1.0f - w;
    float* a0 = buffers[0].data;
    float* a1 = buffers[1].data;
    for (int i = 0; i < n; ++i)
    {
        const float l = a0[i], r = a1[i];
        a0[i] = v * l + w * r;
        a1[i] = v * r + w * l;
    }
}

void RenderSegmentBank::resetChangedEffects (const bool perSegment[numSegmentEffects], const bool onSum[numSegmentEffects])
{
    bool rising[numSegmentEffects];
    bool any = false;
    for (int k = 0; k < numSegmentEffects; ++k)
        any |= (rising[k] = perSegment[k] && ! lastPerSegmentEffects[k]);
    if (any)
    {
        const int count = std::min (segmentCount, (int) segments.size());
        for (int i = 0; i < count; ++i)
            if (segments[(size_t) i] != nullptr)
                segments[(size_t) i]->resetEffects (rising);
    }
    any = false;
    for (int k = 0; k < numSegmentEffects; ++k)
        any |= (rising[k] = onSum[k] && ! lastSumEffects[k]);
    if (any && ! segments.empty() && segments[0] != nullptr)
        segments[0]->resetEffects (rising);
    for (int k = 0; k < numSegmentEffects; ++k)
    {
        lastPerSegmentEffects[k] = perSegment[k];
        lastSumEffects[k] = onSum[k];
    }
}

void RenderSegmentBank::runEffects (RenderSegment& fx, float* const* spans, int n, const bool flags[numSegmentEffects])
{
    const int C = activeChannels;
    if (flags[effectChorus])
    {
        const int chorusChannels = std::min (C, fx.modulator.getNumChannels());
        fx.modulator.band.split (spans, chorusChannels, n);
        if (chorusChannels == 1)
            fx.modulator.processMono (spans[0], n);
        else
            fx.modulator.processStereo (spans[0], spans[1], n);
        fx.modulator.band.combine (spans, chorusChannels, n);
    }
    if (flags[effectPhaseDistortion])
    {
        for (int c = 0; c < C; ++c)
        {
            SegmentChannelState& ch = fx.channels[c];
            AlignedBuffer& dry = effectScratch.dry;
            if (ch.dryGain == 1.0f || n > dry.capacity)
                continue;
            float* x = spans[c];
            std::memcpy (dry.data, x, sizeof (float) * (size_t) n);
            ch.noise.process (x, n);
            const float dg = ch.dryGain, wg = ch.wetGain;
            for (int i = 0; i < n; ++i)
                x[i] = dg * dry.data[i] + wg * x[i];
            ch.band.process (dry.data, x, x, n);
        }
    }
    if (flags[effectSaturation])
        fx.saturation.process (spans, C, n);
    if (flags[effectStereo] && C == 2)
        fx.stereo.process (spans[0], spans[1], n);
}

// What one block of processSegments decided: which effects run per segment and which on the sum,
// and whether the segments of a size send their products into its summed output and hand their
// spectra to its merged spectra.
struct RenderSegmentBank::BlockRoads
{
    bool perSegment[numSegmentEffects] = {};
    bool onSum[numSegmentEffects] = {};
    bool anyPerSegment = false;
    bool useSums = false;
    bool merge = false;
};

// The turns of the delayed segments of each partition size in one block (the work of the r
// segments of one size spread over the partition) and what is left of the block's budget for
// joins.
struct RenderSegmentBank::SizeTurns
{
    int ofSize[numSharedSizes] = {};
    int seenOfSize[numSharedSizes] = {};
    int64_t joinBudget = 0;
};

void RenderSegmentBank::processSegments (float* const* spans, int n)
{
    writeInput (spans, n);
    const BlockRoads roads = chooseRoads();
    if (sumsInUse && ! roads.useSums)
        leaveSums();
    const HistoryView view = historyView (activeChannels, n);
    for (uint32_t held = sizesHeld; held != 0; held &= held - 1)
        sharedSpectra[__builtin_ctz (held)].beginBlock();

    const int count = std::min ({ segmentCount, (int) segments.size(), segmentplan::maxSegments });
    SizeTurns turns;
    countSizes (count, turns);
    turns.joinBudget = (int64_t) joinWorkPerSample * n;
    releaseBeyondPlan (count, view, turns);

    for (int i = 0; i < count; ++i)
    {
        // (an object given back mid-block leaves the other entries as they are)
        const SegmentEntry& e = entries[i];
        if (e.segment == nullptr || e.convolvers[0] == nullptr)
            continue;
        if (pooled && i > 0 && isSilent (e))
        {
            releaseObject (i); // (once its convolvers hold nothing)
            if (segments[(size_t) i] == nullptr)
                continue;
        }
        if (e.convolvers[0]->hasSharedInput())
            runOnSharedInput (i, e, spans, n, roads, turns, view);
        else
            runOnOwnInput (*e.segment, spans, n, roads);
    }

    if (roads.useSums)
        outputSums (spans, n, view);
    sumsInUse = roads.useSums;

    if (! segments.empty() && segments[0] != nullptr)
        runEffects (*segments[0], spans, n, roads.onSum);

    advanceHistory (n);
}

void RenderSegmentBank::writeInput (float* const* spans, int n)
{
    for (int c = 0; c < activeChannels; ++c)
    {
        // A larger history taken over copies what the ring holds, oldest first, faster than
        // blocks arrive.
        history[c].migrate (std::max (4 * n, 4096));
        history[c].write (spans[c], n);
        std::memset (spans[c], 0, sizeof (float) * (size_t) n);
    }
}

RenderSegmentBank::BlockRoads RenderSegmentBank::chooseRoads()
{
    const int C = activeChannels;
    const SegmentSwitches& sw = switches;
    const bool ok0 = sw.stereoConstant || C != 2;
    const bool ok1 = ok0 && (sw.phaseDistortionConstant || ! sw.phaseDistortionEnabled);
    const bool ok2 = ok1 && (sw.saturationConstant || ! sw.saturationEnabled);
    const bool ok3 = ok2 && (sw.chorusConstant || ! sw.chorusEnabled);
    BlockRoads roads;
    const bool perSegment[numSegmentEffects] = { sw.chorusEnabled && ! ok3, sw.phaseDistortionEnabled && ! ok1,
                                                 sw.saturationEnabled && ! ok2, C == 2 && ! ok0 };
    const bool onSum[numSegmentEffects] = { sw.chorusEnabled && ok3, sw.phaseDistortionEnabled && ok1,
                                            sw.saturationEnabled && ok2, C == 2 && ok0 };
    std::copy (perSegment, perSegment + numSegmentEffects, roads.perSegment);
    std::copy (onSum, onSum + numSegmentEffects, roads.onSum);
    resetChangedEffects (roads.perSegment, roads.onSum);

    for (bool f : roads.perSegment)
        roads.anyPerSegment = roads.anyPerSegment || f;
    // While every effect runs on the sum, the delayed segments of one size send their products
    // into that size's summed output (one inverse per block and channel for all of them); once an
    // effect runs per segment, each segment needs its own output and takes its own road again.
    roads.useSums = ! roads.anyPerSegment && options.summedOutputs;
    roads.merge = roads.useSums && options.mergedSpectra;
    return roads;
}

void RenderSegmentBank::countSizes (int count, SizeTurns& turns)
{
    // The block work of the r delayed segments of one partition size P, two channels each, is
    // spread evenly over the partition: channel c of the k-th of them works at phase
    // (2k + c) * P / (2r), so that no audio block gets more than its share of the transforms.
    if (! entriesValid || entriesOf != count)
    {
        std::fill (std::begin (sizeCounts), std::end (sizeCounts), 0);
        for (int i = 0; i < count; ++i)
        {
            SegmentEntry& e = entries[i];
            e = SegmentEntry();
            RenderSegment* s = segments[(size_t) i].get();
            if (s == nullptr)
                continue;
            e.segment = s;
            for (int c = 0; c < 2; ++c)
            {
                e.convolvers[c] = s->convolvers[c].get();
                e.start[c] = s->startOf (c);
            }
            e.inputCrossfeed = s->inputCrossfeed;
            e.hasSecond = s->hasSecondConvolver;
            if (e.convolvers[0] != nullptr && e.convolvers[0]->hasSharedInput())
                if (SharedInputSpectra* shared = sharedSpectraFor (e.convolvers[0]->getPartitionSize()))
                    ++sizeCounts[shared - sharedSpectra];
        }
        entriesValid = true;
        entriesOf = count;
    }
    std::copy (std::begin (sizeCounts), std::end (sizeCounts), turns.ofSize);
}

bool RenderSegmentBank::isSilent (const SegmentEntry& e)
{
    if (e.hasSecond)
        return e.segment->isSilent();
    for (const FastConvFade* conv : e.convolvers)
        if (conv != nullptr && ! conv->isSilent())
            return false;
    return true;
}

void RenderSegmentBank::releaseBeyondPlan (int count, const HistoryView& view, SizeTurns& turns)
{
    // Segments not run this block leave the merged spectra (until they do, their products go on
    // being counted) and, beyond the plan, give their storage back to the segments that are
    // heard: a few convolvers per block, so that a plan with far fewer segments does not make
    // one block leave them all.
    int releases = 2;
    for (int i = count; i < (int) segments.size(); ++i)
        if (RenderSegment* s = segments[(size_t) i].get())
        {
            for (int c = 0; c < 2 && releases > 0; ++c)
            {
                FastConvFade* conv = s->convolvers[c].get();
                if (conv == nullptr || ! conv->hasSharedInput()
                    || ! (conv->isMerged() || conv->holdsBody() || conv->getHeldSpectra() > 0))
                    continue;
                // (a large member hands its partitions back over a few blocks)
                if (conv->isMerged())
                {
                    const int64_t partitionCost = 2 * (int64_t) conv->getPartitionSize();
                    const int held = conv->getMergedPartitions();
                    if (turns.joinBudget > 0)
                        handBackMerged (conv, c, view, (int) std::clamp<int64_t> (turns.joinBudget / partitionCost, 1, INT32_MAX));
                    turns.joinBudget -= partitionCost * (held - conv->getMergedPartitions());
                    --releases;
                    if (conv->isMerged())
                        continue;
                }
                conv->releaseResponse();
                --releases;
            }
            releaseObject (i); // (once it holds nothing)
        }
}

void RenderSegmentBank::runOnSharedInput (int i, const SegmentEntry& s, float* const* spans, int n,
                                          const BlockRoads& roads, SizeTurns& turns, const HistoryView& view)
{
    const int C = activeChannels;
    float* a[2] = { scratchA[0].data, C > 1 ? scratchA[1].data : nullptr };
    const bool anyPerSegment = roads.anyPerSegment, useSums = roads.useSums, merge = roads.merge;
    bool ran = false;

    int64_t rank = 0, of = 1; // this segment's place among the segments of its size
    if (const SharedInputSpectra* own = sharedSpectraFor (s.convolvers[0]->getPartitionSize()))
    {
        const int k = (int) (own - sharedSpectra);
        rank = turns.seenOfSize[k]++;
        of = std::max (turns.ofSize[k], 1);
    }
    // Each convolver adds its output straight into the sum, or into the segment's own
    // buffer when its effects run per segment.
    float* const* target = anyPerSegment ? a : spans;
    for (int c = 0; c < C; ++c)
    {
        FastConvFade* conv = s.convolvers[c];
        SharedInputSpectra* shared = conv != nullptr ? sharedSpectraFor (conv->getPartitionSize()) : nullptr;
        if (anyPerSegment)
            std::memset (a[c], 0, sizeof (float) * (size_t) n);
        if (conv == nullptr || conv->isSilent() || shared == nullptr || ! shared->isReady()
            || shared->getMaxPartitions() < conv->getNumPartitions())
        {
            leaveMerged (conv, c, view);
            if (conv != nullptr && conv->isSilent() && conv->holdsBody())
                conv->releaseResponse(); // its storage goes back for segments that are heard
            continue;
        }
        ran = true;
        SharedInputSpectra::Provider input (*shared, view, c, s.inputCrossfeed);
        // The leading zeros of the convolver's response delay its output: its input comes
        // that much later.
        const int64_t delay = (int64_t) s.start[c] - conv->getLatency() - conv->getLeadingZeros();
        const int P = conv->getPartitionSize();
        const int64_t phase = (2 * rank + c) * P / (2 * of);
        SharedOutputSum* sum = &sharedSums[shared - sharedSpectra][c];
        // Off the grid: a crossfade to a moved start keeps the old padding, and a segment
        // that starts too early for its padding keeps none.
        const int64_t fromGrid = delay - sumPhase (P, c);
        const bool onGrid = fromGrid >= 0 && fromGrid % P == 0;
        if (! useSums || ! onGrid || ! sum->isReady() || sum->getPartitionSize() != P)
            sum = nullptr;
        // The merged spectra of the sum serve the segments whose input has their crossfeed.
        const float w = C == 2 ? s.inputCrossfeed : 0.0f;
        if (sum == nullptr || ! (merge || conv->isMerged()))
        {
            leaveMerged (conv, c, view);
            conv->processShared (input, historyTime - delay, workLead (delay, P, phase), target[c], n, sum,
                                 1 + fromGrid / P);
            continue;
        }
        // (only while the shared slots serve that crossfeed: the product reads blocks of
        // the whole span of the size, more than a scratch ring holds)
        SharedInputSpectra::Provider mergedInput (*shared, view, c, sum->hasMembers() ? sum->getMergedCrossfeed() : w);
        const bool sameInput = mergedInput.isShared() && (! sum->hasMembers() || sum->getMergedCrossfeed() == w);
        const bool mayJoin = merge && sameInput && ! handingOver (i);
        // A join adds the convolver's spectra into the sum's (and its share of the product
        // worked ahead), a leave takes them out again (and adds their products to the blocks
        // reached): in steps within the block's budget for them, and at least one partition a
        // block (a partition's addition costs less than the product it saves in every block).
        const int64_t partitionCost = 2 * (int64_t) P;
        // (a load handing over takes the segment's convolvers out itself, within its own budget)
        const int step = turns.joinBudget > 0 && ! handingOver (i)
                             ? (int) std::clamp<int64_t> (turns.joinBudget / partitionCost, 1, INT32_MAX) : 0;
        // A convolver joins the merged spectra when it works on the sum's oldest block not output,
        // so it works at least a host block after the sum's inverse: one that worked within the
        // block before the sum's boundary would meet the sum a block behind at every turn, and
        // never join.
        const int lead = std::min (workLead (delay, P, phase), std::max (P - blockSize, 0));
        const int wasMerged = conv->getMergedPartitions();
        conv->processShared (input, historyTime - delay, lead, target[c], n, sum,
                             1 + fromGrid / P, &mergedInput, mayJoin, w, step, sameInput);
        turns.joinBudget -= partitionCost * std::abs (conv->getMergedPartitions() - wasMerged);
    }
    if (ran && anyPerSegment)
    {
        runEffects (*s.segment, a, n, roads.perSegment);
        for (int c = 0; c < C; ++c)
            addInto (spans[c], a[c], n);
    }
}

void RenderSegmentBank::runOnOwnInput (RenderSegment& segment, float* const* spans, int n, const BlockRoads& roads)
{
    const int C = activeChannels;
    RenderSegment* s = &segment;
    float* a[2] = { scratchA[0].data, C > 1 ? scratchA[1].data : nullptr };
    float* b[2] = { scratchB[0].data, C > 1 ? scratchB[1].data : nullptr };
    bool ran = false;

    // A segment whose convolvers are all silent (a part of the response below the silence
    // threshold, e.g. one lying inside the pre-delay) costs no reading of its input.
    bool anyAudible = false;
    for (int c = 0; c < C; ++c)
        anyAudible = anyAudible || (s->convolvers[c] != nullptr && ! s->convolvers[c]->isSilent());
    if (anyAudible)
    {
        readDelayed ((int64_t) s->convolvers[0]->getLatency() - s->header.start, scratchA, n);
        crossfeed (scratchA, s->inputCrossfeed, n);
    }
    for (int c = 0; c < C; ++c)
    {
        FastConvFade* conv = s->convolvers[c].get();
        if (conv == nullptr || conv->isSilent())
        {
            std::memset (a[c], 0, sizeof (float) * (size_t) n);
            continue;
        }
        ran = true;
        conv->process (a[c], a[c], n);
    }

    if (s->hasSecondConvolver && s->secondConvolvers[0] != nullptr)
    {
        readDelayed ((int64_t) s->secondConvolvers[0]->getLatency() - s->secondOffset - s->header.start, scratchB, n);
        crossfeed (scratchB, s->inputCrossfeed, n);
        for (int c = 0; c < C; ++c)
        {
            FastConvFade* conv = s->secondConvolvers[c].get();
            if (conv == nullptr || conv->isSilent())
                continue;
            ran = true;
            conv->process (b[c], b[c], n);
            addInto (a[c], b[c], n);
        }
    }
    if (! ran)
        return;

    runEffects (*s, a, n, roads.perSegment);
    for (int c = 0; c < C; ++c)
        addInto (spans[c], a[c], n);
}

void RenderSegmentBank::outputSums (float* const* spans, int n, const HistoryView& view)
{
    // (a size without storage outputs nothing)
    for (uint32_t held = sizesHeld; held != 0; held &= held - 1)
        for (int c = 0, k = __builtin_ctz (held); c < activeChannels; ++c)
        {
            SharedOutputSum& sum = sharedSums[k][c];
            const int64_t time = historyTime - sumPhase (sum.getPartitionSize(), c);
            if (! sum.hasMembers() || ! sharedSpectra[k].isReady())
            {
                sum.output (time, spans[c], n);
                continue;
            }
            // (the members left in this block unless the shared slots serve their crossfeed)
            SharedInputSpectra::Provider merged (sharedSpectra[k], view, c, sum.getMergedCrossfeed());
            sum.output (time, spans[c], n, &merged);
            sum.workAhead (time + n, historyTime + n, merged);
        }
}

void RenderSegmentBank::advanceHistory (int n)
{
    for (int c = 0; c < activeChannels; ++c)
        history[c].advance (n);
    historyTime += n;
}
} // namespace kesh
