/* The fixed-size real FFTs of 32 and 64 points of the wider sets (compiled for avx2, avx512
 * and the SIMDe test copy of avx512), and the record of what their planner installs.
 *
 * Lane decomposition n = L m: sample x[L j + l] is lane l of vector j. The forward runs the
 * m-point real DFT of every lane at once (8-point butterflies across the vectors), multiplies
 * lane l's bin r by W_n^(l r), transposes so that the lanes index r, and combines across the
 * former lanes with an L-point DFT into vectors of consecutive bins X[r + m q]. The inverse
 * loads those vectors (the mirrored bins as reversed, conjugated runs of re and im), splits
 * them with the L-point inverse DFT, transposes back, multiplies by the doubled conjugate
 * twiddles and runs the inverse 8-point lane transforms. 32 points: L = 4, m = 8 (4- and
 * 8-float vectors); 64 points: L = 8, m = 8 (8-float vectors). Straight-line code, any
 * alignment, no plan, no scratch.
 *
 * Every twiddle product is one multiplication and one fused multiply-add or -subtract. The
 * avx2 and avx512 builds compile the same operations in the same order and give identical
 * results, except the 64-point AVX-512 forward on processors of class 2 (see kxfft_cpu_class),
 * which joins pairs of 8-float vectors into 16-float ones for the twiddles and the combination;
 * its results can differ in the last bit. */
#include "../kxfft_codelets.h"
#include "../kxfft_avx512_large.h"
#include "kxfft_small_tables.h"

/* ---- the parts written once over 4- and 8-float vectors (P: f4_ or f8_, T: f4_t or f8_t) ------ */

/* 8-point real DFT of each lane: Y0, Y4 real; Y1, Y2, Y3 complex (Y[8 - r] = conj Y[r]). */
#define KXFFT_LANE8_FORWARD(P, T, s, y0, y4, y1r, y1i, y2r, y2i, y3r, y3i)                         \
    do {                                                                                          \
        const T h_ = P##set1(KXFFT_SQRT1_2);                                                    \
        const T a0 = P##add(s[0], s[4]), a1 = P##add(s[1], s[5]);                                 \
        const T a2 = P##add(s[2], s[6]), a3 = P##add(s[3], s[7]);                                 \
        const T d0 = P##sub(s[0], s[4]), d1 = P##sub(s[1], s[5]);                                 \
        const T d2 = P##sub(s[2], s[6]), d3 = P##sub(s[3], s[7]);                                 \
        const T s02 = P##add(a0, a2), s13 = P##add(a1, a3);                                       \
        const T u_ = P##sub(d1, d3), v_ = P##add(d1, d3);                                         \
        y0 = P##add(s02, s13);                                                                    \
        y4 = P##sub(s02, s13);                                                                    \
        y2r = P##sub(a0, a2);                                                                     \
        y2i = P##sub(a3, a1);                                                                     \
        y1r = P##fmadd(h_, u_, d0);                                                               \
        y1i = P##fnmsub(h_, v_, d2);                                                              \
        y3r = P##fnmadd(h_, u_, d0);                                                              \
        y3i = P##fnmadd(h_, v_, d2);                                                              \
    } while (0)

/* Inverse 8-point lane transform: x_j = Y0 + (-1)^j Y4 + sum_{r=1..3} Re(Y_r e^(i pi j r/4)),
 * the Y_r (r = 1..3) already doubled; x[0..7] receive the eight output vectors. */
#define KXFFT_LANE8_INVERSE(P, T, x, y0, y4, e1, e2, e3, e4, e5, e6)                               \
    do {                                                                                          \
        const T h_ = P##set1(KXFFT_SQRT1_2);                                                    \
        const T A = P##add(y0, y4), B = P##sub(y0, y4);                                           \
        const T sr13 = P##add(e1, e5), di13 = P##sub(e2, e6);                                     \
        const T Pd = P##sub(e1, e5), Qs = P##add(e2, e6);                                         \
        const T Ap = P##add(A, e3), Am = P##sub(A, e3);                                           \
        const T Bp = P##add(B, e4), Bm = P##sub(B, e4);                                           \
        const T pmq = P##sub(Pd, Qs), ppq = P##add(Pd, Qs);                                       \
        x[0] = P##add(Ap, sr13);                                                                  \
        x[1] = P##fmadd(h_, pmq, Bm);                                                             \
        x[2] = P##sub(Am, di13);                                                                  \
        x[3] = P##fnmadd(h_, ppq, Bp);                                                            \
        x[4] = P##sub(Ap, sr13);                                                                  \
        x[5] = P##fnmadd(h_, pmq, Bm);                                                            \
        x[6] = P##add(Am, di13);                                                                  \
        x[7] = P##fmadd(h_, ppq, Bp);                                                             \
    } while (0)

