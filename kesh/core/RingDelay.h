#pragma once

// A power-of-two ring delay for one channel: the dry path of the soft bypass and the lookahead
// of the product's input dynamics. After a reset or a change of delay the output is `delay`
// zeros followed by the input delayed by exactly `delay` samples; the ring is never cleared
// (the warm-up writes over old contents before anything is read from them).
//
// Audio thread: process allocates nothing. setDelayForAll reallocates the ring when the delay
// changes (the reported latency changed) beyond what reserve set aside.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace kesh
{
template <typename Sample>
class RingDelay
{
public:
    /** Sets one delay (samples, >= 0; negative counts as 0) on both delays of a pair. A delay
        already at that value is left running untouched. */
    static void setDelayForAll (RingDelay (&pair)[2], int newDelay)
    {
        for (auto& d : pair)
            d.setDelay (newDelay);
    }

    /** Delays each of the first `numChannels` channels in place, channel i through delays[i];
        a delay of 0 leaves its channel untouched. */
    static void process (RingDelay* delays, Sample* const* channels, int numChannels, int numSamples)
    {
        for (int i = 0; i < numChannels; ++i)
            delays[i].processChannel (channels[i], numSamples);
    }

    /** Sets memory aside for delays up to maxDelay samples: later changes of the delay within it
        allocate nothing, and a delay of 0 keeps the memory. */
    void reserve (int maxDelay)
    {
        size_t size = 1;
        while (size < (size_t) std::max (maxDelay, 1))
            size <<= 1;
        samples.reserve (size);
        reserved = std::max (reserved, size);
    }

    /** Restarts the delayed output (delay zeros first) without touching the ring's memory. */
    void restart() noexcept
    {
        warmUp = delay;
        writePosition = 0;
    }

    void setDelay (int newDelay)
    {
        newDelay = std::max (0, newDelay);
        if (newDelay == delay)
            return;
        delay = newDelay;
        if (delay > 0)
        {
            size_t size = 1;
            while (size < (size_t) delay)
                size <<= 1;
            samples.assign (size, Sample (0));
            mask = (int) size - 1;
        }
        else
        {
            samples.clear();
            if (reserved == 0)
                samples.shrink_to_fit();
            mask = 0;
        }
        restart();
    }

    void processChannel (Sample* x, int n) noexcept
    {
        if (delay <= 0 || n <= 0)
            return;
        const int w = std::min (warmUp, n);
        Sample* ring = samples.data();
        for (int k = 0; k < w; ++k)
        {
            ring[writePosition] = x[k];
            writePosition = (writePosition + 1) & mask;
            x[k] = Sample (0);
        }
        warmUp -= w;
        for (int k = w; k < n; ++k)
        {
            const Sample y = ring[(writePosition - delay) & mask];
            ring[writePosition] = x[k];
            writePosition = (writePosition + 1) & mask;
            x[k] = y;
        }
    }

    int getDelay() const noexcept { return delay; }

    int delay = 0;         // samples; 0 passes the signal through
    int mask = 0;          // ring size - 1
    int warmUp = 0;        // samples still to write before delayed output starts
    int writePosition = 0; // next index written
    std::vector<Sample> samples;
    size_t reserved = 0;   // ring size set aside by reserve
};
} // namespace kesh
