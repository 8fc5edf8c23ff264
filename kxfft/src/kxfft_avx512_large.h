/* KXFFT internals: the AVX-512 large real FFT, plan A (the blocked layout).
 *
 * An n-point real transform (n >= 512, every padding factor the layout rule accepts) is a complex
 * FFT of m = n/2 points on z[t] = x[2t] + i x[2t+1] on the two-level pass plan of kxfft_two_level.h
 * in its 16-lane layout: first factor f (16, 64 or 128, by the layout rule) times second factor
 * q = m/f (a multiple of 16), the first step's f-point DFTs down 16 columns per vector, the second
 * step's q-point DFTs per group of 16 first-step frequencies.
 *
 * The forward road: fused first pass (the first step on the real input, times the multiplier,
 * zero from `input_pairs` on) -> second step into `scratch` -> split into the half spectrum and the
 * edge bins. The inverse road: merge into `scratch` and the edge bins -> first step on the
 * exchanged halves -> fused last pass (the second step, written to the real output with the parts
 * exchanged back, times the multiplier). n = 512 at padding 1 runs one whole-size pair each way.
 *
 * Blocks of the AVX-512 pass plan are 32 floats: 16 real parts, then the 16 imaginary parts.
 * `first_twiddles` and `second_twiddles` hold complex pairs (cos, -sin), broadcast by the passes
 * (the layout's stage-twiddle form). Every table value comes
 * from the fused twiddle routine (kxfft_avx2_twiddle), so w^0 is (1, -0). Complex products by a
 * twiddle (wr, wi) are re' = fma(re, wr, -(im wi)) and im' = fma(re, wi, im wr), the inner product
 * rounded first, everywhere.
 *
 * The builders are baseline code (kxfft_avx512_plan.c) that run only where AVX2 is available and
 * report allocation failure (-1; the record then holds what was allocated, the caller clears it).
 * The kernels (src/avx512/) are compiled for AVX-512 and once more against SIMDe for the tests;
 * each build publishes its members in one kxfft_avx512_large_set record, through which the
 * planner installs them. */
#ifndef KXFFT_AVX512_LARGE_H
#define KXFFT_AVX512_LARGE_H

#include "kxfft_avx2_large.h"
#include "kxfft_plan.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A block: 16 complex values, 16 real parts then 16 imaginary parts. */
#define KXFFT_A5_BLOCK_FLOATS 32

/* The m-point pass plan with first factor d in the 16-lane layout (kxfft_two_level_build): tables
 * only (functions NULL, parity 0). requests: build {cross_twiddles_even, cross_twiddles_odd,
 * digit_reversal_inv}. 0, or -1 when a table could not be allocated. */
int kxfft_avx512_pass_plan_init(kxfft_pass_plan* plan, int32_t m, int32_t d, int32_t row_pad,
                                int32_t max_radix, const uint8_t requests[3]);

/* ---- the blocked pass plan ------------------------------------------------------------------------
 * The layout of plan B (n = 128 and 256) and of the 128-point complex FFT: the two-level pass plan
 * of kxfft_two_level.h in its 8-lane layout with first factor 8, blocks of 8 complex values (8 real
 * parts, then 8 imaginary parts; 64 bytes), stage twiddles as broadcast blocks. */
#define KXFFT_B8_BLOCK_FLOATS 16

/* Tables only (kxfft_two_level_build; functions NULL, parity 0) into uninitialised storage; build:
 * {cross_twiddles_even (== 1), cross_twiddles_odd (!= 0), digit_reversal_inv (== 1)}. 0, or -1 when a table could not
 * be allocated (the plan holds what was allocated; the caller clears it). */
int kxfft_avx512_pass_plan_init_blocked(kxfft_pass_plan* plan, int32_t m, int32_t r, int32_t pad,
                                        int32_t leaf_limit, const uint8_t build[3]);
/* The blocked pass plan of an m-point complex FFT (m = 64 or 128: 8 or 16 rows) into dst, an empty
 * pass plan, with the passes of `set` installed (parity 1, the whole transform of the shape). 0;
 * -1 with nothing allocated for other sizes; -1 when a table could not be allocated (dst holds what
 * was built; the caller clears it). */
struct kxfft_avx512_blocked_set;
int kxfft_avx512_blocked_pass_plan_install(kxfft_pass_plan* dst, int32_t m,
                                           const struct kxfft_avx512_blocked_set* set);
/* The factored twiddles of plan B's split and merge (n >= 131072): `start_twiddles` = w_n^j,
 * j < 8 (cosines, then the negated sines), `post_pairs` and `pre_pairs` = n/32 pairs of
 * 0.5 w_n^(8b) and w_n^(8b). 0, or -1 on allocation failure. */
int kxfft_avx512_b_block_twiddles(kxfft_large_plan_b* plan, int n);

