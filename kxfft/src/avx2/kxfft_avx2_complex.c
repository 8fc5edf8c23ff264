/* The AVX2 complex FFT's kernels (see kxfft_complex.h): the fixed 16-, 32- and 64-point kernels,
 * the whole transforms of the two-level shapes 8 x 8, 16 x 8 and 8 x 32, and the single-kernel
 * codelets of 512 .. 8192 points over the block passes of the fused real kernels. */
#include "kxfft_avx2_core.h"
#include "../kxfft_complex.h"

/* ---- fixed kernels ------------------------------------------------------------------------------- */

/* w_64^(j u) for u = 1 .. 7 by lane j: cos, then -sin (w_32^(j u) is row 2u, w_16^(j u) below) */
static const float tw64[7][2][8] __attribute__((aligned(32))) = {
    { { 1.0f, 0.9951847f, 0.98078525f, 0.95694035f, 0.9238795f, 0.8819213f, 0.8314696f, 0.77301043f },
      { 0.0f, -0.09801714f, -0.19509032f, -0.29028466f, -0.38268343f, -0.47139674f, -0.55557024f, -0.6343933f } },
    { { 1.0f, 0.98078525f, 0.9238795f, 0.8314696f, 0.70710677f, 0.55557024f, 0.38268343f, 0.19509032f },
      { 0.0f, -0.19509032f, -0.38268343f, -0.55557024f, -0.70710677f, -0.8314696f, -0.9238795f, -0.98078525f } },
    { { 1.0f, 0.95694035f, 0.8314696f, 0.6343933f, 0.38268343f, 0.09801714f, -0.19509032f, -0.47139674f },
      { 0.0f, -0.29028466f, -0.55557024f, -0.77301043f, -0.9238795f, -0.9951847f, -0.98078525f, -0.8819213f } },
    { { 1.0f, 0.9238795f, 0.70710677f, 0.38268343f, 0.0f, -0.38268343f, -0.70710677f, -0.9238795f },
      { 0.0f, -0.38268343f, -0.70710677f, -0.9238795f, -1.0f, -0.9238795f, -0.70710677f, -0.38268343f } },
    { { 1.0f, 0.8819213f, 0.55557024f, 0.09801714f, -0.38268343f, -0.77301043f, -0.98078525f, -0.95694035f },
      { 0.0f, -0.47139674f, -0.8314696f, -0.9951847f, -0.9238795f, -0.6343933f, -0.19509032f, 0.29028466f } },
    { { 1.0f, 0.8314696f, 0.38268343f, -0.19509032f, -0.70710677f, -0.98078525f, -0.9238795f, -0.55557024f },
      { 0.0f, -0.55557024f, -0.9238795f, -0.98078525f, -0.70710677f, -0.19509032f, 0.38268343f, 0.8314696f } },
    { { 1.0f, 0.77301043f, 0.19509032f, -0.47139674f, -0.9238795f, -0.95694035f, -0.55557024f, 0.09801714f },
      { 0.0f, -0.6343933f, -0.98078525f, -0.8819213f, -0.38268343f, 0.29028466f, 0.8314696f, 0.9951847f } },
};
static const float tw16[3][2][8] __attribute__((aligned(32))) = {
    { { 1.0f, 0.9238795f, 0.70710677f, 0.38268343f }, { 0.0f, -0.38268343f, -0.70710677f, -0.9238795f } },
    { { 1.0f, 0.70710677f, 0.0f, -0.70710677f }, { 0.0f, -0.70710677f, -1.0f, -0.70710677f } },
    { { 1.0f, 0.38268343f, -0.70710677f, -0.9238795f }, { 0.0f, -0.9238795f, -0.70710677f, 0.38268343f } },
};

KX_INLINE c8_t tw_row(const float (*row)[8])
{
    c8_t v = { _mm256_load_ps(row[0]), _mm256_load_ps(row[1]) };
    return v;
}

KX_INLINE c8_t load_half(const float* re, const float* im, int64_t i)
{
    c8_t v = { _mm256_insertf128_ps(_mm256_setzero_ps(), _mm_loadu_ps(re + i), 0),
               _mm256_insertf128_ps(_mm256_setzero_ps(), _mm_loadu_ps(im + i), 0) };
    return v;
}

