/* The single-kernel form of the AVX2 m-point complex FFT (see kxfft_avx2_large.h): the stage
 * operation, the radix-8 first pass with its column order, the generic executor, and the
 * whole forward executors of the large plan B built on them. */
#include "kxfft_avx2_core.h"

/* ---- stages ------------------------------------------------------------------------------------------- */

KX_INLINE cvec sk_load(const float* re, const float* im, int64_t p)
{
    cvec v = { f8_loadu(re + p), f8_loadu(im + p) };
    return v;
}

KX_INLINE void sk_store(float* re, float* im, int64_t p, cvec v)
{
    f8_storeu(re + p, v.re);
    f8_storeu(im + p, v.im);
}

/* the twiddle of input k (1 .. 3) for the 8 positions of group grp */
KX_INLINE cvec sk_twiddle(const kxfft_avx2_sk_stages* st, int32_t i, int32_t r, int32_t grp, int32_t k)
{
    if (st->scalar_re[i] == NULL)
        return cv_load(st->twiddles[i] + ((size_t)grp * (r - 1) + k - 1) * BF);
    const size_t at = (size_t)grp * 3 + k - 1;
    return cv_mul_const(cv_load(st->twiddles[i] + (size_t)(k - 1) * BF), st->scalar_re[i][at], st->scalar_im[i][at]);
}

/* Stage i on [offset, offset + length): in place (DST_SPLIT), or into the real output (DST_REAL,
 * DST_REAL_MUL: out[2p] = Im, out[2p+1] = Re of point p, times mul) */
KX_INLINE void sk_stage_to(const kxfft_avx2_sk_stages* st, int32_t i, int64_t offset, int64_t length,
                           const row_dest* dst, int kind)
{
    const int32_t r = st->radix[i], w = st->sub[i];
    const int64_t h = (int64_t)r * w;
    float* re = st->re;
    float* im = st->im;
    for (int64_t g = offset; g < offset + length; g += h)
        for (int32_t t = 0; t < w; t += 8) {
            const int64_t p = g + t;
            if (r == 4) {
                cvec a[4];
                a[0] = sk_load(re, im, p);
                for (int k = 1; k < 4; ++k)
                    a[k] = cv_mul(sk_load(re, im, p + k * (int64_t)w), sk_twiddle(st, i, 4, t / 8, k));
                dft4(&a[0], &a[1], &a[2], &a[3]);
                for (int k = 0; k < 4; ++k) {
                    if (kind == DST_SPLIT)
                        sk_store(re, im, p + k * (int64_t)w, a[k]);
                    else
                        store_points(dst, kind, p + k * (int64_t)w, a[k]);
                }
            } else {
                const cvec a0 = sk_load(re, im, p);
                const cvec a1 = cv_mul(sk_load(re, im, p + w), sk_twiddle(st, i, 2, t / 8, 1));
                if (kind == DST_SPLIT) {
                    sk_store(re, im, p, cv_add(a0, a1));
                    sk_store(re, im, p + w, cv_sub(a0, a1));
                } else {
                    store_points(dst, kind, p, cv_add(a0, a1));
                    store_points(dst, kind, p + w, cv_sub(a0, a1));
                }
            }
        }
}

void kxfft_avx2_sk_stage(const kxfft_avx2_sk_stages* st, int32_t i, int64_t offset, int64_t length)
{
    sk_stage_to(st, i, offset, length, NULL, DST_SPLIT);
}

/* The stage list of the plan's tables on the arrays re, im, stages 0 .. count-1. */
static void sk_stages_of(const kxfft_pass_plan* plan, const kxfft_avx2_sk_geometry* g, int32_t count,
                         float* re, float* im, kxfft_avx2_sk_stages* st)
{
    const float* full = (const float*)plan->sk_twiddles.data;
    const float* pattern = (const float*)plan->sk_pattern_twiddles.data;
    const float* sre = (const float*)plan->sk_scalar_re.data;
    const float* sim = (const float*)plan->sk_scalar_im.data;
    st->count = count;
    st->re = re;
    st->im = im;
    for (int32_t i = 0; i < count; ++i) {
        st->radix[i] = g->radix[i];
        st->sub[i] = g->sub[i];
        if (!g->factored[i]) {
            st->twiddles[i] = full;
            st->scalar_re[i] = NULL;
            st->scalar_im[i] = NULL;
            full += (size_t)(g->sub[i] / 8) * (g->radix[i] - 1) * BF;
        } else {
            st->twiddles[i] = pattern;
            st->scalar_re[i] = sre;
            st->scalar_im[i] = sim;
            pattern += 3 * BF;
            sre += 3 * (size_t)(g->sub[i] / 8);
            sim += 3 * (size_t)(g->sub[i] / 8);
        }
    }
}

