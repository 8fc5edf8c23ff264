/* The AVX-512 set's planners and its operation table: the real planner (the wider sets' planner
 * with the AVX-512 members), the cosine leaves and plan builder (leaf limit 1024, with the members
 * of a build), the create slots of the three transforms, which hand the sizes where the AVX2 plans
 * are the faster to the AVX2 builders. Baseline code: it stores the addresses of the set's kernels
 * and never runs them (it runs only where AVX2 is: the tables come from the fused twiddle routine). */
#include "kxfft_avx512_cos.h"
#include "kxfft_complex.h"
#include "kxfft_plan.h"

/* ---- real FFT ---------------------------------------------------------------------------------- */

int kxfft_avx512_real_plan_init(kxfft_real_plan* plan, int n, int batch)
{
    return kxfft_wide_real_plan_init(plan, n, batch, &kxfft_avx512_set);
}

void kxfft_avx512_create_real(kxfft_plan_ref* ref, int n, int batch)
{
    /* from 2^18 points the AVX2 plan: plan A's second step then streams rows of more than the
     * second-level cache, and its transforms take 1.1 to 1.7 times as long as the AVX2 ones */
    kxfft_create_real_with(ref, n, batch,
                           n >= KXFFT_AVX512_REAL_LIMIT ? kxfft_avx2_real_plan_init : kxfft_avx512_real_plan_init);
}

/* ---- complex FFT ----------------------------------------------------------------------------------- */

void kxfft_avx512_create_complex(kxfft_plan_ref* ref, int n)
{
    /* the AVX2 plan where it is the faster: 128 points, and from 2^17 points, where the factor
     * plans' second step stream rows of more than the second-level cache */
    if (n == 128 || n >= KXFFT_AVX512_COMPLEX_LIMIT) {
        kxfft_avx2_create_complex(ref, n);
        return;
    }
    kxfft_avx512_create_complex_from(ref, n, &kxfft_avx512_complex_set);
}

/* ---- cosine synthesis -------------------------------------------------------------------------------- */

/* AVX-512: fixed kernels for 16 (the AVX2 kernel), 32 and 64 points, the eight-lane leaves of 128
 * .. 512 points; above, the large plan of the leaf's size as the build's real planner builds it,
 * its member moved into the record, with the whole-size cosine kernel of its shape. */
static int avx512_leaf_init(kxfft_cos_plan* plan, int n, const kxfft_cos_set* set)
{
    const kxfft_a5_cos_members* k = set->avx512;
    kxfft_cos_plan_start(plan, n);
    if (n == 16 || n == 32 || n == 64) {
        plan->leaf_kind = KXFFT_KIND_FIXED;
        plan->execute = n == 16 ? kxfft_avx2_cos16 : n == 32 ? k->cos32 : k->cos64;
        return 0;
    }
    if (n < 128)
        return 0; /* no leaf: no size of the interface gets here */
    if (n <= 512)
        return kxfft_cos_leaf_lanes8(plan, n, k->lanes[n == 128 ? 0 : n == 256 ? 1 : 2]);
    plan->leaf_kind = KXFFT_KIND_LARGE;
    kxfft_real_plan tmp;
    const int status = kxfft_wide_large_real_plan_init(&tmp, n, 1, k->set);
    const int plan_a = kxfft_avx512_large_layout(n, 1, NULL) == 'A';
    /* what was built moves into the members even on failure, which the plan's clear frees */
    kxfft_large_plan_a_assign(&plan->large_a, &tmp.large_a);
    kxfft_large_plan_b_assign(&plan->large_b, &tmp.large_b);
    kxfft_real_plan_clear(&tmp);
    if (status != 0)
        return -1;
    if (plan_a) {
        kxfft_large_plan_a* a = &plan->large_a;
        const kxfft_pass_plan* p = &a->pass;
        if (p->parity == 1 && a->input_pairs == n / 2 && p->first_factor == 16 && p->second_factor == 16
            && p->row_pad == 1)
            a->fused_passes.whole_cosine = k->whole512;
        plan->execute = k->leaf_a;
    } else {
        kxfft_large_plan_b* b = &plan->large_b;
        const kxfft_pass_plan* p = &b->pass;
        if (p->parity == 1 && b->input_pairs == n / 2 && p->first_factor == 8 && p->row_pad == 1) {
            if (p->second_factor == 16)
                b->fused_passes.whole_cosine = k->whole256;
            else if (p->second_factor == 8)
                b->fused_passes.whole_cosine = k->whole128;
        }
        plan->execute = k->leaf_b;
    }
    return 0;
}

int kxfft_avx512_cos_plan_init_from(kxfft_cos_plan* plan, int n, int limit, const kxfft_a5_cos_members* members)
{
    const kxfft_cos_set set = {
        avx512_leaf_init, members->execute, kxfft_wide_real_plan_init, members->set, kxfft_avx2_twiddle, members,
    };
    return kxfft_cos_plan_build(plan, n, limit, &set);
}

int kxfft_avx512_cos_plan_init(kxfft_cos_plan* plan, int n, int limit)
{
    return kxfft_avx512_cos_plan_init_from(plan, n, limit, &kxfft_avx512_cos_members);
}

#define KXFFT_AVX512_COS_LIMIT 1024

void kxfft_avx512_create_cos(kxfft_plan_ref* ref, int n)
{
    /* from 4096 points the AVX2 plan, whose combination and level transforms are the faster; and
     * at 128 points, where the AVX2 build of the eight-lane leaf takes a few percent less time */
    const int avx2 = n >= KXFFT_AVX512_COS_AVX2_FROM || n == 128;
    kxfft_cos_create_with(ref, n, KXFFT_AVX512_COS_LIMIT, avx2 ? kxfft_avx2_cos_plan_init : kxfft_avx512_cos_plan_init);
}

/* ---- the operation table ------------------------------------------------------------------------ */

KXFFT_OPS_TABLE(avx512)
