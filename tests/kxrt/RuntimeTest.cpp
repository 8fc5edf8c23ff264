// The shared instruction-set runtime: choice rule, selectors, module resolution and the
// register-level processor detection (through a fake processor probe).
#include "kxrt/kxrt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Tests the runtime in four layers: the pure choice over an availability mask, selectors that hold
// a choice, modules that turn the choice into a cached table of functions, and the decoding of
// processor registers. Selector and module tests share global fakes and one environment variable,
// which their fixtures reset before each test. Detection tests replace the runtime's processor
// probe and must remove it afterwards, because the last test reads the real processor.
const kx_isa_desc* isaTable() { return kx_standard_isa_table; }

// ---- choice rule -------------------------------------------------------------------------------

struct ChoiceCase
{
    // Bit i stands for table entry i. Mask 0x5 offers entries 0 and 2, so a request for entry 1
    // ends at 0: the fallback only moves down.
    uint32_t mask;
    int preferBaseline;
    const char* requested;
    int32_t expected;
};

TEST (KxChooseIsa, FollowsTheChoiceRule)
{
    // s64 begins with "avx2" but is 64 characters long. A comparison of the first four characters
    // alone would accept it and give 1 instead of the expected 2.
    const std::string s63 (63, 'a'), s64 = "avx2" + std::string (60, ' ');
    const ChoiceCase cases[] = {
        { 0x7, 0, nullptr, 2 },      // automatic: highest available
        { 0x3, 0, nullptr, 1 },
        { 0x1, 0, nullptr, 0 },
        { 0x0, 0, nullptr, 0 },      // nothing at all available: baseline
        { 0x7, 1, nullptr, 0 },      // emulated: baseline
        { 0x7, 0, "", 2 },           // empty: ignored
        { 0x7, 0, "sse2", 0 },
        { 0x7, 0, "avx2", 1 },
        { 0x7, 1, "avx2", 1 },       // a name wins over the baseline preference
        { 0x7, 1, "avx512", 2 },
        { 0x3, 0, "avx512", 1 },     // unavailable: highest lower available
        { 0x1, 0, "avx512", 0 },
        { 0x5, 0, "avx512", 2 },
        { 0x5, 0, "avx2", 0 },       // avx2 unavailable, avx512 is higher: not a fallback
        { 0x7, 0, "AVX2", 2 },       // case-sensitive: ignored
        { 0x7, 1, "AVX2", 0 },
        { 0x7, 0, "avx", 2 },
        { 0x7, 0, "avx2 ", 2 },
        { 0x7, 0, s63.c_str(), 2 },
        { 0x7, 0, s64.c_str(), 2 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (kx_choose_isa (isaTable(), 3, c.mask, c.preferBaseline, c.requested), c.expected)
            << "mask " << c.mask << " prefer " << c.preferBaseline << " requested '"
            << (c.requested ? c.requested : "(null)") << "'";

    // With a zero or negative entry count the result is index 0, even though the mask and the name
    // would otherwise select something.
    EXPECT_EQ (kx_choose_isa (isaTable(), 0, 0x7, 0, "avx2"), 0);
    EXPECT_EQ (kx_choose_isa (isaTable(), -1, 0x7, 0, nullptr), 0);
}

TEST (KxChooseIsa, AutoExcludedEntriesOnlyWhenNamed)
{
    // The last field set to 1 excludes "exp" from automatic choice. Mask 0x7 withholds "top",
    // which makes "exp" the highest available entry, so the results below differ if the flag is
    // ignored.
    const kx_isa_desc table[] = { { "base", nullptr, 0 }, { "mid", nullptr, 0 },
                                  { "exp", nullptr, 1 }, { "top", nullptr, 0 } };
    EXPECT_EQ (kx_choose_isa (table, 4, 0xF, 0, nullptr), 3);
    EXPECT_EQ (kx_choose_isa (table, 4, 0x7, 0, nullptr), 1);     // "exp" never chosen automatically
    EXPECT_EQ (kx_choose_isa (table, 4, 0x7, 0, "exp"), 2);       // ... but when named and available
    EXPECT_EQ (kx_choose_isa (table, 4, 0x7, 1, "exp"), 2);
    EXPECT_EQ (kx_choose_isa (table, 4, 0x7, 0, "top"), 1);       // fallback skips it
    EXPECT_EQ (kx_choose_isa (table, 4, 0x1, 0, "mid"), 0);
}

TEST (KxNames, Strlen64AndMatching)
{
    char buf[80];
    std::fill (buf, buf + 80, 'x');
    EXPECT_EQ (kx_strlen64 (buf), 64u);   // reads no further than 64 bytes
    // Index 63 is the last byte the function may look at, so 63 is the longest real length and 64
    // means that no terminator was found.
    buf[63] = 0;
    EXPECT_EQ (kx_strlen64 (buf), 63u);
    EXPECT_EQ (kx_strlen64 (""), 0u);
    EXPECT_TRUE (kx_isa_name_matches ("avx2", "avx2"));
    EXPECT_FALSE (kx_isa_name_matches ("avx", "avx2"));
    EXPECT_FALSE (kx_isa_name_matches ("avx2", "avx"));
    EXPECT_FALSE (kx_isa_name_matches (nullptr, "avx2"));
    const std::string n63 (63, 'q'), n64 (64, 'q');
    EXPECT_TRUE (kx_isa_name_matches (n63.c_str(), n63.c_str()));
    // Even the same pointer passed twice does not match at 64 characters: both names must end
    // within the limit.
    EXPECT_FALSE (kx_isa_name_matches (n64.c_str(), n64.c_str()));
    EXPECT_STREQ (kx_isa_name_for_level (0), "sse2");
    EXPECT_STREQ (kx_isa_name_for_level (1), "avx2");
    EXPECT_STREQ (kx_isa_name_for_level (2), "avx512");
    // Levels outside 0 to 2 give the baseline name.
    EXPECT_STREQ (kx_isa_name_for_level (-1), "sse2");
    EXPECT_STREQ (kx_isa_name_for_level (3), "sse2");
}

// ---- selectors ----------------------------------------------------------------------------------

int availableMask = 0x7;
int emulated = 0;
// The mask uses the table index as bit number: with 0x3 this returns 1 and availableAvx512()
// returns 0.
int availableAvx2() { return (availableMask >> 1) & 1; }
int availableAvx512() { return (availableMask >> 2) & 1; }
int preferBaseline() { return emulated; }

// Entries run from lowest to highest. The baseline has no availability callback, and a selection
// still ends there when nothing higher is offered.
const kx_isa_desc fakeTable[3] = { { "sse2", nullptr, 0 },
                                   { "avx2", availableAvx2, 0 },
                                   { "avx512", availableAvx512, 0 } };

// Each test gets a fresh, undecided selector, but the globals and the environment outlive a test,
// so SetUp() has to restore them.
struct SelectorTest : ::testing::Test
{
    kx_isa_selector sel { fakeTable, 3, "KXTEST_RUNTIME_ISA", preferBaseline, 0 };
    void SetUp() override
    {
        availableMask = 0x7;
        emulated = 0;
        unsetenv ("KXTEST_RUNTIME_ISA");
    }
    void TearDown() override { unsetenv ("KXTEST_RUNTIME_ISA"); }
};

TEST_F (SelectorTest, ChoosesLazilyFromEnvironmentFeaturesAndEmulation)
{
    EXPECT_STREQ (kx_selected_name (&sel), "avx512");
    // The field stores the index plus one, index 2 as 3, which leaves 0 free to mean undecided.
    EXPECT_EQ (sel.selected, 3);

    availableMask = 0x3;   // availability is not cached: a new automatic choice sees it
    // A null name asks for a new automatic choice. The steps below first change an input, then
    // make this call, then read the result.
    EXPECT_EQ (kx_set_isa_by_name (&sel, nullptr), 0);
    EXPECT_EQ (kx_selected_index (&sel), 1);

    setenv ("KXTEST_RUNTIME_ISA", "sse2", 1);
    kx_set_isa_by_name (&sel, nullptr);
    EXPECT_STREQ (kx_selected_name (&sel), "sse2");

    setenv ("KXTEST_RUNTIME_ISA", "avx512", 1);   // named but unavailable: next lower
    kx_set_isa_by_name (&sel, nullptr);
    EXPECT_STREQ (kx_selected_name (&sel), "avx2");

    setenv ("KXTEST_RUNTIME_ISA", std::string (70, 'a').c_str(), 1);   // too long to read: ignored
    // The mask is still 0x3, so ignoring the overlong name gives "avx2", not "avx512".
    kx_set_isa_by_name (&sel, nullptr);
    EXPECT_STREQ (kx_selected_name (&sel), "avx2");

    emulated = 1;
    unsetenv ("KXTEST_RUNTIME_ISA");
    kx_set_isa_by_name (&sel, nullptr);
    EXPECT_STREQ (kx_selected_name (&sel), "sse2");
    setenv ("KXTEST_RUNTIME_ISA", "avx2", 1);   // the name wins over the emulation preference
    kx_set_isa_by_name (&sel, nullptr);
    EXPECT_STREQ (kx_selected_name (&sel), "avx2");
}

TEST_F (SelectorTest, SetByName)
{
    // A return of 1 means the name is unknown and the selector was left as it was, whether
    // undecided as here or already set as further down.
    EXPECT_EQ (kx_set_isa_by_name (&sel, "AVX2"), 1);
    EXPECT_EQ (sel.selected, 0);   // unknown name: stays undecided
    EXPECT_EQ (kx_set_isa_by_name (&sel, "avx"), 1);
    EXPECT_EQ (sel.selected, 0);

    setenv ("KXTEST_RUNTIME_ISA", "sse2", 1);   // an explicit name does not read the environment
    EXPECT_EQ (kx_set_isa_by_name (&sel, "avx2"), 0);
    EXPECT_STREQ (kx_selected_name (&sel), "avx2");
    EXPECT_EQ (kx_set_isa_by_name (&sel, "nope"), 1);
    EXPECT_STREQ (kx_selected_name (&sel), "avx2");

    availableMask = 0x1;
    // The return is 0 although the baseline is what gets selected: it reports that the name is
    // known, not that the named set was obtained.
    EXPECT_EQ (kx_set_isa_by_name (&sel, "avx512"), 0);
    EXPECT_STREQ (kx_selected_name (&sel), "sse2");

    availableMask = 0x7;
    // The variable still says "sse2". With every set available again, "avx512" here would mean the
    // environment was not read.
    EXPECT_EQ (kx_set_isa_by_name (&sel, nullptr), 0);   // back to the environment's choice
    EXPECT_STREQ (kx_selected_name (&sel), "sse2");
}

// ---- module resolution ----------------------------------------------------------------------------

struct FakeOps
{
    // The header comes first because the getters return untyped pointers, through which the
    // runtime checks the number and the name. The id equals the table index and shows which table
    // was resolved.
    kx_ops_header header;
    int id;
};
FakeOps opsSse2 { { 8, "sse2" }, 0 }, opsAvx2 { { 8, "avx2" }, 1 }, opsAvx512 { { 8, "avx512" }, 2 };
int getterCalls[3];
const void* getSse2() { ++getterCalls[0]; return &opsSse2; }
const void* getAvx2() { ++getterCalls[1]; return &opsAvx2; }
const void* getAvx512() { ++getterCalls[2]; return &opsAvx512; }

struct ModuleTest : SelectorTest
{
    const kx_ops_getter getters[3] = { getSse2, getAvx2, getAvx512 };
    const void* cache[3] = {};
    // The module has 3 builds and expects the number 8 in each header, as the fake tables carry
    // it.
    kx_module module { &sel, getters, 3, 8, cache };
    void SetUp() override
    {
        // The override hides the base version, so without this call the mask, the emulation flag
        // and the environment would carry over from earlier tests.
        SelectorTest::SetUp();
        opsAvx2 = { { 8, "avx2" }, 1 };
        opsAvx512 = { { 8, "avx512" }, 2 };
        std::fill (getterCalls, getterCalls + 3, 0);
    }
    int resolve() { return static_cast<const FakeOps*> (kx_resolve_module (&module))->id; }
};

TEST_F (ModuleTest, ResolvesOnceAndCaches)
{
    EXPECT_EQ (resolve(), 2);   // undecided selector: chooses first
    EXPECT_EQ (sel.selected, 3);
    EXPECT_EQ (resolve(), 2);
    // One call after two resolutions: the second was served from the cache.
    EXPECT_EQ (getterCalls[2], 1);
    EXPECT_EQ (cache[2], &opsAvx512);

    kx_set_isa_by_name (&sel, "avx2");
    EXPECT_EQ (resolve(), 1);
    EXPECT_EQ (cache[2], &opsAvx512);   // other indices stay cached
    EXPECT_EQ (cache[1], &opsAvx2);
}

TEST_F (ModuleTest, MismatchedTableFallsBackToBaseline)
{
    struct Case
    {
        uint32_t abi;
        const char* name;
    };
    // 7 and 9 show that the number must be equal, not merely high enough. The other rows keep the
    // right number and vary the name: another set's, none, and different case.
    const Case cases[] = { { 7, "avx2" }, { 9, "avx2" }, { 8, "avx512" }, { 8, nullptr }, { 8, "AVX2" } };
    for (const auto& c : cases)
    {
        // The previous round left the baseline in slot 1. Without clearing it, later cases would
        // pass without their header being checked.
        std::fill (cache, cache + 3, nullptr);
        opsAvx2 = { { c.abi, c.name }, 1 };
        kx_set_isa_by_name (&sel, "avx2");
        EXPECT_EQ (resolve(), 0) << c.abi << " " << (c.name ? c.name : "(null)");
        EXPECT_EQ (cache[1], &opsSse2);   // the fast path uses the baseline from now on
    }
}

TEST_F (ModuleTest, SelectionBeyondTheModuleUsesIndexZero)
{
    module.isa_count = 2;
    // Index 2 is out of range for two builds. The result is 0, not the nearest build at index 1.
    EXPECT_EQ (resolve(), 0);   // "avx512" chosen, module has two builds
    EXPECT_EQ (cache[0], &opsSse2);
}

// ---- processor detection ----------------------------------------------------------------------------

struct LevelCase
{
    const char* what;
    uint32_t maxLeaf, ecx1, ebx7, xcr0;
    int level;
};

// Feature bits of CPUID leaf 1, register ECX.
constexpr uint32_t FMA = 1u << 12, OSXSAVE = 1u << 27, AVX = 1u << 28;
// Feature bits of CPUID leaf 7, sub-leaf 0, register EBX; the 512-bit features on the next line
// are in the same register.
constexpr uint32_t AVX2 = 1u << 5, BMI2 = 1u << 8;
constexpr uint32_t F512 = 1u << 16, DQ = 1u << 17, BW = 1u << 30, VL = 1u << 31;
constexpr uint32_t ECX_ALL = FMA | OSXSAVE | AVX, EBX_AVX2 = AVX2 | BMI2;
constexpr uint32_t EBX_ALL = EBX_AVX2 | F512 | DQ | BW | VL;

// In XCR0, 0xE7 sets bits 0 to 2 (x87, SSE, AVX state) and 5 to 7 (opmask and 512-bit state). 0xE3
// clears bit 2, 0xE5 bit 1, 0x67 bit 7 and 0xC7 bit 5. A missing 512-bit requirement lowers the
// level to 1; a missing AVX2 one lowers it to 0, even with all 512-bit bits present.
const LevelCase levelCases[] = {
    { "everything", 7, ECX_ALL, EBX_ALL, 0xE7, 2 },
    { "avx2 set", 13, ECX_ALL, EBX_AVX2, 0x07, 1 },
    { "no BMI2", 7, ECX_ALL, EBX_ALL & ~BMI2, 0xE7, 0 },
    { "no AVX2", 7, ECX_ALL, EBX_ALL & ~AVX2, 0xE7, 0 },
    { "no FMA", 7, ECX_ALL & ~FMA, EBX_ALL, 0xE7, 0 },
    { "no AVX", 7, ECX_ALL & ~AVX, EBX_ALL, 0xE7, 0 },
    { "OSXSAVE clear", 7, ECX_ALL & ~OSXSAVE, EBX_ALL, 0xE7, 0 },
    { "AVX state not saved", 7, ECX_ALL, EBX_ALL, 0xE3, 0 },
    { "SSE state not saved", 7, ECX_ALL, EBX_ALL, 0xE5, 0 },
    { "highest leaf below 7", 6, ECX_ALL, EBX_ALL, 0xE7, 0 },
    { "512-bit state not saved", 7, ECX_ALL, EBX_ALL, 0x67, 1 },
    { "opmask state not saved", 7, ECX_ALL, EBX_ALL, 0xC7, 1 },
    { "no VL", 7, ECX_ALL, EBX_ALL & ~VL, 0xE7, 1 },
    { "no BW", 7, ECX_ALL, EBX_ALL & ~BW, 0xE7, 1 },
    { "no DQ", 7, ECX_ALL, EBX_ALL & ~DQ, 0xE7, 1 },
    { "no F", 7, ECX_ALL, EBX_ALL & ~F512, 0xE7, 1 },
};

TEST (KxCpuLevel, FromRegisters)
{
    for (const auto& c : levelCases)
        EXPECT_EQ (kx_cpu_level_from_regs (c.maxLeaf, c.ecx1, c.ebx7, c.xcr0), c.level) << c.what;
    // Without OSXSAVE the XCR0 value counts for nothing, even with all bits set.
    EXPECT_EQ (kx_cpu_level_from_regs (7, ECX_ALL & ~OSXSAVE, EBX_ALL, 0xFFFFFFFF), 0);
}

// A scripted processor: register values per (leaf, sub-leaf), XCR0, and a log of queries.
struct FakeCpu
{
    std::map<std::pair<uint32_t, uint32_t>, kx_cpu_regs> leaves;
    uint64_t xcr0 = 0;
    int xgetbvCalls = 0;

    static void cpuid (void* ctx, uint32_t leaf, uint32_t sub, kx_cpu_regs* out)
    {
        auto& self = *static_cast<FakeCpu*> (ctx);
        // A leaf that was not scripted reads as zeros, which in a cache description is type 0, the
        // end of the list.
        auto it = self.leaves.find ({ leaf, sub });
        *out = it != self.leaves.end() ? it->second : kx_cpu_regs { 0, 0, 0, 0 };
    }
    static uint64_t xgetbv (void* ctx)
    {
        auto& self = *static_cast<FakeCpu*> (ctx);
        ++self.xgetbvCalls;
        return self.xcr0;
    }
    void install()
    {
        // The context is this object, so it must stay alive until the probe is removed.
        kx_cpu_probe p { cpuid, xgetbv, this };
        kx_cpu_set_probe (&p);
    }
};

struct DetectionTest : ::testing::Test
{
    FakeCpu cpu;
    void SetUp() override { cpu.install(); }
    // A null probe returns the runtime to the real processor before the fake one is destroyed.
    void TearDown() override { kx_cpu_set_probe (nullptr); }
    // Overwrites only leaves 0, 1 and 7 and XCR0; other scripted leaves remain until the map is
    // cleared.
    void basic (uint32_t maxLeaf, uint32_t ecx1, uint32_t ebx7, uint64_t xcr0)
    {
        cpu.leaves[{ 0, 0 }] = { maxLeaf, 0, 0, 0 };
        cpu.leaves[{ 1, 0 }] = { 0, 0, ecx1, 0 };
        cpu.leaves[{ 7, 0 }] = { 0, ebx7, 0, 0 };
        cpu.xcr0 = xcr0;
    }
    // A cache description of leaf 4 / 0x8000001D: type, level, ways, line, sets.
    static kx_cpu_regs cacheRegs (uint32_t type, uint32_t level, uint32_t ways, uint32_t line,
                                  uint32_t sets)
    {
        // The registers hold ways, line size and sets minus one. For 12 ways, 64-byte lines and 64
        // sets, EBX is 11 << 22 | 63 and ECX is 63; the size is 12 * 64 * 64 = 49152 bytes.
        return { type | (level << 5), (ways - 1) << 22 | (line - 1), sets - 1, 0 };
    }
};

TEST_F (DetectionTest, LevelQueriesTheProcessor)
{
    for (const auto& c : levelCases)
    {
        basic (c.maxLeaf, c.ecx1, c.ebx7, c.xcr0);
        // The cases alternate between levels in one process, so this passes only if the level is
        // queried anew on each call.
        EXPECT_EQ (kx_cpu_level(), c.level) << c.what;
    }
    // Leaf 7 is not consulted below leaf 7, XCR0 not read without OSXSAVE.
    basic (6, ECX_ALL, EBX_ALL, 0xE7);
    // Leaf 7 offers every feature although the highest leaf is 6, so level 0 shows that the limit
    // is respected.
    cpu.leaves[{ 7, 0 }] = { 0, EBX_ALL, 0, 0 };
    EXPECT_EQ (kx_cpu_level(), 0);
    // The cases above have already read XCR0, so the count must restart here.
    cpu.xgetbvCalls = 0;
    basic (7, ECX_ALL & ~OSXSAVE, EBX_ALL, 0xE7);
    EXPECT_EQ (kx_cpu_level(), 0);
    EXPECT_EQ (cpu.xgetbvCalls, 0);

    basic (7, ECX_ALL, EBX_ALL & ~BW, 0xE7);
    EXPECT_EQ (kx_avx2_available(), 1);
    EXPECT_EQ (kx_avx512_available(), 0);
    EXPECT_STREQ (kx_standard_isa_table[2].name, "avx512");
    EXPECT_EQ (kx_isa_mask (kx_standard_isa_table, 3), 0x3u);
    EXPECT_EQ (kx_choose_isa (kx_standard_isa_table, 3, kx_isa_mask (kx_standard_isa_table, 3), 0,
                              "avx512"),
               1);
}

TEST_F (DetectionTest, CacheLevelsFromLeaf4)
{
    basic (13, 0, 0, 0);
    cpu.leaves[{ 4, 0 }] = cacheRegs (1, 1, 12, 64, 64);   // L1 data 48 KiB
    cpu.leaves[{ 4, 1 }] = cacheRegs (2, 1, 8, 64, 64);    // L1 instruction
    // Placed ahead of the unified L2: a search by level alone would stop here and report 32 KiB
    // instead of 2 MiB.
    cpu.leaves[{ 4, 2 }] = cacheRegs (2, 2, 8, 64, 64);    // an instruction cache of level 2: skipped
    cpu.leaves[{ 4, 3 }] = cacheRegs (3, 2, 16, 64, 2048); // unified L2 2 MiB
    EXPECT_EQ (kx_l1d_cache_size(), 48u * 1024);
    EXPECT_EQ (kx_l2_cache_size(), 2048u * 1024);
    EXPECT_EQ (kx_cache_line_size(), 64u);

    kx_cpu_regs r;
    EXPECT_EQ (kx_find_cache_level (4, 3, &r), 0);   // runs into the type-0 terminator
    EXPECT_EQ (r.eax & 0xF, 0u);
    // The second argument is the set count minus one: 8 ways * 64 bytes * 64 sets = 32768.
    EXPECT_EQ (kx_cache_size_from_regs (cacheRegs (1, 1, 8, 64, 64).ebx, 63), 32768u);
}

TEST_F (DetectionTest, CacheFallbacks)
{
    // Leaf 4 present but empty (first entry type 0): the extended leaf 0x8000001D is used.
    basic (13, 0, 0, 0);
    // The highest extended leaf must reach 0x8000001D for that leaf to be used.
    cpu.leaves[{ 0x80000000u, 0 }] = { 0x80000020u, 0, 0, 0 };
    cpu.leaves[{ 0x8000001Du, 0 }] = cacheRegs (1, 1, 8, 64, 64);
    cpu.leaves[{ 0x8000001Du, 1 }] = cacheRegs (3, 2, 8, 64, 1024);
    EXPECT_EQ (kx_l1d_cache_size(), 32768u);
    EXPECT_EQ (kx_l2_cache_size(), 512u * 1024);

    // No deterministic description at all: the legacy extended leaves.
    cpu.leaves.clear();
    basic (2, 0, 0, 0);
    // High enough for the two legacy leaves below, too low for 0x8000001D.
    cpu.leaves[{ 0x80000000u, 0 }] = { 0x80000008u, 0, 0, 0 };
    // The L1 data size is in KiB in the top 8 bits of ECX; the L2 size on the next line is in KiB
    // in the top 16 bits.
    cpu.leaves[{ 0x80000005u, 0 }] = { 0, 0, 64u << 24, 0 };
    cpu.leaves[{ 0x80000006u, 0 }] = { 0, 0, 512u << 16, 0 };
    // EBX bits 8 to 15 give the flush size in units of 8 bytes, so 8 means 64. This has to follow
    // basic(), which rewrites leaf 1.
    cpu.leaves[{ 1, 0 }] = { 0, 8u << 8, 0, 0 };
    EXPECT_EQ (kx_l1d_cache_size(), 64u * 1024);
    EXPECT_EQ (kx_l2_cache_size(), 512u * 1024);
    EXPECT_EQ (kx_cache_line_size(), 64u);   // the flush-size fallback

    // Both legacy leaves are still scripted but now lie above the highest extended leaf, so the
    // sizes come back as 0, meaning unknown.
    cpu.leaves[{ 0x80000000u, 0 }] = { 0x80000004u, 0, 0, 0 };
    EXPECT_EQ (kx_l1d_cache_size(), 0u);
    EXPECT_EQ (kx_l2_cache_size(), 0u);
}

TEST (KxCpuLevel, RealProcessorIsConsistent)
{
    const int level = kx_cpu_level();
    EXPECT_GE (level, 0);
    EXPECT_LE (level, 2);
    // Level 2 includes AVX2, so any level above 0 must report it as available.
    EXPECT_EQ (kx_avx2_available(), level > 0 ? 1 : 0);
    EXPECT_EQ (kx_prefer_baseline(), 0);   // Linux processes are not emulated x64 here
    EXPECT_GT (kx_cache_line_size(), 0u);
}
} // namespace
