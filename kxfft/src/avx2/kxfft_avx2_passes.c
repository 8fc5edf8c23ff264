/* The two-level steps of the AVX2 pass plan and the fused first and last passes of the large
 * plan B (see kxfft_avx2_core.h for the two cores they are made of). */
#include "kxfft_avx2_core.h"

/* ---- two-level steps ----------------------------------------------------------------------------------- */

static void first_step(const kxfft_pass_plan* p, const float* re, const float* im, int32_t f, int even)
{
    /* The real-input and multiplier pointers stay NULL because SRC_SPLIT names re and im as the
       source. The last field comes from the plan's own factors, not from f. */
    const col_source src = { re, im, NULL, NULL, p->first_factor * p->second_factor };
    column_pass(p, &src, SRC_SPLIT, 0, f, p->second_factor, p->row_pad, even);
}

void kxfft_avx2_first_step_odd(const kxfft_pass_plan* p, float* re, float* im)
{
    first_step(p, re, im, p->first_factor, 0);
}

/* For plans whose first_factor is 8: f is fixed here, while the source length still uses the
   plan's factors, so the two agree only then. The f16 form has the same condition with 16. */
void kxfft_avx2_first_step_odd_f8(const kxfft_pass_plan* p, float* re, float* im)
{
    first_step(p, re, im, 8, 0);
}

void kxfft_avx2_first_step_odd_f16(const kxfft_pass_plan* p, float* re, float* im)
{
    first_step(p, re, im, 16, 0);
}

void kxfft_avx2_first_step_even(const kxfft_pass_plan* p, float* re, float* im)
{
    first_step(p, re, im, p->first_factor, 1);
}

/* q = 16 and q = 32 gather in a fixed order, equal to the plan's digit reversal */
static const int32_t gather16[16] = { 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15 };
/* Entry i is 4 * (i % 8) + i / 8, so entry 9 is 4 * 1 + 1 = 5. gather16 follows the same rule with
   4 in place of 8. */
static const int32_t gather32[32] = { 0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29,
                                      2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15, 19, 23, 27, 31 };

/* Picks the leaf radix r for a power of two q so that, from q = 4 on, q / r is a power of four: 16
   gives 4, 32 gives 8, 64 gives 16 and 128 gives 8, leaving 4, 4, 4 and 16. */
static int32_t leaf_radix(int32_t q)
{
    int32_t lq = 0;
    /* Ends with lq = floor(log2 q): for q = 32 it stops at 5, since 64 exceeds q. */
    while ((1 << (lq + 1)) <= q)
        ++lq;
    return (lq & 1) ? 8 : q < 17 ? 4 : 16;
}

void kxfft_avx2_second_step_odd(const kxfft_pass_plan* p, float* re, float* im)
{
    const row_dest dst = { re, im, NULL, NULL };
    const int32_t q = p->second_factor;
    /* The closing flag of row_pass is 1 for odd, whereas column_pass takes 1 for even; keep the
       opposite senses in mind when adding a variant. */
    row_pass(p, &dst, DST_SPLIT, p->first_factor, q, p->row_pad, leaf_radix(q),
             (const int32_t*)p->digit_reversal.data, 1);
}

/* Needs a plan with second_factor 16. The radix 4 is what leaf_radix(16) returns, and gather16
   stands in for the plan's table, so size, radix and gather order must change together. */
void kxfft_avx2_second_step_odd_q16(const kxfft_pass_plan* p, float* re, float* im)
{
    const row_dest dst = { re, im, NULL, NULL };
    row_pass(p, &dst, DST_SPLIT, p->first_factor, 16, p->row_pad, 4, gather16, 1);
}

void kxfft_avx2_second_step_odd_q32(const kxfft_pass_plan* p, float* re, float* im)
{
    const row_dest dst = { re, im, NULL, NULL };
    row_pass(p, &dst, DST_SPLIT, p->first_factor, 32, p->row_pad, 8, gather32, 1);
}

void kxfft_avx2_second_step_even(const kxfft_pass_plan* p, float* re, float* im)
{
    const row_dest dst = { re, im, NULL, NULL };
    const int32_t q = p->second_factor;
    row_pass(p, &dst, DST_SPLIT, p->first_factor, q, p->row_pad, leaf_radix(q),
             (const int32_t*)p->digit_reversal.data, 0);
}

void kxfft_avx2_dft16(float* out, const float* const in[16])
{
    /* All 16 blocks are loaded before the first store, so out may overlap the inputs. */
    c8_t a[16];
    for (int k = 0; k < 16; ++k)
        a[k] = c8_load(in[k]);
    c8_dft16(a);
    for (int k = 0; k < 16; ++k)
        c8_store(out + (size_t)k * BF, a[k]);
}

