/* The tables of the two-level pass plan (see kxfft_two_level.h), one builder for every layout.
 * Baseline code; the wider sets' layouts take their twiddles from the fused routine. An
 * allocation that fails is reported (-1), never fatal. */
#include "kxfft_two_level.h"
#include "kxfft_plan.h"

#include <string.h>

void kxfft_radix4_triples(int32_t n, int32_t k0, int32_t count, float* out, kxfft_twiddle_fn twiddle)
{
    for (int32_t i = 0; i < count; ++i)
        for (int32_t r = 1; r <= 3; ++r) {
            const kxfft_twiddle w = twiddle((int64_t)r * (k0 + i) % n, n);
            out[2 * (3 * i + r - 1)] = w.cos;
            out[2 * (3 * i + r - 1) + 1] = w.sin;
        }
}

void kxfft_radix4_level(float* blocks, int32_t n, int32_t lanes, kxfft_twiddle_fn twiddle)
{
    float tw[8 * 3 * 2];
    for (int32_t k0 = 0; k0 < n / 4; k0 += 8) {
        const int32_t count = n / 4 - k0 < 8 ? n / 4 - k0 : 8;
        kxfft_radix4_triples(n, k0, count, tw, twiddle);
        for (int32_t i = 0; i < 3 * count; ++i) {
            float* block = blocks + (size_t)(3 * k0 + i) * 2 * lanes;
            for (int32_t l = 0; l < lanes; ++l) {
                block[l] = tw[2 * i];
                block[lanes + l] = tw[2 * i + 1];
            }
        }
    }
}

/* `count` elements of `bytes`; capacity rounded up to `round` elements, the rounding tail cleared;
 * `zero`: every element cleared (else the builder writes them all). */
static int alloc_elems(kxfft_table* t, int64_t count, int64_t round, size_t bytes, int zero)
{
    const int64_t capacity = (count + round - 1) / round * round;
    if ((zero ? kxfft_table_alloc(t, capacity, bytes) : kxfft_table_alloc_unzeroed(t, capacity, bytes)) != 0)
        return -1;
    memset((char*)t->data + (size_t)count * bytes, 0, (size_t)(capacity - count) * bytes);
    t->size = count;
    return 0;
}

/* The stage twiddles of one level of u points at entry `at` of the table. */
static void fill_level(const kxfft_two_level_layout* layout, kxfft_table* t, int64_t at, int32_t u)
{
    if (layout->pair_twiddles)
        kxfft_radix4_triples(u, 0, u / 4, (float*)t->data + 2 * at, layout->twiddle);
    else
        kxfft_radix4_level((float*)t->data + 2 * layout->lanes * at, u, layout->lanes, layout->twiddle);
}

/* Blocks of `lanes` lanes: block b lane k = w_m^(e(b, k)) for the cross twiddles; `rev`: NULL for
 * the first step's (block i f + j: exponent j (N i + k)), else the second step's (block i q + j:
 * rev(j) (N i + k)). */
static void cross_twiddles(const kxfft_two_level_layout* layout, float* out, int32_t m, int32_t f, int32_t q,
                           const int32_t* rev)
{
    const int32_t lanes = layout->lanes;
    const int32_t groups = rev == NULL ? q / lanes : f / lanes, per = rev == NULL ? f : q;
    for (int32_t i = 0; i < groups; ++i)
        for (int32_t j = 0; j < per; ++j, out += 2 * lanes) {
            const int64_t e = rev == NULL ? j : rev[j];
            for (int32_t k = 0; k < lanes; ++k) {
                const kxfft_twiddle w = layout->twiddle(e * (lanes * i + k) % m, m);
                out[k] = w.cos;
                out[lanes + k] = w.sin;
            }
        }
}

int kxfft_two_level_build(kxfft_pass_plan* plan, const kxfft_two_level_layout* layout, int32_t m, int32_t f,
                          int32_t row_pad, int32_t leaf_cap, const uint8_t requests[3])
{
    memset(plan, 0, sizeof *plan);
    const int32_t lanes = layout->lanes, q = m / f;
    plan->first_factor = f;
    plan->second_factor = q;
    plan->row_pad = row_pad;
    const int32_t r = kxfft_leaf_radix(q, leaf_cap);
    const size_t block = 2 * (size_t)lanes * sizeof(float);
    const size_t stage = layout->pair_twiddles ? 2 * sizeof(float) : block;

    /* first step: levels f, f/4, ... down to the first below 32; then four zero entries */
    int64_t first = 0;
    for (int32_t u = f;; u /= 4) {
        first += 3 * (int64_t)(u / 4);
        if (u < 32)
            break;
    }
    if (alloc_elems(&plan->first_twiddles, first + 4, 1, stage, 1) != 0)
        return -1;
    for (int32_t u = f;; u /= 4) {
        fill_level(layout, &plan->first_twiddles, kxfft_first_level(f, u), u);
        if (u < 32)
            break;
    }

    /* second step: levels 4R, 16R, ... up to q; then four zero entries */
    const int64_t second = kxfft_second_level(r, 4 * q);
    if (alloc_elems(&plan->second_twiddles, second + 4, 1, stage, 1) != 0)
        return -1;
    for (int32_t d = 4 * r; d <= q; d *= 4)
        fill_level(layout, &plan->second_twiddles, kxfft_second_level(r, d), d);

    if (alloc_elems(&plan->digit_reversal, q, 16, sizeof(int32_t), 0) != 0)
        return -1;
    int32_t* rev = (int32_t*)plan->digit_reversal.data;
    for (int32_t j = 0; j < q; ++j)
        rev[j] = kxfft_digit_rev(j, q, r);

    if (requests[0] && q >= lanes) {
        if (alloc_elems(&plan->cross_twiddles_even, (int64_t)(q / lanes) * f, 1, block, 0) != 0)
            return -1;
        cross_twiddles(layout, (float*)plan->cross_twiddles_even.data, m, f, q, NULL);
    }
    if (requests[1] && f >= lanes) {
        if (alloc_elems(&plan->cross_twiddles_odd, (int64_t)(f / lanes) * q, 1, block, 0) != 0)
            return -1;
        cross_twiddles(layout, (float*)plan->cross_twiddles_odd.data, m, f, q, rev);
    }
    if (requests[2]) {
        if (alloc_elems(&plan->digit_reversal_inv, q, 16, sizeof(int32_t), 0) != 0)
            return -1;
        int32_t* inv = (int32_t*)plan->digit_reversal_inv.data;
        for (int32_t j = 0; j < q; ++j)
            inv[rev[j]] = j;
    }

    if (alloc_elems(&plan->pass_scratch, 2 * (int64_t)(f > q ? f : q), 1, block, 1) != 0)
        return -1;
    const int64_t rows = (int64_t)q * (f / lanes + row_pad);
    const int64_t packed = (2 * (int64_t)lanes + row_pad) * (f / lanes) * (q / lanes) / 2;
    return alloc_elems(&plan->intermediate, (rows > packed ? rows : packed) + 8, 1, block, 1);
}