/* (re + i im)(c + i s), and conj(re + i im)(c + i s) */
#define KXFFT_TWIDDLE(P, re, im, c, s, ore, oim)                                                  \
    do {                                                                                          \
        ore = P##fmsub(re, c, P##mul(im, s));                                                     \
        oim = P##fmadd(re, s, P##mul(im, c));                                                     \
    } while (0)
#define KXFFT_TWIDDLE_CONJ(P, re, im, c, s, ore, oim)                                             \
    do {                                                                                          \
        ore = P##fmadd(re, c, P##mul(im, s));                                                     \
        oim = P##fmsub(re, s, P##mul(im, c));                                                     \
    } while (0)

/* ---- 32 points: 4 lanes of 8 ------------------------------------------------------------------ */

static const float kxfft_w32_c[8][4] = { { 0 }, { KXFFT_W32_C1 }, { KXFFT_W32_C2 }, { KXFFT_W32_C3 },
                                         { KXFFT_W32_C4 }, { KXFFT_W32_C5 }, { KXFFT_W32_C6 }, { KXFFT_W32_C7 } };
static const float kxfft_w32_s[8][4] = { { 0 }, { KXFFT_W32_S1 }, { KXFFT_W32_S2 }, { KXFFT_W32_S3 },
                                         { KXFFT_W32_S4 }, { KXFFT_W32_S5 }, { KXFFT_W32_S6 }, { KXFFT_W32_S7 } };
static const float kxfft_w32_ic[4][4] = { { 0 }, { KXFFT_W32_IC1 }, { KXFFT_W32_IC2 }, { KXFFT_W32_IC3 } };
static const float kxfft_w32_is[4][4] = { { 0 }, { KXFFT_W32_IS1 }, { KXFFT_W32_IS2 }, { KXFFT_W32_IS3 } };

KX_INLINE void real32_forward_body(const float* in, float* re, float* im, const float* mul)
{
    f4_t s[8];
    for (int j = 0; j < 8; ++j)
        s[j] = mul != NULL ? f4_mul(f4_loadu(in + 4 * j), f4_loadu(mul + 4 * j)) : f4_loadu(in + 4 * j);
    f4_t y0, y4, y1r, y1i, y2r, y2i, y3r, y3i;
    KXFFT_LANE8_FORWARD(f4_, f4_t, s, y0, y4, y1r, y1i, y2r, y2i, y3r, y3i);

    /* Z_l[r] = W32^(l r) Y_l[r]; the rows r = 0..7, lanes l */
    f4_t zr[8], zi[8];
#define T32(r, yr, yi) KXFFT_TWIDDLE(f4_, yr, yi, f4_loadu(kxfft_w32_c[r]), f4_loadu(kxfft_w32_s[r]), zr[r], zi[r])
#define T32C(r, yr, yi) KXFFT_TWIDDLE_CONJ(f4_, yr, yi, f4_loadu(kxfft_w32_c[r]), f4_loadu(kxfft_w32_s[r]), zr[r], zi[r])
    zr[0] = y0;
    zi[0] = f4_zero();
    T32(1, y1r, y1i);
    T32(2, y2r, y2i);
    T32(3, y3r, y3i);
    zr[4] = f4_mul(y4, f4_loadu(kxfft_w32_c[4]));
    zi[4] = f4_mul(y4, f4_loadu(kxfft_w32_s[4]));
    T32C(5, y3r, y3i);
    T32C(6, y2r, y2i);
    T32C(7, y1r, y1i);
#undef T32
#undef T32C
    /* transpose: T_l over r = 0..7 in 8-float vectors */
    transpose4(&zr[0], &zr[1], &zr[2], &zr[3]);
    transpose4(&zr[4], &zr[5], &zr[6], &zr[7]);
    transpose4(&zi[0], &zi[1], &zi[2], &zi[3]);
    transpose4(&zi[4], &zi[5], &zi[6], &zi[7]);
    f8_t tr[4], ti[4];
    for (int l = 0; l < 4; ++l) {
        tr[l] = _mm256_set_m128(zr[4 + l], zr[l]);
        ti[l] = _mm256_set_m128(zi[4 + l], zi[l]);
    }
    /* X[r] = sum_l T_l, X[r + 8] = sum_l (-i)^l T_l */
    const f8_t s02r = f8_add(tr[0], tr[2]), s02i = f8_add(ti[0], ti[2]), s13r = f8_add(tr[1], tr[3]), s13i = f8_add(ti[1], ti[3]);
    const f8_t d02r = f8_sub(tr[0], tr[2]), d02i = f8_sub(ti[0], ti[2]), d13r = f8_sub(tr[1], tr[3]), d13i = f8_sub(ti[1], ti[3]);
    f8_storeu(re, f8_add(s02r, s13r));
    f8_storeu(im, f8_add(s02i, s13i));
    f8_storeu(re + 8, f8_add(d02r, d13i));
    f8_storeu(im + 8, f8_sub(d02i, d13r));
    float y[4];
    f4_storeu(y, y0);
    re[16] = (y[0] + y[2]) - (y[1] + y[3]);
    im[0] = 0.0f;
    im[16] = 0.0f;
}

