/* KXFFT internals: the AVX2 large real FFT. A real transform of n = 2m points (n a power of
 * two, n >= 128) runs as a split-complex FFT of the m points z[j] = x[2j] + i x[2j+1], as a
 * two-level pass plan m = f q (first factor f, second factor q):
 *
 *   first step   for every column c < q, the f-point DFT Y[c][k'] of x[c], x[c+q], ...,
 *                x[c+(f-1)q], eight columns at a time (one per lane), left transposed in the
 *                pass plan's `intermediate`: row c starts at block c (f/8 + row_pad), its block
 *                j holds Y'[c][8j .. 8j+7] (8 real parts, then 8 imaginary parts);
 *   cross twiddle w_m^(c k'), applied by the second step in the odd layout (parity 1; Y' = Y)
 *                and by the first step in the even layout (parity 0; Y' = Y w_m^(c k'));
 *   second step  for every k', the q-point DFT over c (a radix-R first pass gathered through
 *                the digit reversal, then radix-4 decimation-in-time passes), written in
 *                natural order X[k' + f c'].
 *
 * The forward road of the large plan B: fused first pass (reads the real input, times the
 * multiplier, zero beyond `input_pairs`) -> second step into `scratch` -> split into the half
 * spectrum. The inverse road: merge into `scratch` -> first step on the exchanged halves ->
 * fused last pass (second step, exchange back, times the multiplier, into the real output).
 *
 * Twiddles w_N^k = exp(-2 pi i k/N) are stored as (cos, -sin) in single precision, every one
 * from the fused twiddle routine (kxfft_twiddle_of_fused, evaluated by kxfft_avx2_twiddle), so
 * w^0 is (1, -0). Complex products
 * by a twiddle (wr, wi) are re' = fma(re, wr, -(im wi)) and im' = fma(re, wi, im wr), the inner
 * product rounded first, everywhere.
 *
 * The builders are baseline code (kxfft_avx2_plan.c) that run only where AVX2 is available, and
 * report allocation failure (-1; the record then holds what was allocated, the caller clears it). The kernels (src/avx2/) are
 * compiled for AVX2 only: caller arrays at any alignment, plan tables 64-byte aligned. */
#ifndef KXFFT_AVX2_LARGE_H
#define KXFFT_AVX2_LARGE_H

#include "kxfft_plan.h"
#include "kxfft_two_level.h"

#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A block: one complex value per lane for 8 lanes, 8 real parts then 8 imaginary parts. */
#define KXFFT_BLOCK_FLOATS 16

/* ---- pass plan ------------------------------------------------------------------------------------ */

/* The shape of an m-point two-level plan (mode 0: every power of two m >= 64). */
typedef struct kxfft_avx2_shape
{
    int32_t first_factor;   /* f */
    int32_t second_factor;  /* q = m/f */
    int32_t row_pad;        /* 1 when f >= 16, 0 when f = 8 */
    int32_t parity;         /* ((q <= 16) | log2 q) & 1 */
    int32_t leaf_radix;     /* R: 8 when log2 q is odd, else 4 when q < 17, else 16 */
} kxfft_avx2_shape;

kxfft_avx2_shape kxfft_avx2_shape_of(int32_t m);

/* Builds the m-point pass plan (m a power of two >= 64) into uninitialised storage: shape,
 * tables and step functions (and the whole transform of the shapes 8 x 8, 16 x 8 and 8 x 32).
 * mode 0 (real plans): always the two-level form; mode 1 (complex FFT): the single-kernel form
 * from m = 512, with `intermediate` as the place an in-place call copies its input to. Returns
 * 0, or -1 when a table could not be allocated. */
int kxfft_avx2_pass_plan_init(kxfft_pass_plan* plan, int32_t m, int mode);
/* Resets the record and builds the two-level tables of m = f (m/f); requests: build
 * {cross_twiddles_even, cross_twiddles_odd, digit_reversal_inv}. 0 or -1. */
int kxfft_avx2_pass_plan_build(kxfft_pass_plan* plan, int32_t m, int32_t f, int32_t row_pad,
                               int32_t cap, const uint8_t requests[3]);

