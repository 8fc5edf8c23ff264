/* Instruction-set plumbing shared by every kernel module of KXVL and KXFFT.
 *
 * A kernel source is compiled once per instruction set (see cmake/KxIsa.cmake);
 * the build defines KX_ISA_LEVEL (1 sse2, 2 avx2, 3 avx512) and KX_ISA_SUFFIX.
 * KX_FN(name) gives the per-set symbol name, e.g. kxvl_cmac_split_avx2.
 * With KX_SIMDE the AVX-512 sources are compiled against SIMDe for tests on
 * processors without AVX-512; the symbols then end in _avx512simde. */
#ifndef KX_SIMD_H
#define KX_SIMD_H

#if defined(KX_SIMDE)
#  define SIMDE_ENABLE_NATIVE_ALIASES
#  include <simde/x86/avx512.h>
#  include "kx_simde_shim.h"
#else
#  include <immintrin.h>
#endif

#define KX_CAT_(a, b) a##b
#define KX_CAT(a, b) KX_CAT_(a, b)
#ifdef KX_ISA_SUFFIX
#  define KX_FN(name) KX_CAT(name, KX_ISA_SUFFIX)
#endif

#if defined(__GNUC__)
#  define KX_INLINE static inline __attribute__((always_inline))
#  define KX_RESTRICT __restrict__
#else
#  define KX_INLINE static inline
#  define KX_RESTRICT
#endif

#endif
