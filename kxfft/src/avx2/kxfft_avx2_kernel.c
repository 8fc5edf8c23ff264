/* The single-kernel form of the AVX2 m-point complex FFT (see kxfft_avx2_large.h): the stage
 * operation, the radix-8 first pass with its column order, the generic executor, and the
 * whole forward executors of the large plan B built on them. */
#include "kxfft_avx2_core.h"

/* ---- stages ------------------------------------------------------------------------------------------- */

/* Stage i on the points [offset, offset + length): in place (DST_SPLIT), or into the real
 * output (DST_REAL, DST_REAL_MUL: out[2p] = Im, out[2p+1] = Re of point p, times mul) */
KX_INLINE void sk_stage_to(const kxfft_avx2_sk_stages* st, int32_t i, int64_t offset, int64_t length,
                           const row_dest* dst, int kind)
{
    block_stage_to(st->re, st->im, offset / 8, length / 8, st->radix[i], st->sub[i] / 8, st->twiddles[i],
                   st->scalar_re[i], st->scalar_im[i], dst, kind);
}

void kxfft_avx2_sk_stage(const kxfft_avx2_sk_stages* st, int32_t i, int64_t offset, int64_t length)
{
    sk_stage_to(st, i, offset, length, NULL, DST_SPLIT);
}

/* The stage list of the plan's tables on the arrays re, im, stages 0 .. count-1. */
static void sk_stages_of(const kxfft_pass_plan* plan, const kxfft_avx2_sk_geometry* g, int32_t count,
                         float* re, float* im, kxfft_avx2_sk_stages* st)
{
    const float* full = (const float*)plan->sk_twiddles.data;
    const float* pattern = (const float*)plan->sk_pattern_twiddles.data;
    const float* sre = (const float*)plan->sk_scalar_re.data;
    const float* sim = (const float*)plan->sk_scalar_im.data;
    st->count = count;
    st->re = re;
    st->im = im;
    for (int32_t i = 0; i < count; ++i) {
        st->radix[i] = g->radix[i];
        st->sub[i] = g->sub[i];
        if (!g->factored[i]) {
            st->twiddles[i] = full;
            st->scalar_re[i] = NULL;
            st->scalar_im[i] = NULL;
            full += (size_t)(g->sub[i] / 8) * (g->radix[i] - 1) * BF;
        } else {
            st->twiddles[i] = pattern;
            st->scalar_re[i] = sre;
            st->scalar_im[i] = sim;
            pattern += 3 * BF;
            sre += 3 * (size_t)(g->sub[i] / 8);
            sim += 3 * (size_t)(g->sub[i] / 8);
        }
    }
}

/* Stages i0 .. i1-1 on the points [offset, offset + length), neighbouring radix-4 stages in
 * pairs (one sweep for two), a radix-4 stage and the radix-2 stage after it too, and two radix-4
 * stages and a radix-2 stage that end the range in one sweep (rather than a pair and a sweep of
 * the radix-2 stage alone), the last one written to dst (kind) and the others in place. */
static void sk_range(const kxfft_avx2_sk_stages* st, int32_t i0, int32_t i1, int64_t offset, int64_t length,
                     const row_dest* dst, int kind)
{
    int32_t i = i0;
    while (i < i1) {
        if (i + 3 == i1 && st->radix[i] == 4 && st->radix[i + 1] == 4 && st->radix[i + 2] == 2) {
            kxfft_avx2_block_triple442(st->re, st->im, offset / 8, length / 8, st->sub[i] / 8, st->twiddles[i],
                                       st->scalar_re[i], st->scalar_im[i], st->twiddles[i + 1], st->scalar_re[i + 1],
                                       st->scalar_im[i + 1], st->twiddles[i + 2], dst, kind);
            i += 3;
        } else if (i + 1 < i1 && st->radix[i] == 4 && st->radix[i + 1] == 4) {
            kxfft_avx2_sk_pair(st, i, offset, length, dst, i + 2 == i1 ? kind : DST_SPLIT);
            i += 2;
        } else if (i + 1 < i1 && st->radix[i] == 4 && st->radix[i + 1] == 2) {
            kxfft_avx2_block_pair42(st->re, st->im, offset / 8, length / 8, st->sub[i] / 8, st->twiddles[i],
                                    st->scalar_re[i], st->scalar_im[i], st->twiddles[i + 1], dst,
                                    i + 2 == i1 ? kind : DST_SPLIT);
            i += 2;
        } else {
            sk_stage_to(st, i, offset, length, dst, i + 1 == i1 ? kind : DST_SPLIT);
            i += 1;
        }
    }
}

/* Stages 0 .. count-1, the last one written to dst (kind): the chunked ones chunk by chunk, the
 * rest over the whole arrays (pairing the last chunked stage with the first of the rest instead
 * measured slower). */
