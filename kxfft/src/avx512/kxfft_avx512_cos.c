/* The AVX-512 cosine synthesis (see kxfft_avx512_cos.h): the fixed kernels of 32 and 64 points,
 * the plan A pre-processing, the large-plan leaves with their whole-size kernels, the split and
 * combination of the halving levels on 16 lanes, and the builders. Compiled for AVX-512 and once
 * more against SIMDe (A5 names the build's members). */
#include "../kxfft_avx512_cos.h"
#include "kxfft_avx512_b8.h"

#include <string.h>

/* lane 0 kept, lanes 1 .. 15 reversed */
KX_INLINE f16_t top_reverse(f16_t v)
{
    return _mm512_permutexvar_ps(_mm512_setr_epi32(0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1), v);
}

/* lane 0 of b, lanes 1 .. 15 of a */
KX_INLINE f16_t lane0_of(f16_t a, f16_t b)
{
    return _mm512_mask_blend_ps((__mmask16)1, a, b);
}

/* ---- fixed kernels ------------------------------------------------------------------------------------- */

/* 2 cos(2 pi j k/32), row k = 1 .. 15, lane j; 2 cos(2 pi j k/64), row (k - 1)/2 for odd k < 32 */
static const float cos32_rows[15][16] KXFFT_ALIGNED(64) = {
    { 2.0f, 1.9615705f, 1.847759f, 1.6629392f, 1.4142135f, 1.1111405f, 0.76536685f, 0.39018065f, 0.0f, -0.39018065f, -0.76536685f, -1.1111405f, -1.4142135f, -1.6629392f, -1.847759f, -1.9615705f },
    { 2.0f, 1.847759f, 1.4142135f, 0.76536685f, 0.0f, -0.76536685f, -1.4142135f, -1.847759f, -2.0f, -1.847759f, -1.4142135f, -0.76536685f, 0.0f, 0.76536685f, 1.4142135f, 1.847759f },
    { 2.0f, 1.6629392f, 0.76536685f, -0.39018065f, -1.4142135f, -1.9615705f, -1.847759f, -1.1111405f, 0.0f, 1.1111405f, 1.847759f, 1.9615705f, 1.4142135f, 0.39018065f, -0.76536685f, -1.6629392f },
    { 2.0f, 1.4142135f, 0.0f, -1.4142135f, -2.0f, -1.4142135f, 0.0f, 1.4142135f, 2.0f, 1.4142135f, 0.0f, -1.4142135f, -2.0f, -1.4142135f, 0.0f, 1.4142135f },
    { 2.0f, 1.1111405f, -0.76536685f, -1.9615705f, -1.4142135f, 0.39018065f, 1.847759f, 1.6629392f, 0.0f, -1.6629392f, -1.847759f, -0.39018065f, 1.4142135f, 1.9615705f, 0.76536685f, -1.1111405f },
    { 2.0f, 0.76536685f, -1.4142135f, -1.847759f, 0.0f, 1.847759f, 1.4142135f, -0.76536685f, -2.0f, -0.76536685f, 1.4142135f, 1.847759f, 0.0f, -1.847759f, -1.4142135f, 0.76536685f },
    { 2.0f, 0.39018065f, -1.847759f, -1.1111405f, 1.4142135f, 1.6629392f, -0.76536685f, -1.9615705f, 0.0f, 1.9615705f, 0.76536685f, -1.6629392f, -1.4142135f, 1.1111405f, 1.847759f, -0.39018065f },
    { 2.0f, 0.0f, -2.0f, 0.0f, 2.0f, 0.0f, -2.0f, 0.0f, 2.0f, 0.0f, -2.0f, 0.0f, 2.0f, 0.0f, -2.0f, 0.0f },
    { 2.0f, -0.39018065f, -1.847759f, 1.1111405f, 1.4142135f, -1.6629392f, -0.76536685f, 1.9615705f, 0.0f, -1.9615705f, 0.76536685f, 1.6629392f, -1.4142135f, -1.1111405f, 1.847759f, 0.39018065f },
    { 2.0f, -0.76536685f, -1.4142135f, 1.847759f, 0.0f, -1.847759f, 1.4142135f, 0.76536685f, -2.0f, 0.76536685f, 1.4142135f, -1.847759f, 0.0f, 1.847759f, -1.4142135f, -0.76536685f },
    { 2.0f, -1.1111405f, -0.76536685f, 1.9615705f, -1.4142135f, -0.39018065f, 1.847759f, -1.6629392f, 0.0f, 1.6629392f, -1.847759f, 0.39018065f, 1.4142135f, -1.9615705f, 0.76536685f, 1.1111405f },
    { 2.0f, -1.4142135f, 0.0f, 1.4142135f, -2.0f, 1.4142135f, 0.0f, -1.4142135f, 2.0f, -1.4142135f, 0.0f, 1.4142135f, -2.0f, 1.4142135f, 0.0f, -1.4142135f },
    { 2.0f, -1.6629392f, 0.76536685f, 0.39018065f, -1.4142135f, 1.9615705f, -1.847759f, 1.1111405f, 0.0f, -1.1111405f, 1.847759f, -1.9615705f, 1.4142135f, -0.39018065f, -0.76536685f, 1.6629392f },
    { 2.0f, -1.847759f, 1.4142135f, -0.76536685f, 0.0f, 0.76536685f, -1.4142135f, 1.847759f, -2.0f, 1.847759f, -1.4142135f, 0.76536685f, 0.0f, -0.76536685f, 1.4142135f, -1.847759f },
    { 2.0f, -1.9615705f, 1.847759f, -1.6629392f, 1.4142135f, -1.1111405f, 0.76536685f, -0.39018065f, 0.0f, 0.39018065f, -0.76536685f, 1.1111405f, -1.4142135f, 1.6629392f, -1.847759f, 1.9615705f },
};
static const float cos64_odd_rows[16][16] KXFFT_ALIGNED(64) = {
    { 2.0f, 1.9903694f, 1.9615705f, 1.9138807f, 1.847759f, 1.7638426f, 1.6629392f, 1.5460209f, 1.4142135f, 1.2687865f, 1.1111405f, 0.9427935f, 0.76536685f, 0.5805693f, 0.39018065f, 0.19603428f },
    { 2.0f, 1.9138807f, 1.6629392f, 1.2687865f, 0.76536685f, 0.19603428f, -0.39018065f, -0.9427935f, -1.4142135f, -1.7638426f, -1.9615705f, -1.9903694f, -1.847759f, -1.5460209f, -1.1111405f, -0.5805693f },
    { 2.0f, 1.7638426f, 1.1111405f, 0.19603428f, -0.76536685f, -1.5460209f, -1.9615705f, -1.9138807f, -1.4142135f, -0.5805693f, 0.39018065f, 1.2687865f, 1.847759f, 1.9903694f, 1.6629392f, 0.9427935f },
    { 2.0f, 1.5460209f, 0.39018065f, -0.9427935f, -1.847759f, -1.9138807f, -1.1111405f, 0.19603428f, 1.4142135f, 1.9903694f, 1.6629392f, 0.5805693f, -0.76536685f, -1.7638426f, -1.9615705f, -1.2687865f },
    { 2.0f, 1.2687865f, -0.39018065f, -1.7638426f, -1.847759f, -0.5805693f, 1.1111405f, 1.9903694f, 1.4142135f, -0.19603428f, -1.6629392f, -1.9138807f, -0.76536685f, 0.9427935f, 1.9615705f, 1.5460209f },
    { 2.0f, 0.9427935f, -1.1111405f, -1.9903694f, -0.76536685f, 1.2687865f, 1.9615705f, 0.5805693f, -1.4142135f, -1.9138807f, -0.39018065f, 1.5460209f, 1.847759f, 0.19603428f, -1.6629392f, -1.7638426f },
    { 2.0f, 0.5805693f, -1.6629392f, -1.5460209f, 0.76536685f, 1.9903694f, 0.39018065f, -1.7638426f, -1.4142135f, 0.9427935f, 1.9615705f, 0.19603428f, -1.847759f, -1.2687865f, 1.1111405f, 1.9138807f },
    { 2.0f, 0.19603428f, -1.9615705f, -0.5805693f, 1.847759f, 0.9427935f, -1.6629392f, -1.2687865f, 1.4142135f, 1.5460209f, -1.1111405f, -1.7638426f, 0.76536685f, 1.9138807f, -0.39018065f, -1.9903694f },
    { 2.0f, -0.19603428f, -1.9615705f, 0.5805693f, 1.847759f, -0.9427935f, -1.6629392f, 1.2687865f, 1.4142135f, -1.5460209f, -1.1111405f, 1.7638426f, 0.76536685f, -1.9138807f, -0.39018065f, 1.9903694f },
    { 2.0f, -0.5805693f, -1.6629392f, 1.5460209f, 0.76536685f, -1.9903694f, 0.39018065f, 1.7638426f, -1.4142135f, -0.9427935f, 1.9615705f, -0.19603428f, -1.847759f, 1.2687865f, 1.1111405f, -1.9138807f },
    { 2.0f, -0.9427935f, -1.1111405f, 1.9903694f, -0.76536685f, -1.2687865f, 1.9615705f, -0.5805693f, -1.4142135f, 1.9138807f, -0.39018065f, -1.5460209f, 1.847759f, -0.19603428f, -1.6629392f, 1.7638426f },
    { 2.0f, -1.2687865f, -0.39018065f, 1.7638426f, -1.847759f, 0.5805693f, 1.1111405f, -1.9903694f, 1.4142135f, 0.19603428f, -1.6629392f, 1.9138807f, -0.76536685f, -0.9427935f, 1.9615705f, -1.5460209f },
    { 2.0f, -1.5460209f, 0.39018065f, 0.9427935f, -1.847759f, 1.9138807f, -1.1111405f, -0.19603428f, 1.4142135f, -1.9903694f, 1.6629392f, -0.5805693f, -0.76536685f, 1.7638426f, -1.9615705f, 1.2687865f },
    { 2.0f, -1.7638426f, 1.1111405f, -0.19603428f, -0.76536685f, 1.5460209f, -1.9615705f, 1.9138807f, -1.4142135f, 0.5805693f, 0.39018065f, -1.2687865f, 1.847759f, -1.9903694f, 1.6629392f, -0.9427935f },
    { 2.0f, -1.9138807f, 1.6629392f, -1.2687865f, 0.76536685f, -0.19603428f, -0.39018065f, 0.9427935f, -1.4142135f, 1.7638426f, -1.9615705f, 1.9903694f, -1.847759f, 1.5460209f, -1.1111405f, 0.5805693f },
    { 2.0f, -1.9903694f, 1.9615705f, -1.9138807f, 1.847759f, -1.7638426f, 1.6629392f, -1.5460209f, 1.4142135f, -1.2687865f, 1.1111405f, -0.9427935f, 0.76536685f, -0.5805693f, 0.39018065f, -0.19603428f },
};

