/* The AVX-512 complex FFT's fixed kernels (see kxfft_complex.h) and the record through which the
 * planner installs them with the passes of the factor and blocked plans.
 *
 * Each kernel holds the whole transform in registers: a radix-4 step down the columns x[j + (n/4) t]
 * (t < 4, j in the lanes), the twiddles w_n^(j u) as constants, a transposition in registers and
 * the DFTs over j, written in natural order. Every input is loaded before the first store, so the
 * output arrays may be the input arrays; loads and stores take any float alignment. Complex
 * products are re = fma(a.re, w.re, -(a.im w.im)), im = fma(a.re, w.im, a.im w.re). */
#include "kxfft_avx512_core.h"
#include "../kxfft_complex.h"
#include "../kxfft_complex_twiddles.h"

/* ---- twiddle constants: cos, then -sin (16 and 32 points: kxfft_complex_twiddles.h) ------------- */

/* 1 in the low half, w_8^a in the high half, for a = 1 .. 3 */
static const float tw8_high[3][2][8] = {
    { { 1.0f, 1.0f, 1.0f, 1.0f, 0.70710677f, 0.70710677f, 0.70710677f, 0.70710677f },
      { 0.0f, 0.0f, 0.0f, 0.0f, -0.70710677f, -0.70710677f, -0.70710677f, -0.70710677f } },
    { { 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 0.0f, 0.0f, -1.0f, -1.0f, -1.0f, -1.0f } },
    { { 1.0f, 1.0f, 1.0f, 1.0f, -0.70710677f, -0.70710677f, -0.70710677f, -0.70710677f },
      { 0.0f, 0.0f, 0.0f, 0.0f, -0.70710677f, -0.70710677f, -0.70710677f, -0.70710677f } },
};

/* w_64^(j u), j < 16, for u = 1 .. 3 */
static const float tw64[3][2][16] __attribute__((aligned(64))) = {
    { { 1.0f, 0.9951847f, 0.98078525f, 0.95694035f, 0.9238795f, 0.8819213f, 0.8314696f, 0.77301043f, 0.70710677f,
        0.6343933f, 0.55557024f, 0.47139674f, 0.38268343f, 0.29028466f, 0.19509032f, 0.09801714f },
      { 0.0f, -0.09801714f, -0.19509032f, -0.29028466f, -0.38268343f, -0.47139674f, -0.55557024f, -0.6343933f,
        -0.70710677f, -0.77301043f, -0.8314696f, -0.8819213f, -0.9238795f, -0.95694035f, -0.98078525f, -0.9951847f } },
    { { 1.0f, 0.98078525f, 0.9238795f, 0.8314696f, 0.70710677f, 0.55557024f, 0.38268343f, 0.19509032f, 0.0f,
        -0.19509032f, -0.38268343f, -0.55557024f, -0.70710677f, -0.8314696f, -0.9238795f, -0.98078525f },
      { 0.0f, -0.19509032f, -0.38268343f, -0.55557024f, -0.70710677f, -0.8314696f, -0.9238795f, -0.98078525f, -1.0f,
        -0.98078525f, -0.9238795f, -0.8314696f, -0.70710677f, -0.55557024f, -0.38268343f, -0.19509032f } },
    { { 1.0f, 0.95694035f, 0.8314696f, 0.6343933f, 0.38268343f, 0.09801714f, -0.19509032f, -0.47139674f, -0.70710677f,
        -0.8819213f, -0.98078525f, -0.9951847f, -0.9238795f, -0.77301043f, -0.55557024f, -0.29028466f },
      { 0.0f, -0.29028466f, -0.55557024f, -0.77301043f, -0.9238795f, -0.9951847f, -0.98078525f, -0.8819213f,
        -0.70710677f, -0.47139674f, -0.19509032f, 0.09801714f, 0.38268343f, 0.6343933f, 0.8314696f, 0.95694035f } },
};

/* w_16^(a c) in lanes 4a .. 4a+3, for c = 1 .. 3 */
#define Q4(x) x, x, x, x
static const float tw16_by4[3][2][16] __attribute__((aligned(64))) = {
    { { Q4(1.0f), Q4(0.9238795f), Q4(0.70710677f), Q4(0.38268343f) },
      { Q4(0.0f), Q4(-0.38268343f), Q4(-0.70710677f), Q4(-0.9238795f) } },
    { { Q4(1.0f), Q4(0.70710677f), Q4(0.0f), Q4(-0.70710677f) },
      { Q4(0.0f), Q4(-0.70710677f), Q4(-1.0f), Q4(-0.70710677f) } },
    { { Q4(1.0f), Q4(0.38268343f), Q4(-0.70710677f), Q4(-0.9238795f) },
      { Q4(0.0f), Q4(-0.9238795f), Q4(-0.70710677f), Q4(0.38268343f) } },
};
#undef Q4

