// The tests' allocation counter itself: the real-time checks of every suite rest on it, so it
// must see each allocation of its thread, with glibc's allocator and with a sanitizer's alike,
// and nothing of other threads.
#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <thread>

namespace
{
void* volatile sink = nullptr; // keeps the compiler from eliding an allocation and its release

struct AllocationCase
{
    const char* name;
    std::function<void()> allocate; // exactly one allocation into sink
    std::function<void()> release;
};
} // namespace

TEST (AllocationCounter, CountsEachAllocationOfItsThreadOnce)
{
    const auto freeSink = [] { std::free (sink); };
    const AllocationCase cases[] = {
        { "malloc", [] { sink = std::malloc (24); }, freeSink },
        { "calloc", [] { sink = std::calloc (3, 8); }, freeSink },
        { "realloc of null", [] { sink = std::realloc (nullptr, 24); }, freeSink },
        { "operator new", [] { sink = new int (1); }, [] { delete static_cast<int*> (sink); } },
        { "operator new[]", [] { sink = new double[9]; }, [] { delete[] static_cast<double*> (sink); } },
        { "aligned operator new", [] { sink = ::operator new (256, std::align_val_t (64)); },
          [] { ::operator delete (sink, std::align_val_t (64)); } },
        { "posix_memalign", [] { void* p = nullptr; if (posix_memalign (&p, 64, 256) == 0) sink = p; }, freeSink },
        { "aligned_alloc", [] { sink = aligned_alloc (64, 256); }, freeSink },
    };
    for (const auto& c : cases)
    {
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
        if (std::string (c.name).find ("align") != std::string::npos)
            continue; // ThreadSanitizer's hook does not see its aligned allocations
#endif
#endif
        long allocations = -1, afterRelease = -1;
        {
            testutil::ScopedAllocationCounter counter;
            c.allocate();
            allocations = counter.allocations();
            c.release();
            afterRelease = counter.allocations();
        }
        EXPECT_NE (sink, nullptr) << c.name;
        EXPECT_EQ (allocations, 1) << c.name;
        EXPECT_EQ (afterRelease, 1) << c.name << ": releases are not allocations";
        sink = nullptr;
    }
}

TEST (AllocationCounter, IgnoresOtherThreadsAndEndsWithItsScope)
{
    std::atomic<int> step { 0 };
    std::thread other ([&] {
        while (step.load() != 1)
            std::this_thread::yield();
        void* volatile p = std::malloc (100);
        std::free (p);
        step = 2;
    });
    {
        testutil::ScopedAllocationCounter counter;
        step = 1;
        while (step.load() != 2)
            std::this_thread::yield();
        EXPECT_EQ (counter.allocations(), 0);
    }
    other.join();

    testutil::ScopedAllocationCounter outer;
    {
        testutil::ScopedAllocationCounter inner;
        sink = std::malloc (8);
        EXPECT_EQ (inner.allocations(), 1);
    }
    std::free (sink);
    sink = std::malloc (8); // the outer scope still counts after the inner one ends
    std::free (sink);
    sink = nullptr;
    EXPECT_EQ (outer.allocations(), 2);
}
