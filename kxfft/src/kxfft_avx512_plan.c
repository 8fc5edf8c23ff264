/* The builders of the AVX-512 large real FFT, plan A (see kxfft_avx512_large.h): the pass plan of
 * m points (radix-4 triples, cross twiddles, digit reversal, work tables) and plan A around it
 * (real twiddles, lane and block twiddles of the largest sizes, scratch, the choice of members).
 * Baseline code that only stores the addresses of a build's kernels; it runs only where AVX2 is
 * available, since every table value comes from the fused twiddle routine on the processor's
 * fused multiply-add. An allocation that fails is reported (-1), never fatal. */
#include "kxfft_avx512_large.h"
#include "kxfft_avx2_large.h"

#include <assert.h>
#include <string.h>

#define BF KXFFT_A5_BLOCK_FLOATS

static int32_t log2i(int64_t v)
{
    int32_t a = 0;
    while (((int64_t)1 << (a + 1)) <= v)
        ++a;
    return a;
}

/* ---- twiddles and permutations -------------------------------------------------------------------- */

int32_t kxfft_avx512_first_radix(int32_t l, int32_t max_radix)
{
    if (log2i(l) & 1)
        return 8;
    return max_radix < 16 || l <= 16 ? 4 : 16;
}

int32_t kxfft_avx512_digit_rev(int32_t i, int32_t l, int32_t e)
{
    if (l <= 1)
        return 0;
    const int32_t f = l / e;
    if (f < 2)
        return i;
    int32_t rest = i / e, r = 0;
    for (int32_t s = f; s > 1; s /= 4) {
        r = 4 * r + (rest & 3);
        rest >>= 2;
    }
    return f * (i % e) + r;
}

void kxfft_avx512_radix4_twiddles(int32_t t, int32_t k0, int32_t count, float* out)
{
    for (int32_t i = 0; i < count; ++i)
        for (int32_t q = 1; q <= 3; ++q) {
            const kxfft_twiddle w = kxfft_avx2_twiddle((int64_t)q * (k0 + i) % t, t);
            out[2 * (3 * i + q - 1)] = w.cos;
            out[2 * (3 * i + q - 1) + 1] = w.sin;
        }
}

void kxfft_avx512_cross_twiddles(int32_t m, int32_t d, int32_t l, float* out)
{
    for (int32_t i = 0; i < l / 16; ++i)
        for (int32_t j = 0; j < d; ++j, out += BF)
            for (int32_t k = 0; k < 16; ++k) {
                const kxfft_twiddle w = kxfft_avx2_twiddle((int64_t)j * (16 * i + k) % m, m);
                out[k] = w.cos;
                out[16 + k] = w.sin;
            }
}

void kxfft_avx512_cross_twiddles_rev(int32_t d16, int32_t l, int32_t m, float* out, int32_t e)
{
    for (int32_t i = 0; i < d16; ++i)
        for (int32_t j = 0; j < l; ++j, out += BF) {
            const int64_t r = kxfft_avx512_digit_rev(j, l, e);
            for (int32_t k = 0; k < 16; ++k) {
                const kxfft_twiddle w = kxfft_avx2_twiddle(r * (16 * i + k) % m, m);
                out[k] = w.cos;
                out[16 + k] = w.sin;
            }
        }
}

/* ---- tables ------------------------------------------------------------------------------------------ */

/* `count` elements of `bytes`, capacity rounded up to `round`; `zero`: every element cleared,
 * else the rounding tail only (the builder writes the rest). */
static int alloc_elems(kxfft_table* t, int64_t count, int64_t round, size_t bytes, int zero)
{
    const int64_t capacity = (count + round - 1) / round * round;
    if (capacity == 0)
        return 0;
    if ((zero ? kxfft_table_alloc(t, capacity, bytes) : kxfft_table_alloc_unzeroed(t, capacity, bytes)) != 0)
        return -1;
    memset((char*)t->data + (size_t)count * bytes, 0, (size_t)(capacity - count) * bytes);
    t->size = count;
    return 0;
}

#define PAIR_BYTES (2 * sizeof(float))
#define BLOCK_BYTES (BF * sizeof(float))

