// Allocation failure while creating: every KXFFT allocation goes through the platform's
// aligned allocator, which this program wraps (link-time --wrap) to count live blocks and to
// fail the k-th request. For every k up to the number of allocations a creation makes, the
// creation must return NULL and leave nothing allocated. In the sanitizer build (scripts/asan.sh),
// where this program and KXFFT are built with AddressSanitizer, any other leak or bad access is
// reported too.
#include "kxfft/kxfft.h"
#include "kxfft/src/kxfft_complex.h"
#include "kxfft/src/kxfft_plan.h"
#include "kxfft/src/kxfft_avx512_cos.h"
#include "kxrt/kxrt.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace
{
long live = 0;        // blocks handed out and not yet freed
long requests = 0;    // requests since the last reset
long failAt = -1;     // index of the request to refuse, -1 = none
} // namespace

extern "C"
{
void* __real_kx_platform_aligned_alloc (size_t alignment, size_t bytes);
void __real_kx_platform_aligned_free (void* p);

void* __wrap_kx_platform_aligned_alloc (size_t alignment, size_t bytes)
{
    if (requests++ == failAt)
        return nullptr;
    void* p = __real_kx_platform_aligned_alloc (alignment, bytes);
    if (p != nullptr)
        ++live;
    return p;
}

void __wrap_kx_platform_aligned_free (void* p)
{
    if (p != nullptr)
        --live;
    __real_kx_platform_aligned_free (p);
}
}

namespace
{
struct Case { unsigned n, p; };

// Fails the k-th allocation request of create() for k = 0, 1, ... until a creation succeeds:
// every failed creation must return NULL and leave nothing allocated; the successful one is
// handed to use(), which runs and destroys it, after which nothing may stay allocated. At least
// minFailures requests are made (by default the plan record and the handle).
template <typename Create, typename Use>
void failEveryRequestOf (Create create, Use use, long minFailures = 2)
{
    ASSERT_EQ (live, 0);
    long failures = 0;
    for (long k = 0;; ++k)
    {
        requests = 0;
        failAt = k;
        auto* h = create();
        failAt = -1;
        if (h == nullptr)
        {
            ASSERT_EQ (live, 0) << "request " << k << " failed and the creation leaked";
            ++failures;
            continue;
        }
        // every request succeeded: the handle works, and destroying it frees everything
        EXPECT_EQ (k, requests) << "a creation succeeded although a request failed";
        use (h);
        EXPECT_EQ (live, 0);
        break;
    }
    EXPECT_GE (failures, minFailures);
}

void failEveryRequest (std::initializer_list<Case> cases)
{
    for (const Case c : cases)
    {
        SCOPED_TRACE ("n = " + std::to_string (c.n) + ", p = " + std::to_string (c.p));
        failEveryRequestOf ([&] { return kxfft_real_create_batch (c.n, c.p); },
                            [&] (kxfft_real* h)
                            {
                                std::vector<float> buf (3 * c.n + 64, 0.0f);
                                float* x = buf.data() + ((64 - (reinterpret_cast<uintptr_t> (buf.data()) % 64)) % 64) / sizeof (float);
                                float* re = x + c.n;
                                float* im = re + c.n / 2 + 1;
                                x[0] = 1.0f;
                                kxfft_real_forward (h, x, re, im, nullptr);
                                EXPECT_EQ (re[c.n / 2], 1.0f);
                                kxfft_real_destroy (h);
                            });
    }
}

// The same through a wider set's planner, as the create slots use it (plan on the stack, moved
// into a heap record, the stack copy cleared): for the builds that have no create slot of their
// own (the SIMDe copy of the AVX-512 members).
void failEveryPlanRequest (const kxfft_wide_set* set, std::initializer_list<Case> cases)
{
    for (const Case c : cases)
    {
        SCOPED_TRACE ("n = " + std::to_string (c.n) + ", p = " + std::to_string (c.p));
        auto* tmp = static_cast<kxfft_real_plan*> (std::aligned_alloc (64, sizeof (kxfft_real_plan)));
        failEveryRequestOf (
            [&]
            {
                const int status = kxfft_wide_real_plan_init (tmp, (int) c.n, (int) c.p, set);
                kxfft_real_plan* heap = status == 0 ? kxfft_real_plan_clone (tmp) : nullptr;
                kxfft_real_plan_clear (tmp);
                return heap;
            },
            [&] (kxfft_real_plan* heap)
            {
                std::vector<float> x (c.n, 0.0f), re (c.n / 2 + 1), im (c.n / 2 + 1);
                x[0] = 1.0f;
                heap->forward (heap, x.data(), re.data(), im.data(), nullptr);
                EXPECT_EQ (re[c.n / 2], 1.0f);
                kxfft_real_plan_free (heap);
            });
        std::free (tmp);
    }
}

// padding 1 and 2 in both families, the 512-point pair and the factored split and merge
const std::initializer_list<Case> planACases
    = { Case { 512, 1 }, Case { 1024, 2 }, Case { 8192, 1 }, Case { 2048, 16 }, Case { 131072, 1 } };
} // namespace

