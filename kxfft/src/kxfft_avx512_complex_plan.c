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

/* 128 points: first factor 8, 16 rows, the cross twiddles in the last pass (parity 1), run as the
 * whole 8 x 16 transform. The blocked passes serve 8 and 16 rows only. */
static int blocked_plan(kxfft_complex_plan* plan, int n, const kxfft_avx512_blocked_set* set)
{
    const int32_t rows = n / 8;
    if (rows != 8 && rows != 16)
        return -1;
    kxfft_pass_plan tmp;
    const uint8_t build[3] = { 0, 1, 0 };
    const int status = kxfft_avx512_pass_plan_init_blocked(&tmp, n, 8, 1, 16, build);
    tmp.parity = 1;
    tmp.first_step = set->first_r8;
    tmp.second_step = rows == 8 ? set->last_m8 : set->last_m16;
    tmp.whole = rows == 8 ? set->whole_8x8 : set->whole_8x16;
    kxfft_pass_plan_assign(&plan->passes[KXFFT_TWOLEVEL_PASSES], &tmp);
    kxfft_pass_plan_clear(&tmp);
    plan->forward = kxfft_complex_twolevel_forward;
    plan->inverse = kxfft_complex_twolevel_inverse;
    return status;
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
    if (n == 128)
        return blocked_plan(plan, n, set->passes->plan_b);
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

void kxfft_avx512_create_complex(kxfft_plan_ref* ref, int n)
{
    kxfft_avx512_create_complex_from(ref, n, &kxfft_avx512_complex_set);
}
