/* The real-FFT plan record: the three planners, clone, clear and the member moves, and the
 * create/destroy slots of the operation tables. Baseline code. */
#include "kxfft_plan.h"
#include "kxfft_avx2_large.h"
#include "kxfft_avx512_large.h"

#include <string.h>

/* ---- pass plans and large plans -------------------------------------------------------------- */

void kxfft_pass_plan_assign(kxfft_pass_plan* dst, kxfft_pass_plan* src)
{
    dst->whole = src->whole;
    dst->first_step = src->first_step;
    dst->second_step = src->second_step;
    dst->parity = src->parity;
    if (dst != src)
        for (int i = 0; i < KXFFT_PASS_PLAN_TABLES; ++i)
            kxfft_table_move(&dst->tables[i], &src->tables[i]);
    dst->first_factor = src->first_factor;
    dst->second_factor = src->second_factor;
    dst->row_pad = src->row_pad;
}

void kxfft_pass_plan_clear(kxfft_pass_plan* plan)
{
    /* Only the tables are released; the plain fields keep their old values, so the record has to
       be built again before use. */
    for (int i = KXFFT_PASS_PLAN_TABLES - 1; i >= 0; --i)
        kxfft_table_free(&plan->tables[i]);
}

static void pass_plan_take(kxfft_pass_plan* dst, kxfft_pass_plan* src)
{
    *dst = *src;
    /* The struct copy has just left both records with the same table pointers. kxfft_table_take
       must therefore replace those of dst without freeing them and empty those of src, or one
       buffer would have two owners. */
    for (int i = 0; i < KXFFT_PASS_PLAN_TABLES; ++i)
        kxfft_table_take(&dst->tables[i], &src->tables[i]);
}

/* The owned tables of a large plan outside its pass plan, in record order, and in the order a
 * clear frees them (the group after the inline twiddles first). */
#define KXFFT_LARGE_PLAN_TABLES(X)                                                                \
    X(post_cos) X(post_sin) X(pre_cos) X(pre_sin) X(post_pairs) X(pre_pairs) X(scratch)
/* Has to name the same seven tables as the list above. One missing here would leak; one missing
   there would stay shared after a move, since the struct copy duplicates its pointer, and be freed
   twice. */
#define KXFFT_LARGE_PLAN_TABLES_FREE_ORDER(X)                                                     \
    X(post_pairs) X(pre_pairs) X(scratch) X(post_cos) X(post_sin) X(pre_cos) X(pre_sin)

/* The two large layouts differ only in their inline twiddle arrays (copied as plain data). */
#define KXFFT_LARGE_PLAN_OPS(suffix, type, copy_inline)                                           \
    void kxfft_large_plan_##suffix##_move(type* dst, type* src)                                   \
    {                                                                                             \
        *dst = *src;                                                                              \
        pass_plan_take(&dst->pass, &src->pass);                                                   \
        KXFFT_LARGE_PLAN_TABLES(LARGE_TAKE)                                                       \
    }                                                                                             \
    void kxfft_large_plan_##suffix##_assign(type* dst, type* src)                                 \
    {                                                                                             \
        if (dst == src)                                                                           \
            return;                                                                               \
        kxfft_pass_plan_assign(&dst->pass, &src->pass);                                           \
        memcpy(&dst->fused_passes, &src->fused_passes, sizeof dst->fused_passes);                 \
        KXFFT_LARGE_PLAN_TABLES(LARGE_MOVE)                                                       \
        copy_inline;                                                                              \
        dst->n = src->n;                                                                          \
        dst->input_pairs = src->input_pairs;                                                      \
    }                                                                                             \
    void kxfft_large_plan_##suffix##_clear(type* p)                                              \
    {                                                                                             \
        KXFFT_LARGE_PLAN_TABLES_FREE_ORDER(LARGE_FREE)                                            \
        kxfft_pass_plan_clear(&p->pass);                                                          \
    }

#define LARGE_TAKE(t) kxfft_table_take(&dst->t, &src->t);
#define LARGE_MOVE(t) kxfft_table_move(&dst->t, &src->t);
#define LARGE_FREE(t) kxfft_table_free(&p->t);

/* A plain field added to a large plan is carried along by the move, which copies the whole struct,
   but has to be added by hand to the assign, which copies field by field. */
KXFFT_LARGE_PLAN_OPS(a, kxfft_large_plan_a,
                     memcpy(dst->fine_twiddles, src->fine_twiddles, sizeof dst->fine_twiddles))
KXFFT_LARGE_PLAN_OPS(b, kxfft_large_plan_b,
                     memcpy(dst->start_twiddles, src->start_twiddles, sizeof dst->start_twiddles))

/* ---- the real plan ------------------------------------------------------------------------------ */

