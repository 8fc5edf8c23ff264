// Exact moving RMS over a window of N samples.
#pragma once

#include <cstdint>
#include <vector>

namespace kesh
{
/** Root mean square over the last N samples, exact over any run time: the squares are summed as
    integers (2^47 / N units per 1.0), so the sum never drifts. A term is limited to
    INT64_MAX / N units, so the sum of N terms cannot overflow whatever the input: the RMS
    saturates at 256 (+48 dBFS) instead of wrapping. */
class MovingRms
{
public:
    explicit MovingRms (int length = 800);

    /** Resizes the ring (new entries 0) and sets the scale; may allocate. Call reset after it. */
    void setLength (int length);
    /** Sum 0, position 0, every ring entry still to be written. */
    void reset() noexcept;
    /** Each sample replaced by the RMS of the window ending at it. */
    void process (float* x, int n) noexcept;

    int64_t getSum() const noexcept { return sum; }

private:
    int64_t sum = 0;
    std::vector<int64_t> ring;
    int position = 0;
    int fillRemaining = 0;
    double scale = 0.0;
    double termLimit = 0.0;
    int64_t maxTerm = 0;
};
} // namespace kesh
