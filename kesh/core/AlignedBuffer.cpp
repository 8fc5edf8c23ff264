/*
 * Allocates float arrays whose first element sits on a power-of-two boundary, and moves or resizes
 * the buffer that owns them. allocateAligned stores the heap block's start just before the data
 * and freeAlignedBuffer reads it back, so the two must be used as a pair. Resizing past the
 * capacity allocates, touches the new pages and only then frees the old block.
 */
#include "kesh/core/AlignedBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace kesh
{
void freeAlignedBuffer (void* data)
{
    if (data == nullptr)
        return;
    void* block;
    std::memcpy (&block, static_cast<char*> (data) - sizeof (void*), sizeof (void*));
    std::free (block);
}

void touchPages (void* data, size_t bytes) noexcept
{
    if (data == nullptr || bytes == 0)
        return;
    constexpr size_t page = 4096;
    volatile char* p = static_cast<volatile char*> (data);
    for (size_t i = 0; i < bytes; i += page)
        p[i] = 0;
    // The strides start at data, which need not begin a page: with data 4000 bytes into a page and
    // 200 bytes, the loop writes only byte 0, and byte 199 lies on the next page.
    p[bytes - 1] = 0;
}

float* allocateAligned (int count, int alignment)
{
    if (alignment < 8 || (alignment & (alignment - 1)) != 0)
        alignment = 64;
    const size_t elements = count > 1 ? (size_t) count : 1;
    void* block = std::malloc ((size_t) (alignment - 1) + elements * sizeof (float) + 8);
    if (block == nullptr)
        return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t> (block) + 8;
    // With alignment 64 and a block at 0x1010, start is 0x1018 and aligned 0x1040, leaving 0x1038
    // to 0x103f for the block's address.
    const uintptr_t aligned = (start + (uintptr_t) (alignment - 1)) & ~(uintptr_t) (alignment - 1);
    char* data = reinterpret_cast<char*> (aligned);
    std::memcpy (data - sizeof (void*), &block, sizeof (void*));
    return reinterpret_cast<float*> (data);
}

AlignedBuffer::AlignedBuffer (AlignedBuffer&& other) noexcept
    : data (std::exchange (other.data, nullptr)),
      size (std::exchange (other.size, 0)),
      capacity (std::exchange (other.capacity, 0)),
      alignment (other.alignment)
{
}

AlignedBuffer& AlignedBuffer::operator= (AlignedBuffer&& other) noexcept
{
    if (this != &other)
    {
        freeAlignedBuffer (data);
        data = std::exchange (other.data, nullptr);
        size = std::exchange (other.size, 0);
        capacity = std::exchange (other.capacity, 0);
        alignment = other.alignment;
    }
    return *this;
}

bool AlignedBuffer::resize (int newSize)
{
    if (newSize < 0)
        newSize = 0;
    if (newSize == size)
        return true;
    // Growing again within the capacity brings back old values, as nothing is zeroed here.
    if (newSize <= capacity && data != nullptr)
    {
        size = newSize;
        return true;
    }
    float* fresh = allocateAligned (newSize, alignment);
    if (fresh == nullptr)
        return false;
    touchPages (fresh, sizeof (float) * (size_t) (newSize > 0 ? newSize : 1)); // mapped here, not on first use
    freeAlignedBuffer (data);
    data = fresh;
    size = newSize;
    capacity = newSize;
    return true;
}

void AlignedBuffer::clear()
{
    if (data != nullptr && size > 0)
        std::memset (data, 0, sizeof (float) * (size_t) size);
}
} // namespace kesh
