/* The building blocks of the AVX-512 large real FFT's passes (included by the sources of this
 * folder only, compiled for AVX-512 and, for the tests, against SIMDe): complex 16-lane vectors,
 * the butterflies, the 16 x 16 transposition, and the two pass cores written once over their
 * shape:
 *
 *   column_pass  the first step: d-point DFTs down 16 columns at a time (self-sorting radix-4
 *                decimation-in-frequency stages through the two halves of `pass_scratch`, a last
 *                radix-4 or radix-2 stage; the radix-16 form keeps the two stages of d = 16 in
 *                registers), parity 0's cross twiddles, and the transposed store into
 *                `intermediate`; its source is the split arrays of a complex transform or the
 *                real input (times the multiplier, zero from a given number of points on);
 *   row_pass     the second step: per group of 16 first-factor frequencies the radix-E first stage
 *                gathered through the digit reversal (parity 1 multiplies each gathered row
 *                by its cross twiddle), then radix-4 decimation-in-time stages in the first L blocks
 *                of `pass_scratch`, the last one written to the output: split arrays, or the real
 *                output with real and imaginary parts exchanged back (times the multiplier).
 *
 * The members call the cores with their shape fixed where they have one (radix-16 first step, L = 16
 * and 32 second steps), so the compiler specialises them; they compute exactly what the general members
 * compute. */
#ifndef KXFFT_AVX512_CORE_H
#define KXFFT_AVX512_CORE_H

#include "../kxfft_avx512_large.h"
#include "../kxfft_cvec.h"
#include "../kxfft_pass_io.h"

/* The SIMDe copy must round like the processor: its 512-bit fused multiply-adds are then two
 * correctly rounded 256-bit ones, the bits of the real instructions. */
#if defined(KX_SIMDE) && !defined(SIMDE_X86_FMA_NATIVE)
#  error "the SIMDe build of the AVX-512 kernels needs the processor's fused multiply-add (-mfma)"
#endif

#if defined(KX_SIMDE)
#  define A5(name) KX_CAT(kxfft_avx512simde_, name)
#else
#  define A5(name) KX_CAT(kxfft_avx512_, name)
#endif

#define BF KXFFT_A5_BLOCK_FLOATS

KX_INLINE __m512i idx16(int a0, int step)
{
    return _mm512_setr_epi32(a0, a0 + step, a0 + 2 * step, a0 + 3 * step, a0 + 4 * step, a0 + 5 * step,
                             a0 + 6 * step, a0 + 7 * step, a0 + 8 * step, a0 + 9 * step, a0 + 10 * step,
                             a0 + 11 * step, a0 + 12 * step, a0 + 13 * step, a0 + 14 * step, a0 + 15 * step);
}

/* lanes reversed */
KX_INLINE f16_t f16_reverse(f16_t v)
{
    return _mm512_permutexvar_ps(idx16(15, -1), v);
}

/* ---- executors ---------------------------------------------------------------------------------------
 * The executors of a large plan (plan A or plan B, each with its split and merge): the plan's
 * whole-size kernel when it has one; else forward the fused first pass, the last pass into
 * `scratch` and the split (with the edge bins), inverse the merge (with the edge bins), the first
 * pass on the exchanged halves of `scratch` and the fused last pass. */
#define KXFFT_A5_EXECUTORS(forward, inverse, plan_type, split, merge)                              \
    void forward(const plan_type* plan, const float* in, float* re, float* im, const float* mul)   \
    {                                                                                              \
        if (plan->fused_passes.whole_forward != NULL) {                                            \
            plan->fused_passes.whole_forward(plan, in, re, im, mul);                               \
            return;                                                                                \
        }                                                                                          \
        if (mul != NULL)                                                                           \
            plan->fused_passes.first_pass_mul(plan, in, mul);                                      \
        else                                                                                       \
            plan->fused_passes.first_pass(plan, in, NULL);                                         \
        float* zr = (float*)plan->scratch.data;                                                    \
        plan->pass.second_step(&plan->pass, zr, zr + plan->n / 2 + 16);                            \
        split(plan, re, im);                                                                       \
    }                                                                                              \
    void inverse(const plan_type* plan, const float* re, const float* im, float* out,              \
                 const float* mul)                                                                 \
    {                                                                                              \
        if (plan->fused_passes.whole_inverse != NULL) {                                            \
            plan->fused_passes.whole_inverse(plan, re, im, out, mul);                              \
            return;                                                                                \
        }                                                                                          \
        merge(plan, re, im);                                                                       \
        float* zr = (float*)plan->scratch.data;                                                    \
        plan->pass.first_step(&plan->pass, zr + plan->n / 2 + 16, zr);                             \
        if (mul != NULL)                                                                           \
            plan->fused_passes.last_pass_mul(plan, out, mul);                                      \
        else                                                                                       \
            plan->fused_passes.last_pass(plan, out, NULL);                                         \
    }

