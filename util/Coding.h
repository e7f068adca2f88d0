// Little-endian integers in byte buffers, independent of the host's byte order and alignment.
#pragma once

#include <cstdint>
#include <cstring>

namespace vt {

// Byte 0 is the lowest: bytes 01 02 03 04 decode to 0x04030201. Each byte is read separately, so
// alignment and host byte order do not matter.
inline uint32_t DecodeFixed32(const void* source) {
  const auto* p = static_cast<const unsigned char*>(source);
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Two's-complement reading: bytes FF FF FF FF give -1.
inline int32_t DecodeSigned32(const void* source) {
  return static_cast<int32_t>(DecodeFixed32(source));
}

// Writes exactly four bytes, lowest first, the inverse of DecodeFixed32.
inline void EncodeFixed32(void* target, uint32_t value) {
  auto* p = static_cast<unsigned char*>(target);
  p[0] = static_cast<unsigned char>(value);
  p[1] = static_cast<unsigned char>(value >> 8);
  p[2] = static_cast<unsigned char>(value >> 16);
  p[3] = static_cast<unsigned char>(value >> 24);
}

}  // namespace vt
