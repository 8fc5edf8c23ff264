/* KXFFT internals: the real-plan record shared by every instruction set and the members it
 * holds (large plans and their pass plan; the radix plan is kxfft_radix_plan.h's), the
 * operation tables, and the planners, moves and executors that fill and run them.
 *
 * Plans are made of owned tables (kxfft_table.h). They are built into a record on the stack,
 * moved into a heap record (clone) and the stack copy cleared; a transform reads the plan
 * and writes only its scratch. */
#ifndef KXFFT_PLAN_H
#define KXFFT_PLAN_H

#include "kxfft/kxfft.h"
#include "kxfft_radix_plan.h"
#include "kxfft_table.h"
#include "kxfft_two_level.h"
#include "kxrt/kxrt.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KXFFT_OPS_FORMAT 14u
#define KXFFT_PROPERTY 16u

/* ---- pass plan of a complex transform, large plans (filled by the large-size builders) ------ */

typedef void (*kxfft_pass_fn)(void);

#define KXFFT_PASS_PLAN_TABLES 13

typedef struct kxfft_pass_plan kxfft_pass_plan;

/* The pass functions of a complex FFT on split arrays (forward sign, unscaled; the inverse is
 * the forward with real and imaginary arrays exchanged on both sides). A two-level transform
 * is first_step on the input arrays, which leaves its result in `intermediate`, then
 * second_step, which writes the m outputs in natural order into its arrays. */
typedef void (*kxfft_whole_fn)(const kxfft_pass_plan* plan, const float* in_re, const float* in_im,
                               float* out_re, float* out_im);
typedef void (*kxfft_step_fn)(const kxfft_pass_plan* plan, float* re, float* im);

/* A complex FFT of m points as a first factor times a second factor m / first factor (the
 * two-level form), or as one kernel over the whole length (the single-kernel form). The
 * thirteen tables are also reachable as one array, in the order listed, for moves and clears;
 * a block holds 16 floats on AVX2 and 32 on AVX-512 (kxfft_avx512_large.h), and tables that a
 * form doesn't use stay empty. */
struct kxfft_pass_plan
{
    kxfft_whole_fn whole;           /* complete transform in one kernel, or NULL */
    kxfft_step_fn first_step;       /* passes of the first level (first factor) */
    kxfft_step_fn second_step;      /* passes of the second level (second factor) */
    uint8_t parity;                 /* 1: odd layout (cross twiddles in the second step, in
                                     * digit-reversed order), 0: even layout (in the first) */
    union
    {
        kxfft_table tables[KXFFT_PASS_PLAN_TABLES];
        struct
        {
            kxfft_table first_twiddles;      /* twiddle blocks of the first level's stages */
            kxfft_table second_twiddles;     /* twiddle blocks of the second level's stages */
            kxfft_table cross_twiddles_even; /* between the levels, parity clear */
            kxfft_table cross_twiddles_odd;  /* between the levels, parity set */
            kxfft_table digit_reversal;      /* int32 permutation of the second level */
            kxfft_table digit_reversal_inv;  /* its inverse (built on request only) */
            kxfft_table sk_twiddles;         /* single-kernel form: twiddle blocks */
            kxfft_table sk_pattern_twiddles; /* single-kernel form: lane patterns */
            kxfft_table sk_scalar_re;        /* single-kernel form: scalar twiddles */
            kxfft_table sk_scalar_im;
            kxfft_table sk_permutation;      /* single-kernel form: base-4 digit reversal */
            kxfft_table pass_scratch;        /* work buffer of blocks */
            kxfft_table intermediate;        /* the matrix between the levels, zeroed */
        };
    };
    int32_t first_factor;           /* 1 in the single-kernel form */
    int32_t second_factor;          /* m / first_factor */
    int32_t row_pad;                /* 0 or 1: a spare block after each row of `intermediate` */
};

/* The large real plans: a complex FFT of n/2 points (the pass plan) with fused first and last
 * passes and the real split and merge around it. Plan A is the blocked layout of the AVX-512
 * set, plan B the layout of the AVX2 set (and of the AVX-512 set's remaining sizes). */
#define KXFFT_LARGE_PLAN_FNS 8

