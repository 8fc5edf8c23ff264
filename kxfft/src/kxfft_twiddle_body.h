/* KXFFT internals: the body of the library's twiddle routine, written once over a
 * multiply-add step and included where a routine is compiled (kxfft_radix_plan.c for the plain
 * and fused baseline forms, src/avx2/ for the fused form with the processor's own fused
 * multiply-add, which gives the same bits faster). */
#ifndef KXFFT_TWIDDLE_BODY_H
#define KXFFT_TWIDDLE_BODY_H

#include <stdint.h>
#include <string.h>

/* Keeps the upper half of a float's significand, and the macro below uses it to evaluate a twiddle
   w^k as a (cos, sin) pair in single precision. The macro reduces k modulo the period, takes the
   nearest even multiple of pi/4 off the angle, evaluates both polynomials on the remainder, then
   swaps and negates them by quadrant. With k = 1 and period 4, x = -2 and u = -2, so xr = 0, the
   pair (1, 0) is swapped and the sine negated, giving (0, -1). The including function must supply
   k, period, FUSED_FORM and the kxfft_twiddle type. */
static inline float hi12(float v)
{
    /* The bits travel through memcpy because reading a float through an integer pointer would
       break the aliasing rules of C. The copy keeps sign and exponent as they are, so the masked
       value never exceeds v in magnitude. */
    uint32_t u;
    memcpy(&u, &v, sizeof u);
    /* Clearing 12 of the 23 stored significand bits leaves 11, or 12 significant bits with the
       implicit one. For 1/3 (0x3EAAAAAB) the result is 0x3EAAA000 = 2730/8192. The constants it is
       multiplied by are short too: 0.78515625 is 201/256 (8 bits) and 0.308349609 is 1263/4096 (11
       bits), so each product needs at most 23 bits and is exact. A wider mask would let these
       products round, and c1 and c2 would no longer recover the rounding errors of a1 and b. */
    u &= 0xFFFFF000u;
    memcpy(&v, &u, sizeof v);
    /* The part cut off, v minus this result, is exact in float as well and has at most 12
       significant bits, so the plain form can multiply it by the same constants without rounding. */
    return v;
}

/* The routine once, over a multiply-add step FMA(a, b, c) = a b + c, with the compensation
 * terms of the exact high-part products. */
#define KXFFT_TWIDDLE_BODY(FMA)                                                                   \
    int64_t r = k % period;                                                                       \
    if (r < 0)                                                                                    \
        r += period;                                                                              \
    const float t = (float)r * -2.0f / (float)period; /* angle pi*t in (-2 pi, 0] */             \
                                                                                                  \
    const float x = 4.0f * t;                         /* in units of pi/4 */                     \
    const int32_t q = (int32_t)x;                                                                 \
    const int32_t u = q >= 0 ? q + 1 : q;                                                         \
    const int32_t e = u & ~1;                                                                     \
    const float xr = x - (float)e;                    /* in [-1, 1] */                            \
    const float z = xr * xr;                                                                      \
                                                                                                  \
    /* sine of pi/4 * xr, with pi/4 split into 0.78515625 + 0.000241913396 */                    \
    const float a1 = xr * 0.78515625f;                                                            \
    const float hx = hi12(xr);                                                                    \
    const float c1 = FUSED_FORM ? FMA(0.78515625f, xr - hx, -FMA(hx, -0.78515625f, a1))          \
                                : (xr - hx) * 0.78515625f + (hx * 0.78515625f - a1);              \
    float poly = FMA(FMA(FMA(FMA(FMA(z, -1.75724768e-9f, 3.13361681e-7f), z, -3.65762025e-5f), z, \
                                 0.00249039452f), z, -2.65180479e-5f), z, 0.000241913396f);       \
    poly = FMA(z, -0.0807189941f, poly);                                                          \
    float s = FMA(poly, xr, c1) + a1;                                                             \
    if (r == 0)                                                                                   \
        s = -0.0f;                                                                                \
                                                                                                  \
    /* cosine: 1 - (pi^2/32) z + ..., with pi^2/32 split into 0.308349609 + 7.5528158e-5 */       \
    const float b = z * -0.308349609f;                                                            \
    const float hz = hi12(z);                                                                     \
    const float c2 = FUSED_FORM ? FMA(hz - z, 0.308349609f, FMA(hz, -0.308349609f, -b))          \
                                : (hz - z) * 0.308349609f + (hz * -0.308349609f - b);             \
    const float one = b + 1.0f;                                                                   \
    const float comp = (1.0f - one) + b + c2;                                                     \
    const float polyc = FMA(FMA(FMA(FMA(FMA(z, 1.15011591e-10f, -2.46113689e-8f), z,              \
                                        3.59086039e-6f), z, -0.000325991889f), z, 0.0158543438f), \
                            z, -7.5528158e-5f);                                                   \
    float c = FMA(polyc, z, comp) + one;                                                          \
                                                                                                  \
    if (u & 2) {                                                                                  \
        const float tmp = s;                                                                      \
        s = c;                                                                                    \
        c = tmp;                                                                                  \
    }                                                                                             \
    if (u & 4)                                                                                    \
        s = -s;                                                                                   \
    if (((u >> 1) ^ (u >> 2)) & 1)                                                                \
        c = -c;                                                                                   \
    kxfft_twiddle w = { c, s };                                                                   \
    return w;

#endif
