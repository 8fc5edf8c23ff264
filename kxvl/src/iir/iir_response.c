/* Frequency responses of section lists: digital sections on the unit circle (cascade product and
 * bank sum) and analog sections on the imaginary axis (response, phase, power). Coefficients are
 * prepared in double once per batch of up to 16 sections; the per-point work is single precision,
 * vectorised over points (groups of 4 in "sse2", 8 then 4 in "avx2", 16, 8 then 4 in "avx512",
 * the rest one by one). */
#include <string.h>

#include "iir_fvec.h"

#define FW 1
#include "iir_points.inc"
#define FW 4
#include "iir_points.inc"
#if IIR_FMA
#  define FW 8
#  include "iir_points.inc"
#endif
#if KX_ISA_LEVEL >= 3
#  define FW 16
#  include "iir_points.inc"
#endif

#define IIR_BATCH 16

/* Runs body(i, W) over points [0, n) in this build's groups: the widest groups first, then one
 * group of each narrower vector width that still fits, then single points. */
#if KX_ISA_LEVEL >= 3
#  define IIR_FOR_POINTS(n, G16, G8, G4, G1)                                                       \
    do {                                                                                           \
        size_t i_ = 0;                                                                             \
        for (; i_ + 16 <= (n); i_ += 16) G16(i_);                                                  \
        if (i_ + 8 <= (n)) { G8(i_); i_ += 8; }                                                    \
        if (i_ + 4 <= (n)) { G4(i_); i_ += 4; }                                                    \
        for (; i_ < (n); ++i_) G1(i_);                                                             \
    } while (0)
#elif IIR_FMA
#  define IIR_FOR_POINTS(n, G16, G8, G4, G1)                                                       \
    do {                                                                                           \
        size_t i_ = 0;                                                                             \
        for (; i_ + 8 <= (n); i_ += 8) G8(i_);                                                     \
        if (i_ + 4 <= (n)) { G4(i_); i_ += 4; }                                                    \
        for (; i_ < (n); ++i_) G1(i_);                                                             \
    } while (0)
#else
#  define IIR_FOR_POINTS(n, G16, G8, G4, G1)                                                       \
    do {                                                                                           \
        size_t i_ = 0;                                                                             \
        for (; i_ + 4 <= (n); i_ += 4) G4(i_);                                                     \
        for (; i_ < (n); ++i_) G1(i_);                                                             \
    } while (0)
#endif

/* ---- digital sections: split, near-identity test, expansion ------------------------------------ */

