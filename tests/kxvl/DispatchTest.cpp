// KXVL's library calls and dispatch: the choice through "KXVL_ISA" in fresh processes, the
// select call, the tables each build provides, and entry points reaching the chosen table.
#include "KxvlSets.h"
#include "kxvl/kxvl.h"
#include "kxvl/src/kxvl_ops.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves the declaration of environ to the program; runChild walks this array to build the
// child's environment.
extern char** environ;

namespace
{
// Runs this executable in child mode with KXVL_ISA / KXFFT_ISA set as given (nullptr =
// unset) and returns its first output line.
std::string runChild (const char* mode, const char* kxvlIsa, const char* kxfftIsa = nullptr)
{
    std::vector<std::string> env;
    // Both variables are dropped from the copy, so a value set for the test run itself cannot
    // reach a child that should see them unset. The lengths 9 and 10 include the '=', so a
    // variable whose name only begins the same way is kept.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp (*e, "KXVL_ISA=", 9) != 0 && std::strncmp (*e, "KXFFT_ISA=", 10) != 0)
            env.emplace_back (*e);
    // An empty string still adds "KXVL_ISA=", so the child sees the variable set but empty, which
    // is a different case from unset.
    if (kxvlIsa != nullptr)
        env.push_back (std::string ("KXVL_ISA=") + kxvlIsa);
    if (kxfftIsa != nullptr)
        env.push_back (std::string ("KXFFT_ISA=") + kxfftIsa);
    std::vector<char*> envp;
    // The pointers are taken only once env has its final size: a later push_back could move the
    // strings and leave envp dangling.
    for (auto& s : env)
        envp.push_back (s.data());
    envp.push_back (nullptr);

    int fds[2];
    if (pipe (fds) != 0)
        return "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose (&actions, fds[0]);
    // argv takes pointers to writable characters, hence strings instead of literals.
    std::string self = "/proc/self/exe", flag = "--kxvl-child", m = mode;
    char* argv[] = { self.data(), flag.data(), m.data(), nullptr };
    pid_t pid = 0;
    const int rc = posix_spawn (&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy (&actions);
    // The parent has to close its own write end before reading; while it stays open, read would
    // not report the end of the output and the loop below would hang.
    close (fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t got; rc == 0 && (got = read (fds[0], buf, sizeof buf)) > 0;)
        out.append (buf, (size_t) got);
    close (fds[0]);
    if (rc != 0)
        return "spawn failed";
    int status = 0;
    // The wait comes after the pipe is drained: a child with more output than the pipe holds would
    // block in write while the parent waited for it.
    waitpid (pid, &status, 0);
    // An abnormal end becomes a text that matches no expected line, so the caller's EXPECT_EQ
    // fails and shows it.
    if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return "child failed";
    // Without a newline find returns npos, and substr then gives the whole output.
    return out.substr (0, out.find ('\n'));
}

const char* automatic()
{
    const int level = kx_cpu_level();   // Linux processes are never taken as emulated
    return kx_isa_name_for_level (level);
}

// Limits the wanted level to what the processor has: on a level 1 machine highestUpTo (2) gives
// the name of level 1.
const char* highestUpTo (int wanted)
{
    return kx_isa_name_for_level (std::min (wanted, kx_cpu_level()));
}

TEST (KxvlIsaEnvironment, ChoosesInFreshProcesses)
{
    // Both strings are 64 characters long. The second begins with a valid name, so a comparison
    // that looked only at the first characters would wrongly accept it.
    const std::string long64 (64, 'a'), avx2Padded = "avx2" + std::string (60, 'x');
    const struct
    {
        const char* value;
        // "sse2" is expected as it stands because it is the lowest level; the higher names go
        // through highestUpTo, as the machine may lack them.
        std::string expected;
    } cases[] = {
        { nullptr, automatic() },
        { "", automatic() },
        { "sse2", "sse2" },
        { "avx2", highestUpTo (1) },
        { "avx512", highestUpTo (2) },
        { "AVX2", automatic() },   // case-sensitive
        { "avx", automatic() },    // not a set
        { long64.c_str(), automatic() },
        { avx2Padded.c_str(), automatic() },
    };
    for (const auto& c : cases)
        EXPECT_EQ (runChild ("name", c.value), c.expected) << "KXVL_ISA=" << (c.value ? c.value : "(unset)");

    // Each library reads only its own variable.
    EXPECT_EQ (runChild ("name", nullptr, "sse2"), automatic());
    EXPECT_EQ (runChild ("name", "sse2", "avx512"), "sse2");
}

TEST (KxvlIsaEnvironment, KernelAsFirstCallChooses)
{
    EXPECT_EQ (runChild ("kernel-first", nullptr), std::string ("ok ") + automatic());
    EXPECT_EQ (runChild ("kernel-first", "sse2"), "ok sse2");
}

TEST (KxvlLibrary, RevisionVersionAndSelect)
{
    EXPECT_EQ (kxvl_interface_revision(), 10);
    EXPECT_STREQ (kxvl_version(), "0.3.0");

    const std::string before = kxvl_isa_name();
    // A refused name returns 1 and must leave the earlier choice in force, which the comparison
    // with before checks.
    EXPECT_EQ (kxvl_select_isa ("AVX512"), 1);
    EXPECT_EQ (kxvl_select_isa ("avx"), 1);
    EXPECT_EQ (kxvl_isa_name(), before);

    EXPECT_EQ (kxvl_select_isa ("sse2"), 0);
    EXPECT_STREQ (kxvl_isa_name(), "sse2");
    // Asking for more than the processor offers still succeeds and settles on the highest set
    // available, so the name is compared with highestUpTo and not with the requested text.
    EXPECT_EQ (kxvl_select_isa ("avx512"), 0);
    EXPECT_STREQ (kxvl_isa_name(), highestUpTo (2));
    EXPECT_EQ (kxvl_select_isa ("avx2"), 0);
    EXPECT_STREQ (kxvl_isa_name(), highestUpTo (1));
    EXPECT_EQ (kxvl_select_isa (nullptr), 0);   // environment and processor decide again
    const char* env = std::getenv ("KXVL_ISA");
    EXPECT_EQ (kxvl_isa_name(), std::string (kx_standard_isa_table[kx_choose_isa (
                                    kx_standard_isa_table, 3, kx_isa_mask (kx_standard_isa_table, 3), 0, env)]
                                                                 .name));
}

// Each build's tables: interface number 8, the build's name, every slot filled.
TEST (KxvlTables, HeadersAndSlots)
{
    // The tables are only read here and no kernel is called, so sets that this processor cannot
    // run are checked as well.
    for (const auto& s : kxvltest::allSets())
    {
        const std::string name = s.name == "avx512simde" ? "avx512" : s.name;
        const kx_ops_header* headers[] = { &s.cmac->header, &s.vec->header, &s.sos->header, &s.shape->header };
        for (const auto* h : headers)
        {
            EXPECT_EQ (h->abi, 8u) << s.name;
            EXPECT_EQ (std::string (h->isa_name), name);
        }
        // Steps through the table behind its header one pointer at a time and stops at the first
        // null. The memcpy reads a function pointer's bytes without accessing it through another
        // pointer type.
        auto slotsFilled = [] (const void* table, size_t bytes) {
            const char* p = static_cast<const char*> (table) + sizeof (kx_ops_header);
            for (size_t off = 0; off + sizeof (void*) <= bytes - sizeof (kx_ops_header); off += sizeof (void*))
            {
                void* slot;
                std::memcpy (&slot, p + off, sizeof slot);
                if (slot == nullptr)
                    return false;
            }
            return true;
        };
        EXPECT_TRUE (slotsFilled (s.cmac, sizeof (kxvl_cmac_ops))) << s.name;
        EXPECT_TRUE (slotsFilled (s.vec, sizeof (kxvl_vec_ops))) << s.name;
        EXPECT_TRUE (slotsFilled (s.sos, sizeof (kxvl_sos_ops))) << s.name;
        EXPECT_TRUE (slotsFilled (s.shape, sizeof (kxvl_shape_ops))) << s.name;
    }
}

// The entry points run the selected build's kernels: their results equal that table's bit
// for bit, and the module caches point at it afterwards.
TEST (KxvlDispatch, EntryPointsReachTheSelectedTable)
{
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    const size_t n = 1000;
    std::vector<float> x (n), y (n), h (n), g (n), f (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = d (rng), y[i] = d (rng), h[i] = d (rng), g[i] = d (rng), f[i] = std::fabs (d (rng)) * 0.5f;
    const kxvl_cmac_pair pair { x.data(), y.data(), h.data(), g.data() };
    const kxvl_shape_params shape { KXVL_SHAPE_BANDPASS, 2.5f, 0.1f, 2.0f, 1.0f };

    for (const auto& s : kxvltest::allSets())
    {
        // Selecting a set the processor lacks would settle on a lower one and fail the name check
        // below. The SIMDe set is left out because its name is not one the selector takes.
        if (s.name == "avx512simde" || ! s.runnable())
            continue;
        ASSERT_EQ (kxvl_select_isa (s.name.c_str()), 0);
        ASSERT_EQ (kxvl_isa_name(), s.name);
        std::vector<float> a (n), b (n), c (n), e (n);
        kxvl_weighted_sum_f32 (x.data(), y.data(), 0.3f, 0.9f, a.data(), n);
        s.vec->weighted_sum_f32 (x.data(), y.data(), 0.3f, 0.9f, b.data(), n);
        EXPECT_EQ (a, b) << s.name;
        // The crossfade is compared with the table's weighted sum using weights 1 - t and t.
        kxvl_crossfade_f32 (x.data(), y.data(), 0.3f, a.data(), n);
        s.vec->weighted_sum_f32 (x.data(), y.data(), 1.0f - 0.3f, 0.3f, b.data(), n);
        EXPECT_EQ (a, b) << s.name;
        kxvl_cmac_split (&pair, 1, nullptr, a.data(), c.data(), n);
        s.cmac->cmac_split (&pair, 1, nullptr, b.data(), e.data(), n);
        EXPECT_EQ (a, b) << s.name;
        EXPECT_EQ (c, e) << s.name;
        // The shape kernels scale the data in place, so both arrays must start from the same
        // values.
        a = h, b = h;
        kxvl_shape_apply_real (&shape, f.data(), a.data(), n);
        s.shape->apply_real (&shape, f.data(), b.data(), n);
        EXPECT_EQ (a, b) << s.name;

        // The selector's value is one above the index that the module caches use, hence the
        // subtraction.
        const int index = kx_load_selected (&kxvl_isa_selector) - 1;
        EXPECT_EQ (kx_load_cached (&kxvl_vec_module, index), s.vec);
        EXPECT_EQ (kx_load_cached (&kxvl_cmac_module, index), s.cmac);
        EXPECT_EQ (kx_load_cached (&kxvl_shape_module, index), s.shape);
    }
    // Removes the forced choice, so later tests in this process start from the environment and
    // processor again.
    kxvl_select_isa (nullptr);
}
} // namespace