/* ---- column pass (first step) -------------------------------------------------------------------- */

/* The 16 points z[j0 .. j0+15] */
KX_INLINE c16_t load_points(const col_source* src, int kind, int padded, int64_t j0)
{
    if (padded && j0 >= src->limit)
        return c16_zero();
    if (kind == SRC_SPLIT) {
        c16_t v = { f16_loadu(src->re + j0), f16_loadu(src->im + j0) };
        return v;
    }
    f16_t a = f16_loadu(src->in + 2 * j0), b = f16_loadu(src->in + 2 * j0 + 16);
    if (kind == SRC_REAL_MUL) {
        a = f16_mul(a, f16_loadu(src->mul + 2 * j0));
        b = f16_mul(b, f16_loadu(src->mul + 2 * j0 + 16));
    }
    c16_t v = { _mm512_permutex2var_ps(a, idx16(0, 2), b), _mm512_permutex2var_ps(a, idx16(1, 2), b) };
    return v;
}

/* Transposed store of the 16 column DFT vectors y[0 .. 15] (frequencies 16g .. 16g+15 of the
 * columns c0 .. c0+15), times parity 0's cross twiddles (`cross` at block c0/16 d + 16g). */
KX_INLINE void store_rows(float* inter, int64_t c0, int32_t g, int32_t row_blocks, const c16_t* y, const float* cross)
{
    f16_t re[16], im[16];
    for (int e = 0; e < 16; ++e) {
        const c16_t v = cross != NULL ? c16_mul(y[e], c16_load(cross + (size_t)e * BF)) : y[e];
        re[e] = v.re;
        im[e] = v.im;
    }
    f16_transpose(re);
    f16_transpose(im);
    for (int e = 0; e < 16; ++e) {
        float* dst = inter + ((size_t)(c0 + e) * row_blocks + g) * BF;
        _mm512_store_ps(dst, re[e]);
        _mm512_store_ps(dst + 16, im[e]);
    }
}

/* The first step over every column block: d-point DFTs (d >= 16, or the radix-16 form r16 with
 * d = 16 and the row stride 2 whatever row_pad holds), cross twiddles when `even`, transposed store. */
