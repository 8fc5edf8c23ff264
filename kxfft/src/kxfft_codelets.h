/* The four-lane real transform's lane combination and lane split (its radix passes are
 * kxfft_lanes.h's, _f4), the per-set symbol names, and the small helpers the per-set sources
 * share. Included only by the per-set sources.
 *
 * Vector view: float 4e + l is element e of lane l (kxfft_lanes.h); the combination joins the
 * four lane spectra into the spectrum of the n samples, the split is its adjoint. */
#ifndef KXFFT_CODELETS_H
#define KXFFT_CODELETS_H

#include "kxfft_lanes.h"
#include "kxfft_plan.h"

#if !defined(KX_ISA_LEVEL)
#  error "codelets are compiled per instruction set (KX_ISA_LEVEL)"
#endif

/* KXFFT_FN(name): the set's symbol kxfft_<set>_<name> (kxfft_avx2_real32_forward, ...). */
#if defined(KX_SIMDE)
#  define KXFFT_SET_PREFIX kxfft_avx512simde_
#elif KX_ISA_LEVEL == 3
#  define KXFFT_SET_PREFIX kxfft_avx512_
#elif KX_ISA_LEVEL == 2
#  define KXFFT_SET_PREFIX kxfft_avx2_
#else
#  define KXFFT_SET_PREFIX kxfft_sse2_
#endif
#define KXFFT_FN(name) KX_CAT(KXFFT_SET_PREFIX, name)

/* The vectors are the vocabulary's (kxrt/kx_vec.h): f4 throughout, f8 and f16 in the wider
 * sets' fixed-size kernels; the complex vectors are kxfft_cvec.h's, the lane passes
 * kxfft_lanes.h's (fwd_r4_f4, ...). The wider sets multiply twiddles with one fused multiply-add
 * or -subtract after one multiplication (KX_FUSED); the baseline rounds every product and sum
 * (the sources are compiled with -ffp-contract=off, so nothing else is fused). */

/* Element e of a four-lane buffer. */
#define KX_E(buf, e) ((buf) + 4 * (ptrdiff_t)(e))

/* ---- lane combination (forward) and lane split (inverse) -------------------------------------- */

KX_INLINE void transpose4(f4_t* a, f4_t* b, f4_t* c, f4_t* d)
{
    _MM_TRANSPOSE4_PS(*a, *b, *c, *d);
}

/* X[q] = sum_l W^(l q) Y_l[q mod m], W = exp(-2 pi i/n), from the lane spectra; bin n/2 goes
 * to im[0]. */
