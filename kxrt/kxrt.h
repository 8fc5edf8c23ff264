/* KXRT: the instruction-set dispatch runtime shared by the signal libraries (KXVL, KXFFT).
 *
 * A library owns one selector (its instruction-set table, the environment
 * variable that may force a set, the baseline preference) and one kx_module per
 * kernel module (getters of the module's per-set operation tables, the interface
 * number those tables must carry, a cache of resolved tables). The runtime makes
 * the choice once, lazily, and resolves modules to tables; the libraries' entry
 * stubs read `selected` and the module cache and jump to the table's slot.
 *
 * Nothing here allocates or locks. The writable words (a selector's `selected`,
 * a module's cache slots) are read and written with relaxed atomic accesses:
 * every writer stores what any other writer would store, and the tables they
 * point to are constant.
 *
 * The processor queries (level, caches) go through a probe that tests may
 * replace (kx_cpu_set_probe) to run the detection on register values of their
 * choosing; by default it issues CPUID and XGETBV. */
#ifndef KXRT_H
#define KXRT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- instruction-set tables, selectors, modules ------------------------------------------- */

/* One entry of an instruction-set table; the index is the instruction-set level. */
typedef struct kx_isa_desc
{
    const char* name;          /* NUL-terminated set name ("sse2", "avx2", "avx512") */
    int (*available)(void);    /* nonzero: the set runs here; NULL: always available */
    int32_t auto_excluded;     /* nonzero: chosen only when named exactly */
} kx_isa_desc;

/* One per library. `selected` is 0 while undecided, else the chosen index + 1. */
typedef struct kx_isa_selector
{
    const kx_isa_desc* table;
    int32_t count;
    const char* env_name;      /* environment variable that may force a set, or NULL */
    int (*prefer_baseline)(void); /* nonzero: the automatic choice is the baseline; may be NULL */
    int32_t selected;
} kx_isa_selector;

/* The first members of every operation table; the module's slots follow. */
typedef struct kx_ops_header
{
    uint32_t abi;              /* interface number the table was built for */
    const char* isa_name;      /* instruction set of the table's kernels */
} kx_ops_header;

/* Returns the module's operation table for one instruction-set index. */
typedef const void* (*kx_ops_getter)(void);

/* One per kernel module; constant except for its cache. */
typedef struct kx_module
{
    kx_isa_selector* selector;
    const kx_ops_getter* getters; /* isa_count getters, by instruction-set index */
    int32_t isa_count;
    uint32_t abi;              /* interface number the tables must carry */
    const void** cache;        /* isa_count slots, NULL until resolved, never cleared */
} kx_module;

/* The instruction-set table every library uses: "sse2" (always), "avx2"
 * (kx_avx2_available), "avx512" (kx_avx512_available). */
#define KX_ISA_COUNT 3
extern const kx_isa_desc kx_standard_isa_table[KX_ISA_COUNT];

/* Longest name an environment variable or a select call may give (exclusive:
 * strings of KX_NAME_MAX characters or more never match). */
#define KX_NAME_MAX 64

/* Choice rule, a pure function. mask bit i set = entry i available. An exact,
 * case-sensitive match of `requested` wins if available (even auto-excluded) and
 * otherwise falls back to the highest lower available, non-excluded entry, or 0.
 * A requested name that matches nothing (or NULL, or "") is ignored: then 0 if
 * prefer_baseline or count <= 0, else the highest available non-excluded entry. */
int32_t kx_choose_isa(const kx_isa_desc* table, int32_t count, uint32_t mask,
                      int prefer_baseline, const char* requested);

/* The automatic inputs of a selector: availability mask and baseline preference. */
uint32_t kx_isa_mask(const kx_isa_desc* table, int32_t count);

/* The chosen index / name, making the automatic choice first when undecided. */
int32_t kx_selected_index(kx_isa_selector* sel);
const char* kx_selected_name(kx_isa_selector* sel);

/* name NULL: make the automatic choice again (environment, processor, emulation)
 * and store it; 0. name known: choose with it as the request (environment not
 * read), store; 0. name unknown: 1, nothing changes. */
