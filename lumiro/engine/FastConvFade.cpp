#include "lumiro/engine/FastConvFade.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace kesh
{
namespace
{
// Longest partition prepared: a transform of 2^25 points is far past any host block.
constexpr int maxPartitionSize = 1 << 24;

void chooseVectorKernelsOnce()
{
    static std::once_flag once;
    std::call_once (once, [] { kxvl_select_isa (nullptr); });
}

int nextPowerOfTwo (int n)
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

void copyFloats (float* dst, const float* src, int n) { std::memcpy (dst, src, sizeof (float) * (size_t) n); }
void zeroFloats (float* dst, int n) { std::memset (dst, 0, sizeof (float) * (size_t) n); }

void releaseBuffer (AlignedBuffer& b) { b = AlignedBuffer (64); }
void releaseBuffer (SplitComplexBuffer& b)
{
    releaseBuffer (b.re);
    releaseBuffer (b.im);
}
template <typename T>
void releaseVector (std::vector<T>& v) { std::vector<T>().swap (v); }

// count spectra of bins each in use at the front of the list. The list never shrinks and all
// its spectra keep one capacity, the largest asked for, so any later count and size within
// what was asked before allocates nothing. False when the heap refuses.
bool growSpectra (std::vector<SplitComplexBuffer>& list, int count, int bins)
{
    if (list.size() < (size_t) count)
        list.resize ((size_t) count);
    int held = bins;
    for (const auto& s : list)
        held = std::max (held, s.re.capacity);
    for (size_t k = 0; k < list.size(); ++k)
    {
        SplitComplexBuffer& s = list[k];
        if ((s.re.capacity < held || s.im.capacity < held) && ! s.resize (held))
            return false;
        if ((int) k < count && ! s.resize (bins))
            return false;
    }
    return true;
}
} // namespace

// ---- input side ------------------------------------------------------------------------------

bool PartitionedConvolver::prepare (int maxBlock, int length, int fill, int zeros)
{
    partitionSize = fftSize = numPartitions = numBins = ringSize = ringIndex = fillPos = leadingZeros = 0;
    irLength = std::max (0, length);
    if (maxBlock <= 0 || maxBlock > maxPartitionSize)
        return false;
    const int P = maxBlock == 1 ? 1 : nextPowerOfTwo (maxBlock);
    partitionSize = P;
    if (irLength == 0)
        return true;

    fftSize = 2 * P;
    numBins = P + 1;
    initialFill = std::min (std::max (fill, 0), P - 1);
    leadingZeros = sharedInput ? std::min (std::max (zeros, 0), P - 1) : 0;

    if (fft == nullptr || fft->size != fftSize)
    {
        fft = nullptr;
        if (cache != nullptr)
            fft = cache->get (fftSize);
        else
        {
            ownedFFT.reset();
            ownedFFT = std::make_unique<RealFFT> (fftSize);
            if (ownedFFT->isValid())
                fft = ownedFFT.get();
        }
    }
    if (fft == nullptr)
        return false;

    const int N = (int) (((long long) irLength + leadingZeros + P - 1) / P);
    if (sharedInput)
        lookedUp.assign ((size_t) N + 1, nullptr);
    else if (! growSpectra (inputSpectra, N + 1, numBins) || ! input.resize (fftSize))
        return false;
    numPartitions = N;
    ringSize = N + 1;
    ringIndex = 0;
    fillPos = initialFill;
    clearInput();
    return true;
}

void PartitionedConvolver::clearInput()
{
    input.clear();
    for (int k = 0; k < ringSize && k < (int) inputSpectra.size(); ++k)
        inputSpectra[(size_t) k].clear();
}

void PartitionedConvolver::release()
{
    fft = nullptr;
    ownedFFT.reset();
    irLength = partitionSize = fftSize = numPartitions = numBins = initialFill = ringSize = leadingZeros = 0;
    ringIndex = fillPos = 0;
    releaseBuffer (input);
    releaseVector (inputSpectra);
    releaseVector (lookedUp);
}

// ---- filter side -----------------------------------------------------------------------------

bool ConvolutionChannel::prepare (PartitionedConvolver& owner, bool tailMode)
{
    chooseVectorKernelsOnce();
    convolver = &owner;
    precomputeTail = tailMode;
    silent = true;
    const int N = owner.numPartitions, bins = owner.numBins, P = owner.partitionSize;
    if (! growSpectra (partitions, N, bins))
        return false;
    pairs.assign ((size_t) N, kxvl_cmac_pair {});
    if (tailMode && ! tail.resize (bins))
        return false;
    if (! sum.resize (bins) || ! block.resize (2 * P) || ! overlap.resize (P))
        return false;
    clearHistory();
    primed = true;
    return true;
}

void ConvolutionChannel::clearHistory()
{
    tail.clear();
    sum.clear();
    block.clear();
    overlap.clear();
}

void ConvolutionChannel::load (const float* response, int length)
{
    const PartitionedConvolver& c = *convolver;
    const int P = c.partitionSize, N = c.numPartitions, zeros = c.leadingZeros;
    length = response != nullptr ? std::min (std::max (length, 0), N * P - zeros) : 0;

    float peak = 0.0f;
    for (int i = 0; i < length; ++i)
        peak = std::max (peak, std::abs (response[i]));

    silent = ! (peak >= silenceThreshold);
    for (int k = 0; k < N; ++k)
    {
        if (silent)
        {
            partitions[(size_t) k].clear();
            continue;
        }
        // Partition k holds the padded response's samples kP .. kP+P-1: the response from kP - zeros.
        const int first = k * P - zeros;
        const int skip = std::max (0, -first), from = std::max (0, first);
        const int n = std::min (P - skip, std::max (0, length - from));
        zeroFloats (block.data, skip);
        copyFloats (block.data + skip, response + from, n);
        zeroFloats (block.data + skip + n, 2 * P - skip - n);
        kxfft_real_forward (c.fft->handle(), block.data, partitions[(size_t) k].re.data,
                            partitions[(size_t) k].im.data, nullptr);
    }
    if (precomputeTail)
        computeTail();
    primed = false;
}

size_t ConvolutionChannel::gatherPairs (int first, int blocksBack)
{
    const PartitionedConvolver& c = *convolver;
    size_t count = 0;
    for (int k = first; k < c.numPartitions; ++k)
    {
        const SplitComplexBuffer* x = c.spectrumBlocksBack (k + blocksBack);
        if (x == nullptr)
            continue;
        const SplitComplexBuffer& h = partitions[(size_t) k];
        pairs[count++] = { x->re.data, x->im.data, h.re.data, h.im.data };
    }
    return count;
}

void ConvolutionChannel::computeTail()
{
    if (silent)
    {
        tail.clear();
        return;
    }
    const PartitionedConvolver& c = *convolver;
    kxvl_cmac_split (pairs.data(), gatherPairs (1, 0), nullptr, tail.re.data, tail.im.data,
                     (size_t) c.numBins);
}

void ConvolutionChannel::computeBlock()
{
    if (silent)
    {
        block.clear();
        return;
    }
    const PartitionedConvolver& c = *convolver;
    if (precomputeTail)
    {
        const SplitComplexBuffer& x = *c.spectrumBlocksBack (0);
        pairs[0] = { x.re.data, x.im.data, partitions[0].re.data, partitions[0].im.data };
        const kxvl_cmac_acc acc { tail.re.data, tail.im.data };
        kxvl_cmac_split (pairs.data(), 1, &acc, sum.re.data, sum.im.data, (size_t) c.numBins);
    }
    else
    {
        const size_t count = gatherPairs (0, 0);
        if (count == 0)
        {
            block.clear(); // every block of the input is silence: so is the product
            return;
        }
        kxvl_cmac_split (pairs.data(), count, nullptr, sum.re.data, sum.im.data, (size_t) c.numBins);
    }
    kxfft_real_inverse (c.fft->handle(), sum.re.data, sum.im.data, block.data, nullptr);
}

void ConvolutionChannel::rebuildOverlap()
{
    if (silent)
    {
        overlap.clear();
        return;
    }
    const PartitionedConvolver& c = *convolver;
    const size_t count = gatherPairs (0, 1);
    if (count == 0)
    {
        overlap.clear();
        return;
    }
    kxvl_cmac_split (pairs.data(), count, nullptr, sum.re.data, sum.im.data, (size_t) c.numBins);
    kxfft_real_inverse (c.fft->handle(), sum.re.data, sum.im.data, block.data, nullptr);
    copyFloats (overlap.data, block.data + c.partitionSize, c.partitionSize);
}

void ConvolutionChannel::finishBlock()
{
    const int P = convolver->partitionSize;
    copyFloats (overlap.data, block.data + P, P);
    if (precomputeTail)
        computeTail();
    primed = true;
}

void ConvolutionChannel::release()
{
    convolver = nullptr;
    releaseVector (partitions);
    releaseVector (pairs);
    releaseBuffer (tail);
    releaseBuffer (sum);
    releaseBuffer (block);
    releaseBuffer (overlap);
    silent = true;
    primed = true;
}

// ---- convolver with crossfade ----------------------------------------------------------------

FastConvFade::FastConvFade (int m, FFTCache* cache, bool sharedInput) : mode (m == zeroLatency ? zeroLatency : delayed)
{
    convolver.cache = cache;
    convolver.sharedInput = sharedInput && mode == delayed;
}

FastConvFade::~FastConvFade() = default;

bool FastConvFade::prepare (int maxBlock, const float* response, int length, int initialFill, int leadingZeros)
{
    if (! allocate (maxBlock, response != nullptr ? length : 0, initialFill, leadingZeros))
        return false;
    if (! convolver.isReady())
        return true; // an empty response: silence, nothing to load
    current.load (response, std::min (length, convolver.irLength));
    setSampleRate (sampleRate);
    return true;
}

bool FastConvFade::reserve (int maxBlock, int length)
{
    if (! allocate (maxBlock, length, 0, 0))
        return false;
    // No response afterwards: the next load prepares afresh (with its own block phase) inside
    // the storage sized here.
    convolver.prepare (maxBlock, 0, 0);
    current.silent = incoming.silent = true;
    return true;
}

bool FastConvFade::allocate (int maxBlock, int length, int initialFill, int leadingZeros)
{
    leaveMerged (nullptr);
    fading = false;
    fadePos = 0;
    bool ok = false;
    try
    {
        ok = convolver.prepare (maxBlock, length, initialFill, leadingZeros);
        if (ok && convolver.numPartitions > 0)
        {
            ok = current.prepare (convolver, mode == zeroLatency)
              && incoming.prepare (convolver, mode == zeroLatency);
            if (ok && mode == delayed)
                ok = delayedOutput.resize ((convolver.sharedInput ? 2 : 1) * convolver.partitionSize);
        }
    }
    catch (const std::bad_alloc&)
    {
        ok = false;
    }
    if (! ok)
    {
        release();
        return false;
    }
    return true;
}

void FastConvFade::setSampleRate (double rate)
{
    leaveMerged (nullptr);
    sampleRate = rate;
    const float samples = fadeMs * 0.001f * (float) rate;
    fadeLength = samples > 0.0f && samples < 1.0e9f ? (int) samples : 0;
    fadeStep = fadeLength > 0 ? 1.0f / (float) fadeLength : 0.0f;
    if (fading)
        endFadeWithSwap();
    clearHistory();
    convolver.ringIndex = 0;
    convolver.fillPos = convolver.initialFill;
}

void FastConvFade::clearHistory()
{
    restartPending = true;
    convolver.clearInput();
    current.clearHistory();
    incoming.clearHistory();
    delayedOutput.clear();
}

void FastConvFade::endFadeWithSwap()
{
    fading = false;
    fadePos = 0;
    std::swap (current, incoming);
}

void FastConvFade::setImpulseResponse (const float* response, int length)
{
    if (! convolver.isReady())
        return;
    // The owner skips a silent convolver, so its input history stopped when it went idle: what
    // it holds is old input that must not meet the new response.
    if (isSilent())
        clearHistory();

    length = std::min (length, convolver.irLength);
    if (fading && incoming.primed)
    {
        // Bake the present mix into current and restart the fade from it.
        const float t = fadeLength > 0 ? std::clamp ((float) fadePos * fadeStep, 0.0f, 1.0f) : 1.0f;
        const size_t bins = (size_t) convolver.numBins;
        for (int k = 0; k < convolver.numPartitions; ++k)
        {
            SplitComplexBuffer& a = current.partitions[(size_t) k];
            const SplitComplexBuffer& b = incoming.partitions[(size_t) k];
            kxvl_crossfade_f32 (a.re.data, b.re.data, t, a.re.data, bins);
            kxvl_crossfade_f32 (a.im.data, b.im.data, t, a.im.data, bins);
        }
        if (mode == zeroLatency)
        {
            kxvl_crossfade_f32 (current.tail.re.data, incoming.tail.re.data, t, current.tail.re.data, bins);
            kxvl_crossfade_f32 (current.tail.im.data, incoming.tail.im.data, t, current.tail.im.data, bins);
        }
        kxvl_crossfade_f32 (current.overlap.data, incoming.overlap.data, t, current.overlap.data,
                            (size_t) convolver.partitionSize);
        current.silent = current.silent && incoming.silent;

        // The new response takes over from the next sample: its overlap is rebuilt from the
        // input history, so that it is exact at once (not only from the next block).
        incoming.load (response, length);
        if (convolver.sharedInput)
            overlapPending = true; // the next call has the input spectra
        else
            incoming.rebuildOverlap();
        incoming.primed = true;
    }
    else
    {
        incoming.load (response, length);
    }
    fading = true;
    fadePos = 0;
}

void FastConvFade::process (const float* input, float* output, int numSamples)
{
    if (numSamples <= 0)
        return;
    if (! convolver.isReady() || convolver.sharedInput)
    {
        zeroFloats (output, numSamples);
        return;
    }
    if (mode == zeroLatency)
        processZeroLatency (input, output, numSamples);
    else
        processDelayed (input, output, numSamples);
}

void FastConvFade::processZeroLatency (const float* input, float* output, int numSamples)
{
    const int P = convolver.partitionSize;
    for (int done = 0; done < numSamples;)
    {
        const int start = convolver.fillPos;
        const int n = std::min (P - start, numSamples - done);
        copyFloats (convolver.input.data + start, input + done, n);
        convolver.fillPos += n;
        renderChunk (start, n, output + done);
        if (convolver.fillPos == P)
            endBlock();
        done += n;
    }
}

void FastConvFade::processDelayed (const float* input, float* output, int numSamples)
{
    const int P = convolver.partitionSize;
    for (int done = 0; done < numSamples;)
    {
        const int start = convolver.fillPos;
        const int n = std::min (P - start, numSamples - done);
        copyFloats (convolver.input.data + start, input + done, n);
        convolver.fillPos += n;
        copyFloats (output + done, delayedOutput.data + start, n);
        if (convolver.fillPos == P)
        {
            renderChunk (0, P, delayedOutput.data);
            endBlock();
        }
        done += n;
    }
}

namespace
{
int64_t floorDiv (int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
} // namespace

void FastConvFade::lookUpSpectra (SpectrumProvider& input, int64_t block)
{
    for (size_t k = 0; k < convolver.lookedUp.size(); ++k)
    {
        const int64_t b = block - (int64_t) k;
        convolver.lookedUp[k] = b >= firstBlock ? input.spectrum (b) : nullptr;
    }
}

void FastConvFade::forgetResults()
{
    lastComputed = resultBlocks[0] = resultBlocks[1] = noBlock;
    resultSilent[0] = resultSilent[1] = false;
    inSum = false;
}

void FastConvFade::leaveMerged (SpectrumProvider* merged)
{
    if (mergedSum == nullptr)
        return;
    SharedOutputSum& sum = *mergedSum;
    const int index = mergedIndex;
    mergedSum = nullptr;
    mergedIndex = -1;
    if (sum.getEpoch() != sumEpoch)
        return; // the sum was reset: its members and pending blocks are gone
    sum.leave (index, merged);
    if (merged == nullptr)
        return;
    // The blocks it reached but the sum has not output: their accumulators take its products.
    const int64_t next = sum.getNextOutput();
    for (int64_t t = next == noBlock ? mergedFrom : std::max (mergedFrom, next); t <= lastSumBlock; ++t)
    {
        lookUpSpectra (*merged, t - mergedShift);
        if (const size_t count = current.gatherPairs (0, 0))
            sum.add (t, current.pairs.data(), count);
    }
}

void FastConvFade::processShared (SpectrumProvider& input, int64_t inputTime, int lead, float* addTo, int numSamples,
                                  SharedOutputSum* sum, int64_t blockShift, SpectrumProvider* merged, bool mayJoin,
                                  float crossfeed)
{
    if (numSamples <= 0 || ! convolver.isReady() || ! convolver.sharedInput)
        return;
    if (mergedSum != nullptr
        && (mergedSum != sum || mergedSum->getEpoch() != sumEpoch || ! mayJoin || merged == nullptr || fading
            || restartPending || overlapPending || blockShift != mergedShift))
        leaveMerged (merged);
    mergeRequest = { merged, mayJoin, crossfeed };
    const int64_t P = convolver.partitionSize;
    lead = std::clamp (lead, 0, (int) P);
    if (restartPending)
    {
        firstBlock = floorDiv (inputTime + lead, P);
        forgetResults();
        restartPending = false;
    }
    if (overlapPending)
    {
        // The new response's overlap of the last block computed, so that it takes over from the
        // next result on.
        if (lastComputed != noBlock)
        {
            lookUpSpectra (input, lastComputed + 1);
            incoming.rebuildOverlap();
        }
        overlapPending = false;
    }
    for (int done = 0; done < numSamples;)
    {
        const int64_t u = inputTime + done;
        const int64_t shown = floorDiv (u, P) - 1; // the block whose result is output at u
        if (resultBlocks[shown & 1] != shown)
            computeResult (input, shown, sum, blockShift); // late (a restart or a jump of the delay): at once
        const int64_t due = (shown + 2) * P - lead; // the next result is computed from here on
        if (u >= due && resultBlocks[(shown + 1) & 1] != shown + 1)
            computeResult (input, shown + 1, sum, blockShift);
        int64_t end = std::min<int64_t> ((shown + 2) * P, inputTime + numSamples);
        if (u < due)
            end = std::min (end, due);
        const int n = (int) (end - u);
        const float* result = delayedOutput.data + (shown & 1) * P + (u - (shown + 1) * P);
        if (! resultSilent[shown & 1])
            kxvl_weighted_sum_f32 (addTo + done, result, 1.0f, 1.0f, addTo + done, (size_t) n);
        done += n;
    }
}

bool FastConvFade::addToSum (SpectrumProvider& input, int64_t block, SharedOutputSum& sum, int64_t blockShift)
{
    const int64_t target = block + blockShift;
    const bool sameSum = sum.getEpoch() == sumEpoch;
    // Added before a restart of this convolver (a new response switched in at once): the sum
    // keeps that product, as an own result computed ahead would have been kept.
    // (A member of the merged spectra is counted in every block the sum outputs while it is one.)
    const bool added = sameSum
                    && ((lastSumBlock != noBlock && target <= lastSumBlock)
                        || (mergedSum == &sum && sum.getNextOutput() != noBlock && target < sum.getNextOutput()));
    if (! added && ! sum.accepts (target))
        return false;

    const int P = convolver.partitionSize;
    lookUpSpectra (input, block);
    const bool joining = ! inSum || ! sameSum;
    resultSilent[block & 1] = ! joining;
    if (joining)
    {
        // The tail of the block before (from this convolver's own inverse) is still this
        // convolver's to output; from here on the sum carries the tails.
        if (lastComputed != block - 1)
        {
            if (block - 1 < firstBlock)
                current.overlap.clear();
            else
                current.rebuildOverlap();
        }
        const float g = convolver.fft->scale;
        float* result = delayedOutput.data + (block & 1) * P;
        for (int i = 0; i < P; ++i)
            result[i] = g * current.overlap.data[i];
        current.overlap.clear();
    }
    if (! added && ! current.silent)
    {
        // A steady convolver whose input reaches back no further than its history joins the
        // merged spectra at the oldest block not output (none of its products wait then).
        const int N = convolver.numPartitions;
        if (mergedSum == nullptr && ! joining && mergeRequest.mayJoin && mergeRequest.input != nullptr
            && block - (N - 1) >= firstBlock && sum.canJoin (target, blockShift, N, mergeRequest.crossfeed))
        {
            mergedIndex = sum.join (&current.partitions, blockShift, N, mergeRequest.crossfeed, *mergeRequest.input);
            if (mergedIndex >= 0)
            {
                mergedSum = &sum;
                mergedFrom = target;
                mergedShift = blockShift;
            }
        }
        if (mergedSum != &sum)
            sum.add (target, current.pairs.data(), current.gatherPairs (0, 0));
    }
    inSum = true;
    sumEpoch = sum.getEpoch();
    lastSumBlock = std::max (target, added ? lastSumBlock : target);
    resultBlocks[block & 1] = block;
    lastComputed = block;
    return true;
}

void FastConvFade::computeResult (SpectrumProvider& input, int64_t block, SharedOutputSum* sum, int64_t blockShift)
{
    const int P = convolver.partitionSize;
    float* result = delayedOutput.data + (block & 1) * P;
    if (block >= firstBlock && sum != nullptr && ! fading && ! overlapPending && addToSum (input, block, *sum, blockShift))
        return;
    resultSilent[block & 1] = false;
    inSum = false;
    if (block < firstBlock)
    {
        // Before the history's restart: silence, and so are the overlaps it leaves.
        zeroFloats (result, P);
        current.block.clear();
        incoming.block.clear();
        if (fading && incoming.primed)
            fadePos += P;
    }
    else
    {
        lookUpSpectra (input, block);
        if (lastComputed != block - 1)
        {
            // The overlaps belong to another block: rebuilt from the spectra before this one.
            for (ConvolutionChannel* ch : { &current, &incoming })
                if (ch == &current || (fading && incoming.primed))
                {
                    if (block - 1 < firstBlock)
                        ch->overlap.clear();
                    else
                        ch->rebuildOverlap();
                }
        }
        current.computeBlock();
        if (fading)
            incoming.computeBlock();
        mixChunk (0, P, result);
    }
    endBlock();
    resultBlocks[block & 1] = block;
    lastComputed = block;
}

void FastConvFade::renderChunk (int offset, int count, float* output)
{
    SplitComplexBuffer& x = convolver.inputSpectra[(size_t) convolver.ringIndex];
    kxfft_real_forward (convolver.fft->handle(), convolver.input.data, x.re.data, x.im.data, nullptr);
    current.computeBlock();
    if (fading)
        incoming.computeBlock();
    mixChunk (offset, count, output);
}

void FastConvFade::mixChunk (int offset, int count, float* output)
{
    const float g = convolver.fft->scale;
    if (fading)
    {
        if (incoming.primed)
        {
            const int m = std::min (count, std::max (0, fadeLength - fadePos));
            if (m > 0)
                kxvl_ramp_crossfade_sums_f32 (current.block.data + offset, current.overlap.data + offset,
                                              incoming.block.data + offset, incoming.overlap.data + offset,
                                              (float) fadePos * fadeStep, fadeStep, g, output, (size_t) m);
            if (m < count)
                kxvl_weighted_sum_f32 (incoming.block.data + offset + m, incoming.overlap.data + offset + m,
                                       g, g, output + m, (size_t) (count - m));
            fadePos += count;
            return;
        }
    }
    kxvl_weighted_sum_f32 (current.block.data + offset, current.overlap.data + offset, g, g, output,
                           (size_t) count);
}

void FastConvFade::endBlock()
{
    // Zero latency transforms partly filled blocks, so the unfilled rest must be zero; a delayed
    // convolver transforms only complete blocks, whose first half the next block overwrites
    // (the second half stays zero from preparing).
    if (mode == zeroLatency)
        zeroFloats (convolver.input.data, convolver.partitionSize);
    convolver.fillPos = 0;
    convolver.ringIndex = (convolver.ringIndex > 0 ? convolver.ringIndex : convolver.ringSize) - 1;
    current.finishBlock();
    if (fading)
    {
        incoming.finishBlock();
        if (fadePos >= fadeLength)
            endFadeWithSwap();
    }
}

void FastConvFade::release()
{
    leaveMerged (nullptr);
    convolver.release();
    current.release();
    incoming.release();
    releaseBuffer (delayedOutput);
    fading = false;
    fadePos = 0;
}
} // namespace kesh
