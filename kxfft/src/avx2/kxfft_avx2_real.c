/* The real split and merge of the AVX2 large real FFT and the two entries of plan B (the general
 * roads; a whole-transform slot, when set, replaces a road). Every bin pair k, m-k is computed
 * by the same arithmetic in every block order, so the orders differ only in their accesses
 * (eight consecutive bins per vector, their mirrors m-k reversed) and give the same bits with
 * the same twiddles. */
#include "kxfft_avx2_core.h"

static const int32_t rev_idx[8] = { 7, 6, 5, 4, 3, 2, 1, 0 };
/* lane 0 kept, lanes 1..7 reversed: the mirrors of bins 0..7 from the group at m-8 */
static const int32_t top_idx[8] = { 0, 7, 6, 5, 4, 3, 2, 1 };

KX_INLINE f8_t perm(f8_t v, const int32_t* idx)
{
    return _mm256_permutevar8x32_ps(v, _mm256_loadu_si256((const __m256i*)idx));
}

/* ---- one block of bins -------------------------------------------------------------------------------- */

/* Split of bins k (a + i b) with mirrors m-k (c + i d), half twiddles (hr, hi). */
KX_INLINE void split_bins(f8_t a, f8_t b, f8_t c, f8_t d, f8_t hr, f8_t hi, f8_t* xr, f8_t* xi, f8_t* yr,
                          f8_t* yi)
{
    const f8_t s = f8_add(a, c), t = f8_sub(b, d), u = f8_sub(a, c), v = f8_add(b, d);
    const f8_t P = f8_fmadd(u, hi, f8_mul(v, hr));
    const f8_t Q = f8_fmsub(u, hr, f8_mul(v, hi));
    const f8_t H = f8_mul(s, f8_set1(0.5f));
    *xr = f8_add(P, H);
    *xi = f8_fmsub(t, f8_set1(0.5f), Q);
    *yr = f8_sub(H, P);
    *yi = f8_fmsub(f8_set1(-0.5f), t, Q);
}

/* Merge of bins k (A + i B) with mirrors m-k (C + i D), unit twiddles (c, s). */
KX_INLINE void merge_bins(f8_t A, f8_t B, f8_t C, f8_t D, f8_t c, f8_t s, f8_t* zr, f8_t* zi, f8_t* yr,
                          f8_t* yi)
{
    const f8_t S = f8_add(A, C), T = f8_sub(B, D), U = f8_sub(A, C), V = f8_add(B, D);
    const f8_t R = f8_fmsub(c, V, f8_mul(s, U));
    const f8_t I = f8_fmadd(V, s, f8_mul(c, U));
    *zr = f8_sub(S, R);
    *zi = f8_add(T, I);
    *yr = f8_add(R, S);
    *yi = f8_sub(I, T);
}

/* Twiddles of bins 8j .. 8j+7 from the two-level record. */
KX_INLINE void two_level(const kxfft_avx2_two_level_tw* tw, int32_t j, f8_t* wr, f8_t* wi)
{
    const f8_t x = f8_set1(tw->pairs[2 * j]), y = f8_set1(tw->pairs[2 * j + 1]);
    const f8_t fr = f8_loadu(tw->fine_re), fi = f8_loadu(tw->fine_im);
    *wr = f8_fmsub(x, fr, f8_mul(y, fi));
    *wi = f8_fmadd(y, fr, f8_mul(x, fi));
}

/* Bins k0 .. k0+7 (xr, xi) and their mirrors m-k0 .. m-k0-7 (yr, yi, lane l for bin m-k0-l),
 * the mirrors stored as a plain reversed run. */
KX_INLINE void store_block_pair(int32_t m, int32_t k0, f8_t xr, f8_t xi, f8_t yr, f8_t yi, float* re, float* im)
{
    f8_storeu(re + k0, xr);
    f8_storeu(im + k0, xi);
    f8_storeu(re + m - k0 - 7, perm(yr, rev_idx));
    f8_storeu(im + m - k0 - 7, perm(yi, rev_idx));
}

