/* The complex FFT's plan record (reset, move, clear), its entry pairs and create slots, and the
 * baseline planning: the fixed 16- and 32-point kernels and the radix pass plan with its
 * tables (see kxfft_complex.h). Baseline code. */
#include "kxfft_complex.h"
#include "kxfft_avx2_large.h"

#include <string.h>

/* ---- the record ---------------------------------------------------------------------------------- */

void kxfft_complex_plan_reset(kxfft_complex_plan* plan, int n)
{
    memset(plan, 0, sizeof *plan);
    plan->n = n;
}

void kxfft_complex_plan_move(kxfft_complex_plan* dst, kxfft_complex_plan* src)
{
    *dst = *src;
    for (int p = 0; p < 3; ++p)
        for (int i = 0; i < KXFFT_PASS_PLAN_TABLES; ++i)
            kxfft_table_take(&dst->passes[p].tables[i], &src->passes[p].tables[i]);
}

void kxfft_complex_plan_clear(kxfft_complex_plan* plan)
{
    kxfft_pass_plan_clear(&plan->passes[KXFFT_RADIX_PASSES]);
    kxfft_pass_plan_clear(&plan->passes[KXFFT_TWOLEVEL_PASSES]);
    kxfft_pass_plan_clear(&plan->passes[KXFFT_FACTOR_PASSES]);
}

static int is_size(int n)
{
    return n >= 16 && (n & (n - 1)) == 0;
}

/* ---- entries -------------------------------------------------------------------------------------- */

static inline void run_forward(const kxfft_pass_plan* p, const float* re_in, const float* im_in, float* re_out,
                               float* im_out)
{
    if (p->whole != NULL) {
        p->whole(p, re_in, im_in, re_out, im_out);
        return;
    }
    p->first_step(p, (float*)re_in, (float*)im_in);
    p->second_step(p, re_out, im_out);
}

#define KXFFT_ENTRY_PAIR(name, member)                                                            \
    void kxfft_complex_##name##_forward(void* plan, const float* re_in, const float* im_in, float* re_out, \
                                        float* im_out)                                            \
    {                                                                                             \
        run_forward(&((kxfft_complex_plan*)plan)->passes[member], re_in, im_in, re_out, im_out);  \
    }                                                                                             \
    void kxfft_complex_##name##_inverse(void* plan, const float* re_in, const float* im_in, float* re_out, \
                                        float* im_out)                                            \
    {                                                                                             \
        run_forward(&((kxfft_complex_plan*)plan)->passes[member], im_in, re_in, im_out, re_out);  \
    }

KXFFT_ENTRY_PAIR(radix, KXFFT_RADIX_PASSES)
KXFFT_ENTRY_PAIR(twolevel, KXFFT_TWOLEVEL_PASSES)
KXFFT_ENTRY_PAIR(factor, KXFFT_FACTOR_PASSES)

/* ---- radix pass plan tables ---------------------------------------------------------------------- */

int32_t kxfft_complex_leaf(int32_t m, int32_t leaf_limit)
{
    int32_t tz = 0;
    while (tz < 31 && ((m >> tz) & 1) == 0)
        ++tz;
    if (tz & 1)
        return 8;
    return m <= 16 || leaf_limit < 16 ? 4 : 16;
}

/* rev(j) = (m/H) j0 + (m/4H) e0 + ... for j = j0 + H (e0 + 4 e1 + ...): the two-level plans'
 * digit reversal with the leaf radix H */
static int32_t digit_rev(int32_t j, int32_t m, int32_t h)
{
    return kxfft_avx2_digit_rev(j, m, h);
}

void kxfft_sse2_radix4_twiddles(int32_t n, int32_t k0, int32_t count, float* out)
{
    kxfft_radix4_triples(n, k0, count, out, kxfft_twiddle_of);
}

static void put(float* block, int32_t p, kxfft_twiddle w)
{
    block[p] = w.cos;
    block[4 + p] = w.sin;
}

/* blocks of 4-wide values, zeroed, capacity a whole number of 64-byte lines */
static int alloc_blocks(kxfft_table* t, int64_t blocks)
{
    if (kxfft_table_alloc(t, (blocks + 1) / 2 * 2, KXFFT_BLOCK4_FLOATS * sizeof(float)) != 0)
        return -1;
    t->size = blocks;
    return 0;
}

static int alloc_ints(kxfft_table* t, int64_t count)
{
    if (kxfft_table_alloc(t, (count + 15) / 16 * 16, sizeof(int32_t)) != 0)
        return -1;
    t->size = count;
    return 0;
}

/* One level of N: for k < N/4 the broadcast blocks w_N^k, w_N^2k, w_N^3k. */
static void fill_level(float* blocks, int32_t n)
{
    kxfft_radix4_level(blocks, n, 4, kxfft_sse2_radix4_twiddles);
}

