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
  static uint32_t CauseMask(unsigned char c) { return StopMask<true>(c); }
  static uint32_t QuoteMask(unsigned char c) { return c == kQuote ? 1 : 0; }
  static uint32_t ZeroMask(unsigned char c) { return c == 0 ? 1 : 0; }
  static unsigned char NoZero() { return 0xFF; }
  static unsigned char Least(unsigned char a, unsigned char b) { return a < b ? a : b; }
  static bool AnyZero(unsigned char c) { return c == 0; }
};

// Well-formed UTF-8 a byte at a time, by the table of well-formed byte sequences: after a lead,
// the continuation bytes that it asks for, the first of them in the narrower range that rules out
// overlong forms, surrogates and values above U+10FFFF.
class ByteValidator {
 public:
  // Picks up the sequence that the bytes before `begin` (at most three) have started.
  ByteValidator(const char* text, std::size_t begin) {
    for (std::size_t k = begin < 3 ? begin : 3; k > 0; --k) {
      Check(static_cast<unsigned char>(text[begin - k]));
      faulty_ = false;
    }
  }

  void Check(unsigned char c) {
    if (wanted_ > 0) {
      if (c >= low_ && c <= high_) {
        --wanted_;
        low_ = 0x80;
        high_ = 0xBF;
        return;
      }
      // The byte that broke the sequence starts afresh.
      faulty_ = true;
      wanted_ = 0;
    }
    if (c < 0x80) return;
    low_ = 0x80;
    high_ = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      wanted_ = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      wanted_ = 2;
      if (c == 0xE0) low_ = 0xA0;
      if (c == 0xED) high_ = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      wanted_ = 3;
      if (c == 0xF0) low_ = 0x90;
      if (c == 0xF4) high_ = 0x8F;
    } else {
      faulty_ = true;
    }
  }

  bool Faulty(bool textEnds) const { return faulty_ || (textEnds && wanted_ > 0); }

 private:
  int wanted_ = 0;
  unsigned char low_ = 0x80;
  unsigned char high_ = 0xBF;
  bool faulty_ = false;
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

const TextScans kScalarScans = {ScanWidth::kScalar,
                                FindStop<ByteBlock, false>,
                                FindStop<ByteBlock, true>,
                                IndexBlocks<ByteBlock, ByteValidator, true>,
                                IndexBlocks<ByteBlock, ByteValidator, false>,
                                ValidUtf8};

}  // namespace vt::scan
