// Entry point of kxfft_tests. Death tests re-execute this program ("threadsafe" style), so a
// child starts with KXFFT's instruction-set choice not yet made.
#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
