/* Second-order sections: the group kernels, the blocked cascade on float channels, the
 * section-wise cascade on double channels and the parallel bank. */
#include "iir.h"

/* ---- one section, one sample -------------------------------------------------------------------
 * y = ((b0*x + (b1*x1 + b2*x2)) - a2*y2) - a1*y1, the first product rounded on its own and every
 * later term through dv_madd / dv_nmadd (fused except in "sse2"). Ramped kernels of the fused
 * builds, whose a1 and a2 change every sample, form the two subtractions as t = a2*y2 - p and
 * y = -(a1*y1) - t: the same values, except that an exact zero may carry the other sign. */
KX_INLINE dv sos_step(int P, int R, const dv* c, dv x, dv x1, dv x2, dv y1, dv y2)
{
    dv p = dv_mul(P, c[4], x2);
    p = dv_madd(P, c[3], x1, p);
    p = dv_madd(P, c[2], x, p);
    if (R && IIR_FMA)
    {
        dv t = dv_msub(P, c[1], y2, p);
        return dv_nmsub(P, c[0], y1, t);
    }
    p = dv_nmadd(P, c[1], y2, p);
    return dv_nmadd(P, c[0], y1, p);
}

/* Loads the coefficients (a1, a2, b0, b1, b2) of a section, each broadcast into both halves; in
 * ramped kernels the start values for block offset s and the increments. */
KX_INLINE void sos_load_coeffs(int R, const kxvl_sos_section* sec, size_t s, dv* c, dv* d)
{
    const double* v = &sec->value.a1;
    const double* inc = &sec->increment.a1;
    for (int j = 0; j < 5; ++j)
    {
        if (R)
        {
            c[j] = _mm_set1_pd(iir_ramp_start(v[j], inc[j], s));
            d[j] = _mm_set1_pd(inc[j]);
        }
        else
            c[j] = _mm_set1_pd(v[j]);
    }
}

#define IIR_GATHER(P, st, k, field) dv_gather(P, (st)[2 * (k)]->field, (P) ? (st)[2 * (k) + 1]->field : 0.0)

KX_INLINE void iir_put(int P, kxvl_sos_state* const* st, int k, dv x1, dv x2, dv y1, dv y2)
{
    kxvl_sos_state* a = st[2 * k];
    a->x1 = dv_lo(x1), a->x2 = dv_lo(x2), a->y1 = dv_lo(y1), a->y2 = dv_lo(y2);
    if (P)
    {
        kxvl_sos_state* b = st[2 * k + 1];
        b->x1 = dv_hi(x1), b->x2 = dv_hi(x2), b->y1 = dv_hi(y1), b->y2 = dv_hi(y2);
    }
}

/* ---- group kernel --------------------------------------------------------------------------------
 * N (1..3) chained sections. The first member reads its whole history; a further member takes
 * its x1, x2 from the preceding member's y1, y2 (its own stored x1, x2 are not read) and writes
 * them back as its own. Every state record of the group is written once, at the end. */
KX_INLINE void sos_group(const kxvl_sos_section* const* sec, kxvl_sos_state* const* st,
                         void* const* src, void* const* dst, size_t n, size_t s,
                         const int N, const int P, const int R, const int FI, const int FO)
{
    dv c[3][5], d[3][5], y1[3], y2[3];
    for (int k = 0; k < N; ++k)
    {
        sos_load_coeffs(R, sec[k], s, c[k], d[k]);
        y1[k] = IIR_GATHER(P, st, k, y1);
        y2[k] = IIR_GATHER(P, st, k, y2);
    }
    dv x1 = IIR_GATHER(P, st, 0, x1);
    dv x2 = IIR_GATHER(P, st, 0, x2);

    for (size_t i = 0; i < n; ++i)
    {
        const dv x = dv_load_row(P, FI, src, i);
        dv y[3];
        y[0] = sos_step(P, R, c[0], x, x1, x2, y1[0], y2[0]);
        for (int k = 1; k < N; ++k)
            y[k] = sos_step(P, R, c[k], y[k - 1], y1[k - 1], y2[k - 1], y1[k], y2[k]);
        x2 = x1;
        x1 = x;
        for (int k = 0; k < N; ++k)
        {
            y2[k] = y1[k];
            y1[k] = y[k];
        }
        dv_store_row(P, FO, dst, i, y[N - 1]);
        if (R)
            for (int k = 0; k < N; ++k)
                for (int j = 0; j < 5; ++j)
                    c[k][j] = _mm_add_pd(c[k][j], d[k][j]);
    }

    iir_put(P, st, 0, x1, x2, y1[0], y2[0]);
    for (int k = 1; k < N; ++k)
        iir_put(P, st, k, y1[k - 1], y2[k - 1], y1[k], y2[k]);
}