/* kxfft_twiddle_of_fused(k, period), bit for bit, on the processor's fused multiply-add
 * (src/avx2; the builders below run only where AVX2 is available). */
kxfft_twiddle kxfft_avx2_twiddle(int64_t k, int64_t period);

/* The real twiddles of a large plan (either layout), n/4 floats each: 0.5 cos, -0.5 sin (the
 * split) and cos, -sin (the merge) of 2 pi k/n. 0, or -1 when a table could not be allocated. */
int kxfft_avx2_real_twiddles(int n, kxfft_table* post_cos, kxfft_table* post_sin, kxfft_table* pre_cos,
                             kxfft_table* pre_sin);

/* kxfft_radix4_triples (kxfft_two_level.h) from the fused twiddle routine: the wider sets'
 * radix-4 triples. */
void kxfft_wide_radix4_triples(int32_t n, int32_t k0, int32_t count, float* out);

/* ---- single-kernel form ---------------------------------------------------------------------------
 * The m-point complex FFT (m a power of two >= 512) as one kernel: a radix-8 first pass down the
 * M = m/8 columns x[c + M r] (8-point DFTs, one column per lane), each column's 8 outputs
 * written as the 8 consecutive points 8 perm(c) .. 8 perm(c) + 7 of the split output arrays
 * (the column order `sk_permutation`), then in-place radix-4 decimation-in-time stages on the
 * split arrays, with one radix-2 stage when log2 M is odd: the first stage below m = 16384,
 * the last from m = 16384. Stage i combines r_i sub-transforms of w_i points into spans of
 * H_i = r_i w_i points (w_0 = 8). Stages whose span fits in the chunk B = min(m, 2048) run chunk
 * by chunk, the rest over the whole arrays.
 *
 * Twiddle forms: the radix-2 stage, a radix-4 stage other than the last with H_i <= B, and a
 * last radix-4 stage with w_i < 2048 take full twiddles (`sk_twiddles`: per group of 8
 * positions t and k = 1 .. r-1 one block, lane l = w_H^(k t)); the other stages take factored
 * twiddles: 3 lane blocks (`sk_pattern_twiddles`, lane l = w_H^(k l)) and per group of 8
 * positions 3 position scalars (`sk_scalar_re`, `sk_scalar_im`: w_H^(8 k g)), multiplied. */
#define KXFFT_SK_MAX_STAGES 16

typedef struct kxfft_avx2_sk_geometry
{
    int32_t count;                          /* S */
    int32_t radix[KXFFT_SK_MAX_STAGES];     /* r_i: 4 or 2 */
    int32_t sub[KXFFT_SK_MAX_STAGES];       /* w_i */
    uint8_t factored[KXFFT_SK_MAX_STAGES];  /* 1: factored twiddles */
    int32_t chunk;                          /* B = min(m, 2048) */
    int32_t chunked;                        /* the leading stages with H_i <= B */
} kxfft_avx2_sk_geometry;

static inline void kxfft_avx2_sk_geometry_of(int32_t m, kxfft_avx2_sk_geometry* g)
{
    memset(g, 0, sizeof *g);
    const int32_t c = kxfft_log2i(m / 8);
    g->count = (c + 1) / 2;
    const int32_t two = (c & 1) == 0 ? -1 : m < 16384 ? 0 : g->count - 1;
    g->chunk = m < 2048 ? m : 2048;
    int32_t w = 8;
    for (int32_t i = 0; i < g->count; ++i) {
        const int32_t r = i == two ? 2 : 4;
        const int32_t h = r * w;
        g->radix[i] = r;
        g->sub[i] = w;
        if (r == 4)
            g->factored[i] = i < g->count - 1 ? h > g->chunk : w >= 2048;
        if (h <= g->chunk && g->chunked == i)
            g->chunked = i + 1;
        w = h;
    }
}

/* Blocks of `sk_twiddles` taken by the stages before stage i (i = S: the table's size); floats
 * of each of `sk_scalar_re` and `sk_scalar_im` taken by the stages before stage i. `first` is
 * the first stage's input size (8). */
