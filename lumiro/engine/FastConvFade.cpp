/*
 * Convolves audio with an impulse response cut into partitions of P samples, each kept as the
 * spectrum of a 2P-point FFT, and crossfades when the response is replaced. PartitionedConvolver
 * holds the sizes and the input history, a ConvolutionChannel holds one response with its overlap,
 * and FastConvFade runs two channels, current and incoming, which trade places when a fade ends. A
 * convolver with its own input runs through process; one with shared input runs through
 * processShared, which reads ready spectra and may pass its products to a SharedOutputSum. Spectra
 * and bodies are borrowed from a ConvolverStore and must go back to it before a size changes.
 * Until prepare or prepareWith has succeeded with a response length above zero, no sound comes
 * out.
 */
#include "lumiro/engine/FastConvFade.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include <emmintrin.h>

namespace kesh
{
namespace
{
// Longest partition prepared: a transform of 2^25 points is far past any host block.
constexpr int maxPartitionSize = 1 << 24;

void chooseVectorKernelsOnce()
{
    // Reached from ConvolutionChannel::prepare, so the choice is made before a channel runs a
    // kernel; threads that arrive together wait for the one call.
    static std::once_flag once;
    std::call_once (once, [] { kxvl_select_isa (nullptr); });
}

int nextPowerOfTwo (int n)
{
    // n is at most 2^24 here (partitionSizeFor refuses more), so the shift cannot overflow.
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
// what was asked before allocates nothing. False when the heap refuses, or when it would have to
// grow and may not.
bool growSpectra (std::vector<SplitComplexBuffer>& list, int count, int bins, bool mayGrow)
{
    int held = bins;
    for (const auto& s : list)
        held = std::max (held, s.re.capacity);
    bool fits = list.size() >= (size_t) count;
    for (size_t k = 0; k < list.size() && fits; ++k)
        fits = list[k].re.capacity >= held && list[k].im.capacity >= held;
    if (! fits && ! mayGrow)
        return false;
    if (list.size() < (size_t) count)
        list.resize ((size_t) count);
    for (size_t k = 0; k < list.size(); ++k)
    {
        SplitComplexBuffer& s = list[k];
        // An entry is first grown to the common capacity and then set to the size in use. If the
        // list once held 513 bins and now needs 257, a new entry gets room for 513 as well, so
        // going back to 513 later needs no memory.
        if ((s.re.capacity < held || s.im.capacity < held) && ! s.resize (held))
            return false;
        if ((int) k < count && ! s.resize (bins))
            return false;
    }
    return true;
}

// Room for n refs without allocating, unless it may.
bool holdRefs (std::vector<SpectrumRef>& refs, int n, bool mayGrow)
{
    if ((int) refs.capacity() >= n)
        return true;
    if (! mayGrow)
        return false;
    reserveWritten (refs, (size_t) n);
    return true;
}
} // namespace

// ---- input side ------------------------------------------------------------------------------

int PartitionedConvolver::partitionSizeFor (int maxBlock)
{
    // 0 stands for a block size that cannot be served, and the callers turn it into a failure. A
    // block of 480 gives P = 512.
    if (maxBlock <= 0 || maxBlock > maxPartitionSize)
        return 0;
    return maxBlock == 1 ? 1 : nextPowerOfTwo (maxBlock);
}

// Rounds up, in 64 bits so that the sum cannot overflow: length 1000 with 100 leading zeros and P
// = 512 gives (1100 + 511) / 512 = 3 partitions.
int PartitionedConvolver::partitionsFor (int P, int length, int zeros)
{
    if (P <= 0 || length <= 0)
        return 0;
    return (int) (((long long) length + zeros + P - 1) / P);
}

// Sizes are zeroed first and numPartitions is set only once the transform and the storage are
// there, so a failure leaves a convolver with no partitions. An empty response succeeds but keeps
// 0 partitions. For P = 512 the transform has 1024 points and 513 bins.
bool PartitionedConvolver::prepare (int maxBlock, int length, int fill, int zeros, bool mayGrow)
{
    partitionSize = fftSize = numPartitions = numBins = ringSize = ringIndex = fillPos = leadingZeros = 0;
    irLength = std::max (0, length);
    const int P = partitionSizeFor (maxBlock);
    if (P == 0)
        return false;
    partitionSize = P;
    if (irLength == 0)
        return true;

    fftSize = 2 * P;
    numBins = P + 1;
    // fillPos has to stay below P, since a full block is processed at once; the fill sets the
    // phase of the first block.
    initialFill = std::min (std::max (fill, 0), P - 1);
    leadingZeros = sharedInput ? std::min (std::max (zeros, 0), P - 1) : 0;

    // A transform of the right size is reused. Otherwise the pointer is cleared before the new one
    // is requested, so that a failure cannot leave one of the old size behind.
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

    // The ring has one spectrum more than there are partitions: rebuildOverlap repeats the
    // previous block and pairs the last partition with the input N blocks back.
    const int N = partitionsFor (P, irLength, leadingZeros);
    if (! sharedInput)
    {
        if (! growSpectra (inputSpectra, N + 1, numBins, mayGrow))
            return false;
        if (input.capacity < fftSize && ! mayGrow)
            return false;
        if (! input.resize (fftSize))
            return false;
    }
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
    // The list can be longer than the ring, since it never shrinks, and is unused with shared
    // input; hence both limits.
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
}

// ---- filter side -----------------------------------------------------------------------------

bool ConvolutionChannel::prepare (PartitionedConvolver& owner, ConvolverStore& s, bool tailMode, int scratch)
{
    // Needs an owner that is already prepared, because the partition and bin counts are read from
    // it. Without permission to allocate it fails before touching the tail when the capacity is
    // too small. The channel starts silent, with no spectra.
    chooseVectorKernelsOnce();
    convolver = &owner;
    store = &s;
    precomputeTail = tailMode;
    silent = true;
    scratchIndex = scratch;
    const int N = owner.numPartitions, bins = owner.numBins;
    if (! holdRefs (partitions, N, s.mayAllocate))
        return false;
    if (tailMode && tail.re.capacity < bins && ! s.mayAllocate)
        return false;
    if (tailMode && ! tail.resize (bins))
        return false;
    clearHistory();
    // primed tells that overlap and tail belong to this response and the block just finished. load
    // and install clear it, finishBlock sets it, and a fade moves on only while the incoming side
    // is primed.
    primed = true;
    return true;
}

void ConvolutionChannel::clearHistory()
{
    tail.clear();
    if (overlap != nullptr && convolver != nullptr)
        zeroFloats (overlap, convolver->partitionSize);
}

// Hands the spectra back and leaves the channel silent. The vector keeps its capacity, which load
// needs because it must not allocate. Products gathered ahead came from these spectra, so they are
// dropped too. Overlap and tail are left alone.
void ConvolutionChannel::giveBack()
{
    if (store != nullptr)
        for (const SpectrumRef& r : partitions)
            store->giveSpectrum (r);
    partitions.clear();
    silent = true;
    unstage();
}

// Silence holds no spectra at all. A sounding response reuses the channel's spectra when their
// number fits; otherwise they are returned first, so that they count as available, and the stock
// is checked for all N before one is taken. On false the channel is therefore silent and holds
// none. A response longer than the partitions can hold is cut.
bool ConvolutionChannel::load (const float* response, int length)
{
    const PartitionedConvolver& c = *convolver;
    const int N = c.numPartitions;
    length = response != nullptr ? std::min (std::max (length, 0), N * c.partitionSize - c.leadingZeros) : 0;

    const bool quiet = FastConvFade::isSilence (FastConvFade::peakOf (response, length));
    if (quiet)
    {
        giveBack();
    }
    else if ((int) partitions.size() != N)
    {
        giveBack();
        if (store->spectraAvailable (c.partitionSize) < N || (int) partitions.capacity() < N)
            return false;
        for (int k = 0; k < N; ++k)
        {
            SpectrumRef r;
            store->takeSpectrum (c.partitionSize, r);
            partitions.push_back (r);
        }
    }
    silent = quiet;
    unstage();
    if (! silent)
        for (int k = 0; k < N; ++k)
            FastConvFade::transformPartition (*c.fft, response, length, c.partitionSize, c.leadingZeros, k,
                                              partitions[(size_t) k], block());
    if (precomputeTail)
        computeTail();
    primed = false;
    return true;
}

// Takes over ready spectra: from here on they are the channel's, and giveBack returns them to the
// store. A silent response ignores the list.
void ConvolutionChannel::install (const SpectrumRef* spectra, int count, bool isSilent)
{
    giveBack();
    if (! isSilent)
        for (int k = 0; k < count; ++k)
            partitions.push_back (spectra[k]);
    silent = isSilent || count == 0;
    if (precomputeTail)
        computeTail();
    primed = false;
}

// Pairs partition k with the input spectrum k + blocksBack blocks back. With blocksBack = 1,
// partition 2 meets the input of three blocks ago, as it did one block earlier. A missing spectrum
// stands for silence and is skipped, so the count can be smaller than the range. The pair list is
// shared scratch and must be used before the next gathering.
size_t ConvolutionChannel::gatherPairs (int first, int blocksBack, int last)
{
    const PartitionedConvolver& c = *convolver;
    kxvl_cmac_pair* list = pairs();
    size_t count = 0;
    for (int k = first, end = std::min (c.numPartitions, last); k < end; ++k)
    {
        const SplitComplexBuffer* x = c.spectrumBlocksBack (k + blocksBack);
        if (x == nullptr)
            continue;
        const SpectrumRef& h = partitions[(size_t) k];
        list[count++] = { x->re.data, x->im.data, h.re, h.im };
    }
    return count;
}

// Sums partitions 1 and up, whose input blocks are complete, once per block. In zero latency mode
// computeBlock then has only partition 0 to multiply for each chunk, however small the host's
// calls are.
void ConvolutionChannel::computeTail()
{
    if (silent)
    {
        tail.clear();
        return;
    }
    const PartitionedConvolver& c = *convolver;
    kxvl_cmac_split (pairs(), gatherPairs (1, 0), nullptr, tail.re.data, tail.im.data, (size_t) c.numBins);
}

// Leaves 2P samples in block(): the first half is to be added to the overlap of the previous
// block, the second half is the next overlap. They are not scaled yet; mixChunk applies the
// transform's scale to both parts of the sum.
void ConvolutionChannel::computeBlock()
{
    const PartitionedConvolver& c = *convolver;
    if (silent)
    {
        zeroFloats (block(), c.fftSize);
        return;
    }
    const SpectrumRef sum = store->scratchSpectrum();
    if (precomputeTail)
    {
        const SplitComplexBuffer& x = *c.spectrumBlocksBack (0);
        kxvl_cmac_pair* list = pairs();
        list[0] = { x.re.data, x.im.data, partitions[0].re, partitions[0].im };
        const kxvl_cmac_acc acc { tail.re.data, tail.im.data };
        kxvl_cmac_split (list, 1, &acc, sum.re, sum.im, (size_t) c.numBins);
    }
    else
    {
        // (the partitions from stagedFrom on were gathered ahead)
        const bool ahead = stagedFrom < c.numPartitions;
        // Only partitions below stagedFrom are still missing. The boundary is read before unstage
        // resets it, while the gathered sums in staged stay valid and enter as the accumulator.
        const size_t count = gatherPairs (0, 0, ahead ? stagedFrom : c.numPartitions);
        unstage();
        if (count == 0 && ! ahead)
        {
            zeroFloats (block(), c.fftSize); // every block of the input is silence: so is the product
            return;
        }
        const kxvl_cmac_acc acc { staged.re, staged.im };
        kxvl_cmac_split (pairs(), count, ahead ? &acc : nullptr, sum.re, sum.im, (size_t) c.numBins);
    }
    kxfft_real_inverse (c.fft->handle(), sum.re, sum.im, block(), nullptr);
}

// Gathering runs from the oldest partition down, and stagedFrom is the lowest one already summed.
// With 17 partitions, stage (13) sums 13..16 and a following stage (9) adds 9..12.
void ConvolutionChannel::stage (int first)
{
    const int N = convolver->numPartitions;
    const int last = std::min (stagedFrom, N);
    if (silent || first >= last || staged.re == nullptr)
        return;
    const bool had = last < N;
    const size_t count = gatherPairs (first, 0, last);
    const kxvl_cmac_acc acc { staged.re, staged.im };
    // The first pass writes staged even without a pair, since computeBlock takes its contents as a
    // valid sum once stagedFrom is below N. Later passes without pairs have nothing to add.
    if (count > 0 || ! had)
        kxvl_cmac_split (pairs(), count, had ? &acc : nullptr, staged.re, staged.im, (size_t) convolver->numBins);
    stagedFrom = first;
}

// Recreates the overlap this response would have left if it had already been running: the previous
// block's products are summed and inverted, and the second half is kept. block() and the scratch
// spectrum are overwritten. With shared input the lookups must have been filled for the following
// block first.
void ConvolutionChannel::rebuildOverlap()
{
    if (overlap == nullptr)
        return; // an incoming side with no fade running: no overlap to rebuild
    if (silent)
    {
        zeroFloats (overlap, convolver->partitionSize);
        return;
    }
    const PartitionedConvolver& c = *convolver;
    const size_t count = gatherPairs (0, 1);
    if (count == 0)
    {
        zeroFloats (overlap, c.partitionSize);
        return;
    }
    const SpectrumRef sum = store->scratchSpectrum();
    kxvl_cmac_split (pairs(), count, nullptr, sum.re, sum.im, (size_t) c.numBins);
    kxfft_real_inverse (c.fft->handle(), sum.re, sum.im, block(), nullptr);
    copyFloats (overlap, block() + c.partitionSize, c.partitionSize);
}

// Must come after mixing, which still reads the old overlap. It expects the complete block's
// result in block(), and in tail mode an input ring that has already moved on.
void ConvolutionChannel::finishBlock()
{
    const int P = convolver->partitionSize;
    copyFloats (overlap, block() + P, P);
    if (precomputeTail)
        computeTail();
    primed = true;
}

void ConvolutionChannel::release()
{
    giveBack();
    convolver = nullptr;
    releaseVector (partitions);
    releaseBuffer (tail);
    overlap = nullptr;
    silent = true;
    primed = true;
}

// ---- convolver with crossfade ----------------------------------------------------------------

FastConvFade::FastConvFade (int m, FFTCache* cache, bool sharedInput, ConvolverStore* s)
    : mode (m == zeroLatency ? zeroLatency : delayed)
{
    // Without a store from outside, the convolver makes one of its own, and release empties it.
    if (s == nullptr)
    {
        ownStore = std::make_unique<ConvolverStore> (cache, false);
        s = ownStore.get();
    }
    store = s;
    convolver.cache = cache;
    convolver.store = store;
    // Shared input works on completed blocks only, so zero latency mode, which transforms partly
    // filled ones, keeps its own input.
    convolver.sharedInput = sharedInput && mode == delayed;
    current.store = incoming.store = store;
}

FastConvFade::~FastConvFade()
{
    release();
}

void FastConvFade::transformPartition (const RealFFT& fft, const float* response, int length, int P, int zeros, int k,
                                       SpectrumRef out, float* scratch)
{
    // Partition k holds the padded response's samples kP .. kP+P-1: the response from kP - zeros.
    const int first = k * P - zeros;
    // With P = 512, 100 zeros and length 1000, partition 0 takes samples 0..411 behind 100 zeros,
    // partition 1 takes 412..923 and partition 2 the last 76. The upper P samples stay zero, so
    // the product of two P-sample blocks fits into 2P points without wrapping round.
    const int skip = std::max (0, -first), from = std::max (0, first);
    const int n = std::min (P - skip, std::max (0, length - from));
    zeroFloats (scratch, skip);
    if (n > 0)
        copyFloats (scratch + skip, response + from, n);
    zeroFloats (scratch + skip + std::max (n, 0), 2 * P - skip - std::max (n, 0));
    kxfft_real_forward (fft.handle(), scratch, out.re, out.im, nullptr);
}

float FastConvFade::peakOf (const float* x, int n)
{
    if (x == nullptr || n <= 0)
        return 0.0f;
    // The largest magnitude, eight samples a step (a maximum keeps the running value where a
    // sample is not a number, so such a sample counts for nothing).
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps();
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        a = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (x + i), magnitude), a);
        b = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (x + i + 4), magnitude), b);
    }
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, _mm_max_ps (a, b));
    float peak = std::max ({ lanes[0], lanes[1], lanes[2], lanes[3] });
    // The remaining samples follow the same rule: the comparison is false for a sample that is not
    // a number, so peak stays.
    for (; i < n; ++i)
    {
        const float m = std::abs (x[i]);
        peak = m > peak ? m : peak;
    }
    return peak;
}

