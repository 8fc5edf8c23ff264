/* Single-precision point helpers of the response functions, one family per width:
 *   f1  one point, scalar (_ss) instructions       f4  4 points, 128-bit
 *   f8  8 points, 256-bit ("avx2", "avx512")       f16 16 points, 512-bit ("avx512")
 * madd(a, b, c) = a*b + c, nmadd = c - a*b, msub = a*b - c: one rounding in the fused builds,
 * product and sum rounded separately in "sse2". */
#ifndef KXVL_IIR_FVEC_H
#define KXVL_IIR_FVEC_H

#include "iir.h"

/* ---- f1 ---- */
typedef __m128 f1_t;
/* Only the low lane carries the point. This and f1_load zero the upper three lanes, and the _ss
   arithmetic passes the upper lanes of its first operand through, so nothing may be read from
   them. */
KX_INLINE f1_t f1_set1(float v) { return _mm_set_ss(v); }
KX_INLINE f1_t f1_load(const float* p) { return _mm_load_ss(p); }
/* Writes four bytes only, so a leftover point at the end of an array never touches memory past it. */
KX_INLINE void f1_store(float* p, f1_t v) { _mm_store_ss(p, v); }
KX_INLINE f1_t f1_add(f1_t a, f1_t b) { return _mm_add_ss(a, b); }
KX_INLINE f1_t f1_sub(f1_t a, f1_t b) { return _mm_sub_ss(a, b); }
KX_INLINE f1_t f1_mul(f1_t a, f1_t b) { return _mm_mul_ss(a, b); }
KX_INLINE f1_t f1_div(f1_t a, f1_t b) { return _mm_div_ss(a, b); }
KX_INLINE f1_t f1_sqrt(f1_t a) { return _mm_sqrt_ss(a); }
/* -0.0f has just the sign bit set, so and-not clears the sign and keeps the other bits: -2.5
   becomes 2.5, -0.0 becomes +0.0, a NaN stays NaN. */
KX_INLINE f1_t f1_abs(f1_t a) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
/* a >= b (false for NaN) ? x : y */
KX_INLINE f1_t f1_select_ge(f1_t a, f1_t b, f1_t x, f1_t y)
{
    const __m128 m = _mm_cmpge_ss(a, b);
    /* The mask is all ones or all zeros in the low lane, so this picks x or y bit for bit. Both
       arms are computed by the caller beforehand; the choice only discards one. */
    return _mm_or_ps(_mm_and_ps(m, x), _mm_andnot_ps(m, y));
}

/* ---- f4 ---- */
typedef __m128 f4_t;
KX_INLINE f4_t f4_set1(float v) { return _mm_set1_ps(v); }
/* Unaligned on purpose: callers start groups at any point index, such as the first point after the
   split by cosine sign. */
KX_INLINE f4_t f4_load(const float* p) { return _mm_loadu_ps(p); }
KX_INLINE void f4_store(float* p, f4_t v) { _mm_storeu_ps(p, v); }
KX_INLINE f4_t f4_add(f4_t a, f4_t b) { return _mm_add_ps(a, b); }
KX_INLINE f4_t f4_sub(f4_t a, f4_t b) { return _mm_sub_ps(a, b); }
KX_INLINE f4_t f4_mul(f4_t a, f4_t b) { return _mm_mul_ps(a, b); }
KX_INLINE f4_t f4_div(f4_t a, f4_t b) { return _mm_div_ps(a, b); }
KX_INLINE f4_t f4_sqrt(f4_t a) { return _mm_sqrt_ps(a); }
KX_INLINE f4_t f4_abs(f4_t a) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
KX_INLINE f4_t f4_select_ge(f4_t a, f4_t b, f4_t x, f4_t y)
{
    /* Each lane decides for itself; a lane with a NaN in a or b compares false and takes y, as in
       f1. */
    const __m128 m = _mm_cmpge_ps(a, b);
    return _mm_or_ps(_mm_and_ps(m, x), _mm_andnot_ps(m, y));
}

#if IIR_FMA
/* One rounding at the end. With a = b = 1 + 2^-12 and c = -(1 + 2^-11) this yields 2^-24, while a
   separately rounded product loses that bit and the sum is 0. */
KX_INLINE f1_t f1_madd(f1_t a, f1_t b, f1_t c) { return _mm_fmadd_ss(a, b, c); }
KX_INLINE f1_t f1_nmadd(f1_t a, f1_t b, f1_t c) { return _mm_fnmadd_ss(a, b, c); }
KX_INLINE f1_t f1_msub(f1_t a, f1_t b, f1_t c) { return _mm_fmsub_ss(a, b, c); }
KX_INLINE f4_t f4_madd(f4_t a, f4_t b, f4_t c) { return _mm_fmadd_ps(a, b, c); }
KX_INLINE f4_t f4_nmadd(f4_t a, f4_t b, f4_t c) { return _mm_fnmadd_ps(a, b, c); }
KX_INLINE f4_t f4_msub(f4_t a, f4_t b, f4_t c) { return _mm_fmsub_ps(a, b, c); }

