/* The eight-lane real transform of the wider sets (compiled for avx2, avx512 and the SIMDe test
 * copy of avx512): n = 8 m points as eight real transforms of m points, one per lane of 8-float
 * vectors (sample 8 e + l is lane l of vector e; the radix passes are kxfft_lanes.h's, _f8),
 * joined by the lane combination, and the inverse through its adjoint, the lane split.
 *
 * Combination: X[r + m s] = sum_l W_n^(l r) Y_l[r] w_8^(l s), the 8-point DFT over the lanes of
 * the lane bins r times their lane twiddles. The lane bins r = 8b .. 8b + 7 (b < m/16) come as
 * 8 vectors of real and 8 of imaginary parts over the lanes (bin 0 real: its imaginary parts
 * zero), transposed so that a vector holds one lane's 8 bins; their 8-point DFTs give the bins
 * r + m s for s < 4 and, mirrored and conjugated, 4m - r, 3m - r, 2m - r and m - r (s = 4 .. 7).
 * The real middle bin r = m/2 of every lane gives the bins m/2 + m s (s < 4) as one product of
 * the 8 lane values with the 8 x 8 matrix of its twiddles. im[0] and im[n/2] are written +0.
 * Split: S_l = sum_s X[r + m s] w_8^(-l s) times conj(W_n^(l r)), which is 8 Y_l[r]: the 8-point
 * DFT of the exchanged parts, the mirrored bins read conjugated and reversed; im[0] and
 * im[n/2] are read as 0 (block 0's lane 0); the middle bin from the matrix of the inverse.
 * The lane passes of the inverse turn 8 Y_l into n y_l: the inverse is unscaled like every
 * real inverse of the library.
 *
 * The entries: the radix route of any size and padding factor (the plan's pass tables at run
 * time) and the route of 128 .. 4096 points with padding factor 1 written out per size (the
 * passes with constant radices, strides and twiddle offsets); both read the plan's tables and
 * work in its scratch (2n floats: A, then B), never in the caller's arrays, which they read and
 * write at any float alignment. */
#include "../kxfft_codelets.h"

#define L8(buf, e) ((buf) + 8 * (ptrdiff_t)(e))

/* The middle-bin rows after the blocks' records. */
KX_INLINE const float* middle_rows(const kxfft_twiddle8* tw, int32_t m)
{
    return (const float*)(tw + 7 * (ptrdiff_t)(m / 16));
}

/* ---- combination (forward) --------------------------------------------------------------------- */

/* The middle bin: sum_l y_l (cos, -sin)(2 pi l (2s + 1)/16), the lanes broadcast as they are loaded. */
KX_INLINE f8_t middle8(const float* lanes, const kxfft_twiddle8* tw, int32_t m)
{
    const float* rows = middle_rows(tw, m);
    const float* y = L8(lanes, m - 1);
    f8_t acc = f8_mul(f8_set1(y[0]), f8_load(rows));
    for (int l = 1; l < 8; ++l)
        acc = f8_fmadd(f8_set1(y[l]), f8_load(rows + 8 * l), acc);
    return acc;
}

KX_INLINE void combine8(const float* lanes, float* re, float* im, const kxfft_twiddle8* tw, int32_t m)
{
    /* up to two blocks the middle bin first, its chain of products beside the blocks' work; with
     * more blocks after them, where it would hold a register through the loop */
    f8_t acc = f8_zero();
    if (m <= 32)
        acc = middle8(lanes, tw, m);
    for (int32_t b = 0; b < m / 16; ++b) {
        const int32_t r0 = 8 * b;
        f8_t R[8], I[8];
        if (b == 0) {
            for (int j = 0; j < 8; ++j) {
                R[j] = f8_load(L8(lanes, j == 0 ? 0 : 2 * j - 1));
                I[j] = j == 0 ? f8_zero() : f8_load(L8(lanes, 2 * j));
            }
            f8_transpose(R);
            f8_transpose(I);
        } else {
            const float* rr[8];
            const float* ri[8];
            for (int j = 0; j < 8; ++j) {
                rr[j] = L8(lanes, 2 * (r0 + j) - 1);
                ri[j] = L8(lanes, 2 * (r0 + j));
            }
            f8_loadu_transposed(R, rr);
            f8_loadu_transposed(I, ri);
        }
        c8_t z[8];
        z[0] = c8_make(R[0], I[0]);
        const kxfft_twiddle8* w = tw + 7 * (ptrdiff_t)b;
        for (int l = 1; l < 8; ++l)
            z[l] = c8_mul_parts(c8_make(R[l], I[l]), f8_load(w[l - 1].cos), f8_load(w[l - 1].sin));
        c8_dft8(z);
        for (int s = 0; s < 4; ++s) {
            f8_storeu(re + s * m + r0, z[s].re);
            f8_storeu(im + s * m + r0, z[s].im);
        }
        for (int s = 4; s < 8; ++s) {
            const int32_t at = (8 - s) * m - r0 - 7;
            f8_storeu(re + at, f8_rev(z[s].re));
            f8_storeu(im + at, f8_neg(f8_rev(z[s].im)));
        }
    }
    if (m > 32)
        acc = middle8(lanes, tw, m);
    KXFFT_ALIGNED(32) float o[8];
    f8_store(o, acc);
    for (int s = 0; s < 4; ++s) {
        re[m / 2 + s * m] = o[s];
        im[m / 2 + s * m] = o[4 + s];
    }
    im[0] = 0.0f;
    im[4 * m] = 0.0f;
}

