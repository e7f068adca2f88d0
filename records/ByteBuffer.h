// Bytes that are written before they are read, in memory that grows without being filled first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/Memory.h"

namespace vt {

// Gives back a buffer of `size` bytes.
struct BufferDeleter {
  std::size_t size = 0;
  void operator()(char* bytes) const noexcept { FreeBuffer(bytes, size); }
};

class ByteBuffer {
 public:
  const char* Data() const { return bytes_.get(); }
  std::size_t Size() const { return size_; }
  std::size_t Capacity() const { return bytes_.get_deleter().size; }

  // Room for `count` more bytes behind the ones held, which are kept.
  char* Room(std::size_t count) {
    if (count > Capacity() - size_) Grow(size_ + count);
    return bytes_.get() + size_;
  }
  // The first `count` bytes of the room are now held.
  void Commit(std::size_t count) { size_ += count; }
  void Append(const char* bytes, std::size_t count) {
    if (count == 0) return;
    std::memcpy(Room(count), bytes, count);
    Commit(count);
  }
  void Resize(std::size_t size) {
    if (size > size_) Room(size - size_);
    size_ = size;
  }
  void Clear() { size_ = 0; }
  // Gives the memory back when it holds more than `retained` bytes.
  void Trim(std::size_t retained) {
    if (Capacity() <= retained) return;
    bytes_ = Bytes();
    size_ = 0;
  }

 private:
  void Grow(std::size_t needed) {
    const std::size_t capacity = std::max(needed, 2 * Capacity());
    Bytes grown(AllocateBuffer(capacity), BufferDeleter{capacity});
    if (size_ > 0) std::memcpy(grown.get(), bytes_.get(), size_);
    bytes_ = std::move(grown);
  }

  // The deleter knows the buffer's size, which is its capacity.
  using Bytes = std::unique_ptr<char[], BufferDeleter>;

  Bytes bytes_;
  std::size_t size_ = 0;
};

}  // namespace vt