int32_t kx_set_isa_by_name(kx_isa_selector* sel, const char* name);

/* The module's operation table for the chosen set, never NULL. A table whose
 * interface number or set name does not match is replaced by the baseline one. */
const void* kx_resolve_module(const kx_module* module);

/* Index of the first NUL among the first 64 bytes of s, or 64; reads at most 64. */
size_t kx_strlen64(const char* s);

/* Exact, case-sensitive name comparison with the length limit above. */
int kx_isa_name_matches(const char* requested, const char* name);

/* Availability tests of the standard table (not cached: every call queries). */
int kx_avx2_available(void);   /* kx_cpu_level() > 0 */
int kx_avx512_available(void); /* kx_cpu_level() >= 2 */

/* Relaxed, untorn accesses of the shared words. */
static inline int32_t kx_load_selected(const kx_isa_selector* sel)
{
    return __atomic_load_n(&sel->selected, __ATOMIC_RELAXED);
}
static inline const void* kx_load_cached(const kx_module* m, int32_t index)
{
    return __atomic_load_n(&m->cache[index], __ATOMIC_RELAXED);
}

/* ---- processor feature and cache detection -------------------------------------------------- */

/* CPU level: 0 baseline (SSE2); 1 the "avx2" set: AVX, FMA, AVX2, BMI2 with the
 * operating system saving the 256-bit state; 2 the "avx512" set: level 1 plus
 * AVX-512 F, DQ, BW and VL with the opmask and 512-bit state saved. */
int kx_cpu_level(void);

/* Steps of kx_cpu_level on given registers: highest basic leaf, leaf 1 ecx,
 * leaf 7.0 ebx, low word of XCR0 (ignored when OSXSAVE is clear). */
int kx_cpu_level_from_regs(uint32_t max_leaf, uint32_t leaf1_ecx, uint32_t leaf7_ebx,
                           uint32_t xcr0);

/* 1 when this process is x64 code emulated on an ARM64 host, else 0. */
int kx_prefer_baseline(void);

/* Cache queries; sizes in bytes, 0 when unknown. */
uint32_t kx_l1d_cache_size(void);
uint32_t kx_l2_cache_size(void);
uint32_t kx_cache_line_size(void);

/* Registers of one query, in the order eax, ebx, ecx, edx. */
typedef struct kx_cpu_regs
{
    uint32_t eax, ebx, ecx, edx;
} kx_cpu_regs;

/* Walks sub-leaves 0..15 of `leaf` (4 or 0x8000001D) for a data or unified cache
 * of `level`; 1 found (out holds its registers), 0 not found (out holds the last
 * sub-leaf queried). */
int kx_find_cache_level(uint32_t leaf, uint32_t level, kx_cpu_regs* out);

/* ways x partitions x line size x sets, from ebx and ecx of a cache query. */
uint32_t kx_cache_size_from_regs(uint32_t ebx, uint32_t ecx);

/* "avx2" for 1, "avx512" for 2, "sse2" for any other level. */
const char* kx_isa_name_for_level(int level);

/* The processor as the detection sees it. cpuid fills out for (leaf, subleaf);
 * xgetbv0 returns XCR0 (called only when OSXSAVE is set). */
typedef struct kx_cpu_probe
{
    void (*cpuid)(void* ctx, uint32_t leaf, uint32_t subleaf, kx_cpu_regs* out);
    uint64_t (*xgetbv0)(void* ctx);
    void* ctx;
} kx_cpu_probe;

/* Test seam: route every processor query through `probe` (copied), or back to
 * the processor itself with NULL. Not for use while other threads query. */
void kx_cpu_set_probe(const kx_cpu_probe* probe);

/* One identification query (leaf, subleaf) through the probe, for callers that read
 * the processor's vendor, family or model themselves. */
void kx_cpu_query(uint32_t leaf, uint32_t subleaf, kx_cpu_regs* out);

#ifdef __cplusplus
}
#endif

#endif