int kxfft_avx512_pass_plan_init(kxfft_pass_plan* plan, int32_t m, int32_t d, int32_t row_pad,
                                int32_t max_radix, const uint8_t requests[3])
{
    memset(plan, 0, sizeof *plan);
    const int32_t l = m / d;
    plan->first_factor = d;
    plan->second_factor = l;
    plan->row_pad = row_pad;

    /* first factor: sizes d, d/4, ... down to the first below 32, four spare zero pairs */
    int64_t first = 0;
    for (int32_t s = d;; s /= 4) {
        first += 3 * (int64_t)(s / 4);
        if (s < 32)
            break;
    }
    if (alloc_elems(&plan->first_twiddles, first + 4, 8, PAIR_BYTES, 1) != 0)
        return -1;
    for (int32_t s = d;; s /= 4) {
        kxfft_avx512_radix4_twiddles(s, 0, s / 4,
                                     (float*)plan->first_twiddles.data + 2 * kxfft_avx2_first_level(d, s));
        if (s < 32)
            break;
    }

    /* second factor: sizes 4E, 16E, ... up to L */
    const int32_t e = kxfft_avx512_first_radix(l, max_radix);
    const int64_t second = kxfft_avx2_second_level(e, 4 * l);
    if (second > 0) {
        if (alloc_elems(&plan->second_twiddles, second + 4, 8, PAIR_BYTES, 1) != 0)
            return -1;
        for (int32_t s = 4 * e; s <= l; s *= 4)
            kxfft_avx512_radix4_twiddles(s, 0, s / 4,
                                         (float*)plan->second_twiddles.data + 2 * kxfft_avx2_second_level(e, s));
    }

    if (requests[0] && l >= 16) {
        if (alloc_elems(&plan->cross_twiddles_even, (int64_t)d * (l / 16), 1, BLOCK_BYTES, 0) != 0)
            return -1;
        kxfft_avx512_cross_twiddles(m, d, l, (float*)plan->cross_twiddles_even.data);
    }
    if (requests[1] && d >= 16) {
        if (alloc_elems(&plan->cross_twiddles_odd, (int64_t)(d / 16) * l, 1, BLOCK_BYTES, 0) != 0)
            return -1;
        kxfft_avx512_cross_twiddles_rev(d / 16, l, m, (float*)plan->cross_twiddles_odd.data, e);
    }

    if (alloc_elems(&plan->digit_reversal, l, 16, sizeof(int32_t), 0) != 0)
        return -1;
    if (requests[2] && alloc_elems(&plan->digit_reversal_inv, l, 16, sizeof(int32_t), 0) != 0)
        return -1;
    int32_t* rev = (int32_t*)plan->digit_reversal.data;
    int32_t* inv = (int32_t*)plan->digit_reversal_inv.data;
    for (int32_t i = 0; i < l; ++i) {
        rev[i] = kxfft_avx512_digit_rev(i, l, e);
        if (inv != NULL)
            inv[rev[i]] = i;
    }

    if (alloc_elems(&plan->pass_scratch, 2 * (int64_t)(d > l ? d : l), 1, BLOCK_BYTES, 1) != 0)
        return -1;
    const uint64_t rows = (uint64_t)l * (uint64_t)(d / 16 + row_pad);
    const uint64_t packed = ((uint64_t)(16 * row_pad + 512) * (uint64_t)(d / 16) * (uint64_t)(l / 16)) >> 5;
    if (alloc_elems(&plan->intermediate, (int64_t)(rows > packed ? rows : packed) + 8, 1, BLOCK_BYTES, 1) != 0)
        return -1;
    return 0;
}

/* ---- plan A ------------------------------------------------------------------------------------------ */

/* The half-size spectrum of a large plan: the two halves 16 floats apart, and 16 spare floats after
 * the imaginary half (the split and merge touch one run of 16 past bin m - 1, the edge bin the
 * executor rewrites). */
static int half_spectrum_scratch(kxfft_table* t, int32_t m)
{
    if (alloc_elems(t, 2 * (int64_t)m + 32, 16, sizeof(float), 1) != 0)
        return -1;
    t->size = 2 * (int64_t)m + 16;
    return 0;
}

/* Lane twiddles w_n^l (l < lanes: cosines, then the negated sines, in `lane_twiddles`) and the
 * n/(4 lanes) block pairs w_n^(lanes j), whole for the inverse merge and halved for the forward
 * split; plan A's blocks are 16 lanes wide, plan B's 8. */
