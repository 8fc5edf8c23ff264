/* The radix plans: pass tables, compact and broadcast twiddles, lane twiddles and scratch of
 * the four-lane real transform, and the library's own twiddle routine. Compiled once with the
 * baseline flags. The baseline plan's twiddles are plain single-precision arithmetic in the
 * order written here; the wider sets' plans take them from the fused form of the same routine
 * (fmaf: one rounding per multiply-add step, whatever the processor), and carry no broadcast
 * tables. */
#include "kxfft_radix_plan.h"
#include "kxfft_twiddle_body.h"

#include <math.h>
#include <string.h>

/* ---- twiddle routine ----------------------------------------------------------------------------- */

static inline float plain_madd(float a, float b, float c)
{
    return a * b + c;
}

kxfft_twiddle kxfft_twiddle_of(int64_t k, int64_t period)
{
/* The macro body is expanded where it is used, so FUSED_FORM must be defined at this point and can
   be undefined right after. */
#define FUSED_FORM 0
    KXFFT_TWIDDLE_BODY(plain_madd)
#undef FUSED_FORM
}

kxfft_twiddle kxfft_twiddle_of_fused(int64_t k, int64_t period)
{
#define FUSED_FORM 1
    KXFFT_TWIDDLE_BODY(fmaf)
#undef FUSED_FORM
}

/* ---- pass tables ------------------------------------------------------------------------------------ */

static int32_t log2i(int32_t v)
{
    /* Rounds down: 100 gives 6, while 1, 0 and negative values give 0. */
    int32_t a = 0;
    while ((1 << (a + 1)) <= v)
        ++a;
    return a;
}

/* Radices listed last-pass first; stored reversed so that the last listed is pass 0. */
typedef struct radix_list
{
    int32_t r[KXFFT_MAX_PASSES];
    int32_t count;
} radix_list;

/* Zero or negative counts add nothing. Once the list holds KXFFT_MAX_PASSES entries, further ones
   are dropped without a report. */
static void push(radix_list* l, int32_t radix, int32_t times)
{
    for (int32_t i = 0; i < times && l->count < KXFFT_MAX_PASSES; ++i)
        l->r[l->count++] = radix;
}

/* Reverses the list and derives each pass from a running product: stride is the product before the
   pass, remaining is m over the product after it. For m = 32 and the list 4, 8, pass 0 is radix 8,
   stride 1, remaining 4, and pass 1 is radix 4, stride 8, remaining 1. */
static void store_list(kxfft_pass_table* table, int32_t m, const radix_list* l)
{
    memset(table, 0, sizeof *table);
    table->length = m;
    int32_t product = 1;
    for (int32_t j = 0; j < l->count; ++j) {
        kxfft_pass_entry* e = &table->entries[j];
        e->radix = l->r[l->count - 1 - j];
        e->stride = product;
        product *= e->radix;
        e->remaining = product <= m && product > 0 ? m / product : 0;
    }
    table->count = l->count;
}

/* Spends the s bits left after the lead radix on the later passes, smallest radix last. For m =
   256, lead radix 8 and radix_limit 4, s is 5 and the passes run 8, 4, 4, 2. With s below 0 the
   table holds the lead radix alone, whose product is not m, so table_is_runnable refuses it. */
void kxfft_pass_table_lead(kxfft_pass_table* table, int32_t m, const kxfft_radix_spec* choice)
{
    radix_list l = { { 0 }, 0 };
    const int32_t s = log2i(m) - log2i(choice->lead_radix);
    if (s >= 0) {
        if (choice->radix_limit < 8) {
            push(&l, 2, s & 1);
            push(&l, 4, s / 2);
        } else {
            int32_t q = s / 3;
            /* One bit over a multiple of three would end in a radix-2 pass; giving back one eight
               leaves four bits, taken as two fours. For s = 7, q drops from 2 to 1 and the list
               gets 4, 4, 8. At s = 1 there is no eight to give back, so a two remains. */
            if (s >= 2 && s % 3 == 1)
                q -= 1;
            if (q < 0)
                q = 0;
            const int32_t rest = s - 3 * q;
            push(&l, 2, rest & 1);
            push(&l, 4, rest / 2);
            push(&l, 8, q);
        }
    }
    push(&l, choice->lead_radix, 1);
    store_list(table, m, &l);
}