// The body is the block of floats that a sounding convolver needs for its overlap and its delayed
// results. The store is asked first, and its pool grows by one only where allocation is allowed. A
// body already held is kept with its contents.
bool FastConvFade::takeBody()
{
    if (body != nullptr)
        return true;
    const int P = convolver.partitionSize;
    float* b = store->takeBody (P, getBodyOutputs(), bodyPool);
    if (b == nullptr && store->mayAllocate)
        if (FloatBlockPool* pool = store->bodies (P, getBodyOutputs()); pool != nullptr && pool->grow (1))
            b = store->takeBody (P, getBodyOutputs(), bodyPool);
    if (b == nullptr)
        return false;
    body = b;
    bindBody();
    return true;
}

// The body starts with the current side's overlap of P samples, followed in delayed mode by the
// results. Run this whenever body changes; with a null body both pointers become null.
void FastConvFade::bindBody()
{
    const int P = convolver.partitionSize;
    current.overlap = body;
    delayedOutput = body != nullptr && mode == delayed ? body + P : nullptr;
}

bool FastConvFade::takeStaged (ConvolutionChannel& side, bool reserved)
{
    if (side.staged.re != nullptr)
        return true;
    const int P = convolver.partitionSize;
    // Outside a fade (whose room the owner reserves) a spectrum is borrowed only where the pool
    // keeps enough for a load of this convolver and its fade afterwards.
    if (! reserved && store->spectraAvailable (P) <= convolver.numPartitions + 2)
        return false;
    // With 8 partitions the check above asks for at least 11 spectra in stock. A refusal is
    // harmless: stageResult skips the channel, and computeBlock gathers all partitions when the
    // result is due.
    if (! store->takeSpectrum (P, side.staged) && store->mayAllocate)
        if (FloatBlockPool* pool = store->spectra (P); pool != nullptr && pool->grow (1))
            store->takeSpectrum (P, side.staged);
    side.unstage();
    return side.staged.re != nullptr;
}

