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

/* ---- two radix-4 stages and the radix-2 stage after them ------------------------------------------------ */

/* The 32 blocks g + j + s a + 4 s b + 16 s c (a, b = 0 .. 3, c = 0, 1) go through stage i (span s:
 * the butterflies over a), stage i + 1 (span 4 s: over b) and the radix-2 stage (span 16 s, full
 * twiddles: over c, position j + s a + 4 s b) before they are stored again: the arithmetic of the
 * three stages one after the other, the arrays read and written once. */
#define TRIPLE_MAX_J 8

KX_INLINE void triple_shaped(float* re, float* im, int64_t first, int64_t count, int32_t s, const float* tw0,
                             const float* sre0, const float* sim0, const float* tw1, const float* sre1,
                             const float* sim1, const float* tw2, const row_dest* dst, const int kind, const int J)
{
    const int64_t step = 8 * (int64_t)s;
    for (int64_t g = first; g < first + count; g += 32 * (int64_t)s)
        for (int64_t j0 = 0; j0 < s; j0 += J) {
            c8_t v[32 * TRIPLE_MAX_J];
            /* stage i: per c and b the butterfly over a at position j */
            for (int c = 0; c < 2; ++c)
                pair_first_stage(v + 16 * J * c, re, im, g + 16 * (int64_t)s * c, j0, step, tw0, sre0, sim0, 4, J);
            /* stage i + 1: per c and a the butterfly over b at position j + s a, kept in place */
            for (int c = 0; c < 2; ++c)
                for (int a = 0; a < 4; ++a)
                    for (int jj = 0; jj < J; ++jj) {
                        const int64_t j = j0 + jj + (int64_t)s * a;
                        c8_t* y = v + 16 * J * c;
                        c8_t x[4];
                        for (int q = 0; q < 4; ++q)
                            x[q] = y[(4 * q + a) * J + jj];
                        for (int q = 1; q < 4; ++q)
                            x[q] = c8_mul(x[q], radix4_twiddle(tw1, sre1, sim1, j, q));
                        c8_radix4(&x[0], &x[1], &x[2], &x[3]);
                        for (int q = 0; q < 4; ++q)
                            y[(4 * q + a) * J + jj] = x[q];
                    }
            /* the radix-2 stage: per b and a the butterfly over c at position j + s a + 4 s b */
            for (int b = 0; b < 4; ++b)
                for (int a = 0; a < 4; ++a)
                    for (int jj = 0; jj < J; ++jj) {
                        const int64_t j = j0 + jj + (int64_t)s * a + 4 * (int64_t)s * b, p = 8 * (g + j);
                        const c8_t x0 = v[(4 * b + a) * J + jj];
                        const c8_t t = c8_mul(v[16 * J + (4 * b + a) * J + jj], c8_load(tw2 + (size_t)j * BF));
                        store_block_points(re, im, dst, kind, p, c8_add(x0, t));
                        store_block_points(re, im, dst, kind, p + 16 * step, c8_sub(x0, t));
                    }
        }
}

#define TRIPLE_FORMS(K, J)                                                                        \
    do {                                                                                          \
        if (sre0 == NULL && sre1 == NULL)                                                         \
            triple_shaped(re, im, first, count, s, tw0, NULL, NULL, tw1, NULL, NULL, tw2, dst, K, J); \
        else if (sre0 == NULL)                                                                    \
            triple_shaped(re, im, first, count, s, tw0, NULL, NULL, tw1, sre1, sim1, tw2, dst, K, J); \
        else                                                                                      \
            triple_shaped(re, im, first, count, s, tw0, sre0, sim0, tw1, sre1, sim1, tw2, dst, K, J); \
    } while (0)

#define TRIPLE_WIDTHS(K)                                                                          \
    do {                                                                                          \
        if (s % TRIPLE_MAX_J == 0)                                                                \
            TRIPLE_FORMS(K, TRIPLE_MAX_J);                                                        \
        else                                                                                      \
            TRIPLE_FORMS(K, 1);                                                                   \
    } while (0)

void kxfft_avx2_block_triple442(float* re, float* im, int64_t first, int64_t count, int32_t s, const float* tw0,
                                const float* sre0, const float* sim0, const float* tw1, const float* sre1,
                                const float* sim1, const float* tw2, const row_dest* dst, int kind)
{
    if (kind == DST_SPLIT)
        TRIPLE_WIDTHS(DST_SPLIT);
    else if (kind == DST_REAL)
        TRIPLE_WIDTHS(DST_REAL);
    else
        TRIPLE_WIDTHS(DST_REAL_MUL);
}
