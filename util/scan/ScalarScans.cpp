// The one-byte width: the plain rules applied byte by byte. Always built, and the reference that
// the tests hold the wider widths to.
#include <cstddef>

#include "util/Utf.h"
#include "util/scan/GenericScans.h"
#include "util/scan/ScanTable.h"

namespace vt::scan {

namespace {

struct ByteBlock {
  static constexpr std::ptrdiff_t kWidth = 1;
  static unsigned char Load(const char* p) { return static_cast<unsigned char>(*p); }
  // No text is shorter than a block of one byte.
  template <typename Mask>
  static uint32_t ShortMask(const char*, std::size_t, Mask) {
    return 0;
  }
  template <bool kQuotes>
  static uint32_t StopMask(unsigned char c) {
    return (kQuotes ? IsQuoteCause(c) : IsItemEnd(c)) ? 1 : 0;
  }
  static uint32_t QuoteMask(unsigned char c) { return c == '"' ? 1 : 0; }
  static uint32_t ZeroMask(unsigned char c) { return c == 0 ? 1 : 0; }
};

bool ValidUtf8(const char* p, const char* end) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(p);
  const auto n = static_cast<std::size_t>(end - p);
  std::size_t subpart = 0;
  for (std::size_t i = 0; i < n;) {
    if (bytes[i] < 0x80) {
      ++i;
    } else if ((i = Utf8SequenceEnd(bytes, n, i, &subpart)) == 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

const TextScans kScalarScans = {ScanWidth::kScalar, FindStop<ByteBlock, false>,
                                FindStop<ByteBlock, true>, MarkStops<ByteBlock>, ValidUtf8};

}  // namespace vt::scan
