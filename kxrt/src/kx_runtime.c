/* Instruction-set choice and module resolution (see kxrt/kxrt.h). */
#include "kxrt/kxrt.h"

#include "platform/kx_platform.h"

#include <string.h>

/* Picks one instruction set per selector and turns kernel modules into the operation tables for
   it. Availability tests become a bit mask, kx_choose_isa combines that with a requested name and
   the baseline preference, and the result is stored in the selector as index + 1.
   kx_resolve_module reads that word, choosing first if it is 0, then checks the module's table and
   keeps it in the cache slot of that index. */
const kx_isa_desc kx_standard_isa_table[KX_ISA_COUNT] = {
    { "sse2", NULL, 0 },
    { "avx2", kx_avx2_available, 0 },
    { "avx512", kx_avx512_available, 0 },
};

int kx_avx2_available(void)
{
    return kx_cpu_level() > 0;
}

int kx_avx512_available(void)
{
    return kx_cpu_level() >= 2;
}

size_t kx_strlen64(const char* s)
{
    size_t i = 0;
    /* The bound is tested before the read, so s[64] is never touched. */
    while (i < KX_NAME_MAX && s[i] != '\0')
        ++i;
    return i;
}

int kx_isa_name_matches(const char* requested, const char* name)
{
    if (requested == NULL || name == NULL)
        return 0;
    size_t len = kx_strlen64(requested);
    /* Comparing lengths first keeps a prefix from matching: "avx" has 3 characters, "avx2" has 4. */
    if (len >= KX_NAME_MAX || len != kx_strlen64(name))
        return 0;
    return memcmp(requested, name, len) == 0;
}

static int32_t highest_auto(const kx_isa_desc* table, int32_t below, uint32_t mask)
{
    /* Entry 0 is also the answer when nothing qualifies, whatever its mask bit says. The test j <
       32 keeps the shift within the mask's width. */
    for (int32_t j = below - 1; j >= 0; --j)
        if (j < 32 && ((mask >> j) & 1u) && table[j].auto_excluded == 0)
            return j;
    return 0;
}

int32_t kx_choose_isa(const kx_isa_desc* table, int32_t count, uint32_t mask,
                      int prefer_baseline, const char* requested)
{
    if (requested != NULL && requested[0] != '\0' && count > 0) {
        for (int32_t i = count - 1; i >= 0; --i) {
            if (!kx_isa_name_matches(requested, table[i].name))
                continue;
            if (i < 32 && ((mask >> i) & 1u))
                return i;
            /* Searching below i never upgrades a request: "avx512" with mask 3 (entries 0 and 1)
               gives 1. The baseline preference plays no part once a name has matched. */
            return highest_auto(table, i, mask);
        }
    }
    if (prefer_baseline || count <= 0)
        return 0;
    return highest_auto(table, count, mask);
}

uint32_t kx_isa_mask(const kx_isa_desc* table, int32_t count)
{
    uint32_t mask = 0;
    for (int32_t i = 0; i < count && i < 32; ++i)
        if (table[i].available == NULL || table[i].available() != 0)
            mask |= 1u << i;
    return mask;
}

static int prefer(const kx_isa_selector* sel)
{
    return sel->prefer_baseline ? sel->prefer_baseline() : 0;
}

/* The automatic choice: availability, environment variable, baseline preference. */
static int32_t choose_auto(kx_isa_selector* sel)
{
    uint32_t mask = kx_isa_mask(sel->table, sel->count);
    char value[KX_NAME_MAX + 1];
    const char* requested = NULL;
    /* A value that does not fit is 65 or more characters long: it never matches. */
    if (sel->env_name != NULL && kx_platform_getenv(sel->env_name, value, sizeof value) >= 0)
        requested = value;
    int32_t index = kx_choose_isa(sel->table, sel->count, mask, prefer(sel), requested);
    /* Stored as index + 1 because 0 means undecided; the return value has the same form. */
    __atomic_store_n(&sel->selected, index + 1, __ATOMIC_RELAXED);
    return index + 1;
}

static int32_t selected_or_choose(kx_isa_selector* sel)
{
    int32_t s = kx_load_selected(sel);
    return s != 0 ? s : choose_auto(sel);
}

int32_t kx_selected_index(kx_isa_selector* sel)
{
    return selected_or_choose(sel) - 1;
}

const char* kx_selected_name(kx_isa_selector* sel)
{
    int32_t index = selected_or_choose(sel) - 1;
    /* An index outside the table falls back to the baseline entry's name. */
    return (index >= 0 && index < sel->count) ? sel->table[index].name : sel->table[0].name;
}

int32_t kx_set_isa_by_name(kx_isa_selector* sel, const char* name)
{
    if (name == NULL) {
        choose_auto(sel);
        return 0;
    }
    int32_t known = 0;
    for (int32_t i = 0; i < sel->count && !known; ++i)
        known = kx_isa_name_matches(name, sel->table[i].name);
    /* kx_choose_isa ignores an unknown name and would choose automatically, so the name has to be
       checked before anything is stored. */
    if (!known)
        return 1;
    uint32_t mask = kx_isa_mask(sel->table, sel->count);
    int32_t index = kx_choose_isa(sel->table, sel->count, mask, prefer(sel), name);
    __atomic_store_n(&sel->selected, index + 1, __ATOMIC_RELAXED);
    return 0;
}

const void* kx_resolve_module(const kx_module* module)
{
    kx_isa_selector* sel = module->selector;
    int32_t s = selected_or_choose(sel);
    /* A module with fewer sets than its selector uses its baseline: s = 3 with isa_count 2 gives
       index 0, not slot 2. */
    int32_t index = (s <= module->isa_count) ? s - 1 : 0;

    const void* table = kx_load_cached(module, index);
    if (table != NULL)
        return table;

    table = module->getters[index]();
    const kx_ops_header* h = (const kx_ops_header*)table;
    const char* want = index < sel->count ? sel->table[index].name : NULL;
    /* The NULL tests come first because the later ones read through h and want. */
    int ok = h != NULL && h->abi == module->abi && h->isa_name != NULL && want != NULL
             && kx_isa_name_matches(h->isa_name, want);
    if (!ok)
        table = module->getters[0]();

    /* A baseline substitute is stored under the chosen index too, so later calls skip the getter
       and the checks. Other indices keep their own slots, which lets the set change without
       clearing the cache. */
    __atomic_store_n(&module->cache[index], table, __ATOMIC_RELAXED);
    return table;
}
