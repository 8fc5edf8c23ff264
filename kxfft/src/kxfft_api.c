/* KXFFT's public interface: version, instruction-set choice (its own selector and module on
 * the shared dispatch runtime), handles, and the dispatch of the vector helpers. */
#include "kxfft_plan.h"

#include <string.h>

/* ---- instruction-set choice ------------------------------------------------------------------- */

kx_isa_selector kxfft_selector = {
    kx_standard_isa_table, KX_ISA_COUNT, "KXFFT_ISA", kx_prefer_baseline, 0,
};

/* These three wrappers give the set-specific table accessors one common signature, returning const
   void*, so that they fit the getter array below. */
static const void* get_sse2(void) { return kxfft_sse2_ops(); }
static const void* get_avx2(void) { return kxfft_avx2_ops(); }
static const void* get_avx512(void) { return kxfft_avx512_ops(); }

/* The position matters: helper_ops reads cache slot s - 1 for selection s, so getters and cache
   slots have to keep one common order of instruction sets. */
static const kx_ops_getter kxfft_getters[KX_ISA_COUNT] = { get_sse2, get_avx2, get_avx512 };
/* Static storage starts as null pointers, and helper_ops takes a null slot to mean that the table
   has not been resolved yet. */
static const void* kxfft_cache[KX_ISA_COUNT];

const kx_module kxfft_module = {
    &kxfft_selector, kxfft_getters, KX_ISA_COUNT, KXFFT_OPS_FORMAT, kxfft_cache,
};

/* Resolves the operation table for the current choice through the shared runtime; the create
   functions call it once per handle, and the vector helpers fall back on it. */
static const kxfft_ops* current_ops(void)
{
    return (const kxfft_ops*)kx_resolve_module(&kxfft_module);
}

int kxfft_interface_revision(void)
{
    return KXFFT_INTERFACE_REVISION;
}

const char* kxfft_version(void)
{
    return KXFFT_VERSION;
}

const char* kxfft_isa_name(void)
{
    return current_ops()->header.isa_name;
}

int kxfft_select_isa(const char* name)
{
    return kx_set_isa_by_name(&kxfft_selector, name);
}

/* Passes its own mask instead of going through kxfft_selector. Bit i stands for table entry i:
   level 0 gives mask 1, level 2 gives (2 << 2) - 1 = 7, and a negative level gives 0. Levels from
   31 up are handled apart because a shift by 32 or more is undefined. */
int kxfft_choose_isa_upto(int level, int prefer_baseline, const char* name)
{
    /* exactly the first level + 1 entries available */
    const uint32_t mask = level < 0 ? 0u : level >= 31 ? 0xFFFFFFFFu : (2u << level) - 1u;
    return kx_choose_isa(kx_standard_isa_table, KX_ISA_COUNT, mask, prefer_baseline, name);
}

/* ---- real FFT ---------------------------------------------------------------------------------- */

static int is_size(int n)
{
    /* A power of two shares no bit with its predecessor: 16 & 15 is 0, while 24 & 23 is 16 and
       fails. The lower bound also rejects zero and negative values. */
    return n >= 16 && (n & (n - 1)) == 0;
}

/* Expects n and batch already checked by the caller. The plan is built first and the handle wraps
   it, so a failure at either step returns NULL with nothing left allocated. */
static kxfft_real* real_create(int n, int batch)
{
    const kxfft_ops* ops = current_ops();
    kxfft_plan_ref ref;
    ops->create_real(&ref, n, batch);
    if (ref.plan == NULL)
        return NULL;
    kxfft_real* h = (kxfft_real*)kxfft_alloc(sizeof *h);
    if (h == NULL) {
        /* No handle exists yet to own the plan, so it is released here through the table that
           built it. */
        ops->destroy_real((kxfft_real_plan*)ref.plan);
        return NULL;
    }
    h->plan = (kxfft_real_plan*)ref.plan;
    /* The entry points are copied into the handle, so a later kxfft_select_isa does not change how
       an existing handle runs. */
    h->forward = ref.fn.real.forward;
    h->inverse = ref.fn.real.inverse;
    h->property = ref.property;
    /* Kept so that destroy uses the same set that created the plan, even if the selection has
       changed since. */
    h->ops = ops;
    h->n = (uint64_t)n;
    return h;
}

kxfft_real* kxfft_real_create(int n)
{
    if (!is_size(n))
        return NULL;
    return real_create(n, 1);
}

kxfft_real* kxfft_real_create_batch(unsigned n, unsigned batch)
{
    /* An n above INT_MAX turns negative in the usual conversion and is rejected, so the cast
       passed to real_create keeps its value. */
    if ((int)n < 16 || !is_size((int)n))
        return NULL;
    if (batch < 1 || batch > 16 || (batch & (batch - 1)) != 0)
        return NULL;
    /* Each batch share needs at least 32 points: n = 128 allows batch 4 (32) but not batch 8 (16).
       Batch 1 is exempt, which keeps n = 16 and its single transform valid. */
    if (batch >= 2 && n / batch < 32)
        return NULL;
    return real_create((int)n, (int)batch);
}