/* A forced lead radix overrides the rest. Otherwise the first branch that fits a = log2(m)
   decides, so their order matters: the radix-16 cases come before the others. For m = 256,
   lead_limit 16 with radix_limit 4 gives the passes 16, 4, 4. */
void kxfft_pass_table_init(kxfft_pass_table* table, int32_t m, const kxfft_radix_spec* choice)
{
    if (choice->lead_radix >= 2) {
        kxfft_pass_table_lead(table, m, choice);
        return;
    }
    const int32_t a = log2i(m);
    radix_list l = { { 0 }, 0 };
    const int lead16 = choice->lead_limit >= 16;
    if (lead16 && a == 4) {
        push(&l, 16, 1);
    } else if (lead16 && a >= 7 && (a - 4) % 3 == 0 && choice->radix_limit >= 8) {
        push(&l, 8, (a - 4) / 3);
        push(&l, 16, 1);
    } else if (lead16 && a >= 6 && a % 2 == 0 && choice->radix_limit <= 7) {
        push(&l, 4, (a - 4) / 2);
        push(&l, 16, 1);
    } else if (lead16 && a == 5) {
        push(&l, 2, 1);
        push(&l, 16, 1);
    } else if (a >= 3 && choice->radix_limit >= 8) {
        /* Leaves 0, 2 or 4 bits beside the eights, so fours absorb them and no radix-2 pass
           arises: m = 16 gives 4, 4 and m = 32 gives 8, 4. */
        int32_t q = a / 3;
        if (a % 3 == 1)
            q -= 1;
        push(&l, 4, (a - 3 * q) / 2);
        push(&l, 8, q);
    } else if (choice->radix2_last == 1 && (a & 1) && a >= 5) {
        /* The spare bit of an odd logarithm goes to the last pass: m = 32 gives 4, 4, 2 here,
           where the loop below would give 8, 4. */
        push(&l, 2, 1);
        push(&l, 4, (a - 1) / 2);
    } else {
        /* Takes fours off m until 8, 2 or 1 is left. A final 8 becomes pass 0, so m = 128 gives 8,
           4, 4, while m = 64 gives 4, 4, 4. */
        for (int32_t d = m; d > 1;) {
            if (d == 8) {
                push(&l, 8, 1);
                d = 1;
            } else if (d % 4 == 0) {
                push(&l, 4, 1);
                d /= 4;
            } else {
                push(&l, 2, 1);
                d /= 2;
            }
        }
    }
    store_list(table, m, &l);
}

/* The product of the radices is m and every pass is one the executors run. */
static int table_is_runnable(const kxfft_pass_table* t, int forward)
{
    int64_t product = 1;
    for (int64_t j = 0; j < t->count; ++j) {
        const int32_t r = t->entries[j].radix;
        /* Pass 0 needs radix 4, 8 or 16 and later passes 2 or 4, so a table such as 16, 8 or 8, 8
           is refused although its product equals m. */
        if (j == 0 ? (r != 4 && r != 8 && r != 16) : (r != 2 && r != 4))
            return 0;
        product *= r;
    }
    (void)forward;
    /* An empty table, which m = 1 can produce, is refused too, although its product of 1 equals
       the length. */
    return t->count > 0 && product == t->length;
}

/* ---- twiddle tables ---------------------------------------------------------------------------------- */

static int64_t round_up(int64_t v, int64_t multiple)
{
    return (v + multiple - 1) / multiple * multiple;
}

typedef kxfft_twiddle (*twiddle_fn)(int64_t k, int64_t period);

/* Writes stride rows of radix - 1 records. Row p, column r holds the factor for the fraction r * p
   / (stride * radix), scaled by remaining to the common period m. With m = 32, stride 8, radix 4
   and remaining 1, p = 3 and r = 2 land at index 10 with exponent 6. */
static void pass_twiddles(kxfft_twiddle* out, int32_t stride, int32_t remaining, int32_t radix, int32_t m,
                          twiddle_fn twiddle)
{
    for (int32_t p = 0; p < stride; ++p)
        for (int32_t r = 1; r < radix; ++r)
            out[p * (radix - 1) + (r - 1)] = twiddle(((int64_t)r * p * remaining) % m, m);
}

void kxfft_radix_pass_twiddles(kxfft_twiddle* out, int32_t stride, int32_t remaining, int32_t radix, int32_t m)
{
    pass_twiddles(out, stride, remaining, radix, m, kxfft_twiddle_of);
}

