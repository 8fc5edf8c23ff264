/* The kernels of one instruction-set build (names end in the build's suffix, see
 * KX_FN) that its operation tables (kxvl_tables.c) hold. */
#ifndef KXVL_KERNELS_H
#define KXVL_KERNELS_H

#include "kxvl/kxvl.h"
#include "kxrt/kx_simd.h"

#if KX_ISA_LEVEL == 1
#  define KX_ISA_NAME "sse2"
#elif KX_ISA_LEVEL == 2
#  define KX_ISA_NAME "avx2"
#else
/* Any level other than 1 or 2 lands here, so a new level needs its own branch above, or its tables
   would carry this name. */
#  define KX_ISA_NAME "avx512"
#endif

/* split-complex multiply-accumulate (cmac) */
void KX_FN(kxvl_cmac_split)(const kxvl_cmac_pair* pairs, size_t pair_count,
                            const kxvl_cmac_acc* acc, float* out_re, float* out_im, size_t n);

/* vector utilities */
void KX_FN(kxvl_sanitize_clamp_f32)(const float* src, float limit, float* dst, size_t n);
void KX_FN(kxvl_sanitize_clamp_f64)(const double* src, double limit, double* dst, size_t n);
void KX_FN(kxvl_weighted_sum_f32)(const float* x, const float* y, float a, float b, float* out,
                                  size_t n);
void KX_FN(kxvl_weighted_sum_f64)(const double* x, const double* y, double a, double b,
                                  double* out, size_t n);
/* The step also tells its element body whether it is running at the build's widest vector width. */
void KX_FN(kxvl_ramp_crossfade_sums_f32)(const float* a, const float* b, const float* c,
                                         const float* d, float t0, float dt, float gain,
                                         float* out, size_t n);
void KX_FN(kxvl_ramp_crossfade_sums_f64)(const double* a, const double* b, const double* c,
                                         const double* d, double t0, double dt, double gain,
                                         double* out, size_t n);
/* The left neighbour index is clamped as unsigned to src_len - 2, so with src_len 10 a position of
   -3 reads src[8] and src[9]. With step 1 and start 2, n = 12 copies 8 samples and leaves 4 to the
   general loop. A one-sample source is repeated; an empty one gives zeros. */
void KX_FN(kxvl_interp_read_f32)(const float* src, size_t src_len, float start, float step,
                                 float* dst, size_t n);

/* filter-shape gains */
void KX_FN(kxvl_shape_apply_complex)(const kxvl_shape_params* params, const float* freq,
                                     float* re, float* im, size_t n);
/* The type is compared as unsigned, so negative values fail like those above 10 and data stays
   untouched. */
void KX_FN(kxvl_shape_apply_real)(const kxvl_shape_params* params, const float* freq,
                                  float* data, size_t n);

#endif