/* The function slots of a large plan, the same in both layouts: whole transforms (five
 * arguments; NULL: the general road), the fused first passes (real input, times mul in the _mul
 * slot, into the pass plan's `intermediate`) and the fused last passes (from `intermediate` to
 * the real output, times mul in the _mul slot). `whole_cosine` is the cosine synthesis of the
 * plan's size in one kernel, installed only by a cosine leaf builder (the real transforms never
 * read it; the builders leave it NULL). Also reachable as one array for moves. */
#define KXFFT_LARGE_SLOTS(plan_type)                                                              \
    union                                                                                         \
    {                                                                                             \
        kxfft_pass_fn all[KXFFT_LARGE_PLAN_FNS];                                                  \
        struct                                                                                    \
        {                                                                                         \
            void (*whole_forward)(const plan_type* plan, const float* in, float* re, float* im,   \
                                  const float* mul);                                              \
            void (*whole_inverse)(const plan_type* plan, const float* re, const float* im,        \
                                  float* out, const float* mul);                                  \
            void (*first_pass)(const plan_type* plan, const float* in, const float* mul);         \
            void (*first_pass_mul)(const plan_type* plan, const float* in, const float* mul);     \
            void (*last_pass)(const plan_type* plan, float* out, const float* mul);               \
            void (*last_pass_mul)(const plan_type* plan, float* out, const float* mul);           \
            void (*whole_cosine)(const plan_type* plan, const float* c, float* x);                \
        };                                                                                        \
    }

typedef struct kxfft_large_plan_a kxfft_large_plan_a;
typedef struct kxfft_large_plan_b kxfft_large_plan_b;
typedef KXFFT_LARGE_SLOTS(kxfft_large_plan_a) kxfft_large_slots_a;
typedef KXFFT_LARGE_SLOTS(kxfft_large_plan_b) kxfft_large_slots;

struct KXFFT_ALIGNED(64) kxfft_large_plan_a
{
    kxfft_pass_plan pass;
    kxfft_large_slots_a fused_passes; /* whole-size kernels, fused passes */
    kxfft_table post_cos;       /* float, n/4: 0.5 cos(2 pi k/n), forward split */
    kxfft_table post_sin;       /* float, n/4: -0.5 sin(2 pi k/n) */
    kxfft_table pre_cos;        /* float, n/4: cos(2 pi k/n), inverse merge */
    kxfft_table pre_sin;        /* float, n/4: -sin(2 pi k/n) */
    KXFFT_ALIGNED(64) float fine_twiddles[64]; /* precomputed twiddles of the largest sizes */
    kxfft_table post_pairs;     /* complex pairs of the forward split of the largest sizes */
    kxfft_table pre_pairs;      /* complex pairs of the inverse merge of the largest sizes */
    kxfft_table scratch;        /* float: the half-size spectrum, re and im 16 floats apart */
    int32_t n;
    int32_t input_pairs;        /* (n/2)/p complex inputs that are not zero */
};

struct KXFFT_ALIGNED(64) kxfft_large_plan_b
{
    kxfft_pass_plan pass;
    kxfft_large_slots fused_passes;
    kxfft_table post_cos;
    kxfft_table post_sin;
    kxfft_table pre_cos;
    kxfft_table pre_sin;
    float start_twiddles[16];   /* cos, then -sin, of 2 pi k/n, k = 0..7 (largest sizes) */
    kxfft_table post_pairs;
    kxfft_table pre_pairs;
    kxfft_table scratch;
    int32_t n;
    int32_t input_pairs;
};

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

/* The common start of every planner: the record in its empty state (kind 0, no entries, property
 * 16, every member empty, the radix member's batch 1), n and batch stored. */
void kxfft_real_plan_start(kxfft_real_plan* plan, int n, int batch);
/* The radix member with the planners' radix choices (a first radix-16 pass for padding factors
 * from 8), built on the stack by `build` and moved in; kind 1. 0, or -1 on allocation failure. */
typedef int (*kxfft_radix_builder)(kxfft_radix_plan* plan, int32_t n, const kxfft_radix_spec* fwd,
                                   const kxfft_radix_spec* inv, int32_t batch);
