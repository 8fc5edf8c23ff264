// Random stable sections, order lists and signals for the section engine's tests.
#pragma once

#include "IirBuilds.h"

#include <complex>
#include <cstring>
#include <random>
#include <vector>

namespace iirtest
{
using cd = std::complex<double>;

struct Rng
{
    std::mt19937 gen;
    explicit Rng (unsigned seed) : gen (seed) {}
    double uni (double lo, double hi) { return std::uniform_real_distribution<double> (lo, hi) (gen); }
    cd pole (double rmax) { return std::polar (uni (0.2, rmax), uni (0.0, 3.14159)); }
};

// A second-order section with poles inside radius 0.9; ramped increments keep it stable over
// a few hundred samples.
inline kxvl_sos_section randomSos (Rng& r, double incScale = 1e-5)
{
    const cd p = r.pole (0.9);
    kxvl_sos_section s {};
    s.value = { -2.0 * p.real(), std::norm (p), r.uni (0.2, 1.0), r.uni (-0.5, 0.5), r.uni (-0.5, 0.5) };
    double* inc = &s.increment.a1;
    for (int j = 0; j < 5; ++j)
        inc[j] = incScale * r.uni (-1.0, 1.0);
    return s;
}

// An extended section: general (complex first stage) or reduced (all imaginary parts zero).
inline kxvl_xsos_section randomXsos (Rng& r, bool general, double incScale = 1e-5)
{
    kxvl_xsos_section s {};
    kxvl_xsos_coeffs& c = s.value;
    cd a1, a2;
    if (general)
    {
        const cd p = r.pole (0.85), q = r.pole (0.85) * cd (0.0, 1.0);
        a1 = -(p + q), a2 = p * q;
    }
    else
    {
        const cd p = r.pole (0.85);
        a1 = -2.0 * p.real(), a2 = std::norm (p);
    }
    const cd pp = r.pole (0.85);
    c.a1_re = a1.real(), c.a1_im = a1.imag(), c.a2_re = a2.real(), c.a2_im = a2.imag();
    c.b1_re = r.uni (-0.5, 0.5), c.b2_re = r.uni (-0.5, 0.5);
    c.p1 = -2.0 * pp.real(), c.p2 = std::norm (pp);
    c.q1_re = r.uni (-0.5, 0.5), c.q2_re = r.uni (-0.5, 0.5);
    c.b0 = r.uni (0.2, 1.0);
    if (general)
        c.b1_im = r.uni (-0.5, 0.5), c.b2_im = r.uni (-0.5, 0.5), c.q1_im = r.uni (-0.5, 0.5),
        c.q2_im = r.uni (-0.5, 0.5);
    double* inc = &s.increment.a1_re;
    const double* val = &s.value.a1_re;
    for (int j = 0; j < 15; ++j)
        inc[j] = val[j] == 0.0 ? 0.0 : incScale * r.uni (-1.0, 1.0);
    return s;
}

// count distinct indices below records, shuffled.
inline std::vector<uint16_t> randomOrder (Rng& r, size_t count, size_t records)
{
    std::vector<uint16_t> all (records);
    for (size_t i = 0; i < records; ++i)
        all[i] = (uint16_t) i;
    std::shuffle (all.begin(), all.end(), r.gen);
    all.resize (count);
    return all;
}

inline std::vector<float> randomSignal (Rng& r, size_t n)
{
    std::vector<float> v (n);
    for (auto& x : v)
        x = (float) r.uni (-1.0, 1.0);
    return v;
}

template <typename T>
inline bool sameBits (const std::vector<T>& a, const std::vector<T>& b)
{
    // An empty vector's data() may be null, which memcmp must not get even for no bytes.
    return a.size() == b.size() && (a.empty() || std::memcmp (a.data(), b.data(), a.size() * sizeof (T)) == 0);
}

// The engine's configurations of the test table.
struct Config
{
    size_t count, nch, ns;
    bool ramped, ordered;
};

inline std::vector<Config> configTable (size_t maxCount = 7)
{
    std::vector<Config> t;
    for (size_t count = 0; count <= maxCount; ++count)
        for (size_t nch = 1; nch <= 3; ++nch)
            for (size_t ns : { 0, 1, 2, 127, 128, 129, 300 })
                for (bool ramped : { false, true })
                    for (bool ordered : { false, true })
                        t.push_back ({ count, nch, ns, ramped, ordered });
    return t;
}

inline std::string describe (const std::string& build, const Config& c)
{
    return build + " count " + std::to_string (c.count) + " nch " + std::to_string (c.nch) + " ns "
           + std::to_string (c.ns) + (c.ramped ? " ramped" : " static") + (c.ordered ? " ordered" : "");
}

// float ulp at |v|.
inline double ulpOf (double v)
{
    const float f = std::fabs ((float) v);
    return (double) std::nextafter (f, INFINITY) - (double) f;
}
} // namespace iirtest
