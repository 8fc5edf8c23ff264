// Helpers of the KXFFT tests: 64-byte-aligned float buffers, a double-precision FFT reference
// for sizes where the direct DFT is too slow, and spectrum comparisons.
#pragma once

#include "kxfft/kxfft.h"
#include "kxrt/kxrt.h"
#include "tests/common/TestUtil.h"

#include <cmath>
#include <cstdint>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace kxfft_test
{
/** The bits of a float, for exact comparisons (also of NaNs and signed zeros). */
inline uint32_t bitsOf (float v)
{
    uint32_t u;
    std::memcpy (&u, &v, 4);
    return u;
}

/** Whether n floats have the same bits (NaNs and signed zeros included). */
inline bool sameBits (const float* a, const float* b, size_t n) { return std::memcmp (a, b, n * sizeof (float)) == 0; }

struct FreeDeleter
{
    void operator() (float* p) const { std::free (p); }
};

// n floats, 64-byte aligned, zeroed.
class Aligned
{
public:
    explicit Aligned (size_t n) : count (n)
    {
        const size_t bytes = ((n * sizeof (float) + 63) / 64) * 64 + 64;
        ptr.reset (static_cast<float*> (std::aligned_alloc (64, bytes)));
        std::memset (ptr.get(), 0, bytes);
    }
    float* data() { return ptr.get(); }
    const float* data() const { return ptr.get(); }
    size_t size() const { return count; }
    float& operator[] (size_t i) { return ptr.get()[i]; }
    float operator[] (size_t i) const { return ptr.get()[i]; }

private:
    std::unique_ptr<float, FreeDeleter> ptr;
    size_t count;
};

inline void fillRandom (float* x, size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    for (size_t i = 0; i < n; ++i)
        x[i] = d (rng);
}

// exp(-2 pi i k/n) for k <= n/2, in double precision.
inline std::vector<std::complex<double>> referenceTwiddles (size_t n)
{
    std::vector<std::complex<double>> w (n / 2 + 1);
    for (size_t k = 0; k < w.size(); ++k)
    {
        const double ang = -2.0 * M_PI * (double) k / (double) n;
        w[k] = std::complex<double> (std::cos (ang), std::sin (ang));
    }
    return w;
}

// Bins 0..n/2 of the unscaled forward DFT of n real samples, in double precision: the direct
// sum (testutil::dftReal) up to 2048 points, an iterative radix-2 FFT above.
inline std::vector<std::complex<double>> referenceSpectrum (const float* x, size_t n)
{
    if (n <= 2048)
        return testutil::dftReal (x, n);
    std::vector<std::complex<double>> a (n);
    size_t bits = 0;
    while ((size_t (1) << bits) < n)
        ++bits;
    for (size_t i = 0; i < n; ++i)
    {
        size_t r = 0;
        for (size_t b = 0; b < bits; ++b)
            if (i & (size_t (1) << b))
                r |= size_t (1) << (bits - 1 - b);
        a[r] = x[i];
    }
    const auto tw = referenceTwiddles (n);
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const size_t half = len / 2, step = n / len;
        for (size_t start = 0; start < n; start += len)
            for (size_t k = 0; k < half; ++k)
            {
                const std::complex<double> w = tw[k * step];
                const auto u = a[start + k], b = a[start + k + half];
                const std::complex<double> v (b.real() * w.real() - b.imag() * w.imag(),
                                              b.real() * w.imag() + b.imag() * w.real());
                a[start + k] = u + v;
                a[start + k + half] = u - v;
            }
    }
    a.resize (n / 2 + 1);
    return a;
}

// The unscaled forward DFT of m complex points (m a power of two), X[k] = sum_j x[j] e^{-2 pi i jk/m},
// in double precision: an iterative radix-2 FFT with exact twiddle angles.
inline std::vector<std::complex<double>> referenceComplexDft (const float* re, const float* im, size_t m)
{
    std::vector<std::complex<double>> a (m);
    size_t bits = 0;
    while ((size_t (1) << bits) < m)
        ++bits;
    for (size_t i = 0; i < m; ++i)
    {
        size_t r = 0;
        for (size_t b = 0; b < bits; ++b)
            if (i & (size_t (1) << b))
                r |= size_t (1) << (bits - 1 - b);
        a[r] = std::complex<double> (re[i], im[i]);
    }
    const auto tw = referenceTwiddles (m);
    for (size_t len = 2; len <= m; len <<= 1)
    {
        const size_t half = len / 2, step = m / len;
        for (size_t start = 0; start < m; start += len)
            for (size_t k = 0; k < half; ++k)
            {
                const std::complex<double> w = tw[k * step];
                const auto u = a[start + k], b = a[start + k + half];
                const std::complex<double> v (b.real() * w.real() - b.imag() * w.imag(),
                                              b.real() * w.imag() + b.imag() * w.real());
                a[start + k] = u + v;
                a[start + k + half] = u - v;
            }
    }
    return a;
}