KX_INLINE c8_t load8(const float* re, const float* im, int64_t i)
{
    c8_t v = { f8_loadu(re + i), f8_loadu(im + i) };
    return v;
}

KX_INLINE void store_half(float* re, float* im, int64_t i, c8_t v)
{
    _mm_storeu_ps(re + i, _mm256_castps256_ps128(v.re));
    _mm_storeu_ps(im + i, _mm256_castps256_ps128(v.im));
}

/* 16 points: radix 4 over x[j + 4q] (j in the low four lanes), times w_16^(j u), transposed,
 * radix 4 over j */
KX_INLINE void complex16(const float* re_in, const float* im_in, float* re_out, float* im_out)
{
    c8_t a[8];
    for (int q = 0; q < 4; ++q) {
        a[q] = load_half(re_in, im_in, 4 * q);
        a[q + 4] = c8_zero();
    }
    c8_radix4(&a[0], &a[1], &a[2], &a[3]);
    for (int u = 1; u < 4; ++u)
        a[u] = c8_mul(a[u], tw_row(tw16[u - 1]));
    c8_transpose(a);
    c8_radix4(&a[0], &a[1], &a[2], &a[3]);
    for (int u2 = 0; u2 < 4; ++u2)
        store_half(re_out, im_out, 4 * u2, a[u2]);
}

/* 32 points: radix 4 over x[j + 8q], times w_32^(j u), transposed, 8-point DFTs over j */
KX_INLINE void complex32(const float* re_in, const float* im_in, float* re_out, float* im_out)
{
    c8_t a[8];
    for (int q = 0; q < 4; ++q) {
        a[q] = load8(re_in, im_in, 8 * q);
        a[q + 4] = c8_zero();
    }
    c8_radix4(&a[0], &a[1], &a[2], &a[3]);
    for (int u = 1; u < 4; ++u)
        a[u] = c8_mul(a[u], tw_row(tw64[2 * u - 1]));
    c8_transpose(a);
    c8_dft8(a);
    for (int u2 = 0; u2 < 8; ++u2)
        store_half(re_out, im_out, 4 * u2, a[u2]);
}

/* 64 points: 8-point DFTs over x[j + 8t], times w_64^(j u), 8 x 8 transposed, 8-point DFTs */
KX_INLINE void complex64(const float* re_in, const float* im_in, float* re_out, float* im_out)
{
    c8_t a[8];
    for (int t = 0; t < 8; ++t)
        a[t] = load8(re_in, im_in, 8 * t);
    c8_dft8(a);
    for (int u = 1; u < 8; ++u)
        a[u] = c8_mul(a[u], tw_row(tw64[u - 1]));
    c8_transpose(a);
    c8_dft8(a);
    for (int u2 = 0; u2 < 8; ++u2) {
        f8_storeu(re_out + 8 * u2, a[u2].re);
        f8_storeu(im_out + 8 * u2, a[u2].im);
    }
}

#define KXFFT_AVX2_COMPLEX_PAIR(size)                                                             \
    void kxfft_avx2_complex##size##_forward(void* plan, const float* re_in, const float* im_in,   \
                                            float* re_out, float* im_out)                         \
    {                                                                                             \
        (void)plan;                                                                               \
        complex##size(re_in, im_in, re_out, im_out);                                              \
    }                                                                                             \
    void kxfft_avx2_complex##size##_inverse(void* plan, const float* re_in, const float* im_in,   \
                                            float* re_out, float* im_out)                         \
    {                                                                                             \
        (void)plan;                                                                               \
        complex##size(im_in, re_in, im_out, re_out);                                              \
    }

KXFFT_AVX2_COMPLEX_PAIR(16)
KXFFT_AVX2_COMPLEX_PAIR(32)
KXFFT_AVX2_COMPLEX_PAIR(64)

/* ---- whole two-level transforms ---------------------------------------------------------------- */

/* the second step's gather order for q = 8 (radix 8: the identity) and q = 32 (radix 8, then one
 * radix-4 stage); both equal the plan's digit reversal */
