// Gain ramp of the dry and wet levels: ramps, restarts and cleared buffers.
#include "lumiro/dsp/GainRamp.h"

#include <gtest/gtest.h>

using namespace kesh;

TEST (GainRampTest, RampsRestartsAndRespectsClearedBuffers)
{
    GainRamp r;
    r.setRampSeconds (0.002f);
    r.current = r.target = 1.0f;
    r.prepare (44100.0);
    EXPECT_EQ (r.numSteps, 88.0f);

    juce::AudioBuffer<float> b (2, 64);
    auto fill = [&b] { for (int ch = 0; ch < 2; ++ch) juce::FloatVectorOperations::fill (b.getWritePointer (ch), 1.0f, 64); };
    fill();
    r.setTarget (0.0f);
    r.applyTo (b); // 64 of 88 steps
    EXPECT_NEAR (b.getSample (0, 63), 1.0f - 64.0f / 88.0f, 1e-5f);
    EXPECT_NEAR (r.current, 1.0f - 64.0f / 88.0f, 1e-5f);

    // A new target mid-ramp restarts from the current gain over the full step count.
    const float from = r.current;
    r.setTarget (1.0f);
    fill();
    r.applyTo (b);
    EXPECT_NEAR (b.getSample (1, 0), from + (1.0f - from) / 88.0f, 1e-5f);
    fill();
    r.applyTo (b); // steps 65..88, then constant 1
    EXPECT_EQ (r.current, 1.0f);
    EXPECT_EQ (b.getSample (0, 63), 1.0f);

    // After the ramp a cleared buffer stays untouched (and marked clear).
    r.setTarget (0.5f);
    fill();
    r.applyTo (b);
    fill();
    r.applyTo (b);
    b.clear();
    r.applyTo (b);
    EXPECT_TRUE (b.hasBeenCleared());
}