// The reference is emptied after its return, so a second call cannot give the same spectrum back
// twice.
void FastConvFade::giveBackStaged (ConvolutionChannel& side)
{
    side.unstage();
    store->giveSpectrum (side.staged);
    side.staged = {};
}

// The incoming side's overlap of P floats lives in a spectrum borrowed for half the partition size
// and used as plain storage. P floats from its re pointer on must therefore belong to it.
int FastConvFade::fadeOverlapSize (int P)
{
    return std::max (P / 2, 1);
}

// Asked before the state changes. Where it has to, it grows the pool, so that the later
// takeFadeOverlap finds a spectrum.
bool FastConvFade::canTakeFadeOverlap()
{
    const int size = fadeOverlapSize (convolver.partitionSize);
    if (fadeOverlap.re != nullptr || store->spectraAvailable (size) > 0)
        return true;
    FloatBlockPool* pool = store->mayAllocate ? store->spectra (size) : nullptr;
    return pool != nullptr && pool->grow (1);
}

// A newly borrowed overlap is zeroed because it may hold old floats; one still held from a running
// fade is kept as it is.
void FastConvFade::takeFadeOverlap()
{
    if (fadeOverlap.re == nullptr && store->takeSpectrum (fadeOverlapSize (convolver.partitionSize), fadeOverlap))
        zeroFloats (fadeOverlap.re, convolver.partitionSize);
    incoming.overlap = fadeOverlap.re;
}

