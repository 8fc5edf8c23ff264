/* The vector vocabulary of the kernels of KXVL and KXFFT: one small set of operations per
 * width, so that a kernel's body is written once and instantiated per width.
 *
 *   float:  f1 (scalar), f4 (SSE2), f8 (AVX2 build and up), f16 (AVX-512 build)
 *   double: d1 (scalar), d2 (SSE2), d4 (AVX2 build and up), d8 (AVX-512 build)
 *
 * Each width W offers W_t, W_mask, W_N (lanes) and W_loadu, W_storeu, W_set1, W_add,
 * W_sub, W_mul, W_fmadd, W_min, W_max, W_abs, W_ge, W_le, W_mand, W_select, W_iota
 * (0, 1, 2, ...); the float widths also W_div, W_sqrt, W_fnmadd (c - a*b, fused like
 * W_fmadd), W_and, W_or, W_xor, W_bits (a bit pattern), W_zero, W_neg, W_signs (only the
 * sign bits), W_srli23, W_slli23, W_lt, W_gt, W_eq, W_unord, W_is_inf, W_sign_set, and on
 * the integer vector W_int: W_round_int (to nearest, current rounding mode), W_int_to_float,
 * W_int_add1, W_int_bit_set (bit i set), W_int_bit1_sign (bit 1 moved to the sign position).
 * The 4-, 8- and 16-float vectors (the FFT codelets' vocabulary) add W_fmsub (a*b - c) and
 * W_fnmsub (-(a*b) - c), fused like W_fmadd; f4 and f8 W_rev (lanes reversed); f4, f8 and f16 also
 * aligned W_load and W_store, f8 W_clear_lane; f16 W_join, W_lo, W_hi and W_swap_halves (its
 * two 8-float halves).
 * Semantics are those of the x86 instructions on every width, scalars included, so that a lane gives the same bits in a vector block and in
 * the single-element tail:
 *   W_min(a, b) = a < b ? a : b  and  W_max(a, b) = a > b ? a : b  (b when unordered);
 *   W_fmadd(a, b, c) = a*b + c, one rounding in the AVX2 and AVX-512 builds, two in the
 *   SSE2 build (kernel objects are compiled with -ffp-contract=off, so nothing else is
 *   ever fused); comparisons are ordered (false when a NaN is involved);
 *   W_select(m, a, b) = m ? a : b lane by lane.
 * A kernel body written in an .inc file is instantiated once per width by
 * kx_each_f32.inc or kx_each_f64.inc, which defines KX_W to the width's prefix; inside the body
 * KX_V(op) names the width's operation and KX_VT, KX_VM its vector and mask types. */
#ifndef KX_VEC_H
#define KX_VEC_H

#include "kxrt/kx_simd.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if !defined(KX_ISA_LEVEL)
#  error "kernel sources are compiled per instruction set (KX_ISA_LEVEL)"
#endif

/* An expression, not a flag: it expands to a comparison on KX_ISA_LEVEL that the preprocessor can
   test in #if. The f1, d1, f4 and d2 operations consult it because they exist in every build. The
   wider ones exist only where fusing is on. */
#define KX_FUSED (KX_ISA_LEVEL >= 2)

/* The detour through KX_CAT matters: its arguments are macro-expanded before KX_CAT_ pastes them,
   so KX_W is replaced by its value first. With KX_W defined as f8, KX_V(add) becomes KX_CAT_(f8,
   _add) and then f8_add. Pasting KX_W directly would give the useless name KX_W_add. KX_W is
   looked up where KX_V is used, not here, so it can be redefined between instantiations. */
#define KX_V(op) KX_CAT(KX_W, _##op)
#define KX_VT KX_V(t)
#define KX_VM KX_V(mask)

/* ---- scalars ------------------------------------------------------------------------------ */

typedef float f1_t;
/* Scalar masks are plain ints holding 0 or 1, which every f1 comparison and test below returns.
   f1_mand relies on this: a bitwise & of two masks is a logical and only while true has one fixed
   value. */
typedef int f1_mask;
#define f1_N 1
/* Copying the bytes with memcpy is the defined way to read a float's bits in C. A pointer cast
   would break the aliasing rules and let the optimizer reorder the accesses. Compilers reduce the
   copy to a register move. */
KX_INLINE uint32_t kx_f2u(float x) { uint32_t u; memcpy(&u, &x, 4); return u; }
KX_INLINE float kx_u2f(uint32_t u) { float x; memcpy(&x, &u, 4); return x; }
KX_INLINE f1_t f1_loadu(const float* p) { return *p; }
KX_INLINE void f1_storeu(float* p, f1_t v) { *p = v; }
KX_INLINE f1_t f1_set1(float x) { return x; }
KX_INLINE f1_t f1_add(f1_t a, f1_t b) { return a + b; }
KX_INLINE f1_t f1_sub(f1_t a, f1_t b) { return a - b; }
KX_INLINE f1_t f1_mul(f1_t a, f1_t b) { return a * b; }
KX_INLINE f1_t f1_div(f1_t a, f1_t b) { return a / b; }
/* Uses the SSE square root instruction instead of the C library function, so the result is rounded
   like a lane of f4_sqrt and no errno handling is involved. */
KX_INLINE f1_t f1_sqrt(f1_t a) { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(a))); }
/* Operand order is part of the contract. When a or b is NaN, or when the two are zeros of opposite
   sign, the comparison is false and b comes back, as with minps. So f1_min(NaN, 1) is 1 but
   f1_min(1, NaN) is NaN, and swapping the arguments changes results. */
KX_INLINE f1_t f1_min(f1_t a, f1_t b) { return a < b ? a : b; }
KX_INLINE f1_t f1_max(f1_t a, f1_t b) { return a > b ? a : b; }
#if KX_FUSED
/* The builtin rounds once, like the vector FMA instructions. Writing a * b + c here would round
   twice and make the tail elements differ in the last bit from those in vector blocks. */
