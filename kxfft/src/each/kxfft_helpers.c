/* The split-complex vector helpers of one instruction set: arctangent and magnitude, sine and
 * cosine, interleave and deinterleave, with the library's own approximations and constants.
 * The formulas are written once (kxfft_helpers_body.inc) over the operations of each vector
 * width; a call runs the set's widest vectors, then at most one step of each narrower width,
 * then single elements:
 *   sse2    4 floats, then scalar; separate multiplies and adds
 *   avx2    8, then 4, then scalar; fused multiply-add in the polynomials, in re^2 + im^2 and
 *           in the angle reduction (the scalar steps too, so every element sees one formula)
 *   avx512  16, then 8, then 4, then scalar; fused likewise
 * No alignment is required; outputs may equal inputs element for element. */
#include "../kxfft_codelets.h"

#include <string.h>

/* The formulas over the vector vocabulary (kxrt/kx_vec.h), once per float width. */
#define KX_BODY "kxfft/src/each/kxfft_helpers_body.inc"
#include "kxrt/kx_each_f32.inc"
#undef KX_BODY

/* Runs STEP(W, i) over [0, count): the widest vectors, at most one step of each narrower
 * width, then single elements. */
#define KXFFT_EACH(STEP)                                                                          \
    size_t i = 0;                                                                                 \
    KX_FOR_F32(i, count, STEP);

void KXFFT_FN(cart_to_polar_special)(const float* re, const float* im, float* mag, float* phase, size_t count)
{
#define STEP(W, i) W##_polar_special_step(re + (i), im + (i), mag + (i), phase + (i))
    KXFFT_EACH(STEP)
#undef STEP
}

void KXFFT_FN(cart_to_polar)(const float* re, const float* im, float* mag, float* phase, size_t count, int fast)
{
    if (!fast) {
        KXFFT_FN(cart_to_polar_special)(re, im, mag, phase, count);
        return;
    }
#define STEP(W, i) W##_polar_fast_step(re + (i), im + (i), mag + (i), phase + (i))
    KXFFT_EACH(STEP)
#undef STEP
}

void KXFFT_FN(polar_to_cart)(const float* mag, const float* phase, float* re, float* im, size_t count)
{
#define STEP(W, i) W##_polar_to_cart_step(mag + (i), phase + (i), re + (i), im + (i))
    KXFFT_EACH(STEP)
#undef STEP
}

void KXFFT_FN(sincos)(const float* x, float* cos_out, float* sin_out, size_t count)
{
#define STEP(W, i) W##_sincos_step(x + (i), cos_out + (i), sin_out + (i))
    KXFFT_EACH(STEP)
#undef STEP
}

/* ---- interleave and deinterleave: 32-bit words, whole vectors shuffled ------------------------- */

KX_INLINE void f4_interleave_step(const float* re, const float* im, float* out)
{
    const f4_t a = f4_loadu(re), b = f4_loadu(im);
    f4_storeu(out, _mm_unpacklo_ps(a, b));
    f4_storeu(out + 4, _mm_unpackhi_ps(a, b));
}
KX_INLINE void f4_deinterleave_step(const float* in, float* re, float* im)
{
    const f4_t a = f4_loadu(in), b = f4_loadu(in + 4);
    f4_storeu(re, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    f4_storeu(im, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}
KX_INLINE void f1_interleave_step(const float* re, const float* im, float* out)
{
    memcpy(out, re, 4);
    memcpy(out + 1, im, 4);
}
KX_INLINE void f1_deinterleave_step(const float* in, float* re, float* im)
{
    memcpy(re, in, 4);
    memcpy(im, in + 1, 4);
}
#if KX_ISA_LEVEL >= 2
KX_INLINE void f8_interleave_step(const float* re, const float* im, float* out)
{
    const f8_t a = f8_loadu(re), b = f8_loadu(im);
    const f8_t lo = _mm256_unpacklo_ps(a, b), hi = _mm256_unpackhi_ps(a, b); /* per 128-bit half */
    f8_storeu(out, _mm256_permute2f128_ps(lo, hi, 0x20));
    f8_storeu(out + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
}
KX_INLINE void f8_deinterleave_step(const float* in, float* re, float* im)
{
    const f8_t a = f8_loadu(in), b = f8_loadu(in + 8);
    const f8_t lo = _mm256_permute2f128_ps(a, b, 0x20), hi = _mm256_permute2f128_ps(a, b, 0x31);
    f8_storeu(re, _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
    f8_storeu(im, _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
}
#endif
#if KX_ISA_LEVEL >= 3
KX_INLINE void f16_interleave_step(const float* re, const float* im, float* out)
{
    const f16_t a = f16_loadu(re), b = f16_loadu(im);
    const __m512i lo = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i hi = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    f16_storeu(out, _mm512_permutex2var_ps(a, lo, b));
    f16_storeu(out + 16, _mm512_permutex2var_ps(a, hi, b));
}
KX_INLINE void f16_deinterleave_step(const float* in, float* re, float* im)
{
    const f16_t a = f16_loadu(in), b = f16_loadu(in + 16);
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    f16_storeu(re, _mm512_permutex2var_ps(a, even, b));
    f16_storeu(im, _mm512_permutex2var_ps(a, odd, b));
}
#endif

void KXFFT_FN(interleave)(const float* re, const float* im, float* out, size_t count)
{
#define STEP(W, i) W##_interleave_step(re + (i), im + (i), out + 2 * (i))
    KXFFT_EACH(STEP)
#undef STEP
}

void KXFFT_FN(deinterleave)(const float* in, float* re, float* im, size_t count)
{
#define STEP(W, i) W##_deinterleave_step(in + 2 * (i), re + (i), im + (i))
    KXFFT_EACH(STEP)
#undef STEP
}