/* The 32-point synthesis of d[0], d[s], ..., d[16s] at j = 0 .. 15 (lanes), and at j = 16. The
 * products are summed in four chains (k mod 4), joined at the end: one chain of sixteen fused
 * multiply-adds would wait on each one's latency. */
KX_INLINE f16_t synth32(const float* d, int s, float* at16)
{
    const float d0 = d[0], d16 = d[16 * s];
    f16_t h[4];
    h[0] = f16_fmadd(f16_set1(d16), _mm512_setr_ps(1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1),
                     f16_set1(d0));
    for (int k = 1; k < 4; ++k)
        h[k] = f16_mul(f16_set1(d[k * s]), _mm512_load_ps(cos32_rows[k - 1]));
    for (int k = 4; k < 16; ++k)
        h[k & 3] = f16_fmadd(f16_set1(d[k * s]), _mm512_load_ps(cos32_rows[k - 1]), h[k & 3]);
    /* j = 16: d0 + d16 + 2 sum_k (-1)^k d[k s], the sums in pairs */
#define D(k) d[(k) * s]
    const float even = ((D(2) + D(4)) + (D(6) + D(8))) + ((D(10) + D(12)) + D(14));
    const float odd = ((D(1) + D(3)) + (D(5) + D(7))) + ((D(9) + D(11)) + (D(13) + D(15)));
#undef D
    *at16 = (d0 + d16) + 2.0f * (even - odd);
    return f16_add(f16_add(h[0], h[2]), f16_add(h[1], h[3]));
}