int kxfft_real_plan_radix(kxfft_real_plan* plan, int n, int batch, kxfft_radix_builder build);

/* Moves a built plan into a new heap record (every set's create slot); NULL (source
 * unchanged) when the record cannot be allocated. The source keeps its plain fields. */
kxfft_real_plan* kxfft_real_plan_clone(kxfft_real_plan* src);

/* Frees every table of every member; the record's own memory stays. */
void kxfft_real_plan_clear(kxfft_real_plan* plan);
/* destroy_real of every operation table: clear, then free the record. Accepts NULL. */
void kxfft_real_plan_free(kxfft_real_plan* plan);

void kxfft_pass_plan_assign(kxfft_pass_plan* dst, kxfft_pass_plan* src);
void kxfft_pass_plan_clear(kxfft_pass_plan* plan);
void kxfft_large_plan_a_assign(kxfft_large_plan_a* dst, kxfft_large_plan_a* src);
void kxfft_large_plan_b_assign(kxfft_large_plan_b* dst, kxfft_large_plan_b* src);
/* Move-construct into uninitialised memory. */
void kxfft_large_plan_a_move(kxfft_large_plan_a* dst, kxfft_large_plan_a* src);
void kxfft_large_plan_b_move(kxfft_large_plan_b* dst, kxfft_large_plan_b* src);
/* Free every table of a large plan (its pass plan's too); the record's memory stays. */
void kxfft_large_plan_a_clear(kxfft_large_plan_a* plan);
void kxfft_large_plan_b_clear(kxfft_large_plan_b* plan);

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

/* The fixed-size kernels of the wider sets: 32 and 64 points read no plan (the 64-point AVX-512
 * forward has two forms, chosen by the processor class below); the eight-lane route (its radix
 * plan of 8 lanes, wide/kxfft_lanes8.c) at any size, and written out for 128 .. 4096 points with
 * padding factor 1. */
#define KXFFT_DECLARE_WIDE(isa)                                                                   \
    KXFFT_DECLARE_KERNEL_PAIR(isa, 32)                                                            \
    KXFFT_DECLARE_KERNEL_PAIR(isa, 64)                                                            \
    KXFFT_DECLARE_KERNEL_PAIR(isa, 128)                                                           \
    KXFFT_DECLARE_KERNEL_PAIR(isa, 256)                                                           \
    KXFFT_DECLARE_KERNEL_PAIR(isa, 512)                                                           \
    KXFFT_DECLARE_KERNEL_PAIR(isa, 1024)                                                          \
    KXFFT_DECLARE_KERNEL_PAIR(isa, 2048)                                                          \
    KXFFT_DECLARE_KERNEL_PAIR(isa, 4096)                                                          \
    void kxfft_##isa##_radix8_forward(const kxfft_real_plan* plan, const float* in, float* re,    \
                                      float* im, const float* mul);                               \
    void kxfft_##isa##_radix8_inverse(const kxfft_real_plan* plan, const float* re,              \
                                      const float* im, float* out, const float* mul);             \
    void kxfft_##isa##_cos_lanes128(void* plan, const float* c, float* x);                        \
    void kxfft_##isa##_cos_lanes256(void* plan, const float* c, float* x);                        \
    void kxfft_##isa##_cos_lanes512(void* plan, const float* c, float* x);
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
    const struct kxfft_avx512_large_set* large_a; /* the AVX-512 plan A members, else NULL */
    /* the eight-lane route written out for 128, 256, ..., 4096 points at padding factor 1,
     * where it is the set's fastest road (NULL: the set's large plan) */
    kxfft_real_forward_fn lanes_forward[6];
    kxfft_real_inverse_fn lanes_inverse[6];
} kxfft_wide_set;

extern const kxfft_wide_set kxfft_avx2_set;
extern const kxfft_wide_set kxfft_avx512_set;
extern const kxfft_wide_set kxfft_avx512simde_set;

