#include "lumiro/dsp/MovingRms.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kesh
{
MovingRms::MovingRms (int length)
{
    setLength (length);
    reset();
}

void MovingRms::setLength (int length)
{
    length = std::max (length, 1);
    ring.resize ((size_t) length, 0);
    scale = 140737488355328.0 / (double) length; // 2^47 / N
    // N terms of at most this size sum to at most INT64_MAX (the double may round up by a few
    // units: process limits the integer term too).
    maxTerm = std::numeric_limits<int64_t>::max() / (int64_t) length;
    termLimit = (double) maxTerm;
}

void MovingRms::reset() noexcept
{
    sum = 0;
    position = 0;
    fillRemaining = (int) ring.size();
}

void MovingRms::process (float* x, int n) noexcept
{
    const int length = (int) ring.size();
    int64_t* r = ring.data();
    constexpr double unit = 1.0 / 140737488355328.0; // 2^-47
    for (int i = 0; i < n; ++i)
    {
        const double v = (double) x[i] * (double) x[i] * scale;
        // Saturated (also for NaN); the window never holds more than N terms, so the sum stays
        // within INT64_MAX: the oldest term leaves before the new one enters.
        const int64_t e = v < termLimit ? std::min ((int64_t) v, maxTerm) : maxTerm;
        if (fillRemaining > 0)
            --fillRemaining;
        else
            sum -= r[position];
        sum += e;
        r[position] = e;
        if (++position == length)
            position = 0;
        x[i] = (float) std::sqrt ((double) sum * unit);
    }
}
} // namespace kesh