void KXFFT_FN(real32_forward)(const kxfft_real_plan* plan, const float* in, float* re, float* im, const float* mul)
{
    (void)plan;
    if (mul != NULL)
        real32_forward_body(in, re, im, mul);
    else
        real32_forward_body(in, re, im, NULL);
}

void KXFFT_FN(real32_inverse)(const kxfft_real_plan* plan, const float* re, const float* im, float* out,
                              const float* mul)
{
    (void)plan;
    /* bins as 8-float vectors over r: a = X[r], b = X[r + 8], c = X[r + 16] = conj X[16 - r],
     * d = X[r + 24] = conj X[8 - r]; im[0] and im[16] read as 0 */
    const f8_t ar = f8_loadu(re), ai = f8_clear_lane(f8_loadu(im), 0);
    const f8_t br = f8_loadu(re + 8), bi = f8_loadu(im + 8);
    const f8_t cr = f8_rev(f8_loadu(re + 9)), ci = f8_neg(f8_rev(f8_clear_lane(f8_loadu(im + 9), 7)));
    const f8_t dr = f8_rev(f8_loadu(re + 1)), di = f8_neg(f8_rev(f8_loadu(im + 1)));
    /* Z_l = a + i^l b + (-1)^l c + (-i)^l d */
    const f8_t sacr = f8_add(ar, cr), saci = f8_add(ai, ci), dacr = f8_sub(ar, cr), daci = f8_sub(ai, ci);
    const f8_t sbdr = f8_add(br, dr), sbdi = f8_add(bi, di), dbdr = f8_sub(br, dr), dbdi = f8_sub(bi, di);
    const f8_t zr[4] = { f8_add(sacr, sbdr), f8_sub(dacr, dbdi), f8_sub(sacr, sbdr), f8_add(dacr, dbdi) };
    const f8_t zi[4] = { f8_add(saci, sbdi), f8_add(daci, dbdr), f8_sub(saci, sbdi), f8_sub(daci, dbdr) };
    /* transpose: rows r = 0..4 over the lanes l */
    f4_t rr[8], ri[8];
    for (int l = 0; l < 4; ++l) {
        rr[l] = _mm256_castps256_ps128(zr[l]);
        rr[4 + l] = _mm256_extractf128_ps(zr[l], 1);
        ri[l] = _mm256_castps256_ps128(zi[l]);
        ri[4 + l] = _mm256_extractf128_ps(zi[l], 1);
    }
    transpose4(&rr[0], &rr[1], &rr[2], &rr[3]);
    transpose4(&rr[4], &rr[5], &rr[6], &rr[7]);
    transpose4(&ri[0], &ri[1], &ri[2], &ri[3]);
    transpose4(&ri[4], &ri[5], &ri[6], &ri[7]);
    /* Y_l[r] = 2 conj(W32^(l r)) Z_l[r] for r = 1..3, Re(conj(W32^(4 l)) Z_l[4]) */
    f4_t e[7];
    for (int r = 1; r <= 3; ++r)
        KXFFT_TWIDDLE(f4_, rr[r], ri[r], f4_loadu(kxfft_w32_ic[r]), f4_loadu(kxfft_w32_is[r]), e[2 * r - 1], e[2 * r]);
    const f4_t y4 = f4_fmadd(rr[4], f4_loadu(kxfft_w32_c[4]), f4_mul(ri[4], f4_loadu(kxfft_w32_s[4])));
    f4_t x[8];
    KXFFT_LANE8_INVERSE(f4_, f4_t, x, rr[0], y4, e[1], e[2], e[3], e[4], e[5], e[6]);
    for (int j = 0; j < 8; ++j)
        f4_storeu(out + 4 * j, x[j]);
    if (mul != NULL)
        for (int j = 0; j < 8; ++j)
            f4_storeu(out + 4 * j, f4_mul(f4_loadu(out + 4 * j), f4_loadu(mul + 4 * j)));
}

/* ---- 64 points: 8 lanes of 8 ----------------------------------------------------------------- */

static const float kxfft_w64_c[8][8] = { { 0 }, { KXFFT_W64_C1 }, { KXFFT_W64_C2 }, { KXFFT_W64_C3 },
                                         { KXFFT_W64_C4 }, { KXFFT_W64_C5 }, { KXFFT_W64_C6 }, { KXFFT_W64_C7 } };
static const float kxfft_w64_s[8][8] = { { 0 }, { KXFFT_W64_S1 }, { KXFFT_W64_S2 }, { KXFFT_W64_S3 },
                                         { KXFFT_W64_S4 }, { KXFFT_W64_S5 }, { KXFFT_W64_S6 }, { KXFFT_W64_S7 } };
static const float kxfft_w64_ic[4][8] = { { 0 }, { KXFFT_W64_IC1 }, { KXFFT_W64_IC2 }, { KXFFT_W64_IC3 } };
static const float kxfft_w64_is[4][8] = { { 0 }, { KXFFT_W64_IS1 }, { KXFFT_W64_IS2 }, { KXFFT_W64_IS3 } };

