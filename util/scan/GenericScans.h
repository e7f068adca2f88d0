// The item-end and quote-cause scans, written once over a block type. A block type `B` gives
// kWidth (bytes per block), Load (a whole block), ShortMask (what a mask of a block gives for a
// text shorter than a block, from loads within it), StopMask<kQuotes> (one bit per byte that
// IsItemEnd accepts, or IsQuoteCause when kQuotes), QuoteMask and ZeroMask (one bit per quotation
// mark, per zero byte). Every stop is an ASCII byte, never inside a multi-byte sequence, which has
// no byte below 0x80, so the scans need not know about UTF-8. Included by each width's source file
// only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vt::scan {

template <typename B, bool kQuotes>
const char* FindStop(const char* p, const char* end) {
  const bool whole = end - p >= B::kWidth;
  for (; end - p >= B::kWidth; p += B::kWidth) {
    const uint32_t stops = B::template StopMask<kQuotes>(B::Load(p));
    if (stops != 0) return p + __builtin_ctz(stops);
  }
  if (p != end) {
    // A last block that ends with the text, where the text has a whole block: its bytes before
    // p have no stop.
    const auto mask = [](auto block) { return B::template StopMask<kQuotes>(block); };
    const uint32_t stops =
        whole ? mask(B::Load(end - B::kWidth)) >> static_cast<unsigned>(B::kWidth - (end - p))
              : B::ShortMask(p, static_cast<std::size_t>(end - p), mask);
    if (stops != 0) return p + __builtin_ctz(stops);
  }
  return end;
}

template <typename B>
bool MarkStops(const char* p, std::size_t n, uint64_t* causes, uint64_t* quotes) {
  uint32_t zeros = 0;
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    uint64_t stopWord = 0;
    uint64_t quoteWord = 0;
    for (std::size_t k = 0; k < 64; k += B::kWidth) {
      const auto block = B::Load(p + i + k);
      stopWord |= static_cast<uint64_t>(B::template StopMask<true>(block)) << k;
      quoteWord |= static_cast<uint64_t>(B::QuoteMask(block)) << k;
      zeros |= B::ZeroMask(block);
    }
    causes[i / 64] = stopWord;
    quotes[i / 64] = quoteWord;
  }
  if (i == n) return zeros != 0;
  uint64_t stopWord = 0;
  uint64_t quoteWord = 0;
  for (std::size_t k = 0; i + k < n; k += B::kWidth) {
    const std::size_t left = n - i - k;
    uint32_t stops;
    uint32_t quoteMarks;
    if (left >= static_cast<std::size_t>(B::kWidth)) {
      const auto block = B::Load(p + i + k);
      stops = B::template StopMask<true>(block);
      quoteMarks = B::QuoteMask(block);
      zeros |= B::ZeroMask(block);
    } else if (n >= static_cast<std::size_t>(B::kWidth)) {
      // The last block ends where the text ends, overlapping bytes marked already: no byte
      // outside the text is read, and no copy of the short rest is made.
      const auto block = B::Load(p + n - B::kWidth);
      const auto before = static_cast<unsigned>(B::kWidth - left);
      stops = B::template StopMask<true>(block) >> before;
      quoteMarks = B::QuoteMask(block) >> before;
      zeros |= B::ZeroMask(block) >> before;
    } else {
      stops = B::ShortMask(p, n, [](auto block) { return B::template StopMask<true>(block); });
      quoteMarks = B::ShortMask(p, n, [](auto block) { return B::QuoteMask(block); });
      zeros |= B::ShortMask(p, n, [](auto block) { return B::ZeroMask(block); });
    }
    stopWord |= static_cast<uint64_t>(stops) << k;
    quoteWord |= static_cast<uint64_t>(quoteMarks) << k;
  }
  causes[i / 64] = stopWord;
  quotes[i / 64] = quoteWord;
  return zeros != 0;
}

}  // namespace vt::scan