/* The planner of a wider set: n = 16, 32, 64 with p = 1 on the fixed kernels (kind 2); 32 and
 * 64 points with p >= 2 on the set's radix route (kind 1, radix plan with fused twiddles and no
 * broadcast tables); 128 .. 4096 points with p = 1 on the eight-lane route written out for the
 * size where the set has it (kind 1, the radix plan of 8 lanes); the other sizes from 128 points
 * on the set's large plan: the AVX2 set's large plan B (kind 0, kxfft_avx2_large.h), the AVX-512
 * sets' plan A (kind 0, kxfft_avx512_large.h) where the layout rule chooses it and their plan B
 * (kind 0, on the blocked pass plan) for the other large sizes, 128 and 256 points. Same
 * contract as the planners above. */
int kxfft_wide_real_plan_init(kxfft_real_plan* plan, int n, int batch, const kxfft_wide_set* set);
/* The large-plan branch of that planner alone (n >= 128, any padding factor): what it builds
 * where the eight-lane route doesn't run. */
int kxfft_wide_large_real_plan_init(kxfft_real_plan* plan, int n, int batch, const kxfft_wide_set* set);

/* ---- processor class of the 64-point AVX-512 forward -------------------------------------------
 * 0: not AMD (or no identification): the 256-bit form (the AVX2 arithmetic; on the Intel
 * processors measured the 512-bit form takes a tenth longer); 1: AMD family 19h, and family 1Ah
 * with extended model 2 or 6: the 256-bit form; 2: any other AMD family: the 512-bit form. kxfft_cpu_class is -1 until the first 64-point AVX-512 forward computes it;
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

/* ---- complex plan (record fixed here; its builders, kernels and entries are kxfft_complex.h's) -- */

typedef struct KXFFT_ALIGNED(64) kxfft_complex_plan
{
    kxfft_complex_fn forward;
    kxfft_complex_fn inverse;
    kxfft_pass_plan passes[3];
    int32_t n;
} kxfft_complex_plan;

void kxfft_complex_plan_free(void* plan);

/* ---- cosine synthesis ----------------------------------------------------------------------------
 * x[j] = c[0] + (-1)^j c[n/2] + 2 sum_{k=1}^{n/2-1} c[k] cos(2 pi j k/n), the real inverse of
 * re = c, im = 0. A plan of n points at or above its set's leaf limit halves the size level by
 * level down to a leaf below the limit: each level of size a splits its coefficients into the
 * a/4 + 1 even ones of the half-size synthesis (handed down) and the a/4 odd ones, whose
 * doubled type-II cosine transform comes from one forward real FFT of a/4 points; on the way
 * back up each level combines the half-size samples with that transform. */

/* One halving of size a (records of one plan: a = n, n/2, ..., twice the leaf size). The
 * record is a whole number of 64-byte lines, so that its real plan stays aligned in the array. */
typedef struct KXFFT_ALIGNED(64) kxfft_cos_level
{
    int32_t size;               /* a */
    kxfft_real_plan real;       /* forward real FFT of a/4 points, padding factor 1, same set */
    kxfft_table cos_table;      /* float, a/8 + 1: 2 cos(2 pi k/a) */
    kxfft_table sin_table;      /* float, a/8 + 1: -2 sin(2 pi k/a); entry 0 is -0.0 */
    kxfft_table re;             /* float, a/8 + 1: work, the real FFT's bins 0 .. a/8 */
    kxfft_table im;             /* float, a/8 + 1: work */
} kxfft_cos_level;

/* The levels of a plan and the coefficient buffers they share (work, rewritten by every run). */
typedef struct kxfft_cos_levels
{
    kxfft_cos_level* records;   /* `count` records in one 64-byte-aligned block, largest first */
    uint64_t count;
    kxfft_table odd;            /* float, n/4: the current level's odd coefficients */
    kxfft_table even;           /* float, n/4 + 1: the even coefficients handed down */
} kxfft_cos_levels;

/* The cosine plan, the same record on every set. Its three leaf members stand in the order and
 * layout of a real plan's, so that the real plan's member moves and clears serve them; at most
 * one is built (the others stay empty). */
