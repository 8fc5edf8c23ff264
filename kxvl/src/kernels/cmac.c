/* Split-complex multiply-accumulate (cmac) of partition spectra.
 *
 * The pairs are consumed in passes of four, then two, then one, each pass running
 * over all bins and rounding its sums to float; the first pass reads the caller's
 * accumulator (or starts from its own products), every later pass reads and
 * overwrites the outputs. A call thus equals, bit for bit, the chain of calls over
 * its pass groups. */
#include "kxrt/kx_vec.h"
#include "kxvl_kernels.h"

#define KX_BODY "kxvl/src/kernels/cmac_body.inc"
#include "kxrt/kx_each_f32.inc"
#undef KX_BODY

#define CMAC_STEP(W, i) W##_cmac_bins(xr, xi, hr, hi, np, are, aim, ore, oim, i)

/* One pass over all n bins with np pairs (a constant at every call site). */
KX_INLINE void cmac_pass(const kxvl_cmac_pair* pairs, int np, const float* are,
                         const float* aim, float* ore, float* oim, size_t n)
{
    const float *xr[4], *xi[4], *hr[4], *hi[4];
    for (int k = 0; k < np; ++k) {
        xr[k] = pairs[k].x_re;
        xi[k] = pairs[k].x_im;
        hr[k] = pairs[k].h_re;
        hi[k] = pairs[k].h_im;
    }
    size_t i = 0;
    KX_FOR_F32(i, n, CMAC_STEP);
}

/* The pass kinds: 4, 2 or 1 pairs, each with an accumulator or without one. */
#define CMAC_PASS_KIND(np)                                                                         \
    static void cmac_pass##np(const kxvl_cmac_pair* p, const float* are, const float* aim,        \
                              float* ore, float* oim, size_t n)                                    \
    {                                                                                              \
        if (are == NULL)                                                                           \
            cmac_pass(p, np, NULL, NULL, ore, oim, n);                                             \
        else                                                                                       \
            cmac_pass(p, np, are, aim, ore, oim, n);                                               \
    }
CMAC_PASS_KIND(4)
CMAC_PASS_KIND(2)
CMAC_PASS_KIND(1)

void KX_FN(kxvl_cmac_split)(const kxvl_cmac_pair* pairs, size_t pair_count,
                            const kxvl_cmac_acc* acc, float* out_re, float* out_im, size_t n)
{
    const float* are = acc ? acc->re : NULL;
    const float* aim = acc ? acc->im : NULL;

    if (pair_count == 0) {
        if (n == 0)
            return;
        if (are == NULL) {
            memset(out_re, 0, n * sizeof(float)); /* +0.0 */
            memset(out_im, 0, n * sizeof(float));
        } else {
            if (out_re != are)
                memcpy(out_re, are, n * sizeof(float));
            if (out_im != aim)
                memcpy(out_im, aim, n * sizeof(float));
        }
        return;
    }

    size_t k = 0;
    for (; pair_count - k >= 4; k += 4) {
        cmac_pass4(pairs + k, are, aim, out_re, out_im, n);
        are = out_re;
        aim = out_im;
    }
    if (pair_count - k >= 2) {
        cmac_pass2(pairs + k, are, aim, out_re, out_im, n);
        are = out_re;
        aim = out_im;
        k += 2;
    }
    if (pair_count - k == 1)
        cmac_pass1(pairs + k, are, aim, out_re, out_im, n);
}
