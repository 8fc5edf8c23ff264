// Brute-force complex evaluation of pole-zero sections, shared by the filter-design tests.
#pragma once

#include "lumiro/dsp/PoleZero.h"

#include <cmath>
#include <complex>
#include <vector>

namespace dsptest
{
using cd = std::complex<double>;

// The finite roots of a root pair (an infinite real root is no root).
inline std::vector<cd> finiteRoots (const kesh::RootPair& r)
{
    if (r.complex)
        return { cd (r.first, r.second), cd (r.first, -r.second) };
    std::vector<cd> out;
    for (double v : { r.first, r.second })
        if (! std::isinf (v))
            out.emplace_back (v, 0.0);
    return out;
}

inline cd rootProduct (const kesh::RootPair& r, cd x)
{
    cd p (1.0, 0.0);
    for (const cd& root : finiteRoots (r))
        p *= x - root;
    return p;
}

// gain * Z(x) / P(x) multiplied over the sections.
inline cd evaluateSections (const kesh::PoleZeroSection* s, int count, cd x)
{
    cd h (1.0, 0.0);
    for (int i = 0; i < count; ++i)
        h *= s[i].gain * rootProduct (s[i].zeros, x) / rootProduct (s[i].poles, x);
    return h;
}

// H(z) of a biquad {a1, a2, b0, b1, b2} at z = e^{jw}.
inline cd biquadResponse (const kxvl_sos_coeffs& c, double w)
{
    const cd z1 = std::polar (1.0, -w), z2 = z1 * z1;
    return (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
}
} // namespace dsptest
