/* The radix passes, lane combination and lane split of the four-lane real transform,
 * written once as inline codelets over 4-float vectors. The radix executors call them with
 * the plan's run-time radices and strides; the unrolled kernels call them with constants,
 * so that the compiler writes each size out in place. Included only by the per-set sources.
 *
 * Vector view: float 4e + l is element e of lane l; every codelet applies the same
 * operation to the four lanes. Spectra use the half-complex layout: element 0 = X[0],
 * elements 2p-1, 2p = Re, Im X[p] (0 < p < N/2), element N-1 = X[N/2]. A pass of radix R,
 * stride P and L groups reads block (g, t) at elements P(g + L t) .. + P - 1 and writes
 * block g at elements R P g .. R P g + R P - 1 (the inverse maps the same layouts back). */
#ifndef KXFFT_CODELETS_H
#define KXFFT_CODELETS_H

#include "kxfft_plan.h"
#include "kxrt/kx_vec.h"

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
 * sets' fixed-size kernels. The wider sets multiply twiddles with one fused multiply-add or
 * -subtract after one multiplication (KX_FUSED); the baseline rounds every product and sum
 * (the sources are compiled with -ffp-contract=off, so nothing else is fused). */

/* Element e of a buffer. */
#define KX_E(buf, e) ((buf) + 4 * (ptrdiff_t)(e))

#define KXFFT_SQRT_HALF 0.707106769f   /* sqrt(1/2) */
#define KXFFT_C8 0.923879504f  /* cos(pi/8) */
#define KXFFT_S8 0.382683426f  /* sin(pi/8) */
#define KXFFT_SQRT2 1.41421354f

typedef struct cv
{
    f4_t re, im;
} cv;

KX_INLINE cv cv_make(f4_t re, f4_t im)
{
    cv c = { re, im };
    return c;
}
KX_INLINE cv cv_add(cv a, cv b) { return cv_make(f4_add(a.re, b.re), f4_add(a.im, b.im)); }
KX_INLINE cv cv_sub(cv a, cv b) { return cv_make(f4_sub(a.re, b.re), f4_sub(a.im, b.im)); }
KX_INLINE cv cv_mul(cv a, f4_t wc, f4_t ws)
{
    return cv_make(f4_fmsub(a.re, wc, f4_mul(a.im, ws)), f4_fmadd(a.re, ws, f4_mul(a.im, wc)));
}
/* Complex bin p of a half-complex block. */
KX_INLINE cv cv_ld_bin(const float* block, ptrdiff_t p)
{
    return cv_make(f4_load(KX_E(block, 2 * p - 1)), f4_load(KX_E(block, 2 * p)));
}
KX_INLINE void cv_st_bin(float* block, ptrdiff_t p, cv c)
{
    f4_store(KX_E(block, 2 * p - 1), c.re);
    f4_store(KX_E(block, 2 * p), c.im);
}
KX_INLINE void cv_st_bin_conj(float* block, ptrdiff_t p, cv c)
{
    f4_store(KX_E(block, 2 * p - 1), c.re);
    f4_store(KX_E(block, 2 * p), f4_neg(c.im));
}

/* Twiddle (p, t) of a pass of radix R: broadcast record when the pass has them, else the
 * compact pair broadcast on load. */
KX_INLINE void tw_load(const kxfft_twiddle* tw, const kxfft_twiddle4* sp, ptrdiff_t i, f4_t* c, f4_t* s)
{
    if (sp != NULL) {
        *c = f4_load(sp[i].cos);
        *s = f4_load(sp[i].sin);
    } else {
        *c = f4_set1(tw[i].cos);
        *s = f4_set1(tw[i].sin);
    }
}

/* cos(2 pi j/16), sin(2 pi j/16) */
static const float kxfft_cos16[16] = {
    1.0f, KXFFT_C8, KXFFT_SQRT_HALF, KXFFT_S8, 0.0f, -KXFFT_S8, -KXFFT_SQRT_HALF, -KXFFT_C8,
    -1.0f, -KXFFT_C8, -KXFFT_SQRT_HALF, -KXFFT_S8, 0.0f, KXFFT_S8, KXFFT_SQRT_HALF, KXFFT_C8,
};
static const float kxfft_sin16[16] = {
    0.0f, KXFFT_S8, KXFFT_SQRT_HALF, KXFFT_C8, 1.0f, KXFFT_C8, KXFFT_SQRT_HALF, KXFFT_S8,
    0.0f, -KXFFT_S8, -KXFFT_SQRT_HALF, -KXFFT_C8, -1.0f, -KXFFT_C8, -KXFFT_SQRT_HALF, -KXFFT_S8,
};

