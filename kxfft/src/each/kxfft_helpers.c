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

#include <stdint.h>
#include <string.h>

/* ---- widths --------------------------------------------------------------------------------------
 * Each width W offers W_t, W_mask, W_int and loadu, storeu, set1, add, mul, div, sqrt, fmadd
 * (a b + c: fused in the wider sets), abs, neg, xor (bit patterns), signs (only the sign bits),
 * bits (a constant bit pattern), lt, eq, unord, is_inf, sign_set, select (m ? a : b), and on
 * integers round_int (to nearest, current rounding mode), int_to_float, int_add1, int_bit_set
 * (bit i set), int_bit1_sign (bit 1 moved to the sign position). */

typedef float f1_t;
typedef int f1_mask;
typedef int32_t f1_int;
KX_INLINE uint32_t f1_u(float v) { uint32_t u; memcpy(&u, &v, 4); return u; }
KX_INLINE float f1_bits(uint32_t u) { float v; memcpy(&v, &u, 4); return v; }
KX_INLINE f1_t f1_loadu(const float* p) { return *p; }
KX_INLINE void f1_storeu(float* p, f1_t v) { *p = v; }
KX_INLINE f1_t f1_set1(float v) { return v; }
KX_INLINE f1_t f1_add(f1_t a, f1_t b) { return a + b; }
KX_INLINE f1_t f1_mul(f1_t a, f1_t b) { return a * b; }
KX_INLINE f1_t f1_div(f1_t a, f1_t b) { return a / b; }
KX_INLINE f1_t f1_sqrt(f1_t a) { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(a))); }
#if KXFFT_FUSED
KX_INLINE f1_t f1_fmadd(f1_t a, f1_t b, f1_t c) { return __builtin_fmaf(a, b, c); }
#else
KX_INLINE f1_t f1_fmadd(f1_t a, f1_t b, f1_t c) { return a * b + c; }
#endif
KX_INLINE f1_t f1_abs(f1_t a) { return f1_bits(f1_u(a) & 0x7FFFFFFFu); }
KX_INLINE f1_t f1_neg(f1_t a) { return f1_bits(f1_u(a) ^ 0x80000000u); }
KX_INLINE f1_t f1_xor(f1_t a, f1_t b) { return f1_bits(f1_u(a) ^ f1_u(b)); }
KX_INLINE f1_t f1_signs(f1_t a) { return f1_bits(f1_u(a) & 0x80000000u); }
KX_INLINE f1_mask f1_lt(f1_t a, f1_t b) { return a < b; }
KX_INLINE f1_mask f1_eq(f1_t a, f1_t b) { return a == b; }
KX_INLINE f1_mask f1_unord(f1_t a, f1_t b) { return a != a || b != b; }
KX_INLINE f1_mask f1_is_inf(f1_t a) { return (f1_u(a) & 0x7FFFFFFFu) == 0x7F800000u; }
KX_INLINE f1_mask f1_sign_set(f1_t a) { return (f1_u(a) >> 31) != 0; }
KX_INLINE f1_t f1_select(f1_mask m, f1_t a, f1_t b) { return m ? a : b; }
KX_INLINE f1_int f1_round_int(f1_t a) { return _mm_cvtss_si32(_mm_set_ss(a)); }
KX_INLINE f1_t f1_int_to_float(f1_int k) { return (float)k; }
KX_INLINE f1_int f1_int_add1(f1_int k) { return (f1_int)((uint32_t)k + 1u); }
KX_INLINE f1_mask f1_int_bit_set(f1_int k, int i) { return ((uint32_t)k >> i) & 1u; }
KX_INLINE f1_t f1_int_bit1_sign(f1_int k) { return f1_bits(((uint32_t)k & 2u) << 30); }

