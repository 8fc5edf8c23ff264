/* Processor feature and cache detection (see kxrt/kxrt.h). Every call queries
 * the processor again; nothing is cached. */
#include "kxrt/kxrt.h"

#include "platform/kx_platform.h"

#include <cpuid.h>

/* ---- the probe ------------------------------------------------------------------------------- */

static void hw_cpuid(void* ctx, uint32_t leaf, uint32_t subleaf, kx_cpu_regs* out)
{
    (void)ctx;
    unsigned a, b, c, d;
    __cpuid_count(leaf, subleaf, a, b, c, d);
    out->eax = a;
    out->ebx = b;
    out->ecx = c;
    out->edx = d;
}

/* XGETBV is an undefined instruction while the operating system has left OSXSAVE clear, so a
   caller must test that bit first, as kx_cpu_level does. */
static uint64_t hw_xgetbv0(void* ctx)
{
    (void)ctx;
    uint32_t lo, hi;
    /* Encoded by hand so that baseline objects need no XSAVE compiler option. */
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));
    return ((uint64_t)hi << 32) | lo;
}

static kx_cpu_probe g_probe = { hw_cpuid, hw_xgetbv0, NULL };

void kx_cpu_set_probe(const kx_cpu_probe* probe)
{
    /* Starting from the hardware functions lets NULL restore them. The record is copied but ctx
       stays the caller's pointer, so what it points to must outlive the probe's use. */
    kx_cpu_probe p = { hw_cpuid, hw_xgetbv0, NULL };
    if (probe != NULL)
        p = *probe;
    g_probe = p;
}

static kx_cpu_regs query(uint32_t leaf, uint32_t subleaf)
{
    /* Zeroed first, so a probe that leaves a leaf unfilled reads as no features, and as the type 0
       that ends a cache walk. */
    kx_cpu_regs r = { 0, 0, 0, 0 };
    g_probe.cpuid(g_probe.ctx, leaf, subleaf, &r);
    return r;
}

void kx_cpu_query(uint32_t leaf, uint32_t subleaf, kx_cpu_regs* out)
{
    *out = query(leaf, subleaf);
}

/* ---- level ----------------------------------------------------------------------------------- */

#define F1_FMA (1u << 12)
#define F1_OSXSAVE (1u << 27)
#define F1_AVX (1u << 28)
#define F7_AVX2_BMI2 ((1u << 5) | (1u << 8))
/* AVX-512 F (16), DQ (17), BW (30), VL (31): the library's AVX-512 kernels use
 * byte/word mask operations, so BW belongs to the set. */
#define F7_AVX512 ((1u << 16) | (1u << 17) | (1u << 30) | (1u << 31))
#define XCR0_SSE_AVX 0x6u
#define XCR0_AVX512 0xE0u

int kx_cpu_level_from_regs(uint32_t max_leaf, uint32_t leaf1_ecx, uint32_t leaf7_ebx,
                           uint32_t xcr0)
{
    if ((leaf1_ecx & F1_OSXSAVE) == 0)
        return 0;
    /* A feature bit tells what the processor can do; XCR0 tells which registers the system saves
       on a context switch. Both are needed, or wide registers could be lost between threads. */
    if ((xcr0 & XCR0_SSE_AVX) != XCR0_SSE_AVX || (leaf1_ecx & F1_AVX) == 0)
        return 0;
    if (max_leaf < 7 || (leaf1_ecx & F1_FMA) == 0 || (leaf7_ebx & F7_AVX2_BMI2) != F7_AVX2_BMI2)
        return 0;
    /* With all the feature bits set, xcr0 0xE7 gives 2, while 0x07 gives 1 because the opmask and
       512-bit state is not saved. */
    if ((leaf7_ebx & F7_AVX512) == F7_AVX512 && (xcr0 & XCR0_AVX512) == XCR0_AVX512)
        return 2;
    return 1;
}