int64_t kxfft_avx2_sk_twiddle_offset(int32_t m, int32_t first, int32_t i);
int64_t kxfft_avx2_sk_scalar_offset(int32_t m, int32_t first, int32_t i);
/* Sizes and fills the five single-kernel tables of the pass plan for m points (other members
 * untouched); 0, or -1 when a table could not be allocated. */
int kxfft_avx2_single_kernel_tables(int32_t m, kxfft_pass_plan* plan);

/* The stage list of one transform: per stage its radix, input size w, twiddle start (full
 * blocks, or the 3 lane blocks of a factored stage) and position scalars (NULL: full). */
typedef struct kxfft_avx2_sk_stages
{
    int32_t count;
    int32_t radix[KXFFT_SK_MAX_STAGES];
    int32_t sub[KXFFT_SK_MAX_STAGES];
    const float* twiddles[KXFFT_SK_MAX_STAGES];
    const float* scalar_re[KXFFT_SK_MAX_STAGES];
    const float* scalar_im[KXFFT_SK_MAX_STAGES];
    float* re;
    float* im;
} kxfft_avx2_sk_stages;

/* Stage i in place on the points [offset, offset + length) of the list's arrays (length a
 * multiple of the stage's span). */
void kxfft_avx2_sk_stage(const kxfft_avx2_sk_stages* stages, int32_t i, int64_t offset, int64_t length);
/* Stages i and i + 1 (both radix 4) in one sweep over the points [offset, offset + length) (a
 * multiple of stage i + 1's span), the same bits as the two stages one after the other: in place
 * (kind 0), or stage i + 1 written to the real output (kind 1: out[2p] = Im, out[2p+1] = Re of
 * point p; kind 2: the same times mul; dst is a row_dest of kxfft_pass_io.h). */
struct row_dest;
void kxfft_avx2_sk_pair(const kxfft_avx2_sk_stages* stages, int32_t i, int64_t offset, int64_t length,
                        const struct row_dest* dst, int kind);
/* The same on the blocks first .. first + count - 1 of re, im (whole groups of 16 s blocks) with
 * the first stage's span s (blocks) and each stage's twiddles given as block_stage takes them:
 * full (tw) or factored (tw the 3 lane blocks, sre, sim the position scalars; NULL: full). */
void kxfft_avx2_block_pair(float* re, float* im, int64_t first, int64_t count, int32_t s, const float* tw0,
                           const float* sre0, const float* sim0, const float* tw1, const float* sre1,
                           const float* sim1, const struct row_dest* dst, int kind);
/* A radix-4 stage of span s blocks (twiddles tw0, or factored: tw0 the 3 lane blocks, sre0, sim0
 * the position scalars) and the radix-2 stage of span 4 s after it (full twiddles tw1) in one
 * sweep over the blocks first .. first + count - 1 (whole groups of 8 s blocks), the same bits as
 * the two stages one after the other; in place (kind 0) or the radix-2 stage into the real output
 * as kxfft_avx2_sk_pair writes it. */
void kxfft_avx2_block_pair42(float* re, float* im, int64_t first, int64_t count, int32_t s, const float* tw0,
                             const float* sre0, const float* sim0, const float* tw1, const struct row_dest* dst,
                             int kind);
/* Two radix-4 stages of spans s and 4 s (each twiddle form as kxfft_avx2_block_pair takes them)
 * and the radix-2 stage of span 16 s after them (full twiddles tw2) in one sweep over the blocks
 * first .. first + count - 1 (whole groups of 32 s blocks), the same bits as the three stages one
 * after the other; in place (kind 0) or the radix-2 stage into the real output. */
void kxfft_avx2_block_triple442(float* re, float* im, int64_t first, int64_t count, int32_t s, const float* tw0,
                                const float* sre0, const float* sim0, const float* tw1, const float* sre1,
                                const float* sim1, const float* tw2, const struct row_dest* dst, int kind);
/* Forward m-point DFT (m = 8 x the size of `sk_permutation`), unscaled, natural order; the
 * inputs are not written when distinct from the outputs. When an output array is an input array
 * the input goes first to the plan's `intermediate` (2m + 16 floats; a mode 1 plan has them), so
 * in place gives the bits of out of place. The codelets of 512 .. 8192 points give the executor's
 * bits for their size. */
