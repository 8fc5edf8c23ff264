/* The builders of the AVX2 large real FFT (see kxfft_avx2_large.h): the two-level pass plan of
 * m points (shape, twiddle, cross-twiddle, digit-reversal and work tables) and the large plan B
 * around it (real twiddles, scratch, the choice of the fused passes). Baseline code: it only
 * stores the addresses of the AVX2 kernels, and it runs only where AVX2 is available: every
 * table value comes from the fused twiddle routine on the processor's fused multiply-add. An allocation that fails is reported (-1), never fatal. */
#include "kxfft_avx2_large.h"

#include <string.h>

/* ---- shape ------------------------------------------------------------------------------------------ */

kxfft_avx2_shape kxfft_avx2_shape_of(int32_t m)
{
    kxfft_avx2_shape s;
    int32_t d;
    /* These sizes bypass the square-root rule below. With d = 8 or 16 the second factor comes out
       as 32 for 256 points, 2^15 for 2^18 and 2^19, and 2^17 for 2^20: each an odd power of two,
       so parity is 1 and the leaf radix is 8. */
    if (m == 256 || m == (1 << 18) || m == (1 << 20)) {
        d = 8;
    } else if (m == (1 << 19)) {
        d = 16;
    } else {
        /* Start near the square root: 2^13 points give t = 13 and d = 64, leaving a second factor
           of 128. The floor of 64 below lifts small sizes, so 512 points also get 64 instead of
           16. */
        const int32_t t = kxfft_log2i(m);
        d = (int32_t)1 << (t / 2);
        if (d < 64)
            d = 64;
        /* From 2^16 points d is halved at least once and then until d * 128 fits 16384, which
           means at most 128. 2^16 goes 256 to 128; 2^21 goes 1024, 512, 256, 128. */
        if (t >= 16) {
            do
                d /= 2;
            while ((int64_t)d * 128 > 16384);
        }
        /* Small sizes take factors back until the second one is at least 8. 128 points: 64, 32,
           16, and 128 / 16 = 8 ends the loop. 64 points: 64, 32, 16, 8, where the break on from =
           16 stops the halving, so d never falls below 8. */
        while (m / d <= 7) {
            const int32_t from = d;
            d /= 2;
            if (from <= 17)
                break;
        }
    }
    /* Row padding and the first factor follow from d together: padding goes with a first factor of
       16 or more, and 8 runs unpadded. The kernel choices further down test both values as a pair. */
    s.row_pad = d >= 9 ? 1 : 0;
    s.first_factor = d >= 9 ? d : 8;
    s.second_factor = m / s.first_factor;
    const int32_t lq = kxfft_log2i(s.second_factor);
    /* Parity is 1 for every second factor up to 16 and, above that, for odd powers of two. So 16
       and 32 give 1, while 64 (lq = 6) gives 0 and takes the even kernels. */
    s.parity = ((s.second_factor <= 16) | lq) & 1;
    s.leaf_radix = (lq & 1) ? 8 : s.second_factor < 17 ? 4 : 16;
    return s;
}

/* ---- twiddle tables ---------------------------------------------------------------------------------- */

void kxfft_wide_radix4_triples(int32_t n, int32_t k0, int32_t count, float* out)
{
    kxfft_radix4_triples(n, k0, count, out, kxfft_avx2_twiddle);
}

/* Tables of blocks and of floats; `zero`: cleared (work areas, tables with zero padding), else
 * every element is written by the builder. */
static int alloc_blocks(kxfft_table* t, int64_t blocks, int zero)
{
    const size_t bytes = KXFFT_BLOCK_FLOATS * sizeof(float);
    if ((zero ? kxfft_table_alloc(t, blocks, bytes) : kxfft_table_alloc_unzeroed(t, blocks, bytes)) != 0)
        return -1;
    t->size = blocks;
    return 0;
}

/* Allocates `count` four-byte elements with the capacity rounded up to a multiple of `round`, but
   records only `count` as the size. With count 100 and round 16 the capacity is 112 and the last
   12 elements are cleared, so a full-vector read at the end meets zeros, not stray memory. */
static int alloc_floats(kxfft_table* t, int64_t count, int64_t round, int zero)
{
    const int64_t capacity = (count + round - 1) / round * round;
    if ((zero ? kxfft_table_alloc(t, capacity, sizeof(float)) : kxfft_table_alloc_unzeroed(t, capacity, sizeof(float)))
        != 0)
        return -1;
    /* the rounding tail is cleared either way */
    memset((float*)t->data + count, 0, (size_t)(capacity - count) * sizeof(float));
    t->size = count;
    return 0;
}