/* ---- first forward pass: real R-point DFTs of input vectors g + L t ------------------------- */

/* Input vector t of group g; zero past the first R/b (zero padding: never read). */
KX_INLINE f4_t first_in(const float* in, const float* mul, int g, int L, int t, int R, int b)
{
    if (t >= R / b)
        return f4_zero();
    const ptrdiff_t i = (ptrdiff_t)g + (ptrdiff_t)L * t;
    const f4_t x = f4_load(KX_E(in, i));
    return mul != NULL ? f4_mul(x, f4_load(KX_E(mul, i))) : x;
}

KX_INLINE void fwd_first4(const float* in, float* out, int L, int b, const float* mul)
{
    for (int g = 0; g < L; ++g) {
        const f4_t x0 = first_in(in, mul, g, L, 0, 4, b), x1 = first_in(in, mul, g, L, 1, 4, b);
        const f4_t x2 = first_in(in, mul, g, L, 2, 4, b), x3 = first_in(in, mul, g, L, 3, 4, b);
        const f4_t s02 = f4_add(x0, x2), s13 = f4_add(x1, x3);
        float* z = KX_E(out, 4 * g);
        f4_store(KX_E(z, 0), f4_add(s02, s13));
        f4_store(KX_E(z, 1), f4_sub(x0, x2));
        f4_store(KX_E(z, 2), f4_sub(x3, x1));
        f4_store(KX_E(z, 3), f4_sub(s02, s13));
    }
}

KX_INLINE void fwd_first8(const float* in, float* out, int L, int b, const float* mul)
{
    const f4_t h = f4_set1(KXFFT_SQRT_HALF);
    for (int g = 0; g < L; ++g) {
        f4_t x[8];
        for (int t = 0; t < 8; ++t)
            x[t] = first_in(in, mul, g, L, t, 8, b);
        const f4_t a0 = f4_add(x[0], x[4]), a1 = f4_add(x[1], x[5]), a2 = f4_add(x[2], x[6]), a3 = f4_add(x[3], x[7]);
        const f4_t d0 = f4_sub(x[0], x[4]), d1 = f4_sub(x[1], x[5]), d2 = f4_sub(x[2], x[6]), d3 = f4_sub(x[3], x[7]);
        const f4_t s02 = f4_add(a0, a2), s13 = f4_add(a1, a3);
        const f4_t t1 = f4_mul(h, f4_sub(d1, d3)), t2 = f4_mul(h, f4_add(d1, d3));
        float* z = KX_E(out, 8 * g);
        f4_store(KX_E(z, 0), f4_add(s02, s13));
        f4_store(KX_E(z, 1), f4_add(d0, t1));
        f4_store(KX_E(z, 2), f4_neg(f4_add(d2, t2)));
        f4_store(KX_E(z, 3), f4_sub(a0, a2));
        f4_store(KX_E(z, 4), f4_sub(a3, a1));
        f4_store(KX_E(z, 5), f4_sub(d0, t1));
        f4_store(KX_E(z, 6), f4_sub(d2, t2));
        f4_store(KX_E(z, 7), f4_sub(s02, s13));
    }
}

/* Radix 16 as a direct sum over the 16/b vectors that are read: it runs only with padding
 * factors 8 and 16, where that is one or two vectors. */
KX_INLINE void fwd_first16(const float* in, float* out, int L, int b, const float* mul)
{
    const int nt = 16 / b;
    for (int g = 0; g < L; ++g) {
        f4_t x[16];
        for (int t = 0; t < nt; ++t)
            x[t] = first_in(in, mul, g, L, t, 16, b);
        float* z = KX_E(out, 16 * g);
        for (int k = 0; k <= 8; ++k) {
            f4_t re = x[0], im = f4_zero();
            for (int t = 1; t < nt; ++t) {
                const int j = (k * t) & 15;
                re = f4_add(re, f4_mul(x[t], f4_set1(kxfft_cos16[j])));
                im = f4_sub(im, f4_mul(x[t], f4_set1(kxfft_sin16[j])));
            }
            if (k == 0) {
                f4_store(KX_E(z, 0), re);
            } else if (k == 8) {
                f4_store(KX_E(z, 15), re);
            } else {
                f4_store(KX_E(z, 2 * k - 1), re);
                f4_store(KX_E(z, 2 * k), im);
            }
        }
    }
}