void kxfft_avx2_single_kernel_exec(const kxfft_pass_plan* plan, const float* in_re, const float* in_im,
                                   float* out_re, float* out_im);
#define KXFFT_DECLARE_CODELET(size)                                                               \
    void kxfft_avx2_codelet_##size(const kxfft_pass_plan* plan, const float* in_re, const float* in_im, \
                                   float* out_re, float* out_im);
KXFFT_DECLARE_CODELET(512)
KXFFT_DECLARE_CODELET(1024)
KXFFT_DECLARE_CODELET(2048)
KXFFT_DECLARE_CODELET(4096)
KXFFT_DECLARE_CODELET(8192)
#undef KXFFT_DECLARE_CODELET

/* The whole complex transforms of the two-level shapes f x q = 8 x 8, 16 x 8 (padded rows) and
 * 8 x 32: the first step and the second step in one call, the same bits; in place allowed. */
void kxfft_avx2_complex_whole_f8q8(const kxfft_pass_plan* plan, const float* in_re, const float* in_im,
                                   float* out_re, float* out_im);
void kxfft_avx2_complex_whole_f16q8(const kxfft_pass_plan* plan, const float* in_re, const float* in_im,
                                    float* out_re, float* out_im);
void kxfft_avx2_complex_whole_f8q32(const kxfft_pass_plan* plan, const float* in_re, const float* in_im,
                                    float* out_re, float* out_im);

/* ---- large plan B ------------------------------------------------------------------------------- */

/* Builds the plan of n points (a power of two >= 128) with padding factor batch (1 .. 16, a
 * power of two, n/batch >= 32) into uninitialised storage. 0, or -1 on allocation failure. */
int kxfft_avx2_large_plan_init(kxfft_large_plan_b* plan, int n, int batch);

/* The entries of the real plan (kind 0). */
void kxfft_avx2_large_forward(const kxfft_real_plan* plan, const float* in, float* re, float* im,
                              const float* mul);
void kxfft_avx2_large_inverse(const kxfft_real_plan* plan, const float* re, const float* im,
                              float* out, const float* mul);

/* ---- two-level steps (src/avx2) ------------------------------------------------------------------ */

void kxfft_avx2_first_step_odd(const kxfft_pass_plan* plan, float* re, float* im);
void kxfft_avx2_first_step_odd_f8(const kxfft_pass_plan* plan, float* re, float* im);
void kxfft_avx2_first_step_odd_f16(const kxfft_pass_plan* plan, float* re, float* im);
void kxfft_avx2_first_step_even(const kxfft_pass_plan* plan, float* re, float* im);
void kxfft_avx2_second_step_odd(const kxfft_pass_plan* plan, float* re, float* im);
void kxfft_avx2_second_step_odd_q16(const kxfft_pass_plan* plan, float* re, float* im);
void kxfft_avx2_second_step_odd_q32(const kxfft_pass_plan* plan, float* re, float* im);
void kxfft_avx2_second_step_even(const kxfft_pass_plan* plan, float* re, float* im);

/* 16-point forward DFT of 16 blocks, lane by lane: out receives 16 blocks in natural order,
 * block K = sum_k in[k] w_16^(kK). The input blocks and out are 32-byte aligned. */
void kxfft_avx2_dft16(float* out, const float* const in[16]);

/* ---- fused passes (src/avx2) ---------------------------------------------------------------------- */

#define KXFFT_AVX2_FIRST_PASSES(X)                                                                \
    X(kxfft_avx2_first_odd) X(kxfft_avx2_first_odd_mul)                                           \
    X(kxfft_avx2_first_odd_f8) X(kxfft_avx2_first_odd_f8_mul)                                     \
    X(kxfft_avx2_first_odd_f16) X(kxfft_avx2_first_odd_f16_mul)                                   \
    X(kxfft_avx2_first_odd_pad) X(kxfft_avx2_first_odd_pad_mul)                                   \
    X(kxfft_avx2_first_odd_pad_f8) X(kxfft_avx2_first_odd_pad_f8_mul)                             \
    X(kxfft_avx2_first_odd_pad_f16) X(kxfft_avx2_first_odd_pad_f16_mul)                           \
    X(kxfft_avx2_first_even) X(kxfft_avx2_first_even_mul)                                         \
    X(kxfft_avx2_first_even_pad) X(kxfft_avx2_first_even_pad_mul)