static void sk_run_from(const kxfft_avx2_sk_stages* st, const kxfft_avx2_sk_geometry* g, int64_t m, int32_t first,
                        const row_dest* dst, int kind)
{
    const int32_t chunked = g->chunked < st->count ? g->chunked : st->count;
    if (chunked > first)
        for (int64_t b = 0; b < m; b += g->chunk)
            sk_range(st, first, chunked, b, g->chunk, dst, chunked == st->count ? kind : DST_SPLIT);
    sk_range(st, chunked > first ? chunked : first, st->count, 0, m, dst, kind);
}

static void sk_run(const kxfft_avx2_sk_stages* st, const kxfft_avx2_sk_geometry* g, int64_t m, const row_dest* dst,
                   int kind)
{
    sk_run_from(st, g, m, 0, dst, kind);
}

/* ---- generic executor ------------------------------------------------------------------------------------ */

void kxfft_avx2_single_kernel_exec(const kxfft_pass_plan* plan, const float* in_re, const float* in_im,
                                   float* out_re, float* out_im)
{
    const int64_t columns = plan->sk_permutation.size, m = 8 * columns;
    sk_complex_source(plan, m, &in_re, &in_im, out_re, out_im);
    sk_first_pass_split(in_re, in_im, columns, (const int32_t*)plan->sk_permutation.data, out_re, out_im, sk_order_of(m));
    kxfft_avx2_sk_geometry g;
    kxfft_avx2_sk_geometry_of((int32_t)m, &g);
    kxfft_avx2_sk_stages st;
    sk_stages_of(plan, &g, g.count, out_re, out_im, &st);
    sk_run(&st, &g, m, NULL, DST_SPLIT);
}

/* ---- whole forward executors ------------------------------------------------------------------------------ */

/* rows: the rows of every column that can hold samples (8 / padding factor, at least 1). The
 * column groups go in the order of the size (sk_order_of); in the buffered order (from 32768
 * points) the first pass also runs the first two stages (SK_FIRST_PASS_PAIR: 2-6 % less time
 * than a pass and a pair, the arrays written once instead of twice), and a last radix-2 stage is
 * fused with the split. */
KX_INLINE void forward_executor(const kxfft_large_plan_b* plan, const float* in, float* re, float* im,
                                const float* mul, int rows)
{
    const kxfft_pass_plan* pass = &plan->pass;
    const int32_t n = plan->n, m = n / 2;
    float* zr = (float*)plan->scratch.data;
    float* zi = zr + m + 16;
    const int pair = sk_order_of(m) == SK_BUFFERED;
    if (pair)
        sk_first_pass_real_pair(in, mul, mul != NULL ? SRC_REAL_MUL : SRC_REAL, m / 8,
                                (const int32_t*)pass->sk_permutation.data, (const float*)pass->sk_twiddles.data, zr,
                                zi, rows, plan->input_pairs);
    else
        sk_first_pass_real(in, mul, mul != NULL ? SRC_REAL_MUL : SRC_REAL, m / 8,
                           (const int32_t*)pass->sk_permutation.data, zr, zi, rows, plan->input_pairs,
                           sk_order_of(m));
    kxfft_avx2_sk_geometry g;
    kxfft_avx2_sk_geometry_of(m, &g);
    const int fused_two = m >= 16384 && g.radix[g.count - 1] == 2;
    kxfft_avx2_sk_stages st;
    sk_stages_of(pass, &g, fused_two ? g.count - 1 : g.count, zr, zi, &st);
    sk_run_from(&st, &g, m, pair ? 2 : 0, NULL, DST_SPLIT);
    if (fused_two)
        kxfft_avx2_radix2_split(plan, zr, zi, re, im);
    else
        kxfft_avx2_large_split(plan, zr, zi, re, im);
}

#define KXFFT_FORWARD_EXECUTOR(name, rows)                                                        \
    void name(const kxfft_large_plan_b* plan, const float* in, float* re, float* im, const float* mul) \
    {                                                                                             \
        if (mul != NULL)                                                                          \
            forward_executor(plan, in, re, im, mul, rows);                                        \
        else                                                                                      \
            forward_executor(plan, in, re, im, NULL, rows);                                       \
    }

KXFFT_FORWARD_EXECUTOR(kxfft_avx2_forward_executor, 8)
KXFFT_FORWARD_EXECUTOR(kxfft_avx2_forward_executor_batch2, 4)
KXFFT_FORWARD_EXECUTOR(kxfft_avx2_forward_executor_batch4, 2)
KXFFT_FORWARD_EXECUTOR(kxfft_avx2_forward_executor_batch8, 1)

/* ---- whole inverse executor ------------------------------------------------------------------------------- */