/* Instances: [sections-1][pair][ramped][float in][float out]. */
#define SOS_K(N, P, R, FI, FO)                                                                       \
    static void sos_k_##N##P##R##FI##FO(const kxvl_sos_section* const* sec, kxvl_sos_state* const* st, \
                                        void* const* src, void* const* dst, size_t n, size_t s)      \
    {                                                                                                \
        sos_group(sec, st, src, dst, n, s, N, P, R, FI, FO);                                         \
    }
#define SOS_K_IO(N, P, R) SOS_K(N, P, R, 0, 0) SOS_K(N, P, R, 0, 1) SOS_K(N, P, R, 1, 0) SOS_K(N, P, R, 1, 1)
#define SOS_K_R(N, P) SOS_K_IO(N, P, 0) SOS_K_IO(N, P, 1)
#define SOS_K_P(N) SOS_K_R(N, 0) SOS_K_R(N, 1)
SOS_K_P(1)
SOS_K_P(2)
SOS_K_P(3)

#define SOS_E_IO(N, P, R) { { sos_k_##N##P##R##00, sos_k_##N##P##R##01 }, { sos_k_##N##P##R##10, sos_k_##N##P##R##11 } }
#define SOS_E_R(N, P) { SOS_E_IO(N, P, 0), SOS_E_IO(N, P, 1) }
#define SOS_E_P(N) { SOS_E_R(N, 0), SOS_E_R(N, 1) }
static const iir_sos_kernel sos_kernels[3][2][2][2][2] = { SOS_E_P(1), SOS_E_P(2), SOS_E_P(3) };

iir_sos_kernel KX_FN(kxvl_iir_sos_kernel)(int nsec, int pair, int ramped, int fi, int fo)
{
    return sos_kernels[nsec - 1][pair != 0][ramped != 0][fi != 0][fo != 0];
}

/* ---- grouping ------------------------------------------------------------------------------------
 * Static rule (every static call; ramped calls in "avx512"): pairs while more than three or exactly
 * two entries remain, a final group of three, a single only for a one-entry list.
 * Ramped rule ("sse2", "avx2"): pairs, an odd last entry alone. */
KX_INLINE size_t sos_group_size(size_t k, size_t count, int triples)
{
    const size_t rem = count - k;
    if (triples)
        return rem == 3 ? 3 : (rem == 1 ? 1 : 2);
    return rem >= 2 ? 2 : 1;
}

KX_INLINE int sos_triples(int ramped) { return !ramped || IIR_RAMPED_TRIPLES; }

static size_t sos_group_count(size_t count, int triples)
{
    size_t g = 0;
    for (size_t k = 0; k < count; k += sos_group_size(k, count, triples))
        ++g;
    return g;
}

/* Gathers the records of the group that starts at entry k for the pass's channels c0 (and c0+1). */
static void sos_gather(const kxvl_sos_filter* f, size_t k, size_t g, size_t c0, int P,
                       const kxvl_sos_section** sec, kxvl_sos_state** st)
{
    const kxvl_sos_section* sections = (const kxvl_sos_section*)f->sections;
    kxvl_sos_state* states = (kxvl_sos_state*)f->states;
    for (size_t j = 0; j < g; ++j)
    {
        const size_t idx = iir_idx(f, k + j);
        sec[j] = sections + idx;
        st[2 * j] = states + c0 * f->state_stride + idx;
        st[2 * j + 1] = P ? states + (c0 + 1) * f->state_stride + idx : NULL;
    }
}

