// Bytes read and written in order: an open file, or what stands in for one (bytes in memory, a
// test's pipe). Reads and writes return counts and never throw; callers compare the counts.
#pragma once

#include <cstdint>

namespace vt {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads up to `count` bytes; returns how many arrived (fewer at the end, 0 at the end or on
  // failure).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes `count` bytes at the end; returns how many were written (fewer or 0 on failure).
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // The stream's size now, in bytes (asked afresh each call); -1 when it cannot be told.
  virtual int64_t Size() = 0;
  // The read or write position.
  virtual int64_t Position() = 0;
  // Cuts the stream to `size` bytes and puts the position there; false when that fails.
  virtual bool Truncate(int64_t size) = 0;

  // What is left to read: Size() - Position(), never below 0.
  int64_t Remaining() {
    const int64_t size = Size();
    const int64_t position = Position();
    return size > position ? size - position : 0;
  }
};

}  // namespace vt