KX_INLINE f1_t f1_fmadd(f1_t a, f1_t b, f1_t c) { return __builtin_fmaf(a, b, c); }
/* Negating a is exact, so this is still c - a*b with a single rounding. */
KX_INLINE f1_t f1_fnmadd(f1_t a, f1_t b, f1_t c) { return __builtin_fmaf(-a, b, c); }
#else
KX_INLINE f1_t f1_fmadd(f1_t a, f1_t b, f1_t c) { return a * b + c; }
KX_INLINE f1_t f1_fnmadd(f1_t a, f1_t b, f1_t c) { return c - a * b; }
#endif
KX_INLINE f1_t f1_iota(void) { return 0.0f; }
KX_INLINE f1_t f1_and(f1_t a, f1_t b) { return kx_u2f(kx_f2u(a) & kx_f2u(b)); }
KX_INLINE f1_t f1_or(f1_t a, f1_t b) { return kx_u2f(kx_f2u(a) | kx_f2u(b)); }
/* Clears the sign bit without any arithmetic, so -0 becomes +0 and a NaN keeps its payload. */
KX_INLINE f1_t f1_abs(f1_t a) { return kx_u2f(kx_f2u(a) & 0x7fffffffu); }
/* Shifts the raw bit pattern right past the 23 mantissa bits. The result is an integer stored in a
   float's bits, not a usable float value. For 1.0f, 0x3f800000 becomes 127, the biased exponent.
   The sign comes along as bit 8, so -1.0f gives 383; clear it first if only the exponent is
   wanted. */
KX_INLINE f1_t f1_srli23(f1_t a) { return kx_u2f(kx_f2u(a) >> 23); }
/* The inverse direction: an integer held in the low bits moves up into the exponent field. A lane
   with bits 127 becomes 0x3f800000, which is 1.0f, and 130 becomes 8.0f. Bit 8 of the input lands
   on the sign, and higher bits are lost. */
KX_INLINE f1_t f1_slli23(f1_t a) { return kx_u2f(kx_f2u(a) << 23); }
/* Reinterprets u, it does not convert it: f1_bits(0x3f800000u) is 1.0f, while f1_set1 of the same
   number would be about a billion. */
KX_INLINE f1_t f1_bits(uint32_t u) { return kx_u2f(u); }
KX_INLINE f1_mask f1_lt(f1_t a, f1_t b) { return a < b; }
KX_INLINE f1_mask f1_gt(f1_t a, f1_t b) { return a > b; }
KX_INLINE f1_mask f1_ge(f1_t a, f1_t b) { return a >= b; }
KX_INLINE f1_mask f1_le(f1_t a, f1_t b) { return a <= b; }
KX_INLINE f1_mask f1_mand(f1_mask a, f1_mask b) { return a & b; }
KX_INLINE f1_t f1_select(f1_mask m, f1_t a, f1_t b) { return m ? a : b; }
KX_INLINE f1_t f1_zero(void) { return 0.0f; }
/* Flips the sign bit instead of computing 0 - a, which would turn +0 into +0 rather than -0. */
KX_INLINE f1_t f1_neg(f1_t a) { return kx_u2f(kx_f2u(a) ^ 0x80000000u); }
KX_INLINE f1_t f1_xor(f1_t a, f1_t b) { return kx_u2f(kx_f2u(a) ^ kx_f2u(b)); }
KX_INLINE f1_t f1_signs(f1_t a) { return kx_u2f(kx_f2u(a) & 0x80000000u); }
KX_INLINE f1_mask f1_eq(f1_t a, f1_t b) { return a == b; }
/* Only a NaN compares unequal to itself, so this is true exactly when at least one operand is NaN.
   It needs the compiler to honour NaN, so finite-math optimizations would break it. */
KX_INLINE f1_mask f1_unord(f1_t a, f1_t b) { return a != a || b != b; }
/* With the sign masked off, infinity is the one pattern equal to 0x7f800000. NaNs share that
   exponent but have a nonzero mantissa, so they give false. */
KX_INLINE f1_mask f1_is_inf(f1_t a) { return (kx_f2u(a) & 0x7fffffffu) == 0x7f800000u; }
/* Looks at the bit, not the value, so it is true for -0 and for a NaN with its sign bit set, where
   a < 0 would be false. */
KX_INLINE f1_mask f1_sign_set(f1_t a) { return (kx_f2u(a) >> 31) != 0; }
typedef int32_t f1_int;
/* In the default rounding mode ties go to the even integer: 2.5 gives 2 and 3.5 gives 4. NaN and
   values outside the int32 range give INT32_MIN, as in each lane of the vector versions. */
KX_INLINE f1_int f1_round_int(f1_t a) { return _mm_cvtss_si32(_mm_set_ss(a)); }
KX_INLINE f1_t f1_int_to_float(f1_int k) { return (float)k; }
/* The addition is done unsigned because signed overflow is undefined in C. INT32_MAX thus wraps to
   INT32_MIN, as the vector integer add does. */
KX_INLINE f1_int f1_int_add1(f1_int k) { return (f1_int)((uint32_t)k + 1u); }
/* Tests the two's complement pattern, so negative k works too: for k = -1 every bit reads as set.
   The shift requires i from 0 to 31. */
KX_INLINE f1_mask f1_int_bit_set(f1_int k, int i) { return ((uint32_t)k >> i) & 1u; }
/* Bit 1 shifted by 30 lands on bit 31. For k mod 4 equal to 2 or 3 the result is -0.0f
   (0x80000000), for 0 or 1 it is +0.0f. Xoring it into a value therefore flips that value's sign
   in half of each cycle of four. */
