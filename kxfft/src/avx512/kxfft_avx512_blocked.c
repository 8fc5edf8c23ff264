/* The passes of the blocked pass plan (kxfft_avx512_large.h): first factor 8 and 8 or 16 rows,
 * on 8 complex lanes in 256-bit registers. The first pass takes the 8-point DFTs down 8 columns
 * at a time and transposes them into the rows of `intermediate` (row t at block 2t); the last
 * passes multiply each row by its lane twiddles from `cross_twiddles_odd` and take the row DFTs
 * over 8 first-pass outputs at a time, written in natural order. The whole transforms are the
 * pair in one call, through the same tables, so they give the pair's bits. */
#include "kxfft_avx512_core.h"

#define B8 KXFFT_B8_BLOCK_FLOATS

/* plan B's executors and the real plan's entries (kxfft_avx512_real.c) */
void A5(large_b_forward)(const kxfft_large_plan_b* plan, const float* in, float* re, float* im, const float* mul);
void A5(large_b_inverse)(const kxfft_large_plan_b* plan, const float* re, const float* im, float* out,
                         const float* mul);
void A5(large_b_forward_entry)(const kxfft_real_plan* plan, const float* in, float* re, float* im, const float* mul);
void A5(large_b_inverse_entry)(const kxfft_real_plan* plan, const float* re, const float* im, float* out,
                               const float* mul);

typedef struct c8
{
    f8_t re, im;
} c8;

static inline c8 c8_loadu(const float* re, const float* im)
{
    c8 v = { f8_loadu(re), f8_loadu(im) };
    return v;
}
static inline c8 c8_block(const float* block) /* aligned: 8 real, then 8 imaginary parts */
{
    c8 v = { _mm256_load_ps(block), _mm256_load_ps(block + 8) };
    return v;
}
static inline void c8_store_block(float* block, c8 v)
{
    _mm256_store_ps(block, v.re);
    _mm256_store_ps(block + 8, v.im);
}
static inline c8 c8_add(c8 a, c8 b)
{
    c8 v = { f8_add(a.re, b.re), f8_add(a.im, b.im) };
    return v;
}
static inline c8 c8_sub(c8 a, c8 b)
{
    c8 v = { f8_sub(a.re, b.re), f8_sub(a.im, b.im) };
    return v;
}
/* a w: re = fma(a.re, w.re, -(a.im w.im)), im = fma(a.re, w.im, a.im w.re) */
static inline c8 c8_mul(c8 a, c8 w)
{
    c8 v = { _mm256_fmsub_ps(a.re, w.re, f8_mul(a.im, w.im)), f8_fmadd(a.re, w.im, f8_mul(a.im, w.re)) };
    return v;
}

/* y0 = (a0 + a2) + (a1 + a3), y1 = (a0 - a2) - i (a1 - a3), y2 = (a0 + a2) - (a1 + a3),
 * y3 = (a0 - a2) + i (a1 - a3) */
static inline void b8_radix4(c8 a0, c8 a1, c8 a2, c8 a3, c8* y)
{
    const c8 s02 = c8_add(a0, a2), d02 = c8_sub(a0, a2), s13 = c8_add(a1, a3), d13 = c8_sub(a1, a3);
    y[0] = c8_add(s02, s13);
    y[2] = c8_sub(s02, s13);
    const c8 y1 = { f8_add(d02.re, d13.im), f8_sub(d02.im, d13.re) };
    const c8 y3 = { f8_sub(d02.re, d13.im), f8_add(d02.im, d13.re) };
    y[1] = y1;
    y[3] = y3;
}

/* 8-point DFT over x[0..7]: radix-4 over the even and the odd points, then
 * y[q] = E_q + w_8^q O_q, y[q+4] = E_q - w_8^q O_q; w: the twiddle blocks of w_8^1..3 (NULL:
 * the products written out with the float nearest to sqrt(1/2)). */
static inline void b8_dft8(const c8* x, const float* w, c8* y)
{
    c8 e[4], o[4];
    b8_radix4(x[0], x[2], x[4], x[6], e);
    b8_radix4(x[1], x[3], x[5], x[7], o);
    if (w != NULL) {
        for (int q = 1; q < 4; ++q)
            o[q] = c8_mul(o[q], c8_block(w + B8 * (q - 1)));
    } else {
        const f8_t h = f8_set1(0.70710677f), mh = f8_set1(-0.70710677f);
        const c8 o1 = { f8_mul(f8_add(o[1].re, o[1].im), h), f8_mul(f8_sub(o[1].im, o[1].re), h) };
        const c8 o2 = { o[2].im, f8_sub(_mm256_setzero_ps(), o[2].re) };
        const c8 o3 = { f8_mul(mh, f8_sub(o[3].re, o[3].im)), f8_mul(mh, f8_add(o[3].re, o[3].im)) };
        o[1] = o1;
        o[2] = o2;
        o[3] = o3;
    }
    for (int q = 0; q < 4; ++q) {
        y[q] = c8_add(e[q], o[q]);
        y[q + 4] = c8_sub(e[q], o[q]);
    }
}

