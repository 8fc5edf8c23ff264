/*
 * Samples enter on the input stack and leave from the output stack; every entry stores the maximum
 * of its stack from the bottom up to itself, so the window's maximum is the larger of the two
 * tops.
 */
#include "lumiro/dsp/SlidingMaximum.h"

#include <algorithm>

namespace kesh
{
void SlidingMaximum::setWindow (int newWindow)
{
    window = std::max (newWindow, 0);
    input.resize ((size_t) window + 1);
    output.resize ((size_t) window + 1);
    clear();
}

void SlidingMaximum::clear() noexcept
{
    inputCount = outputCount = 0;
}

void SlidingMaximum::push (float v) noexcept
{
    const float m = inputCount > 0 ? std::max (v, input[(size_t) inputCount - 1].runningMax) : v;
    input[(size_t) inputCount++] = { v, m };
}

float SlidingMaximum::maximum() const noexcept
{
    if (inputCount == 0)
        return output[(size_t) outputCount - 1].runningMax;
    if (outputCount == 0)
        return input[(size_t) inputCount - 1].runningMax;
    return std::max (input[(size_t) inputCount - 1].runningMax, output[(size_t) outputCount - 1].runningMax);
}

void SlidingMaximum::dropOldest() noexcept
{
    // Popping input from its top reverses it, which leaves the oldest sample on top of output: 3,
    // 1, 2 moves as 2, 1, 3 with running maxima 2, 2, 3.
    if (outputCount == 0)
    {
        for (int k = inputCount - 1; k >= 0; --k)
        {
            const float v = input[(size_t) k].value;
            const float m = outputCount > 0 ? std::max (v, output[(size_t) outputCount - 1].runningMax) : v;
            output[(size_t) outputCount++] = { v, m };
        }
        inputCount = 0;
    }
    --outputCount;
}

void SlidingMaximum::process (float* x, int n) noexcept
{
    if (window <= 0)
        return;
    for (int i = 0; i < n; ++i)
    {
        // Taken before the push: the stacks then hold at most N + 1 entries, their capacity, while
        // maximum runs.
        const bool full = inputCount + outputCount >= window;
        push (x[i]);
        x[i] = maximum();
        if (full)
            dropOldest();
    }
}
} // namespace kesh
