// Linear gain ramp over audio buffers (the processor's dry and wet levels).
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace kesh
{
namespace dynamics
{
/** Multiplies samples [start, start + n) of every channel by g, unless the buffer is marked clear. */
void applyConstantGain (juce::AudioBuffer<float>& buffer, int start, int n, float g) noexcept;
} // namespace dynamics

/** Linear gain smoother of the dry and the wet signal. */
struct GainRamp
{
    /** New rate: the step count follows; a running ramp is dropped (current = target). */
    void prepare (double rate) noexcept;
    /** A new target starts a ramp from the current gain over the step count. */
    void setTarget (float g) noexcept;
    /** Changes the ramp time (seconds) and the step count for the current rate. */
    void setRampSeconds (float seconds) noexcept;
    /** Runs the ramp over the buffer's samples, then the constant gain. */
    void applyTo (juce::AudioBuffer<float>& buffer) noexcept;

    double sampleRate = 44100.0;
    float rampSeconds = 1.0f;
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    float stepsLeft = 0.0f;
    float numSteps = 100.0f;
};
} // namespace kesh
