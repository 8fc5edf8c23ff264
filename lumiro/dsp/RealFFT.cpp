/*
 * Allocates the transform handle and its two half-spectrum buffers once, so later transforms reuse
 * them; isValid reports whether all of that succeeded.
 */
#include "lumiro/dsp/RealFFT.h"

namespace kesh
{
RealFFT::RealFFT (int n)
    : engine (std::make_unique<Engine>()),
      size (n),
      scale (n != 0 ? 1.0f / (float) n : 0.0f),
      bins (n > 0 ? n / 2 + 1 : 0)
{
    engine->handle = n > 0 ? kxfft_real_create (n) : nullptr;
    // Stays 0 without a handle, while the outer size keeps n.
    engine->size = engine->handle != nullptr ? n : 0;
    engine->realPart.resize (bins);
    engine->imagPart.resize (bins);
}

bool RealFFT::isValid() const
{
    return engine != nullptr && engine->handle != nullptr && engine->realPart.data != nullptr
        && engine->imagPart.data != nullptr && engine->realPart.size == bins
        && engine->imagPart.size == bins;
}
} // namespace kesh
