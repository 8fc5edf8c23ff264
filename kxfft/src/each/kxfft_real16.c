/* The 16-point real FFT of every set: four lanes of 4 points, straight-line, no plan, any
 * alignment. The wider sets form the twiddle products with fused multiply-adds (the same
 * operations in the same order on avx2 and avx512, so their results are identical). */
#include "../kxfft_codelets.h"

/* W16^(l r) for the lanes l = 0..3, r = 1, 2, 3: real parts and imaginary parts (-sin). */
static const float kxfft_w16_cos[3][4] = {
    { 1.0f, KXFFT_COS_PI8, KXFFT_SQRT1_2, KXFFT_SIN_PI8 },
    { 1.0f, KXFFT_SQRT1_2, 0.0f, -KXFFT_SQRT1_2 },
    { 1.0f, KXFFT_SIN_PI8, -KXFFT_SQRT1_2, -KXFFT_COS_PI8 },
};
static const float kxfft_w16_msin[3][4] = {
    { 0.0f, -KXFFT_SIN_PI8, -KXFFT_SQRT1_2, -KXFFT_COS_PI8 },
    { 0.0f, -KXFFT_SQRT1_2, -1.0f, -KXFFT_SQRT1_2 },
    { 0.0f, -KXFFT_COS_PI8, -KXFFT_SQRT1_2, KXFFT_SIN_PI8 },
};
/* Inverse: 2 conj W16^l (r = 1) and conj W16^(2l) (r = 2, real part only needed). */
static const float kxfft_w16_inv_cos[2][4] = {
    { 2.0f, 2.0f * KXFFT_COS_PI8, 2.0f * KXFFT_SQRT1_2, 2.0f * KXFFT_SIN_PI8 },
    { 1.0f, KXFFT_SQRT1_2, 0.0f, -KXFFT_SQRT1_2 },
};
static const float kxfft_w16_inv_sin[2][4] = {
    { 0.0f, 2.0f * KXFFT_SIN_PI8, 2.0f * KXFFT_SQRT1_2, 2.0f * KXFFT_COS_PI8 },
    { 0.0f, KXFFT_SQRT1_2, 1.0f, KXFFT_SQRT1_2 },
};

KX_INLINE void real16_forward_body(const float* in, float* re, float* im, const float* mul)
{
    f4_t s0 = f4_loadu(in), s1 = f4_loadu(in + 4), s2 = f4_loadu(in + 8), s3 = f4_loadu(in + 12);
    if (mul != NULL) {
        s0 = f4_mul(s0, f4_loadu(mul));
        s1 = f4_mul(s1, f4_loadu(mul + 4));
        s2 = f4_mul(s2, f4_loadu(mul + 8));
        s3 = f4_mul(s3, f4_loadu(mul + 12));
    }
    /* 4-point lane transforms (lanes l = vector lanes) */
    const f4_t s02 = f4_add(s0, s2), s13 = f4_add(s1, s3);
    const f4_t y0 = f4_add(s02, s13), y2 = f4_sub(s02, s13);
    const c4_t y1 = c4_make(f4_sub(s0, s2), f4_sub(s3, s1));
    /* twiddles W16^(l r) */
    const c4_t z1 = c4_mul_parts(y1, f4_loadu(kxfft_w16_cos[0]), f4_loadu(kxfft_w16_msin[0]));
    const c4_t z2 = c4_make(f4_mul(y2, f4_loadu(kxfft_w16_cos[1])), f4_mul(y2, f4_loadu(kxfft_w16_msin[1])));
    const c4_t z3 = c4_mul_parts(c4_make(y1.re, f4_neg(y1.im)), f4_loadu(kxfft_w16_cos[2]), f4_loadu(kxfft_w16_msin[2]));
    /* transpose: vector l now holds lane l's Z_l[r] for r = 0..3 */
    f4_t r0 = y0, r1 = z1.re, r2 = z2.re, r3 = z3.re;
    f4_t i0 = f4_zero(), i1 = z1.im, i2 = z2.im, i3 = z3.im;
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _MM_TRANSPOSE4_PS(i0, i1, i2, i3);
    const c4_t t0 = c4_make(r0, i0), t1 = c4_make(r1, i1), t2 = c4_make(r2, i2), t3 = c4_make(r3, i3);
    const c4_t a02 = c4_add(t0, t2), d02 = c4_sub(t0, t2), a13 = c4_add(t1, t3), d13 = c4_sub(t1, t3);
    const c4_t x0 = c4_add(a02, a13);                                          /* X[r] */
    const c4_t x4 = c4_make(f4_add(d02.re, d13.im), f4_sub(d02.im, d13.re));    /* X[r + 4] */
    f4_storeu(re, x0.re);
    f4_storeu(im, x0.im);
    f4_storeu(re + 4, x4.re);
    f4_storeu(im + 4, x4.im);
    float y[4];
    f4_storeu(y, y0);
    re[8] = (y[0] + y[2]) - (y[1] + y[3]);
    im[0] = 0.0f;
    im[8] = 0.0f;
}

