/* Baseline unrolled kernels of 32 to 512 points: the radix route of their size written out in
 * place (the codelets called with the size's constant radices, strides and group counts). They
 * read the plan's twiddle tables and work in its scratch, like the radix entries, and give the
 * same results. */
#include "../kxfft_codelets.h"

/* ---- 32 to 512 points: the radix route written out per size ---------------------------------- */

#define KXFFT_RP_TABLES(plan)                                                                     \
    const kxfft_radix_plan* rp = &(plan)->radix;                                                  \
    float* A = (float*)rp->scratch.data;                                                          \
    float* B = A + rp->n;                                                                         \
    const kxfft_twiddle* ftw = (const kxfft_twiddle*)rp->fwd_twiddles.data;                       \
    const kxfft_twiddle* itw = (const kxfft_twiddle*)rp->inv_twiddles.data;                       \
    const float* fsp = (const float*)rp->fwd_splat.data;                                          \
    const float* isp = (const float*)rp->inv_splat.data;                                          \
    const kxfft_twiddle4* lt = (const kxfft_twiddle4*)rp->lane_twiddles.data;                     \
    (void)B; (void)ftw; (void)itw; (void)fsp; (void)isp

/* One forward/inverse pair per size. FIRST(in, dst, mul), PASSES (later forward passes, ending
 * in A), INV_PASSES (later inverse passes from where the split put the lanes, ending in A),
 * LAST(out, mul). */
#define KXFFT_UNROLLED(N, LANES_IN_A, FIRST, PASSES, INV_PASSES, LAST)                            \
    void kxfft_sse2_real##N##_forward(const kxfft_real_plan* plan, const float* in, float* re,     \
                                      float* im, const float* mul)                                \
    {                                                                                             \
        KXFFT_RP_TABLES(plan);                                                                    \
        if (mul != NULL) FIRST(in, mul); else FIRST(in, NULL);                                    \
        PASSES;                                                                                   \
        lane_combine(A, re, im, lt, N);                                                           \
        finish_forward(re, im, N);                                                                \
    }                                                                                             \
    void kxfft_sse2_real##N##_inverse(const kxfft_real_plan* plan, const float* re,               \
                                      const float* im, float* out, const float* mul)              \
    {                                                                                             \
        KXFFT_RP_TABLES(plan);                                                                    \
        lane_split(re, im, re[N / 2], (LANES_IN_A) ? A : out, lt, N);                             \
        INV_PASSES;                                                                               \
        if (mul != NULL) LAST(out, mul); else LAST(out, NULL);                                    \
    }

/* 32: {8} */
#define F32(in, mul) fwd_first8_f4(in, A, 1, 1, mul)
#define L32(out, mul) inv_last8_f4(A, out, 1, 1, mul)
KXFFT_UNROLLED(32, 1, F32, (void)0, (void)0, L32)

/* 64: {4, 4} */
#define F64(in, mul) fwd_first4_f4(in, B, 4, 1, mul)
#define L64(out, mul) inv_last4_f4(A, out, 4, 4, mul)
KXFFT_UNROLLED(64, 0, F64, fwd_r4_f4(B, A, 1, 4, ftw, NULL), inv_r4_f4(out, A, 1, 4, itw, NULL), L64)

/* 128: {8, 4} */
#define F128(in, mul) fwd_first8_f4(in, B, 4, 1, mul)
#define L128(out, mul) inv_last8_f4(A, out, 4, 4, mul)
KXFFT_UNROLLED(128, 0, F128, fwd_r4_f4(B, A, 1, 8, ftw, NULL), inv_r4_f4(out, A, 1, 8, itw, NULL), L128)

/* 256: {4, 4, 4}; pass 1 broadcast, inverse pass 1 doubled (last pass: 4 full groups of 16) */
#define F256(in, mul) fwd_first4_f4(in, A, 16, 1, mul)
#define L256(out, mul) inv_last4_f4(A, out, 16, 4, mul)
KXFFT_UNROLLED(256, 1, F256,
               (fwd_r4_f4(A, B, 4, 4, NULL, fsp), fwd_r4_f4(B, A, 1, 16, ftw + 12, NULL)),
               (inv_r4_f4(A, out, 1, 16, itw + 12, NULL), inv_r4_f4(out, A, 4, 4, NULL, isp)), L256)

/* 512: {8, 4, 4}; likewise */
#define F512(in, mul) fwd_first8_f4(in, A, 16, 1, mul)
#define L512(out, mul) inv_last8_f4(A, out, 16, 4, mul)
KXFFT_UNROLLED(512, 1, F512,
               (fwd_r4_f4(A, B, 4, 8, NULL, fsp), fwd_r4_f4(B, A, 1, 32, ftw + 24, NULL)),
               (inv_r4_f4(A, out, 1, 32, itw + 24, NULL), inv_r4_f4(out, A, 4, 8, NULL, isp)), L512)

/* ---- cosine leaves of 32 to 128 points --------------------------------------------------------
 * The inverse kernels above on re = c, im = 0 (the same bits), with x as their work area. The
 * 64- and 128-point splits write the lanes into x while they read c: when the two overlap, c is
 * first copied into the scratch's second half, which these inverses don't use. */
#define KXFFT_UNROLLED_COS(N, LANES_IN_A, INV_PASSES, LAST)                                       \
    void kxfft_sse2_cos##N(void* p, const float* c, float* out)                                   \
    {                                                                                             \
        KXFFT_RP_TABLES((const kxfft_cos_plan*)p);                                                \
        if (!(LANES_IN_A))                                                                        \
            c = kxfft_cos_source(c, out, B, N);                                                   \
        lane_split_real(c, c[N / 2], (LANES_IN_A) ? A : out, lt, N);                              \
        INV_PASSES;                                                                               \
        LAST(out, NULL);                                                                          \
    }

KXFFT_UNROLLED_COS(32, 1, (void)0, L32)
KXFFT_UNROLLED_COS(64, 0, inv_r4_f4(out, A, 1, 4, itw, NULL), L64)
KXFFT_UNROLLED_COS(128, 0, inv_r4_f4(out, A, 1, 8, itw, NULL), L128)