/* ---- split (inverse) ------------------------------------------------------------------------------ */

/* Imaginary parts of the spectrum; a real-only spectrum (the cosine synthesis, a constant flag)
 * reads +0.0, which gives the bits of an array of zeros. */
KX_INLINE f8_t im8(const float* im, int32_t i, int real_only)
{
    return real_only ? f8_zero() : f8_loadu(im + i);
}

KX_INLINE void split8(const float* re, const float* im, float* lanes, const kxfft_twiddle8* tw, int32_t m,
                      int real_only)
{
    for (int32_t b = 0; b < m / 16; ++b) {
        const int32_t r0 = 8 * b;
        /* the exchanged parts: the forward DFT of (im, re) is the exchanged inverse DFT */
        c8_t z[8];
        for (int s = 0; s < 4; ++s)
            z[s] = c8_make(im8(im, s * m + r0, real_only), f8_loadu(re + s * m + r0));
        for (int s = 4; s < 8; ++s) {
            const int32_t at = (8 - s) * m - r0 - 7;
            z[s] = c8_make(f8_neg(f8_rev(im8(im, at, real_only))), f8_rev(f8_loadu(re + at)));
        }
        if (b == 0 && !real_only) {
            /* im[0] and im[n/2] are not looked at */
            z[0].re = _mm256_blend_ps(z[0].re, f8_zero(), 1);
            z[4].re = _mm256_blend_ps(z[4].re, f8_zero(), 1);
        }
        c8_dft8(z);
        f8_t R[8], I[8];
        R[0] = z[0].im;
        I[0] = z[0].re;
        const kxfft_twiddle8* w = tw + 7 * (ptrdiff_t)b;
        for (int l = 1; l < 8; ++l) {
            const c8_t t = c8_mul_conj_parts(c8_make(z[l].im, z[l].re), f8_load(w[l - 1].cos), f8_load(w[l - 1].sin));
            R[l] = t.re;
            I[l] = t.im;
        }
        f8_transpose(R);
        f8_transpose(I);
        if (r0 == 0) {
            f8_store(L8(lanes, 0), R[0]);   /* the real bin 0 */
        } else {
            f8_store(L8(lanes, 2 * r0 - 1), R[0]);
            f8_store(L8(lanes, 2 * r0), I[0]);
        }
        for (int j = 1; j < 8; ++j) {
            f8_store(L8(lanes, 2 * (r0 + j) - 1), R[j]);
            f8_store(L8(lanes, 2 * (r0 + j)), I[j]);
        }
    }
    /* the middle bin: sum_s 2 (Re X_s cos - Im X_s sin)(2 pi l (2s + 1)/16) over the lanes l */
    const float* rows = middle_rows(tw, m) + 64;
    f8_t acc = f8_mul(f8_set1(re[m / 2]), f8_load(rows));
    for (int s = 1; s < 4; ++s)
        acc = f8_fmadd(f8_set1(re[m / 2 + s * m]), f8_load(rows + 8 * s), acc);
    if (!real_only)
        for (int s = 0; s < 4; ++s)
            acc = f8_fmadd(f8_set1(im[m / 2 + s * m]), f8_load(rows + 32 + 8 * s), acc);
    f8_store(L8(lanes, m - 1), acc);
}

/* ---- the radix route ------------------------------------------------------------------------------ */

#define LANES8_TABLES(plan)                                                                       \
    const kxfft_radix_plan* rp = &(plan)->radix;                                                  \
    float* A = (float*)rp->scratch.data;                                                          \
    float* B = A + rp->n;                                                                         \
    const kxfft_twiddle* ftw = (const kxfft_twiddle*)rp->fwd_twiddles.data;                       \
    const kxfft_twiddle* itw = (const kxfft_twiddle*)rp->inv_twiddles.data;                       \
    const kxfft_twiddle8* lt = (const kxfft_twiddle8*)rp->lane_twiddles.data;                     \
    const int32_t m = rp->n / 8;                                                                  \
    (void)B; (void)ftw; (void)itw

