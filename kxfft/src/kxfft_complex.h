/* KXFFT internals: the complex FFT on split arrays (see kxfft.h for the contract).
 *
 * The plan record (kxfft_complex_plan, kxfft_plan.h) holds three pass plans; a builder fills at
 * most one of them and installs the entry pair that runs it (a fixed kernel pair fills none).
 * Every kernel computes the forward transform; the inverse entries run the same steps with the
 * real and imaginary arrays exchanged on both sides, so inverse(a, b, c, d) writes the bits of
 * forward(b, a, d, c).
 *
 * The radix pass plan of the baseline set: n = R m with first radix R (4, 8 or 16) and row pad
 * (1 when R is 8 or 16). The first pass takes, for every row j < m, the R-point DFT
 * Y[j, u] = sum_t x[j + m t] w_R^(t u), four rows at a time (one per position of a 4-wide
 * vector), and stores it transposed in `intermediate`: row j at block j (R/4 + pad), its block g
 * holding Y[j, 4g .. 4g+3]. The cross twiddle w_n^(j u) is applied by the first pass
 * (parity 0, `cross_twiddles_even`) or by the last pass (parity 1, `cross_twiddles_odd`). The
 * last pass takes, for every column u, the m-point DFT over the rows by decimation in time:
 * leaves of H points over the rows in digit-reversed order (H = 8 when log2 m is odd, else 4
 * when m <= 16, else 16), then radix-4 stages of spans 4H, 16H, ... up to m, four columns at a
 * time, the last stage written to X[u + R v] in natural order.
 *
 * Tables of this pass plan are in 4-wide blocks of 8 floats (four real parts, then the four
 * imaginary parts); a "broadcast" twiddle is the same value in all four positions:
 *   first_twiddles      w_R^(t' u1), u1 = 1..3 for t' < R/4, broadcast; then 4 zero blocks
 *   second_twiddles     per stage span g = 4H, 16H, ... <= m: w_g^k, w_g^2k, w_g^3k for
 *                       k < g/4, broadcast; then 4 zero blocks
 *   cross_twiddles_even (m/4) R blocks: block R i + u, position p: w_n^(u (4i + p))
 *   cross_twiddles_odd  (R/4) m blocks: block m c + j, position p: w_n^(rev(j) (4c + p))
 *   digit_reversal      m int32: rev(j) for j = j0 + H (e0 + 4 e1 + ...), j0 < H:
 *                       rev(j) = (m/H) j0 + (m/4H) e0 + (m/16H) e1 + ...
 *   pass_scratch        2 max(m, R) blocks; `intermediate` m (R/4 + pad) + 8 blocks (at least)
 * Twiddles come from the plain twiddle routine (kxfft_twiddle_of). */
#ifndef KXFFT_COMPLEX_H
#define KXFFT_COMPLEX_H

#include "kxfft_plan.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The members of kxfft_complex_plan.passes, in record order. */
enum
{
    KXFFT_FACTOR_PASSES = 0,   /* the AVX-512 factor plans */
    KXFFT_TWOLEVEL_PASSES = 1, /* the AVX2 two-level and single-kernel plans */
    KXFFT_RADIX_PASSES = 2,    /* the radix pass plan (every set) */
};

/* Floats of a 4-wide block. */
#define KXFFT_BLOCK4_FLOATS 8

/* ---- plans ---------------------------------------------------------------------------------------- */

/* Builders: fill a caller's record (which may hold anything on entry) for n points. They refuse
 * (-1, nothing allocated, record empty) every n they cannot serve completely: n below 16 or not
 * a power of two. Otherwise 0, or -1 when a table could not be allocated (the record then holds
 * what was built; kxfft_complex_plan_clear frees it). Never abort. */
int kxfft_sse2_complex_plan_init(kxfft_complex_plan* plan, int n);
/* AVX2: the fixed kernels of 16, 32 and 64 points; from 128 points the two-level member built by
 * the AVX2 pass-plan builder in its complex mode (two levels for 128 and 256 points, one kernel
 * from 512), run by the two-level entries. Baseline code that runs only where AVX2 is. */
