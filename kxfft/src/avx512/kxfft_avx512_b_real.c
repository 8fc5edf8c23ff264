/* The real ends of plan B (n = 128 and 256 through the planner; the routines serve any m that is
 * a multiple of 16): the post-processing (split) of the half-size spectrum into the caller's half
 * spectrum and the pre-processing (merge) back, on blocks of 8 bins in 256-bit registers, with
 * per-bin twiddles below 131072 points and lane times block twiddles from there; the plan's split
 * and merge with the edge bins; the executors; the whole-size kernels of 128 and 256 points; the
 * real plan's entries. */
#include "kxfft_avx512_b8.h"

/* ---- post- and pre-processing ---------------------------------------------------------------------------
 * Blocks of 8 bins k = k0 .. k0+7 from the low end (k0 < m/2); their partners m - k are the run at
 * m - k0 - 8 and the run at m - k0 mirrored (b8_mirror; for k0 = 0 lane 0 comes from m - 8, so
 * nothing at m is read). The partners' results go out one block late, as whole runs: while block
 * k0 >= 8 is processed, the run at m - k0 takes the partner result of bin k0 and those of bins
 * k0 - 1 .. k0 - 7; after the last block the run at m/2 takes those of bins m/2 - 1 .. m/2 - 7 (its
 * lane 0, bin m/2, and the direct result of bin 0 are of no use: the callers write the edge bins). */

typedef struct b8_tw
{
    f8_t a, b;
} b8_tw;

KX_INLINE b8_tw b8_direct_tw(const float* const tw[2], int32_t k0)
{
    b8_tw t = { f8_loadu(tw[0] + k0), f8_loadu(tw[1] + k0) };
    return t;
}

/* twiddle 8b + j = pair b times lane j: a = fma(x, U, -(y V)), b = fma(y, U, x V) */
KX_INLINE b8_tw b8_factored_tw(const kxfft_b8_factored_tw* tw, int32_t k0)
{
    const f8_t x = f8_set1(tw->pairs[2 * (k0 / 8)]), y = f8_set1(tw->pairs[2 * (k0 / 8) + 1]);
    const f8_t u = _mm256_load_ps(tw->cos8), v = _mm256_load_ps(tw->msin8);
    b8_tw t = { _mm256_fmsub_ps(x, u, f8_mul(y, v)), f8_fmadd(y, u, f8_mul(x, v)) };
    return t;
}

/* One block: k the bins, p their partners (mirrored); d the results at the bins, r at the partners. */
KX_INLINE void b8_post_block(c8_t k, c8_t p, b8_tw w, c8_t* d, c8_t* r)
{
    const f8_t sr = f8_add(k.re, p.re), dr = f8_sub(k.re, p.re), si = f8_add(k.im, p.im), di = f8_sub(k.im, p.im);
    const f8_t t1 = f8_fmadd(dr, w.b, f8_mul(si, w.a));
    const f8_t t2 = _mm256_fmsub_ps(dr, w.a, f8_mul(si, w.b));
    const f8_t half = f8_set1(0.5f), h = f8_mul(half, sr);
    d->re = f8_add(t1, h);
    d->im = _mm256_fmsub_ps(di, half, t2);
    r->re = f8_sub(h, t1);
    r->im = _mm256_fnmsub_ps(di, half, t2);
}

KX_INLINE void b8_pre_block(c8_t k, c8_t p, b8_tw w, c8_t* d, c8_t* r)
{
    const f8_t sr = f8_add(k.re, p.re), dr = f8_sub(k.re, p.re), si = f8_add(k.im, p.im), di = f8_sub(k.im, p.im);
    const f8_t t1 = _mm256_fmsub_ps(w.a, si, f8_mul(w.b, dr));
    const f8_t t2 = f8_fmadd(w.b, si, f8_mul(w.a, dr));
    d->re = f8_sub(sr, t1);
    d->im = f8_add(t2, di);
    r->re = f8_add(t1, sr);
    r->im = f8_sub(t2, di);
}

KX_INLINE c8_t b8_mirror_c(c8_t a, c8_t b)
{
    c8_t v = { b8_mirror(a.re, b.re), b8_mirror(a.im, b.im) };
    return v;
}

/* The loop over the blocks from (xr, xi) to (yr, yi); factored: twiddles from `ftw`, else from
 * the tables `tw`; pre: the merge formulas, else the split's. */
