/* The AVX-512 plan A members over the two pass cores (kxfft_avx512_core.h): the first step, second step and
 * all-passes functions of the complex FFT, the fused first passes (real input, times the
 * multiplier, the batch forms zero from `input_pairs` on) and the fused last passes (real output,
 * times the multiplier), and the record that publishes them to the planner. */
#include "kxfft_avx512_core.h"

/* ---- first step ---------------------------------------------------------------------------------- */

#define FIRST_STEP(name, r16, even)                                                                      \
    static void name(const kxfft_pass_plan* p, float* re, float* im)                              \
    {                                                                                             \
        const col_source src = { re, im, NULL, NULL, 0 };                                         \
        column_pass(p, &src, SRC_SPLIT, 0, r16, r16 ? 16 : p->first_factor, p->second_factor,     \
                    r16 ? 1 : p->row_pad, even);                                                  \
    }
/* The flag that ends column_pass is 1 for even, while the one that ends row_pass is 1 for odd, so
   first_step_odd passes 0 here and second_step_odd passes 1. The _f16 members pass 16 and 1 in
   place of the plan's first_factor and row_pad. The second steps still read both fields, so these
   members fit only plans that hold first_factor = 16 and row_pad = 1. */
FIRST_STEP(first_step_odd, 0, 0)
FIRST_STEP(first_step_odd_f16, 1, 0)
FIRST_STEP(first_step_even, 0, 1)
FIRST_STEP(first_step_even_f16, 1, 1)
#undef HEAD

/* ---- second step ---------------------------------------------------------------------------------- */

static void second_step_odd(const kxfft_pass_plan* p, float* re, float* im)
{
    /* column_pass is given no destination and row_pass no source: the intermediate values travel
       through storage reached from the plan. A first step must therefore have run on the same plan
       before this call. */
    const row_dest dst = { re, im, NULL, NULL };
    const int32_t l = p->second_factor;
    /* A general length needs its leaf radix worked out from l and its output order read from the
       plan's digit reversal table; the q16 and q32 members replace these with a literal radix and
       no table. */
    row_pass(p, &dst, DST_SPLIT, p->first_factor, l, p->row_pad, kxfft_leaf_radix(l, 16),
             (const int32_t*)p->digit_reversal.data, 1);
}

/* Only for plans with second_factor = 16: the length is a literal and the field is not consulted,
   while first_factor and row_pad still come from the plan. */
static void second_step_odd_q16(const kxfft_pass_plan* p, float* re, float* im)
{
    const row_dest dst = { re, im, NULL, NULL };
    row_pass(p, &dst, DST_SPLIT, p->first_factor, 16, p->row_pad, 4, NULL, 1);
}

/* Only for second_factor = 32. The leaf radix rises to 8, which leaves 32 / 8 = 4, the same
   remaining factor as 16 / 4 = 4 in the q16 member. */
static void second_step_odd_q32(const kxfft_pass_plan* p, float* re, float* im)
{
    const row_dest dst = { re, im, NULL, NULL };
    row_pass(p, &dst, DST_SPLIT, p->first_factor, 32, p->row_pad, 8, NULL, 1);
}

static void second_step_even(const kxfft_pass_plan* p, float* re, float* im)
{
    const row_dest dst = { re, im, NULL, NULL };
    const int32_t l = p->second_factor;
    /* The closing 0 selects the even order. The even side has no fixed-length members, so whatever
       its length, it goes through the digit reversal table. */
    row_pass(p, &dst, DST_SPLIT, p->first_factor, l, p->row_pad, kxfft_leaf_radix(l, 16),
             (const int32_t*)p->digit_reversal.data, 0);
}

/* m = 256: the radix-16 odd first step and the L = 16 odd second step; the input is read whole
 * before the first output is written, so the arrays may coincide. */
static void whole_256(const kxfft_pass_plan* p, const float* in_re, const float* in_im, float* out_re,
                           float* out_im)
{
    const col_source src = { in_re, in_im, NULL, NULL, 0 };
    /* The shape is all literals, 16 columns by 16 rows = 256 points, and must match the row_pass
       call below, which reads what this pass leaves behind. */
    column_pass(p, &src, SRC_SPLIT, 0, 1, 16, 16, 1, 0);
    const row_dest dst = { out_re, out_im, NULL, NULL };
    row_pass(p, &dst, DST_SPLIT, 16, 16, 1, 4, NULL, 1);
}

/* ---- fused first passes --------------------------------------------------------------------------- */

#define FIRST(name, even, r16, batch, kind)                                                        \
    static void name(const kxfft_large_plan_a* plan, const float* in, const float* mul)           \
    {                                                                                             \
        const kxfft_pass_plan* p = &plan->pass;                                                   \
        const col_source src = { NULL, NULL, in, mul, plan->input_pairs };                        \
        column_pass(p, &src, kind, batch, r16, r16 ? 16 : p->first_factor, p->second_factor,      \
                    r16 ? 1 : p->row_pad, even);                                                  \
    }
/* Macro arguments after the name are even, r16, batch and source kind. The record at the end
   indexes the same choices in that order, but with the even group first. input_pairs is handed
   over in the non-batch forms too; it counts pairs of reals, so a full 512-point input has 256. */
