/*
 * Smooths a signal's magnitude in place; state carries the envelope from one block to the next.
 */
#include "lumiro/dsp/EnvelopeFollower.h"

#include <algorithm>
#include <cmath>

namespace kesh
{
namespace dynamics
{
double coefficientForLength (int samples) noexcept
{
    return std::pow (0.1, 1.0 / (double) std::max (samples, 1));
}
} // namespace dynamics

void EnvelopeFollower::process (float* x, int n) noexcept
{
    double s = state;
    const double up = attackCoeff, down = releaseCoeff;
    for (int i = 0; i < n; ++i)
    {
        const double a = std::abs ((double) x[i]);
        // With s = 0, a = 1 and up = 0.1 this gives 0.9.
        s = a + (s - a) * (s < a ? up : down);
        x[i] = (float) s;
    }
    state = s;
}
} // namespace kesh