KX_INLINE void b8_real_loop(int32_t m, int pre, const float* const tw[2], const kxfft_b8_factored_tw* ftw,
                            const float* xr, const float* xi, float* yr, float* yi)
{
    c8_t up = c8_loadu_parts(xr + m - 8, xi + m - 8), prev = up;
    for (int32_t k0 = 0; k0 < m / 2; k0 += 8) {
        const c8_t lo = c8_loadu_parts(xr + m - k0 - 8, xi + m - k0 - 8);
        const c8_t part = b8_mirror_c(lo, k0 == 0 ? lo : up);
        const b8_tw w = ftw != NULL ? b8_factored_tw(ftw, k0) : b8_direct_tw(tw, k0);
        c8_t d, r;
        if (pre)
            b8_pre_block(c8_loadu_parts(xr + k0, xi + k0), part, w, &d, &r);
        else
            b8_post_block(c8_loadu_parts(xr + k0, xi + k0), part, w, &d, &r);
        f8_storeu(yr + k0, d.re);
        f8_storeu(yi + k0, d.im);
        if (k0 >= 8) {
            const c8_t run = b8_mirror_c(prev, r);
            f8_storeu(yr + m - k0, run.re);
            f8_storeu(yi + m - k0, run.im);
        }
        prev = r;
        up = lo;
    }
    const c8_t run = b8_mirror_c(prev, prev);
    f8_storeu(yr + m / 2, run.re);
    f8_storeu(yi + m / 2, run.im);
}

void A5(b_real_post)(int32_t m, const float* const tw[2], const float* z_re, const float* z_im, float* const out[2])
{
    b8_real_loop(m, 0, tw, NULL, z_re, z_im, out[0], out[1]);
}

void A5(b_real_post_factored)(int32_t m, const kxfft_b8_factored_tw* tw, const float* z_re, const float* z_im,
                              float* const out[2])
{
    b8_real_loop(m, 0, NULL, tw, z_re, z_im, out[0], out[1]);
}

void A5(b_real_pre)(int32_t m, const float* const tw[2], const float* const in[2], float* z_re, float* z_im)
{
    b8_real_loop(m, 1, tw, NULL, in[0], in[1], z_re, z_im);
}

void A5(b_real_pre_factored)(int32_t m, const kxfft_b8_factored_tw* tw, const float* const in[2], float* z_re,
                             float* z_im)
{
    b8_real_loop(m, 1, NULL, tw, in[0], in[1], z_re, z_im);
}

/* ---- the plan's split and merge with the edge bins ---------------------------------------------------- */

static void factored_of(const kxfft_large_plan_b* plan, const kxfft_table* pairs, kxfft_b8_factored_tw* tw)
{
    memcpy(tw->cos8, plan->start_twiddles, sizeof tw->cos8);
    memcpy(tw->msin8, plan->start_twiddles + 8, sizeof tw->msin8);
    tw->pairs = (const float*)pairs->data;
}

/* The half-size spectrum in `scratch` (imaginary half m + 16 floats on) into re, im: bins 0 .. m. */
KX_INLINE void b8_split(const kxfft_large_plan_b* plan, int32_t m, float* re, float* im)
{
    const float* zr = (const float*)plan->scratch.data;
    const float* zi = zr + m + 16;
    float* const out[2] = { re, im };
    if (plan->n >= 131072) {
        kxfft_b8_factored_tw tw;
        factored_of(plan, &plan->post_pairs, &tw);
        A5(b_real_post_factored)(m, &tw, zr, zi, out);
    } else {
        const float* const tw[2] = { (const float*)plan->post_cos.data, (const float*)plan->post_sin.data };
        b8_real_loop(m, 0, tw, NULL, zr, zi, re, im);
    }
    kxfft_large_split_edges(m, zr, zi, re, im);
}

/* re, im (bins 0 .. m; im[0] and im[m] unread) into the half-size spectrum in `scratch`. */
KX_INLINE void b8_merge(const kxfft_large_plan_b* plan, int32_t m, const float* re, const float* im)
{
    float* zr = (float*)plan->scratch.data;
    float* zi = zr + m + 16;
    const float* const in[2] = { re, im };
    if (plan->n >= 131072) {
        kxfft_b8_factored_tw tw;
        factored_of(plan, &plan->pre_pairs, &tw);
        A5(b_real_pre_factored)(m, &tw, in, zr, zi);
    } else {
        const float* const tw[2] = { (const float*)plan->pre_cos.data, (const float*)plan->pre_sin.data };
        b8_real_loop(m, 1, tw, NULL, re, im, zr, zi);
    }
    kxfft_large_merge_edges(m, re, im, zr, zi);
}