/* The real post-processing (split) and pre-processing (merge) of plan B on blocks of 8 bins and
 * their 8 mirrored partners, the partners' results stored one block late as whole runs of 8:
 * post X[k] = E + w^k O, X[m-k] = conj(E - w^k O), E = (Z[k] + Z*[m-k])/2, O = (Z[k] - Z*[m-k])/2i,
 * from z_re, z_im into out[0] (re), out[1] (im) at 0 .. m-1; pre Z'[k] = (X[k] + X*[m-k]) +
 * i w^-k (X[k] - X*[m-k]) = 2 Z[k] from in[0], in[1] into z_re, z_im at 0 .. m-1. Bins 0 and m/2
 * get values of no use (the callers write the edge bins); m: a multiple of 16. tw: the per-bin
 * tables {cos, sin} of n/4 entries; the factored forms (n >= 131072) take twiddle 8b + j as the
 * product of pair b of `pairs` and lane j of {cos8, msin8}. */
typedef struct KXFFT_ALIGNED(32) kxfft_b8_factored_tw
{
    float cos8[8];
    float msin8[8];
    const float* pairs;
} kxfft_b8_factored_tw;

typedef void (*kxfft_b8_post_fn)(int32_t m, const float* const tw[2], const float* z_re, const float* z_im,
                                 float* const out[2]);
typedef void (*kxfft_b8_post_factored_fn)(int32_t m, const kxfft_b8_factored_tw* tw, const float* z_re,
                                          const float* z_im, float* const out[2]);
typedef void (*kxfft_b8_pre_fn)(int32_t m, const float* const tw[2], const float* const in[2], float* z_re,
                                float* z_im);
typedef void (*kxfft_b8_pre_factored_fn)(int32_t m, const kxfft_b8_factored_tw* tw, const float* const in[2],
                                         float* z_re, float* z_im);

/* The passes of the blocked pass plan (first factor 8, pad 1), installed when the parity is 1:
 * the first pass, the last pass of 8 and of 16 rows, and the whole 64- and 128-point transforms
 * (the pair in one call, its bits). A first factor or a row count below 8 leaves everything
 * untouched. */
typedef void (*kxfft_b8_first_fn)(const kxfft_large_plan_b* plan, const float* in, const float* mul);
typedef void (*kxfft_b8_last_fn)(const kxfft_large_plan_b* plan, float* out, const float* mul);
typedef void (*kxfft_b8_forward_fn)(const kxfft_large_plan_b* plan, const float* in, float* re, float* im,
                                    const float* mul);
typedef void (*kxfft_b8_inverse_fn)(const kxfft_large_plan_b* plan, const float* re, const float* im,
                                    float* out, const float* mul);
/* With plan B's members (the large_b record): the fused first passes [pruned][mul] (real input,
 * times the multiplier in the mul forms; the pruned forms read only the first `input_pairs`
 * points and take the rest as zero), the fused last passes of 8 and 16 rows [rows16][mul] (real
 * output, parts exchanged back, times the multiplier), the whole-size kernels of 128 and 256
 * points (batch 1), the executors and the real plan's entries; the plan's split (the half-size
 * spectrum in `scratch` into re, im with the edge bins) and merge (re, im into `scratch` with the
 * edge bins), factored from 131072 points; the post- and pre-processing routines. */
typedef struct kxfft_avx512_blocked_set
{
    kxfft_step_fn first_r8, last_m8, last_m16;
    kxfft_whole_fn whole_8x8, whole_8x16;
    kxfft_b8_first_fn first_real[2][2];
    kxfft_b8_last_fn last_real[2][2];
    kxfft_b8_forward_fn whole_forward[2];
    kxfft_b8_inverse_fn whole_inverse[2];
    kxfft_b8_forward_fn forward_executor;
    kxfft_b8_inverse_fn inverse_executor;
    kxfft_real_forward_fn forward_entry;
    kxfft_real_inverse_fn inverse_entry;
    void (*split)(const kxfft_large_plan_b* plan, float* re, float* im);
    void (*merge)(const kxfft_large_plan_b* plan, const float* re, const float* im);
    kxfft_b8_post_fn real_post;
    kxfft_b8_post_factored_fn real_post_factored;
    kxfft_b8_pre_fn real_pre;
    kxfft_b8_pre_factored_fn real_pre_factored;
} kxfft_avx512_blocked_set;

extern const kxfft_avx512_blocked_set kxfft_avx512_blocked;
extern const kxfft_avx512_blocked_set kxfft_avx512simde_blocked;

/* ---- the kernels of one build ------------------------------------------------------------------- */

typedef void (*kxfft_a5_first_fn)(const kxfft_large_plan_a* plan, const float* in, const float* mul);
typedef void (*kxfft_a5_last_fn)(const kxfft_large_plan_a* plan, float* out, const float* mul);
typedef void (*kxfft_a5_whole_forward_fn)(const kxfft_large_plan_a* plan, const float* in, float* re,
                                          float* im, const float* mul);
typedef void (*kxfft_a5_whole_inverse_fn)(const kxfft_large_plan_a* plan, const float* re,
                                          const float* im, float* out, const float* mul);

