/* KXVL's selector, module descriptors and the dispatching entry points.
 *
 * Fast path of every stub: one load of the selector's `selected`, a range check,
 * one load of the module's cache slot and a tail call into the table's slot with
 * the caller's arguments. Until the slot is filled (first call for a set, or an
 * undecided selector) the stub resolves the module once through the runtime. */
#include "kxvl_ops.h"

#include "platform/kx_platform.h"

/* Routes each public KXVL call to the kernel built for the instruction set in use. All four
   modules share this one selector, so a choice of set reaches them together, while each module
   keeps its own table cache and is resolved separately on its first call for a set. A call reads
   the selector, takes the module's table from the cache or the resolver, and jumps through one
   named slot with its arguments unchanged, apart from the crossfades, which first turn their
   position into two weights. The selector must hold a set number or 0 for undecided, since the
   lookup subtracts 1 from it. */
kx_isa_selector kxvl_isa_selector = {
    kx_standard_isa_table, KX_ISA_COUNT, "KXVL_ISA", kx_prefer_baseline, 0,
};

/* The getters' order is the numbering of the sets: selected 1, 2 and 3 give index 0, 1 and 2, so 2
   reads the AVX2 slot. The subtraction is unsigned, so 0 wraps to 4294967295 and the single test
   against 3 rejects both an undecided selector and a number past the last set. That 3 has to
   follow the getter list: a fourth set would otherwise take the slow path on every call. The cache
   is static and starts all null, null meaning not resolved yet; its entries stay writable although
   the descriptor is const. Keeping the resolver cold and out of line leaves only the short path in
   each stub. */
