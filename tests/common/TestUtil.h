// Helpers shared by every test executable: double-precision references, an allocation
// counter, guarded buffers and a temporary data folder.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// 1 when the tests are built with AddressSanitizer, ThreadSanitizer, MemorySanitizer or
// HWAddressSanitizer: gcc says so with __SANITIZE_*__, clang only through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__SANITIZE_HWADDRESS__)
#define LUMIRO_TEST_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer) \
    || __has_feature(hwaddress_sanitizer)
#define LUMIRO_TEST_SANITIZER 1
#endif
#endif
#ifndef LUMIRO_TEST_SANITIZER
#define LUMIRO_TEST_SANITIZER 0
#endif

namespace testutil
{
// ---- double-precision references -----------------------------------------------------------

// Bins 0..n/2 of the unscaled forward DFT of n real samples: X[k] = sum x[t] e^{-2 pi i k t / n}.
std::vector<std::complex<double>> dftReal (const float* x, size_t n);

// Direct linear convolution of x with h, truncated to x's length.
std::vector<double> convolveDirect (const std::vector<double>& x, const std::vector<double>& h);

// n samples of uniform white noise in [-1, 1), the same for the same seed.
std::vector<float> whiteNoise (size_t n, unsigned seed);

// sqrt(sum (a-b)^2 / sum b^2); 0 when both are zero.
double relativeRms (const double* a, const double* b, size_t n);

// ---- allocation counter ----------------------------------------------------------------------
// Counts operator new / malloc-family calls made by the current thread while a scope is alive,
// in plain and in sanitizer builds alike (LUMIRO_TEST_SANITIZER: see TestUtil.cpp).
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();
    long allocations() const;

private:
    long start;
    bool wasCounting;
};
void noteAllocation(); // called by the allocation hooks

// ---- guarded memory ----------------------------------------------------------------------------
// n elements placed so that the element after the last one starts an inaccessible page:
// reading or writing past the end faults at once.
class GuardedFloats
{
public:
    explicit GuardedFloats (size_t n);
    ~GuardedFloats();
    GuardedFloats (const GuardedFloats&) = delete;
    GuardedFloats& operator= (const GuardedFloats&) = delete;
    float* data() { return ptr; }
    size_t size() const { return count; }

private:
    void* base = nullptr;
    size_t mapped = 0;
    float* ptr = nullptr;
    size_t count = 0;
};

// ---- temporary folder --------------------------------------------------------------------------
// A fresh folder under the system's temporary directory, removed with everything in it.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    const std::filesystem::path& path() const { return dir; }

private:
    std::filesystem::path dir;
};

// ---- temporary user folders --------------------------------------------------------------------
// Stands for the per-user folders while a test executable makes processors and editors (they keep
// their settings, presets and colour schemes there): XDG_CONFIG_HOME points at a fresh temporary
// folder and the product's data-path variable is cleared, so that no test touches the user's real
// folders. Each executable has one, made before main by the first static initialiser that asks for
// it and removed at exit.
class TempUserFolders
{
public:
    explicit TempUserFolders (const char* dataPathVariable);
    /** Points XDG_CONFIG_HOME at the folder again (after a test that moved it). */
    void use() const;
    const std::filesystem::path& path() const { return folder.path(); }

private:
    TempFolder folder;
};

/** The executable's temporary user folders; the first call makes them, clearing the product's
    data-path variable it names. */
const TempUserFolders& userFolders (const char* dataPathVariable = nullptr);
} // namespace testutil
