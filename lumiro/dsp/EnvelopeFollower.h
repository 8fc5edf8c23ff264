// One-pole follower of a signal's magnitude, with separate attack and release, and the
// coefficient of a one-pole smoother of a given length.
#pragma once

namespace kesh
{
namespace dynamics
{
/** 0.1^(1/n): after n samples the distance to a constant input has fallen to 10 %; n < 2 gives 0.1. */
double coefficientForLength (int samples) noexcept;
} // namespace dynamics

/** One-pole follower of the magnitude. */
struct EnvelopeFollower
{
    int attackSamples = 100;
    int releaseSamples = 1000;
    double attackCoeff = dynamics::coefficientForLength (100);
    double releaseCoeff = dynamics::coefficientForLength (1000);
    double state = 0.0;

    /** In place, per sample: a = |x|; state = a + (state - a) * (rising ? attack : release). */
    void process (float* x, int n) noexcept;
};
} // namespace kesh
