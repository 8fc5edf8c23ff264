/* The 8-lane building blocks of the blocked pass plan and plan B (included by the sources of this
 * folder only, compiled for AVX-512 and, for the tests, against SIMDe): complex vectors of 8 lanes
 * in 256-bit registers (kxfft_cvec.h), the 8-point DFT, the lane permutations, and the
 * pass cores written once over their shape:
 *
 *   b8_first_pass   8-point DFTs down 8 columns at a time, transposed into the rows of
 *                   `intermediate` (row t at block 2t); the source is split arrays or the real
 *                   input (times the multiplier; the pruned form reads only the first points);
 *   b8_last_pass8   the row DFTs of 8 rows (lane twiddles from `cross_twiddles_odd`, then an
 *                   8-point DFT with constants), 8 first-pass outputs at a time;
 *   b8_last_pass16  the row DFTs of 16 rows as 4 x 4 through `pass_scratch`;
 *
 * both last passes written to split arrays or to the real output (parts exchanged back, times
 * the multiplier). The pass functions, the fused passes and the whole-size kernels call them
 * with their shape fixed, so the compiler specialises them. */
#ifndef KXFFT_AVX512_B8_H
#define KXFFT_AVX512_B8_H

#include "kxfft_avx512_core.h"
#include "../kxfft_cvec.h"

#define B8 KXFFT_B8_BLOCK_FLOATS

/* the radix-4 step on a0 .. a3 into y[0 .. 3] */
KX_INLINE void b8_radix4(c8_t a0, c8_t a1, c8_t a2, c8_t a3, c8_t* y)
{
    c8_radix4(&a0, &a1, &a2, &a3);
    y[0] = a0;
    y[1] = a1;
    y[2] = a2;
    y[3] = a3;
}

/* 8-point DFT over x[0..7] into y: the 8-point DFT of the vocabulary (w NULL), or its twiddled
 * form, radix-4 over the even and the odd points, then y[q] = E_q + w_8^q O_q,
 * y[q+4] = E_q - w_8^q O_q with w_8^1..3 the twiddle blocks at w. */
KX_INLINE void b8_dft8(const c8_t* x, const float* w, c8_t* y)
{
    if (w == NULL) {
        for (int q = 0; q < 8; ++q)
            y[q] = x[q];
        c8_dft8(y);
        return;
    }
    c8_t e[4], o[4];
    b8_radix4(x[0], x[2], x[4], x[6], e);
    b8_radix4(x[1], x[3], x[5], x[7], o);
    for (int q = 1; q < 4; ++q)
        o[q] = c8_mul(o[q], c8_load(w + B8 * (q - 1)));
    for (int q = 0; q < 4; ++q) {
        y[q] = c8_add(e[q], o[q]);
        y[q + 4] = c8_sub(e[q], o[q]);
    }
}

/* lane j of the result: b lane 0 for j = 0, else a lane 8 - j. With a, b the runs at positions
 * P - 8 and P: the values at P - j, the mirror of a run (a = b: lane 0 from P - 8). */
KX_INLINE f8_t b8_mirror(f8_t a, f8_t b)
{
    return _mm256_permutex2var_ps(a, _mm256_setr_epi32(8, 7, 6, 5, 4, 3, 2, 1), b);
}

/* 16 interleaved floats at p (times the 16 at mul when mul is set) as their even-indexed floats
 * (re) and odd-indexed floats (im): one 512-bit load each */
KX_INLINE c8_t b8_load_real(const float* p, const float* mul)
{
    f16_t v = f16_loadu(p);
    if (mul != NULL)
        v = f16_mul(v, f16_loadu(mul));
    const f16_t d = _mm512_permutexvar_ps(_mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15), v);
    c8_t z = { _mm512_castps512_ps256(d), _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(d), 1)) };
    return z;
}

/* (a[0], b[0], a[1], b[1], ..., a[7], b[7]) times the 16 floats at mul when mul is set, stored at
 * p with one 512-bit store */
KX_INLINE void b8_store_real(float* p, f8_t a, f8_t b, const float* mul)
{
    f16_t v = _mm512_permutex2var_ps(_mm512_castps256_ps512(a),
                                     _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23),
                                     _mm512_castps256_ps512(b));
    if (mul != NULL)
        v = f16_mul(v, f16_loadu(mul));
    f16_storeu(p, v);
}

/* ---- first pass: 8-point DFTs down the columns, rows two blocks apart ---------------------------- */

/* Where the first pass reads: split arrays (in == NULL), or the real input as packed points
 * z[j] = in[2j] mul[2j] + i in[2j+1] mul[2j+1] (mul NULL: none). */
typedef struct b8_source
{
    const float *re, *im, *in, *mul;
} b8_source;

KX_INLINE c8_t b8_point8(const b8_source* s, int32_t j)
{
    if (s->in == NULL)
        return c8_loadu_parts(s->re + j, s->im + j);
    return b8_load_real(s->in + 2 * j, s->mul != NULL ? s->mul + 2 * j : NULL);
}