KX_INLINE void column_pass(const kxfft_pass_plan* p, const col_source* src, int kind, int padded, int r16,
                           int32_t d, int32_t l, int32_t row_pad, int even)
{
    if (l < 16)
        return;
    float* inter = (float*)p->intermediate.data;
    const float* first_tw = (const float*)p->first_twiddles.data;
    const float* cross = (const float*)p->cross_twiddles_even.data;
    if (r16) {
        for (int32_t b = 0; b < l / 16; ++b) {
            const int64_t c0 = 16 * (int64_t)b;
            c16_t a[16], y[16];
            for (int32_t r = 0; r < 16; ++r)
                a[r] = load_points(src, kind, padded, c0 + (int64_t)l * r);
            for (int32_t j = 0; j < 4; ++j) {
                c16_t v[4] = { a[j], a[j + 4], a[j + 8], a[j + 12] };
                c16_radix4(&v[0], &v[1], &v[2], &v[3]);
                if (j != 0)
                    for (int q = 1; q < 4; ++q)
                        v[q] = c16_mul_pair(v[q], first_tw + 2 * (3 * j + q - 1));
                for (int q = 0; q < 4; ++q)
                    y[4 * j + q] = v[q];
            }
            for (int32_t pp = 0; pp < 4; ++pp) {
                c16_t v[4] = { y[pp], y[pp + 4], y[pp + 8], y[pp + 12] };
                c16_radix4(&v[0], &v[1], &v[2], &v[3]);
                for (int q = 0; q < 4; ++q)
                    a[pp + 4 * q] = v[q];
            }
            store_rows(inter, c0, 0, 2, a, even ? cross + (size_t)b * 16 * BF : NULL);
        }
        return;
    }
    const int32_t big = (int32_t)(p->pass_scratch.size / 2);
    float* half[2] = { (float*)p->pass_scratch.data, (float*)p->pass_scratch.data + (size_t)big * BF };
    const int32_t row_blocks = d / 16 + row_pad;
    for (int32_t b = 0; b < l / 16; ++b) {
        const int64_t c0 = 16 * (int64_t)b;
        /* stage 1 from the source: rows j + t d/4 */
        {
            const int32_t q4 = d / 4;
            for (int32_t j = 0; j < q4; ++j) {
                c16_t a[4];
                for (int t = 0; t < 4; ++t)
                    a[t] = load_points(src, kind, padded, c0 + (int64_t)l * (j + t * q4));
                c16_radix4(&a[0], &a[1], &a[2], &a[3]);
                if (j != 0)
                    for (int q = 1; q < 4; ++q)
                        a[q] = c16_mul_pair(a[q], first_tw + 2 * (3 * j + q - 1));
                for (int q = 0; q < 4; ++q)
                    c16_store(half[0] + (size_t)(4 * j + q) * BF, a[q]);
            }
        }
        int which = 0;
        int32_t s = d / 4, pp = 4;
        for (; s >= 8; s /= 4, pp *= 4) {
            const float* in = half[which];
            float* out = half[which ^ 1];
            const float* tw = first_tw + 2 * kxfft_first_level(d, s);
            const int32_t q4 = s / 4;
            for (int32_t j = 0; j < q4; ++j)
                for (int32_t r = 0; r < pp; ++r) {
                    c16_t a[4];
                    for (int t = 0; t < 4; ++t)
                        a[t] = c16_load(in + (size_t)(r + pp * j + pp * q4 * t) * BF);
                    c16_radix4(&a[0], &a[1], &a[2], &a[3]);
                    if (j != 0)
                        for (int q = 1; q < 4; ++q)
                            a[q] = c16_mul_pair(a[q], tw + 2 * (3 * j + q - 1));
                    for (int q = 0; q < 4; ++q)
                        c16_store(out + (size_t)(r + pp * q + 4 * pp * j) * BF, a[q]);
                }
            which ^= 1;
        }
        const float* in = half[which];
        float* out = half[which ^ 1];
        if (s == 4) {
            for (int32_t r = 0; r < pp; ++r) {
                c16_t a[4];
                for (int t = 0; t < 4; ++t)
                    a[t] = c16_load(in + (size_t)(r + pp * t) * BF);
                c16_radix4(&a[0], &a[1], &a[2], &a[3]);
                for (int q = 0; q < 4; ++q)
                    c16_store(out + (size_t)(r + pp * q) * BF, a[q]);
            }
        } else {
            for (int32_t r = 0; r < pp; ++r) {
                const c16_t a = c16_load(in + (size_t)r * BF), c = c16_load(in + (size_t)(r + pp) * BF);
                c16_store(out + (size_t)r * BF, c16_add(a, c));
                c16_store(out + (size_t)(r + pp) * BF, c16_sub(a, c));
            }
        }
        for (int32_t g = 0; g < d / 16; ++g) {
            c16_t y[16];
            for (int e = 0; e < 16; ++e)
                y[e] = c16_load(out + (size_t)(16 * g + e) * BF);
            store_rows(inter, c0, g, row_blocks, y, even ? cross + ((size_t)b * d + 16 * g) * BF : NULL);
        }
    }
}

/* ---- row pass (second step) ------------------------------------------------------------------------ */

KX_INLINE void store_points(const row_dest* dst, int kind, int64_t j0, c16_t v)
{
    if (kind == DST_SPLIT) {
        f16_storeu(dst->re + j0, v.re);
        f16_storeu(dst->im + j0, v.im);
        return;
    }
    f16_t a = _mm512_permutex2var_ps(v.im, _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23), v.re);
    f16_t b = _mm512_permutex2var_ps(v.im, _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31),
                                     v.re);
    if (kind == DST_REAL_MUL) {
        a = f16_mul(a, f16_loadu(dst->mul + 2 * j0));
        b = f16_mul(b, f16_loadu(dst->mul + 2 * j0 + 16));
    }
    f16_storeu(dst->out + 2 * j0, a);
    f16_storeu(dst->out + 2 * j0 + 16, b);
}

#define KX_W f16
#define KX_CW c16
#define KXFFT_STAGE_PAIRS 1
#include "../kxfft_second_step_body.inc"
#undef KXFFT_STAGE_PAIRS
#undef KX_W
#undef KX_CW

#endif