/* Skips pass 0, whose stride of 1 makes every factor 1. Each later pass needs stride * radix -
   stride records, a sum that telescopes to m minus the first radix, so a capacity of m suffices:
   passes 8, 4 for m = 32 take 24. */
static int radix_twiddles(kxfft_table* out, const kxfft_pass_table* table, twiddle_fn twiddle)
{
    const int32_t m = table->length;
    if (kxfft_table_alloc(out, round_up(m, 8), sizeof(kxfft_twiddle)) != 0)
        return -1;
    kxfft_twiddle* tw = (kxfft_twiddle*)out->data;
    int64_t size = 0;
    for (int64_t j = 1; j < table->count; ++j) {
        const kxfft_pass_entry* e = &table->entries[j];
        pass_twiddles(tw + size, e->stride, e->remaining, e->radix, m, twiddle);
        size += (int64_t)e->stride * (e->radix - 1);
    }
    out->size = size;
    return 0;
}

int kxfft_radix_twiddles_init(kxfft_table* out, const kxfft_pass_table* table)
{
    return radix_twiddles(out, table, kxfft_twiddle_of);
}

/* compact must hold the records laid out for this same table, since both are walked pass by pass. */
int kxfft_radix_twiddles_splat(kxfft_table* out, const kxfft_pass_table* table, const kxfft_table* compact)
{
    int64_t size = 0;
    for (int64_t j = 1; j < table->count; ++j)
        if (kxfft_pass_uses_splat(&table->entries[j]))
            size += (int64_t)(table->entries[j].radix - 1) * table->entries[j].stride;
    /* With no qualifying pass, out is left untouched, so the caller must have emptied it
       beforehand, as radix_plan_empty does. */
    if (size == 0)
        return 0;
    if (kxfft_table_alloc(out, round_up(size, 2), sizeof(kxfft_twiddle4)) != 0)
        return -1;
    const kxfft_twiddle* src = (const kxfft_twiddle*)compact->data;
    kxfft_twiddle4* dst = (kxfft_twiddle4*)out->data;
    for (int64_t j = 1; j < table->count; ++j) {
        const kxfft_pass_entry* e = &table->entries[j];
        const int64_t d = (int64_t)(e->radix - 1) * e->stride;
        if (kxfft_pass_uses_splat(e)) {
            for (int64_t i = 0; i < d; ++i)
                for (int lane = 0; lane < 4; ++lane) {
                    dst[i].cos[lane] = src[i].cos;
                    dst[i].sin[lane] = src[i].sin;
                }
            dst += d;
        }
        /* The source moves past skipped passes as well, the destination only past copied ones,
           which keeps the copies packed. */
        src += d;
    }
    out->size = size;
    return 0;
}

/* Fills g blocks of three records, one per l, each holding the exponents l * (4b + q) for four
   neighbouring bins, then three closing records. For n = 256, g is 8, giving 27 records and a
   capacity of 28. */
static int lane_twiddles(kxfft_table* out, int32_t n, twiddle_fn twiddle)
{
    /* The floor of one block matters only for n below 32, which radix_plan_build refuses but
       kxfft_lane_twiddles_init accepts. */
    const int32_t g = n / 32 > 1 ? n / 32 : 1;
    const int64_t records = 3 * ((int64_t)g + 1);
    if (kxfft_table_alloc(out, round_up(records, 2), sizeof(kxfft_twiddle4)) != 0)
        return -1;
    kxfft_twiddle4* tw = (kxfft_twiddle4*)out->data;
    for (int32_t b = 0; b < g; ++b)
        for (int32_t l = 1; l <= 3; ++l)
            for (int32_t q = 0; q < 4; ++q) {
                const kxfft_twiddle w = twiddle((int64_t)l * (4 * b + q), n);
                tw[3 * b + (l - 1)].cos[q] = w.cos;
                tw[3 * b + (l - 1)].sin[q] = w.sin;
            }
    /* The closing records are transposed: one per q, with l across the lanes and the sine sign
       flipped against the blocks. The fourth lane is not written and stays zero from the zeroed
       allocation. */
    for (int32_t q = 1; q <= 3; ++q)
        for (int32_t l = 1; l <= 3; ++l) {
            const kxfft_twiddle w = twiddle((int64_t)l * q, n);
            tw[3 * g + (q - 1)].cos[l - 1] = w.cos;
            tw[3 * g + (q - 1)].sin[l - 1] = -w.sin;
        }
    out->size = records;
    return 0;
}