KX_INLINE void fwd_first(const float* in, float* out, int R, int L, int b, const float* mul)
{
    if (R == 4)
        fwd_first4(in, out, L, b, mul);
    else if (R == 8)
        fwd_first8(in, out, L, b, mul);
    else
        fwd_first16(in, out, L, b, mul);
}

/* ---- later forward passes ---------------------------------------------------------------------- */

KX_INLINE void fwd_r4(const float* src, float* dst, int L, int P, const kxfft_twiddle* tw, const kxfft_twiddle4* sp)
{
    const f4_t h = f4_set1(KXFFT_SQRT_HALF);
    for (int g = 0; g < L; ++g) {
        const float* x0 = KX_E(src, (ptrdiff_t)P * g);
        const float* x1 = KX_E(src, (ptrdiff_t)P * (g + L));
        const float* x2 = KX_E(src, (ptrdiff_t)P * (g + 2 * L));
        const float* x3 = KX_E(src, (ptrdiff_t)P * (g + 3 * L));
        float* z = KX_E(dst, (ptrdiff_t)4 * P * g);

        {   /* bin 0 */
            const f4_t a0 = f4_load(x0), a1 = f4_load(x1), a2 = f4_load(x2), a3 = f4_load(x3);
            const f4_t s02 = f4_add(a0, a2), s13 = f4_add(a1, a3);
            f4_store(KX_E(z, 0), f4_add(s02, s13));
            f4_store(KX_E(z, 2 * P - 1), f4_sub(a0, a2));
            f4_store(KX_E(z, 2 * P), f4_sub(a3, a1));
            f4_store(KX_E(z, 4 * P - 1), f4_sub(s02, s13));
        }
        {   /* bin P/2 */
            const f4_t b0 = f4_load(KX_E(x0, P - 1)), b1 = f4_load(KX_E(x1, P - 1));
            const f4_t b2 = f4_load(KX_E(x2, P - 1)), b3 = f4_load(KX_E(x3, P - 1));
            const f4_t u = f4_mul(h, f4_sub(b1, b3)), v = f4_mul(h, f4_add(b1, b3));
            f4_store(KX_E(z, P - 1), f4_add(b0, u));
            f4_store(KX_E(z, P), f4_sub(f4_neg(v), b2));
            f4_store(KX_E(z, 3 * P - 1), f4_sub(b0, u));
            f4_store(KX_E(z, 3 * P), f4_sub(b2, v));
        }
        for (int p = 1; p < P / 2; ++p) {
            f4_t wc, ws;
            const cv c0 = cv_ld_bin(x0, p);
            tw_load(tw, sp, 3 * p + 0, &wc, &ws);
            const cv c1 = cv_mul(cv_ld_bin(x1, p), wc, ws);
            tw_load(tw, sp, 3 * p + 1, &wc, &ws);
            const cv c2 = cv_mul(cv_ld_bin(x2, p), wc, ws);
            tw_load(tw, sp, 3 * p + 2, &wc, &ws);
            const cv c3 = cv_mul(cv_ld_bin(x3, p), wc, ws);
            const cv s02 = cv_add(c0, c2), d02 = cv_sub(c0, c2);
            const cv s13 = cv_add(c1, c3), d13 = cv_sub(c1, c3);
            cv_st_bin(z, p, cv_add(s02, s13));
            cv_st_bin_conj(z, 2 * P - p, cv_sub(s02, s13));
            cv_st_bin(z, P + p, cv_make(f4_add(d02.re, d13.im), f4_sub(d02.im, d13.re)));
            cv_st_bin_conj(z, P - p, cv_make(f4_sub(d02.re, d13.im), f4_add(d02.im, d13.re)));
        }
    }
}

