/* The complex FFT's plan record (reset, move, clear, free), its entry pairs and create slots, and the
 * baseline planning: the fixed 16- and 32-point kernels and the radix pass plan with its
 * tables (see kxfft_complex.h). Baseline code. */
#include "kxfft_complex.h"
#include "kxfft_avx2_large.h"

#include <string.h>

/* ---- the record ---------------------------------------------------------------------------------- */

void kxfft_complex_plan_reset(kxfft_complex_plan* plan, int n)
{
    /* Whatever the record held is overwritten, not freed, so a plan that still owns tables must be
       cleared before it is reset. The zeros leave both entries NULL and every table empty. */
    memset(plan, 0, sizeof *plan);
    plan->n = n;
}

/* The struct copy brings over sizes and function pointers, but it also leaves both records naming
   the same tables. The loop ends that shared ownership table by table, so a later clear of the
   source cannot free what the destination now uses. */
void kxfft_complex_plan_move(kxfft_complex_plan* dst, kxfft_complex_plan* src)
{
    *dst = *src;
    for (int p = 0; p < 3; ++p)
        for (int i = 0; i < KXFFT_PASS_PLAN_TABLES; ++i)
            kxfft_table_take(&dst->passes[p].tables[i], &src->passes[p].tables[i]);
}

void kxfft_complex_plan_clear(kxfft_complex_plan* plan)
{
    kxfft_pass_plan_clear(&plan->passes[KXFFT_RADIX_PASSES]);
    kxfft_pass_plan_clear(&plan->passes[KXFFT_TWOLEVEL_PASSES]);
    kxfft_pass_plan_clear(&plan->passes[KXFFT_FACTOR_PASSES]);
}

/* Counterpart of the heap record made in kxfft_complex_hand_out: the tables go first, because
   their pointers live inside the record. NULL is accepted. */
void kxfft_complex_plan_free(void* p)
{
    kxfft_complex_plan* plan = (kxfft_complex_plan*)p;
    if (plan == NULL)
        return;
    kxfft_complex_plan_clear(plan);
    kxfft_free(plan);
}

/* n & (n - 1) drops the lowest set bit, so only a power of two gives 0: 64 & 63 is 0, but 48 & 47
   is 32. Testing n >= 16 first keeps zero and negative values away from the subtraction. */
static int is_size(int n)
{
    return n >= 16 && (n & (n - 1)) == 0;
}

/* ---- entries -------------------------------------------------------------------------------------- */

static inline void run_forward(const kxfft_pass_plan* p, const float* re_in, const float* im_in, float* re_out,
                               float* im_out)
{
    if (p->whole != NULL) {
        p->whole(p, re_in, im_in, re_out, im_out);
        return;
    }
    /* The steps hand data over through the plan's own buffers, so their order is fixed and one
       plan cannot run two transforms at the same time. The casts only fit the non-const signature
       that both steps share. */
    p->first_step(p, (float*)re_in, (float*)im_in);
    p->second_step(p, re_out, im_out);
}

/* Exchanging the real and imaginary parts of z gives i conj(z). Done on input and output, the
   factors i cancel and the conjugations turn the forward exponent into the inverse one. No scaling
   is added here. */
#define KXFFT_ENTRY_PAIR(name, member)                                                            \
    void kxfft_complex_##name##_forward(void* plan, const float* re_in, const float* im_in, float* re_out, \
                                        float* im_out)                                            \
    {                                                                                             \
        run_forward(&((kxfft_complex_plan*)plan)->passes[member], re_in, im_in, re_out, im_out);  \
    }                                                                                             \
    void kxfft_complex_##name##_inverse(void* plan, const float* re_in, const float* im_in, float* re_out, \
                                        float* im_out)                                            \
    {                                                                                             \
        run_forward(&((kxfft_complex_plan*)plan)->passes[member], im_in, re_in, im_out, re_out);  \
    }

KXFFT_ENTRY_PAIR(radix, KXFFT_RADIX_PASSES)
KXFFT_ENTRY_PAIR(twolevel, KXFFT_TWOLEVEL_PASSES)
KXFFT_ENTRY_PAIR(factor, KXFFT_FACTOR_PASSES)

/* ---- radix pass plan tables ---------------------------------------------------------------------- */

/* The SSE2 layout of the two-level pass plan: blocks of 4 lanes, stage twiddles as broadcast
 * blocks, the plain twiddle routine. */
static const kxfft_two_level_layout sse2_layout = { 4, 0, kxfft_twiddle_of };

int kxfft_sse2_radix_pass_plan_init(kxfft_pass_plan* plan, int32_t n, int32_t r, int32_t pad, int32_t leaf_limit,
                                    const uint8_t build[3])
{
    /* Emptied before the shape check, so a caller may clear the plan after a refusal too. */
    memset(plan, 0, sizeof *plan);
    if (n < 16 || (n & (n - 1)) != 0 || (r != 4 && r != 8 && r != 16) || n / r < 4 || pad < 0)
        return -1;
    return kxfft_two_level_build(plan, &sse2_layout, n, r, pad, leaf_limit, build);
}

/* ---- baseline planning ------------------------------------------------------------------------- */

static int trailing_zeros(uint32_t v)
{
    /* __builtin_ctz is undefined for 0, hence the separate case. */
    return v == 0 ? 32 : __builtin_ctz(v);
}