/* Columns c0 .. c1 - 1 of the 8 x 8 matrix held in rows[8][8] (64-byte aligned), as vectors
 * over the rows. The halves of the rows come in as 128-bit loads, so only the 4 x 4 transposes
 * inside the 128-bit lanes remain. The 64-point inverse stages its matrices this way: with 16
 * vector registers (AVX2) a transpose in registers would spill unpredictably. (The forward's
 * rows are still in registers when they are transposed: the compiler turned the staged form
 * into half inserts and extracts, a fifth more shuffles than the plain 8 x 8 transposition.) */
KX_INLINE void columns8(const float (*rows)[8], f8_t* col, int c0, int c1)
{
    for (int half = c0 / 4; half <= (c1 - 1) / 4; ++half) {
        f8_t r[4];
        for (int i = 0; i < 4; ++i)
            r[i] = _mm256_insertf128_ps(_mm256_castps128_ps256(f4_load(rows[i] + 4 * half)),
                                        f4_load(rows[i + 4] + 4 * half), 1);
        const f8_t t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
        const f8_t t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
        const int base = 4 * half;
        if (base + 0 >= c0 && base + 0 < c1) col[base + 0 - c0] = _mm256_shuffle_ps(t0, t2, 0x44);
        if (base + 1 >= c0 && base + 1 < c1) col[base + 1 - c0] = _mm256_shuffle_ps(t0, t2, 0xEE);
        if (base + 2 >= c0 && base + 2 < c1) col[base + 2 - c0] = _mm256_shuffle_ps(t1, t3, 0x44);
        if (base + 3 >= c0 && base + 3 < c1) col[base + 3 - c0] = _mm256_shuffle_ps(t1, t3, 0xEE);
    }
}

/* Lane transforms of the 64-point forward (shared by both forms). */
typedef struct real64_lanes
{
    f8_t y0, y4, y1r, y1i, y2r, y2i, y3r, y3i;
} real64_lanes;

KX_INLINE real64_lanes real64_lane_transforms(const float* in)
{
    f8_t s[8];
    for (int j = 0; j < 8; ++j)
        s[j] = f8_loadu(in + 8 * j);
    real64_lanes y;
    KXFFT_LANE8_FORWARD(f8_, f8_t, s, y.y0, y.y4, y.y1r, y.y1i, y.y2r, y.y2i, y.y3r, y.y3i);
    return y;
}

/* X[32] = sum_l (-1)^l Y_l[0] as ((y0 - y1) + (y2 - y3)) + ((y4 - y5) + (y6 - y7)), summed in the
 * vector (a - b is a + (-b): the same bits as in that order one by one), and the edge values of the
 * forward. */
KX_INLINE void real64_finish(f8_t y0, float* re, float* im)
{
    const f8_t alternate = _mm256_castsi256_ps(_mm256_setr_epi32(0, (int)0x80000000u, 0, (int)0x80000000u, 0,
                                                                 (int)0x80000000u, 0, (int)0x80000000u));
    const f8_t v = f8_xor(y0, alternate);
    const f8_t pairs = f8_add(v, _mm256_permute_ps(v, 0xB1));
    const f8_t quads = f8_add(pairs, _mm256_permute_ps(pairs, 0x4E));
    _mm_store_ss(re + 32, _mm_add_ps(_mm256_castps256_ps128(quads), _mm256_extractf128_ps(quads, 1)));
    im[0] = 0.0f;
    im[32] = 0.0f;
}

