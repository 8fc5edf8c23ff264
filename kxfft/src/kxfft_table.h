/* KXFFT internals: the library's allocator and the owned tables every plan is made of.
 *
 * Ownership convention: every table a plan holds is a kxfft_table of 64-byte-aligned
 * memory from the platform's aligned allocator. Moving a table hands over pointer,
 * size and capacity and leaves the source empty (NULL, 0, 0); clearing frees it. */
#ifndef KXFFT_TABLE_H
#define KXFFT_TABLE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KXFFT_ALIGN 64

#if defined(__GNUC__)
#  define KXFFT_ALIGNED(a) __attribute__((aligned(a)))
#else
#  define KXFFT_ALIGNED(a)
#endif

/* The library's only allocator: 64-byte aligned, NULL on failure (size 0 allowed). */
void* kxfft_alloc(size_t bytes);
void kxfft_free(void* p);

typedef struct kxfft_table
{
    void* data;         /* 64-byte aligned, or NULL when empty */
    int64_t size;       /* elements in use */
    int64_t capacity;   /* elements allocated */
    int64_t lead;       /* bytes from the allocation's start to data: 0, or a work area's shift */
} kxfft_table;

/* Allocates `capacity` zeroed elements of elem_bytes (capacity > 0); size = 0. Returns 0
 * on success, -1 when memory runs out (the table then stays empty). */
int kxfft_table_alloc(kxfft_table* t, int64_t capacity, size_t elem_bytes);
/* The same without zeroing, for tables the caller writes completely. */
int kxfft_table_alloc_unzeroed(kxfft_table* t, int64_t capacity, size_t elem_bytes);
/* A zeroed work area (a transform's scratch, rewritten by every run) whose start lies at least
 * KXFFT_WORK_PAGE_OFFSET bytes into a 4 KB page. Callers' arrays often start at or just after a
 * page boundary (page-aligned buffers, large blocks of the C allocator); a scratch that starts a
 * few cache lines after them shares their low 12 address bits one run of stores later, and the
 * processor then holds loads from one behind stores to the other (4 KB aliasing), which made the
 * small transforms' time depend on where the heap put the scratch. The block is requested
 * KXFFT_WORK_PAGE_OFFSET bytes longer (one request, whatever the address) and data starts as
 * far into it as needed. Returns 0, or -1 (table empty) when memory runs out. */
#define KXFFT_WORK_PAGE_OFFSET 1024
int kxfft_table_alloc_work(kxfft_table* t, int64_t capacity, size_t elem_bytes);
void kxfft_table_free(kxfft_table* t);                     /* empties; accepts empty tables */
void kxfft_table_move(kxfft_table* dst, kxfft_table* src); /* frees dst's memory first */
void kxfft_table_take(kxfft_table* dst, kxfft_table* src); /* dst uninitialised: nothing freed */
/* Grows a table to `size` elements: when its capacity is smaller, new memory of `size` rounded
 * up to a multiple of `round` elements takes over the old elements (the old memory is freed).
 * Elements from the old size up to `size` are zeroed; size becomes `size`. Returns 0, or -1
 * (table unchanged) when memory runs out or size is negative. */
int kxfft_table_grow(kxfft_table* t, int64_t size, size_t elem_bytes, int64_t round);

#ifdef __cplusplus
}
#endif

#endif
