/* The IIR section engine's operation table of this instruction-set build
 * and its getter (kxvl_sos_ops_get + build suffix).
 *
 * The engine's operations live in src/iir/ (declared in iir_slots.h) and are
 * compiled per build like these tables. Slot order is fixed by kxvl_sos_ops. */
#include "kxvl/src/kxvl_ops.h"
#include "kxvl_kernels.h"
#include "kxvl/src/iir/iir_slots.h"

static const kxvl_sos_ops sos_table = {
    { KXVL_OPS_ABI, KX_ISA_NAME },
    KX_FN(kxvl_iir_sos_cascade),               /*  0 kxvl_sos_cascade */
    KX_FN(kxvl_iir_sos_cascade_sectionwise),   /*  1 kxvl_sos_cascade_sectionwise */
    KX_FN(kxvl_iir_sos_bank_add_f32),          /*  2 kxvl_sos_bank_add_f32 */
    KX_FN(kxvl_iir_sos_bank_add_f64),          /*  3 kxvl_sos_bank_add_f64 */
    KX_FN(kxvl_iir_xsos_cascade),              /*  4 kxvl_xsos_cascade */
    KX_FN(kxvl_iir_xsos_cascade_sectionwise),  /*  5 kxvl_xsos_cascade_sectionwise */
    KX_FN(kxvl_iir_cascade_response),          /*  6 kxvl_sos_apply_cascade_response */
    KX_FN(kxvl_iir_bank_response),             /*  7 kxvl_sos_apply_bank_response */
    KX_FN(kxvl_iir_analog_response),           /*  8 kxvl_sos_apply_analog_response */
    KX_FN(kxvl_iir_analog_phase),              /*  9 kxvl_sos_apply_analog_phase */
    KX_FN(kxvl_iir_analog_power),              /* 10 kxvl_sos_apply_analog_power */
};

const void* KX_FN(kxvl_sos_ops_get)(void)
{
    return &sos_table;
}
