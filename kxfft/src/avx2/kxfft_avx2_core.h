/* The building blocks of the AVX2 large real FFT's passes (included by the sources of this
 * folder only, which are compiled for AVX2 alone): complex 8-lane vectors, the butterflies, the
 * 8 x 8 transposition, and the two pass cores written once over their shape:
 *
 *   column_pass  the first step: f-point DFTs down eight columns at a time (self-sorting
 *                radix-4 decimation-in-frequency stages, a last radix-4 or radix-2 stage,
 *                alternating between the two halves of `pass_scratch`), the even layout's cross
 *                twiddles, and the transposed store into `intermediate`; its source is the split
 *                arrays of a complex transform or the real input (times the multiplier, zero
 *                beyond the given number of pairs);
 *   row_pass     the second step: per group of 8 k', the radix-R first pass gathered through the
 *                digit reversal (the odd layout multiplies each gathered row by its cross
 *                twiddle), then radix-4 decimation-in-time stages in the first q blocks of
 *                `pass_scratch`, the last one written to the output: split arrays, or the real
 *                output with real and imaginary parts exchanged back (times the multiplier).
 *
 * and the pieces of the single-kernel form (executors and fused kernels): the radix-8 first
 * pass into the column order (from the real input or from split arrays, the column groups in
 * order or quartered) and the block stage (radix 2 or 4, full or factored twiddles, in place or
 * into the real output).
 *
 * The members of the families call the cores with their shape fixed (f = 8, 16; q = 16, 32),
 * so the compiler specialises them; they compute exactly what the general members compute.
 * f = 8 and 16 keep their column DFTs in registers (the 8- and 16-point DFTs with the constants
 * 0.70710677, 0.9238795 and 0.38268343 in place of the table twiddles of their stages), and
 * q = 8 its row DFTs. */
#ifndef KXFFT_AVX2_CORE_H
#define KXFFT_AVX2_CORE_H

#include "../kxfft_avx2_large.h"
#include "../kxfft_cvec.h"
#include "../kxfft_pass_io.h"

#define BF KXFFT_BLOCK_FLOATS

/* ---- column pass (first step) ---------------------------------------------------------------------- */

/* z[j0 .. j0+7] of the real input (times mul for SRC_REAL_MUL) as two 8-float loads
 * deinterleave them: within 128-bit halves, lane l holds z[j0 + (0 1 4 5 2 3 6 7)[l]] */
KX_INLINE c8_t sk_load_real(const float* in, const float* mul, int kind, int64_t j0)
{
    f8_t a = f8_loadu(in + 2 * j0), b = f8_loadu(in + 2 * j0 + 8);
    if (kind == SRC_REAL_MUL) {
        a = f8_mul(a, f8_loadu(mul + 2 * j0));
        b = f8_mul(b, f8_loadu(mul + 2 * j0 + 8));
    }
    c8_t v = { _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)) };
    return v;
}

/* The 8 points z[j0 .. j0+7] */
KX_INLINE c8_t load_points(const col_source* src, int kind, int padded, int64_t j0)
{
    if (padded && j0 >= src->limit)
        return c8_zero();
    if (kind == SRC_SPLIT) {
        c8_t v = { f8_loadu(src->re + j0), f8_loadu(src->im + j0) };
        return v;
    }
    const c8_t h = sk_load_real(src->in, src->mul, kind, j0);
    /* (x0 x1 x4 x5 | x2 x3 x6 x7) -> natural order */
    c8_t v = { _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(h.re), _MM_SHUFFLE(3, 1, 2, 0))),
               _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(h.im), _MM_SHUFFLE(3, 1, 2, 0))) };
    return v;
}

/* One twiddled radix-4 stage of length h (stride s = f/h) from `from` (or the source when
 * `from` is NULL) into `to`. */
