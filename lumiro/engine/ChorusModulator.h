// Chorus of a render segment: two short delay lines whose delay a sine oscillator sweeps in
// opposite directions, read through third-order all-pass fractional interpolation. Mono runs
// the first line; stereo runs left through the first and right through the second. The output
// is the delayed signal alone: the caller wraps the chorus in the band splitter, which adds
// the signal outside the effect band back unprocessed.
//
// Base delay 3.5 ms; the sweep reaches +-3.4 ms at depth 1 (the delay line never goes below
// the minimum its interpolator needs). Depth changes ramp linearly over 50 ms of processed
// audio; the rate applies at once.
//
// Real time: prepare allocates (ring growth); everything else allocates nothing.
#pragma once

#include "lumiro/dsp/FractionalDelayLine.h"
#include "lumiro/engine/BandFilters.h"

namespace kesh
{
// The chorus's modulated delay line: setDelay(base, maxModulation) sizes and clears it,
// setModulation(m) moves the read position to base + m samples.
struct ThiranDelay : FractionalDelayLine
{
    void setDelay (float base, float maxModulation) { prepare (base, maxModulation); }
    void reset();
};

// Parabolic sine of the oscillator (single precision, |error| below 0.013 for any argument).
float sinApprox (float x);

class ChorusModulator
{
public:
    void prepare (double rate, int block, int numChannels);
    // Delay lines zeroed and their interpolators cleared, band splitter reset; the oscillator
    // phase and the depth ramp stay.
    void reset();
    void setRateDepth (float rateHz, float depth);

    void processMono (float* x, int n);
    void processStereo (float* left, float* right, int n);

    BandSplitter band; // effect band, no compensation delay

    // ---- inspection ---------------------------------------------------------------------------
    int getNumChannels() const { return numChannels; }
    float getDepth() const { return depth; }
    float getPhase() const { return phase; }
    float getAmplitude() const { return amplitude; }
    float getSmoothSteps() const { return smoothSteps; }
    const ThiranDelay& getDelayA() const { return delayA; }
    const ThiranDelay& getDelayB() const { return delayB; }

private:
    float oscillatorStep();
    void rampDepth();
    template <bool stereo>
    void run (float* left, float* right, int n);

    double sampleRate = 48000.0;
    int numChannels = 2;
    float rateHz = 0.5f;
    float depth = 0.5f, depthTarget = 0.5f, depthIncrement = 0.0f, depthSteps = 0.0f;
    float smoothSteps = 256.0f;
    float phase = 0.0f, phaseIncrement = 0.0f, cosOut = 0.0f, sinOut = 0.0f, amplitude = 0.0f;
    ThiranDelay delayA, delayB;
};
} // namespace kesh