int kxfft_lane_twiddles_init(kxfft_table* out, int32_t n)
{
    return lane_twiddles(out, n, kxfft_twiddle_of);
}

/* The eight-lane records (kxfft_radix_plan.h): n/128 blocks of 7, then the 8 middle-bin records
 * (the forward rows l, two to a record; the inverse rows k, two to a record). */
static int lane_twiddles8(kxfft_table* out, int32_t n, twiddle_fn twiddle)
{
    /* For n = 256 this gives two blocks, hence 14 + 8 = 22 records. */
    const int32_t blocks = n / 128;
    const int64_t records = 7 * (int64_t)blocks + 8;
    if (kxfft_table_alloc(out, records, sizeof(kxfft_twiddle8)) != 0)
        return -1;
    kxfft_twiddle8* tw = (kxfft_twiddle8*)out->data;
    for (int32_t b = 0; b < blocks; ++b)
        for (int32_t l = 1; l < 8; ++l)
            for (int32_t j = 0; j < 8; ++j) {
                const kxfft_twiddle w = twiddle((int64_t)l * (8 * b + j), n);
                tw[7 * b + l - 1].cos[j] = w.cos;
                tw[7 * b + l - 1].sin[j] = w.sin;
            }
    /* The last 8 records are addressed as 128 plain floats, 64 for the forward rows and 64 for the
       inverse. */
    float* middle = (float*)(tw + 7 * (int64_t)blocks);
    for (int32_t l = 0; l < 8; ++l)
        for (int32_t s = 0; s < 4; ++s) {
            /* One evaluation serves both layouts, the second transposed and doubled. With l = 3
               and s = 2 the exponent is 15 of 16; the values go to floats 26 and 30, and doubled
               to 83 and 115. The largest product, 7 * 7 = 49, reduces to 1. */
            const kxfft_twiddle w = twiddle((int64_t)l * (2 * s + 1) % 16, 16);
            middle[8 * l + s] = w.cos;
            middle[8 * l + 4 + s] = w.sin;
            middle[64 + 8 * s + l] = 2.0f * w.cos;
            middle[64 + 8 * (4 + s) + l] = 2.0f * w.sin;
        }
    out->size = records;
    return 0;
}

/* ---- the plan ------------------------------------------------------------------------------------------ */

static void radix_plan_empty(kxfft_radix_plan* plan)
{
    /* Null tables let kxfft_radix_plan_clear run after a build that stopped at any point. Nothing
       is freed here, so a plan that still owns tables must be cleared before it is built again. */
    memset(plan, 0, sizeof *plan);
    plan->lanes = 4;
    plan->batch = 1;
}

/* wide: the plan of the wider sets (fused twiddles, no broadcast tables); lanes: 4 or 8. */
static int radix_plan_build(kxfft_radix_plan* plan, int32_t n, const kxfft_radix_spec* fwd,
                            const kxfft_radix_spec* inv, int32_t batch, int wide, int32_t lanes)
{
    const twiddle_fn twiddle = wide ? kxfft_twiddle_of_fused : kxfft_twiddle_of;
    radix_plan_empty(plan);
    plan->n = n;
    plan->lanes = lanes;
    plan->batch = batch;
    /* The lower bound also rules out zero, which the power-of-two test alone would let pass. */
    if (n < (lanes == 8 ? 128 : 32) || (n & (n - 1)) != 0)
        return -1;

    if (kxfft_table_alloc_work(&plan->scratch, round_up(2 * (int64_t)n, 16), sizeof(float)) != 0)
        return -1;
    /* The allocation leaves size at 0, so the used length is set here. */
    plan->scratch.size = 2 * (int64_t)n;

    const int32_t m = n / lanes;
    kxfft_pass_table_init(&plan->fwd_table, m, fwd);
    kxfft_pass_table_init(&plan->inv_table, m, inv);
    /* Outside the builder's domain (a lead radix larger than m, a padding factor larger than
     * the first radix, a pass the executors lack): no plan rather than a wrong one. */
    if (!table_is_runnable(&plan->fwd_table, 1) || !table_is_runnable(&plan->inv_table, 0)
        || batch < 1 || batch > plan->fwd_table.entries[0].radix)
        return -1;

    if (radix_twiddles(&plan->fwd_twiddles, &plan->fwd_table, twiddle) != 0
        || radix_twiddles(&plan->inv_twiddles, &plan->inv_table, twiddle) != 0)
        return -1;

    /* Conjugating the finished table turns the forward factors into inverse ones. This and the
       doubling below must precede the broadcast copies, which would otherwise keep the old values. */
    kxfft_twiddle* itw = (kxfft_twiddle*)plan->inv_twiddles.data;
    for (int64_t i = 0; i < plan->inv_twiddles.size; ++i)
        itw[i].sin = -itw[i].sin;

    /* The compact table starts with pass 1, so its first d records are that pass. Inverse passes
       4, 4, 4 for m = 64 leave 16 after pass 0, and 3 * 4 = 12 records are doubled; 8, 4 for m =
       32 leaves 4 and nothing changes. */
    if (plan->inv_table.count >= 2 && plan->inv_table.entries[0].remaining >= 16) {
        const kxfft_pass_entry* e1 = &plan->inv_table.entries[1];
        const int64_t d = (int64_t)(e1->radix - 1) * e1->stride;
        for (int64_t i = 0; i < d; ++i) {
            itw[i].cos *= 2.0f;
            itw[i].sin *= 2.0f;
        }
        plan->inv_doubled = 1;
    }

    if (!wide
        && (kxfft_radix_twiddles_splat(&plan->fwd_splat, &plan->fwd_table, &plan->fwd_twiddles) != 0
            || kxfft_radix_twiddles_splat(&plan->inv_splat, &plan->inv_table, &plan->inv_twiddles) != 0))
        return -1;
    return lanes == 8 ? lane_twiddles8(&plan->lane_twiddles, n, twiddle) : lane_twiddles(&plan->lane_twiddles, n, twiddle);
}