/* r[q] lane j -> r[j] lane q */
static inline void b8_transpose(f8_t* r)
{
    const f8_t t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const f8_t t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const f8_t t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const f8_t t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const f8_t u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const f8_t u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const f8_t u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const f8_t u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const f8_t u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const f8_t u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const f8_t u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const f8_t u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

/* ---- first pass: 8-point DFTs down the columns, rows two blocks apart ---------------------------- */

/* Where the first pass reads: split arrays (in == NULL), or the real input as packed points
 * z[j] = in[2j] mul[2j] + i in[2j+1] mul[2j+1] (mul NULL: none), zero from point `limit` on. */
typedef struct b8_source
{
    const float *re, *im, *in, *mul;
    int32_t limit;
} b8_source;

static inline c8 b8_point8(const b8_source* s, int32_t j)
{
    if (s->in == NULL)
        return c8_loadu(s->re + j, s->im + j);
    if (j >= s->limit) {
        const c8 z = { _mm256_setzero_ps(), _mm256_setzero_ps() };
        return z;
    }
    f8_t a = f8_loadu(s->in + 2 * j), b = f8_loadu(s->in + 2 * j + 8);
    if (s->mul != NULL) {
        a = f8_mul(a, f8_loadu(s->mul + 2 * j));
        b = f8_mul(b, f8_loadu(s->mul + 2 * j + 8));
    }
    const f8_t ev = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const f8_t od = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    const c8 z = { _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(ev), 0xD8)),
                   _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(od), 0xD8)) };
    return z;
}

static inline void first_pass_from(const kxfft_pass_plan* p, const b8_source* src)
{
    const int32_t l = p->second_factor;
    const float* w = (const float*)p->first_twiddles.data + 3 * B8;
    float* work = (float*)p->intermediate.data;
    for (int32_t t0 = 0; t0 + 8 <= l; t0 += 8) {
        c8 x[8], y[8];
        for (int r = 0; r < 8; ++r)
            x[r] = b8_point8(src, t0 + l * r);
        b8_dft8(x, w, y);
        f8_t yr[8], yi[8];
        for (int q = 0; q < 8; ++q) {
            yr[q] = y[q].re;
            yi[q] = y[q].im;
        }
        b8_transpose(yr);
        b8_transpose(yi);
        for (int j = 0; j < 8; ++j) {
            const c8 row = { yr[j], yi[j] };
            c8_store_block(work + 2 * B8 * (t0 + j), row);
        }
    }
}

static void first_pass_r8(const kxfft_pass_plan* p, const float* re, const float* im)
{
    const b8_source src = { re, im, NULL, NULL, 0 };
    first_pass_from(p, &src);
}

static void first_pass(const kxfft_pass_plan* p, float* re, float* im)
{
    first_pass_r8(p, re, im);
}

/* Where the last passes write: split arrays (out == NULL), or the real output with the parts
 * exchanged back, out[2j] = Im, out[2j+1] = Re, times mul (NULL: none). */
typedef struct b8_dest
{
    float *re, *im, *out;
    const float* mul;
} b8_dest;

static inline void b8_store8(const b8_dest* d, int32_t j, c8 v)
{
    if (d->out == NULL) {
        f8_storeu(d->re + j, v.re);
        f8_storeu(d->im + j, v.im);
        return;
    }
    const f8_t lo = _mm256_unpacklo_ps(v.im, v.re), hi = _mm256_unpackhi_ps(v.im, v.re);
    f8_t a = _mm256_permute2f128_ps(lo, hi, 0x20), b = _mm256_permute2f128_ps(lo, hi, 0x31);
    if (d->mul != NULL) {
        a = f8_mul(a, f8_loadu(d->mul + 2 * j));
        b = f8_mul(b, f8_loadu(d->mul + 2 * j + 8));
    }
    f8_storeu(d->out + 2 * j, a);
    f8_storeu(d->out + 2 * j + 8, b);
}

/* ---- last passes: lane twiddles, then the row DFTs over 8 outputs at a time --------------------- */

