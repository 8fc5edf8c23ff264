/* Extended sections: the blocked cascade on float channels and the section-wise cascade on
 * double channels. General sections run on the kernels below; reduced sections (all six imaginary
 * coefficients zero) run as two chained real sections on the second-order group kernels. */
#include "iir.h"

/* "sse2" fuses the general sections of a ramped call two a pass; "avx2" and "avx512" run one
 * general section a pass in every call. Either way a fused pass gives exactly the results of
 * its two sections run one after the other: each reads and writes only its own state record. */
#define XSOS_FUSE_RAMPED (KX_ISA_LEVEL == 1)
#define XSOS_PACKED_RAMP (KX_ISA_LEVEL < 3)

enum
{
    A1R, A1I, A2R, A2I, B1R, B1I, B2R, B2I, P1, P2, Q1R, Q1I, Q2R, Q2I, B0
};

typedef struct xsos_hist
{
    dv x1, x2, w1r, w1i, w2r, w2i, y1, y2;
} xsos_hist;

#define XG(P, st, c0, field) dv_gather(P, (st)[c0]->field, (P) ? (st)[(c0) + 1]->field : 0.0)

/* ---- general section kernel: N (1 or 2) sections chained, each with its own full history -----
 * The three sums are accumulated term by term in this order, the first product of each rounded
 * on its own and every later term through dv_madd / dv_nmadd (fused except in "sse2", where
 * the result equals the grouping r1 = b1_re x1 + b2_re x2, r2 = b0 x + r1, ...):
 *   w_re: b2_re x2, + b1_re x1, + b0 x, + a2_im w2_im, - a2_re w2_re, + a1_im w1_im, - a1_re w1_re
 *   w_im: b2_im x2, + b1_im x1, - a2_im w2_re, - a2_re w2_im, - a1_im w1_re, - a1_re w1_im
 *   y:    q2_re w2_re, - q2_im w2_im, + q1_re w1_re, - q1_im w1_im, + b0 w_re, - p2 y2, - p1 y1 */
KX_INLINE dv xsos_step(int P, const dv* c, xsos_hist* h, dv x)
{
    dv wr = dv_mul(P, c[B2R], h->x2);
    wr = dv_madd(P, c[B1R], h->x1, wr);
    wr = dv_madd(P, c[B0], x, wr);
    wr = dv_madd(P, c[A2I], h->w2i, wr);
    wr = dv_nmadd(P, c[A2R], h->w2r, wr);
    wr = dv_madd(P, c[A1I], h->w1i, wr);
    wr = dv_nmadd(P, c[A1R], h->w1r, wr);

    dv wi = dv_mul(P, c[B2I], h->x2);
    wi = dv_madd(P, c[B1I], h->x1, wi);
    wi = dv_nmadd(P, c[A2I], h->w2r, wi);
    wi = dv_nmadd(P, c[A2R], h->w2i, wi);
    wi = dv_nmadd(P, c[A1I], h->w1r, wi);
    wi = dv_nmadd(P, c[A1R], h->w1i, wi);

    dv y = dv_mul(P, c[Q2R], h->w2r);
    y = dv_nmadd(P, c[Q2I], h->w2i, y);
    y = dv_madd(P, c[Q1R], h->w1r, y);
    y = dv_nmadd(P, c[Q1I], h->w1i, y);
    y = dv_madd(P, c[B0], wr, y);
    y = dv_nmadd(P, c[P2], h->y2, y);
    y = dv_nmadd(P, c[P1], h->y1, y);

    h->x2 = h->x1, h->x1 = x;
    h->w2r = h->w1r, h->w2i = h->w1i, h->w1r = wr, h->w1i = wi;
    h->y2 = h->y1, h->y1 = y;
    return y;
}