typedef struct KXFFT_ALIGNED(64) kxfft_cos_plan
{
    int32_t n;                  /* transform size (the leaf's size while the leaf is built) */
    uint32_t leaf_kind;         /* KXFFT_KIND_*: 2 fixed kernel, 1 radix plan, 0 large plan */
    kxfft_cos_fn execute;       /* the leaf itself without levels, else the set's execute */
    uint64_t property;          /* 16 */
    kxfft_large_plan_a large_a; /* AVX-512 leaves */
    kxfft_large_plan_b large_b; /* AVX2 leaves from 128 points, AVX-512 leaves of 128 and 256 */
    kxfft_radix_plan radix;     /* SSE2 leaves from 32 points */
    kxfft_cos_fn leaf_execute;  /* the leaf when there are levels, else NULL */
    kxfft_cos_levels levels;
} kxfft_cos_plan;

/* What a set plugs into the shared plan builder: its leaf builder, the execute routine of a plan
 * with levels, the levels' real planner with the wider set it plans for (NULL on the baseline),
 * the twiddle routine of the levels' tables and, on the AVX-512 sets, the build's cosine members. */
struct kxfft_a5_cos_members;
typedef struct kxfft_cos_set
{
    int (*leaf_init)(kxfft_cos_plan* plan, int n, const struct kxfft_cos_set* set);
    kxfft_cos_fn execute;
    int (*real_init)(kxfft_real_plan* plan, int n, int batch, const kxfft_wide_set* wide);
    const kxfft_wide_set* wide;
    kxfft_twiddle (*twiddle)(int64_t k, int64_t period);
    const struct kxfft_a5_cos_members* avx512;
} kxfft_cos_set;

/* Shared builders (kxfft_cos.c). Like the real planners they fill a caller's record whose
 * contents on entry do not matter and return 0, or -1 when memory ran out: the record then
 * holds what was built, which kxfft_cos_plan_clear frees. */

/* Empties the whole record (no tables, members in their builders' empty state, property 16,
 * no levels) and sets n; the first step of every leaf builder. */
void kxfft_cos_plan_start(kxfft_cos_plan* plan, int n);
/* n below limit: the leaf of n points alone. Otherwise the leaf of the first halving below
 * limit, with execute moved to leaf_execute, the set's execute installed, and the levels. */
int kxfft_cos_plan_build(kxfft_cos_plan* plan, int n, int limit, const kxfft_cos_set* set);
/* count level records of sizes n, n/2, ... (replacing and freeing any previous ones) with
 * their tables and real plans, and the two coefficient buffers. */
int kxfft_cos_levels_init(kxfft_cos_levels* levels, int n, int count, const kxfft_cos_set* set);
/* Frees every record (last first) and its tables; records NULL, count 0. */
void kxfft_cos_levels_free(kxfft_cos_levels* levels);
/* Frees every table the record owns (coefficient buffers, levels, the leaf members); the
 * record's memory stays. Clearing twice, or a record whose tables were moved out, is harmless. */
void kxfft_cos_plan_clear(kxfft_cos_plan* plan);
/* destroy_cos of every operation table: clear, then free the record. Accepts NULL. */
void kxfft_cos_plan_free(void* plan);
/* Moves a built plan into a new heap record; NULL (source unchanged) when the record cannot be
 * allocated. The source is left owning nothing. */
kxfft_cos_plan* kxfft_cos_plan_clone(kxfft_cos_plan* src);

/* The edge bins 0 and m/2 of the cosine pre-processing (the real inverse's merge of X = c):
 * Z[0] = (c[0] + c[m]) + i (c[0] - c[m]), Z[m/2] = 2 c[m/2] - 0 i, into the halves zr, zi. */
static inline void kxfft_cos_edges(int32_t m, const float* c, float* zr, float* zi)
{
    const float c0 = c[0], cm = c[m], ch = c[m / 2];
    zr[0] = c0 + cm;
    zi[0] = c0 - cm;
    zr[m / 2] = ch + ch;
    zi[m / 2] = -0.0f;
}

/* The recombination of a plan with levels on a set's split (one level of a points: E[i] = v[2i],
 * i <= a/4; O[k] = v[4k + 1], O[a/4 - 1 - k] = v[4k + 3], k < a/8; E may be v) and combination
 * (one level, top: the first record, which also writes the mirrored half). */