/* ---- f8 ---- */
typedef __m256 f8_t;
KX_INLINE f8_t f8_set1(float v) { return _mm256_set1_ps(v); }
KX_INLINE f8_t f8_load(const float* p) { return _mm256_loadu_ps(p); }
KX_INLINE void f8_store(float* p, f8_t v) { _mm256_storeu_ps(p, v); }
KX_INLINE f8_t f8_add(f8_t a, f8_t b) { return _mm256_add_ps(a, b); }
KX_INLINE f8_t f8_sub(f8_t a, f8_t b) { return _mm256_sub_ps(a, b); }
KX_INLINE f8_t f8_mul(f8_t a, f8_t b) { return _mm256_mul_ps(a, b); }
KX_INLINE f8_t f8_div(f8_t a, f8_t b) { return _mm256_div_ps(a, b); }
KX_INLINE f8_t f8_sqrt(f8_t a) { return _mm256_sqrt_ps(a); }
KX_INLINE f8_t f8_abs(f8_t a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
KX_INLINE f8_t f8_select_ge(f8_t a, f8_t b, f8_t x, f8_t y)
{
    /* blendv takes its second operand where the mask is set, hence y before x. The ordered
       predicate makes NaN lanes false, so they take y as in the narrower widths. */
    return _mm256_blendv_ps(y, x, _mm256_cmp_ps(a, b, _CMP_GE_OQ));
}
KX_INLINE f8_t f8_madd(f8_t a, f8_t b, f8_t c) { return _mm256_fmadd_ps(a, b, c); }
KX_INLINE f8_t f8_nmadd(f8_t a, f8_t b, f8_t c) { return _mm256_fnmadd_ps(a, b, c); }
KX_INLINE f8_t f8_msub(f8_t a, f8_t b, f8_t c) { return _mm256_fmsub_ps(a, b, c); }
#else
/* Stays two roundings only because iir.h turns contraction off for the including source. */
KX_INLINE f1_t f1_madd(f1_t a, f1_t b, f1_t c) { return f1_add(f1_mul(a, b), c); }
/* The product is the subtrahend; negating f1_msub instead would turn an exact +0 result into -0. */
KX_INLINE f1_t f1_nmadd(f1_t a, f1_t b, f1_t c) { return f1_sub(c, f1_mul(a, b)); }
KX_INLINE f1_t f1_msub(f1_t a, f1_t b, f1_t c) { return f1_sub(f1_mul(a, b), c); }
KX_INLINE f4_t f4_madd(f4_t a, f4_t b, f4_t c) { return f4_add(f4_mul(a, b), c); }
KX_INLINE f4_t f4_nmadd(f4_t a, f4_t b, f4_t c) { return f4_sub(c, f4_mul(a, b)); }
KX_INLINE f4_t f4_msub(f4_t a, f4_t b, f4_t c) { return f4_sub(f4_mul(a, b), c); }
#endif

#if KX_ISA_LEVEL >= 3
/* ---- f16 ---- */
typedef __m512 f16_t;
KX_INLINE f16_t f16_set1(float v) { return _mm512_set1_ps(v); }
KX_INLINE f16_t f16_load(const float* p) { return _mm512_loadu_ps(p); }
KX_INLINE void f16_store(float* p, f16_t v) { _mm512_storeu_ps(p, v); }
KX_INLINE f16_t f16_add(f16_t a, f16_t b) { return _mm512_add_ps(a, b); }
KX_INLINE f16_t f16_sub(f16_t a, f16_t b) { return _mm512_sub_ps(a, b); }
KX_INLINE f16_t f16_mul(f16_t a, f16_t b) { return _mm512_mul_ps(a, b); }
KX_INLINE f16_t f16_div(f16_t a, f16_t b) { return _mm512_div_ps(a, b); }
KX_INLINE f16_t f16_sqrt(f16_t a) { return _mm512_sqrt_ps(a); }
/* The and-not on 512-bit floats needs AVX-512DQ, whereas this intrinsic needs only the foundation
   set. */
KX_INLINE f16_t f16_abs(f16_t a) { return _mm512_abs_ps(a); }
KX_INLINE f16_t f16_select_ge(f16_t a, f16_t b, f16_t x, f16_t y)
{
    /* The comparison yields one bit per point; a set bit takes the last operand, x. */
    return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(a, b, _CMP_GE_OQ), y, x);
}
KX_INLINE f16_t f16_madd(f16_t a, f16_t b, f16_t c) { return _mm512_fmadd_ps(a, b, c); }
KX_INLINE f16_t f16_nmadd(f16_t a, f16_t b, f16_t c) { return _mm512_fnmadd_ps(a, b, c); }
KX_INLINE f16_t f16_msub(f16_t a, f16_t b, f16_t c) { return _mm512_fmsub_ps(a, b, c); }
#endif

#endif
