/*
 * Stores bytes at WritePos_ and takes them from ReadPos_, each wrapping to the front of the
 * storage, so the stored bytes lie in one run or two. Equal positions mean either empty or full,
 * and only Size_ tells which. A Write that does not fit first moves everything into a larger
 * array, oldest byte at offset 0. Having no storage is a normal state with capacity 0, and the
 * next Write leaves it by growing.
 */
#include "audio/buffer_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace tavlo {

BufferStream::BufferStream() : Data_(new (std::nothrow) uint8_t[kInitialCapacityBytes]) {
    if (Data_) Capacity_ = kInitialCapacityBytes;
}

BufferStream::~BufferStream() {
    Data_.reset();
    Capacity_ = 0;
    Size_ = 0;
}

int32_t BufferStream::GetSize() const { return Size_; }

int32_t BufferStream::Write(const void* src, int32_t size_bytes) {
    if (size_bytes <= 0 || src == nullptr) return 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(src);

    // Subtracting cannot overflow, while Size_ + size_bytes could.
    if (size_bytes > Capacity_ - Size_) {
        // 3 x Capacity_ + 2 x size_bytes + 1024: geometric, so a clip's buffer
        // settles after a few frames.
        const int64_t extra_bytes = 2 * (static_cast<int64_t>(Capacity_) + size_bytes) + 1024;
        const int64_t capacity_bytes = Capacity_ + extra_bytes;
        if (capacity_bytes > std::numeric_limits<int32_t>::max()) return 0;
        std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[static_cast<size_t>(capacity_bytes)]);
        if (!grown) return 0;
        // With nothing stored, Data_ may be null, so the copies are skipped.
        if (Size_ > 0) {
            // With capacity 1024, ReadPos_ 900 and 300 bytes stored, 124 come from the tail and
            // then 176 from the front.
            const int32_t head_bytes = std::min(Size_, Capacity_ - ReadPos_);
            std::memcpy(grown.get(), Data_.get() + ReadPos_, static_cast<size_t>(head_bytes));
            std::memcpy(grown.get() + head_bytes, Data_.get(), static_cast<size_t>(Size_ - head_bytes));
        }
        // The old storage is freed only here, after the copy; the earlier failure returns leave
        // the stream unchanged.
        Data_ = std::move(grown);
        ReadPos_ = 0;
        WritePos_ = Size_;
        Capacity_ = static_cast<int32_t>(capacity_bytes);
    }

    const int32_t tail_room_bytes = Capacity_ - WritePos_;
    if (tail_room_bytes >= size_bytes) {
        std::memcpy(Data_.get() + WritePos_, bytes, static_cast<size_t>(size_bytes));
        WritePos_ += size_bytes;
    } else {
        std::memcpy(Data_.get() + WritePos_, bytes, static_cast<size_t>(tail_room_bytes));
        std::memcpy(Data_.get(), bytes + tail_room_bytes, static_cast<size_t>(size_bytes - tail_room_bytes));
        // With capacity 1024 and WritePos_ 1000, 100 bytes split into 24 and 76, leaving WritePos_
        // at 76. The room check above keeps this part from passing ReadPos_.
        WritePos_ = size_bytes - tail_room_bytes;
    }
    Size_ += size_bytes;
    return size_bytes;
}

int32_t BufferStream::Read(void* dest, int32_t size_bytes) {
    if (size_bytes <= 0 || dest == nullptr) return 0;
    uint8_t* out = static_cast<uint8_t*>(dest);
    const int32_t moved_bytes = std::min(size_bytes, Size_);

    if (WritePos_ > ReadPos_) {
        std::memcpy(out, Data_.get() + ReadPos_, static_cast<size_t>(moved_bytes));
        ReadPos_ += moved_bytes;
        if (ReadPos_ == Capacity_) {
            // Emptied at the very end of the storage: start over at the front.
            ReadPos_ = 0;
            WritePos_ = 0;
        }
    } else if (Capacity_ - ReadPos_ >= moved_bytes) {
        // An empty stream also lands here, possibly with null Data_, which memcpy must not get
        // even for zero bytes.
        if (moved_bytes > 0) std::memcpy(out, Data_.get() + ReadPos_, static_cast<size_t>(moved_bytes));
        ReadPos_ += moved_bytes;
        if (ReadPos_ == Capacity_) ReadPos_ = 0;
    } else {
        const int32_t head_bytes = Capacity_ - ReadPos_;
        std::memcpy(out, Data_.get() + ReadPos_, static_cast<size_t>(head_bytes));
        std::memcpy(out + head_bytes, Data_.get(), static_cast<size_t>(moved_bytes - head_bytes));
        ReadPos_ = moved_bytes - head_bytes;
    }
    Size_ -= moved_bytes;
    return moved_bytes;
}

void BufferStream::Clear() {
    Size_ = 0;
    ReadPos_ = 0;
    WritePos_ = 0;
}

void BufferStream::Release() {
    Clear();
    Data_.reset();
    Capacity_ = 0;
}

}  // namespace tavlo
