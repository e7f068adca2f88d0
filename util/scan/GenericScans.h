// The item-end and quote-cause scans and the index, written once over a block type. A block type
// `B` gives kWidth (bytes per block), Load (a whole block), ShortMask (what a mask of a block gives
// for a text shorter than a block, from loads within it), StopMask<kQuotes> (one bit per byte that
// IsItemEnd accepts, or IsQuoteCause when kQuotes) and QuoteMask (one bit per quotation mark).
// Every stop is an ASCII byte, never inside a multi-byte sequence, which has no byte below 0x80, so
// the scans need not know about UTF-8; the index is judged for it by a validator of the width.
// Included by each width's source file only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/TextScan.h"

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

// The index of a text, written once over a block type and a validator of its width. Besides the
// masks above, `B` gives CauseMask (StopMask<true>, as the index makes it), ZeroMask (one bit per
// zero byte), and for whether there is a zero byte at all NoZero (a block of 0xFF), Least (the
// lesser of two blocks' bytes) and AnyZero. The validator `V`, made with the text and where its
// blocks start (judged after the bytes before that), judges the blocks in turn with Check, and
// Faulty (after the last, told whether the text ends there) says whether any showed malformed
// UTF-8. Without kZeroMarks the marks' zeros stay 0: a running least byte tells whether there is
// one, for less than a mask a block.
template <typename B, typename V, bool kZeroMarks>
unsigned IndexBlocks(const char* text, std::size_t n, std::size_t begin, std::size_t end,
                     TextMarks* marks) {
  uint64_t anyZero = 0;
  auto least = B::NoZero();
  const auto markWord = [&](const char* p, V& utf8) {
    uint64_t causes = 0;
    uint64_t quotes = 0;
    uint64_t zeros = 0;
    for (std::size_t k = 0; k < 64; k += B::kWidth) {
      const auto block = B::Load(p + k);
      utf8.Check(block);
      causes |= static_cast<uint64_t>(B::CauseMask(block)) << k;
      quotes |= static_cast<uint64_t>(B::QuoteMask(block)) << k;
      if constexpr (kZeroMarks) {
        zeros |= static_cast<uint64_t>(B::ZeroMask(block)) << k;
      } else {
        least = B::Least(least, block);
      }
    }
    anyZero |= zeros;
    return TextMarks{causes, quotes, zeros};
  };
  V utf8(text, begin);
  std::size_t i = begin;
  for (; i + 64 <= end; i += 64) *marks++ = markWord(text + i, utf8);
  bool faulty = false;
  if (i == end) {
    faulty = utf8.Faulty(end == n);
  } else if (end >= 64) {
    // The last bytes of the text in the 64 that end with it, judged after the bytes before
    // them: bytes looked at twice are judged alike, and no short rest is copied.
    V last(text, end - 64);
    const TextMarks word = markWord(text + end - 64, last);
    const unsigned before = static_cast<unsigned>(64 - (end - i));
    *marks = {word.causes >> before, word.quotes >> before, word.zeros >> before};
    faulty = utf8.Faulty(false) || last.Faulty(true);
  } else {
    // A text shorter than a word, in one filled up with ASCII: no mark, and a sequence that the
    // text's end cuts off is broken by it.
    alignas(64) char last[64];
    __builtin_memset(last, 'a', sizeof last);
    __builtin_memcpy(last, text + i, end - i);
    *marks = markWord(last, utf8);
    faulty = utf8.Faulty(true);
  }
  unsigned found = faulty ? kIndexMalformed : 0;
  if (kZeroMarks ? anyZero != 0 : B::AnyZero(least)) found |= kIndexZero;
  return found;
}

}  // namespace vt::scan