void FastConvFade::giveBackFadeOverlap()
{
    store->giveSpectrum (fadeOverlap);
    fadeOverlap = {};
    incoming.overlap = nullptr;
}

void FastConvFade::giveBackBody()
{
    if (body == nullptr)
        return;
    store->giveBody (body, bodyPool);
    body = nullptr;
    bodyPool = -1;
    // Clears the overlap and result pointers that still lead into the body just returned.
    bindBody();
    giveBackStaged (current);
    giveBackStaged (incoming);
}

void FastConvFade::giveBackAll()
{
    current.giveBack();
    incoming.giveBack();
    giveBackBody();
    giveBackFadeOverlap();
    // Repeated here because giveBackBody returns early, without giving back the staged spectra,
    // when there is no body.
    giveBackStaged (current);
    giveBackStaged (incoming);
}

// Silence needs no spectra, so it asks for none. Setting the sample rate again clears the history
// and restarts the block phase at the initial fill. A silent convolver with shared input returns
// its body at once, since processShared has nothing to add for it.
bool FastConvFade::prepare (int maxBlock, const float* response, int length, int initialFill, int leadingZeros)
{
    const bool quiet = isSilence (peakOf (response, std::max (length, 0)));
    const int P = PartitionedConvolver::partitionSizeFor (maxBlock);
    const int N = PartitionedConvolver::partitionsFor (P, std::max (length, 0), convolver.sharedInput ? leadingZeros : 0);
    if (! allocate (maxBlock, length, initialFill, leadingZeros, quiet ? 0 : N))
        return false;
    if (! convolver.isReady())
        return true; // an empty response: silence, nothing to load
    current.load (response, std::min (length, convolver.irLength));
    setSampleRate (sampleRate);
    if (convolver.sharedInput && isSilent())
        giveBackBody();
    return true;
}

bool FastConvFade::reserve (int maxBlock, int length)
{
    const int P = PartitionedConvolver::partitionSizeFor (maxBlock);
    const int N = PartitionedConvolver::partitionsFor (P, std::max (length, 0), 0);
    // Room for two responses of N partitions and one more spectrum for the fade: 8 partitions ask
    // for 17.
    if (! allocate (maxBlock, length, 0, 0, 2 * N + 1))
        return false;
    // No response afterwards: the next load prepares afresh (with its own block phase) inside
    // the storage sized here.
    giveBackAll();
    convolver.prepare (maxBlock, 0, 0);
    current.silent = incoming.silent = true;
    return true;
}

