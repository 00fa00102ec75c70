// BufferStream: a growable ring buffer of bytes. An audio clip writes the PCM
// of every decoded frame into it and reads out exactly the bytes a request
// needs; the rest waits for the next request. Writing never fails for lack of
// room: the storage grows geometrically instead (at least triples), keeping
// the stored bytes in order, so it stops growing after a few frames.
// Not thread-safe.
#ifndef TAVLO_AUDIO_BUFFER_STREAM_H
#define TAVLO_AUDIO_BUFFER_STREAM_H

#include <cstdint>
#include <memory>

namespace tavlo {

class BufferStream {
  public:
    static constexpr int32_t kInitialCapacityBytes = 1024;

    // Allocates the initial 1024 bytes at once.
    BufferStream();
    virtual ~BufferStream();
    BufferStream(const BufferStream&) = delete;
    BufferStream& operator=(const BufferStream&) = delete;

    // Bytes stored.
    virtual int32_t GetSize() const;

    // Appends `size_bytes` bytes of `src`, growing the storage when they do not
    // fit. Returns size_bytes, or 0 when it is not positive or the storage cannot
    // grow (then nothing is stored).
    int32_t Write(const void* src, int32_t size_bytes);

    // Moves up to `size_bytes` of the oldest bytes to `dest`; returns how many.
    int32_t Read(void* dest, int32_t size_bytes);

    // Forgets every stored byte; the storage is kept.
    void Clear();

    // Forgets every stored byte and gives the storage back (capacity 0); the
    // next Write allocates again. For an owner that goes idle for long.
    void Release();

    int32_t Capacity() const { return Capacity_; }  // bytes

  private:
    std::unique_ptr<uint8_t[]> Data_;  // the storage
    int32_t Capacity_ = 0;             // bytes in Data_
    int32_t Size_ = 0;                 // bytes stored
    int32_t ReadPos_ = 0;              // byte offset of the oldest stored byte
    int32_t WritePos_ = 0;             // byte offset of the next byte to store; may equal Capacity_
};

}  // namespace tavlo

#endif  // TAVLO_AUDIO_BUFFER_STREAM_H
