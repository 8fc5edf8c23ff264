/* The radix passes of the lane real transform, written once over vectors of N lanes
 * (kxfft_lanes_body.inc) and instantiated per width of the build: _f4 (every set), _f8 (avx2,
 * avx512) and _f16 (avx512). Lane l of vector e is sample N e + l: every pass applies the same
 * operation to the N lanes, so that each lane computes its own real transform of n/N points.
 * Spectra use the half-complex layout: element 0 = X[0], elements 2p-1, 2p = Re, Im X[p]
 * (0 < p < M/2), element M-1 = X[M/2] (M points per lane). A pass of radix R, stride P and L
 * groups reads block (g, t) at elements P(g + L t) .. + P - 1 and writes block g at elements
 * R P g .. R P g + R P - 1 (the inverse maps the same layouts back). The radix executors call
 * the passes with the plan's run-time radices and strides; the unrolled kernels call them with
 * constants, so that the compiler writes each size out in place.
 *
 *   fwd_first{4,8,16}_W(in, out, L, b, mul)  first forward pass: real R-point DFTs of the
 *                                            input vectors g + L t (t < R/b read: padding b)
 *   fwd_r4_W, fwd_r2_W(src, dst, L, P, tw, sp) later forward passes
 *   inv_r4_W, inv_r2_W(src, dst, L, P, tw, sp) later inverse passes
 *   inv_last{4,8,16}_W(src, out, L, full, mul) last inverse pass into the output vectors
 *
 * tw: the pass's compact twiddles; sp: NULL, or the same twiddles as broadcast records of the
 * width (N cosines, then N sines). Included only by the per-set sources. */
#ifndef KXFFT_LANES_H
#define KXFFT_LANES_H

#include "kxfft_cvec.h"
#include "kxfft_radix_plan.h"

#define KXFFT_SQRT2 1.41421354f

/* cos(2 pi j/16), sin(2 pi j/16) */
static const float kxfft_cos16[16] = {
    1.0f, KXFFT_COS_PI8, KXFFT_SQRT1_2, KXFFT_SIN_PI8, 0.0f, -KXFFT_SIN_PI8, -KXFFT_SQRT1_2, -KXFFT_COS_PI8,
    -1.0f, -KXFFT_COS_PI8, -KXFFT_SQRT1_2, -KXFFT_SIN_PI8, 0.0f, KXFFT_SIN_PI8, KXFFT_SQRT1_2, KXFFT_COS_PI8,
};
static const float kxfft_sin16[16] = {
    0.0f, KXFFT_SIN_PI8, KXFFT_SQRT1_2, KXFFT_COS_PI8, 1.0f, KXFFT_COS_PI8, KXFFT_SQRT1_2, KXFFT_SIN_PI8,
    0.0f, -KXFFT_SIN_PI8, -KXFFT_SQRT1_2, -KXFFT_COS_PI8, -1.0f, -KXFFT_COS_PI8, -KXFFT_SQRT1_2, -KXFFT_SIN_PI8,
};

#define KXFFT_BODY "kxfft_lanes_body.inc"
#include "kxfft_each_width.inc"
#undef KXFFT_BODY

#endif