/* st[2*k + c]: state record of member k for the pass's channel c. */
KX_INLINE void xsos_general(const kxvl_xsos_section* const* sec, kxvl_xsos_state* const* st,
                            void* const* src, void* const* dst, size_t n, size_t s,
                            const int N, const int P, const int R, const int FI, const int FO)
{
    /* Static kernels broadcast every coefficient once. Ramped kernels with 16 vector registers
     * keep the coefficients in pairs of record order, (a1_re, a1_im), (a2_re, a2_im), ..., (b0, 0),
     * one vector addition advancing a pair, and take each coefficient out of its pair when they
     * use it; with 32 registers ("avx512") every coefficient stays broadcast. Same values. */
    dv c[2][15], d[2][15], cp[2][8], dp[2][8];
    xsos_hist h[2];
    for (int k = 0; k < N; ++k)
    {
        const double* v = &sec[k]->value.a1_re;
        const double* inc = &sec[k]->increment.a1_re;
        if (R && XSOS_PACKED_RAMP)
            for (int j = 0; j < 8; ++j)
            {
                const double d1 = j < 7 ? inc[2 * j + 1] : 0.0;
                const double v1 = j < 7 ? iir_ramp_start(v[2 * j + 1], d1, s) : 0.0;
                cp[k][j] = _mm_set_pd(v1, iir_ramp_start(v[2 * j], inc[2 * j], s));
                dp[k][j] = _mm_set_pd(d1, inc[2 * j]);
            }
        else
            for (int j = 0; j < 15; ++j)
            {
                c[k][j] = _mm_set1_pd(R ? iir_ramp_start(v[j], inc[j], s) : v[j]);
                d[k][j] = _mm_set1_pd(inc[j]);
            }
        const int b = 2 * k;
        h[k].x1 = XG(P, st, b, x1), h[k].x2 = XG(P, st, b, x2);
        h[k].w1r = XG(P, st, b, w1_re), h[k].w1i = XG(P, st, b, w1_im);
        h[k].w2r = XG(P, st, b, w2_re), h[k].w2i = XG(P, st, b, w2_im);
        h[k].y1 = XG(P, st, b, y1), h[k].y2 = XG(P, st, b, y2);
    }

    for (size_t i = 0; i < n; ++i)
    {
        dv x = dv_load_row(P, FI, src, i);
        for (int k = 0; k < N; ++k)
        {
            if (R && XSOS_PACKED_RAMP)
                for (int j = 0; j < 15; ++j)
                {
                    const dv pair = cp[k][j >> 1];
                    c[k][j] = (j & 1) ? _mm_unpackhi_pd(pair, pair) : P ? _mm_unpacklo_pd(pair, pair) : pair;
                }
            x = xsos_step(P, c[k], &h[k], x);
        }
        dv_store_row(P, FO, dst, i, x);
        if (R && XSOS_PACKED_RAMP)
            for (int k = 0; k < N; ++k)
                for (int j = 0; j < 8; ++j)
                    cp[k][j] = _mm_add_pd(cp[k][j], dp[k][j]);
        else if (R)
            for (int k = 0; k < N; ++k)
                for (int j = 0; j < 15; ++j)
                    c[k][j] = _mm_add_pd(c[k][j], d[k][j]);
    }

    for (int k = 0; k < N; ++k)
        for (int ch = 0; ch <= P; ++ch)
        {
            kxvl_xsos_state* r = st[2 * k + ch];
            double (*get)(dv) = ch ? dv_hi : dv_lo;
            r->x1 = get(h[k].x1), r->x2 = get(h[k].x2);
            r->w1_re = get(h[k].w1r), r->w1_im = get(h[k].w1i);
            r->w2_re = get(h[k].w2r), r->w2_im = get(h[k].w2i);
            r->y1 = get(h[k].y1), r->y2 = get(h[k].y2);
        }
}

typedef void (*xsos_kernel)(const kxvl_xsos_section* const* sec, kxvl_xsos_state* const* st,
                            void* const* src, void* const* dst, size_t n, size_t s);
#define XSOS_K(N, P, R, FI, FO)                                                                        \
    static void xsos_k_##N##P##R##FI##FO(const kxvl_xsos_section* const* sec,                          \
                                         kxvl_xsos_state* const* st, void* const* src,                 \
                                         void* const* dst, size_t n, size_t s)                         \
    {                                                                                                  \
        xsos_general(sec, st, src, dst, n, s, N, P, R, FI, FO);                                        \
    }
#define XSOS_K_IO(N, P, R) XSOS_K(N, P, R, 0, 0) XSOS_K(N, P, R, 0, 1) XSOS_K(N, P, R, 1, 0) XSOS_K(N, P, R, 1, 1)
#define XSOS_K_R(N, P) XSOS_K_IO(N, P, 0) XSOS_K_IO(N, P, 1)
#define XSOS_K_P(N) XSOS_K_R(N, 0) XSOS_K_R(N, 1)
XSOS_K_P(1)
#define XSOS_E_IO(N, P, R) { { xsos_k_##N##P##R##00, xsos_k_##N##P##R##01 }, { xsos_k_##N##P##R##10, xsos_k_##N##P##R##11 } }
#define XSOS_E_R(N, P) { XSOS_E_IO(N, P, 0), XSOS_E_IO(N, P, 1) }
#define XSOS_E_P(N) { XSOS_E_R(N, 0), XSOS_E_R(N, 1) }
#if XSOS_FUSE_RAMPED
/* The fused two-section kernels exist for ramped calls only. */
XSOS_K_IO(2, 0, 1)
XSOS_K_IO(2, 1, 1)
static const xsos_kernel xsos_fused[2][2][2] = { XSOS_E_IO(2, 0, 1), XSOS_E_IO(2, 1, 1) };
#endif
static const xsos_kernel xsos_kernels[2][2][2][2] = XSOS_E_P(1);

