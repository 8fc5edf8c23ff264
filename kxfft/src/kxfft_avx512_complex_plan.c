/* The AVX-512 complex FFT's planning (see kxfft_complex.h): the fixed kernels of 16, 32 and 64
 * points, the blocked pass plan for 128 points and the factor plans from 256 points, with the
 * members of one build of the kernels, and the avx512 create slot. Baseline code that runs only
 * where AVX2 is (the tables come from the fused twiddle routine). */
#include "kxfft_avx512_large.h"
#include "kxfft_complex.h"

int32_t kxfft_avx512_complex_factor(int n)
{
    int32_t d;
    if (n == 16384)
        d = 16;
    else if (n == 65536 || n == 262144)
        d = 128;
    else if (n >= 2048 && n <= 32768 && (n / 64) % 16 == 0)
        d = 64;
    else
        d = 16;
    const int q = n / d;
    return n >= 256 && n % d == 0 && q >= 4 && q % 16 == 0 ? d : 0;
}

int kxfft_avx512_complex_plan_init_from(kxfft_complex_plan* plan, int n, const kxfft_a5_complex_set* set)
{
    kxfft_complex_plan_reset(plan, n);
    if (n < 16 || (n & (n - 1)) != 0)
        return -1;
    if (n <= 64) {
        const int i = n == 16 ? 0 : n == 32 ? 1 : 2;
        plan->forward = set->forward[i];
        plan->inverse = set->inverse[i];
        return 0;
    }
    if (n == 128) {
        /* first factor 8, 16 rows, the cross twiddles in the last pass, run whole */
        plan->forward = kxfft_complex_twolevel_forward;
        plan->inverse = kxfft_complex_twolevel_inverse;
        return kxfft_avx512_blocked_pass_plan_install(&plan->passes[KXFFT_TWOLEVEL_PASSES], n,
                                                      set->passes->plan_b);
    }
    const int32_t d = kxfft_avx512_complex_factor(n);
    if (d == 0)
        return -1;
    plan->forward = kxfft_complex_factor_forward;
    plan->inverse = kxfft_complex_factor_inverse;
    return kxfft_avx512_factor_pass_plan_init(&plan->passes[KXFFT_FACTOR_PASSES], n, d, set->passes);
}

int kxfft_avx512_complex_plan_init(kxfft_complex_plan* plan, int n)
{
    return kxfft_avx512_complex_plan_init_from(plan, n, &kxfft_avx512_complex_set);
}

void kxfft_avx512_create_complex_from(kxfft_plan_ref* ref, int n, const kxfft_a5_complex_set* set)
{
    kxfft_complex_plan tmp;
    kxfft_complex_hand_out(ref, &tmp, kxfft_avx512_complex_plan_init_from(&tmp, n, set));
}