KX_INLINE f1_t f1_int_bit1_sign(f1_int k) { return kx_u2f(((uint32_t)k & 2u) << 30); }

typedef double d1_t;
typedef int d1_mask;
#define d1_N 1
KX_INLINE uint64_t kx_d2u(double x) { uint64_t u; memcpy(&u, &x, 8); return u; }
KX_INLINE double kx_u2d(uint64_t u) { double x; memcpy(&x, &u, 8); return x; }
KX_INLINE d1_t d1_loadu(const double* p) { return *p; }
KX_INLINE void d1_storeu(double* p, d1_t v) { *p = v; }
KX_INLINE d1_t d1_set1(double x) { return x; }
KX_INLINE d1_t d1_add(d1_t a, d1_t b) { return a + b; }
KX_INLINE d1_t d1_sub(d1_t a, d1_t b) { return a - b; }
KX_INLINE d1_t d1_mul(d1_t a, d1_t b) { return a * b; }
/* As with f1_min, b is returned for NaN operands and for zeros of opposite sign, so the argument
   order must be kept. */
KX_INLINE d1_t d1_min(d1_t a, d1_t b) { return a < b ? a : b; }
KX_INLINE d1_t d1_max(d1_t a, d1_t b) { return a > b ? a : b; }
#if KX_FUSED
/* Single rounding, to agree with the packed double FMA used for the blocks before the tail. */
KX_INLINE d1_t d1_fmadd(d1_t a, d1_t b, d1_t c) { return __builtin_fma(a, b, c); }
#else
KX_INLINE d1_t d1_fmadd(d1_t a, d1_t b, d1_t c) { return a * b + c; }
#endif
KX_INLINE d1_t d1_iota(void) { return 0.0; }
KX_INLINE d1_t d1_abs(d1_t a) { return kx_u2d(kx_d2u(a) & 0x7fffffffffffffffull); }
KX_INLINE d1_mask d1_ge(d1_t a, d1_t b) { return a >= b; }
KX_INLINE d1_mask d1_le(d1_t a, d1_t b) { return a <= b; }
KX_INLINE d1_mask d1_mand(d1_mask a, d1_mask b) { return a & b; }
KX_INLINE d1_t d1_select(d1_mask m, d1_t a, d1_t b) { return m ? a : b; }

/* ---- 128 bits --------------------------------------------------------------------------------- */

typedef __m128 f4_t;
/* A mask is a float vector whose lanes are all ones or all zeros. It shares its type with f4_t, so
   the compiler will not notice when one is passed for the other. */
typedef __m128 f4_mask;
#define f4_N 4
KX_INLINE f4_t f4_loadu(const float* p) { return _mm_loadu_ps(p); }
KX_INLINE void f4_storeu(float* p, f4_t v) { _mm_storeu_ps(p, v); }
KX_INLINE f4_t f4_set1(float x) { return _mm_set1_ps(x); }
KX_INLINE f4_t f4_add(f4_t a, f4_t b) { return _mm_add_ps(a, b); }
KX_INLINE f4_t f4_sub(f4_t a, f4_t b) { return _mm_sub_ps(a, b); }
KX_INLINE f4_t f4_mul(f4_t a, f4_t b) { return _mm_mul_ps(a, b); }
KX_INLINE f4_t f4_div(f4_t a, f4_t b) { return _mm_div_ps(a, b); }
KX_INLINE f4_t f4_sqrt(f4_t a) { return _mm_sqrt_ps(a); }
KX_INLINE f4_t f4_min(f4_t a, f4_t b) { return _mm_min_ps(a, b); }
KX_INLINE f4_t f4_max(f4_t a, f4_t b) { return _mm_max_ps(a, b); }
#if KX_FUSED
KX_INLINE f4_t f4_fmadd(f4_t a, f4_t b, f4_t c) { return _mm_fmadd_ps(a, b, c); }
KX_INLINE f4_t f4_fnmadd(f4_t a, f4_t b, f4_t c) { return _mm_fnmadd_ps(a, b, c); }
#else
KX_INLINE f4_t f4_fmadd(f4_t a, f4_t b, f4_t c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
KX_INLINE f4_t f4_fnmadd(f4_t a, f4_t b, f4_t c) { return _mm_sub_ps(c, _mm_mul_ps(a, b)); }
#endif
/* setr lists lanes from lane 0 up, so lane k holds k and is the one stored at p[k]. Adding f4_set1
   of a block's start gives each lane its element index, exact while the index stays within 2^24. */
KX_INLINE f4_t f4_iota(void) { return _mm_setr_ps(0, 1, 2, 3); }
KX_INLINE f4_t f4_and(f4_t a, f4_t b) { return _mm_and_ps(a, b); }
KX_INLINE f4_t f4_or(f4_t a, f4_t b) { return _mm_or_ps(a, b); }
KX_INLINE f4_t f4_bits(uint32_t u) { return _mm_castsi128_ps(_mm_set1_epi32((int)u)); }
KX_INLINE f4_t f4_abs(f4_t a) { return _mm_and_ps(a, f4_bits(0x7fffffffu)); }
/* The casts only relabel the register. The shift is logical, so zeros enter from the top even when
   the sign bit is set. */
KX_INLINE f4_t f4_srli23(f4_t a) { return _mm_castsi128_ps(_mm_srli_epi32(_mm_castps_si128(a), 23)); }
KX_INLINE f4_t f4_slli23(f4_t a) { return _mm_castsi128_ps(_mm_slli_epi32(_mm_castps_si128(a), 23)); }
KX_INLINE f4_mask f4_lt(f4_t a, f4_t b) { return _mm_cmplt_ps(a, b); }
KX_INLINE f4_mask f4_gt(f4_t a, f4_t b) { return _mm_cmpgt_ps(a, b); }
KX_INLINE f4_mask f4_ge(f4_t a, f4_t b) { return _mm_cmpge_ps(a, b); }
KX_INLINE f4_mask f4_le(f4_t a, f4_t b) { return _mm_cmple_ps(a, b); }
KX_INLINE f4_mask f4_mand(f4_mask a, f4_mask b) { return _mm_and_ps(a, b); }
KX_INLINE f4_t f4_select(f4_mask m, f4_t a, f4_t b)
{
    /* SSE2 has no blend instruction, so the lanes are merged bit by bit. This needs each mask lane
       to be entirely ones or entirely zeros; a partly set lane would mix bits of a and b. */
    return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b));
}
/* Requires p to be 16-byte aligned; a misaligned address can fault. Use f4_loadu when alignment is
   not guaranteed. */