#define KXFFT_AVX2_LAST_PASSES(X)                                                                 \
    X(kxfft_avx2_last_odd) X(kxfft_avx2_last_odd_mul)                                             \
    X(kxfft_avx2_last_odd_q16) X(kxfft_avx2_last_odd_q16_mul)                                     \
    X(kxfft_avx2_last_odd_q32) X(kxfft_avx2_last_odd_q32_mul)                                     \
    X(kxfft_avx2_last_even) X(kxfft_avx2_last_even_mul)

#define KXFFT_DECLARE_FIRST_PASS(name)                                                            \
    void name(const kxfft_large_plan_b* plan, const float* in, const float* mul);
#define KXFFT_DECLARE_LAST_PASS(name) void name(const kxfft_large_plan_b* plan, float* out, const float* mul);
KXFFT_AVX2_FIRST_PASSES(KXFFT_DECLARE_FIRST_PASS)
KXFFT_AVX2_LAST_PASSES(KXFFT_DECLARE_LAST_PASS)
#undef KXFFT_DECLARE_FIRST_PASS
#undef KXFFT_DECLARE_LAST_PASS

/* ---- whole-size pairs (src/avx2) -------------------------------------------------------------------
 * The complete transforms of 128, 256 and 512 points with padding factor 1 (the plan's shapes
 * m = 8 x 8, 16 x 8 and 8 x 32), for the slots whole_forward and whole_inverse: the same bits
 * as the general roads of the same plan. */
#define KXFFT_DECLARE_WHOLE_PAIR(size)                                                            \
    void kxfft_avx2_fused_forward_##size(const kxfft_large_plan_b* plan, const float* in, float* re, \
                                         float* im, const float* mul);                            \
    void kxfft_avx2_fused_inverse_##size(const kxfft_large_plan_b* plan, const float* re,          \
                                         const float* im, float* out, const float* mul);
KXFFT_DECLARE_WHOLE_PAIR(128)
KXFFT_DECLARE_WHOLE_PAIR(256)
KXFFT_DECLARE_WHOLE_PAIR(512)
#undef KXFFT_DECLARE_WHOLE_PAIR

/* ---- executors (src/avx2) ---------------------------------------------------------------------------
 * The whole forward transform of n >= 1024 points through the single-kernel tables of the pass
 * plan (m = n/2): the radix-8 first pass reads the real input (times the multiplier) into the
 * two halves of `scratch` at the column order's positions, the stages run, and the split writes
 * the half spectrum. The padded members read only the first n/p samples: padding 2 rows 0 .. 3
 * of every column, padding 4 rows 0 and 1, padding 8 (and 16) row 0; column groups from
 * `input_pairs` on are zero without reading. */
#define KXFFT_DECLARE_WHOLE_FORWARD(name)                                                         \
    void name(const kxfft_large_plan_b* plan, const float* in, float* re, float* im, const float* mul);
KXFFT_DECLARE_WHOLE_FORWARD(kxfft_avx2_forward_executor)
KXFFT_DECLARE_WHOLE_FORWARD(kxfft_avx2_forward_executor_batch2)
KXFFT_DECLARE_WHOLE_FORWARD(kxfft_avx2_forward_executor_batch4)
KXFFT_DECLARE_WHOLE_FORWARD(kxfft_avx2_forward_executor_batch8)
#undef KXFFT_DECLARE_WHOLE_FORWARD
/* The whole inverse through the same tables: the merge into `scratch`, the first pass on the
 * exchanged spectrum into the pass plan's `intermediate` (two arrays m + 16 floats apart), the
 * stages, the last one written to the output with real and imaginary parts exchanged back. */
void kxfft_avx2_inverse_executor(const kxfft_large_plan_b* plan, const float* re, const float* im, float* out,
                                 const float* mul);

