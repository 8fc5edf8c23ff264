/*
 * Applies a gain that glides linearly to its target. setTarget fixes the step, applyTo spends the
 * remaining steps across successive buffers and then multiplies the rest of the buffer by a
 * constant.
 */
#include "lumiro/dsp/GainRamp.h"

#include <algorithm>

namespace kesh
{
namespace dynamics
{
void applyConstantGain (juce::AudioBuffer<float>& buffer, int start, int n, float g) noexcept
{
    if (n <= 0 || buffer.hasBeenCleared() || g == 1.0f)
        return;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        juce::FloatVectorOperations::multiply (buffer.getWritePointer (ch, start), g, n);
}
} // namespace dynamics

void GainRamp::prepare (double rate) noexcept
{
    sampleRate = rate;
    // At least one step, because setTarget divides by this count.
    numSteps = (float) std::max (1, (int) ((double) rampSeconds * rate));
    current = target;
    stepsLeft = 0.0f;
}

void GainRamp::setRampSeconds (float seconds) noexcept
{
    rampSeconds = seconds;
    numSteps = (float) std::max (1, (int) ((double) rampSeconds * sampleRate));
}

void GainRamp::setTarget (float g) noexcept
{
    if (g == target)
        return;
    target = g;
    // Starts from the current gain, so retargeting during a ramp causes no jump.
    step = (g - current) / numSteps;
    stepsLeft = numSteps;
}

void GainRamp::applyTo (juce::AudioBuffer<float>& buffer) noexcept
{
    const int numSamples = buffer.getNumSamples();
    const int k = std::max (0, std::min ((int) stepsLeft, numSamples));
    if (k >= 1)
    {
        float* const* channels = buffer.getArrayOfWritePointers(); // marks the buffer not clear
        const int numChannels = buffer.getNumChannels();
        for (int i = 0; i < k; ++i)
        {
            stepsLeft -= 1.0f;
            // Counting back from the target makes the last step land on it exactly: from 0 to 1 in
            // 4 steps gives 0.25, 0.5, 0.75, 1.
            current = target - stepsLeft * step;
            for (int ch = 0; ch < numChannels; ++ch)
                channels[ch][i] *= current;
        }
    }
    dynamics::applyConstantGain (buffer, k, numSamples - k, current);
}
} // namespace kesh