/* ---- pass plan ---------------------------------------------------------------------------------------- */

static void pass_plan_reset(kxfft_pass_plan* plan)
{
    /* Clears the struct without freeing anything, so the plan must not own tables when it gets
       here; their addresses would be lost. */
    memset(plan, 0, sizeof *plan);
}

/* The AVX2 layout of the two-level pass plan: blocks of 8 lanes, stage twiddles as broadcast
 * blocks, the fused twiddle routine. */
static const kxfft_two_level_layout avx2_layout = { 8, 0, kxfft_avx2_twiddle };

int kxfft_avx2_pass_plan_build(kxfft_pass_plan* plan, int32_t m, int32_t f, int32_t row_pad,
                               int32_t cap, const uint8_t requests[3])
{
    return kxfft_two_level_build(plan, &avx2_layout, m, f, row_pad, cap, requests);
}

/* Mode 1 from 512 points builds a single-kernel plan, with factors 1 and m and one routine for the
   whole transform. Any other mode, and mode 1 below 512 points, takes the two-level shape. On -1
   the plan may hold some of its tables, and they remain the caller's to clear. */
int kxfft_avx2_pass_plan_init(kxfft_pass_plan* plan, int32_t m, int mode)
{
    if (mode == 1 && m >= 512) {
        /* The reset has to come before the table builder, which starts by freeing the plan's
           earlier single-kernel tables and would otherwise free whatever the uninitialised fields
           held. */
        pass_plan_reset(plan);
        plan->first_factor = 1;
        plan->second_factor = m;
        plan->row_pad = 0;
        if (kxfft_avx2_single_kernel_tables(m, plan) != 0
            || alloc_blocks(&plan->intermediate, (2 * (int64_t)m + 16) / KXFFT_BLOCK_FLOATS, 0) != 0)
            return -1;
        plan->whole = m == 512    ? kxfft_avx2_codelet_512
                      : m == 1024 ? kxfft_avx2_codelet_1024
                      : m == 2048 ? kxfft_avx2_codelet_2048
                      : m == 4096 ? kxfft_avx2_codelet_4096
                      : m == 8192 ? kxfft_avx2_codelet_8192
                                  : kxfft_avx2_single_kernel_exec;
        return 0;
    }
    const kxfft_avx2_shape s = kxfft_avx2_shape_of(m);
    /* Exactly one of the first two requests is set, the one matching the parity, because the steps
       chosen below are all of that parity. */
    const uint8_t requests[3] = { (uint8_t)(s.parity == 0), (uint8_t)(s.parity == 1), 0 };
    const int status = kxfft_avx2_pass_plan_build(plan, m, s.first_factor, s.row_pad, 16, requests);
    plan->parity = (uint8_t)s.parity;
    if (status != 0)
        return -1;
    const int32_t f = s.first_factor, q = s.second_factor;
    if (s.parity == 0) {
        plan->first_step = kxfft_avx2_first_step_even;
        plan->second_step = kxfft_avx2_second_step_even;
    } else {
        plan->first_step = f == 16 && s.row_pad == 1 ? kxfft_avx2_first_step_odd_f16
                           : f == 8 && s.row_pad == 0 ? kxfft_avx2_first_step_odd_f8
                                                      : kxfft_avx2_first_step_odd;
        plan->second_step = q == 16 ? kxfft_avx2_second_step_odd_q16
                            : q == 32 ? kxfft_avx2_second_step_odd_q32
                                      : kxfft_avx2_second_step_odd;
    }
    /* Whole-transform kernels exist for three shapes, which kxfft_avx2_shape_of yields at 64
       points (8 by 8), 128 (16 by 8, padded) and 256 (8 by 32). For other sizes `whole` stays as
       the builder left it. */
    if (s.parity == 1 && q == 8 && f == 8 && s.row_pad == 0)
        plan->whole = kxfft_avx2_complex_whole_f8q8;
    else if (s.parity == 1 && q == 8 && f == 16 && s.row_pad == 1)
        plan->whole = kxfft_avx2_complex_whole_f16q8;
    else if (s.parity == 1 && q == 32 && f == 8 && s.row_pad == 0)
        plan->whole = kxfft_avx2_complex_whole_f8q32;
    return 0;
}

