// kxvl_tests entry point. With "--kxvl-child <mode>" the executable runs one probe of the
// process-wide instruction-set choice instead of the tests (see DispatchTest.cpp): a fresh
// process is the only way to observe the choice made on first use.
#include "kxvl/kxvl.h"
#include "kxvl/src/kxvl_ops.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

static int runChild (const char* mode)
{
    if (std::strcmp (mode, "name") == 0)
    {
        std::printf ("%s\n", kxvl_isa_name());
        return 0;
    }
    if (std::strcmp (mode, "kernel-first") == 0)
    {
        // A kernel entry point as the very first call makes the choice itself.
        float x[3] = { 1.0f, 2000.0f, -1e-40f };
        kxvl_sanitize_clamp_f32 (x, 1000.0f, x, 3);
        const int selected = kx_load_selected (&kxvl_isa_selector);
        const void* cached = selected > 0 ? kx_load_cached (&kxvl_vec_module, selected - 1) : nullptr;
        const bool ok = x[0] == 1.0f && x[1] == 1000.0f && x[2] == 0.0f && cached != nullptr;
        std::printf ("%s %s\n", ok ? "ok" : "bad", kx_standard_isa_table[selected > 0 ? selected - 1 : 0].name);
        return 0;
    }
    return 2;
}

int main (int argc, char** argv)
{
    if (argc == 3 && std::strcmp (argv[1], "--kxvl-child") == 0)
        return runChild (argv[2]);
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
