// The marks of a text shorter than a block, made without copying it into a filled block (a copy
// of a few bytes and a wide load of them right after costs more than the scan): loads within the
// text, two that overlap where they can, whose marks for the same byte agree. Included by the
// x86 widths' source files only; each has its own copy.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace vt::scan {

namespace {

// The mask that `mask16` (one bit per byte of a 16-byte block) gives for the n bytes at p,
// 0 < n < 32. Lanes that hold none of them hold "a", which no mark takes.
template <typename Mask16>
inline uint32_t MaskShortText(const char* p, std::size_t n, Mask16 mask16) {
  constexpr int kFill = 0x61616161;
  if (n >= 16) {
    const uint32_t low = mask16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const uint32_t high = mask16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)));
    return low | high << (n - 16);
  }
  if (n >= 8) {
    long long low;
    long long high;
    __builtin_memcpy(&low, p, 8);
    __builtin_memcpy(&high, p + n - 8, 8);
    const uint32_t m = mask16(_mm_set_epi64x(high, low));
    return (m & 0xFF) | (m >> 8) << (n - 8);
  }
  if (n >= 4) {
    int low;
    int high;
    __builtin_memcpy(&low, p, 4);
    __builtin_memcpy(&high, p + n - 4, 4);
    const uint32_t m = mask16(_mm_set_epi32(kFill, kFill, high, low));
    return (m & 0xF) | (m >> 4 & 0xF) << (n - 4);
  }
  // One to three bytes: the first, the middle and the last, which between them are all.
  const auto byte = [&](std::size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(p[i]));
  };
  const uint32_t bytes = byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16 | 0x61000000u;
  const uint32_t m = mask16(_mm_set_epi32(kFill, kFill, kFill, static_cast<int>(bytes)));
  return (m & 1) | (m >> 1 & 1) << (n / 2) | (m >> 2 & 1) << (n - 1);
}

}  // namespace

}  // namespace vt::scan
