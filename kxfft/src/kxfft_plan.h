/* KXFFT internals: the plan records shared by every instruction set, the operation
 * tables, and the builders, moves and executors that fill and run them.
 *
 * Ownership convention: every table a plan holds is a kxfft_table of 64-byte-aligned
 * memory from the platform's aligned allocator. Moving a table hands over pointer,
 * size and capacity and leaves the source empty (NULL, 0, 0); clearing frees it.
 * Plans are built into a record on the stack, moved into a heap record (clone) and the
 * stack copy cleared; a transform reads the plan and writes only its scratch. */
#ifndef KXFFT_PLAN_H
#define KXFFT_PLAN_H

#include "kxfft/kxfft.h"
#include "kxrt/kxrt.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KXFFT_OPS_FORMAT 14u
#define KXFFT_PROPERTY 16u
#define KXFFT_ALIGN 64

#if defined(__GNUC__)
#  define KXFFT_ALIGNED(a) __attribute__((aligned(a)))
#else
#  define KXFFT_ALIGNED(a)
#endif

/* ---- owned tables ------------------------------------------------------------------------------ */

typedef struct kxfft_table
{
    void* data;         /* 64-byte aligned, or NULL when empty */
    int64_t size;       /* elements in use */
    int64_t capacity;   /* elements allocated */
} kxfft_table;

/* Allocates `capacity` zeroed elements of elem_bytes (capacity > 0); size = 0. Returns 0
 * on success, -1 when memory runs out (the table then stays empty). */
int kxfft_table_alloc(kxfft_table* t, int64_t capacity, size_t elem_bytes);
void kxfft_table_free(kxfft_table* t);                   /* empties; accepts empty tables */
void kxfft_table_move(kxfft_table* dst, kxfft_table* src); /* frees dst's memory first */

/* The library's only allocator: 64-byte aligned, NULL on failure (size 0 allowed). */
void* kxfft_alloc(size_t bytes);
void kxfft_free(void* p);

/* ---- radix plan (four real transforms of n/4 points, one per vector lane) -------------------- */

typedef struct kxfft_radix_spec
{
    int32_t lead_limit;     /* a first pass of radix 16 allowed when >= 16 */
    int32_t radix_limit;    /* bulk of the passes radix 8 when >= 8, else 4 */
    int32_t lead_radix;     /* >= 2: forced first radix; 0 or 1: none */
    uint8_t radix2_last;    /* 1: an odd log2 length ends with a radix-2 pass */
} kxfft_radix_spec;

typedef struct kxfft_pass_entry
{
    int32_t radix;          /* R_j: 2, 4, 8 or 16 */
    int32_t remaining;      /* L_j = m / (R_0 ... R_j): groups of the pass */
    int32_t stride;         /* P_j = R_0 ... R_(j-1): half-spectrum length it combines */
} kxfft_pass_entry;

#define KXFFT_MAX_PASSES 32

typedef struct kxfft_pass_table
{
    int32_t length;                              /* m = n/4 */
    kxfft_pass_entry entries[KXFFT_MAX_PASSES];  /* first `count` used, the rest zero */
    int64_t count;
} kxfft_pass_table;

typedef struct kxfft_twiddle
{
    float cos, sin;
} kxfft_twiddle;

typedef struct kxfft_twiddle4
{
    float cos[4];
    float sin[4];
} kxfft_twiddle4;

typedef struct KXFFT_ALIGNED(64) kxfft_radix_plan
{
    int32_t n;
    kxfft_pass_table fwd_table;
    kxfft_pass_table inv_table;
    kxfft_table fwd_twiddles;   /* kxfft_twiddle, compact, forward passes 1 .. k-1 */
    kxfft_table inv_twiddles;   /* kxfft_twiddle, conjugated (pass 1 doubled if inv_doubled) */
    kxfft_table fwd_splat;      /* kxfft_twiddle4, broadcast copies of qualifying passes */
    kxfft_table inv_splat;      /* kxfft_twiddle4 */
    kxfft_table lane_twiddles;  /* kxfft_twiddle4, lane combination and split */
    uint8_t inv_doubled;        /* inverse pass 1 twiddles carry the last pass's factor 2 */
    int32_t batch;              /* padding factor of the forward transform */
    kxfft_table scratch;        /* float, 2n, two ping-pong halves A = [0, n), B = [n, 2n) */
} kxfft_radix_plan;