/* Stages 0 .. count-1: the chunked ones chunk by chunk, the rest over the whole arrays. */
static void sk_run(const kxfft_avx2_sk_stages* st, const kxfft_avx2_sk_geometry* g, int64_t m)
{
    const int32_t chunked = g->chunked < st->count ? g->chunked : st->count;
    if (chunked > 0)
        for (int64_t b = 0; b < m; b += g->chunk)
            for (int32_t i = 0; i < chunked; ++i)
                kxfft_avx2_sk_stage(st, i, b, g->chunk);
    for (int32_t i = chunked; i < st->count; ++i)
        kxfft_avx2_sk_stage(st, i, 0, m);
}

/* ---- first pass ---------------------------------------------------------------------------------------- */

/* The 8 column DFTs of a group (lane = column), transposed: column c0 + e's 8 outputs go to the
 * points 8 perm[c0 + e] .. + 7 of re, im. */
KX_INLINE void sk_store_columns(cvec* a, const int32_t* perm, int64_t c0, float* re, float* im)
{
    dft8(a);
    f8_t vr[8], vi[8];
    for (int e = 0; e < 8; ++e) {
        vr[e] = a[e].re;
        vi[e] = a[e].im;
    }
    transpose8(vr);
    transpose8(vi);
    for (int e = 0; e < 8; ++e) {
        const int64_t p = 8 * (int64_t)perm[c0 + e];
        f8_storeu(re + p, vr[e]);
        f8_storeu(im + p, vi[e]);
    }
}

void kxfft_avx2_single_kernel_exec(const kxfft_pass_plan* plan, const float* in_re, const float* in_im,
                                   float* out_re, float* out_im)
{
    const int64_t columns = plan->sk_permutation.size, m = 8 * columns;
    const int32_t* perm = (const int32_t*)plan->sk_permutation.data;
    for (int64_t c0 = 0; c0 < columns; c0 += 8) {
        cvec a[8];
        for (int r = 0; r < 8; ++r)
            a[r] = sk_load(in_re, in_im, c0 + columns * r);
        sk_store_columns(a, perm, c0, out_re, out_im);
    }
    kxfft_avx2_sk_geometry g;
    kxfft_avx2_sk_geometry_of((int32_t)m, &g);
    kxfft_avx2_sk_stages st;
    sk_stages_of(plan, &g, g.count, out_re, out_im, &st);
    sk_run(&st, &g, m);
}

/* ---- whole forward executors ------------------------------------------------------------------------------ */

/* z[j0 .. j0+7] of the real input (times mul): 16 floats, even ones real, odd ones imaginary */
KX_INLINE cvec real_points(const float* in, const float* mul, int64_t j0)
{
    const col_source src = { NULL, NULL, in, mul, 0 };
    return load_points(&src, mul != NULL ? SRC_REAL_MUL : SRC_REAL, 0, j0);
}

/* rows: the rows of every column that can hold samples (8 / padding factor, at least 1) */
KX_INLINE void forward_executor(const kxfft_large_plan_b* plan, const float* in, float* re, float* im,
                                const float* mul, int rows)
{
    const kxfft_pass_plan* pass = &plan->pass;
    const int32_t n = plan->n, m = n / 2;
    const int64_t columns = m / 8;
    const int32_t* perm = (const int32_t*)pass->sk_permutation.data;
    float* zr = (float*)plan->scratch.data;
    float* zi = zr + m + 16;
    const int64_t limit = plan->input_pairs;
    for (int64_t c0 = 0; c0 < columns; c0 += 8) {
        if (rows < 8 && c0 >= limit) {
            for (int e = 0; e < 8; ++e) {
                const int64_t p = 8 * (int64_t)perm[c0 + e];
                f8_storeu(zr + p, f8_zero());
                f8_storeu(zi + p, f8_zero());
            }
            continue;
        }
        cvec a[8];
        for (int r = 0; r < 8; ++r)
            a[r] = r < rows ? real_points(in, mul, c0 + columns * r) : cv_zero();
        sk_store_columns(a, perm, c0, zr, zi);
    }
    kxfft_avx2_sk_geometry g;
    kxfft_avx2_sk_geometry_of(m, &g);
    kxfft_avx2_sk_stages st;
    sk_stages_of(pass, &g, g.count, zr, zi, &st);
    sk_run(&st, &g, m);
    if (n < 16384) {
        kxfft_avx2_real_split(m, (const float*)plan->post_cos.data, (const float*)plan->post_sin.data, zr, zi, re,
                              im);
    } else {
        kxfft_avx2_two_level_tw tw;
        memcpy(tw.fine_re, plan->start_twiddles, sizeof tw.fine_re);
        memcpy(tw.fine_im, plan->start_twiddles + 8, sizeof tw.fine_im);
        tw.pairs = (const float*)plan->post_pairs.data;
        kxfft_avx2_real_split_two_level(m, &tw, zr, zi, re, im);
        re[0] = zr[0] + zi[0];
        im[0] = 0.0f;
        re[m] = zr[0] - zi[0];
        im[m] = 0.0f;
        re[m / 2] = zr[m / 2];
        im[m / 2] = -zi[m / 2];
    }
}

