/* Complex vectors of 8 lanes in 256-bit registers (8 real parts, 8 imaginary parts) with their
 * arithmetic, the radix-4 step and the 8 x 8 transposition of floats, shared by the AVX2 passes
 * and the 8-lane passes of the AVX-512 build (and its SIMDe copy). Included by per-set sources
 * only. */
#ifndef KXFFT_VEC8_H
#define KXFFT_VEC8_H

#include "kxrt/kx_vec.h"

#if KX_ISA_LEVEL < 2
#  error "complex 8-lane vectors need 256-bit registers"
#endif

typedef struct cvec
{
    f8_t re, im;
} cvec;

KX_INLINE cvec cv_load(const float* block) /* aligned */
{
    cvec v = { _mm256_load_ps(block), _mm256_load_ps(block + 8) };
    return v;
}
KX_INLINE cvec cv_loadu(const float* block)
{
    cvec v = { f8_loadu(block), f8_loadu(block + 8) };
    return v;
}
KX_INLINE void cv_store(float* block, cvec v)
{
    _mm256_store_ps(block, v.re);
    _mm256_store_ps(block + 8, v.im);
}
KX_INLINE void cv_storeu(float* block, cvec v)
{
    f8_storeu(block, v.re);
    f8_storeu(block + 8, v.im);
}
KX_INLINE cvec cv_add(cvec a, cvec b)
{
    cvec v = { f8_add(a.re, b.re), f8_add(a.im, b.im) };
    return v;
}
KX_INLINE cvec cv_sub(cvec a, cvec b)
{
    cvec v = { f8_sub(a.re, b.re), f8_sub(a.im, b.im) };
    return v;
}
KX_INLINE cvec cv_zero(void)
{
    cvec v = { f8_zero(), f8_zero() };
    return v;
}
/* a w: re = fma(a.re, w.re, -(a.im w.im)), im = fma(a.re, w.im, a.im w.re) */
KX_INLINE cvec cv_mul(cvec a, cvec w)
{
    cvec v = { f8_fmsub(a.re, w.re, f8_mul(a.im, w.im)), f8_fmadd(a.re, w.im, f8_mul(a.im, w.re)) };
    return v;
}
KX_INLINE cvec cv_mul_const(cvec a, float wr, float wi)
{
    cvec w = { f8_set1(wr), f8_set1(wi) };
    return cv_mul(a, w);
}
/* a (-i) */
KX_INLINE cvec cv_mul_neg_i(cvec a)
{
    cvec v = { a.im, f8_neg(a.re) };
    return v;
}

/* forward 4-point DFT in place: a0 = (a0 + a2) + (a1 + a3), a1 = (a0 - a2) - i (a1 - a3),
 * a2 = (a0 + a2) - (a1 + a3), a3 = (a0 - a2) + i (a1 - a3) */
KX_INLINE void cv_radix4(cvec* a0, cvec* a1, cvec* a2, cvec* a3)
{
    const cvec s0 = cv_add(*a0, *a2), s1 = cv_add(*a1, *a3);
    const cvec t0 = cv_sub(*a0, *a2), t1 = cv_sub(*a1, *a3);
    *a0 = cv_add(s0, s1);
    *a2 = cv_sub(s0, s1);
    a1->re = f8_add(t0.re, t1.im);
    a1->im = f8_sub(t0.im, t1.re);
    a3->re = f8_sub(t0.re, t1.im);
    a3->im = f8_add(t0.im, t1.re);
}

/* 8 x 8 transposition of floats: r[i] lane j <-> r[j] lane i */
KX_INLINE void kxfft_transpose8(f8_t* r)
{
    const f8_t t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const f8_t t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const f8_t t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const f8_t t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const f8_t s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const f8_t s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const f8_t s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const f8_t s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const f8_t s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const f8_t s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const f8_t s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const f8_t s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
    r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
    r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
    r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
    r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
    r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
    r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
    r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

/* 8 x 8 complex transposition: element j of vector q goes to element q of vector j, real and
 * imaginary parts alike */
KX_INLINE void kxfft_ctranspose8(cvec* y)
{
    f8_t yr[8], yi[8];
    for (int q = 0; q < 8; ++q) {
        yr[q] = y[q].re;
        yi[q] = y[q].im;
    }
    kxfft_transpose8(yr);
    kxfft_transpose8(yi);
    for (int j = 0; j < 8; ++j) {
        y[j].re = yr[j];
        y[j].im = yi[j];
    }
}

#endif