/* ---- transpositions ------------------------------------------------------------------------------- */

/* 4 x 4 inside every 128-bit lane of 256- and 512-bit vectors: lane element u of r[a] <-> lane
 * element a of r[u] (the 128-bit vectors: f4_transpose) */
#define KXFFT_TRANSPOSE4(name, V, P)                                                              \
    KX_INLINE void name(V* r)                                                                     \
    {                                                                                             \
        const V t0 = P##_unpacklo_ps(r[0], r[1]), t1 = P##_unpackhi_ps(r[0], r[1]);               \
        const V t2 = P##_unpacklo_ps(r[2], r[3]), t3 = P##_unpackhi_ps(r[2], r[3]);               \
        r[0] = P##_shuffle_ps(t0, t2, 0x44);                                                      \
        r[1] = P##_shuffle_ps(t0, t2, 0xEE);                                                      \
        r[2] = P##_shuffle_ps(t1, t3, 0x44);                                                      \
        r[3] = P##_shuffle_ps(t1, t3, 0xEE);                                                      \
    }
KXFFT_TRANSPOSE4(transpose4x4_in_halves, __m256, _mm256)
KXFFT_TRANSPOSE4(transpose4x4_in_quarters, __m512, _mm512)
#undef KXFFT_TRANSPOSE4

/* 4 x 4 of 128-bit lanes: lane b of r[a] <-> lane a of r[b] */
KX_INLINE void transpose_lanes(f16_t* r)
{
    const f16_t s0 = f16_shuffle128(r[0], r[1], 0x44), s1 = f16_shuffle128(r[0], r[1], 0xEE);
    const f16_t s2 = f16_shuffle128(r[2], r[3], 0x44), s3 = f16_shuffle128(r[2], r[3], 0xEE);
    r[0] = f16_shuffle128(s0, s2, 0x88);
    r[1] = f16_shuffle128(s0, s2, 0xDD);
    r[2] = f16_shuffle128(s1, s3, 0x88);
    r[3] = f16_shuffle128(s1, s3, 0xDD);
}

/* the same on complex vectors, real and imaginary parts alike */
#define KXFFT_ON_PARTS(name, T, V, fn)                                                            \
    KX_INLINE void name(T* a)                                                                     \
    {                                                                                             \
        V re[4] = { a[0].re, a[1].re, a[2].re, a[3].re }, im[4] = { a[0].im, a[1].im, a[2].im, a[3].im }; \
        fn(re);                                                                                   \
        fn(im);                                                                                   \
        for (int i = 0; i < 4; ++i) {                                                             \
            a[i].re = re[i];                                                                      \
            a[i].im = im[i];                                                                      \
        }                                                                                         \
    }
KXFFT_ON_PARTS(c8_transpose_halves, c8_t, __m256, transpose4x4_in_halves)
KXFFT_ON_PARTS(c16_transpose_quarters, c16_t, f16_t, transpose4x4_in_quarters)
KXFFT_ON_PARTS(c16_transpose_lanes, c16_t, f16_t, transpose_lanes)
#undef KXFFT_ON_PARTS

/* ---- kernels -------------------------------------------------------------------------------------- */

/* 16 points: radix 4 over x[j + 4t] (j in four lanes), times w_16^(j u), transposed, radix 4 over
 * j: vector v holds X[4v .. 4v+3] */
KX_INLINE void complex16(const float* re_in, const float* im_in, float* re_out, float* im_out)
{
    c4_t a[4];
    for (int t = 0; t < 4; ++t)
        a[t] = c4_loadu_parts(re_in + 4 * t, im_in + 4 * t);
    c4_radix4(&a[0], &a[1], &a[2], &a[3]);
    for (int u = 1; u < 4; ++u)
        a[u] = c4_mul_parts(a[u], f4_loadu(kxfft_complex_tw16[u - 1][0]), f4_loadu(kxfft_complex_tw16[u - 1][1]));
    c4_transpose(a);
    c4_radix4(&a[0], &a[1], &a[2], &a[3]);
    for (int v = 0; v < 4; ++v)
        c4_storeu_parts(re_out + 4 * v, im_out + 4 * v, a[v]);
}

/* 32 points: radix 4 over x[j + 8t] (j in eight lanes), times w_32^(j u); transposed in the two
 * halves, vector a holds the columns j = a (low half) and a + 4 (high half); their sum and
 * difference [lo + hi | lo - hi] times [1 | w_8^a], then radix 4 over a: vector d holds
 * X[8d .. 8d+7] */