/* The 8-float form (AVX2, and AVX-512 on class-0 and class-1 processors). */
KX_INLINE void real64_forward_256(const float* in, float* re, float* im)
{
    const real64_lanes y = real64_lane_transforms(in);
    /* Z_l[r] = W64^(l r) Y_l[r], staged as rows r over the lanes l */
    KXFFT_ALIGNED(64) float zr[8][8], zi[8][8];
#define T64(r, yr, yi)                                                                            \
    do {                                                                                          \
        f8_t a_, b_;                                                                              \
        KXFFT_TWIDDLE(f8_, yr, yi, f8_loadu(kxfft_w64_c[r]), f8_loadu(kxfft_w64_s[r]), a_, b_);   \
        _mm256_store_ps(zr[r], a_);                                                               \
        _mm256_store_ps(zi[r], b_);                                                               \
    } while (0)
#define T64C(r, yr, yi)                                                                           \
    do {                                                                                          \
        f8_t a_, b_;                                                                              \
        KXFFT_TWIDDLE_CONJ(f8_, yr, yi, f8_loadu(kxfft_w64_c[r]), f8_loadu(kxfft_w64_s[r]), a_, b_); \
        _mm256_store_ps(zr[r], a_);                                                               \
        _mm256_store_ps(zi[r], b_);                                                               \
    } while (0)
    _mm256_store_ps(zr[0], y.y0);
    _mm256_store_ps(zi[0], f8_zero());
    T64(1, y.y1r, y.y1i);
    T64(2, y.y2r, y.y2i);
    T64(3, y.y3r, y.y3i);
    _mm256_store_ps(zr[4], f8_mul(y.y4, f8_loadu(kxfft_w64_c[4])));
    _mm256_store_ps(zi[4], f8_mul(y.y4, f8_loadu(kxfft_w64_s[4])));
    T64C(5, y.y3r, y.y3i);
    T64C(6, y.y2r, y.y2i);
    T64C(7, y.y1r, y.y1i);
#undef T64
#undef T64C

    /* X[r + 8 q] = sum_l W8^(l q) T_l (T_l = column l), q = 0..3, through a_l = T_l + T_(l+4),
     * d_l = T_l - T_(l+4); the real parts of a and d are staged while the imaginary ones are formed */
    const f8_t h = f8_set1(KXFFT_SQRT1_2);
    KXFFT_ALIGNED(64) float adr[8][8];
    f8_t ar[4], ai[4], dr[4], di[4], t[8];
    for (int r = 0; r < 8; ++r)
        t[r] = _mm256_load_ps(zr[r]);
    f8_transpose(t);
    for (int l = 0; l < 4; ++l) {
        _mm256_store_ps(adr[l], f8_add(t[l], t[l + 4]));
        _mm256_store_ps(adr[4 + l], f8_sub(t[l], t[l + 4]));
    }
    for (int r = 0; r < 8; ++r)
        t[r] = _mm256_load_ps(zi[r]);
    f8_transpose(t);
    for (int l = 0; l < 4; ++l) {
        ai[l] = f8_add(t[l], t[l + 4]);
        di[l] = f8_sub(t[l], t[l + 4]);
    }
    for (int l = 0; l < 4; ++l)
        ar[l] = _mm256_load_ps(adr[l]);
    /* q = 0: (a0 + a2) + (a1 + a3); q = 2: (a0 - a2) - i (a1 - a3) */
    f8_storeu(re, f8_add(f8_add(ar[0], ar[2]), f8_add(ar[1], ar[3])));
    f8_storeu(im, f8_add(f8_add(ai[0], ai[2]), f8_add(ai[1], ai[3])));
    {
        const f8_t pr = f8_sub(ar[0], ar[2]), pi = f8_sub(ai[0], ai[2]), qr = f8_sub(ar[1], ar[3]), qi = f8_sub(ai[1], ai[3]);
        f8_storeu(re + 16, f8_add(pr, qi));
        f8_storeu(im + 16, f8_sub(pi, qr));
    }
    for (int l = 0; l < 4; ++l)
        dr[l] = _mm256_load_ps(adr[4 + l]);
    /* q = 1: (d0 - i d2) + W8 (d1 - i d3); W8 (x + i y) = h ((x + y) + i (y - x)) */
    {
        const f8_t er = f8_add(dr[0], di[2]), ei = f8_sub(di[0], dr[2]);
        const f8_t fr = f8_add(dr[1], di[3]), fi = f8_sub(di[1], dr[3]);
        f8_storeu(re + 8, f8_fmadd(h, f8_add(fr, fi), er));
        f8_storeu(im + 8, f8_fmadd(h, f8_sub(fi, fr), ei));
    }
    /* q = 3: (d0 + i d2) + W8^3 (d1 + i d3); W8^3 (x + i y) = h ((y - x) - i (x + y)) */
    {
        const f8_t gr = f8_sub(dr[0], di[2]), gi = f8_add(di[0], dr[2]);
        const f8_t kr = f8_sub(dr[1], di[3]), ki = f8_add(di[1], dr[3]);
        f8_storeu(re + 24, f8_fmadd(h, f8_sub(ki, kr), gr));
        f8_storeu(im + 24, f8_fnmadd(h, f8_add(kr, ki), gi));
    }
    real64_finish(y.y0, re, im);
}

#if KX_ISA_LEVEL == 3
/* The 16-float form (AVX-512 on class-2 processors): a complex 8-float vector
 * is one register [re | im]; the twiddle products pair it with its halves exchanged. */
static const float kxfft_w64_c16[8][16] = {
    { 0 },
    { KXFFT_W64_C1, KXFFT_W64_C1 }, { KXFFT_W64_C2, KXFFT_W64_C2 }, { KXFFT_W64_C3, KXFFT_W64_C3 },
    { KXFFT_W64_C4, KXFFT_W64_C4 }, { KXFFT_W64_C5, KXFFT_W64_C5 }, { KXFFT_W64_C6, KXFFT_W64_C6 },
    { KXFFT_W64_C7, KXFFT_W64_C7 },
};
/* [sin | -sin]: with W = c + i w (w = -sin), z = [a | b] gives z W = z [c | c] + swap(z) [-w | w]
 * = [a c - b w | b c + a w] */