/* The 32-point synthesis by halves: E[j] = c[0] + (-1)^j c[16] + sum over even k of 2 c[k] cos(2 pi j k/32)
 * and O[j] = sum over odd k of 2 c[k] cos(2 pi j k/32), j = 0 .. 7, side by side in lanes 2j and
 * 2j + 1, so that one product takes the pair c[2m], c[2m + 1] broadcast as one 64-bit load: row m
 * holds the factors of c[2m] (even lanes) and c[2m + 1] (odd lanes), row 8 those of c[16]. Then
 * x[j] = E[j] + O[j], x[16 + j] = E[j] - O[j], x[16 - j] = E[j] - O[j] and x[32 - j] = x[j]
 * (E[16 - j] = E[j], O[16 - j] = -O[j]), and x[8] = x[24] = E[8]. Nine products where the
 * direct sum takes sixteen, and a quarter of its table. */
static const float cos32_pair_rows[9][16] KXFFT_ALIGNED(64) = {
    { 1.0f, 2.0f, 1.0f, 1.9615705f, 1.0f, 1.847759f, 1.0f, 1.6629392f, 1.0f, 1.4142135f, 1.0f, 1.1111405f, 1.0f, 0.76536685f, 1.0f, 0.39018065f },
    { 2.0f, 2.0f, 1.847759f, 1.6629392f, 1.4142135f, 0.76536685f, 0.76536685f, -0.39018065f, 0.0f, -1.4142135f, -0.76536685f, -1.9615705f, -1.4142135f, -1.847759f, -1.847759f, -1.1111405f },
    { 2.0f, 2.0f, 1.4142135f, 1.1111405f, 0.0f, -0.76536685f, -1.4142135f, -1.9615705f, -2.0f, -1.4142135f, -1.4142135f, 0.39018065f, 0.0f, 1.847759f, 1.4142135f, 1.6629392f },
    { 2.0f, 2.0f, 0.76536685f, 0.39018065f, -1.4142135f, -1.847759f, -1.847759f, -1.1111405f, 0.0f, 1.4142135f, 1.847759f, 1.6629392f, 1.4142135f, -0.76536685f, -0.76536685f, -1.9615705f },
    { 2.0f, 2.0f, 0.0f, -0.39018065f, -2.0f, -1.847759f, 0.0f, 1.1111405f, 2.0f, 1.4142135f, 0.0f, -1.6629392f, -2.0f, -0.76536685f, 0.0f, 1.9615705f },
    { 2.0f, 2.0f, -0.76536685f, -1.1111405f, -1.4142135f, -0.76536685f, 1.847759f, 1.9615705f, 0.0f, -1.4142135f, -1.847759f, -0.39018065f, 1.4142135f, 1.847759f, 0.76536685f, -1.6629392f },
    { 2.0f, 2.0f, -1.4142135f, -1.6629392f, 0.0f, 0.76536685f, 1.4142135f, 0.39018065f, -2.0f, -1.4142135f, 1.4142135f, 1.9615705f, 0.0f, -1.847759f, -1.4142135f, 1.1111405f },
    { 2.0f, 2.0f, -1.847759f, -1.9615705f, 1.4142135f, 1.847759f, -0.76536685f, -1.6629392f, 0.0f, 1.4142135f, 0.76536685f, -1.1111405f, -1.4142135f, 0.76536685f, 1.847759f, -0.39018065f },
    { 1.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f, -1.0f, 0.0f },
};

