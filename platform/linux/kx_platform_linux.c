/* Linux implementation of the signal libraries' platform functions. */
#define _POSIX_C_SOURCE 200809L
#include "../kx_platform.h"

#include <stdlib.h>
#include <string.h>

int kx_platform_is_x64_emulated(void)
{
    /* Linux x86-64 processes run natively here; emulators that translate x86-64 on
     * ARM64 report the host's features through CPUID themselves. */
    return 0;
}

int kx_platform_getenv(const char* name, char* buf, size_t cap)
{
    const char* v = name ? getenv(name) : NULL;
    if (v == NULL || buf == NULL || cap == 0)
        return -1;
    size_t n = strlen(v);
    if (n >= cap)
        return -1;
    memcpy(buf, v, n + 1);
    return (int)n;
}

void* kx_platform_aligned_alloc(size_t alignment, size_t bytes)
{
    void* p = NULL;
    if (posix_memalign(&p, alignment, bytes ? bytes : alignment) != 0)
        return NULL;
    return p;
}

void kx_platform_aligned_free(void* p)
{
    free(p);
}
