// Scalar models of the IIR section engine, written for clarity, one channel at a time.
//
// Two kinds:
// - build models: the exact arithmetic, grouping, blocking and ramp restarts of one build
//   ("sse2": every product and sum rounded; "avx2"/"avx512": fused multiply-add), so a
//   build's filters can be compared with them bit for bit;
// - references: direct-form filters in double (complex recurrences for extended sections)
//   with ramped coefficients formed as value + i * increment, independent of any build.
#pragma once

#include "kxvl/kxvl.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

// The models state the roundings exactly: no contraction of products and sums.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace iirmodel
{
// The fused builds avx2 and avx512 share their per-sample arithmetic but still differ: ramped
// group sizes (triplesFor), the order of the sum in nearIdentity, and the way analogResponse
// multiplies up its last points.
enum class Build
{
    sse2,
    avx2,
    avx512
};

inline bool fused (Build b) { return b != Build::sse2; }

// ---- list entries ----------------------------------------------------------------------------
inline size_t idx (const kxvl_sos_filter& f, size_t k) { return f.order ? f.order[k] : k; }

// ---- second-order sections --------------------------------------------------------------------

// Coefficient start value of a kernel call whose block begins at sample s of the call.
inline double rampStart (Build b, double v, double d, size_t s)
{
    // Returning v itself keeps its exact bits; adding 0 * d could turn a negative zero into a
    // positive one.
    if (s == 0)
        return v;
    // A later block starts from value + s * increment, computed afresh. At s = 128 this need not
    // equal the value reached by 128 rounded additions, so the block length is part of a ramped
    // filter's exact result.
    const double sd = (double) s;
    if (fused (b))
        return std::fma (sd, d, v);
    const double p = sd * d;
    return v + p;
}

// One sample of one section: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2 in the build's rounding.
inline double sosStep (Build b, bool ramped, const double c[5], double x, double x1, double x2,
                       double y1, double y2)
{
    // The array order is that of the five doubles starting at value.a1, which the callers copy by
    // walking a pointer from that member.
    const double a1 = c[0], a2 = c[1], b0 = c[2], b1 = c[3], b2 = c[4];
    if (! fused (b))
    {
        // ((b0 x + (b1 x1 + b2 x2)) - a2 y2) - a1 y1, every operation rounded
        const double t1 = b1 * x1, t2 = b2 * x2;
        double p = t1 + t2;
        const double t0 = b0 * x;
        p = t0 + p;
        const double u2 = a2 * y2;
        p = p - u2;
        const double u1 = a1 * y1;
        return p - u1;
    }
    // Only the b2 product is rounded by itself; each later term joins with a single rounding.
    // Reordering the terms keeps the mathematics but changes the last bits.
    double p = b2 * x2;
    p = std::fma (b1, x1, p);
    p = std::fma (b0, x, p);
    if (ramped)
    {
        // The negated form has the same magnitude as the static path, since rounding to nearest is
        // symmetric, but may give a zero the other sign. With a zero input and history and
        // positive a1, a2 and b coefficients, this path returns -0.0 and the static one +0.0,
        // which a bitwise comparison sees.
        const double t = std::fma (a2, y2, -p); // a2 y2 - p
        return std::fma (-a1, y1, -t);          // -(a1 y1) - t
    }
    p = std::fma (-a2, y2, p);
    return std::fma (-a1, y1, p);
}

// Size of the group starting at entry k.
inline size_t groupSize (size_t k, size_t n, bool triples)
{
    // Needs k < n. With triples, seven entries split as 2, 2, 3 and five as 2, 3, so a single
    // occurs only for a list of one. Without triples five entries split as 2, 2, 1.
    const size_t rem = n - k;
    if (triples)
        return rem == 3 ? 3 : (rem == 1 ? 1 : 2);
    return rem >= 2 ? 2 : 1;
}
// Static calls use triples in every build, ramped calls only in avx512. The answer also feeds the
// group count that decides whether sosCascade works in blocks.
inline bool triplesFor (Build b, bool ramped) { return ! ramped || b == Build::avx512; }

// Runs one group of a second-order cascade over sig[0..n) in place for one channel, starting
// at block offset s; states[k] is the record of member k.
inline void sosGroup (Build b, bool ramped, const kxvl_sos_section* const* sec,
                      kxvl_sos_state* const* st, size_t g, double* sig, size_t n, size_t s)
{
    // The members run in lockstep, one sample through the whole group at a time. Coefficients and
    // histories are local copies, and the records are written back once at the end.
    double c[3][5], d[3][5], y1[3], y2[3];
    for (size_t k = 0; k < g; ++k)
    {
        // Reading five doubles from a1 onwards relies on the members lying in the order a1, a2,
        // b0, b1, b2 without gaps, in both value and increment.
        const double* v = &sec[k]->value.a1;
        const double* inc = &sec[k]->increment.a1;
        for (int j = 0; j < 5; ++j)
        {
            c[k][j] = ramped ? rampStart (b, v[j], inc[j], s) : v[j];
            d[k][j] = inc[j];
        }
        y1[k] = st[k]->y1;
        y2[k] = st[k]->y2;
    }
    // Only the first member's input history is loaded. Later members take their neighbour's output
    // history instead, so whatever x1 and x2 their records held on entry is ignored. Grouping
    // therefore affects the result if the records disagree.
    double x1 = st[0]->x1, x2 = st[0]->x2;
    for (size_t i = 0; i < n; ++i)
    {
        double x = sig[i], y[3];
        for (size_t k = 0; k < g; ++k)
        {
            const double hx1 = k ? y1[k - 1] : x1, hx2 = k ? y2[k - 1] : x2;
            y[k] = sosStep (b, ramped, c[k], k ? y[k - 1] : x, hx1, hx2, y1[k], y2[k]);
        }
        x2 = x1, x1 = x;
        // The histories move only after every member has run, because member k reads y1[k - 1] and
        // y2[k - 1] as its neighbour's outputs of the previous samples.
        for (size_t k = 0; k < g; ++k)
            y2[k] = y1[k], y1[k] = y[k];
        sig[i] = y[g - 1];
        // Coefficients advance after the sample, so the first sample of a block uses the start
        // value unchanged. Each addition is rounded, and the error grows until the next block
        // restarts the ramp.
        if (ramped)
            for (size_t k = 0; k < g; ++k)
                for (int j = 0; j < 5; ++j)
                    c[k][j] += d[k][j];
    }
    for (size_t k = 0; k < g; ++k)
    {
        // Later members get their neighbour's last outputs as input history, which keeps the
        // records usable if the next call groups the list differently.
        st[k]->x1 = k ? y1[k - 1] : x1;
        st[k]->x2 = k ? y2[k - 1] : x2;
        st[k]->y1 = y1[k];
        st[k]->y2 = y2[k];
    }
}

// The second-order cascade for channel c of a call on signal sig (already widened to double);
// blocked: the float cascade (128-sample blocks with two or more groups), else section-wise.
inline void sosCascade (Build b, const kxvl_sos_filter& f, size_t c, double* sig, size_t ns,
                        bool ramped, bool blocked)
{
    const size_t n = f.count;
    // With no sections or no samples, the signal and the states stay untouched.
    if (! n || ! ns)
        return;
    const bool triples = triplesFor (b, ramped);
    size_t groups = 0;
    for (size_t k = 0; k < n; k += groupSize (k, n, triples))
        ++groups;
    // The number of groups decides, not the number of sections: three static sections form one
    // group and run over the whole call, while three ramped ones in sse2 form 2 + 1 and are
    // blocked. For ns = 300 the blocks are 128, 128 and 44 samples, with ramps restarting at 0,
    // 128 and 256. For static coefficients and distinct records the block length does not alter
    // the result.
    const size_t block = (! blocked || groups < 2) ? ns : 128;
    auto* secs = static_cast<const kxvl_sos_section*> (f.sections);
    auto* states = static_cast<kxvl_sos_state*> (f.states);
    for (size_t s = 0; s < ns; s += block)
    {
        const size_t len = std::min (block, ns - s);
        for (size_t k = 0; k < n;)
        {
            const size_t g = groupSize (k, n, triples);
            const kxvl_sos_section* sec[3];
            kxvl_sos_state* st[3];
            for (size_t j = 0; j < g; ++j)
            {
                sec[j] = secs + idx (f, k + j);
                // Each channel's states start state_stride records after the previous channel's.
                // Section and state share the record index, so a state belongs to its record and
                // not to its position in the order list.
                st[j] = states + c * f.state_stride + idx (f, k + j);
            }
            sosGroup (b, ramped, sec, st, g, sig + s, len, s);
            k += g;
        }
    }
}

// Parallel bank for channel c: out[i] += group sums (float: rounded to float, added in float).
template <typename T>
inline void sosBank (Build b, const kxvl_sos_filter& f, size_t c, const T* in, T* out, size_t ns,
                     bool ramped)
{
    const size_t n = f.count;
    const bool triples = triplesFor (b, ramped);
    auto* secs = static_cast<const kxvl_sos_section*> (f.sections);
    auto* states = static_cast<kxvl_sos_state*> (f.states);
    for (size_t k = 0; k < n;)
    {
        // Each group runs over the whole call before the next one starts, so ramps begin at the
        // plain value and never restart. Since out is written per group, in and out must be
        // different buffers once there is more than one group.
        const size_t g = groupSize (k, n, triples);
        double cf[3][5], d[3][5], y1[3], y2[3];
        kxvl_sos_state* st[3];
        for (size_t j = 0; j < g; ++j)
        {
            const kxvl_sos_section* sec = secs + idx (f, k + j);
            st[j] = states + c * f.state_stride + idx (f, k + j);
            for (int q = 0; q < 5; ++q)
                cf[j][q] = (&sec->value.a1)[q], d[j][q] = (&sec->increment.a1)[q];
            y1[j] = st[j]->y1, y2[j] = st[j]->y2;
        }
        // All members see the same input, so the first record's input history serves the whole
        // group; the others' x1 and x2 are not read, only overwritten at the end.
        double x1 = st[0]->x1, x2 = st[0]->x2;
        for (size_t i = 0; i < ns; ++i)
        {
            const double x = (double) in[i];
            double y[3], sum = 0;
            for (size_t j = 0; j < g; ++j)
            {
                y[j] = sosStep (b, ramped, cf[j], x, x1, x2, y1[j], y2[j]);
                // The first output is taken as it is, because adding it to 0.0 would lose the sign
                // of a negative zero.
                sum = j ? sum + y[j] : y[j];
            }
            // For float the group is summed in double and rounded once, then added in float. Five
            // static sections form groups of 2 and 3, giving two float additions per sample, so
            // the grouping shows in the result.
            if constexpr (sizeof (T) == sizeof (float))
                out[i] = out[i] + (float) sum;
            else
                out[i] = out[i] + sum;
            x2 = x1, x1 = x;
            for (size_t j = 0; j < g; ++j)
                y2[j] = y1[j], y1[j] = y[j];
            if (ramped)
                for (size_t j = 0; j < g; ++j)
                    for (int q = 0; q < 5; ++q)
                        cf[j][q] += d[j][q];
        }
        for (size_t j = 0; j < g; ++j)
            st[j]->x1 = x1, st[j]->x2 = x2, st[j]->y1 = y1[j], st[j]->y2 = y2[j];
        k += g;
    }
}

// ---- extended sections -------------------------------------------------------------------------
inline bool imagZero (const kxvl_xsos_coeffs& c)
{
    // The comparison accepts negative zero as zero, while a NaN makes the section general.
    return c.a1_im == 0.0 && c.a2_im == 0.0 && c.b1_im == 0.0 && c.b2_im == 0.0 && c.q1_im == 0.0
           && c.q2_im == 0.0;
}
inline bool isReduced (const kxvl_xsos_section& s, bool ramped)
{
    // Increments count only in a ramped call, so one and the same section can be reduced when
    // static and general when ramped.
    return imagZero (s.value) && (! ramped || imagZero (s.increment));
}

// One sample of a general extended section in the build's rounding; updates the state.
inline double xsosStep (Build b, const double* k, kxvl_xsos_state& h, double x)
{
    // These index the fifteen doubles starting at a1_re and must follow the member order of the
    // coefficients. p1, p2 and b0 have no imaginary part.
    enum { A1R, A1I, A2R, A2I, B1R, B1I, B2R, B2I, P1, P2, Q1R, Q1I, Q2R, Q2I, B0 };
    // The first stage is w = b0 x + b1 x1 + b2 x2 - a1 w1 - a2 w2 with complex coefficients; x and
    // b0 are real, so wi has no b0 term. The second stage keeps only real parts: y = b0 Re w +
    // Re(q1 w1) + Re(q2 w2) - p1 y1 - p2 y2. Terms such as +A2I * w2_im come from the minus sign
    // meeting i squared.
    double wr, wi, y;
    if (! fused (b))
    {
        const double r1 = k[B1R] * h.x1 + k[B2R] * h.x2;
        const double r2 = k[B0] * x + r1;
        const double r3 = k[A2I] * h.w2_im + r2;
        const double r4 = r3 - k[A2R] * h.w2_re;
        const double r5 = k[A1I] * h.w1_im + r4;
        wr = r5 - k[A1R] * h.w1_re;
        const double i1 = k[B1I] * h.x1 + k[B2I] * h.x2;
        const double i2 = i1 - k[A2I] * h.w2_re;
        const double i3 = i2 - k[A2R] * h.w2_im;
        const double i4 = i3 - k[A1I] * h.w1_re;
        wi = i4 - k[A1R] * h.w1_im;
        const double o1 = k[Q2R] * h.w2_re - k[Q2I] * h.w2_im;
        const double o2 = k[Q1R] * h.w1_re + o1;
        const double o3 = o2 - k[Q1I] * h.w1_im;
        const double o4 = k[B0] * wr + o3;
        const double o5 = o4 - k[P2] * h.y2;
        y = o5 - k[P1] * h.y1;
    }
    else
    {
        wr = k[B2R] * h.x2;
        wr = std::fma (k[B1R], h.x1, wr);
        wr = std::fma (k[B0], x, wr);
        wr = std::fma (k[A2I], h.w2_im, wr);
        wr = std::fma (-k[A2R], h.w2_re, wr);
        wr = std::fma (k[A1I], h.w1_im, wr);
        wr = std::fma (-k[A1R], h.w1_re, wr);
        wi = k[B2I] * h.x2;
        wi = std::fma (k[B1I], h.x1, wi);
        wi = std::fma (-k[A2I], h.w2_re, wi);
        wi = std::fma (-k[A2R], h.w2_im, wi);
        wi = std::fma (-k[A1I], h.w1_re, wi);
        wi = std::fma (-k[A1R], h.w1_im, wi);
        y = k[Q2R] * h.w2_re;
        y = std::fma (-k[Q2I], h.w2_im, y);
        y = std::fma (k[Q1R], h.w1_re, y);
        y = std::fma (-k[Q1I], h.w1_im, y);
        y = std::fma (k[B0], wr, y);
        y = std::fma (-k[P2], h.y2, y);
        y = std::fma (-k[P1], h.y1, y);
    }
    // The shift comes last because y combines the new w with the old w1 and w2.
    h.x2 = h.x1, h.x1 = x;
    h.w2_re = h.w1_re, h.w2_im = h.w1_im, h.w1_re = wr, h.w1_im = wi;
    h.y2 = h.y1, h.y1 = y;
    return y;
}

// Extended cascade for channel c on sig (widened); blocked as the float operation, else
// section-wise.
inline void xsosCascade (Build b, const kxvl_sos_filter& f, size_t c, double* sig, size_t ns,
                         bool ramped, bool blocked)
{
    const size_t n = f.count;
    if (! n || ! ns)
        return;
    auto* secs = static_cast<const kxvl_xsos_section*> (f.sections);
    auto* states = static_cast<kxvl_xsos_state*> (f.states);
    struct Group { size_t k, g; bool reduced; };
    std::vector<Group> groups;
    size_t passes = 0;
    for (size_t k = 0; k < n;)
    {
        const bool red = isReduced (secs[idx (f, k)], ramped);
        size_t g = 1;
        // A run of equal kind forms a group; reduced runs stop at four, general ones have no
        // limit. Five reduced entries followed by two general ones give lengths 4, 1, 2.
        while (k + g < n && (! red || g < 4) && isReduced (secs[idx (f, k + g)], ramped) == red)
            ++g;
        groups.push_back ({ k, g, red });
        // The sections below run one by one whatever their group, so group lengths matter only
        // through this count. Ramped general sections in sse2 count as one pass per pair: two make
        // one pass and stay unblocked, three make two and are blocked.
        passes += (! red && ramped && b == Build::sse2) ? (g + 1) / 2 : g;
        k += g;
    }
    const size_t block = (! blocked || passes < 2) ? ns : 128;
    for (size_t s = 0; s < ns; s += block)
    {
        const size_t len = std::min (block, ns - s);
        for (const Group& gr : groups)
            for (size_t j = 0; j < gr.g; ++j)
            {
                const size_t id = idx (f, gr.k + j);
                const kxvl_xsos_section& x = secs[id];
                kxvl_xsos_state& st = states[c * f.state_stride + id];
                if (gr.reduced)
                {
                    // With zero imaginary parts the section is two real second-order sections in
                    // series, the first producing w and the second y. Both take the same b0, and
                    // values and increments are split alike so that ramps carry over.
                    kxvl_sos_section a {}, bb {};
                    const kxvl_xsos_coeffs* srcs[2] = { &x.value, &x.increment };
                    kxvl_sos_coeffs* da[2] = { &a.value, &a.increment };
                    kxvl_sos_coeffs* db[2] = { &bb.value, &bb.increment };
                    for (int h = 0; h < 2; ++h)
                    {
                        *da[h] = { srcs[h]->a1_re, srcs[h]->a2_re, srcs[h]->b0, srcs[h]->b1_re, srcs[h]->b2_re };
                        *db[h] = { srcs[h]->p1, srcs[h]->p2, srcs[h]->b0, srcs[h]->q1_re, srcs[h]->q2_re };
                    }
                    kxvl_sos_state sa { st.x1, st.x2, st.w1_re, st.w2_re };
                    // The history of w is both the output history of the first section and the
                    // input history of the second.
                    kxvl_sos_state sb { st.w1_re, st.w2_re, st.y1, st.y2 };
                    const kxvl_sos_section* sec[2] = { &a, &bb };
                    kxvl_sos_state* sts[2] = { &sa, &sb };
                    sosGroup (b, ramped, sec, sts, 2, sig + s, len, s);
                    // The imaginary histories are stored as zero, discarding whatever they held
                    // before the call.
                    st = { sa.x1, sa.x2, sa.y1, 0.0, sa.y2, 0.0, sb.y1, sb.y2 };
                }
                else
                {
                    double k[15], d[15];
                    for (int q = 0; q < 15; ++q)
                    {
                        const double v = (&x.value.a1_re)[q];
                        d[q] = (&x.increment.a1_re)[q];
                        // The ramp restarts at each block from the call's sample offset s and then
                        // grows by rounded additions, as in sosGroup.
                        k[q] = ramped ? rampStart (b, v, d[q], s) : v;
                    }
                    for (size_t i = 0; i < len; ++i)
                    {
                        sig[s + i] = xsosStep (b, k, st, sig[s + i]);
                        if (ramped)
                            for (int q = 0; q < 15; ++q)
                                k[q] += d[q];
                    }
                }
            }
    }
}

// ---- responses: single precision per point, in the build's rounding ------------------------------
// fma-or-not on floats: a*b + c with one rounding (fused builds) or two.
inline float fmaF (Build b, float a, float x, float c) { return fused (b) ? std::fma (a, x, c) : a * x + c; }

inline bool nearIdentity (Build b, const kxvl_sos_coeffs& c)
{
    const double e2 = std::fabs (c.b2 - c.a2), e1 = std::fabs (c.b1 - c.a1), e0 = std::fabs (c.b0 - 1.0);
    // m bounds |N - D| on the unit circle. Each build adds the three distances in its own order,
    // which can decide a borderline case.
    const double m = b == Build::sse2 ? (e2 + e1) + e0 : b == Build::avx2 ? e1 + (e2 + e0) : (e1 + e0) + e2;
    // The negated test also turns away a NaN, so such a section is evaluated and not skipped.
    if (! (m <= 1e-7))
        return false;
    // r1 and r2 are the distances of the poles inside the unit circle, 1 - |pole|. A complex pair
    // has |pole| = sqrt(a2); real poles are (-a1 ± sqrt(disc)) / 2.
    const double disc = fused (b) ? std::fma (c.a1, c.a1, -4.0 * c.a2) : c.a1 * c.a1 - 4.0 * c.a2;
    double r1, r2;
    if (disc < 0.0)
        r1 = r2 = 1.0 - std::sqrt (c.a2);
    else
        r1 = 1.0 - std::fabs (std::sqrt (disc) - c.a1) / 2.0, r2 = 1.0 - std::fabs (std::sqrt (disc) + c.a1) / 2.0;
    // On the unit circle |D| is at least r1 * r2, so this keeps |H - 1| within about 1e-7. For a1
    // = 0 and a2 = 0.25, r1 = r2 = 0.5 and m may be at most 2.5e-8. Poles on or outside the circle
    // are never skipped.
    return r1 > 0.0 && r2 > 0.0 && (1e-7 * r1) * r2 >= m;
}

struct Expanded { float n0, n1, n2, d0, d1, d2; };
// Rewrites N and D as polynomials in u = v - s, where v is the unit delay and s is 1 or -1, so s *
// s = 1. The sums that may cancel are formed in double before rounding to float: b0 = 1, b1 = -2,
// b2 = 1 with s = 1 gives n0 = 0, n1 = 0, n2 = 1, that is N = u * u.
inline Expanded expand (Build b, const kxvl_sos_coeffs& c, double s)
{
    const double d0 = fused (b) ? 1.0 + (c.a1 * s + c.a2) : c.a2 + (c.a1 * s + 1.0);
    return { (float) ((c.b0 + c.b2) + c.b1 * s), (float) (c.b1 + 2.0 * s * c.b2), (float) c.b2,
             (float) d0, (float) (c.a1 + 2.0 * s * c.a2), (float) c.a2 };
}

struct UPoint { float ur, sn, reu2, imu2; };
inline UPoint prepare (Build b, float cs, float sn, float s)
{
    const float sin2 = sn * sn;
    // Given cs² + sn² = 1, both forms equal cs - s. The quotient avoids the cancellation when cs
    // is near s: cs = 0.6, sn = 0.8, s = 1 gives -0.64 / 1.6 = -0.4. Since u = ur - i sn, its
    // square has the parts reu2 and -2 sn ur.
    const float ur = (cs * s >= 0.0f) ? (sin2 * -s) / (std::fabs (cs) + 1.0f) : cs - s;
    const float reu2 = fused (b) ? std::fma (ur, ur, -sin2) : ur * ur - sin2;
    return { ur, sn, reu2, (sn * -2.0f) * ur };
}

// Re and Im of N and D, then (hr, hi) = numerators of Re H and Im H, and g = 1 / |D|^2.
inline void evalSection (Build b, const Expanded& e, const UPoint& u, float& hr, float& hi, float& g)
{
    // The coefficients are real, so p0 enters only the real part, and p1 * sn is subtracted
    // because the imaginary part of u is -sn.
    auto poly = [&] (float p0, float p1, float p2, float& re, float& im) {
        if (fused (b))
            re = std::fma (u.ur, p1, std::fma (u.reu2, p2, p0)), im = std::fma (p2, u.imu2, -(p1 * u.sn));
        else
            re = (p2 * u.reu2 + p1 * u.ur) + p0, im = p2 * u.imu2 - p1 * u.sn;
    };
    float nr, ni, dr, di;
    poly (e.n0, e.n1, e.n2, nr, ni);
    poly (e.d0, e.d1, e.d2, dr, di);
    // The numerators are those of N times conj(D). They stay apart from g because cascadeResponse
    // rounds each product with g, while the fused bankResponse merges it into its sum.
    if (fused (b))
    {
        g = 1.0f / std::fma (di, di, dr * dr);
        hr = std::fma (di, ni, nr * dr), hi = std::fma (-nr, di, ni * dr);
    }
    else
    {
        g = 1.0f / (di * di + dr * dr);
        hr = ni * di + nr * dr, hi = ni * dr - di * nr;
    }
}

// Finds the first negative cosine by bisection, so cs must hold all non-negative values before the
// negative ones, as for angles rising from 0 to pi. For 1, 0.5, -0.2, -1 it returns 2; without
// negative values it returns n.
inline size_t splitIndex (const float* cs, size_t n)
{
    size_t lo = 0, hi = n;
    while (lo < hi)
    {
        const size_t mid = lo + (hi - lo) / 2;
        (cs[mid] >= 0.0f) ? lo = mid + 1 : hi = mid;
    }
    return lo;
}

inline void cascadeResponse (Build b, const kxvl_sos_coeffs* sec, size_t count, const float* cs,
                             const float* sn, float* re, float* im, size_t n)
{
    const size_t k = splitIndex (cs, n);
    for (size_t i = 0; i < n; ++i)
    {
        // Expanding about the nearer of 1 and -1 keeps u small at both ends of the frequency
        // range.
        const float s = i < k ? 1.0f : -1.0f;
        const UPoint u = prepare (b, cs[i], sn[i], s);
        for (size_t j = 0; j < count; ++j)
        {
            // A skipped section leaves re and im bit for bit as they were, which multiplying by a
            // value close to 1 would not ensure.
            if (nearIdentity (b, sec[j]))
                continue;
            float hr, hi, g;
            evalSection (b, expand (b, sec[j], s), u, hr, hi, g);
            hr *= g, hi *= g;
            // Both old parts are saved first, because re[i] is overwritten before im[i] is
            // computed. The result is multiplied into what the arrays already hold.
            const float r = re[i], m = im[i];
            re[i] = fused (b) ? std::fma (hr, r, -(hi * m)) : r * hr - hi * m;
            im[i] = fused (b) ? std::fma (hr, m, hi * r) : hr * m + hi * r;
        }
    }
}

inline void bankResponse (Build b, const kxvl_sos_coeffs* sec, size_t count, const float* cs,
                          const float* sn, float* re, float* im, size_t n)
{
    const size_t split = splitIndex (cs, n);
    const size_t W = fused (b) ? 8 : 4;
    auto addOne = [&] (const Expanded& e, const UPoint& u, float& sr, float& si) {
        float hr, hi, g;
        evalSection (b, e, u, hr, hi, g);
        if (fused (b))
            sr = std::fma (g, hr, sr), si = std::fma (g, hi, si);
        else
            sr = sr + hr * g, si = si + hi * g;
    };
    for (size_t i = 0; i < n; ++i)
    {
        const bool lower = i < split;
        // Blocks of 256 points are counted from the start of each half. The tail is the last len %
        // 4 points of a block, so only a half's last block can have one: a half of 150 points has
        // its tail at j = 148 and 149.
        const size_t j = lower ? i : i - split, half = lower ? split : n - split;
        const size_t blockStart = j / 256 * 256, len = std::min<size_t> (256, half - blockStart);
        const bool tail = j - blockStart >= len - len % 4;
        const float s = lower ? 1.0f : -1.0f;
        const UPoint u = prepare (b, cs[i], sn[i], s);
        float sr = 0.0f, si = 0.0f;
        for (size_t k0 = 0; k0 < count; k0 += 16)
        {
            const size_t g = std::min<size_t> (16, count - k0);
            size_t k = 0;
            if (tail && g >= W)
            {
                // On tail points the sections are spread over W partial sums, the first of which
                // starts from the running sum of earlier chunks. With g = 11, eight sections go
                // through the lanes and three are added singly; other points add all sections in
                // list order.
                float pr[8] = { sr }, pi[8] = { si };
                for (; k < g / W * W; ++k)
                    addOne (expand (b, sec[k0 + k], s), u, pr[k % W], pi[k % W]);
                // The folding order fixes the rounding and differs between the lane widths.
                if (W == 8)
                    sr = ((pr[0] + pr[4]) + (pr[2] + pr[6])) + ((pr[1] + pr[5]) + (pr[3] + pr[7])),
                    si = ((pi[0] + pi[4]) + (pi[2] + pi[6])) + ((pi[1] + pi[5]) + (pi[3] + pi[7]));
                else
                    sr = (pr[1] + pr[3]) + (pr[0] + pr[2]), si = (pi[1] + pi[3]) + (pi[0] + pi[2]);
            }
            for (; k < g; ++k)
                addOne (expand (b, sec[k0 + k], s), u, sr, si);
        }
        // The bank's sum multiplies the existing response. No near-identity section is left out
        // above, since each one still contributes about 1 to the sum.
        const float r = re[i], m = im[i];
        re[i] = fused (b) ? std::fma (r, sr, -(si * m)) : r * sr - si * m;
        im[i] = fused (b) ? std::fma (si, r, sr * m) : sr * m + si * r;
    }
}

// Analog lists: kind 0 response, 1 phase, 2 power (re is the data).
inline void analogResponse (Build b, int kind, const kxvl_analog_section* sec, size_t count,
                            const float* w, float* re, float* im, size_t n)
{
    struct E { float a0, a1, a2, b0, b1, b2, a1q, b1q; };
    std::vector<E> es;
    for (size_t j = 0; j < count; ++j)
    {
        const kxvl_analog_section& a = sec[j];
        // Equality is tested on the doubles, before rounding to float. Dropped sections also move
        // the later ones forward, so the chunks of 16 below count only those kept.
        if (a.a0 == a.b0 && a.a1 == a.b1 && a.a2 == a.b2)
            continue;
        E e { (float) a.a0, (float) a.a1, (float) a.a2, (float) a.b0, (float) a.b1, (float) a.b2, 0, 0 };
        e.a1q = e.a1 * e.a1, e.b1q = e.b1 * e.b1;
        es.push_back (e);
    }
    for (size_t i = 0; i < n; ++i)
    {
        const float om = w[i], w2 = om * om;
        // The last n % 4 points take the single-point path: for n = 10 these are i = 8 and 9.
        const bool single = i >= n - n % 4;
        auto nd = [&] (const E& e, float& dr, float& di, float& nr, float& ni) {
            // With p = i w, p squared is -w2, so the outer coefficients form the real part and the
            // middle one the imaginary part.
            dr = fused (b) ? std::fma (-e.a2, w2, e.a0) : e.a0 - e.a2 * w2;
            nr = fused (b) ? std::fma (-e.b2, w2, e.b0) : e.b0 - e.b2 * w2;
            di = e.a1 * om, ni = e.b1 * om;
        };
        auto pnpd = [&] (const E& e, float& pn, float& pd) {
            float dr, di, nr, ni;
            nd (e, dr, di, nr, ni);
            // The squared magnitudes use the prepared squares a1q and b1q times w2; squaring di or
            // ni would round differently.
            pn = fmaF (b, nr, nr, e.b1q * w2), pd = fmaF (b, dr, dr, e.a1q * w2);
        };
        for (size_t k0 = 0; k0 < es.size(); k0 += 16)
        {
            const size_t m = std::min<size_t> (16, es.size() - k0);
            const E* e = es.data() + k0;
            // The power kind works on re alone and neither reads nor writes im.
            if (kind == 2)
            {
                float v = re[i];
                size_t k = 0;
                auto step = [&] (float& acc, size_t j) { float pn, pd; pnpd (e[j], pn, pd); acc = (acc * pn) / pd; };
                if (! single && fused (b))
                    for (; k + 2 <= m; k += 2)
                    {
                        float pn1, pd1, pn2, pd2;
                        pnpd (e[k], pn1, pd1), pnpd (e[k + 1], pn2, pd2);
                        // Both numerators are multiplied in before either division, unlike two
                        // calls of step. An odd last section is left to the loop at the end.
                        v = (((v * pn1) * pn2) / pd1) / pd2;
                    }
                else if (single && b == Build::avx512 && m >= 4)
                {
                    // Lane 0 carries the value so far and the others start at 1. For m = 11, eight
                    // sections pass through the four lanes and three follow singly.
                    float p[4] = { v, 1, 1, 1 };
                    for (; k < m / 4 * 4; ++k)
                        step (p[k % 4], k);
                    v = (p[0] * p[2]) * (p[1] * p[3]);
                }
                else if (single && m >= 8)
                {
                    float p[8] = { v, 1, 1, 1, 1, 1, 1, 1 }, x[8];
                    // For m = 16, sse2 runs both eights through the same lanes, while avx2 builds
                    // the second eight as a separate product q and then merges it. For 9 to 15
                    // both take eight in lanes and the rest singly.
                    const size_t whole = b == Build::sse2 ? m / 8 * 8 : 8;
                    for (; k < whole; ++k)
                        step (p[k % 8], k);
                    std::copy (p, p + 8, x);
                    if (b == Build::avx2 && m == 16)
                    {
                        float q[8] = { 1, 1, 1, 1, 1, 1, 1, 1 };
                        for (; k < 16; ++k)
                            step (q[k - 8], k);
                        for (int j = 0; j < 8; ++j)
                            x[j] = q[j] * p[j];
                    }
                    float y[4];
                    for (int j = 0; j < 4; ++j)
                        y[j] = x[j] * x[j + 4];
                    v = (y[0] * y[2]) * (y[1] * y[3]);
                }
                for (; k < m; ++k)
                    step (v, k);
                re[i] = v;
                continue;
            }
            for (size_t k = 0; k < m; ++k)
            {
                float dr, di, nr, ni, ur, ui;
                nd (e[k], dr, di, nr, ni);
                if (kind == 0)
                {
                    const float g = 1.0f / fmaF (b, di, di, dr * dr);
                    ur = (fused (b) ? std::fma (ni, di, nr * dr) : ni * di + nr * dr) * g;
                    ui = (fused (b) ? std::fma (-nr, di, ni * dr) : ni * dr - nr * di) * g;
                }
                else
                {
                    const float pr = fused (b) ? std::fma (dr, nr, ni * di) : nr * dr + ni * di;
                    const float pi = fused (b) ? std::fma (-nr, di, ni * dr) : ni * dr - nr * di;
                    // Dividing N times conj(D) by its own magnitude leaves a factor of modulus 1,
                    // so only the phase of the data changes.
                    const float g = 1.0f / std::sqrt (fmaF (b, pi, pi, pr * pr));
                    ur = pr * g, ui = pi * g;
                }
                const float r = re[i], q = im[i];
                re[i] = fused (b) ? std::fma (ur, r, -(ui * q)) : r * ur - q * ui;
                im[i] = fused (b) ? std::fma (ur, q, ui * r) : q * ur + r * ui;
            }
        }
    }
}

// ---- double-precision references ---------------------------------------------------------------
// Direct form, coefficient at sample i = value + i * increment (ramped) in double.
inline void refSosCascade (const kxvl_sos_filter& f, size_t c, double* sig, size_t ns, bool ramped)
{
    auto* secs = static_cast<const kxvl_sos_section*> (f.sections);
    auto* states = static_cast<kxvl_sos_state*> (f.states);
    for (size_t k = 0; k < f.count; ++k)
    {
        const kxvl_sos_section& s = secs[idx (f, k)];
        kxvl_sos_state& st = states[c * f.state_stride + idx (f, k)];
        for (size_t i = 0; i < ns; ++i)
        {
            // The coefficient is formed anew from the sample index, so no rounding error
            // accumulates and no block length enters. Each section runs over the whole signal
            // using its own record's input history, so comparison with the build models needs
            // records whose histories agree.
            const double t = ramped ? (double) i : 0.0;
            const double a1 = s.value.a1 + t * s.increment.a1, a2 = s.value.a2 + t * s.increment.a2;
            const double b0 = s.value.b0 + t * s.increment.b0, b1 = s.value.b1 + t * s.increment.b1;
            const double b2 = s.value.b2 + t * s.increment.b2;
            const double x = sig[i];
            const double y = b0 * x + b1 * st.x1 + b2 * st.x2 - a1 * st.y1 - a2 * st.y2;
            st.x2 = st.x1, st.x1 = x, st.y2 = st.y1, st.y1 = y;
            sig[i] = y;
        }
    }
}

inline void refXsosCascade (const kxvl_sos_filter& f, size_t c, double* sig, size_t ns, bool ramped)
{
    using cd = std::complex<double>;
    auto* secs = static_cast<const kxvl_xsos_section*> (f.sections);
    auto* states = static_cast<kxvl_xsos_state*> (f.states);
    for (size_t k = 0; k < f.count; ++k)
    {
        const kxvl_xsos_section& s = secs[idx (f, k)];
        kxvl_xsos_state& st = states[c * f.state_stride + idx (f, k)];
        // The complex history is held locally during the run and written back after the last
        // sample; the real histories are updated in the record directly.
        cd w1 (st.w1_re, st.w1_im), w2 (st.w2_re, st.w2_im);
        for (size_t i = 0; i < ns; ++i)
        {
            const double t = ramped ? (double) i : 0.0;
            kxvl_xsos_coeffs q;
            for (int j = 0; j < 15; ++j)
                (&q.a1_re)[j] = (&s.value.a1_re)[j] + t * (&s.increment.a1_re)[j];
            const cd a1 (q.a1_re, q.a1_im), a2 (q.a2_re, q.a2_im), b1 (q.b1_re, q.b1_im),
                b2 (q.b2_re, q.b2_im), q1 (q.q1_re, q.q1_im), q2 (q.q2_re, q.q2_im);
            const double x = sig[i];
            const cd w = q.b0 * x + b1 * st.x1 + b2 * st.x2 - a1 * w1 - a2 * w2;
            // As in xsosStep, w1 and w2 are still the previous two values here, while w is the new
            // one.
            const double y = q.b0 * w.real() + (q1 * w1).real() + (q2 * w2).real() - q.p1 * st.y1
                             - q.p2 * st.y2;
            st.x2 = st.x1, st.x1 = x;
            w2 = w1, w1 = w;
            st.y2 = st.y1, st.y1 = y;
            sig[i] = y;
        }
        st.w1_re = w1.real(), st.w1_im = w1.imag(), st.w2_re = w2.real(), st.w2_im = w2.imag();
    }
}

// Responses in double.
inline std::complex<double> refDigital (const kxvl_sos_coeffs& s, double theta)
{
    // v is the unit delay exp(-i theta), matching cs - i sn in prepare for cs = cos(theta) and sn
    // = sin(theta).
    const std::complex<double> v = std::polar (1.0, -theta);
    return (s.b0 + s.b1 * v + s.b2 * v * v) / (1.0 + s.a1 * v + s.a2 * v * v);
}
inline std::complex<double> refAnalog (const kxvl_analog_section& s, double w)
{
    const std::complex<double> p (0.0, w);
    return (s.b0 + s.b1 * p + s.b2 * p * p) / (s.a0 + s.a1 * p + s.a2 * p * p);
}
} // namespace iirmodel