/* The rows of the group at c0 from the merge's turned rows (KXFFT_AVX2_ROW_AT); `ahead`: each
 * row's line 4 lines on is fetched at the first of the two groups that read a line (the 64 row
 * streams of the largest sizes, whose arrays lie beyond the L2 cache, are too many for the
 * hardware's stream prefetch: the inverse 5-15 % faster at 2^20 points, no gain below). */
KX_INLINE int sk_rows_split_rows(const float* sr, const float* si, int64_t columns, int64_t c0, int32_t shift,
                                 const int ahead, c8_t* a)
{
    for (int r = 0; r < 8; ++r) {
        const int64_t at = KXFFT_AVX2_ROW_AT(c0 + columns * r, shift);
        if (ahead && (c0 & 15) == 0) {
            _mm_prefetch((const char*)(sr + at + 64), _MM_HINT_T0);
            _mm_prefetch((const char*)(si + at + 64), _MM_HINT_T0);
        }
        a[r].re = f8_loadu(sr + at);
        a[r].im = f8_loadu(si + at);
    }
    return 1;
}

int32_t kxfft_avx2_inverse_front(const kxfft_large_plan_b* plan, int32_t m, const float* re, const float* im,
                                 float* zr, float* zi, float* a, float* b)
{
    if (m >= KXFFT_AVX2_ROWS_FROM) {
        /* the merge in turned rows: the buffered first pass reads its rows at once, whose runs
         * m/32 floats apart would otherwise share one or two cache sets */
        const int32_t shift = kxfft_log2i(m) - 5;
        kxfft_avx2_two_level_tw tw;
        memcpy(tw.fine_re, plan->start_twiddles, sizeof tw.fine_re);
        memcpy(tw.fine_im, plan->start_twiddles + 8, sizeof tw.fine_im);
        tw.pairs = (const float*)plan->pre_pairs.data;
        kxfft_avx2_real_merge_two_level_rows(m, &tw, re, im, zr, zi, shift);
        const int32_t* perm = (const int32_t*)plan->pass.sk_permutation.data;
        const int64_t columns = m / 8;
        /* the first pass runs the two radix-4 stages after it (full twiddles: the first
         * stage's 3 blocks and the second's 12 at the start of the table) */
        const float* stw = (const float*)plan->pass.sk_twiddles.data;
        if (m >= 524288)
            SK_FIRST_PASS_PAIR(columns, perm, sk_lanes_natural, stw, a, b, c0, v,
                               sk_rows_split_rows(zi, zr, columns, c0, shift, 1, v));
        else
            SK_FIRST_PASS_PAIR(columns, perm, sk_lanes_natural, stw, a, b, c0, v,
                               sk_rows_split_rows(zi, zr, columns, c0, shift, 0, v));
        return 2;
    }
    kxfft_avx2_large_merge(plan, re, im, zr, zi);
    sk_first_pass_split(zi, zr, m / 8, (const int32_t*)plan->pass.sk_permutation.data, a, b, sk_order_of(m));
    return 0;
}

/* The front (merge into `scratch`, then the exchanged first pass into the work arrays A, B, the
 * two halves of the pass plan's `intermediate`; from 32768 points with the first two stages),
 * the stages but the last that the front did not run, and the last stage written straight to
 * the real output with real and imaginary parts exchanged back (times mul).
 * The merge is a separate sweep at every size: forming each column group's rows of the merged
 * spectrum inside the first pass (each bin pair's butterfly made from either side, or the
 * partners' rows from their own twiddles) measured 1.3 to 1.8 times the time of the two sweeps
 * from 8192 to 2^20 points, the strided rows and their mirrors being twice the streams. */
KX_INLINE void inverse_executor(const kxfft_large_plan_b* plan, const float* re, const float* im, float* out,
                                const float* mul)
{
    const kxfft_pass_plan* pass = &plan->pass;
    const int32_t n = plan->n, m = n / 2;
    float* zr = (float*)plan->scratch.data;
    float* zi = zr + m + 16;
    float* a = (float*)pass->intermediate.data;
    float* b = a + m + 16;
    const int32_t done = kxfft_avx2_inverse_front(plan, m, re, im, zr, zi, a, b);
    kxfft_avx2_sk_geometry g;
    kxfft_avx2_sk_geometry_of(m, &g);
    kxfft_avx2_sk_stages st;
    sk_stages_of(pass, &g, g.count, a, b, &st);
    const row_dest dst = { NULL, NULL, out, mul };
    sk_run_from(&st, &g, m, done, &dst, mul != NULL ? DST_REAL_MUL : DST_REAL);
}

void kxfft_avx2_inverse_executor(const kxfft_large_plan_b* plan, const float* re, const float* im, float* out,
                                 const float* mul)
{
    inverse_executor(plan, re, im, out, mul);
}
