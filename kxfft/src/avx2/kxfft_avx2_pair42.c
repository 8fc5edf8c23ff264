/* A radix-4 block stage and the radix-2 stage after it in one sweep (see kxfft_avx2_large.h): the
 * 8 blocks g + j + s a + 4 s b (a = 0 .. 3, b = 0, 1) go through stage i (span s: the butterflies
 * over a, one per b, position j) and then the radix-2 stage (span 4 s, full twiddles: the
 * butterflies over b, one per a, position j + s a) before they are stored again. Every
 * butterfly, twiddle product and sum is the one block_stage computes, so the results are the
 * single stages' bits; the arrays are read and written once instead of twice. Positions go J at
 * a time, as in the radix-4 pairs (whole cache lines per visit of every stream). */
#include "kxfft_avx2_core.h"

#define PAIR42_MAX_J 16

KX_INLINE void pair42_shaped(float* re, float* im, int64_t first, int64_t count, int32_t s, const float* tw0,
                             const float* sre0, const float* sim0, const float* tw1, const row_dest* dst,
                             const int kind, const int J)
{
    const int64_t step = 8 * (int64_t)s;
    for (int64_t g = first; g < first + count; g += 8 * (int64_t)s)
        for (int64_t j0 = 0; j0 < s; j0 += J) {
            c8_t v[8 * PAIR42_MAX_J];
            /* the radix-4 stage: per b the butterfly over a at position j */
            pair_first_stage(v, re, im, g, j0, step, tw0, sre0, sim0, 2, J);
            /* the radix-2 stage: per a the butterfly over b at position j + s a */
            for (int a = 0; a < 4; ++a)
                for (int jj = 0; jj < J; ++jj) {
                    const int64_t j = j0 + jj + (int64_t)s * a, p = 8 * (g + j);
                    const c8_t x0 = v[a * J + jj];
                    const c8_t t = c8_mul(v[(4 + a) * J + jj], c8_load(tw1 + (size_t)j * BF));
                    const c8_t y[2] = { c8_add(x0, t), c8_sub(x0, t) };
                    for (int q = 0; q < 2; ++q)
                        store_block_points(re, im, dst, kind, p + 4 * q * step, y[q]);
                }
        }
}

/* (the first stage's twiddle form, the destination and J made constants of the loops above) */
#define PAIR42_FORMS(K, J)                                                                        \
    do {                                                                                          \
        if (sre0 == NULL)                                                                         \
            pair42_shaped(re, im, first, count, s, tw0, NULL, NULL, tw1, dst, K, J);              \
        else                                                                                      \
            pair42_shaped(re, im, first, count, s, tw0, sre0, sim0, tw1, dst, K, J);              \
    } while (0)

#define PAIR42_WIDTHS(K)                                                                          \
    do {                                                                                          \
        if (s % PAIR42_MAX_J == 0)                                                                \
            PAIR42_FORMS(K, PAIR42_MAX_J);                                                        \
        else                                                                                      \
            PAIR42_FORMS(K, 1);                                                                   \
    } while (0)

void kxfft_avx2_block_pair42(float* re, float* im, int64_t first, int64_t count, int32_t s, const float* tw0,
                             const float* sre0, const float* sim0, const float* tw1, const row_dest* dst, int kind)
{
    if (kind == DST_SPLIT)
        PAIR42_WIDTHS(DST_SPLIT);
    else if (kind == DST_REAL)
        PAIR42_WIDTHS(DST_REAL);
    else
        PAIR42_WIDTHS(DST_REAL_MUL);
}
