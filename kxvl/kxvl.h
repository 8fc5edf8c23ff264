/* KXVL: vector kernels and IIR sections. The whole contract of the library.
 *
 * Plain C: free functions with pointer and length arguments, no exceptions, no
 * allocation, no locks. Every kernel exists once per instruction set ("sse2",
 * "avx2" with FMA and BMI2, "avx512" with F, DQ, BW and VL); each entry point
 * forwards its arguments unchanged to the kernel of the set chosen for the
 * process. The sets compute the same functions up to floating-point rounding:
 * the "avx2" and "avx512" kernels fuse multiply-adds where "sse2" rounds each
 * product and sum; sanitising is bit-identical on all three.
 *
 * Choice of the set: made once per process on first use (any entry point below,
 * kxvl_isa_name or kxvl_select_isa): the highest set the processor and the
 * operating system run, the baseline when the process is x64 code emulated on an
 * ARM64 host, unless the environment variable "KXVL_ISA" names a set exactly
 * ("sse2", "avx2", "avx512"; case-sensitive, at most 63 characters). A named set
 * that cannot run falls back to the highest lower set that can; a value that
 * names no set is ignored. Every entry point may be called from any thread at
 * any time, also before a choice; switching sets while kernels run is allowed.
 *
 * Unless said otherwise: no array needs any alignment or length multiple; n = 0
 * reads and writes nothing; the kernels check nothing and report nothing; NaN and
 * infinities propagate (only the sanitise kernels remove them). */
#ifndef KXVL_H
#define KXVL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- library ---------------------------------------------------------------------------------- */

int kxvl_interface_revision(void); /* always 10 */
const char* kxvl_version(void);    /* always "0.3.0" */

/* Name of the chosen set ("sse2", "avx2" or "avx512"); chooses first if undecided. */
const char* kxvl_isa_name(void);

/* name NULL: choose again automatically (processor, emulation, "KXVL_ISA"); 0.
 * A set name: choose it, or the highest lower set that runs here; 0.
 * Any other string (other letter case, unknown, 64+ characters): 1, nothing changes. */
int kxvl_select_isa(const char* name);

/* ---- split-complex multiply-accumulate ----------------------------------------------------------- */

/* One partition: signal spectrum x and filter spectrum h, split complex, n floats each. */
typedef struct kxvl_cmac_pair
{
    const float* x_re;
    const float* x_im;
    const float* h_re;
    const float* h_im;
} kxvl_cmac_pair;

/* The accumulator spectrum, n floats each. */
typedef struct kxvl_cmac_acc
{
    const float* re;
    const float* im;
} kxvl_cmac_acc;

/* For every bin i < n:
 *   out_re[i] = A.re[i] + sum_k (x_re*h_re - x_im*h_im)[i] of pairs[k]
 *   out_im[i] = A.im[i] + sum_k (x_re*h_im + x_im*h_re)[i] of pairs[k]
 * with A = *acc, or 0 when acc is NULL (the outputs are then never read, so their
 * old contents, NaN included, do not matter). pair_count 0 copies the accumulator
 * (or writes +0.0). Pairs are taken in passes of 4, then 2, then 1, each pass
 * rounding its sums to float: a call equals, bit for bit, the chain of calls over
 * its pass groups, each later call taking the previous outputs as accumulator.
 * The records are read even when n is 0. The outputs may be exactly the
 * accumulator's arrays (in place); otherwise no output may overlap any input or
 * the other output. Pairs may share arrays. */
void kxvl_cmac_split(const kxvl_cmac_pair* pairs, size_t pair_count, const kxvl_cmac_acc* acc,
                     float* out_re, float* out_im, size_t n);

/* ---- vector utilities ------------------------------------------------------------------------ */
/* Element-wise kernels may write into one of their inputs (the same array exactly,
 * not a shifted overlap). */

/* dst[i] = clamp(src[i], -limit, limit), where every value that is not a normal
 * finite number (+-0, denormals, infinities, NaN) first becomes +0.0. limit >= 0.
 * Bit-identical on every set. In place allowed. */
