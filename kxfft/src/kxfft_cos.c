/* The cosine synthesis's shared part: the plan record's builder skeleton (leaf, halvings,
 * levels), its level records and their tables, clear, free and clone, and the create slots'
 * common body. Every set plugs its leaf builder, execute routine, real planner and twiddle
 * routine in through a kxfft_cos_set. Baseline code. */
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
        return set->leaf_init(plan, n);
    int leaf = n, count = 0;
    do {
        leaf /= 2;
        ++count;
    } while (leaf >= limit);
    const int status = set->leaf_init(plan, leaf);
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
        if (level_tables(level, a, set) != 0 || set->real_plan_init(&level->real, a / 4, 1) != 0)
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

/* Split down to the leaf (c is read only here, before anything is written to x), the leaf into x,
 * then the combinations back up, the deepest level first. */
void kxfft_cos_recombine_with(kxfft_cos_levels* levels, const float* c, float* x, const kxfft_cos_plan* plan,
                              kxfft_cos_split_fn split, kxfft_cos_combine_fn combine)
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
