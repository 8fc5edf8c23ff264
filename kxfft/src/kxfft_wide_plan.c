/* The wider sets' real planner (avx2, avx512 and the SIMDe copy, each through its kxfft_wide_set):
 * the fixed kernels, the radix route, the eight-lane route and the large plans. Baseline code: it
 * stores the addresses of a set's kernels and never runs them. */
#include "kxfft_avx2_large.h"
#include "kxfft_avx512_large.h"
#include "kxfft_plan.h"

/* The AVX2 large plan (kind 0) for every n >= 128 and padding factor, built on the stack and
 * moved into the record's plan B. */
static int plan_avx2_large(kxfft_real_plan* plan, int n, int batch)
{
    kxfft_real_plan_start(plan, n, batch);
    plan->kind = KXFFT_KIND_LARGE;
    kxfft_large_plan_b tmp;
    const int status = kxfft_avx2_large_plan_init(&tmp, n, batch);
    kxfft_large_plan_b_assign(&plan->large_b, &tmp);
    kxfft_large_plan_b_clear(&tmp);
    if (status != 0)
        return -1;
    plan->forward = kxfft_avx2_large_forward;
    plan->inverse = kxfft_avx2_large_inverse;
    return 0;
}

/* The AVX-512 plan A (kind 0) with a build's members, built on the stack and moved into the
 * record's plan A. */
static int plan_avx512_a(kxfft_real_plan* plan, int n, int batch, const kxfft_avx512_large_set* set)
{
    kxfft_real_plan_start(plan, n, batch);
    plan->kind = KXFFT_KIND_LARGE;
    kxfft_large_plan_a tmp;
    const int status = kxfft_avx512_large_plan_a_init(&tmp, n, batch, set);
    kxfft_large_plan_a_assign(&plan->large_a, &tmp);
    kxfft_large_plan_a_clear(&tmp);
    if (status != 0)
        return -1;
    plan->forward = set->forward_entry;
    plan->inverse = set->inverse_entry;
    return 0;
}

/* The AVX-512 plan B (kind 0, n = 128 and 256) with a build's members, moved into the record's
 * plan B. */
static int plan_avx512_b(kxfft_real_plan* plan, int n, int batch, const kxfft_avx512_blocked_set* set)
{
    kxfft_real_plan_start(plan, n, batch);
    plan->kind = KXFFT_KIND_LARGE;
    kxfft_large_plan_b tmp;
    const int status = kxfft_avx512_large_plan_b_init(&tmp, n, batch, set);
    kxfft_large_plan_b_assign(&plan->large_b, &tmp);
    kxfft_large_plan_b_clear(&tmp);
    if (status != 0)
        return -1;
    plan->forward = set->forward_entry;
    plan->inverse = set->inverse_entry;
    return 0;
}

/* The eight-lane radix plan (kind 1) of n = 128 .. 4096 points at padding factor 1 with the
 * set's written-out entries. */
static int plan_radix8(kxfft_real_plan* plan, int n, int i, const kxfft_wide_set* set)
{
    kxfft_real_plan_start(plan, n, 1);
    if (kxfft_real_plan_radix(plan, n, 1, kxfft_wide_radix8_plan_init) != 0)
        return -1;
    plan->forward = set->lanes_forward[i];
    plan->inverse = set->lanes_inverse[i];
    return 0;
}


int kxfft_wide_large_real_plan_init(kxfft_real_plan* plan, int n, int batch, const kxfft_wide_set* set)
{
    if (set->large_a == NULL)
        return plan_avx2_large(plan, n, batch);
    if (kxfft_avx512_large_layout(n, batch, NULL) == 'A')
        return plan_avx512_a(plan, n, batch, set->large_a);
    return plan_avx512_b(plan, n, batch, set->large_a->plan_b);
}

int kxfft_wide_real_plan_init(kxfft_real_plan* plan, int n, int batch, const kxfft_wide_set* set)
{
    if (batch == 1 && n >= 128 && n <= 4096 && set->lanes_forward[kxfft_log2i(n) - 7] != NULL)
        return plan_radix8(plan, n, kxfft_log2i(n) - 7, set);
    if (n >= 128)
        return kxfft_wide_large_real_plan_init(plan, n, batch, set);
    kxfft_real_plan_start(plan, n, batch);
    if (batch == 1 && (n == 16 || n == 32 || n == 64)) {
        const int i = n == 16 ? 0 : n == 32 ? 1 : 2;
        plan->kind = KXFFT_KIND_FIXED;
        plan->forward = set->forward[i];
        plan->inverse = set->inverse[i];
        return 0;
    }
    if (n < 32 || kxfft_real_plan_radix(plan, n, batch, kxfft_avx2_radix_plan_init) != 0)
        return -1;
    plan->forward = set->radix_forward;
    plan->inverse = set->radix_inverse;
    return 0;
}
