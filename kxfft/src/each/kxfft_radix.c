/* The radix route: the forward and inverse pass executors over a plan's pass tables, the
 * lane combination and split, and the two transform entries. Compiled for every set: the
 * baseline installs it for every n >= 32 without an unrolled kernel and reads the broadcast
 * twiddle tables where its plan has them; the wider sets install it for the padded plans of
 * 32 and 64 points, whose plans carry no broadcast tables (every pass broadcasts its compact
 * twiddles where it uses them, with fused complex products). */
#include "../kxfft_codelets.h"

/* Pass j >= 1 in either direction. The second pass (stride R_0) is specialised for its
 * three possible strides so that its bin loop is written out. */
KX_INLINE void run_pass(int forward, const kxfft_pass_entry* e, int j, const float* src, float* dst,
                        const kxfft_twiddle* tw, const kxfft_twiddle4* splat)
{
    const float* sp = (const float*)splat;
    const int L = e->remaining, P = e->stride;
#define KXFFT_PASS(P_)                                                                            \
    do {                                                                                          \
        if (e->radix == 4) {                                                                      \
            if (forward) fwd_r4_f4(src, dst, L, P_, tw, sp); else inv_r4_f4(src, dst, L, P_, tw, sp);   \
        } else {                                                                                  \
            if (forward) fwd_r2_f4(src, dst, L, P_, tw, sp); else inv_r2_f4(src, dst, L, P_, tw, sp);   \
        }                                                                                         \
    } while (0)
    if (j == 1 && P == 4)
        KXFFT_PASS(4);
    else if (j == 1 && P == 8)
        KXFFT_PASS(8);
    else if (j == 1 && P == 16)
        KXFFT_PASS(16);
    else
        KXFFT_PASS(P);
#undef KXFFT_PASS
}

#define KXFFT_USE_SPLAT (!KX_FUSED)

void KXFFT_FN(real_forward_passes)(const float* in, float* b, const kxfft_pass_table* table,
                                    const kxfft_twiddle* tw, const kxfft_twiddle4* splat, float* a,
                                    const float* mul, int32_t batch)
{
    const int64_t k = table->count;
    float* dst = (k & 1) ? a : b;
    float* other = (k & 1) ? b : a;
    const kxfft_pass_entry* e0 = &table->entries[0];

#define KXFFT_FIRST(R_, b_)                                                                       \
    do {                                                                                          \
        if (mul != NULL) fwd_first##R_##_f4(in, dst, e0->remaining, b_, mul);                          \
        else fwd_first##R_##_f4(in, dst, e0->remaining, b_, NULL);                                    \
    } while (0)
    switch (e0->radix * 100 + batch) {
    case 401: KXFFT_FIRST(4, 1); break;
    case 402: KXFFT_FIRST(4, 2); break;
    case 404: KXFFT_FIRST(4, 4); break;
    case 801: KXFFT_FIRST(8, 1); break;
    case 802: KXFFT_FIRST(8, 2); break;
    case 804: KXFFT_FIRST(8, 4); break;
    case 808: KXFFT_FIRST(8, 8); break;
    case 1601: KXFFT_FIRST(16, 1); break;
    case 1602: KXFFT_FIRST(16, 2); break;
    case 1604: KXFFT_FIRST(16, 4); break;
    case 1608: KXFFT_FIRST(16, 8); break;
    case 1616: KXFFT_FIRST(16, 16); break;
    default: break; /* the builder never pairs a padding factor with a smaller first radix */
    }
#undef KXFFT_FIRST

    for (int64_t j = 1; j < k; ++j) {
        const kxfft_pass_entry* e = &table->entries[j];
        const int64_t d = (int64_t)(e->radix - 1) * e->stride;
        const int splat_pass = KXFFT_USE_SPLAT && kxfft_pass_uses_splat(e);
        float* src = dst;
        dst = other;
        other = src;
        run_pass(1, e, (int)j, src, dst, tw, splat_pass ? splat : NULL);
        tw += d;
        if (splat_pass)
            splat += d;
    }
}

void KXFFT_FN(real_inverse_passes)(float* out, const kxfft_pass_table* table, const kxfft_twiddle* tw_end,
                                    const kxfft_twiddle4* splat_end, uint8_t inv_doubled, float* a,
                                    const float* mul)
{
    const int64_t k = table->count;
    const kxfft_twiddle* tw = tw_end;
    const kxfft_twiddle4* splat = splat_end;
    for (int64_t j = k - 1; j >= 1; --j) {
        const kxfft_pass_entry* e = &table->entries[j];
        const int64_t d = (int64_t)(e->radix - 1) * e->stride;
        const int splat_pass = KXFFT_USE_SPLAT && kxfft_pass_uses_splat(e);
        tw -= d;
        if (splat_pass)
            splat -= d;
        /* entry j writes A when j is odd, the output when j is even */
        float* dst = (j & 1) ? a : out;
        const float* src = (j & 1) ? out : a;
        run_pass(0, e, (int)j, src, dst, tw, splat_pass ? splat : NULL);
    }
    const kxfft_pass_entry* e0 = &table->entries[0];
    const int L0 = e0->remaining;
    const int full = (inv_doubled && k >= 2) ? L0 / table->entries[1].radix : L0;
    if (mul != NULL)
        inv_last_f4(a, out, e0->radix, L0, full, mul);
    else
        inv_last_f4(a, out, e0->radix, L0, full, NULL);
}

void KXFFT_FN(lane_combine)(const float* lanes, float* re, float* im, const kxfft_twiddle4* lane_tw, int32_t n)
{
    lane_combine(lanes, re, im, lane_tw, n);
}

void KXFFT_FN(lane_split)(const float* re, const float* im, float nyquist, float* lanes,
                           const kxfft_twiddle4* lane_tw, int32_t n)
{
    lane_split(re, im, nyquist, lanes, lane_tw, n);
}

void KXFFT_FN(radix_forward)(const kxfft_real_plan* plan, const float* in, float* re, float* im, const float* mul)
{
    const kxfft_radix_plan* rp = &plan->radix;
    float* a = (float*)rp->scratch.data;
    KXFFT_FN(real_forward_passes)(in, a + rp->n, &rp->fwd_table, (const kxfft_twiddle*)rp->fwd_twiddles.data,
                                   (const kxfft_twiddle4*)rp->fwd_splat.data, a, mul, rp->batch);
    lane_combine(a, re, im, (const kxfft_twiddle4*)rp->lane_twiddles.data, rp->n);
    finish_forward(re, im, rp->n);
}

void KXFFT_FN(radix_inverse)(const kxfft_real_plan* plan, const float* re, const float* im, float* out,
                              const float* mul)
{
    const kxfft_radix_plan* rp = &plan->radix;
    float* a = (float*)rp->scratch.data;
    float* lanes = (rp->inv_table.count & 1) ? a : out;
    lane_split(re, im, re[rp->n / 2], lanes, (const kxfft_twiddle4*)rp->lane_twiddles.data, rp->n);
    const kxfft_twiddle* tw = (const kxfft_twiddle*)rp->inv_twiddles.data;
    const kxfft_twiddle4* sp = (const kxfft_twiddle4*)rp->inv_splat.data;
    KXFFT_FN(real_inverse_passes)(out, &rp->inv_table, tw + rp->inv_twiddles.size,
                                   sp != NULL ? sp + rp->inv_splat.size : NULL, rp->inv_doubled, a, mul);
}