/* ---- single-kernel tables ---------------------------------------------------------------------------- */


int64_t kxfft_avx2_sk_twiddle_offset(int32_t m, int32_t first, int32_t i)
{
    (void)first; /* the first pass is radix 8 */
    kxfft_avx2_sk_geometry g;
    kxfft_avx2_sk_geometry_of(m, &g);
    int64_t blocks = 0;
    /* A stage with full twiddles takes one block per group of 8 columns and per k = 1 .. radix -
       1: sub 64 with radix 8 takes 8 * 7 = 56 blocks. Factored stages add nothing here. Passing i
       = g.count gives the size of the whole table. */
    for (int32_t s = 0; s < i && s < g.count; ++s)
        if (!g.factored[s])
            blocks += (int64_t)(g.sub[s] / 8) * (g.radix[s] - 1);
    return blocks;
}

/* The counterpart for factored stages: the offset, in floats, of stage i in both the re and im
   scalar tables, at three values per group of 8. Stages with full twiddles are skipped, so both
   offset functions must agree with the fill order in kxfft_avx2_single_kernel_tables. */
int64_t kxfft_avx2_sk_scalar_offset(int32_t m, int32_t first, int32_t i)
{
    (void)first;
    kxfft_avx2_sk_geometry g;
    kxfft_avx2_sk_geometry_of(m, &g);
    int64_t floats = 0;
    for (int32_t s = 0; s < i && s < g.count; ++s)
        if (g.factored[s])
            floats += 3 * (int64_t)(g.sub[s] / 8);
    return floats;
}

/* Sizes the tables with the two offset functions, then fills them with cursors that run on from
   stage to stage. The fill order (stage, group, k, lane) is therefore part of the table format:
   changing it, or a stage's length, means changing the offset functions too. A failure returns -1
   and leaves the tables built so far in the plan. */
