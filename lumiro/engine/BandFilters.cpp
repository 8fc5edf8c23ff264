/*
 * Rebuilds a signal from three bands, taking the low and high parts from the dry input and the
 * middle from the processed one. BandFilter does this in one call with both signals at hand.
 * BandSplitter does it in two: split stores the delayed low and high parts before the caller works
 * on the spans, and combine band-filters the result and adds the stored parts back. The filter
 * cascades and delay lines keep state between blocks, so blocks have to arrive in order.
 */
#include "lumiro/engine/BandFilters.h"

#include <algorithm>
#include <cstring>

namespace kesh
{
namespace
{
void copyFloats (float* dst, const float* src, int n) { std::memcpy (dst, src, sizeof (float) * (size_t) n); }

// Grows a buffer that is too short for n samples. Returns how many samples it can hold (less
// than n only when the heap refused).
int ensureSize (AlignedBuffer& b, int n)
{
    // A buffer that is long enough only gets its size adjusted, so blocks within the capacity need
    // no allocation.
    if (b.capacity < n)
        b.resize (n);
    else
        b.size = n;
    return b.data != nullptr ? std::min (n, b.capacity) : 0;
}

template <int N, int K>
void designBands (float lo, float hi, SectionCascade<N, K>& low, SectionCascade<N, K>& band,
                  SectionCascade<N, K>& high)
{
    PoleZeroList<2> l, b, h;
    designBandSplit (lo, hi, l, b, h);
    designSections (low, l);
    designSections (band, b);
    designSections (high, h);
}
} // namespace

// ---- BandFilter ------------------------------------------------------------------------------

void BandFilter::design (float lowNorm, float highNorm) { designBands (lowNorm, highNorm, low, band, high); }

// Shared buffers are left as they are, but the filter states are reset in either case.
void BandFilter::resize (int n)
{
    // (written here: the audio thread's first use faults no page in)
    if (shared == nullptr)
    {
        lowBuffer.resize (n);
        lowBuffer.clear();
        highBuffer.resize (n);
        highBuffer.clear();
    }
    for (auto* c : { &low, &band, &high })
        c->resetStates();
}

void BandFilter::process (const float* dry, const float* mixed, float* out, int n)
{
    // Blocks longer than the buffers run in pieces: the cascades carry their state across.
    AlignedBuffer& lb = shared != nullptr ? shared[0] : lowBuffer;
    AlignedBuffer& hb = shared != nullptr ? shared[1] : highBuffer;
    if (shared == nullptr && (lb.capacity < 1 || hb.capacity < 1))
        resize (n);
    // With capacity 512, a block of 1200 runs as 512, 512 and 176. A piece below 1 has to return
    // above the loop, which would otherwise not advance.
    const int piece = std::min (lb.capacity, hb.capacity);
    if (lb.data == nullptr || hb.data == nullptr || piece < 1)
        return;
    for (int done = 0; done < n; done += piece)
    {
        const int m = std::min (piece, n - done);
        float* lo = lb.data;
        float* mid = hb.data;
        copyFloats (lo, dry + done, m);
        low.processMono (lo, m);
        // mixed is read before anything is written to out, so both may be the same array.
        copyFloats (mid, mixed + done, m);
        band.processMono (mid, m);
        float* o = out + done;
        copyFloats (o, dry + done, m);
        high.processMono (o, m);
        for (int i = 0; i < m; ++i)
            o[i] = o[i] + mid[i] + lo[i];
    }
}

// ---- BandSplitter ----------------------------------------------------------------------------

BandSplitter::BandSplitter()
{
    for (auto& d : delays)
        d.setDelay (128);
}

void BandSplitter::prepare (float rate, int block)
{
    // The rate is stored first because setBand divides the band edges by it. The forced redesign
    // is needed since the edges in Hz may be unchanged while their normalised values are not.
    sampleRate = rate;
    blockSize = block;
    setBand (lowFreq, highFreq, delay, true);
    for (int c = 0; c < 2 && sharedKept == nullptr; ++c)
    {
        keptLow[c].resize (block);
        keptLow[c].clear(); // (written here: the audio thread's first use faults no page in)
        keptHigh[c].resize (block);
        keptHigh[c].clear();
    }
    reset();
}

void BandSplitter::reset()
{
    for (auto& d : delays)
        d.restart();
    for (auto* c : { &low, &band, &high })
        c->resetStates();
    // With no samples kept, combine adds nothing until the next split.
    keptCount = 0;
}

void BandSplitter::setBand (float lowHz, float highHz, int newDelay, bool force)
{
    // The filters are redesigned only when an edge moves or force is set, while the delay is
    // applied on each call, with negative values taken as 0.
    if (lowHz != lowFreq || highHz != highFreq || force)
    {
        lowFreq = lowHz;
        highFreq = highHz;
        designBands ((float) (lowHz / sampleRate), (float) (highHz / sampleRate), low, band, high);
    }
    delay = std::max (0, newDelay);
    RingDelay<float>::setDelayForAll (delays, delay);
}

void BandSplitter::split (float* const* spans, int numChannels, int n)
{
    numChannels = std::min (std::max (numChannels, 0), 2);
    keptCount = std::max (n, 0);
    // All buffers are sized before their pointers are taken, since growing one may move its data.
    // keptCount ends as the smallest length available: if one buffer can hold only 256 of 512
    // samples, all parts keep 256.
    for (int c = 0; c < numChannels; ++c)
        keptCount = std::min ({ keptCount, ensureSize (keptPart (c), n), ensureSize (keptPart (2 + c), n) });
    float* lows[2] = { keptPart (0).data, keptPart (1).data };
    float* highs[2] = { keptPart (2).data, keptPart (3).data };
    for (int c = 0; c < numChannels; ++c)
    {
        copyFloats (lows[c], spans[c], keptCount);
        // The dry signal is delayed once and then copied, so the low and high parts share the same
        // delay. The spans themselves are not changed here.
        delays[c].processChannel (lows[c], keptCount);
        copyFloats (highs[c], lows[c], keptCount);
    }
    low.process (lows, keptCount, numChannels);
    high.process (highs, keptCount, numChannels);
}

// Expects a preceding split of the same block with at least as many channels, as only those have
// their parts stored.
void BandSplitter::combine (float* const* spans, int numChannels, int n)
{
    numChannels = std::min (std::max (numChannels, 0), 2);
    band.process (spans, n, numChannels);
    // Samples beyond keptCount carry the band part alone.
    const int m = std::min (n, keptCount);
    for (int c = 0; c < numChannels; ++c)
    {
        float* x = spans[c];
        const float* l = keptPart (c).data;
        const float* h = keptPart (2 + c).data;
        for (int i = 0; i < m; ++i)
            x[i] = x[i] + h[i] + l[i];
    }
}
} // namespace kesh
