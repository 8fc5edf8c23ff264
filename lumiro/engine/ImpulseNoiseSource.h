// The velvet impulse noise of the synthesised response: one impulse of random sign at a random
// position in every cell of sampleRate / density samples, impulses alternating between the two
// outputs. The sign never repeats more than maxRun times in a row, and two consecutive gaps
// between impulses are never equal, so the noise has no audible periodicity.
//
// The same seed and the same sequence of configure calls always give the same impulses.
// No allocation; one thread uses a source.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

namespace kesh
{
class ImpulseNoiseSource
{
public:
    ImpulseNoiseSource() : random (5489u) {}

    // Restart for a new response: reseeded, no impulse drawn yet, signs from bits 5 to 7 of
    // the seed, runs and gaps cleared, channel 0, maxRun 6.
    void reset (int32_t seed, double rate);

    // New density (impulses per second) and level. The amplitude follows sqrt(cellWidth / 3),
    // so the energy per second does not depend on the density.
    void configure (float density, float gain);

    // One sample: out[0] and out[1] receive the impulse of this sample (at most one of them is
    // non-zero); true when an impulse falls here.
    bool next (float out[2]);

    // The impulses' places and signs do not depend on their level: a caller may run them with
    // these two and give each impulse its value later, from the density and level it would have
    // configured, by impulseValue. configureDensity is configure without the level (amplitude
    // and gain stay as they are); nextImpulse is next without the value: the output and sign of
    // the impulse of this sample, true when one falls here.
    void configureDensity (float density);
    bool nextImpulse (int& outputChannel, bool& positive);
    // Runs up to limit samples as next would while none of them holds an impulse or ends the
    // cell; returns how many it ran.
    int skipQuiet (int limit);
    // The value of an impulse at that cell width and level: +-sqrt(cellWidth / 3) x gain x sqrt 2.
    static float amplitudeFor (float cellWidth, float gain) { return std::sqrt (cellWidth * 0.33333334f) * gain; }
    static float impulseValue (float amplitude, bool positive) { return (positive ? amplitude : -amplitude) * 1.41421354f; }

    // Uniform integer in [0, m) by multiply-and-shift with rejection (m >= 1).
    uint32_t uniform (uint32_t m);

    double sampleRate = 48000.0;
    float density = 3000.0f;
    float cellWidth = 16.0f;
    float phase = 0.0f;
    int32_t impulseOffset = -1;
    int32_t samplesSinceImpulse = 0;
    float jitter = 0.5f;
    float signThreshold = 0.5f;
    int32_t maxRun = 5;
    bool lastSign = false;
    bool lastSignOf[2] = { false, false };
    int32_t runLength = 0;
    int32_t runLengthOf[2] = { 0, 0 };
    int32_t lastGap = -1;
    uint8_t channel = 0;
    float gain = 1.0f;
    float amplitude = 1.0f;
    std::mt19937 random;
};
} // namespace kesh
