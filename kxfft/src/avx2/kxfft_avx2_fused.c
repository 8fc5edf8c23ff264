/* The fused whole transforms of the AVX2 large real FFT (see kxfft_avx2_large.h): the
 * single-kernel form with the size fixed, so that every stage loop has constant bounds and
 * strides. Forward: the radix-8 first pass from the real input (times mul), the block passes,
 * the last stage where the block passes stop short of it, the split. Inverse: the merge and
 * the first pass of the exchanged spectrum into the two halves of `intermediate`, the stages
 * but the last, and the last stage written to the real output with real and imaginary parts
 * exchanged back (times mul). The stages, their twiddles and their order of operations are the
 * executors', so the results are the executors' bits. */
#include "kxfft_avx2_core.h"

/* ---- block passes ----------------------------------------------------------------------------------------- */

/* Full-twiddle stage sets from the start of `sk_twiddles`, in blocks: a stage of radix r and
 * span s takes s (r - 1) blocks. */
KX_INLINE void passes_64(const float* tw, float* re, float* im)
{
    block_stage(re, im, 0, 64, 4, 1, tw);
    block_stage(re, im, 0, 64, 4, 4, tw + 3 * BF);
    block_stage(re, im, 0, 64, 4, 16, tw + 15 * BF);
}

KX_INLINE void passes_128(const float* tw, float* re, float* im)
{
    block_stage(re, im, 0, 128, 2, 1, tw);
    block_stage(re, im, 0, 128, 4, 2, tw + 1 * BF);
    block_stage(re, im, 0, 128, 4, 8, tw + 7 * BF);
    block_stage(re, im, 0, 128, 4, 32, tw + 31 * BF);
}

KX_INLINE void passes_256(const float* tw, float* re, float* im)
{
    block_stage(re, im, 0, 256, 4, 1, tw);
    block_stage(re, im, 0, 256, 4, 4, tw + 3 * BF);
    block_stage(re, im, 0, 256, 4, 16, tw + 15 * BF);
    block_stage(re, im, 0, 256, 4, 64, tw + 63 * BF);
}

static const float* full_twiddles(const kxfft_pass_plan* plan)
{
    return (const float*)plan->sk_twiddles.data;
}

void kxfft_avx2_block_passes_64(const kxfft_pass_plan* plan, int64_t offset, float* re, float* im)
{
    passes_64(full_twiddles(plan), re + offset, im + offset);
}

void kxfft_avx2_block_passes_128(const kxfft_pass_plan* plan, int64_t offset, float* re, float* im)
{
    passes_128(full_twiddles(plan), re + offset, im + offset);
}

void kxfft_avx2_block_passes_256(const kxfft_pass_plan* plan, int64_t offset, float* re, float* im)
{
    passes_256(full_twiddles(plan), re + offset, im + offset);
}

/* ---- forward ------------------------------------------------------------------------------------------------ */

KX_INLINE void fused_forward(const kxfft_large_plan_b* plan, const float* in, float* re, float* im, const float* mul,
                             const int32_t m)
{
    const kxfft_pass_plan* pass = &plan->pass;
    float* zr = (float*)plan->scratch.data;
    float* zi = zr + m + 16;
    const float* tw = full_twiddles(pass);
    sk_first_pass_real(in, mul, mul != NULL ? SRC_REAL_MUL : SRC_REAL, m / 8,
                       (const int32_t*)pass->sk_permutation.data, zr, zi, 8, m, sk_order_of(m));
    switch (m) {
    case 512:
        passes_64(tw, zr, zi);
        break;
    case 1024:
        passes_128(tw, zr, zi);
        break;
    case 2048:
        passes_256(tw, zr, zi);
        break;
    case 4096:
        /* stages 1 .. 4 on four runs of 128 blocks, then radix 4 with span 128 */
        for (int64_t b = 0; b < 512; b += 128)
            passes_128(tw, zr + 8 * b, zi + 8 * b);
        block_stage(zr, zi, 0, 512, 4, 128, tw + 127 * BF);
        break;
    default:
        /* m = 8192: stages 1 .. 4 on four runs of 256 blocks as two pairs (spans 1 and 4, 16
         * and 64), then radix 4 with span 256 and factored twiddles (the pairs measured no faster
         * at m = 4096) */
        for (int64_t b = 0; b < 1024; b += 256) {
            kxfft_avx2_block_pair(zr, zi, b, 256, 1, tw, NULL, NULL, tw + 3 * BF, NULL, NULL, NULL, DST_SPLIT);
            kxfft_avx2_block_pair(zr, zi, b, 256, 16, tw + 15 * BF, NULL, NULL, tw + 63 * BF, NULL, NULL, NULL,
                                  DST_SPLIT);
        }
        block_stage_to(zr, zi, 0, 1024, 4, 256, (const float*)pass->sk_pattern_twiddles.data,
                       (const float*)pass->sk_scalar_re.data, (const float*)pass->sk_scalar_im.data, NULL, DST_SPLIT);
        break;
    }
    kxfft_avx2_large_split(plan, zr, zi, re, im);
}

#define KXFFT_FUSED_FORWARD(size)                                                                 \
    void kxfft_avx2_fused_forward_##size(const kxfft_large_plan_b* plan, const float* in, float* re, \
                                         float* im, const float* mul)                             \
    {                                                                                             \
        if (mul != NULL)                                                                          \
            fused_forward(plan, in, re, im, mul, (size) / 2);                                     \
        else                                                                                      \
            fused_forward(plan, in, re, im, NULL, (size) / 2);                                    \
    }