static int lane_and_pair_twiddles(float* lane_twiddles, int lanes, kxfft_table* post_pairs,
                                  kxfft_table* pre_pairs, int n, int zero)
{
    for (int l = 0; l < lanes; ++l) {
        const kxfft_twiddle w = kxfft_avx2_twiddle(l % n, n);
        lane_twiddles[l] = w.cos;
        lane_twiddles[lanes + l] = w.sin;
    }
    const int64_t pairs = n / (4 * lanes);
    if (alloc_elems(post_pairs, pairs, 8, PAIR_BYTES, zero) != 0
        || alloc_elems(pre_pairs, pairs, 8, PAIR_BYTES, zero) != 0)
        return -1;
    float* hp = (float*)post_pairs->data;
    float* fp = (float*)pre_pairs->data;
    for (int64_t j = 0; j < pairs; ++j) {
        const kxfft_twiddle w = kxfft_avx2_twiddle(lanes * j % n, n);
        fp[2 * j] = w.cos;
        fp[2 * j + 1] = w.sin;
        hp[2 * j] = 0.5f * w.cos;
        hp[2 * j + 1] = 0.5f * w.sin;
    }
    return 0;
}

static int block_twiddles(kxfft_large_plan_a* plan, int n)
{
    return lane_and_pair_twiddles(plan->fine_twiddles, 16, &plan->post_pairs, &plan->pre_pairs, n, 0);
}

int kxfft_avx512_factor_pass_plan_init(kxfft_pass_plan* dst, int32_t m, int32_t d, const kxfft_avx512_large_set* set)
{
    const int32_t l = m / d;
    const int32_t parity = ((l <= 16) | __builtin_ctz((unsigned)l)) & 1;

    kxfft_pass_plan tmp;
    const uint8_t requests[3] = { (uint8_t)(parity == 0), (uint8_t)(parity == 1), 0 };
    const int status = kxfft_avx512_pass_plan_init(&tmp, m, d, 1, 16, requests);
    tmp.parity = (uint8_t)parity;
    const int r16 = tmp.first_factor == 16 && tmp.row_pad == 1;
    if (parity == 1) {
        tmp.first_step = r16 ? set->head_odd_r16 : set->head_odd;
        tmp.second_step = l == 16 ? set->tail_odd_l16 : l == 32 ? set->tail_odd_l32 : set->tail_odd;
        tmp.whole = r16 && l == 16 ? set->all_passes_256 : NULL;
    } else {
        tmp.first_step = r16 ? set->head_even_r16 : set->head_even;
        tmp.second_step = set->tail_even;
    }
    kxfft_pass_plan_assign(dst, &tmp);
    kxfft_pass_plan_clear(&tmp);
    return status;
}

int kxfft_avx512_large_plan_a_init(kxfft_large_plan_a* plan, int n, int batch,
                                   const kxfft_avx512_large_set* set)
{
    memset(plan, 0, sizeof *plan);
    const int32_t m = n / 2;
    plan->n = n;
    plan->input_pairs = m / batch;

    int32_t d = 16;
    (void)kxfft_avx512_large_layout(n, batch, &d);
    const int32_t l = m / d;
    const int pass_status = kxfft_avx512_factor_pass_plan_init(&plan->pass, m, d, set);
    const int r16 = plan->pass.first_factor == 16 && plan->pass.row_pad == 1;
    if (pass_status != 0
        || kxfft_avx2_real_twiddles(n, &plan->post_cos, &plan->post_sin, &plan->pre_cos, &plan->pre_sin) != 0
        || (n >= 131072 && block_twiddles(plan, n) != 0))
        return -1;
    if (half_spectrum_scratch(&plan->scratch, m) != 0)
        return -1;

    kxfft_large_slots_a* s = &plan->fused_passes;
    const int batched = plan->input_pairs > 0 && plan->input_pairs < m;
    const int family = plan->pass.parity == 1 ? 1 : 0;
    s->first_pass = set->first[family][r16][batched][0];
    s->first_pass_mul = set->first[family][r16][batched][1];
    const int form = family == 0 ? 3 : l == 16 ? 1 : l == 32 ? 2 : 0;
    s->last_pass = set->last[form][0];
    s->last_pass_mul = set->last[form][1];
    if (family == 1 && l == 16 && r16 && !batched) {
        s->whole_forward = set->forward_512;
        s->whole_inverse = set->inverse_512;
    }
    return 0;
}

/* ---- the blocked pass plan (plan B and the 128-point complex FFT) ---------------------------------- */