int kxfft_avx2_single_kernel_tables(int32_t m, kxfft_pass_plan* plan)
{
    kxfft_avx2_sk_geometry g;
    kxfft_avx2_sk_geometry_of(m, &g);
    const int32_t columns = m / 8;

    /* column order: the mixed-radix digit reversal, the last stage's digit least significant
     * in the column index, the first stage's in the position */
    kxfft_table_free(&plan->sk_permutation);
    /* The elements are int32_t, stored in a table sized for floats; this relies on both types
       having four bytes. */
    if (alloc_floats(&plan->sk_permutation, columns, 16, 0) != 0)
        return -1;
    int32_t* perm = (int32_t*)plan->sk_permutation.data;
    for (int32_t j = 0; j < columns; ++j) {
        int32_t e[KXFFT_SK_MAX_STAGES];
        int32_t rest = j;
        /* Peels the digits of j from the last stage down, then rebuilds them with the weights
           reversed. With radices 4 and 8 (32 columns), j = 1 has e[1] = 1 and maps to 0 + 4 * 1 =
           4, and j = 8 has e[0] = 1 and maps to 1. The result is a permutation only if the radices
           multiply to `columns`. */
        for (int32_t i = g.count - 1; i >= 0; --i) {
            e[i] = rest % g.radix[i];
            rest /= g.radix[i];
        }
        int32_t p = e[g.count - 1];
        for (int32_t i = g.count - 2; i >= 0; --i)
            p = e[i] + g.radix[i] * p;
        perm[j] = p;
    }

    /* Counts the factored stages by adding up their flags, so a flag has to be exactly 0 or 1: the
       pattern table is sized from this sum. */
    int32_t large = 0;
    for (int32_t i = 0; i < g.count; ++i)
        large += g.factored[i];
    const int64_t full = kxfft_avx2_sk_twiddle_offset(m, 8, g.count);
    const int64_t scalars = kxfft_avx2_sk_scalar_offset(m, 8, g.count);
    /* Freeing first lets the function run on a pass plan that already has these tables. The
       pattern and scalar tables are freed even when the new geometry has no factored stage and
       will not rebuild them. */
    kxfft_table_free(&plan->sk_twiddles);
    kxfft_table_free(&plan->sk_pattern_twiddles);
    kxfft_table_free(&plan->sk_scalar_re);
    kxfft_table_free(&plan->sk_scalar_im);
    if (alloc_blocks(&plan->sk_twiddles, full, 0) != 0)
        return -1;
    if (large > 0
        && (alloc_blocks(&plan->sk_pattern_twiddles, 3 * (int64_t)large, 0) != 0
            || alloc_floats(&plan->sk_scalar_re, scalars, 16, 0) != 0
            || alloc_floats(&plan->sk_scalar_im, scalars, 16, 0) != 0))
        return -1;
    float* tw = (float*)plan->sk_twiddles.data;
    float* pattern = (float*)plan->sk_pattern_twiddles.data;
    float* sre = (float*)plan->sk_scalar_re.data;
    float* sim = (float*)plan->sk_scalar_im.data;
    for (int32_t i = 0; i < g.count; ++i) {
        const int32_t r = g.radix[i], w = g.sub[i];
        const int64_t h = (int64_t)r * w;
        if (!g.factored[i]) {
            /* Lane l of group grp is column 8 * grp + l, and its twiddle index is k times that
               column, over the stage size h. With radix 4 and sub 64, h is 256, and grp = 2, l =
               5, k = 3 gives index 3 * 21 = 63. Each block holds eight cosines, then eight sines. */
            for (int32_t grp = 0; grp < w / 8; ++grp)
                for (int32_t k = 1; k < r; ++k, tw += KXFFT_BLOCK_FLOATS)
                    for (int32_t l = 0; l < 8; ++l) {
                        const kxfft_twiddle v = kxfft_avx2_twiddle((int64_t)k * (8 * grp + l), h);
                        tw[l] = v.cos;
                        tw[8 + l] = v.sin;
                    }
        } else {
            /* The factored form splits index k * (8 * grp + l) into k * l, the same for every
               group, and 8 * k * grp, one scalar per group; the product of both twiddles is the
               full one. For sub 4096 this stores 48 + 2 * 1536 = 3120 floats instead of 24576.
               Since k stops at 3, only a radix-4 stage can be factored. */
            for (int32_t k = 1; k <= 3; ++k, pattern += KXFFT_BLOCK_FLOATS)
                for (int32_t l = 0; l < 8; ++l) {
                    const kxfft_twiddle v = kxfft_avx2_twiddle((int64_t)k * l, h);
                    pattern[l] = v.cos;
                    pattern[8 + l] = v.sin;
                }
            for (int32_t grp = 0; grp < w / 8; ++grp)
                for (int32_t k = 1; k <= 3; ++k) {
                    const kxfft_twiddle v = kxfft_avx2_twiddle((int64_t)8 * k * grp, h);
                    *sre++ = v.cos;
                    *sim++ = v.sin;
                }
        }
    }
    return 0;
}

/* ---- real twiddles (both large layouts) ------------------------------------------------------------- */

int kxfft_avx2_real_twiddles(int n, kxfft_table* post_cos, kxfft_table* post_sin, kxfft_table* pre_cos,
                             kxfft_table* pre_sin)
{
    /* Indices 0 .. n/4 - 1 over n cover the first quarter turn, without its end point. The pre
       tables hold the plain values, and the post tables hold the same ones with the factor one
       half already applied. */
    const int64_t quarter = n / 4;
    if (alloc_floats(post_cos, quarter, 16, 0) != 0 || alloc_floats(post_sin, quarter, 16, 0) != 0
        || alloc_floats(pre_cos, quarter, 16, 0) != 0 || alloc_floats(pre_sin, quarter, 16, 0) != 0)
        return -1;
    float* pc = (float*)post_cos->data;
    float* ps = (float*)post_sin->data;
    float* rc = (float*)pre_cos->data;
    float* rs = (float*)pre_sin->data;
    for (int64_t k = 0; k < quarter; ++k) {
        const kxfft_twiddle w = kxfft_avx2_twiddle(k, n);
        rc[k] = w.cos;
        rs[k] = w.sin;
        pc[k] = 0.5f * w.cos;
        ps[k] = 0.5f * w.sin;
    }
    return 0;
}

/* ---- large plan B ------------------------------------------------------------------------------------- */