KX_INLINE void fwd_r2(const float* src, float* dst, int L, int P, const kxfft_twiddle* tw, const kxfft_twiddle4* sp)
{
    for (int g = 0; g < L; ++g) {
        const float* x0 = KX_E(src, (ptrdiff_t)P * g);
        const float* x1 = KX_E(src, (ptrdiff_t)P * (g + L));
        float* z = KX_E(dst, (ptrdiff_t)2 * P * g);
        const f4_t a0 = f4_load(x0), a1 = f4_load(x1);
        f4_store(KX_E(z, 0), f4_add(a0, a1));
        f4_store(KX_E(z, 2 * P - 1), f4_sub(a0, a1));
        f4_store(KX_E(z, P - 1), f4_load(KX_E(x0, P - 1)));
        f4_store(KX_E(z, P), f4_neg(f4_load(KX_E(x1, P - 1))));
        for (int p = 1; p < P / 2; ++p) {
            f4_t wc, ws;
            tw_load(tw, sp, p, &wc, &ws);
            const cv c0 = cv_ld_bin(x0, p);
            const cv c1 = cv_mul(cv_ld_bin(x1, p), wc, ws);
            cv_st_bin(z, p, cv_add(c0, c1));
            cv_st_bin_conj(z, P - p, cv_sub(c0, c1));
        }
    }
}

/* ---- later inverse passes ------------------------------------------------------------------------ */

KX_INLINE void inv_r4(const float* src, float* dst, int L, int P, const kxfft_twiddle* tw, const kxfft_twiddle4* sp)
{
    const f4_t two = f4_set1(2.0f), mtwo = f4_set1(-2.0f), r2 = f4_set1(KXFFT_SQRT2);
    for (int g = 0; g < L; ++g) {
        const float* z = KX_E(src, (ptrdiff_t)4 * P * g);
        float* y0 = KX_E(dst, (ptrdiff_t)P * g);
        float* y1 = KX_E(dst, (ptrdiff_t)P * (g + L));
        float* y2 = KX_E(dst, (ptrdiff_t)P * (g + 2 * L));
        float* y3 = KX_E(dst, (ptrdiff_t)P * (g + 3 * L));
        {   /* bin 0 */
            const f4_t a = f4_load(KX_E(z, 0)), c = f4_load(KX_E(z, 4 * P - 1));
            const f4_t r = f4_load(KX_E(z, 2 * P - 1)), s = f4_load(KX_E(z, 2 * P));
            const f4_t ac = f4_add(a, c), amc = f4_sub(a, c), rr = f4_add(r, r), ss = f4_add(s, s);
            f4_store(y0, f4_add(ac, rr));
            f4_store(y1, f4_sub(amc, ss));
            f4_store(y2, f4_sub(ac, rr));
            f4_store(y3, f4_add(amc, ss));
        }
        {   /* bin P/2 */
            const f4_t p = f4_load(KX_E(z, P - 1)), s = f4_load(KX_E(z, P));
            const f4_t t = f4_load(KX_E(z, 3 * P - 1)), v = f4_load(KX_E(z, 3 * P));
            f4_store(KX_E(y0, P - 1), f4_mul(two, f4_add(p, t)));
            f4_store(KX_E(y1, P - 1), f4_mul(r2, f4_sub(p, f4_add(f4_add(s, t), v))));
            f4_store(KX_E(y2, P - 1), f4_mul(mtwo, f4_sub(s, v)));
            f4_store(KX_E(y3, P - 1), f4_sub(f4_mul(r2, f4_sub(t, s)), f4_mul(r2, f4_add(v, p))));
        }
        for (int p = 1; p < P / 2; ++p) {
            const cv a = cv_ld_bin(z, p);
            const cv b = cv_ld_bin(z, P + p);
            const cv cc = cv_ld_bin(z, 2 * P - p), dd = cv_ld_bin(z, P - p);
            const cv c = cv_make(cc.re, f4_neg(cc.im)), d = cv_make(dd.re, f4_neg(dd.im));
            const cv sac = cv_add(a, c), dac = cv_sub(a, c), sbd = cv_add(b, d), dbd = cv_sub(b, d);
            f4_t wc, ws;
            cv_st_bin(y0, p, cv_add(sac, sbd));
            tw_load(tw, sp, 3 * p + 0, &wc, &ws);
            cv_st_bin(y1, p, cv_mul(cv_make(f4_sub(dac.re, dbd.im), f4_add(dac.im, dbd.re)), wc, ws));
            tw_load(tw, sp, 3 * p + 1, &wc, &ws);
            cv_st_bin(y2, p, cv_mul(cv_sub(sac, sbd), wc, ws));
            tw_load(tw, sp, 3 * p + 2, &wc, &ws);
            cv_st_bin(y3, p, cv_mul(cv_make(f4_add(dac.re, dbd.im), f4_sub(dac.im, dbd.re)), wc, ws));
        }
    }
}

