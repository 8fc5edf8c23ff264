/* The fused twiddle routine with the processor's fused multiply-add: the same bits as
 * kxfft_twiddle_of_fused (every step rounds once either way), without a library call per step.
 * The AVX2 plan builders take every table value from it. */
#include "../kxfft_avx2_large.h"
#include "../kxfft_twiddle_body.h"

kxfft_twiddle kxfft_avx2_twiddle(int64_t k, int64_t period)
{
#define FUSED_FORM 1
    KXFFT_TWIDDLE_BODY(__builtin_fmaf)
#undef FUSED_FORM
}
