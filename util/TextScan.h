// Block-wise scans over packet-text bytes: where an unquoted item ends, whether a value needs
// quoting, whether bytes are well-formed UTF-8, and the index of a text: both at once, as marks.
// Each scan is built for every block width this processor can run (one byte, 16 bytes with SSE2, 32
// bytes with AVX2); the widest runs unless a test or benchmark picks another. The plain rules below
// are what every width must agree with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vt {

// The bytes that the packet text's quoting turns on: the blanks (U+0001 to kLastBlank), the
// delimiter between items and the quotation mark around a quoted value (doubled inside it).
constexpr char kLastBlank = 0x20;
constexpr char kDelimiter = '|';
constexpr char kQuote = '"';

// An unquoted item of a packet text ends at a blank, the delimiter, or the text's end (U+0000
// included).
constexpr bool IsItemEnd(unsigned char c) { return c <= kLastBlank || c == kDelimiter; }
// A value is quoted when, before its first zero byte, it holds a blank, a quotation mark or the
// delimiter; a zero byte is a cause too, which the writer tells apart from the others.
constexpr bool IsQuoteCause(unsigned char c) { return IsItemEnd(c) || c == kQuote; }

enum class ScanWidth { kScalar = 1, kSse2 = 16, kAvx2 = 32 };

// The marks of 64 bytes of text, bit i for the byte at i: the bytes that IsQuoteCause accepts,
// the quotation marks and the zero bytes.
struct TextMarks {
  uint64_t causes;
  uint64_t quotes;
  uint64_t zeros;
};

// What indexing a text found besides the marks.
constexpr unsigned kIndexMalformed = 1;  // UTF-8 that the decoder would not give back unchanged
constexpr unsigned kIndexZero = 2;       // a zero byte

// The scans of one width.
struct TextScans {
  ScanWidth width;
  // The first byte in [p, end) of the kind named, or end.
  const char* (*findItemEnd)(const char* p, const char* end);
  const char* (*findQuoteCause)(const char* p, const char* end);
  // Indexes the bytes [begin, end) of the n bytes at `text` in one pass: marks[k] marks the 64
  // bytes from begin + 64k (bits past `end` zero; room for (end - begin + 63) / 64). `begin` is a
  // multiple of 64, and `end` is n or a multiple of 64. Returns kIndexZero when one of the bytes is
  // zero, and kIndexMalformed when they show malformed UTF-8 (as isValidUtf8 judges the whole
  // text; a sequence that crosses `begin` or `end` is judged with the bytes around it): the
  // windows that cover a text tell every fault between them.
  unsigned (*indexText)(const char* text, std::size_t n, std::size_t begin, std::size_t end,
                        TextMarks* marks);
  // The same index with every zeros mask 0 (the rest alike), for readers that only ask whether
  // there is a zero byte: cheaper by a mask a block.
  unsigned (*indexTextWithoutZeroMarks)(const char* text, std::size_t n, std::size_t begin,
                                        std::size_t end, TextMarks* marks);
  // Whether [p, end) is UTF-8 that decodes without a U+FFFD of the decoder's own (shortest
  // forms, no encoded surrogates, nothing above U+10FFFF); zero bytes are allowed.
  bool (*isValidUtf8)(const char* p, const char* end);
};

// The widths built in and runnable here, narrowest first; the scalar one is always there.
std::vector<const TextScans*> RunnableTextScans();
// The scans in use: the widest runnable ones unless UseTextScans picked others.
const TextScans& CurrentTextScans();
// Picks the scans in use (one of RunnableTextScans()); for tests and benchmarks.
void UseTextScans(const TextScans& scans);

inline const char* FindItemEnd(const char* p, const char* end) {
  return CurrentTextScans().findItemEnd(p, end);
}
inline const char* FindQuoteCause(const char* p, const char* end) {
  return CurrentTextScans().findQuoteCause(p, end);
}
inline unsigned IndexText(const char* text, std::size_t n, std::size_t begin, std::size_t end,
                          TextMarks* marks) {
  return CurrentTextScans().indexText(text, n, begin, end, marks);
}
inline unsigned IndexTextWithoutZeroMarks(const char* text, std::size_t n, std::size_t begin,
                                          std::size_t end, TextMarks* marks) {
  return CurrentTextScans().indexTextWithoutZeroMarks(text, n, begin, end, marks);
}
inline bool IsValidUtf8(const char* p, const char* end) {
  return CurrentTextScans().isValidUtf8(p, end);
}

}  // namespace vt
