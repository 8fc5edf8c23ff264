/*
 * Replaces each input sample with a delayed one whose delay follows a sine. For each sample, run
 * steps the depth ramp, then the oscillator, then sets the two read positions with opposite signs
 * before reading. prepare has to come first, since it sizes the lines and derives the increments
 * from the sample rate; band is prepared and reset here but not applied.
 */
#include "lumiro/engine/ChorusModulator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace kesh
{
namespace
{
constexpr float twoPi = 6.2831855f;
constexpr float baseDelaySeconds = 0.0035f;
constexpr float maxModulationSeconds = 0.00345f;
constexpr float sweepSeconds = 0.0034000003f;
} // namespace

void ThiranDelay::reset()
{
    if (buffer != nullptr)
        std::memset (buffer, 0, sizeof (float) * (size_t) size);
    writePosition = 0;
    readState = 0;
    std::fill (std::begin (history), std::end (history), 0.0);
}

float sinApprox (float x)
{
    const float k = std::rint (x * 0.15915494f);
    // The float 6.2831855 lies about 1.75e-7 above two pi, so the second term gives that excess
    // back for each whole turn k.
    x = (x - k * 6.2831855f) - k * (-1.7484555e-07f);
    const float y = 1.2688411f * x - 0.40225944f * x * std::abs (x);
    return 0.21792176f * (y * std::abs (y) - y) + y;
}

float ChorusModulator::oscillatorStep()
{
    cosOut = sinApprox (phase + 1.5707964f) * amplitude;
    sinOut = sinApprox (phase) * amplitude;
    phase = phase + phaseIncrement;
    if (phase >= twoPi)
        phase -= twoPi;
    if (! (phase >= 0.0f && phase < twoPi)) // a negative or huge rate, or a NaN
    {
        phase = std::isfinite (phase) ? std::fmod (phase, twoPi) : 0.0f;
        if (phase < 0.0f)
            phase += twoPi;
        // Adding twoPi to a tiny negative phase such as -1e-9 rounds to twoPi itself, which is
        // outside the range.
        if (! (phase < twoPi))
            phase = 0.0f;
    }
    return sinOut;
}

void ChorusModulator::prepare (double rate, int block, int channels)
{
    numChannels = channels;
    sampleRate = rate;
    smoothSteps = (float) std::max (1, (int) ((float) rate * 0.05f));
    depth = depthTarget;
    depthSteps = 0.0f;
    // With d equal to depthTarget no ramp starts; the call only derives phaseIncrement and
    // amplitude from the new sample rate.
    setRateDepth (rateHz, depthTarget);
    phase = 0.0f;
    delayA.setDelay ((float) rate * baseDelaySeconds, (float) rate * maxModulationSeconds);
    delayB.setDelay ((float) rate * baseDelaySeconds, (float) rate * maxModulationSeconds);
    const float s = oscillatorStep();
    delayA.setModulation (s);
    delayB.setModulation (-s);
    band.prepare ((float) rate, block);
    reset();
}

void ChorusModulator::reset()
{
    delayA.reset();
    delayB.reset();
    band.reset();
}

void ChorusModulator::setRateDepth (float r, float d)
{
    rateHz = r;
    if (d != depthTarget)
    {
        depthTarget = d;
        depthIncrement = (d - depth) / smoothSteps;
        depthSteps = smoothSteps;
    }
    phaseIncrement = (float) (r * 2.0 * 3.141592653589793 / sampleRate);
    amplitude = (float) sampleRate * depth * sweepSeconds;
}

void ChorusModulator::rampDepth()
{
    depthSteps -= 1.0f;
    // Counting back from the target makes the last step land on it exactly: from 0.5 to 1 in 2400
    // steps, the first gives about 0.5002.
    depth = depthTarget - depthSteps * depthIncrement;
    amplitude = (float) sampleRate * depth * sweepSeconds;
    phaseIncrement = (float) (rateHz * 2.0 * 3.141592653589793 / sampleRate);
}

template <bool stereo>
void ChorusModulator::run (float* left, float* right, int n)
{
    // Taken before the loop because rampDepth lowers depthSteps; a longer ramp goes on in the next
    // block.
    const int ramped = std::min (n, (int) depthSteps);
    for (int i = 0; i < n; ++i)
    {
        if (i < ramped)
            rampDepth();
        const float s = oscillatorStep();
        delayA.setModulation (s);
        delayB.setModulation (-s);
        left[i] = delayA.processSample (left[i]);
        if (stereo)
            right[i] = delayB.processSample (right[i]);
    }
}

void ChorusModulator::processMono (float* x, int n)
{
    run<false> (x, nullptr, n);
}

void ChorusModulator::processStereo (float* left, float* right, int n)
{
    run<true> (left, right, n);
}
} // namespace kesh
