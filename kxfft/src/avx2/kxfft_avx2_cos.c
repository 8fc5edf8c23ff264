/* The AVX2 cosine synthesis (see kxfft_avx2_cos.h): the fixed kernels of 16, 32 and 64 points,
 * the cosine pre-processing and the leaf of a large plan B with its whole-size kernels, and
 * the split and combination of the halving levels. Compiled for AVX2 with FMA. */
#include "../kxfft_avx2_cos.h"
#include "kxfft_avx2_core.h"

/* lanes reversed; lane 0 kept and lanes 1 .. 7 reversed */
static const int32_t rev_lanes[8] = { 7, 6, 5, 4, 3, 2, 1, 0 };
static const int32_t top_lanes[8] = { 0, 7, 6, 5, 4, 3, 2, 1 };

KX_INLINE f8_t lanes(f8_t v, const int32_t* idx)
{
    return _mm256_permutevar8x32_ps(v, _mm256_loadu_si256((const __m256i*)idx));
}

/* lane 0 of b, lanes 1 .. 7 of a */
KX_INLINE f8_t lane0_of(f8_t a, f8_t b)
{
    return _mm256_blend_ps(a, b, 1);
}

/* ---- fixed kernels ------------------------------------------------------------------------------------- */

/* The 16-point closed form: sums and differences of the pairs mirrored about 8 and 4, then
 * three weighted sums with the constants 2 cos(j pi/8) and sqrt(1/2), fused. */
void kxfft_avx2_cos16(void* plan, const float* c, float* x)
{
    (void)plan;
    const __m128 lo = _mm_loadu_ps(c), hi = _mm_shuffle_ps(_mm_loadu_ps(c + 5), _mm_loadu_ps(c + 5), 0x1B);
    const __m128 s = _mm_add_ps(lo, hi), d = _mm_sub_ps(lo, hi);
    const __m128 c1 = _mm_loadu_ps(c + 1);
    const __m128 t = _mm_add_ps(_mm_shuffle_ps(c1, c1, 0x1B), _mm_loadu_ps(c + 4));
    const __m128 q = _mm_add_ps(s, t), p = _mm_sub_ps(s, t);
    const float u1 = c[5] - c[3], u2 = c[6] - c[2];
    /* (q_i, d_i, p_i, d_i) for i = 0, 1, 2 */
    const __m128 qd = _mm_unpacklo_ps(q, d), pd = _mm_unpacklo_ps(p, d);
    const __m128 qd2 = _mm_unpackhi_ps(q, d), pd2 = _mm_unpackhi_ps(p, d);
    const __m128 f = _mm_movelh_ps(qd, pd), g = _mm_movehl_ps(pd, qd), k = _mm_movelh_ps(qd2, pd2);
    const __m128 v1 = _mm_setr_ps(0.0f, u1, 0.0f, u1), v2 = _mm_setr_ps(0.0f, u2, 0.0f, u2);
    const float a1 = 1.847759f, a2 = 1.4142135f, a3 = 0.76536685f, h = 0.70710677f;
    const __m128 A = _mm_fmadd_ps(_mm_setr_ps(2.0f, a1, a2, a3), g, _mm_mul_ps(_mm_setr_ps(-0.0f, -a3, -a2, a1), v1));
    const __m128 B = _mm_fmadd_ps(_mm_setr_ps(0.0f, a3, a2, a1), g, _mm_mul_ps(_mm_setr_ps(2.0f, a1, a2, -a3), v1));
    const __m128 C = _mm_fmadd_ps(_mm_setr_ps(1.0f, h, -0.0f, -h), k, _mm_mul_ps(_mm_setr_ps(-0.0f, -h, -1.0f, h), v2));
    const __m128 fc = _mm_add_ps(f, C), fd = _mm_sub_ps(f, C);
    _mm_storeu_ps(x, _mm_add_ps(fc, A));
    _mm_storeu_ps(x + 4, _mm_sub_ps(fd, B));
    _mm_storeu_ps(x + 8, _mm_sub_ps(fc, A));
    _mm_storeu_ps(x + 12, _mm_add_ps(fd, B));
}

