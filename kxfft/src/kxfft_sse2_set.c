/* The baseline set's planners and its operation table: the real planner, the cosine leaves and
 * plan builder (leaf limit 256), the create slots of the three transforms. Baseline code: it
 * stores the addresses of the set's kernels and never runs them. */
#include "kxfft_complex.h"
#include "kxfft_plan.h"

/* ---- real FFT ---------------------------------------------------------------------------------- */

int kxfft_sse2_real_plan_init(kxfft_real_plan* plan, int n, int batch)
{
    kxfft_real_plan_start(plan, n, batch);
    if (batch == 1 && n == 16) {
        plan->kind = KXFFT_KIND_FIXED;
        plan->forward = kxfft_sse2_real16_forward;
        plan->inverse = kxfft_sse2_real16_inverse;
        return 0;
    }
    if (n < 32 || kxfft_real_plan_radix(plan, n, batch, kxfft_sse2_radix_plan_init) != 0)
        return -1;

    plan->forward = kxfft_sse2_radix_forward;
    plan->inverse = kxfft_sse2_radix_inverse;
    if (batch == 1) {
        switch (n) {
        case 32: plan->forward = kxfft_sse2_real32_forward; plan->inverse = kxfft_sse2_real32_inverse; break;
        case 64: plan->forward = kxfft_sse2_real64_forward; plan->inverse = kxfft_sse2_real64_inverse; break;
        case 128: plan->forward = kxfft_sse2_real128_forward; plan->inverse = kxfft_sse2_real128_inverse; break;
        case 256: plan->forward = kxfft_sse2_real256_forward; plan->inverse = kxfft_sse2_real256_inverse; break;
        case 512: plan->forward = kxfft_sse2_real512_forward; plan->inverse = kxfft_sse2_real512_inverse; break;
        default: break;
        }
    }
    return 0;
}

void kxfft_sse2_create_real(kxfft_plan_ref* ref, int n, int batch)
{
    kxfft_create_real_with(ref, n, batch, kxfft_sse2_real_plan_init);
}

/* ---- complex FFT ----------------------------------------------------------------------------------- */

void kxfft_sse2_create_complex(kxfft_plan_ref* ref, int n)
{
    kxfft_complex_plan tmp;
    kxfft_complex_hand_out(ref, &tmp, kxfft_sse2_complex_plan_init(&tmp, n));
}

/* ---- cosine synthesis -------------------------------------------------------------------------------- */

/* SSE2: the 16-point closed form (kind 2); from 32 points the radix leaf (kind 1) on the real
 * planner's radix plan, through the unrolled kernel of 32, 64 and 128 points. */
static int sse2_leaf_init(kxfft_cos_plan* plan, int n, const kxfft_cos_set* set)
{
    (void)set;
    kxfft_cos_plan_start(plan, n);
    if (n == 16) {
        plan->leaf_kind = KXFFT_KIND_FIXED;
        plan->execute = kxfft_sse2_cos16;
        return 0;
    }
    if (n < 32)
        return 0; /* no leaf: no size of the interface gets here */
    plan->leaf_kind = KXFFT_KIND_RADIX;
    const kxfft_radix_spec spec = { 8, 4, 0, 0 }; /* the real planner's choice for padding 1 */
    if (kxfft_sse2_radix_plan_init(&plan->radix, n, &spec, &spec, 1) != 0)
        return -1;
    switch (n) {
    case 32: plan->execute = kxfft_sse2_cos32; break;
    case 64: plan->execute = kxfft_sse2_cos64; break;
    case 128: plan->execute = kxfft_sse2_cos128; break;
    default: plan->execute = kxfft_sse2_cos_leaf_radix; break;
    }
    return 0;
}

static int sse2_level_real_init(kxfft_real_plan* plan, int n, int batch, const kxfft_wide_set* wide)
{
    (void)wide;
    return kxfft_sse2_real_plan_init(plan, n, batch);
}

static const kxfft_cos_set sse2_cos_set = {
    sse2_leaf_init, kxfft_sse2_cos_execute, sse2_level_real_init, NULL, kxfft_twiddle_of, NULL,
};

int kxfft_sse2_cos_plan_init(kxfft_cos_plan* plan, int n, int limit)
{
    return kxfft_cos_plan_build(plan, n, limit, &sse2_cos_set);
}

#define KXFFT_SSE2_COS_LIMIT 256

void kxfft_sse2_create_cos(kxfft_plan_ref* ref, int n)
{
    kxfft_cos_create_with(ref, n, KXFFT_SSE2_COS_LIMIT, kxfft_sse2_cos_plan_init);
}

/* ---- the operation table ------------------------------------------------------------------------ */

KXFFT_OPS_TABLE(sse2)
