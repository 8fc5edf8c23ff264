/* The cosine synthesis's planning: the plan record's builder skeleton (leaf, halvings, levels),
 * its level records and their tables, clear, free and clone, the create slots' common body, and
 * every set's builders: the leaves and the kxfft_cos_set through which each set plugs its leaf
 * builder, execute routine, real planner and twiddle routine into the skeleton. Baseline code: it
 * stores the addresses of the sets' kernels and never runs them. */
#include "kxfft_avx2_cos.h"
#include "kxfft_avx512_cos.h"
#include "kxfft_plan.h"

#include <string.h>

#define KXFFT_COS_ROUND 16 /* float vectors grow in whole 64-byte lines */

static int grow_floats(kxfft_table* t, int64_t count)
{
    return kxfft_table_grow(t, count, sizeof(float), KXFFT_COS_ROUND);
}

void kxfft_cos_plan_start(kxfft_cos_plan* plan, int n)
{
    memset(plan, 0, sizeof *plan);
    plan->property = KXFFT_PROPERTY;
    plan->radix.batch = 1;
    plan->n = n;
}

int kxfft_cos_leaf_lanes8(kxfft_cos_plan* plan, int n, kxfft_cos_fn leaf)
{
    kxfft_cos_plan_start(plan, n);
    plan->leaf_kind = KXFFT_KIND_RADIX;
    const kxfft_radix_spec spec = { 8, 4, 0, 0 };
    kxfft_radix_plan tmp;
    const int status = kxfft_wide_radix8_plan_init(&tmp, n, &spec, &spec, 1);
    /* what was built moves into the member even on failure, which the plan's clear frees */
    kxfft_radix_plan_assign(&plan->radix, &tmp);
    kxfft_radix_plan_clear(&tmp);
    if (status != 0)
        return -1;
    plan->execute = leaf;
    return 0;
}

int kxfft_cos_plan_build(kxfft_cos_plan* plan, int n, int limit, const kxfft_cos_set* set)
{
    if (n < limit)
        return set->leaf_init(plan, n, set);
    int leaf = n, count = 0;
    do {
        leaf /= 2;
        ++count;
    } while (leaf >= limit);
    const int status = set->leaf_init(plan, leaf, set);
    plan->n = n;
    plan->leaf_execute = plan->execute;
    plan->execute = set->execute;
    if (status != 0)
        return -1;
    return kxfft_cos_levels_init(&plan->levels, n, count, set);
}

/* The level tables of size a: 2 cos(2 pi k/a) and -2 sin(2 pi k/a), k = 0 .. a/8, from the
 * set's twiddle routine; the work spectrum zeroed. */
static int level_tables(kxfft_cos_level* level, int32_t a, const kxfft_cos_set* set)
{
    const int64_t bins = a / 8 + 1;
    if (grow_floats(&level->cos_table, bins) != 0 || grow_floats(&level->sin_table, bins) != 0
        || grow_floats(&level->re, bins) != 0 || grow_floats(&level->im, bins) != 0)
        return -1;
    float* co = (float*)level->cos_table.data;
    float* si = (float*)level->sin_table.data;
    for (int64_t k = 0; k < bins; ++k) {
        const kxfft_twiddle w = set->twiddle(k, a);
        co[k] = 2.0f * w.cos;
        si[k] = 2.0f * w.sin;
    }
    return 0;
}