void kxfft_plan_members_clear(kxfft_large_plan_a* a, kxfft_large_plan_b* b, kxfft_radix_plan* r)
{
    /* All three members are cleared whatever the plan's kind, so those a planner leaves unused
       must be zeroed. */
    kxfft_radix_plan_clear(r);
    kxfft_large_plan_b_clear(b);
    kxfft_large_plan_a_clear(a);
}

void kxfft_plan_members_move(kxfft_large_plan_a* dst_a, kxfft_large_plan_b* dst_b, kxfft_radix_plan* dst_r,
                             kxfft_large_plan_a* src_a, kxfft_large_plan_b* src_b, kxfft_radix_plan* src_r)
{
    kxfft_large_plan_a_move(dst_a, src_a);
    kxfft_large_plan_b_move(dst_b, src_b);
    /* The large moves overwrite their destination, but the radix part only has an assign, which
       needs an initialised one; zeroing provides that when dst is fresh heap memory. */
    memset(dst_r, 0, sizeof *dst_r);
    kxfft_radix_plan_assign(dst_r, src_r);
}

void kxfft_real_plan_clear(kxfft_real_plan* plan)
{
    kxfft_plan_members_clear(&plan->large_a, &plan->large_b, &plan->radix);
}

/* For heap plans such as those from kxfft_real_plan_clone, because the record itself is freed too;
   stack and embedded plans take kxfft_real_plan_clear. NULL is accepted. */
void kxfft_real_plan_free(kxfft_real_plan* plan)
{
    if (plan == NULL)
        return;
    kxfft_real_plan_clear(plan);
    kxfft_free(plan);
}

/* Wipes the record without freeing, so it has to come before anything is built into the plan. From
   then on kxfft_real_plan_clear can be called, even if a later step fails. */
void kxfft_real_plan_start(kxfft_real_plan* plan, int n, int batch)
{
    memset(plan, 0, sizeof *plan);
    plan->property = KXFFT_PROPERTY;
    plan->radix.batch = 1;
    plan->n = n;
    plan->batch = batch;
}

/* The radix member with the planners' radix choices (a first radix-16 pass for padding factors
 * from 8), built on the stack and moved in; kind 1. */
int kxfft_real_plan_radix(kxfft_real_plan* plan, int n, int batch, kxfft_radix_builder build)
{
    plan->kind = KXFFT_KIND_RADIX;
    /* The third field is the only difference between the directions: batch 4 leaves it 0, batch 5
       and above make it 16, and the inverse keeps 0 throughout. */
    const kxfft_radix_spec fwd = { 8, 4, batch >= 5 ? 16 : 0, 0 };
    const kxfft_radix_spec inv = { 8, 4, 0, 0 };
    kxfft_radix_plan tmp;
    const int status = build(&tmp, n, &fwd, &inv, batch);
    /* Moved before status is looked at, so that after a failure the plan owns the partial tables
       and its clear frees them. forward and inverse are left for the caller to set. */
    kxfft_radix_plan_assign(&plan->radix, &tmp);
    kxfft_radix_plan_clear(&tmp);
    return status != 0 ? -1 : 0;
}


/* The returned plan takes over the tables of src, which is then fit only for clearing; when NULL
   is returned, src keeps them. Fields are copied one by one, so one added to the record has to be
   added here as well. */
kxfft_real_plan* kxfft_real_plan_clone(kxfft_real_plan* src)
{
    kxfft_real_plan* dst = (kxfft_real_plan*)kxfft_alloc(sizeof *dst);
    if (dst == NULL)
        return NULL;
    dst->n = src->n;
    dst->batch = src->batch;
    dst->kind = src->kind;
    dst->forward = src->forward;
    dst->inverse = src->inverse;
    dst->property = src->property;
    kxfft_plan_members_move(&dst->large_a, &dst->large_b, &dst->radix, &src->large_a, &src->large_b, &src->radix);
    return dst;
}

/* ---- create slots ----------------------------------------------------------------------------- */

void kxfft_create_real_with(kxfft_plan_ref* ref, int n, int batch, int (*init)(kxfft_real_plan*, int, int))
{
    memset(ref, 0, sizeof *ref);
    kxfft_real_plan tmp;
    /* Nothing is returned, so a ref left all zero is the only sign of failure. init must have
       started tmp before it can fail, because the clear below runs on every path. */
    if (init(&tmp, n, batch) == 0 && tmp.forward != NULL && tmp.inverse != NULL) {
        kxfft_real_plan* heap = kxfft_real_plan_clone(&tmp);
        if (heap != NULL) {
            ref->plan = heap;
            ref->fn.real.forward = heap->forward;
            ref->fn.real.inverse = heap->inverse;
            ref->property = heap->property;
        }
    }
    /* After a successful clone the tables have already left tmp, so the heap plan keeps them. */
    kxfft_real_plan_clear(&tmp);
}