// The common part of prepare, reserve and prepareWith. Where the store may not allocate, fits
// decides before anything is touched, so a refusal there keeps the old response running. Past that
// point a failure releases everything, and bad_alloc counts as a failure as well.
bool FastConvFade::allocate (int maxBlock, int length, int initialFill, int leadingZeros, int spectraNeeded)
{
    const int P = PartitionedConvolver::partitionSizeFor (maxBlock);
    length = std::max (length, 0);
    if (P == 0)
    {
        release();
        return false;
    }
    const int zeros = convolver.sharedInput ? std::min (std::max (leadingZeros, 0), P - 1) : 0;
    const int N = PartitionedConvolver::partitionsFor (P, length, zeros);
    const bool needBody = N > 0 && (spectraNeeded > 0 || ! convolver.sharedInput);

    if (! store->mayAllocate && ! fits (P, N, spectraNeeded, needBody))
        return false; // only within what the store holds: otherwise nothing changes

    // Before the spectra go back: the sum was given a pointer to this side's partition list and
    // must let go of it first.
    leaveMerged (nullptr);
    fading = false;
    fadePos = 0;
    giveBackAll();
    bool ok = false;
    try
    {
        if (store->mayAllocate && N > 0)
        {
            // (a crossfade's incoming overlap; with shared input the two sides' spectra that
            // gather products ahead)
            const int spectraCount = store->isPerSize() ? 0 : 2 * N + 1 + (convolver.sharedInput ? 2 : 0);
            ok = store->reserve (P, getBodyOutputs(), spectraCount, store->isPerSize() ? 0 : 1)
              && store->reserveScratch (P, N + 1);
            if (ok && store->isPerSize())
            {
                // A shared store grows by what is missing.
                FloatBlockPool* spectra = store->spectra (P);
                FloatBlockPool* bodies = store->bodies (P, getBodyOutputs());
                // Everything held was returned above, so only the difference is made: 10 needed
                // with 7 in stock grows the pool by 3.
                ok = spectra != nullptr && bodies != nullptr
                  && spectra->grow (std::max (0, spectraNeeded - store->spectraAvailable (P)))
                  && bodies->grow (needBody && store->bodiesAvailable (P, getBodyOutputs()) == 0 ? 1 : 0);
            }
        }
        else
        {
            ok = true;
        }
        // The convolver comes first, since the two channels read their partition and bin counts
        // from it. The channels get different scratch blocks, 0 and 1, because a fade needs both
        // results at once.
        ok = ok && convolver.prepare (maxBlock, length, initialFill, leadingZeros, store->mayAllocate);
        if (ok && convolver.numPartitions > 0)
        {
            ok = current.prepare (convolver, *store, mode == zeroLatency, 0)
              && incoming.prepare (convolver, *store, mode == zeroLatency, 1)
              && (! needBody || takeBody());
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

// Tells whether allocate can succeed without new memory. Storage that this convolver will hand
// back counts, but only for the same partition size. The checks cover what allocate takes
// afterwards: spectra, body, scratch, partition lists, tails, and the input ring of a convolver
// that has its own.
bool FastConvFade::fits (int P, int N, int spectraNeeded, bool needBody) const
{
    if (N == 0)
        return true;
    // (what this convolver gives back counts)
    const bool sameSize = P == convolver.partitionSize;
    const int held = sameSize ? getHeldSpectra() : 0;
    if (store->spectraAvailable (P) + held < spectraNeeded)
        return false;
    if (needBody && store->bodiesAvailable (P, getBodyOutputs()) == 0 && ! (sameSize && body != nullptr))
        return false;
    if (store->getScratchPartitionSize() < P || store->getScratchPairs() < N + 1)
        return false;
    if ((int) current.partitions.capacity() < N || (int) incoming.partitions.capacity() < N)
        return false;
    if (mode == zeroLatency && (current.tail.re.capacity < P + 1 || incoming.tail.re.capacity < P + 1))
        return false;
    if (! convolver.sharedInput)
    {
        // An input of its own: its block and the ring of its spectra.
        const auto& ring = convolver.inputSpectra;
        if (convolver.input.capacity < 2 * P || (int) ring.size() < N + 1)
            return false;
        for (const auto& x : ring)
            if (x.re.capacity < P + 1 || x.im.capacity < P + 1)
                return false;
    }
    return true;
}

// Fade lengths are whole samples: 20 ms at 48000 Hz give 960. Zero, negative, huge or not-a-number
// lengths become 0, which switches at once. A running fade is completed first, since its position
// counts samples of the old rate, and then the history starts afresh.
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
    // The next processShared call sees this flag and sets firstBlock from its own time; input
    // before that block then counts as silence.
    restartPending = true;
    stagedBlock = noBlock;
    if (convolver.sharedInput)
        return; // no input of its own: every overlap and result is rebuilt after the restart
    convolver.clearInput();
    current.clearHistory();
    incoming.clearHistory();
    if (delayedOutput != nullptr)
        zeroFloats (delayedOutput, convolver.partitionSize);
}

// Swapping the channels also swaps their overlap pointers, but the body must stay with current. So
// the pointers are swapped back and the P samples copied from the fade's overlap into the body,
// before that overlap is returned. Called in mid-stream, it needs both overlaps to belong to the
// same block, which is why endBlock finishes both sides first.
void FastConvFade::endFadeWithSwap()
{
    fading = false;
    fadePos = 0;
    std::swap (current, incoming);
    incoming.giveBack(); // the response faded out
    giveBackStaged (incoming);
    // The body keeps the current side's overlap: the faded-in side's moves there.
    std::swap (current.overlap, incoming.overlap);
    if (current.overlap != nullptr && incoming.overlap != nullptr)
        copyFloats (current.overlap, incoming.overlap, convolver.partitionSize);
    giveBackFadeOverlap();
}

// Returns true without effect when no response length has been prepared. A response longer than
// the prepared length is cut, not refused.
bool FastConvFade::setImpulseResponse (const float* response, int length)
{
    if (! convolver.isReady())
        return true;
    length = std::min (length, convolver.irLength);
    const bool quiet = isSilence (peakOf (response, std::max (length, 0)));
    const int N = convolver.numPartitions;
    if (! quiet)
    {
        // Spectra for the new response: what the crossfade hands back first counts.
        FloatBlockPool* pool = store->spectra (convolver.partitionSize);
        const bool baking = fading && incoming.primed;
        // Baking joins two sets of spectra into one, which frees N only when both sides hold some.
        // With N = 8 and both sides sounding, 2 in stock are enough for a new response. An
        // incoming side that has not started is simply replaced, so its N are free.
        const int freed = baking ? (current.holdsSpectra() && incoming.holdsSpectra() ? N : 0)
                                 : (incoming.holdsSpectra() ? N : 0);
        // (and a block for the incoming overlap when no fade runs yet)
        const int needed = N + (fading ? 0 : 1);
        int available = store->spectraAvailable (convolver.partitionSize) + freed;
        if (available < needed && store->mayAllocate && pool != nullptr && pool->grow (needed - available))
            available = needed;
        if (available < needed)
            return false;
    }
    if (quiet && keepSilence())
        return true;
    if (quiet && ! canTakeFadeOverlap())
        return false;
    if (! takeBody())
        return false;
    // Must run before the load: it empties the incoming side and so returns the spectra counted
    // above.
    const bool baked = startIncoming();
    takeFadeOverlap();
    incoming.load (response, length);
    if (baked)
    {
        // The new response takes over from the next sample: its overlap is rebuilt from the
        // input history, so that it is exact at once (not only from the next block).
        if (convolver.sharedInput)
            overlapPending = true; // the next call has the input spectra
        else
            incoming.rebuildOverlap();
        incoming.primed = true;
    }
    // Without baking the incoming side is not primed yet, so fadePos stands still and current
    // plays alone until the next block ends.
    fading = true;
    fadePos = 0;
    return true;
}

// Like setImpulseResponse, for a response that is already transformed. The number of spectra must
// match the prepared partitions. On false none has been taken over, so they still belong to the
// caller; after a successful install they are returned to the store by this convolver.
bool FastConvFade::adoptResponse (const SpectrumRef* spectra, int count, bool silent)
{
    if (! convolver.isReady() || (! silent && count != convolver.numPartitions))
        return false;
    if (silent && keepSilence())
        return true;
    if (! canTakeFadeOverlap())
        return false;
    if (! silent && ! takeBody())
        return false;
    const bool baked = startIncoming();
    takeFadeOverlap();
    incoming.install (spectra, count, silent);
    if (baked)
    {
        if (convolver.sharedInput)
            overlapPending = true;
        else
            incoming.rebuildOverlap();
        incoming.primed = true;
    }
    fading = true;
    fadePos = 0;
    return true;
}

// True means the request is settled here. A fade still open is ended, and its storage goes back to
// the store.
bool FastConvFade::keepSilence()
{
    // Silence for a convolver that holds nothing audible: it stays silent, without a fade (which
    // its owner, skipping silent convolvers, would never run to its end).
    if (body != nullptr && ! isSilent())
        return false;
    fading = false;
    fadePos = 0;
    giveBackFadeOverlap();
    giveBackStaged (incoming);
    return true;
}

// Empties the incoming side for a new response and returns true when a fade in progress was baked
// into current. The caller must then give the new side an overlap at once, because the new fade
// starts with the next sample.
bool FastConvFade::startIncoming()
{
    // The owner skips a silent convolver, so its input history stopped when it went idle: what
    // it holds is old input that must not meet the new response.
    if (isSilent())
        clearHistory();

    if (fading && incoming.primed)
    {
        // Bake the present mix into current and restart the fade from it.
        current.unstage();
        // Convolution is linear, so mixing the spectra equals mixing the two outputs. At sample
        // 240 of a 960-sample fade t is 0.25, and current becomes 0.75 of the old plus 0.25 of the
        // incoming response.
        const float t = fadeLength > 0 ? std::clamp ((float) fadePos * fadeStep, 0.0f, 1.0f) : 1.0f;
        const size_t bins = (size_t) convolver.numBins;
        if (current.holdsSpectra() && incoming.holdsSpectra())
        {
            for (int k = 0; k < convolver.numPartitions; ++k)
            {
                const SpectrumRef& a = current.partitions[(size_t) k];
                const SpectrumRef& b = incoming.partitions[(size_t) k];
                kxvl_crossfade_f32 (a.re, b.re, t, a.re, bins);
                kxvl_crossfade_f32 (a.im, b.im, t, a.im, bins);
            }
            incoming.giveBack();
        }
        else if (current.holdsSpectra())
        {
            for (const SpectrumRef& a : current.partitions) // (1 - t) current + t silence
            {
                kxvl_weighted_sum_f32 (a.re, a.re, 1.0f - t, 0.0f, a.re, bins);
                kxvl_weighted_sum_f32 (a.im, a.im, 1.0f - t, 0.0f, a.im, bins);
            }
        }
        else if (incoming.holdsSpectra())
        {
            for (const SpectrumRef& b : incoming.partitions) // (1 - t) silence + t incoming
            {
                kxvl_weighted_sum_f32 (b.re, b.re, t, 0.0f, b.re, bins);
                kxvl_weighted_sum_f32 (b.im, b.im, t, 0.0f, b.im, bins);
            }
            // The scaled spectra become current's; incoming gets the empty list in exchange, so
            // nothing is copied or returned twice.
            std::swap (current.partitions, incoming.partitions);
        }
        if (mode == zeroLatency)
        {
            kxvl_crossfade_f32 (current.tail.re.data, incoming.tail.re.data, t, current.tail.re.data, bins);
            kxvl_crossfade_f32 (current.tail.im.data, incoming.tail.im.data, t, current.tail.im.data, bins);
        }
        // The overlap gets the same mix as the spectra, so the rest of the running block continues
        // at the level the fade had reached.
        kxvl_crossfade_f32 (current.overlap, incoming.overlap, t, current.overlap, (size_t) convolver.partitionSize);
        current.silent = current.silent && incoming.silent;
        incoming.giveBack();
        return true;
    }
    // (if an incoming response was waiting for its first block boundary, it is replaced)
    incoming.giveBack();
    return false;
}

bool FastConvFade::prepareWith (int maxBlock, int length, int initialFill, int leadingZeros, const SpectrumRef* spectra,
                                int count, bool silent)
{
    const int P = PartitionedConvolver::partitionSizeFor (maxBlock);
    const int N = PartitionedConvolver::partitionsFor (P, std::max (length, 0), convolver.sharedInput ? leadingZeros : 0);
    if (! silent && count != N)
        return false;
    // No spectra are requested, since the response brings its own. For shared input allocate then
    // takes no body either, which is why takeBody follows for a sounding response.
    if (! allocate (maxBlock, length, initialFill, leadingZeros, 0))
        return false;
    if (! convolver.isReady())
        return true;
    if (! silent && ! takeBody())
        return false;
    current.install (spectra, count, silent);
    setSampleRate (sampleRate);
    if (convolver.sharedInput && isSilent())
        giveBackBody();
    return true;
}

// Overwrites output. A convolver that is not prepared, has no body or takes shared input writes
// zeros here; the last kind is run by processShared.
void FastConvFade::process (const float* input, float* output, int numSamples)
{
    if (numSamples <= 0)
        return;
    if (! convolver.isReady() || convolver.sharedInput || body == nullptr)
    {
        zeroFloats (output, numSamples);
        return;
    }
    if (mode == zeroLatency)
        processZeroLatency (input, output, numSamples);
    else
        processDelayed (input, output, numSamples);
}

// Chunks end at block boundaries: with P = 512, calls of 200 samples render 200, 200, then 112 and
// 88. Every chunk transforms the whole block with zeros for the samples still to come, which
// cannot affect the outputs before them, and only the n new outputs are mixed.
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
        // The input has been stored before this write, so input and output may be the same buffer.
        // The copy must also come before renderChunk, which replaces these results with those of
        // the next block. The output is thus P samples late.
        copyFloats (output + done, delayedOutput + start, n);
        if (convolver.fillPos == P)
        {
            renderChunk (0, P, delayedOutput);
            endBlock();
        }
        done += n;
    }
}

