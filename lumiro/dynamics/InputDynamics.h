// The processor's input-dynamics stage.
//
// InputDynamics analyses the plug-in's input once per block and delivers
//   - a ducking gain per sample: while ducking is on, every dB by which the input envelope
//     exceeds the threshold lowers the reverb by `amount` dB;
//   - the offsets of input transients in the block (20 ms RMS rising more than 2.5 dB above its
//     slowly rising envelope, then the gated peak reaching the threshold; re-armed at half of it),
//     which the engine takes as tail-reset points;
//   - six lookahead delay lines that split a constant 50 ms into a detector delay of (50 - x) ms
//     and an audio delay of x ms, so that the detector sees the input x ms before the reverb does;
//   - an input peak meter and a ducking meter, read and restarted by the processor's timer.
//
// Threads. prepare and process run on the audio thread (prepare possibly on the host's thread,
// never at the same time as process). The settings (switches, amount, threshold, release,
// lookahead) may be written from any thread: each is one atomic value. A lookahead change only
// records the request; the audio thread applies it to its delay lines at the start of its next
// block (applyLookahead), inside the rings that prepare sized for the 50 ms maximum, so a change
// never races the lines and never allocates. The meters are read-and-restart atomics.
//
// Allocation: prepare sizes everything for blocks up to its block size; process then allocates
// nothing (longer blocks grow the buffers once).
#pragma once