void A5(b_split)(const kxfft_large_plan_b* plan, float* re, float* im)
{
    b8_split(plan, plan->n / 2, re, im);
}

void A5(b_merge)(const kxfft_large_plan_b* plan, const float* re, const float* im)
{
    b8_merge(plan, plan->n / 2, re, im);
}

/* ---- executors -------------------------------------------------------------------------------------------- */

KXFFT_A5_EXECUTORS(A5(large_b_forward), A5(large_b_inverse), kxfft_large_plan_b, A5(b_split), A5(b_merge))

void A5(large_b_forward_entry)(const kxfft_real_plan* plan, const float* in, float* re, float* im, const float* mul)
{
    A5(large_b_forward)(&plan->large_b, in, re, im, mul);
}

void A5(large_b_inverse_entry)(const kxfft_real_plan* plan, const float* re, const float* im, float* out,
                               const float* mul)
{
    A5(large_b_inverse)(&plan->large_b, re, im, out, mul);
}

/* ---- whole-size kernels (batch 1) --------------------------------------------------------------------------
 * Forward, in registers: the column DFTs of the input runs of 16 floats (one group of 8 columns for
 * 128 points, m = 8 x 8; two for 256 points, m = 8 x 16), the transposition, the lane twiddles and
 * the row DFTs (8 points with constants; 4 x 4 with the stage twiddles between), then the split of
 * the spectrum blocks, their partners mirrored between registers. Inverse: 128 points the merge in
 * registers and the same stages on the exchanged spectrum; 256 points the merge into `scratch`,
 * the first pass on its exchanged halves and the 16-row last pass with the shape built in. Both
 * write the real output with the parts exchanged back (times mul). */

KX_INLINE c8_t b8_lane0(c8_t v, float re, float im)
{
    c8_t r = { _mm256_blend_ps(v.re, _mm256_set1_ps(re), 1), _mm256_blend_ps(v.im, _mm256_set1_ps(im), 1) };
    return r;
}

/* The split of the nb = m/8 spectrum blocks z (block t: Z[8t .. 8t+7]) into re, im with the edge
 * bins, the partners mirrored between registers. */
KX_INLINE void b8_split_blocks(const kxfft_large_plan_b* plan, const c8_t* z, int nb, float* re, float* im)
{
    const float* const tw[2] = { (const float*)plan->post_cos.data, (const float*)plan->post_sin.data };
    c8_t d[8], r[8];
    for (int b = 0; b < nb / 2; ++b)
        b8_post_block(z[b], b8_mirror_c(z[nb - 1 - b], z[b == 0 ? nb - 1 : nb - b]), b8_direct_tw(tw, 8 * b), &d[b],
                      &r[b]);
    const float zr0 = _mm256_cvtss_f32(z[0].re), zi0 = _mm256_cvtss_f32(z[0].im);
    d[0] = b8_lane0(d[0], zr0 + zi0, 0.0f);
    for (int b = 0; b < nb / 2; ++b) {
        f8_storeu(re + 8 * b, d[b].re);
        f8_storeu(im + 8 * b, d[b].im);
    }
    for (int c = nb / 2; c < nb; ++c) {
        c8_t run = b8_mirror_c(r[nb - 1 - c], r[c == nb / 2 ? nb / 2 - 1 : nb - c]);
        if (c == nb / 2)
            run = b8_lane0(run, _mm256_cvtss_f32(z[c].re), -_mm256_cvtss_f32(z[c].im));
        f8_storeu(re + 8 * c, run.re);
        f8_storeu(im + 8 * c, run.im);
    }
    re[8 * nb] = zr0 - zi0;
    im[8 * nb] = 0.0f;
}

KX_INLINE void forward128(const kxfft_large_plan_b* plan, const float* in, float* re, float* im, const float* mul)
{
    c8_t x[8], z[8];
    for (int s = 0; s < 8; ++s)
        x[s] = b8_load_real(in + 16 * s, mul != NULL ? mul + 16 * s : NULL);
    b8_whole64(&plan->pass, x, z);
    b8_split_blocks(plan, z, 8, re, im);
}