void kxvl_sanitize_clamp_f32(const float* src, float limit, float* dst, size_t n);
void kxvl_sanitize_clamp_f64(const double* src, double limit, double* dst, size_t n);

/* out[i] = a*x[i] + b*y[i]. */
void kxvl_weighted_sum_f32(const float* x, const float* y, float a, float b, float* out, size_t n);
void kxvl_weighted_sum_f64(const double* x, const double* y, double a, double b, double* out,
                           size_t n);

/* out[i] = (1 - t)*x[i] + t*y[i] (the weighted sum with a = 1 - t, b = t): t = 0
 * gives x exactly, t = 1 gives y exactly. */
void kxvl_crossfade_f32(const float* x, const float* y, float t, float* out, size_t n);
void kxvl_crossfade_f64(const double* x, const double* y, double t, double* out, size_t n);

/* With t_i = t0 + i*dt (not clamped):
 *   out[i] = gain * ((c[i] + d[i])*t_i + (1 - t_i)*(a[i] + b[i])). */
void kxvl_ramp_crossfade_sums_f32(const float* a, const float* b, const float* c, const float* d,
                                  float t0, float dt, float gain, float* out, size_t n);
void kxvl_ramp_crossfade_sums_f64(const double* a, const double* b, const double* c,
                                  const double* d, double t0, double dt, double gain, double* out,
                                  size_t n);

/* dst[k] = src read at position p = start + k*step, linearly interpolated:
 * i = (int)p, f = p - i, dst[k] = f*src[i+1] + (1-f)*src[i]. Positions at or past
 * src_len - 1 (and NaN positions) give the last sample. Requires 2 <= src_len <
 * 2^31, start >= 0, step >= 0; dst must not overlap src. */
void kxvl_interp_read_f32(const float* src, size_t src_len, float start, float step, float* dst,
                          size_t n);

/* ---- IIR sections ---------------------------------------------------------------------------- */
/* Records are plain sequences of 64-bit fields; the caller owns them. The engine
 * writes only state records and the arrays named as outputs, computes in double
 * precision and validates nothing. A state of all zeros is a section at rest. */

/* y = b0*x + b1*x1 + b2*x2 - a1*y1 - a2*y2;
 * H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2). */
typedef struct kxvl_sos_coeffs
{
    double a1, a2, b0, b1, b2;
} kxvl_sos_coeffs;

/* Coefficients and their per-sample increments (used by ramped calls). */
typedef struct kxvl_sos_section
{
    kxvl_sos_coeffs value;
    kxvl_sos_coeffs increment;
} kxvl_sos_section;

/* History of one section for one channel. */
typedef struct kxvl_sos_state
{
    double x1, x2, y1, y2;
} kxvl_sos_state;

/* Extended section: a complex second-order stage from x to w, then a real one to y:
 *   w = b0*x + b1*x1 + b2*x2 - a1*w1 - a2*w2            (complex a1, a2, b1, b2)
 *   y = b0*Re w + Re(q1*w1) + Re(q2*w2) - p1*y1 - p2*y2 (complex q1, q2)
 * 15 coefficients followed by their 15 increments. */
typedef struct kxvl_xsos_coeffs
{
    double a1_re, a1_im, a2_re, a2_im, b1_re, b1_im, b2_re, b2_im;
    double p1, p2, q1_re, q1_im, q2_re, q2_im, b0;
} kxvl_xsos_coeffs;

typedef struct kxvl_xsos_section
{
    kxvl_xsos_coeffs value;
    kxvl_xsos_coeffs increment;
} kxvl_xsos_section;

typedef struct kxvl_xsos_state
{
    double x1, x2, w1_re, w1_im, w2_re, w2_im, y1, y2;
} kxvl_xsos_state;

/* H(s) = (b0 + b1 s + b2 s^2) / (a0 + a1 s + a2 s^2). */
typedef struct kxvl_analog_section
{
    double a0, a1, a2, b0, b1, b2;
} kxvl_analog_section;