void KXFFT_FN(real16_forward)(const kxfft_real_plan* plan, const float* in, float* re, float* im, const float* mul)
{
    (void)plan;
    if (mul != NULL)
        real16_forward_body(in, re, im, mul);
    else
        real16_forward_body(in, re, im, NULL);
}

void KXFFT_FN(real16_inverse)(const kxfft_real_plan* plan, const float* re, const float* im, float* out,
                               const float* mul)
{
    (void)plan;
    const f4_t keep123 = _mm_castsi128_ps(_mm_setr_epi32(0, -1, -1, -1));
    const f4_t keep012 = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    /* bins as vectors over r = 0..3: X[r], X[r + 4], X[r + 8] = conj X[8 - r], X[r + 12] = conj X[4 - r] */
    const c4_t a = c4_make(f4_loadu(re), _mm_and_ps(f4_loadu(im), keep123));
    const c4_t b = c4_make(f4_loadu(re + 4), f4_loadu(im + 4));
    const c4_t c = c4_make(f4_rev(f4_loadu(re + 5)), f4_neg(f4_rev(_mm_and_ps(f4_loadu(im + 5), keep012))));
    const c4_t d = c4_make(f4_rev(f4_loadu(re + 1)), f4_neg(f4_rev(f4_loadu(im + 1))));
    /* Z_l = a + i^l b + (-1)^l c + (-i)^l d */
    const c4_t sac = c4_add(a, c), dac = c4_sub(a, c), sbd = c4_add(b, d), dbd = c4_sub(b, d);
    f4_t r0 = f4_add(sac.re, sbd.re), i0 = f4_add(sac.im, sbd.im);
    f4_t r1 = f4_sub(dac.re, dbd.im), i1 = f4_add(dac.im, dbd.re);
    f4_t r2 = f4_sub(sac.re, sbd.re), i2 = f4_sub(sac.im, sbd.im);
    f4_t r3 = f4_add(dac.re, dbd.im), i3 = f4_sub(dac.im, dbd.re);
    /* transpose: vector r now holds Z_l[r] over the lanes l */
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _MM_TRANSPOSE4_PS(i0, i1, i2, i3);
    const f4_t y0 = r0;
    const f4_t c1 = f4_loadu(kxfft_w16_inv_cos[0]), s1 = f4_loadu(kxfft_w16_inv_sin[0]);
    const f4_t y1r = f4_fmsub(r1, c1, f4_mul(i1, s1)), y1i = f4_fmadd(r1, s1, f4_mul(i1, c1)); /* doubled */
    const f4_t y2 = f4_fmsub(r2, f4_loadu(kxfft_w16_inv_cos[1]), f4_mul(i2, f4_loadu(kxfft_w16_inv_sin[1])));
    (void)r3;
    (void)i3;
    const f4_t e = f4_add(y0, y2), o = f4_sub(y0, y2);
    f4_t x0 = f4_add(e, y1r), x1 = f4_sub(o, y1i), x2 = f4_sub(e, y1r), x3 = f4_add(o, y1i);
    if (mul != NULL) {
        x0 = f4_mul(x0, f4_loadu(mul));
        x1 = f4_mul(x1, f4_loadu(mul + 4));
        x2 = f4_mul(x2, f4_loadu(mul + 8));
        x3 = f4_mul(x3, f4_loadu(mul + 12));
    }
    f4_storeu(out, x0);
    f4_storeu(out + 4, x1);
    f4_storeu(out + 8, x2);
    f4_storeu(out + 12, x3);
}

