/* The baseline kernels of the complex FFT (see kxfft_complex.h): the fixed 16- and 32-point
 * kernels and the passes of the radix pass plan, 4-wide. Products are rounded before they are
 * added (no fused multiply-add): (a + ib)(c + is) = (ac - bs) + i(bc + as). The fixed-shape
 * members call the generic pass cores with their shape as constants, so they compute the same
 * operations in the same order. The caller's arrays are read and written unaligned, the plan's
 * tables aligned. */
#include "../kxfft_complex.h"
#include "../kxfft_complex_twiddles.h"
#include "../kxfft_cvec.h"

/* Computes forward and inverse complex DFTs four lanes at a time, either as closed 16- and
   32-point kernels or as two passes over a plan's tables. The first pass turns the caller's
   columns into transposed rows in `intermediate`; the last pass gathers those rows in
   digit-reversed order, runs its stages in `pass_scratch` and writes the spectrum in natural
   order. The cross twiddles must be applied exactly once, so a `pre` first pass goes with the
   plain last pass and the others with a `post` one. Both work areas belong to the plan, so two
   runs must not use one plan at the same time. */
#define BF KXFFT_BLOCK4_FLOATS
/* Four independent 16-point DFTs, one per lane. All sixteen inputs are loaded before the first
   store, so `out` may overlap the input blocks. */
void kxfft_sse2_dft16_block(float* out, const float* const in[16])
{
    c4_t a[16];
    for (int k = 0; k < 16; ++k)
        a[k] = c4_load(in[k]);
    c4_dft16(a);
    for (int k = 0; k < 16; ++k)
        c4_store(out + (size_t)k * BF, a[k]);
}

/* ---- fixed kernels (twiddles: kxfft_complex_twiddles.h) --------------------------------------- */

KX_INLINE c4_t tw_at(const float* re, const float* im)
{
    c4_t v = { _mm_load_ps(re), _mm_load_ps(im) };
    return v;
}

/* Splits n = 4q + l and k = u + 4v. Lane l of a[q] is x[4q + l]; after the DFT over q, lane l of
   a[u] needs w_16^(l u). X[9], for example, leaves in vector 2, lane 1. */
KX_INLINE void complex16(const float* re_in, const float* im_in, float* re_out, float* im_out)
{
    c4_t a[4];
    for (int q = 0; q < 4; ++q)
        a[q] = c4_loadu_parts(re_in + 4 * q, im_in + 4 * q);
    c4_radix4(&a[0], &a[1], &a[2], &a[3]);
    for (int u = 1; u < 4; ++u)
        a[u] = c4_mul(a[u], tw_at(kxfft_complex_tw16[u - 1][0], kxfft_complex_tw16[u - 1][1]));
    /* Until here l runs across the lanes; the second radix-4 step combines whole vectors, so l
       must become the vector index and u the lane. */
    c4_transpose(a);
    c4_radix4(&a[0], &a[1], &a[2], &a[3]);
    for (int u2 = 0; u2 < 4; ++u2)
        c4_storeu_parts(re_out + 4 * u2, im_out + 4 * u2, a[u2]);
}

/* Splits n = 8q + j and k = u + 4v: `lo` carries j = 0..3 and `hi` j = 4..7, hence the offset 4
   into the twiddle rows. After the transpositions v[j] lane u feeds the 8-point DFT over j, and
   X[13] leaves in vector 3, lane 1. */
KX_INLINE void complex32(const float* re_in, const float* im_in, float* re_out, float* im_out)
{
    c4_t lo[4], hi[4];
    for (int q = 0; q < 4; ++q) {
        lo[q] = c4_loadu_parts(re_in + 8 * q, im_in + 8 * q);
        hi[q] = c4_loadu_parts(re_in + 8 * q + 4, im_in + 8 * q + 4);
    }
    c4_radix4(&lo[0], &lo[1], &lo[2], &lo[3]);
    c4_radix4(&hi[0], &hi[1], &hi[2], &hi[3]);
    for (int u = 1; u < 4; ++u) {
        lo[u] = c4_mul(lo[u], tw_at(kxfft_complex_tw32[u - 1][0], kxfft_complex_tw32[u - 1][1]));
        hi[u] = c4_mul(hi[u], tw_at(kxfft_complex_tw32[u - 1][0] + 4, kxfft_complex_tw32[u - 1][1] + 4));
    }
    c4_transpose(lo);
    c4_transpose(hi);
    c4_t v[8];
    for (int j = 0; j < 4; ++j) {
        v[j] = lo[j];
        v[j + 4] = hi[j];
    }
    c4_dft8(v);
    for (int u2 = 0; u2 < 8; ++u2)
        c4_storeu_parts(re_out + 4 * u2, im_out + 4 * u2, v[u2]);
}

