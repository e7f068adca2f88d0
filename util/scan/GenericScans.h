// The item-end and quote-cause scans, written once over a block type. A block type `B` gives
// kWidth (bytes per block), Load (a whole block), LoadTail (the last, shorter block, the rest
// filled with a byte that stops nothing) and StopMask<kQuotes> (one bit per byte that IsItemEnd
// accepts, or IsQuoteCause when kQuotes). Included by each width's source file only.
#pragma once

#include <cstddef>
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

template <typename B>
void MarkStops(const char* p, std::size_t n, uint64_t* causes, uint64_t* quotes) {
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    uint64_t stopWord = 0;
    uint64_t quoteWord = 0;
    for (std::size_t k = 0; k < 64; k += B::kWidth) {
      const auto block = B::Load(p + i + k);
      stopWord |= static_cast<uint64_t>(B::template StopMask<true>(block)) << k;
      quoteWord |= static_cast<uint64_t>(B::QuoteMask(block)) << k;
    }
    causes[i / 64] = stopWord;
    quotes[i / 64] = quoteWord;
  }
  if (i == n) return;
  uint64_t stopWord = 0;
  uint64_t quoteWord = 0;
  for (std::size_t k = 0; i + k < n; k += B::kWidth) {
    const bool whole = n - i - k >= static_cast<std::size_t>(B::kWidth);
    const auto block = whole ? B::Load(p + i + k) : B::LoadTail(p + i + k, p + n);
    stopWord |= static_cast<uint64_t>(B::template StopMask<true>(block)) << k;
    quoteWord |= static_cast<uint64_t>(B::QuoteMask(block)) << k;
  }
  causes[i / 64] = stopWord;
  quotes[i / 64] = quoteWord;
}

// Where a quoted value starts or an unquoted one ends: never inside a multi-byte sequence,
// which has no byte below 0x80, so the scans need not know about UTF-8.
constexpr char kNoStop = 'a';

}  // namespace vt::scan