typedef __m128 f4_t;
typedef __m128 f4_mask;
typedef __m128i f4_int;
KX_INLINE f4_t f4_loadu(const float* p) { return _mm_loadu_ps(p); }
KX_INLINE void f4_storeu(float* p, f4_t v) { _mm_storeu_ps(p, v); }
KX_INLINE f4_t f4_set1(float v) { return _mm_set1_ps(v); }
KX_INLINE f4_t f4_bits(uint32_t u) { return _mm_castsi128_ps(_mm_set1_epi32((int)u)); }
KX_INLINE f4_t f4_add(f4_t a, f4_t b) { return _mm_add_ps(a, b); }
KX_INLINE f4_t f4_mul(f4_t a, f4_t b) { return _mm_mul_ps(a, b); }
KX_INLINE f4_t f4_div(f4_t a, f4_t b) { return _mm_div_ps(a, b); }
KX_INLINE f4_t f4_sqrt(f4_t a) { return _mm_sqrt_ps(a); }
KX_INLINE f4_t f4_fmadd(f4_t a, f4_t b, f4_t c) { return v_fmadd(a, b, c); }
KX_INLINE f4_t f4_abs(f4_t a) { return _mm_and_ps(a, f4_bits(0x7FFFFFFFu)); }
KX_INLINE f4_t f4_neg(f4_t a) { return _mm_xor_ps(a, f4_bits(0x80000000u)); }
KX_INLINE f4_t f4_xor(f4_t a, f4_t b) { return _mm_xor_ps(a, b); }
KX_INLINE f4_t f4_signs(f4_t a) { return _mm_and_ps(a, f4_bits(0x80000000u)); }
KX_INLINE f4_mask f4_lt(f4_t a, f4_t b) { return _mm_cmplt_ps(a, b); }
KX_INLINE f4_mask f4_eq(f4_t a, f4_t b) { return _mm_cmpeq_ps(a, b); }
KX_INLINE f4_mask f4_unord(f4_t a, f4_t b) { return _mm_cmpunord_ps(a, b); }
KX_INLINE f4_mask f4_is_inf(f4_t a) { return _mm_cmpeq_ps(f4_abs(a), f4_bits(0x7F800000u)); }
KX_INLINE f4_mask f4_sign_set(f4_t a) { return _mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(a), 31)); }
KX_INLINE f4_t f4_select(f4_mask m, f4_t a, f4_t b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); }
KX_INLINE f4_int f4_round_int(f4_t a) { return _mm_cvtps_epi32(a); }
KX_INLINE f4_t f4_int_to_float(f4_int k) { return _mm_cvtepi32_ps(k); }
KX_INLINE f4_int f4_int_add1(f4_int k) { return _mm_add_epi32(k, _mm_set1_epi32(1)); }
KX_INLINE f4_mask f4_int_bit_set(f4_int k, int i)
{
    const __m128i bit = _mm_set1_epi32(1 << i);
    return _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(k, bit), bit));
}
KX_INLINE f4_t f4_int_bit1_sign(f4_int k) { return _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(k, _mm_set1_epi32(2)), 30)); }

#if KX_ISA_LEVEL >= 2
typedef __m256 f8_t;
typedef __m256 f8_mask;
typedef __m256i f8_int;
KX_INLINE f8_t f8_loadu(const float* p) { return _mm256_loadu_ps(p); }
KX_INLINE void f8_storeu(float* p, f8_t v) { _mm256_storeu_ps(p, v); }
KX_INLINE f8_t f8_set1(float v) { return _mm256_set1_ps(v); }
KX_INLINE f8_t f8_bits(uint32_t u) { return _mm256_castsi256_ps(_mm256_set1_epi32((int)u)); }
KX_INLINE f8_t f8_add(f8_t a, f8_t b) { return _mm256_add_ps(a, b); }
KX_INLINE f8_t f8_mul(f8_t a, f8_t b) { return _mm256_mul_ps(a, b); }
KX_INLINE f8_t f8_div(f8_t a, f8_t b) { return _mm256_div_ps(a, b); }
KX_INLINE f8_t f8_sqrt(f8_t a) { return _mm256_sqrt_ps(a); }
KX_INLINE f8_t f8_fmadd(f8_t a, f8_t b, f8_t c) { return _mm256_fmadd_ps(a, b, c); }
KX_INLINE f8_t f8_abs(f8_t a) { return _mm256_and_ps(a, f8_bits(0x7FFFFFFFu)); }
KX_INLINE f8_t f8_neg(f8_t a) { return _mm256_xor_ps(a, f8_bits(0x80000000u)); }
KX_INLINE f8_t f8_xor(f8_t a, f8_t b) { return _mm256_xor_ps(a, b); }
KX_INLINE f8_t f8_signs(f8_t a) { return _mm256_and_ps(a, f8_bits(0x80000000u)); }
KX_INLINE f8_mask f8_lt(f8_t a, f8_t b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
KX_INLINE f8_mask f8_eq(f8_t a, f8_t b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
KX_INLINE f8_mask f8_unord(f8_t a, f8_t b) { return _mm256_cmp_ps(a, b, _CMP_UNORD_Q); }
KX_INLINE f8_mask f8_is_inf(f8_t a) { return _mm256_cmp_ps(f8_abs(a), f8_bits(0x7F800000u), _CMP_EQ_OQ); }
KX_INLINE f8_mask f8_sign_set(f8_t a) { return _mm256_castsi256_ps(_mm256_srai_epi32(_mm256_castps_si256(a), 31)); }
KX_INLINE f8_t f8_select(f8_mask m, f8_t a, f8_t b) { return _mm256_blendv_ps(b, a, m); }
KX_INLINE f8_int f8_round_int(f8_t a) { return _mm256_cvtps_epi32(a); }
KX_INLINE f8_t f8_int_to_float(f8_int k) { return _mm256_cvtepi32_ps(k); }
KX_INLINE f8_int f8_int_add1(f8_int k) { return _mm256_add_epi32(k, _mm256_set1_epi32(1)); }
KX_INLINE f8_mask f8_int_bit_set(f8_int k, int i)
{
    const __m256i bit = _mm256_set1_epi32(1 << i);
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(k, bit), bit));
}
KX_INLINE f8_t f8_int_bit1_sign(f8_int k)
{
    return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_and_si256(k, _mm256_set1_epi32(2)), 30));
}
#endif