typedef void (*kxfft_cos_split_fn)(const float* v, float* e, float* o, int32_t a);
typedef void (*kxfft_cos_combine_fn)(const kxfft_cos_level* level, float* x, int top);
/* Split down to the leaf (c is read only here, before anything is written to x), the leaf into x,
 * then the combinations back up, the deepest level first. */
static inline void kxfft_cos_recombine_with(kxfft_cos_levels* levels, const float* c, float* x,
                                            const kxfft_cos_plan* plan, kxfft_cos_split_fn split,
                                            kxfft_cos_combine_fn combine)
{
    float* even = (float*)levels->even.data;
    float* odd = (float*)levels->odd.data;
    const int count = (int)levels->count;
    const float* v = c;
    for (int i = 0; i < count; ++i) {
        kxfft_cos_level* level = &levels->records[i];
        split(v, even, odd, level->size);
        level->real.forward(&level->real, odd, (float*)level->re.data, (float*)level->im.data, NULL);
        v = even;
    }
    plan->leaf_execute((void*)plan, even, x);
    for (int i = count - 1; i >= 0; --i)
        combine(&levels->records[i], x, i == 0);
}

/* The coefficients a leaf that writes x before it has read all of c may work from: c itself,
 * or, when the call's output (n samples) overlaps c (n/2 + 1), their copy in spare, plan-owned
 * memory of n/2 + 1 floats that the leaf doesn't otherwise use. */
static inline const float* kxfft_cos_source(const float* c, const float* x, float* spare, int n)
{
    const uintptr_t cb = (uintptr_t)c, xb = (uintptr_t)x;
    if (cb >= xb + (uintptr_t)n * sizeof(float) || xb >= cb + (uintptr_t)(n / 2 + 1) * sizeof(float))
        return c;
    for (int k = 0; k <= n / 2; ++k)
        spare[k] = c[k];
    return spare;
}

/* The leaf of n = 128, 256 or 512 points on the eight-lane route of the wider sets (kind 1, the
 * radix plan of 8 lanes in the radix member): `leaf` is the set's cos_lanes kernel of the size.
 * Empties the record first (kxfft_cos_plan_start). 0, or -1 when memory ran out. */
int kxfft_cos_leaf_lanes8(kxfft_cos_plan* plan, int n, kxfft_cos_fn leaf);

/* SSE2 (leaf limit 256): leaves of 16 (closed form, kind 2), 32, 64 and 128 points (unrolled
 * radix inverse on re = c, im = 0, kind 1) and a radix leaf for larger leaves. The routines
 * (plan, c, x) read c at any float alignment and need x 16-byte aligned from 32 points on;
 * x may be c itself. */
int kxfft_sse2_cos_plan_init(kxfft_cos_plan* plan, int n, int limit);
void kxfft_sse2_cos_execute(void* plan, const float* c, float* x);
void kxfft_sse2_cos_recombine(kxfft_cos_levels* levels, const float* c, float* x, const kxfft_cos_plan* plan);
void kxfft_sse2_cos16(void* plan, const float* c, float* x);
void kxfft_sse2_cos32(void* plan, const float* c, float* x);
void kxfft_sse2_cos64(void* plan, const float* c, float* x);
void kxfft_sse2_cos128(void* plan, const float* c, float* x);
void kxfft_sse2_cos_leaf_radix(void* plan, const float* c, float* x);
/* The radix leaf's pre-processing: the radix inverse's lane split of (c, 0) into lanes. */
void kxfft_sse2_cos_radix_pre(const float* c, float* lanes, const kxfft_twiddle4* twiddles, int32_t n);

/* AVX2 (leaf limit 1024) and AVX-512 builders (kxfft_cos.c); the AVX-512 one with the members of
 * a build (the native one, or the SIMDe copy in the tests). */
int kxfft_avx2_cos_plan_init(kxfft_cos_plan* plan, int n, int limit);
int kxfft_avx512_cos_plan_init_from(kxfft_cos_plan* plan, int n, int limit, const struct kxfft_a5_cos_members* members);
void kxfft_avx2_cos_execute(void* plan, const float* c, float* x);
void kxfft_avx2_cos_recombine(kxfft_cos_levels* levels, const float* c, float* x, const kxfft_cos_plan* plan);
int kxfft_avx512_cos_plan_init(kxfft_cos_plan* plan, int n, int limit);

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