KX_INLINE void column_stage(const col_source* src, int kind, int padded, int64_t col0, int32_t q,
                            int32_t f, int32_t h, const float* tw, const float* from, float* to)
{
    const int32_t s = f / h, quarter = f / 4;
    for (int32_t k = 0; k < h / 4; ++k) {
        const float* w = tw + (size_t)3 * k * BF;
        for (int32_t l = 0; l < s; ++l) {
            c8_t a[4];
            for (int r = 0; r < 4; ++r) {
                const int32_t row = k * s + l + r * quarter;
                a[r] = from != NULL ? c8_load(from + (size_t)row * BF)
                                    : load_points(src, kind, padded, col0 + (int64_t)q * row);
            }
            c8_radix4(&a[0], &a[1], &a[2], &a[3]);
            if (k != 0) {
                a[1] = c8_mul(a[1], c8_load(w));
                a[2] = c8_mul(a[2], c8_load(w + BF));
                a[3] = c8_mul(a[3], c8_load(w + 2 * BF));
            }
            for (int r = 0; r < 4; ++r)
                c8_store(to + (size_t)(4 * s * k + r * s + l) * BF, a[r]);
        }
    }
}

/* The first step over every column group: f-point DFTs (f >= 8), cross twiddles when `even`,
 * transposed store into `intermediate`. */
KX_INLINE void column_pass(const kxfft_pass_plan* p, const col_source* src, int kind, int padded,
                           int32_t f, int32_t q, int32_t row_pad, int even)
{
    if (q < 8)
        return;
    const int32_t big = f > q ? f : q;
    float* half[2] = { (float*)p->pass_scratch.data, (float*)p->pass_scratch.data + (size_t)big * BF };
    float* inter = (float*)p->intermediate.data;
    const float* first_tw = (const float*)p->first_twiddles.data;
    const float* cross = (const float*)p->cross_twiddles_even.data;
    const int32_t row_blocks = f / 8 + row_pad;
    for (int32_t g = 0; g < q / 8; ++g) {
        const int64_t col0 = 8 * (int64_t)g;
        if (padded && col0 >= src->limit) {
            for (int e = 0; e < 8; ++e)
                memset(inter + (size_t)(col0 + e) * row_blocks * BF, 0, (size_t)(f / 8) * BF * sizeof(float));
            continue;
        }
        if (f == 8 || f == 16) {
            /* the 8- and 16-point column DFTs in registers, straight into the transposed store */
            c8_t a[16];
            for (int32_t r = 0; r < f; ++r)
                a[r] = load_points(src, kind, padded, col0 + (int64_t)q * r);
            if (f == 8)
                c8_dft8(a);
            else
                c8_dft16(a);
            for (int32_t j = 0; j < f / 8; ++j) {
                f8_t re[8], im[8];
                for (int e = 0; e < 8; ++e) {
                    c8_t v = a[8 * j + e];
                    if (even)
                        v = c8_mul(v, c8_load(cross + ((size_t)g * f + 8 * j + e) * BF));
                    re[e] = v.re;
                    im[e] = v.im;
                }
                f8_transpose(re);
                f8_transpose(im);
                for (int e = 0; e < 8; ++e) {
                    float* dst = inter + ((size_t)(col0 + e) * row_blocks + j) * BF;
                    f8_storeu(dst, re[e]);
                    f8_storeu(dst + 8, im[e]);
                }
            }
            continue;
        }
        /* twiddled stages h = f, f/4, ... while h >= 8 */
        const float* from = NULL;
        int which = 0;
        int32_t h = f;
        for (; h >= 8; h /= 4) {
            column_stage(src, kind, padded, col0, q, f, h,
                         first_tw + kxfft_first_level(f, h) * BF, from, half[which]);
            from = half[which];
            which ^= 1;
        }
        float* out = half[which];
        if (h == 4) {
            const int32_t s = f / 4;
            for (int32_t l = 0; l < s; ++l) {
                c8_t a[4];
                for (int r = 0; r < 4; ++r)
                    a[r] = c8_load(from + (size_t)(l + r * s) * BF);
                c8_radix4(&a[0], &a[1], &a[2], &a[3]);
                for (int r = 0; r < 4; ++r)
                    c8_store(out + (size_t)(r * s + l) * BF, a[r]);
            }
        } else {
            const int32_t s = f / 2;
            for (int32_t l = 0; l < s; ++l) {
                const c8_t a = c8_load(from + (size_t)l * BF), b = c8_load(from + (size_t)(l + s) * BF);
                c8_store(out + (size_t)l * BF, c8_add(a, b));
                c8_store(out + (size_t)(l + s) * BF, c8_sub(a, b));
            }
        }
        /* cross twiddles (even layout) and transposed store */
        for (int32_t j = 0; j < f / 8; ++j) {
            f8_t re[8], im[8];
            for (int e = 0; e < 8; ++e) {
                c8_t v = c8_load(out + (size_t)(8 * j + e) * BF);
                if (even)
                    v = c8_mul(v, c8_load(cross + ((size_t)g * f + 8 * j + e) * BF));
                re[e] = v.re;
                im[e] = v.im;
            }
            f8_transpose(re);
            f8_transpose(im);
            for (int e = 0; e < 8; ++e) {
                float* dst = inter + ((size_t)(col0 + e) * row_blocks + j) * BF;
                f8_storeu(dst, re[e]);
                f8_storeu(dst + 8, im[e]);
            }
        }
    }
}

