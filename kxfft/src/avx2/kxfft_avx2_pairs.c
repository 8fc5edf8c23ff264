/* Two radix-4 block stages of the single-kernel form in one sweep (see kxfft_avx2_large.h): the
 * 16 blocks g + j + s a + 4 s b (a, b = 0 .. 3) go through stage i (span s: the butterflies over
 * a, one per b, position j) and then stage i + 1 (span 4 s: the butterflies over b, one per a,
 * position j + s a) before they are stored again. Every butterfly, twiddle product and sum is
 * the one block_stage computes, so the results are the single stages' bits; the arrays are read
 * and written once instead of twice. Positions go J at a time (J consecutive blocks of every
 * stream: whole cache lines per visit when the strides alias in the cache). */
#include "kxfft_avx2_core.h"

/* J: the positions per visit, up to 16 (the 16 J blocks in flight, 16 KB, stay in the L1 cache) */
#define PAIR_MAX_J 16

KX_INLINE void pair_shaped(float* re, float* im, int64_t first, int64_t count, int32_t s, const float* tw0,
                           const float* sre0, const float* sim0, const float* tw1, const float* sre1,
                           const float* sim1, const row_dest* dst, const int kind, const int J)
{
    const int64_t step = 8 * (int64_t)s;
    for (int64_t g = first; g < first + count; g += 16 * (int64_t)s)
        for (int64_t j0 = 0; j0 < s; j0 += J) {
            c8_t v[16 * PAIR_MAX_J];
            /* stage i: per b the butterfly over a at position j */
            pair_first_stage(v, re, im, g, j0, step, tw0, sre0, sim0, 4, J);
            /* stage i + 1: per a the butterfly over b at position j + s a */
            for (int a = 0; a < 4; ++a)
                for (int jj = 0; jj < J; ++jj) {
                    const int64_t j = j0 + jj + (int64_t)s * a, p = 8 * (g + j);
                    c8_t x[4];
                    for (int q = 0; q < 4; ++q)
                        x[q] = v[(4 * q + a) * J + jj];
                    for (int q = 1; q < 4; ++q)
                        x[q] = c8_mul(x[q], radix4_twiddle(tw1, sre1, sim1, j, q));
                    c8_radix4(&x[0], &x[1], &x[2], &x[3]);
                    for (int q = 0; q < 4; ++q)
                        store_block_points(re, im, dst, kind, p + 4 * q * step, x[q]);
                }
        }
}

/* (the twiddle forms, the destination and J made constants of the loops above; the second stage's
 * twiddles are factored wherever the first stage's are) */
#define PAIR_FORMS(K, J)                                                                          \
    do {                                                                                          \
        if (sre0 == NULL && sre1 == NULL)                                                         \
            pair_shaped(re, im, first, count, s, tw0, NULL, NULL, tw1, NULL, NULL, dst, K, J);    \
        else if (sre0 == NULL)                                                                    \
            pair_shaped(re, im, first, count, s, tw0, NULL, NULL, tw1, sre1, sim1, dst, K, J);    \
        else                                                                                      \
            pair_shaped(re, im, first, count, s, tw0, sre0, sim0, tw1, sre1, sim1, dst, K, J);    \
    } while (0)

/* J = min(s, 16): every visit takes whole cache lines of every stream from s = 2 on (at the
 * power-of-two strides of the stages over the whole arrays the 16 streams meet in the same
 * cache sets, and a line left half used is gone before its second half is wanted) */
#define PAIR_WIDTHS(K)                                                                            \
    do {                                                                                          \
        if (s == 1)                                                                               \
            PAIR_FORMS(K, 1);                                                                     \
        else if (s == 2)                                                                          \
            PAIR_FORMS(K, 2);                                                                     \
        else if (s == 4)                                                                          \
            PAIR_FORMS(K, 4);                                                                     \
        else if (s == 8)                                                                          \
            PAIR_FORMS(K, 8);                                                                     \
        else                                                                                      \
            PAIR_FORMS(K, PAIR_MAX_J);                                                            \
    } while (0)

void kxfft_avx2_block_pair(float* re, float* im, int64_t first, int64_t count, int32_t s, const float* tw0,
                           const float* sre0, const float* sim0, const float* tw1, const float* sre1,
                           const float* sim1, const row_dest* dst, int kind)
{
    if (kind == DST_SPLIT)
        PAIR_WIDTHS(DST_SPLIT);
    else if (kind == DST_REAL)
        PAIR_WIDTHS(DST_REAL);
    else
        PAIR_WIDTHS(DST_REAL_MUL);
}

void kxfft_avx2_sk_pair(const kxfft_avx2_sk_stages* st, int32_t i, int64_t offset, int64_t length,
                        const row_dest* dst, int kind)
{
    kxfft_avx2_block_pair(st->re, st->im, offset / 8, length / 8, st->sub[i] / 8, st->twiddles[i], st->scalar_re[i],
                          st->scalar_im[i], st->twiddles[i + 1], st->scalar_re[i + 1], st->scalar_im[i + 1], dst,
                          kind);
}