static int64_t level_blocks(int32_t n)
{
    return 3 * (int64_t)(n / 4);
}

int kxfft_sse2_radix_pass_plan_init(kxfft_pass_plan* plan, int32_t n, int32_t r, int32_t pad, int32_t leaf_limit,
                                    const uint8_t build[3])
{
    memset(plan, 0, sizeof *plan);
    if (n < 16 || (n & (n - 1)) != 0 || (r != 4 && r != 8 && r != 16) || n / r < 4 || pad < 0)
        return -1;
    const int32_t m = n / r, h = kxfft_complex_leaf(m, leaf_limit);
    plan->first_factor = r;
    plan->second_factor = m;
    plan->row_pad = pad;

    /* first radix: levels d = R, R/4, ... while the previous was at least 32 */
    int64_t first = 0;
    for (int32_t d = r;; d /= 4) {
        first += level_blocks(d);
        if (d < 32)
            break;
    }
    if (alloc_blocks(&plan->first_twiddles, first + 4) != 0)
        return -1;
    float* ft = (float*)plan->first_twiddles.data;
    for (int32_t d = r;; d /= 4) {
        fill_level(ft, d);
        ft += level_blocks(d) * KXFFT_BLOCK4_FLOATS;
        if (d < 32)
            break;
    }

    int64_t stages = 0;
    for (int32_t g = 4 * h; g <= m; g *= 4)
        stages += level_blocks(g);
    if (alloc_blocks(&plan->second_twiddles, stages + 4) != 0)
        return -1;
    float* st = (float*)plan->second_twiddles.data;
    for (int32_t g = 4 * h; g <= m; g *= 4) {
        fill_level(st, g);
        st += level_blocks(g) * KXFFT_BLOCK4_FLOATS;
    }

    if (build[0]) {
        if (alloc_blocks(&plan->cross_twiddles_even, (int64_t)(m / 4) * r) != 0)
            return -1;
        float* t = (float*)plan->cross_twiddles_even.data;
        for (int32_t i = 0; i < m / 4; ++i)
            for (int32_t k = 0; k < r; ++k, t += KXFFT_BLOCK4_FLOATS)
                for (int32_t p = 0; p < 4; ++p)
                    put(t, p, kxfft_twiddle_of((int64_t)k * (4 * i + p) % n, n));
    }
    if (build[1]) {
        if (alloc_blocks(&plan->cross_twiddles_odd, (int64_t)(r / 4) * m) != 0)
            return -1;
        float* t = (float*)plan->cross_twiddles_odd.data;
        for (int32_t i = 0; i < r / 4; ++i)
            for (int32_t j = 0; j < m; ++j, t += KXFFT_BLOCK4_FLOATS)
                for (int32_t p = 0; p < 4; ++p)
                    put(t, p, kxfft_twiddle_of((int64_t)digit_rev(j, m, h) * (4 * i + p) % n, n));
    }
    if (alloc_ints(&plan->digit_reversal, m) != 0)
        return -1;
    int32_t* rev = (int32_t*)plan->digit_reversal.data;
    for (int32_t j = 0; j < m; ++j)
        rev[j] = digit_rev(j, m, h);
    if (build[2]) {
        if (alloc_ints(&plan->digit_reversal_inv, m) != 0)
            return -1;
        int32_t* inv = (int32_t*)plan->digit_reversal_inv.data;
        for (int32_t j = 0; j < m; ++j)
            inv[rev[j]] = j;
    }
    if (alloc_blocks(&plan->pass_scratch, 2 * (int64_t)(m > r ? m : r)) != 0)
        return -1;
    const int64_t rows = (int64_t)m * (r / 4 + pad);
    const int64_t packed = (4 * (int64_t)pad + 32) * (r / 4) * (m / 4) / 8;
    if (alloc_blocks(&plan->intermediate, (rows > packed ? rows : packed) + 8) != 0)
        return -1;
    return 0;
}

/* ---- baseline planning ------------------------------------------------------------------------- */

static int trailing_zeros(uint32_t v)
{
    return v == 0 ? 32 : __builtin_ctz(v);
}

