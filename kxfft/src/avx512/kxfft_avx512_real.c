/* The real ends of the AVX-512 plan A: the split (forward) and merge (inverse) between the
 * half-size complex spectrum in `scratch` and the caller's half spectrum, with per-bin twiddles
 * below 131072 points and lane times block twiddles from there; the two executors with their edge
 * bins; the 512-point whole-size pair; the real plan's entries. */
#include "kxfft_avx512_core.h"

/* ---- split and merge ----------------------------------------------------------------------------------
 * Blocks of 16 bins k = k0 .. k0+15 from the low end (k0 < m/2); their partners m - k are the run of
 * 16 from m - k0 - 15, reversed. The partner results go back reversed to the same run, so bin m
 * (from k = 0) is written too: the executors overwrite it with the edge bins. */

typedef struct bin_tw
{
    f16_t a, b;
} bin_tw;

KX_INLINE bin_tw direct_tw(const float* cos_tab, const float* sin_tab, int32_t k0)
{
    bin_tw t = { _mm512_load_ps(cos_tab + k0), _mm512_load_ps(sin_tab + k0) };
    return t;
}

/* twiddle 16j + l = pair j times lane l: a = fma(x, U, -(y V)), b = fma(y, U, x V) */
KX_INLINE bin_tw factored_tw(const kxfft_a5_factored_tw* tw, int32_t k0)
{
    const f16_t x = f16_set1(tw->pairs[2 * (k0 / 16)]), y = f16_set1(tw->pairs[2 * (k0 / 16) + 1]);
    const f16_t u = _mm512_load_ps(tw->cos16), v = _mm512_load_ps(tw->msin16);
    bin_tw t = { _mm512_fmsub_ps(x, u, f16_mul(y, v)), f16_fmadd(y, u, f16_mul(x, v)) };
    return t;
}

KX_INLINE void post_block(int32_t m, int32_t k0, bin_tw w, const float* zr, const float* zi, float* re, float* im)
{
    const int32_t p0 = m - k0 - 15;
    const f16_t kr = f16_loadu(zr + k0), ki = f16_loadu(zi + k0);
    const f16_t pr = f16_reverse(f16_loadu(zr + p0)), pi = f16_reverse(f16_loadu(zi + p0));
    const f16_t sr = f16_add(kr, pr), dr = f16_sub(kr, pr), si = f16_add(ki, pi), di = f16_sub(ki, pi);
    const f16_t t1 = f16_fmadd(dr, w.b, f16_mul(si, w.a));
    const f16_t t2 = _mm512_fmsub_ps(dr, w.a, f16_mul(si, w.b));
    const f16_t h = f16_mul(f16_set1(0.5f), sr), half = f16_set1(0.5f);
    f16_storeu(re + k0, f16_add(h, t1));
    f16_storeu(im + k0, _mm512_fmsub_ps(half, di, t2));
    f16_storeu(re + p0, f16_reverse(f16_sub(h, t1)));
    f16_storeu(im + p0, f16_reverse(_mm512_fnmsub_ps(half, di, t2)));
}

KX_INLINE void pre_block(int32_t m, int32_t k0, bin_tw w, const float* re, const float* im, float* zr, float* zi)
{
    const int32_t p0 = m - k0 - 15;
    const f16_t kr = f16_loadu(re + k0), ki = f16_loadu(im + k0);
    const f16_t pr = f16_reverse(f16_loadu(re + p0)), pi = f16_reverse(f16_loadu(im + p0));
    const f16_t sr = f16_add(kr, pr), dr = f16_sub(kr, pr), si = f16_add(ki, pi), di = f16_sub(ki, pi);
    const f16_t t1 = _mm512_fmsub_ps(w.a, si, f16_mul(w.b, dr));
    const f16_t t2 = f16_fmadd(w.b, si, f16_mul(w.a, dr));
    f16_storeu(zr + k0, f16_sub(sr, t1));
    f16_storeu(zi + k0, f16_add(t2, di));
    f16_storeu(zr + p0, f16_reverse(f16_add(sr, t1)));
    f16_storeu(zi + p0, f16_reverse(f16_sub(t2, di)));
}

void A5(real_post)(int32_t m, const float* cos_tab, const float* sin_tab, const float* zr, const float* zi,
                   float* re, float* im)
{
    for (int32_t k0 = 0; k0 < m / 2; k0 += 16)
        post_block(m, k0, direct_tw(cos_tab, sin_tab, k0), zr, zi, re, im);
}

void A5(real_post_factored)(int32_t m, const kxfft_a5_factored_tw* tw, const float* zr, const float* zi, float* re,
                            float* im)
{
    for (int32_t k0 = 0; k0 < m / 2; k0 += 16)
        post_block(m, k0, factored_tw(tw, k0), zr, zi, re, im);
}

void A5(real_pre)(int32_t m, const float* cos_tab, const float* sin_tab, const float* re, const float* im, float* zr,
                  float* zi)
{
    for (int32_t k0 = 0; k0 < m / 2; k0 += 16)
        pre_block(m, k0, direct_tw(cos_tab, sin_tab, k0), re, im, zr, zi);
}

void A5(real_pre_factored)(int32_t m, const kxfft_a5_factored_tw* tw, const float* re, const float* im, float* zr,
                           float* zi)
{
    for (int32_t k0 = 0; k0 < m / 2; k0 += 16)
        pre_block(m, k0, factored_tw(tw, k0), re, im, zr, zi);
}