#include "kesh/core/RingDelay.h"
#include "kesh/core/AlignedBuffer.h"
#include "lumiro/dsp/EnvelopeFollower.h"
#include "lumiro/dsp/MovingRms.h"
#include "lumiro/dsp/SlidingMaximum.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace kesh
{
namespace dynamics
{
/** 20 log10(x) for x > 0 (rational log2 of the significand plus the exponent, within about
    1e-5 dB); -1000 for x <= 0 and NaN. */
float fastDecibels (float x) noexcept;

/** out[i] = (a[i] + b[i]) * 0.5 (out may alias a or b). */
void averageChannels (float* out, const float* a, const float* b, int n) noexcept;

/** Smallest and largest value of a block ({0, 0} when n <= 0). */
juce::Range<float> findMinMax (const float* x, int n) noexcept;

/** gain[i] = max(1, gain[i] / threshold)^(-amount), 8, then 4, then 1 at a time. */
void applyDuckingLaw (float* gain, int n, float inverseThreshold, float amount) noexcept;
} // namespace dynamics

//==================================================================================================
/** Passes the (rectified, 20 ms peak-held) signal only where the 20 ms RMS rises sharply above
    its own slowly rising envelope. */
struct TransientGate
{
    TransientGate();

    void prepare (double rate, int blockSize);
    void reset() noexcept;
    /** In place, n samples (the buffers grow when n exceeds the prepared block size). */
    void process (float* signal, int n) noexcept;

    SlidingMaximum peak;
    AlignedBuffer rms, smooth;
    MovingRms rmsState { 800 };
    EnvelopeFollower rmsFollower;
    bool open = false;
    int windowSamples = 960;
};

//==================================================================================================
class InputDynamics
{
public:
    /** Channel view of one block: channel[1] equals channel[0] for mono. Only read. */
    struct Channels
    {
        const float* channel[2] = { nullptr, nullptr };
        int numSamples = 0;
    };

    InputDynamics();

    /** Sizes everything for the rate and blocks up to blockSize, then reset. */
    void prepare (double rate, int blockSize);
    /** Clears every detector state, restarts the delay lines and the meters, applies the
        lookahead; allocates nothing (audio thread, e.g. after a fade into bypass). */
    void reset() noexcept;

    /** Audio thread, at the start of a block: brings the delay lines to the requested lookahead. */
    void applyLookahead() noexcept;
    /** Levels, meters, the ducking gain of every sample and the transient offsets of the block. */
    void process (const Channels& channels, int numChannels) noexcept;

    /** Any thread: the lookahead in ms (0 or less or NaN: off; above 50: 50); applied by the next
        applyLookahead. */
    void setLookahead (float ms) noexcept { requestedLookaheadMs.store (ms); }
    /** Any thread: the ducking release in ms; attack (10 ms) and release lengths and their
        coefficients for the current rate. prepare computes them again for a new rate. A time
        that is not finite is ignored, one below 0 counts as 0, and the lengths saturate at the
        int range. */
    void setDuckingRelease (float ms) noexcept;

    /** Total lookahead delay int(0.05 * rate); the detector and audio delays always sum to it. */
    int getTotalDelay() const noexcept { return totalDelay; }
    /** The reported latency: the total delay while ducking or transient reset is on and the
        applied lookahead is above 0 ms, else 0. */
    int getLatencySamples() const noexcept;
    bool isLookaheadActive() const noexcept { return getLatencySamples() > 0; }

    /** Delays the input in place by the detector delay (channels 0 and 1 through lines 0 and 1). */
    void delayDetectorInput (float* const* channels, int numChannels, int n) noexcept;
    /** Delays up to four channels in place by the audio delay, entry i through audio line i. */
    void delayAudio (float* const* channels, int count, int n) noexcept;

    const std::vector<int>& getTransientOffsets() const noexcept { return transientOffsets; }
    const float* getGain() const noexcept { return gain.data; }
    /** True when the last process wrote the ducking gain (ducking was on then); the switch is
        read once per block, so a switch flipped mid-block never applies a stale gain. */
    bool hasDuckingGain() const noexcept { return gainWritten; }

    /** Timer side: the largest |input| since the previous read (the previous value when no block
        ran since), and the restart of the measurement. */
    float readInputMeter() noexcept;
    /** Timer side: the smallest ducking gain since the previous read (1 while ducking is off). */
    float readDuckingMeter() noexcept;

    double getSampleRate() const noexcept { return sampleRate.load(); }
    int getDetectorDelay() const noexcept { return detectorDelays[0].delay; }
    int getAudioDelay() const noexcept { return audioDelays[0].delay; }
    int getTransientCapacity() const noexcept { return (int) transientOffsets.capacity(); }

    // Settings, one atomic value each (written by the processor's callbacks and block code).
    std::atomic<bool> transientEnabled { false };
    std::atomic<bool> duckingEnabled { false };
    std::atomic<float> duckingAmount { 0.0f };  // 0..4 (percent * 0.01)
    std::atomic<float> threshold { 1.0f };      // linear
    std::atomic<float> rearmLevel { 0.5f };     // threshold / 2
    std::atomic<int> attackSamples { 100 }, releaseSamples { 1000 };
    std::atomic<double> attackCoeff { dynamics::coefficientForLength (100) };
    std::atomic<double> releaseCoeff { dynamics::coefficientForLength (1000) };

private:
    void sizeBuffers (int blockSize);
    void restartLines() noexcept;
    void setDelays (int detector, int audio) noexcept;

    std::atomic<double> sampleRate { 48000.0 };
    std::vector<int> transientOffsets;
    AlignedBuffer mono, gain;
    TransientGate gate;
    RingDelay<float> detectorDelays[2];
    RingDelay<float> audioDelays[4];
    std::atomic<float> requestedLookaheadMs { 0.0f };
    float lookaheadMs = 0.0f; // applied (audio thread)
    int totalDelay = 2400;
    int preparedBlockSize = 0;
    std::atomic<float> lastReleaseMs { -1.0f };
    EnvelopeFollower duckingFollower;
    SlidingMaximum duckingPeak;
    bool armed = false;
    bool gainWritten = false;

    // Meters: a negative input meter / a ducking meter above 1 marks "restarted, nothing yet".
    std::atomic<float> inputMeter { -1.0f };
    std::atomic<float> duckingMeter { 2.0f };
    float lastInputMeterRead = 0.0f, lastDuckingMeterRead = 1.0f;
};
} // namespace kesh