/* ---- row pass (second step) ------------------------------------------------------------------------ */

KX_INLINE void store_points(const row_dest* dst, int kind, int64_t j0, c8_t v)
{
    if (kind == DST_SPLIT) {
        f8_storeu(dst->re + j0, v.re);
        f8_storeu(dst->im + j0, v.im);
        return;
    }
    /* the points' (Im, Re) pairs: lo holds points 0, 1 | 4, 5, hi points 2, 3 | 6, 7; their
     * halves joined to points 0 .. 3 and 4 .. 7 go out as two full stores (four half-width
     * stores made the inverse's last stage store-bound) */
    const f8_t lo = _mm256_unpacklo_ps(v.im, v.re), hi = _mm256_unpackhi_ps(v.im, v.re);
    f8_t first = _mm256_permute2f128_ps(lo, hi, 0x20), second = _mm256_permute2f128_ps(lo, hi, 0x31);
    float* out = dst->out + 2 * j0;
    if (kind == DST_REAL_MUL) {
        const float* mul = dst->mul + 2 * j0;
        first = f8_mul(first, f8_loadu(mul));
        second = f8_mul(second, f8_loadu(mul + 8));
    }
    f8_storeu(out, first);
    f8_storeu(out + 8, second);
}

/* A block stage's result: back into the split arrays, or out through the row destination */
KX_INLINE void store_block_points(float* re, float* im, const row_dest* dst, int kind, int64_t at, c8_t v)
{
    if (kind == DST_SPLIT) {
        f8_storeu(re + at, v.re);
        f8_storeu(im + at, v.im);
    } else {
        store_points(dst, kind, at, v);
    }
}

/* The twiddle of radix-4 butterfly input q (1 .. 3) at position j: full (tw: per position 3
 * blocks) or factored (the lane block q - 1 of tw times the position scalars), as block_stage
 * forms it */
KX_INLINE c8_t radix4_twiddle(const float* tw, const float* sre, const float* sim, int64_t j, int q)
{
    if (sre == NULL)
        return c8_load(tw + ((size_t)j * 3 + q - 1) * BF);
    return c8_mul_const(c8_load(tw + (size_t)(q - 1) * BF), sre[3 * j + q - 1], sim[3 * j + q - 1]);
}

/* The first stage of a fused pair (span s): for b = 0 .. B - 1 the radix-4 butterfly over a of
 * the blocks g + j + s a + 4 s b, positions j0 .. j0 + J - 1, kept in v[(4 b + a) J + jj] for
 * the stage after it (step = 8 s) */
