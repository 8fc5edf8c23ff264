// Running maximum over a sliding window.
#pragma once

#include <vector>

namespace kesh
{
/** Maximum over a sliding window of N + 1 samples: a queue made of two stacks that carry running
    maxima (amortised O(1) per sample), with fixed capacities N + 1. */
class SlidingMaximum
{
public:
    /** Window N (0 switches the stage off); empties both stacks; may allocate. */
    void setWindow (int window);
    /** Empties both stacks. */
    void clear() noexcept;
    /** In place: each sample becomes the maximum of itself and the N samples before it (fewer
        while the window is still filling). */
    void process (float* x, int n) noexcept;

private:
    struct Entry
    {
        float value;
        float runningMax;
    };
    void push (float v) noexcept;
    float maximum() const noexcept;
    void dropOldest() noexcept;

    int window = 0;
    std::vector<Entry> input, output;
    int inputCount = 0, outputCount = 0;
};
} // namespace kesh
