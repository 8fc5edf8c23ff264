/* The baseline kernels of the complex FFT (see kxfft_complex.h): the fixed 16- and 32-point
 * kernels and the passes of the radix pass plan, 4-wide. Products are rounded before they are
 * added (no fused multiply-add): (a + ib)(c + is) = (ac - bs) + i(bc + as). The fixed-shape
 * members call the generic pass cores with their shape as constants, so they compute the same
 * operations in the same order. The caller's arrays are read and written unaligned, the plan's
 * tables aligned. */
#include "../kxfft_complex.h"
#include "../kxfft_complex_twiddles.h"

#include <emmintrin.h>

#define BF KXFFT_BLOCK4_FLOATS
#define KX_CINLINE static inline __attribute__((always_inline))

typedef struct c4
{
    __m128 re, im;
} c4;

KX_CINLINE c4 ld(const float* block)
{
    c4 v = { _mm_load_ps(block), _mm_load_ps(block + 4) };
    return v;
}
KX_CINLINE void st(float* block, c4 v)
{
    _mm_store_ps(block, v.re);
    _mm_store_ps(block + 4, v.im);
}
KX_CINLINE c4 ldu(const float* re, const float* im, int64_t i)
{
    c4 v = { _mm_loadu_ps(re + i), _mm_loadu_ps(im + i) };
    return v;
}
KX_CINLINE void stu(float* re, float* im, int64_t i, c4 v)
{
    _mm_storeu_ps(re + i, v.re);
    _mm_storeu_ps(im + i, v.im);
}
KX_CINLINE c4 add(c4 a, c4 b)
{
    c4 v = { _mm_add_ps(a.re, b.re), _mm_add_ps(a.im, b.im) };
    return v;
}
KX_CINLINE c4 sub(c4 a, c4 b)
{
    c4 v = { _mm_sub_ps(a.re, b.re), _mm_sub_ps(a.im, b.im) };
    return v;
}
KX_CINLINE c4 mul(c4 a, c4 w)
{
    c4 v = { _mm_sub_ps(_mm_mul_ps(a.re, w.re), _mm_mul_ps(a.im, w.im)),
             _mm_add_ps(_mm_mul_ps(a.im, w.re), _mm_mul_ps(a.re, w.im)) };
    return v;
}
KX_CINLINE c4 mul_const(c4 a, float c, float s)
{
    c4 w = { _mm_set1_ps(c), _mm_set1_ps(s) };
    return mul(a, w);
}
KX_CINLINE c4 mul_neg_i(c4 a) /* a (-i) */
{
    c4 v = { a.im, _mm_xor_ps(a.re, _mm_set1_ps(-0.0f)) };
    return v;
}

#define SQRT1_2 0.70710677f
#define COS_PI8 0.9238795f
#define SIN_PI8 0.38268343f

/* forward radix-4 butterfly in place */
KX_CINLINE void dft4(c4* a0, c4* a1, c4* a2, c4* a3)
{
    const c4 s0 = add(*a0, *a2), s1 = add(*a1, *a3);
    const c4 t0 = sub(*a0, *a2), t1 = sub(*a1, *a3);
    *a0 = add(s0, s1);
    *a2 = sub(s0, s1);
    a1->re = _mm_add_ps(t0.re, t1.im);
    a1->im = _mm_sub_ps(t0.im, t1.re);
    a3->re = _mm_sub_ps(t0.re, t1.im);
    a3->im = _mm_add_ps(t0.im, t1.re);
}

/* 8-point DFT in place: radix 2 on (k, k+4), the differences times w_8^k, radix 4 over the sums
 * (outputs 0, 2, 4, 6) and over the products (1, 3, 5, 7) */
KX_CINLINE void dft8(c4* a)
{
    c4 s[4], d[4];
    for (int k = 0; k < 4; ++k) {
        s[k] = add(a[k], a[k + 4]);
        d[k] = sub(a[k], a[k + 4]);
    }
    const __m128 h = _mm_set1_ps(SQRT1_2);
    const c4 d1 = { _mm_mul_ps(_mm_add_ps(d[1].re, d[1].im), h), _mm_mul_ps(_mm_sub_ps(d[1].im, d[1].re), h) };
    const c4 d3 = { _mm_mul_ps(_mm_sub_ps(d[3].im, d[3].re), h),
                    _mm_xor_ps(_mm_mul_ps(_mm_add_ps(d[3].re, d[3].im), h), _mm_set1_ps(-0.0f)) };
    d[1] = d1;
    d[2] = mul_neg_i(d[2]);
    d[3] = d3;
    dft4(&s[0], &s[1], &s[2], &s[3]);
    dft4(&d[0], &d[1], &d[2], &d[3]);
    for (int q = 0; q < 4; ++q) {
        a[2 * q] = s[q];
        a[2 * q + 1] = d[q];
    }
}