KX_INLINE void pair_first_stage(c8_t* v, const float* re, const float* im, int64_t g, int64_t j0, int64_t step,
                                const float* tw, const float* sre, const float* sim, const int B, const int J)
{
    for (int b = 0; b < B; ++b)
        for (int jj = 0; jj < J; ++jj) {
            const int64_t j = j0 + jj, p = 8 * (g + j) + 4 * step * b;
            c8_t x[4];
            for (int q = 0; q < 4; ++q) {
                x[q].re = f8_loadu(re + p + q * step);
                x[q].im = f8_loadu(im + p + q * step);
            }
            for (int q = 1; q < 4; ++q)
                x[q] = c8_mul(x[q], radix4_twiddle(tw, sre, sim, j, q));
            c8_radix4(&x[0], &x[1], &x[2], &x[3]);
            for (int q = 0; q < 4; ++q)
                v[(4 * b + q) * J + jj] = x[q];
        }
}

#define KX_W f8
#define KX_CW c8
#define KXFFT_STAGE_PAIRS 0
#include "../kxfft_second_step_body.inc"
#undef KXFFT_STAGE_PAIRS
#undef KX_W
#undef KX_CW

/* ---- single-kernel form: first pass and block stages ------------------------------------------------ */

/* The 8 column DFTs of a group (the 8 rows a[0 .. 7]) as real and imaginary parts, transposed
 * within the 128-bit halves (f8_transpose_halves). */
KX_INLINE void sk_column_dfts(c8_t* a, f8_t* vr, f8_t* vi)
{
    c8_dft8(a);
    for (int e = 0; e < 8; ++e) {
        vr[e] = a[e].re;
        vi[e] = a[e].im;
    }
    f8_transpose_halves(vr);
    f8_transpose_halves(vi);
}

/* The 8 column DFTs of a group (lane e = column c0 + lane[e]), transposed: column c0 + lane[e]'s
 * 8 outputs go to block perm[c0 + lane[e]] (points 8 perm[..] .. + 7) of re, im. */
KX_INLINE void sk_store_columns_of(c8_t* a, const int32_t* perm, int64_t c0, const int* lane, float* re, float* im)
{
    f8_t vr[8], vi[8];
    sk_column_dfts(a, vr, vi);
    for (int e = 0; e < 8; ++e) {
        const int64_t p = 8 * (int64_t)perm[c0 + lane[e]];
        f8_storeu_transposed(re + p, vr, e);
        f8_storeu_transposed(im + p, vi, e);
    }
}

static const int sk_lanes_natural[8] = { 0, 1, 2, 3, 4, 5, 6, 7 };
/* the points of the real input as two 8-float loads deinterleave them, within 128-bit halves */
static const int sk_lanes_real[8] = { 0, 1, 4, 5, 2, 3, 6, 7 };

KX_INLINE void sk_store_columns(c8_t* a, const int32_t* perm, int64_t c0, float* re, float* im)
{
    sk_store_columns_of(a, perm, c0, sk_lanes_natural, re, im);
}


/* The orders of the column groups in the first pass: in order; quartered (groups g, g +
 * columns/4, g + columns/2, g + 3 columns/4 one after the other: their blocks lie side by side in
 * the column order, whose position takes the last column digit first, when the first stage after
 * the pass is of radix 4); quartered through a buffer (the four groups' DFTs gathered in a local
 * buffer, then each run of four side-by-side blocks written at once). The blocks of one group lie
 * m/8 points apart, from m = 16384 a power of two of 8 KB or more: stores spread over the groups
 * then leave lines partly written to the cache's conflicts, and a transform's first pass from the
 * real input or from split arrays takes a third to a half less time through the buffer. */
enum
{
    SK_IN_ORDER = 0,
    SK_QUARTERED = 1,
    SK_BUFFERED = 2,
};

/* The order of the first pass from the real input or from split arrays for m points (m >= 512; the
 * first stage after the pass is of radix 4 when m is 8192 or from 16384). */
KX_INLINE int sk_order_of(int64_t m)
{
    return m >= 16384 ? SK_BUFFERED : m == 8192 ? SK_QUARTERED : SK_IN_ORDER;
}

/* The first column of the i-th group of 8 columns out of `columns`, in order or quartered. */
KX_INLINE int64_t sk_group(int64_t i, int64_t columns, int quartered)
{
    return quartered ? 8 * (i / 4) + (i % 4) * (columns / 4) : 8 * i;
}

