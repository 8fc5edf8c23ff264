#include "lumiro/engine/HistoryRing.h"

#include "kesh/core/AlignedBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kesh
{
HistoryRing::~HistoryRing()
{
    release();
}

void HistoryRing::release()
{
    std::free (data);
    std::free (grown);
    data = grown = nullptr;
    size = writePosition = filled = grownSize = grownWrite = 0;
    toCopy = sinceAdopted = 0;
    pending = Growth();
    retired[0] = Growth();
    retired[1] = Growth();
}

HistoryRing::Growth::~Growth()
{
    std::free (data);
}

HistoryRing::Growth::Growth (Growth&& other) noexcept : data (other.data), size (other.size)
{
    other.data = nullptr;
    other.size = 0;
}

HistoryRing::Growth& HistoryRing::Growth::operator= (Growth&& other) noexcept
{
    if (this != &other)
    {
        std::free (data);
        data = other.data;
        size = other.size;
        other.data = nullptr;
        other.size = 0;
    }
    return *this;
}

int64_t HistoryRing::growthSize (int64_t samples)
{
    constexpr int64_t page = 1024;
    return std::min<int64_t> ((std::max<int64_t> (samples, 0) + page - 1) / page * page, int64_t (1) << 30);
}

HistoryRing::Growth HistoryRing::makeGrowth (int64_t samples, int32_t heldSize)
{
    Growth g;
    constexpr int64_t largest = int64_t (1) << 30;
    if (samples <= heldSize || samples > largest)
        return g;
    const int64_t n = growthSize (samples);
    g.data = static_cast<float*> (std::calloc ((size_t) n, sizeof (float)));
    if (g.data != nullptr)
    {
        touchPages (g.data, sizeof (float) * (size_t) n); // mapped here: no page faults later
        g.size = (int32_t) n;
    }
    return g;
}

void HistoryRing::adopt (Growth& g) noexcept
{
    if (g.data == nullptr || g.size <= std::max ({ size, grownSize, pending.size }))
        return;
    if (grown != nullptr)
    {
        // It waits for the migration running (a smaller one waiting leaves with the growth).
        std::swap (pending, g);
        return;
    }
    startMigration (g);
}

void HistoryRing::startMigration (Growth& g) noexcept
{
    if (data == nullptr)
    {
        // Nothing to keep: the new storage is the ring.
        data = g.data;
        size = g.size;
        writePosition = filled = 0;
        g.data = nullptr;
        g.size = 0;
        return;
    }
    grown = g.data;
    grownSize = g.size;
    g.data = nullptr;
    g.size = 0;
    grownWrite = writePosition;
    toCopy = filled >= size ? size : writePosition;
    sinceAdopted = 0;
    if (toCopy == 0)
        finishMigration();
}

void HistoryRing::migrate (int32_t maxSamples) noexcept
{
    if (grown == nullptr)
        return;
    int64_t n = std::min<int64_t> (toCopy, std::max (maxSamples, 1));
    while (n > 0)
    {
        // The oldest sample not copied is toCopy + sinceAdopted samples back from both write
        // positions (lost when the ring has overwritten it since: the larger storage keeps 0).
        const int64_t back = toCopy + sinceAdopted;
        int32_t run = (int32_t) n;
        if (back <= size)
        {
            const int32_t from = wrap (writePosition - back, size);
            const int32_t to = wrap (grownWrite - back, grownSize);
            run = std::min ({ run, size - from, grownSize - to });
            std::memcpy (grown + to, data + from, sizeof (float) * (size_t) run);
        }
        else
        {
            run = (int32_t) std::min<int64_t> (n, back - size);
        }
        toCopy -= run;
        n -= run;
    }
    if (toCopy == 0)
        finishMigration();
}

void HistoryRing::finishMigration() noexcept
{
    Growth& slot = retired[0].data == nullptr ? retired[0] : retired[1];
    slot.data = data;
    slot.size = size;
    data = grown;
    size = grownSize;
    writePosition = grownWrite;
    filled = size; // what was never written is 0 there
    grown = nullptr;
    grownSize = grownWrite = 0;
    toCopy = sinceAdopted = 0;
    if (pending.data != nullptr)
        startMigration (pending);
}

bool HistoryRing::reserve (int64_t samples)
{
    while (grown != nullptr)
        finishMigration(); // (the history not copied yet is lost)
    if (samples <= size)
        return true;
    constexpr int64_t largest = int64_t (1) << 30;
    if (samples > largest)
        return false;
    int64_t newSize = 1;
    while (newSize < samples)
        newSize <<= 1;

    void* grown = std::realloc (data, sizeof (float) * (size_t) newSize);
    if (grown == nullptr)
        return false; // the old block and size stay valid

    float* d = static_cast<float*> (grown);
    const int32_t oldSize = size;
    const int32_t n = (int32_t) newSize;
    // The grown part is written here, so that the audio thread's first writes into it do not
    // fault its pages in.
    std::memset (d + oldSize, 0, sizeof (float) * (size_t) (n - oldSize));
    touchPages (d + oldSize, sizeof (float) * (size_t) (n - oldSize));
    if (oldSize > 0 && filled >= oldSize)
    {
        // Wrapped: the samples older than the write position move to the end of the new ring,
        // so every sample keeps its distance from the write position; the gap reads as 0.
        const int32_t w = writePosition;
        const int32_t older = oldSize - w;
        std::memmove (d + n - older, d + w, sizeof (float) * (size_t) older);
        std::memset (d + w, 0, sizeof (float) * (size_t) (n - older - w));
        filled = n;
    }
    data = d;
    size = n;
    return true;
}

void HistoryRing::clear() noexcept
{
    while (grown != nullptr)
        finishMigration();
    writePosition = filled = 0;
}

void HistoryRing::write (const float* x, int32_t n)
{
    if (data == nullptr || n <= 0)
        return;
    n = std::min (n, size);
    const int32_t w = writePosition;
    const int32_t first = std::min (n, size - w);
    std::memcpy (data + w, x, sizeof (float) * (size_t) first);
    if (first < n)
    {
        std::memcpy (data, x + first, sizeof (float) * (size_t) (n - first));
        filled = std::max (std::max (filled, size), n - first);
    }
    else
    {
        filled = std::max (filled, w + n);
    }
    if (grown != nullptr)
    {
        const int32_t gw = grownWrite;
        const int32_t gFirst = std::min (n, grownSize - gw);
        std::memcpy (grown + gw, x, sizeof (float) * (size_t) gFirst);
        if (gFirst < n)
            std::memcpy (grown, x + gFirst, sizeof (float) * (size_t) (n - gFirst));
    }
}

void HistoryRing::read (int64_t offset, float* out, int32_t n) const
{
    if (n <= 0)
        return;
    if (data == nullptr)
    {
        std::memset (out, 0, sizeof (float) * (size_t) n);
        return;
    }
    // Valid logical positions p = offset + j: not overwritten (p >= n - size) and written
    // (p < n, the current write).
    const int64_t lo = std::max<int64_t> (0, (int64_t) n - size - offset);
    const int64_t hi = std::min<int64_t> (n, (int64_t) n - offset);
    if (lo >= hi)
    {
        std::memset (out, 0, sizeof (float) * (size_t) n);
        return;
    }
    if (lo > 0)
        std::memset (out, 0, sizeof (float) * (size_t) lo);
    if (hi < n)
        std::memset (out + hi, 0, sizeof (float) * (size_t) (n - hi));

    int32_t r = indexAt (offset + lo);
    for (int64_t j = lo; j < hi;)
    {
        const int32_t run = (int32_t) std::min<int64_t> (hi - j, size - r);
        const int32_t valid = std::max (0, std::min (run, filled - r));
        if (valid > 0)
            std::memcpy (out + j, data + r, sizeof (float) * (size_t) valid);
        if (valid < run)
            std::memset (out + j + valid, 0, sizeof (float) * (size_t) (run - valid));
        j += run;
        r = 0;
    }
}
} // namespace kesh