/* 2 cos(2 pi i j/16) (i = 1 .. 7), 2 cos(2 pi k j/32) (k odd < 16) and 2 cos(2 pi k j/64)
 * (k odd < 32), lane j */
static const float cos_even16[7][8] KXFFT_ALIGNED(32) = {
    { 2.0f, 1.847759f, 1.4142135f, 0.76536685f, 0.0f, -0.76536685f, -1.4142135f, -1.847759f },
    { 2.0f, 1.4142135f, 0.0f, -1.4142135f, -2.0f, -1.4142135f, 0.0f, 1.4142135f },
    { 2.0f, 0.76536685f, -1.4142135f, -1.847759f, 0.0f, 1.847759f, 1.4142135f, -0.76536685f },
    { 2.0f, 0.0f, -2.0f, 0.0f, 2.0f, 0.0f, -2.0f, 0.0f },
    { 2.0f, -0.76536685f, -1.4142135f, 1.847759f, 0.0f, -1.847759f, 1.4142135f, 0.76536685f },
    { 2.0f, -1.4142135f, 0.0f, 1.4142135f, -2.0f, 1.4142135f, 0.0f, -1.4142135f },
    { 2.0f, -1.847759f, 1.4142135f, -0.76536685f, 0.0f, 0.76536685f, -1.4142135f, 1.847759f },
};
static const float cos_odd32[8][8] KXFFT_ALIGNED(32) = {
    { 2.0f, 1.9615705f, 1.847759f, 1.6629392f, 1.4142135f, 1.1111405f, 0.76536685f, 0.39018065f },
    { 2.0f, 1.6629392f, 0.76536685f, -0.39018065f, -1.4142135f, -1.9615705f, -1.847759f, -1.1111405f },
    { 2.0f, 1.1111405f, -0.76536685f, -1.9615705f, -1.4142135f, 0.39018065f, 1.847759f, 1.6629392f },
    { 2.0f, 0.39018065f, -1.847759f, -1.1111405f, 1.4142135f, 1.6629392f, -0.76536685f, -1.9615705f },
    { 2.0f, -0.39018065f, -1.847759f, 1.1111405f, 1.4142135f, -1.6629392f, -0.76536685f, 1.9615705f },
    { 2.0f, -1.1111405f, -0.76536685f, 1.9615705f, -1.4142135f, -0.39018065f, 1.847759f, -1.6629392f },
    { 2.0f, -1.6629392f, 0.76536685f, 0.39018065f, -1.4142135f, 1.9615705f, -1.847759f, 1.1111405f },
    { 2.0f, -1.9615705f, 1.847759f, -1.6629392f, 1.4142135f, -1.1111405f, 0.76536685f, -0.39018065f },
};
static const float cos_odd64[16][16] KXFFT_ALIGNED(32) = {
    { 2.0f, 1.9903694f, 1.9615705f, 1.9138807f, 1.847759f, 1.7638426f, 1.6629392f, 1.5460209f,
      1.4142135f, 1.2687865f, 1.1111405f, 0.9427935f, 0.76536685f, 0.5805693f, 0.39018065f, 0.19603428f },
    { 2.0f, 1.9138807f, 1.6629392f, 1.2687865f, 0.76536685f, 0.19603428f, -0.39018065f, -0.9427935f,
      -1.4142135f, -1.7638426f, -1.9615705f, -1.9903694f, -1.847759f, -1.5460209f, -1.1111405f, -0.5805693f },
    { 2.0f, 1.7638426f, 1.1111405f, 0.19603428f, -0.76536685f, -1.5460209f, -1.9615705f, -1.9138807f,
      -1.4142135f, -0.5805693f, 0.39018065f, 1.2687865f, 1.847759f, 1.9903694f, 1.6629392f, 0.9427935f },
    { 2.0f, 1.5460209f, 0.39018065f, -0.9427935f, -1.847759f, -1.9138807f, -1.1111405f, 0.19603428f,
      1.4142135f, 1.9903694f, 1.6629392f, 0.5805693f, -0.76536685f, -1.7638426f, -1.9615705f, -1.2687865f },
    { 2.0f, 1.2687865f, -0.39018065f, -1.7638426f, -1.847759f, -0.5805693f, 1.1111405f, 1.9903694f,
      1.4142135f, -0.19603428f, -1.6629392f, -1.9138807f, -0.76536685f, 0.9427935f, 1.9615705f, 1.5460209f },
    { 2.0f, 0.9427935f, -1.1111405f, -1.9903694f, -0.76536685f, 1.2687865f, 1.9615705f, 0.5805693f,
      -1.4142135f, -1.9138807f, -0.39018065f, 1.5460209f, 1.847759f, 0.19603428f, -1.6629392f, -1.7638426f },
    { 2.0f, 0.5805693f, -1.6629392f, -1.5460209f, 0.76536685f, 1.9903694f, 0.39018065f, -1.7638426f,
      -1.4142135f, 0.9427935f, 1.9615705f, 0.19603428f, -1.847759f, -1.2687865f, 1.1111405f, 1.9138807f },
    { 2.0f, 0.19603428f, -1.9615705f, -0.5805693f, 1.847759f, 0.9427935f, -1.6629392f, -1.2687865f,
      1.4142135f, 1.5460209f, -1.1111405f, -1.7638426f, 0.76536685f, 1.9138807f, -0.39018065f, -1.9903694f },
    { 2.0f, -0.19603428f, -1.9615705f, 0.5805693f, 1.847759f, -0.9427935f, -1.6629392f, 1.2687865f,
      1.4142135f, -1.5460209f, -1.1111405f, 1.7638426f, 0.76536685f, -1.9138807f, -0.39018065f, 1.9903694f },
    { 2.0f, -0.5805693f, -1.6629392f, 1.5460209f, 0.76536685f, -1.9903694f, 0.39018065f, 1.7638426f,
      -1.4142135f, -0.9427935f, 1.9615705f, -0.19603428f, -1.847759f, 1.2687865f, 1.1111405f, -1.9138807f },
    { 2.0f, -0.9427935f, -1.1111405f, 1.9903694f, -0.76536685f, -1.2687865f, 1.9615705f, -0.5805693f,
      -1.4142135f, 1.9138807f, -0.39018065f, -1.5460209f, 1.847759f, -0.19603428f, -1.6629392f, 1.7638426f },
    { 2.0f, -1.2687865f, -0.39018065f, 1.7638426f, -1.847759f, 0.5805693f, 1.1111405f, -1.9903694f,
      1.4142135f, 0.19603428f, -1.6629392f, 1.9138807f, -0.76536685f, -0.9427935f, 1.9615705f, -1.5460209f },
    { 2.0f, -1.5460209f, 0.39018065f, 0.9427935f, -1.847759f, 1.9138807f, -1.1111405f, -0.19603428f,
      1.4142135f, -1.9903694f, 1.6629392f, -0.5805693f, -0.76536685f, 1.7638426f, -1.9615705f, 1.2687865f },
    { 2.0f, -1.7638426f, 1.1111405f, -0.19603428f, -0.76536685f, 1.5460209f, -1.9615705f, 1.9138807f,
      -1.4142135f, 0.5805693f, 0.39018065f, -1.2687865f, 1.847759f, -1.9903694f, 1.6629392f, -0.9427935f },
    { 2.0f, -1.9138807f, 1.6629392f, -1.2687865f, 0.76536685f, -0.19603428f, -0.39018065f, 0.9427935f,
      -1.4142135f, 1.7638426f, -1.9615705f, 1.9903694f, -1.847759f, 1.5460209f, -1.1111405f, 0.5805693f },
    { 2.0f, -1.9903694f, 1.9615705f, -1.9138807f, 1.847759f, -1.7638426f, 1.6629392f, -1.5460209f,
      1.4142135f, -1.2687865f, 1.1111405f, -0.9427935f, 0.76536685f, -0.5805693f, 0.39018065f, -0.19603428f },
};