KX_INLINE f4_t f4_load(const float* p) { return _mm_load_ps(p); }
KX_INLINE void f4_store(float* p, f4_t v) { _mm_store_ps(p, v); }
KX_INLINE f4_t f4_zero(void) { return _mm_setzero_ps(); }
KX_INLINE f4_t f4_neg(f4_t a) { return _mm_xor_ps(a, f4_bits(0x80000000u)); }
KX_INLINE f4_t f4_xor(f4_t a, f4_t b) { return _mm_xor_ps(a, b); }
KX_INLINE f4_t f4_signs(f4_t a) { return _mm_and_ps(a, f4_bits(0x80000000u)); }
/* _MM_SHUFFLE names its selectors from the top lane down, so (0, 1, 2, 3) puts source lane 0 in
   lane 3 and source lane 3 in lane 0. */
KX_INLINE f4_t f4_rev(f4_t a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 1, 2, 3)); }
#if KX_FUSED
KX_INLINE f4_t f4_fmsub(f4_t a, f4_t b, f4_t c) { return _mm_fmsub_ps(a, b, c); }
KX_INLINE f4_t f4_fnmsub(f4_t a, f4_t b, f4_t c) { return _mm_fnmsub_ps(a, b, c); }
#else
KX_INLINE f4_t f4_fmsub(f4_t a, f4_t b, f4_t c) { return _mm_sub_ps(_mm_mul_ps(a, b), c); }
/* The product is negated before the subtraction, and the order shows in signed zeros. With a*b = 1
   and c = -1 this gives -1 + 1 = +0, as the fused instruction does, whereas negating a*b + c at
   the end would give -0. */
KX_INLINE f4_t f4_fnmsub(f4_t a, f4_t b, f4_t c) { return _mm_sub_ps(f4_neg(_mm_mul_ps(a, b)), c); }
#endif
KX_INLINE f4_mask f4_eq(f4_t a, f4_t b) { return _mm_cmpeq_ps(a, b); }
KX_INLINE f4_mask f4_unord(f4_t a, f4_t b) { return _mm_cmpunord_ps(a, b); }
KX_INLINE f4_mask f4_is_inf(f4_t a) { return _mm_cmpeq_ps(f4_abs(a), f4_bits(0x7f800000u)); }
/* The arithmetic shift copies the sign bit through the whole lane, producing the full-width mask
   that f4_select needs. */
KX_INLINE f4_mask f4_sign_set(f4_t a) { return _mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(a), 31)); }
typedef __m128i f4_int;
KX_INLINE f4_int f4_round_int(f4_t a) { return _mm_cvtps_epi32(a); }
KX_INLINE f4_t f4_int_to_float(f4_int k) { return _mm_cvtepi32_ps(k); }
KX_INLINE f4_int f4_int_add1(f4_int k) { return _mm_add_epi32(k, _mm_set1_epi32(1)); }
KX_INLINE f4_mask f4_int_bit_set(f4_int k, int i)
{
    const __m128i bit = _mm_set1_epi32(1 << i);
    /* Comparing with the bit itself yields all ones where it is set. A comparison with zero would
       give the opposite mask and need an extra inversion. */
    return _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(k, bit), bit));
}
KX_INLINE f4_t f4_int_bit1_sign(f4_int k)
{
    return _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(k, _mm_set1_epi32(2)), 30));
}

typedef __m128d d2_t;
typedef __m128d d2_mask;
#define d2_N 2
KX_INLINE d2_t d2_loadu(const double* p) { return _mm_loadu_pd(p); }
KX_INLINE void d2_storeu(double* p, d2_t v) { _mm_storeu_pd(p, v); }
KX_INLINE d2_t d2_set1(double x) { return _mm_set1_pd(x); }
KX_INLINE d2_t d2_add(d2_t a, d2_t b) { return _mm_add_pd(a, b); }
KX_INLINE d2_t d2_sub(d2_t a, d2_t b) { return _mm_sub_pd(a, b); }
KX_INLINE d2_t d2_mul(d2_t a, d2_t b) { return _mm_mul_pd(a, b); }
KX_INLINE d2_t d2_min(d2_t a, d2_t b) { return _mm_min_pd(a, b); }
KX_INLINE d2_t d2_max(d2_t a, d2_t b) { return _mm_max_pd(a, b); }
#if KX_FUSED
KX_INLINE d2_t d2_fmadd(d2_t a, d2_t b, d2_t c) { return _mm_fmadd_pd(a, b, c); }
#else
KX_INLINE d2_t d2_fmadd(d2_t a, d2_t b, d2_t c) { return _mm_add_pd(_mm_mul_pd(a, b), c); }
#endif
KX_INLINE d2_t d2_iota(void) { return _mm_setr_pd(0, 1); }
KX_INLINE d2_t d2_abs(d2_t a)
{
    /* The sign is the top bit of each 64-bit lane, so the constant must be set as 64-bit elements;
       a 32-bit pattern repeated would also clear bit 31 of the mantissa. */
    return _mm_and_pd(a, _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffll)));
}
KX_INLINE d2_mask d2_ge(d2_t a, d2_t b) { return _mm_cmpge_pd(a, b); }
KX_INLINE d2_mask d2_le(d2_t a, d2_t b) { return _mm_cmple_pd(a, b); }
KX_INLINE d2_mask d2_mand(d2_mask a, d2_mask b) { return _mm_and_pd(a, b); }
KX_INLINE d2_t d2_select(d2_mask m, d2_t a, d2_t b)
{
    return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b));
}

