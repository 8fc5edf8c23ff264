// Triple buffer handing records from one writer thread to one reader thread without a lock.
//
// The writer fills writeRecord() completely and publishes it; the reader's take() swaps in the
// newest published record (if any) and then reads front() until its next take. Neither side ever
// waits, and no record is allocated or freed after construction: a record's own storage (its
// vectors) is grown only by the writer, while it owns the record.
#pragma once

#include <atomic>
#include <cstdint>

namespace kesh
{
template <typename Record>
class SettingsMailbox
{
public:
    // Writer side.
    Record& writeRecord() { return records[back]; }
    void publish()
    {
        const uint8_t previous = middle.exchange ((uint8_t) (back | freshBit), std::memory_order_acq_rel);
        back = previous & indexMask;
    }

    // Reader side: true when a newer record was published since the last take.
    bool take()
    {
        if ((middle.load (std::memory_order_relaxed) & freshBit) == 0)
            return false;
        const uint8_t previous = middle.exchange (front_, std::memory_order_acq_rel);
        front_ = previous & indexMask;
        return true;
    }
    Record& front() { return records[front_]; }
    const Record& front() const { return records[front_]; }

private:
    static constexpr uint8_t freshBit = 4;
    static constexpr uint8_t indexMask = 3;

    Record records[3];
    uint8_t back = 0;    // the writer's record
    uint8_t front_ = 2;  // the reader's record
    std::atomic<uint8_t> middle { 1 }; // the hand-over record, with the fresh flag
};
} // namespace kesh