#define B8 KXFFT_B8_BLOCK_FLOATS
#define B8_BYTES (B8 * sizeof(float))

/* The broadcast blocks of the radix-4 triples of stage size s, k = 0 .. s/4 - 1. */
static void broadcast_triples(int32_t s, float* out)
{
    for (int32_t k0 = 0; k0 < s / 4; k0 += 8) {
        const int32_t count = s / 4 - k0 < 8 ? s / 4 - k0 : 8;
        float pairs[3 * 8 * 2];
        kxfft_avx512_radix4_twiddles(s, k0, count, pairs);
        for (int32_t i = 0; i < 3 * count; ++i, out += B8)
            for (int lane = 0; lane < 8; ++lane) {
                out[lane] = pairs[2 * i];
                out[8 + lane] = pairs[2 * i + 1];
            }
    }
}

static void lane_block(float* block, int32_t lane, int64_t exponent, int32_t period)
{
    const kxfft_twiddle w = kxfft_avx2_twiddle(exponent % period, period);
    block[lane] = w.cos;
    block[8 + lane] = w.sin;
}

void kxfft_avx512_blocked_pre_twiddles(int32_t m, int32_t r, int32_t l, float* table)
{
    if (l < 8 || r < 1)
        return;
    for (int32_t i = 0; i < l / 8; ++i)
        for (int32_t j = 0; j < r; ++j, table += B8)
            for (int32_t k = 0; k < 8; ++k)
                lane_block(table, k, (int64_t)j * (8 * i + k), m);
}

void kxfft_avx512_blocked_post_twiddles(int32_t r8, int32_t l, int32_t h, int32_t m, float* table)
{
    if (r8 < 1 || l < 1)
        return;
    for (int32_t i = 0; i < r8; ++i)
        for (int32_t j = 0; j < l; ++j, table += B8) {
            const int64_t rev = kxfft_avx512_digit_rev(j, l, h);
            for (int32_t k = 0; k < 8; ++k)
                lane_block(table, k, rev * (8 * i + k), m);
        }
}

int kxfft_avx512_pass_plan_init_blocked(kxfft_pass_plan* plan, int32_t m, int32_t r, int32_t pad,
                                        int32_t leaf_limit, const uint8_t build[3])
{
    memset(plan, 0, sizeof *plan);
    const int32_t l = m / r;
    plan->first_factor = r;
    plan->second_factor = l;
    plan->row_pad = pad;

    /* first pass: levels r, r/4, ... while the previous one was at least 32; four zero blocks */
    int64_t first = 0;
    for (int32_t d = r;; d /= 4) {
        first += 3 * (int64_t)(d / 4);
        if (d < 32)
            break;
    }
    if (alloc_elems(&plan->first_twiddles, first + 4, 1, B8_BYTES, 1) != 0)
        return -1;
    float* ft = (float*)plan->first_twiddles.data;
    for (int32_t d = r;; d /= 4) {
        broadcast_triples(d, ft);
        ft += 3 * (d / 4) * B8;
        if (d < 32)
            break;
    }

    /* last pass: radix-4 stages g = 4H, 16H, ... up to L; four zero blocks */
    const int32_t h = kxfft_avx512_first_radix(l, leaf_limit);
    int64_t stages = 0;
    for (int64_t g = 4 * (int64_t)h; g <= l; g *= 4)
        stages += 3 * (g / 4);
    if (alloc_elems(&plan->second_twiddles, stages + 4, 1, B8_BYTES, 1) != 0)
        return -1;
    float* st = (float*)plan->second_twiddles.data;
    for (int32_t g = 4 * h; g <= l; g *= 4) {
        broadcast_triples(g, st);
        st += 3 * (g / 4) * B8;
    }

    if (build[0] == 1) {
        if (alloc_elems(&plan->cross_twiddles_even, (int64_t)(l / 8) * r, 1, B8_BYTES, 1) != 0)
            return -1;
        kxfft_avx512_blocked_pre_twiddles(m, r, l, (float*)plan->cross_twiddles_even.data);
    }
    if (build[1] != 0) {
        if (alloc_elems(&plan->cross_twiddles_odd, (int64_t)(r / 8) * l, 1, B8_BYTES, 1) != 0)
            return -1;
        kxfft_avx512_blocked_post_twiddles(r / 8, l, h, m, (float*)plan->cross_twiddles_odd.data);
    }

    if (alloc_elems(&plan->digit_reversal, l, 16, sizeof(int32_t), 1) != 0)
        return -1;
    if (build[2] == 1 && alloc_elems(&plan->digit_reversal_inv, l, 16, sizeof(int32_t), 1) != 0)
        return -1;
    int32_t* rev = (int32_t*)plan->digit_reversal.data;
    int32_t* inv = (int32_t*)plan->digit_reversal_inv.data;
    for (int32_t j = 0; j < l; ++j) {
        rev[j] = kxfft_avx512_digit_rev(j, l, h);
        if (inv != NULL)
            inv[rev[j]] = j;
    }

    if (alloc_elems(&plan->pass_scratch, 2 * (int64_t)(l > r ? l : r), 1, B8_BYTES, 1) != 0)
        return -1;
    const uint64_t rows = (uint64_t)l * (uint64_t)(r / 8 + pad);
    const uint64_t packed = ((uint64_t)(8 * pad + 128) * (uint64_t)(r / 8) * (uint64_t)(l / 8)) / 16;
    if (alloc_elems(&plan->intermediate, (int64_t)(rows > packed ? rows : packed) + 8, 1, B8_BYTES, 1) != 0)
        return -1;
    return 0;
}