/* ---- pass plan of a complex transform, large plans (filled by the large-size builders) ------ */

typedef void (*kxfft_pass_fn)(void);

#define KXFFT_PASS_PLAN_TABLES 13

typedef struct kxfft_pass_plan
{
    kxfft_pass_fn whole;        /* complete transform in one kernel, or NULL */
    kxfft_pass_fn first;        /* passes of the first level (factor d) */
    kxfft_pass_fn second;       /* passes of the second level (m/d) */
    uint8_t parity;
    kxfft_table tables[KXFFT_PASS_PLAN_TABLES];
    int32_t d;                  /* first factor */
    int32_t md;                 /* second factor m/d */
    int32_t radix_flag;
} kxfft_pass_plan;

typedef struct KXFFT_ALIGNED(64) kxfft_large_plan_a
{
    kxfft_pass_plan pass;
    kxfft_pass_fn slots[8];
    kxfft_table tables_a[4];
    KXFFT_ALIGNED(64) float block[64];
    kxfft_table tables_b[3];
    int32_t n;
    int32_t nonzero;            /* (n/2)/p complex inputs that are not zero */
} kxfft_large_plan_a;

typedef struct KXFFT_ALIGNED(64) kxfft_large_plan_b
{
    kxfft_pass_plan pass;
    kxfft_pass_fn slots[8];
    kxfft_table tables_a[4];
    float block0[16];
    float block1[16];
    kxfft_table tables_b[3];
    int32_t n;
    int32_t nonzero;
} kxfft_large_plan_b;

/* ---- the real plan ------------------------------------------------------------------------------ */

enum
{
    KXFFT_KIND_LARGE = 0,
    KXFFT_KIND_RADIX = 1,
    KXFFT_KIND_FIXED = 2,
};

typedef struct KXFFT_ALIGNED(64) kxfft_real_plan
{
    int32_t n;
    int32_t batch;              /* padding factor p */
    uint32_t kind;
    kxfft_real_forward_fn forward;
    kxfft_real_inverse_fn inverse;
    uint64_t property;          /* 16 */
    kxfft_large_plan_a large_a;
    kxfft_large_plan_b large_b;
    kxfft_radix_plan radix;
} kxfft_real_plan;

/* Planners: fill a caller's 64-byte-aligned record, which may hold anything on entry.
 * They accept n = 16 with p = 1 and every power of two n >= 32 with p = 1 or n/p >= 32.
 * Return 0, or -1 when a table could not be allocated: the record then holds what was
 * built (kxfft_real_plan_clear frees it) and forward/inverse are NULL. Never abort. */
int kxfft_sse2_real_plan_init(kxfft_real_plan* plan, int n, int batch);
int kxfft_avx2_real_plan_init(kxfft_real_plan* plan, int n, int batch);
int kxfft_avx512_real_plan_init(kxfft_real_plan* plan, int n, int batch);

/* The AVX-512 large layout for n >= 128 and padding factor p: 'A' (blocked plan with block
 * factor *d) or 'B'; *d receives the block factor of the rule either way. */
int kxfft_avx512_large_layout(int n, int batch, int32_t* d);

/* Moves a built plan into a new heap record; NULL (source unchanged) when the record
 * cannot be allocated. The two compute the same. */
kxfft_real_plan* kxfft_sse2_real_plan_clone(kxfft_real_plan* src);
kxfft_real_plan* kxfft_avx2_real_plan_clone(kxfft_real_plan* src);

/* Frees every table of every member; the record's own memory stays. */
void kxfft_real_plan_clear(kxfft_real_plan* plan);
/* destroy_real of every operation table: clear, then free the record. Accepts NULL. */
void kxfft_real_plan_free(kxfft_real_plan* plan);