static const float kxfft_w64_s16[8][16] = {
    { 0 },
    { KXFFT_W64_NS1, KXFFT_W64_S1 }, { KXFFT_W64_NS2, KXFFT_W64_S2 }, { KXFFT_W64_NS3, KXFFT_W64_S3 },
    { KXFFT_W64_NS4, KXFFT_W64_S4 }, { KXFFT_W64_NS5, KXFFT_W64_S5 }, { KXFFT_W64_NS6, KXFFT_W64_S6 },
    { KXFFT_W64_NS7, KXFFT_W64_S7 },
};

/* sign bits of the low half (lo) or of the high half (hi) */
KX_INLINE f16_t real64_half_signs(int high)
{
    const __m256i s = _mm256_set1_epi32((int)0x80000000u), z = _mm256_setzero_si256();
    return _mm512_castsi512_ps(_mm512_inserti64x4(_mm512_castsi256_si512(high ? z : s), high ? s : z, 1));
}
KX_INLINE f16_t real64_twiddle16(f16_t z, int r)
{
    return f16_fmadd(z, f16_loadu(kxfft_w64_c16[r]), f16_mul(f16_swap_halves(z), f16_loadu(kxfft_w64_s16[r])));
}

KX_INLINE void real64_forward_512(const float* in, float* re, float* im)
{
    const real64_lanes y = real64_lane_transforms(in);
    const f8_t zero = f8_zero();
    f16_t z[8];
    z[0] = f16_join(y.y0, zero);
    z[1] = real64_twiddle16(f16_join(y.y1r, y.y1i), 1);
    z[2] = real64_twiddle16(f16_join(y.y2r, y.y2i), 2);
    z[3] = real64_twiddle16(f16_join(y.y3r, y.y3i), 3);
    z[4] = real64_twiddle16(f16_join(y.y4, zero), 4);
    z[5] = real64_twiddle16(f16_join(y.y3r, f8_neg(y.y3i)), 5);
    z[6] = real64_twiddle16(f16_join(y.y2r, f8_neg(y.y2i)), 6);
    z[7] = real64_twiddle16(f16_join(y.y1r, f8_neg(y.y1i)), 7);

    /* both 8 x 8 halves transposed at once */
    const f16_t t0 = _mm512_unpacklo_ps(z[0], z[1]), t1 = _mm512_unpackhi_ps(z[0], z[1]);
    const f16_t t2 = _mm512_unpacklo_ps(z[2], z[3]), t3 = _mm512_unpackhi_ps(z[2], z[3]);
    const f16_t t4 = _mm512_unpacklo_ps(z[4], z[5]), t5 = _mm512_unpackhi_ps(z[4], z[5]);
    const f16_t t6 = _mm512_unpacklo_ps(z[6], z[7]), t7 = _mm512_unpackhi_ps(z[6], z[7]);
    const f16_t u0 = _mm512_shuffle_ps(t0, t2, 0x44), u1 = _mm512_shuffle_ps(t0, t2, 0xEE);
    const f16_t u2 = _mm512_shuffle_ps(t1, t3, 0x44), u3 = _mm512_shuffle_ps(t1, t3, 0xEE);
    const f16_t u4 = _mm512_shuffle_ps(t4, t6, 0x44), u5 = _mm512_shuffle_ps(t4, t6, 0xEE);
    const f16_t u6 = _mm512_shuffle_ps(t5, t7, 0x44), u7 = _mm512_shuffle_ps(t5, t7, 0xEE);
    const __m512i lo = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27);
    const __m512i hi = _mm512_setr_epi32(4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14, 15, 28, 29, 30, 31);
    f16_t T[8];
    T[0] = _mm512_permutex2var_ps(u0, lo, u4);
    T[1] = _mm512_permutex2var_ps(u1, lo, u5);
    T[2] = _mm512_permutex2var_ps(u2, lo, u6);
    T[3] = _mm512_permutex2var_ps(u3, lo, u7);
    T[4] = _mm512_permutex2var_ps(u0, hi, u4);
    T[5] = _mm512_permutex2var_ps(u1, hi, u5);
    T[6] = _mm512_permutex2var_ps(u2, hi, u6);
    T[7] = _mm512_permutex2var_ps(u3, hi, u7);

    const f16_t h = _mm512_set1_ps(KXFFT_SQRT1_2);
    const f16_t sign_hi = real64_half_signs(1), sign_lo = real64_half_signs(0);
    f16_t a[4], d[4];
    for (int l = 0; l < 4; ++l) {
        a[l] = _mm512_add_ps(T[l], T[l + 4]);
        d[l] = _mm512_sub_ps(T[l], T[l + 4]);
    }
    /* -i z = [im | -re], i z = [-im | re] */
