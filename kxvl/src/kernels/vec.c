/* Vector utilities (sanitise and clamp, weighted sums, ramped crossfade of
 * summed pairs, interpolating read). Element bodies live in the .inc files and are
 * instantiated for every width of the build; here are the loops and the read's
 * index arithmetic and fast paths. */
#include "kxrt/kx_vec.h"
#include "kxvl_kernels.h"

#define KX_BODY "kxvl/src/kernels/vec_f32_body.inc"
#include "kxrt/kx_each_f32.inc"
#undef KX_BODY
#define KX_BODY "kxvl/src/kernels/vec_f64_body.inc"
#include "kxrt/kx_each_f64.inc"
#undef KX_BODY

/* ---- sanitise, weighted sums, ramped crossfade ------------------------------------------------ */

#define SANITIZE_F32_STEP(W, i) W##_sanitize_f32(src, dst, i, limit)
#define SANITIZE_F64_STEP(W, i) W##_sanitize_f64(src, dst, i, limit)
#define WSUM_F32_STEP(W, i) W##_weighted_sum_f32(x, y, a, b, out, i)
#define WSUM_F64_STEP(W, i) W##_weighted_sum_f64(x, y, a, b, out, i)
#define RAMP_F32_STEP(W, i)                                                                        \
    W##_ramp_f32(a, b, c, d, t0, dt, gain, out, i, W##_N == KX_CAT(KX_F32_WIDEST, _N))
#define RAMP_F64_STEP(W, i)                                                                        \
    W##_ramp_f64(a, b, c, d, t0, dt, gain, out, i, W##_N == KX_CAT(KX_F64_WIDEST, _N))

void KX_FN(kxvl_sanitize_clamp_f32)(const float* src, float limit, float* dst, size_t n)
{
    size_t i = 0;
    KX_FOR_F32(i, n, SANITIZE_F32_STEP);
}

void KX_FN(kxvl_sanitize_clamp_f64)(const double* src, double limit, double* dst, size_t n)
{
    size_t i = 0;
    KX_FOR_F64(i, n, SANITIZE_F64_STEP);
}

void KX_FN(kxvl_weighted_sum_f32)(const float* x, const float* y, float a, float b, float* out,
                                  size_t n)
{
    size_t i = 0;
    KX_FOR_F32(i, n, WSUM_F32_STEP);
}

void KX_FN(kxvl_weighted_sum_f64)(const double* x, const double* y, double a, double b,
                                  double* out, size_t n)
{
    size_t i = 0;
    KX_FOR_F64(i, n, WSUM_F64_STEP);
}

void KX_FN(kxvl_ramp_crossfade_sums_f32)(const float* a, const float* b, const float* c,
                                         const float* d, float t0, float dt, float gain,
                                         float* out, size_t n)
{
    size_t i = 0;
    KX_FOR_F32(i, n, RAMP_F32_STEP);
}

void KX_FN(kxvl_ramp_crossfade_sums_f64)(const double* a, const double* b, const double* c,
                                         const double* d, double t0, double dt, double gain,
                                         double* out, size_t n)
{
    size_t i = 0;
    KX_FOR_F64(i, n, RAMP_F64_STEP);
}

/* ---- interpolating read ------------------------------------------------------------------------ */

typedef struct interp_args
{
    float start, step, last; /* last = src_len - 1 as a float */
    uint32_t max_index;      /* src_len - 2: the highest left neighbour */
    size_t src_len;
} interp_args;

/* Left neighbour index of p: truncated to int32 (out of range: INT32_MIN, as the
 * processor converts), then clamped to max_index as an unsigned number, so even a
 * negative position reads inside the source. */
KX_INLINE void f1_interp_fetch(const float* src, const interp_args* a, f1_t p, f1_t* fi, f1_t* s0,
                               f1_t* s1)
{
    uint32_t i = (uint32_t)_mm_cvttss_si32(_mm_set_ss(p));
    if (i > a->max_index)
        i = a->max_index;
    *fi = (float)(int32_t)i;
    *s0 = src[i];
    *s1 = src[i + 1];
}