#if KX_ISA_LEVEL >= 3
typedef __m512 f16_t;
typedef __mmask16 f16_mask;
typedef __m512i f16_int;
KX_INLINE f16_t f16_loadu(const float* p) { return _mm512_loadu_ps(p); }
KX_INLINE void f16_storeu(float* p, f16_t v) { _mm512_storeu_ps(p, v); }
KX_INLINE f16_t f16_set1(float v) { return _mm512_set1_ps(v); }
KX_INLINE f16_t f16_bits(uint32_t u) { return _mm512_castsi512_ps(_mm512_set1_epi32((int)u)); }
KX_INLINE f16_t f16_add(f16_t a, f16_t b) { return _mm512_add_ps(a, b); }
KX_INLINE f16_t f16_mul(f16_t a, f16_t b) { return _mm512_mul_ps(a, b); }
KX_INLINE f16_t f16_div(f16_t a, f16_t b) { return _mm512_div_ps(a, b); }
KX_INLINE f16_t f16_sqrt(f16_t a) { return _mm512_sqrt_ps(a); }
KX_INLINE f16_t f16_fmadd(f16_t a, f16_t b, f16_t c) { return _mm512_fmadd_ps(a, b, c); }
KX_INLINE f16_t f16_abs(f16_t a) { return _mm512_castsi512_ps(_mm512_and_si512(_mm512_castps_si512(a), _mm512_set1_epi32(0x7FFFFFFF))); }
KX_INLINE f16_t f16_xor(f16_t a, f16_t b) { return _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(a), _mm512_castps_si512(b))); }
KX_INLINE f16_t f16_neg(f16_t a) { return f16_xor(a, f16_bits(0x80000000u)); }
KX_INLINE f16_t f16_signs(f16_t a) { return _mm512_castsi512_ps(_mm512_and_si512(_mm512_castps_si512(a), _mm512_set1_epi32((int)0x80000000u))); }
KX_INLINE f16_mask f16_lt(f16_t a, f16_t b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
KX_INLINE f16_mask f16_eq(f16_t a, f16_t b) { return _mm512_cmp_ps_mask(a, b, _CMP_EQ_OQ); }
KX_INLINE f16_mask f16_unord(f16_t a, f16_t b) { return _mm512_cmp_ps_mask(a, b, _CMP_UNORD_Q); }
KX_INLINE f16_mask f16_is_inf(f16_t a) { return _mm512_cmp_ps_mask(f16_abs(a), f16_bits(0x7F800000u), _CMP_EQ_OQ); }
KX_INLINE f16_mask f16_sign_set(f16_t a) { return _mm512_test_epi32_mask(_mm512_castps_si512(a), _mm512_set1_epi32((int)0x80000000u)); }
KX_INLINE f16_t f16_select(f16_mask m, f16_t a, f16_t b) { return _mm512_mask_blend_ps(m, b, a); }
KX_INLINE f16_int f16_round_int(f16_t a) { return _mm512_cvtps_epi32(a); }
KX_INLINE f16_t f16_int_to_float(f16_int k) { return _mm512_cvtepi32_ps(k); }
KX_INLINE f16_int f16_int_add1(f16_int k) { return _mm512_add_epi32(k, _mm512_set1_epi32(1)); }
KX_INLINE f16_mask f16_int_bit_set(f16_int k, int i) { return _mm512_test_epi32_mask(k, _mm512_set1_epi32(1 << i)); }
KX_INLINE f16_t f16_int_bit1_sign(f16_int k)
{
    return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_and_si512(k, _mm512_set1_epi32(2)), 30));
}
#endif