/* First passes: [parity][f16][batch][mul]; f16: the radix-16 form (first factor 16, row_pad 1);
 * batch: reads only the first `input_pairs` points. Last passes: [form][mul], form 0 general
 * parity 1, 1 parity 1 with q = 16, 2 parity 1 with q = 32, 3 parity 0. The first and second
 * steps of the two parities, of f = 16 and of q = 16 and 32, and the whole 256-point transform. */
typedef struct kxfft_avx512_large_set
{
    kxfft_step_fn first_odd, first_odd_f16, first_even, first_even_f16;
    kxfft_step_fn second_odd, second_odd_q16, second_odd_q32, second_even;
    kxfft_whole_fn whole_256;
    kxfft_a5_first_fn first[2][2][2][2];
    kxfft_a5_last_fn last[4][2];
    kxfft_a5_whole_forward_fn forward_512;
    kxfft_a5_whole_inverse_fn inverse_512;
    kxfft_a5_whole_forward_fn forward_executor;
    kxfft_a5_whole_inverse_fn inverse_executor;
    kxfft_real_forward_fn forward_entry;  /* the real plan's entries: the executors on large_a */
    kxfft_real_inverse_fn inverse_entry;
    const struct kxfft_avx512_blocked_set* plan_b; /* n = 128 and 256 */
} kxfft_avx512_large_set;

extern const kxfft_avx512_large_set kxfft_avx512_large;
extern const kxfft_avx512_large_set kxfft_avx512simde_large;

/* Builds plan B of n points with padding factor batch into uninitialised storage, installing the
 * members of `set`: the blocked pass plan of n/2 points (first factor 8), parity 1 when n < 272 or
 * the trailing zero count of n/16 is odd. 0; -1 on allocation failure; -1 with nothing allocated
 * for a shape that would leave a slot of its transforms empty (passes exist for parity 1 with 8
 * or 16 rows only: n = 128 and 256). */
int kxfft_avx512_large_plan_b_init(kxfft_large_plan_b* plan, int n, int batch,
                                   const struct kxfft_avx512_blocked_set* set);
/* The real-FFT tables of plan B of n points: the per-bin split and merge tables, the factored
 * ones from 131072 points, the half-size spectrum's scratch. 0, or -1 on allocation failure. */
int kxfft_avx512_b_real_tables(kxfft_large_plan_b* plan, int n);

/* The pass plan of an m-point complex FFT with first factor d (row pad 1) into dst, an empty pass
 * plan, with the first and second steps of `set` installed: parity 1 (cross twiddles in the second
 * step) when q = m/d is at most 16 or log2 q is odd, else 0; the radix-16 first step when d is 16,
 * the second steps of q = 16 and 32, and the whole transform of 16 x 16. 0, or -1 when a table
 * could not be allocated (dst holds what was built; the caller clears it). */
int kxfft_avx512_factor_pass_plan_init(kxfft_pass_plan* dst, int32_t m, int32_t d,
                                       const kxfft_avx512_large_set* set);

/* Builds plan A of n points with padding factor batch (the layout rule says 'A') into
 * uninitialised storage, installing the members of `set`. 0, or -1 on allocation failure. */
int kxfft_avx512_large_plan_a_init(kxfft_large_plan_a* plan, int n, int batch,
                                   const kxfft_avx512_large_set* set);

/* ---- split and merge (per build) ------------------------------------------------------------------
 * Split: X[k] = E + w^k O, X[m-k] = conj(E - w^k O), E = (Z[k] + Z*[m-k])/2, O = (Z[k] - Z*[m-k])/2i,
 * for k = 1 .. m/2 - 1 (bins 0 and m/2 are written with meaningless values and m too; the executor
 * sets them). Merge: Z'[k] = (X[k] + X*[m-k]) + i w^-k (X[k] - X*[m-k]) = 2 Z[k], the same bins.
 * The factored forms (n >= 131072) take twiddle 16j + l as the product of pair j of `pairs` and
 * lane l of {cos16, msin16}. */
typedef struct KXFFT_ALIGNED(64) kxfft_a5_factored_tw
{
    float cos16[16];
    float msin16[16];
    const float* pairs;
} kxfft_a5_factored_tw;

#define KXFFT_DECLARE_A5_REAL(isa)                                                                 \
    void kxfft_##isa##_real_post(int32_t m, const float* cos_tab, const float* sin_tab,             \
                                 const float* zr, const float* zi, float* re, float* im);          \
    void kxfft_##isa##_real_post_factored(int32_t m, const kxfft_a5_factored_tw* tw,              \
                                          const float* zr, const float* zi, float* re, float* im); \
    void kxfft_##isa##_real_pre(int32_t m, const float* cos_tab, const float* sin_tab,              \
                                const float* re, const float* im, float* zr, float* zi);           \
    void kxfft_##isa##_real_pre_factored(int32_t m, const kxfft_a5_factored_tw* tw,               \
                                         const float* re, const float* im, float* zr, float* zi);
KXFFT_DECLARE_A5_REAL(avx512)
KXFFT_DECLARE_A5_REAL(avx512simde)
#undef KXFFT_DECLARE_A5_REAL

#ifdef __cplusplus
}
#endif

#endif
