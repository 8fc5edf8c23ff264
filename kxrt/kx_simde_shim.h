/* AVX-512 intrinsics that Debian bookworm's SIMDe (0.7.4) lacks, supplied from
 * what it has. Included only by the SIMDe test build of the AVX-512 kernels
 * (KX_SIMDE); the real AVX-512 build never sees this file. Add to it as kernels
 * need more; every function here is a plain lane-by-lane model. */
#ifndef KX_SIMDE_SHIM_H
#define KX_SIMDE_SHIM_H

#include <stdint.h>
#include <stddef.h>
#include <string.h>

#if !defined(__AVX512F__) && SIMDE_VERSION < HEDLEY_VERSION_ENCODE(0, 8, 0)
typedef simde__mmask16 __mmask16;
typedef simde__mmask8 __mmask8;

static inline __m512 kx_shim_mask_loadu_ps(__m512 src, __mmask16 k, const void* p)
{
    float v[16], s[16];
    _mm512_storeu_ps(s, src);
    for (int i = 0; i < 16; ++i) v[i] = ((k >> i) & 1) ? ((const float*)p)[i] : s[i];
    return _mm512_loadu_ps(v);
}
static inline __m512 kx_shim_maskz_loadu_ps(__mmask16 k, const void* p)
{
    return kx_shim_mask_loadu_ps(_mm512_setzero_ps(), k, p);
}
static inline void kx_shim_mask_storeu_ps(void* p, __mmask16 k, __m512 a)
{
    float v[16];
    _mm512_storeu_ps(v, a);
    for (int i = 0; i < 16; ++i) if ((k >> i) & 1) ((float*)p)[i] = v[i];
}
static inline __m512i kx_shim_cvttps_epi32(__m512 a)
{
    float v[16];
    int32_t r[16];
    _mm512_storeu_ps(v, a);
    for (int i = 0; i < 16; ++i) r[i] = _mm_cvttss_si32(_mm_set_ss(v[i])); /* INT32_MIN when out of range */
    return _mm512_loadu_si512(r);
}
static inline __m512i kx_shim_cvtps_epi32(__m512 a)
{
    float v[16];
    int32_t r[16];
    _mm512_storeu_ps(v, a);
    for (int i = 0; i < 16; ++i) r[i] = _mm_cvtss_si32(_mm_set_ss(v[i])); /* current rounding mode */
    return _mm512_loadu_si512(r);
}
static inline __m512 kx_shim_cvtepi32_ps(__m512i a)
{
    int32_t v[16];
    float r[16];
    _mm512_storeu_si512(v, a);
    for (int i = 0; i < 16; ++i) r[i] = (float)v[i];
    return _mm512_loadu_ps(r);
}
static inline __m512 kx_shim_i32gather_ps(__m512i index, const void* base, int scale)
{
    int32_t ix[16];
    float r[16];
    _mm512_storeu_si512(ix, index);
    for (int i = 0; i < 16; ++i) memcpy(&r[i], (const char*)base + (ptrdiff_t)ix[i] * scale, 4);
    return _mm512_loadu_ps(r);
}
#define _mm512_cvttps_epi32(a) kx_shim_cvttps_epi32((a))
#define _mm512_cvtepi32_ps(a) kx_shim_cvtepi32_ps((a))
#define _mm512_cvtps_epi32(a) kx_shim_cvtps_epi32((a))
#define _mm512_i32gather_ps(index, base, scale) kx_shim_i32gather_ps((index), (base), (scale))
#define _mm512_mask_loadu_ps(src, k, p) kx_shim_mask_loadu_ps((src), (k), (p))
#define _mm512_maskz_loadu_ps(k, p) kx_shim_maskz_loadu_ps((k), (p))
#define _mm512_mask_storeu_ps(p, k, a) kx_shim_mask_storeu_ps((p), (k), (a))
#endif

#endif