/* A list of sections tied to its states. List entry k uses idx = order[k] (or k
 * when order is NULL): section sections[idx] and, for channel c, the state
 * states[c*state_stride + idx]. sections/states are kxvl_sos_* records for the
 * second-order operations, kxvl_xsos_* records for the extended ones. */
typedef struct kxvl_sos_filter
{
    const void* sections;
    void* states;
    const uint16_t* order;
    uint64_t count;
    uint64_t state_stride;
} kxvl_sos_filter;

/* Channels filtered in place through the list in order. ramp != 0: coefficient
 * at sample i of the call = value + i*increment (never written back). */
void kxvl_sos_cascade(const kxvl_sos_filter* filter, float** channels, size_t channel_count,
                      size_t sample_count, int ramp);
/* The same filter section by section over the whole call, on double channels. */
void kxvl_sos_cascade_sectionwise(const kxvl_sos_filter* filter, double** channels,
                                  size_t channel_count, size_t sample_count, int ramp);
/* Parallel bank: out[c] += sum over the sections of each section's output of in[c]. */
void kxvl_sos_bank_add_f32(const kxvl_sos_filter* filter, const float** in, float** out,
                           size_t channel_count, size_t sample_count, int ramp);
void kxvl_sos_bank_add_f64(const kxvl_sos_filter* filter, const double** in, double** out,
                           size_t channel_count, size_t sample_count, int ramp);
/* Cascades of extended sections (kxvl_xsos_section / kxvl_xsos_state records). */
void kxvl_xsos_cascade(const kxvl_sos_filter* filter, float** channels, size_t channel_count,
                       size_t sample_count, int ramp);
void kxvl_xsos_cascade_sectionwise(const kxvl_sos_filter* filter, double** channels,
                                   size_t channel_count, size_t sample_count, int ramp);
/* (re[k], im[k]) *= product (cascade) or sum (bank) of the sections' H(z) at
 * z = cos[k] + j sin[k]; points with non-negative cosines first. */
void kxvl_sos_apply_cascade_response(const kxvl_sos_coeffs* sections, size_t section_count,
                                     const float* cos, const float* sin, float* re, float* im,
                                     size_t n);
void kxvl_sos_apply_bank_response(const kxvl_sos_coeffs* sections, size_t section_count,
                                  const float* cos, const float* sin, float* re, float* im,
                                  size_t n);
/* (re[k], im[k]) *= product of H(j w[k]); the phase form multiplies by H/|H|. */
void kxvl_sos_apply_analog_response(const kxvl_analog_section* sections, size_t section_count,
                                    const float* w, float* re, float* im, size_t n);
void kxvl_sos_apply_analog_phase(const kxvl_analog_section* sections, size_t section_count,
                                 const float* w, float* re, float* im, size_t n);
/* data[k] *= product of |H(j w[k])|^2. */
void kxvl_sos_apply_analog_power(const kxvl_analog_section* sections, size_t section_count,
                                 const float* w, float* data, size_t n);