/* The 16-point synthesis of d[0], d[s], ..., d[8s] at j = 0 .. 7 (lanes), and at j = 8. */
KX_INLINE f8_t synth16(const float* d, int s, float* at8)
{
    const float d0 = d[0], d8 = d[8 * s];
    f8_t h = f8_fmadd(f8_set1(d8), _mm256_setr_ps(1, -1, 1, -1, 1, -1, 1, -1), f8_set1(d0));
    for (int i = 1; i < 8; ++i)
        h = f8_fmadd(f8_set1(d[i * s]), _mm256_load_ps(cos_even16[i - 1]), h);
    const float even = d[2 * s] + d[4 * s] + d[6 * s], odd = (d[s] + d[3 * s]) + (d[5 * s] + d[7 * s]);
    *at8 = (d0 + d8) + 2.0f * (even - odd);
    return h;
}

/* The odd part sum_k 2 d[ks] cos(2 pi j k/32) over odd k < 16, at j = 0 .. 7. */
KX_INLINE f8_t odd32(const float* d, int s)
{
    f8_t o = f8_mul(f8_set1(d[s]), _mm256_load_ps(cos_odd32[0]));
    for (int i = 1; i < 8; ++i)
        o = f8_fmadd(f8_set1(d[(2 * i + 1) * s]), _mm256_load_ps(cos_odd32[i]), o);
    return o;
}

