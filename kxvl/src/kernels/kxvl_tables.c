/* The operation tables of the cmac, vector-utility and shape-gain modules for this
 * instruction-set build, and their getters (kxvl_<module>_ops_get + build suffix). The IIR
 * sections' table is in kxvl_iir_tables.c. */
#include "kxvl/src/kxvl_ops.h"
#include "kxvl_kernels.h"

static const kxvl_cmac_ops cmac_table = {
    { KXVL_OPS_ABI, KX_ISA_NAME },
    KX_FN(kxvl_cmac_split),
};

static const kxvl_vec_ops vec_table = {
    { KXVL_OPS_ABI, KX_ISA_NAME },
    KX_FN(kxvl_sanitize_clamp_f32),
    KX_FN(kxvl_sanitize_clamp_f64),
    KX_FN(kxvl_weighted_sum_f32),
    KX_FN(kxvl_weighted_sum_f64),
    KX_FN(kxvl_ramp_crossfade_sums_f32),
    KX_FN(kxvl_ramp_crossfade_sums_f64),
    KX_FN(kxvl_interp_read_f32),
};

static const kxvl_shape_ops shape_table = {
    { KXVL_OPS_ABI, KX_ISA_NAME },
    KX_FN(kxvl_shape_apply_complex),
    KX_FN(kxvl_shape_apply_real),
};

const void* KX_FN(kxvl_cmac_ops_get)(void)
{
    return &cmac_table;
}

const void* KX_FN(kxvl_vec_ops_get)(void)
{
    return &vec_table;
}

const void* KX_FN(kxvl_shape_ops_get)(void)
{
    return &shape_table;
}
