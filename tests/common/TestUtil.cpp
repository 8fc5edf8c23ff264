#include "TestUtil.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>
#include <sys/mman.h>
#include <unistd.h>

namespace testutil
{
std::vector<std::complex<double>> dftReal (const float* x, size_t n)
{
    std::vector<std::complex<double>> out (n / 2 + 1);
    const double w = -2.0 * M_PI / (double) n;
    for (size_t k = 0; k <= n / 2; ++k)
    {
        long double re = 0, im = 0;
        for (size_t t = 0; t < n; ++t)
        {
            const size_t phase = (k * t) % n;   // exact argument reduction
            re += (long double) x[t] * std::cos (w * (double) phase);
            im += (long double) x[t] * std::sin (w * (double) phase);
        }
        out[k] = { (double) re, (double) im };
    }
    return out;
}

std::vector<double> convolveDirect (const std::vector<double>& x, const std::vector<double>& h)
{
    std::vector<double> y (x.size(), 0.0);
    for (size_t i = 0; i < x.size(); ++i)
    {
        if (x[i] == 0.0)
            continue;
        const size_t m = std::min (h.size(), x.size() - i);
        for (size_t j = 0; j < m; ++j)
            y[i + j] += x[i] * h[j];
    }
    return y;
}

std::vector<float> whiteNoise (size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    std::vector<float> v (n);
    for (auto& s : v)
        s = d (rng);
    return v;
}

double relativeRms (const double* a, const double* b, size_t n)
{
    double num = 0, den = 0;
    for (size_t i = 0; i < n; ++i)
    {
        num += (a[i] - b[i]) * (a[i] - b[i]);
        den += b[i] * b[i];
    }
    if (den == 0.0)
        return num == 0.0 ? 0.0 : INFINITY;
    return std::sqrt (num / den);
}

// ---- allocation counter ----------------------------------------------------------------------
namespace
{
thread_local bool counting = false;
thread_local long counted = 0;
} // namespace

ScopedAllocationCounter::ScopedAllocationCounter() : start (counted), wasCounting (counting) { counting = true; }
ScopedAllocationCounter::~ScopedAllocationCounter() { counting = wasCounting; }
long ScopedAllocationCounter::allocations() const { return counted - start; }

void noteAllocation()
{
    if (counting)
        ++counted;
}

// ---- guarded memory ----------------------------------------------------------------------------
GuardedFloats::GuardedFloats (size_t n) : count (n)
{
    const size_t page = (size_t) sysconf (_SC_PAGESIZE);
    const size_t bytes = n * sizeof (float);
    const size_t dataPages = (bytes + page - 1) / page;
    mapped = (dataPages + 1) * page;
    base = mmap (nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        throw std::bad_alloc();
    char* guard = static_cast<char*> (base) + dataPages * page;
    mprotect (guard, page, PROT_NONE);
    ptr = reinterpret_cast<float*> (guard - bytes);
}

GuardedFloats::~GuardedFloats()
{
    if (base != nullptr)
        munmap (base, mapped);
}

// ---- temporary folder --------------------------------------------------------------------------
TempFolder::TempFolder()
{
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        auto candidate = std::filesystem::temp_directory_path() / ("lumiro-test-" + std::to_string (rd()));
        std::error_code ec;
        if (std::filesystem::create_directory (candidate, ec))
        {
            dir = candidate;
            return;
        }
    }
    throw std::runtime_error ("cannot create a temporary folder");
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    std::filesystem::remove_all (dir, ec);
}

TempUserFolders::TempUserFolders (const char* dataPathVariable)
{
    use();
    if (dataPathVariable != nullptr)
        ::unsetenv (dataPathVariable);
}

void TempUserFolders::use() const
{
    ::setenv ("XDG_CONFIG_HOME", folder.path().c_str(), 1);
}

const TempUserFolders& userFolders (const char* dataPathVariable)
{
    static const TempUserFolders folders (dataPathVariable);
    return folders;
}
} // namespace testutil

// How the counter sees allocations. A plain build replaces the C allocation functions (glibc
// lets an executable define them), so that ScopedAllocationCounter sees every heap allocation of
// its thread: operator new, the C libraries' malloc and JUCE's allocations alike. A sanitizer
// build must keep the sanitizer's own allocator (memory from one allocator freed by the other
// aborts, and overflows would go unseen); there the sanitizer runtime reports the allocations of
// its allocator to a hook installed at start-up: every one under AddressSanitizer (operator new,
// malloc, calloc, realloc and the aligned forms), all but the aligned forms under
// ThreadSanitizer (clang 14).
#if LUMIRO_TEST_SANITIZER
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, size_t),
                                                          void (*) (const volatile void*));
namespace
{
void onSanitizerMalloc (const volatile void*, size_t) { testutil::noteAllocation(); }
void onSanitizerFree (const volatile void*) {} // the runtime takes both hooks or none
[[maybe_unused]] const bool sanitizerHookInstalled =
    __sanitizer_install_malloc_and_free_hooks (onSanitizerMalloc, onSanitizerFree) != 0;
} // namespace
#elif ! defined(LUMIRO_NO_MALLOC_HOOK)
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);

void* malloc (size_t n)
{
    testutil::noteAllocation();
    return __libc_malloc (n);
}
void* calloc (size_t a, size_t b)
{
    testutil::noteAllocation();
    return __libc_calloc (a, b);
}
void* realloc (void* p, size_t n)
{
    testutil::noteAllocation();
    return __libc_realloc (p, n);
}
void* memalign (size_t a, size_t n)
{
    testutil::noteAllocation();
    return __libc_memalign (a, n);
}
void* aligned_alloc (size_t a, size_t n) { return memalign (a, n); }
int posix_memalign (void** out, size_t a, size_t n)
{
    void* p = memalign (a, n);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
void free (void* p) { __libc_free (p); }
}
#endif