#if KX_ISA_LEVEL >= 2
KX_INLINE void f4_interp_fetch(const float* src, const interp_args* a, f4_t p, f4_t* fi, f4_t* s0,
                               f4_t* s1)
{
    __m128i i = _mm_min_epu32(_mm_cvttps_epi32(p), _mm_set1_epi32((int)a->max_index));
    *fi = _mm_cvtepi32_ps(i);
    *s0 = _mm_i32gather_ps(src, i, 4);
    *s1 = _mm_i32gather_ps(src + 1, i, 4);
}
#else
KX_INLINE void f4_interp_fetch(const float* src, const interp_args* a, f4_t p, f4_t* fi, f4_t* s0,
                               f4_t* s1)
{
    __m128i i = _mm_cvttps_epi32(p);
    __m128i lim = _mm_set1_epi32((int)a->max_index);
    __m128i out = _mm_or_si128(_mm_cmpgt_epi32(i, lim), _mm_cmplt_epi32(i, _mm_setzero_si128()));
    i = _mm_or_si128(_mm_and_si128(out, lim), _mm_andnot_si128(out, i));
    *fi = _mm_cvtepi32_ps(i);
    int32_t idx[4];
    _mm_storeu_si128((__m128i*)idx, i);
    *s0 = _mm_setr_ps(src[idx[0]], src[idx[1]], src[idx[2]], src[idx[3]]);
    *s1 = _mm_setr_ps(src[idx[0] + 1], src[idx[1] + 1], src[idx[2] + 1], src[idx[3] + 1]);
}
#endif

/* The wider builds load the two neighbour vectors once when every index of the block
 * lies within the vector-width window from the first one (and the window plus one
 * sample lies inside the source), and permute them into place; otherwise they
 * gather. Both give the same values. */
#if KX_ISA_LEVEL >= 2
KX_INLINE void f8_interp_fetch(const float* src, const interp_args* a, f8_t p, f8_t* fi, f8_t* s0,
                               f8_t* s1)
{
    __m256i i = _mm256_min_epu32(_mm256_cvttps_epi32(p), _mm256_set1_epi32((int)a->max_index));
    *fi = _mm256_cvtepi32_ps(i);
    uint32_t i0 = (uint32_t)_mm256_cvtsi256_si32(i);
    __m256i rel = _mm256_sub_epi32(i, _mm256_set1_epi32((int)i0));
    __m256i inside = _mm256_cmpeq_epi32(_mm256_min_epu32(rel, _mm256_set1_epi32(7)), rel);
    if (a->src_len > 8 && i0 <= a->src_len - 9 && _mm256_movemask_epi8(inside) == -1) {
        *s0 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(src + i0), rel);
        *s1 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(src + i0 + 1), rel);
    } else {
        *s0 = _mm256_i32gather_ps(src, i, 4);
        *s1 = _mm256_i32gather_ps(src + 1, i, 4);
    }
}
#endif

#if KX_ISA_LEVEL >= 3
KX_INLINE void f16_interp_fetch(const float* src, const interp_args* a, f16_t p, f16_t* fi,
                                f16_t* s0, f16_t* s1)
{
    __m512i i = _mm512_min_epu32(_mm512_cvttps_epi32(p), _mm512_set1_epi32((int)a->max_index));
    *fi = _mm512_cvtepi32_ps(i);
    uint32_t i0 = (uint32_t)_mm_cvtsi128_si32(_mm512_castsi512_si128(i));
    __m512i rel = _mm512_sub_epi32(i, _mm512_set1_epi32((int)i0));
    __mmask16 inside = _mm512_cmple_epu32_mask(rel, _mm512_set1_epi32(15));
    if (a->src_len > 16 && i0 <= a->src_len - 17 && inside == 0xFFFF) {
        *s0 = _mm512_permutexvar_ps(rel, _mm512_loadu_ps(src + i0));
        *s1 = _mm512_permutexvar_ps(rel, _mm512_loadu_ps(src + i0 + 1));
    } else {
        *s0 = _mm512_i32gather_ps(i, src, 4);
        *s1 = _mm512_i32gather_ps(i, src + 1, 4);
    }
}
#endif

#define KX_BODY "kxvl/src/kernels/interp_body.inc"
#include "kxrt/kx_each_f32.inc"
#undef KX_BODY

#define INTERP_STEP(W, k) W##_interp(src, &args, dst, k)

/* x is integral (equal to its own truncation; infinities are, NaN is not). */
static int is_integral(float x)
{
    if (!(x == x))
        return 0;
    if (f1_abs(x) >= 8388608.0f)
        return 1;
    return (float)(int32_t)x == x;
}

/* x as the processor converts a float to an unsigned 64-bit index: truncated, a
 * negative value wrapping modulo 2^64, and out of range 2^63. */
static uint64_t to_u64(float x)
{
    if (x >= 0.0f && x < 18446744073709551616.0f)
        return (uint64_t)x;
    if (x < 0.0f && x >= -9223372036854775808.0f)
        return (uint64_t)(int64_t)x;
    return 0x8000000000000000ull;
}

/* Half-sample block: B outputs from sample q, src[q], (src[q] + src[q+1])/2, src[q+1],
 * ..., as the general rule forms them with f = 0 and f = 1/2. */
