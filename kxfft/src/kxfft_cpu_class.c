/* The processor class that picks the form of the 64-point AVX-512 forward (see kxfft_plan.h):
 * read once per process by the kernel, kept in one relaxed atomic. Baseline code. */
#include "kxfft_plan.h"

int32_t kxfft_cpu_class = -1;

int32_t kxfft_cpu_class_from_regs(uint32_t max_leaf, uint32_t vendor_ebx, uint32_t vendor_edx,
                                  uint32_t vendor_ecx, uint32_t version)
{
    if (max_leaf == 0)
        return 0;
    /* "AuthenticAMD" in ebx, edx, ecx */
    if (vendor_ebx != 0x68747541u || vendor_edx != 0x69746E65u || vendor_ecx != 0x444D4163u)
        return 0;
    const uint32_t base = (version >> 8) & 0xFu;
    const uint32_t family = base != 15 ? base : 15 + ((version >> 20) & 0xFFu);
    const uint32_t ext_model = (version >> 16) & 0xFu;
    if (family == 0x19)
        return 1;
    if (family == 0x1A)
        return ext_model == 2 || ext_model == 6 ? 1 : 2;
    return 2;
}

int32_t kxfft_cpu_class_get(void)
{
    int32_t c = __atomic_load_n(&kxfft_cpu_class, __ATOMIC_RELAXED);
    if (c >= 0)
        return c;
    kx_cpu_regs id, version = { 0, 0, 0, 0 };
    kx_cpu_query(0, 0, &id);
    if (id.eax >= 1)
        kx_cpu_query(1, 0, &version);
    c = kxfft_cpu_class_from_regs(id.eax, id.ebx, id.edx, id.ecx, version.eax);
    __atomic_store_n(&kxfft_cpu_class, c, __ATOMIC_RELAXED);
    return c;
}

void kxfft_cpu_class_set(int32_t cls)
{
    __atomic_store_n(&kxfft_cpu_class, cls < 0 ? -1 : cls, __ATOMIC_RELAXED);
}