#if KX_ISA_LEVEL >= 3
/* ---- wavefront of up to four sections on a channel pair ("avx512") -------------------------------
 * One 512-bit vector holds the sections' two channels, section k in lanes 2k (first channel) and
 * 2k + 1. At step i section k works on sample i - WAVE_LAG k: its input is the output section
 * k - 1 made WAVE_LAG steps before, so that the chain from an input through the section's three
 * last fused operations spreads over as many steps as the chain from its own last output (one
 * fused operation per step), and a step costs the few operations of one section. Every lane
 * evaluates sos_step's terms in its order, so the outputs and states equal those of the group
 * kernels bit for bit. Steps in which a section has not started or has finished leave its state
 * alone (masked); lanes beyond the group have zero coefficients and are never read. Ramped calls
 * (R) start every lane's coefficients where the group kernels start them for the block (sample s
 * of the call) and add the increments after each sample the lane's section works on: a lane's
 * ramp waits while its section waits, so each sample meets the coefficients it meets there. */
#define WAVE_LAG 4

KX_INLINE void sos_wave(const kxvl_sos_section* const* sec, kxvl_sos_state* const* st, int S, int own,
                        void* const* src, void* const* dst, size_t n, size_t s, const int R, const int FI,
                        const int FO)
{
    /* Lane 2k + c: section k, channel c. Member k reads x1, x2 from its own record when bit k of
     * own is set (it begins a group of the pair kernels), else from the preceding member's y1,
     * y2, as those kernels do. */
    /* (every vector is put together in registers: lanes written one by one to memory and read
     * back as a vector stall on the store forwarding, at the cost of a short call's samples) */
    __m512d a1 = _mm512_setzero_pd(), a2 = a1, b0 = a1, b1 = a1, b2 = a1;
    __m512d da1 = a1, da2 = a1, db0 = a1, db1 = a1, db2 = a1;
    __m512d x1 = a1, x2 = a1, y1 = a1, y2 = a1;
    for (int k = 0; k < S; ++k)
    {
        const __mmask8 m = (__mmask8)(3u << (2 * k));
        const kxvl_sos_coeffs* value = &sec[k]->value;
        const kxvl_sos_coeffs* d = &sec[k]->increment;
#define WAVE_COEFF(c, dc, field)                                                                      \
        c = _mm512_mask_broadcastsd_pd(c, m, _mm_set_sd(R ? iir_ramp_start(value->field, d->field, s) : value->field)); \
        dc = _mm512_mask_broadcastsd_pd(dc, m, _mm_set_sd(d->field));
        WAVE_COEFF(a1, da1, a1)
        WAVE_COEFF(a2, da2, a2)
        WAVE_COEFF(b0, db0, b0)
        WAVE_COEFF(b1, db1, b1)
        WAVE_COEFF(b2, db2, b2)
#undef WAVE_COEFF
        const kxvl_sos_state* r0 = st[2 * k];
        const kxvl_sos_state* r1 = st[2 * k + 1];
        const int reads = k == 0 || ((own >> k) & 1);
        const __m128d px1 = reads ? _mm_set_pd(r1->x1, r0->x1) : _mm_set_pd(st[2 * k - 1]->y1, st[2 * k - 2]->y1);
        const __m128d px2 = reads ? _mm_set_pd(r1->x2, r0->x2) : _mm_set_pd(st[2 * k - 1]->y2, st[2 * k - 2]->y2);
        x1 = _mm512_mask_broadcast_f64x2(x1, m, px1);
        x2 = _mm512_mask_broadcast_f64x2(x2, m, px2);
        y1 = _mm512_mask_broadcast_f64x2(y1, m, _mm_set_pd(r1->y1, r0->y1));
        y2 = _mm512_mask_broadcast_f64x2(y2, m, _mm_set_pd(r1->y2, r0->y2));
    }
    /* the outputs of the last WAVE_LAG steps, back0 the newest */
    __m512d back0 = _mm512_setzero_pd(), back1 = back0, back2 = back0, back3 = back0;
    /* up: the input pair under the outputs of WAVE_LAG steps before, moved up by one section;
     * out: the last section's two lanes, moved down. */
    const __m512i up = _mm512_set_epi64(13, 12, 11, 10, 9, 8, 1, 0);
    const __m512i out = _mm512_add_epi64(_mm512_set1_epi64(2 * (S - 1)), _mm512_set_epi64(1, 0, 1, 0, 1, 0, 1, 0));
    const size_t lag = (size_t)(WAVE_LAG * (S - 1));

#define WAVE_TERMS(inPair)                                                                           \
    const __m512d x = _mm512_permutex2var_pd(_mm512_castpd128_pd512(inPair), up, back3);              \
    __m512d p = _mm512_mul_pd(b2, x2);                                                                \
    p = _mm512_fmadd_pd(b1, x1, p);                                                                   \
    p = _mm512_fmadd_pd(b0, x, p);                                                                    \
    __m512d y;                                                                                        \
    if (R)                                                                                            \
    {                                                                                                 \
        const __m512d t = _mm512_fmsub_pd(a2, y2, p);                                                 \
        y = _mm512_fnmsub_pd(a1, y1, t);                                                              \
    }                                                                                                 \
    else                                                                                              \
    {                                                                                                 \
        p = _mm512_fnmadd_pd(a2, y2, p);                                                              \
        y = _mm512_fnmadd_pd(a1, y1, p);                                                              \
    }                                                                                                 \
    back3 = back2;                                                                                    \
    back2 = back1;                                                                                    \
    back1 = back0;                                                                                    \
    back0 = y;

    /* The lanes of the sections that work on a sample in step i: sections 0 .. started-1 have
     * begun, 0 .. finished-1 have ended. */
#define WAVE_ACTIVE(i)                                                                                \
    __extension__({                                                                                   \
        const size_t begun = (i) / WAVE_LAG + 1, ended = (i) >= n ? ((i) - n) / WAVE_LAG + 1 : 0;     \
        const unsigned started = begun < (size_t)S ? (unsigned)begun : (unsigned)S;                   \
        const unsigned finished = ended < (size_t)S ? (unsigned)ended : (unsigned)S;                  \
        (__mmask8)(((1u << (2 * started)) - 1u) & ~((1u << (2 * finished)) - 1u));                    \
    })

    /* A step in which some section has not started or has finished: masked state updates on the
     * lanes of active. LOAD and STORE: the step reads an input and writes an output (1), does not
     * (0), or sees (2). */
#define WAVE_MASKED_STEP(i, active, LOAD, STORE)                                                      \
    {                                                                                                 \
        const int loads = (LOAD) == 2 ? (i) < n : (LOAD);                                             \
        const __m128d inPair = loads ? dv_load_row(1, FI, src, (i)) : _mm_setzero_pd();               \
        WAVE_TERMS(inPair)                                                                            \
        x2 = _mm512_mask_mov_pd(x2, active, x1);                                                      \
        x1 = _mm512_mask_mov_pd(x1, active, x);                                                       \
        y2 = _mm512_mask_mov_pd(y2, active, y1);                                                      \
        y1 = _mm512_mask_mov_pd(y1, active, y);                                                       \
        if (R)                                                                                        \
        {                                                                                             \
            a1 = _mm512_mask_add_pd(a1, active, a1, da1);                                             \
            a2 = _mm512_mask_add_pd(a2, active, a2, da2);                                             \
            b0 = _mm512_mask_add_pd(b0, active, b0, db0);                                             \
            b1 = _mm512_mask_add_pd(b1, active, b1, db1);                                             \
            b2 = _mm512_mask_add_pd(b2, active, b2, db2);                                             \
        }                                                                                             \
        if ((STORE) == 2 ? (i) >= lag : (STORE))                                                      \
            dv_store_row(1, FO, dst, (i) - lag, _mm512_castpd512_pd128(_mm512_permutexvar_pd(out, y))); \
    }

    const size_t full = n > lag ? n : lag; /* steps [lag, n) have every section running */
    size_t i = 0;
    /* The usual call (n >= lag): the first lag steps read without writing, one more section
     * joining every WAVE_LAG steps; the last lag steps write without reading, one more section
     * done every WAVE_LAG steps. A shorter call works out each step's lanes. */
    const int usual = n >= lag;
    if (usual)
        for (int k = 1; k < S; ++k)
        {
            const __mmask8 active = (__mmask8)((1u << (2 * k)) - 1u);
            for (int j = 0; j < WAVE_LAG; ++j, ++i)
                WAVE_MASKED_STEP(i, active, 1, 0)
        }
    else
        for (; i < lag; ++i)
            WAVE_MASKED_STEP(i, WAVE_ACTIVE(i), 2, 2)
    for (; i < full; ++i)
    {
        const __m128d inPair = dv_load_row(1, FI, src, i);
        WAVE_TERMS(inPair)
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        if (R)
        {
            a1 = _mm512_add_pd(a1, da1);
            a2 = _mm512_add_pd(a2, da2);
            b0 = _mm512_add_pd(b0, db0);
            b1 = _mm512_add_pd(b1, db1);
            b2 = _mm512_add_pd(b2, db2);
        }
        dv_store_row(1, FO, dst, i - lag, _mm512_castpd512_pd128(_mm512_permutexvar_pd(out, y)));
    }
    if (usual)
        for (int k = 1; k < S; ++k)
        {
            const __mmask8 active = (__mmask8)(((1u << (2 * S)) - 1u) & ~((1u << (2 * k)) - 1u));
            for (int j = 0; j < WAVE_LAG; ++j, ++i)
                WAVE_MASKED_STEP(i, active, 0, 1)
        }
    else
        for (; i < n + lag; ++i)
            WAVE_MASKED_STEP(i, WAVE_ACTIVE(i), 2, 2)
#undef WAVE_MASKED_STEP
#undef WAVE_ACTIVE
#undef WAVE_TERMS

    double v[9][8];
    _mm512_storeu_pd(v[5], x1);
    _mm512_storeu_pd(v[6], x2);
    _mm512_storeu_pd(v[7], y1);
    _mm512_storeu_pd(v[8], y2);
    for (int lane = 0; lane < 2 * S; ++lane)
    {
        kxvl_sos_state* r = st[lane];
        r->x1 = v[5][lane];
        r->x2 = v[6][lane];
        r->y1 = v[7][lane];
        r->y2 = v[8][lane];
    }
}

