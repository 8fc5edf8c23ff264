/* The baseline cosine synthesis's kernels (its plans: kxfft_cos.c): the 16-point closed form,
 * the radix leaf for leaf sizes without an unrolled kernel (32, 64 and 128 points: the unrolled
 * kernels of kxfft_sse2_kernels.c), and the levels' split and combination on 4-float vectors. */
#include "../kxfft_codelets.h"

/* ---- leaves ----------------------------------------------------------------------------------- */

/* 16 points from c[0 .. 8] in closed form; any alignment. With S, D = c[t] +- c[8 - t] and
 * T = (2 c4, S3, S2, S1) (t = 0 .. 3), the sums Q = S + T and P = S - T and the differences
 * u1 = c5 - c3, u2 = c6 - c2 give the four quarters x[4i .. 4i + 3] as sums of F, A, B and C
 * below, with 2 cos(j pi/8) and sqrt(1/2) as constants. */
void kxfft_sse2_cos16(void* plan, const float* c, float* x)
{
    (void)plan;
    const float a1 = 1.847759f, a2 = 1.4142135f, a3 = 0.76536685f, h = 0.70710677f;
    const f4_t lo = f4_loadu(c), mirror = f4_rev(f4_loadu(c + 5)); /* c0..c3; c8, c7, c6, c5 */
    const f4_t S = f4_add(lo, mirror), D = f4_sub(lo, mirror);
    const f4_t T = _mm_move_ss(_mm_shuffle_ps(S, S, _MM_SHUFFLE(1, 2, 3, 0)), _mm_set_ss(c[4] + c[4]));
    float q[4], p[4], d[4];
    f4_storeu(q, f4_add(S, T));
    f4_storeu(p, f4_sub(S, T));
    f4_storeu(d, D);
    const float u1 = c[5] - c[3], u2 = c[6] - c[2];
    const f4_t F = _mm_setr_ps(q[0], d[0], p[0], d[0]);
    const f4_t G = _mm_setr_ps(q[1], d[1], p[1], d[1]);
    const f4_t K = _mm_setr_ps(q[2], d[2], p[2], d[2]);
    const f4_t V1 = _mm_setr_ps(0.0f, u1, 0.0f, u1), V2 = _mm_setr_ps(0.0f, u2, 0.0f, u2);
    const f4_t w1 = _mm_setr_ps(2.0f, a1, a2, a3), w2 = _mm_setr_ps(-0.0f, -a3, -a2, a1);
    const f4_t w3 = _mm_setr_ps(0.0f, a3, a2, a1), w4 = _mm_setr_ps(2.0f, a1, a2, -a3);
    const f4_t w5 = _mm_setr_ps(1.0f, h, -0.0f, -h), w6 = _mm_setr_ps(-0.0f, -h, -1.0f, h);
    const f4_t A = f4_add(f4_mul(w2, V1), f4_mul(w1, G));
    const f4_t B = f4_add(f4_mul(w4, V1), f4_mul(w3, G));
    const f4_t C = f4_add(f4_mul(w6, V2), f4_mul(w5, K));
    const f4_t FpC = f4_add(F, C), FmC = f4_sub(F, C);
    f4_storeu(x, f4_add(FpC, A));
    f4_storeu(x + 4, f4_sub(FmC, B));
    f4_storeu(x + 8, f4_sub(FpC, A));
    f4_storeu(x + 12, f4_add(FmC, B));
}

void kxfft_sse2_cos_radix_pre(const float* c, float* lanes, const kxfft_twiddle4* twiddles, int32_t n)
{
    lane_split_real(c, c[n / 2], lanes, twiddles, n);
}

/* Any leaf of 32 points and more: the radix plan's real inverse on re = c, im = 0. */
void kxfft_sse2_cos_leaf_radix(void* p, const float* c, float* x)
{
    const kxfft_radix_plan* rp = &((const kxfft_cos_plan*)p)->radix;
    float* a = (float*)rp->scratch.data;
    float* lanes = (rp->inv_table.count & 1) ? a : x;
    if (lanes == x)
        c = kxfft_cos_source(c, x, a + rp->n, rp->n);
    kxfft_sse2_cos_radix_pre(c, lanes, (const kxfft_twiddle4*)rp->lane_twiddles.data, rp->n);
    const kxfft_twiddle* tw = (const kxfft_twiddle*)rp->inv_twiddles.data;
    const kxfft_twiddle4* sp = (const kxfft_twiddle4*)rp->inv_splat.data;
    kxfft_sse2_real_inverse_passes(x, &rp->inv_table, tw + rp->inv_twiddles.size,
                                   sp != NULL ? sp + rp->inv_splat.size : NULL, rp->inv_doubled, a, NULL);
}

/* ---- levels ----------------------------------------------------------------------------------- */

/* Level of size a from its coefficients v[0 .. a/2]: E[t] = v[2t] (t = 0 .. a/4; E may be v),
 * O[k] = v[4k + 1] and O[a/4 - 1 - k] = v[4k + 3] (k = 0 .. a/8 - 1). 32 inputs per step, all
 * loaded before the step's stores. */