/* 16-point DFT in place: radix 4 over k, k+4, k+8, k+12, times w_16^(k u), radix 4 over k */
KX_CINLINE void dft16(c4* a)
{
    c4 g[4][4];
    for (int k = 0; k < 4; ++k) {
        g[k][0] = a[k];
        g[k][1] = a[k + 4];
        g[k][2] = a[k + 8];
        g[k][3] = a[k + 12];
        dft4(&g[k][0], &g[k][1], &g[k][2], &g[k][3]);
    }
    g[1][1] = mul_const(g[1][1], COS_PI8, -SIN_PI8);
    g[1][2] = mul_const(g[1][2], SQRT1_2, -SQRT1_2);
    g[1][3] = mul_const(g[1][3], SIN_PI8, -COS_PI8);
    g[2][1] = mul_const(g[2][1], SQRT1_2, -SQRT1_2);
    g[2][2] = mul_neg_i(g[2][2]);
    g[2][3] = mul_const(g[2][3], -SQRT1_2, -SQRT1_2);
    g[3][1] = mul_const(g[3][1], SIN_PI8, -COS_PI8);
    g[3][2] = mul_const(g[3][2], -SQRT1_2, -SQRT1_2);
    g[3][3] = mul_const(g[3][3], -COS_PI8, SIN_PI8);
    for (int u = 0; u < 4; ++u) {
        c4 b0 = g[0][u], b1 = g[1][u], b2 = g[2][u], b3 = g[3][u];
        dft4(&b0, &b1, &b2, &b3);
        a[u] = b0;
        a[u + 4] = b1;
        a[u + 8] = b2;
        a[u + 12] = b3;
    }
}

KX_CINLINE void leaf(c4* a, int32_t h)
{
    if (h == 4)
        dft4(&a[0], &a[1], &a[2], &a[3]);
    else if (h == 8)
        dft8(a);
    else
        dft16(a);
}

/* 4 x 4 transposition of the real parts and of the imaginary parts */
KX_CINLINE void transpose(c4* v)
{
    _MM_TRANSPOSE4_PS(v[0].re, v[1].re, v[2].re, v[3].re);
    _MM_TRANSPOSE4_PS(v[0].im, v[1].im, v[2].im, v[3].im);
}

void kxfft_sse2_dft16_block(float* out, const float* const in[16])
{
    c4 a[16];
    for (int k = 0; k < 16; ++k)
        a[k] = ld(in[k]);
    dft16(a);
    for (int k = 0; k < 16; ++k)
        st(out + (size_t)k * BF, a[k]);
}

/* ---- fixed kernels (twiddles: kxfft_complex_twiddles.h) --------------------------------------- */

KX_CINLINE c4 tw_at(const float* re, const float* im)
{
    c4 v = { _mm_load_ps(re), _mm_load_ps(im) };
    return v;
}

KX_CINLINE void complex16(const float* re_in, const float* im_in, float* re_out, float* im_out)
{
    c4 a[4];
    for (int q = 0; q < 4; ++q)
        a[q] = ldu(re_in, im_in, 4 * q);
    dft4(&a[0], &a[1], &a[2], &a[3]);
    for (int u = 1; u < 4; ++u)
        a[u] = mul(a[u], tw_at(kxfft_complex_tw16[u - 1][0], kxfft_complex_tw16[u - 1][1]));
    transpose(a);
    dft4(&a[0], &a[1], &a[2], &a[3]);
    for (int u2 = 0; u2 < 4; ++u2)
        stu(re_out, im_out, 4 * u2, a[u2]);
}

KX_CINLINE void complex32(const float* re_in, const float* im_in, float* re_out, float* im_out)
{
    c4 lo[4], hi[4];
    for (int q = 0; q < 4; ++q) {
        lo[q] = ldu(re_in, im_in, 8 * q);
        hi[q] = ldu(re_in, im_in, 8 * q + 4);
    }
    dft4(&lo[0], &lo[1], &lo[2], &lo[3]);
    dft4(&hi[0], &hi[1], &hi[2], &hi[3]);
    for (int u = 1; u < 4; ++u) {
        lo[u] = mul(lo[u], tw_at(kxfft_complex_tw32[u - 1][0], kxfft_complex_tw32[u - 1][1]));
        hi[u] = mul(hi[u], tw_at(kxfft_complex_tw32[u - 1][0] + 4, kxfft_complex_tw32[u - 1][1] + 4));
    }
    transpose(lo);
    transpose(hi);
    c4 v[8];
    for (int j = 0; j < 4; ++j) {
        v[j] = lo[j];
        v[j + 4] = hi[j];
    }
    dft8(v);
    for (int u2 = 0; u2 < 8; ++u2)
        stu(re_out, im_out, 4 * u2, v[u2]);
}

