// The 16-byte width (SSE2, part of every x86-64 processor).
#if defined(__x86_64__) || defined(__i386__)

#include <emmintrin.h>

#include <cstddef>

#include "util/scan/GenericScans.h"
#include "util/scan/ScanTable.h"
#include "util/scan/ShortMasks.h"

namespace vt::scan {

namespace {

constexpr std::ptrdiff_t kBlock = 16;

// The 16 bytes at `p`; past `end` the block is filled with ASCII, so that no byte beyond the text
// is read.
inline __m128i LoadBlock(const char* p, const char* end) {
  if (end - p >= kBlock) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  alignas(16) char block[kBlock];
  __builtin_memset(block, 'a', sizeof block);
  __builtin_memcpy(block, p, static_cast<std::size_t>(end - p));
  return _mm_load_si128(reinterpret_cast<const __m128i*>(block));
}

inline unsigned Mask(__m128i lanes) { return static_cast<unsigned>(_mm_movemask_epi8(lanes)); }

inline unsigned EqualMask(__m128i bytes, char c) {
  return Mask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)));
}

// Bytes from `bound` on, unsigned (SSE2 compares signed bytes, so both sides are moved by 0x80).
inline unsigned AtLeastMask(__m128i shifted, unsigned char bound) {
  return Mask(_mm_cmpgt_epi8(shifted, _mm_set1_epi8(static_cast<char>((bound - 1) ^ 0x80))));
}

struct Sse2Block {
  static constexpr std::ptrdiff_t kWidth = kBlock;
  static __m128i Load(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  template <typename Mask>
  static uint32_t ShortMask(const char* p, std::size_t n, Mask mask) {
    return MaskShortText(p, n, mask);
  }
  template <bool kQuotes>
  static uint32_t StopMask(__m128i bytes) {
    // Bytes up to kLastBlank are those that the unsigned minimum with it leaves unchanged.
    __m128i stops = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(kLastBlank)), bytes);
    stops = _mm_or_si128(stops, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(kDelimiter)));
    if (kQuotes) stops = _mm_or_si128(stops, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(kQuote)));
    return Mask(stops);
  }
  static uint32_t CauseMask(__m128i bytes) { return StopMask<true>(bytes); }
  static uint32_t QuoteMask(__m128i bytes) { return EqualMask(bytes, kQuote); }
  static uint32_t ZeroMask(__m128i bytes) { return EqualMask(bytes, 0); }
  static __m128i NoZero() { return _mm_set1_epi8(-1); }
  static __m128i Least(__m128i a, __m128i b) { return _mm_min_epu8(a, b); }
  static bool AnyZero(__m128i bytes) { return ZeroMask(bytes) != 0; }
};

// Well-formed UTF-8, sixteen bytes at a time. Every byte is classified as a mask
// bit: the continuation bytes must be exactly those that the lead bytes before them ask for,
// and the second byte after E0, ED, F0 and F4 must lie in its narrower range. What a block's
// last leads ask of the next block is carried over; the ASCII fill of a last, short block
// refuses a sequence that the end cuts off.
class Sse2Validator {
 public:
  // Picks up what the bytes before `begin` (the last three count) ask of the blocks from there.
  Sse2Validator(const char* text, std::size_t begin) {
    if (begin >= kBlock) {
      Check(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + begin - kBlock)));
    } else if (begin > 0) {
      alignas(16) char before[kBlock];
      __builtin_memset(before, 'a', sizeof before);
      const std::size_t count = begin < 3 ? begin : 3;
      __builtin_memcpy(before + kBlock - count, text + begin - count, count);
      Check(_mm_load_si128(reinterpret_cast<const __m128i*>(before)));
    }
    faulty_ = false;
  }

  void Check(__m128i bytes) {
    const unsigned high = Mask(bytes);
    if (high == 0) {
      faulty_ |= carry_ != 0;
      carry_ = 0;
      carryNarrow_ = 0;
      return;
    }
    const __m128i shifted = _mm_xor_si128(bytes, _mm_set1_epi8(static_cast<char>(0x80)));
    const unsigned from90 = AtLeastMask(shifted, 0x90);
    const unsigned fromA0 = AtLeastMask(shifted, 0xA0);
    const unsigned fromC0 = AtLeastMask(shifted, 0xC0);
    const unsigned fromC2 = AtLeastMask(shifted, 0xC2);
    const unsigned fromE0 = AtLeastMask(shifted, 0xE0);
    const unsigned fromF0 = AtLeastMask(shifted, 0xF0);
    const unsigned fromF5 = AtLeastMask(shifted, 0xF5);
    const unsigned continuation = high & ~fromC0;
    const unsigned lead2 = fromC2 & ~fromE0;
    const unsigned lead3 = fromE0 & ~fromF0;
    const unsigned lead4 = fromF0 & ~fromF5;
    faulty_ |= ((fromC0 & ~fromC2) | fromF5) != 0;  // C0, C1, F5 to FF
    const unsigned wanted =
        ((lead2 | lead3 | lead4) << 1) | ((lead3 | lead4) << 2) | (lead4 << 3) | carry_;
    faulty_ |= (wanted & 0xFFFF) != continuation;
    carry_ = wanted >> 16;

    const unsigned afterE0 = (EqualMask(bytes, static_cast<char>(0xE0)) << 1) | (carryNarrow_ & 1);
    const unsigned afterED =
        (EqualMask(bytes, static_cast<char>(0xED)) << 1) | (carryNarrow_ >> 1 & 1);
    const unsigned afterF0 =
        (EqualMask(bytes, static_cast<char>(0xF0)) << 1) | (carryNarrow_ >> 2 & 1);
    const unsigned afterF4 =
        (EqualMask(bytes, static_cast<char>(0xF4)) << 1) | (carryNarrow_ >> 3 & 1);
    faulty_ |= (((afterE0 & ~fromA0) | (afterED & fromA0) | (afterF0 & ~from90) |
                 (afterF4 & from90)) &
                0xFFFF) != 0;
    carryNarrow_ =
        (afterE0 >> 16) | (afterED >> 16) << 1 | (afterF0 >> 16) << 2 | (afterF4 >> 16) << 3;
  }

  bool Faulty(bool textEnds) const { return faulty_ || (textEnds && carry_ != 0); }

 private:
  unsigned carry_ = 0;        // continuation bytes that the next block must start with
  unsigned carryNarrow_ = 0;  // bit 0..3: the last byte was E0, ED, F0, F4
  bool faulty_ = false;
};

bool ValidUtf8Sse2(const char* p, const char* end) {
  Sse2Validator utf8(p, 0);
  for (; p < end; p += kBlock) {
    utf8.Check(LoadBlock(p, end));
    if (utf8.Faulty(false)) return false;
  }
  return !utf8.Faulty(true);
}

}  // namespace

const TextScans kSse2Scans = {ScanWidth::kSse2,
                              FindStop<Sse2Block, false>,
                              FindStop<Sse2Block, true>,
                              IndexBlocks<Sse2Block, Sse2Validator, true>,
                              IndexBlocks<Sse2Block, Sse2Validator, false>,
                              ValidUtf8Sse2};

}  // namespace vt::scan

#endif