TEST (KxfftAllocationFailure, Avx512PlanA)
{
    if (kx_cpu_level() < 1)
        GTEST_SKIP() << "the plan builders need an AVX2 processor; this one is level " << kx_cpu_level();
#if KXFFT_TEST_SIMDE
    failEveryPlanRequest (&kxfft_avx512simde_set, planACases);
#endif
    if (kx_cpu_level() < 2)
        GTEST_SKIP() << "the native build needs an AVX-512 processor; this one is level " << kx_cpu_level();
    kxfft_select_isa ("avx512");
    ASSERT_STREQ (kxfft_isa_name(), "avx512");
    failEveryRequest (planACases);
    kxfft_select_isa (nullptr);
}

TEST (KxfftAllocationFailure, Avx512PlanB)
{
    if (kx_cpu_level() < 1)
        GTEST_SKIP() << "the plan builders need an AVX2 processor; this one is level " << kx_cpu_level();
    const std::initializer_list<Case> planBCases = { Case { 128, 1 }, Case { 256, 1 }, Case { 256, 4 } };
#if KXFFT_TEST_SIMDE
    failEveryPlanRequest (&kxfft_avx512simde_set, planBCases);
#endif
    if (kx_cpu_level() < 2)
        GTEST_SKIP() << "the native build needs an AVX-512 processor; this one is level " << kx_cpu_level();
    kxfft_select_isa ("avx512");
    ASSERT_STREQ (kxfft_isa_name(), "avx512");
    failEveryRequest (planBCases);
    kxfft_select_isa (nullptr);
}

TEST (KxfftAllocationFailure, EveryFailedRequestGivesNullAndLeavesNothing)
{
    failEveryRequest ({ Case { 16, 1 }, Case { 32, 1 }, Case { 256, 1 }, Case { 1024, 1 }, Case { 64, 2 },
                        Case { 4096, 16 }, Case { 65536, 1 } });
}

TEST (KxfftAllocationFailure, Avx2LargePlans)
{
    // the AVX2 large plans (both layouts, padded and the largest table sets), chosen by name
    if (kx_cpu_level() < 1)
        GTEST_SKIP() << "needs an AVX2 processor; this one is level " << kx_cpu_level();
    kxfft_select_isa ("avx2");
    ASSERT_STREQ (kxfft_isa_name(), "avx2");
    failEveryRequest ({ Case { 128, 1 }, Case { 512, 1 }, Case { 8192, 1 }, Case { 65536, 2 }, Case { 1u << 19, 1 } });
    kxfft_select_isa (nullptr);
}

