/* KXFFT internals: the radix plan of the lane real transform (N real transforms of n/N
 * points, one per vector lane, N = 4, or 8 on the wider sets; kxfft_lanes.h): its pass tables,
 * twiddle records and owned tables, the builders of the three sets, its move and clear, and the
 * library's twiddle routine. Everything here is baseline code (kxfft_radix_plan.c). */
#ifndef KXFFT_RADIX_PLAN_H
#define KXFFT_RADIX_PLAN_H

#include "kxfft_table.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kxfft_radix_spec
{
    int32_t lead_limit;     /* a first pass of radix 16 allowed when >= 16 */
    int32_t radix_limit;    /* bulk of the passes radix 8 when >= 8, else 4 */
    int32_t lead_radix;     /* >= 2: forced first radix; 0 or 1: none */
    uint8_t radix2_last;    /* 1: an odd log2 length ends with a radix-2 pass */
} kxfft_radix_spec;

typedef struct kxfft_pass_entry
{
    int32_t radix;          /* R_j: 2, 4, 8 or 16 */
    int32_t remaining;      /* L_j = m / (R_0 ... R_j): groups of the pass */
    int32_t stride;         /* P_j = R_0 ... R_(j-1): half-spectrum length it combines */
} kxfft_pass_entry;

#define KXFFT_MAX_PASSES 32

typedef struct kxfft_pass_table
{
    int32_t length;                              /* m = n/N */
    kxfft_pass_entry entries[KXFFT_MAX_PASSES];  /* first `count` used, the rest zero */
    int64_t count;
} kxfft_pass_table;

typedef struct kxfft_twiddle
{
    float cos, sin;
} kxfft_twiddle;

typedef struct kxfft_twiddle4
{
    float cos[4];
    float sin[4];
} kxfft_twiddle4;

/* The lane twiddles of the eight-lane plan (after the four-lane layout's kxfft_twiddle4 records,
 * the same table holds, for N = 8): per block b < n/128 of lane bins 8b .. 8b+7 and lane
 * l = 1 .. 7 one record w_n^(l (8b + j)), j < 8 (8 cosines, then 8 sines: -sin); then the
 * lane bin n/16 (the real middle bin of every lane): 8 rows l of (cos, then -sin) of
 * 2 pi l (2s + 1)/16 for s < 4 (the forward), and 8 rows k over the lanes l, 2 cos (k < 4) and
 * -2 sin (k >= 4) of 2 pi l (2(k mod 4) + 1)/16 (the inverse). */
typedef struct kxfft_twiddle8
{
    float cos[8];
    float sin[8];
} kxfft_twiddle8;

typedef struct KXFFT_ALIGNED(64) kxfft_radix_plan
{
    int32_t n;
    int32_t lanes;              /* N: 4, or 8 (the eight-lane plan of the wider sets) */
    kxfft_pass_table fwd_table;
    kxfft_pass_table inv_table;
    kxfft_table fwd_twiddles;   /* kxfft_twiddle, compact, forward passes 1 .. k-1 */
    kxfft_table inv_twiddles;   /* kxfft_twiddle, conjugated (pass 1 doubled if inv_doubled) */
    kxfft_table fwd_splat;      /* kxfft_twiddle4, broadcast copies of qualifying passes */
    kxfft_table inv_splat;      /* kxfft_twiddle4 */
    kxfft_table lane_twiddles;  /* kxfft_twiddle4 (N = 4) or kxfft_twiddle8 (N = 8): the lane
                                 * combination and split */
    uint8_t inv_doubled;        /* inverse pass 1 twiddles carry the last pass's factor 2 */
    int32_t batch;              /* padding factor of the forward transform */
    kxfft_table scratch;        /* float, 2n, two ping-pong halves A = [0, n), B = [n, 2n) */
} kxfft_radix_plan;

/* Builds a complete plan into uninitialised storage; n a power of two >= 32. Returns 0,
 * or -1 when an allocation failed (the plan then holds only what was allocated). The
 * baseline plan takes its twiddles from the plain twiddle routine and has broadcast tables. */
int kxfft_sse2_radix_plan_init(kxfft_radix_plan* plan, int32_t n, const kxfft_radix_spec* fwd,
                               const kxfft_radix_spec* inv, int32_t batch);
/* The radix plans of the wider sets: the same tables with every twiddle from the fused form
 * of the twiddle routine, and no broadcast tables (their passes broadcast at the point of use).
 * Both sets build the same plan. */
int kxfft_avx2_radix_plan_init(kxfft_radix_plan* plan, int32_t n, const kxfft_radix_spec* fwd,
                               const kxfft_radix_spec* inv, int32_t batch);
int kxfft_avx512_radix_plan_init(kxfft_radix_plan* plan, int32_t n, const kxfft_radix_spec* fwd,
                                 const kxfft_radix_spec* inv, int32_t batch);
/* The eight-lane plan of the wider sets (n a power of two >= 128; pass tables of n/8 points, the
 * wider sets' twiddles, the eight-lane lane twiddles). 0, or -1 as above. */
int kxfft_wide_radix8_plan_init(kxfft_radix_plan* plan, int32_t n, const kxfft_radix_spec* fwd,
                                const kxfft_radix_spec* inv, int32_t batch);
/* Move-assignment of every set's plan: plain fields copied, tables moved (dst's old memory
 * freed, src's left empty). Assigning a plan to itself changes nothing. */
kxfft_radix_plan* kxfft_radix_plan_assign(kxfft_radix_plan* dst, kxfft_radix_plan* src);
void kxfft_radix_plan_clear(kxfft_radix_plan* plan);

void kxfft_pass_table_init(kxfft_pass_table* table, int32_t m, const kxfft_radix_spec* choice);
void kxfft_pass_table_lead(kxfft_pass_table* table, int32_t m, const kxfft_radix_spec* choice);
int kxfft_radix_twiddles_init(kxfft_table* out, const kxfft_pass_table* table);
void kxfft_radix_pass_twiddles(kxfft_twiddle* out, int32_t stride, int32_t remaining,
                               int32_t radix, int32_t m);
int kxfft_radix_twiddles_splat(kxfft_table* out, const kxfft_pass_table* table,
                               const kxfft_table* compact);
int kxfft_lane_twiddles_init(kxfft_table* out, int32_t n);

/* The library's single-precision twiddle routine: (cos, sin) of -2 pi k / period; the fused
 * form evaluates every multiply-add step with one rounding (the wider sets' plans). */
kxfft_twiddle kxfft_twiddle_of(int64_t k, int64_t period);
kxfft_twiddle kxfft_twiddle_of_fused(int64_t k, int64_t period);

/* Whether forward/inverse pass j >= 1 reads the broadcast table. */
static inline int kxfft_pass_uses_splat(const kxfft_pass_entry* e)
{
    return e->remaining >= 2 && (e->radix - 1) * e->stride <= 256;
}

#ifdef __cplusplus
}
#endif

#endif