/* ---- IIR sections: the contract in detail ------------------------------------------------------
 *
 * Records and arrays. The engine never allocates, keeps no pointer after a call and writes only
 * state records and the arrays an operation names as outputs: never a filter argument, an order
 * list or a section record (ramped values included). Records that no list entry names are never
 * read or written. An order list must name each record at most once (debug builds assert it);
 * distinct channels must use distinct state records. No array needs any alignment.
 *
 * Ramps (ramp != 0, all 32 bits tested). A coefficient starts a kernel call at its stored value
 * (block offset 0) or at value + offset*increment, and then has its increment added once per
 * sample. The blocked cascades (kxvl_sos_cascade, kxvl_xsos_cascade) run in 128-sample blocks
 * when they need two or more kernel passes, restarting every ramp at each block; one pass covers
 * the whole call. The section-wise cascades and the banks never restart within a call.
 *
 * Precision. Filters widen float samples exactly to double, keep every history in double and
 * round to float once, where a value is written to a float channel. Channels run in pairs (the
 * two halves of a vector) and a last odd channel alone; a channel gets the same result in a pair
 * as alone. "sse2" rounds every product and sum; "avx2" and "avx512" fuse multiply-adds, and
 * "avx512" groups the second-order sections of ramped calls like those of static calls (pairs,
 * then a final three), so builds agree up to rounding, not bit for bit.
 *
 * Second-order cascades run two or three sections per kernel call; a section after the first of
 * such a group takes its x1, x2 from the preceding section's y1, y2 (its own stored x1, x2 are
 * not read, and are written back equal to them). State records zeroed once and then only updated
 * by the engine always satisfy this. On "avx512" a static call on a channel pair runs two such
 * pairs at once, four sections side by side in one vector, each a few samples behind the one
 * before; every section computes the same terms, so the results are those of the pairs.
 *
 * Extended sections whose six imaginary coefficients a1_im, a2_im, b1_im, b2_im, q1_im, q2_im
 * compare equal to 0.0 (in a ramped call their increments too; -0.0 is zero, NaN is not) are
 * reduced: they run as two real sections, (a1_re, a2_re, b0, b1_re, b2_re) on (x1, x2, w1_re,
 * w2_re), then (p1, p2, b0, q1_re, q2_re) on (w1_re, w2_re, y1, y2), and leave w1_im = w2_im =
 * +0.0 in their state.
 *
 * Banks add into out and never clear it; out must not overlap in. Sections run in groups of two
 * or three that share one input history: a group reads x1, x2 from its first entry's state and
 * writes them into every entry's state, also in a call of 0 samples. Float outputs receive each
 * group's double sum rounded to float and added in single precision.
 *
 * Responses compute per point in single precision, the coefficients prepared in double once per
 * batch of 16 sections (the data stays float between batches). Digital points need
 * cos^2 + sin^2 = 1 and the points with cos >= 0 first; the cascade response skips sections whose
 * response provably stays within 1e-7 of 1 on the unit circle (poles inside it); the bank
 * response counts every section and multiplies by zero when count is 0. Analog responses skip
 * exact identities (numerator equal to denominator field by field). Where a denominator
 * vanishes the point becomes infinite or NaN; other points are unaffected. */

/* ---- filter-shape gain curves --------------------------------------------------------------- */

typedef enum kxvl_shape_type
{
    KXVL_SHAPE_LOWPASS = 0,        /* Butterworth of real order n */
    KXVL_SHAPE_HIGHPASS = 1,
    KXVL_SHAPE_BANDPASS = 2,       /* pass-band level G, bandwidth w octaves */
    KXVL_SHAPE_BANDSTOP = 3,
    KXVL_SHAPE_HIGH_SHELF = 4,     /* 1 below fc, 1/G above */
    KXVL_SHAPE_LOW_SHELF = 5,      /* 1/G below fc, 1 above */
    KXVL_SHAPE_BELL = 6,           /* 1/G at fc, 1 far from it */
    KXVL_SHAPE_FRAC_LOWPASS = 7,   /* first-order shape raised to the power n */
    KXVL_SHAPE_FRAC_HIGHPASS = 8,
    KXVL_SHAPE_FRAC_BANDPASS = 9,
    KXVL_SHAPE_FRAC_BANDSTOP = 10
} kxvl_shape_type;

/* One curve. type is read as an unsigned 32-bit value; above 10 a call does
 * nothing. freq and the frequency arrays share one unit. gain is used by types 2,
 * 4, 5, 6, 9 (keep it > 0 for 4 to 6); bandwidth (octaves) by 2, 3, 6, 9, 10. */
typedef struct kxvl_shape_params
{
    int32_t type;
    float order;
    float freq;
    float gain;
    float bandwidth;
} kxvl_shape_params;

/* re[i] and im[i] *= g(freq[i]), the amplitude gain of the curve. */
void kxvl_shape_apply_complex(const kxvl_shape_params* params, const float* freq, float* re,
                              float* im, size_t n);
/* data[i] *= g(freq[i])^2, the power gain. */
void kxvl_shape_apply_real(const kxvl_shape_params* params, const float* freq, float* data,
                           size_t n);

#ifdef __cplusplus
}
#endif

#endif