/* ---- reduced test and groups ------------------------------------------------------------------- */
KX_INLINE int xsos_imag_zero(const kxvl_xsos_coeffs* c)
{
    return c->a1_im == 0.0 && c->a2_im == 0.0 && c->b1_im == 0.0 && c->b2_im == 0.0
           && c->q1_im == 0.0 && c->q2_im == 0.0;
}

KX_INLINE int xsos_reduced(const kxvl_xsos_section* sec, int R)
{
    return xsos_imag_zero(&sec->value) && (!R || xsos_imag_zero(&sec->increment));
}

typedef struct xsos_walk
{
    const kxvl_sos_filter* f;
    const kxvl_xsos_section* sections;
    kxvl_xsos_state* states;
    int R;
} xsos_walk;

KX_INLINE const kxvl_xsos_section* xsos_sec(const xsos_walk* w, size_t k)
{
    return w->sections + iir_idx(w->f, k);
}

/* Length of the group starting at entry k (a run of one kind; reduced runs of at most 4). */
static size_t xsos_group(const xsos_walk* w, size_t k, int* reduced)
{
    const size_t count = w->f->count;
    const int kind = xsos_reduced(xsos_sec(w, k), w->R);
    size_t g = 1;
    while (k + g < count && (!kind || g < 4) && xsos_reduced(xsos_sec(w, k + g), w->R) == kind)
        ++g;
    *reduced = kind;
    return g;
}

static size_t xsos_pass_count(const xsos_walk* w)
{
    size_t passes = 0;
    for (size_t k = 0; k < w->f->count;)
    {
        int reduced;
        const size_t g = xsos_group(w, k, &reduced);
        passes += (!reduced && w->R && XSOS_FUSE_RAMPED) ? (g + 1) / 2 : g;
        k += g;
    }
    return passes;
}

/* ---- one block of one channel pair (P = 1) or channel (P = 0) through the whole cascade ---------
 * ch:  the channels' rows from the block's first sample; buf: the inter-pass buffer rows.
 * F:   the channel rows hold floats (blocked cascade) or doubles (section-wise: buf == ch). */