void A5(cos32)(void* plan, const float* c, float* x)
{
    (void)plan;
    f16_t t[3];   /* three chains of three products */
    for (int m = 0; m < 8; ++m) {
        double pair;
        memcpy(&pair, c + 2 * m, sizeof pair);
        const f16_t p = _mm512_castpd_ps(_mm512_set1_pd(pair));
        t[m % 3] = m < 3 ? f16_mul(p, _mm512_load_ps(cos32_pair_rows[m]))
                         : f16_fmadd(p, _mm512_load_ps(cos32_pair_rows[m]), t[m % 3]);
    }
    t[2] = f16_fmadd(f16_set1(c[16]), _mm512_load_ps(cos32_pair_rows[8]), t[2]);
    const float e8 = (c[0] + c[16]) + 2.0f * (((c[4] + c[8]) + c[12]) - ((c[2] + c[6]) + (c[10] + c[14])));
    const f16_t r = f16_add(f16_add(t[0], t[1]), t[2]);
    const f16_t swapped = _mm512_shuffle_ps(r, r, 0xB1);
    const f16_t sum = f16_add(r, swapped), diff = f16_sub(r, swapped);   /* lanes 2j: E + O, E - O */
    /* lanes 0 .. 7 the even lanes of the first source, lane 8 E[8], lanes 9 .. 15 the even lanes
     * 14 .. 2 of the second */
    const __m512i pick = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 0, 30, 28, 26, 24, 22, 20, 18);
    const f16_t mid = f16_set1(e8);
    f16_storeu(x, _mm512_mask_blend_ps((__mmask16)0x100, _mm512_permutex2var_ps(sum, pick, diff), mid));
    f16_storeu(x + 16, _mm512_mask_blend_ps((__mmask16)0x100, _mm512_permutex2var_ps(diff, pick, sum), mid));
}