int kxfft_avx2_large_plan_init(kxfft_large_plan_b* plan, int n, int batch)
{
    /* The plan is cleared without being freed, so it must own nothing on entry. The zeros also
       matter later: a fused-pass slot that no branch below sets stays null. After a -1 the plan
       keeps what was built, for the caller to clear. */
    memset(plan, 0, sizeof *plan);
    const int32_t m = n / 2;
    plan->n = n;
    /* `batch` is the padding factor and must be at least 1: only m / batch complex points carry
       input. n = 4096 with batch 4 gives m = 2048 and 512 input pairs. */
    plan->input_pairs = m / batch;

    kxfft_pass_plan tmp;
    const int pass_status = kxfft_avx2_pass_plan_init(&tmp, m, 0);
    /* The temporary is handed over and cleared before its status is checked, so a failed build
       leaves no tables behind in the local variable. */
    kxfft_pass_plan_assign(&plan->pass, &tmp);
    kxfft_pass_plan_clear(&tmp);
    if (pass_status != 0)
        return -1;

    if (kxfft_avx2_real_twiddles(n, &plan->post_cos, &plan->post_sin, &plan->pre_cos, &plan->pre_sin) != 0)
        return -1;
    /* Large sizes also get the real twiddles in two parts: indices 0 .. 7 here and multiples of 8
       in the pair tables, so a product of one from each reaches every index below n/4. For n =
       16384 there are 512 pairs, and index 1003 is 8 * 125 + 3. */
    if (n >= 16384) {
        for (int k = 0; k < 8; ++k) {
            const kxfft_twiddle w = kxfft_avx2_twiddle(k, n);
            plan->start_twiddles[k] = w.cos;
            plan->start_twiddles[8 + k] = w.sin;
        }
        const int64_t pairs = n / 32;
        if (kxfft_table_alloc(&plan->post_pairs, (pairs + 7) / 8 * 8, 2 * sizeof(float)) != 0
            || kxfft_table_alloc(&plan->pre_pairs, (pairs + 7) / 8 * 8, 2 * sizeof(float)) != 0)
            return -1;
        plan->post_pairs.size = pairs;
        plan->pre_pairs.size = pairs;
        float* hp = (float*)plan->post_pairs.data;
        float* fp = (float*)plan->pre_pairs.data;
        /* Each pair is cosine then sine, side by side, unlike the start twiddles, which keep eight
           cosines before eight sines. The post pairs carry the same factor one half as the post
           tables. */
        for (int64_t j = 0; j < pairs; ++j) {
            const kxfft_twiddle w = kxfft_avx2_twiddle(8 * j, n);
            fp[2 * j] = w.cos;
            fp[2 * j + 1] = w.sin;
            hp[2 * j] = 0.5f * w.cos;
            hp[2 * j + 1] = 0.5f * w.sin;
        }
    }
    if (kxfft_table_alloc_work(&plan->scratch, (int64_t)n + 16, sizeof(float)) != 0)
        return -1;
    plan->scratch.size = (int64_t)n + 16;

    /* the fused passes by layout, factors and padding */
    kxfft_large_slots* s = &plan->fused_passes;
    const int32_t f = plan->pass.first_factor, q = plan->pass.second_factor;
    /* False for batch 1, where input_pairs equals m. The padded first passes are picked only when
       part of the input is absent; the last passes do not depend on it. */
    const int padded = plan->input_pairs > 0 && plan->input_pairs < m;
    if (plan->pass.parity == 1) {
        if (f == 16 && plan->pass.row_pad == 1) {
            s->first_pass = padded ? kxfft_avx2_first_odd_pad_f16 : kxfft_avx2_first_odd_f16;
            s->first_pass_mul = padded ? kxfft_avx2_first_odd_pad_f16_mul : kxfft_avx2_first_odd_f16_mul;
        } else if (f == 8 && plan->pass.row_pad == 0) {
            s->first_pass = padded ? kxfft_avx2_first_odd_pad_f8 : kxfft_avx2_first_odd_f8;
            s->first_pass_mul = padded ? kxfft_avx2_first_odd_pad_f8_mul : kxfft_avx2_first_odd_f8_mul;
        } else {
            s->first_pass = padded ? kxfft_avx2_first_odd_pad : kxfft_avx2_first_odd;
            s->first_pass_mul = padded ? kxfft_avx2_first_odd_pad_mul : kxfft_avx2_first_odd_mul;
        }
        /* Second factors other than 16 and 32 use the general odd pass, for instance 8 at n =
           1024, where m = 512 splits into 64 by 8. */
        s->last_pass = q == 16 ? kxfft_avx2_last_odd_q16 : q == 32 ? kxfft_avx2_last_odd_q32 : kxfft_avx2_last_odd;
        s->last_pass_mul = q == 16   ? kxfft_avx2_last_odd_q16_mul
                           : q == 32 ? kxfft_avx2_last_odd_q32_mul
                                     : kxfft_avx2_last_odd_mul;
    } else {
        s->first_pass = padded ? kxfft_avx2_first_even_pad : kxfft_avx2_first_even;
        s->first_pass_mul = padded ? kxfft_avx2_first_even_pad_mul : kxfft_avx2_first_even_mul;
        s->last_pass = kxfft_avx2_last_even;
        s->last_pass_mul = kxfft_avx2_last_even_mul;
    }
    /* whole transforms: from 1024 points the forward executor of the padding factor and the
     * inverse executor, on the single-kernel tables of the m-point FFT (the inverse executor is
     * a quarter faster than the general inverse road from 8192 to 65536 points, with the same
     * results within rounding), then the fused kernels over some of them; below 1024 points the
     * fixed-size pairs without padding. */
    if (n >= 1024) {
        /* The single-kernel tables are added to the two-level pass plan, so from 1024 points
           `pass` serves both the fused passes and the whole transforms. */
        if (kxfft_avx2_single_kernel_tables(m, &plan->pass) != 0)
            return -1;
        /* Any batch other than 1, 2 or 4 ends at the batch-8 executor, so callers have to keep to
           1, 2, 4 and 8 here. */
        s->whole_forward = batch == 1   ? kxfft_avx2_forward_executor
                           : batch == 2 ? kxfft_avx2_forward_executor_batch2
                           : batch == 4 ? kxfft_avx2_forward_executor_batch4
                                        : kxfft_avx2_forward_executor_batch8;
        /* the inverse executor's two work arrays of m + 16 floats in `intermediate` */
        const int64_t work = (2 * (int64_t)m + 32 + KXFFT_BLOCK_FLOATS - 1) / KXFFT_BLOCK_FLOATS;
        /* The two-level build may have made `intermediate` smaller than the inverse executor
           needs, so it is only ever enlarged. For n = 1024 the need is 2 * (512 + 16) = 1056
           floats, or 66 blocks of 16. */
        if (plan->pass.intermediate.size < work
            && kxfft_table_grow(&plan->pass.intermediate, work, KXFFT_BLOCK_FLOATS * sizeof(float), 1) != 0)
            return -1;
        s->whole_inverse = kxfft_avx2_inverse_executor;
        /* over them the fused kernels: forward 1024 .. 16384 points without padding, inverse
         * 1024 .. 8192 points at every padding factor */
        if (batch == 1) {
            switch (n) {
            case 1024: s->whole_forward = kxfft_avx2_fused_forward_1024; break;
            case 2048: s->whole_forward = kxfft_avx2_fused_forward_2048; break;
            case 4096: s->whole_forward = kxfft_avx2_fused_forward_4096; break;
            case 8192: s->whole_forward = kxfft_avx2_fused_forward_8192; break;
            case 16384: s->whole_forward = kxfft_avx2_fused_forward_16384; break;
            default: break;
            }
        }
        /* The last arm keeps the executor stored just above, so that assignment has to come first.
           The choice does not look at `batch`, unlike the forward one. */
        s->whole_inverse = n == 1024   ? kxfft_avx2_fused_inverse_1024
                           : n == 2048 ? kxfft_avx2_fused_inverse_2048
                           : n == 4096 ? kxfft_avx2_fused_inverse_4096
                           : n == 8192 ? kxfft_avx2_fused_inverse_8192
                                       : s->whole_inverse;
    } else if (!padded) {
        /* Sizes other than these three, and padded plans below 1024 points, leave both
           whole-transform slots null from the initial clearing; the first and last passes are
           still set for them. */
        if (n == 128) {
            s->whole_forward = kxfft_avx2_fused_forward_128;
            s->whole_inverse = kxfft_avx2_fused_inverse_128;
        } else if (n == 256) {
            s->whole_forward = kxfft_avx2_fused_forward_256;
            s->whole_inverse = kxfft_avx2_fused_inverse_256;
        } else if (n == 512) {
            s->whole_forward = kxfft_avx2_fused_forward_512;
            s->whole_inverse = kxfft_avx2_fused_inverse_512;
        }
    }
    return 0;
}
