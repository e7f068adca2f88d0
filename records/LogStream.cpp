/*
 * Writes records one at a time through the stream's own Write, cutting back to each record's start
 * when a write comes back short or raises, and backs MemoryStream with a string.
 */
#include "records/LogStream.h"

#include <algorithm>
#include <cstring>

namespace vt {

bool LogStream::WriteRecords(const char* bytes, int64_t begin, std::span<const int64_t> ends) {
  for (const int64_t end : ends) {
    const int64_t size = end - begin;
    if (size == 0) continue;
    // Taken before the write, so that a partial record can be cut off and only whole ones remain.
    const int64_t recordStart = Position();
    bool whole = false;
    try {
      whole = Write(bytes + begin, size) == size;
    } catch (...) {
      Truncate(recordStart);
      throw;
    }
    if (!whole) {
      Truncate(recordStart);
      return false;
    }
    begin = end;
  }
  return true;
}

int64_t MemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || position_ >= Size()) return 0;
  int64_t n = std::min(count, Size() - position_);
  std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t MemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  int64_t n = count;
  // With a limit, n is what is left below it: limit 10, size 8, count 5 gives 2, a short write.
  if (write_limit_ >= 0) n = std::clamp<int64_t>(write_limit_ - Size(), 0, count);
  // Bytes after position_ are dropped, so a write replaces the stream's tail.
  bytes_.resize(static_cast<size_t>(position_));
  bytes_.append(static_cast<const char*>(buffer), static_cast<size_t>(n));
  position_ += n;
  return n;
}

bool MemoryStream::Truncate(int64_t size) {
  if (size < 0 || size > Size()) return false;
  bytes_.resize(static_cast<size_t>(size));
  position_ = size;
  return true;
}

}  // namespace vt
