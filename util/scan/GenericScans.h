// The item-end and quote-cause scans, written once over a block type. A block type `B` gives
// kWidth (bytes per block), Load (a whole block), LoadTail (the last, shorter block, the rest
// filled with a byte that stops nothing) and StopMask<kQuotes> (one bit per byte that IsItemEnd
// accepts, or IsQuoteCause when kQuotes). Included by each width's source file only.
#pragma once

#include <cstdint>

namespace vt::scan {

template <typename B, bool kQuotes>
const char* FindStop(const char* p, const char* end) {
  for (; end - p >= B::kWidth; p += B::kWidth) {
    const uint32_t stops = B::template StopMask<kQuotes>(B::Load(p));
    if (stops != 0) return p + __builtin_ctz(stops);
  }
  if (p != end) {
    const uint32_t stops = B::template StopMask<kQuotes>(B::LoadTail(p, end));
    if (stops != 0) return p + __builtin_ctz(stops);
  }
  return end;
}

// Where a quoted value starts or an unquoted one ends: never inside a multi-byte sequence,
// which has no byte below 0x80, so the scans need not know about UTF-8.
constexpr char kNoStop = 'a';

}  // namespace vt::scan