int kxfft_avx2_complex_plan_init(kxfft_complex_plan* plan, int n);

/* AVX-512: the fixed kernels of 16, 32 and 64 points; 128 points on the blocked pass plan (first
 * factor 8, 16 rows) in the two-level member; from 256 points the factor member, the AVX-512 pass
 * plan with first factor 16, 64 or 128 and a second factor that is a multiple of 16, run by the
 * factor entries. The members come from one build of the kernels (the AVX-512 build, or the SIMDe
 * copy in the tests). Baseline code that runs only where AVX2 is. */
int kxfft_avx512_complex_plan_init(kxfft_complex_plan* plan, int n);
struct kxfft_avx512_large_set;
typedef struct kxfft_a5_complex_set
{
    kxfft_complex_fn forward[3]; /* 16, 32, 64 points */
    kxfft_complex_fn inverse[3];
    const struct kxfft_avx512_large_set* passes; /* the factor plans' passes; its plan_b: the blocked plan's */
} kxfft_a5_complex_set;
extern const kxfft_a5_complex_set kxfft_avx512_complex_set;
extern const kxfft_a5_complex_set kxfft_avx512simde_complex_set;
int kxfft_avx512_complex_plan_init_from(kxfft_complex_plan* plan, int n, const kxfft_a5_complex_set* set);
/* The first factor of the factor plan of n points (16, 64 or 128), or 0 when n has none. */
int32_t kxfft_avx512_complex_factor(int n);

/* An empty record: no entries, three empty pass plans (no functions, no tables). */
void kxfft_complex_plan_reset(kxfft_complex_plan* plan, int n);
/* Move-construct into uninitialised memory: entries, sizes and functions copied, every table
 * taken over (the source's left empty, so clearing it frees nothing). */
void kxfft_complex_plan_move(kxfft_complex_plan* dst, kxfft_complex_plan* src);
/* Frees the tables of the three pass plans (radix, two-level, factor, in that order). */
void kxfft_complex_plan_clear(kxfft_complex_plan* plan);

/* Entry pairs of the three pass plans: forward runs `whole` when set, else `first_step` on the
 * input arrays and `second_step` on the output arrays; inverse the same with the real and
 * imaginary arrays exchanged on both sides. */
void kxfft_complex_radix_forward(void* plan, const float* re_in, const float* im_in, float* re_out, float* im_out);
void kxfft_complex_radix_inverse(void* plan, const float* re_in, const float* im_in, float* re_out, float* im_out);
void kxfft_complex_twolevel_forward(void* plan, const float* re_in, const float* im_in, float* re_out,
                                    float* im_out);
void kxfft_complex_twolevel_inverse(void* plan, const float* re_in, const float* im_in, float* re_out,
                                    float* im_out);
void kxfft_complex_factor_forward(void* plan, const float* re_in, const float* im_in, float* re_out, float* im_out);
void kxfft_complex_factor_inverse(void* plan, const float* re_in, const float* im_in, float* re_out, float* im_out);

/* Create slots of the operation tables. */
void kxfft_sse2_create_complex(kxfft_plan_ref* ref, int n);
void kxfft_avx2_create_complex(kxfft_plan_ref* ref, int n);
void kxfft_avx512_create_complex(kxfft_plan_ref* ref, int n);
/* The AVX-512 slot on a given build of the kernels (the SIMDe copy in the tests). */
void kxfft_avx512_create_complex_from(kxfft_plan_ref* ref, int n, const kxfft_a5_complex_set* set);
/* What every create slot does with a record its builder filled (status: the builder's result):
 * moves it into a new heap record and hands that out, or reports no plan (all zero) when the
 * builder failed or the heap record cannot be allocated; the record is cleared either way. */
void kxfft_complex_hand_out(kxfft_plan_ref* ref, kxfft_complex_plan* built, int status);

/* ---- the radix pass plan ----------------------------------------------------------------------- */