/* The merge of re, im (bins 0 .. 8 nb; im[0] and im[8 nb] unread) into nb = m/8 blocks of the
 * exchanged half-size spectrum: z[t] = (Zi'[8t .. 8t+7], Zr'[8t .. 8t+7]), with the edge points,
 * the partners mirrored between registers. */
KX_INLINE void b8_merge_blocks(const kxfft_large_plan_b* plan, const float* re, const float* im, int nb, c8_t* z)
{
    const float* const tw[2] = { (const float*)plan->pre_cos.data, (const float*)plan->pre_sin.data };
    c8_t x[16], d[8], r[8];
    for (int b = 0; b < nb; ++b)
        x[b] = c8_loadu_parts(re + 8 * b, im + 8 * b);
    for (int b = 0; b < nb / 2; ++b)
        b8_pre_block(x[b], b8_mirror_c(x[nb - 1 - b], x[b == 0 ? nb - 1 : nb - b]), b8_direct_tw(tw, 8 * b), &d[b],
                     &r[b]);
    for (int c = 0; c < nb; ++c) {
        const c8_t v = c < nb / 2 ? d[c] : b8_mirror_c(r[nb - 1 - c], r[c == nb / 2 ? nb / 2 - 1 : nb - c]);
        z[c].re = v.im;
        z[c].im = v.re;
    }
    const int m = 8 * nb;
    z[0] = b8_lane0(z[0], re[0] - re[m], re[0] + re[m]);
    z[nb / 2] = b8_lane0(z[nb / 2], -2.0f * im[m / 2], re[m / 2] + re[m / 2]);
}

KX_INLINE void inverse128(const kxfft_large_plan_b* plan, const float* re, const float* im, float* out,
                          const float* mul)
{
    c8_t z[8], y[8];
    b8_merge_blocks(plan, re, im, 8, z);
    b8_whole64(&plan->pass, z, y);
    for (int t = 0; t < 8; ++t)
        b8_store_real(out + 16 * t, y[t].im, y[t].re, mul != NULL ? mul + 16 * t : NULL);
}

KX_INLINE void forward256(const kxfft_large_plan_b* plan, const float* in, float* re, float* im, const float* mul)
{
    c8_t x[16], z[16];
    for (int g0 = 0; g0 < 2; ++g0)
        for (int s = 0; s < 8; ++s)
            x[8 * g0 + s] = b8_load_real(in + 16 * g0 + 32 * s, mul != NULL ? mul + 16 * g0 + 32 * s : NULL);
    b8_whole128(&plan->pass, x, z);
    b8_split_blocks(plan, z, 16, re, im);
}

KX_INLINE void inverse256(const kxfft_large_plan_b* plan, const float* re, const float* im, float* out,
                          const float* mul)
{
    const kxfft_pass_plan* p = &plan->pass;
    b8_merge(plan, 128, re, im);
    const float* zr = (const float*)plan->scratch.data;
    const b8_source src = { zr + 128 + 16, zr, NULL, NULL };
    b8_first_pass(p, &src, 16, -1);
    const b8_dest dst = { NULL, NULL, out, mul };
    b8_last_pass16(p, &dst, 8, 2);
}

#define WHOLE_PAIR(size)                                                                           \
    void A5(b_whole_forward##size)(const kxfft_large_plan_b* plan, const float* in, float* re,     \
                                   float* im, const float* mul)                                    \
    {                                                                                              \
        if (mul != NULL)                                                                           \
            forward##size(plan, in, re, im, mul);                                                  \
        else                                                                                       \
            forward##size(plan, in, re, im, NULL);                                                 \
    }                                                                                              \
    void A5(b_whole_inverse##size)(const kxfft_large_plan_b* plan, const float* re, const float* im, \
                                   float* out, const float* mul)                                   \
    {                                                                                              \
        if (mul != NULL)                                                                           \
            inverse##size(plan, re, im, out, mul);                                                 \
        else                                                                                       \
            inverse##size(plan, re, im, out, NULL);                                                \
    }
WHOLE_PAIR(128)
WHOLE_PAIR(256)
#undef WHOLE_PAIR