/* The buffered order's halves: a group's 8 column DFTs, transposed, as 8 blocks of `buf` (block e:
 * lane e's column); then the four groups' blocks (buf, 8 blocks per group) to the column order's
 * positions, block e of group q at position perm[c0 + lane[e]] + q. */
KX_INLINE void sk_columns_to_buffer(c8_t* a, float* buf)
{
    c8_dft8(a);
    f8_t vr[8], vi[8];
    for (int e = 0; e < 8; ++e) {
        vr[e] = a[e].re;
        vi[e] = a[e].im;
    }
    f8_transpose(vr);
    f8_transpose(vi);
    for (int e = 0; e < 8; ++e) {
        f8_store(buf + (size_t)e * BF, vr[e]);
        f8_store(buf + (size_t)e * BF + 8, vi[e]);
    }
}

KX_INLINE void sk_buffer_to_quarters(const float* buf, const int32_t* perm, int64_t c0, const int* lane, float* re,
                                     float* im)
{
    for (int e = 0; e < 8; ++e) {
        const int64_t p = 8 * (int64_t)perm[c0 + lane[e]];
        for (int q = 0; q < 4; ++q)
            f8_storeu(re + p + 8 * q, f8_load(buf + (size_t)(8 * q + e) * BF));
        for (int q = 0; q < 4; ++q)
            f8_storeu(im + p + 8 * q, f8_load(buf + (size_t)(8 * q + e) * BF + 8));
    }
}

/* One column group's radix-8 DFT into the buffer at dst (sk_columns_to_buffer), or zeros where
 * LOAD (as SK_FIRST_PASS takes it, with c0 in scope) finds the group zero. */
#define SK_GROUP_TO_BUFFER(dst, a, LOAD)                                                          \
    do {                                                                                          \
        c8_t a[8];                                                                                \
        if (LOAD) {                                                                               \
            sk_columns_to_buffer(a, (dst));                                                       \
        } else {                                                                                  \
            for (int e_ = 0; e_ < 16; ++e_)                                                       \
                f8_store((dst) + 8 * e_, f8_zero());                                              \
        }                                                                                         \
    } while (0)

/* The radix-8 first pass over the `columns` columns in the given order: LOAD (an expression of c0
 * and a) fills a[0 .. 7] with the 8 rows of the group whose first column is c0 and is 1, or is 0
 * when the group is zero (then nothing need be loaded); the groups' DFTs go transposed to the
 * column order's positions of re, im, lane e of a group being its column c0 + lane[e]. */
#define SK_FIRST_PASS(columns, order, perm, lane, re, im, c0, a, LOAD)                            \
    do {                                                                                          \
        if ((order) == SK_BUFFERED) {                                                             \
            KXFFT_ALIGNED(32) float buf_[32 * BF];                                                \
            for (int64_t g_ = 0; g_ < (columns) / 32; ++g_) {                                     \
                for (int q_ = 0; q_ < 4; ++q_) {                                                  \
                    const int64_t c0 = 8 * g_ + q_ * ((columns) / 4);                             \
                    SK_GROUP_TO_BUFFER(buf_ + (size_t)8 * q_ * BF, a, LOAD);                      \
                }                                                                                 \
                sk_buffer_to_quarters(buf_, perm, 8 * g_, lane, re, im);                          \
            }                                                                                     \
        } else {                                                                                  \
            for (int64_t i_ = 0; i_ < (columns) / 8; ++i_) {                                      \
                const int64_t c0 = sk_group(i_, columns, (order) == SK_QUARTERED);                \
                c8_t a[8];                                                                        \
                if (LOAD) {                                                                       \
                    sk_store_columns_of(a, perm, c0, lane, re, im);                               \
                } else {                                                                          \
                    for (int e_ = 0; e_ < 8; ++e_) {                                              \
                        const int64_t p_ = 8 * (int64_t)(perm)[c0 + e_];                          \
                        f8_storeu((re) + p_, f8_zero());                                          \
                        f8_storeu((im) + p_, f8_zero());                                          \
                    }                                                                             \
                }                                                                                 \
            }                                                                                     \
        }                                                                                         \
    } while (0)

