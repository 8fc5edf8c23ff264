/* Filter-shape gain curves.
 *
 * Butterworth family (types 0 to 6): x = |u| clamped to [2^-126, FLT_MAX],
 * t = x^k = fastexp2(clamp(k*fastlog2(x), -126, 127)) and
 *   0, 1, 3: g^2 = 1/(t + 1)        2: g^2 = G^2/(t + 1)
 *   4, 5, 6: g^2 = h = (t/G + 1)/(t*G + 1), or 1/G^2 once t reaches 1e20
 * Fractional family (types 7 to 10): y = min(u^2, 2^127) + 1,
 *   g^2 = P = fastexp2(clamp(-n*fastlog2(y), -126, 127)), times G^2 for type 9.
 * u is f/fc (0, 1, 4, 5, 7), fc/f (8), (f^2 - fc^2)/(f*B) (2, 3, 6, 9) or its
 * reciprocal (10), with B = fc*(2^(-w/2) - 2^(w/2)). The exponent k is 2n (0, 2,
 * 4), -2n (1, 3, 5, 6) or -n (7 to 10).
 *
 * The upper clamp of the fractional exponent at 127 is this library's choice: it
 * changes nothing for the non-negative orders the shapes are meant for and keeps a
 * negative order from building a meaningless power of two. Likewise the bandwidth
 * exponent -w/2 is kept inside fastexp2's range. No maths library function is
 * called; the square root is the processor's. */
#include "kxrt/kx_vec.h"
#include "kxvl_kernels.h"

typedef struct shape_consts
{
    float fc, inv_fc, k, band, g, inv_g, inv_g2, g2;
} shape_consts;

#define KX_BODY "kxvl/src/kernels/shape_body.inc"
#include "kxrt/kx_each_f32.inc"
#undef KX_BODY

static shape_consts shape_setup(const kxvl_shape_params* params, uint32_t type)
{
    shape_consts k;
    const float n = params->order;
    k.fc = params->freq;
    k.inv_fc = 1.0f / params->freq;
    k.k = (type == 0 || type == 2 || type == 4) ? n + n : type <= 6 ? n * -2.0f : -n;
    float be = f1_max(f1_min(params->bandwidth * -0.5f, 127.0f), -126.0f);
    f1_t pow2j, p;
    f1_fastexp2(be, &pow2j, &p);
    const float e = pow2j * p;
    k.band = (e - 1.0f / e) * params->freq;
    k.g = params->gain;
    k.inv_g = 1.0f / params->gain;
    k.inv_g2 = k.inv_g * k.inv_g;
    k.g2 = params->gain * params->gain;
    return k;
}

#define SHAPE_COMPLEX_STEP(W, i) W##_shape_complex(T, &k, freq, re, im, i)
#define SHAPE_REAL_STEP(W, i) W##_shape_real(T, &k, freq, data, i)

/* One loop per type, with the type a constant inside it. */
#define SHAPE_CASE(t, STEP)                                                                        \
    case t: {                                                                                      \
        const int T = t;                                                                           \
        size_t i = 0;                                                                              \
        KX_FOR_F32(i, n, STEP);                                                                    \
        break;                                                                                     \
    }
#define SHAPE_SWITCH(type, STEP)                                                                   \
    switch (type) {                                                                                \
        SHAPE_CASE(0, STEP) SHAPE_CASE(1, STEP) SHAPE_CASE(2, STEP) SHAPE_CASE(3, STEP)            \
        SHAPE_CASE(4, STEP) SHAPE_CASE(5, STEP) SHAPE_CASE(6, STEP) SHAPE_CASE(7, STEP)            \
        SHAPE_CASE(8, STEP) SHAPE_CASE(9, STEP) SHAPE_CASE(10, STEP)                               \
    default:                                                                                       \
        break;                                                                                     \
    }

void KX_FN(kxvl_shape_apply_complex)(const kxvl_shape_params* params, const float* freq,
                                     float* re, float* im, size_t n)
{
    const uint32_t type = (uint32_t)params->type;
    if (type > 10 || n == 0)
        return;
    const shape_consts k = shape_setup(params, type);
    SHAPE_SWITCH(type, SHAPE_COMPLEX_STEP)
}

void KX_FN(kxvl_shape_apply_real)(const kxvl_shape_params* params, const float* freq,
                                  float* data, size_t n)
{
    const uint32_t type = (uint32_t)params->type;
    if (type > 10 || n == 0)
        return;
    const shape_consts k = shape_setup(params, type);
    SHAPE_SWITCH(type, SHAPE_REAL_STEP)
}