int kxfft_sse2_radix_plan_init(kxfft_radix_plan* plan, int32_t n, const kxfft_radix_spec* fwd,
                               const kxfft_radix_spec* inv, int32_t batch)
{
    return radix_plan_build(plan, n, fwd, inv, batch, 0, 4);
}

int kxfft_avx2_radix_plan_init(kxfft_radix_plan* plan, int32_t n, const kxfft_radix_spec* fwd,
                               const kxfft_radix_spec* inv, int32_t batch)
{
    return radix_plan_build(plan, n, fwd, inv, batch, 1, 4);
}

int kxfft_avx512_radix_plan_init(kxfft_radix_plan* plan, int32_t n, const kxfft_radix_spec* fwd,
                                 const kxfft_radix_spec* inv, int32_t batch)
{
    return radix_plan_build(plan, n, fwd, inv, batch, 1, 4);
}

int kxfft_wide_radix8_plan_init(kxfft_radix_plan* plan, int32_t n, const kxfft_radix_spec* fwd,
                                const kxfft_radix_spec* inv, int32_t batch)
{
    return radix_plan_build(plan, n, fwd, inv, batch, 1, 8);
}

/* Each table is left empty, so a second call frees nothing more. The pass tables and plain fields
   keep their values. */
void kxfft_radix_plan_clear(kxfft_radix_plan* plan)
{
    kxfft_table_free(&plan->fwd_twiddles);
    kxfft_table_free(&plan->inv_twiddles);
    kxfft_table_free(&plan->fwd_splat);
    kxfft_table_free(&plan->inv_splat);
    kxfft_table_free(&plan->lane_twiddles);
    kxfft_table_free(&plan->scratch);
}

/* dst must be a built or emptied plan, since its old tables are freed. src keeps its plain fields
   and pass tables but no longer owns the twiddles or scratch they describe. */
kxfft_radix_plan* kxfft_radix_plan_assign(kxfft_radix_plan* dst, kxfft_radix_plan* src)
{
    if (dst == src)
        return dst;
    dst->n = src->n;
    dst->lanes = src->lanes;
    dst->fwd_table = src->fwd_table;
    dst->inv_table = src->inv_table;
    kxfft_table_move(&dst->fwd_twiddles, &src->fwd_twiddles);
    kxfft_table_move(&dst->inv_twiddles, &src->inv_twiddles);
    kxfft_table_move(&dst->fwd_splat, &src->fwd_splat);
    kxfft_table_move(&dst->inv_splat, &src->inv_splat);
    kxfft_table_move(&dst->lane_twiddles, &src->lane_twiddles);
    dst->inv_doubled = src->inv_doubled;
    dst->batch = src->batch;
    kxfft_table_move(&dst->scratch, &src->scratch);
    return dst;
}