FIRST(a_odd_first_pass, 0, 0, 0, SRC_REAL)
FIRST(a_odd_first_pass_mul, 0, 0, 0, SRC_REAL_MUL)
FIRST(a_odd_first_pass_batch, 0, 0, 1, SRC_REAL)
FIRST(a_odd_first_pass_batch_mul, 0, 0, 1, SRC_REAL_MUL)
FIRST(a_odd_first_pass_d16, 0, 1, 0, SRC_REAL)
FIRST(a_odd_first_pass_d16_mul, 0, 1, 0, SRC_REAL_MUL)
FIRST(a_odd_first_pass_d16_batch, 0, 1, 1, SRC_REAL)
FIRST(a_odd_first_pass_d16_batch_mul, 0, 1, 1, SRC_REAL_MUL)
FIRST(a_first_real, 1, 0, 0, SRC_REAL)
FIRST(a_first_real_mul, 1, 0, 0, SRC_REAL_MUL)
FIRST(a_first_real_pruned, 1, 0, 1, SRC_REAL)
FIRST(a_first_real_pruned_mul, 1, 0, 1, SRC_REAL_MUL)
FIRST(a_first_real16, 1, 1, 0, SRC_REAL)
FIRST(a_first_real16_mul, 1, 1, 0, SRC_REAL_MUL)
FIRST(a_first_real16_pruned, 1, 1, 1, SRC_REAL)
FIRST(a_first_real16_pruned_mul, 1, 1, 1, SRC_REAL_MUL)
#undef FIRST

/* ---- fused last passes ---------------------------------------------------------------------------- */

#define LAST(name, kind, l_fixed, odd)                                                             \
    static void name(const kxfft_large_plan_a* plan, float* out, const float* mul)                \
    {                                                                                             \
        const kxfft_pass_plan* p = &plan->pass;                                                   \
        const row_dest dst = { NULL, NULL, out, mul };                                            \
        if (l_fixed == 16)                                                                        \
            row_pass(p, &dst, kind, p->first_factor, 16, p->row_pad, 4, NULL, 1);                 \
        else if (l_fixed == 32)                                                                   \
            row_pass(p, &dst, kind, p->first_factor, 32, p->row_pad, 8, NULL, 1);                 \
        else                                                                                      \
            row_pass(p, &dst, kind, p->first_factor, p->second_factor, p->row_pad,                \
                     kxfft_leaf_radix(p->second_factor, 16),                              \
                     (const int32_t*)p->digit_reversal.data, odd);                                \
    }
LAST(a_odd_last_pass, DST_REAL, 0, 1)
LAST(a_odd_last_pass_mul, DST_REAL_MUL, 0, 1)
LAST(a_odd_last_pass_l16, DST_REAL, 16, 1)
LAST(a_odd_last_pass_l16_mul, DST_REAL_MUL, 16, 1)
LAST(a_odd_last_pass_l32, DST_REAL, 32, 1)
LAST(a_odd_last_pass_l32_mul, DST_REAL_MUL, 32, 1)
LAST(a_last_real, DST_REAL, 0, 0)
LAST(a_last_real_mul, DST_REAL_MUL, 0, 0)
#undef LAST

/* ---- split and merge, executors, whole-size pair (kxfft_avx512_real.c) ----------------------------- */

void A5(large_a_forward)(const kxfft_large_plan_a* plan, const float* in, float* re, float* im, const float* mul);
/* Merges re and im into the plan's scratch before the passes run, so calls on one plan share that
   buffer. From n = 131072 on, the merge uses the factored twiddles. */
void A5(large_a_inverse)(const kxfft_large_plan_a* plan, const float* re, const float* im, float* out,
                         const float* mul);
/* Here m = 256, with the imaginary half at scratch + 272. The split's first block pairs bins 0..15
   with 241..256, so it loads one value past each half; the 16-float gap keeps the real half's load
   clear of the imaginary data. re and im need room for 257 bins. */
void A5(forward_512)(const kxfft_large_plan_a* plan, const float* in, float* re, float* im, const float* mul);
/* Feeds the merged spectrum to the column pass with real and imaginary parts exchanged, which lets
   a forward pass serve the inverse. A null mul selects the plain last pass. */
void A5(inverse_512)(const kxfft_large_plan_a* plan, const float* re, const float* im, float* out,
                     const float* mul);
void A5(real_forward_a)(const kxfft_real_plan* plan, const float* in, float* re, float* im, const float* mul);
/* The record below is filled by position. forward_512 and large_a_forward share one signature, as
   do their inverses, so the compiler would not notice if two such entries were swapped. */
void A5(real_inverse_a)(const kxfft_real_plan* plan, const float* re, const float* im, float* out, const float* mul);

/* ---- what the planner installs for this build ------------------------------------------------------ */

const kxfft_avx512_large_set A5(large) = {
    first_step_odd,
    first_step_odd_f16,
    first_step_even,
    first_step_even_f16,
    second_step_odd,
    second_step_odd_q16,
    second_step_odd_q32,
    second_step_even,
    whole_256,
    { /* even */ { { { a_first_real, a_first_real_mul }, { a_first_real_pruned, a_first_real_pruned_mul } },
                   { { a_first_real16, a_first_real16_mul }, { a_first_real16_pruned, a_first_real16_pruned_mul } } },
      /* odd */ { { { a_odd_first_pass, a_odd_first_pass_mul }, { a_odd_first_pass_batch, a_odd_first_pass_batch_mul } },
                  { { a_odd_first_pass_d16, a_odd_first_pass_d16_mul },
                    { a_odd_first_pass_d16_batch, a_odd_first_pass_d16_batch_mul } } } },
    { { a_odd_last_pass, a_odd_last_pass_mul },
      { a_odd_last_pass_l16, a_odd_last_pass_l16_mul },
      { a_odd_last_pass_l32, a_odd_last_pass_l32_mul },
      { a_last_real, a_last_real_mul } },
    A5(forward_512),
    A5(inverse_512),
    A5(large_a_forward),
    A5(large_a_inverse),
    A5(real_forward_a),
    A5(real_inverse_a),
    &A5(blocked),
};