static void split(const float* v, float* E, float* O, int a)
{
    const int q = a / 4;
    for (int g = 0; g < a / 64; ++g) {
        const float* s = v + 32 * g;
        f4_t in[8];
        for (int j = 0; j < 8; ++j)
            in[j] = f4_loadu(s + 4 * j);
        f4_t even[4], odd1[2], odd3[2];
        for (int j = 0; j < 4; ++j)
            even[j] = _mm_shuffle_ps(in[2 * j], in[2 * j + 1], _MM_SHUFFLE(2, 0, 2, 0));
        for (int j = 0; j < 2; ++j) {
            const f4_t lo = _mm_shuffle_ps(in[4 * j], in[4 * j + 1], _MM_SHUFFLE(3, 1, 3, 1));
            const f4_t hi = _mm_shuffle_ps(in[4 * j + 2], in[4 * j + 3], _MM_SHUFFLE(3, 1, 3, 1));
            odd1[j] = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
            odd3[j] = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
        }
        for (int j = 0; j < 4; ++j)
            f4_storeu(E + 16 * g + 4 * j, even[j]);
        f4_storeu(O + 8 * g, odd1[0]);
        f4_storeu(O + 8 * g + 4, odd1[1]);
        f4_storeu(O + q - 4 - 8 * g, f4_rev(odd3[0]));
        f4_storeu(O + q - 8 - 8 * g, f4_rev(odd3[1]));
    }
    E[q] = v[a / 2];
}

/* Combination of a level of size a in place in x, which holds the half-size samples
 * H[0 .. a/4]: with R_k = cos[k] re[k] - sin[k] im[k] and I_k = sin[k] re[k] + cos[k] im[k],
 * x[k] = H[k] + R_k, x[a/2 - k] = H[k] - R_k, x[a/4 - k] = H[a/4 - k] - I_k and
 * x[a/4 + k] = H[a/4 - k] + I_k for k < a/8, then x[a/8] and x[3a/8] from R_(a/8). An inner
 * level writes x[0 .. a/2]; the top level also stores every sample's mirror x[a - j], so its
 * output is exactly even. Bins go four at a time, in increasing order: a group's stores never
 * reach the samples a later group reads. */
static void combine(const kxfft_cos_level* level, float* x, int top)
{
    const int a = level->size, q = a / 4, h = a / 2, e = a / 8;
    const float* re = (const float*)level->re.data;
    const float* im = (const float*)level->im.data;
    const float* co = (const float*)level->cos_table.data;
    const float* si = (const float*)level->sin_table.data;
    for (int k = 0; k < e; k += 4) {
        const f4_t r = f4_load(re + k), i = f4_load(im + k), cc = f4_load(co + k), ss = f4_load(si + k);
        const f4_t R = f4_sub(f4_mul(cc, r), f4_mul(ss, i));
        const f4_t I = f4_add(f4_mul(ss, r), f4_mul(cc, i));
        const f4_t H = f4_loadu(x + k), Hm = f4_rev(f4_loadu(x + q - k - 3)); /* H[q - k - t] */
        const f4_t P = f4_add(H, R), M = f4_sub(H, R), A = f4_sub(Hm, I), B = f4_add(Hm, I);
        f4_storeu(x + k, P);
        f4_storeu(x + h - k - 3, f4_rev(M));
        f4_storeu(x + q - k - 3, f4_rev(A));
        f4_storeu(x + q + k, B);
        if (top) {
            f4_storeu(x + h + k, M);
            f4_storeu(x + 3 * q + k, A);
            f4_storeu(x + 3 * q - k - 3, f4_rev(B));
            if (k > 0) {
                f4_storeu(x + a - k - 3, f4_rev(P));
            } else { /* x[a - 0] is x[0] itself */
                float pv[4];
                f4_storeu(pv, P);
                x[a - 1] = pv[1];
                x[a - 2] = pv[2];
                x[a - 3] = pv[3];
            }
        }
    }
    const float R = co[e] * re[e] - si[e] * im[e];
    const float He = x[e];
    x[e] = He + R;
    x[3 * e] = He - R;
    if (top) {
        x[7 * e] = He + R;
        x[5 * e] = He - R;
    }
}

void kxfft_sse2_cos_recombine(kxfft_cos_levels* levels, const float* c, float* x, const kxfft_cos_plan* plan)
{
    float* E = (float*)levels->even.data;
    float* O = (float*)levels->odd.data;
    const float* v = c;
    for (uint64_t i = 0; i < levels->count; ++i) {
        const kxfft_cos_level* level = &levels->records[i];
        split(v, E, O, level->size);
        level->real.forward(&level->real, O, (float*)level->re.data, (float*)level->im.data, NULL);
        v = E;
    }
    plan->leaf_execute((void*)plan, E, x);
    for (uint64_t i = levels->count; i-- > 0;)
        combine(&levels->records[i], x, i == 0);
}

void kxfft_sse2_cos_execute(void* p, const float* c, float* x)
{
    kxfft_cos_plan* plan = (kxfft_cos_plan*)p;
    kxfft_sse2_cos_recombine(&plan->levels, c, x, plan);
}