/* ---- 256 bits --------------------------------------------------------------------------------- */
#if KX_ISA_LEVEL >= 2

typedef __m256 f8_t;
typedef __m256 f8_mask;
#define f8_N 8
KX_INLINE f8_t f8_loadu(const float* p) { return _mm256_loadu_ps(p); }
KX_INLINE void f8_storeu(float* p, f8_t v) { _mm256_storeu_ps(p, v); }
/* The aligned load and store of this width need 32-byte alignment, twice what f4_load asks for. */
KX_INLINE f8_t f8_load(const float* p) { return _mm256_load_ps(p); }
KX_INLINE void f8_store(float* p, f8_t v) { _mm256_store_ps(p, v); }
KX_INLINE f8_t f8_set1(float x) { return _mm256_set1_ps(x); }
KX_INLINE f8_t f8_add(f8_t a, f8_t b) { return _mm256_add_ps(a, b); }
KX_INLINE f8_t f8_sub(f8_t a, f8_t b) { return _mm256_sub_ps(a, b); }
KX_INLINE f8_t f8_mul(f8_t a, f8_t b) { return _mm256_mul_ps(a, b); }
KX_INLINE f8_t f8_div(f8_t a, f8_t b) { return _mm256_div_ps(a, b); }
KX_INLINE f8_t f8_sqrt(f8_t a) { return _mm256_sqrt_ps(a); }
KX_INLINE f8_t f8_min(f8_t a, f8_t b) { return _mm256_min_ps(a, b); }
KX_INLINE f8_t f8_max(f8_t a, f8_t b) { return _mm256_max_ps(a, b); }
/* There is no unfused branch because this section is compiled only from level 2 up. FMA is a
   separate instruction set from AVX2, so the compiler must have both enabled. */
KX_INLINE f8_t f8_fmadd(f8_t a, f8_t b, f8_t c) { return _mm256_fmadd_ps(a, b, c); }
KX_INLINE f8_t f8_fnmadd(f8_t a, f8_t b, f8_t c) { return _mm256_fnmadd_ps(a, b, c); }
KX_INLINE f8_t f8_iota(void) { return _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7); }
KX_INLINE f8_t f8_and(f8_t a, f8_t b) { return _mm256_and_ps(a, b); }
KX_INLINE f8_t f8_or(f8_t a, f8_t b) { return _mm256_or_ps(a, b); }
KX_INLINE f8_t f8_bits(uint32_t u) { return _mm256_castsi256_ps(_mm256_set1_epi32((int)u)); }
KX_INLINE f8_t f8_abs(f8_t a) { return _mm256_and_ps(a, f8_bits(0x7fffffffu)); }
KX_INLINE f8_t f8_srli23(f8_t a)
{
    return _mm256_castsi256_ps(_mm256_srli_epi32(_mm256_castps_si256(a), 23));
}
KX_INLINE f8_t f8_slli23(f8_t a)
{
    return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_castps_si256(a), 23));
}
/* The OQ predicates are ordered and quiet: a lane with a NaN gives false, and a quiet NaN raises
   no invalid-operation exception. */
KX_INLINE f8_mask f8_lt(f8_t a, f8_t b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
KX_INLINE f8_mask f8_gt(f8_t a, f8_t b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
KX_INLINE f8_mask f8_ge(f8_t a, f8_t b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
KX_INLINE f8_mask f8_le(f8_t a, f8_t b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
KX_INLINE f8_mask f8_mand(f8_mask a, f8_mask b) { return _mm256_and_ps(a, b); }
/* blendv takes its second operand where the mask is set, hence b before a. It reads only the top
   bit of each mask lane, unlike the bitwise f4_select, so only full-lane masks behave alike on
   both widths. */
KX_INLINE f8_t f8_select(f8_mask m, f8_t a, f8_t b) { return _mm256_blendv_ps(b, a, m); }
KX_INLINE f8_t f8_zero(void) { return _mm256_setzero_ps(); }
KX_INLINE f8_t f8_neg(f8_t a) { return _mm256_xor_ps(a, f8_bits(0x80000000u)); }
KX_INLINE f8_t f8_xor(f8_t a, f8_t b) { return _mm256_xor_ps(a, b); }
KX_INLINE f8_t f8_signs(f8_t a) { return _mm256_and_ps(a, f8_bits(0x80000000u)); }
KX_INLINE f8_t f8_fmsub(f8_t a, f8_t b, f8_t c) { return _mm256_fmsub_ps(a, b, c); }
KX_INLINE f8_t f8_fnmsub(f8_t a, f8_t b, f8_t c) { return _mm256_fnmsub_ps(a, b, c); }
/* lane order 7, 6, ..., 0 */
KX_INLINE f8_t f8_rev(f8_t a)
{
    /* The permute can move lanes across the two 128-bit halves. The in-lane shuffle used by f4_rev
       would, at this width, reverse each half separately and give 3, 2, 1, 0, 7, 6, 5, 4. */
    return _mm256_permutevar8x32_ps(a, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}
/* a with lane i cleared */
KX_INLINE f8_t f8_clear_lane(f8_t a, int i)
{
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    /* The comparison is all ones only in lane i, and andnot keeps a where it is zero. With i = 2
       the result is a0, a1, +0, a3 to a7. An i outside 0 to 7 matches no lane and returns a
       unchanged. */
    return _mm256_andnot_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(lane, _mm256_set1_epi32(i))), a);
}
KX_INLINE f8_mask f8_eq(f8_t a, f8_t b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
KX_INLINE f8_mask f8_unord(f8_t a, f8_t b) { return _mm256_cmp_ps(a, b, _CMP_UNORD_Q); }
KX_INLINE f8_mask f8_is_inf(f8_t a) { return _mm256_cmp_ps(f8_abs(a), f8_bits(0x7f800000u), _CMP_EQ_OQ); }
KX_INLINE f8_mask f8_sign_set(f8_t a)
{
    return _mm256_castsi256_ps(_mm256_srai_epi32(_mm256_castps_si256(a), 31));
}
typedef __m256i f8_int;
KX_INLINE f8_int f8_round_int(f8_t a) { return _mm256_cvtps_epi32(a); }
KX_INLINE f8_t f8_int_to_float(f8_int k) { return _mm256_cvtepi32_ps(k); }
KX_INLINE f8_int f8_int_add1(f8_int k) { return _mm256_add_epi32(k, _mm256_set1_epi32(1)); }
KX_INLINE f8_mask f8_int_bit_set(f8_int k, int i)
{
    const __m256i bit = _mm256_set1_epi32(1 << i);
    /* Same scheme as f4_int_bit_set: equality with the bit gives a full-lane mask that f8_select
       can use directly. */
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(k, bit), bit));
}
KX_INLINE f8_t f8_int_bit1_sign(f8_int k)
{
    return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_and_si256(k, _mm256_set1_epi32(2)), 30));
}