/* Builds the radix pass plan of n = R m into uninitialised storage, tables only (functions NULL,
 * parity 0): build[0] asks for `cross_twiddles_even`, build[1] for `cross_twiddles_odd`,
 * build[2] for `digit_reversal_inv`; leaf_limit below 16 keeps the leaves at 4 points where the
 * rule would give 16. Refuses (-1, nothing allocated) shapes no pass serves: n not a power of
 * two, R other than 4, 8, 16, m below 4. Else 0, or -1 when a table could not be allocated. */
int kxfft_sse2_radix_pass_plan_init(kxfft_pass_plan* plan, int32_t n, int32_t r, int32_t pad, int32_t leaf_limit,
                                    const uint8_t build[3]);
/* ---- fixed kernels (src/sse2, src/avx2) and SSE2 passes (src/sse2) ------------------------- */

#define KXFFT_DECLARE_COMPLEX_PAIR(isa, size)                                                     \
    void kxfft_##isa##_complex##size##_forward(void* plan, const float* re_in, const float* im_in, \
                                               float* re_out, float* im_out);                     \
    void kxfft_##isa##_complex##size##_inverse(void* plan, const float* re_in, const float* im_in, \
                                               float* re_out, float* im_out);
KXFFT_DECLARE_COMPLEX_PAIR(sse2, 16)
KXFFT_DECLARE_COMPLEX_PAIR(sse2, 32)
KXFFT_DECLARE_COMPLEX_PAIR(avx2, 16)
KXFFT_DECLARE_COMPLEX_PAIR(avx2, 32)
KXFFT_DECLARE_COMPLEX_PAIR(avx2, 64)

/* First passes (plan, re_in, im_in): parity 1 generic and for R = 4, 8 (pad 1), 16 (pad 1);
 * parity 0 generic and for R = 4. Last passes (plan, re_out, im_out): parity 1 generic and for
 * m = 16, 32; parity 0. The fixed-shape members give the generic member's bits. */
void kxfft_sse2_first_pass(const kxfft_pass_plan* plan, float* re_in, float* im_in);
void kxfft_sse2_first_pass_r4(const kxfft_pass_plan* plan, float* re_in, float* im_in);
void kxfft_sse2_first_pass_r8(const kxfft_pass_plan* plan, float* re_in, float* im_in);
void kxfft_sse2_first_pass_r16(const kxfft_pass_plan* plan, float* re_in, float* im_in);
void kxfft_sse2_first_pass_pre(const kxfft_pass_plan* plan, float* re_in, float* im_in);
void kxfft_sse2_first_pass_pre_r4(const kxfft_pass_plan* plan, float* re_in, float* im_in);
void kxfft_sse2_last_pass_post(const kxfft_pass_plan* plan, float* re_out, float* im_out);
void kxfft_sse2_last_pass_post_m16(const kxfft_pass_plan* plan, float* re_out, float* im_out);
void kxfft_sse2_last_pass_post_m32(const kxfft_pass_plan* plan, float* re_out, float* im_out);
void kxfft_sse2_last_pass_plain(const kxfft_pass_plan* plan, float* re_out, float* im_out);

/* Whole transforms of the parity-1 shapes R x m (pad 0 for R = 4, 1 for R = 8): the first pass
 * and the last pass in one call, the same bits; all input is read before any output is written. */
#define KXFFT_DECLARE_SSE2_WHOLE(shape)                                                           \
    void kxfft_sse2_whole_##shape(const kxfft_pass_plan* plan, const float* re_in, const float* im_in, \
                                  float* re_out, float* im_out);
KXFFT_DECLARE_SSE2_WHOLE(4x4)
KXFFT_DECLARE_SSE2_WHOLE(4x8)
KXFFT_DECLARE_SSE2_WHOLE(4x16)
KXFFT_DECLARE_SSE2_WHOLE(4x32)
KXFFT_DECLARE_SSE2_WHOLE(8x32)
#undef KXFFT_DECLARE_SSE2_WHOLE

/* 16-point forward DFT of sixteen 4-wide blocks (input k at in[k], any 16-byte-aligned
 * address), written to 16 consecutive blocks at out in natural order. */
void kxfft_sse2_dft16_block(float* out, const float* const in[16]);

#ifdef __cplusplus
}
#endif

#endif