/* The 32-point synthesis x[j] = H[j] + O[j], x[16 - j] = H[j] - O[j] (H: the 16-point synthesis
 * of the even coefficients, O: the odd part, zero at j = 8); the mirrors x[32 - j] = x[j]. */
void kxfft_avx2_cos32(void* plan, const float* c, float* x)
{
    (void)plan;
    float h8;
    const f8_t h = synth16(c, 2, &h8);
    const f8_t o = odd32(c, 1);
    const f8_t a = f8_add(h, o), b = f8_sub(h, o), mid = f8_set1(h8);
    f8_storeu(x, a);
    f8_storeu(x + 8, lane0_of(lanes(b, top_lanes), mid));
    f8_storeu(x + 16, b);
    f8_storeu(x + 24, lane0_of(lanes(a, top_lanes), mid));
}

/* The 64-point synthesis from the 32-point one of the even coefficients (x[0 .. 16] as two
 * vectors and one value) and the odd part of 16 values, as x[j] = H[j] + O[j],
 * x[32 - j] = H[j] - O[j], x[64 - j] = x[j]. */
void kxfft_avx2_cos64(void* plan, const float* c, float* x)
{
    (void)plan;
    float h8;
    const f8_t h = synth16(c, 4, &h8);
    const f8_t o = odd32(c, 2);
    const f8_t a = f8_add(h, o), b = f8_sub(h, o);
    const f8_t v0 = a, v1 = lane0_of(lanes(b, top_lanes), f8_set1(h8));
    f8_t w0 = f8_mul(f8_set1(c[1]), _mm256_load_ps(cos_odd64[0]));
    f8_t w1 = f8_mul(f8_set1(c[1]), _mm256_load_ps(cos_odd64[0] + 8));
    for (int i = 1; i < 16; ++i) {
        const f8_t ci = f8_set1(c[2 * i + 1]);
        w0 = f8_fmadd(ci, _mm256_load_ps(cos_odd64[i]), w0);
        w1 = f8_fmadd(ci, _mm256_load_ps(cos_odd64[i] + 8), w1);
    }
    const f8_t mid = _mm256_permutevar8x32_ps(b, _mm256_setzero_si256()); /* x[16] = H[16] = b[0] */
    const f8_t a0 = f8_add(v0, w0), a1 = f8_add(v1, w1), b0 = f8_sub(v0, w0), b1 = f8_sub(v1, w1);
    f8_storeu(x, a0);
    f8_storeu(x + 8, a1);
    f8_storeu(x + 16, lane0_of(lanes(b1, top_lanes), mid));
    f8_storeu(x + 24, lane0_of(lanes(b0, top_lanes), b1));
    f8_storeu(x + 32, b0);
    f8_storeu(x + 40, b1);
    f8_storeu(x + 48, lane0_of(lanes(a1, top_lanes), mid));
    f8_storeu(x + 56, lane0_of(lanes(a0, top_lanes), a1));
}