/* A block at bin k0 whose mirrors m-k0-7 .. m-k0 are a plain reversed run. */
KX_INLINE void split_block(int32_t m, int32_t k0, f8_t wr, f8_t wi, const float* zr, const float* zi, float* re,
                           float* im)
{
    f8_t xr, xi, yr, yi;
    split_bins(f8_loadu(zr + k0), f8_loadu(zi + k0), perm(f8_loadu(zr + m - k0 - 7), rev_idx),
               perm(f8_loadu(zi + m - k0 - 7), rev_idx), wr, wi, &xr, &xi, &yr, &yi);
    store_block_pair(m, k0, xr, xi, yr, yi, re, im);
}

KX_INLINE void merge_block(int32_t m, int32_t k0, f8_t wr, f8_t wi, const float* re, const float* im, float* zr,
                           float* zi)
{
    f8_t ar, ai, yr, yi;
    merge_bins(f8_loadu(re + k0), f8_loadu(im + k0), perm(f8_loadu(re + m - k0 - 7), rev_idx),
               perm(f8_loadu(im + m - k0 - 7), rev_idx), wr, wi, &ar, &ai, &yr, &yi);
    store_block_pair(m, k0, ar, ai, yr, yi, zr, zi);
}

/* The aligned orders: block b covers bins 8b .. 8b+7 (bin 0 a placeholder) and every access
 * starts on an 8-float boundary. The mirrors m-8b-i (lane i) come from the groups at m-8b (its
 * first element, lane 0) and m-8b-8 (reversed, lanes 1 .. 7); the group read as the lower one
 * is the next block's upper one. The mirror results go out as the group at m-8b: lane 0 from
 * this block, lanes 1 .. 7 from the previous block's lanes 7 .. 1; after the last block the
 * group at m/2 (lane 0, bin m/2, a placeholder for the caller's edge bins). Block 0 has no
 * upper group: its lane 0 reads bin m-8 and its result is a placeholder. TWIDDLE(b, wr, wi)
 * gives the twiddles of block b; BINS is split_bins or merge_bins. */
#define KXFFT_ALIGNED_ORDER(BINS, TWIDDLE, ar, ai, br, bi) KXFFT_ALIGNED_ORDER_AT(BINS, TWIDDLE, ar, ai, br, bi, KX_AT_PLAIN)
#define KX_AT_PLAIN(k) (k)
/* (the results stored at AT(k) for bin k: AT maps a run of 8 bins from an 8-float boundary to
 * a run) */
#define KXFFT_ALIGNED_ORDER_AT(BINS, TWIDDLE, ar, ai, br, bi, AT)                                 \
    do {                                                                                          \
        f8_t hi_r = f8_zero(), hi_i = f8_zero(), prev_r = f8_zero(), prev_i = f8_zero();          \
        for (int32_t b = 0; b < m / 16; ++b) {                                                    \
            const int32_t k0 = 8 * b;                                                             \
            const f8_t lo_r = f8_loadu(ar + m - k0 - 8), lo_i = f8_loadu(ai + m - k0 - 8);        \
            f8_t cr = perm(lo_r, top_idx), ci = perm(lo_i, top_idx);                              \
            if (b > 0) {                                                                          \
                cr = _mm256_blend_ps(cr, hi_r, 1);                                                \
                ci = _mm256_blend_ps(ci, hi_i, 1);                                                \
            }                                                                                     \
            f8_t wr, wi, xr, xi, yr, yi;                                                          \
            TWIDDLE(b, wr, wi);                                                                   \
            BINS(f8_loadu(ar + k0), f8_loadu(ai + k0), cr, ci, wr, wi, &xr, &xi, &yr, &yi);       \
            f8_storeu(br + AT(k0), xr);                                                           \
            f8_storeu(bi + AT(k0), xi);                                                           \
            if (b > 0) {                                                                          \
                f8_storeu(br + AT(m - k0), _mm256_blend_ps(perm(prev_r, top_idx), yr, 1));        \
                f8_storeu(bi + AT(m - k0), _mm256_blend_ps(perm(prev_i, top_idx), yi, 1));        \
            }                                                                                     \
            hi_r = lo_r;                                                                          \
            hi_i = lo_i;                                                                          \
            prev_r = yr;                                                                          \
            prev_i = yi;                                                                          \
        }                                                                                         \
        f8_storeu(br + AT(m / 2), perm(prev_r, top_idx));                                         \
        f8_storeu(bi + AT(m / 2), perm(prev_i, top_idx));                                         \
    } while (0)