namespace
{
// Rounds towards minus infinity, so blocks before time zero keep their full width: with b = 512,
// -1 and -512 give -1, and -513 gives -2, where plain division would give 0 for -1.
int64_t floorDiv (int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
} // namespace

// Fills the table that gatherPairs reads for shared input, last included. Index N goes one past
// the last partition, because rebuildOverlap looks one block further back. Blocks before
// firstBlock are entered as null, so input from before a restart never meets this response.
void FastConvFade::lookUpSpectra (SpectrumProvider& input, int64_t block, int first, int last)
{
    for (int k = first, end = std::min (last, convolver.numPartitions); k <= end; ++k)
    {
        const int64_t b = block - (int64_t) k;
        store->scratchLookups()[k] = b >= firstBlock ? input.spectrum (b) : nullptr;
    }
}

void FastConvFade::forgetResults()
{
    stagedBlock = noBlock;
    lastComputed = resultBlocks[0] = resultBlocks[1] = noBlock;
    resultSilent[0] = resultSilent[1] = false;
    inSum = false;
}

// Takes this convolver out of the merged spectra. The member variables are cleared first, so a
// second call does nothing. With a provider at hand, the products that blocks not yet output would
// lose are added again one by one; with null they are given up.
void FastConvFade::leaveMerged (SpectrumProvider* merged)
{
    if (mergedSum == nullptr)
        return;
    SharedOutputSum& sum = *mergedSum;
    const int index = mergedIndex;
    const int first = mergedFirst;
    mergedSum = nullptr;
    mergedIndex = -1;
    if (sum.getEpoch() != sumEpoch)
        return; // the sum was reset: its members and pending blocks are gone
    sum.leave (index, merged, leaveScratch());
    if (merged != nullptr)
        addReachedProducts (sum, *merged, first, convolver.numPartitions);
}

SpectrumRef FastConvFade::leaveScratch()
{
    return store->getScratchPartitionSize() >= convolver.partitionSize ? store->scratchSpectrum() : SpectrumRef {};
}

void FastConvFade::addReachedProducts (SharedOutputSum& sum, SpectrumProvider& merged, int first, int last)
{
    // The blocks it reached but the sum has not output: their accumulators take its products.
    if (first >= last)
        return;
    const int64_t next = sum.getNextOutput();
    for (int64_t t = next == noBlock ? mergedFrom : std::max (mergedFrom, next); t <= lastSumBlock; ++t)
    {
        lookUpSpectra (merged, t - mergedShift, first, last);
        if (const size_t count = current.gatherPairs (first, 0, last))
            sum.add (t, current.pairs(), count);
    }
}

void FastConvFade::handBackMerged (SpectrumProvider& merged, int partitions)
{
    if (mergedSum == nullptr || partitions <= 0)
        return;
    const int N = convolver.numPartitions;
    if (mergedSum->getEpoch() == sumEpoch && mergedFirst < N)
    {
        const int first = mergedFirst, to = first + std::min (partitions, N - first);
        if (! mergedSum->shrink (mergedIndex, to, merged, leaveScratch()))
        {
            leaveMerged (&merged);
            return;
        }
        mergedFirst = to;
        addReachedProducts (*mergedSum, merged, first, to);
    }
    if (mergedFirst >= N)
        leaveMerged (&merged); // (nothing of it left in the cells: only the slot is freed)
}

// Adds this convolver's output to addTo, where process overwrites. input supplies the spectra by
// block number, and inputTime is the position of the first sample. lead is how many samples before
// a block's end its result is computed, so that block's spectrum must be available by then.
void FastConvFade::processShared (SpectrumProvider& input, int64_t inputTime, int lead, float* addTo, int numSamples,
                                  SharedOutputSum* sum, int64_t blockShift, SpectrumProvider* merged, bool mayJoin,
                                  float crossfeed, int joinPartitions, bool handBack)
{
    if (numSamples <= 0 || ! convolver.isReady() || ! convolver.sharedInput || body == nullptr)
        return;
    // Merged products are valid only for a steady response in the same sum with the same shift. A
    // fade, a restart, a pending overlap or a reset sum ends the membership before anything else
    // is computed.
    if (mergedSum != nullptr
        && (mergedSum != sum || mergedSum->getEpoch() != sumEpoch || merged == nullptr || fading
            || restartPending || overlapPending || blockShift != mergedShift))
        leaveMerged (merged);
    else if (mergedSum != nullptr && ! mayJoin)
    {
        if (handBack)
            handBackMerged (*merged, joinPartitions);
        else
            leaveMerged (merged);
    }
    mergeRequest = { merged, mayJoin, crossfeed, joinPartitions };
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
        // With P = 512 and u = 1300, block 1 (samples 512..1023) is shown and read from offset
        // 276. Two results are kept, chosen by the block's lowest bit, so the next one can be
        // computed while this one is still being output.
        if (resultBlocks[shown & 1] != shown)
            computeResult (input, shown, sum, blockShift); // late (a restart or a jump of the delay): at once
        // In the same example with a lead of 128, block 2 is due from sample 1408 on. The chunk is
        // cut there, so that the next pass of the loop computes it at that sample.
        const int64_t due = (shown + 2) * P - lead; // the next result is computed from here on
        if (u >= due && resultBlocks[(shown + 1) & 1] != shown + 1)
            computeResult (input, shown + 1, sum, blockShift);
        int64_t end = std::min<int64_t> ((shown + 2) * P, inputTime + numSamples);
        if (u < due)
            end = std::min (end, due);
        const int n = (int) (end - u);
        const float* result = delayedOutput + (shown & 1) * P + (u - (shown + 1) * P);
        if (! resultSilent[shown & 1])
            kxvl_weighted_sum_f32 (addTo + done, result, 1.0f, 1.0f, addTo + done, (size_t) n);
        // A result of its own (no sum takes its products): gathered ahead over the partition.
        if (sum == nullptr || fading || overlapPending)
        {
            // left counts the samples until that block is due; stageResult spreads its remaining
            // work over them.
            const int64_t next = resultBlocks[(shown + 1) & 1] == shown + 1 ? shown + 2 : shown + 1;
            stageResult (input, next, (next + 1) * P - lead - u, n);
        }
        done += n;
    }
}