KX_INLINE void complex32(const float* re_in, const float* im_in, float* re_out, float* im_out)
{
    c8_t a[4];
    for (int t = 0; t < 4; ++t)
        a[t] = c8_loadu_parts(re_in + 8 * t, im_in + 8 * t);
    c8_radix4(&a[0], &a[1], &a[2], &a[3]);
    for (int u = 1; u < 4; ++u)
        a[u] = c8_mul_parts(a[u], f8_loadu(kxfft_complex_tw32[u - 1][0]), f8_loadu(kxfft_complex_tw32[u - 1][1]));
    c8_transpose_halves(a);
    const __m256 high_sign = _mm256_setr_ps(0.0f, 0.0f, 0.0f, 0.0f, -0.0f, -0.0f, -0.0f, -0.0f);
    for (int i = 0; i < 4; ++i) {
        const c8_t swapped = { _mm256_permute2f128_ps(a[i].re, a[i].re, 0x01),
                             _mm256_permute2f128_ps(a[i].im, a[i].im, 0x01) };
        a[i].re = _mm256_add_ps(swapped.re, _mm256_xor_ps(a[i].re, high_sign));
        a[i].im = _mm256_add_ps(swapped.im, _mm256_xor_ps(a[i].im, high_sign));
    }
    for (int i = 1; i < 4; ++i)
        a[i] = c8_mul_parts(a[i], f8_loadu(tw8_high[i - 1][0]), f8_loadu(tw8_high[i - 1][1]));
    c8_radix4(&a[0], &a[1], &a[2], &a[3]);
    for (int d = 0; d < 4; ++d)
        c8_storeu_parts(re_out + 8 * d, im_out + 8 * d, a[d]);
}

KX_INLINE c16_t cz_tw(c16_t a, const float (*w)[16])
{
    const c16_t t = { _mm512_load_ps(w[0]), _mm512_load_ps(w[1]) };
    return c16_mul(a, t);
}

/* 64 points: radix 4 over x[j + 16t] (j in sixteen lanes), times w_64^(j u); for each u the
 * 16-point DFT over j = a + 4b: the columns regrouped so that vector b holds Z_u(a + 4b) in lane
 * 4a + u (the 4 x 4 transpositions inside and across the 128-bit lanes), radix 4 over b, times
 * w_16^(a c), the 128-bit lanes transposed again, radix 4 over a: vector d holds X[16d .. 16d+15] */
KX_INLINE void complex64(const float* re_in, const float* im_in, float* re_out, float* im_out)
{
    c16_t a[4];
    for (int t = 0; t < 4; ++t) {
        a[t].re = _mm512_loadu_ps(re_in + 16 * t);
        a[t].im = _mm512_loadu_ps(im_in + 16 * t);
    }
    c16_radix4(&a[0], &a[1], &a[2], &a[3]);
    for (int u = 1; u < 4; ++u)
        a[u] = cz_tw(a[u], tw64[u - 1]);
    c16_transpose_quarters(a);
    c16_transpose_lanes(a);
    c16_radix4(&a[0], &a[1], &a[2], &a[3]);
    for (int c = 1; c < 4; ++c)
        a[c] = cz_tw(a[c], tw16_by4[c - 1]);
    c16_transpose_lanes(a);
    c16_radix4(&a[0], &a[1], &a[2], &a[3]);
    for (int d = 0; d < 4; ++d) {
        _mm512_storeu_ps(re_out + 16 * d, a[d].re);
        _mm512_storeu_ps(im_out + 16 * d, a[d].im);
    }
}

#define KXFFT_A5_COMPLEX_PAIR(size)                                                               \
    static void complex##size##_forward(void* plan, const float* re_in, const float* im_in, float* re_out, \
                                        float* im_out)                                            \
    {                                                                                             \
        (void)plan;                                                                               \
        complex##size(re_in, im_in, re_out, im_out);                                              \
    }                                                                                             \
    static void complex##size##_inverse(void* plan, const float* re_in, const float* im_in, float* re_out, \
                                        float* im_out)                                            \
    {                                                                                             \
        (void)plan;                                                                               \
        complex##size(im_in, re_in, im_out, re_out);                                              \
    }
KXFFT_A5_COMPLEX_PAIR(16)
KXFFT_A5_COMPLEX_PAIR(32)
KXFFT_A5_COMPLEX_PAIR(64)
#undef KXFFT_A5_COMPLEX_PAIR

/* ---- what the planner installs for this build ------------------------------------------------------ */

const kxfft_a5_complex_set A5(complex_set) = {
    { complex16_forward, complex32_forward, complex64_forward },
    { complex16_inverse, complex32_inverse, complex64_inverse },
    &A5(large),
};