#define TABLE_TWIDDLE(b, wr, wi)                                                                  \
    do {                                                                                          \
        wr = _mm256_load_ps(tw_re + 8 * (b));                                                     \
        wi = _mm256_load_ps(tw_im + 8 * (b));                                                     \
    } while (0)
#define PAIR_TWIDDLE(b, wr, wi) two_level(tw, b, &wr, &wi)

/* ---- split -------------------------------------------------------------------------------------------- */

void kxfft_avx2_real_split_aligned(int32_t m, const float* post_cos, const float* post_sin, const float* zr,
                                   const float* zi, float* re, float* im)
{
    const float* tw_re = post_cos;
    const float* tw_im = post_sin;
    KXFFT_ALIGNED_ORDER(split_bins, TABLE_TWIDDLE, zr, zi, re, im);
}

void kxfft_avx2_real_split(int32_t m, const float* post_cos, const float* post_sin, const float* zr, const float* zi,
                           float* re, float* im)
{
    if (m >= 2048) {
        kxfft_avx2_real_split_aligned(m, post_cos, post_sin, zr, zi, re, im);
    } else {
        /* small order: blocks from bin 1, the last one ending at bin m/2 - 1 */
        int32_t k0 = 1;
        for (; k0 < m / 2 - 8; k0 += 8)
            split_block(m, k0, f8_loadu(post_cos + k0), f8_loadu(post_sin + k0), zr, zi, re, im);
        k0 = m / 2 - 8;
        split_block(m, k0, f8_loadu(post_cos + k0), f8_loadu(post_sin + k0), zr, zi, re, im);
    }
    kxfft_large_split_edges(m, zr, zi, re, im);
}

void kxfft_avx2_real_split_two_level(int32_t m, const kxfft_avx2_two_level_tw* tw, const float* zr,
                                     const float* zi, float* re, float* im)
{
    KXFFT_ALIGNED_ORDER(split_bins, PAIR_TWIDDLE, zr, zi, re, im);
}

/* ---- merge -------------------------------------------------------------------------------------------- */

void kxfft_avx2_real_merge(int32_t m, const float* pre_cos, const float* pre_sin, const float* re, const float* im,
                           float* zr, float* zi)
{
    int32_t k0 = 1;
    for (; k0 < m / 2 - 8; k0 += 8)
        merge_block(m, k0, f8_loadu(pre_cos + k0), f8_loadu(pre_sin + k0), re, im, zr, zi);
    k0 = m / 2 - 8;
    merge_block(m, k0, f8_loadu(pre_cos + k0), f8_loadu(pre_sin + k0), re, im, zr, zi);
}

void kxfft_avx2_real_merge_aligned(int32_t m, const float* pre_cos, const float* pre_sin, const float* re,
                                   const float* im, float* zr, float* zi)
{
    const float* tw_re = pre_cos;
    const float* tw_im = pre_sin;
    KXFFT_ALIGNED_ORDER(merge_bins, TABLE_TWIDDLE, re, im, zr, zi);
}

