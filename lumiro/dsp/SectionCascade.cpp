/*
 * Filters each channel in place, passing every sample through the listed sections in turn, each
 * feeding the next, with coefficients that can move linearly from sample to sample.
 */
#include "lumiro/dsp/SectionCascade.h"

namespace kesh
{
void referenceSosCascade (const kxvl_sos_filter* filter, float** channels, size_t channelCount,
                          size_t sampleCount, int ramp)
{
    const auto* sections = static_cast<const kxvl_sos_section*> (filter->sections);
    auto* states = static_cast<kxvl_sos_state*> (filter->states);
    for (size_t c = 0; c < channelCount; ++c)
    {
        float* x = channels[c];
        for (size_t i = 0; i < sampleCount; ++i)
        {
            double v = x[i];
            // The stored coefficients are not updated here, so the caller must advance them after
            // a ramped block; sample 0 uses them unchanged.
            const double t = ramp != 0 ? (double) i : 0.0;
            for (uint64_t k = 0; k < filter->count; ++k)
            {
                const size_t idx = filter->order != nullptr ? filter->order[k] : (size_t) k;
                const kxvl_sos_coeffs& b = sections[idx].value;
                const kxvl_sos_coeffs& d = sections[idx].increment;
                // Indexed by section, not by run position, so a skipped section keeps its own
                // slot.
                kxvl_sos_state& s = states[c * filter->state_stride + idx];
                const double y = (b.b0 + t * d.b0) * v + (b.b1 + t * d.b1) * s.x1
                               + (b.b2 + t * d.b2) * s.x2 - (b.a1 + t * d.a1) * s.y1
                               - (b.a2 + t * d.a2) * s.y2;
                s.x2 = s.x1;
                s.x1 = v;
                s.y2 = s.y1;
                s.y1 = y;
                v = y;
            }
            x[i] = (float) v;
        }
    }
}
} // namespace kesh