int kxfft_cos_levels_init(kxfft_cos_levels* levels, int n, int count, const kxfft_cos_set* set)
{
    kxfft_cos_level* records = NULL;
    if (count > 0) {
        records = (kxfft_cos_level*)kxfft_alloc((size_t)count * sizeof *records);
        if (records == NULL)
            return -1;
        memset(records, 0, (size_t)count * sizeof *records);
        for (int i = 0; i < count; ++i) {
            records[i].real.batch = 1;
            records[i].real.property = KXFFT_PROPERTY;
            records[i].real.radix.batch = 1;
        }
    }
    kxfft_cos_levels_free(levels);
    levels->records = records;
    levels->count = (uint64_t)count;

    if (grow_floats(&levels->odd, n / 4) != 0 || grow_floats(&levels->even, n / 4 + 1) != 0)
        return -1;
    for (int i = 0; i < count; ++i) {
        kxfft_cos_level* level = &records[i];
        const int32_t a = n >> i;
        level->size = a;
        const int real = set->wide != NULL ? kxfft_wide_real_plan_init(&level->real, a / 4, 1, set->wide)
                                           : kxfft_sse2_real_plan_init(&level->real, a / 4, 1);
        if (level_tables(level, a, set) != 0 || real != 0)
            return -1;
    }
    return 0;
}

void kxfft_cos_levels_free(kxfft_cos_levels* levels)
{
    while (levels->count > 0) {
        kxfft_cos_level* level = &levels->records[--levels->count];
        kxfft_table_free(&level->im);
        kxfft_table_free(&level->re);
        kxfft_table_free(&level->sin_table);
        kxfft_table_free(&level->cos_table);
        kxfft_real_plan_clear(&level->real);
    }
    kxfft_free(levels->records);
    levels->records = NULL;
}

void kxfft_cos_plan_clear(kxfft_cos_plan* plan)
{
    kxfft_table_free(&plan->levels.even);
    kxfft_table_free(&plan->levels.odd);
    kxfft_cos_levels_free(&plan->levels);
    kxfft_plan_members_clear(&plan->large_a, &plan->large_b, &plan->radix);
}

void kxfft_cos_plan_free(void* p)
{
    kxfft_cos_plan* plan = (kxfft_cos_plan*)p;
    if (plan == NULL)
        return;
    kxfft_cos_plan_clear(plan);
    kxfft_free(plan);
}

kxfft_cos_plan* kxfft_cos_plan_clone(kxfft_cos_plan* src)
{
    kxfft_cos_plan* dst = (kxfft_cos_plan*)kxfft_alloc(sizeof *dst);
    if (dst == NULL)
        return NULL;
    dst->n = src->n;
    dst->leaf_kind = src->leaf_kind;
    dst->execute = src->execute;
    dst->property = src->property;
    kxfft_plan_members_move(&dst->large_a, &dst->large_b, &dst->radix, &src->large_a, &src->large_b, &src->radix);
    dst->leaf_execute = src->leaf_execute;
    dst->levels.records = src->levels.records;
    dst->levels.count = src->levels.count;
    src->levels.records = NULL;
    src->levels.count = 0;
    kxfft_table_take(&dst->levels.odd, &src->levels.odd);
    kxfft_table_take(&dst->levels.even, &src->levels.even);
    return dst;
}

void kxfft_cos_create_with(kxfft_plan_ref* ref, int n, int limit,
                           int (*init)(kxfft_cos_plan* plan, int n, int limit))
{
    memset(ref, 0, sizeof *ref);
    kxfft_cos_plan tmp;
    if (init(&tmp, n, limit) == 0 && tmp.execute != NULL) {
        kxfft_cos_plan* heap = kxfft_cos_plan_clone(&tmp);
        if (heap != NULL) {
            ref->plan = heap;
            ref->fn.cos.execute = heap->execute;
            ref->property = heap->property;
        }
    }
    kxfft_cos_plan_clear(&tmp);
}

/* ---- the sets' leaves ---------------------------------------------------------------------------- */

/* SSE2: the 16-point closed form (kind 2); from 32 points the radix leaf (kind 1) on the real
 * planner's radix plan, through the unrolled kernel of 32, 64 and 128 points. */