void kxfft_sse2_complex16_forward(void* plan, const float* re_in, const float* im_in, float* re_out, float* im_out)
{
    (void)plan;
    complex16(re_in, im_in, re_out, im_out);
}

/* Swapping real and imaginary parts on both input and output turns the forward DFT into the
   inverse one. Nothing divides by 16, so forward followed by inverse returns 16 times the input. */
void kxfft_sse2_complex16_inverse(void* plan, const float* re_in, const float* im_in, float* re_out, float* im_out)
{
    (void)plan;
    complex16(im_in, re_in, im_out, re_out);
}

void kxfft_sse2_complex32_forward(void* plan, const float* re_in, const float* im_in, float* re_out, float* im_out)
{
    (void)plan;
    complex32(re_in, im_in, re_out, im_out);
}

void kxfft_sse2_complex32_inverse(void* plan, const float* re_in, const float* im_in, float* re_out, float* im_out)
{
    (void)plan;
    complex32(im_in, re_in, im_out, re_out);
}

/* ---- first passes ------------------------------------------------------------------------------- */

/* Rows 4i .. 4i+3 at a time: the R-point DFTs (radix 4 over q with t = t' + (R/4) q, times
 * w_R^(t' u1), then the (R/4)-point DFTs over t'), the cross twiddles when `pre`, and the
 * transposed store into `intermediate`. */
KX_INLINE void first_pass(const kxfft_pass_plan* p, const float* re, const float* im, const int32_t r,
                           const int32_t pad, const int pre)
{
    const int32_t m = p->second_factor;
    /* With fewer than four columns there is no full vector to load, and `intermediate` is left
       untouched. */
    if (m < 4)
        return;
    const float* ftw = (const float*)p->first_twiddles.data;
    const float* ctw = (const float*)p->cross_twiddles_even.data;
    float* work = (float*)p->intermediate.data;
    const int32_t quarter = r / 4, row = r / 4 + pad;
    for (int32_t i = 0; i < m / 4; ++i) {
        c4_t y[16], z[16];
        for (int32_t t = 0; t < quarter; ++t) {
            c4_t a[4];
            for (int32_t q = 0; q < 4; ++q)
                a[q] = c4_loadu_parts(re + 4 * (int64_t)i + (int64_t)m * (t + quarter * q),
                                      im + 4 * (int64_t)i + (int64_t)m * (t + quarter * q));
            c4_radix4(&a[0], &a[1], &a[2], &a[3]);
            /* Row t = 0 has only unit twiddles. The top level starts at entry 0 of
               `first_twiddles`, so the triple of t sits at 3t without an offset. */
            if (t != 0)
                for (int u = 1; u < 4; ++u)
                    a[u] = c4_mul(a[u], c4_load(ftw + (size_t)(3 * t + u - 1) * BF));
            for (int u = 0; u < 4; ++u)
                y[4 * t + u] = a[u];
        }
        /* r must be 4, 8 or 16: the last branch assumes 16 and the local arrays hold no more. In
           each case z[u] ends up holding frequency u in natural order. */
        if (r == 4) {
            for (int u = 0; u < 4; ++u)
                z[u] = y[u];
        } else if (r == 8) {
            for (int u = 0; u < 4; ++u) {
                z[u] = c4_add(y[u], y[4 + u]);
                z[u + 4] = c4_sub(y[u], y[4 + u]);
            }
        } else {
            for (int u = 0; u < 4; ++u) {
                c4_t b0 = y[u], b1 = y[4 + u], b2 = y[8 + u], b3 = y[12 + u];
                c4_radix4(&b0, &b1, &b2, &b3);
                z[u] = b0;
                z[u + 4] = b1;
                z[u + 8] = b2;
                z[u + 12] = b3;
            }
        }
        if (pre)
            for (int32_t u = 0; u < r; ++u)
                z[u] = c4_mul(z[u], c4_load(ctw + ((size_t)r * i + u) * BF));
        /* After the transposition z[4g + pos] holds frequencies 4g..4g+3 of column 4i + pos. With
           r = 16 and pad 1 a row is 5 blocks, so column 6, frequencies 8..11 go to block 6 * 5 + 2
           = 32. */
        for (int32_t g = 0; g < quarter; ++g) {
            c4_transpose(z + 4 * g);
            for (int32_t pos = 0; pos < 4; ++pos)
                c4_store(work + ((size_t)(4 * i + pos) * row + g) * BF, z[4 * g + pos]);
        }
    }
}

