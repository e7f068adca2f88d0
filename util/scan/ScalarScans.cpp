// The one-byte width: the plain rules applied byte by byte. Always built, and the reference that
// the tests hold the wider widths to.
#include <cstddef>

#include "util/scan/GenericScans.h"
#include "util/scan/ScanTable.h"

namespace vt::scan {

namespace {

struct ByteBlock {
  static constexpr std::ptrdiff_t kWidth = 1;
  static unsigned char Load(const char* p) { return static_cast<unsigned char>(*p); }
  static unsigned char LoadTail(const char*, const char*) {
    return static_cast<unsigned char>(kNoStop);
  }
  template <bool kQuotes>
  static uint32_t StopMask(unsigned char c) {
    return (kQuotes ? IsQuoteCause(c) : IsItemEnd(c)) ? 1 : 0;
  }
  static uint32_t QuoteMask(unsigned char c) { return c == '"' ? 1 : 0; }
};

// Where the sequence that starts at `at` ends, or null when the decoder would replace it: the
// range of the first continuation byte rules out overlong forms, encoded surrogates and values
// above U+10FFFF.
const char* SkipSequence(const char* at, const char* end) {
  const auto* p = reinterpret_cast<const unsigned char*>(at);
  const unsigned char lead = *p;
  std::ptrdiff_t need;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return nullptr;
  }
  if (end - at <= need || p[1] < low || p[1] > high) return nullptr;
  for (std::ptrdiff_t k = 2; k <= need; ++k) {
    if ((p[k] & 0xC0) != 0x80) return nullptr;
  }
  return at + need + 1;
}

bool ValidUtf8(const char* p, const char* end) {
  while (p != end) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
    } else if ((p = SkipSequence(p, end)) == nullptr) {
      return false;
    }
  }
  return true;
}

}  // namespace

const TextScans kScalarScans = {ScanWidth::kScalar, FindStop<ByteBlock, false>,
                                FindStop<ByteBlock, true>, MarkStops<ByteBlock>, ValidUtf8};

}  // namespace vt::scan