static void xsos_block(const xsos_walk* w, size_t c0, int P, void* const* ch, void* const* buf,
                       int F, size_t n, size_t s)
{
    const kxvl_sos_filter* f = w->f;
    const size_t count = f->count, stride = f->state_stride;
    const int R = w->R;
    iir_sos_kernel const sos2[2][2] = {
        { KX_FN(kxvl_iir_sos_kernel)(2, P, R, 0, 0), KX_FN(kxvl_iir_sos_kernel)(2, P, R, 0, F) },
        { KX_FN(kxvl_iir_sos_kernel)(2, P, R, F, 0), KX_FN(kxvl_iir_sos_kernel)(2, P, R, F, F) }
    };
    for (size_t k = 0; k < count;)
    {
        int reduced;
        const size_t g = xsos_group(w, k, &reduced);
        if (reduced)
        {
            /* Section A = (a1_re, a2_re, b0, b1_re, b2_re) with history (x1, x2, w1_re, w2_re),
             * then B = (p1, p2, b0, q1_re, q2_re) with history (w1_re, w2_re, y1, y2). */
            kxvl_sos_section wa[8];
            kxvl_sos_state ws[8][2];
            kxvl_xsos_state* xs[4][2];
            for (size_t j = 0; j < g; ++j)
            {
                const size_t idx = iir_idx(f, k + j);
                const kxvl_xsos_section* x = w->sections + idx;
                const kxvl_xsos_coeffs* src[2] = { &x->value, &x->increment };
                for (int half = 0; half < 1 + R; ++half)
                {
                    const kxvl_xsos_coeffs* q = src[half];
                    kxvl_sos_coeffs* a = half ? &wa[2 * j].increment : &wa[2 * j].value;
                    kxvl_sos_coeffs* b = half ? &wa[2 * j + 1].increment : &wa[2 * j + 1].value;
                    a->a1 = q->a1_re, a->a2 = q->a2_re, a->b0 = q->b0, a->b1 = q->b1_re, a->b2 = q->b2_re;
                    b->a1 = q->p1, b->a2 = q->p2, b->b0 = q->b0, b->b1 = q->q1_re, b->b2 = q->q2_re;
                }
                for (int c = 0; c <= P; ++c)
                {
                    kxvl_xsos_state* r = w->states + (c0 + c) * stride + idx;
                    xs[j][c] = r;
                    ws[2 * j][c] = (kxvl_sos_state){ r->x1, r->x2, r->w1_re, r->w2_re };
                    ws[2 * j + 1][c] = (kxvl_sos_state){ r->w1_re, r->w2_re, r->y1, r->y2 };
                }
            }
            for (size_t j = 0; j < g; ++j)
            {
                const int first = k + j == 0, last = k + j + 1 == count;
                const kxvl_sos_section* sec[2] = { &wa[2 * j], &wa[2 * j + 1] };
                kxvl_sos_state* st[4] = { &ws[2 * j][0], &ws[2 * j][1], &ws[2 * j + 1][0],
                                          &ws[2 * j + 1][1] };
                sos2[first][last](sec, st, first ? ch : buf, last ? ch : buf, n, s);
            }
            for (size_t j = 0; j < g; ++j)
                for (int c = 0; c <= P; ++c)
                {
                    kxvl_xsos_state* r = xs[j][c];
                    const kxvl_sos_state* a = &ws[2 * j][c];
                    const kxvl_sos_state* b = &ws[2 * j + 1][c];
                    r->x1 = a->x1, r->x2 = a->x2;
                    r->w1_re = a->y1, r->w2_re = a->y2;
                    r->w1_im = 0.0, r->w2_im = 0.0;
                    r->y1 = b->y1, r->y2 = b->y2;
                }
        }
        else
        {
            const size_t step = (R && XSOS_FUSE_RAMPED) ? 2 : 1;
            for (size_t j = 0; j < g; j += step)
            {
                const size_t m = (j + 1 < g && step == 2) ? 2 : 1;
                const kxvl_xsos_section* sec[2];
                kxvl_xsos_state* st[4] = { 0 };
                for (size_t q = 0; q < m; ++q)
                {
                    const size_t idx = iir_idx(f, k + j + q);
                    sec[q] = w->sections + idx;
                    st[2 * q] = w->states + c0 * stride + idx;
                    if (P)
                        st[2 * q + 1] = w->states + (c0 + 1) * stride + idx;
                }
                const int first = k + j == 0, last = k + j + m == count;
                const int fi = F && first, fo = F && last;
                xsos_kernel kern = xsos_kernels[P][R][fi][fo];
#if XSOS_FUSE_RAMPED
                if (m == 2)
                    kern = xsos_fused[P][fi][fo];
#endif
                kern(sec, st, first ? ch : buf, last ? ch : buf, n, s);
            }
        }
        k += g;
    }
}

/* ---- blocked cascade on float channels --------------------------------------------------------- */
static void xsos_cascade(const kxvl_sos_filter* f, float** channels, size_t nch, size_t nsamples,
                         int R)
{
    assert(iir_order_is_unique(f));
    if (!f->count || !nch || !nsamples)
        return;
    const xsos_walk w = { f, (const kxvl_xsos_section*)f->sections, (kxvl_xsos_state*)f->states, R };
    const size_t block = xsos_pass_count(&w) < 2 ? nsamples : IIR_BLOCK;
    double buf[2][IIR_BLOCK];
    void* bufrows[2] = { buf[0], buf[1] };
    for (size_t c = 0; c < nch;)
    {
        const int P = c + 2 <= nch;
        for (size_t s = 0; s < nsamples; s += block)
        {
            const size_t n = nsamples - s < block ? nsamples - s : block;
            void* chrows[2] = { channels[c] + s, P ? channels[c + 1] + s : NULL };
            xsos_block(&w, c, P, chrows, bufrows, 1, n, s);
        }
        c += P ? 2 : 1;
    }
}

void KX_FN(kxvl_iir_xsos_cascade)(const kxvl_sos_filter* f, float** channels, size_t nch,
                                  size_t nsamples, int ramp)
{
    xsos_cascade(f, channels, nch, nsamples, ramp != 0);
}

/* ---- section-wise cascade on double channels: every pass over the whole call ---------------- */
void KX_FN(kxvl_iir_xsos_cascade_sectionwise)(const kxvl_sos_filter* f, double** channels,
                                              size_t nch, size_t nsamples, int ramp)
{
    assert(iir_order_is_unique(f));
    if (!f->count || !nsamples)
        return;
    const xsos_walk w = { f, (const kxvl_xsos_section*)f->sections, (kxvl_xsos_state*)f->states,
                          ramp != 0 };
    for (size_t c = 0; c < nch;)
    {
        const int P = c + 2 <= nch;
        void* rows[2] = { channels[c], P ? channels[c + 1] : NULL };
        xsos_block(&w, c, P, rows, rows, 0, nsamples, 0);
        c += P ? 2 : 1;
    }
}