KX_INLINE void inv_r2(const float* src, float* dst, int L, int P, const kxfft_twiddle* tw, const kxfft_twiddle4* sp)
{
    const f4_t two = f4_set1(2.0f), mtwo = f4_set1(-2.0f);
    for (int g = 0; g < L; ++g) {
        const float* z = KX_E(src, (ptrdiff_t)2 * P * g);
        float* y0 = KX_E(dst, (ptrdiff_t)P * g);
        float* y1 = KX_E(dst, (ptrdiff_t)P * (g + L));
        const f4_t a = f4_load(KX_E(z, 0)), c = f4_load(KX_E(z, 2 * P - 1));
        f4_store(y0, f4_add(a, c));
        f4_store(y1, f4_sub(a, c));
        f4_store(KX_E(y0, P - 1), f4_mul(two, f4_load(KX_E(z, P - 1))));
        f4_store(KX_E(y1, P - 1), f4_mul(mtwo, f4_load(KX_E(z, P))));
        for (int p = 1; p < P / 2; ++p) {
            const cv A = cv_ld_bin(z, p), bb = cv_ld_bin(z, P - p);
            const cv B = cv_make(bb.re, f4_neg(bb.im));
            f4_t wc, ws;
            tw_load(tw, sp, p, &wc, &ws);
            cv_st_bin(y0, p, cv_add(A, B));
            cv_st_bin(y1, p, cv_mul(cv_sub(A, B), wc, ws));
        }
    }
}

/* ---- last inverse pass: real R-point inverse DFTs to output vectors g + L t ------------------ */

/* Groups g >= `full` passed through doubled twiddles: their interior values already carry
 * the factor 2 (full = L when nothing was doubled). */
KX_INLINE void last_out(float* out, const float* mul, int g, int L, int t, f4_t x)
{
    const ptrdiff_t i = (ptrdiff_t)g + (ptrdiff_t)L * t;
    f4_store(KX_E(out, i), mul != NULL ? f4_mul(x, f4_load(KX_E(mul, i))) : x);
}

KX_INLINE void inv_last4(const float* src, float* out, int L, int full, const float* mul)
{
    for (int g = 0; g < L; ++g) {
        const float* z = KX_E(src, 4 * g);
        const f4_t z0 = f4_load(KX_E(z, 0)), z2 = f4_load(KX_E(z, 3));
        f4_t r = f4_load(KX_E(z, 1)), i = f4_load(KX_E(z, 2));
        if (g < full) {
            r = f4_add(r, r);
            i = f4_add(i, i);
        }
        const f4_t s = f4_add(z0, z2), d = f4_sub(z0, z2);
        last_out(out, mul, g, L, 0, f4_add(s, r));
        last_out(out, mul, g, L, 1, f4_sub(d, i));
        last_out(out, mul, g, L, 2, f4_sub(s, r));
        last_out(out, mul, g, L, 3, f4_add(d, i));
    }
}

KX_INLINE void inv_last8(const float* src, float* out, int L, int full, const float* mul)
{
    const f4_t h = f4_set1(KXFFT_SQRT_HALF);
    for (int g = 0; g < L; ++g) {
        const float* z = KX_E(src, 8 * g);
        const f4_t z0 = f4_load(KX_E(z, 0)), z4 = f4_load(KX_E(z, 7));
        f4_t e[7];
        for (int k = 1; k <= 6; ++k) {
            e[k] = f4_load(KX_E(z, k));
            if (g < full)
                e[k] = f4_add(e[k], e[k]);
        }
        /* e1 + i e2 = Z1, e3 + i e4 = Z2, e5 + i e6 = Z3 (scaled) */
        const f4_t A = f4_add(z0, z4), B = f4_sub(z0, z4);
        const f4_t sr13 = f4_add(e[1], e[5]), di13 = f4_sub(e[2], e[6]);
        const f4_t P = f4_sub(e[1], e[5]), Q = f4_add(e[2], e[6]);
        const f4_t Ap = f4_add(A, e[3]), Am = f4_sub(A, e[3]);
        const f4_t Bp = f4_add(B, e[4]), Bm = f4_sub(B, e[4]);
        const f4_t u = f4_mul(h, f4_sub(P, Q)), w = f4_mul(h, f4_add(P, Q));
        last_out(out, mul, g, L, 0, f4_add(Ap, sr13));
        last_out(out, mul, g, L, 1, f4_add(Bm, u));
        last_out(out, mul, g, L, 2, f4_sub(Am, di13));
        last_out(out, mul, g, L, 3, f4_sub(Bp, w));
        last_out(out, mul, g, L, 4, f4_sub(Ap, sr13));
        last_out(out, mul, g, L, 5, f4_sub(Bm, u));
        last_out(out, mul, g, L, 6, f4_add(Am, di13));
        last_out(out, mul, g, L, 7, f4_add(Bp, w));
    }
}

