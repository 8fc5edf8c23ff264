/* KXFFT: fast Fourier transforms on single-precision data (plain C).
 *
 * The whole contract of the library is in this header.
 *
 * Instruction sets
 *   The library runs on one of "sse2", "avx2" or "avx512", chosen once per process,
 *   lazily, by the first creation (or kxfft_isa_name / kxfft_select_isa / a vector
 *   helper): the highest set the processor has, unless the environment variable
 *   "KXFFT_ISA" names one (exact, case-sensitive; a set the processor lacks falls
 *   back to the nearest lower one), or the process is x64 code emulated on ARM64
 *   (then "sse2"). A handle keeps the code it was created with: a later
 *   kxfft_select_isa changes what new handles and the vector helpers use, never an
 *   existing handle.
 *
 * Real FFT of n points (n a power of two, n >= 16)
 *   Spectrum: two float arrays re and im of n/2 + 1 elements; element k is bin k.
 *   Forward:  X[k] = sum_{t=0}^{n-1} x[t] e^{-2 pi i k t / n}, unscaled (re[0] is the
 *             plain sum); im[0] and im[n/2] are written as exactly +0.
 *   Inverse:  x[t] = re[0] + (-1)^t re[n/2]
 *                    + 2 sum_{k=1}^{n/2-1} (re[k] cos(2 pi k t/n) - im[k] sin(2 pi k t/n)),
 *             unscaled, so inverse(forward(x)) = n x. im[0] and im[n/2] are ignored.
 *   mul:      NULL, or n floats: the forward transforms in[t]*mul[t]; the inverse
 *             multiplies each output sample by mul[t] after the transform.
 *   Padding factor p (kxfft_real_create_batch's `batch`; 1, 2, 4, 8 or 16): a
 *             zero-padding factor, NOT a number of transforms. The forward computes
 *             the n-point transform of in[0 .. n/p-1] followed by zeros and never
 *             reads in[n/p ..] or mul[n/p ..]; the inverse is the ordinary one.
 *   Buffers:  every array passed to a transform is 64-byte aligned (the radix passes
 *             rely on 16-byte alignment of in, out and mul). The arrays
 *             of one call are distinct and do not overlap; inputs are never written.
 *   Transforms allocate nothing, take no lock and check nothing: the handle must be
 *   live (never NULL) and the arrays of the stated lengths.
 *
 * Threads
 *   Different handles may run on different threads at once. One handle runs one
 *   transform at a time: its plan holds the transforms' scratch memory. Creation and
 *   destruction touch no shared state beyond the instruction-set choice.
 *
 * Failures are results only: a create function returns NULL for an unsupported size
 * or when memory runs out (then nothing stays allocated); the process is never
 * stopped and nothing is logged. */
#ifndef KXFFT_H
#define KXFFT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KXFFT_INTERFACE_REVISION 17
#define KXFFT_VERSION "1.1.0"

/* ---- version and instruction set -------------------------------------------------------------- */

int kxfft_interface_revision(void);   /* 17 */
const char* kxfft_version(void);      /* "1.1.0", a static string */

/* Name of the instruction set new handles use ("sse2", "avx2" or "avx512"); makes the
 * choice first when none is made yet. */
const char* kxfft_isa_name(void);

/* name NULL: make the automatic choice again, reading "KXFFT_ISA" anew; 0.
 * name of a set ("sse2", "avx2", "avx512"; exact, at most 63 characters): choose it in
 * place of the environment value (falling back to the nearest lower set the processor
 * has); 0. Any other name: 1, and the choice stays as it was. */
int kxfft_select_isa(const char* name);

/* The index (0 sse2, 1 avx2, 2 avx512) the choice rule gives when exactly the first
 * level + 1 sets count as available, with the given baseline preference and `name` in
 * place of the environment value. Changes nothing. */
int kxfft_choose_isa_upto(int level, int prefer_baseline, const char* name);

/* ---- real FFT ----------------------------------------------------------------------------------- */

typedef struct kxfft_real kxfft_real;

/* NULL unless n >= 16 and n is a power of two (negative sizes fail); padding factor 1. */
kxfft_real* kxfft_real_create(int n);

/* NULL unless n (read as signed) >= 16 and a power of two, batch is 1 .. 16 and a power
 * of two, and n / batch >= 32 when batch >= 2. */
kxfft_real* kxfft_real_create_batch(unsigned n, unsigned batch);

void kxfft_real_destroy(kxfft_real* h);            /* accepts NULL */
uint64_t kxfft_real_property(const kxfft_real* h); /* 16 for every handle, 0 for NULL */

/* in, mul: n floats (n/p read); re, im: n/2 + 1 floats written. */
void kxfft_real_forward(kxfft_real* h, const float* in, float* re, float* im, const float* mul);
/* re, im: n/2 + 1 floats read (im[0], im[n/2] ignored); out, mul: n floats. */
void kxfft_real_inverse(kxfft_real* h, const float* re, const float* im, float* out, const float* mul);

