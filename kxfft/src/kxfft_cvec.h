/* Complex vectors of 4, 8 and 16 lanes (N real parts and N imaginary parts in two vectors of
 * kxrt/kx_vec.h), written once in kxfft_cvec_body.inc and instantiated per width of the build:
 * c4 (every set), c8 (avx2, avx512) and c16 (avx512). Each width W offers cW_t and
 * cW_make, cW_zero, cW_load, cW_loadu, cW_store, cW_storeu (a block: N real parts, then N
 * imaginary parts), cW_loadu_parts, cW_storeu_parts (split arrays), cW_add, cW_sub, cW_mul (by
 * a complex vector), cW_mul_parts (by real and imaginary part vectors), cW_mul_const, cW_mul_pair
 * (by a broadcast (cos, -sin) pair), cW_mul_conj_parts, cW_mul_neg_i, cW_conj, the
 * radix-4 step cW_radix4 (the 4-point DFT), the 8- and 16-point DFTs cW_dft8 and cW_dft16, cW_dft
 * (the 4-, 8- or 16-point DFT by size) and the N x N transposition cW_transpose; the real vectors add the square transpositions
 * f4_transpose (4 x 4), f8_transpose (8 x 8, also in its two steps and with the rows' memory
 * accesses doing the second) and f16_transpose (16 x 16). Inside a body written
 * per width, KX_C(op) names the operation of the width KX_CW. Included by per-set sources only. */
#ifndef KXFFT_CVEC_H
#define KXFFT_CVEC_H

#include "kxrt/kx_vec.h"

/* sqrt(1/2), cos(pi/8), sin(pi/8): the constants of the small DFTs */
#define KXFFT_SQRT1_2 0.70710677f
#define KXFFT_COS_PI8 0.9238795f
#define KXFFT_SIN_PI8 0.38268343f

/* Transpositions of square blocks of real vectors: r[i] lane j <-> r[j] lane i. */
KX_INLINE void f4_transpose(f4_t* r)
{
    _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
}
#if KX_ISA_LEVEL >= 2
/* The 8 x 8 transposition in two steps. f8_transpose_halves transposes within the 128-bit
 * halves: afterwards row i < 4 of the transposed block is (low half of r[i], low half of r[i + 4])
 * and row i + 4 is (high half of r[i], high half of r[i + 4]); f8_join_halves joins the halves in
 * registers, with lane-crossing shuffles. Where the rows come from memory or go there, 128-bit
 * loads and stores can join them instead (f8_loadu_transposed, f8_storeu_transposed), which
 * leaves the shuffle unit a third less work; a row so stored and read back soon as one 256-bit
 * load waits for both stores to complete (no store forwarding), so those stores suit rows that
 * are read back much later. */
KX_INLINE void f8_transpose_halves(f8_t* r)
{
    const f8_t t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const f8_t t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const f8_t t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const f8_t t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    r[0] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    r[1] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    r[2] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    r[3] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    r[4] = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    r[5] = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    r[6] = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    r[7] = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
}

/* The half joins that complete a transposition within the halves. */
KX_INLINE void f8_join_halves(f8_t* r)
{
    const f8_t s[8] = { r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7] };
    for (int i = 0; i < 4; ++i) {
        r[i] = _mm256_permute2f128_ps(s[i], s[i + 4], 0x20);
        r[i + 4] = _mm256_permute2f128_ps(s[i], s[i + 4], 0x31);
    }
}

KX_INLINE void f8_transpose(f8_t* r)
{
    f8_transpose_halves(r);
    f8_join_halves(r);
}

/* The transposition of the 8 x 8 block whose row i is rows[i][0 .. 7], into r: the halves joined
 * as they are loaded (a 128-bit load into the high half needs no shuffle unit), then transposed
 * within the halves. */
KX_INLINE void f8_loadu_transposed(f8_t* r, const float* const* rows)
{
    for (int i = 0; i < 4; ++i) {
        r[i] = _mm256_loadu2_m128(rows[i + 4], rows[i]);
        r[i + 4] = _mm256_loadu2_m128(rows[i + 4] + 4, rows[i] + 4);
    }
    f8_transpose_halves(r);
}

/* Row e of the block whose halves f8_transpose_halves transposed in h, to dst (8 floats). */
KX_INLINE void f8_storeu_transposed(float* dst, const f8_t* h, int e)
{
    const f8_t a = h[e & 3], b = h[(e & 3) + 4];
    if (e < 4) {
        _mm_storeu_ps(dst, _mm256_castps256_ps128(a));
        _mm_storeu_ps(dst + 4, _mm256_castps256_ps128(b));
    } else {
        _mm_storeu_ps(dst, _mm256_extractf128_ps(a, 1));
        _mm_storeu_ps(dst + 4, _mm256_extractf128_ps(b, 1));
    }
}
#endif
#if KX_ISA_LEVEL >= 3
/* 128-bit lanes (a[imm 0..1], a[imm 2..3], b[imm 4..5], b[imm 6..7]); through the integer form,
 * which SIMDe also offers under its native name */
#define f16_shuffle128(a, b, imm)                                                                  \
    _mm512_castsi512_ps(_mm512_shuffle_i32x4(_mm512_castps_si512(a), _mm512_castps_si512(b), imm))

KX_INLINE void f16_transpose(f16_t* r)
{
    f16_t t[16], u[16];
    for (int i = 0; i < 8; ++i) {
        t[2 * i] = _mm512_unpacklo_ps(r[2 * i], r[2 * i + 1]);
        t[2 * i + 1] = _mm512_unpackhi_ps(r[2 * i], r[2 * i + 1]);
    }
    /* u[4i + c], 128-bit lane L: rows 4i .. 4i+3 of column 4L + c */
    for (int i = 0; i < 4; ++i) {
        u[4 * i] = _mm512_shuffle_ps(t[4 * i], t[4 * i + 2], 0x44);
        u[4 * i + 1] = _mm512_shuffle_ps(t[4 * i], t[4 * i + 2], 0xEE);
        u[4 * i + 2] = _mm512_shuffle_ps(t[4 * i + 1], t[4 * i + 3], 0x44);
        u[4 * i + 3] = _mm512_shuffle_ps(t[4 * i + 1], t[4 * i + 3], 0xEE);
    }
    /* column 4L + c: 128-bit lane L of u[c], u[4 + c], u[8 + c], u[12 + c] */
    for (int c = 0; c < 4; ++c) {
        const f16_t v0 = f16_shuffle128(u[c], u[4 + c], 0x44);
        const f16_t v1 = f16_shuffle128(u[8 + c], u[12 + c], 0x44);
        const f16_t v2 = f16_shuffle128(u[c], u[4 + c], 0xEE);
        const f16_t v3 = f16_shuffle128(u[8 + c], u[12 + c], 0xEE);
        r[c] = f16_shuffle128(v0, v1, 0x88);
        r[4 + c] = f16_shuffle128(v0, v1, 0xDD);
        r[8 + c] = f16_shuffle128(v2, v3, 0x88);
        r[12 + c] = f16_shuffle128(v2, v3, 0xDD);
    }
}
#endif

#define KX_C(op) KX_CAT(KX_CW, _##op)

#define KXFFT_BODY "kxfft_cvec_body.inc"
#include "kxfft_each_width.inc"
#undef KXFFT_BODY

#endif