/* The 64-point synthesis from the 32-point one of the even coefficients (H at j = 0 .. 16) and
 * the odd part O[j] = sum over odd k of 2 c[k] cos(2 pi j k/64) (j = 0 .. 15; O[16] = 0):
 * x[j] = H[j] + O[j], x[32 - j] = H[j] - O[j], x[64 - j] = x[j]. */
void A5(cos64)(void* plan, const float* c, float* x)
{
    (void)plan;
    float h16;
    const f16_t h = synth32(c, 2, &h16);
    f16_t oc[4];   /* four chains (i mod 4), as in synth32 */
    for (int i = 0; i < 4; ++i)
        oc[i] = f16_mul(f16_set1(c[2 * i + 1]), _mm512_load_ps(cos64_odd_rows[i]));
    for (int i = 4; i < 16; ++i)
        oc[i & 3] = f16_fmadd(f16_set1(c[2 * i + 1]), _mm512_load_ps(cos64_odd_rows[i]), oc[i & 3]);
    const f16_t o = f16_add(f16_add(oc[0], oc[2]), f16_add(oc[1], oc[3]));
    const f16_t a = f16_add(h, o), b = f16_sub(h, o), mid = f16_set1(h16);
    f16_storeu(x, a);
    f16_storeu(x + 16, lane0_of(top_reverse(b), mid));
    f16_storeu(x + 32, b);
    f16_storeu(x + 48, lane0_of(top_reverse(a), mid));
}

/* ---- cosine pre-processing (plan A, 16 bins a step) -------------------------------------------------------
 * The real inverse's merge with every imaginary part zero, the zero terms kept so that the bits are
 * the merge's: A = c[k] + c[p], B = c[k] - c[p], u = fma(C, 0, -(S B)), z_re[k] = A - u,
 * z_re[p] = u + A, z_im[k] = z_im[p] = 0 + fma(0, S, C B). */

KX_INLINE void pre_step(int32_t m, int32_t k0, f16_t wc, f16_t ws, const float* c, f16_t* upper, f16_t* prev_r,
                        f16_t* prev_i, float* zr, float* zi)
{
    const f16_t lower = f16_loadu(c + m - k0 - 16);
    f16_t mirror = top_reverse(lower);
    if (k0 > 0)
        mirror = lane0_of(mirror, *upper);
    const f16_t zero = _mm512_setzero_ps(), lo = f16_loadu(c + k0);
    const f16_t s = f16_add(lo, mirror), d = f16_sub(lo, mirror);
    const f16_t u = _mm512_fmsub_ps(wc, zero, f16_mul(ws, d));
    const f16_t v = f16_fmadd(zero, ws, f16_mul(wc, d));
    const f16_t yr = f16_add(u, s);
    f16_storeu(zr + k0, f16_sub(s, u));
    f16_storeu(zi + k0, f16_add(zero, v));
    if (k0 > 0) {
        f16_storeu(zr + m - k0, lane0_of(top_reverse(*prev_r), yr));
        f16_storeu(zi + m - k0, lane0_of(top_reverse(*prev_i), v));
    }
    *upper = lower;
    *prev_r = yr;
    *prev_i = v;
}

void A5(cos_pre)(int32_t m, const float* pre_cos, const float* pre_sin, const float* c, float* zr, float* zi)
{
    f16_t upper = _mm512_setzero_ps(), prev_r = upper, prev_i = upper;
    for (int32_t k0 = 0; k0 < m / 2; k0 += 16)
        pre_step(m, k0, _mm512_load_ps(pre_cos + k0), _mm512_load_ps(pre_sin + k0), c, &upper, &prev_r, &prev_i, zr,
                 zi);
    f16_storeu(zr + m / 2, top_reverse(prev_r));
    f16_storeu(zi + m / 2, top_reverse(prev_i));
}