void kxfft_sse2_first_pass(const kxfft_pass_plan* p, float* re, float* im)
{
    first_pass(p, re, im, p->first_factor, p->row_pad, 0);
}

void kxfft_sse2_first_pass_r4(const kxfft_pass_plan* p, float* re, float* im)
{
    first_pass(p, re, im, 4, 0, 0);
}

/* The last pass takes its row stride from the plan, so a plan using this entry must have first
   factor 8 and row_pad 1. */
void kxfft_sse2_first_pass_r8(const kxfft_pass_plan* p, float* re, float* im)
{
    first_pass(p, re, im, 8, 1, 0);
}

void kxfft_sse2_first_pass_r16(const kxfft_pass_plan* p, float* re, float* im)
{
    first_pass(p, re, im, 16, 1, 0);
}

void kxfft_sse2_first_pass_pre(const kxfft_pass_plan* p, float* re, float* im)
{
    first_pass(p, re, im, p->first_factor, p->row_pad, 1);
}

void kxfft_sse2_first_pass_pre_r4(const kxfft_pass_plan* p, float* re, float* im)
{
    first_pass(p, re, im, 4, 0, 1);
}

/* ---- last passes -------------------------------------------------------------------------------- */

static const int32_t rev4[4] = { 0, 1, 2, 3 };
static const int32_t rev8[8] = { 0, 1, 2, 3, 4, 5, 6, 7 };
/* Equals kxfft_digit_rev(j, 16, 4): each leaf takes every fourth row, and entry 4 starts the
   second leaf at row 1. */
static const int32_t rev16[16] = { 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15 };
static const int32_t rev32[32] = { 0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29,
                                   2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15, 19, 23, 27, 31 };

/* Must agree with the leaf radix the plan was built with, since `digit_reversal` and
   `second_twiddles` depend on it: m = 16 gives 4, 32 gives 8, 64 gives 16. */
KX_INLINE int32_t leaf_of(int32_t m)
{
    return kxfft_leaf_radix(m, 16);
}

/* Column groups c < R/4: the leaves over the rows in the order `rev` (times the cross twiddles
 * when `post`), the radix-4 stages in `pass_scratch`, the last one to X[4c + p + R v]. */