/* Index of the first point whose cos is negative or NaN (-0.0 counts as non-negative). */
static size_t iir_split(const float* cs, size_t n)
{
    size_t lo = 0, hi = n;
    while (lo < hi)
    {
        const size_t mid = lo + (hi - lo) / 2;
        if (cs[mid] >= 0.0f)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

/* Non-zero when the section's response provably stays within 1e-7 of 1 on the unit circle:
 * m = |b2 - a2| + |b1 - a1| + |b0 - 1| <= 1e-7 and m <= 1e-7 r1 r2, r1 and r2 the distances of
 * the poles from the unit circle, both poles inside it (|N - D| <= m, |D| >= r1 r2). */
static int iir_near_identity(const kxvl_sos_coeffs* c)
{
    const double e2 = fabs(c->b2 - c->a2), e1 = fabs(c->b1 - c->a1), e0 = fabs(c->b0 - 1.0);
#if KX_ISA_LEVEL >= 3
    const double m = (e1 + e0) + e2;
#elif IIR_FMA
    const double m = e1 + (e2 + e0);
#else
    const double m = (e2 + e1) + e0;
#endif
    if (!(m <= 1e-7))
        return 0; /* also infinite and NaN */
#if IIR_FMA
    const double disc = fma(c->a1, c->a1, -4.0 * c->a2);
#else
    const double disc = c->a1 * c->a1 - 4.0 * c->a2;
#endif
    double r1, r2;
    if (disc < 0.0)
        r1 = r2 = 1.0 - sqrt(c->a2); /* complex pair, |pole|^2 = a2 */
    else
    {
        const double sq = sqrt(disc);
        r1 = 1.0 - fabs(sq - c->a1) / 2.0;
        r2 = 1.0 - fabs(sq + c->a1) / 2.0;
    }
    return r1 > 0.0 && r2 > 0.0 && (1e-7 * r1) * r2 >= m;
}

/* The section as polynomials in u = z^-1 - s (s = +-1), rounded to float:
 * numerator b0+b2+s b1, b1+2s b2, b2; denominator 1+a2+s a1, a1+2s a2, a2. */
static void iir_expand(const kxvl_sos_coeffs* c, double s, float* e)
{
    e[0] = (float)((c->b0 + c->b2) + c->b1 * s);
    e[1] = (float)(c->b1 + 2.0 * s * c->b2);
    e[2] = (float)c->b2;
#if IIR_FMA
    e[3] = (float)(1.0 + (c->a1 * s + c->a2));
#else
    e[3] = (float)(c->a2 + (c->a1 * s + 1.0));
#endif
    e[4] = (float)(c->a1 + 2.0 * s * c->a2);
    e[5] = (float)c->a2;
}

/* ---- cascade response ------------------------------------------------------------------------- */
static void cascade_half(const kxvl_sos_coeffs* sections, size_t count, const float* cs,
                         const float* sn, float* re, float* im, size_t n, float s)
{
    if (!n || !count)
        return;
    float batch[6 * IIR_BATCH];
    size_t next = 0;
    for (;;)
    {
        size_t m = 0;
        for (; next < count && m < IIR_BATCH; ++next)
            if (!iir_near_identity(&sections[next]))
                iir_expand(&sections[next], s, batch + 6 * m++);
        if (!m)
            return;
#define CG16(i) f16_cascade_group(batch, m, cs + (i), sn + (i), re + (i), im + (i), s)
#define CG8(i) f8_cascade_group(batch, m, cs + (i), sn + (i), re + (i), im + (i), s)
#define CG4(i) f4_cascade_group(batch, m, cs + (i), sn + (i), re + (i), im + (i), s)
#define CG1(i) f1_cascade_group(batch, m, cs + (i), sn + (i), re + (i), im + (i), s)
        IIR_FOR_POINTS(n, CG16, CG8, CG4, CG1);
        if (next >= count)
            return;
    }
}

void KX_FN(kxvl_iir_cascade_response)(const kxvl_sos_coeffs* sections, size_t count,
                                      const float* cos, const float* sin, float* re, float* im,
                                      size_t n)
{
    if (!n)
        return; /* no points: the arrays may be null, and C leaves even null + 0 undefined */
    const size_t k = iir_split(cos, n);
    cascade_half(sections, count, cos, sin, re, im, k, 1.0f);
    cascade_half(sections, count, cos + k, sin + k, re + k, im + k, n - k, -1.0f);
}

/* ---- bank response ------------------------------------------------------------------------------ */
#if IIR_FMA
#  define BANK_TAIL_SUMS 8
#else
#  define BANK_TAIL_SUMS 4
#endif

/* A point after the last whole group of 4: the batch's sections are dealt out over
 * BANK_TAIL_SUMS partial sums (the first starting from the point's sum), combined pairwise, and
 * the rest added one by one. Batches smaller than the number of sums are added one by one. */
static void bank_tail_point(const float* batch, size_t m, const float* cs, const float* sn,
                            float* sr, float* si, float s)
{
    f1_t ur, sv, reu2, imu2;
    f1_prep(cs, sn, s, &ur, &sv, &reu2, &imu2);
    f1_t r = f1_load(sr), i = f1_load(si);
    size_t k = 0;
    if (m >= BANK_TAIL_SUMS)
    {
        f1_t pr[BANK_TAIL_SUMS], pi[BANK_TAIL_SUMS];
        pr[0] = r, pi[0] = i;
        for (int j = 1; j < BANK_TAIL_SUMS; ++j)
            pr[j] = pi[j] = _mm_setzero_ps();
        const size_t whole = m / BANK_TAIL_SUMS * BANK_TAIL_SUMS;
        for (; k < whole; ++k)
            f1_bank_add(batch, k, k + 1, ur, sv, reu2, imu2, &pr[k % BANK_TAIL_SUMS],
                        &pi[k % BANK_TAIL_SUMS]);
#if IIR_FMA
        r = f1_add(f1_add(f1_add(pr[0], pr[4]), f1_add(pr[2], pr[6])),
                   f1_add(f1_add(pr[1], pr[5]), f1_add(pr[3], pr[7])));
        i = f1_add(f1_add(f1_add(pi[0], pi[4]), f1_add(pi[2], pi[6])),
                   f1_add(f1_add(pi[1], pi[5]), f1_add(pi[3], pi[7])));
#else
        r = f1_add(f1_add(pr[1], pr[3]), f1_add(pr[0], pr[2]));
        i = f1_add(f1_add(pi[1], pi[3]), f1_add(pi[0], pi[2]));
#endif
    }
    f1_bank_add(batch, k, m, ur, sv, reu2, imu2, &r, &i);
    f1_store(sr, r);
    f1_store(si, i);
}

#define BANK_BLOCK 256

static void bank_half(const kxvl_sos_coeffs* sections, size_t count, const float* cs,
                      const float* sn, float* re, float* im, size_t n, float s)
{
    float sr[BANK_BLOCK], si[BANK_BLOCK], batch[6 * IIR_BATCH];
    for (size_t b = 0; b < n; b += BANK_BLOCK)
    {
        const size_t len = n - b < BANK_BLOCK ? n - b : BANK_BLOCK;
        const size_t grouped = len & ~(size_t)3;
        const float *c = cs + b, *sv = sn + b;
        memset(sr, 0, len * sizeof(float));
        memset(si, 0, len * sizeof(float));
        for (size_t k0 = 0; k0 < count; k0 += IIR_BATCH)
        {
            const size_t m = count - k0 < IIR_BATCH ? count - k0 : IIR_BATCH;
            for (size_t k = 0; k < m; ++k)
                iir_expand(&sections[k0 + k], s, batch + 6 * k);
#define BG16(i) f16_bank_group(batch, m, c + (i), sv + (i), sr + (i), si + (i), s)
#define BG8(i) f8_bank_group(batch, m, c + (i), sv + (i), sr + (i), si + (i), s)
#define BG4(i) f4_bank_group(batch, m, c + (i), sv + (i), sr + (i), si + (i), s)
#define BG1(i) (void)0
            IIR_FOR_POINTS(grouped, BG16, BG8, BG4, BG1);
            for (size_t i = grouped; i < len; ++i)
                bank_tail_point(batch, m, c + i, sv + i, sr + i, si + i, s);
        }
#define BF16(i) f16_bank_final(sr + (i), si + (i), re + b + (i), im + b + (i))
#define BF8(i) f8_bank_final(sr + (i), si + (i), re + b + (i), im + b + (i))
#define BF4(i) f4_bank_final(sr + (i), si + (i), re + b + (i), im + b + (i))
#define BF1(i) f1_bank_final(sr + (i), si + (i), re + b + (i), im + b + (i))
        IIR_FOR_POINTS(len, BF16, BF8, BF4, BF1);
    }
}

void KX_FN(kxvl_iir_bank_response)(const kxvl_sos_coeffs* sections, size_t count, const float* cos,
                                   const float* sin, float* re, float* im, size_t n)
{
    if (!n)
        return; /* no points: the arrays may be null, and C leaves even null + 0 undefined */
    const size_t k = iir_split(cos, n);
    bank_half(sections, count, cos, sin, re, im, k, 1.0f);
    bank_half(sections, count, cos + k, sin + k, re + k, im + k, n - k, -1.0f);
}

/* ---- analog sections ----------------------------------------------------------------------------
 * Identities (numerator equal to denominator, compared exactly in double) are skipped; the rest
 * are rounded to float in batches of 16: a0, a1, a2, b0, b1, b2, a1^2, b1^2. */
static size_t analog_batch(const kxvl_analog_section* sections, size_t count, size_t* next,
                           float* batch)
{
    size_t m = 0;
    for (; *next < count && m < IIR_BATCH; ++*next)
    {
        const kxvl_analog_section* a = &sections[*next];
        if (a->a0 == a->b0 && a->a1 == a->b1 && a->a2 == a->b2)
            continue;
        float* e = batch + 8 * m++;
        e[0] = (float)a->a0, e[1] = (float)a->a1, e[2] = (float)a->a2;
        e[3] = (float)a->b0, e[4] = (float)a->b1, e[5] = (float)a->b2;
        e[6] = e[1] * e[1];
        e[7] = e[4] * e[4];
    }
    return m;
}

/* Response and phase share their frame: batches, then the build's point groups. */
typedef void (*analog_cx_group)(const float* batch, size_t m, const float* w, float* re, float* im);

static void analog_complex(const kxvl_analog_section* sections, size_t count, const float* w,
                           float* re, float* im, size_t n, analog_cx_group g16, analog_cx_group g8,
                           analog_cx_group g4, analog_cx_group g1)
{
    (void)g16, (void)g8;
    if (!n || !count)
        return;
    float batch[8 * IIR_BATCH];
    size_t next = 0, m;
    while ((m = analog_batch(sections, count, &next, batch)) != 0)
    {
#define AC16(i) g16(batch, m, w + (i), re + (i), im + (i))
#define AC8(i) g8(batch, m, w + (i), re + (i), im + (i))
#define AC4(i) g4(batch, m, w + (i), re + (i), im + (i))
#define AC1(i) g1(batch, m, w + (i), re + (i), im + (i))
        IIR_FOR_POINTS(n, AC16, AC8, AC4, AC1);
    }
}

#if KX_ISA_LEVEL >= 3
#  define ANALOG_GROUPS(kind) f16_##kind##_group, f8_##kind##_group, f4_##kind##_group, f1_##kind##_group
#elif IIR_FMA
#  define ANALOG_GROUPS(kind) NULL, f8_##kind##_group, f4_##kind##_group, f1_##kind##_group
#else
#  define ANALOG_GROUPS(kind) NULL, NULL, f4_##kind##_group, f1_##kind##_group
#endif

void KX_FN(kxvl_iir_analog_response)(const kxvl_analog_section* sections, size_t count,
                                     const float* w, float* re, float* im, size_t n)
{
    analog_complex(sections, count, w, re, im, n, ANALOG_GROUPS(analog_response));
}

void KX_FN(kxvl_iir_analog_phase)(const kxvl_analog_section* sections, size_t count,
                                  const float* w, float* re, float* im, size_t n)
{
    analog_complex(sections, count, w, re, im, n, ANALOG_GROUPS(analog_phase));
}

/* A single point of the power response: the batch's entries spread over running products,
 * combined pairwise ("sse2": 8 products; "avx2": 8, or 16 for a full batch; "avx512": 4). */
static void analog_power_point(const float* batch, size_t m, const float* wp, float* data)
{
    const f1_t w = f1_load(wp), w2 = f1_mul(w, w), one = f1_set1(1.0f);
    f1_t v = f1_load(data);
    size_t k = 0;
#define APP_STEP(acc, j)                                                                           \
    do {                                                                                           \
        f1_t pn_, pd_;                                                                             \
        f1_analog_pnpd(batch + 8 * (j), w, w2, &pn_, &pd_);                                        \
        (acc) = f1_div(f1_mul((acc), pn_), pd_);                                                   \
    } while (0)
#if KX_ISA_LEVEL >= 3
    if (m >= 4)
    {
        f1_t p[4] = { v, one, one, one };
        const size_t whole = m / 4 * 4;
        for (; k < whole; ++k)
            APP_STEP(p[k % 4], k);
        v = f1_mul(f1_mul(p[0], p[2]), f1_mul(p[1], p[3]));
    }
#elif IIR_FMA
    if (m >= 8)
    {
        f1_t p[8] = { v, one, one, one, one, one, one, one }, x[8];
        for (; k < 8; ++k)
            APP_STEP(p[k], k);
        if (m == 16)
        {
            f1_t q[8] = { one, one, one, one, one, one, one, one };
            for (; k < 16; ++k)
                APP_STEP(q[k - 8], k);
            for (int j = 0; j < 8; ++j)
                x[j] = f1_mul(q[j], p[j]);
        }
        else
            for (int j = 0; j < 8; ++j)
                x[j] = p[j];
        f1_t y[4];
        for (int j = 0; j < 4; ++j)
            y[j] = f1_mul(x[j], x[j + 4]);
        v = f1_mul(f1_mul(y[0], y[2]), f1_mul(y[1], y[3]));
    }
#else
    if (m >= 8)
    {
        f1_t p[8] = { v, one, one, one, one, one, one, one }, x[4];
        const size_t whole = m / 8 * 8;
        for (; k < whole; ++k)
            APP_STEP(p[k % 8], k);
        for (int j = 0; j < 4; ++j)
            x[j] = f1_mul(p[j], p[j + 4]);
        v = f1_mul(f1_mul(x[0], x[2]), f1_mul(x[1], x[3]));
    }
#endif
    for (; k < m; ++k)
        APP_STEP(v, k);
#undef APP_STEP
    f1_store(data, v);
}

void KX_FN(kxvl_iir_analog_power)(const kxvl_analog_section* sections, size_t count,
                                  const float* w, float* data, size_t n)
{
    if (!n || !count)
        return;
    float batch[8 * IIR_BATCH];
    size_t next = 0, m;
    while ((m = analog_batch(sections, count, &next, batch)) != 0)
    {
#define AW16(i) f16_analog_power_group(batch, m, w + (i), data + (i))
#define AW8(i) f8_analog_power_group(batch, m, w + (i), data + (i))
#define AW4(i) f4_analog_power_group(batch, m, w + (i), data + (i))
#define AW1(i) analog_power_point(batch, m, w + (i), data + (i))
        IIR_FOR_POINTS(n, AW16, AW8, AW4, AW1);
    }
}
