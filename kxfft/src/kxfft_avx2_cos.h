/* KXFFT internals: the AVX2 cosine synthesis. From c[0 .. n/2] it writes the n samples
 *
 *   x[j] = c[0] + (-1)^j c[n/2] + 2 sum_{k=1}^{n/2-1} c[k] cos(2 pi j k/n),
 *
 * the unscaled inverse real FFT of re = c, im = 0. Small sizes run fixed kernels (16, 32 and 64
 * points); from 128 points a leaf is a large plan B (kxfft_avx2_large.h) run as an inverse real
 * transform on the real-only spectrum, through a whole-size cosine kernel in the plan's
 * `whole_cosine` slot where one exists (128, 256, 512 points) and the general road otherwise;
 * larger sizes halve level by level down to the leaf (one forward real FFT of a/4 points per
 * level of a points), then combine back up.
 *
 * Every routine here reads all the coefficients it needs before its first store to x, so x may
 * be c itself; c and x need only float alignment. Kernels are compiled for AVX2 with FMA only. */
#ifndef KXFFT_AVX2_COS_H
#define KXFFT_AVX2_COS_H

#include "kxfft_avx2_large.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The fixed kernels (the plan argument is ignored). */
void kxfft_avx2_cos16(void* plan, const float* c, float* x);
void kxfft_avx2_cos32(void* plan, const float* c, float* x);
void kxfft_avx2_cos64(void* plan, const float* c, float* x);

/* The large plan B leaf on the plan's own `n` = N points (m = N/2): its `whole_cosine` when set;
 * otherwise the cosine pre-processing of the real-only spectrum into the plan's `scratch` (Zr at
 * 0, Zi at m + 16; in line below 4096 points, from the per-bin tables up to 16384, factored
 * above), the edge bins, the pass plan's first step on the exchanged halves and the fused last
 * pass into x: the bits of the plan's general inverse road on re = c, im = 0. */
void kxfft_avx2_cos_large_b(const kxfft_large_plan_b* plan, const float* c, float* x);

/* The leaf's pre-processing by size with its edge bins into the plan's `scratch`. */
void kxfft_avx2_cos_leaf_pre(const kxfft_large_plan_b* plan, const float* c);

/* The whole-size cosine kernels of 128, 256 and 512 points (the plan shapes 8 x 8, 16 x 8 with
 * padded rows and 8 x 32): the general road of kxfft_avx2_cos_large_b in one routine, the
 * same bits. */
void kxfft_avx2_cos_whole128(const kxfft_large_plan_b* plan, const float* c, float* x);
void kxfft_avx2_cos_whole256(const kxfft_large_plan_b* plan, const float* c, float* x);
void kxfft_avx2_cos_whole512(const kxfft_large_plan_b* plan, const float* c, float* x);

/* The cosine pre-processing of bins 1 .. m-1 (bin 0 and m/2 get placeholders the caller
 * replaces) for N = 2m points: for bin k with partner p = m - k, A = c[k] + c[p],
 * B = c[k] - c[p], u = fma(cos, 0, -(sin B)), Zr[k] = A - u, Zr[p] = u + A, Zi[k] = Zi[p] =
 * 0 + fma(0, sin, cos B): the real inverse's merge with every imaginary part zero. Blocks of
 * 8 bins on 8-float boundaries (m >= 1024), the mirrored results stored one block late; the
 * per-bin twiddles (cos, -sin)(2 pi k/N) from two tables, or from one pair per 8 bins times
 * the 8 lane twiddles. Nothing is written outside Zr[0 .. m-1], Zi[0 .. m-1]. */
void kxfft_avx2_b_cos_pre(int32_t m, const float* pre_cos, const float* pre_sin, const float* c, float* zr,
                          float* zi);
void kxfft_avx2_b_cos_pre_factored(int32_t m, const kxfft_avx2_two_level_tw* tw, const float* c, float* zr,
                                   float* zi);

/* The combination of one level of a points: with H[0 .. a/4] (the half-size synthesis of the
 * even coefficients) in x[0 .. a/4] and the level's forward real FFT of its odd coefficients in
 * re, im (bins 0 .. a/8; im[0] = 0), and the level's tables cos[k] = 2 cos(2 pi k/a),
 * sin[k] = -2 sin(2 pi k/a):
 *   R_k = fma(re[k], cos[k], -(sin[k] im[k])), I_k = fma(im[k], cos[k], sin[k] re[k]);
 *   x[k] = H[k] + R_k, x[a/2 - k] = H[k] - R_k, x[a/4 - k] = H[a/4 - k] - I_k,
 *   x[a/4 + k] = H[a/4 - k] + I_k (k < a/8), x[a/8] = H[a/8] + R, x[3a/8] = H[a/8] - R.
 * An inner level writes exactly x[0 .. a/2]; the top level (a = n) also the mirrors
 * x[a - j] = x[j], all a samples. x[a/4] (and on the top level x[3a/4]) takes the sum
 * H[a/4] + I_0 (the difference H[a/4] - I_0), which equals H[a/4] since I_0 is zero.
 * _inner and _top (a >= 2048) store whole 8-float vectors on 8-float boundaries of x, the
 * mirrored runs one group late; _inline (a >= 64) stores each group's runs at once, the
 * mirrored ones reversed; the samples are the same bits. */
void kxfft_avx2_cos_combine_inner(const float* re, const float* im, const float* cos, const float* sin, float* x,
                                  int32_t a);
void kxfft_avx2_cos_combine_top(const float* re, const float* im, const float* cos, const float* sin, float* x,
                                int32_t a);
void kxfft_avx2_cos_combine_inline(const float* re, const float* im, const float* cos, const float* sin, float* x,
                                   int32_t a, int top);

/* The split of one level of a points (a >= 64): from v[0 .. a/2], E[i] = v[2i] (i <= a/4) and
 * O[k] = v[4k + 1], O[a/4 - 1 - k] = v[4k + 3] (k < a/8). E may be v itself. */
void kxfft_avx2_cos_split(const float* v, float* e, float* o, int32_t a);

/* The plan builders (kxfft_avx2_cos_plan_init with leaf limit 1024 in the create slot; the
 * level tables from the fused twiddle routine) and executes are kxfft_plan.h's; the leaf of a
 * plan whose leaf is a large plan B (it runs kxfft_avx2_cos_large_b on the plan's member): */
void kxfft_avx2_cos_leaf_b(void* plan, const float* c, float* x);

#ifdef __cplusplus
}
#endif

#endif