/* The buffered first pass of 16 column groups at once (first columns c0 + q columns/4 +
 * u columns/16, q, u = 0 .. 3, c0 < columns/16) with the two radix-4 stages after it (spans 1
 * and 4 blocks, full twiddles: 3 blocks at tw, then 12) applied before the store: block e of
 * the 16 groups lie side by side at the column order's positions perm[c0 + lane[e]] + q + 4 u,
 * one group of the second stage. For sizes whose first two stages are radix 4 with full
 * twiddles (m >= 16384). LOAD as SK_FIRST_PASS takes it. Every product and sum is the one
 * block_stage computes, so the bits are those of the pass and the two stages one after the
 * other; the work arrays are written once instead of read and written again by a pair. */
KX_INLINE void sk_buffer_pair_to_blocks(float* buf, const int32_t* perm, int64_t c0, const int* lane,
                                        const float* tw, float* re, float* im)
{
    const float* tw1 = tw + 3 * BF;
    /* span 1: per u and lane the butterfly over q, position 0, back into the buffer */
    for (int u = 0; u < 4; ++u)
        for (int e = 0; e < 8; ++e) {
            c8_t x[4];
            for (int q = 0; q < 4; ++q)
                x[q] = c8_load(buf + (size_t)(8 * (q + 4 * u) + e) * BF);
            for (int q = 1; q < 4; ++q)
                x[q] = c8_mul(x[q], c8_load(tw + (size_t)(q - 1) * BF));
            c8_radix4(&x[0], &x[1], &x[2], &x[3]);
            for (int q = 0; q < 4; ++q)
                c8_store(buf + (size_t)(8 * (q + 4 * u) + e) * BF, x[q]);
        }
    /* span 4: per lane and position j the butterfly over u, to the column order's blocks */
    for (int e = 0; e < 8; ++e) {
        const int64_t p = 8 * (int64_t)perm[c0 + lane[e]];
        for (int j = 0; j < 4; ++j) {
            c8_t x[4];
            for (int u = 0; u < 4; ++u)
                x[u] = c8_load(buf + (size_t)(8 * (j + 4 * u) + e) * BF);
            for (int u = 1; u < 4; ++u)
                x[u] = c8_mul(x[u], c8_load(tw1 + ((size_t)j * 3 + u - 1) * BF));
            c8_radix4(&x[0], &x[1], &x[2], &x[3]);
            for (int u = 0; u < 4; ++u) {
                f8_storeu(re + p + 8 * (j + 4 * u), x[u].re);
                f8_storeu(im + p + 8 * (j + 4 * u), x[u].im);
            }
        }
    }
}

#define SK_FIRST_PASS_PAIR(columns, perm, lane, tw, re, im, c0, a, LOAD)                          \
    do {                                                                                          \
        KXFFT_ALIGNED(32) float buf_[128 * BF];                                                   \
        for (int64_t g_ = 0; g_ < (columns) / 16; g_ += 8) {                                      \
            for (int t_ = 0; t_ < 16; ++t_) {                                                     \
                const int64_t c0 = g_ + (t_ & 3) * ((columns) / 4) + (t_ >> 2) * ((columns) / 16); \
                SK_GROUP_TO_BUFFER(buf_ + (size_t)8 * t_ * BF, a, LOAD);                          \
            }                                                                                     \
            sk_buffer_pair_to_blocks(buf_, perm, g_, lane, tw, re, im);                           \
        }                                                                                         \
    } while (0)

/* (see sk_first_pass_real) */
#define SK_REAL_AHEAD 64
#define SK_REAL_AHEAD_FROM 8192

/* The rows of the group at c0 from the real input (times mul when `kind` is SRC_REAL_MUL): `rows`
 * rows of every column hold samples, the groups from `limit` on are zero (0, nothing read).
 * `ahead`: each row's line SK_REAL_AHEAD floats on is fetched (a group reads one whole line of
 * every row). */