TEST (KxfftAllocationFailure, Avx2TransformsStayInsideThePlanAndTheCallersArrays)
{
    // In the sanitizer build, AddressSanitizer reports any read or write outside the plan's
    // tables or the caller's arrays (each its own heap block of exactly the documented size):
    // the whole-size pairs, and the sizes whose split and merge work on the largest scratch halves
    if (kx_cpu_level() < 1)
        GTEST_SKIP() << "needs an AVX2 processor; this one is level " << kx_cpu_level();
    kxfft_select_isa ("avx2");
    ASSERT_STREQ (kxfft_isa_name(), "avx2");
    for (unsigned n : { 128u, 256u, 512u, 32768u, 131072u, 524288u })
    {
        SCOPED_TRACE ("n = " + std::to_string (n));
        kxfft_real* h = kxfft_real_create (n);
        ASSERT_NE (h, nullptr);
        std::vector<float> x (n), mul (n, 0.5f), y (n), re (n / 2 + 1), im (n / 2 + 1);
        x[1] = 1.0f;
        for (const float* g : { (const float*) nullptr, (const float*) mul.data() })
        {
            kxfft_real_forward (h, x.data(), re.data(), im.data(), g);
            kxfft_real_inverse (h, re.data(), im.data(), y.data(), g);
            EXPECT_FLOAT_EQ (y[1], g != nullptr ? 0.25f * n : 1.0f * n);
        }
        kxfft_real_destroy (h);
    }
    kxfft_select_isa (nullptr);
}

TEST (KxfftAllocationFailure, Avx512LargePlansTransformsStayInsideThePlanAndTheCallersArrays)
{
    // as above for plan A (the 512-point pair, both families at padding 1 and 2, the factored
    // split and merge) and plan B (128 and 256 points, padded too), on every build that runs here
    if (kx_cpu_level() < 1)
        GTEST_SKIP() << "the plan builders need an AVX2 processor; this one is level " << kx_cpu_level();
    std::vector<const kxfft_wide_set*> sets;
#if KXFFT_TEST_SIMDE
    sets.push_back (&kxfft_avx512simde_set);
#endif
    if (kx_cpu_level() >= 2)
        sets.push_back (&kxfft_avx512_set);
    for (const kxfft_wide_set* set : sets)
        for (const Case c : { Case { 128, 1 }, Case { 128, 4 }, Case { 256, 1 }, Case { 256, 8 }, Case { 512, 1 },
                              Case { 1024, 2 }, Case { 2048, 1 }, Case { 8192, 2 }, Case { 131072, 1 } })
        {
            SCOPED_TRACE ("n = " + std::to_string (c.n) + ", p = " + std::to_string (c.p));
            auto* tmp = static_cast<kxfft_real_plan*> (std::aligned_alloc (64, sizeof (kxfft_real_plan)));
            ASSERT_EQ (kxfft_wide_real_plan_init (tmp, (int) c.n, (int) c.p, set), 0);
            kxfft_real_plan* h = kxfft_real_plan_clone (tmp);
            kxfft_real_plan_clear (tmp);
            std::free (tmp);
            ASSERT_NE (h, nullptr);
            const unsigned n = c.n;
            std::vector<float> x (n / c.p), mul (n, 0.5f), y (n), re (n / 2 + 1), im (n / 2 + 1);
            x[1] = 1.0f;
            for (const float* g : { (const float*) nullptr, (const float*) mul.data() })
            {
                h->forward (h, x.data(), re.data(), im.data(), g);
                h->inverse (h, re.data(), im.data(), y.data(), g);
                EXPECT_FLOAT_EQ (y[1], g != nullptr ? 0.25f * n : 1.0f * n);
            }
            kxfft_real_plan_free (h);
        }
}

namespace
{
// the fixed kernels (a plan record without tables), the baseline pass plans of both parities, the
// AVX2 two-level and single-kernel plans, the AVX-512 blocked plan and factor plans of both
// parities and of the first factors 16, 64 and 128
const std::initializer_list<int> complexSizes = { 16, 64, 128, 256, 1024, 4096, 16384, 65536 };

// An impulse at 0 transforms to all ones.
void expectImpulseResponse (kxfft_complex_fn forward, void* plan, int n)
{
    std::vector<float> re (n, 0.0f), im (n, 0.0f), xr (n), xi (n);
    re[0] = 1.0f;
    forward (plan, re.data(), im.data(), xr.data(), xi.data());
    EXPECT_EQ (xr[n - 1], 1.0f);
}
} // namespace