/* ---- cosine pre-processing ------------------------------------------------------------------------------- */

/* The real inverse's merge of the bins k (real parts A) with their mirrors m - k (real parts C),
 * every imaginary part zero, twiddles (wc, ws) = (cos, -sin)(2 pi k/N): Zr, Zi of the bins
 * (zr, zi) and of the mirrors (yr, yi). The zero terms are kept, so the bits are the merge's. */
KX_INLINE void cos_bins(f8_t A, f8_t C, f8_t wc, f8_t ws, f8_t* zr, f8_t* zi, f8_t* yr, f8_t* yi)
{
    const f8_t zero = f8_zero();
    const f8_t S = f8_add(A, C), U = f8_sub(A, C);
    const f8_t R = f8_fmsub(wc, zero, f8_mul(ws, U));
    const f8_t I = f8_fmadd(zero, ws, f8_mul(wc, U));
    *zr = f8_sub(S, R);
    *zi = f8_add(zero, I);
    *yr = f8_add(R, S);
    *yi = I;
}

/* Bins k0 .. k0+7 with their mirrors m-k0 .. m-k0-7 as a plain reversed run. */
KX_INLINE void cos_block(int32_t m, int32_t k0, const float* pc, const float* ps, const float* c, float* zr, float* zi)
{
    f8_t xr, xi, yr, yi;
    cos_bins(f8_loadu(c + k0), lanes(f8_loadu(c + m - k0 - 7), rev_lanes), f8_loadu(pc + k0), f8_loadu(ps + k0), &xr,
             &xi, &yr, &yi);
    f8_storeu(zr + k0, xr);
    f8_storeu(zi + k0, xi);
    f8_storeu(zr + m - k0 - 7, lanes(yr, rev_lanes));
    f8_storeu(zi + m - k0 - 7, lanes(yi, rev_lanes));
}

/* In line (m < 2048): blocks from bin 1, the last one ending at bin m/2 - 1. */
KX_INLINE void cos_pre_inline(int32_t m, const float* pc, const float* ps, const float* c, float* zr, float* zi)
{
    int32_t k0 = 1;
    for (; k0 < m / 2 - 8; k0 += 8)
        cos_block(m, k0, pc, ps, c, zr, zi);
    cos_block(m, m / 2 - 8, pc, ps, c, zr, zi);
}

/* The aligned order: block b = bins 8b .. 8b+7; their mirrors from the groups at m-8b (lane 0)
 * and m-8b-8 (lanes 1 .. 7, reversed), the mirrored results stored one block late as the group
 * at m-8b; after the last block the group at m/2. Twiddles from the tables, or (tw set) from
 * one pair per block times the lane twiddles. */