KXFFT_FUSED_FORWARD(1024)
KXFFT_FUSED_FORWARD(2048)
KXFFT_FUSED_FORWARD(4096)
KXFFT_FUSED_FORWARD(8192)
KXFFT_FUSED_FORWARD(16384)

/* ---- inverse ------------------------------------------------------------------------------------------------ */

/* m = 4096: the radix-8 first pass of the split arrays (sr, si) and the radix-2 stage of span 1
 * after it in one sweep. The columns c and c + 256 go to the neighbouring blocks 2j, 2j + 1 of
 * the column order, so the groups at c0 and c0 + 256 are transformed together and their blocks
 * combined in registers, by block_stage's radix-2 arithmetic (the twiddle block at tw). */
static void first_pass_radix2_4096(const float* sr, const float* si, const int32_t* perm, const float* tw, float* re,
                                   float* im)
{
    const c8_t w = c8_load(tw);
    for (int64_t c0 = 0; c0 < 256; c0 += 8) {
        c8_t x[8], y[8];
        f8_t xr[8], xi[8], yr[8], yi[8];
        sk_rows_split(sr, si, 512, c0, x);
        sk_column_dfts(x, xr, xi);
        f8_join_halves(xr);
        f8_join_halves(xi);
        sk_rows_split(sr, si, 512, c0 + 256, y);
        sk_column_dfts(y, yr, yi);
        f8_join_halves(yr);
        f8_join_halves(yi);
        for (int e = 0; e < 8; ++e) {
            const int64_t p = 8 * (int64_t)perm[c0 + e];
            const c8_t u = { xr[e], xi[e] }, v = { yr[e], yi[e] };
            const c8_t t = c8_mul(v, w), lo = c8_add(u, t), hi = c8_sub(u, t);
            f8_storeu(re + p, lo.re);
            f8_storeu(im + p, lo.im);
            f8_storeu(re + p + 8, hi.re);
            f8_storeu(im + p + 8, hi.im);
        }
    }
}

KX_INLINE void fused_inverse(const kxfft_large_plan_b* plan, const float* re, const float* im, float* out,
                             const float* mul, const int32_t m)
{
    const kxfft_pass_plan* pass = &plan->pass;
    float* zr = (float*)plan->scratch.data;
    float* zi = zr + m + 16;
    float* a = (float*)pass->intermediate.data;
    float* b = a + m + 16;
    const float* tw = full_twiddles(pass);
    kxfft_avx2_large_merge(plan, re, im, zr, zi);
    if (m == 4096)
        first_pass_radix2_4096(zi, zr, (const int32_t*)pass->sk_permutation.data, tw, a, b);
    else
        sk_first_pass_split(zi, zr, m / 8, (const int32_t*)pass->sk_permutation.data, a, b, sk_order_of(m));
    const float* last;
    switch (m) {
    case 512:
        block_stage(a, b, 0, 64, 4, 1, tw);
        block_stage(a, b, 0, 64, 4, 4, tw + 3 * BF);
        last = tw + 15 * BF;
        break;
    case 1024:
        block_stage(a, b, 0, 128, 2, 1, tw);
        block_stage(a, b, 0, 128, 4, 2, tw + 1 * BF);
        block_stage(a, b, 0, 128, 4, 8, tw + 7 * BF);
        last = tw + 31 * BF;
        break;
    case 2048:
        block_stage(a, b, 0, 256, 4, 1, tw);
        block_stage(a, b, 0, 256, 4, 4, tw + 3 * BF);
        block_stage(a, b, 0, 256, 4, 16, tw + 15 * BF);
        last = tw + 63 * BF;
        break;
    default:
        /* m = 4096: stages 1 .. 4 on four runs of 128 blocks, the radix-4 stages of spans 2 and 8
         * as a pair (one sweep; the pair of spans 32 and 128 into the output, or runs of 256
         * blocks, measured slower) */
        for (int64_t c = 0; c < 512; c += 128) {
            kxfft_avx2_block_pair(a, b, c, 128, 2, tw + 1 * BF, NULL, NULL, tw + 7 * BF, NULL, NULL, NULL, DST_SPLIT);
            block_stage(a, b, c, 128, 4, 32, tw + 31 * BF);
        }
        last = tw + 127 * BF;
        break;
    }
    const row_dest dst = { NULL, NULL, out, mul };
    block_stage_to(a, b, 0, m / 8, 4, m / 32, last, NULL, NULL, &dst, mul != NULL ? DST_REAL_MUL : DST_REAL);
}

#define KXFFT_FUSED_INVERSE(size)                                                                 \
    void kxfft_avx2_fused_inverse_##size(const kxfft_large_plan_b* plan, const float* re,          \
                                         const float* im, float* out, const float* mul)           \
    {                                                                                             \
        if (mul != NULL)                                                                          \
            fused_inverse(plan, re, im, out, mul, (size) / 2);                                    \
        else                                                                                      \
            fused_inverse(plan, re, im, out, NULL, (size) / 2);                                   \
    }

KXFFT_FUSED_INVERSE(1024)
KXFFT_FUSED_INVERSE(2048)
KXFFT_FUSED_INVERSE(4096)
KXFFT_FUSED_INVERSE(8192)
