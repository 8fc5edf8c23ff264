/* Internal header of KXVL's IIR section engine.
 *
 * Every source of this folder is compiled once per instruction set (see
 * cmake/KxIsa.cmake). The kernel bodies below are written once over a few
 * double-pair helpers; the build decides only whether a multiply-add is fused:
 *   KX_ISA_LEVEL 1 ("sse2")   every product and every sum rounded separately
 *   KX_ISA_LEVEL 2 ("avx2")   fused multiply-add
 *   KX_ISA_LEVEL 3 ("avx512") fused multiply-add; ramped calls grouped like static ones
 *
 * Filters hold a channel pair in the two halves of a 128-bit vector of doubles
 * (first channel low, second high) and a lone channel in the low half, computed
 * with scalar (_sd) instructions; both evaluate the same terms in the same order,
 * so a channel gets the same result in a pair as alone. */
#ifndef KXVL_IIR_H
#define KXVL_IIR_H

#include <assert.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include "kxvl/kxvl.h"
#include "kxrt/kx_simd.h"

/* The roundings of every build are part of the contract: the compiler must not
 * contract a separate product and sum into one fused operation. */
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC optimize("fp-contract=off")
#elif defined(__clang__)
#  pragma clang fp contract(off)
#endif

#if KX_ISA_LEVEL >= 2
#  define IIR_FMA 1
#else
#  define IIR_FMA 0
#endif
#if KX_ISA_LEVEL >= 3
/* "avx512" groups ramped second-order calls by the static rule (pairs, then a
 * final group of three); "sse2" and "avx2" use pairs, then a final single. */
#  define IIR_RAMPED_TRIPLES 1
#else
#  define IIR_RAMPED_TRIPLES 0
#endif

/* The block of the blocked cascades, and the inter-pass buffer length. */
#define IIR_BLOCK 128

/* ---- double helpers: P = 1 channel pair (both halves), P = 0 one channel (low half) ---------- */
typedef __m128d dv;

KX_INLINE dv dv_add(int P, dv a, dv b) { return P ? _mm_add_pd(a, b) : _mm_add_sd(a, b); }
KX_INLINE dv dv_sub(int P, dv a, dv b) { return P ? _mm_sub_pd(a, b) : _mm_sub_sd(a, b); }
KX_INLINE dv dv_mul(int P, dv a, dv b) { return P ? _mm_mul_pd(a, b) : _mm_mul_sd(a, b); }

#if IIR_FMA
/* a*b + c */
KX_INLINE dv dv_madd(int P, dv a, dv b, dv c) { return P ? _mm_fmadd_pd(a, b, c) : _mm_fmadd_sd(a, b, c); }
/* c - a*b */
KX_INLINE dv dv_nmadd(int P, dv a, dv b, dv c) { return P ? _mm_fnmadd_pd(a, b, c) : _mm_fnmadd_sd(a, b, c); }
/* a*b - c */
KX_INLINE dv dv_msub(int P, dv a, dv b, dv c) { return P ? _mm_fmsub_pd(a, b, c) : _mm_fmsub_sd(a, b, c); }
/* -(a*b) - c */
KX_INLINE dv dv_nmsub(int P, dv a, dv b, dv c) { return P ? _mm_fnmsub_pd(a, b, c) : _mm_fnmsub_sd(a, b, c); }
KX_INLINE double d_madd(double a, double b, double c) { return fma(a, b, c); }
#else
KX_INLINE dv dv_madd(int P, dv a, dv b, dv c) { return dv_add(P, dv_mul(P, a, b), c); }
KX_INLINE dv dv_nmadd(int P, dv a, dv b, dv c) { return dv_sub(P, c, dv_mul(P, a, b)); }
KX_INLINE dv dv_msub(int P, dv a, dv b, dv c) { return dv_sub(P, dv_mul(P, a, b), c); }
KX_INLINE dv dv_nmsub(int P, dv a, dv b, dv c)
{
    return dv_sub(P, _mm_xor_pd(dv_mul(P, a, b), _mm_set1_pd(-0.0)), c);
}
KX_INLINE double d_madd(double a, double b, double c) { return a * b + c; }
#endif

