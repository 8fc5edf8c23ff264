/* KXFFT internals: the two-level pass plan of an m-point complex FFT, the one vocabulary of every
 * layout that runs it (the SSE2 complex FFT, the AVX2 large plan and complex FFT, the AVX-512
 * plans A and B and complex FFT).
 *
 * m = f q: first factor f, second factor q. A block holds one complex value per lane, N lanes
 * (N real parts, then N imaginary parts).
 *
 *   first step   for every column c < q, the f-point DFT of x[c], x[c + q], ..., x[c + (f-1) q],
 *                N columns at a time (one per lane; self-sorting radix-4 stages, the last radix 4
 *                or 2), left transposed in the pass plan's `intermediate`: row c starts at block
 *                c (f/N + row_pad), its block j holding the frequencies N j .. N j + N - 1;
 *   cross twiddle w_m^(c k), applied by the first step when the parity is 0 (`cross_twiddles_even`,
 *                block i f + j, lane k: w_m^(j (N i + k))) and by the second step when it is 1
 *                (`cross_twiddles_odd`, block i q + j, lane k: w_m^(rev(j) (N i + k)), j the
 *                gather position);
 *   second step  for every group of N first-step frequencies, the q-point DFT over the rows: a
 *                first pass of the leaf radix R gathered through the digit reversal
 *                (`digit_reversal`), then radix-4 decimation-in-time stages, written in natural
 *                order X[k + f c'].
 *
 * Stage twiddles: `first_twiddles` holds the radix-4 triples w_u^k, w_u^2k, w_u^3k (k < u/4) of
 * the first step's levels u = f, f/4, ... (down to the first below 32), level u starting at entry
 * kxfft_first_level(f, u); `second_twiddles` those of the second step's levels d = 4R, 16R, ... up
 * to q, level d at entry kxfft_second_level(R, d); both closed by four zero entries.
 *
 * Where the layouts differ (kxfft_two_level_layout):
 *   - the lanes N: 4 (SSE2 complex FFT), 8 (AVX2, and the AVX-512 plan B's blocked plan), 16
 *     (AVX-512 plan A and complex factor plans);
 *   - the stage twiddles' form: one broadcast block per twiddle (SSE2, AVX2, AVX-512 plan B), or
 *     one (cos, -sin) pair, broadcast where it is used (AVX-512 plan A);
 *   - the twiddle routine: the plain one (SSE2) or the fused one (the wider sets);
 *   - how the first factor is chosen: kxfft_avx2_shape_of (AVX2), the layout rule of the AVX-512
 *     planner (plan A), 8 (plan B), the caller's (complex FFTs).
 * Everything else (levels, digit reversal, cross twiddles, work tables) is one builder,
 * kxfft_two_level_build. */
#ifndef KXFFT_TWO_LEVEL_H
#define KXFFT_TWO_LEVEL_H

#include "kxfft_radix_plan.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct kxfft_pass_plan;

/* ---- plan-time arithmetic (also read by the passes) ------------------------------------------- */

static inline int32_t kxfft_log2i(int64_t v)
{
    int32_t a = 0;
    while (((int64_t)1 << (a + 1)) <= v)
        ++a;
    return a;
}

/* The leaf radix R of a q-point second step: 8 when log2 q is odd, else 4 when q <= 16 or the
 * layout's cap is below 16, else 16. */
static inline int32_t kxfft_leaf_radix(int32_t q, int32_t cap)
{
    if (kxfft_log2i(q) & 1)
        return 8;
    return q <= 16 || cap < 16 ? 4 : 16;
}

/* The entry of level u of `first_twiddles` (levels f, f/4, ...), and of level d of
 * `second_twiddles` (levels 4R, 16R, ...). */
static inline int64_t kxfft_first_level(int32_t f, int32_t u)
{
    int64_t off = 0;
    for (int32_t v = f; v > u; v /= 4)
        off += 3 * (int64_t)(v / 4);
    return off;
}

static inline int64_t kxfft_second_level(int32_t r, int32_t d)
{
    int64_t off = 0;
    for (int32_t v = 4 * r; v < d; v *= 4)
        off += 3 * (int64_t)(v / 4);
    return off;
}

/* The digit reversal of the second step: j = b + R (d0 + 4 d1 + ...) gathers row
 * rev(j) = b q/R + d0 q/(4R) + d1 q/(16R) + ... (q/R a power of 4). */
static inline int32_t kxfft_digit_rev(int32_t j, int32_t q, int32_t r)
{
    int32_t scale = q / r;
    int32_t out = (j % r) * scale;
    int32_t rest = j / r;
    while (scale > 1) {
        scale /= 4;
        out += (rest & 3) * scale;
        rest >>= 2;
    }
    return out;
}

/* ---- tables (baseline code, kxfft_two_level.c) ------------------------------------------------ */

typedef kxfft_twiddle (*kxfft_twiddle_fn)(int64_t k, int64_t period);

/* w_N^k, w_N^2k, w_N^3k for k = k0 .. k0+count-1 as 3 count (cos, -sin) pairs, k-major. */
void kxfft_radix4_triples(int32_t n, int32_t k0, int32_t count, float* out, kxfft_twiddle_fn twiddle);
/* One radix-4 level of N as broadcast blocks of `lanes` lanes: for k < N/4 the blocks w_N^k,
 * w_N^2k, w_N^3k, each value in every lane. */
void kxfft_radix4_level(float* blocks, int32_t n, int32_t lanes, kxfft_twiddle_fn twiddle);

typedef struct kxfft_two_level_layout
{
    int32_t lanes;              /* N: 4, 8 or 16 */
    int32_t pair_twiddles;      /* 1: stage twiddles as pairs, 0: as broadcast blocks */
    kxfft_twiddle_fn twiddle;
} kxfft_two_level_layout;

/* Builds the tables of the m-point two-level pass plan with first factor f (a power of two, at
 * least N, q = m/f at least N) into uninitialised storage: every field empty first, then the
 * factors and row_pad, the stage twiddles, the digit reversal, the cross twiddles requested
 * ({cross_twiddles_even, cross_twiddles_odd, digit_reversal_inv}), `pass_scratch` (2 max(f, q)
 * blocks) and `intermediate` (max(q (f/N + row_pad), (2N + row_pad)(f/N)(q/N)/2) + 8 blocks), both
 * zeroed. Functions NULL, parity 0. Returns 0, or -1 when a table could not be allocated (the plan
 * then holds what was allocated; the caller clears it). */
int kxfft_two_level_build(struct kxfft_pass_plan* plan, const kxfft_two_level_layout* layout, int32_t m, int32_t f,
                          int32_t row_pad, int32_t leaf_cap, const uint8_t requests[3]);

#ifdef __cplusplus
}
#endif

#endif