/* ---- split and merge (src/avx2) --------------------------------------------------------------------
 * Split: X[k] = 0.5 (Z[k] + Z*[m-k]) - 0.5 i w^k (Z[k] - Z*[m-k]) from the half-size spectrum Z
 * (zr, zi) into re, im. Merge: Z'[k] = (X[k] + X*[m-k]) + i w^(-k) (X[k] - X*[m-k]) = 2 Z[k].
 * The small order (blocks from bin 1) serves m < 2048, the aligned order (blocks on 8-float
 * boundaries) m >= 2048 with per-bin tables, the two-level order n >= 16384 with one pair per
 * 8 bins times the lane twiddles. kxfft_avx2_real_split writes every bin 0 .. m; the other
 * forms write bins 1 .. m-1 except m/2, and the caller the edge bins. */

/* Two-level twiddles: bin 8j + l takes pairs[j] (x, y) times lane l of fine:
 * re = fma(x, fine_re[l], -(y fine_im[l])), im = fma(y, fine_re[l], x fine_im[l]). */
typedef struct KXFFT_ALIGNED(32) kxfft_avx2_two_level_tw
{
    float fine_re[8];
    float fine_im[8];
    const float* pairs;
} kxfft_avx2_two_level_tw;

void kxfft_avx2_real_split(int32_t m, const float* post_cos, const float* post_sin, const float* zr,
                           const float* zi, float* re, float* im);
void kxfft_avx2_real_split_aligned(int32_t m, const float* post_cos, const float* post_sin,
                                   const float* zr, const float* zi, float* re, float* im);
void kxfft_avx2_real_split_two_level(int32_t m, const kxfft_avx2_two_level_tw* tw, const float* zr,
                                     const float* zi, float* re, float* im);
void kxfft_avx2_real_merge(int32_t m, const float* pre_cos, const float* pre_sin, const float* re,
                           const float* im, float* zr, float* zi);
void kxfft_avx2_real_merge_aligned(int32_t m, const float* pre_cos, const float* pre_sin,
                                   const float* re, const float* im, float* zr, float* zi);
void kxfft_avx2_real_merge_two_level(int32_t m, const kxfft_avx2_two_level_tw* tw, const float* re,
                                     const float* im, float* zr, float* zi);

/* The edge bins of every large plan's split (bins 0, m/2 and m of re, im from the half-size
 * spectrum zr, zi) and merge (points 0 and m/2 of zr, zi from re[0], re[m/2], re[m], im[m/2]). */
static inline void kxfft_large_split_edges(int32_t m, const float* zr, const float* zi, float* re, float* im)
{
    re[0] = zr[0] + zi[0];
    im[0] = 0.0f;
    re[m] = zr[0] - zi[0];
    im[m] = 0.0f;
    re[m / 2] = zr[m / 2];
    im[m / 2] = -zi[m / 2];
}

static inline void kxfft_large_merge_edges(int32_t m, const float* re, const float* im, float* zr, float* zi)
{
    zr[0] = re[0] + re[m];
    zi[0] = re[0] - re[m];
    zr[m / 2] = re[m / 2] + re[m / 2];
    zi[m / 2] = -2.0f * im[m / 2];
}

/* The plan's split of the half-size spectrum (zr, zi) into re, im with its edge bins (by size:
 * small, aligned or two-level order), and its merge of re, im into (zr, zi) with the merge's
 * edge bins. */
void kxfft_avx2_large_split(const kxfft_large_plan_b* plan, const float* zr, const float* zi, float* re, float* im);
void kxfft_avx2_large_merge(const kxfft_large_plan_b* plan, const float* re, const float* im, float* zr, float* zi);
/* From 32768 points with a last radix-2 stage (log2(m/8) odd): that stage and the split in one
 * sweep over (pr, pi), the arrays after the radix-4 stages: Z[k] = A[k] + w_m^k B[k] and
 * Z[m-k] = A[m/2-k] + conj(w_m^k) B[m/2-k] (A: the first half, B: the second half) feed the
 * split of the bin pair k, m-k at once; the edge bins from A[0], B[0]. Reads nothing outside
 * the two halves. */
