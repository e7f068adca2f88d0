#include "records/LogStream.h"

#include <algorithm>
#include <cstring>

namespace vt {

int64_t LogStream::Remaining() {
  int64_t size = Size();
  int64_t position = Position();
  return size > position ? size - position : 0;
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
  if (write_limit_ >= 0) n = std::clamp<int64_t>(write_limit_ - Size(), 0, count);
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