int kxfft_sse2_complex_plan_init(kxfft_complex_plan* plan, int n)
{
    kxfft_complex_plan_reset(plan, n);
    if (!is_size(n))
        return -1;
    if (n == 16 || n == 32) {
        plan->forward = n == 16 ? kxfft_sse2_complex16_forward : kxfft_sse2_complex32_forward;
        plan->inverse = n == 16 ? kxfft_sse2_complex16_inverse : kxfft_sse2_complex32_inverse;
        return 0;
    }
    int32_t r, pad;
    /* Resulting shapes R x m: 64 is 4x16, 128 is 4x32, 256 is 8x32, 512 is 16x32, 1024 is 8x128,
       2048 is 4x512. The 6553 bound first changes the choice at 16384, which becomes 4x4096
       instead of 8x2048. */
    if (n == 64) {
        r = 4, pad = 0;
    } else if (n == 512) {
        r = 16, pad = 1;
    } else if ((trailing_zeros((uint32_t)n / 4) & 1) || (uint32_t)n > 6553u) {
        r = 4, pad = 0;
    } else {
        r = 8, pad = 1;
    }
    const int32_t m = n / r;
    /* With the shapes chosen above, parity 0 first occurs at n = 16384, where m = 4096 has an even
       log2. */
    const int parity = (m <= 16 || (trailing_zeros((uint32_t)m) & 1)) ? 1 : 0;
    /* Just one cross twiddle table is built, the one that the passes picked for this parity read;
       flags and passes must change together. */
    const uint8_t build[3] = { (uint8_t)(parity == 0), (uint8_t)(parity == 1), 0 };
    kxfft_pass_plan tmp;
    const int status = kxfft_sse2_radix_pass_plan_init(&tmp, n, r, pad, 16, build);
    /* Parity and functions are set after the build, which zeroes the record at its start. */
    tmp.parity = (uint8_t)parity;
    if (parity == 1) {
        tmp.first_step = r == 16 && pad == 1 ? kxfft_sse2_first_pass_r16
                         : r == 8 && pad == 1 ? kxfft_sse2_first_pass_r8
                         : r == 4 && pad == 0 ? kxfft_sse2_first_pass_r4
                                              : kxfft_sse2_first_pass;
        tmp.second_step = m == 16 ? kxfft_sse2_last_pass_post_m16
                          : m == 32 ? kxfft_sse2_last_pass_post_m32
                                    : kxfft_sse2_last_pass_post;
        /* run_forward prefers `whole` over the two steps. Of the sizes planned here, 64, 128 and
           256 get one. */
        if (r == 4 && pad == 0)
            tmp.whole = m == 4 ? kxfft_sse2_whole_4x4
                        : m == 8 ? kxfft_sse2_whole_4x8
                        : m == 16 ? kxfft_sse2_whole_4x16
                        : m == 32 ? kxfft_sse2_whole_4x32
                                  : NULL;
        else if (r == 8 && pad == 1 && m == 32)
            tmp.whole = kxfft_sse2_whole_8x32;
    } else {
        tmp.first_step = r == 4 && pad == 0 ? kxfft_sse2_first_pass_pre_r4 : kxfft_sse2_first_pass_pre;
        tmp.second_step = kxfft_sse2_last_pass_plain;
    }
    /* Done before the status check, so tables from a partly failed build belong to the caller's
       record and its clear frees them. */
    kxfft_pass_plan_assign(&plan->passes[KXFFT_RADIX_PASSES], &tmp);
    kxfft_pass_plan_clear(&tmp);
    if (status != 0)
        return -1;
    /* Installed only on success; after a failure the entries stay NULL. */
    plan->forward = kxfft_complex_radix_forward;
    plan->inverse = kxfft_complex_radix_inverse;
    return 0;
}

/* ---- AVX2 planning ---------------------------------------------------------------------------------- */

int kxfft_avx2_complex_plan_init(kxfft_complex_plan* plan, int n)
{
    kxfft_complex_plan_reset(plan, n);
    if (!is_size(n))
        return -1;
    /* is_size has left only 16, 32 and 64 here, so the last arm of each choice is exactly 64. */
    if (n <= 64) {
        plan->forward = n == 16 ? kxfft_avx2_complex16_forward
                        : n == 32 ? kxfft_avx2_complex32_forward
                                  : kxfft_avx2_complex64_forward;
        plan->inverse = n == 16 ? kxfft_avx2_complex16_inverse
                        : n == 32 ? kxfft_avx2_complex32_inverse
                                  : kxfft_avx2_complex64_inverse;
        return 0;
    }
    kxfft_pass_plan tmp;
    const int status = kxfft_avx2_pass_plan_init(&tmp, n, 1);
    /* As in the baseline planner, the tables change owner before the status is looked at. */
    kxfft_pass_plan_assign(&plan->passes[KXFFT_TWOLEVEL_PASSES], &tmp);
    kxfft_pass_plan_clear(&tmp);
    if (status != 0)
        return -1;
    plan->forward = kxfft_complex_twolevel_forward;
    plan->inverse = kxfft_complex_twolevel_inverse;
    return 0;
}

/* ---- create slots ---------------------------------------------------------------------------------- */

void kxfft_complex_hand_out(kxfft_plan_ref* ref, kxfft_complex_plan* built, int status)
{
    /* An all-zero ref means no plan, and it stays that way on every failure path below. */
    memset(ref, 0, sizeof *ref);
    if (status == 0 && built->forward != NULL && built->inverse != NULL) {
        kxfft_complex_plan* heap = (kxfft_complex_plan*)kxfft_alloc(sizeof *heap);
        if (heap != NULL) {
            kxfft_complex_plan_move(heap, built);
            ref->plan = heap;
            ref->fn.complex.forward = heap->forward;
            ref->fn.complex.inverse = heap->inverse;
        }
    }
    /* After a successful move the tables of `built` are empty and this frees nothing; otherwise it
       releases whatever the builder allocated. */
    kxfft_complex_plan_clear(built);
}
