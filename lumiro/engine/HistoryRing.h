// Input history of one channel for all render segments: a float ring from which every segment
// copies its input, delayed by the start of its part of the response.
//
// The ring remembers how far it has ever been written since the last clear (filled); samples at
// ring indices at or above it read as 0, so a segment that reaches back before the first sample
// ever written reads silence there.
//
// Growth: reserve grows the ring in place to a power of two (it allocates, and keeps the history
// in order). On a ring in use, growth comes in two steps instead (to the samples asked for,
// rounded up to a page of floats): the larger storage is made elsewhere
// (makeGrowth) and taken over with adopt; from then on every write goes into both, migrate copies
// the history held into the larger storage, oldest first, and once all of it is there the larger
// storage serves the reads (the old one waits in `retired` to be freed where it was made).
//
// Real time: reserve and makeGrowth allocate (and write what they make); write, read, advance,
// clear, adopt and migrate allocate nothing.
#pragma once

#include <cstdint>

namespace kesh
{
struct HistoryRing
{
    float* data = nullptr; // C-runtime allocation, not aligned
    int32_t writePosition = 0; // next index written, 0 <= writePosition < size
    int32_t filled = 0;        // indices [0, filled) have been written since the last clear
    int32_t size = 0;          // 0 until reserved

    // The ring index `offset` samples after the write position.
    int32_t indexAt (int64_t offset) const noexcept { return wrap (writePosition + offset, size); }
    static int32_t wrap (int64_t i, int32_t n) noexcept
    {
        const int64_t r = n > 0 ? i % n : 0;
        return (int32_t) (r < 0 ? r + n : r);
    }

    HistoryRing() = default;
    ~HistoryRing();
    HistoryRing (const HistoryRing&) = delete;
    HistoryRing& operator= (const HistoryRing&) = delete;

    // Grows the ring to the next power of two >= samples when it is smaller. The samples already
    // written keep their place relative to the write position, and what lies before them reads
    // as 0. When the heap refuses, nothing changes (size still describes the old block)
    // and the answer is false.
    bool reserve (int64_t samples);

    // Write position and filled to 0; the data is never read before it is written again.
    // (a migration ends at once: there is no history left to copy)
    void clear() noexcept;

    // Writes n samples at the write position (wrapping); the write position does not move.
    void write (const float* x, int32_t n);

    // Copies n samples starting `offset` samples after the write position (offset <= 0 reaches
    // into the past; 0 is the first sample of the current write). Samples never written, already
    // overwritten (older than size - n) or not yet written (at or after the current n) read as 0.
    void read (int64_t offset, float* out, int32_t n) const;

    void advance (int32_t n)
    {
        writePosition = wrap (writePosition + (int64_t) n, size);
        if (grown != nullptr)
        {
            grownWrite = wrap (grownWrite + (int64_t) n, grownSize);
            sinceAdopted += n;
        }
    }

    // ---- growth in two steps ----
    struct Growth
    {
        Growth() = default;
        ~Growth();
        Growth (Growth&& other) noexcept;
        Growth& operator= (Growth&& other) noexcept;
        float* data = nullptr; // zeroed
        int32_t size = 0;      // 0: nothing to take over
    };
    // Storage for a ring of growthSize (samples), when that is larger than heldSize (else, or
    // when the heap refuses, an empty growth).
    static Growth makeGrowth (int64_t samples, int32_t heldSize);
    // samples rounded up to a page of floats (0 for 0; at most 2^30).
    static int64_t growthSize (int64_t samples);
    // Takes a larger storage over (nothing when it is not larger than the ring and the storage
    // being filled or waiting: the growth then keeps it). During a migration it waits for the
    // migration's end and then takes its place (a smaller one waiting leaves with the growth).
    void adopt (Growth& g) noexcept;
    // Copies up to maxSamples of the history into the larger storage; at the end the larger
    // storage becomes the ring.
    void migrate (int32_t maxSamples) noexcept;
    bool isMigrating() const noexcept { return grown != nullptr; }
    int32_t reservedSize() const noexcept { return grown != nullptr ? grownSize : size; }
    // Frees everything (the history is lost).
    void release();

    // Storage finished migrations let go of, to be freed where it was made: its owner takes them
    // before every adopt (after which at most two migrations end: the one running and the one
    // waiting).
    Growth retired[2];

private:
    float* grown = nullptr;   // the larger storage being filled
    int32_t grownSize = 0;
    int32_t grownWrite = 0;   // its write position (moves with writePosition)
    int64_t toCopy = 0;       // samples of the history held at adoption not copied yet (oldest first)
    int64_t sinceAdopted = 0; // samples written since
    Growth pending;            // a larger storage waiting for the migration running
    void startMigration (Growth& g) noexcept;
    void finishMigration() noexcept;
};
} // namespace kesh
