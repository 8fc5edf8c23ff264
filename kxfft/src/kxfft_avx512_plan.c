/* The builders of the AVX-512 large real FFT, plan A (see kxfft_avx512_large.h): the pass plan of
 * m points (radix-4 triples, cross twiddles, digit reversal, work tables) and plan A around it
 * (real twiddles, lane and block twiddles of the largest sizes, scratch, the choice of members),
 * and the rule that chooses between plan A and plan B.
 * Baseline code that only stores the addresses of a build's kernels; it runs only where AVX2 is
 * available, since every table value comes from the fused twiddle routine on the processor's
 * fused multiply-add. An allocation that fails is reported (-1), never fatal. */
#include "kxfft_avx512_large.h"
#include "kxfft_avx2_large.h"

#include <assert.h>
#include <string.h>

#define BF KXFFT_A5_BLOCK_FLOATS

/* ---- the layout rule ------------------------------------------------------------------------------ */

int kxfft_avx512_large_layout(int n, int batch, int32_t* d_out)
{
    const int32_t m = n / 2;
    int32_t d = 16;
    const int named = m == 16384 || m == 65536 || m == 262144;
    if (m == 16384)
        d = 16;
    else if (m == 65536 || m == 262144)
        d = 128;
    else if (m >= 2048 && m <= 32768 && (m / 64) % 16 == 0)
        d = 64;
    if (d_out != NULL)
        *d_out = d;
    if ((n & 1) != 0 || batch <= 0)
        return 'B';
    if ((named || m >= 256) && m % d == 0 && m / d >= 4 && (m / d) % 16 == 0 && (m / batch) % 16 == 0)
        return 'A';
    return 'B';
}

/* ---- tables ------------------------------------------------------------------------------------------ */

/* `count` elements of `bytes`, capacity rounded up to `round`; `zero`: every element cleared,
 * else the rounding second step only (the builder writes the rest). */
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

/* The plan A layout of the two-level pass plan: blocks of 16 lanes, stage twiddles as pairs
 * broadcast where they are used, the fused twiddle routine. */
static const kxfft_two_level_layout plan_a_layout = { 16, 1, kxfft_avx2_twiddle };

int kxfft_avx512_pass_plan_init(kxfft_pass_plan* plan, int32_t m, int32_t d, int32_t row_pad,
                                int32_t max_radix, const uint8_t requests[3])
{
    return kxfft_two_level_build(plan, &plan_a_layout, m, d, row_pad, max_radix, requests);
}

/* ---- plan A ------------------------------------------------------------------------------------------ */

/* The half-size spectrum of a large plan: the two halves 16 floats apart, and 16 spare floats after
 * the imaginary half (the split and merge touch one run of 16 past bin m - 1, the edge bin the
 * executor rewrites). */
static int half_spectrum_scratch(kxfft_table* t, int32_t m)
{
    if (kxfft_table_alloc_work(t, 2 * (int64_t)m + 32, sizeof(float)) != 0)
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
        tmp.first_step = r16 ? set->first_odd_f16 : set->first_odd;
        tmp.second_step = l == 16 ? set->second_odd_q16 : l == 32 ? set->second_odd_q32 : set->second_odd;
        tmp.whole = r16 && l == 16 ? set->whole_256 : NULL;
    } else {
        tmp.first_step = r16 ? set->first_even_f16 : set->first_even;
        tmp.second_step = set->second_even;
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

/* The plan B layout: blocks of 8 lanes, stage twiddles as broadcast blocks. */
static const kxfft_two_level_layout plan_b_layout = { 8, 0, kxfft_avx2_twiddle };

int kxfft_avx512_pass_plan_init_blocked(kxfft_pass_plan* plan, int32_t m, int32_t r, int32_t pad,
                                        int32_t leaf_limit, const uint8_t build[3])
{
    const uint8_t requests[3] = { (uint8_t)(build[0] == 1), (uint8_t)(build[1] != 0), (uint8_t)(build[2] == 1) };
    return kxfft_two_level_build(plan, &plan_b_layout, m, r, pad, leaf_limit, requests);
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