void KXFFT_FN(radix8_forward)(const kxfft_real_plan* plan, const float* in, float* re, float* im, const float* mul)
{
    LANES8_TABLES(plan);
    const kxfft_pass_table* table = &rp->fwd_table;
    const int64_t k = table->count;
    float* dst = (k & 1) ? A : B;
    float* other = (k & 1) ? B : A;
    const kxfft_pass_entry* e0 = &table->entries[0];
    fwd_first_f8(in, dst, e0->radix, e0->remaining, rp->batch, mul);
    const kxfft_twiddle* tw = ftw;
    for (int64_t j = 1; j < k; ++j) {
        const kxfft_pass_entry* e = &table->entries[j];
        float* src = dst;
        dst = other;
        other = src;
        if (e->radix == 4)
            fwd_r4_f8(src, dst, e->remaining, e->stride, tw, NULL);
        else
            fwd_r2_f8(src, dst, e->remaining, e->stride, tw, NULL);
        tw += (int64_t)(e->radix - 1) * e->stride;
    }
    combine8(A, re, im, lt, m);
}

void KXFFT_FN(radix8_inverse)(const kxfft_real_plan* plan, const float* re, const float* im, float* out,
                              const float* mul)
{
    LANES8_TABLES(plan);
    const kxfft_pass_table* table = &rp->inv_table;
    const int64_t k = table->count;
    split8(re, im, (k & 1) ? A : B, lt, m, 0);
    const kxfft_twiddle* tw = itw + rp->inv_twiddles.size;
    for (int64_t j = k - 1; j >= 1; --j) {
        const kxfft_pass_entry* e = &table->entries[j];
        tw -= (int64_t)(e->radix - 1) * e->stride;
        /* entry j writes A when j is odd, B when j is even */
        float* dst = (j & 1) ? A : B;
        const float* src = (j & 1) ? B : A;
        if (e->radix == 4)
            inv_r4_f8(src, dst, e->remaining, e->stride, tw, NULL);
        else
            inv_r2_f8(src, dst, e->remaining, e->stride, tw, NULL);
    }
    const kxfft_pass_entry* e0 = &table->entries[0];
    const int full = (rp->inv_doubled && k >= 2) ? e0->remaining / table->entries[1].radix : e0->remaining;
    inv_last_f8(A, out, e0->radix, e0->remaining, full, mul);
}

/* ---- 128 to 4096 points written out ------------------------------------------------------------------
 * The pass tables of m = n/8 points with padding factor 1: {4, 4} (128), {8, 4} (256), {4, 4, 4}
 * (512), {8, 4, 4} (1024), {4, 4, 4, 4} (2048), {8, 4, 4, 4} (4096); the inverse twiddles of pass
 * 1 doubled from 512 points. FIRST(in, mul) writes the lanes so that PASSES ends in A;
 * INV_PASSES runs from where the split put the lanes (A when LANES_IN_A, else B) and ends in
 * A; LAST(out, mul). */
#define KXFFT_LANES8_UNROLLED(N, LANES_IN_A, FIRST, PASSES, INV_PASSES, LAST)                     \
    void KXFFT_FN(real##N##_forward)(const kxfft_real_plan* plan, const float* in, float* re, float* im, \
                                     const float* mul)                                            \
    {                                                                                             \
        LANES8_TABLES(plan);                                                                      \
        if (mul != NULL)                                                                          \
            FIRST(in, mul);                                                                       \
        else                                                                                      \
            FIRST(in, NULL);                                                                      \
        PASSES;                                                                                   \
        combine8(A, re, im, lt, (N) / 8);                                                         \
        (void)m;                                                                                  \
    }                                                                                             \
    void KXFFT_FN(real##N##_inverse)(const kxfft_real_plan* plan, const float* re, const float* im, \
                                     float* out, const float* mul)                                \
    {                                                                                             \
        LANES8_TABLES(plan);                                                                      \
        split8(re, im, (LANES_IN_A) ? A : B, lt, (N) / 8, 0);                                   \
        INV_PASSES;                                                                               \
        if (mul != NULL)                                                                          \
            LAST(out, mul);                                                                       \
        else                                                                                      \
            LAST(out, NULL);                                                                      \
        (void)m;                                                                                  \
    }