/* ---- executors ------------------------------------------------------------------------------------------ */

static void factored_of(const kxfft_large_plan_a* plan, const kxfft_table* pairs, kxfft_a5_factored_tw* tw)
{
    memcpy(tw->cos16, plan->fine_twiddles, sizeof tw->cos16);
    memcpy(tw->msin16, plan->fine_twiddles + 16, sizeof tw->msin16);
    tw->pairs = (const float*)pairs->data;
}

/* The half-size spectrum (zr, zi = zr + m + 16) split into re, im with the edge bins 0, m/2 and
 * m; tw: the factored twiddles (n >= 131072), else the per-bin tables. */
static void split_into(int32_t m, const float* zr, const kxfft_table* cos_tab, const kxfft_table* sin_tab,
                       const kxfft_a5_factored_tw* tw, float* re, float* im)
{
    const float* zi = zr + m + 16;
    if (tw != NULL)
        A5(real_post_factored)(m, tw, zr, zi, re, im);
    else
        A5(real_post)(m, (const float*)cos_tab->data, (const float*)sin_tab->data, zr, zi, re, im);
    kxfft_large_split_edges(m, zr, zi, re, im);
}

/* The merge of re, im into the half-size spectrum (zr, zi = zr + m + 16) and its edge bins 0 and
 * m/2. */
static void merge_into(int32_t m, float* zr, const kxfft_table* cos_tab, const kxfft_table* sin_tab,
                       const kxfft_a5_factored_tw* tw, const float* re, const float* im)
{
    float* zi = zr + m + 16;
    if (tw != NULL)
        A5(real_pre_factored)(m, tw, re, im, zr, zi);
    else
        A5(real_pre)(m, (const float*)cos_tab->data, (const float*)sin_tab->data, re, im, zr, zi);
    kxfft_large_merge_edges(m, re, im, zr, zi);
}

KX_INLINE void split_and_edges(const kxfft_large_plan_a* plan, float* re, float* im)
{
    kxfft_a5_factored_tw tw;
    if (plan->n >= 131072)
        factored_of(plan, &plan->post_pairs, &tw);
    split_into(plan->n / 2, (const float*)plan->scratch.data, &plan->post_cos, &plan->post_sin,
               plan->n >= 131072 ? &tw : NULL, re, im);
}

KX_INLINE void merge_and_edges(const kxfft_large_plan_a* plan, const float* re, const float* im)
{
    kxfft_a5_factored_tw tw;
    if (plan->n >= 131072)
        factored_of(plan, &plan->pre_pairs, &tw);
    merge_into(plan->n / 2, (float*)plan->scratch.data, &plan->pre_cos, &plan->pre_sin,
               plan->n >= 131072 ? &tw : NULL, re, im);
}

KXFFT_A5_EXECUTORS(A5(large_a_forward), A5(large_a_inverse), kxfft_large_plan_a, split_and_edges, merge_and_edges)

/* ---- the 512-point pair ----------------------------------------------------------------------------------
 * The general road's steps with the shape built in (d = 16, L = 16, row stride 2): the radix-16 odd
 * first pass and the q = 16 second step into `scratch`, the split; the merge, the exchanged radix-16 first step
 * pass and the L = 16 last pass. The same operations as the road, so the same bits. */

void A5(forward_512)(const kxfft_large_plan_a* plan, const float* in, float* re, float* im, const float* mul)
{
    const col_source src = { NULL, NULL, in, mul, 256 };
    if (mul != NULL)
        column_pass(&plan->pass, &src, SRC_REAL_MUL, 0, 1, 16, 16, 1, 0);
    else
        column_pass(&plan->pass, &src, SRC_REAL, 0, 1, 16, 16, 1, 0);
    float* zr = (float*)plan->scratch.data;
    const row_dest dst = { zr, zr + 256 + 16, NULL, NULL };
    row_pass(&plan->pass, &dst, DST_SPLIT, 16, 16, 1, 4, NULL, 1);
    split_and_edges(plan, re, im);
}

void A5(inverse_512)(const kxfft_large_plan_a* plan, const float* re, const float* im, float* out, const float* mul)
{
    merge_and_edges(plan, re, im);
    float* zr = (float*)plan->scratch.data;
    const col_source src = { zr + 256 + 16, zr, NULL, NULL, 0 };
    column_pass(&plan->pass, &src, SRC_SPLIT, 0, 1, 16, 16, 1, 0);
    const row_dest dst = { NULL, NULL, out, mul };
    if (mul != NULL)
        row_pass(&plan->pass, &dst, DST_REAL_MUL, 16, 16, 1, 4, NULL, 1);
    else
        row_pass(&plan->pass, &dst, DST_REAL, 16, 16, 1, 4, NULL, 1);
}

/* ---- the real plan's entries ------------------------------------------------------------------------------ */

void A5(real_forward_a)(const kxfft_real_plan* plan, const float* in, float* re, float* im, const float* mul)
{
    A5(large_a_forward)(&plan->large_a, in, re, im, mul);
}

void A5(real_inverse_a)(const kxfft_real_plan* plan, const float* re, const float* im, float* out, const float* mul)
{
    A5(large_a_inverse)(&plan->large_a, re, im, out, mul);
}