int kxfft_avx512_b_block_twiddles(kxfft_large_plan_b* plan, int n)
{
    return lane_and_pair_twiddles(plan->start_twiddles, 8, &plan->post_pairs, &plan->pre_pairs, n, 1);
}

int kxfft_avx512_blocked_pass_plan_install(kxfft_pass_plan* dst, int32_t m, const kxfft_avx512_blocked_set* set)
{
    const int32_t l = m / 8;
    if (l != 8 && l != 16)
        return -1;
    kxfft_pass_plan tmp;
    const uint8_t build[3] = { 0, 1, 0 };
    const int status = kxfft_avx512_pass_plan_init_blocked(&tmp, m, 8, 1, 16, build);
    tmp.parity = 1;
    tmp.first_step = set->first_r8;
    tmp.second_step = l == 8 ? set->last_m8 : set->last_m16;
    tmp.whole = l == 8 ? set->whole_8x8 : set->whole_8x16;
    kxfft_pass_plan_assign(dst, &tmp);
    kxfft_pass_plan_clear(&tmp);
    return status;
}

/* ---- plan B ------------------------------------------------------------------------------------------ */

int kxfft_avx512_b_real_tables(kxfft_large_plan_b* plan, int n)
{
    if (kxfft_avx2_real_twiddles(n, &plan->post_cos, &plan->post_sin, &plan->pre_cos, &plan->pre_sin) != 0
        || (n >= 131072 && kxfft_avx512_b_block_twiddles(plan, n) != 0))
        return -1;
    return half_spectrum_scratch(&plan->scratch, n / 2);
}

int kxfft_avx512_large_plan_b_init(kxfft_large_plan_b* plan, int n, int batch,
                                   const kxfft_avx512_blocked_set* set)
{
    memset(plan, 0, sizeof *plan);
    const int32_t m = n / 2, l = m / 8;
    const int parity = n >= 16 ? ((n < 272) | __builtin_ctz((unsigned)n / 16)) & 1 : 1;
    /* the passes exist for parity 1 with 8 or 16 rows (n = 128 and 256): no plan whose transforms
     * would call an empty slot */
    assert(parity == 1 && (l == 8 || l == 16));
    if (parity != 1 || (l != 8 && l != 16))
        return -1;
    plan->n = n;
    plan->input_pairs = m / batch;

    const int pass_status = kxfft_avx512_blocked_pass_plan_install(&plan->pass, m, set);
    if (pass_status != 0 || kxfft_avx512_b_real_tables(plan, n) != 0)
        return -1;

    /* the fused passes (the pruned first passes below batch 1), and at batch 1 the whole-size pair */
    kxfft_large_slots* s = &plan->fused_passes;
    const int pruned = plan->input_pairs > 0 && plan->input_pairs < m;
    s->first_pass = set->first_real[pruned][0];
    s->first_pass_mul = set->first_real[pruned][1];
    s->last_pass = set->last_real[l == 16][0];
    s->last_pass_mul = set->last_real[l == 16][1];
    if (!pruned) {
        s->whole_forward = set->whole_forward[l == 16];
        s->whole_inverse = set->whole_inverse[l == 16];
    }
    return 0;
}
