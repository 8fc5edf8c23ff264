/* KXVL's operation tables: one type per kernel module, one constant table per
 * instruction set. Every table opens with a kx_ops_header (interface number
 * KXVL_OPS_ABI and the set's name); the slots follow in fixed order, and slot k
 * of every table of a module computes the same function.
 *
 * The tables are defined by the per-set kernel builds (src/kernels/, src/iir/),
 * so each build defines its own getters under its own suffix:
 *   kxvl_<module>_ops_get_sse2 / _avx2 / _avx512        linked into kxvl
 *   kxvl_<module>_ops_get_avx512simde                   linked into kxvl_simde (tests)
 * The dispatch (kxvl_dispatch.c) lists the first three as its module getters. */
#ifndef KXVL_OPS_H
#define KXVL_OPS_H

#include "kxvl/kxvl.h"
#include "kxrt/kxrt.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KXVL_OPS_ABI 8u

/* Split-complex multiply-accumulate (cmac). */
typedef struct kxvl_cmac_ops
{
    kx_ops_header header;
    void (*cmac_split)(const kxvl_cmac_pair*, size_t, const kxvl_cmac_acc*, float*, float*,
                       size_t);
} kxvl_cmac_ops;

/* Vector utilities. */
typedef struct kxvl_vec_ops
{
    kx_ops_header header;
    void (*sanitize_clamp_f32)(const float*, float, float*, size_t);
    void (*sanitize_clamp_f64)(const double*, double, double*, size_t);
    void (*weighted_sum_f32)(const float*, const float*, float, float, float*, size_t);
    void (*weighted_sum_f64)(const double*, const double*, double, double, double*, size_t);
    void (*ramp_crossfade_sums_f32)(const float*, const float*, const float*, const float*, float,
                                    float, float, float*, size_t);
    void (*ramp_crossfade_sums_f64)(const double*, const double*, const double*, const double*,
                                    double, double, double, double*, size_t);
    void (*interp_read_f32)(const float*, size_t, float, float, float*, size_t);
} kxvl_vec_ops;

/* IIR section engine (tables in src/kernels/kxvl_iir_tables.c). */
typedef struct kxvl_sos_ops
{
    kx_ops_header header;
    void (*sos_cascade)(const kxvl_sos_filter*, float**, size_t, size_t, int);
    void (*sos_cascade_sectionwise)(const kxvl_sos_filter*, double**, size_t, size_t, int);
    void (*sos_bank_add_f32)(const kxvl_sos_filter*, const float**, float**, size_t, size_t, int);
    void (*sos_bank_add_f64)(const kxvl_sos_filter*, const double**, double**, size_t, size_t,
                             int);
    void (*xsos_cascade)(const kxvl_sos_filter*, float**, size_t, size_t, int);
    void (*xsos_cascade_sectionwise)(const kxvl_sos_filter*, double**, size_t, size_t, int);
    void (*apply_cascade_response)(const kxvl_sos_coeffs*, size_t, const float*, const float*,
                                   float*, float*, size_t);
    void (*apply_bank_response)(const kxvl_sos_coeffs*, size_t, const float*, const float*,
                                float*, float*, size_t);
    void (*apply_analog_response)(const kxvl_analog_section*, size_t, const float*, float*, float*,
                                  size_t);
    void (*apply_analog_phase)(const kxvl_analog_section*, size_t, const float*, float*, float*,
                               size_t);
    void (*apply_analog_power)(const kxvl_analog_section*, size_t, const float*, float*, size_t);
} kxvl_sos_ops;

/* Filter-shape gain curves. */
typedef struct kxvl_shape_ops
{
    kx_ops_header header;
    void (*apply_complex)(const kxvl_shape_params*, const float*, float*, float*, size_t);
    void (*apply_real)(const kxvl_shape_params*, const float*, float*, size_t);
} kxvl_shape_ops;

#define KXVL_DECLARE_OPS_GETTERS(suffix)                                                           \
    const void* kxvl_cmac_ops_get##suffix(void);                                                   \
    const void* kxvl_vec_ops_get##suffix(void);                                                    \
    const void* kxvl_sos_ops_get##suffix(void);                                                    \
    const void* kxvl_shape_ops_get##suffix(void);

KXVL_DECLARE_OPS_GETTERS(_sse2)
KXVL_DECLARE_OPS_GETTERS(_avx2)
KXVL_DECLARE_OPS_GETTERS(_avx512)
/* Defined only by the SIMDe test build (library kxvl_simde). */
KXVL_DECLARE_OPS_GETTERS(_avx512simde)

/* KXVL's selector and modules, for tests and tools that inspect the dispatch. */
extern kx_isa_selector kxvl_isa_selector;
extern const kx_module kxvl_cmac_module;
extern const kx_module kxvl_vec_module;
extern const kx_module kxvl_sos_module;
extern const kx_module kxvl_shape_module;

#ifdef __cplusplus
}
#endif

#endif
