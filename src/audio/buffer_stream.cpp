#include "audio/buffer_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace tavlo {

BufferStream::BufferStream() : Data(new (std::nothrow) uint8_t[kInitialCapacity]) {
    if (Data) Capacity = kInitialCapacity;
}

BufferStream::~BufferStream() {
    Data.reset();
    Capacity = 0;
    Size = 0;
}

int32_t BufferStream::GetSize() const { return Size; }

int32_t BufferStream::Write(const void* src, int32_t count) {
    if (count <= 0 || src == nullptr) return 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(src);

    if (count > Capacity - Size) {
        // 3 x Capacity + 2 x count + 1024: geometric, so a clip's buffer settles
        // after a few frames.
        const int64_t extra = 2 * (static_cast<int64_t>(Capacity) + count) + 1024;
        const int64_t capacity = Capacity + extra;
        if (capacity > std::numeric_limits<int32_t>::max()) return 0;
        std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[static_cast<size_t>(capacity)]);
        if (!grown) return 0;
        if (Size > 0) {
            const int32_t head = std::min(Size, Capacity - ReadPos);
            std::memcpy(grown.get(), Data.get() + ReadPos, static_cast<size_t>(head));
            std::memcpy(grown.get() + head, Data.get(), static_cast<size_t>(Size - head));
        }
        Data = std::move(grown);
        ReadPos = 0;
        WritePos = Size;
        Capacity = static_cast<int32_t>(capacity);
    }

    const int32_t tail_room = Capacity - WritePos;
    if (tail_room >= count) {
        std::memcpy(Data.get() + WritePos, bytes, static_cast<size_t>(count));
        WritePos += count;
    } else {
        std::memcpy(Data.get() + WritePos, bytes, static_cast<size_t>(tail_room));
        std::memcpy(Data.get(), bytes + tail_room, static_cast<size_t>(count - tail_room));
        WritePos = count - tail_room;
    }
    Size += count;
    return count;
}

int32_t BufferStream::Read(void* dest, int32_t count) {
    if (count <= 0 || dest == nullptr) return 0;
    uint8_t* out = static_cast<uint8_t*>(dest);
    const int32_t n = std::min(count, Size);

    if (WritePos > ReadPos) {
        std::memcpy(out, Data.get() + ReadPos, static_cast<size_t>(n));
        ReadPos += n;
        if (ReadPos == Capacity) {
            // Emptied at the very end of the storage: start over at the front.
            ReadPos = 0;
            WritePos = 0;
        }
    } else if (Capacity - ReadPos >= n) {
        if (n > 0) std::memcpy(out, Data.get() + ReadPos, static_cast<size_t>(n));
        ReadPos += n;
        if (ReadPos == Capacity) ReadPos = 0;
    } else {
        const int32_t head = Capacity - ReadPos;
        std::memcpy(out, Data.get() + ReadPos, static_cast<size_t>(head));
        std::memcpy(out + head, Data.get(), static_cast<size_t>(n - head));
        ReadPos = n - head;
    }
    Size -= n;
    return n;
}

void BufferStream::Clear() {
    Size = 0;
    ReadPos = 0;
    WritePos = 0;
}

void BufferStream::Release() {
    Clear();
    Data.reset();
    Capacity = 0;
}

}  // namespace tavlo