KX_INLINE int sk_rows_real(const float* in, const float* mul, int kind, int64_t columns, int rows, int64_t limit,
                           int64_t c0, const int ahead, c8_t* a)
{
    if (rows < 8 && c0 >= limit)
        return 0;
    for (int r = 0; r < 8; ++r) {
        if (ahead && r < rows) {
            _mm_prefetch((const char*)(in + 2 * (c0 + columns * r) + SK_REAL_AHEAD), _MM_HINT_T0);
            if (kind == SRC_REAL_MUL)
                _mm_prefetch((const char*)(mul + 2 * (c0 + columns * r) + SK_REAL_AHEAD), _MM_HINT_T0);
        }
        a[r] = r < rows ? sk_load_real(in, mul, kind, c0 + columns * r) : c8_zero();
    }
    return 1;
}

/* The radix-8 first pass from the real input (times mul when `kind` is SRC_REAL_MUL) into
 * zr, zi at the column order's positions: `rows` rows of every column hold samples (8 / the
 * padding factor), the column groups from `limit` on are zero without reading. From
 * SK_REAL_AHEAD_FROM columns (n = 131072) the rows' lines are fetched four lines ahead: the
 * buffered order reads 32 row streams (64 with the multiplier) at power-of-two strides, too many
 * for the hardware's stream prefetch once the input lies beyond the L1 cache (the forward 2 %
 * faster at 131072 points, 5-8 % at 2^18 and 2^19, 15-20 % at 2^20; eight lines ahead gained
 * less, no gain below 131072 points). */
KX_INLINE void sk_first_pass_real(const float* in, const float* mul, int kind, int64_t columns, const int32_t* perm,
                                  float* zr, float* zi, int rows, int64_t limit, int order)
{
    if (columns >= SK_REAL_AHEAD_FROM)
        SK_FIRST_PASS(columns, order, perm, sk_lanes_real, zr, zi, c0, a,
                      sk_rows_real(in, mul, kind, columns, rows, limit, c0, 1, a));
    else
        SK_FIRST_PASS(columns, order, perm, sk_lanes_real, zr, zi, c0, a,
                      sk_rows_real(in, mul, kind, columns, rows, limit, c0, 0, a));
}

/* sk_first_pass_real in the buffered order with the two radix-4 stages after it
 * (SK_FIRST_PASS_PAIR; twiddles at tw). */
KX_INLINE void sk_first_pass_real_pair(const float* in, const float* mul, int kind, int64_t columns,
                                       const int32_t* perm, const float* tw, float* zr, float* zi, int rows,
                                       int64_t limit)
{
    if (columns >= SK_REAL_AHEAD_FROM)
        SK_FIRST_PASS_PAIR(columns, perm, sk_lanes_real, tw, zr, zi, c0, a,
                           sk_rows_real(in, mul, kind, columns, rows, limit, c0, 1, a));
    else
        SK_FIRST_PASS_PAIR(columns, perm, sk_lanes_real, tw, zr, zi, c0, a,
                           sk_rows_real(in, mul, kind, columns, rows, limit, c0, 0, a));
}

/* The rows of the group at c0 from the split arrays (sr, si). */
KX_INLINE int sk_rows_split(const float* sr, const float* si, int64_t columns, int64_t c0, c8_t* a)
{
    for (int r = 0; r < 8; ++r) {
        a[r].re = f8_loadu(sr + c0 + columns * r);
        a[r].im = f8_loadu(si + c0 + columns * r);
    }
    return 1;
}

/* The radix-8 first pass of the split arrays (sr, si) into a, b at the column order's positions. */
KX_INLINE void sk_first_pass_split(const float* sr, const float* si, int64_t columns, const int32_t* perm, float* a,
                                   float* b, int order)
{
    SK_FIRST_PASS(columns, order, perm, sk_lanes_natural, a, b, c0, v, sk_rows_split(sr, si, columns, c0, v));
}

/* The input of a complex single-kernel transform of m points: when an output array is one of
 * the input arrays (in place, or the inverse's exchange of an in-place call), the first pass
 * would overwrite input it has yet to read, so the input is copied to the plan's
 * `intermediate` first (real parts at 0, imaginary parts at m + 16) and read from there. */
