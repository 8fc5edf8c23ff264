/* The signal libraries' window on the operating system. Everything the libraries
 * would ask the operating system lives behind these few functions, so that a port
 * replaces one source file (platform/<os>/kx_platform_<os>.c). */
#ifndef KX_PLATFORM_H
#define KX_PLATFORM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero when this x86-64 process runs under emulation on an ARM64 processor.
 * The signal libraries then prefer their baseline instruction set. */
int kx_platform_is_x64_emulated(void);

/* Copies the environment variable `name` into buf (NUL-terminated) and returns its
 * length; returns -1 when it is unset or does not fit in cap bytes. */
int kx_platform_getenv(const char* name, char* buf, size_t cap);

/* Aligned allocation; alignment is a power of two >= sizeof(void*). Returns NULL on
 * failure. Memory from kx_platform_aligned_alloc is released with
 * kx_platform_aligned_free (which accepts NULL). */
void* kx_platform_aligned_alloc(size_t alignment, size_t bytes);
void kx_platform_aligned_free(void* p);

#ifdef __cplusplus
}
#endif

#endif