KX_INLINE void cos_pre_aligned(int32_t m, const float* pc, const float* ps, const kxfft_avx2_two_level_tw* tw,
                               const float* c, float* zr, float* zi)
{
    f8_t upper = f8_zero(), prev_r = f8_zero(), prev_i = f8_zero();
    for (int32_t b = 0; b < m / 16; ++b) {
        const int32_t k0 = 8 * b;
        const f8_t lower = f8_loadu(c + m - k0 - 8);
        f8_t mirror = lanes(lower, top_lanes);
        if (b > 0)
            mirror = lane0_of(mirror, upper);
        f8_t wc, ws;
        if (tw != NULL) {
            const f8_t x = f8_set1(tw->pairs[2 * b]), y = f8_set1(tw->pairs[2 * b + 1]);
            const f8_t fr = f8_loadu(tw->fine_re), fi = f8_loadu(tw->fine_im);
            wc = f8_fmsub(x, fr, f8_mul(y, fi));
            ws = f8_fmadd(y, fr, f8_mul(x, fi));
        } else {
            wc = _mm256_load_ps(pc + k0);
            ws = _mm256_load_ps(ps + k0);
        }
        f8_t xr, xi, yr, yi;
        cos_bins(f8_loadu(c + k0), mirror, wc, ws, &xr, &xi, &yr, &yi);
        f8_storeu(zr + k0, xr);
        f8_storeu(zi + k0, xi);
        if (b > 0) {
            f8_storeu(zr + m - k0, lane0_of(lanes(prev_r, top_lanes), yr));
            f8_storeu(zi + m - k0, lane0_of(lanes(prev_i, top_lanes), yi));
        }
        upper = lower;
        prev_r = yr;
        prev_i = yi;
    }
    f8_storeu(zr + m / 2, lanes(prev_r, top_lanes));
    f8_storeu(zi + m / 2, lanes(prev_i, top_lanes));
}

void kxfft_avx2_b_cos_pre(int32_t m, const float* pre_cos, const float* pre_sin, const float* c, float* zr, float* zi)
{
    cos_pre_aligned(m, pre_cos, pre_sin, NULL, c, zr, zi);
}

void kxfft_avx2_b_cos_pre_factored(int32_t m, const kxfft_avx2_two_level_tw* tw, const float* c, float* zr, float* zi)
{
    cos_pre_aligned(m, NULL, NULL, tw, c, zr, zi);
}

/* ---- the plan B leaf ------------------------------------------------------------------------------------- */

void kxfft_avx2_cos_leaf_pre(const kxfft_large_plan_b* plan, const float* c)
{
    const int32_t n = plan->n, m = n / 2;
    float* zr = (float*)plan->scratch.data;
    float* zi = zr + m + 16;
    if (n < 4096) {
        cos_pre_inline(m, (const float*)plan->pre_cos.data, (const float*)plan->pre_sin.data, c, zr, zi);
    } else if (n < 16384) {
        kxfft_avx2_b_cos_pre(m, (const float*)plan->pre_cos.data, (const float*)plan->pre_sin.data, c, zr, zi);
    } else {
        kxfft_avx2_two_level_tw tw;
        memcpy(tw.fine_re, plan->start_twiddles, sizeof tw.fine_re);
        memcpy(tw.fine_im, plan->start_twiddles + 8, sizeof tw.fine_im);
        tw.pairs = (const float*)plan->pre_pairs.data;
        kxfft_avx2_b_cos_pre_factored(m, &tw, c, zr, zi);
    }
    kxfft_cos_edges(m, c, zr, zi);
}

void kxfft_avx2_cos_large_b(const kxfft_large_plan_b* plan, const float* c, float* x)
{
    if (plan->fused_passes.whole_cosine != NULL) {
        plan->fused_passes.whole_cosine(plan, c, x);
        return;
    }
    const int32_t m = plan->n / 2;
    float* zr = (float*)plan->scratch.data;
    kxfft_avx2_cos_leaf_pre(plan, c);
    /* the forward passes of the exchanged spectrum compute the inverse */
    plan->pass.first_step(&plan->pass, zr + m + 16, zr);
    plan->fused_passes.last_pass(plan, x, NULL);
}

/* ---- split ------------------------------------------------------------------------------------------------- */

/* (v0, v2, v4, ...) and (v1, v3, v5, ...) of the 16 floats a, b */
KX_INLINE f8_t even_of(f8_t a, f8_t b)
{
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0x88)), 0xD8));
}
KX_INLINE f8_t odd_of(f8_t a, f8_t b)
{
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0xDD)), 0xD8));
}

