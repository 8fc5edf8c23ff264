// Input history of one channel for all render segments: a power-of-two float ring from which
// every segment copies its input, delayed by the start of its part of the response.
//
// The ring remembers how far it has ever been written since the last clear (filled); samples at
// ring indices at or above it read as 0, so a segment that reaches back before the first sample
// ever written reads silence there.
//
// Real time: reserve allocates (and keeps the history in order); write, read, advance and clear
// allocate nothing.
#pragma once

#include <cstdint>

namespace kesh
{
struct HistoryRing
{
    float* data = nullptr; // C-runtime allocation, not aligned
    int32_t writePosition = 0; // next index written, always masked
    int32_t filled = 0;        // indices [0, filled) have been written since the last clear
    int32_t size = 0;          // a power of two (0 until reserved)
    int32_t mask = 0;          // size - 1

    HistoryRing() = default;
    ~HistoryRing();
    HistoryRing (const HistoryRing&) = delete;
    HistoryRing& operator= (const HistoryRing&) = delete;

    // Grows the ring to the next power of two >= samples when it is smaller. The samples already
    // written keep their place relative to the write position, and what lies before them reads
    // as 0. When the heap refuses, nothing changes (size and mask still describe the old block)
    // and the answer is false.
    bool reserve (int64_t samples);

    // Write position and filled to 0; the data is never read before it is written again.
    void clear() { writePosition = filled = 0; }

    // Writes n samples at the write position (wrapping); the write position does not move.
    void write (const float* x, int32_t n);

    // Copies n samples starting `offset` samples after the write position (offset <= 0 reaches
    // into the past; 0 is the first sample of the current write). Samples never written, already
    // overwritten (older than size - n) or not yet written (at or after the current n) read as 0.
    void read (int64_t offset, float* out, int32_t n) const;

    void advance (int32_t n) { writePosition = (int32_t) ((writePosition + (int64_t) n) & mask); }
};
} // namespace kesh