void kxfft_pass_plan_assign(kxfft_pass_plan* dst, kxfft_pass_plan* src);
void kxfft_pass_plan_clear(kxfft_pass_plan* plan);
void kxfft_large_plan_a_assign(kxfft_large_plan_a* dst, kxfft_large_plan_a* src);
void kxfft_large_plan_b_assign(kxfft_large_plan_b* dst, kxfft_large_plan_b* src);
/* Move-construct into uninitialised memory. */
void kxfft_sse2_large_plan_a_move(kxfft_large_plan_a* dst, kxfft_large_plan_a* src);
void kxfft_avx2_large_plan_a_move(kxfft_large_plan_a* dst, kxfft_large_plan_a* src);
void kxfft_sse2_large_plan_b_move(kxfft_large_plan_b* dst, kxfft_large_plan_b* src);
void kxfft_avx2_large_plan_b_move(kxfft_large_plan_b* dst, kxfft_large_plan_b* src);

/* ---- radix plan building (baseline code) -------------------------------------------------------- */

/* Builds a complete plan into uninitialised storage; n a power of two >= 32. Returns 0,
 * or -1 when an allocation failed (the plan then holds only what was allocated). */
int kxfft_sse2_radix_plan_init(kxfft_radix_plan* plan, int32_t n, const kxfft_radix_spec* fwd,
                               const kxfft_radix_spec* inv, int32_t batch);
kxfft_radix_plan* kxfft_sse2_radix_plan_assign(kxfft_radix_plan* dst, kxfft_radix_plan* src);
/* The radix plans of the wider sets: the same tables with every twiddle from the fused form
 * of the twiddle routine, and no broadcast tables (their passes broadcast at the point of use).
 * Both sets build the same plan; kxfft_radix_plan_assign is their move. */
int kxfft_avx2_radix_plan_init(kxfft_radix_plan* plan, int32_t n, const kxfft_radix_spec* fwd,
                               const kxfft_radix_spec* inv, int32_t batch);
int kxfft_avx512_radix_plan_init(kxfft_radix_plan* plan, int32_t n, const kxfft_radix_spec* fwd,
                                 const kxfft_radix_spec* inv, int32_t batch);
kxfft_radix_plan* kxfft_radix_plan_assign(kxfft_radix_plan* dst, kxfft_radix_plan* src);
void kxfft_radix_plan_clear(kxfft_radix_plan* plan);

void kxfft_pass_table_init(kxfft_pass_table* table, int32_t m, const kxfft_radix_spec* choice);
void kxfft_pass_table_lead(kxfft_pass_table* table, int32_t m, const kxfft_radix_spec* choice);
int kxfft_radix_twiddles_init(kxfft_table* out, const kxfft_pass_table* table);
void kxfft_radix_pass_twiddles(kxfft_twiddle* out, int32_t stride, int32_t remaining,
                               int32_t radix, int32_t m);
int kxfft_radix_twiddles_splat(kxfft_table* out, const kxfft_pass_table* table,
                               const kxfft_table* compact);
int kxfft_lane_twiddles_init(kxfft_table* out, int32_t n);

/* The library's single-precision twiddle routine: (cos, sin) of -2 pi k / period; the fused
 * form evaluates every multiply-add step with one rounding (the wider sets' plans). */
kxfft_twiddle kxfft_twiddle_of(int64_t k, int64_t period);
kxfft_twiddle kxfft_twiddle_of_fused(int64_t k, int64_t period);

/* Whether forward/inverse pass j >= 1 reads the broadcast table. */
static inline int kxfft_pass_uses_splat(const kxfft_pass_entry* e)
{
    return e->remaining >= 2 && (e->radix - 1) * e->stride <= 256;
}

/* ---- per-set transforms -------------------------------------------------------------------------
 * The sources under each/ are compiled once per instruction set (sse2, avx2, avx512, and the
 * SIMDe test copy avx512simde); wide/ only for the wider sets. KXFFT_DECLARE_SET names one
 * set's members: the radix route (passes, lane combination and split, the two plan entries),
 * the 16-point kernel pair and the split-complex helpers. */

#define KXFFT_DECLARE_KERNEL_PAIR(isa, size)                                                     \
    void kxfft_##isa##_real##size##_forward(const kxfft_real_plan* plan, const float* in,        \
                                            float* re, float* im, const float* mul);             \
    void kxfft_##isa##_real##size##_inverse(const kxfft_real_plan* plan, const float* re,        \
                                            const float* im, float* out, const float* mul);