/* Instances: [ramped][float in][float out]. */
#define SOS_WAVE(R, FI, FO)                                                                           \
    static void sos_wave_##R##FI##FO(const kxvl_sos_section* const* sec, kxvl_sos_state* const* st,  \
                                     int S, int own, void* const* src, void* const* dst, size_t n,   \
                                     size_t s)                                                        \
    {                                                                                                 \
        sos_wave(sec, st, S, own, src, dst, n, s, R, FI, FO);                                         \
    }
#define SOS_WAVE_IO(R) SOS_WAVE(R, 0, 0) SOS_WAVE(R, 0, 1) SOS_WAVE(R, 1, 0) SOS_WAVE(R, 1, 1)
SOS_WAVE_IO(0)
SOS_WAVE_IO(1)
typedef void (*sos_wave_kernel)(const kxvl_sos_section* const*, kxvl_sos_state* const*, int, int,
                                void* const*, void* const*, size_t, size_t);
#define SOS_WAVE_E(R) { { sos_wave_##R##00, sos_wave_##R##01 }, { sos_wave_##R##10, sos_wave_##R##11 } }
static const sos_wave_kernel sos_waves[2][2][2] = { SOS_WAVE_E(0), SOS_WAVE_E(1) };
#endif

/* ---- blocked cascade on float channels -------------------------------------------------------- */
static void sos_cascade_pass(const kxvl_sos_filter* f, float* const* channels, size_t c0, int P,
                             size_t nsamples, size_t block, int R, double (*buf)[IIR_BLOCK])
{
    const size_t count = f->count;
    const int triples = sos_triples(R);
    void* bufrows[2] = { buf[0], buf[1] };
    for (size_t s = 0; s < nsamples; s += block)
    {
        const size_t n = nsamples - s < block ? nsamples - s : block;
        void* chrows[2] = { channels[c0] + s, P ? channels[c0 + 1] + s : NULL };
#if KX_ISA_LEVEL >= 3
        /* Calls on a pair run the wavefront over the pair kernels' groups, two pairs joined
         * into one group of four (a pass of the same terms on the same states: the results do
         * not change). */
        if (P && count >= 2)
        {
            for (size_t k = 0; k < count;)
            {
                size_t g = sos_group_size(k, count, 1);
                int own = 1;
                if (g == 2 && k + 2 < count && sos_group_size(k + 2, count, 1) == 2)
                {
                    own |= 1 << 2;
                    g = 4;
                }
                const kxvl_sos_section* sec[4];
                kxvl_sos_state* st[8];
                sos_gather(f, k, g, c0, 1, sec, st);
                const int first = k == 0, lastGroup = k + g == count;
                sos_waves[R][first][lastGroup](sec, st, (int)g, own, first ? chrows : bufrows,
                                               lastGroup ? chrows : bufrows, n, s);
                k += g;
            }
            continue;
        }
#endif
        for (size_t k = 0; k < count;)
        {
            const size_t g = sos_group_size(k, count, triples);
            const kxvl_sos_section* sec[3];
            kxvl_sos_state* st[6];
            sos_gather(f, k, g, c0, P, sec, st);
            const int first = k == 0, last = k + g == count;
            sos_kernels[g - 1][P][R][first][last](sec, st, first ? chrows : bufrows,
                                                   last ? chrows : bufrows, n, s);
            k += g;
        }
    }
}