void A5(cos_pre_factored)(int32_t m, const kxfft_a5_factored_tw* tw, const float* c, float* zr, float* zi)
{
    const f16_t u = _mm512_load_ps(tw->cos16), v = _mm512_load_ps(tw->msin16);
    f16_t upper = _mm512_setzero_ps(), prev_r = upper, prev_i = upper;
    for (int32_t k0 = 0; k0 < m / 2; k0 += 16) {
        const f16_t lo = f16_set1(tw->pairs[k0 / 8]), hi = f16_set1(tw->pairs[k0 / 8 + 1]);
        pre_step(m, k0, _mm512_fmsub_ps(lo, u, f16_mul(hi, v)), f16_fmadd(hi, u, f16_mul(lo, v)), c, &upper, &prev_r,
                 &prev_i, zr, zi);
    }
    f16_storeu(zr + m / 2, top_reverse(prev_r));
    f16_storeu(zi + m / 2, top_reverse(prev_i));
}

/* Plan A's pre-processing by size (factored from 131072 points, as the real merge) and its edge bins
 * into the plan's `scratch`. */
static void leaf_pre_a(const kxfft_large_plan_a* plan, const float* c)
{
    const int32_t m = plan->n / 2;
    float* zr = (float*)plan->scratch.data;
    float* zi = zr + m + 16;
    if (plan->n >= 131072) {
        kxfft_a5_factored_tw tw;
        memcpy(tw.cos16, plan->fine_twiddles, sizeof tw.cos16);
        memcpy(tw.msin16, plan->fine_twiddles + 16, sizeof tw.msin16);
        tw.pairs = (const float*)plan->pre_pairs.data;
        A5(cos_pre_factored)(m, &tw, c, zr, zi);
    } else {
        A5(cos_pre)(m, (const float*)plan->pre_cos.data, (const float*)plan->pre_sin.data, c, zr, zi);
    }
    kxfft_cos_edges(m, c, zr, zi);
}

/* ---- the large-plan leaves --------------------------------------------------------------------------------- */

void A5(cos_large_a)(const kxfft_large_plan_a* plan, const float* c, float* x)
{
    if (plan->fused_passes.whole_cosine != NULL) {
        plan->fused_passes.whole_cosine(plan, c, x);
        return;
    }
    float* zr = (float*)plan->scratch.data;
    leaf_pre_a(plan, c);
    /* the forward passes of the exchanged spectrum compute the inverse */
    plan->pass.first_step(&plan->pass, zr + plan->n / 2 + 16, zr);
    plan->fused_passes.last_pass(plan, x, NULL);
}

/* Plan B (128 and 256 points here) takes the AVX2 set's 8-bin pre-processing: the same blocks,
 * stores and arithmetic, on plan B's tables. */
void A5(cos_large_b)(const kxfft_large_plan_b* plan, const float* c, float* x)
{
    if (plan->fused_passes.whole_cosine != NULL) {
        plan->fused_passes.whole_cosine(plan, c, x);
        return;
    }
    float* zr = (float*)plan->scratch.data;
    kxfft_avx2_cos_leaf_pre(plan, c);
    plan->pass.first_step(&plan->pass, zr + plan->n / 2 + 16, zr);
    plan->fused_passes.last_pass(plan, x, NULL);
}

void A5(cos_leaf_a)(void* plan, const float* c, float* x)
{
    A5(cos_large_a)(&((const kxfft_cos_plan*)plan)->large_a, c, x);
}

void A5(cos_leaf_b)(void* plan, const float* c, float* x)
{
    A5(cos_large_b)(&((const kxfft_cos_plan*)plan)->large_b, c, x);
}

/* ---- whole-size kernels ---------------------------------------------------------------------------------- */

/* 512 points (plan A, 16 x 16, radix-16 first step, q = 16 second step): the pre-processing, the first step on the
 * exchanged halves and the second step into x with the shape built in, as the 512-point inverse of the
 * real transform runs them. */
void A5(cos_whole512)(const kxfft_large_plan_a* plan, const float* c, float* x)
{
    float* zr = (float*)plan->scratch.data;
    A5(cos_pre)(256, (const float*)plan->pre_cos.data, (const float*)plan->pre_sin.data, c, zr, zr + 256 + 16);
    kxfft_cos_edges(256, c, zr, zr + 256 + 16);
    const col_source src = { zr + 256 + 16, zr, NULL, NULL, 0 };
    column_pass(&plan->pass, &src, SRC_SPLIT, 0, 1, 16, 16, 1, 0);
    const row_dest dst = { NULL, NULL, x, NULL };
    row_pass(&plan->pass, &dst, DST_REAL, 16, 16, 1, 4, NULL, 1);
}