#define KXVL_MODULE(mod)                                                                           \
    static const kx_ops_getter mod##_getters[KX_ISA_COUNT] = {                                     \
        kxvl_##mod##_ops_get_sse2, kxvl_##mod##_ops_get_avx2, kxvl_##mod##_ops_get_avx512,          \
    };                                                                                             \
    static const void* mod##_cache[KX_ISA_COUNT];                                                  \
    const kx_module kxvl_##mod##_module = {                                                        \
        &kxvl_isa_selector, mod##_getters, KX_ISA_COUNT, KXVL_OPS_ABI, mod##_cache,                \
    };                                                                                             \
    static __attribute__((noinline, cold)) const kxvl_##mod##_ops* mod##_resolve(void)             \
    {                                                                                              \
        return (const kxvl_##mod##_ops*)kx_resolve_module(&kxvl_##mod##_module);                   \
    }                                                                                              \
    static inline const kxvl_##mod##_ops* mod##_ops(void)                                          \
    {                                                                                              \
        uint32_t index = (uint32_t)kx_load_selected(&kxvl_isa_selector) - 1u;                      \
        if (index < 3u) {                                                                          \
            const void* t = kx_load_cached(&kxvl_##mod##_module, (int32_t)index);                  \
            if (t != NULL)                                                                         \
                return (const kxvl_##mod##_ops*)t;                                                 \
        }                                                                                          \
        return mod##_resolve();                                                                    \
    }

/* The argument is pasted into type, getter and descriptor names, so it must match those declared
   in kxvl_ops.h. Each expansion ends with a function body and therefore takes no semicolon. */
KXVL_MODULE(cmac)
KXVL_MODULE(vec)
KXVL_MODULE(sos)
KXVL_MODULE(shape)

/* ---- library ---------------------------------------------------------------------------------- */

int kxvl_interface_revision(void)
{
    /* Separate from KXVL_OPS_ABI, which is 8 and goes into the module descriptors. */
    return 10;
}

const char* kxvl_version(void)
{
    /* A string literal with static lifetime: the caller must not free or modify it. */
    return "0.3.0";
}

const char* kxvl_isa_name(void)
{
    return kx_selected_name(&kxvl_isa_selector);
}

int kxvl_select_isa(const char* name)
{
    /* The caches are indexed by set, so after a change the stubs read another slot instead of the
       former set's table. A call that has already fetched its table finishes with that one. */
    return kx_set_isa_by_name(&kxvl_isa_selector, name);
}

/* ---- split-complex multiply-accumulate (cmac) ------------------------------------------------- */

void kxvl_cmac_split(const kxvl_cmac_pair* pairs, size_t pair_count, const kxvl_cmac_acc* acc,
                     float* out_re, float* out_im, size_t n)
{
    cmac_ops()->cmac_split(pairs, pair_count, acc, out_re, out_im, n);
}

/* ---- vector utilities ------------------------------------------------------------------------- */

void kxvl_sanitize_clamp_f32(const float* src, float limit, float* dst, size_t n)
{
    vec_ops()->sanitize_clamp_f32(src, limit, dst, n);
}

void kxvl_sanitize_clamp_f64(const double* src, double limit, double* dst, size_t n)
{
    vec_ops()->sanitize_clamp_f64(src, limit, dst, n);
}

void kxvl_weighted_sum_f32(const float* x, const float* y, float a, float b, float* out, size_t n)
{
    vec_ops()->weighted_sum_f32(x, y, a, b, out, n);
}

void kxvl_weighted_sum_f64(const double* x, const double* y, double a, double b, double* out,
                           size_t n)
{
    vec_ops()->weighted_sum_f64(x, y, a, b, out, n);
}

void kxvl_crossfade_f32(const float* x, const float* y, float t, float* out, size_t n)
{
    /* Has no slot of its own: t = 0.25 becomes the weights 0.75 and 0.25. Nothing clamps t, so 1.5
       gives -0.5 and 1.5. The 1.0f keeps the subtraction in single precision. */
    vec_ops()->weighted_sum_f32(x, y, 1.0f - t, t, out, n);
}

void kxvl_crossfade_f64(const double* x, const double* y, double t, double* out, size_t n)
{
    /* The same mapping with the weight computed in double, so a change to one crossfade belongs in
       both. */
    vec_ops()->weighted_sum_f64(x, y, 1.0 - t, t, out, n);
}

void kxvl_ramp_crossfade_sums_f32(const float* a, const float* b, const float* c, const float* d,
                                  float t0, float dt, float gain, float* out, size_t n)
{
    /* The ramp's start and increment go by value and nothing comes back, so a caller that splits a
       block has to supply each part's own t0. */
    vec_ops()->ramp_crossfade_sums_f32(a, b, c, d, t0, dt, gain, out, n);
}

void kxvl_ramp_crossfade_sums_f64(const double* a, const double* b, const double* c,
                                  const double* d, double t0, double dt, double gain, double* out,
                                  size_t n)
{
    vec_ops()->ramp_crossfade_sums_f64(a, b, c, d, t0, dt, gain, out, n);
}

void kxvl_interp_read_f32(const float* src, size_t src_len, float start, float step, float* dst,
                          size_t n)
{
    /* The source length is passed apart from n, which counts the output. Since start is a float,
       it cannot hold every whole number above 16777216. */
    vec_ops()->interp_read_f32(src, src_len, start, step, dst, n);
}

/* ---- IIR sections ----------------------------------------------------------------------------- */

void kxvl_sos_cascade(const kxvl_sos_filter* filter, float** channels, size_t channel_count,
                      size_t sample_count, int ramp)
{
    /* There is no separate output argument: the writable channel arrays are all the kernel gets
       for samples. */
    sos_ops()->sos_cascade(filter, channels, channel_count, sample_count, ramp);
}

void kxvl_sos_cascade_sectionwise(const kxvl_sos_filter* filter, double** channels,
                                  size_t channel_count, size_t sample_count, int ramp)
{
    /* Takes double channels where the plain cascade takes float, so choosing between the two also
       fixes the sample type. */
    sos_ops()->sos_cascade_sectionwise(filter, channels, channel_count, sample_count, ramp);
}

void kxvl_sos_bank_add_f32(const kxvl_sos_filter* filter, const float** in, float** out,
                           size_t channel_count, size_t sample_count, int ramp)
{
    /* Unlike the cascades, this takes read-only inputs and separate output channels. */
    sos_ops()->sos_bank_add_f32(filter, in, out, channel_count, sample_count, ramp);
}

void kxvl_sos_bank_add_f64(const kxvl_sos_filter* filter, const double** in, double** out,
                           size_t channel_count, size_t sample_count, int ramp)
{
    sos_ops()->sos_bank_add_f64(filter, in, out, channel_count, sample_count, ramp);
}

void kxvl_xsos_cascade(const kxvl_sos_filter* filter, float** channels, size_t channel_count,
                       size_t sample_count, int ramp)
{
    /* Shares the sos table and its cache slot, so it needs no resolution of its own once any sos
       stub has run for the set. The signature equals that of sos_cascade, so the compiler would
       not notice the wrong slot. */
    sos_ops()->xsos_cascade(filter, channels, channel_count, sample_count, ramp);
}

void kxvl_xsos_cascade_sectionwise(const kxvl_sos_filter* filter, double** channels,
                                   size_t channel_count, size_t sample_count, int ramp)
{
    sos_ops()->xsos_cascade_sectionwise(filter, channels, channel_count, sample_count, ramp);
}

void kxvl_sos_apply_cascade_response(const kxvl_sos_coeffs* sections, size_t section_count,
                                     const float* cos, const float* sin, float* re, float* im,
                                     size_t n)
{
    /* The caller supplies the cosines and sines as arrays; these parameter names hide the math
       library's functions inside the body. */
    sos_ops()->apply_cascade_response(sections, section_count, cos, sin, re, im, n);
}

void kxvl_sos_apply_bank_response(const kxvl_sos_coeffs* sections, size_t section_count,
                                  const float* cos, const float* sin, float* re, float* im,
                                  size_t n)
{
    sos_ops()->apply_bank_response(sections, section_count, cos, sin, re, im, n);
}

void kxvl_sos_apply_analog_response(const kxvl_analog_section* sections, size_t section_count,
                                    const float* w, float* re, float* im, size_t n)
{
    sos_ops()->apply_analog_response(sections, section_count, w, re, im, n);
}

void kxvl_sos_apply_analog_phase(const kxvl_analog_section* sections, size_t section_count,
                                 const float* w, float* re, float* im, size_t n)
{
    /* Takes the same arguments as the analog response, so the slot name alone decides which is
       computed. */
    sos_ops()->apply_analog_phase(sections, section_count, w, re, im, n);
}

void kxvl_sos_apply_analog_power(const kxvl_analog_section* sections, size_t section_count,
                                 const float* w, float* data, size_t n)
{
    /* Works on a single array instead of a real and imaginary pair. */
    sos_ops()->apply_analog_power(sections, section_count, w, data, n);
}

/* ---- filter-shape gains ----------------------------------------------------------------------- */

void kxvl_shape_apply_complex(const kxvl_shape_params* params, const float* freq, float* re,
                              float* im, size_t n)
{
    shape_ops()->apply_complex(params, freq, re, im, n);
}

void kxvl_shape_apply_real(const kxvl_shape_params* params, const float* freq, float* data,
                           size_t n)
{
    /* The real counterpart of apply_complex, with one data array; both slots come from the same
       cached shape table. */
    shape_ops()->apply_real(params, freq, data, n);
}