static void sos_cascade(const kxvl_sos_filter* f, float** channels, size_t nch,
                        size_t nsamples, int R)
{
    assert(iir_order_is_unique(f));
    if (!f->count || !nch || !nsamples)
        return;
    const size_t groups = sos_group_count(f->count, sos_triples(R));
    const size_t block = groups < 2 ? nsamples : IIR_BLOCK;
    double buf[2][IIR_BLOCK];
    size_t c = 0;
    for (; c + 2 <= nch; c += 2)
        sos_cascade_pass(f, channels, c, 1, nsamples, block, R, buf);
    if (c < nch)
        sos_cascade_pass(f, channels, c, 0, nsamples, block, R, buf);
}

void KX_FN(kxvl_iir_sos_cascade)(const kxvl_sos_filter* f, float** channels, size_t nch,
                                 size_t nsamples, int ramp)
{
    sos_cascade(f, channels, nch, nsamples, ramp != 0);
}

/* ---- section-wise cascade on double channels ------------------------------------------------ */
static void sos_sectionwise_pass(const kxvl_sos_filter* f, double** channels, size_t c0,
                                 int P, size_t nsamples, int R)
{
    const size_t count = f->count;
    const int triples = sos_triples(R);
    void* rows[2] = { channels[c0], P ? channels[c0 + 1] : NULL };
    for (size_t k = 0; k < count;)
    {
        const size_t g = sos_group_size(k, count, triples);
        const kxvl_sos_section* sec[3];
        kxvl_sos_state* st[6];
        sos_gather(f, k, g, c0, P, sec, st);
        sos_kernels[g - 1][P][R][0][0](sec, st, rows, rows, nsamples, 0);
        k += g;
    }
}

