// One KXFFT real-FFT handle of size n bound to the two 64-byte-aligned work buffers of a
// split-complex half spectrum, with the numbers the convolution needs: n, the inverse scale
// 1/n and the bin count n/2 + 1. Both transforms are unscaled; callers apply the scale.
#pragma once

#include "kxfft/kxfft.h"
#include "kesh/core/AlignedBuffer.h"

#include <memory>

namespace kesh
{
class RealFFT
{
public:
    struct Engine
    {
        kxfft_real* handle = nullptr; // null when KXFFT refused the size or ran out of memory
        int size = 0;                 // n when the handle exists, else 0
        AlignedBuffer realPart { 64 }; // bins floats
        AlignedBuffer imagPart { 64 }; // bins floats

        Engine() = default;
        ~Engine() { kxfft_real_destroy (handle); }
        Engine (const Engine&) = delete;
        Engine& operator= (const Engine&) = delete;
    };

    // n: a power of two (at least 16 for a usable handle).
    explicit RealFFT (int n);

    // False when the handle or a work buffer is missing: such an instance must not transform.
    bool isValid() const;

    // in: n samples (64-byte aligned) -> realPart, imagPart (n/2 + 1 bins each), unscaled.
    void forward (const float* in) const
    {
        kxfft_real_forward (engine->handle, in, engine->realPart.data, engine->imagPart.data, nullptr);
    }
    // realPart, imagPart -> out: n samples (64-byte aligned), unscaled (apply scale).
    void inverse (float* out) const
    {
        kxfft_real_inverse (engine->handle, engine->realPart.data, engine->imagPart.data, out, nullptr);
    }

    kxfft_real* handle() const { return engine->handle; }
    float* realPart() const { return engine->realPart.data; }
    float* imagPart() const { return engine->imagPart.data; }

    std::unique_ptr<Engine> engine;
    int size = 0;
    float scale = 0.0f;
    int bins = 0;
};
} // namespace kesh