#define X_NEGI(v) _mm512_xor_ps(f16_swap_halves(v), sign_hi)
#define X_I(v) _mm512_xor_ps(f16_swap_halves(v), sign_lo)
    const f16_t x0 = _mm512_add_ps(_mm512_add_ps(a[0], a[2]), _mm512_add_ps(a[1], a[3]));
    const f16_t x2 = _mm512_add_ps(_mm512_sub_ps(a[0], a[2]), X_NEGI(_mm512_sub_ps(a[1], a[3])));
    const f16_t e = _mm512_add_ps(d[0], X_NEGI(d[2])), f = _mm512_add_ps(d[1], X_NEGI(d[3]));
    const f16_t x1 = _mm512_fmadd_ps(h, _mm512_add_ps(f, _mm512_xor_ps(f16_swap_halves(f), sign_hi)), e);   /* W8 f = h [x + y | y - x] */
    const f16_t g = _mm512_add_ps(d[0], X_I(d[2])), k = _mm512_add_ps(d[1], X_I(d[3]));
    const f16_t x3 = _mm512_fnmadd_ps(h, _mm512_add_ps(k, _mm512_xor_ps(f16_swap_halves(k), sign_lo)), g);  /* W8^3 k = -h [x - y | x + y] */
#undef X_NEGI
#undef X_I
    f8_storeu(re, f16_lo(x0));
    f8_storeu(im, f16_hi(x0));
    f8_storeu(re + 8, f16_lo(x1));
    f8_storeu(im + 8, f16_hi(x1));
    f8_storeu(re + 16, f16_lo(x2));
    f8_storeu(im + 16, f16_hi(x2));
    f8_storeu(re + 24, f16_lo(x3));
    f8_storeu(im + 24, f16_hi(x3));
    real64_finish(y.y0, re, im);
}

void KXFFT_FN(real64_forward_core)(const float* in, float* re, float* im)
{
    int32_t cls = __atomic_load_n(&kxfft_cpu_class, __ATOMIC_RELAXED);
    if (cls < 0)
        cls = kxfft_cpu_class_get();   /* once per process */
    if (cls != 2)
        real64_forward_256(in, re, im);
    else
        real64_forward_512(in, re, im);
}
#else
static void KXFFT_FN(real64_forward_core)(const float* in, float* re, float* im)
{
    real64_forward_256(in, re, im);
}
#endif

void KXFFT_FN(real64_forward)(const kxfft_real_plan* plan, const float* in, float* re, float* im, const float* mul)
{
    (void)plan;
    if (mul == NULL) {
        KXFFT_FN(real64_forward_core)(in, re, im);
        return;
    }
    KXFFT_ALIGNED(64) float product[64];
    for (int j = 0; j < 8; ++j)
        _mm256_store_ps(product + 8 * j, f8_mul(f8_loadu(in + 8 * j), f8_loadu(mul + 8 * j)));
    KXFFT_FN(real64_forward_core)(product, re, im);
}