KX_INLINE void lane_combine(const float* lanes, float* re, float* im, const kxfft_twiddle4* lt, int n)
{
    const int m = n / 4;
    {   /* lane bins 0 and m/2 */
        float y[4], u[4];
        f4_storeu(y, f4_load(KX_E(lanes, 0)));
        f4_storeu(u, f4_load(KX_E(lanes, m - 1)));
        const float h = KXFFT_SQRT1_2;
        const float y02 = y[0] + y[2], y13 = y[1] + y[3];
        re[0] = y02 + y13;
        im[0] = y02 - y13;
        re[m] = y[0] - y[2];
        im[m] = y[3] - y[1];
        const float a = h * (u[1] - u[3]), b = h * (u[1] + u[3]);
        re[m / 2] = u[0] + a;
        im[m / 2] = -b - u[2];
        re[3 * m / 2] = u[0] - a;
        im[3 * m / 2] = u[2] - b;
    }
    for (int r = 1; r <= 3; ++r) {  /* lane bins 1, 2, 3: block-0 record r - 1 across the lanes */
        const c4_t z = c4_mul_parts(ld_bin_f4(lanes, r), f4_load(lt[r - 1].cos), f4_load(lt[r - 1].sin));
        float zr[4], zi[4];
        f4_storeu(zr, z.re);
        f4_storeu(zi, z.im);
        const float sr02 = zr[0] + zr[2], si02 = zi[0] + zi[2], sr13 = zr[1] + zr[3], si13 = zi[1] + zi[3];
        const float dr02 = zr[0] - zr[2], di02 = zi[0] - zi[2], dr13 = zr[1] - zr[3], di13 = zi[1] - zi[3];
        re[r] = sr02 + sr13;
        im[r] = si02 + si13;
        re[2 * m - r] = sr02 - sr13;
        im[2 * m - r] = -(si02 - si13);
        re[m + r] = dr02 + di13;
        im[m + r] = di02 - dr13;
        re[m - r] = dr02 - di13;
        im[m - r] = -(di02 + dr13);
    }
    for (int b = 1; b < n / 32; ++b) {  /* lane bins 4b .. 4b + 3 */
        const int r0 = 4 * b;
        f4_t r_0 = f4_load(KX_E(lanes, 2 * r0 - 1)), r_1 = f4_load(KX_E(lanes, 2 * r0 + 1));
        f4_t r_2 = f4_load(KX_E(lanes, 2 * r0 + 3)), r_3 = f4_load(KX_E(lanes, 2 * r0 + 5));
        f4_t i_0 = f4_load(KX_E(lanes, 2 * r0)), i_1 = f4_load(KX_E(lanes, 2 * r0 + 2));
        f4_t i_2 = f4_load(KX_E(lanes, 2 * r0 + 4)), i_3 = f4_load(KX_E(lanes, 2 * r0 + 6));
        transpose4(&r_0, &r_1, &r_2, &r_3);   /* now r_l = lane l at the four r */
        transpose4(&i_0, &i_1, &i_2, &i_3);
        const kxfft_twiddle4* w = lt + 3 * b;
        const c4_t z0 = c4_make(r_0, i_0);
        const c4_t z1 = c4_mul_parts(c4_make(r_1, i_1), f4_load(w[0].cos), f4_load(w[0].sin));
        const c4_t z2 = c4_mul_parts(c4_make(r_2, i_2), f4_load(w[1].cos), f4_load(w[1].sin));
        const c4_t z3 = c4_mul_parts(c4_make(r_3, i_3), f4_load(w[2].cos), f4_load(w[2].sin));
        const c4_t s02 = c4_add(z0, z2), d02 = c4_sub(z0, z2), s13 = c4_add(z1, z3), d13 = c4_sub(z1, z3);
        const c4_t x0 = c4_add(s02, s13);
        const c4_t x2 = c4_sub(s02, s13);                                           /* X[2m + r] */
        const c4_t x1 = c4_make(f4_add(d02.re, d13.im), f4_sub(d02.im, d13.re));     /* X[m + r] */
        const c4_t x3 = c4_make(f4_sub(d02.re, d13.im), f4_add(d02.im, d13.re));     /* X[3m + r] */
        f4_storeu(re + r0, x0.re);
        f4_storeu(im + r0, x0.im);
        f4_storeu(re + m + r0, x1.re);
        f4_storeu(im + m + r0, x1.im);
        f4_storeu(re + 2 * m - r0 - 3, f4_rev(x2.re));
        f4_storeu(im + 2 * m - r0 - 3, f4_neg(f4_rev(x2.im)));
        f4_storeu(re + m - r0 - 3, f4_rev(x3.re));
        f4_storeu(im + m - r0 - 3, f4_neg(f4_rev(x3.im)));
    }
}

/* Imaginary parts of a split spectrum; a real-only spectrum (the cosine synthesis, a constant
 * flag) reads +0.0, which gives the bits of an array of zeros. */
KX_INLINE float im_at(const float* im, int i, int real_only)
{
    return real_only ? 0.0f : im[i];
}
KX_INLINE f4_t im_loadu(const float* im, int i, int real_only)
{
    return real_only ? f4_zero() : f4_loadu(im + i);
}

/* The adjoint of lane_combine times 4: four lane spectra, each 4 Y_l. nyq = X[n/2];
 * im[0] and im[n/2] are not read, and im not at all when real_only is set. */