#if KX_ISA_LEVEL >= 3
#  define HALF_B 16
KX_INLINE void half_block(const float* src, size_t q, float* dst)
{
    const __m512i lo = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
    const __m512 f = _mm512_setr_ps(0, .5f, 0, .5f, 0, .5f, 0, .5f, 0, .5f, 0, .5f, 0, .5f, 0, .5f);
    __m512 s0 = _mm512_permutexvar_ps(lo, _mm512_castps256_ps512(_mm256_loadu_ps(src + q)));
    __m512 s1 = _mm512_permutexvar_ps(lo, _mm512_castps256_ps512(_mm256_loadu_ps(src + q + 1)));
    __m512 w0 = _mm512_mul_ps(_mm512_sub_ps(_mm512_set1_ps(1.0f), f), s0);
    _mm512_storeu_ps(dst, _mm512_fmadd_ps(f, s1, w0));
}
#elif KX_ISA_LEVEL == 2
#  define HALF_B 16
KX_INLINE void half_block(const float* src, size_t q, float* dst)
{
    const __m256i lo = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i hi = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    const __m256 f = _mm256_setr_ps(0, .5f, 0, .5f, 0, .5f, 0, .5f);
    const __m256 g = _mm256_sub_ps(_mm256_set1_ps(1.0f), f);
    __m256 v = _mm256_loadu_ps(src + q), w = _mm256_loadu_ps(src + q + 1);
    __m256 a0 = _mm256_permutevar8x32_ps(v, lo), a1 = _mm256_permutevar8x32_ps(w, lo);
    __m256 b0 = _mm256_permutevar8x32_ps(v, hi), b1 = _mm256_permutevar8x32_ps(w, hi);
    _mm256_storeu_ps(dst, _mm256_fmadd_ps(f, a1, _mm256_mul_ps(g, a0)));
    _mm256_storeu_ps(dst + 8, _mm256_fmadd_ps(f, b1, _mm256_mul_ps(g, b0)));
}
#else
#  define HALF_B 8
KX_INLINE void half_block(const float* src, size_t q, float* dst)
{
    const __m128 f = _mm_setr_ps(0, .5f, 0, .5f);
    const __m128 g = _mm_sub_ps(_mm_set1_ps(1.0f), f);
    __m128 v = _mm_loadu_ps(src + q), w = _mm_loadu_ps(src + q + 1);
    __m128 a0 = _mm_unpacklo_ps(v, v), a1 = _mm_unpacklo_ps(w, w);
    __m128 b0 = _mm_unpackhi_ps(v, v), b1 = _mm_unpackhi_ps(w, w);
    _mm_storeu_ps(dst, _mm_add_ps(_mm_mul_ps(f, a1), _mm_mul_ps(g, a0)));
    _mm_storeu_ps(dst + 4, _mm_add_ps(_mm_mul_ps(f, b1), _mm_mul_ps(g, b0)));
}
#endif

void KX_FN(kxvl_interp_read_f32)(const float* src, size_t src_len, float start, float step,
                                 float* dst, size_t n)
{
    if (n == 0)
        return;
    if (src_len < 2) {
        /* Outside the contract (the rule needs two samples): repeat the only sample,
         * or write zeros, instead of reading past the source. */
        for (size_t k = 0; k < n; ++k)
            dst[k] = src_len ? src[0] : 0.0f;
        return;
    }
    const interp_args args = { start, step, (float)(src_len - 1), (uint32_t)(src_len - 2),
                               src_len };
    size_t k = 0;

    if (step == 1.0f && is_integral(start)) {
        /* Whole samples: copy what lies inside the source. */
        uint64_t s = to_u64(start);
        size_t m = src_len > s ? (n < src_len - s ? n : src_len - s) : 0;
        memcpy(dst, src + s * (m != 0), m * sizeof(float));
        k = m;
    } else if (step == 0.5f && src_len <= 0x800000u && is_integral(2.0f * start)) {
        /* Half-sample steps: whole and midway samples in blocks of HALF_B outputs. */
        uint64_t h = to_u64(2.0f * start);
        size_t j = (h & 1u) < n ? (size_t)(h & 1u) : n;
        if (j == 1)
            f1_interp(src, &args, dst, 0);
        k = j;
        uint64_t q = (h + j) / 2;
        while (k + HALF_B <= n && q + HALF_B / 2 <= src_len - 1) {
            half_block(src, (size_t)q, dst + k);
            k += HALF_B;
            q += HALF_B / 2;
        }
    }
    KX_FOR_F32(k, n, INTERP_STEP);
}