/* Start value of a ramped coefficient for a kernel call whose block begins at sample
 * s of the call: the stored value itself at s = 0 (no product is formed), else
 * v + s*d (product and sum rounded separately in "sse2", one fused rounding else). */
KX_INLINE double iir_ramp_start(double v, double d, size_t s)
{
    return s ? d_madd((double)s, d, v) : v;
}

/* Gather two doubles (one per channel) or one. */
KX_INLINE dv dv_gather(int P, double lo, double hi) { return P ? _mm_set_pd(hi, lo) : _mm_set_sd(lo); }
KX_INLINE double dv_lo(dv v) { return _mm_cvtsd_f64(v); }
KX_INLINE double dv_hi(dv v) { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }

/* Load sample i of one or two rows, float rows widened exactly to double. */
KX_INLINE dv dv_load_row(int P, int F, void* const* rows, size_t i)
{
    if (F)
    {
        const float* r0 = (const float*)rows[0];
        if (P)
        {
            const float* r1 = (const float*)rows[1];
            return _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(r0 + i), _mm_load_ss(r1 + i)));
        }
        return _mm_cvtss_sd(_mm_setzero_pd(), _mm_load_ss(r0 + i));
    }
    const double* r0 = (const double*)rows[0];
    if (P)
        return _mm_loadh_pd(_mm_load_sd(r0 + i), (const double*)rows[1] + i);
    return _mm_load_sd(r0 + i);
}

/* Store sample i to one or two rows, rounded to the nearest float for float rows. */
KX_INLINE void dv_store_row(int P, int F, void* const* rows, size_t i, dv v)
{
    if (F)
    {
        __m128 f = P ? _mm_cvtpd_ps(v) : _mm_cvtsd_ss(_mm_setzero_ps(), v);
        _mm_store_ss((float*)rows[0] + i, f);
        if (P)
            _mm_store_ss((float*)rows[1] + i, _mm_shuffle_ps(f, f, 1));
        return;
    }
    _mm_store_sd((double*)rows[0] + i, v);
    if (P)
        _mm_storeh_pd((double*)rows[1] + i, v);
}

/* ---- list entries ------------------------------------------------------------------------------ */
KX_INLINE size_t iir_idx(const kxvl_sos_filter* f, size_t k) { return f->order ? (size_t)f->order[k] : k; }

/* Debug builds check the header's rule that an order list names no record twice. */
#ifndef NDEBUG
static inline int iir_order_is_unique(const kxvl_sos_filter* f)
{
    if (!f->order)
        return 1;
    for (size_t i = 0; i < f->count; ++i)
        for (size_t j = i + 1; j < f->count; ++j)
            if (f->order[i] == f->order[j])
                return 0;
    return 1;
}
#endif

/* ---- second-order group kernels, shared by the cascade, the section-wise cascades
 *      and the extended cascade's reduced sections (iir_sos.c) ---------------------------- */

/* Filters one group of nsec (1..3) sections for one channel (P = 0) or a pair (P = 1)
 * over one block of n samples whose first sample is sample s of the call.
 *   sec[k]            section record of the group's member k
 *   st[2*k + c]       state record of member k for the pass's channel c
 *   src[c], dst[c]    rows: float channels (from the block's first sample) or double rows
 * fi / fo select float (1) or double (0) source and destination rows. */
typedef void (*iir_sos_kernel)(const kxvl_sos_section* const* sec, kxvl_sos_state* const* st,
                               void* const* src, void* const* dst, size_t n, size_t s);

iir_sos_kernel KX_FN(kxvl_iir_sos_kernel)(int nsec, int pair, int ramped, int fi, int fo);

/* The operations of this build, as the section engine's operation table holds them. */
#include "kxvl/src/iir/iir_slots.h"

#endif