void KX_FN(kxvl_iir_sos_cascade_sectionwise)(const kxvl_sos_filter* f, double** channels,
                                             size_t nch, size_t nsamples, int ramp)
{
    assert(iir_order_is_unique(f));
    const int R = ramp != 0;
    if (!f->count || !nsamples)
        return;
    size_t c = 0;
    for (; c + 2 <= nch; c += 2)
        sos_sectionwise_pass(f, channels, c, 1, nsamples, R);
    if (c < nch)
        sos_sectionwise_pass(f, channels, c, 0, nsamples, R);
}

/* ---- parallel bank --------------------------------------------------------------------------------
 * The entries of a group share the input history: x1, x2 come from the first entry's record and
 * are written into every entry's record at the end, also for a call of zero samples. */
KX_INLINE void bank_group(const kxvl_sos_section* const* sec, kxvl_sos_state* const* st,
                          void* const* in, void* const* out, size_t n,
                          const int N, const int P, const int R, const int F)
{
    dv c[3][5], d[3][5], y1[3], y2[3];
    for (int k = 0; k < N; ++k)
    {
        sos_load_coeffs(R, sec[k], 0, c[k], d[k]);
        y1[k] = IIR_GATHER(P, st, k, y1);
        y2[k] = IIR_GATHER(P, st, k, y2);
    }
    dv x1 = IIR_GATHER(P, st, 0, x1);
    dv x2 = IIR_GATHER(P, st, 0, x2);

    for (size_t i = 0; i < n; ++i)
    {
        const dv x = dv_load_row(P, F, in, i);
        dv y[3];
        for (int k = 0; k < N; ++k)
            y[k] = sos_step(P, R, c[k], x, x1, x2, y1[k], y2[k]);
        dv sum = y[0];
        for (int k = 1; k < N; ++k)
            sum = dv_add(P, sum, y[k]);
        if (F)
        {
            float* o0 = (float*)out[0] + i;
            __m128 f = P ? _mm_cvtpd_ps(sum) : _mm_cvtsd_ss(_mm_setzero_ps(), sum);
            if (P)
            {
                float* o1 = (float*)out[1] + i;
                __m128 o = _mm_add_ps(_mm_unpacklo_ps(_mm_load_ss(o0), _mm_load_ss(o1)), f);
                _mm_store_ss(o0, o);
                _mm_store_ss(o1, _mm_shuffle_ps(o, o, 1));
            }
            else
                _mm_store_ss(o0, _mm_add_ss(_mm_load_ss(o0), f));
        }
        else
            dv_store_row(P, 0, out, i, dv_add(P, dv_load_row(P, 0, out, i), sum));
        x2 = x1;
        x1 = x;
        for (int k = 0; k < N; ++k)
        {
            y2[k] = y1[k];
            y1[k] = y[k];
        }
        if (R)
            for (int k = 0; k < N; ++k)
                for (int j = 0; j < 5; ++j)
                    c[k][j] = _mm_add_pd(c[k][j], d[k][j]);
    }

    for (int k = 0; k < N; ++k)
        iir_put(P, st, k, x1, x2, y1[k], y2[k]);
}

