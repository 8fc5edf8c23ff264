/* The passes of the blocked pass plan (kxfft_avx512_large.h): first factor 8 and 8 or 16 rows,
 * on 8 complex lanes in 256-bit registers (the cores are in kxfft_avx512_b8.h). The first pass
 * takes the 8-point DFTs down 8 columns at a time and transposes them into the rows of
 * `intermediate` (row t at block 2t); the last passes multiply each row by its lane twiddles from
 * `cross_twiddles_odd` and take the row DFTs over 8 first-pass outputs at a time, written in
 * natural order. The whole transforms are the pair in one call, through the same tables, so they
 * give the pair's bits. Plan B's fused passes read the real input (forward) and write the real
 * output (inverse) around them; the record of this build's members closes the file. */
#include "kxfft_avx512_b8.h"

/* ---- the passes of the pass plan --------------------------------------------------------------------- */

static void first_pass(const kxfft_pass_plan* p, float* re, float* im)
{
    if (p->second_factor < 8)
        return;
    const b8_source src = { re, im, NULL, NULL };
    b8_first_pass(p, &src, p->second_factor, -1);
}

static void last_pass_m8(const kxfft_pass_plan* p, float* re, float* im)
{
    const b8_dest dst = { re, im, NULL, NULL };
    b8_last_pass8(p, &dst, p->first_factor, p->first_factor / 8 + p->row_pad);
}

static void last_pass_m16(const kxfft_pass_plan* p, float* re, float* im)
{
    const b8_dest dst = { re, im, NULL, NULL };
    b8_last_pass16(p, &dst, p->first_factor, p->first_factor / 8 + p->row_pad);
}

/* ---- whole transforms: the pair in one call (in place allowed: the first pass reads it all) ---- */

static void whole_8x8(const kxfft_pass_plan* p, const float* in_re, const float* in_im, float* out_re,
                      float* out_im)
{
    const b8_source src = { in_re, in_im, NULL, NULL };
    b8_first_pass(p, &src, 8, -1);
    const b8_dest dst = { out_re, out_im, NULL, NULL };
    b8_last_pass8(p, &dst, 8, 2);
}

static void whole_8x16(const kxfft_pass_plan* p, const float* in_re, const float* in_im, float* out_re,
                       float* out_im)
{
    const b8_source src = { in_re, in_im, NULL, NULL };
    b8_first_pass(p, &src, 16, -1);
    const b8_dest dst = { out_re, out_im, NULL, NULL };
    b8_last_pass16(p, &dst, 8, 2);
}

/* ---- plan B's fused passes: the real input and output -------------------------------------------------
 * Forward: the first pass on the packed real input (times the multiplier); the pruned forms read
 * only the first `input_pairs` points, so a row group from there on is written as zeros and a
 * column point from there on is taken as zero, never read. Inverse: the last pass of 8 or 16 rows
 * written to the real output with the parts exchanged back (times the multiplier). */

#define FIRST_REAL(name, pruned, with_mul)                                                         \
    static void name(const kxfft_large_plan_b* plan, const float* in, const float* mul)            \
    {                                                                                              \
        const kxfft_pass_plan* p = &plan->pass;                                                    \
        if (p->second_factor < 8)                                                                  \
            return;                                                                                \
        const b8_source src = { NULL, NULL, in, with_mul ? mul : NULL };                           \
        b8_first_pass(p, &src, p->second_factor, pruned ? plan->input_pairs : -1);                 \
    }
FIRST_REAL(b_first_real, 0, 0)
FIRST_REAL(b_first_real_mul, 0, 1)
FIRST_REAL(b_first_real_pruned, 1, 0)
FIRST_REAL(b_first_real_pruned_mul, 1, 1)
#undef FIRST_REAL

#define LAST_REAL(name, rows, with_mul)                                                            \
    static void name(const kxfft_large_plan_b* plan, float* out, const float* mul)                 \
    {                                                                                              \
        const kxfft_pass_plan* p = &plan->pass;                                                    \
        const b8_dest dst = { NULL, NULL, out, with_mul ? mul : NULL };                            \
        b8_last_pass##rows(p, &dst, p->first_factor, p->first_factor / 8 + p->row_pad);            \
    }
LAST_REAL(b_last_real8, 8, 0)
LAST_REAL(b_last_real8_mul, 8, 1)
LAST_REAL(b_last_real16, 16, 0)
LAST_REAL(b_last_real16_mul, 16, 1)
#undef LAST_REAL

/* ---- post- and pre-processing (kxfft_avx512_b_real.c) ------------------------------------------------ */

void A5(b_real_post)(int32_t m, const float* const tw[2], const float* z_re, const float* z_im, float* const out[2]);
void A5(b_real_post_factored)(int32_t m, const kxfft_b8_factored_tw* tw, const float* z_re, const float* z_im,
                              float* const out[2]);
void A5(b_real_pre)(int32_t m, const float* const tw[2], const float* const in[2], float* z_re, float* z_im);
void A5(b_real_pre_factored)(int32_t m, const kxfft_b8_factored_tw* tw, const float* const in[2], float* z_re,
                             float* z_im);

const kxfft_avx512_blocked_set A5(blocked) = {
    first_pass,
    last_pass_m8,
    last_pass_m16,
    whole_8x8,
    whole_8x16,
    { { b_first_real, b_first_real_mul }, { b_first_real_pruned, b_first_real_pruned_mul } },
    { { b_last_real8, b_last_real8_mul }, { b_last_real16, b_last_real16_mul } },
    { A5(b_whole_forward128), A5(b_whole_forward256) },
    { A5(b_whole_inverse128), A5(b_whole_inverse256) },
    A5(large_b_forward),
    A5(large_b_inverse),
    A5(large_b_forward_entry),
    A5(large_b_inverse_entry),
    A5(b_split),
    A5(b_merge),
    A5(b_real_post),
    A5(b_real_post_factored),
    A5(b_real_pre),
    A5(b_real_pre_factored),
};
