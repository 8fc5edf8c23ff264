/* The whole-size pairs of the AVX2 large real FFT for 128, 256 and 512 points with padding
 * factor 1 (and, at the end, the whole-size cosine kernels of the same plans): each computes
 * the complete transform in one call, the first step, the second step and the split (forward) or the merge, the first step and the second step (inverse), with the
 * shapes fixed (m = 64: f = 8, q = 8; m = 128: f = 16, q = 8 with a padded row; m = 256:
 * f = 8, q = 32), so that the compiler unrolls the column and row DFTs into straight-line code.
 * They compute exactly what the general roads of the same plan compute (same operations in the
 * same order, hence the same bits); they only spare the calls through the plan's slots and let
 * the shapes be constants. The intermediate values live in the plan's `intermediate`,
 * `pass_scratch` and `scratch`, as on the general roads. */
#include "../kxfft_avx2_cos.h"
#include "kxfft_avx2_core.h"

/* the second step's gather order for q = 8 (radix 8: the identity) and q = 32 (radix 8, then
 * one radix-4 stage); both equal the plan's digit reversal */
static const int32_t gather8[8] = { 0, 1, 2, 3, 4, 5, 6, 7 };
static const int32_t gather32w[32] = { 0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29,
                                       2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15, 19, 23, 27, 31 };

KX_INLINE void whole_forward(const kxfft_large_plan_b* plan, const float* in, float* re, float* im,
                             const float* mul, int32_t f, int32_t q, int32_t row_pad, const int32_t* rev)
{
    const kxfft_pass_plan* p = &plan->pass;
    const int32_t m = f * q;
    float* zr = (float*)plan->scratch.data;
    float* zi = zr + m + 16;
    const col_source src = { NULL, NULL, in, mul, m };
    if (mul != NULL)
        column_pass(p, &src, SRC_REAL_MUL, 0, f, q, row_pad, 0);
    else
        column_pass(p, &src, SRC_REAL, 0, f, q, row_pad, 0);
    const row_dest dst = { zr, zi, NULL, NULL };
    row_pass(p, &dst, DST_SPLIT, f, q, row_pad, 8, rev, 1);
    kxfft_avx2_real_split(m, (const float*)plan->post_cos.data, (const float*)plan->post_sin.data, zr, zi, re, im);
}

KX_INLINE void whole_inverse(const kxfft_large_plan_b* plan, const float* re, const float* im, float* out,
                             const float* mul, int32_t f, int32_t q, int32_t row_pad, const int32_t* rev)
{
    const kxfft_pass_plan* p = &plan->pass;
    const int32_t m = f * q;
    float* zr = (float*)plan->scratch.data;
    float* zi = zr + m + 16;
    kxfft_avx2_large_merge(plan, re, im, zr, zi);
    /* the forward transform of the exchanged spectrum; the output exchanges back */
    const col_source src = { zi, zr, NULL, NULL, m };
    column_pass(p, &src, SRC_SPLIT, 0, f, q, row_pad, 0);
    const row_dest dst = { NULL, NULL, out, mul };
    if (mul != NULL)
        row_pass(p, &dst, DST_REAL_MUL, f, q, row_pad, 8, rev, 1);
    else
        row_pass(p, &dst, DST_REAL, f, q, row_pad, 8, rev, 1);
}

#define KXFFT_WHOLE_PAIR(size, f, q, row_pad, rev)                                                \
    void kxfft_avx2_fused_forward_##size(const kxfft_large_plan_b* plan, const float* in, float* re, \
                                         float* im, const float* mul)                             \
    {                                                                                             \
        whole_forward(plan, in, re, im, mul, f, q, row_pad, rev);                                 \
    }                                                                                             \
    void kxfft_avx2_fused_inverse_##size(const kxfft_large_plan_b* plan, const float* re,          \
                                         const float* im, float* out, const float* mul)           \
    {                                                                                             \
        whole_inverse(plan, re, im, out, mul, f, q, row_pad, rev);                                \
    }

KXFFT_WHOLE_PAIR(128, 8, 8, 0, gather8)
KXFFT_WHOLE_PAIR(256, 16, 8, 1, gather8)
KXFFT_WHOLE_PAIR(512, 8, 32, 0, gather32w)

/* The cosine synthesis on the same shapes: the leaf's pre-processing of the real-only spectrum
 * (kxfft_avx2_cos_leaf_pre), then the first step on the exchanged halves and the last pass into
 * x, the general cosine road's bits (kxfft_avx2_cos_large_b with `whole_cosine` cleared). */
KX_INLINE void whole_cosine(const kxfft_large_plan_b* plan, const float* c, float* x, int32_t f, int32_t q,
                            int32_t row_pad, const int32_t* rev)
{
    const kxfft_pass_plan* p = &plan->pass;
    const int32_t m = f * q;
    float* zr = (float*)plan->scratch.data;
    float* zi = zr + m + 16;
    kxfft_avx2_cos_leaf_pre(plan, c);
    const col_source src = { zi, zr, NULL, NULL, m };
    column_pass(p, &src, SRC_SPLIT, 0, f, q, row_pad, 0);
    const row_dest dst = { NULL, NULL, x, NULL };
    row_pass(p, &dst, DST_REAL, f, q, row_pad, 8, rev, 1);
}

void kxfft_avx2_cos_whole128(const kxfft_large_plan_b* plan, const float* c, float* x)
{
    whole_cosine(plan, c, x, 8, 8, 0, gather8);
}

void kxfft_avx2_cos_whole256(const kxfft_large_plan_b* plan, const float* c, float* x)
{
    whole_cosine(plan, c, x, 16, 8, 1, gather8);
}

void kxfft_avx2_cos_whole512(const kxfft_large_plan_b* plan, const float* c, float* x)
{
    whole_cosine(plan, c, x, 8, 32, 0, gather32w);
}