void kxfft_avx2_real_merge_two_level(int32_t m, const kxfft_avx2_two_level_tw* tw, const float* re, const float* im,
                                     float* zr, float* zi)
{
    KXFFT_ALIGNED_ORDER(merge_bins, PAIR_TWIDDLE, re, im, zr, zi);
}

/* The merge into turned rows (see KXFFT_AVX2_ROW_AT), with the edge bins. */
void kxfft_avx2_real_merge_two_level_rows(int32_t m, const kxfft_avx2_two_level_tw* tw, const float* re,
                                          const float* im, float* zr, float* zi, int32_t shift)
{
#define KX_AT_ROWS(k) KXFFT_AVX2_ROW_AT((int64_t)(k), shift)
    KXFFT_ALIGNED_ORDER_AT(merge_bins, PAIR_TWIDDLE, re, im, zr, zi, KX_AT_ROWS);
    zr[0] = re[0] + re[m];
    zi[0] = re[0] - re[m];
    zr[KX_AT_ROWS(m / 2)] = re[m / 2] + re[m / 2];
    zi[KX_AT_ROWS(m / 2)] = -2.0f * im[m / 2];
#undef KX_AT_ROWS
}

/* ---- the plan's split and merge ------------------------------------------------------------------------- */

static void two_level_of(const kxfft_large_plan_b* plan, const kxfft_table* pairs, kxfft_avx2_two_level_tw* tw)
{
    memcpy(tw->fine_re, plan->start_twiddles, sizeof tw->fine_re);
    memcpy(tw->fine_im, plan->start_twiddles + 8, sizeof tw->fine_im);
    tw->pairs = (const float*)pairs->data;
}

void kxfft_avx2_large_split(const kxfft_large_plan_b* plan, const float* zr, const float* zi, float* re, float* im)
{
    const int32_t n = plan->n, m = n / 2;
    if (n < 16384) {
        kxfft_avx2_real_split(m, (const float*)plan->post_cos.data, (const float*)plan->post_sin.data, zr, zi, re,
                              im);
    } else {
        kxfft_avx2_two_level_tw tw;
        two_level_of(plan, &plan->post_pairs, &tw);
        kxfft_avx2_real_split_two_level(m, &tw, zr, zi, re, im);
        kxfft_large_split_edges(m, zr, zi, re, im);
    }
}

void kxfft_avx2_large_merge(const kxfft_large_plan_b* plan, const float* re, const float* im, float* zr, float* zi)
{
    const int32_t n = plan->n, m = n / 2;
    const float* pc = (const float*)plan->pre_cos.data;
    const float* ps = (const float*)plan->pre_sin.data;
    if (n < 4096) {
        kxfft_avx2_real_merge(m, pc, ps, re, im, zr, zi);
    } else if (n < 16384) {
        kxfft_avx2_real_merge_aligned(m, pc, ps, re, im, zr, zi);
    } else {
        kxfft_avx2_two_level_tw tw;
        two_level_of(plan, &plan->pre_pairs, &tw);
        kxfft_avx2_real_merge_two_level(m, &tw, re, im, zr, zi);
    }
    kxfft_large_merge_edges(m, re, im, zr, zi);
}

/* The last radix-2 stage of the single-kernel form fused with the split (see the header). The
 * mirrors of block 0 take lane 0 (bin m, whose result is replaced by the edge bins) from the
 * group below the half's end, so that nothing past either half is read. */