static int sse2_leaf_init(kxfft_cos_plan* plan, int n, const kxfft_cos_set* set)
{
    (void)set;
    kxfft_cos_plan_start(plan, n);
    if (n == 16) {
        plan->leaf_kind = KXFFT_KIND_FIXED;
        plan->execute = kxfft_sse2_cos16;
        return 0;
    }
    if (n < 32)
        return 0; /* no leaf: no size of the interface gets here */
    plan->leaf_kind = KXFFT_KIND_RADIX;
    const kxfft_radix_spec spec = { 8, 4, 0, 0 }; /* the real planner's choice for padding 1 */
    if (kxfft_sse2_radix_plan_init(&plan->radix, n, &spec, &spec, 1) != 0)
        return -1;
    switch (n) {
    case 32: plan->execute = kxfft_sse2_cos32; break;
    case 64: plan->execute = kxfft_sse2_cos64; break;
    case 128: plan->execute = kxfft_sse2_cos128; break;
    default: plan->execute = kxfft_sse2_cos_leaf_radix; break;
    }
    return 0;
}

static const kxfft_cos_set sse2_cos_set = { sse2_leaf_init, kxfft_sse2_cos_execute, NULL, kxfft_twiddle_of, NULL };

int kxfft_sse2_cos_plan_init(kxfft_cos_plan* plan, int n, int limit)
{
    return kxfft_cos_plan_build(plan, n, limit, &sse2_cos_set);
}

/* The leaf of a wider set from 128 points: the eight-lane leaf up to 512 points; above, a large
 * plan B of the leaf's size with the whole-size cosine kernel of its shape where there is one. */
static int avx2_leaf_init(kxfft_cos_plan* plan, int n, const kxfft_cos_set* set)
{
    (void)set;
    kxfft_cos_plan_start(plan, n);
    if (n == 16 || n == 32 || n == 64) {
        plan->leaf_kind = KXFFT_KIND_FIXED;
        plan->execute = n == 16 ? kxfft_avx2_cos16 : n == 32 ? kxfft_avx2_cos32 : kxfft_avx2_cos64;
        return 0;
    }
    if (n < 128)
        return 0; /* no leaf: no size of the interface gets here */
    if (n <= 512)
        return kxfft_cos_leaf_lanes8(plan, n, n == 128 ? kxfft_avx2_cos_lanes128
                                              : n == 256 ? kxfft_avx2_cos_lanes256
                                                         : kxfft_avx2_cos_lanes512);
    plan->leaf_kind = KXFFT_KIND_LARGE;
    kxfft_large_plan_b* b = &plan->large_b;
    if (kxfft_avx2_large_plan_init(b, n, 1) != 0)
        return -1; /* what was built stays in the member, which the plan's clear frees */
    const kxfft_pass_plan* p = &b->pass;
    if (p->parity == 1 && b->input_pairs == n / 2) {
        if (p->first_factor == 16 && p->second_factor == 8 && p->row_pad == 1)
            b->fused_passes.whole_cosine = kxfft_avx2_cos_whole256;
        else if (p->first_factor == 8 && p->second_factor == 32 && p->row_pad == 0)
            b->fused_passes.whole_cosine = kxfft_avx2_cos_whole512;
        else if (p->first_factor == 8 && p->second_factor == 8 && p->row_pad == 0)
            b->fused_passes.whole_cosine = kxfft_avx2_cos_whole128;
    }
    plan->execute = kxfft_avx2_cos_leaf_b;
    return 0;
}

static const kxfft_cos_set avx2_cos_set = {
    avx2_leaf_init, kxfft_avx2_cos_execute, &kxfft_avx2_set, kxfft_avx2_twiddle, NULL,
};

int kxfft_avx2_cos_plan_init(kxfft_cos_plan* plan, int n, int limit)
{
    return kxfft_cos_plan_build(plan, n, limit, &avx2_cos_set);
}

/* AVX-512: fixed kernels for 16 (the AVX2 kernel), 32 and 64 points, the eight-lane leaves of 128
 * .. 512 points; above, the large plan of the leaf's size as the build's real planner builds it,
 * its member moved into the record, with the whole-size cosine kernel of its shape. */