void kxfft_sse2_complex16_forward(void* plan, const float* re_in, const float* im_in, float* re_out, float* im_out)
{
    (void)plan;
    complex16(re_in, im_in, re_out, im_out);
}

void kxfft_sse2_complex16_inverse(void* plan, const float* re_in, const float* im_in, float* re_out, float* im_out)
{
    (void)plan;
    complex16(im_in, re_in, im_out, re_out);
}

void kxfft_sse2_complex32_forward(void* plan, const float* re_in, const float* im_in, float* re_out, float* im_out)
{
    (void)plan;
    complex32(re_in, im_in, re_out, im_out);
}

void kxfft_sse2_complex32_inverse(void* plan, const float* re_in, const float* im_in, float* re_out, float* im_out)
{
    (void)plan;
    complex32(im_in, re_in, im_out, re_out);
}

/* ---- first passes ------------------------------------------------------------------------------- */

/* Rows 4i .. 4i+3 at a time: the R-point DFTs (radix 4 over q with t = t' + (R/4) q, times
 * w_R^(t' u1), then the (R/4)-point DFTs over t'), the cross twiddles when `pre`, and the
 * transposed store into `intermediate`. */
KX_CINLINE void first_pass(const kxfft_pass_plan* p, const float* re, const float* im, const int32_t r,
                           const int32_t pad, const int pre)
{
    const int32_t m = p->second_factor;
    if (m < 4)
        return;
    const float* ftw = (const float*)p->first_twiddles.data;
    const float* ctw = (const float*)p->cross_twiddles_even.data;
    float* work = (float*)p->intermediate.data;
    const int32_t quarter = r / 4, row = r / 4 + pad;
    for (int32_t i = 0; i < m / 4; ++i) {
        c4 y[16], z[16];
        for (int32_t t = 0; t < quarter; ++t) {
            c4 a[4];
            for (int32_t q = 0; q < 4; ++q)
                a[q] = ldu(re, im, 4 * (int64_t)i + (int64_t)m * (t + quarter * q));
            dft4(&a[0], &a[1], &a[2], &a[3]);
            if (t != 0)
                for (int u = 1; u < 4; ++u)
                    a[u] = mul(a[u], ld(ftw + (size_t)(3 * t + u - 1) * BF));
            for (int u = 0; u < 4; ++u)
                y[4 * t + u] = a[u];
        }
        if (r == 4) {
            for (int u = 0; u < 4; ++u)
                z[u] = y[u];
        } else if (r == 8) {
            for (int u = 0; u < 4; ++u) {
                z[u] = add(y[u], y[4 + u]);
                z[u + 4] = sub(y[u], y[4 + u]);
            }
        } else {
            for (int u = 0; u < 4; ++u) {
                c4 b0 = y[u], b1 = y[4 + u], b2 = y[8 + u], b3 = y[12 + u];
                dft4(&b0, &b1, &b2, &b3);
                z[u] = b0;
                z[u + 4] = b1;
                z[u + 8] = b2;
                z[u + 12] = b3;
            }
        }
        if (pre)
            for (int32_t u = 0; u < r; ++u)
                z[u] = mul(z[u], ld(ctw + ((size_t)r * i + u) * BF));
        for (int32_t g = 0; g < quarter; ++g) {
            transpose(z + 4 * g);
            for (int32_t pos = 0; pos < 4; ++pos)
                st(work + ((size_t)(4 * i + pos) * row + g) * BF, z[4 * g + pos]);
        }
    }
}

void kxfft_sse2_first_pass(const kxfft_pass_plan* p, float* re, float* im)
{
    first_pass(p, re, im, p->first_factor, p->row_pad, 0);
}

void kxfft_sse2_first_pass_r4(const kxfft_pass_plan* p, float* re, float* im)
{
    first_pass(p, re, im, 4, 0, 0);
}

void kxfft_sse2_first_pass_r8(const kxfft_pass_plan* p, float* re, float* im)
{
    first_pass(p, re, im, 8, 1, 0);
}

void kxfft_sse2_first_pass_r16(const kxfft_pass_plan* p, float* re, float* im)
{
    first_pass(p, re, im, 16, 1, 0);
}

void kxfft_sse2_first_pass_pre(const kxfft_pass_plan* p, float* re, float* im)
{
    first_pass(p, re, im, p->first_factor, p->row_pad, 1);
}

void kxfft_sse2_first_pass_pre_r4(const kxfft_pass_plan* p, float* re, float* im)
{
    first_pass(p, re, im, 4, 0, 1);
}

/* ---- last passes -------------------------------------------------------------------------------- */