void kxfft_real_destroy(kxfft_real* h)
{
    if (h == NULL)
        return;
    /* The plan goes first, since its pointer and its table are read from the handle being freed
       next. */
    h->ops->destroy_real(h->plan);
    kxfft_free(h);
}

uint64_t kxfft_real_property(const kxfft_real* h)
{
    return h != NULL ? h->property : 0;
}

void kxfft_real_forward(kxfft_real* h, const float* in, float* re, float* im, const float* mul)
{
    /* The handle is dereferenced unchecked, so it must be non-null; mul is handed on as is, and
       the 16-point kernels take NULL as no scaling. */
    h->forward(h->plan, in, re, im, mul);
}

void kxfft_real_inverse(kxfft_real* h, const float* re, const float* im, float* out, const float* mul)
{
    h->inverse(h->plan, re, im, out, mul);
}

/* ---- cosine synthesis and complex FFT ------------------------------------------------------------ */

kxfft_cos* kxfft_cos_create(int n)
{
    if (!is_size(n))
        return NULL;
    const kxfft_ops* ops = current_ops();
    kxfft_plan_ref ref;
    ops->create_cos(&ref, n);
    if (ref.plan == NULL)
        return NULL;
    kxfft_cos* h = (kxfft_cos*)kxfft_alloc(sizeof *h);
    if (h == NULL) {
        ops->destroy_cos(ref.plan);
        return NULL;
    }
    h->plan = ref.plan;
    /* ref.fn is read through the member that matches the create call: cos here, real and complex
       in the other constructors. */
    h->execute = ref.fn.cos.execute;
    h->property = ref.property;
    h->ops = ops;
    h->n = (uint64_t)n;
    return h;
}

void kxfft_cos_destroy(kxfft_cos* h)
{
    if (h == NULL)
        return;
    h->ops->destroy_cos(h->plan);
    kxfft_free(h);
}

uint64_t kxfft_cos_property(const kxfft_cos* h)
{
    return h != NULL ? h->property : 0;
}

void kxfft_cos_execute(kxfft_cos* h, const float* coefficients, float* out)
{
    h->execute(h->plan, coefficients, out);
}

kxfft_complex* kxfft_complex_create(int n)
{
    if (!is_size(n))
        return NULL;
    const kxfft_ops* ops = current_ops();
    kxfft_plan_ref ref;
    ops->create_complex(&ref, n);
    if (ref.plan == NULL)
        return NULL;
    kxfft_complex* h = (kxfft_complex*)kxfft_alloc(sizeof *h);
    if (h == NULL) {
        ops->destroy_complex(ref.plan);
        return NULL;
    }
    h->plan = ref.plan;
    h->forward = ref.fn.complex.forward;
    h->inverse = ref.fn.complex.inverse;
    h->ops = ops;
    return h;
}

void kxfft_complex_destroy(kxfft_complex* h)
{
    if (h == NULL)
        return;
    h->ops->destroy_complex(h->plan);
    kxfft_free(h);
}

void kxfft_complex_forward(kxfft_complex* h, const float* re_in, const float* im_in, float* re_out, float* im_out)
{
    h->forward(h->plan, re_in, im_in, re_out, im_out);
}

void kxfft_complex_inverse(kxfft_complex* h, const float* re_in, const float* im_in, float* re_out, float* im_out)
{
    h->inverse(h->plan, re_in, im_in, re_out, im_out);
}

/* ---- vector helpers: follow the current choice at every call ------------------------------------ */

static const kxfft_ops* helper_ops(void)
{
    /* The selection is stored as index plus one, so 1 means cache slot 0; a value outside 1 ..
       KX_ISA_COUNT takes the resolving path. */
    const int32_t s = kx_load_selected(&kxfft_selector);
    if (s >= 1 && s <= KX_ISA_COUNT) {
        const void* t = kx_load_cached(&kxfft_module, s - 1);
        if (t != NULL)
            return (const kxfft_ops*)t;
    }
    /* Reached while no usable selection or cached table exists; once both are present, calls skip
       the resolver. */
    return current_ops();
}

void kxfft_cart_to_polar(const float* re, const float* im, float* mag, float* phase, size_t count, int fast)
{
    helper_ops()->cart_to_polar(re, im, mag, phase, count, fast);
}

void kxfft_polar_to_cart(const float* mag, const float* phase, float* re, float* im, size_t count)
{
    helper_ops()->polar_to_cart(mag, phase, re, im, count);
}

void kxfft_sincos(const float* x, float* cos_out, float* sin_out, size_t count)
{
    helper_ops()->sincos(x, cos_out, sin_out, count);
}

void kxfft_interleave(const float* re, const float* im, float* out, size_t count)
{
    helper_ops()->interleave(re, im, out, count);
}

void kxfft_deinterleave(const float* in, float* re, float* im, size_t count)
{
    helper_ops()->deinterleave(in, re, im, count);
}