void kxfft_avx2_cos_split(const float* v, float* e, float* o, int32_t a)
{
    const int32_t quarter = a / 4;
    for (int32_t i = 0; i < a / 64; ++i) {
        const float* p = v + 32 * i;
        const f8_t v0 = f8_loadu(p), v1 = f8_loadu(p + 8), v2 = f8_loadu(p + 16), v3 = f8_loadu(p + 24);
        const f8_t odd0 = odd_of(v0, v1), odd1 = odd_of(v2, v3);
        f8_storeu(e + 16 * i, even_of(v0, v1));
        f8_storeu(e + 16 * i + 8, even_of(v2, v3));
        f8_storeu(o + 8 * i, even_of(odd0, odd1));                                     /* v[4k + 1] */
        f8_storeu(o + quarter - 8 - 8 * i, lanes(odd_of(odd0, odd1), rev_lanes));      /* v[4k + 3] */
    }
    e[quarter] = v[a / 2];
}

/* ---- combination ------------------------------------------------------------------------------------------- */

/* R_k and I_k of the bins k0 .. k0+7 */
KX_INLINE void rotate(const float* re, const float* im, const float* cs, const float* sn, int32_t k0, f8_t* r, f8_t* i)
{
    const f8_t xr = f8_loadu(re + k0), xi = f8_loadu(im + k0), c = f8_loadu(cs + k0), s = f8_loadu(sn + k0);
    *r = f8_fmsub(xr, c, f8_mul(s, xi));
    *i = f8_fmadd(xi, c, f8_mul(s, xr));
}

/* The middle bin k = a/8: H[a/8] +- R. */
KX_INLINE void middle(const float* re, const float* im, const float* cs, const float* sn, const float* x, int32_t e,
                      float* plus, float* minus)
{
    const float r = __builtin_fmaf(re[e], cs[e], -(sn[e] * im[e])), h = x[e];
    *plus = h + r;
    *minus = h - r;
}

void kxfft_avx2_cos_combine_inline(const float* re, const float* im, const float* cs, const float* sn, float* x,
                                   int32_t a, int top)
{
    const int32_t e = a / 8, q = a / 4, h = a / 2;
    for (int32_t k0 = 0; k0 < e; k0 += 8) {
        const f8_t lo = f8_loadu(x + k0), hi = lanes(f8_loadu(x + q - k0 - 7), rev_lanes);
        f8_t r, i;
        rotate(re, im, cs, sn, k0, &r, &i);
        const f8_t sum = f8_add(lo, r), diff = f8_sub(lo, r), down = f8_sub(hi, i), up = f8_add(hi, i);
        f8_storeu(x + k0, sum);
        f8_storeu(x + h - k0 - 7, lanes(diff, rev_lanes));
        f8_storeu(x + q - k0 - 7, lanes(down, rev_lanes));
        f8_storeu(x + q + k0, up); /* after the run above: x[a/4] = H[a/4] + I_0 */
        if (top) {
            if (k0 == 0)
                _mm256_maskstore_ps(x + a - 8, _mm256_setr_epi32(0, -1, -1, -1, -1, -1, -1, -1), lanes(sum, top_lanes));
            else
                f8_storeu(x + a - k0 - 7, lanes(sum, rev_lanes));
            f8_storeu(x + h + k0, diff);
            f8_storeu(x + 3 * q - k0 - 7, lanes(up, rev_lanes));
            f8_storeu(x + 3 * q + k0, down); /* after: x[3a/4] = H[a/4] - I_0 */
        }
    }
    float plus, minus;
    middle(re, im, cs, sn, x, e, &plus, &minus);
    x[e] = plus;
    x[3 * e] = minus;
    if (top) {
        x[7 * e] = plus;
        x[5 * e] = minus;
    }
}

/* Whole vectors on 8-float boundaries: H[a/4 - k] from the group at a/4 - k0 (lane 0, the
 * previous group's lower one) and the group at a/4 - k0 - 8 (lanes 1 .. 7, reversed); each run
 * mirrored about a/4, a/2 (and on the top level 3a/4 and a) stored one group late as the group
 * at that centre minus k0: lane 0 from this group, lanes 1 .. 7 from the previous one; after
 * the loop the groups holding the middle bin. */