void KXFFT_FN(real64_inverse)(const kxfft_real_plan* plan, const float* re, const float* im, float* out,
                              const float* mul)
{
    (void)plan;
    /* X_q = X[r + 8 q] over r: q < 4 direct, q >= 4 the conjugated reversed runs X[8 (8 - q) - r];
     * im[0] and im[32] read as 0 */
    f8_t xr[8], xi[8];
    for (int q = 0; q < 4; ++q) {
        xr[q] = f8_loadu(re + 8 * q);
        xi[q] = f8_loadu(im + 8 * q);
        xr[4 + q] = f8_rev(f8_loadu(re + 25 - 8 * q));
        xi[4 + q] = f8_loadu(im + 25 - 8 * q);
    }
    xi[0] = f8_clear_lane(xi[0], 0);
    xi[4] = f8_clear_lane(xi[4], 7);
    for (int q = 4; q < 8; ++q)
        xi[q] = f8_neg(f8_rev(xi[q]));

    /* Z_l = sum_q W8^(-l q) X_q through e_q = X_q + X_(q+4), f_q = X_q - X_(q+4); Z_l staged as
     * rows l over r, f while the even rows are formed */
    const f8_t h = f8_set1(KXFFT_SQRT1_2);
    KXFFT_ALIGNED(64) float zr[8][8], zi[8][8], fb[8][8];
    {
        f8_t er[4], ei[4];
        for (int q = 0; q < 4; ++q) {
            er[q] = f8_add(xr[q], xr[q + 4]);
            ei[q] = f8_add(xi[q], xi[q + 4]);
            _mm256_store_ps(fb[q], f8_sub(xr[q], xr[q + 4]));
            _mm256_store_ps(fb[4 + q], f8_sub(xi[q], xi[q + 4]));
        }
        const f8_t s02r = f8_add(er[0], er[2]), s02i = f8_add(ei[0], ei[2]), s13r = f8_add(er[1], er[3]), s13i = f8_add(ei[1], ei[3]);
        const f8_t d02r = f8_sub(er[0], er[2]), d02i = f8_sub(ei[0], ei[2]), d13r = f8_sub(er[1], er[3]), d13i = f8_sub(ei[1], ei[3]);
        _mm256_store_ps(zr[0], f8_add(s02r, s13r));
        _mm256_store_ps(zi[0], f8_add(s02i, s13i));
        _mm256_store_ps(zr[4], f8_sub(s02r, s13r));
        _mm256_store_ps(zi[4], f8_sub(s02i, s13i));
        _mm256_store_ps(zr[2], f8_sub(d02r, d13i));   /* + i (e1 - e3) */
        _mm256_store_ps(zi[2], f8_add(d02i, d13r));
        _mm256_store_ps(zr[6], f8_add(d02r, d13i));   /* - i (e1 - e3) */
        _mm256_store_ps(zi[6], f8_sub(d02i, d13r));
    }
    {
        f8_t fr[4], fi[4];
        for (int q = 0; q < 4; ++q) {
            fr[q] = _mm256_load_ps(fb[q]);
            fi[q] = _mm256_load_ps(fb[4 + q]);
        }
        /* Z1, Z5 = (f0 + i f2) +- W8^-1 (f1 + i f3); W8^-1 (x + i y) = h ((x - y) + i (x + y)) */
        const f8_t Er = f8_sub(fr[0], fi[2]), Ei = f8_add(fi[0], fr[2]);
        const f8_t gr = f8_sub(fr[1], fi[3]), gi = f8_add(fi[1], fr[3]);
        const f8_t pr = f8_sub(gr, gi), pi = f8_add(gr, gi);
        _mm256_store_ps(zr[1], f8_fmadd(h, pr, Er));
        _mm256_store_ps(zi[1], f8_fmadd(h, pi, Ei));
        _mm256_store_ps(zr[5], f8_fnmadd(h, pr, Er));
        _mm256_store_ps(zi[5], f8_fnmadd(h, pi, Ei));
        /* Z7, Z3 = (f0 - i f2) +- W8 (f1 - i f3); W8 (x + i y) = h ((x + y) + i (y - x)) */
        const f8_t Fr = f8_add(fr[0], fi[2]), Fi = f8_sub(fi[0], fr[2]);
        const f8_t kr = f8_add(fr[1], fi[3]), ki = f8_sub(fi[1], fr[3]);
        const f8_t qr = f8_add(kr, ki), qi = f8_sub(ki, kr);
        _mm256_store_ps(zr[7], f8_fmadd(h, qr, Fr));
        _mm256_store_ps(zi[7], f8_fmadd(h, qi, Fi));
        _mm256_store_ps(zr[3], f8_fnmadd(h, qr, Fr));
        _mm256_store_ps(zi[3], f8_fnmadd(h, qi, Fi));
    }
    /* rows r = 0..4 over the lanes l: the columns of the staged Z */
    f8_t rr[5], ri[5];
    columns8((const float (*)[8])zr, rr, 0, 5);
    columns8((const float (*)[8])zi, ri, 0, 5);
    f8_t e[7];
    for (int r = 1; r <= 3; ++r)
        KXFFT_TWIDDLE(f8_, rr[r], ri[r], f8_loadu(kxfft_w64_ic[r]), f8_loadu(kxfft_w64_is[r]), e[2 * r - 1], e[2 * r]);
    const f8_t y4 = f8_fmadd(rr[4], f8_loadu(kxfft_w64_c[4]), f8_mul(ri[4], f8_loadu(kxfft_w64_s[4])));
    f8_t x[8];
    KXFFT_LANE8_INVERSE(f8_, f8_t, x, rr[0], y4, e[1], e[2], e[3], e[4], e[5], e[6]);
    for (int j = 0; j < 8; ++j)
        f8_storeu(out + 8 * j, x[j]);
    if (mul != NULL)
        for (int j = 0; j < 8; ++j)
            f8_storeu(out + 8 * j, f8_mul(f8_loadu(out + 8 * j), f8_loadu(mul + 8 * j)));
}

/* ---- what the planner installs for this set --------------------------------------------------- */

const kxfft_wide_set KXFFT_FN(set) = {
    { KXFFT_FN(real16_forward), KXFFT_FN(real32_forward), KXFFT_FN(real64_forward) },
    { KXFFT_FN(real16_inverse), KXFFT_FN(real32_inverse), KXFFT_FN(real64_inverse) },
    KXFFT_FN(radix_forward),
    KXFFT_FN(radix_inverse),
#if KX_ISA_LEVEL == 3
    &KXFFT_FN(large),
#else
    NULL,
#endif
    { KXFFT_FN(real128_forward), KXFFT_FN(real256_forward), KXFFT_FN(real512_forward),
      KXFFT_FN(real1024_forward), KXFFT_FN(real2048_forward), KXFFT_FN(real4096_forward) },
    { KXFFT_FN(real128_inverse), KXFFT_FN(real256_inverse), KXFFT_FN(real512_inverse),
      KXFFT_FN(real1024_inverse), KXFFT_FN(real2048_inverse), KXFFT_FN(real4096_inverse) },
};