/* y[q] lane j -> block j: the 8 real parts Re y[0 .. 7] lane j, then the 8 imaginary parts; the
 * real and imaginary halves transposed at once in 512-bit registers, each block stored whole
 * (aligned) at blocks + 2 B8 j. */
KX_INLINE void b8_transpose_store(const c8_t* y, float* blocks)
{
    f16_t v[8], t[8], u[8];
    for (int q = 0; q < 8; ++q)
        v[q] = _mm512_insertf32x8(_mm512_castps256_ps512(y[q].re), y[q].im, 1);
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm512_unpacklo_ps(v[2 * i], v[2 * i + 1]);
        t[2 * i + 1] = _mm512_unpackhi_ps(v[2 * i], v[2 * i + 1]);
    }
    for (int i = 0; i < 2; ++i) {
        u[4 * i] = _mm512_shuffle_ps(t[4 * i], t[4 * i + 2], _MM_SHUFFLE(1, 0, 1, 0));
        u[4 * i + 1] = _mm512_shuffle_ps(t[4 * i], t[4 * i + 2], _MM_SHUFFLE(3, 2, 3, 2));
        u[4 * i + 2] = _mm512_shuffle_ps(t[4 * i + 1], t[4 * i + 3], _MM_SHUFFLE(1, 0, 1, 0));
        u[4 * i + 3] = _mm512_shuffle_ps(t[4 * i + 1], t[4 * i + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    /* u[c] (c < 4) holds in 128-bit lane L the rows 0 .. 3 of column 4 (L & 1) + c, part L >> 1;
     * u[4 + c] the rows 4 .. 7 */
    const __m512i lo = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27);
    const __m512i hi = _mm512_setr_epi32(4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14, 15, 28, 29, 30, 31);
    for (int c = 0; c < 4; ++c) {
        _mm512_store_ps(blocks + 2 * B8 * c, _mm512_permutex2var_ps(u[c], lo, u[4 + c]));
        _mm512_store_ps(blocks + 2 * B8 * (4 + c), _mm512_permutex2var_ps(u[c], hi, u[4 + c]));
    }
}

/* Every group of 8 rows of an l-row plan into `intermediate` (row t at block 2t); limit as above
 * (a group from `limit` on is written as zeros). */
KX_INLINE void b8_first_pass(const kxfft_pass_plan* p, const b8_source* src, int32_t l, int32_t limit)
{
    const float* first_tw = (const float*)p->first_twiddles.data;
    float* work = (float*)p->intermediate.data;
    for (int32_t t0 = 0; t0 + 8 <= l; t0 += 8) {
        if (limit >= 0 && t0 >= limit) {
            for (int j = 0; j < 8; ++j)
                _mm512_store_ps(work + 2 * B8 * (t0 + j), _mm512_setzero_ps());
            continue;
        }
        c8_t x[8], y[8];
        for (int r = 0; r < 8; ++r)
            x[r] = limit < 0 || t0 + l * r < limit ? b8_point8(src, t0 + l * r) : c8_zero();
        b8_dft8(x, first_tw + 3 * B8, y);
        b8_transpose_store(y, work + 2 * B8 * t0);
    }
}

/* ---- last passes: lane twiddles, then the row DFTs over 8 outputs at a time --------------------- */

/* Where the last passes write: split arrays (out == NULL), or the real output with the parts
 * exchanged back, out[2j] = Im, out[2j+1] = Re, times mul (NULL: none). */
typedef struct b8_dest
{
    float *re, *im, *out;
    const float* mul;
} b8_dest;

KX_INLINE void b8_store8(const b8_dest* d, int32_t j, c8_t v)
{
    if (d->out == NULL) {
        f8_storeu(d->re + j, v.re);
        f8_storeu(d->im + j, v.im);
        return;
    }
    b8_store_real(d->out + 2 * j, v.im, v.re, d->mul != NULL ? d->mul + 2 * j : NULL);
}

/* The 8 rows (group i of each) times their lane twiddles, 8-point DFT over the rows: y[v] holds
 * the outputs u + r v, u = 8i + lane. */
KX_INLINE void b8_rows8(const c8_t* rows, const float* post, c8_t* y)
{
    c8_t x[8];
    for (int t = 0; t < 8; ++t)
        x[t] = c8_mul(rows[t], c8_load(post + B8 * t));
    b8_dft8(x, NULL, y);
}

KX_INLINE void b8_last_pass8(const kxfft_pass_plan* p, const b8_dest* dst, int32_t r, int32_t stride)
{
    const float* work = (const float*)p->intermediate.data;
    const float* post = (const float*)p->cross_twiddles_odd.data;
    for (int32_t i = 0; i < r / 8; ++i) {
        c8_t rows[8], y[8];
        for (int t = 0; t < 8; ++t)
            rows[t] = c8_load(work + B8 * (t * stride + i));
        b8_rows8(rows, post + B8 * 8 * i, y);
        for (int v = 0; v < 8; ++v)
            b8_store8(dst, r * v + 8 * i, y[v]);
    }
}

/* 16 rows as 4 x 4: row g + 4v is visited (4g + v)-th */
KX_INLINE void b8_last_pass16(const kxfft_pass_plan* p, const b8_dest* dst, int32_t r, int32_t stride)
{
    const float* work = (const float*)p->intermediate.data;
    const float* post = (const float*)p->cross_twiddles_odd.data;
    const float* stage = (const float*)p->second_twiddles.data;
    float* sc = (float*)p->pass_scratch.data;
    for (int32_t i = 0; i < r / 8; ++i) {
        for (int g = 0; g < 4; ++g) {
            c8_t a[4], b[4];
            for (int v = 0; v < 4; ++v)
                a[v] = c8_mul(c8_load(work + B8 * ((g + 4 * v) * stride + i)),
                              c8_load(post + B8 * (i * 16 + 4 * g + v)));
            b8_radix4(a[0], a[1], a[2], a[3], b);
            for (int q = 0; q < 4; ++q)
                c8_store(sc + B8 * (4 * g + q), b[q]);
        }
        for (int q = 0; q < 4; ++q) {
            c8_t a[4], y[4];
            for (int g = 0; g < 4; ++g) {
                a[g] = c8_load(sc + B8 * (4 * g + q));
                if (g > 0 && q > 0)
                    a[g] = c8_mul(a[g], c8_load(stage + B8 * (3 * q + g - 1)));
            }
            b8_radix4(a[0], a[1], a[2], a[3], y);
            for (int s = 0; s < 4; ++s)
                b8_store8(dst, r * (q + 4 * s) + 8 * i, y[s]);
        }
    }
}

/* ---- both passes in registers ---------------------------------------------------------------------------
 * The whole-size kernels' transforms of m = 64 (8 x 8) and m = 128 (8 x 16 points): the first
 * pass's column DFTs, the transposition in registers and the last pass's row DFTs, the same
 * operations in the same order as b8_first_pass followed by b8_last_pass8 / b8_last_pass16 (hence
 * the same bits) without the trip through `intermediate` and `pass_scratch`. */

/* m = 64: x[s] the points 8s .. 8s + 7; z[t] lane q: Z[8t + q] */
KX_INLINE void b8_whole64(const kxfft_pass_plan* p, const c8_t* x, c8_t* z)
{
    c8_t rows[8];
    b8_dft8(x, (const float*)p->first_twiddles.data + 3 * B8, rows);
    c8_transpose(rows);
    b8_rows8(rows, (const float*)p->cross_twiddles_odd.data, z);
}

/* m = 128: x[8 g + s] the points 8 g + 16 s .. 8 g + 16 s + 7 (g < 2); z[t] lane q: Z[8t + q] */
KX_INLINE void b8_whole128(const kxfft_pass_plan* p, const c8_t* x, c8_t* z)
{
    c8_t rows[16];
    for (int g0 = 0; g0 < 2; ++g0) {
        b8_dft8(x + 8 * g0, (const float*)p->first_twiddles.data + 3 * B8, rows + 8 * g0);
        c8_transpose(rows + 8 * g0);
    }
    const float* post = (const float*)p->cross_twiddles_odd.data;
    const float* stage = (const float*)p->second_twiddles.data;
    c8_t b[4][4];
    for (int g = 0; g < 4; ++g) {
        c8_t a[4];
        for (int v = 0; v < 4; ++v)
            a[v] = c8_mul(rows[g + 4 * v], c8_load(post + B8 * (4 * g + v)));
        b8_radix4(a[0], a[1], a[2], a[3], b[g]);
    }
    for (int q = 0; q < 4; ++q) {
        c8_t a[4], y[4];
        for (int g = 0; g < 4; ++g)
            a[g] = g > 0 && q > 0 ? c8_mul(b[g][q], c8_load(stage + B8 * (3 * q + g - 1))) : b[g][q];
        b8_radix4(a[0], a[1], a[2], a[3], y);
        for (int s = 0; s < 4; ++s)
            z[q + 4 * s] = y[s];
    }
}

/* ---- plan B's members in kxfft_avx512_b_real.c ----------------------------------------------------- */

void A5(large_b_forward)(const kxfft_large_plan_b* plan, const float* in, float* re, float* im, const float* mul);
void A5(large_b_inverse)(const kxfft_large_plan_b* plan, const float* re, const float* im, float* out,
                         const float* mul);
void A5(large_b_forward_entry)(const kxfft_real_plan* plan, const float* in, float* re, float* im, const float* mul);
void A5(large_b_inverse_entry)(const kxfft_real_plan* plan, const float* re, const float* im, float* out,
                               const float* mul);
void A5(b_whole_forward128)(const kxfft_large_plan_b* plan, const float* in, float* re, float* im, const float* mul);
void A5(b_whole_inverse128)(const kxfft_large_plan_b* plan, const float* re, const float* im, float* out,
                            const float* mul);
void A5(b_whole_forward256)(const kxfft_large_plan_b* plan, const float* in, float* re, float* im, const float* mul);
void A5(b_whole_inverse256)(const kxfft_large_plan_b* plan, const float* re, const float* im, float* out,
                            const float* mul);
void A5(b_split)(const kxfft_large_plan_b* plan, float* re, float* im);
void A5(b_merge)(const kxfft_large_plan_b* plan, const float* re, const float* im);

#endif