KX_INLINE void combine_aligned(const float* re, const float* im, const float* cs, const float* sn, float* x, int32_t a,
                               int top)
{
    const int32_t e = a / 8, q = a / 4, h = a / 2;
    f8_t upper = f8_loadu(x + q);
    f8_t last_down = f8_zero(), last_diff = f8_zero(), last_sum = f8_zero(), last_up = f8_zero();
    for (int32_t k0 = 0; k0 < e; k0 += 8) {
        const f8_t lower = f8_loadu(x + q - k0 - 8);
        const f8_t lo = f8_loadu(x + k0), hi = lane0_of(lanes(lower, top_lanes), upper);
        f8_t r, i;
        rotate(re, im, cs, sn, k0, &r, &i);
        const f8_t sum = f8_add(lo, r), diff = f8_sub(lo, r), down = f8_sub(hi, i), up = f8_add(hi, i);
        f8_storeu(x + k0, sum);
        f8_storeu(x + q + k0, up);
        if (k0 > 0) {
            f8_storeu(x + q - k0, lane0_of(lanes(last_down, top_lanes), down));
            f8_storeu(x + h - k0, lane0_of(lanes(last_diff, top_lanes), diff));
        } else if (!top) {
            x[h] = _mm256_cvtss_f32(diff);
        }
        if (top) {
            f8_storeu(x + h + k0, diff);
            f8_storeu(x + 3 * q + k0, down);
            if (k0 > 0) {
                f8_storeu(x + a - k0, lane0_of(lanes(last_sum, top_lanes), sum));
                f8_storeu(x + 3 * q - k0, lane0_of(lanes(last_up, top_lanes), up));
            }
        }
        upper = lower;
        last_down = down;
        last_diff = diff;
        last_sum = sum;
        last_up = up;
    }
    float plus, minus;
    middle(re, im, cs, sn, x, e, &plus, &minus);
    f8_storeu(x + e, lane0_of(lanes(last_down, top_lanes), f8_set1(plus)));
    f8_storeu(x + 3 * e, lane0_of(lanes(last_diff, top_lanes), f8_set1(minus)));
    if (top) {
        f8_storeu(x + 7 * e, lane0_of(lanes(last_sum, top_lanes), f8_set1(plus)));
        f8_storeu(x + 5 * e, lane0_of(lanes(last_up, top_lanes), f8_set1(minus)));
    }
}

void kxfft_avx2_cos_combine_inner(const float* re, const float* im, const float* cs, const float* sn, float* x,
                                  int32_t a)
{
    combine_aligned(re, im, cs, sn, x, a, 0);
}

void kxfft_avx2_cos_combine_top(const float* re, const float* im, const float* cs, const float* sn, float* x,
                                int32_t a)
{
    combine_aligned(re, im, cs, sn, x, a, 1);
}

void kxfft_avx2_cos_leaf_b(void* plan, const float* c, float* x)
{
    kxfft_avx2_cos_large_b(&((const kxfft_cos_plan*)plan)->large_b, c, x);
}

void kxfft_avx2_cos_execute(void* p, const float* c, float* x)
{
    kxfft_cos_plan* plan = (kxfft_cos_plan*)p;
    kxfft_avx2_cos_recombine(&plan->levels, c, x, plan);
}

/* The combination of one level: in line below 2048 points, in whole aligned vectors above. */
static void combine_level(const kxfft_cos_level* level, float* x, int top)
{
    const float* re = (const float*)level->re.data;
    const float* im = (const float*)level->im.data;
    const float* cs = (const float*)level->cos_table.data;
    const float* sn = (const float*)level->sin_table.data;
    if (level->size < 2048)
        kxfft_avx2_cos_combine_inline(re, im, cs, sn, x, level->size, top);
    else
        combine_aligned(re, im, cs, sn, x, level->size, top);
}

void kxfft_avx2_cos_recombine(kxfft_cos_levels* levels, const float* c, float* x, const kxfft_cos_plan* plan)
{
    kxfft_cos_recombine_with(levels, c, x, plan, kxfft_avx2_cos_split, combine_level);
}
