// The bits of a fixed set of transforms against the checksums recorded in checksums.txt (next to
// this file): real forward and inverse (without and with a multiplier) of every power of two
// 16 .. 2^20 and every padding factor the interface admits, the complex forward and inverse and
// the cosine synthesis of every size, on sse2 and avx2 through the interface and on the AVX-512
// members through their builders (native where the processor has AVX-512, and the SIMDe build,
// which must give the same bits), with the 64-point AVX-512 forward's processor class fixed.
// A change that keeps the arithmetic of every transform keeps every line; one that changes it
// shows which transforms moved. After an intended change of the bits, rewrite the file with
// KXFFT_WRITE_CHECKSUMS=1 set while running these tests.
#include "KxfftSets.h"
#include "KxfftTestUtil.h"
#include "kxfft/src/kxfft_avx512_cos.h"
#include "kxfft/src/kxfft_complex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace kxfft_test;

namespace
{
constexpr int kMaxSize = 1 << 20;

uint64_t fnv (const float* p, size_t n, uint64_t h = 1469598103934665603ull)
{
    const auto* b = reinterpret_cast<const unsigned char*> (p);
    for (size_t i = 0; i < n * sizeof (float); ++i)
        h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

std::string hex (uint64_t h)
{
    char s[17];
    std::snprintf (s, sizeof s, "%016llx", (unsigned long long) h);
    return s;
}

std::string referencePath()
{
    return std::string (KXFFT_TEST_SOURCE_DIR) + "/checksums.txt";
}

// "key checksum" lines of the reference file
std::map<std::string, std::string> readReference()
{
    std::map<std::string, std::string> lines;
    std::ifstream file (referencePath());
    std::string line;
    while (std::getline (file, line))
    {
        const size_t space = line.rfind (' ');
        if (! line.empty() && line[0] != '#' && space != std::string::npos)
            lines[line.substr (0, space)] = line.substr (space + 1);
    }
    return lines;
}

// Compares the computed lines with the reference (or, with KXFFT_WRITE_CHECKSUMS set, puts them
// into the file in place of the lines with the same keys).
void compareWithReference (const std::map<std::string, std::string>& computed)
{
    std::map<std::string, std::string> reference = readReference();
    if (std::getenv ("KXFFT_WRITE_CHECKSUMS") != nullptr)
    {
        for (const auto& [key, sum] : computed)
            reference[key] = sum;
        std::ofstream file (referencePath());
        file << "# KXFFT transform checksums (tests/kxfft/ChecksumTest.cpp): key, FNV-1a of the output bits\n";
        for (const auto& [key, sum] : reference)
            file << key << ' ' << sum << '\n';
        return;
    }
    int differing = 0;
    for (const auto& [key, sum] : computed)
    {
        const auto it = reference.find (key);
        if (it == reference.end() || it->second != sum)
        {
            ++differing;
            ADD_FAILURE() << key << ": " << sum << ", recorded " << (it == reference.end() ? "nothing" : it->second);
        }
    }
    EXPECT_EQ (differing, 0);
}

struct Inputs
{
    std::vector<float> x, mul, re, im, c;
    explicit Inputs (int n) : x (n), mul (n), re (n), im (n), c (n / 2 + 1)
    {
        fillRandom (x.data(), n, 17u * n);
        fillRandom (mul.data(), n, 17u * n + 1);
        fillRandom (re.data(), n, 17u * n + 2);
        fillRandom (im.data(), n, 17u * n + 3);
        fillRandom (c.data(), n / 2 + 1, 17u * n + 4);
    }
};

template <class Forward, class Inverse>
void realLines (std::map<std::string, std::string>& out, const std::string& set, int n, int p, const Inputs& in,
                Forward forward, Inverse inverse)
{
    for (int m = 0; m < 2; ++m)
    {
        const float* g = m == 1 ? in.mul.data() : nullptr;
        std::vector<float> re (n / 2 + 1), im (n / 2 + 1), y (n);
        forward (in.x.data(), re.data(), im.data(), g);
        const uint64_t f = fnv (im.data(), im.size(), fnv (re.data(), re.size()));
        inverse (re.data(), im.data(), y.data(), g);
        out[set + " real " + std::to_string (n) + " p" + std::to_string (p) + (m == 1 ? " mul" : " plain")] =
            hex (f) + "/" + hex (fnv (y.data(), y.size()));
    }
}

template <class Forward, class Inverse>
void complexLine (std::map<std::string, std::string>& out, const std::string& set, int n, const Inputs& in,
                  Forward forward, Inverse inverse)
{
    std::vector<float> a (n), b (n), c (n), d (n);
    forward (in.re.data(), in.im.data(), a.data(), b.data());
    inverse (in.re.data(), in.im.data(), c.data(), d.data());
    out[set + " complex " + std::to_string (n)] =
        hex (fnv (b.data(), n, fnv (a.data(), n))) + "/" + hex (fnv (d.data(), n, fnv (c.data(), n)));
}

void cosineLine (std::map<std::string, std::string>& out, const std::string& set, int n, const Inputs& in,
                 kxfft_cos_fn execute, void* plan)
{
    std::vector<float> x (n);
    execute (plan, in.c.data(), x.data());
    out[set + " cosine " + std::to_string (n)] = hex (fnv (x.data(), n));
}

template <class T>
T* alignedRecord()
{
    return static_cast<T*> (std::aligned_alloc (64, sizeof (T)));
}

// Holds the 64-point AVX-512 forward's processor class at one value while a test runs.
struct ClassZeroScope
{
    ClassZeroScope() { kxfft_cpu_class_set (0); }
    ~ClassZeroScope() { kxfft_cpu_class_set (-1); }
};

// ---- the sets through the interface (sse2, avx2) --------------------------------------------

void interfaceLines (const char* set, const std::string& kind)
{
    if (set == std::string ("avx2") && kx_cpu_level() < 1)
        GTEST_SKIP() << "needs an AVX2 processor";
    IsaScope isa (set);
    ASSERT_STREQ (kxfft_isa_name(), set);
    std::map<std::string, std::string> lines;
    for (int n = 16; n <= kMaxSize; n *= 2)
    {
        const Inputs in (n);
        if (kind == "real")
            for (int p = 1; p <= 16 && (p == 1 || n / p >= 32); p *= 2)
            {
                RealPtr h (kxfft_real_create_batch ((unsigned) n, (unsigned) p));
                ASSERT_NE (h, nullptr);
                realLines (
                    lines, set, n, p, in,
                    [&] (const float* x, float* re, float* im, const float* g) { kxfft_real_forward (h.get(), x, re, im, g); },
                    [&] (const float* re, const float* im, float* y, const float* g) { kxfft_real_inverse (h.get(), re, im, y, g); });
            }
        else if (kind == "complex")
        {
            ComplexPtr h (kxfft_complex_create ((unsigned) n));
            ASSERT_NE (h, nullptr);
            complexLine (
                lines, set, n, in,
                [&] (const float* a, const float* b, float* c, float* d) { kxfft_complex_forward (h.get(), a, b, c, d); },
                [&] (const float* a, const float* b, float* c, float* d) { kxfft_complex_inverse (h.get(), a, b, c, d); });
        }
        else
        {
            CosPtr h (kxfft_cos_create ((unsigned) n));
            ASSERT_NE (h, nullptr);
            std::vector<float> x (n);
            kxfft_cos_execute (h.get(), in.c.data(), x.data());
            lines[std::string (set) + " cosine " + std::to_string (n)] = hex (fnv (x.data(), n));
        }
    }
    compareWithReference (lines);
}

// ---- the AVX-512 members through their builders (native, SIMDe) -------------------------------

struct Avx512Build
{
    const char* name;
    int needsCpuLevel;
    const kxfft_wide_set* wide;
    const kxfft_a5_complex_set* complex;
    int (*cosInit) (kxfft_cos_plan*, int, int);
};
// Its name, in the test's name as ctest lists it (by default the object's bytes, which change
// from build to build).
void PrintTo (const Avx512Build& b, std::ostream* os) { *os << b.name; }

std::vector<Avx512Build> avx512Builds()
{
    std::vector<Avx512Build> b { { "avx512", 2, &kxfft_avx512_set, &kxfft_avx512_complex_set, kxfft_avx512_cos_plan_init } };
#if KXFFT_TEST_SIMDE
    b.push_back ({ "avx512simde", 1, &kxfft_avx512simde_set, &kxfft_avx512simde_complex_set,
                   [] (kxfft_cos_plan* plan, int n, int limit)
                   { return kxfft_avx512_cos_plan_init_from (plan, n, limit, &kxfft_avx512simde_cos_members); } });
#endif
    return b;
}

void builderLines (const Avx512Build& b, const std::string& kind)
{
    if (kx_cpu_level() < b.needsCpuLevel)
        GTEST_SKIP() << b.name << " needs a processor of level " << b.needsCpuLevel;
    ClassZeroScope cls;
    std::map<std::string, std::string> lines;
    for (int n = 16; n <= kMaxSize; n *= 2)
    {
        const Inputs in (n);
        if (kind == "real")
            for (int p = 1; p <= 16 && (p == 1 || n / p >= 32); p *= 2)
            {
                kxfft_real_plan* plan = alignedRecord<kxfft_real_plan>();
                ASSERT_EQ (kxfft_wide_real_plan_init (plan, n, p, b.wide), 0);
                realLines (
                    lines, "avx512", n, p, in,
                    [&] (const float* x, float* re, float* im, const float* g) { plan->forward (plan, x, re, im, g); },
                    [&] (const float* re, const float* im, float* y, const float* g) { plan->inverse (plan, re, im, y, g); });
                kxfft_real_plan_clear (plan);
                std::free (plan);
            }
        else if (kind == "complex")
        {
            kxfft_complex_plan* plan = alignedRecord<kxfft_complex_plan>();
            ASSERT_EQ (kxfft_avx512_complex_plan_init_from (plan, n, b.complex), 0);
            complexLine (
                lines, "avx512", n, in,
                [&] (const float* a, const float* bb, float* c, float* d) { plan->forward (plan, a, bb, c, d); },
                [&] (const float* a, const float* bb, float* c, float* d) { plan->inverse (plan, a, bb, c, d); });
            kxfft_complex_plan_clear (plan);
            std::free (plan);
        }
        else
        {
            kxfft_cos_plan* plan = alignedRecord<kxfft_cos_plan>();
            ASSERT_EQ (b.cosInit (plan, n, 1024), 0);
            cosineLine (lines, "avx512", n, in, plan->execute, plan);
            kxfft_cos_plan_clear (plan);
            std::free (plan);
        }
    }
    compareWithReference (lines);
}
} // namespace

TEST (KxfftChecksums, Sse2RealTransforms) { interfaceLines ("sse2", "real"); }
TEST (KxfftChecksums, Sse2ComplexAndCosine)
{
    interfaceLines ("sse2", "complex");
    interfaceLines ("sse2", "cosine");
}
TEST (KxfftChecksums, Avx2RealTransforms) { interfaceLines ("avx2", "real"); }
TEST (KxfftChecksums, Avx2ComplexAndCosine)
{
    interfaceLines ("avx2", "complex");
    interfaceLines ("avx2", "cosine");
}

struct KxfftChecksumsAvx512 : ::testing::TestWithParam<Avx512Build>
{
};

TEST_P (KxfftChecksumsAvx512, RealTransforms) { builderLines (GetParam(), "real"); }
TEST_P (KxfftChecksumsAvx512, ComplexTransforms) { builderLines (GetParam(), "complex"); }
TEST_P (KxfftChecksumsAvx512, CosineSynthesis) { builderLines (GetParam(), "cosine"); }

INSTANTIATE_TEST_SUITE_P (Builds, KxfftChecksumsAvx512, ::testing::ValuesIn (avx512Builds()),
                          [] (const ::testing::TestParamInfo<Avx512Build>& info) { return std::string (info.param.name); });