KX_INLINE void sk_complex_source(const kxfft_pass_plan* plan, int64_t m, const float** re, const float** im,
                                 const float* out_re, const float* out_im)
{
    if (out_re != *re && out_re != *im && out_im != *re && out_im != *im)
        return;
    float* cr = (float*)plan->intermediate.data;
    float* ci = cr + m + 16;
    memcpy(cr, *re, (size_t)m * sizeof(float));
    memcpy(ci, *im, (size_t)m * sizeof(float));
    *re = cr;
    *im = ci;
}

/* One block stage of radix r (2 or 4) and span s blocks in place on the blocks first ..
 * first + count - 1 of re, im (whole groups of r s blocks), or from there into the real
 * output (dst, DST_REAL / DST_REAL_MUL). Twiddles: `tw` holds per position j the r - 1 blocks
 * of w_q (full form), or, when sre is not NULL, the 3 lane blocks L_q multiplied by the
 * position scalars (sre, sim)[3j + q - 1] (factored form, radix 4). */
KX_INLINE void block_stage_shaped(float* re, float* im, int64_t first, int64_t count, const int32_t r, int32_t s,
                                  const float* tw, const float* sre, const float* sim, const row_dest* dst, const int kind)
{
    for (int64_t g = first; g < first + count; g += (int64_t)r * s)
        for (int32_t j = 0; j < s; ++j) {
            const int64_t p = 8 * (g + j), step = 8 * (int64_t)s;
            c8_t a[4];
            for (int q = 0; q < r; ++q) {
                a[q].re = f8_loadu(re + p + q * step);
                a[q].im = f8_loadu(im + p + q * step);
            }
            for (int q = 1; q < r; ++q) {
                const c8_t w = sre == NULL ? c8_load(tw + ((size_t)j * (r - 1) + q - 1) * BF)
                                           : c8_mul_const(c8_load(tw + (size_t)(q - 1) * BF), sre[3 * j + q - 1],
                                                          sim[3 * j + q - 1]);
                a[q] = c8_mul(a[q], w);
            }
            if (r == 4) {
                c8_radix4(&a[0], &a[1], &a[2], &a[3]);
            } else {
                const c8_t t = a[1];
                a[1] = c8_sub(a[0], t);
                a[0] = c8_add(a[0], t);
            }
            for (int q = 0; q < r; ++q)
                store_block_points(re, im, dst, kind, p + q * step, a[q]);
        }
}

/* (the radix, the twiddle form and the destination made constants of the loop above) */
KX_INLINE void block_stage_to(float* re, float* im, int64_t first, int64_t count, int32_t r, int32_t s,
                              const float* tw, const float* sre, const float* sim, const row_dest* dst, int kind)
{
#define KXFFT_BLOCK_STAGE_KIND(K)                                                                 \
    do {                                                                                          \
        if (r == 2)                                                                               \
            block_stage_shaped(re, im, first, count, 2, s, tw, NULL, NULL, dst, K);               \
        else if (sre == NULL)                                                                     \
            block_stage_shaped(re, im, first, count, 4, s, tw, NULL, NULL, dst, K);               \
        else                                                                                      \
            block_stage_shaped(re, im, first, count, 4, s, tw, sre, sim, dst, K);                 \
    } while (0)
    if (kind == DST_SPLIT)
        KXFFT_BLOCK_STAGE_KIND(DST_SPLIT);
    else if (kind == DST_REAL)
        KXFFT_BLOCK_STAGE_KIND(DST_REAL);
    else
        KXFFT_BLOCK_STAGE_KIND(DST_REAL_MUL);
#undef KXFFT_BLOCK_STAGE_KIND
}

KX_INLINE void block_stage(float* re, float* im, int64_t first, int64_t count, int32_t r, int32_t s, const float* tw)
{
    block_stage_to(re, im, first, count, r, s, tw, NULL, NULL, NULL, DST_SPLIT);
}

#endif