typedef __m256d d4_t;
typedef __m256d d4_mask;
#define d4_N 4
KX_INLINE d4_t d4_loadu(const double* p) { return _mm256_loadu_pd(p); }
KX_INLINE void d4_storeu(double* p, d4_t v) { _mm256_storeu_pd(p, v); }
KX_INLINE d4_t d4_set1(double x) { return _mm256_set1_pd(x); }
KX_INLINE d4_t d4_add(d4_t a, d4_t b) { return _mm256_add_pd(a, b); }
KX_INLINE d4_t d4_sub(d4_t a, d4_t b) { return _mm256_sub_pd(a, b); }
KX_INLINE d4_t d4_mul(d4_t a, d4_t b) { return _mm256_mul_pd(a, b); }
KX_INLINE d4_t d4_min(d4_t a, d4_t b) { return _mm256_min_pd(a, b); }
KX_INLINE d4_t d4_max(d4_t a, d4_t b) { return _mm256_max_pd(a, b); }
KX_INLINE d4_t d4_fmadd(d4_t a, d4_t b, d4_t c) { return _mm256_fmadd_pd(a, b, c); }
KX_INLINE d4_t d4_iota(void) { return _mm256_setr_pd(0, 1, 2, 3); }
KX_INLINE d4_t d4_abs(d4_t a)
{
    return _mm256_and_pd(a, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffll)));
}
KX_INLINE d4_mask d4_ge(d4_t a, d4_t b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
KX_INLINE d4_mask d4_le(d4_t a, d4_t b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
KX_INLINE d4_mask d4_mand(d4_mask a, d4_mask b) { return _mm256_and_pd(a, b); }
KX_INLINE d4_t d4_select(d4_mask m, d4_t a, d4_t b) { return _mm256_blendv_pd(b, a, m); }

#endif

/* ---- 512 bits --------------------------------------------------------------------------------- */
#if KX_ISA_LEVEL >= 3

typedef __m512 f16_t;
/* From here on a mask is a 16-bit integer with one bit per lane, not a vector. Kernel bodies
   shared between widths must therefore combine masks with W_mand and never with W_and. */
typedef __mmask16 f16_mask;
#define f16_N 16
KX_INLINE f16_t f16_loadu(const float* p) { return _mm512_loadu_ps(p); }
KX_INLINE void f16_storeu(float* p, f16_t v) { _mm512_storeu_ps(p, v); }
/* Needs 64-byte alignment, a whole cache line. */
KX_INLINE f16_t f16_load(const float* p) { return _mm512_load_ps(p); }
KX_INLINE void f16_store(float* p, f16_t v) { _mm512_store_ps(p, v); }
KX_INLINE f16_t f16_set1(float x) { return _mm512_set1_ps(x); }
KX_INLINE f16_t f16_add(f16_t a, f16_t b) { return _mm512_add_ps(a, b); }
KX_INLINE f16_t f16_sub(f16_t a, f16_t b) { return _mm512_sub_ps(a, b); }
KX_INLINE f16_t f16_mul(f16_t a, f16_t b) { return _mm512_mul_ps(a, b); }
KX_INLINE f16_t f16_div(f16_t a, f16_t b) { return _mm512_div_ps(a, b); }
KX_INLINE f16_t f16_sqrt(f16_t a) { return _mm512_sqrt_ps(a); }
KX_INLINE f16_t f16_min(f16_t a, f16_t b) { return _mm512_min_ps(a, b); }
KX_INLINE f16_t f16_max(f16_t a, f16_t b) { return _mm512_max_ps(a, b); }
KX_INLINE f16_t f16_fmadd(f16_t a, f16_t b, f16_t c) { return _mm512_fmadd_ps(a, b, c); }
KX_INLINE f16_t f16_fnmadd(f16_t a, f16_t b, f16_t c) { return _mm512_fnmadd_ps(a, b, c); }
KX_INLINE f16_t f16_fmsub(f16_t a, f16_t b, f16_t c) { return _mm512_fmsub_ps(a, b, c); }
KX_INLINE f16_t f16_fnmsub(f16_t a, f16_t b, f16_t c) { return _mm512_fnmsub_ps(a, b, c); }
KX_INLINE f16_t f16_iota(void)
{
    return _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}
KX_INLINE f16_t f16_bits(uint32_t u) { return _mm512_castsi512_ps(_mm512_set1_epi32((int)u)); }
KX_INLINE f16_t f16_and(f16_t a, f16_t b)
{
    /* The float form of this operation belongs to AVX-512DQ, while the integer form is in the
       AVX-512F base set. The bits are the same either way. */
    return _mm512_castsi512_ps(_mm512_and_si512(_mm512_castps_si512(a), _mm512_castps_si512(b)));
}
KX_INLINE f16_t f16_or(f16_t a, f16_t b)
{
    return _mm512_castsi512_ps(_mm512_or_si512(_mm512_castps_si512(a), _mm512_castps_si512(b)));
}
KX_INLINE f16_t f16_abs(f16_t a) { return f16_and(a, f16_bits(0x7fffffffu)); }
KX_INLINE f16_t f16_srli23(f16_t a)
{
    return _mm512_castsi512_ps(_mm512_srli_epi32(_mm512_castps_si512(a), 23));
}
KX_INLINE f16_t f16_slli23(f16_t a)
{
    return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_castps_si512(a), 23));
}
KX_INLINE f16_mask f16_lt(f16_t a, f16_t b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
KX_INLINE f16_mask f16_gt(f16_t a, f16_t b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
KX_INLINE f16_mask f16_ge(f16_t a, f16_t b) { return _mm512_cmp_ps_mask(a, b, _CMP_GE_OQ); }
KX_INLINE f16_mask f16_le(f16_t a, f16_t b) { return _mm512_cmp_ps_mask(a, b, _CMP_LE_OQ); }
/* The & promotes both masks to int, so the result is cast back to 16 bits. */
KX_INLINE f16_mask f16_mand(f16_mask a, f16_mask b) { return (f16_mask)(a & b); }
/* The blend takes its last operand where the mask bit is 1, which is why a comes after b. */
KX_INLINE f16_t f16_select(f16_mask m, f16_t a, f16_t b) { return _mm512_mask_blend_ps(m, b, a); }
KX_INLINE f16_t f16_xor(f16_t a, f16_t b)
{
    return _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(a), _mm512_castps_si512(b)));
}
KX_INLINE f16_t f16_neg(f16_t a) { return f16_xor(a, f16_bits(0x80000000u)); }
KX_INLINE f16_t f16_zero(void) { return _mm512_setzero_ps(); }
KX_INLINE f16_t f16_signs(f16_t a) { return f16_and(a, f16_bits(0x80000000u)); }
KX_INLINE f16_mask f16_eq(f16_t a, f16_t b) { return _mm512_cmp_ps_mask(a, b, _CMP_EQ_OQ); }
KX_INLINE f16_mask f16_unord(f16_t a, f16_t b) { return _mm512_cmp_ps_mask(a, b, _CMP_UNORD_Q); }
KX_INLINE f16_mask f16_is_inf(f16_t a)
{
    return _mm512_cmp_ps_mask(f16_abs(a), f16_bits(0x7f800000u), _CMP_EQ_OQ);
}
KX_INLINE f16_mask f16_sign_set(f16_t a)
{
    /* The test instruction sets a lane's mask bit when the AND of the two operands is nonzero, so
       the sign bit goes straight into the mask without the shift the narrower widths use. */
    return _mm512_test_epi32_mask(_mm512_castps_si512(a), _mm512_set1_epi32((int)0x80000000u));
}
typedef __m512i f16_int;
KX_INLINE f16_int f16_round_int(f16_t a) { return _mm512_cvtps_epi32(a); }
KX_INLINE f16_t f16_int_to_float(f16_int k) { return _mm512_cvtepi32_ps(k); }
KX_INLINE f16_int f16_int_add1(f16_int k) { return _mm512_add_epi32(k, _mm512_set1_epi32(1)); }
KX_INLINE f16_mask f16_int_bit_set(f16_int k, int i)
{
    return _mm512_test_epi32_mask(k, _mm512_set1_epi32(1 << i));
}
KX_INLINE f16_t f16_int_bit1_sign(f16_int k)
{
    return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_and_si512(k, _mm512_set1_epi32(2)), 30));
}
/* A 16-float vector from two 8-float halves, its halves, and the halves exchanged. */
KX_INLINE f16_t f16_join(f8_t lo, f8_t hi) { return _mm512_insertf32x8(_mm512_castps256_ps512(lo), hi, 1); }
KX_INLINE f8_t f16_lo(f16_t a) { return _mm512_castps512_ps256(a); }
KX_INLINE f8_t f16_hi(f16_t a)
{
    /* The detour through double allows the 4 x 64-bit extract, which is in AVX-512F. The casts
       change no bits, so the eight upper floats arrive intact. */
    return _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(a), 1));
}
KX_INLINE f16_t f16_swap_halves(f16_t a)
{
    /* Each index names the source lane for that position: lane 0 takes lane 8 and lane 8 takes
       lane 0. Applying it twice restores the input. */
    return _mm512_permutexvar_ps(_mm512_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7), a);
}