KX_INLINE void lane_split_any(const float* re, const float* im, float nyq, float* lanes,
                              const kxfft_twiddle4* lt, int n, int real_only)
{
    const int m = n / 4;
    {   /* lane bins 0 and m/2 */
        const float x0 = re[0], xr = re[m], xi = im_at(im, m, real_only);
        const float s = x0 + nyq, d = x0 - nyq, rr = xr + xr, ii = xi + xi;
        f4_store(KX_E(lanes, 0), _mm_setr_ps(s + rr, d - ii, s - rr, d + ii));
        const float p = re[m / 2], q = im_at(im, m / 2, real_only);
        const float t = re[3 * m / 2], v = im_at(im, 3 * m / 2, real_only);
        const float r2 = KXFFT_SQRT2;
        f4_store(KX_E(lanes, m - 1), _mm_setr_ps(2.0f * (p + t), r2 * (p - (q + t + v)), -2.0f * (q - v),
                                             r2 * (t - q) - r2 * (v + p)));
    }
    for (int r = 1; r <= 3; ++r) {  /* lane bins 1, 2, 3 */
        const float ar = re[r], ai = im_at(im, r, real_only);
        const float br = re[m + r], bi = im_at(im, m + r, real_only);
        const float cr = re[2 * m - r], ci = -im_at(im, 2 * m - r, real_only);
        const float dr = re[m - r], di = -im_at(im, m - r, real_only);
        const float sacr = ar + cr, saci = ai + ci, dacr = ar - cr, daci = ai - ci;
        const float sbdr = br + dr, sbdi = bi + di, dbdr = br - dr, dbdi = bi - di;
        /* S_l = a + i^l b + (-1)^l c + (-i)^l d */
        const f4_t sr = _mm_setr_ps(sacr + sbdr, dacr - dbdi, sacr - sbdr, dacr + dbdi);
        const f4_t si = _mm_setr_ps(saci + sbdi, daci + dbdr, saci - sbdi, daci - dbdr);
        /* times conj(W^(l r)) */
        const f4_t wc = f4_load(lt[r - 1].cos), ws = f4_load(lt[r - 1].sin);
        f4_store(KX_E(lanes, 2 * r - 1), f4_fmadd(sr, wc, f4_mul(si, ws)));
        f4_store(KX_E(lanes, 2 * r), f4_fmsub(si, wc, f4_mul(sr, ws)));
    }
    for (int b = 1; b < n / 32; ++b) {
        const int r0 = 4 * b;
        const c4_t a = c4_make(f4_loadu(re + r0), im_loadu(im, r0, real_only));
        const c4_t bb = c4_make(f4_loadu(re + m + r0), im_loadu(im, m + r0, real_only));
        const c4_t c = c4_make(f4_rev(f4_loadu(re + 2 * m - r0 - 3)),
                             f4_neg(f4_rev(im_loadu(im, 2 * m - r0 - 3, real_only))));
        const c4_t d = c4_make(f4_rev(f4_loadu(re + m - r0 - 3)), f4_neg(f4_rev(im_loadu(im, m - r0 - 3, real_only))));
        const c4_t sac = c4_add(a, c), dac = c4_sub(a, c), sbd = c4_add(bb, d), dbd = c4_sub(bb, d);
        const kxfft_twiddle4* w = lt + 3 * b;
        const c4_t s0 = c4_add(sac, sbd);
        const c4_t s1 = c4_make(f4_sub(dac.re, dbd.im), f4_add(dac.im, dbd.re));
        const c4_t s2 = c4_sub(sac, sbd);
        const c4_t s3 = c4_make(f4_add(dac.re, dbd.im), f4_sub(dac.im, dbd.re));
        /* times conj(W^(l r)): (sr + i si)(c - i s) */
        f4_t r_0 = s0.re, i_0 = s0.im;
        f4_t r_1 = f4_fmadd(s1.re, f4_load(w[0].cos), f4_mul(s1.im, f4_load(w[0].sin)));
        f4_t i_1 = f4_fmsub(s1.im, f4_load(w[0].cos), f4_mul(s1.re, f4_load(w[0].sin)));
        f4_t r_2 = f4_fmadd(s2.re, f4_load(w[1].cos), f4_mul(s2.im, f4_load(w[1].sin)));
        f4_t i_2 = f4_fmsub(s2.im, f4_load(w[1].cos), f4_mul(s2.re, f4_load(w[1].sin)));
        f4_t r_3 = f4_fmadd(s3.re, f4_load(w[2].cos), f4_mul(s3.im, f4_load(w[2].sin)));
        f4_t i_3 = f4_fmsub(s3.im, f4_load(w[2].cos), f4_mul(s3.re, f4_load(w[2].sin)));
        transpose4(&r_0, &r_1, &r_2, &r_3);   /* now r_q = the four lanes at r0 + q */
        transpose4(&i_0, &i_1, &i_2, &i_3);
        f4_store(KX_E(lanes, 2 * r0 - 1), r_0);
        f4_store(KX_E(lanes, 2 * r0), i_0);
        f4_store(KX_E(lanes, 2 * r0 + 1), r_1);
        f4_store(KX_E(lanes, 2 * r0 + 2), i_1);
        f4_store(KX_E(lanes, 2 * r0 + 3), r_2);
        f4_store(KX_E(lanes, 2 * r0 + 4), i_2);
        f4_store(KX_E(lanes, 2 * r0 + 5), r_3);
        f4_store(KX_E(lanes, 2 * r0 + 6), i_3);
    }
}

KX_INLINE void lane_split(const float* re, const float* im, float nyq, float* lanes,
                          const kxfft_twiddle4* lt, int n)
{
    lane_split_any(re, im, nyq, lanes, lt, n, 0);
}

/* The split of the real-only spectrum re = c, im = 0. */
KX_INLINE void lane_split_real(const float* c, float nyq, float* lanes, const kxfft_twiddle4* lt, int n)
{
    lane_split_any(c, NULL, nyq, lanes, lt, n, 1);
}

KX_INLINE void finish_forward(float* re, float* im, int n)
{
    re[n / 2] = im[0];
    im[0] = 0.0f;
    im[n / 2] = 0.0f;
}

#endif