#define F128(in, mul) fwd_first4_f8(in, B, 4, 1, mul)
#define L128(out, mul) inv_last4_f8(A, out, 4, 4, mul)
KXFFT_LANES8_UNROLLED(128, 0, F128, fwd_r4_f8(B, A, 1, 4, ftw, NULL), inv_r4_f8(B, A, 1, 4, itw, NULL), L128)

#define F256(in, mul) fwd_first8_f8(in, B, 4, 1, mul)
#define L256(out, mul) inv_last8_f8(A, out, 4, 4, mul)
KXFFT_LANES8_UNROLLED(256, 0, F256, fwd_r4_f8(B, A, 1, 8, ftw, NULL), inv_r4_f8(B, A, 1, 8, itw, NULL), L256)

#define F512(in, mul) fwd_first4_f8(in, A, 16, 1, mul)
#define L512(out, mul) inv_last4_f8(A, out, 16, 4, mul)
KXFFT_LANES8_UNROLLED(512, 1, F512, (fwd_r4_f8(A, B, 4, 4, ftw, NULL), fwd_r4_f8(B, A, 1, 16, ftw + 12, NULL)),
                      (inv_r4_f8(A, B, 1, 16, itw + 12, NULL), inv_r4_f8(B, A, 4, 4, itw, NULL)), L512)

#define F1024(in, mul) fwd_first8_f8(in, A, 16, 1, mul)
#define L1024(out, mul) inv_last8_f8(A, out, 16, 4, mul)
KXFFT_LANES8_UNROLLED(1024, 1, F1024, (fwd_r4_f8(A, B, 4, 8, ftw, NULL), fwd_r4_f8(B, A, 1, 32, ftw + 24, NULL)),
                      (inv_r4_f8(A, B, 1, 32, itw + 24, NULL), inv_r4_f8(B, A, 4, 8, itw, NULL)), L1024)

#define F2048(in, mul) fwd_first4_f8(in, B, 64, 1, mul)
#define L2048(out, mul) inv_last4_f8(A, out, 64, 16, mul)
KXFFT_LANES8_UNROLLED(2048, 0, F2048,
                      (fwd_r4_f8(B, A, 16, 4, ftw, NULL), fwd_r4_f8(A, B, 4, 16, ftw + 12, NULL),
                       fwd_r4_f8(B, A, 1, 64, ftw + 60, NULL)),
                      (inv_r4_f8(B, A, 1, 64, itw + 60, NULL), inv_r4_f8(A, B, 4, 16, itw + 12, NULL),
                       inv_r4_f8(B, A, 16, 4, itw, NULL)), L2048)

#define F4096(in, mul) fwd_first8_f8(in, B, 64, 1, mul)
#define L4096(out, mul) inv_last8_f8(A, out, 64, 16, mul)
KXFFT_LANES8_UNROLLED(4096, 0, F4096,
                      (fwd_r4_f8(B, A, 16, 8, ftw, NULL), fwd_r4_f8(A, B, 4, 32, ftw + 24, NULL),
                       fwd_r4_f8(B, A, 1, 128, ftw + 120, NULL)),
                      (inv_r4_f8(B, A, 1, 128, itw + 120, NULL), inv_r4_f8(A, B, 4, 32, itw + 24, NULL),
                       inv_r4_f8(B, A, 16, 8, itw, NULL)), L4096)

/* ---- cosine leaves of 128, 256 and 512 points -----------------------------------------------------------
 * The inverses above on re = c, im = 0 (the split reads no imaginary part), on the radix plan of 8
 * lanes in a cosine plan's radix member; everything is read into the scratch before the last
 * pass writes x, so x may be c itself. */
#define KXFFT_LANES8_COS(N, LANES_IN_A, INV_PASSES, LAST)                                         \
    void KXFFT_FN(cos_lanes##N)(void* p, const float* c, float* x)                                \
    {                                                                                             \
        const kxfft_cos_plan* plan = (const kxfft_cos_plan*)p;                                    \
        LANES8_TABLES(plan);                                                                      \
        split8(c, NULL, (LANES_IN_A) ? A : B, lt, (N) / 8, 1);                                    \
        INV_PASSES;                                                                               \
        LAST(x, NULL);                                                                            \
        (void)m;                                                                                  \
    }

KXFFT_LANES8_COS(128, 0, inv_r4_f8(B, A, 1, 4, itw, NULL), L128)
KXFFT_LANES8_COS(256, 0, inv_r4_f8(B, A, 1, 8, itw, NULL), L256)
KXFFT_LANES8_COS(512, 1, (inv_r4_f8(A, B, 1, 16, itw + 12, NULL), inv_r4_f8(B, A, 4, 4, itw, NULL)), L512)