// The cosine synthesis x[j] = c[0] + (-1)^j c[n/2] + 2 sum c[k] cos(2 pi jk/n) in double precision:
// the DFT of the real even spectrum c extended to n bins (its own DFT up to a sign that an even
// spectrum doesn't see).
inline std::vector<double> cosineReference (const float* c, size_t n)
{
    std::vector<float> re (n), im (n, 0.0f);
    for (size_t k = 0; k <= n / 2; ++k)
        re[k] = re[(n - k) % n] = c[k];
    const auto X = referenceComplexDft (re.data(), im.data(), n);
    std::vector<double> x (n);
    for (size_t j = 0; j < n; ++j)
        x[j] = X[j].real();
    return x;
}

// sqrt(sum (x - ref)^2 / sum ref^2)
inline double relativeRmsError (const float* x, const std::vector<double>& ref)
{
    double num = 0, den = 0;
    for (size_t j = 0; j < ref.size(); ++j)
    {
        num += (x[j] - ref[j]) * (x[j] - ref[j]);
        den += ref[j] * ref[j];
    }
    return std::sqrt (num / den);
}

// sqrt(sum |X - ref|^2 / sum |ref|^2) over the bins of ref (0..n/2 of a real spectrum, or all n).
inline double spectrumError (const float* re, const float* im, const std::vector<std::complex<double>>& ref)
{
    double num = 0, den = 0;
    for (size_t k = 0; k < ref.size(); ++k)
    {
        const double dr = re[k] - ref[k].real(), di = im[k] - ref[k].imag();
        num += dr * dr + di * di;
        den += std::norm (ref[k]);
    }
    return den == 0 ? std::sqrt (num) : std::sqrt (num / den);
}

// sqrt(sum (y - scale x)^2 / sum (scale x)^2)
inline double roundTripError (const float* y, const float* x, size_t n, double scale)
{
    double num = 0, den = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const double want = scale * x[i];
        num += (y[i] - want) * (y[i] - want);
        den += want * want;
    }
    return std::sqrt (num / den);
}

struct RealDeleter
{
    void operator() (kxfft_real* h) const { kxfft_real_destroy (h); }
};
using RealPtr = std::unique_ptr<kxfft_real, RealDeleter>;

struct ComplexDeleter
{
    void operator() (kxfft_complex* h) const { kxfft_complex_destroy (h); }
};
using ComplexPtr = std::unique_ptr<kxfft_complex, ComplexDeleter>;

struct CosDeleter
{
    void operator() (kxfft_cos* h) const { kxfft_cos_destroy (h); }
};
using CosPtr = std::unique_ptr<kxfft_cos, CosDeleter>;

// A slice of a sweep over sizes n and padding factors p, powers of two from ...From to ...To: a
// long sweep runs as a table of slices, which ctest runs side by side.
struct SizeSlice
{
    unsigned nFrom, nTo, pFrom = 1, pTo = 1;
};

// The slice as a test name: "n128to262144_p1to16", "n2097152_p4", "n131072" (no padding).
inline std::string sliceName (const SizeSlice& s)
{
    auto range = [] (const char* what, unsigned from, unsigned to)
    { return what + std::to_string (from) + (to != from ? "to" + std::to_string (to) : std::string()); };
    return range ("n", s.nFrom, s.nTo) + (s.pFrom != 1 || s.pTo != 1 ? "_" + range ("p", s.pFrom, s.pTo) : std::string());
}

inline void PrintTo (const SizeSlice& s, std::ostream* os) { *os << sliceName (s); }

// Restores the automatic instruction-set choice when a test that forces one ends.
struct IsaScope
{
    explicit IsaScope (const char* name) { kxfft_select_isa (name); }
    ~IsaScope() { kxfft_select_isa (nullptr); }
};
} // namespace kxfft_test

// Skips a test on a processor without AVX2 (the AVX2 and AVX-512 plan builders run only there).
#define REQUIRE_AVX2()                                                                                                 \
    if (kx_cpu_level() < 1)                                                                                            \
    GTEST_SKIP() << "needs an AVX2 processor; this one is level " << kx_cpu_level()