typedef __m512d d8_t;
/* One bit per double, as with f16_mask, so d8_mand works on integers and d8_select on a blend
   mask. */
typedef __mmask8 d8_mask;
#define d8_N 8
KX_INLINE d8_t d8_loadu(const double* p) { return _mm512_loadu_pd(p); }
KX_INLINE void d8_storeu(double* p, d8_t v) { _mm512_storeu_pd(p, v); }
KX_INLINE d8_t d8_set1(double x) { return _mm512_set1_pd(x); }
KX_INLINE d8_t d8_add(d8_t a, d8_t b) { return _mm512_add_pd(a, b); }
KX_INLINE d8_t d8_sub(d8_t a, d8_t b) { return _mm512_sub_pd(a, b); }
KX_INLINE d8_t d8_mul(d8_t a, d8_t b) { return _mm512_mul_pd(a, b); }
KX_INLINE d8_t d8_min(d8_t a, d8_t b) { return _mm512_min_pd(a, b); }
KX_INLINE d8_t d8_max(d8_t a, d8_t b) { return _mm512_max_pd(a, b); }
KX_INLINE d8_t d8_fmadd(d8_t a, d8_t b, d8_t c) { return _mm512_fmadd_pd(a, b, c); }
KX_INLINE d8_t d8_iota(void) { return _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7); }
KX_INLINE d8_t d8_abs(d8_t a)
{
    return _mm512_castsi512_pd(_mm512_and_si512(_mm512_castpd_si512(a),
                                                _mm512_set1_epi64(0x7fffffffffffffffll)));
}
KX_INLINE d8_mask d8_ge(d8_t a, d8_t b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
KX_INLINE d8_mask d8_le(d8_t a, d8_t b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
KX_INLINE d8_mask d8_mand(d8_mask a, d8_mask b) { return (d8_mask)(a & b); }
KX_INLINE d8_t d8_select(d8_mask m, d8_t a, d8_t b) { return _mm512_mask_blend_pd(m, b, a); }

#endif

/* KX_IN_REGISTERS(a, b, c, d): each operand is used twice; this keeps the compiler
 * from folding its load into both uses (two loads where one suffices), which
 * matters where a kernel is bound by loads. No effect on values. */
#if defined(KX_SIMDE)
#  define KX_IN_REGISTERS(a, b, c, d) ((void)0)
#else
/* An empty asm statement that claims to read and rewrite its operands. The compiler must therefore
   have each value in a vector register here and cannot go back to memory for it afterwards. The
   operands have to be modifiable variables, not expressions. */
#  define KX_IN_REGISTERS(a, b, c, d) __asm__("" : "+v"(a), "+v"(b), "+v"(c), "+v"(d))
#endif

/* ---- block drivers ---------------------------------------------------------------------------- */
/* KX_FOR_F32(i, n, STEP): the float blocks of this build, widest first, then single
 * elements. STEP(W, i) processes the W_N elements from i (W = f16, f8, f4 or f1).
 * The widest width loops; each narrower one runs at most once. */
#if KX_ISA_LEVEL >= 3
#  define KX_FOR_F32(i, n, STEP)                                                                   \
    for (; (i) + 16 <= (n); (i) += 16) STEP(f16, i);                                               \
    if ((i) + 8 <= (n)) { STEP(f8, i); (i) += 8; }                                                  \
    if ((i) + 4 <= (n)) { STEP(f4, i); (i) += 4; }                                                  \
    for (; (i) < (n); ++(i)) STEP(f1, i)
/* For n = 15 from i = 0: d8 takes 0 to 7, d4 takes 8 to 11, d2 takes 12 and 13, and d1 takes 14.
   After d2 at most one element can remain, so the last loop runs once or not at all. */
#  define KX_FOR_F64(i, n, STEP)                                                                   \
    for (; (i) + 8 <= (n); (i) += 8) STEP(d8, i);                                                  \
    if ((i) + 4 <= (n)) { STEP(d4, i); (i) += 4; }                                                  \
    if ((i) + 2 <= (n)) { STEP(d2, i); (i) += 2; }                                                  \
    for (; (i) < (n); ++(i)) STEP(d1, i)
/* The prefix of the width that loops in the drivers above. Keep the two in step when a width is
   added. */
#  define KX_F32_WIDEST f16
#  define KX_F64_WIDEST d8
#elif KX_ISA_LEVEL == 2
/* Expands to several statements, so an invocation needs braces under an if or a loop, and STEP
   must expand to a single statement. i is advanced in place and starts from its current value, so
   it must be a variable. For n = 23 from 0, f8 runs at 0 and 8, f4 at 16, and f1 at 20, 21 and 22. */
#  define KX_FOR_F32(i, n, STEP)                                                                   \
    for (; (i) + 8 <= (n); (i) += 8) STEP(f8, i);                                                  \
    if ((i) + 4 <= (n)) { STEP(f4, i); (i) += 4; }                                                  \
    for (; (i) < (n); ++(i)) STEP(f1, i)
#  define KX_FOR_F64(i, n, STEP)                                                                   \
    for (; (i) + 4 <= (n); (i) += 4) STEP(d4, i);                                                  \
    if ((i) + 2 <= (n)) { STEP(d2, i); (i) += 2; }                                                  \
    for (; (i) < (n); ++(i)) STEP(d1, i)
#  define KX_F32_WIDEST f8
#  define KX_F64_WIDEST d4
#else
/* The bound is written as i + 4 <= n rather than i <= n - 4, which would wrap for an unsigned n
   below 4 and run past the end. With n = 3 the vector loop is skipped and f1 handles all three
   elements; with n = 0 nothing runs. */
#  define KX_FOR_F32(i, n, STEP)                                                                   \
    for (; (i) + 4 <= (n); (i) += 4) STEP(f4, i);                                                  \
    for (; (i) < (n); ++(i)) STEP(f1, i)
#  define KX_FOR_F64(i, n, STEP)                                                                   \
    for (; (i) + 2 <= (n); (i) += 2) STEP(d2, i);                                                  \
    for (; (i) < (n); ++(i)) STEP(d1, i)
#  define KX_F32_WIDEST f4
#  define KX_F64_WIDEST d2
#endif

#endif
