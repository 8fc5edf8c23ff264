/* The sources and destinations of the two-level passes, shared by the pass cores of every layout
 * (avx2/kxfft_avx2_core.h, avx512/kxfft_avx512_core.h): what a first step reads (split arrays,
 * or the real input z[j] = in[2j] + i in[2j+1], times the multiplier) and what a second step
 * writes (split arrays, or the real output with real and imaginary parts exchanged back, times
 * the multiplier). Included by per-set sources only. */
#ifndef KXFFT_PASS_IO_H
#define KXFFT_PASS_IO_H

#include <stdint.h>

enum
{
    SRC_SPLIT = 0,  /* complex input in two arrays re, im */
    SRC_REAL = 1,   /* real input: z[j] = in[2j] + i in[2j+1] */
    SRC_REAL_MUL = 2,
};

typedef struct col_source
{
    const float* re;    /* SRC_SPLIT */
    const float* im;
    const float* in;    /* SRC_REAL, SRC_REAL_MUL */
    const float* mul;
    int64_t limit;      /* complex points present (a multiple of the lanes); the rest is zero, unread */
} col_source;

enum
{
    DST_SPLIT = 0,      /* X[k] to re[k], im[k] */
    DST_REAL = 1,       /* out[2k] = Im X[k], out[2k+1] = Re X[k] */
    DST_REAL_MUL = 2,   /* the same times mul */
};

typedef struct row_dest
{
    float* re;
    float* im;
    float* out;
    const float* mul;
} row_dest;

#endif