/* The operation table of a set, defined in the set's source: its create slots (kxfft_<set>_create_
 * real, _complex, _cos), the shared destroy slots and the set's vector helpers. */
#define KXFFT_OPS_TABLE(isa)                                                                      \
    static const kxfft_ops isa##_ops = {                                                          \
        { KXFFT_OPS_FORMAT, #isa },                                                               \
        kxfft_##isa##_create_real,                                                                \
        kxfft_real_plan_free,                                                                     \
        kxfft_##isa##_create_complex,                                                             \
        kxfft_complex_plan_free,                                                                  \
        kxfft_##isa##_create_cos,                                                                 \
        kxfft_cos_plan_free,                                                                      \
        kxfft_##isa##_cart_to_polar,                                                              \
        kxfft_##isa##_polar_to_cart,                                                              \
        kxfft_##isa##_sincos,                                                                     \
        kxfft_##isa##_interleave,                                                                 \
        kxfft_##isa##_deinterleave,                                                               \
    };                                                                                            \
    const kxfft_ops* kxfft_##isa##_ops(void) { return &isa##_ops; }

const kxfft_ops* kxfft_sse2_ops(void);
const kxfft_ops* kxfft_avx2_ops(void);
const kxfft_ops* kxfft_avx512_ops(void);

extern kx_isa_selector kxfft_selector;
extern const kx_module kxfft_module;

/* The body of the real create slots: plans into a stack record with init, moves it into a heap
 * record and clears the stack copy; {heap plan, its entries, its property}, or all zero on failure
 * (nothing stays allocated). */
void kxfft_create_real_with(kxfft_plan_ref* ref, int n, int batch, int (*init)(kxfft_real_plan* plan, int n, int batch));

/* Create slots (also reached directly by tests; each set's with its operation table in
 * kxfft_<set>_set.c). The avx512 slots hand some sizes to the AVX2
 * builders, where those are the faster: real plans from KXFFT_AVX512_REAL_LIMIT points, complex
 * plans of 128 points and from KXFFT_AVX512_COMPLEX_LIMIT, cosine plans of 128 points and from
 * KXFFT_AVX512_COS_AVX2_FROM (kxfft_plan.c, kxfft_complex_plan.c, kxfft_cos.c). */
#define KXFFT_AVX512_REAL_LIMIT 262144
#define KXFFT_AVX512_COMPLEX_LIMIT 131072
#define KXFFT_AVX512_COS_AVX2_FROM 4096
void kxfft_sse2_create_real(kxfft_plan_ref* ref, int n, int batch);
void kxfft_avx2_create_real(kxfft_plan_ref* ref, int n, int batch);
void kxfft_avx512_create_real(kxfft_plan_ref* ref, int n, int batch);
void kxfft_sse2_create_cos(kxfft_plan_ref* ref, int n);
void kxfft_avx2_create_cos(kxfft_plan_ref* ref, int n);
void kxfft_avx512_create_cos(kxfft_plan_ref* ref, int n);

/* The shared body of the cosine create slots: builds with init (record, n, limit) on the stack,
 * clones it to the heap and clears the stack copy; {heap plan, its execute, its property}, or
 * all zero on failure (nothing stays allocated). */
void kxfft_cos_create_with(kxfft_plan_ref* ref, int n, int limit,
                           int (*init)(kxfft_cos_plan* plan, int n, int limit));

/* The three leaf members of a real or cosine plan: free every table (radix, plan B, plan A, in
 * that order), and move-construct them into uninitialised memory (the source left empty). */
void kxfft_plan_members_clear(kxfft_large_plan_a* a, kxfft_large_plan_b* b, kxfft_radix_plan* r);
void kxfft_plan_members_move(kxfft_large_plan_a* dst_a, kxfft_large_plan_b* dst_b, kxfft_radix_plan* dst_r,
                             kxfft_large_plan_a* src_a, kxfft_large_plan_b* src_b, kxfft_radix_plan* src_r);

#ifdef __cplusplus
}
#endif

#endif