static const int32_t rev4[4] = { 0, 1, 2, 3 };
static const int32_t rev8[8] = { 0, 1, 2, 3, 4, 5, 6, 7 };
static const int32_t rev16[16] = { 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15 };
static const int32_t rev32[32] = { 0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29,
                                   2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15, 19, 23, 27, 31 };

KX_CINLINE int32_t leaf_of(int32_t m)
{
    return kxfft_complex_leaf(m, 16);
}

/* Column groups c < R/4: the leaves over the rows in the order `rev` (times the cross twiddles
 * when `post`), the radix-4 stages in `pass_scratch`, the last one to X[4c + p + R v]. */
KX_CINLINE void last_pass(const kxfft_pass_plan* p, float* re, float* im, const int32_t m, const int32_t h,
                          const int post, const int32_t* rev)
{
    const int32_t r = p->first_factor;
    if (r < 4)
        return;
    const int32_t row = r / 4 + p->row_pad;
    const float* work = (const float*)p->intermediate.data;
    const float* ctw = (const float*)p->cross_twiddles_odd.data;
    const float* stw = (const float*)p->second_twiddles.data;
    float* scratch = (float*)p->pass_scratch.data;
    for (int32_t c = 0; c < r / 4; ++c) {
        for (int32_t b = 0; b < m / h; ++b) {
            c4 a[16];
            for (int32_t k = 0; k < h; ++k) {
                a[k] = ld(work + ((size_t)rev[b * h + k] * row + c) * BF);
                if (post)
                    a[k] = mul(a[k], ld(ctw + ((size_t)m * c + b * h + k) * BF));
            }
            leaf(a, h);
            for (int32_t v = 0; v < h; ++v) {
                if (m <= h)
                    stu(re, im, (int64_t)r * v + 4 * c, a[v]);
                else
                    st(scratch + (size_t)(b * h + v) * BF, a[v]);
            }
        }
        if (m <= h)
            continue;
        const float* tw = stw;
        for (int32_t g = 4 * h; g <= m; tw += (size_t)3 * (g / 4) * BF, g *= 4) {
            const int32_t quarter = g / 4;
            for (int32_t b = 0; b < m; b += g)
                for (int32_t k = 0; k < quarter; ++k) {
                    c4 a[4];
                    for (int q = 0; q < 4; ++q)
                        a[q] = ld(scratch + (size_t)(b + k + quarter * q) * BF);
                    if (k != 0)
                        for (int q = 1; q < 4; ++q)
                            a[q] = mul(a[q], ld(tw + (size_t)(3 * k + q - 1) * BF));
                    dft4(&a[0], &a[1], &a[2], &a[3]);
                    for (int q = 0; q < 4; ++q) {
                        if (g == m)
                            stu(re, im, (int64_t)r * (k + quarter * q) + 4 * c, a[q]);
                        else
                            st(scratch + (size_t)(b + k + quarter * q) * BF, a[q]);
                    }
                }
        }
    }
}

void kxfft_sse2_last_pass_post(const kxfft_pass_plan* p, float* re, float* im)
{
    const int32_t m = p->second_factor;
    last_pass(p, re, im, m, leaf_of(m), 1, (const int32_t*)p->digit_reversal.data);
}

void kxfft_sse2_last_pass_post_m16(const kxfft_pass_plan* p, float* re, float* im)
{
    last_pass(p, re, im, 16, 4, 1, rev16);
}

void kxfft_sse2_last_pass_post_m32(const kxfft_pass_plan* p, float* re, float* im)
{
    last_pass(p, re, im, 32, 8, 1, rev32);
}

void kxfft_sse2_last_pass_plain(const kxfft_pass_plan* p, float* re, float* im)
{
    const int32_t m = p->second_factor;
    last_pass(p, re, im, m, leaf_of(m), 0, (const int32_t*)p->digit_reversal.data);
}

/* ---- whole transforms ---------------------------------------------------------------------------- */

#define KXFFT_SSE2_WHOLE(shape, r, pad, m, h, rev)                                                \
    void kxfft_sse2_whole_##shape(const kxfft_pass_plan* p, const float* re_in, const float* im_in, \
                                  float* re_out, float* im_out)                                   \
    {                                                                                             \
        first_pass(p, re_in, im_in, r, pad, 0);                                                   \
        last_pass(p, re_out, im_out, m, h, 1, rev);                                               \
    }

KXFFT_SSE2_WHOLE(4x4, 4, 0, 4, 4, rev4)
KXFFT_SSE2_WHOLE(4x8, 4, 0, 8, 8, rev8)
KXFFT_SSE2_WHOLE(4x16, 4, 0, 16, 4, rev16)
KXFFT_SSE2_WHOLE(4x32, 4, 0, 32, 8, rev32)
KXFFT_SSE2_WHOLE(8x32, 8, 1, 32, 8, rev32)