#define KXFFT_FORWARD_EXECUTOR(name, rows)                                                        \
    void name(const kxfft_large_plan_b* plan, const float* in, float* re, float* im, const float* mul) \
    {                                                                                             \
        if (mul != NULL)                                                                          \
            forward_executor(plan, in, re, im, mul, rows);                                        \
        else                                                                                      \
            forward_executor(plan, in, re, im, NULL, rows);                                       \
    }

KXFFT_FORWARD_EXECUTOR(kxfft_avx2_forward_executor, 8)
KXFFT_FORWARD_EXECUTOR(kxfft_avx2_forward_executor_batch2, 4)
KXFFT_FORWARD_EXECUTOR(kxfft_avx2_forward_executor_batch4, 2)
KXFFT_FORWARD_EXECUTOR(kxfft_avx2_forward_executor_batch8, 1)

/* ---- whole inverse executor ------------------------------------------------------------------------------- */

/* The merge into `scratch` (Z' = 2 Z with its edge bins), the first pass on the exchanged
 * spectrum Zi + i Zr into the work arrays A, B (the pass plan's `intermediate`), the stages but
 * the last, and the last stage written straight to the real output with real and imaginary
 * parts exchanged back (times mul). */
KX_INLINE void inverse_executor(const kxfft_large_plan_b* plan, const float* re, const float* im, float* out,
                                const float* mul)
{
    const kxfft_pass_plan* pass = &plan->pass;
    const int32_t n = plan->n, m = n / 2;
    const int64_t columns = m / 8;
    float* zr = (float*)plan->scratch.data;
    float* zi = zr + m + 16;
    const float* pc = (const float*)plan->pre_cos.data;
    const float* ps = (const float*)plan->pre_sin.data;
    if (n < 4096) {
        kxfft_avx2_real_merge(m, pc, ps, re, im, zr, zi);
    } else if (n < 16384) {
        kxfft_avx2_real_merge_aligned(m, pc, ps, re, im, zr, zi);
    } else {
        kxfft_avx2_two_level_tw tw;
        memcpy(tw.fine_re, plan->start_twiddles, sizeof tw.fine_re);
        memcpy(tw.fine_im, plan->start_twiddles + 8, sizeof tw.fine_im);
        tw.pairs = (const float*)plan->pre_pairs.data;
        kxfft_avx2_real_merge_two_level(m, &tw, re, im, zr, zi);
    }
    zr[0] = re[0] + re[m];
    zi[0] = re[0] - re[m];
    zr[m / 2] = re[m / 2] + re[m / 2];
    zi[m / 2] = -2.0f * im[m / 2];

    float* a = (float*)pass->intermediate.data;
    float* b = a + m + 16;
    const int32_t* perm = (const int32_t*)pass->sk_permutation.data;
    for (int64_t c0 = 0; c0 < columns; c0 += 8) {
        cvec v[8];
        for (int r = 0; r < 8; ++r)
            v[r] = sk_load(zi, zr, c0 + columns * r);
        sk_store_columns(v, perm, c0, a, b);
    }
    kxfft_avx2_sk_geometry g;
    kxfft_avx2_sk_geometry_of(m, &g);
    kxfft_avx2_sk_stages st;
    sk_stages_of(pass, &g, g.count, a, b, &st);
    const int32_t last = g.count - 1;
    st.count = last;
    sk_run(&st, &g, m);
    st.count = g.count;
    const row_dest dst = { NULL, NULL, out, mul };
    if (last < g.chunked) {
        for (int64_t c = 0; c < m; c += g.chunk)
            sk_stage_to(&st, last, c, g.chunk, &dst, mul != NULL ? DST_REAL_MUL : DST_REAL);
    } else {
        sk_stage_to(&st, last, 0, m, &dst, mul != NULL ? DST_REAL_MUL : DST_REAL);
    }
}

void kxfft_avx2_inverse_executor(const kxfft_large_plan_b* plan, const float* re, const float* im, float* out,
                                 const float* mul)
{
    inverse_executor(plan, re, im, out, mul);
}