TEST (KxfftAllocationFailure, ComplexPlansOnEverySet)
{
    for (const char* isa : { "sse2", "avx2", "avx512" })
    {
        kxfft_select_isa (isa);
        if (std::string (kxfft_isa_name()) != isa)
            continue; // the processor lacks this set
        for (int n : complexSizes)
        {
            SCOPED_TRACE (std::string (isa) + ", n = " + std::to_string (n));
            failEveryRequestOf ([&] { return kxfft_complex_create (n); },
                                [&] (kxfft_complex* h)
                                {
                                    expectImpulseResponse (h->forward, h->plan, n);
                                    kxfft_complex_destroy (h);
                                });
        }
    }
    kxfft_select_isa (nullptr);
}

TEST (KxfftAllocationFailure, Avx512ComplexPlansOnTheSimdeBuild)
{
    // the avx512 create slot on the SIMDe copy of the kernels (no handle: the slot's plan record)
#if KXFFT_TEST_SIMDE
    if (kx_cpu_level() < 1)
        GTEST_SKIP() << "the plan builders need an AVX2 processor; this one is level " << kx_cpu_level();
    for (int n : complexSizes)
    {
        SCOPED_TRACE ("n = " + std::to_string (n));
        kxfft_plan_ref ref;
        failEveryRequestOf (
            [&]
            {
                kxfft_avx512_create_complex_from (&ref, n, &kxfft_avx512simde_complex_set);
                return ref.plan;
            },
            [&] (void* plan)
            {
                expectImpulseResponse (ref.fn.complex.forward, plan, n);
                kxfft_complex_plan_free (plan);
            },
            1);
    }
#else
    GTEST_SKIP() << "built without SIMDe";
#endif
}

TEST (KxfftAllocationFailure, CosineCreationOnEverySet)
{
    // leaf-only plans (fixed and radix leaves) and plans with one and several levels
    for (const char* set : { "sse2", "avx2", "avx512" })
    {
        kxfft_select_isa (set);
        if (std::string (kxfft_isa_name()) != set)
            continue; // the processor lacks this set
        for (int n : { 16, 32, 128, 256, 512, 2048 })
        {
            SCOPED_TRACE (std::string (set) + ", n = " + std::to_string (n));
            failEveryRequestOf ([&] { return kxfft_cos_create (n); },
                                [&] (kxfft_cos* h)
                                {
                                    std::vector<float> c (n / 2 + 1, 0.0f), buf (n + 16);
                                    float* x = buf.data() + ((16 - (reinterpret_cast<uintptr_t> (buf.data()) % 16)) % 16) / sizeof (float);
                                    c[0] = 1.0f;
                                    kxfft_cos_execute (h, c.data(), x);
                                    EXPECT_EQ (x[n - 1], 1.0f);
                                    kxfft_cos_destroy (h);
                                });
        }
    }
    kxfft_select_isa (nullptr);
}

TEST (KxfftAllocationFailure, Avx512CosinePlansOnTheSimdeBuild)
{
    // the AVX-512 builder on the SIMDe copy (no handle: the create slot's plan record): fixed, plan B
    // and plan A leaves, and levels on plan B and plan A real plans
#if KXFFT_TEST_SIMDE
    if (kx_cpu_level() < 1)
        GTEST_SKIP() << "the plan builders need an AVX2 processor; this one is level " << kx_cpu_level();
    for (int n : { 32, 128, 512, 2048 })
    {
        SCOPED_TRACE ("n = " + std::to_string (n));
        kxfft_plan_ref ref;
        failEveryRequestOf (
            [&]
            {
                kxfft_cos_create_with (&ref, n, 1024, [] (kxfft_cos_plan* p, int size, int limit) {
                    return kxfft_avx512_cos_plan_init_from (p, size, limit, &kxfft_avx512simde_cos_members);
                });
                return ref.plan;
            },
            [&] (void* plan)
            {
                std::vector<float> c (n / 2 + 1, 0.0f), x (n);
                c[0] = 1.0f;
                ref.fn.cos.execute (plan, c.data(), x.data());
                EXPECT_EQ (x[n - 1], 1.0f);
                kxfft_cos_plan_free (plan);
            },
            n == 32 ? 1 : 2);
    }
#else
    GTEST_SKIP() << "built without SIMDe";
#endif
}