// Spreads the work of a coming result over the calls before it. Sums gathered for another block
// are dropped first. What is not gathered in time is picked up by computeBlock, so the outcome
// does not depend on how far this got.
void FastConvFade::stageResult (SpectrumProvider& input, int64_t block, int64_t left, int n)
{
    const int N = convolver.numPartitions;
    if (N <= 1 || block < firstBlock || body == nullptr)
        return;
    if (stagedBlock != block)
    {
        current.unstage();
        incoming.unstage();
        stagedBlock = block;
    }
    for (ConvolutionChannel* ch : { &current, &incoming })
    {
        if (ch->silent || (ch == &incoming && ! fading) || ! takeStaged (*ch, fading || overlapPending))
            continue;
        // Partitions 1 .. from-1 are left (the newest input, of partition 0, completes at the
        // result's due time), in passes of four as the kernel takes them.
        const int from = std::min (ch->stagedFrom, N);
        const int64_t remaining = from - 1;
        if (remaining <= 0)
            continue;
        // A share in proportion to the time used, rounded up. With 16 partitions remaining, 512
        // samples left and n = 128 it takes 4, here 13..16; the next call has 12 remaining and 384
        // left and takes 4 again. When the call reaches the due time, everything left is taken.
        int64_t todo = left <= n ? remaining : (remaining * n + left - 1) / left;
        todo = std::min (remaining, (todo + 3) & ~int64_t (3));
        const int first = from - (int) todo;
        lookUpSpectra (input, block, first, from - 1);
        ch->stage (first);
    }
}

// Puts this block's products into the shared sum, which does the inverse transform for its
// members. False means that the sum does not accept the block, and computeResult goes on with a
// result of its own. A silent response adds nothing but still counts as being in the sum.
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
    // While in the sum there is no output of its own. Only the block of joining has one: the
    // overlap left by the convolver's last inverse, scaled here because mixChunk is not involved.
    // It is then zeroed, so that it is not heard again.
    resultSilent[block & 1] = ! joining;
    if (joining)
    {
        // The tail of the block before (from this convolver's own inverse) is still this
        // convolver's to output; from here on the sum carries the tails.
        if (lastComputed != block - 1)
        {
            if (block - 1 < firstBlock)
                zeroFloats (current.overlap, P);
            else
                current.rebuildOverlap();
        }
        const float g = convolver.fft->scale;
        float* result = delayedOutput + (block & 1) * P;
        for (int i = 0; i < P; ++i)
            result[i] = g * current.overlap[i];
        zeroFloats (current.overlap, P);
    }
    if (! added && ! current.silent)
    {
        // A steady convolver whose input reaches back no further than its history joins the
        // merged spectra at the oldest block not output (none of its products wait then), in
        // steps from its oldest partitions on.
        const int N = convolver.numPartitions;
        // With N = 8 and steps of 3, partitions 5..7 join first, then 2..4 with a later block,
        // then 0 and 1. Partitions below mergedFirst are still added as own products underneath,
        // so no partition is missing or counted twice.
        const int step = std::min (N, mergeRequest.joinPartitions);
        const bool may = ! joining && mergeRequest.mayJoin && step > 0 && mergeRequest.input != nullptr
                      && block - (N - 1) >= firstBlock;
        if (may && mergedSum == nullptr && sum.canJoin (target, blockShift, N, mergeRequest.crossfeed, N - step))
        {
            mergedIndex = sum.join (&current.partitions, blockShift, N, mergeRequest.crossfeed, *mergeRequest.input, N - step);
            if (mergedIndex >= 0)
            {
                mergedSum = &sum;
                mergedFrom = target;
                mergedShift = blockShift;
                mergedFirst = N - step;
            }
        }
        else if (may && mergedSum == &sum && mergedFirst > 0
                 && sum.extend (mergedIndex, target, std::max (0, mergedFirst - step), *mergeRequest.input))
        {
            mergedFirst = std::max (0, mergedFirst - step);
        }
        const int own = mergedSum == &sum ? mergedFirst : N;
        if (own > 0)
            sum.add (target, current.pairs(), current.gatherPairs (0, 0, own));
    }
    inSum = true;
    sumEpoch = sum.getEpoch();
    // A block added before a restart must not lower the mark; otherwise blocks already in the sum
    // would be added again.
    lastSumBlock = std::max (target, added ? lastSumBlock : target);
    resultBlocks[block & 1] = block;
    lastComputed = block;
    return true;
}