void kxfft_avx2_radix2_split(const kxfft_large_plan_b* plan, const float* pr, const float* pi, float* re, float* im);
/* From KXFFT_AVX2_ROWS_FROM points of m the front's merge goes to 32 rows of m/32 bins, row s
 * turned by 16 s floats (bin k at KXFFT_AVX2_ROW_AT(k, log2 m - 5) of zr, zi): the buffered
 * first pass reads a run from every row at once, and the rows' runs then start in different
 * cache sets. The same m floats per array. */
#define KXFFT_AVX2_ROWS_FROM 16384
#define KXFFT_AVX2_ROW_AT(k, shift)                                                               \
    (((k) & ~(((int64_t)1 << (shift)) - 1)) | (((k) + (((k) >> (shift)) << 4)) & (((int64_t)1 << (shift)) - 1)))
void kxfft_avx2_real_merge_two_level_rows(int32_t m, const kxfft_avx2_two_level_tw* tw, const float* re,
                                          const float* im, float* zr, float* zi, int32_t shift);
/* The inverse executor's front for m >= 512: the plan's merge into (zr, zi) (in turned rows from
 * KXFFT_AVX2_ROWS_FROM), then the radix-8 first pass of the exchanged spectrum zi + i zr into
 * a, b at the column order's positions (the column groups in the order of the size, buffered
 * from the turned rows). From KXFFT_AVX2_ROWS_FROM the first pass also runs the two radix-4
 * stages after it (the same bits as the stages on their own). Returns the number of the
 * transform's stages it ran (0 or 2). */
int32_t kxfft_avx2_inverse_front(const kxfft_large_plan_b* plan, int32_t m, const float* re, const float* im,
                                 float* zr, float* zi, float* a, float* b);

/* ---- fused whole transforms (src/avx2) ----------------------------------------------------------------
 * The single-kernel form with the sizes fixed: forward 1024 .. 16384 points (padding factor 1),
 * inverse 1024 .. 8192 points (every padding factor). Each computes exactly what the executor
 * of the same plan computes (the same operations in the same order); the block stages run as
 * fixed-size block passes on the column order's blocks:
 *   64 blocks   radix 4, 4, 4 (spans 1, 4, 16)
 *   128 blocks  radix 2, 4, 4, 4 (spans 1, 2, 8, 32)
 *   256 blocks  radix 4, 4, 4, 4 (spans 1, 4, 16, 64)
 * with the twiddles from the start of `sk_twiddles`, at float `offset` of re and im (the forward
 * kernel of 16384 points runs the same stages, two radix-4 stages at a time through
 * kxfft_avx2_block_pair). */
void kxfft_avx2_block_passes_64(const kxfft_pass_plan* plan, int64_t offset, float* re, float* im);
void kxfft_avx2_block_passes_128(const kxfft_pass_plan* plan, int64_t offset, float* re, float* im);
void kxfft_avx2_block_passes_256(const kxfft_pass_plan* plan, int64_t offset, float* re, float* im);
#define KXFFT_DECLARE_FUSED_FORWARD(size)                                                         \
    void kxfft_avx2_fused_forward_##size(const kxfft_large_plan_b* plan, const float* in, float* re, \
                                         float* im, const float* mul);
#define KXFFT_DECLARE_FUSED_INVERSE(size)                                                         \
    void kxfft_avx2_fused_inverse_##size(const kxfft_large_plan_b* plan, const float* re,          \
                                         const float* im, float* out, const float* mul);
KXFFT_DECLARE_FUSED_FORWARD(1024)
KXFFT_DECLARE_FUSED_FORWARD(2048)
KXFFT_DECLARE_FUSED_FORWARD(4096)
KXFFT_DECLARE_FUSED_FORWARD(8192)
KXFFT_DECLARE_FUSED_FORWARD(16384)
KXFFT_DECLARE_FUSED_INVERSE(1024)
KXFFT_DECLARE_FUSED_INVERSE(2048)
KXFFT_DECLARE_FUSED_INVERSE(4096)
KXFFT_DECLARE_FUSED_INVERSE(8192)
#undef KXFFT_DECLARE_FUSED_FORWARD
#undef KXFFT_DECLARE_FUSED_INVERSE

#ifdef __cplusplus
}
#endif

#endif