static inline void last_pass_m8_to(const kxfft_pass_plan* p, const b8_dest* dst)
{
    const int32_t r = p->first_factor, stride = r / 8 + p->row_pad;
    const float* work = (const float*)p->intermediate.data;
    const float* post = (const float*)p->cross_twiddles_odd.data;
    for (int32_t i = 0; i < r / 8; ++i) {
        c8 x[8], y[8];
        for (int t = 0; t < 8; ++t)
            x[t] = c8_mul(c8_block(work + B8 * (t * stride + i)), c8_block(post + B8 * (i * 8 + t)));
        b8_dft8(x, NULL, y);
        for (int v = 0; v < 8; ++v)
            b8_store8(dst, r * v + 8 * i, y[v]);
    }
}

/* 16 rows as 4 x 4: row g + 4v is visited (4g + v)-th */
static inline void last_pass_m16_to(const kxfft_pass_plan* p, const b8_dest* dst)
{
    const int32_t r = p->first_factor, stride = r / 8 + p->row_pad;
    const float* work = (const float*)p->intermediate.data;
    const float* post = (const float*)p->cross_twiddles_odd.data;
    const float* stage = (const float*)p->second_twiddles.data;
    float* sc = (float*)p->pass_scratch.data;
    for (int32_t i = 0; i < r / 8; ++i) {
        for (int g = 0; g < 4; ++g) {
            c8 a[4], b[4];
            for (int v = 0; v < 4; ++v)
                a[v] = c8_mul(c8_block(work + B8 * ((g + 4 * v) * stride + i)),
                              c8_block(post + B8 * (i * 16 + 4 * g + v)));
            b8_radix4(a[0], a[1], a[2], a[3], b);
            for (int q = 0; q < 4; ++q)
                c8_store_block(sc + B8 * (4 * g + q), b[q]);
        }
        for (int q = 0; q < 4; ++q) {
            c8 a[4], y[4];
            for (int g = 0; g < 4; ++g) {
                a[g] = c8_block(sc + B8 * (4 * g + q));
                if (g > 0 && q > 0)
                    a[g] = c8_mul(a[g], c8_block(stage + B8 * (3 * q + g - 1)));
            }
            b8_radix4(a[0], a[1], a[2], a[3], y);
            for (int s = 0; s < 4; ++s)
                b8_store8(dst, r * (q + 4 * s) + 8 * i, y[s]);
        }
    }
}

static void last_pass_m8(const kxfft_pass_plan* p, float* re, float* im)
{
    const b8_dest dst = { re, im, NULL, NULL };
    last_pass_m8_to(p, &dst);
}

static void last_pass_m16(const kxfft_pass_plan* p, float* re, float* im)
{
    const b8_dest dst = { re, im, NULL, NULL };
    last_pass_m16_to(p, &dst);
}

/* ---- whole transforms: the pair in one call (in place allowed: the first pass reads it all) ---- */

static void whole_8x8(const kxfft_pass_plan* p, const float* in_re, const float* in_im, float* out_re,
                      float* out_im)
{
    first_pass_r8(p, in_re, in_im);
    last_pass_m8(p, out_re, out_im);
}

static void whole_8x16(const kxfft_pass_plan* p, const float* in_re, const float* in_im, float* out_re,
                       float* out_im)
{
    first_pass_r8(p, in_re, in_im);
    last_pass_m16(p, out_re, out_im);
}

/* ---- plan B's fused passes: the real input and output (n = 128 and 256) ------------------------- */

static void first_real(const kxfft_large_plan_b* plan, const float* in, const float* mul)
{
    const b8_source src = { NULL, NULL, in, mul, plan->input_pairs };
    first_pass_from(&plan->pass, &src);
}

static void first_real_plain(const kxfft_large_plan_b* plan, const float* in, const float* mul)
{
    (void)mul;
    first_real(plan, in, NULL);
}

#define LAST_REAL(name, rows, with_mul)                                                           \
    static void name(const kxfft_large_plan_b* plan, float* out, const float* mul)                \
    {                                                                                             \
        const b8_dest dst = { NULL, NULL, out, with_mul ? mul : NULL };                           \
        last_pass_m##rows##_to(&plan->pass, &dst);                                                \
    }
LAST_REAL(last_real8, 8, 0)
LAST_REAL(last_real8_mul, 8, 1)
LAST_REAL(last_real16, 16, 0)
LAST_REAL(last_real16_mul, 16, 1)
#undef LAST_REAL

const kxfft_avx512_blocked_set A5(blocked) = {
    first_pass, last_pass_m8, last_pass_m16, whole_8x8, whole_8x16,
    first_real_plain, first_real,
    { { last_real8, last_real8_mul }, { last_real16, last_real16_mul } },
    A5(large_b_forward), A5(large_b_inverse),
    A5(large_b_forward_entry), A5(large_b_inverse_entry),
};