#define KXFFT_DECLARE_SET(isa)                                                                    \
    void kxfft_##isa##_radix_forward(const kxfft_real_plan* plan, const float* in, float* re,    \
                                     float* im, const float* mul);                               \
    void kxfft_##isa##_radix_inverse(const kxfft_real_plan* plan, const float* re,               \
                                     const float* im, float* out, const float* mul);             \
    void kxfft_##isa##_real_forward_passes(const float* in, float* b, const kxfft_pass_table* table, \
                                           const kxfft_twiddle* tw, const kxfft_twiddle4* splat, \
                                           float* a, const float* mul, int32_t batch);          \
    void kxfft_##isa##_real_inverse_passes(float* out, const kxfft_pass_table* table,            \
                                           const kxfft_twiddle* tw_end,                          \
                                           const kxfft_twiddle4* splat_end, uint8_t inv_doubled, \
                                           float* a, const float* mul);                          \
    void kxfft_##isa##_lane_combine(const float* lanes, float* re, float* im,                    \
                                    const kxfft_twiddle4* lane_tw, int32_t n);                   \
    void kxfft_##isa##_lane_split(const float* re, const float* im, float nyquist, float* lanes, \
                                  const kxfft_twiddle4* lane_tw, int32_t n);                     \
    KXFFT_DECLARE_KERNEL_PAIR(isa, 16)                                                            \
    void kxfft_##isa##_cart_to_polar(const float* re, const float* im, float* mag, float* phase,  \
                                     size_t count, int fast);                                    \
    void kxfft_##isa##_cart_to_polar_special(const float* re, const float* im, float* mag,       \
                                             float* phase, size_t count);                        \
    void kxfft_##isa##_polar_to_cart(const float* mag, const float* phase, float* re, float* im, \
                                     size_t count);                                              \
    void kxfft_##isa##_sincos(const float* x, float* cos_out, float* sin_out, size_t count);     \
    void kxfft_##isa##_interleave(const float* re, const float* im, float* out, size_t count);   \
    void kxfft_##isa##_deinterleave(const float* in, float* re, float* im, size_t count);

KXFFT_DECLARE_SET(sse2)
KXFFT_DECLARE_SET(avx2)
KXFFT_DECLARE_SET(avx512)
KXFFT_DECLARE_SET(avx512simde)

/* The baseline unrolled kernels (sse2 only): the radix route of one size written out. */
KXFFT_DECLARE_KERNEL_PAIR(sse2, 32)
KXFFT_DECLARE_KERNEL_PAIR(sse2, 64)
KXFFT_DECLARE_KERNEL_PAIR(sse2, 128)
KXFFT_DECLARE_KERNEL_PAIR(sse2, 256)
KXFFT_DECLARE_KERNEL_PAIR(sse2, 512)

/* The fixed-size kernels of the wider sets (they read no plan). The 64-point AVX-512 forward
 * has two forms, chosen by the processor class below. */
#define KXFFT_DECLARE_WIDE(isa)                                                                   \
    KXFFT_DECLARE_KERNEL_PAIR(isa, 32)                                                            \
    KXFFT_DECLARE_KERNEL_PAIR(isa, 64)
KXFFT_DECLARE_WIDE(avx2)
KXFFT_DECLARE_WIDE(avx512)
KXFFT_DECLARE_WIDE(avx512simde)
void kxfft_avx512_real64_forward_core(const float* in, float* re, float* im);
void kxfft_avx512simde_real64_forward_core(const float* in, float* re, float* im);

/* What the AVX2 and AVX-512 planners install: one record per wider set (defined with the
 * set's kernels), so that one planner serves both sets and the SIMDe test copy. */
typedef struct kxfft_wide_set
{
    kxfft_real_forward_fn forward[3];   /* 16, 32, 64 points */
    kxfft_real_inverse_fn inverse[3];
    kxfft_real_forward_fn radix_forward;
    kxfft_real_inverse_fn radix_inverse;
} kxfft_wide_set;

extern const kxfft_wide_set kxfft_avx2_set;
extern const kxfft_wide_set kxfft_avx512_set;
extern const kxfft_wide_set kxfft_avx512simde_set;

/* The planner of a wider set: n = 16, 32, 64 with p = 1 on the fixed kernels (kind 2); 32 and
 * 64 points with p >= 2 on the set's radix route (kind 1, radix plan with fused twiddles and no
 * broadcast tables); larger sizes on the baseline route until the large plans of the wider
 * sets are built. Same contract as the planners above. */