typedef void (*bank_kernel)(const kxvl_sos_section* const* sec, kxvl_sos_state* const* st,
                            void* const* in, void* const* out, size_t n);
#define BANK_K(N, P, R, F)                                                                              \
    static void bank_k_##N##P##R##F(const kxvl_sos_section* const* sec, kxvl_sos_state* const* st,      \
                                    void* const* in, void* const* out, size_t n)                        \
    {                                                                                                   \
        bank_group(sec, st, in, out, n, N, P, R, F);                                                    \
    }
#define BANK_K_F(N, P, R) BANK_K(N, P, R, 0) BANK_K(N, P, R, 1)
#define BANK_K_R(N, P) BANK_K_F(N, P, 0) BANK_K_F(N, P, 1)
#define BANK_K_P(N) BANK_K_R(N, 0) BANK_K_R(N, 1)
BANK_K_P(1)
BANK_K_P(2)
BANK_K_P(3)
#define BANK_E_F(N, P, R) { bank_k_##N##P##R##0, bank_k_##N##P##R##1 }
#define BANK_E_R(N, P) { BANK_E_F(N, P, 0), BANK_E_F(N, P, 1) }
#define BANK_E_P(N) { BANK_E_R(N, 0), BANK_E_R(N, 1) }
static const bank_kernel bank_kernels[3][2][2][2] = { BANK_E_P(1), BANK_E_P(2), BANK_E_P(3) };

static void bank_add(const kxvl_sos_filter* f, const void* const* in, void* const* out,
                     size_t nch, size_t nsamples, int R, int F)
{
    assert(iir_order_is_unique(f));
    const size_t count = f->count;
    const int triples = sos_triples(R);
    for (size_t c = 0; c < nch;)
    {
        const int P = c + 2 <= nch;
        void* inrows[2] = { (void*)in[c], P ? (void*)in[c + 1] : NULL };
        void* outrows[2] = { out[c], P ? out[c + 1] : NULL };
        for (size_t k = 0; k < count;)
        {
            const size_t g = sos_group_size(k, count, triples);
            const kxvl_sos_section* sec[3];
            kxvl_sos_state* st[6];
            sos_gather(f, k, g, c, P, sec, st);
            bank_kernels[g - 1][P][R][F](sec, st, inrows, outrows, nsamples);
            k += g;
        }
        c += P ? 2 : 1;
    }
}

void KX_FN(kxvl_iir_sos_bank_add_f32)(const kxvl_sos_filter* f, const float** in,
                                      float** out, size_t nch, size_t nsamples, int ramp)
{
    bank_add(f, (const void* const*)in, (void* const*)out, nch, nsamples, ramp != 0, 1);
}

void KX_FN(kxvl_iir_sos_bank_add_f64)(const kxvl_sos_filter* f, const double** in,
                                      double** out, size_t nch, size_t nsamples, int ramp)
{
    bank_add(f, (const void* const*)in, (void* const*)out, nch, nsamples, ramp != 0, 0);
}
