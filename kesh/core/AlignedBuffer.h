// Float array aligned to a power of two (64 bytes unless told otherwise), resized without
// keeping its contents.
//
// Storage is one heap block of (alignment - 1) + max(capacity, 1) * 4 + 8 bytes; data is the
// first multiple of the alignment inside it with at least 8 bytes before it, and the block's
// start address is stored in those 8 bytes (freeAlignedBuffer reads it). Growing frees the old
// block and allocates a new one, whose pages it writes once (touchPages), so that they are mapped
// where the buffer grows and not on their first use on the audio thread; an equal size does
// nothing; a smaller size changes only size.
// When the allocation fails, data, size and capacity stay as they were and resize answers false.
#pragma once

#include <cstddef>

namespace kesh
{
// Releases storage made by allocateAligned through the address stored before data (null allowed).
void freeAlignedBuffer (void* data);
// Storage for count floats (at least 1) aligned to alignment (a power of two, at least 8); null
// when the heap refuses.
float* allocateAligned (int count, int alignment);
// Writes a zero into every page of [data, data + bytes) through a volatile pointer, so that each
// page is mapped now (where storage is made) and not on its first use on the audio thread: the
// compiler may drop a memset of 0 after calloc, and the system maps fresh pages only when they
// are first written.
void touchPages (void* data, size_t bytes) noexcept;

struct AlignedBuffer
{
    float* data = nullptr;
    int size = 0;
    int capacity = 0;
    int alignment = 64;

    AlignedBuffer() = default;
    explicit AlignedBuffer (int alignmentBytes) : alignment (alignmentBytes) {}
    ~AlignedBuffer() { freeAlignedBuffer (data); }
    AlignedBuffer (const AlignedBuffer&) = delete;
    AlignedBuffer& operator= (const AlignedBuffer&) = delete;
    AlignedBuffer (AlignedBuffer&& other) noexcept;
    AlignedBuffer& operator= (AlignedBuffer&& other) noexcept;

    bool resize (int newSize);
    void clear(); // zeroes the elements in use
    float* begin() { return data; }
    float* end() { return data + size; }
    float& operator[] (int i) { return data[i]; }
    const float& operator[] (int i) const { return data[i]; }
};
} // namespace kesh