int kx_cpu_level(void)
{
    uint32_t max_leaf = query(0, 0).eax;
    uint32_t f1 = query(1, 0).ecx;
    /* Some processors answer a leaf above the highest one with another leaf's data, which could
       pass for feature bits, hence the 0. */
    uint32_t e7 = max_leaf >= 7 ? query(7, 0).ebx : 0;
    uint32_t xcr0 = 0;
    if (f1 & F1_OSXSAVE)
        xcr0 = (uint32_t)g_probe.xgetbv0(g_probe.ctx);
    return kx_cpu_level_from_regs(max_leaf, f1, e7, xcr0);
}

const char* kx_isa_name_for_level(int level)
{
    return level == 1 ? "avx2" : level == 2 ? "avx512" : "sse2";
}

int kx_prefer_baseline(void)
{
    return kx_platform_is_x64_emulated() ? 1 : 0;
}

/* ---- caches ---------------------------------------------------------------------------------- */

int kx_find_cache_level(uint32_t leaf, uint32_t level, kx_cpu_regs* out)
{
    for (uint32_t sub = 0; sub < 16; ++sub) {
        *out = query(leaf, sub);
        uint32_t type = out->eax & 0xFu;
        if (type == 0)
            return 0;
        /* Mask 0xD ignores bit 1 of the type, so 1 (data) and 3 (unified) pass while 2
           (instruction) fails. */
        if ((out->eax & 0xDu) == 1u && ((out->eax >> 5) & 0x7u) == level)
            return 1;
    }
    return 0;
}

uint32_t kx_cache_size_from_regs(uint32_t ebx, uint32_t ecx)
{
    /* Each field holds its count minus one. For ebx 0x01C0003F and ecx 63: 8 ways * 1 partition *
       64 bytes * 64 sets = 32768. */
    uint32_t ways = (ebx >> 22) + 1u;
    uint32_t partitions = ((ebx >> 12) & 0x3FFu) + 1u;
    uint32_t line = (ebx & 0xFFFu) + 1u;
    return ways * partitions * line * (ecx + 1u);
}

/* The deterministic cache description of `level`: leaf 4, else leaf 0x8000001D. */
static int describe_cache(uint32_t level, kx_cpu_regs* regs, uint32_t* max_ext)
{
    uint32_t max_leaf = query(0, 0).eax;
    if (max_leaf >= 4 && kx_find_cache_level(4, level, regs))
        return 1;
    *max_ext = query(0x80000000u, 0).eax;
    /* max_ext is written once leaf 4 has failed, and cache_size then uses it to pick an older
       leaf. */
    return *max_ext >= 0x8000001Du && kx_find_cache_level(0x8000001Du, level, regs);
}

static uint32_t cache_size(uint32_t level)
{
    kx_cpu_regs r;
    uint32_t max_ext = 0;
    if (describe_cache(level, &r, &max_ext))
        return kx_cache_size_from_regs(r.ebx, r.ecx);
    /* These older leaves give the size in KiB: a top byte of 32 here yields 32768 bytes. */
    if (level == 1 && max_ext >= 0x80000005u)
        return (query(0x80000005u, 0).ecx >> 24) * 1024u;
    if (level == 2 && max_ext >= 0x80000006u)
        return (query(0x80000006u, 0).ecx >> 16) * 1024u;
    return 0;
}

uint32_t kx_l1d_cache_size(void)
{
    return cache_size(1);
}

uint32_t kx_l2_cache_size(void)
{
    return cache_size(2);
}

uint32_t kx_cache_line_size(void)
{
    kx_cpu_regs r;
    uint32_t max_ext = 0;
    if (describe_cache(1, &r, &max_ext))
        return (r.ebx & 0xFFFu) + 1u;
    /* The CLFLUSH line size comes in units of 8 bytes: 8 means 64, and 0 stays 0 for unknown. */
    return ((query(1, 0).ebx >> 8) & 0xFFu) * 8u;
}
