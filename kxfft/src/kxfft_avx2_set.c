/* The AVX2 set's planners and its operation table: the real planner (the wider sets' planner with
 * the AVX2 members), the cosine leaves and plan builder (leaf limit 1024), the create slots of the
 * three transforms. Baseline code: it stores the addresses of the set's kernels and never runs
 * them (it runs only where AVX2 is: the tables come from the fused twiddle routine). */
#include "kxfft_avx2_cos.h"
#include "kxfft_complex.h"
#include "kxfft_plan.h"

/* ---- real FFT ---------------------------------------------------------------------------------- */

int kxfft_avx2_real_plan_init(kxfft_real_plan* plan, int n, int batch)
{
    return kxfft_wide_real_plan_init(plan, n, batch, &kxfft_avx2_set);
}

void kxfft_avx2_create_real(kxfft_plan_ref* ref, int n, int batch)
{
    kxfft_create_real_with(ref, n, batch, kxfft_avx2_real_plan_init);
}

/* ---- complex FFT ----------------------------------------------------------------------------------- */

void kxfft_avx2_create_complex(kxfft_plan_ref* ref, int n)
{
    kxfft_complex_plan tmp;
    kxfft_complex_hand_out(ref, &tmp, kxfft_avx2_complex_plan_init(&tmp, n));
}

/* ---- cosine synthesis -------------------------------------------------------------------------------- */

/* The leaf of a wider set from 128 points: the eight-lane leaf up to 512 points; above, a large
 * plan B of the leaf's size with the whole-size cosine kernel of its shape where there is one. */
static int avx2_leaf_init(kxfft_cos_plan* plan, int n, const kxfft_cos_set* set)
{
    (void)set;
    kxfft_cos_plan_start(plan, n);
    if (n == 16 || n == 32 || n == 64) {
        plan->leaf_kind = KXFFT_KIND_FIXED;
        plan->execute = n == 16 ? kxfft_avx2_cos16 : n == 32 ? kxfft_avx2_cos32 : kxfft_avx2_cos64;
        return 0;
    }
    if (n < 128)
        return 0; /* no leaf: no size of the interface gets here */
    if (n <= 512)
        return kxfft_cos_leaf_lanes8(plan, n, n == 128 ? kxfft_avx2_cos_lanes128
                                              : n == 256 ? kxfft_avx2_cos_lanes256
                                                         : kxfft_avx2_cos_lanes512);
    plan->leaf_kind = KXFFT_KIND_LARGE;
    kxfft_large_plan_b* b = &plan->large_b;
    if (kxfft_avx2_large_plan_init(b, n, 1) != 0)
        return -1; /* what was built stays in the member, which the plan's clear frees */
    const kxfft_pass_plan* p = &b->pass;
    if (p->parity == 1 && b->input_pairs == n / 2) {
        if (p->first_factor == 16 && p->second_factor == 8 && p->row_pad == 1)
            b->fused_passes.whole_cosine = kxfft_avx2_cos_whole256;
        else if (p->first_factor == 8 && p->second_factor == 32 && p->row_pad == 0)
            b->fused_passes.whole_cosine = kxfft_avx2_cos_whole512;
        else if (p->first_factor == 8 && p->second_factor == 8 && p->row_pad == 0)
            b->fused_passes.whole_cosine = kxfft_avx2_cos_whole128;
    }
    plan->execute = kxfft_avx2_cos_leaf_b;
    return 0;
}

static const kxfft_cos_set avx2_cos_set = {
    avx2_leaf_init, kxfft_avx2_cos_execute, kxfft_wide_real_plan_init, &kxfft_avx2_set, kxfft_avx2_twiddle, NULL,
};

int kxfft_avx2_cos_plan_init(kxfft_cos_plan* plan, int n, int limit)
{
    return kxfft_cos_plan_build(plan, n, limit, &avx2_cos_set);
}

#define KXFFT_AVX2_COS_LIMIT 1024

void kxfft_avx2_create_cos(kxfft_plan_ref* ref, int n)
{
    kxfft_cos_create_with(ref, n, KXFFT_AVX2_COS_LIMIT, kxfft_avx2_cos_plan_init);
}

/* ---- the operation table ------------------------------------------------------------------------ */

KXFFT_OPS_TABLE(avx2)