void kxfft_avx2_radix2_split(const kxfft_large_plan_b* plan, const float* pr, const float* pi, float* re, float* im)
{
    const int32_t m = plan->n / 2, h = m / 2;
    const float* w2 = (const float*)plan->pass.sk_twiddles.data + (plan->pass.sk_twiddles.size - m / 16) * BF;
    kxfft_avx2_two_level_tw tw;
    two_level_of(plan, &plan->post_pairs, &tw);
    for (int32_t b = 0; b < m / 16; ++b) {
        const int32_t k0 = 8 * b;
        const f8_t ar = f8_loadu(pr + k0), ai = f8_loadu(pi + k0);
        const f8_t br = f8_loadu(pr + h + k0), bi = f8_loadu(pi + h + k0);
        f8_t cr, ci, dr, di; /* A' and B': the points h - k0 - l, lane l */
        if (b == 0) {
            cr = perm(f8_loadu(pr + h - 8), top_idx);
            ci = perm(f8_loadu(pi + h - 8), top_idx);
            dr = perm(f8_loadu(pr + m - 8), top_idx);
            di = perm(f8_loadu(pi + m - 8), top_idx);
        } else {
            cr = perm(f8_loadu(pr + h - k0 - 7), rev_idx);
            ci = perm(f8_loadu(pi + h - k0 - 7), rev_idx);
            dr = perm(f8_loadu(pr + m - k0 - 7), rev_idx);
            di = perm(f8_loadu(pi + m - k0 - 7), rev_idx);
        }
        const f8_t wr = _mm256_load_ps(w2 + (size_t)b * BF), wi = _mm256_load_ps(w2 + (size_t)b * BF + 8);
        /* Z[k] = A + w B, Z[m-k] = A' + conj(w) B' */
        const f8_t zkr = f8_add(f8_fmsub(br, wr, f8_mul(bi, wi)), ar);
        const f8_t zki = f8_fmadd(bi, wr, f8_fmadd(br, wi, ai));
        const f8_t zmr = f8_fmadd(di, wi, f8_fmadd(dr, wr, cr));
        const f8_t zmi = f8_add(f8_fmsub(di, wr, f8_mul(dr, wi)), ci);
        f8_t hr, hi, xr, xi, yr, yi;
        two_level(&tw, b, &hr, &hi);
        split_bins(zkr, zki, zmr, zmi, hr, hi, &xr, &xi, &yr, &yi);
        store_block_pair(m, k0, xr, xi, yr, yi, re, im);
    }
    const float z0r = pr[h] + pr[0], z0i = pi[h] + pi[0];
    re[0] = z0i + z0r;
    im[0] = 0.0f;
    re[m] = z0r - z0i;
    im[m] = 0.0f;
    re[h] = pr[0] - pr[h];
    im[h] = pi[h] - pi[0];
}

/* ---- entries ------------------------------------------------------------------------------------------ */

void kxfft_avx2_large_forward(const kxfft_real_plan* real, const float* in, float* re, float* im, const float* mul)
{
    const kxfft_large_plan_b* plan = &real->large_b;
    if (plan->fused_passes.whole_forward != NULL) {
        plan->fused_passes.whole_forward(plan, in, re, im, mul);
        return;
    }
    if (mul != NULL)
        plan->fused_passes.first_pass_mul(plan, in, mul);
    else
        plan->fused_passes.first_pass(plan, in, NULL);
    const int32_t m = plan->n / 2;
    float* zr = (float*)plan->scratch.data;
    float* zi = zr + m + 16;
    plan->pass.second_step(&plan->pass, zr, zi);
    kxfft_avx2_large_split(plan, zr, zi, re, im);
}

void kxfft_avx2_large_inverse(const kxfft_real_plan* real, const float* re, const float* im, float* out,
                              const float* mul)
{
    const kxfft_large_plan_b* plan = &real->large_b;
    if (plan->fused_passes.whole_inverse != NULL) {
        plan->fused_passes.whole_inverse(plan, re, im, out, mul);
        return;
    }
    const int32_t m = plan->n / 2;
    float* zr = (float*)plan->scratch.data;
    float* zi = zr + m + 16;
    kxfft_avx2_large_merge(plan, re, im, zr, zi);
    plan->pass.first_step(&plan->pass, zi, zr);
    if (mul != NULL)
        plan->fused_passes.last_pass_mul(plan, out, mul);
    else
        plan->fused_passes.last_pass(plan, out, NULL);
}