static int avx512_leaf_init(kxfft_cos_plan* plan, int n, const kxfft_cos_set* set)
{
    const kxfft_a5_cos_members* k = set->avx512;
    kxfft_cos_plan_start(plan, n);
    if (n == 16 || n == 32 || n == 64) {
        plan->leaf_kind = KXFFT_KIND_FIXED;
        plan->execute = n == 16 ? kxfft_avx2_cos16 : n == 32 ? k->cos32 : k->cos64;
        return 0;
    }
    if (n < 128)
        return 0; /* no leaf: no size of the interface gets here */
    if (n <= 512)
        return kxfft_cos_leaf_lanes8(plan, n, k->lanes[n == 128 ? 0 : n == 256 ? 1 : 2]);
    plan->leaf_kind = KXFFT_KIND_LARGE;
    kxfft_real_plan tmp;
    const int status = kxfft_wide_large_real_plan_init(&tmp, n, 1, k->set);
    const int plan_a = kxfft_avx512_large_layout(n, 1, NULL) == 'A';
    /* what was built moves into the members even on failure, which the plan's clear frees */
    kxfft_large_plan_a_assign(&plan->large_a, &tmp.large_a);
    kxfft_large_plan_b_assign(&plan->large_b, &tmp.large_b);
    kxfft_real_plan_clear(&tmp);
    if (status != 0)
        return -1;
    if (plan_a) {
        kxfft_large_plan_a* a = &plan->large_a;
        const kxfft_pass_plan* p = &a->pass;
        if (p->parity == 1 && a->input_pairs == n / 2 && p->first_factor == 16 && p->second_factor == 16
            && p->row_pad == 1)
            a->fused_passes.whole_cosine = k->whole512;
        plan->execute = k->leaf_a;
    } else {
        kxfft_large_plan_b* b = &plan->large_b;
        const kxfft_pass_plan* p = &b->pass;
        if (p->parity == 1 && b->input_pairs == n / 2 && p->first_factor == 8 && p->row_pad == 1) {
            if (p->second_factor == 16)
                b->fused_passes.whole_cosine = k->whole256;
            else if (p->second_factor == 8)
                b->fused_passes.whole_cosine = k->whole128;
        }
        plan->execute = k->leaf_b;
    }
    return 0;
}

int kxfft_avx512_cos_plan_init_from(kxfft_cos_plan* plan, int n, int limit, const kxfft_a5_cos_members* members)
{
    const kxfft_cos_set set = { avx512_leaf_init, members->execute, members->set, kxfft_avx2_twiddle, members };
    return kxfft_cos_plan_build(plan, n, limit, &set);
}

int kxfft_avx512_cos_plan_init(kxfft_cos_plan* plan, int n, int limit)
{
    return kxfft_avx512_cos_plan_init_from(plan, n, limit, &kxfft_avx512_cos_members);
}

/* ---- create slots -------------------------------------------------------------------------------- */

#define KXFFT_SSE2_COS_LIMIT 256

void kxfft_sse2_create_cos(kxfft_plan_ref* ref, int n)
{
    kxfft_cos_create_with(ref, n, KXFFT_SSE2_COS_LIMIT, kxfft_sse2_cos_plan_init);
}

#define KXFFT_AVX2_COS_LIMIT 1024

void kxfft_avx2_create_cos(kxfft_plan_ref* ref, int n)
{
    kxfft_cos_create_with(ref, n, KXFFT_AVX2_COS_LIMIT, kxfft_avx2_cos_plan_init);
}

#define KXFFT_AVX512_COS_LIMIT 1024

void kxfft_avx512_create_cos(kxfft_plan_ref* ref, int n)
{
    /* from 4096 points the AVX2 plan, whose combination and level transforms are the faster */
    kxfft_cos_create_with(ref, n, KXFFT_AVX512_COS_LIMIT,
                          n >= KXFFT_AVX512_COS_AVX2_FROM ? kxfft_avx2_cos_plan_init : kxfft_avx512_cos_plan_init);
}