#define KXW f1
#include "kxfft_helpers_body.inc"
#undef KXW
#define KXW f4
#include "kxfft_helpers_body.inc"
#undef KXW
#if KX_ISA_LEVEL >= 2
#define KXW f8
#include "kxfft_helpers_body.inc"
#undef KXW
#endif
#if KX_ISA_LEVEL >= 3
#define KXW f16
#include "kxfft_helpers_body.inc"
#undef KXW
#endif

/* Runs STEP(W, i) over [0, count): the widest vectors, at most one step of each narrower
 * width, then single elements. */
#if KX_ISA_LEVEL >= 3
#  define KXFFT_EACH(STEP)                                                                        \
    size_t i = 0;                                                                                 \
    for (; i + 16 <= count; i += 16) STEP(f16, i);                                                \
    if (i + 8 <= count) { STEP(f8, i); i += 8; }                                                  \
    if (i + 4 <= count) { STEP(f4, i); i += 4; }                                                  \
    for (; i < count; ++i) STEP(f1, i);
#elif KX_ISA_LEVEL == 2
#  define KXFFT_EACH(STEP)                                                                        \
    size_t i = 0;                                                                                 \
    for (; i + 8 <= count; i += 8) STEP(f8, i);                                                   \
    if (i + 4 <= count) { STEP(f4, i); i += 4; }                                                  \
    for (; i < count; ++i) STEP(f1, i);
#else
#  define KXFFT_EACH(STEP)                                                                        \
    size_t i = 0;                                                                                 \
    for (; i + 4 <= count; i += 4) STEP(f4, i);                                                   \
    for (; i < count; ++i) STEP(f1, i);
#endif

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
    const __m128 a = _mm_loadu_ps(re), b = _mm_loadu_ps(im);
    _mm_storeu_ps(out, _mm_unpacklo_ps(a, b));
    _mm_storeu_ps(out + 4, _mm_unpackhi_ps(a, b));
}
KX_INLINE void f4_deinterleave_step(const float* in, float* re, float* im)
{
    const __m128 a = _mm_loadu_ps(in), b = _mm_loadu_ps(in + 4);
    _mm_storeu_ps(re, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(im, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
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
    const __m256 a = _mm256_loadu_ps(re), b = _mm256_loadu_ps(im);
    const __m256 lo = _mm256_unpacklo_ps(a, b), hi = _mm256_unpackhi_ps(a, b); /* per 128-bit half */
    _mm256_storeu_ps(out, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
}
KX_INLINE void f8_deinterleave_step(const float* in, float* re, float* im)
{
    const __m256 a = _mm256_loadu_ps(in), b = _mm256_loadu_ps(in + 8);
    const __m256 lo = _mm256_permute2f128_ps(a, b, 0x20), hi = _mm256_permute2f128_ps(a, b, 0x31);
    _mm256_storeu_ps(re, _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm256_storeu_ps(im, _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
}
#endif
#if KX_ISA_LEVEL >= 3
KX_INLINE void f16_interleave_step(const float* re, const float* im, float* out)
{
    const __m512 a = _mm512_loadu_ps(re), b = _mm512_loadu_ps(im);
    const __m512i lo = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i hi = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    _mm512_storeu_ps(out, _mm512_permutex2var_ps(a, lo, b));
    _mm512_storeu_ps(out + 16, _mm512_permutex2var_ps(a, hi, b));
}
KX_INLINE void f16_deinterleave_step(const float* in, float* re, float* im)
{
    const __m512 a = _mm512_loadu_ps(in), b = _mm512_loadu_ps(in + 16);
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    _mm512_storeu_ps(re, _mm512_permutex2var_ps(a, even, b));
    _mm512_storeu_ps(im, _mm512_permutex2var_ps(a, odd, b));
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