KX_INLINE void last_pass(const kxfft_pass_plan* p, float* re, float* im, const int32_t m, const int32_t h,
                          const int post, const int32_t* rev)
{
    const int32_t r = p->first_factor;
    if (r < 4)
        return;
    const int32_t row = r / 4 + p->row_pad;
    const float* work = (const float*)p->intermediate.data;
    const float* ctw = (const float*)p->cross_twiddles_odd.data;
    const float* stw = (const float*)p->second_twiddles.data;
    float* scratch = (float*)p->pass_scratch.data;
    for (int32_t c = 0; c < r / 4; ++c) {
        for (int32_t b = 0; b < m / h; ++b) {
            c4_t a[16];
            for (int32_t k = 0; k < h; ++k) {
                a[k] = c4_load(work + ((size_t)rev[b * h + k] * row + c) * BF);
                if (post)
                    a[k] = c4_mul(a[k], c4_load(ctw + ((size_t)m * c + b * h + k) * BF));
            }
            c4_dft(a, h);
            for (int32_t v = 0; v < h; ++v) {
                if (m <= h)
                    c4_storeu_parts(re + (int64_t)r * v + 4 * c, im + (int64_t)r * v + 4 * c, a[v]);
                else
                    c4_store(scratch + (size_t)(b * h + v) * BF, a[v]);
            }
        }
        /* A leaf that spans all m rows is the complete DFT and has already gone to the output. */
        if (m <= h)
            continue;
        const float* tw = stw;
        /* m / h is a power of 4, so g reaches m exactly and that stage stores the result. The step
           moves `tw` before g grows: with m = 256, h = 16, stage 64 uses 48 entries and stage 256
           starts at entry 48. */
        for (int32_t g = 4 * h; g <= m; tw += (size_t)3 * (g / 4) * BF, g *= 4) {
            const int32_t quarter = g / 4;
            for (int32_t b = 0; b < m; b += g)
                for (int32_t k = 0; k < quarter; ++k) {
                    c4_t a[4];
                    for (int q = 0; q < 4; ++q)
                        a[q] = c4_load(scratch + (size_t)(b + k + quarter * q) * BF);
                    if (k != 0)
                        for (int q = 1; q < 4; ++q)
                            a[q] = c4_mul(a[q], c4_load(tw + (size_t)(3 * k + q - 1) * BF));
                    c4_radix4(&a[0], &a[1], &a[2], &a[3]);
                    for (int q = 0; q < 4; ++q) {
                        if (g == m)
                            c4_storeu_parts(re + (int64_t)r * (k + quarter * q) + 4 * c, im + (int64_t)r * (k + quarter * q) + 4 * c, a[q]);
                        else
                            c4_store(scratch + (size_t)(b + k + quarter * q) * BF, a[q]);
                    }
                }
        }
    }
}

void kxfft_sse2_last_pass_post(const kxfft_pass_plan* p, float* re, float* im)
{
    const int32_t m = p->second_factor;
    last_pass(p, re, im, m, leaf_of(m), 1, (const int32_t*)p->digit_reversal.data);
}

void kxfft_sse2_last_pass_post_m16(const kxfft_pass_plan* p, float* re, float* im)
{
    last_pass(p, re, im, 16, 4, 1, rev16);
}

void kxfft_sse2_last_pass_post_m32(const kxfft_pass_plan* p, float* re, float* im)
{
    last_pass(p, re, im, 32, 8, 1, rev32);
}

void kxfft_sse2_last_pass_plain(const kxfft_pass_plan* p, float* re, float* im)
{
    const int32_t m = p->second_factor;
    last_pass(p, re, im, m, leaf_of(m), 0, (const int32_t*)p->digit_reversal.data);
}

/* ---- whole transforms ---------------------------------------------------------------------------- */

#define KXFFT_SSE2_WHOLE(shape, r, pad, m, h, rev)                                                \
    void kxfft_sse2_whole_##shape(const kxfft_pass_plan* p, const float* re_in, const float* im_in, \
                                  float* re_out, float* im_out)                                   \
    {                                                                                             \
        first_pass(p, re_in, im_in, r, pad, 0);                                                   \
        last_pass(p, re_out, im_out, m, h, 1, rev);                                               \
    }

/* The input is fully consumed before any output is written, so both may be the same arrays. The
   plan must match the shape's factors and padding and hold `cross_twiddles_odd`; its
   `digit_reversal` is not read. */
KXFFT_SSE2_WHOLE(4x4, 4, 0, 4, 4, rev4)
KXFFT_SSE2_WHOLE(4x8, 4, 0, 8, 8, rev8)
KXFFT_SSE2_WHOLE(4x16, 4, 0, 16, 4, rev16)
KXFFT_SSE2_WHOLE(4x32, 4, 0, 32, 8, rev32)
KXFFT_SSE2_WHOLE(8x32, 8, 1, 32, 8, rev32)