static const int32_t gather8[8] = { 0, 1, 2, 3, 4, 5, 6, 7 };
static const int32_t gather32[32] = { 0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29,
                                      2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15, 19, 23, 27, 31 };

KX_INLINE void whole(const kxfft_pass_plan* p, const float* in_re, const float* in_im, float* out_re, float* out_im,
                     int32_t f, int32_t q, int32_t row_pad, int32_t r, const int32_t* rev)
{
    const col_source src = { in_re, in_im, NULL, NULL, f * q };
    column_pass(p, &src, SRC_SPLIT, 0, f, q, row_pad, 0);
    const row_dest dst = { out_re, out_im, NULL, NULL };
    row_pass(p, &dst, DST_SPLIT, f, q, row_pad, r, rev, 1);
}

void kxfft_avx2_complex_whole_f8q8(const kxfft_pass_plan* p, const float* in_re, const float* in_im, float* out_re,
                                   float* out_im)
{
    whole(p, in_re, in_im, out_re, out_im, 8, 8, 0, 8, gather8);
}

void kxfft_avx2_complex_whole_f16q8(const kxfft_pass_plan* p, const float* in_re, const float* in_im,
                                    float* out_re, float* out_im)
{
    whole(p, in_re, in_im, out_re, out_im, 16, 8, 1, 8, gather8);
}

void kxfft_avx2_complex_whole_f8q32(const kxfft_pass_plan* p, const float* in_re, const float* in_im,
                                    float* out_re, float* out_im)
{
    whole(p, in_re, in_im, out_re, out_im, 8, 32, 0, 8, gather32);
}

/* ---- single-kernel codelets --------------------------------------------------------------------- */

/* The executor's first pass and stages with the size fixed: the stages whose span fits 2048
 * points as the block passes of 64, 128 or 256 blocks (the same stages on the same points as the
 * executor's chunks), the rest inline with the executor's twiddles. */
KX_INLINE void codelet(const kxfft_pass_plan* p, const float* in_re, const float* in_im, float* re, float* im,
                       const int32_t m)
{
    sk_complex_source(p, m, &in_re, &in_im, re, im);
    sk_first_pass_split(in_re, in_im, m / 8, (const int32_t*)p->sk_permutation.data, re, im, sk_order_of(m));
    const float* tw = (const float*)p->sk_twiddles.data;
    switch (m) {
    case 512:
        kxfft_avx2_block_passes_64(p, 0, re, im);
        break;
    case 1024:
        kxfft_avx2_block_passes_128(p, 0, re, im);
        break;
    case 2048:
        kxfft_avx2_block_passes_256(p, 0, re, im);
        break;
    case 4096:
        /* radix 2, 4, 4, 4 up to spans of 1024 points, then radix 4 over 4096 (full twiddles) */
        for (int64_t b = 0; b < 4096; b += 1024)
            kxfft_avx2_block_passes_128(p, b, re, im);
        block_stage(re, im, 0, 512, 4, 128, tw + 127 * BF);
        break;
    default:
        /* m = 8192: four radix-4 stages up to spans of 2048, then radix 4 over 8192 (factored) */
        for (int64_t b = 0; b < 8192; b += 2048)
            kxfft_avx2_block_passes_256(p, b, re, im);
        block_stage_to(re, im, 0, 1024, 4, 256, (const float*)p->sk_pattern_twiddles.data,
                       (const float*)p->sk_scalar_re.data, (const float*)p->sk_scalar_im.data, NULL, DST_SPLIT);
        break;
    }
}

#define KXFFT_AVX2_CODELET(size)                                                                  \
    void kxfft_avx2_codelet_##size(const kxfft_pass_plan* p, const float* in_re, const float* in_im, \
                                   float* out_re, float* out_im)                                  \
    {                                                                                             \
        codelet(p, in_re, in_im, out_re, out_im, size);                                           \
    }

KXFFT_AVX2_CODELET(512)
KXFFT_AVX2_CODELET(1024)
KXFFT_AVX2_CODELET(2048)
KXFFT_AVX2_CODELET(4096)
KXFFT_AVX2_CODELET(8192)