int kxfft_wide_real_plan_init(kxfft_real_plan* plan, int n, int batch, const kxfft_wide_set* set);

/* ---- processor class of the 64-point AVX-512 forward -------------------------------------------
 * 0: not AMD (or no identification): the 512-bit form; 1: AMD family 19h, and family 1Ah with
 * extended model 2 or 6: the 256-bit form (the AVX2 arithmetic); 2: any other AMD family: the
 * 512-bit form. kxfft_cpu_class is -1 until the first 64-point AVX-512 forward computes it;
 * it is read and written as one relaxed atomic int32. */
extern int32_t kxfft_cpu_class;

/* The class of given identification registers: highest standard function (leaf 0 eax), the
 * vendor string's registers (leaf 0 ebx, edx, ecx) and the version information (leaf 1 eax). */
int32_t kxfft_cpu_class_from_regs(uint32_t max_leaf, uint32_t vendor_ebx, uint32_t vendor_edx,
                                  uint32_t vendor_ecx, uint32_t version);
/* The stored class; computes and stores it (through the shared processor probe) when unset. */
int32_t kxfft_cpu_class_get(void);
/* Test seam: force a class (0, 1, 2), or -1 to have the next query detect it again. */
void kxfft_cpu_class_set(int32_t cls);

/* ---- complex and cosine plans (records fixed here; their builders land with the complex
 *      FFT and cosine synthesis, until then the create slots report failure) ------------------ */

typedef struct KXFFT_ALIGNED(64) kxfft_complex_plan
{
    kxfft_complex_fn forward;
    kxfft_complex_fn inverse;
    kxfft_pass_plan passes[3];
    int32_t n;
} kxfft_complex_plan;

typedef struct KXFFT_ALIGNED(64) kxfft_cos_plan
{
    kxfft_cos_fn execute;
    uint64_t property;
    int32_t n;
    int32_t leaf_limit;
} kxfft_cos_plan;

void kxfft_complex_plan_free(void* plan);
void kxfft_cos_plan_free(void* plan);
void kxfft_cos_plan_clear(kxfft_cos_plan* plan);

/* ---- operation tables ---------------------------------------------------------------------------- */

/* Result of a create slot; all zero on failure. */
typedef struct kxfft_plan_ref
{
    void* plan;
    union
    {
        struct { kxfft_real_forward_fn forward; kxfft_real_inverse_fn inverse; } real;
        struct { kxfft_complex_fn forward; kxfft_complex_fn inverse; } complex;
        struct { kxfft_cos_fn execute; } cos;
    } fn;
    uint64_t property;
} kxfft_plan_ref;

typedef struct kxfft_ops
{
    kx_ops_header header;
    void (*create_real)(kxfft_plan_ref* ref, int n, int batch);
    void (*destroy_real)(kxfft_real_plan* plan);
    void (*create_complex)(kxfft_plan_ref* ref, int n);
    void (*destroy_complex)(void* plan);
    void (*create_cos)(kxfft_plan_ref* ref, int n);
    void (*destroy_cos)(void* plan);
    void (*cart_to_polar)(const float* re, const float* im, float* mag, float* phase,
                          size_t count, int fast);
    void (*polar_to_cart)(const float* mag, const float* phase, float* re, float* im, size_t count);
    void (*sincos)(const float* x, float* cos_out, float* sin_out, size_t count);
    void (*interleave)(const float* re, const float* im, float* out, size_t count);
    void (*deinterleave)(const float* in, float* re, float* im, size_t count);
} kxfft_ops;

const kxfft_ops* kxfft_sse2_ops(void);
const kxfft_ops* kxfft_avx2_ops(void);
const kxfft_ops* kxfft_avx512_ops(void);

extern kx_isa_selector kxfft_selector;
extern const kx_module kxfft_module;

/* Create slots (also reached directly by tests). */
void kxfft_sse2_create_real(kxfft_plan_ref* ref, int n, int batch);
void kxfft_avx2_create_real(kxfft_plan_ref* ref, int n, int batch);
void kxfft_avx512_create_real(kxfft_plan_ref* ref, int n, int batch);

#ifdef __cplusplus
}
#endif

#endif
