// The aligned buffer maps the storage it makes where it makes it: a buffer sized in prepare and
// first written on the audio thread must not fault there. Whether fresh heap storage is already
// mapped depends on what the heap held before, so the cases take sizes the C runtime serves from
// fresh mappings (ascending: each stays above the threshold the release of the one before sets).
#include "kesh/core/AlignedBuffer.h"
#include "tests/common/PageFaults.h"
#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>

TEST (AlignedBuffer, StorageItMakesIsMappedBeforeItsFirstWrite)
{
    if (LUMIRO_TEST_SANITIZER)
        GTEST_SKIP() << "sanitizers map pages of their own (shadow memory) on a buffer's first write";
    struct Case
    {
        const char* name;
        int from, to; // sizes in floats: resized to from, then to
    };
    const Case cases[] = {
        { "made at once", 0, 1 << 19 },
        { "grown from a small buffer", 16, 1 << 20 },
        { "grown from a large buffer", 1 << 20, 3 << 19 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        kesh::AlignedBuffer b (64);
        ASSERT_TRUE (b.resize (c.from));
        ASSERT_TRUE (b.resize (c.to));
        ASSERT_EQ (b.size, c.to);
        const long before = testutil::threadPageFaults();
        for (int i = 0; i < b.size; ++i)
            b.data[i] = (float) i;
        EXPECT_EQ (testutil::threadPageFaults() - before, 0);
    }
}