/* 128 and 256 points (plan B, 8 x 8 and 8 x 16): the pre-processing, then both passes in
 * registers on the exchanged halves (b8_whole64, b8_whole128: the bits of plan B's first and last
 * pass), the real output written with the parts exchanged back. */
void A5(cos_whole128)(const kxfft_large_plan_b* plan, const float* c, float* x)
{
    const float* zr = (const float*)plan->scratch.data;
    const float* zi = zr + 64 + 16;
    kxfft_avx2_cos_leaf_pre(plan, c);
    c8_t v[8], y[8];
    for (int s = 0; s < 8; ++s)
        v[s] = c8_loadu_parts(zi + 8 * s, zr + 8 * s);
    b8_whole64(&plan->pass, v, y);
    for (int t = 0; t < 8; ++t)
        b8_store_real(x + 16 * t, y[t].im, y[t].re, NULL);
}

void A5(cos_whole256)(const kxfft_large_plan_b* plan, const float* c, float* x)
{
    const float* zr = (const float*)plan->scratch.data;
    const float* zi = zr + 128 + 16;
    kxfft_avx2_cos_leaf_pre(plan, c);
    c8_t v[16], y[16];
    for (int g0 = 0; g0 < 2; ++g0)
        for (int s = 0; s < 8; ++s)
            v[8 * g0 + s] = c8_loadu_parts(zi + 8 * g0 + 16 * s, zr + 8 * g0 + 16 * s);
    b8_whole128(&plan->pass, v, y);
    for (int t = 0; t < 16; ++t)
        b8_store_real(x + 16 * t, y[t].im, y[t].re, NULL);
}

/* ---- split ------------------------------------------------------------------------------------------------- */

/* One level of a >= 1024 points, 64 inputs a step: E[32i + t] = v[64i + 2t], O[16i + t] =
 * v[64i + 4t + 1], O[a/4 - 1 - 16i - t] = v[64i + 4t + 3]; all four loads before the stores, so E
 * may be v. */
static void split16(const float* v, float* e, float* o, int32_t a)
{
    const int32_t quarter = a / 4;
    const __m512i evens = idx16(0, 2), odds = idx16(1, 2);
    for (int32_t i = 0; i < a / 128; ++i) {
        const float* p = v + 64 * i;
        const f16_t v0 = f16_loadu(p), v1 = f16_loadu(p + 16), v2 = f16_loadu(p + 32), v3 = f16_loadu(p + 48);
        const f16_t odd0 = _mm512_permutex2var_ps(v0, odds, v1), odd1 = _mm512_permutex2var_ps(v2, odds, v3);
        f16_storeu(e + 32 * i, _mm512_permutex2var_ps(v0, evens, v1));
        f16_storeu(e + 32 * i + 16, _mm512_permutex2var_ps(v2, evens, v3));
        f16_storeu(o + 16 * i, _mm512_permutex2var_ps(odd0, evens, odd1));
        f16_storeu(o + quarter - 16 - 16 * i, f16_reverse(_mm512_permutex2var_ps(odd0, odds, odd1)));
    }
    e[quarter] = v[a / 2];
}

/* ---- combination ------------------------------------------------------------------------------------------- */

/* Whole 16-float runs: H[a/4 - k] from the run at a/4 - k0 (lane 0, the previous step's lower one)
 * and the run at a/4 - k0 - 16 (lanes 1 .. 15, reversed); each run mirrored about a/4, a/2 (and on
 * the top level 3a/4 and a) stored one step late as the run at that centre minus k0: lane 0 from
 * this step, lanes 1 .. 15 from the previous one; after the loop the runs holding the middle bin. */
