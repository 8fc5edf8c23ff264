// The last stage of the segment bank: eight second-order all-pass sections whose pole
// positions wander slowly at random, so the phase of the reverb moves while its magnitude
// response stays flat. Each section's pole parameter glides to a new random target every 0.5 to
// 1 s; the coefficients are recomputed every 32 samples and reached by the cascade's 32-sample
// linear ramp.
//
// Real time: nothing here allocates or locks.
#pragma once

#include "lumiro/dsp/SectionCascade.h"

#include <random>

namespace kesh
{
class ModulatedAllpassCascade
{
public:
    static constexpr int numSections = 8;
    static constexpr int updateInterval = 32;

    // Sections the identity; the generator seeded once from a nondeterministic source.
    ModulatedAllpassCascade();

    // Filter states cleared, every slot at its target, one modulation step.
    void prepare (double rate);

    // Filters numChannels (1 or 2) channels of n samples in place.
    void process (float* const* channels, int n, int numChannels);

    // One modulation step: new random targets when the hold has run out, the slots' glide, the
    // sections' new all-pass targets.
    void update();

    // The modulation steps a process call makes are designed together, up to this many at once
    // (side by side the designs run at the vector units' rate instead of their latency).
    static constexpr int designBatch = 8;

    void seed (uint32_t value) { rng.seed (value); }

    struct Slot
    {
        float current = 0.0f, target = 0.0f, increment = 0.0f, stepsRemaining = 0.0f;
        float rampSteps = 256.0f;
    };

    // ---- inspection -------------------------------------------------------------------------
    const Slot& getSlot (int s) const { return slots[s]; }
    int getHoldCount() const { return holdCount; }
    const SectionCascade<numSections, 2>& getCascade() const { return cascade; }

    // Section i's frequency, in cycles per sample; the frequencies are fixed, and so is their
    // cosine in the design (worked out once).
    static float sectionFrequency (int i);
    // The all-pass coefficients {a1, a2, b0, b1, b2} of a section at normalised frequency f
    // (cycles per sample) and pole parameter p; false when they are not finite.
    static bool designSection (float f, float p, kxvl_sos_coeffs& out);
    // The same with cos(2 pi min(f, 0.4995)) given.
    static bool designSection (float f, double frequencyCosine, float p, kxvl_sos_coeffs& out);

private:
    // The slots' part of a modulation step: new random targets when the hold has run out, the
    // glide; the pole parameters it leaves.
    void advanceSlots (float* poles);
    // The sections' part: the targets designed (a1, a2) for the poles, kept where a slot rests
    // or a design fails.
    void installDesigns (const float* poles, const double* a1, const double* a2);

    std::mt19937 rng;
    Slot slots[numSections];
    int samplesUntilUpdate = updateInterval;
    int holdCount = 0;
    SectionCascade<numSections, 2> cascade;
    // Each section's frequency and its cosine, repeated for every step of a batch.
    float frequencies[designBatch * numSections] = {};
    double cosines[designBatch * numSections] = {};
    // The pole parameter each section's target was designed for (NaN: none yet).
    float designedFor[numSections] = {};
    double sampleRate = 48000.0;
};
} // namespace kesh