int kxfft_sse2_complex_plan_init(kxfft_complex_plan* plan, int n)
{
    kxfft_complex_plan_reset(plan, n);
    if (!is_size(n))
        return -1;
    if (n == 16 || n == 32) {
        plan->forward = n == 16 ? kxfft_sse2_complex16_forward : kxfft_sse2_complex32_forward;
        plan->inverse = n == 16 ? kxfft_sse2_complex16_inverse : kxfft_sse2_complex32_inverse;
        return 0;
    }
    int32_t r, pad;
    if (n == 64) {
        r = 4, pad = 0;
    } else if (n == 512) {
        r = 16, pad = 1;
    } else if ((trailing_zeros((uint32_t)n / 4) & 1) || (uint32_t)n > 6553u) {
        r = 4, pad = 0;
    } else {
        r = 8, pad = 1;
    }
    const int32_t m = n / r;
    const int parity = (m <= 16 || (trailing_zeros((uint32_t)m) & 1)) ? 1 : 0;
    const uint8_t build[3] = { (uint8_t)(parity == 0), (uint8_t)(parity == 1), 0 };
    kxfft_pass_plan tmp;
    const int status = kxfft_sse2_radix_pass_plan_init(&tmp, n, r, pad, 16, build);
    tmp.parity = (uint8_t)parity;
    if (parity == 1) {
        tmp.first_step = r == 16 && pad == 1 ? kxfft_sse2_first_pass_r16
                         : r == 8 && pad == 1 ? kxfft_sse2_first_pass_r8
                         : r == 4 && pad == 0 ? kxfft_sse2_first_pass_r4
                                              : kxfft_sse2_first_pass;
        tmp.second_step = m == 16 ? kxfft_sse2_last_pass_post_m16
                          : m == 32 ? kxfft_sse2_last_pass_post_m32
                                    : kxfft_sse2_last_pass_post;
        if (r == 4 && pad == 0)
            tmp.whole = m == 4 ? kxfft_sse2_whole_4x4
                        : m == 8 ? kxfft_sse2_whole_4x8
                        : m == 16 ? kxfft_sse2_whole_4x16
                        : m == 32 ? kxfft_sse2_whole_4x32
                                  : NULL;
        else if (r == 8 && pad == 1 && m == 32)
            tmp.whole = kxfft_sse2_whole_8x32;
    } else {
        tmp.first_step = r == 4 && pad == 0 ? kxfft_sse2_first_pass_pre_r4 : kxfft_sse2_first_pass_pre;
        tmp.second_step = kxfft_sse2_last_pass_plain;
    }
    kxfft_pass_plan_assign(&plan->passes[KXFFT_RADIX_PASSES], &tmp);
    kxfft_pass_plan_clear(&tmp);
    if (status != 0)
        return -1;
    plan->forward = kxfft_complex_radix_forward;
    plan->inverse = kxfft_complex_radix_inverse;
    return 0;
}

/* ---- AVX2 planning ---------------------------------------------------------------------------------- */

int kxfft_avx2_complex_plan_init(kxfft_complex_plan* plan, int n)
{
    kxfft_complex_plan_reset(plan, n);
    if (!is_size(n))
        return -1;
    if (n <= 64) {
        plan->forward = n == 16 ? kxfft_avx2_complex16_forward
                        : n == 32 ? kxfft_avx2_complex32_forward
                                  : kxfft_avx2_complex64_forward;
        plan->inverse = n == 16 ? kxfft_avx2_complex16_inverse
                        : n == 32 ? kxfft_avx2_complex32_inverse
                                  : kxfft_avx2_complex64_inverse;
        return 0;
    }
    kxfft_pass_plan tmp;
    const int status = kxfft_avx2_pass_plan_init(&tmp, n, 1);
    kxfft_pass_plan_assign(&plan->passes[KXFFT_TWOLEVEL_PASSES], &tmp);
    kxfft_pass_plan_clear(&tmp);
    if (status != 0)
        return -1;
    plan->forward = kxfft_complex_twolevel_forward;
    plan->inverse = kxfft_complex_twolevel_inverse;
    return 0;
}

/* ---- create slots ---------------------------------------------------------------------------------- */

void kxfft_complex_hand_out(kxfft_plan_ref* ref, kxfft_complex_plan* built, int status)
{
    memset(ref, 0, sizeof *ref);
    if (status == 0 && built->forward != NULL && built->inverse != NULL) {
        kxfft_complex_plan* heap = (kxfft_complex_plan*)kxfft_alloc(sizeof *heap);
        if (heap != NULL) {
            kxfft_complex_plan_move(heap, built);
            ref->plan = heap;
            ref->fn.complex.forward = heap->forward;
            ref->fn.complex.inverse = heap->inverse;
        }
    }
    kxfft_complex_plan_clear(built);
}

void kxfft_sse2_create_complex(kxfft_plan_ref* ref, int n)
{
    kxfft_complex_plan tmp;
    kxfft_complex_hand_out(ref, &tmp, kxfft_sse2_complex_plan_init(&tmp, n));
}

void kxfft_avx2_create_complex(kxfft_plan_ref* ref, int n)
{
    kxfft_complex_plan tmp;
    kxfft_complex_hand_out(ref, &tmp, kxfft_avx2_complex_plan_init(&tmp, n));
}
