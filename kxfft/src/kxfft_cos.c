/* The cosine synthesis's shared planning: the plan record's builder skeleton (leaf, halvings,
 * levels), its level records and their tables, the eight-lane leaf, clear, free and clone, and the
 * create slots' common body. Every set plugs its leaf builder, execute routine, real planner and
 * twiddle routine in through a kxfft_cos_set (defined with the set's planners). Baseline code. */
#include "kxfft_plan.h"

#include <string.h>

/* Builds, moves and frees the plans of the cosine synthesis. A plan is one leaf transform under a
   chain of levels, each twice the size of the next, with tables filled through the kxfft_cos_set
   passed in. The create path builds in a stack record, moves the contents to the heap and clears
   the stack record whatever happened, so a builder has to zero the record before it can fail. */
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
    /* Halves at least once and stops at the first size below limit. With n = 256 and limit = 32,
       leaf runs 128, 64, 32, 16 and count ends at 4: levels of 256, 128, 64 and 32 above a leaf of
       16. */
    int leaf = n, count = 0;
    do {
        leaf /= 2;
        ++count;
    } while (leaf >= limit);
    const int status = set->leaf_init(plan, leaf, set);
    /* These have to follow leaf_init, since a leaf builder that goes through kxfft_cos_plan_start
       zeroes the record and stores the leaf's size in n. The leaf's routine is saved before
       set->execute replaces it. */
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
    /* As many bins as the spectrum of the level's a/4-point real transform has: 9 bins for 16
       points when a = 64. */
    const int64_t bins = a / 8 + 1;
    if (grow_floats(&level->cos_table, bins) != 0 || grow_floats(&level->sin_table, bins) != 0
        || grow_floats(&level->re, bins) != 0 || grow_floats(&level->im, bins) != 0)
        return -1;
    float* co = (float*)level->cos_table.data;
    float* si = (float*)level->sin_table.data;
    for (int64_t k = 0; k < bins; ++k) {
        const kxfft_twiddle w = set->twiddle(k, a);
        co[k] = 2.0f * w.cos;
        /* Only doubled here; the minus sign has to come from the twiddle routine's sin. */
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
        /* Zeroed records let kxfft_cos_levels_free walk the whole array when a later level fails
           to build. */
        memset(records, 0, (size_t)count * sizeof *records);
        for (int i = 0; i < count; ++i) {
            records[i].real.batch = 1;
            records[i].real.property = KXFFT_PROPERTY;
            records[i].real.radix.batch = 1;
        }
    }
    /* The old levels go only once the new array exists, so a failed allocation leaves them
       untouched. On entry levels must be zeroed or valid. */
    kxfft_cos_levels_free(levels);
    levels->records = records;
    levels->count = (uint64_t)count;

    if (grow_floats(&levels->odd, n / 4) != 0 || grow_floats(&levels->even, n / 4 + 1) != 0)
        return -1;
    for (int i = 0; i < count; ++i) {
        kxfft_cos_level* level = &records[i];
        const int32_t a = n >> i;
        level->size = a;
        const int real = set->real_init(&level->real, a / 4, 1, set->wide);
        if (level_tables(level, a, set) != 0 || real != 0)
            return -1;
    }
    return 0;
}

/* Leaves count 0 and records NULL, so a repeated call finds no level to free. The odd and even
   tables stay; kxfft_cos_plan_clear frees those. */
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

/* Moves rather than copies: src gives up its tables and levels, so clearing it later cannot free
   what the new plan uses. When NULL is returned, src still owns everything. */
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