/* Radix 16 as a direct sum (no radix choice of this library ends on it). */
KX_INLINE void inv_last16(const float* src, float* out, int L, int full, const float* mul)
{
    for (int g = 0; g < L; ++g) {
        const float* z = KX_E(src, 16 * g);
        const f4_t f = f4_set1(g < full ? 2.0f : 1.0f);
        for (int t = 0; t < 16; ++t) {
            f4_t x = f4_add(f4_load(KX_E(z, 0)), f4_mul(f4_load(KX_E(z, 15)), f4_set1((t & 1) ? -1.0f : 1.0f)));
            f4_t acc = f4_zero();
            for (int q = 1; q < 8; ++q) {
                const int j = (q * t) & 15;
                acc = f4_add(acc, f4_sub(f4_mul(f4_load(KX_E(z, 2 * q - 1)), f4_set1(kxfft_cos16[j])),
                                       f4_mul(f4_load(KX_E(z, 2 * q)), f4_set1(kxfft_sin16[j]))));
            }
            last_out(out, mul, g, L, t, f4_add(x, f4_mul(f, acc)));
        }
    }
}

KX_INLINE void inv_last(const float* src, float* out, int R, int L, int full, const float* mul)
{
    if (R == 4)
        inv_last4(src, out, L, full, mul);
    else if (R == 8)
        inv_last8(src, out, L, full, mul);
    else
        inv_last16(src, out, L, full, mul);
}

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
        const float h = KXFFT_SQRT_HALF;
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
        const cv z = cv_mul(cv_ld_bin(lanes, r), f4_load(lt[r - 1].cos), f4_load(lt[r - 1].sin));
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
        const cv z0 = cv_make(r_0, i_0);
        const cv z1 = cv_mul(cv_make(r_1, i_1), f4_load(w[0].cos), f4_load(w[0].sin));
        const cv z2 = cv_mul(cv_make(r_2, i_2), f4_load(w[1].cos), f4_load(w[1].sin));
        const cv z3 = cv_mul(cv_make(r_3, i_3), f4_load(w[2].cos), f4_load(w[2].sin));
        const cv s02 = cv_add(z0, z2), d02 = cv_sub(z0, z2), s13 = cv_add(z1, z3), d13 = cv_sub(z1, z3);
        const cv x0 = cv_add(s02, s13);
        const cv x2 = cv_sub(s02, s13);                                           /* X[2m + r] */
        const cv x1 = cv_make(f4_add(d02.re, d13.im), f4_sub(d02.im, d13.re));     /* X[m + r] */
        const cv x3 = cv_make(f4_sub(d02.re, d13.im), f4_add(d02.im, d13.re));     /* X[3m + r] */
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
        const cv a = cv_make(f4_loadu(re + r0), im_loadu(im, r0, real_only));
        const cv bb = cv_make(f4_loadu(re + m + r0), im_loadu(im, m + r0, real_only));
        const cv c = cv_make(f4_rev(f4_loadu(re + 2 * m - r0 - 3)),
                             f4_neg(f4_rev(im_loadu(im, 2 * m - r0 - 3, real_only))));
        const cv d = cv_make(f4_rev(f4_loadu(re + m - r0 - 3)), f4_neg(f4_rev(im_loadu(im, m - r0 - 3, real_only))));
        const cv sac = cv_add(a, c), dac = cv_sub(a, c), sbd = cv_add(bb, d), dbd = cv_sub(bb, d);
        const kxfft_twiddle4* w = lt + 3 * b;
        const cv s0 = cv_add(sac, sbd);
        const cv s1 = cv_make(f4_sub(dac.re, dbd.im), f4_add(dac.im, dbd.re));
        const cv s2 = cv_sub(sac, sbd);
        const cv s3 = cv_make(f4_add(dac.re, dbd.im), f4_sub(dac.im, dbd.re));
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
