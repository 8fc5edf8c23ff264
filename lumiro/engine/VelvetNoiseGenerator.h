// Phase distortion of a render segment: a sparse FIR filter whose taps are velvet noise, one
// tap of +1 or -1 at a random position inside each of numPulses cells of cellWidth samples.
// The taps wander: one tap at a time glides from its place to another place in its cell (with
// a new random sign), crossfaded with equal power; when it arrives the next one starts. The
// speed of the motion (moveStep, crossfade progress per sample) follows the phase-distortion
// amount and is written by the owner.
//
// A tap at offset k (k <= 0) reads the input sample -k samples before the current one.
//
// Real time: configure allocates (ring growth, tap-list reservation); process and startMove
// allocate nothing. The lock guards the taps against a rebuild; only the engine's thread takes it.
#pragma once

#include <cstdint>
#include <mutex>
#include <random>
#include <vector>

namespace kesh
{
// Uniform integer in 0..range-1 from 32-bit draws by multiply-and-shift with rejection;
// range 0 stands for the full 2^32 range (the draw itself).
template <typename Engine>
uint32_t uniformBelow (Engine& rng, uint32_t range)
{
    uint32_t v = (uint32_t) rng();
    if (range == 0)
        return v;
    uint64_t x = (uint64_t) v * range;
    if ((uint32_t) x < range)
    {
        const uint32_t t = (uint32_t) (0u - range) % range; // (2^32 - range) mod range
        while ((uint32_t) x < t)
            x = (uint64_t) (uint32_t) rng() * range;
    }
    return (uint32_t) (x >> 32);
}

class VelvetNoiseGenerator
{
public:
    VelvetNoiseGenerator();
    ~VelvetNoiseGenerator();
    VelvetNoiseGenerator (const VelvetNoiseGenerator&) = delete;
    VelvetNoiseGenerator& operator= (const VelvetNoiseGenerator&) = delete;

    // Rebuilds every tap: numPulses cells of cellWidth samples (each at least 1), the ring sized
    // for numPulses * cellWidth + blockSize samples and zeroed.
    void configure (int numPulses, int cellWidth);

    // Returns the tap in flight to rest and starts moving another one.
    void startMove();

    // Filters n samples in place.
    void process (float* data, int n);

    // Ring contents zeroed and write position 0; the taps stay.
    void clearRing();

    // Reseeds the generator (tests and reproducible renders).
    void seed (uint32_t value) { rng.seed (value); }

    // ---- owner-written settings and inspection ---------------------------------------------
    double sampleRate = 48000.0;
    int blockSize = 512; // largest chunk the ring holds besides the taps
    float moveStep = 0.001f;

    int getNumPulses() const { return numPulses; }
    int getCellWidth() const { return cellWidth; }
    float getOutputGain() const { return outputGain; }
    int getRingSize() const { return ringSize; }
    const std::vector<int32_t>& getPositiveTaps() const { return positiveTaps; }
    const std::vector<int32_t>& getNegativeTaps() const { return negativeTaps; }
    bool isMoving() const { return newOffset <= 0; }
    int32_t getMoveOrigin() const { return oldOffset; }
    int32_t getMoveTarget() const { return newOffset; }

private:
    bool drawSign() { return uniformBelow (rng, 2) == 1; }
    void startMoveLocked();
    void processChunk (float* data, int n);

    std::mt19937 rng;
    std::mutex lock;
    int numPulses = 15;
    int cellWidth = 32;
    float outputGain = 1.0f;
    float movePosition = 0.0f;
    float newSign = 1.0f, oldSign = 1.0f;
    int32_t newOffset = 1, oldOffset = 0; // newOffset > 0: no tap in flight
    std::vector<int32_t> positiveTaps, negativeTaps;
    float* ring = nullptr;
    int writePosition = 0;
    int ringSize = 0;
    int ringMask = 0;
};
} // namespace kesh