KX_INLINE void combine16(const float* re, const float* im, const float* cs, const float* sn, float* x, int32_t a,
                         int top)
{
    const int32_t e = a / 8, q = a / 4, h = a / 2;
    f16_t upper = f16_loadu(x + q);
    f16_t last_down = _mm512_setzero_ps(), last_diff = last_down, last_sum = last_down, last_up = last_down;
    for (int32_t k0 = 0; k0 < e; k0 += 16) {
        const f16_t lower = f16_loadu(x + q - k0 - 16);
        const f16_t lo = f16_loadu(x + k0), hi = lane0_of(top_reverse(lower), upper);
        const f16_t xr = _mm512_load_ps(re + k0), xi = _mm512_load_ps(im + k0);
        const f16_t c = _mm512_load_ps(cs + k0), s = _mm512_load_ps(sn + k0);
        const f16_t r = _mm512_fmsub_ps(c, xr, f16_mul(s, xi)), i = f16_fmadd(c, xi, f16_mul(s, xr));
        const f16_t sum = f16_add(lo, r), diff = f16_sub(lo, r), down = f16_sub(hi, i), up = f16_add(hi, i);
        f16_storeu(x + k0, sum);
        f16_storeu(x + q + k0, up);
        if (k0 > 0) {
            f16_storeu(x + q - k0, lane0_of(top_reverse(last_down), down));
            f16_storeu(x + h - k0, lane0_of(top_reverse(last_diff), diff));
        } else if (!top) {
            x[h] = _mm_cvtss_f32(_mm512_castps512_ps128(diff));
        }
        if (top) {
            f16_storeu(x + h + k0, diff);
            f16_storeu(x + 3 * q + k0, down);
            if (k0 > 0) {
                f16_storeu(x + a - k0, lane0_of(top_reverse(last_sum), sum));
                f16_storeu(x + 3 * q - k0, lane0_of(top_reverse(last_up), up));
            }
        }
        upper = lower;
        last_down = down;
        last_diff = diff;
        last_sum = sum;
        last_up = up;
    }
    const float r = __builtin_fmaf(cs[e], re[e], -(sn[e] * im[e])), hm = x[e];
    const f16_t plus = f16_set1(hm + r), minus = f16_set1(hm - r);
    f16_storeu(x + e, lane0_of(top_reverse(last_down), plus));
    f16_storeu(x + 3 * e, lane0_of(top_reverse(last_diff), minus));
    if (top) {
        f16_storeu(x + 7 * e, lane0_of(top_reverse(last_sum), plus));
        f16_storeu(x + 5 * e, lane0_of(top_reverse(last_up), minus));
    }
}

void A5(cos_combine_inner)(const float* re, const float* im, const float* cs, const float* sn, float* x, int32_t a)
{
    combine16(re, im, cs, sn, x, a, 0);
}

void A5(cos_combine_top)(const float* re, const float* im, const float* cs, const float* sn, float* x, int32_t a)
{
    combine16(re, im, cs, sn, x, a, 1);
}

/* ---- execute ----------------------------------------------------------------------------------------------- */

void A5(cos_execute)(void* p, const float* c, float* x)
{
    kxfft_cos_plan* plan = (kxfft_cos_plan*)p;
    A5(cos_recombine)(&plan->levels, c, x, plan);
}

/* Levels below 1024 points (a leaf limit below 1024) take the AVX2 set's 8-lane split and in-line
 * combination, the same arithmetic. */
static void split_level(const float* v, float* e, float* o, int32_t a)
{
    if (a >= 1024)
        split16(v, e, o, a);
    else
        kxfft_avx2_cos_split(v, e, o, a);
}

static void combine_level(const kxfft_cos_level* level, float* x, int top)
{
    const float* re = (const float*)level->re.data;
    const float* im = (const float*)level->im.data;
    const float* cs = (const float*)level->cos_table.data;
    const float* sn = (const float*)level->sin_table.data;
    if (level->size < 1024)
        kxfft_avx2_cos_combine_inline(re, im, cs, sn, x, level->size, top);
    else
        combine16(re, im, cs, sn, x, level->size, top);
}

void A5(cos_recombine)(kxfft_cos_levels* levels, const float* c, float* x, const kxfft_cos_plan* plan)
{
    kxfft_cos_recombine_with(levels, c, x, plan, split_level, combine_level);
}

/* ---- what the cosine planner installs for this build -------------------------------------------------- */

const kxfft_a5_cos_members A5(cos_members) = {
    A5(cos32), A5(cos64), { A5(cos_lanes128), A5(cos_lanes256), A5(cos_lanes512) }, A5(cos_leaf_a), A5(cos_leaf_b),
    A5(cos_execute), A5(cos_whole128), A5(cos_whole256), A5(cos_whole512), &A5(set),
};