/* ---- fused first passes ----------------------------------------------------------------------------------- */

KX_INLINE void first_pass(const kxfft_large_plan_b* plan, const float* in, const float* mul, int32_t f,
                          int padded, int even)
{
    const kxfft_pass_plan* p = &plan->pass;
    const col_source src = { NULL, NULL, in, mul, plan->input_pairs };
    /* The source kind follows from mul alone, so a NULL mul makes the _mul form run as the plain
       one. Unlike first_step, the length given is input_pairs, which padded accompanies. */
    column_pass(p, &src, mul != NULL ? SRC_REAL_MUL : SRC_REAL, padded, f, p->second_factor, p->row_pad, even);
}

/* Defines two functions per variant. The plain one takes mul only to share the signature of the
   _mul one and passes a literal NULL, so its source kind is fixed whatever the caller hands in. */
#define KXFFT_FIRST_PASS_PAIR(name, f, padded, even)                                              \
    void name(const kxfft_large_plan_b* plan, const float* in, const float* mul)                  \
    {                                                                                             \
        (void)mul;                                                                                \
        first_pass(plan, in, NULL, f, padded, even);                                              \
    }                                                                                             \
    void name##_mul(const kxfft_large_plan_b* plan, const float* in, const float* mul)            \
    {                                                                                             \
        first_pass(plan, in, mul, f, padded, even);                                               \
    }

/* The factor argument names plan, which is the parameter of the generated functions, so it is read
   from the plan at each call. */
KXFFT_FIRST_PASS_PAIR(kxfft_avx2_first_odd, plan->pass.first_factor, 0, 0)
KXFFT_FIRST_PASS_PAIR(kxfft_avx2_first_odd_f8, 8, 0, 0)
KXFFT_FIRST_PASS_PAIR(kxfft_avx2_first_odd_f16, 16, 0, 0)
KXFFT_FIRST_PASS_PAIR(kxfft_avx2_first_odd_pad, plan->pass.first_factor, 1, 0)
KXFFT_FIRST_PASS_PAIR(kxfft_avx2_first_odd_pad_f8, 8, 1, 0)
KXFFT_FIRST_PASS_PAIR(kxfft_avx2_first_odd_pad_f16, 16, 1, 0)
KXFFT_FIRST_PASS_PAIR(kxfft_avx2_first_even, plan->pass.first_factor, 0, 1)
KXFFT_FIRST_PASS_PAIR(kxfft_avx2_first_even_pad, plan->pass.first_factor, 1, 1)

/* ---- fused last passes ------------------------------------------------------------------------------------- */

KX_INLINE void last_pass(const kxfft_large_plan_b* plan, float* out, const float* mul, int32_t q, int32_t r,
                         const int32_t* rev, int odd)
{
    const kxfft_pass_plan* p = &plan->pass;
    /* The split pointers are NULL here, so the kind passed below must be one of the two real
       destinations; mul decides which. */
    const row_dest dst = { NULL, NULL, out, mul };
    /* A NULL rev selects the plan's digit reversal table; the fixed sizes pass their own gather
       order instead. */
    row_pass(p, &dst, mul != NULL ? DST_REAL_MUL : DST_REAL, p->first_factor, q, p->row_pad, r,
             rev != NULL ? rev : (const int32_t*)p->digit_reversal.data, odd);
}

#define KXFFT_LAST_PASS_PAIR(name, q, r, rev, odd)                                                \
    void name(const kxfft_large_plan_b* plan, float* out, const float* mul)                       \
    {                                                                                             \
        (void)mul;                                                                                \
        last_pass(plan, out, NULL, q, r, rev, odd);                                               \
    }                                                                                             \
    void name##_mul(const kxfft_large_plan_b* plan, float* out, const float* mul)                 \
    {                                                                                             \
        last_pass(plan, out, mul, q, r, rev, odd);                                                \
    }

/* leaf_radix runs on each call here, while the q16 and q32 forms carry its results, 4 and 8, as
   constants. */
KXFFT_LAST_PASS_PAIR(kxfft_avx2_last_odd, plan->pass.second_factor, leaf_radix(plan->pass.second_factor), NULL, 1)
KXFFT_LAST_PASS_PAIR(kxfft_avx2_last_odd_q16, 16, 4, gather16, 1)
KXFFT_LAST_PASS_PAIR(kxfft_avx2_last_odd_q32, 32, 8, gather32, 1)
KXFFT_LAST_PASS_PAIR(kxfft_avx2_last_even, plan->pass.second_factor, leaf_radix(plan->pass.second_factor), NULL, 0)
