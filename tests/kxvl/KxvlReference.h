// Scalar reference models of KXVL's kernels, written for clarity and shared by the tests
// of every instruction-set build. Each model takes `fused`: false rounds every product and
// sum (the SSE2 build), true fuses the products the kernels' definitions fuse (AVX2 and
// AVX-512). Where the definitions fix every rounding the models are bit-exact; the
// multiply-accumulate leaves its order open and has a double-precision model instead.
#pragma once

#include "kxvl/kxvl.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <vector>

namespace kxref
{
inline uint32_t bits (float x) { uint32_t u; std::memcpy (&u, &x, 4); return u; }
inline float fromBits (uint32_t u) { float x; std::memcpy (&x, &u, 4); return x; }
inline uint64_t bits (double x) { uint64_t u; std::memcpy (&u, &x, 8); return u; }
inline double fromBits64 (uint64_t u) { double x; std::memcpy (&x, &u, 8); return x; }

// x86 min/max: the second operand when unordered.
template <typename T> T minps (T a, T b) { return a < b ? a : b; }
template <typename T> T maxps (T a, T b) { return a > b ? a : b; }
// a*b + c with one rounding (fused) or two.
inline float mad (bool fused, float a, float b, float c) { return fused ? std::fma (a, b, c) : a * b + c; }
inline double mad (bool fused, double a, double b, double c) { return fused ? std::fma (a, b, c) : a * b + c; }
// float -> int32 as the processor truncates (INT32_MIN when out of range or NaN).
inline int32_t cvtt (float x) { return _mm_cvttss_si32 (_mm_set_ss (x)); }

// ---- sanitise and clamp: the integer definition ---------------------------------------------------
inline float sanitize (float v, float limit)
{
    if (! ((bits (v) & 0x7fffffffu) - 0x00800000u < 0x7F000000u))
        v = 0.0f;
    return minps (maxps (v, -limit), limit);
}

inline double sanitize (double v, double limit)
{
    if (! ((((bits (v) & 0x7fffffffffffffffull) - 0x0010000000000000ull) >> 53) < 0x3FF))
        v = 0.0;
    return minps (maxps (v, -limit), limit);
}

// ---- weighted sum: a*x rounded, then b*y + that (fused) ---------------------------------------------
template <typename T> T weightedSum (bool fused, T x, T y, T a, T b) { return mad (fused, b, y, a * x); }

// ---- ramped crossfade of summed pairs -------------------------------------------------------------
// `widest`: the element lies in the build's widest vector body, which fuses t*(c + d);
// narrower blocks and single elements fuse (1 - t)*(a + b).
template <typename T>
T rampCrossfade (bool fused, bool widest, size_t i, T a, T b, T c, T d, T t0, T dt, T gain)
{
    const T t = mad (fused, (T) i, dt, t0);
    const T u = T (1) - t, ab = a + b, cd = c + d;
    T mix;
    if (! fused)
        mix = cd * t + u * ab;
    else
        mix = widest ? mad (true, t, cd, u * ab) : mad (true, u, ab, t * cd);
    return gain * mix;
}

// ---- interpolating read: the general rule --------------------------------------------------------
inline float interpRead (bool fused, const float* src, size_t len, float start, float step, size_t k)
{
    float p = mad (fused, (float) k, step, start);
    p = minps (p, (float) (len - 1));
    uint32_t i = (uint32_t) cvtt (p);
    if (i > (uint32_t) (len - 2))
        i = (uint32_t) (len - 2);
    const float f = p - (float) (int32_t) i;
    return mad (fused, f, src[i + 1], (1.0f - f) * src[i]);
}

// ---- filter-shape gains -----------------------------------------------------------------------------
inline float fastlog2 (bool fused, float x)
{
    const float e = fromBits ((bits (x) >> 23) | 0x4b000000u) + -8388608.0f;
    float m = fromBits ((bits (x) & 0x007fffffu) | 0x3f800000u);
    float c = -127.0f;
    if (m > fromBits (0x3fb504f3u))
    {
        m = m * 0.5f;
        c = -126.0f;
    }
    const float s = (m + -1.0f) / (m + 1.0f), z = s * s;
    float r = mad (fused, fromBits (0x3edd0c7bu), z, fromBits (0x3f13a38eu));
    r = mad (fused, r, z, fromBits (0x3f763873u));
    r = mad (fused, r, z, fromBits (0x4038aa3bu));
    return mad (fused, r, s, c + e);
}

struct Exp2Parts
{
    float pow2j, p;
    float value() const { return pow2j * p; }
};

inline Exp2Parts fastexp2 (bool fused, float y)
{
    const float j = (y + 12582912.0f) + -12582912.0f;
    const float r = y - j, r2 = r * r;
    const float lo = mad (fused, fromBits (0x3d635baau), r, fromBits (0x3e75fcdeu));
    const float hi = mad (fused, fromBits (0x3aaddcffu), r, fromBits (0x3c1e7544u));
    float q = mad (fused, hi, r2, lo);
    q = mad (fused, q, r, fromBits (0x3f317215u));
    const float p = mad (fused, q, r, 1.0f);
    return { fromBits (bits ((j + 127.0f) + 8388608.0f) << 23), p };
}

// The factor by which the kernels multiply (amplitude g for the complex form; for the real
// form the new value of d).
inline float shapeGain (bool fused, const kxvl_shape_params& s, float f, bool power, float d)
{
    const uint32_t type = (uint32_t) s.type;
    const float n = s.order, fc = s.freq, G = s.gain;
    const float invFc = 1.0f / fc, invG = 1.0f / G, invG2 = invG * invG, G2 = G * G;
    const float k = (type == 0 || type == 2 || type == 4) ? n + n : type <= 6 ? n * -2.0f : -n;
    const float e = fastexp2 (fused, maxps (minps (s.bandwidth * -0.5f, 127.0f), -126.0f)).value();
    const float B = (e - 1.0f / e) * fc;

    float u;
    switch (type)
    {
        case 2: case 3: case 6: case 9: u = ((f + fc) * (f - fc)) / (f * B); break;
        case 8: u = fc / f; break;
        case 10: u = (f * B) / ((f + fc) * (f - fc)); break;
        default: u = f * invFc; break;
    }

    if (type <= 6)
    {
        float x = minps (maxps (std::fabs (u), fromBits (0x00800000u)), fromBits (0x7f7fffffu));
        float L = fastlog2 (fused, x) * k;
        L = minps (maxps (L, -126.0f), 127.0f);
        const Exp2Parts t = fastexp2 (fused, L);
        if (type <= 3)
        {
            const float t1 = mad (fused, t.pow2j, t.p, 1.0f);
            if (power)
                return (type == 2 ? d * G2 : d) / t1;
            const float g = std::sqrt (1.0f / t1);
            return type == 2 ? g * G : g;
        }
        const float tv = t.value();
        const float h = tv < fromBits (0x60ad78ecu) ? mad (fused, tv, invG, 1.0f) / mad (fused, tv, G, 1.0f) : invG2;
        return power ? d * h : std::sqrt (h);
    }
    const float y = minps (u * u, fromBits (0x7f000000u)) + 1.0f;
    float L = fastlog2 (fused, y) * k;
    L = minps (maxps (L, -126.0f), 127.0f);
    const float P = fastexp2 (fused, L).value();
    if (power)
        return type == 9 ? (d * G2) * P : d * P;
    const float g = std::sqrt (P);
    return type == 9 ? g * G : g;
}

// The curves in closed form, in double precision: the amplitude gain g(f).
inline double shapeExact (const kxvl_shape_params& s, double f)
{
    const double n = s.order, fc = s.freq, G = s.gain, w = s.bandwidth;
    const double band = f * fc * (std::exp2 (w / 2) - std::exp2 (-w / 2));
    const double xb = std::fabs (f * f - fc * fc) / band;   // band transform
    switch (s.type)
    {
        case 0: return 1 / std::sqrt (1 + std::pow (f / fc, 2 * n));
        case 1: return 1 / std::sqrt (1 + std::pow (f / fc, -2 * n));
        case 2: return G / std::sqrt (1 + std::pow (xb, 2 * n));
        case 3: return 1 / std::sqrt (1 + std::pow (xb, -2 * n));
        case 4: { const double t = std::pow (f / fc, 2 * n); return std::sqrt ((1 + t / G) / (1 + t * G)); }
        case 5: { const double t = std::pow (f / fc, -2 * n); return std::sqrt ((1 + t / G) / (1 + t * G)); }
        case 6: { const double t = std::pow (xb, -2 * n); return std::sqrt ((1 + t / G) / (1 + t * G)); }
        case 7: return std::pow (1 + (f / fc) * (f / fc), -n / 2);
        case 8: return std::pow (1 + (fc / f) * (fc / f), -n / 2);
        case 9: return G * std::pow (1 + xb * xb, -n / 2);
        case 10: return std::pow (1 + 1 / (xb * xb), -n / 2);
        default: return 1;
    }
}
} // namespace kxref
