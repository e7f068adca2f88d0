// Block-wise scans over packet-text bytes: where an unquoted item ends, whether a value needs
// quoting, and whether bytes are well-formed UTF-8. Each scan is built for every block width
// this processor can run (one byte, 16 bytes with SSE2, 32 bytes with AVX2); the widest runs
// unless a test or benchmark picks another. The plain rules below are what every width must
// agree with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vt {

// An unquoted item of a packet text ends at a blank (U+0001 to U+0020), the delimiter, or the
// text's end (U+0000 included).
constexpr bool IsItemEnd(unsigned char c) { return c <= 0x20 || c == '|'; }
// A value is quoted when, before its first zero byte, it holds a blank, a quotation mark or the
// delimiter; a zero byte is a cause too, which the writer tells apart from the others.
constexpr bool IsQuoteCause(unsigned char c) { return IsItemEnd(c) || c == '"'; }

enum class ScanWidth { kScalar = 1, kSse2 = 16, kAvx2 = 32 };

// The scans of one width.
struct TextScans {
  ScanWidth width;
  // The first byte in [p, end) of the kind named, or end.
  const char* (*findItemEnd)(const char* p, const char* end);
  const char* (*findQuoteCause)(const char* p, const char* end);
  // Sets bit i % 64 of causes[i / 64] exactly for the bytes p[i], i < n, that IsQuoteCause
  // accepts, and of quotes[i / 64] for the quotation marks; each has room for (n + 63) / 64
  // words. Returns whether a byte p[i] is zero.
  bool (*markQuoteCauses)(const char* p, std::size_t n, uint64_t* causes, uint64_t* quotes);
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
inline bool MarkQuoteCauses(const char* p, std::size_t n, uint64_t* causes, uint64_t* quotes) {
  return CurrentTextScans().markQuoteCauses(p, n, causes, quotes);
}
inline bool IsValidUtf8(const char* p, const char* end) {
  return CurrentTextScans().isValidUtf8(p, end);
}

}  // namespace vt