// Produces the result of one block in its slot, through the sum when no fade or pending overlap
// stands in the way, or else by its own inverse. Blocks normally follow one another; after a jump
// the overlaps are rebuilt from the input spectra.
void FastConvFade::computeResult (SpectrumProvider& input, int64_t block, SharedOutputSum* sum, int64_t blockShift)
{
    const int P = convolver.partitionSize;
    float* result = delayedOutput + (block & 1) * P;
    if (block >= firstBlock && sum != nullptr && ! fading && ! overlapPending && addToSum (input, block, *sum, blockShift))
    {
        // On the sum's road: nothing is gathered ahead.
        giveBackStaged (current);
        giveBackStaged (incoming);
        return;
    }
    resultSilent[block & 1] = false;
    inSum = false;
    if (block < firstBlock)
    {
        // Before the history's restart: silence, and so are the overlaps it leaves.
        zeroFloats (result, P);
        // endBlock copies the second half of these blocks into the overlaps, so both are cleared.
        // An active fade still moves on by P samples and ends on time.
        zeroFloats (current.block(), 2 * P);
        zeroFloats (incoming.block(), 2 * P);
        if (fading && incoming.primed)
            fadePos += P;
    }
    else
    {
        if (stagedBlock != block)
        {
            // The gathered sums belong to another block and would add wrong products to this one.
            current.unstage();
            incoming.unstage();
        }
        // Has to come before the overlaps are rebuilt and the blocks computed: both read the
        // lookup table.
        lookUpSpectra (input, block);
        if (lastComputed != block - 1)
        {
            // The overlaps belong to another block: rebuilt from the spectra before this one.
            for (ConvolutionChannel* ch : { &current, &incoming })
                if (ch == &current || (fading && incoming.primed))
                {
                    if (block - 1 < firstBlock)
                        zeroFloats (ch->overlap, P);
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
    if (stagedBlock <= block)
        stagedBlock = noBlock;
}

// Transforms the input block as it stands into the newest slot of the ring. Zero latency calls
// this several times per block, and each call replaces the slot's spectrum with a more complete
// one.
void FastConvFade::renderChunk (int offset, int count, float* output)
{
    SplitComplexBuffer& x = convolver.inputSpectra[(size_t) convolver.ringIndex];
    kxfft_real_forward (convolver.fft->handle(), convolver.input.data, x.re.data, x.im.data, nullptr);
    current.computeBlock();
    if (fading)
        incoming.computeBlock();
    mixChunk (offset, count, output);
}

// The output is the first half of the block plus the previous overlap, times the scale. With a
// fade of 960 at position 800 and 512 samples to write, 160 are crossfaded and 352 come from the
// incoming side alone. fadePos may run past the length; endBlock then makes the swap.
void FastConvFade::mixChunk (int offset, int count, float* output)
{
    const float g = convolver.fft->scale;
    if (fading)
    {
        if (incoming.primed)
        {
            const int m = std::min (count, std::max (0, fadeLength - fadePos));
            if (m > 0)
                kxvl_ramp_crossfade_sums_f32 (current.block() + offset, current.overlap + offset,
                                              incoming.block() + offset, incoming.overlap + offset,
                                              (float) fadePos * fadeStep, fadeStep, g, output, (size_t) m);
            if (m < count)
                kxvl_weighted_sum_f32 (incoming.block() + offset + m, incoming.overlap + offset + m,
                                       g, g, output + m, (size_t) (count - m));
            fadePos += count;
            return;
        }
    }
    kxvl_weighted_sum_f32 (current.block() + offset, current.overlap + offset, g, g, output, (size_t) count);
}

void FastConvFade::endBlock()
{
    // Zero latency transforms partly filled blocks, so the unfilled rest must be zero; a delayed
    // convolver transforms only complete blocks, whose first half the next block overwrites
    // (the second half stays zero from preparing).
    if (mode == zeroLatency)
        zeroFloats (convolver.input.data, convolver.partitionSize);
    convolver.fillPos = 0;
    // Steps downwards and wraps round, from 0 to 8 with nine slots, so older spectra lie at rising
    // indices. This must come before finishBlock, whose tail for the next block counts back from
    // the new slot.
    convolver.ringIndex = (convolver.ringIndex > 0 ? convolver.ringIndex : convolver.ringSize) - 1;
    current.finishBlock();
    if (fading)
    {
        incoming.finishBlock();
        // The swap waits for the end of a block, after both sides have stored their overlaps, so
        // the side that takes over has a complete one.
        if (fadePos >= fadeLength)
            endFadeWithSwap();
    }
}

void FastConvFade::reserveSides (int partitions)
{
    reserveWritten (current.partitions, (size_t) std::max (partitions, 0));
    reserveWritten (incoming.partitions, (size_t) std::max (partitions, 0));
}

// Swaps in longer partition lists without allocating: the larger list already has room for the
// side's references, which are copied over first. The caller gets the old, smaller vector back and
// can free it elsewhere. A list that is not larger is left untouched.
void FastConvFade::takeSides (std::vector<SpectrumRef>& a, std::vector<SpectrumRef>& b) noexcept
{
    for (auto [side, list] : { std::pair { &current, &a }, std::pair { &incoming, &b } })
    {
        if (list->capacity() <= side->partitions.capacity())
            continue;
        list->clear();
        list->insert (list->end(), side->partitions.begin(), side->partitions.end());
        side->partitions.swap (*list);
    }
}

// Drops the response but keeps the prepared sizes, so a later setImpulseResponse or adoptResponse
// can start at once. The merged spectra are left first, while the partitions they refer to still
// exist. A convolver with its own input keeps its body, and with it the results still to be
// output.
void FastConvFade::releaseResponse()
{
    leaveMerged (nullptr);
    fading = false;
    fadePos = 0;
    current.giveBack();
    incoming.giveBack();
    giveBackFadeOverlap();
    giveBackStaged (current);
    giveBackStaged (incoming);
    if (convolver.sharedInput)
        giveBackBody();
}

// The order matters: the sum lets go first, then what was borrowed returns to the store, then the
// channels forget their convolver, and last of all the convolver's own store, if it has one, is
// released.
void FastConvFade::release()
{
    leaveMerged (nullptr);
    giveBackAll();
    convolver.release();
    current.release();
    incoming.release();
    fading = false;
    fadePos = 0;
    if (ownStore != nullptr)
        ownStore->release();
}
} // namespace kesh
