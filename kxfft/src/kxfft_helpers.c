/* The split-complex vector helpers of the baseline table, element by element: arctangent
 * and magnitude, sine and cosine, interleave and deinterleave, with the library's own
 * approximations and constants (separate multiplies and adds). The wider sets will carry
 * vector builds of the same formulas; until then their tables use these. */
#include "kxfft_plan.h"

#include <emmintrin.h>
#include <math.h>
#include <string.h>

/* Converts arrays between rectangular and polar form and between split and interleaved layout, one
   element at a time. Angles come from one arctangent core, to which the full and the fast path add
   their own sign and special-case rules; sines and cosines come from one shared routine. Signs are
   flipped in the bit pattern, which works for zeros as well. */
static uint32_t bits_of(float v)
{
    uint32_t u;
    memcpy(&u, &v, sizeof u);
    return u;
}

static float from_bits(uint32_t u)
{
    float v;
    memcpy(&v, &u, sizeof v);
    return v;
}

static float flip_sign_if(float v, int flip)
{
    return flip ? from_bits(bits_of(v) ^ 0x80000000u) : v;
}

#define KXFFT_PI_2 1.57079637f
#define KXFFT_PI 3.14159274f

/* r of the arctangent: the angle of (x, y) before its sign rules. */
static float atan_core(float x, float y, int fast)
{
    const float a = fabsf(x), b = fabsf(y);
    /* Dividing the smaller part by the larger keeps t within -1 .. 1, and base adds the quarter
       turns. For (1, 2), t = -0.5 and base = 1 give pi/2 - atan(0.5) = 1.107. For x < 0 the result
       is the negated angle, which the callers flip: (-1, 1) gives -pi + pi/4 = -2.356. */
    float t = a < b ? -a / b : b / a;
    if (fast && (a > b ? a : b) == 0.0f)
        t = 0.0f;
    const float base = (float)((x < 0.0f ? -2 : 0) + (a < b ? 1 : 0));
    const float s = t * t;
    const float s2 = s * s;
    const float p = -0.333331019f + 0.199926957f * s
                    + s2 * (-0.142027363f + 0.106347933f * s
                            + s2 * (-0.074890092f + 0.0425049886f * s + s2 * (-0.0159569029f + 0.00282363896f * s)));
    return base * KXFFT_PI_2 + t + t * s * p;
}

static float atan2_special(float x, float y)
{
    float v;
    if (isnan(x) || isnan(y))
        return from_bits(0x7FC00000u);
    /* The zero and infinity cases come before atan_core, which would divide 0 by 0 or infinity by
       infinity. v is the angle for |y|; the sign of y goes on last. */
    if (y == 0.0f)
        v = signbit(x) ? KXFFT_PI : 0.0f;
    else if (isinf(y))
        v = isinf(x) ? (x > 0.0f ? 0.785398185f : 2.3561945f) : KXFFT_PI_2;
    else if (isinf(x))
        v = x > 0.0f ? 0.0f : KXFFT_PI;
    else if (x == 0.0f)
        v = KXFFT_PI_2;
    else
        v = flip_sign_if(atan_core(x, y, 0), signbit(x) != 0);
    return flip_sign_if(v, signbit(y) != 0);
}

void kxfft_sse2_cart_to_polar_special(const float* re, const float* im, float* mag, float* phase, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const float x = re[i], y = im[i];
        mag[i] = sqrtf(x * x + y * y);
        phase[i] = atan2_special(x, y);
    }
}

void kxfft_sse2_cart_to_polar(const float* re, const float* im, float* mag, float* phase, size_t count, int fast)
{
    if (!fast) {
        kxfft_sse2_cart_to_polar_special(re, im, mag, phase, count);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const float x = re[i], y = im[i];
        mag[i] = sqrtf(x * x + y * y);
        /* A negative x asks for one flip and a negative y for another, so the two cancel when both
           are negative. */
        phase[i] = flip_sign_if(atan_core(x, y, 1), (signbit(y) != 0) != (x < 0.0f));
    }
}

static void sincos1(float phi, float* c_out, float* s_out)
{
    const float a = fabsf(phi);
    const int32_t k = _mm_cvtss_si32(_mm_set_ss(a * 0.636619747f)); /* current rounding mode */
    const float kf = (float)k;
    /* pi/2 is subtracted in four parts to keep digits that a single rounded constant would lose.
       The first, 201/128, has so few bits that its product with kf is exact for k up to 65536. */
    float r = a + kf * -1.5703125f;
    r = r + kf * -0.000483512878f;
    r = r + kf * -3.13855708e-7f;
    r = r + kf * -6.07710063e-11f;
    const float s = r * r;
    const float S = r + r * s * (-0.166666538f + s * (0.00833215751f + s * -0.000195169283f));
    const float C = 1.0f + s * (-0.5f + 0.0416666642f * s
                                + s * s * (-0.00138888787f + 2.47990447e-5f * s + s * s * -2.71811842e-7f));
    /* k mod 4 is the quadrant: odd k swaps sine and cosine, and the signs follow. For phi = 3, k =
       2 and r = -0.1416, so C = 0.990 becomes c = -0.990 and S = -0.141 becomes sn = 0.141. */
    float c = (k & 1) ? S : C;
    float sn = (k & 1) ? C : S;
    c = flip_sign_if(c, ((k + 1) >> 1) & 1);
    sn = flip_sign_if(sn, (signbit(phi) != 0) != (((k >> 1) & 1) != 0));
    *c_out = c;
    *s_out = sn;
}

void kxfft_sse2_polar_to_cart(const float* mag, const float* phase, float* re, float* im, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        float c, s;
        /* Both inputs are read before either output is written, so the conversion can run in
           place. */
        const float m = mag[i];
        sincos1(phase[i], &c, &s);
        re[i] = c * m;
        im[i] = s * m;
    }
}

void kxfft_sse2_sincos(const float* x, float* cos_out, float* sin_out, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        float c, s;
        sincos1(x[i], &c, &s);
        cos_out[i] = c;
        sin_out[i] = s;
    }
}

void kxfft_sse2_interleave(const float* re, const float* im, float* out, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        /* Copied as integers, so that bit patterns such as NaN payloads arrive unchanged. */
        uint32_t r, m;
        memcpy(&r, re + i, 4);
        memcpy(&m, im + i, 4);
        memcpy(out + 2 * i, &r, 4);
        memcpy(out + 2 * i + 1, &m, 4);
    }
}

void kxfft_sse2_deinterleave(const float* in, float* re, float* im, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        uint32_t r, m;
        memcpy(&r, in + 2 * i, 4);
        memcpy(&m, in + 2 * i + 1, 4);
        memcpy(re + i, &r, 4);
        memcpy(im + i, &m, 4);
    }
}