/* ---- cosine synthesis (n/2 + 1 real coefficients to n real samples) --------------------------
 * Arrays:   coefficients c, n/2 + 1 floats, only read; out x, n floats, all written.
 * Samples:  x[j] = c[0] + (-1)^j c[n/2] + 2 sum_{k=1}^{n/2-1} c[k] cos(2 pi j k/n), unscaled:
 *           the real inverse of re = c, im = 0 (so x[n-j] = x[j]).
 * Buffers:  pass 64-byte-aligned arrays, as for the real FFT (the baseline set stores the
 *           samples with 16-byte-aligned accesses from 32 points on). out may be the same
 *           array as coefficients on every instruction set and gives the bits of the same call
 *           with separate arrays; otherwise the two must not overlap.
 * One handle runs one synthesis at a time (its plan holds the work memory); executing
 * allocates nothing. */

typedef struct kxfft_cos kxfft_cos;

/* NULL unless n >= 16 and a power of two, or when memory runs out. */
kxfft_cos* kxfft_cos_create(int n);
void kxfft_cos_destroy(kxfft_cos* h);             /* accepts NULL */
uint64_t kxfft_cos_property(const kxfft_cos* h);  /* 16 for every handle, 0 for NULL */
void kxfft_cos_execute(kxfft_cos* h, const float* coefficients, float* out);

/* ---- complex FFT (split arrays of n floats, unscaled both ways) -------------------------------
 * Arrays:   re_in, im_in (x[j] = re_in[j] + i im_in[j]) and re_out, im_out (X[k]), n floats
 *           each, natural order.
 * Forward:  X[k] = sum_{j=0}^{n-1} x[j] e^{-2 pi i j k / n}; inverse: the same with e^{+...}.
 *           Neither scales: inverse(forward(x)) = n x. The inverse is the forward with real and
 *           imaginary parts exchanged on both sides: inverse(a, b, c, d) writes exactly the
 *           bits of forward(b, a, d, c).
 * Buffers:  pass 64-byte-aligned arrays, as for the real FFT (any 4-byte-aligned address
 *           works, at some cost in speed). In place is allowed on every instruction set and
 *           size: re_out may be re_in and im_out may be im_in, and gives the bits of the same
 *           call with separate outputs; otherwise the output arrays must not overlap the
 *           input arrays. Distinct inputs are never written.
 * One handle runs one transform at a time (its plan holds the scratch memory); transforms
 * allocate nothing. */

typedef struct kxfft_complex kxfft_complex;

/* NULL unless n >= 16 and a power of two, or when memory runs out. */
kxfft_complex* kxfft_complex_create(int n);
void kxfft_complex_destroy(kxfft_complex* h);     /* accepts NULL */
void kxfft_complex_forward(kxfft_complex* h, const float* re_in, const float* im_in,
                           float* re_out, float* im_out);
void kxfft_complex_inverse(kxfft_complex* h, const float* re_in, const float* im_in,
                           float* re_out, float* im_out);

/* ---- split-complex vector helpers --------------------------------------------------------------
 * count elements each (the interleaved array 2*count floats); any alignment; outputs may
 * equal inputs element for element but must not overlap them otherwise. */

/* mag = sqrt(re^2 + im^2), phase = atan2(im, re) in [-pi, pi]; fast != 0 skips the
 * special values (signed zeros, infinities, NaN) of the usual atan2. */
void kxfft_cart_to_polar(const float* re, const float* im, float* mag, float* phase,
                         size_t count, int fast);
void kxfft_polar_to_cart(const float* mag, const float* phase, float* re, float* im, size_t count);
void kxfft_sincos(const float* x, float* cos_out, float* sin_out, size_t count);
void kxfft_interleave(const float* re, const float* im, float* out, size_t count);
void kxfft_deinterleave(const float* in, float* re, float* im, size_t count);

/* ---- handles -------------------------------------------------------------------------------------
 * Shown so that the cost of a transform is visible (two loads, one indirect jump);
 * callers treat them as opaque and never write them. */

struct kxfft_real_plan;
struct kxfft_ops;

typedef void (*kxfft_real_forward_fn)(const struct kxfft_real_plan* plan, const float* in,
                                      float* re, float* im, const float* mul);
typedef void (*kxfft_real_inverse_fn)(const struct kxfft_real_plan* plan, const float* re,
                                      const float* im, float* out, const float* mul);
typedef void (*kxfft_complex_fn)(void* plan, const float* re_in, const float* im_in,
                                 float* re_out, float* im_out);
typedef void (*kxfft_cos_fn)(void* plan, const float* coefficients, float* out);

struct kxfft_real
{
    struct kxfft_real_plan* plan;    /* owned */
    kxfft_real_forward_fn forward;
    kxfft_real_inverse_fn inverse;
    uint64_t property;
    const struct kxfft_ops* ops;     /* the table the plan was built with (and is freed by) */
    uint64_t n;
};

struct kxfft_cos
{
    void* plan;                      /* owned */
    kxfft_cos_fn execute;
    uint64_t property;
    const struct kxfft_ops* ops;
    uint64_t n;
};

struct kxfft_complex
{
    void* plan;                      /* owned */
    kxfft_complex_fn forward;
    kxfft_complex_fn inverse;
    const struct kxfft_ops* ops;
};

#ifdef __cplusplus
}
#endif

#endif
