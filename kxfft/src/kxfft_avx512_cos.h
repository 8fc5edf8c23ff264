/* KXFFT internals: the AVX-512 cosine synthesis. From c[0 .. n/2] it writes the n samples
 *
 *   x[j] = c[0] + (-1)^j c[n/2] + 2 sum_{k=1}^{n/2-1} c[k] cos(2 pi j k/n),
 *
 * the unscaled inverse real FFT of re = c, im = 0. Leaves below the limit (1024 in the create
 * slot): the fixed kernels of 16 (the AVX2 kernel), 32 and 64 points; from 128 points the AVX-512
 * large plan of the leaf's size (plan B for 128 and 256 points, plan A from 512) run as an inverse
 * real transform on the real-only spectrum, through the whole-size cosine kernel of its shape in
 * the plan's `whole_cosine` slot (128, 256, 512 points) and the general road otherwise. Larger
 * sizes halve level by level (one forward AVX-512 real FFT of a/4 points per level of a points)
 * and combine back up 16 lanes at a time.
 *
 * Every routine reads all the coefficients it needs before its first store to x, so x may be c
 * itself; c and x need only float alignment. The members are compiled for AVX-512 and once more
 * against SIMDe (the avx512simde build, for the tests): KXFFT_DECLARE_AVX512_COS names one build's. */
#ifndef KXFFT_AVX512_COS_H
#define KXFFT_AVX512_COS_H

#include "kxfft_avx2_cos.h"
#include "kxfft_avx512_large.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The kernels of one build (avx512 native, avx512simde):
 *
 * cos32, cos64     the fixed kernels (plan ignored)
 * cos_pre          the plan A pre-processing of bins 1 .. m-1 for N = 2m points, 16 bins per
 *                  step, partners read reversed, the mirrored results stored one step late (m a
 *                  multiple of 16, at least 32); bins 0 and m/2 get placeholders the caller
 *                  replaces; nothing written outside z_re[0 .. m-1], z_im[0 .. m-1]. The twiddles
 *                  from the per-bin tables, or (_factored) bin 16j + i from pair j times lane i.
 *                  Plan B's 8-bin forms are the AVX2 set's (kxfft_avx2_b_cos_pre).
 * cos_leaf_a/_b    the leaf on the plan's plan A / plan B member: its `whole_cosine` when set,
 *                  else the pre-processing, the edge bins, the pass plan's first step on the
 *                  exchanged halves and the fused last pass into x
 * cos_whole512     the general road in one routine with the 16 x 16 shape built in (the stages
 *                  of the real transform's 512-point inverse), the same bits
 * cos_whole128/256 plan B's road in one routine: the pre-processing and edge bins, then plan B's
 *                  first pass and last pass (through its slots), the same bits
 * cos_execute      split down to the leaf, the leaf, combine up (cos_recombine)
 * cos_combine_*    the combination of one level of a >= 1024 points (kxfft_avx2_cos.h states the
 *                  arithmetic) in whole 16-float runs, the mirrored runs one step late: _inner
 *                  writes exactly x[0 .. a/2], _top all a samples */
#define KXFFT_DECLARE_AVX512_COS(isa)                                                                          \
    void kxfft_##isa##_cos32(void* plan, const float* c, float* x);                                            \
    void kxfft_##isa##_cos64(void* plan, const float* c, float* x);                                            \
    void kxfft_##isa##_cos_pre(int32_t m, const float* pre_cos, const float* pre_sin, const float* c,          \
                               float* z_re, float* z_im);                                                      \
    void kxfft_##isa##_cos_pre_factored(int32_t m, const kxfft_a5_factored_tw* tw, const float* c, float* z_re, \
                                        float* z_im);                                                          \
    void kxfft_##isa##_cos_leaf_a(void* plan, const float* c, float* x);                                       \
    void kxfft_##isa##_cos_leaf_b(void* plan, const float* c, float* x);                                       \
    void kxfft_##isa##_cos_large_a(const kxfft_large_plan_a* plan, const float* c, float* x);                  \
    void kxfft_##isa##_cos_large_b(const kxfft_large_plan_b* plan, const float* c, float* x);                  \
    void kxfft_##isa##_cos_whole128(const kxfft_large_plan_b* plan, const float* c, float* x);                 \
    void kxfft_##isa##_cos_whole256(const kxfft_large_plan_b* plan, const float* c, float* x);                 \
    void kxfft_##isa##_cos_whole512(const kxfft_large_plan_a* plan, const float* c, float* x);                 \
    void kxfft_##isa##_cos_execute(void* plan, const float* c, float* x);                                      \
    void kxfft_##isa##_cos_recombine(kxfft_cos_levels* levels, const float* c, float* x,                       \
                                     const kxfft_cos_plan* plan);                                              \
    void kxfft_##isa##_cos_combine_inner(const float* re, const float* im, const float* cos, const float* sin, \
                                         float* x, int32_t a);                                                 \
    void kxfft_##isa##_cos_combine_top(const float* re, const float* im, const float* cos, const float* sin,   \
                                       float* x, int32_t a);

KXFFT_DECLARE_AVX512_COS(avx512)
KXFFT_DECLARE_AVX512_COS(avx512simde)
#undef KXFFT_DECLARE_AVX512_COS

/* What the cosine planner (kxfft_avx512_cos_plan_init_from, kxfft_cos.c) installs from one build:
 * the fixed kernels of 32 and 64 points, the eight-lane leaves of 128, 256 and 512 points, the
 * leaves on plan A and plan B, the execute routine of a plan with levels, the whole-size kernels,
 * and the build's real-plan members for the leaves and levels. */
typedef struct kxfft_a5_cos_members
{
    kxfft_cos_fn cos32, cos64;
    kxfft_cos_fn lanes[3];
    kxfft_cos_fn leaf_a, leaf_b, execute;
    void (*whole128)(const kxfft_large_plan_b* plan, const float* c, float* x);
    void (*whole256)(const kxfft_large_plan_b* plan, const float* c, float* x);
    void (*whole512)(const kxfft_large_plan_a* plan, const float* c, float* x);
    const kxfft_wide_set* set;
} kxfft_a5_cos_members;

extern const kxfft_a5_cos_members kxfft_avx512_cos_members;
extern const kxfft_a5_cos_members kxfft_avx512simde_cos_members;

#ifdef __cplusplus
}
#endif

#endif
