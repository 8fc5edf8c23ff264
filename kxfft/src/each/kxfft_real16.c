/* The 16-point real FFT of every set: four lanes of 4 points, straight-line, no plan, any
 * alignment. The wider sets form the twiddle products with fused multiply-adds (the same
 * operations in the same order on avx2 and avx512, so their results are identical). */
#include "../kxfft_codelets.h"

/* W16^(l r) for the lanes l = 0..3, r = 1, 2, 3: real parts and imaginary parts (-sin). */
static const float kxfft_w16_cos[3][4] = {
    { 1.0f, KXFFT_C8, KXFFT_SQRT_HALF, KXFFT_S8 },
    { 1.0f, KXFFT_SQRT_HALF, 0.0f, -KXFFT_SQRT_HALF },
    { 1.0f, KXFFT_S8, -KXFFT_SQRT_HALF, -KXFFT_C8 },
};
static const float kxfft_w16_msin[3][4] = {
    { 0.0f, -KXFFT_S8, -KXFFT_SQRT_HALF, -KXFFT_C8 },
    { 0.0f, -KXFFT_SQRT_HALF, -1.0f, -KXFFT_SQRT_HALF },
    { 0.0f, -KXFFT_C8, -KXFFT_SQRT_HALF, KXFFT_S8 },
};
/* Inverse: 2 conj W16^l (r = 1) and conj W16^(2l) (r = 2, real part only needed). */
static const float kxfft_w16_inv_cos[2][4] = {
    { 2.0f, 2.0f * KXFFT_C8, 2.0f * KXFFT_SQRT_HALF, 2.0f * KXFFT_S8 },
    { 1.0f, KXFFT_SQRT_HALF, 0.0f, -KXFFT_SQRT_HALF },
};
static const float kxfft_w16_inv_sin[2][4] = {
    { 0.0f, 2.0f * KXFFT_S8, 2.0f * KXFFT_SQRT_HALF, 2.0f * KXFFT_C8 },
    { 0.0f, KXFFT_SQRT_HALF, 1.0f, KXFFT_SQRT_HALF },
};

KX_INLINE void real16_forward_body(const float* in, float* re, float* im, const float* mul)
{
    v4 s0 = v_ldu(in), s1 = v_ldu(in + 4), s2 = v_ldu(in + 8), s3 = v_ldu(in + 12);
    if (mul != NULL) {
        s0 = v_mul(s0, v_ldu(mul));
        s1 = v_mul(s1, v_ldu(mul + 4));
        s2 = v_mul(s2, v_ldu(mul + 8));
        s3 = v_mul(s3, v_ldu(mul + 12));
    }
    /* 4-point lane transforms (lanes l = vector lanes) */
    const v4 s02 = v_add(s0, s2), s13 = v_add(s1, s3);
    const v4 y0 = v_add(s02, s13), y2 = v_sub(s02, s13);
    const cv y1 = cv_make(v_sub(s0, s2), v_sub(s3, s1));
    /* twiddles W16^(l r) */
    const cv z1 = cv_mul(y1, v_ldu(kxfft_w16_cos[0]), v_ldu(kxfft_w16_msin[0]));
    const cv z2 = cv_make(v_mul(y2, v_ldu(kxfft_w16_cos[1])), v_mul(y2, v_ldu(kxfft_w16_msin[1])));
    const cv z3 = cv_mul(cv_make(y1.re, v_neg(y1.im)), v_ldu(kxfft_w16_cos[2]), v_ldu(kxfft_w16_msin[2]));
    /* transpose: vector l now holds lane l's Z_l[r] for r = 0..3 */
    v4 r0 = y0, r1 = z1.re, r2 = z2.re, r3 = z3.re;
    v4 i0 = v_zero(), i1 = z1.im, i2 = z2.im, i3 = z3.im;
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _MM_TRANSPOSE4_PS(i0, i1, i2, i3);
    const cv t0 = cv_make(r0, i0), t1 = cv_make(r1, i1), t2 = cv_make(r2, i2), t3 = cv_make(r3, i3);
    const cv a02 = cv_add(t0, t2), d02 = cv_sub(t0, t2), a13 = cv_add(t1, t3), d13 = cv_sub(t1, t3);
    const cv x0 = cv_add(a02, a13);                                          /* X[r] */
    const cv x4 = cv_make(v_add(d02.re, d13.im), v_sub(d02.im, d13.re));    /* X[r + 4] */
    v_stu(re, x0.re);
    v_stu(im, x0.im);
    v_stu(re + 4, x4.re);
    v_stu(im + 4, x4.im);
    float y[4];
    _mm_storeu_ps(y, y0);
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
    const v4 keep123 = _mm_castsi128_ps(_mm_setr_epi32(0, -1, -1, -1));
    const v4 keep012 = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    /* bins as vectors over r = 0..3: X[r], X[r + 4], X[r + 8] = conj X[8 - r], X[r + 12] = conj X[4 - r] */
    const cv a = cv_make(v_ldu(re), _mm_and_ps(v_ldu(im), keep123));
    const cv b = cv_make(v_ldu(re + 4), v_ldu(im + 4));
    const cv c = cv_make(v_rev(v_ldu(re + 5)), v_neg(v_rev(_mm_and_ps(v_ldu(im + 5), keep012))));
    const cv d = cv_make(v_rev(v_ldu(re + 1)), v_neg(v_rev(v_ldu(im + 1))));
    /* Z_l = a + i^l b + (-1)^l c + (-i)^l d */
    const cv sac = cv_add(a, c), dac = cv_sub(a, c), sbd = cv_add(b, d), dbd = cv_sub(b, d);
    v4 r0 = v_add(sac.re, sbd.re), i0 = v_add(sac.im, sbd.im);
    v4 r1 = v_sub(dac.re, dbd.im), i1 = v_add(dac.im, dbd.re);
    v4 r2 = v_sub(sac.re, sbd.re), i2 = v_sub(sac.im, sbd.im);
    v4 r3 = v_add(dac.re, dbd.im), i3 = v_sub(dac.im, dbd.re);
    /* transpose: vector r now holds Z_l[r] over the lanes l */
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _MM_TRANSPOSE4_PS(i0, i1, i2, i3);
    const v4 y0 = r0;
    const v4 c1 = v_ldu(kxfft_w16_inv_cos[0]), s1 = v_ldu(kxfft_w16_inv_sin[0]);
    const v4 y1r = v_fmsub(r1, c1, v_mul(i1, s1)), y1i = v_fmadd(r1, s1, v_mul(i1, c1)); /* doubled */
    const v4 y2 = v_fmsub(r2, v_ldu(kxfft_w16_inv_cos[1]), v_mul(i2, v_ldu(kxfft_w16_inv_sin[1])));
    (void)r3;
    (void)i3;
    const v4 e = v_add(y0, y2), o = v_sub(y0, y2);
    v4 x0 = v_add(e, y1r), x1 = v_sub(o, y1i), x2 = v_sub(e, y1r), x3 = v_add(o, y1i);
    if (mul != NULL) {
        x0 = v_mul(x0, v_ldu(mul));
        x1 = v_mul(x1, v_ldu(mul + 4));
        x2 = v_mul(x2, v_ldu(mul + 8));
        x3 = v_mul(x3, v_ldu(mul + 12));
    }
    v_stu(out, x0);
    v_stu(out + 4, x1);
    v_stu(out + 8, x2);
    v_stu(out + 12, x3);
}

