// Three-way band filters that confine an effect of a render segment to the effect band
// [lower edge, upper edge]: outside the band the signal passes unprocessed.
//
// Both are built on one crossover design per edge (second-order low-pass, its complementary
// high-pass and the all-pass they sum to), giving
//   low  = lowPass(lo) * allPass(hi),  band = highPass(lo) * lowPass(hi),  high = highPass(lo) * highPass(hi)
// whose sum is the all-pass allPass(lo) * allPass(hi): low + band + high has a flat magnitude.
//
//   BandFilter    one channel: out = low(dry) + band(processed) + high(dry).
//   BandSplitter  one or two channels around an effect that runs in place between split and
//                 combine: split keeps the low and high parts of the unprocessed signal (delayed
//                 by the effect's latency), combine filters the processed signal to the band
//                 and adds the kept parts back.
//
// Every new design ramps the coefficients over 32 samples. Real time: prepare / resize
// allocate; processing allocates only when a block is longer than any prepared for.
#pragma once

#include "kesh/core/RingDelay.h"
#include "kesh/core/AlignedBuffer.h"
#include "lumiro/dsp/Crossover.h"
#include "lumiro/dsp/SectionCascade.h"

namespace kesh
{
// New targets for a cascade from at most its capacity of designed sections (more are ignored);
// the coefficients then ramp to them.
template <int N, int K>
void designSections (SectionCascade<N, K>& cascade, const PoleZeroList<2>& specs)
{
    cascade.setSections (specs, std::min (specs.digitalSectionsInUse(), std::min (N, 2)));
}

struct BandFilter
{
    AlignedBuffer lowBuffer { 64 };
    AlignedBuffer highBuffer { 64 };
    SectionCascade<2, 1> low, band, high;

    // Band edges in cycles per sample (Hz / sample rate), lowNorm below highNorm.
    void design (float lowNorm, float highNorm);
    // Buffers for blocks of n samples (not the shared ones); states and ramps of the three
    // cascades cleared.
    void resize (int n);
    // Work in two buffers of someone else's (low, high; null: its own) instead of its own, which
    // are then never made. Nothing is kept in them from one call to the next, so filters that
    // run one after another on one thread may share them; their owner sizes them.
    void shareBuffers (AlignedBuffer* lowAndHigh) { shared = lowAndHigh; }
    AlignedBuffer* shared = nullptr;
    // out = low(dry) + band(mixed) + high(dry), n samples; mixed and out may be the same array
    // (dry must be another one).
    void process (const float* dry, const float* mixed, float* out, int n);
};

class BandSplitter
{
public:
    BandSplitter();

    // Sizes the kept parts for blocks of `block` samples, designs the band anew and resets.
    void prepare (float rate, int block);
    // Delay lines restart (their first `delay` outputs are 0); cascade states and ramps cleared.
    void reset();
    // New band edges in Hz (designed when they changed, or always with force) and the
    // compensation delay of the kept parts (the effect's latency in samples; 0 for none).
    void setBand (float lowHz, float highHz, int delay, bool force);

    // Keep the parts in four buffers of someone else's (low 0, low 1, high 0, high 1; null: its
    // own), never made then: only between a split and its combine do they hold anything, so
    // splitters that run one after another on one thread may share them; their owner sizes them.
    void shareKept (AlignedBuffer* lowsAndHighs) { sharedKept = lowsAndHighs; }

    // Keeps the low and high parts of channels 0..numChannels-1 (at most 2); the spans are
    // left unchanged.
    void split (float* const* spans, int numChannels, int n);
    // Filters the spans to the band and adds the kept parts of the same n samples back.
    void combine (float* const* spans, int numChannels, int n);

    int getDelay() const { return delay; }

    double sampleRate = 44100.0;
    int blockSize = 512;
    RingDelay<float> delays[2];
    SectionCascade<2, 2> low, band, high;
    AlignedBuffer keptLow[2] { AlignedBuffer (64), AlignedBuffer (64) };
    AlignedBuffer keptHigh[2] { AlignedBuffer (64), AlignedBuffer (64) };

private:
    AlignedBuffer& keptPart (int k) { return sharedKept != nullptr ? sharedKept[k] : (k < 2 ? keptLow[k] : keptHigh[k - 2]); }
    AlignedBuffer* sharedKept = nullptr;
    float lowFreq = 100.0f, highFreq = 1000.0f;
    int delay = 0;
    int keptCount = 0; // samples held in the kept parts by the last split
};
} // namespace kesh
