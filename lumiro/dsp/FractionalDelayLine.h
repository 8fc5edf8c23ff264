// Modulated delay line of the chorus: a float ring read at a delay that moves continuously,
// the fractional part realised by a third-order all-pass interpolator.
//
// Per sample the owner writes the input at buffer[writePosition], reads the four samples
// starting at (writePosition + integerDelay - 3) & mask, oldest first, computes
//   y = x0 + c1 (x1 - y1) + c2 (x2 - y2) + c3 (x3 - y3)
// with y1..y3 its last outputs, and advances writePosition; processSample does exactly that.
#pragma once

namespace kesh
{
struct FractionalDelayLine
{
    // The interpolator reads its newest tap three samples after its oldest: a total delay
    // below this would read ahead of the write head. Delays are held at or above it.
    static constexpr float minimumDelay = 2.625f;

    double coefficients[4] = { 1.0, 0.0, 0.0, 0.0 };
    double history[6] = {}; // y1, y2, y3 of the all-pass recurrence, then unused
    int integerDelay = 0;   // read offset relative to the write position
    float fraction = 0.0f;  // in (-0.618034, 0.381966]
    float baseDelay = 0.0f;
    float* buffer = nullptr;
    int writePosition = 0;
    int size = 0; // a power of two
    int mask = 0;
    int readState = 0;

    FractionalDelayLine() = default;
    ~FractionalDelayLine();
    FractionalDelayLine (const FractionalDelayLine&) = delete;
    FractionalDelayLine& operator= (const FractionalDelayLine&) = delete;

    // Sizes the ring for base + maxModulation (+16) samples and, when the base delay changed,
    // clears ring and history. Allocates when the ring must grow; when that fails the old ring
    // stays and delays are limited to it.
    void prepare (float base, float maxModulation);

    // Delay = baseDelay + modulation samples, held within [minimumDelay, size - 2].
    void setModulation (float modulation);

    float processSample (float input);
};
} // namespace kesh
