/* The section engine's operations of one instruction-set build (KX_FN suffix), in the order
 * of the slots of kxvl_sos_ops. Included by the build's operation table. */
#ifndef KXVL_IIR_SLOTS_H
#define KXVL_IIR_SLOTS_H

#include "kxvl/kxvl.h"
#include "kxrt/kx_simd.h"

/* Filters audio channels through chained or parallel sections, and evaluates section responses
   from bare coefficients. The cascades overwrite their channels, while the banks add to their
   outputs. Filtering calls carry history in the filter's state records, so successive calls
   continue the signal; a nonzero ramp advances coefficients by their increments after each sample. */
void KX_FN(kxvl_iir_sos_cascade)(const kxvl_sos_filter* f, float** channels, size_t nch,
                                 size_t nsamples, int ramp);
/* Each group covers the whole call in place before the next starts: five static sections run as
   two, then three. */
void KX_FN(kxvl_iir_sos_cascade_sectionwise)(const kxvl_sos_filter* f, double** channels,
                                             size_t nch, size_t nsamples, int ramp);
void KX_FN(kxvl_iir_sos_bank_add_f32)(const kxvl_sos_filter* f, const float** in, float** out,
                                      size_t nch, size_t nsamples, int ramp);
/* Even with zero samples, each group's first input history is copied to its other entries. */
void KX_FN(kxvl_iir_sos_bank_add_f64)(const kxvl_sos_filter* f, const double** in, double** out,
                                      size_t nch, size_t nsamples, int ramp);
/* Sections with all-zero imaginary coefficients (and increments, when ramped) run as two real
   sections, which zeroes their stored w1_im and w2_im. */
void KX_FN(kxvl_iir_xsos_cascade)(const kxvl_sos_filter* f, float** channels, size_t nch,
                                  size_t nsamples, int ramp);
void KX_FN(kxvl_iir_xsos_cascade_sectionwise)(const kxvl_sos_filter* f, double** channels,
                                              size_t nch, size_t nsamples, int ramp);
/* Takes plain coefficient sets, so no increments or history enter. */
void KX_FN(kxvl_iir_cascade_response)(const kxvl_sos_coeffs* sections, size_t count,
                                      const float* cos, const float* sin, float* re, float* im,
                                      size_t n);
void KX_FN(kxvl_iir_bank_response)(const kxvl_sos_coeffs* sections, size_t count, const float* cos,
                                   const float* sin, float* re, float* im, size_t n);
void KX_FN(kxvl_iir_analog_response)(const kxvl_analog_section* sections, size_t count,
                                     const float* w, float* re, float* im, size_t n);
void KX_FN(kxvl_iir_analog_phase)(const kxvl_analog_section* sections, size_t count,
                                  const float* w, float* re, float* im, size_t n);
void KX_FN(kxvl_iir_analog_power)(const kxvl_analog_section* sections, size_t count,
                                  const float* w, float* data, size_t n);

#endif
