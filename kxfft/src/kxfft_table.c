/* The allocator and the owned tables (see kxfft_table.h). Baseline code. */
#include "kxfft_table.h"

#include "platform/kx_platform.h"

#include <string.h>

void* kxfft_alloc(size_t bytes)
{
    return kx_platform_aligned_alloc(KXFFT_ALIGN, bytes);
}

void kxfft_free(void* p)
{
    /* p must be the pointer kxfft_alloc returned; for a table with a lead that is data minus lead,
       not data itself. */
    kx_platform_aligned_free(p);
}

/* Empties t before any check, so a failed call leaves a table that can still be freed. Whatever t
   held before is overwritten, not freed. */
static int table_alloc(kxfft_table* t, int64_t capacity, size_t elem_bytes, int zero)
{
    t->data = NULL;
    t->size = 0;
    t->capacity = 0;
    t->lead = 0;
    /* Dividing SIZE_MAX tests the byte count without overflowing; elem_bytes must not be zero. */
    if (capacity <= 0 || (uint64_t)capacity > SIZE_MAX / elem_bytes)
        return -1;
    const size_t bytes = (size_t)capacity * elem_bytes;
    void* p = kxfft_alloc(bytes);
    if (p == NULL)
        return -1;
    if (zero)
        memset(p, 0, bytes);
    t->data = p;
    t->capacity = capacity;
    return 0;
}

int kxfft_table_alloc(kxfft_table* t, int64_t capacity, size_t elem_bytes)
{
    return table_alloc(t, capacity, elem_bytes, 1);
}

int kxfft_table_alloc_unzeroed(kxfft_table* t, int64_t capacity, size_t elem_bytes)
{
    return table_alloc(t, capacity, elem_bytes, 0);
}

int kxfft_table_alloc_work(kxfft_table* t, int64_t capacity, size_t elem_bytes)
{
    t->data = NULL;
    t->size = 0;
    t->capacity = 0;
    t->lead = 0;
    if (capacity <= 0 || (uint64_t)capacity > (SIZE_MAX - KXFFT_WORK_PAGE_OFFSET) / elem_bytes)
        return -1;
    /* one request either way, so that the plans' allocation sequence never depends on addresses */
    const size_t bytes = (size_t)capacity * elem_bytes;
    char* p = (char*)kxfft_alloc(bytes + KXFFT_WORK_PAGE_OFFSET);
    if (p == NULL)
        return -1;
    const size_t at = (uintptr_t)p % 4096;
    /* A start within the first KXFFT_WORK_PAGE_OFFSET bytes of a 4096-byte page moves up to that
       offset. lead never exceeds the extra bytes requested, so the data still fit. */
    const size_t lead = at < KXFFT_WORK_PAGE_OFFSET ? KXFFT_WORK_PAGE_OFFSET - at : 0;
    memset(p + lead, 0, bytes);
    t->data = p + lead;
    t->capacity = capacity;
    t->lead = (int64_t)lead;
    return 0;
}

void kxfft_table_free(kxfft_table* t)
{
    if (t->data != NULL)
        kxfft_free((char*)t->data - t->lead);
    t->data = NULL;
    t->size = 0;
    t->capacity = 0;
    t->lead = 0;
}

/* Does not free dst's old memory, and with dst equal to src the table would lose its own pointer;
   kxfft_table_move handles both. */
void kxfft_table_take(kxfft_table* dst, kxfft_table* src)
{
    *dst = *src;
    src->data = NULL;
    src->size = 0;
    src->capacity = 0;
    src->lead = 0;
}

void kxfft_table_move(kxfft_table* dst, kxfft_table* src)
{
    if (dst == src)
        return;
    kxfft_table_free(dst);
    kxfft_table_take(dst, src);
}

/* Keeps existing elements and leaves t unchanged on failure. Shrinking keeps the capacity, so
   growing again has to zero the stale elements. */
int kxfft_table_grow(kxfft_table* t, int64_t size, size_t elem_bytes, int64_t round)
{
    if (size < 0 || round <= 0)
        return -1;
    if (size > t->capacity) {
        if (size > INT64_MAX - round)
            return -1;
        kxfft_table grown;
        /* Asking for 10 elements with round 8 allocates 16. The new block has no lead, so a table
           from kxfft_table_alloc_work loses its page offset here. */
        if (table_alloc(&grown, (size + round - 1) / round * round, elem_bytes, 0) != 0)
            return -1;
        if (t->size > 0)
            memcpy(grown.data, t->data, (size_t)t->size * elem_bytes);
        grown.size = t->size;
        kxfft_table_free(t);
        *t = grown;
    }
    if (size > t->size)
        memset((char*)t->data + (size_t)t->size * elem_bytes, 0, (size_t)(size - t->size) * elem_bytes);
    t->size = size;
    return 0;
}
